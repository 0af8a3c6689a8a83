#include "platform/host/diskettes/diskette_image.h"

#include <stdio.h>

#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/image_kinds.h"

static const ImageResult kDone = {kImageDone, ""};

// The image as the FAT12 layer sees it: every call moves all its bytes.
static ImageResult ImageReadAt(void* context, uint64_t offset, uint8_t* bytes, uint32_t count) {
  HostFile file = *static_cast<HostFile*>(context);
  // The host may move fewer bytes than asked: if 512 of 1024 arrive, the next turn asks for 512 at
  // offset + 512. A turn that moves nothing must end the loop, or it would never finish.
  while (count > 0) {
    uint32_t moved;
    const char* why = "";
    if (!HostReadAt(file, offset, bytes, count, &moved, &why)) {
      return {kImageFailed, why};
    }
    if (moved == 0) {
      return {kImageFailed, "the image ends before the volume"};
    }
    offset += moved;
    bytes += moved;
    count -= moved;
  }
  return kDone;
}

// Null means the size fits, a size equal to the limit included. The text lies in a static buffer
// that the next refusal overwrites.
const char* FileSizeLimitRefusal(uint64_t size) {
  static char reason[96];
  uint64_t limit = HostFileSizeLimit();
  if (size <= limit) {
    return nullptr;
  }
  // Two numbers of 20 digits and 54 other characters make 94, so the text fits with its
  // terminator.
  snprintf(reason, sizeof reason, "%llu bytes, past the file-size limit (ulimit -f) of %llu bytes",
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
  return reason;
}

const char* ImageWriteRefusal(const char* path, const HostPathFacts& facts) {
  if (!facts.ownerWritable) {
    return "no write permission: copy it, make the copy writable and patch the copy";
  }
  const char* why = FileSizeLimitRefusal(facts.size);
  char device[64];
  if (why == nullptr && HostFirstImageAttached(1, &path, &facts, device, sizeof device) == 0) {
    // Through the device itself the run reaches the same sectors, and a
    // mounted one is refused as mounted.
    static char reason[320];
    snprintf(reason, sizeof reason,
             "attached to the loop device %s: name %s instead (while it is not mounted), "
             "or the mount point, or detach it first (losetup -d %s)",
             device, device, device);
    why = reason;
  }
  return why;
}

ImageResult OpenImageFile(const char* path, const HostPathFacts& facts, HostFile* file,
                          uint64_t* size) {
  bool forReading = DiskettesForReading();
  // A device's write protection and size are told only by the open device.
  const char* refusal =
      forReading || facts.kind == kHostBlockDevice ? nullptr : ImageWriteRefusal(path, facts);
  if (refusal != nullptr) {
    return {kImageRefused, refusal};
  }
  const char* why = "";
  if (!(forReading ? HostOpenForReading(path, file, &why) : HostOpen(path, file, &why))) {
    return {kImageFailed, why};
  }
  HostPathFacts opened;
  if (!HostFileFacts(*file, &opened, &why)) {
    HostClose(*file);
    return {kImageFailed, why};
  }
  // The facts came from the path before the open, and the path may have come to name another file
  // since; device and inode tell whether it is the same one.
  if (opened.kind != facts.kind || opened.device != facts.device || opened.inode != facts.inode) {
    HostClose(*file);
    return {kImageRefused, "changed while it was opened"};
  }
  // For a block device this is the first test of write protection, as ImageWriteRefusal was not
  // asked.
  if (!forReading && !opened.ownerWritable) {
    HostClose(*file);
    return {kImageRefused, "read-only (a write-protected diskette)"};
  }
  *size = opened.size;
  return kDone;
}

// Belongs before MountImage, so that the layout is not read while another program changes it.
ImageResult LockImage(HostFile file) {
  const char* why = "";
  if (!(DiskettesForReading() ? HostLockShared(file, &why) : HostLock(file, &why))) {
    return {kImageFailed, why};
  }
  return kDone;
}

ImageResult MountImage(HostFile* file, uint64_t size, Fat12Volume* volume) {
  ImageAccess access = {file, ImageReadAt, size};
  return MountDisketteImage(access, volume);
}

// Copies the reason, cut to size, so it outlasts the static buffers that result.why may point to.
void ImageReason(const char* before, const ImageResult& result, char* text, size_t size) {
  snprintf(text, size, "%s%s%s", before, ImageReasonLead(result), result.why);
}

#include "platform/host/run/changed_writes.h"

#include <string.h>

#include "platform/host/undo/undo_writer.h"

// A write request moves at most this many bytes, as the WorkBuffer does.
constexpr uint32_t kMostWriteBytes = 0xFFFF;

namespace {

// The last load, as it came from the medium.
struct Load {
  bool kept;
  uint16_t handle;
  uint64_t position;
  uint16_t count;
  uint8_t bytes[kMostWriteBytes];
};

Load gLoad;

// What the medium holds where a write goes, when no load of it is kept.
uint8_t gOnMedium[kMostWriteBytes];
// One piece at a time, what the medium holds before the piece is written:
// apart from gOnMedium, which may be the old bytes it is compared with.
uint8_t gPieceOnMedium[kMostWriteBytes];

const ImageResult kDone = {kImageDone, ""};
const ImageResult kChangedMeanwhile = {
    kImageRefused, "not written: another program changed the file since it was read"};

// All count bytes at offset of the medium into bytes; a medium that ends
// before them has been cut short meanwhile.
ImageResult ReadMedium(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    uint32_t moved = 0;
    const char* why = "";
    if (!HostReadAt(file, offset, bytes, count, &moved, &why)) {
      return {kImageFailed, why};
    }
    if (moved == 0) {
      return kChangedMeanwhile;
    }
    offset += moved;
    bytes += moved;
    count -= moved;
  }
  return kDone;
}

// What is done with each changed piece, in turn, once the write's records
// are on the medium: room for each is reserved (a reserve sets a file's
// time, which the record took before it), then each is read back and
// compared with what was loaded, then each is written. Another program's
// write can be lost only between the compare and the write.
enum class Pass { kReserve, kCheck, kWrite };

ImageResult DoPiece(const WriteTarget& target, Pass pass, uint64_t offset, const uint8_t* old,
                    const uint8_t* now, uint32_t count) {
  const char* why = "";
  switch (pass) {
    case Pass::kReserve:
      return HostReserve(target.file, offset, count, &why) ? kDone : ImageResult{kImageFailed, why};
    case Pass::kCheck: {
      ImageResult read = ReadMedium(target.file, offset, gPieceOnMedium, count);
      if (read.what != kImageDone) {
        return read;
      }
      return memcmp(gPieceOnMedium, old, count) == 0 ? kDone : kChangedMeanwhile;
    }
    case Pass::kWrite:
      return WriteChangedRange(target, offset, now, count);
  }
  return kDone;
}

// The bytes from first to end of a write at position that lie together on
// the medium, one piece after another: a folder's file holds them all
// together, an image as its clusters lie.
ImageResult DoRange(const WriteTarget& target, Pass pass, uint64_t position, uint32_t first,
                    uint32_t end, const uint8_t* old, const uint8_t* now) {
  while (first < end) {
    uint64_t offset = position + first;
    uint32_t together = end - first;
    if (target.volume != nullptr &&
        (position + first > UINT32_MAX ||
         !Fat12Locate(*target.volume, *target.entry, static_cast<uint32_t>(position + first),
                      together, &offset, &together))) {
      return {kImageFailed, "not a file that the volume opened"};
    }
    ImageResult done = DoPiece(target, pass, offset, old + first, now + first, together);
    if (done.what != kImageDone) {
      return done;
    }
    first += together;
  }
  return kDone;
}

// A range of a write's bytes that the run changed: first to end.
struct Change {
  uint32_t first;
  uint32_t end;
};

// The changes of the write being made, found once for all its passes: at
// most one for every two of its bytes, as a byte the same lies between two.
Change gChanges[kMostWriteBytes / 2 + 1];

// Whether the 8 bytes at one and other are the same.
bool SameWord(const uint8_t* one, const uint8_t* other) {
  uint64_t a;
  uint64_t b;
  memcpy(&a, one, sizeof a);
  memcpy(&b, other, sizeof b);
  return a == b;
}

// The bytes passed a block at a time where the two are the same: most of
// a loaded file is written back as it was.
constexpr uint32_t kSameBlockBytes = 256;

// Each range of bytes where now differs from old, in order, into gChanges;
// the bytes that are the same are passed a block, then a word, at a time.
// Gives how many.
uint32_t FindChanges(const uint8_t* old, const uint8_t* now, uint32_t count) {
  uint32_t found = 0;
  uint32_t at = 0;
  while (at < count) {
    while (count - at >= kSameBlockBytes && memcmp(old + at, now + at, kSameBlockBytes) == 0) {
      at += kSameBlockBytes;
    }
    while (count - at >= 8 && SameWord(old + at, now + at)) {
      at += 8;
    }
    while (at < count && old[at] == now[at]) {
      ++at;
    }
    uint32_t first = at;
    while (at < count && old[at] != now[at]) {
      ++at;
    }
    if (first < at) {
      gChanges[found++] = {first, at};
    }
  }
  return found;
}

// The write's records first, flushed (a failed record writes nothing), then
// the passes over its changes, found once; a failed reserve or check writes
// nothing. *changed, when given, tells whether there were any: a write that
// changes nothing is neither recorded nor made.
ImageResult WriteChanges(const WriteTarget& target, uint64_t position, const uint8_t* old,
                         const uint8_t* now, uint32_t count, bool entry, bool* changed = nullptr) {
  uint32_t changes = FindChanges(old, now, count);
  if (changed != nullptr) {
    *changed = changes > 0;
  }
  if (changes == 0) {
    return kDone;
  }
  const char* why = "";
  bool recorded = entry ? RecordEntryWrite(*target.drive, old, now, &why)
                        : RecordDataWrite(*target.drive, position, old, now, count, &why);
  if (!recorded) {
    return {kImageFailed, why};
  }
  static const Pass kPasses[] = {Pass::kReserve, Pass::kCheck, Pass::kWrite};
  for (Pass pass : kPasses) {
    for (uint32_t i = 0; i < changes; ++i) {
      ImageResult done =
          DoRange(target, pass, position, gChanges[i].first, gChanges[i].end, old, now);
      if (done.what != kImageDone) {
        return done;
      }
    }
  }
  return kDone;
}

}  // namespace

void RecordLoaded(uint16_t handle, uint64_t position, const uint8_t* bytes, uint16_t count) {
  gLoad.kept = true;
  gLoad.handle = handle;
  gLoad.position = position;
  gLoad.count = count;
  memcpy(gLoad.bytes, bytes, count);
}

void ForgetLoaded(uint16_t handle) {
  if (gLoad.handle == handle) {
    gLoad.kept = false;
  }
}

ImageResult WriteChangedBytes(const WriteTarget& target, uint16_t handle, uint64_t position,
                              const uint8_t* bytes, uint16_t count, bool* changed) {
  *changed = false;
  const uint8_t* old = gLoad.bytes;
  if (!gLoad.kept || gLoad.handle != handle || gLoad.position != position || gLoad.count != count) {
    // Not the bytes of the last load: the medium's own, piece by piece.
    for (uint32_t first = 0; first < count;) {
      uint64_t offset = position + first;
      uint32_t together = count - first;
      if (target.volume != nullptr &&
          (position + first > UINT32_MAX ||
           !Fat12Locate(*target.volume, *target.entry, static_cast<uint32_t>(position + first),
                        together, &offset, &together))) {
        return {kImageFailed, "not a file that the volume opened"};
      }
      ImageResult read = ReadMedium(target.file, offset, gOnMedium + first, together);
      if (read.what != kImageDone) {
        return read;
      }
      first += together;
    }
    old = gOnMedium;
    gLoad.kept = false;
  }
  ImageResult written = WriteChanges(target, position, old, bytes, count, false, changed);
  if (written.what == kImageDone && *changed && gLoad.kept) {
    memcpy(gLoad.bytes, bytes, count);  // what the medium now holds
  }
  return written;
}

ImageResult WriteStampedEntry(const WriteTarget& target, DosTimestamp stamp) {
  uint8_t stamped[kFat12EntryBytes];
  Fat12StampedEntry(*target.entry, stamp, stamped);
  WriteTarget entry = target;
  entry.volume = nullptr;  // the entry's bytes lie together at its offset
  return WriteChanges(entry, target.entry->entryOffset, target.entry->entry, stamped,
                      kFat12EntryBytes, true);
}

ImageResult WriteChangedRange(const WriteTarget& target, uint64_t offset, const uint8_t* now,
                              uint32_t count) {
  while (count > 0) {
    uint32_t moved = 0;
    const char* why = "";
    if (!HostWriteAt(target.file, offset, now, count, &moved, &why)) {
      return {kImageFailed, why};
    }
    if (moved == 0) {
      return {kImageFailed, "no room to write"};
    }
    offset += moved;
    now += moved;
    count -= moved;
  }
  return kDone;
}

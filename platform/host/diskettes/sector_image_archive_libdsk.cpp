// The Linux program's archives, read and written through libdsk: every
// format's reading and writing is the library's; this file only checks that
// the sectors are a plain FAT12 diskette's, holds them in memory, and puts
// a new archive in the old one's place when the run changed them.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <libdsk.h>

#include "platform/host/diskettes/sector_image_archive.h"

#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/whole_transfers.h"

namespace {

constexpr uint32_t kSectorBytes = 512;
// The largest PC diskette: 2.88M, with room for a few extra cylinders.
constexpr uint32_t kMostSectorsPerTrack = 36;
constexpr uint32_t kMostCylinders = 86;
constexpr uint32_t kMostHeads = 2;
// As many as the held DISKETTEs.
constexpr int kMostArchives = 64;

struct ArchiveKind {
  uint8_t length;
  const char* signature;
  const char* driver;  // libdsk's name; null when it cannot be written back
  const char* name;
  const char* refusal;  // why, when driver is null
};

// Told by their documented signatures, at the file's start.
const ArchiveKind kArchiveKinds[] = {
    {4, "IMD ", "imd", "an ImageDisk (.IMD) image", nullptr},
    {3, "TD\x00", "tele", "a TeleDisk (.TD0) image", nullptr},
    {3, "td\x00", nullptr, "a TeleDisk (.TD0) image with advanced compression",
     "only uncompressed TeleDisk images are written, so a run would make it one: "
     "convert it first (dsktrans -otype tele)"},
    {3, "CQ\x14", "copyqm", "a CopyQM image", nullptr},
    {24, "ACT Apricot disk image\x1a\x04", nullptr, "an APRIDISK image",
     "read, but not written back as it was: convert it to an ImageDisk (.IMD) image first "
     "(dsktrans -itype apridisk -otype imd)"},
};

struct Archive {
  const char* path;  // null: none held
  const ArchiveKind* kind;
  HostFile file;      // the archive, open and locked
  HostFile diskette;  // its sectors, in memory
  DSK_GEOMETRY geometry;
  uint8_t* loaded;  // the sectors as the archive holds them
  uint64_t size;
  HostPathFacts facts;  // the archive's, when it was read
  HostFileTime modified;
};

Archive gArchives[kMostArchives];
char gReason[kHostPathMax + 256];

void Silent(const char*) {}
void SilentEnd() {}

// The library prints some of its findings on the C library's standard
// error, which nothing else of the program writes: they go nowhere, as the
// program's own diagnostic tells what they mean, in one line.
ssize_t Discard(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

void QuietLibrary() {
  static FILE* quiet = nullptr;
  if (quiet == nullptr) {
    cookie_io_functions_t discard = {nullptr, Discard, nullptr, nullptr};
    quiet = fopencookie(nullptr, "w", discard);
  }
  if (quiet != nullptr) {
    stderr = quiet;
  }
  dsk_reportfunc_set(Silent, SilentEnd);
  // The library looks for its users' own formats in the home folder, and
  // without HOME asks the password database, which would load the system's
  // shared libraries into this static program: there is none to find.
  setenv("HOME", "/nonexistent", 0);
}

// The library's reason, without its closing full stop.
const char* LibraryReason(dsk_err_t error) {
  static char reason[96];
  snprintf(reason, sizeof reason, "%s", dsk_strerror(error));
  size_t length = strlen(reason);
  if (length > 0 && reason[length - 1] == '.') {
    reason[length - 1] = 0;
  }
  return reason;
}

// After what makes a diskette's sectors unfit.
const char kPlainOnly[] = ": only a plain FAT12 diskette's sectors are written back as they were";

ImageResult Refused(const char* before, const char* why) {
  snprintf(gReason, sizeof gReason, "%s%s", before, why);
  return {kImageRefused, gReason};
}

const ArchiveKind* KindOf(HostFile file) {
  uint8_t start[32];
  uint32_t moved = 0;
  const char* why = "";
  if (!HostReadAt(file, 0, start, sizeof start, &moved, &why)) {
    return nullptr;
  }
  for (const ArchiveKind& kind : kArchiveKinds) {
    if (moved >= kind.length && memcmp(start, kind.signature, kind.length) == 0) {
      return &kind;
    }
  }
  return nullptr;
}

// The diskette's length, which its geometry's bounds keep within one
// transfer.
uint32_t DisketteBytes(const Archive& archive) { return static_cast<uint32_t>(archive.size); }

uint64_t LogicalSector(const DSK_GEOMETRY& g, uint32_t cylinder, uint32_t head, uint32_t sector) {
  return (static_cast<uint64_t>(cylinder) * g.dg_heads + head) * g.dg_sectors + sector - 1;
}

// The layout of a plain PC diskette, from the archive's own geometry.
bool PlainGeometry(DSK_PDRIVER driver, DSK_GEOMETRY* g, char* problem, size_t size) {
  dsk_err_t error = dsk_getgeom(driver, g);
  if (error != DSK_ERR_OK) {
    snprintf(problem, size, "that does not read (%s)", LibraryReason(error));
    return false;
  }
  if (g->dg_secsize != kSectorBytes || g->dg_secbase != 1 || g->dg_sectors == 0 ||
      g->dg_sectors > kMostSectorsPerTrack || g->dg_heads == 0 || g->dg_heads > kMostHeads ||
      g->dg_cylinders == 0 || g->dg_cylinders > kMostCylinders || g->dg_sidedness != SIDES_ALT) {
    snprintf(problem, size,
             "of %u cylinders, %u sides and %u sectors of %u bytes a track, from sector %u: "
             "not a PC diskette's layout%s",
             g->dg_cylinders, g->dg_heads, g->dg_sectors, static_cast<unsigned>(g->dg_secsize),
             g->dg_secbase, kPlainOnly);
    return false;
  }
  return true;
}

// Each track's sector ids: sectors 1 to n, each once, of 512 bytes, with the
// track's own cylinder and side.
bool PlainTrack(DSK_PDRIVER driver, const DSK_GEOMETRY& g, uint32_t c, uint32_t h, char* problem,
                size_t size) {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  dsk_err_t error = dsk_ptrackids(driver, &g, c, h, &count, &ids);
  if (error == DSK_ERR_NOTIMPL) {
    return true;  // the sectors' reads tell what is missing
  }
  if (error != DSK_ERR_OK) {
    snprintf(problem, size, "whose cylinder %u, side %u does not read (%s)", c, h,
             LibraryReason(error));
    return false;
  }
  bool seen[kMostSectorsPerTrack + 1] = {};
  bool plain = true;
  for (dsk_psect_t i = 0; i < count && plain; ++i) {
    const DSK_FORMAT& id = ids[i];
    if (id.fmt_secsize != kSectorBytes) {
      snprintf(problem, size, "whose sector %u of cylinder %u, side %u holds %u bytes, not 512%s",
               id.fmt_sector, c, h, static_cast<unsigned>(id.fmt_secsize), kPlainOnly);
      plain = false;
    } else if (id.fmt_cylinder != c || id.fmt_head != h || id.fmt_sector < 1 ||
               id.fmt_sector > g.dg_sectors || seen[id.fmt_sector]) {
      snprintf(problem, size,
               "whose cylinder %u, side %u holds a sector numbered as cylinder %u, side %u, "
               "sector %u%s",
               c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector, kPlainOnly);
      plain = false;
    } else {
      seen[id.fmt_sector] = true;
    }
  }
  dsk_free(ids);
  for (uint32_t s = 1; s <= g.dg_sectors && plain; ++s) {
    if (!seen[s]) {
      snprintf(problem, size, "whose sector %u of cylinder %u, side %u is missing%s", s, c, h,
               kPlainOnly);
      plain = false;
    }
  }
  if (plain && count != g.dg_sectors) {
    snprintf(problem, size, "whose cylinder %u, side %u holds %u sectors, not %u%s", c, h, count,
             g.dg_sectors, kPlainOnly);
    plain = false;
  }
  return plain;
}

// Every sector of the archive into bytes, in the order of a raw image.
bool ReadSectors(DSK_PDRIVER driver, const DSK_GEOMETRY& g, uint8_t* bytes, char* problem,
                 size_t size) {
  for (uint32_t c = 0; c < g.dg_cylinders; ++c) {
    for (uint32_t h = 0; h < g.dg_heads; ++h) {
      if (!PlainTrack(driver, g, c, h, problem, size)) {
        return false;
      }
      for (uint32_t s = 1; s <= g.dg_sectors; ++s) {
        dsk_err_t error =
            dsk_pread(driver, &g, bytes + LogicalSector(g, c, h, s) * kSectorBytes, c, h, s);
        if (error != DSK_ERR_OK) {
          const char* what = error == DSK_ERR_DATAERR ? "has a bad CRC"
                             : error == DSK_ERR_NODATA || error == DSK_ERR_NOADDR
                                 ? "is missing"
                                 : LibraryReason(error);
          snprintf(problem, size, "whose sector %u of cylinder %u, side %u %s%s", s, c, h, what,
                   error == DSK_ERR_DATAERR || error == DSK_ERR_NODATA || error == DSK_ERR_NOADDR
                       ? kPlainOnly
                       : "");
          return false;
        }
      }
    }
  }
  return true;
}

// The archive at path read whole into bytes (size of them) through the
// kind's driver; false with the problem told.
bool ReadArchive(const char* path, const ArchiveKind& kind, DSK_GEOMETRY* g, uint8_t** bytes,
                 uint64_t* size, char* problem, size_t problemSize) {
  DSK_PDRIVER driver = nullptr;
  dsk_err_t error = dsk_open(&driver, path, kind.driver, nullptr);
  if (error != DSK_ERR_OK) {
    snprintf(problem, problemSize, "that does not read (%s)", LibraryReason(error));
    return false;
  }
  bool read = PlainGeometry(driver, g, problem, problemSize);
  if (read) {
    *size = static_cast<uint64_t>(g->dg_cylinders) * g->dg_heads * g->dg_sectors * kSectorBytes;
    *bytes = static_cast<uint8_t*>(malloc(*size));
    read = *bytes != nullptr && ReadSectors(driver, *g, *bytes, problem, problemSize);
    if (*bytes == nullptr) {
      snprintf(problem, problemSize, "too large to hold in memory");
    } else if (!read) {
      free(*bytes);
      *bytes = nullptr;
    }
  }
  dsk_close(&driver);
  return read;
}

bool SameFile(const HostPathFacts& a, const HostPathFacts& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether the archive is still what was read: the same file at its path,
// of the same length and time of last change.
bool ArchiveAsRead(const Archive& archive) {
  HostPathFacts atPath;
  HostPathFacts open;
  HostFileTime modified;
  const char* why = "";
  return HostPathFactsOf(archive.path, &atPath, &why) && HostFileFacts(archive.file, &open, &why) &&
         HostModifiedTime(archive.file, &modified, &why) && SameFile(atPath, archive.facts) &&
         SameFile(open, archive.facts) && open.size == archive.facts.size &&
         modified.seconds == archive.modified.seconds &&
         modified.nanoseconds == archive.modified.nanoseconds;
}

// Whether the archive open changed since it was read or written back: its
// length or its time of last change is another now (a failed look tells it
// did, and the read that follows says why).
bool ChangedWhereItIs(const Archive& archive) {
  HostPathFacts open;
  HostFileTime modified;
  const char* why = "";
  return !HostFileFacts(archive.file, &open, &why) ||
         !HostModifiedTime(archive.file, &modified, &why) || open.size != archive.facts.size ||
         modified.seconds != archive.modified.seconds ||
         modified.nanoseconds != archive.modified.nanoseconds;
}

// The new archive at path: the old one's bytes with the changed sectors
// written through the driver, which writes the whole file anew as it closes.
ImageResult WriteChangedSectors(const Archive& archive, const char* path, const uint8_t* now) {
  DSK_PDRIVER driver = nullptr;
  dsk_err_t error = dsk_open(&driver, path, archive.kind->driver, nullptr);
  const DSK_GEOMETRY& g = archive.geometry;
  for (uint32_t c = 0; c < g.dg_cylinders && error == DSK_ERR_OK; ++c) {
    for (uint32_t h = 0; h < g.dg_heads && error == DSK_ERR_OK; ++h) {
      for (uint32_t s = 1; s <= g.dg_sectors && error == DSK_ERR_OK; ++s) {
        uint64_t at = LogicalSector(g, c, h, s) * kSectorBytes;
        if (memcmp(now + at, archive.loaded + at, kSectorBytes) != 0) {
          error = dsk_pwrite(driver, &g, now + at, c, h, s);
        }
      }
    }
  }
  if (driver != nullptr) {
    dsk_err_t closed = dsk_close(&driver);
    error = error == DSK_ERR_OK ? closed : error;
  }
  if (error != DSK_ERR_OK) {
    return Refused("not written back: ", LibraryReason(error));
  }
  return {kImageDone, ""};
}

// The new archive, read back as a run would read it: the same sectors, in
// the same places, holding now.
ImageResult ReadsAsDiskette(const Archive& archive, const char* path, const uint8_t* now) {
  DSK_GEOMETRY g;
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  char problem[320];
  if (!ReadArchive(path, *archive.kind, &g, &bytes, &size, problem, sizeof problem)) {
    return Refused("not written back: the new file does not read back: ", problem);
  }
  bool same = size == archive.size && g.dg_cylinders == archive.geometry.dg_cylinders &&
              g.dg_heads == archive.geometry.dg_heads &&
              g.dg_sectors == archive.geometry.dg_sectors && memcmp(bytes, now, size) == 0;
  free(bytes);
  if (!same) {
    return Refused("not written back: ", "the new file does not read back as the diskette");
  }
  return {kImageDone, ""};
}

// The new file beside the archive: created, never over anything, opened
// for reading and writing, locked, and the archive's bytes copied in.
ImageResult CreateBeside(const Archive& archive, const char* path, HostFile* fresh) {
  HostFile created;
  const char* why = "";
  if (!HostCreateNew(path, &created, &why)) {
    snprintf(gReason, sizeof gReason, "not written back: %s: %s (a run cut short leaves it: %s)",
             path, why, "remove it");
    return {kImageRefused, gReason};
  }
  bool ok = HostOpen(path, fresh, &why);
  HostClose(created);
  if (!ok) {
    HostRemoveFile(path);
    return Refused("not written back: ", why);
  }
  // An archive past what one transfer moves holds far more than a diskette.
  uint8_t* bytes = archive.facts.size <= UINT32_MAX
                       ? static_cast<uint8_t*>(malloc(archive.facts.size + 1))
                       : nullptr;
  uint32_t size = static_cast<uint32_t>(archive.facts.size);
  why = "out of memory";
  ok = bytes != nullptr && HostLock(*fresh, &why) &&
       ReadWhole(archive.file, 0, bytes, size, &why) && WriteWhole(*fresh, 0, bytes, size, &why);
  free(bytes);
  if (!ok) {
    HostClose(*fresh);
    HostRemoveFile(path);
    return Refused("not written back: ", why);
  }
  return {kImageDone, ""};
}

ImageResult WriteBack(Archive* archive, const uint8_t* now) {
  if (!ArchiveAsRead(*archive)) {
    return Refused("not written back: ", "another program changed it since it was read");
  }
  char path[kHostPathMax];
  if (snprintf(path, sizeof path, "%s.qvpatch-new", archive->path) >=
      static_cast<int>(sizeof path)) {
    return Refused("not written back: ", "path too long");
  }
  HostFile fresh;
  ImageResult result = CreateBeside(*archive, path, &fresh);
  if (result.what != kImageDone) {
    return result;
  }
  const char* why = "";
  result = WriteChangedSectors(*archive, path, now);
  if (result.what == kImageDone && !HostFlush(fresh, &why)) {
    result = Refused("not written back: flush error: ", why);
  }
  if (result.what == kImageDone) {
    result = ReadsAsDiskette(*archive, path, now);
  }
  if (result.what == kImageDone && !HostReplaceFile(archive->file, path, archive->path, &why)) {
    result = Refused("not written back: ", why);
  }
  HostPathFacts facts;
  HostFileTime modified;
  if (result.what != kImageDone) {
    HostClose(fresh);
    HostRemoveFile(path);
    return result;
  }
  // The new archive is the one held, and locked, from here on.
  HostClose(archive->file);
  archive->file = fresh;
  if (HostFileFacts(fresh, &facts, &why) && HostModifiedTime(fresh, &modified, &why)) {
    archive->facts = facts;
    archive->modified = modified;
  }
  memcpy(archive->loaded, now, archive->size);
  return {kImageDone, ""};
}

// The archive at path, open as image, read whole into a new diskette in
// memory, with what tells later whether it is still the file read.
ImageResult HoldInMemory(Archive* archive, const ArchiveKind& kind, const char* path,
                         HostFile image) {
  QuietLibrary();
  const char* why = "";
  char problem[320];
  if (!HostFileFacts(image, &archive->facts, &why) ||
      !HostModifiedTime(image, &archive->modified, &why)) {
    return {kImageFailed, why};
  }
  if (!ReadArchive(path, kind, &archive->geometry, &archive->loaded, &archive->size, problem,
                   sizeof problem)) {
    snprintf(gReason, sizeof gReason, "%s %s", kind.name, problem);
    return {kImageRefused, gReason};
  }
  // What was read must be the file opened and locked.
  HostPathFacts atPath;
  ImageResult result = {kImageDone, ""};
  if (!HostPathFactsOf(path, &atPath, &why) || !SameFile(atPath, archive->facts)) {
    result = {kImageRefused, "changed while it was opened"};
  } else if (!HostCreateMemoryFile(&archive->diskette, &why)) {
    result = {kImageFailed, why};
  } else if (!WriteWhole(archive->diskette, 0, archive->loaded, DisketteBytes(*archive), &why)) {
    HostClose(archive->diskette);
    result = {kImageFailed, why};
  }
  if (result.what != kImageDone) {
    free(archive->loaded);
    archive->loaded = nullptr;
  }
  return result;
}

}  // namespace

ImageResult MountSectorImageArchive(int index, const char* path, const ImageResult& notRaw,
                                    HostFile* file, uint64_t* size, Fat12Volume* volume) {
  // Only a file is an archive: a drive's sectors are its own.
  HostPathFacts facts;
  const char* why = "";
  const ArchiveKind* kind =
      HostFileFacts(*file, &facts, &why) && facts.kind == kHostRegular ? KindOf(*file) : nullptr;
  if (kind == nullptr) {
    return notRaw;
  }
  if (kind->driver == nullptr) {
    snprintf(gReason, sizeof gReason, "%s: %s", kind->name, kind->refusal);
    return {kImageRefused, gReason};
  }
  if (index < 0 || index >= kMostArchives) {
    return {kImageRefused, "more diskette images than one run holds"};
  }
  Archive* archive = &gArchives[index];
  ImageResult result = HoldInMemory(archive, *kind, path, *file);
  if (result.what != kImageDone) {
    return result;
  }
  HostFile image = *file;
  *file = archive->diskette;
  result = MountImage(file, archive->size, volume);
  if (result.what != kImageDone) {
    HostClose(archive->diskette);
    free(archive->loaded);
    archive->loaded = nullptr;
    *file = image;
    return result;
  }
  archive->path = path;
  archive->kind = kind;
  archive->file = image;
  *size = archive->size;
  return result;
}

ImageResult KeepSectorImageArchive(int index) {
  if (index < 0 || index >= kMostArchives || gArchives[index].path == nullptr) {
    return {kImageDone, ""};
  }
  // One write-back at a time, none cut by an interruption part way, and
  // none begun while the library or the allocator is at work.
  HostHoldInterrupts();
  Archive* archive = &gArchives[index];
  uint8_t* now = static_cast<uint8_t*>(malloc(archive->size));
  const char* why = "out of memory";
  ImageResult result = {kImageDone, ""};
  if (now == nullptr || !ReadWhole(archive->diskette, 0, now, DisketteBytes(*archive), &why)) {
    result = Refused("not written back: ", why);
  } else if (memcmp(now, archive->loaded, archive->size) != 0) {
    result = WriteBack(archive, now);
  }
  free(now);
  HostReleaseInterrupts();
  return result;
}

ImageResult ReadSectorImageArchiveAgain(int index, HostFile* file) {
  if (index < 0 || index >= kMostArchives || gArchives[index].path == nullptr ||
      !ChangedWhereItIs(gArchives[index])) {
    return {kImageDone, ""};
  }
  // Nothing held changes before the new sectors are all in memory, and an
  // interruption's flush finds the archive as read or wholly anew.
  HostHoldInterrupts();
  Archive* archive = &gArchives[index];
  const ArchiveKind* kind = KindOf(archive->file);
  Archive fresh = *archive;
  ImageResult result = {kImageRefused, "no longer a sector-image archive"};
  if (kind != nullptr && kind->driver == nullptr) {
    snprintf(gReason, sizeof gReason, "%s: %s", kind->name, kind->refusal);
    result = {kImageRefused, gReason};
  } else if (kind != nullptr) {
    result = HoldInMemory(&fresh, *kind, archive->path, archive->file);
  }
  if (result.what == kImageDone) {
    HostClose(archive->diskette);
    free(archive->loaded);
    fresh.kind = kind;
    *archive = fresh;
    *file = archive->diskette;
  } else {
    static char rewritten[sizeof gReason + 64];
    snprintf(rewritten, sizeof rewritten, "rewritten since the run read it: %s", result.why);
    result = {kImageRefused, rewritten};
  }
  HostReleaseInterrupts();
  return result;
}

bool SectorImageArchiveFacts(int index, HostPathFacts* facts) {
  if (index < 0 || index >= kMostArchives || gArchives[index].path == nullptr) {
    return false;
  }
  *facts = gArchives[index].facts;
  return true;
}

void ReleaseSectorImageArchive(int index) {
  if (index < 0 || index >= kMostArchives || gArchives[index].path == nullptr) {
    return;
  }
  Archive* archive = &gArchives[index];
  HostClose(archive->file);
  free(archive->loaded);
  archive->loaded = nullptr;
  archive->path = nullptr;
}

// The programs without an archive writer: no archive is taken here, and
// the image's kind refuses it, naming the program that takes it.
#include "platform/host/diskettes/sector_image_archive.h"

ImageResult MountSectorImageArchive(int, const char*, const ImageResult& notRaw, HostFile*,
                                    uint64_t*, Fat12Volume*) {
  return notRaw;
}

ImageResult KeepSectorImageArchive(int) { return {kImageDone, ""}; }

ImageResult ReadSectorImageArchiveAgain(int, HostFile*) { return {kImageDone, ""}; }

bool SectorImageArchiveFacts(int, HostPathFacts*) { return false; }

void ReleaseSectorImageArchive(int) {}

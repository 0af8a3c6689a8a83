#include "platform/host/image_hint.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/diagnostics.h"
#include "platform/host/fat12_image.h"
#include "platform/host/host_os.h"

namespace {

// The names a hint shows; the rest are counted.
constexpr int kMostShown = 8;
constexpr size_t kNameMax = 256;

struct ImagesFound {
  const char* folder;
  char names[kMostShown][kNameMax];  // the lowest in byte order, in order
  int count;
  int more;
};

void Insert(ImagesFound* found, const char* name) {
  int at = found->count;
  while (at > 0 && strcmp(found->names[at - 1], name) > 0) {
    --at;
  }
  if (at == kMostShown) {
    ++found->more;
    return;
  }
  if (found->count == kMostShown) {
    ++found->more;
    --found->count;
  }
  memmove(found->names[at + 1], found->names[at],
          static_cast<size_t>(found->count - at) * kNameMax);
  snprintf(found->names[at], kNameMax, "%s", name);
  ++found->count;
}

void TakeIfImage(void* context, const char* name) {
  ImagesFound* found = static_cast<ImagesFound*>(context);
  char path[kHostPathMax];
  HostPathFacts facts;
  const char* why = "";
  if (strlen(name) >= kNameMax ||
      snprintf(path, sizeof path, "%s%s%s", found->folder, kHostPathSeparator, name) >=
          static_cast<int>(sizeof path) ||
      !HostPathFactsOf(path, &facts, &why) || facts.kind != kHostRegular ||
      !Fat12DisketteSize(facts.size)) {
    return;
  }
  Insert(found, name);
}

}  // namespace

bool HintImagesIn(const char* folder, const char* shownAs) {
  static ImagesFound found;
  found.folder = folder;
  found.count = 0;
  found.more = 0;
  if (!HostListFolder(folder, TakeIfImage, &found) || found.count == 0) {
    return false;
  }
  char subject[kHostPathMax + kMostShown * (kNameMax + 2) + 64];
  int used = snprintf(subject, sizeof subject, "%s holds diskette images (", shownAs);
  for (int i = 0; i < found.count; ++i) {
    used += snprintf(subject + used, sizeof subject - static_cast<size_t>(used), "%s%s",
                     i == 0 ? "" : ", ", found.names[i]);
  }
  if (found.more > 0) {
    used += snprintf(subject + used, sizeof subject - static_cast<size_t>(used), " and %d more",
                     found.more);
  }
  snprintf(subject + used, sizeof subject - static_cast<size_t>(used), ")");
  Diagnose(subject, "name them on the command line");
  return true;
}

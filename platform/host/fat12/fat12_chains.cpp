// The chains: each file's cluster chain checked to its end, and the walk of
// every directory for another chain that shares one of its clusters.
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/fat12/fat12_layout.h"

// Why a chain that reached value, which is not one of the volume's
// clusters, is not sound; nullptr when it is a sound end of the chain.
static const char* ChainEndProblem(uint16_t value, uint32_t have, uint32_t needed) {
  if (value >= kFirstEndOfChain) {
    return have < needed ? "cluster chain too short for the file's size" : nullptr;
  }
  if (value == kBadCluster) {
    return "cluster chain runs into a bad cluster";
  }
  if (value >= kFirstReserved || value == kReservedLink) {
    return "cluster chain runs into a reserved cluster";
  }
  if (value == kFreeCluster) {  // only as the start of a file that has a size
    return "cluster chain too short for the file's size";
  }
  return "cluster chain leaves the volume";
}

ImageResult CheckChain(const Fat12Volume& volume, const uint8_t* fat, uint16_t start,
                       Fat12File* file, ClusterSet* chain) {
  uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  uint32_t needed = file->size / clusterBytes + (file->size % clusterBytes != 0 ? 1 : 0);
  if (needed > volume.clusterCount) {
    return {kImageRefused, "cluster chain too short for the file's size"};
  }
  ClearSet(chain);
  uint32_t have = 0;
  uint16_t cluster = start;
  // Every turn adds one more of the volume's clusters to the chain, so the
  // walk ends after at most clusterCount turns.
  while (InVolume(volume, cluster)) {
    if (InSet(*chain, cluster)) {
      return {kImageRefused, "cluster chain loops"};
    }
    AddToSet(chain, cluster);
    if (have < needed) {
      file->clusters[have++] = cluster;
    }
    uint16_t next = NextCluster(fat, cluster);
    if (next == kFreeCluster) {
      return {kImageRefused, "cluster chain runs into a free cluster"};
    }
    cluster = next;
  }
  const char* problem = ChainEndProblem(cluster, have, needed);
  if (problem != nullptr) {
    return {kImageRefused, problem};
  }
  file->clusterCount = static_cast<uint16_t>(have);
  return kDone;
}

// The walk of every directory of the volume for the chains that share a
// cluster with the file being opened, as fsck.fat walks them: the root,
// then each subdirectory reached from it, breadth first. Every directory
// cluster is read once and every cluster of a chain followed once, so the
// walk of a crafted volume ends too.
struct DirectoryWalk {
  ClusterSet target;                   // the clusters of the file being opened
  ClusterSet seen;                     // the target's, and those of other chains followed
  ClusterSet read;                     // directory clusters read already
  ClusterSet queued;                   // first clusters of the subdirectories found
  uint16_t count;                      // subdirectories found so far, the root not counted
  uint16_t start[kFat12MaxClusters];   // each one's first cluster
  uint16_t parent[kFat12MaxClusters];  // the one that holds it, +1; 0 the root
  uint8_t name[kFat12MaxClusters][kNameBytes];
};

// The layer's only state that lasts past a call. The walk is some 60 KB,
// too much for a stack frame; Fat12Open fills it anew on every call and
// nothing reads it afterwards, so one walk at a time is all it holds.
static DirectoryWalk gWalk;

// The shared cluster's other owner, for the why: "FILL\INNER.DAT". The
// result of Fat12Open points into it, until the next Fat12Open.
static char gCrossLinkWhy[160];

// An entry's path as DOS shows it: its name after its directories' (the
// innermost eight of them), as "FILL\\INNER.DAT".
static void AppendEntryPath(char* text, uint32_t size, uint16_t directory,
                            const uint8_t* entryName) {
  uint16_t outer[8];
  uint32_t depth = 0;
  for (uint16_t at = directory; at != 0 && depth < 8; at = gWalk.parent[at - 1]) {
    outer[depth++] = at;
  }
  if (depth == 8 && gWalk.parent[outer[7] - 1] != 0) {
    AppendText(text, size, "...\\");
  }
  while (depth > 0) {
    AppendEntryName(text, size, gWalk.name[outer[--depth] - 1]);
    AppendText(text, size, "\\");
  }
  AppendEntryName(text, size, entryName);
}

// Says which entry shares a cluster with the target.
static const char* CrossLinkWhy(uint16_t directory, const uint8_t* entryName, bool isDirectory) {
  gCrossLinkWhy[0] = 0;
  AppendText(gCrossLinkWhy, sizeof gCrossLinkWhy,
             isDirectory ? "shares a cluster with the directory " : "shares a cluster with ");
  AppendEntryPath(gCrossLinkWhy, sizeof gCrossLinkWhy, directory, entryName);
  return gCrossLinkWhy;
}

// Follows the chain of another entry from start, until it ends, leaves the
// volume or joins a chain followed before; true when it reaches one of the
// target's clusters. The target's clusters, and every value that is not
// one of the volume's clusters, count as seen from the start, so that each
// step asks one set, and only the last one asks which.
static bool ReachesTarget(const uint8_t* fat, uint16_t start) {
  uint16_t cluster = start > 0xFFF ? uint16_t{0xFFF} : start;  // an entry's 16 bits
  while (!InSet(gWalk.seen, cluster)) {
    AddToSet(&gWalk.seen, cluster);
    cluster = NextCluster(fat, cluster);
  }
  return InSet(gWalk.target, cluster);
}

// The walk's seen set at its start: the target's clusters, and the values
// 0, 1 and those past the volume's last cluster.
static void StartSeen(const Fat12Volume& volume) {
  gWalk.seen = gWalk.target;
  AddToSet(&gWalk.seen, 0);
  AddToSet(&gWalk.seen, 1);
  uint32_t past = volume.clusterCount + 2u;
  for (; past % 8 != 0; ++past) {
    AddToSet(&gWalk.seen, static_cast<uint16_t>(past));
  }
  memset(gWalk.seen.bits + past / 8, 0xFF, sizeof gWalk.seen.bits - past / 8);
}

// Whether the entry's name is exactly "." or "..": a dot, a second dot or
// a space, then spaces.
static bool IsDotEntry(const uint8_t* entry) {
  const uint8_t* name = entry + kNameAt;
  if (name[0] != '.' || (name[1] != '.' && name[1] != ' ')) {
    return false;
  }
  for (uint32_t i = 2; i < kNameBytes; ++i) {
    if (name[i] != ' ') {
      return false;
    }
  }
  return true;
}

// Keeps the subdirectory of entry, found in directory, for the walk, once.
static void QueueSubdirectory(const Fat12Volume& volume, uint16_t directory, const uint8_t* entry) {
  uint16_t start = Get16(entry + kStartClusterAt);
  if (InVolume(volume, start) && !InSet(gWalk.queued, start) && gWalk.count < kFat12MaxClusters) {
    AddToSet(&gWalk.queued, start);
    gWalk.start[gWalk.count] = start;
    gWalk.parent[gWalk.count] = directory;
    for (uint32_t i = 0; i < kNameBytes; ++i) {
      gWalk.name[gWalk.count][i] = entry[kNameAt + i];
    }
    ++gWalk.count;
  }
}

static void StartWalk() {
  ClearSet(&gWalk.read);
  ClearSet(&gWalk.queued);
  gWalk.count = 0;
}

enum class EntryVerdict { kNext, kEnd, kShared };

// One entry of directory (0 the root, else its number in the walk, +1) at
// offset: a file or subdirectory other than the target, whose chain is
// checked; a subdirectory is also kept for the walk.
static EntryVerdict CheckEntry(const Fat12Volume& volume, const uint8_t* fat, uint16_t directory,
                               const uint8_t* entry, uint32_t offset, uint32_t targetOffset,
                               const char** why) {
  if (entry[kNameAt] == kEndOfDirectory) {
    return EntryVerdict::kEnd;
  }
  // Deleted entries, labels and long names own no cluster; a
  // subdirectory's "." and ".." name itself and its parent. Any other name
  // that starts with a dot is a file or directory like any other.
  if (entry[kNameAt] == kDeleted || (directory != 0 && IsDotEntry(entry)) ||
      (entry[kAttributeAt] & kVolumeLabel) != 0 || offset == targetOffset) {
    return EntryVerdict::kNext;
  }
  uint16_t start = Get16(entry + kStartClusterAt);
  bool isDirectory = (entry[kAttributeAt] & kSubdirectory) != 0;
  if (ReachesTarget(fat, start)) {
    *why = CrossLinkWhy(directory, entry + kNameAt, isDirectory);
    return EntryVerdict::kShared;
  }
  // A directory that another chain runs into is read all the same; the
  // clusters read already bound the walk.
  if (isDirectory) {
    QueueSubdirectory(volume, directory, entry);
  }
  return EntryVerdict::kNext;
}

// bytes of directory (0 the root) at offset, one sector's worth at most:
// *found points to them, in the volume's tables for the root's, else in
// sector, read into.
static ImageResult ReadDirectory(const Fat12Volume& volume, uint16_t directory, uint32_t offset,
                                 uint32_t bytes, uint8_t* sector, const uint8_t** found) {
  if (directory == 0) {
    return ReadRoot(volume, offset - volume.rootOffset, bytes, sector, found);
  }
  *found = sector;
  return volume.image.readAt(volume.image.context, offset, sector, bytes);
}

// Checks the entries of bytes directory bytes at offset, one sector's worth
// at most; *ended is set at the directory's end mark.
static ImageResult CheckEntries(const Fat12Volume& volume, const uint8_t* fat, uint16_t directory,
                                uint32_t offset, uint32_t bytes, uint32_t targetOffset,
                                bool* ended) {
  uint8_t sector[kSectorBytes];
  const uint8_t* entries = sector;
  ImageResult read = ReadDirectory(volume, directory, offset, bytes, sector, &entries);
  if (read.what != kImageDone) {
    return read;
  }
  for (uint32_t at = 0; at < bytes; at += kFat12EntryBytes) {
    const char* why = "";
    switch (CheckEntry(volume, fat, directory, entries + at, offset + at, targetOffset, &why)) {
      case EntryVerdict::kShared:
        return {kImageRefused, why};
      case EntryVerdict::kEnd:
        *ended = true;
        return kDone;
      case EntryVerdict::kNext:
        break;
    }
  }
  return kDone;
}

// Calls visit for each sector's worth of directory entries on the volume:
// the root's, then those of each subdirectory the visits queue, following
// its chain while it stays in the volume and reaches no cluster read
// already. visit(context, directory, offset, bytes, &ended) sets ended at
// the directory's end mark, and returns true to stop the walk, which then
// returns true too.
typedef bool (*DirectoryVisit)(void* context, uint16_t directory, uint32_t offset, uint32_t bytes,
                               bool* ended);

static bool WalkDirectories(const Fat12Volume& volume, const uint8_t* fat, DirectoryVisit visit,
                            void* context) {
  bool ended = false;
  const uint32_t rootBytes = volume.rootEntries * kFat12EntryBytes;
  for (uint32_t at = 0; !ended && at < rootBytes; at += kSectorBytes) {
    uint32_t bytes = rootBytes - at < kSectorBytes ? rootBytes - at : kSectorBytes;
    if (visit(context, 0, volume.rootOffset + at, bytes, &ended)) {
      return true;
    }
  }
  const uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  for (uint16_t number = 1; number <= gWalk.count; ++number) {
    ended = false;
    for (uint16_t cluster = gWalk.start[number - 1];
         !ended && InVolume(volume, cluster) && !InSet(gWalk.read, cluster);
         cluster = NextCluster(fat, cluster)) {
      AddToSet(&gWalk.read, cluster);
      uint32_t offset = volume.dataOffset + (cluster - 2u) * clusterBytes;
      for (uint32_t at = 0; !ended && at < clusterBytes; at += kSectorBytes) {
        if (visit(context, number, offset + at, kSectorBytes, &ended)) {
          return true;
        }
      }
    }
  }
  return false;
}

struct CrossLinkCheck {
  const Fat12Volume* volume;
  const uint8_t* fat;
  uint32_t targetOffset;
  ImageResult result;
};

static bool CheckSector(void* context, uint16_t directory, uint32_t offset, uint32_t bytes,
                        bool* ended) {
  CrossLinkCheck* check = static_cast<CrossLinkCheck*>(context);
  check->result = CheckEntries(*check->volume, check->fat, directory, offset, bytes,
                               check->targetOffset, ended);
  return check->result.what != kImageDone;
}

// Refuses, naming the other entry, when a chain of any other entry of the
// volume shares a cluster with the target's chain.
static ImageResult CheckNoCrossLinks(const Fat12Volume& volume, const uint8_t* fat,
                                     uint32_t targetOffset) {
  StartWalk();
  StartSeen(volume);
  CrossLinkCheck check = {&volume, fat, targetOffset, kDone};
  return WalkDirectories(volume, fat, CheckSector, &check) ? check.result : kDone;
}

ImageResult Fat12Open(const Fat12Volume& volume, const char* name, Fat12File* file) {
  uint8_t entryName[kNameBytes];
  uint8_t entry[kFat12EntryBytes];
  uint32_t entryOffset = 0;
  if (!DirectoryName(name, entryName)) {
    return kNoSuchFile;
  }
  ImageResult found = FindEntry(volume, entryName, &entryOffset, entry);
  if (found.what != kImageDone) {
    return found;
  }
  // Of two entries with the name, DOS opens the first: a read-only first
  // one refuses the open, whatever follows it.
  if ((entry[kAttributeAt] & kReadOnly) != 0) {
    return {kImageRefused, "read-only"};
  }
  file->entryOffset = entryOffset;
  for (uint32_t b = 0; b < kFat12EntryBytes; ++b) {
    file->entry[b] = entry[b];
  }
  file->size = Get32(entry + kSizeAt);
  file->clusterCount = 0;
  // An empty file has no bytes to move; whatever its entry says of a chain
  // is never followed.
  if (file->size == 0) {
    return kDone;
  }
  uint8_t buffer[kFatBytesUsed];
  const uint8_t* fat = buffer;
  ImageResult read = ReadFat(volume, buffer, &fat);
  if (read.what != kImageDone) {
    return read;
  }
  ImageResult chain = CheckChain(volume, fat, Get16(entry + kStartClusterAt), file, &gWalk.target);
  return chain.what != kImageDone ? chain : CheckNoCrossLinks(volume, fat, entryOffset);
}

// Looks through the entries of bytes directory bytes at offset, one
// sector's worth at most, for a file named entryName, keeping each
// subdirectory for the walk; *ended is set at the directory's end mark.
static bool FindInEntries(const Fat12Volume& volume, uint16_t directory, uint32_t offset,
                          uint32_t bytes, const uint8_t* entryName, char* where, uint32_t size,
                          bool* ended) {
  uint8_t sector[kSectorBytes];
  const uint8_t* entries = sector;
  if (ReadDirectory(volume, directory, offset, bytes, sector, &entries).what != kImageDone) {
    *ended = true;
    return false;
  }
  for (uint32_t at = 0; at < bytes; at += kFat12EntryBytes) {
    const uint8_t* entry = entries + at;
    if (entry[kNameAt] == kEndOfDirectory) {
      *ended = true;
      return false;
    }
    if (entry[kNameAt] == kDeleted || (directory != 0 && IsDotEntry(entry)) ||
        (entry[kAttributeAt] & kVolumeLabel) != 0) {
      continue;
    }
    if ((entry[kAttributeAt] & kSubdirectory) != 0) {
      QueueSubdirectory(volume, directory, entry);
    } else if (directory != 0 && SameName(entry + kNameAt, entryName)) {
      where[0] = 0;
      AppendEntryPath(where, size, directory, entry + kNameAt);
      return true;
    }
  }
  return false;
}

struct SubdirectorySearch {
  const Fat12Volume* volume;
  const uint8_t* entryName;
  char* where;
  uint32_t size;
};

static bool SearchSector(void* context, uint16_t directory, uint32_t offset, uint32_t bytes,
                         bool* ended) {
  SubdirectorySearch* search = static_cast<SubdirectorySearch*>(context);
  return FindInEntries(*search->volume, directory, offset, bytes, search->entryName, search->where,
                       search->size, ended);
}

bool Fat12FindInSubdirectory(const Fat12Volume& volume, const char* name, char* where,
                             uint32_t size) {
  uint8_t entryName[kNameBytes];
  uint8_t buffer[kFatBytesUsed];
  const uint8_t* fat = buffer;
  if (!DirectoryName(name, entryName) || ReadFat(volume, buffer, &fat).what != kImageDone) {
    return false;
  }
  StartWalk();
  SubdirectorySearch search = {&volume, entryName, where, size};
  return WalkDirectories(volume, fat, SearchSector, &search);
}

ImageResult Fat12StillAsOpened(const Fat12Volume& volume, const Fat12File& file) {
  static const ImageResult kEntryChanged = {kImageRefused,
                                            "its directory entry changed since it was read"};
  static const ImageResult kChainChanged = {kImageRefused,
                                            "its cluster chain changed since it was read"};
  // What the image holds now, not what the tables kept. The first entry
  // with the name lies no further than the file's own one when that one is
  // unchanged, so the root is read that far: any further only when it is
  // not there, which changes nothing of the outcome. A read that fails
  // keeps nothing, and the lookup reads as it always does.
  Fat12ForgetTables(volume);
  if (file.entryOffset >= volume.rootOffset) {
    ReadRootTo(volume, file.entryOffset - volume.rootOffset + kFat12EntryBytes);
  }
  uint8_t entryName[kNameBytes];
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    entryName[i] = NameByte(file.entry + kNameAt, i);
  }
  uint8_t entry[kFat12EntryBytes];
  uint32_t entryOffset = 0;
  ImageResult found = FindEntry(volume, entryName, &entryOffset, entry);
  if (found.what != kImageDone) {
    return found.what == kImageNoSuchFile ? kEntryChanged : found;
  }
  bool same = entryOffset == file.entryOffset;
  for (uint32_t b = 0; same && b < kFat12EntryBytes; ++b) {
    same = entry[b] == file.entry[b];
  }
  if (!same) {
    return kEntryChanged;
  }
  if (file.size == 0) {
    return kDone;
  }
  uint8_t buffer[kFatBytesUsed];
  const uint8_t* fat = buffer;
  ImageResult read = ReadFat(volume, buffer, &fat);
  if (read.what != kImageDone) {
    return read;
  }
  Fat12File now = {};
  now.size = file.size;
  ClusterSet chainNow;
  ImageResult chain = CheckChain(volume, fat, Get16(entry + kStartClusterAt), &now, &chainNow);
  if (chain.what != kImageDone) {
    return chain.what == kImageFailed ? chain : kChainChanged;
  }
  same = now.clusterCount == file.clusterCount;
  for (uint16_t i = 0; same && i < file.clusterCount; ++i) {
    same = now.clusters[i] == file.clusters[i];
  }
  return same ? kDone : kChainChanged;
}

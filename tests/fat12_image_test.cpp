// The FAT12 image layer over images that the real tools made, held in
// memory behind the read-at and write-at the host gives it: what it reads is
// what mcopy put in, what it writes lands on the file's own bytes alone (as
// mshowfat places them), fsck.fat -n finds nothing after, and a damaged or
// foreign image is refused without a byte of it written.

#include "platform/host/fat12/fat12_image.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "tests/diskette_images.h"
#include "tests/host_runner.h"
#include "tests/image_damage.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

// An image file in memory as the layer reads it, and written as the host
// writes it, where the layer places the bytes; every request and every
// byte written is counted. (The memory OS of
// the host tests is the other seam: the image as a file of the OS.)
struct CountedImage {
  explicit CountedImage(Bytes image) : bytes(std::move(image)) {}
  ImageAccess Access() { return {this, &ReadAt, bytes.size()}; }

  static ImageResult ReadAt(void* context, uint64_t offset, uint8_t* out, uint32_t count) {
    CountedImage& image = *static_cast<CountedImage*>(context);
    ++image.reads;
    if (offset > image.bytes.size() || count > image.bytes.size() - offset) {
      return {kImageFailed, "read past the end"};
    }
    if (image.reads == image.failingRead) {
      return {kImageFailed, "Input/output error"};
    }
    std::memcpy(out, image.bytes.data() + offset, count);
    return {kImageDone, ""};
  }
  static ImageResult WriteAt(void* context, uint64_t offset, const uint8_t* in, uint32_t count) {
    CountedImage& image = *static_cast<CountedImage*>(context);
    ++image.writes;
    if (offset > image.bytes.size() || count > image.bytes.size() - offset) {
      return {kImageFailed, "write past the end"};
    }
    if (image.writes == image.failingWrite) {
      return {kImageFailed, "No space left on device"};
    }
    std::memcpy(image.bytes.data() + offset, in, count);
    image.bytesWritten += count;
    return {kImageDone, ""};
  }

  Bytes bytes;
  int reads = 0;
  int writes = 0;
  int failingRead = 0;  // the request that fails with the host's reason; 0: none
  int failingWrite = 0;
  uint64_t bytesWritten = 0;
};

// A result's reason as a diagnostic words it.
std::string Reason(const ImageResult& result) {
  return std::string(ImageReasonLead(result)) + result.why;
}

::testing::AssertionResult Done(const ImageResult& result) {
  if (result.what == kImageDone) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Reason(result);
}

bool Contiguous(const std::vector<uint16_t>& chain) {
  for (size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] != chain[i - 1] + 1) {
      return false;
    }
  }
  return true;
}

size_t Runs(const std::vector<uint16_t>& chain) {
  size_t runs = chain.empty() ? 0 : 1;
  for (size_t i = 1; i < chain.size(); ++i) {
    runs += chain[i] != chain[i - 1] + 1;
  }
  return runs;
}

// The image's byte offset of each of a file's first size bytes, as mshowfat
// places its clusters.
std::vector<uint64_t> DataOffsets(const Fat12Volume& volume, const std::vector<uint16_t>& chain,
                                  uint32_t size) {
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < size; ++i) {
    offsets.push_back(volume.dataOffset + (chain.at(i / clusterBytes) - 2ull) * clusterBytes +
                      i % clusterBytes);
  }
  return offsets;
}

// Writes count bytes of the file from position where Fat12Locate says
// they lie, one request for each piece that lies together, as the host
// writes the bytes it changed; gives how many it wrote (none past the end).
uint32_t WriteWhereLocated(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                           const uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  uint64_t offset = 0;
  uint32_t together = 0;
  while (done < count &&
         Fat12Locate(volume, file, position + done, count - done, &offset, &together)) {
    EXPECT_GT(together, 0u);
    if (CountedImage::WriteAt(volume.image.context, offset, bytes + done, together).what !=
        kImageDone) {
      break;
    }
    done += together;
  }
  return done;
}

// Reads the whole file in pieces that do not line up with its clusters.
Bytes ReadInPieces(const Fat12Volume& volume, const Fat12File& file, uint16_t piece) {
  Bytes read;
  Bytes buffer(piece);
  uint16_t moved = 0;
  do {
    EXPECT_TRUE(Done(
        Fat12Read(volume, file, static_cast<uint32_t>(read.size()), buffer.data(), piece, &moved)));
    read.insert(read.end(), buffer.begin(), buffer.begin() + moved);
  } while (moved == piece);
  return read;
}

class EveryFormat : public ::testing::TestWithParam<DisketteFormat> {
 protected:
  void SetUp() override {
    set = MakeStandardSet(7);
    ASSERT_TRUE(MakeFilledDiskette(image, GetParam(), set, /*fragmented=*/true, &bootSector));
    memory = std::make_unique<CountedImage>(ReadFile(image));
    before = memory->bytes;
    ASSERT_TRUE(Done(Fat12Mount(memory->Access(), &volume)));
    for (const DisketteFile& target : set) {
      ASSERT_TRUE(ClustersOf(image, target.name, &chains[target.name])) << target.name;
    }
  }

  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  std::vector<DisketteFile> set;
  Bytes bootSector;
  std::unique_ptr<CountedImage> memory;
  Bytes before;
  Fat12Volume volume;
  std::map<std::string, std::vector<uint16_t>> chains;
  Fat12File file;
};

TEST_P(EveryFormat, ReadsEachTargetAsMcopyPutIt) {
  bool anyJumps = false;
  for (const DisketteFile& target : set) {
    SCOPED_TRACE(target.name);
    std::string lowerCase = target.name;
    for (char& c : lowerCase) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(Done(Fat12Open(volume, lowerCase.c_str(), &file)));
    EXPECT_EQ(file.size, target.bytes.size());
    EXPECT_EQ(std::vector<uint16_t>(file.clusters, file.clusters + file.clusterCount),
              chains[target.name]);
    anyJumps = anyJumps || !Contiguous(chains[target.name]);

    // One request of the image for each run of clusters that follow on.
    Bytes whole(target.bytes.size() + 10);
    uint16_t moved = 0;
    memory->reads = 0;
    ASSERT_TRUE(Done(
        Fat12Read(volume, file, 0, whole.data(), static_cast<uint16_t>(whole.size()), &moved)));
    EXPECT_EQ(moved, target.bytes.size());  // short at the end
    EXPECT_EQ(memory->reads, static_cast<int>(Runs(chains[target.name])));
    whole.resize(moved);
    EXPECT_EQ(whole, target.bytes);

    EXPECT_EQ(ReadInPieces(volume, file, 777), target.bytes);
    EXPECT_TRUE(Done(Fat12Read(volume, file, file.size + 5000, whole.data(), 10, &moved)));
    EXPECT_EQ(moved, 0);
  }
  EXPECT_TRUE(anyJumps) << "the fixture should fragment the targets";
  EXPECT_EQ(memory->writes, 0);
  EXPECT_EQ(memory->bytes, before);
}

TEST_P(EveryFormat, WritesOnlyTheTargetsOwnBytes) {
  const DosTimestamp stamp = {0x5A3C, 0x5B21};  // 11:17:56, 2025-09-01
  std::vector<bool> own(before.size(), false);
  std::map<std::string, Bytes> written;
  uint64_t expectedBytes = 0;
  for (const DisketteFile& target : set) {
    SCOPED_TRACE(target.name);
    ASSERT_TRUE(Done(Fat12Open(volume, target.name.c_str(), &file)));
    for (uint64_t at : DataOffsets(volume, chains[target.name], file.size)) {
      own[at] = true;
    }
    for (uint32_t at : {11u, 22u, 23u, 24u, 25u}) {
      own[file.entryOffset + at] = true;
    }
    ASSERT_EQ(std::memcmp(before.data() + file.entryOffset, EntryName(target.name).data(), 11), 0);

    // New bytes, in pieces that straddle clusters; the last piece asks for
    // more than is left and is cut at the file's end.
    Bytes next = RandomBytes(file.size, 99);
    const uint32_t kPiece = 3001;
    for (uint32_t at = 0; at < file.size; at += kPiece) {
      EXPECT_EQ(WriteWhereLocated(volume, file, at, next.data() + at, kPiece),
                std::min(kPiece, file.size - at));
    }
    EXPECT_EQ(WriteWhereLocated(volume, file, file.size, next.data(), 100), 0u);
    uint8_t stamped[kFat12EntryBytes];
    Fat12StampedEntry(file, stamp, stamped);
    for (uint32_t at : {11u, 22u, 23u, 24u, 25u}) {
      memory->bytes[file.entryOffset + at] = stamped[at];
    }
    EXPECT_EQ(std::memcmp(stamped, before.data() + file.entryOffset, 11), 0);
    EXPECT_EQ(std::memcmp(stamped + 12, before.data() + file.entryOffset + 12, 10), 0);
    EXPECT_EQ(std::memcmp(stamped + 26, before.data() + file.entryOffset + 26, 6), 0);
    written[target.name] = next;
    expectedBytes += file.size;

    const uint8_t* entry = memory->bytes.data() + file.entryOffset;
    EXPECT_EQ(entry[11], before[file.entryOffset + 11] | 0x20);
    EXPECT_EQ(entry[22] | entry[23] << 8, stamp.time);
    EXPECT_EQ(entry[24] | entry[25] << 8, stamp.date);
  }
  EXPECT_EQ(memory->bytesWritten, expectedBytes);
  for (size_t at = 0; at < before.size(); ++at) {
    if (!own[at] && memory->bytes[at] != before[at]) {
      ADD_FAILURE() << "byte " << at << " outside the targets changed";
      break;
    }
  }

  WriteFile(image, memory->bytes);
  if (GetParam().withoutParameterBlock) {
    ASSERT_TRUE(PutBootSector(image, bootSector));
  }
  for (const DisketteFile& target : set) {
    Bytes back;
    ASSERT_TRUE(ReadBack(image, target.name, &back));
    EXPECT_EQ(back, written[target.name]) << target.name;
  }
  std::string report;
  EXPECT_TRUE(FsckClean(image, &report)) << report;
}

INSTANTIATE_TEST_SUITE_P(Fat12, EveryFormat, ::testing::ValuesIn(DisketteFormats()),
                         [](const ::testing::TestParamInfo<DisketteFormat>& info) {
                           return std::string(info.param.name);
                         });

// Small fixtures made by the tools, damaged by hand where no tool would.
class ImageLayer : public ::testing::Test {
 protected:
  // Makes the image of format holding files and takes it into memory.
  void Make(const std::string& format, const std::vector<DisketteFile>& files,
            bool fragmented = false) {
    ASSERT_TRUE(MakeFilledDiskette(image, DisketteFormatNamed(format), files, fragmented));
  }
  void Load() { memory = std::make_unique<CountedImage>(ReadFile(image)); }
  bool Mount() {
    Load();
    ::testing::AssertionResult mounted = Done(Fat12Mount(memory->Access(), &volume));
    EXPECT_TRUE(mounted);
    return mounted;
  }

  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  std::unique_ptr<CountedImage> memory;
  Fat12Volume volume;
  Fat12File file;
};

DisketteFile Named(const std::string& name, uint32_t size, uint32_t seed) {
  return {name, RandomBytes(size, seed), {}};
}

// The root directory as DOS searches it: any case, the first match, past
// long names, labels and subdirectories, and never beyond the end mark.
TEST_F(ImageLayer, FindsNamesAsDosDoes) {
  // In directory order: a label and a subdirectory named as files that
  // follow them, a long name, and QW.COM renamed below to QV.COM.
  ASSERT_TRUE(MakeDiskette(image, DisketteFormatNamed("1_44M")));
  ASSERT_EQ(RunTool("mlabel -i '" + image.string() + "' '::LAST    DAT'"), 0);
  ASSERT_EQ(RunTool("mmd -i '" + image.string() + "' ::/SUBDIR"), 0);
  ASSERT_TRUE(PutFiles(image, {Named("Read me first.txt", 700, 1), Named("QV.COM", 3000, 2),
                               Named("QW.COM", 5000, 3), Named("HIDDEN.SYS", 100, 4),
                               Named("EMPTY.DAT", 0, 5), Named("LAST.DAT", 10, 6)}));
  ASSERT_TRUE(SetAttribute(image, "HIDDEN.SYS", "+h +s"));
  Load();
  Bytes& bytes = memory->bytes;
  size_t last = FindRootEntry(bytes, "LAST.DAT");
  size_t subdirectory = FindRootEntry(bytes, "SUBDIR");
  size_t qw = FindRootEntry(bytes, "QW.COM");
  ASSERT_TRUE(last != 0 && subdirectory != 0 && qw != 0);
  std::memcpy(bytes.data() + qw, EntryName("QV.COM").data(), 11);
  std::memcpy(bytes.data() + subdirectory, EntryName("HIDDEN.SYS").data(), 11);
  ASSERT_TRUE(Done(Fat12Mount(memory->Access(), &volume)));

  struct Case {
    const char* name;
    int64_t size;  // -1: not found
  };
  const Case cases[] = {
      {"qv.com", 3000}, {"Qv.CoM", 3000},      {"hidden.sys", 100},
      {"EMPTY.DAT", 0}, {"LAST.DAT", 10},      {"README~1.TXT", 700},
      {"QV", -1},       {"QV.COM ", -1},       {"QV.CO.M", -1},
      {".COM", -1},     {"QVPROGRAM.COM", -1}, {"QV.COMX", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageResult opened = Fat12Open(volume, c.name, &file);
    if (c.size >= 0) {
      ASSERT_TRUE(Done(opened));
      EXPECT_EQ(file.size, c.size);
    } else {
      EXPECT_EQ(opened.what, kImageNoSuchFile) << Reason(opened);
    }
  }

  // An end mark in the entry before LAST.DAT hides it, and all after it.
  bytes[last - 32] = 0x00;
  EXPECT_EQ(Fat12Open(volume, "LAST.DAT", &file).what, kImageNoSuchFile);
  // A read-only first match refuses the open though the second is writable.
  bytes[FindRootEntry(bytes, "QV.COM") + 11] |= 0x01;
  ImageResult readOnly = Fat12Open(volume, "QV.COM", &file);
  EXPECT_EQ(readOnly.what, kImageRefused);
  EXPECT_EQ(Reason(readOnly), "read-only");
  EXPECT_EQ(memory->writes, 0);
}

// A target that is not in the root may be in a folder of the image, where
// no run looks: the layer finds it there, by its path, breadth first, past
// deleted entries and directories that only bear the name, and writes
// nothing.
TEST_F(ImageLayer, FindsATargetInAFolderWhereNoRunLooks) {
  ASSERT_TRUE(MakeDiskette(image, DisketteFormatNamed("1_44M")));
  fs::path files = scratch.path() / "files";
  fs::create_directory(files);
  WriteFile(files / "qv.com", RandomBytes(3000, 1));
  WriteFile(files / "TESK.COM", RandomBytes(300, 2));
  const std::string in = "mtools_skip_check=1 m";
  for (const std::string& command :
       {"md -i '" + image.string() + "' ::/SUB ::/SUB/VORGA.EXE ::/SUB/DEEP ::/LATER ::/OTHER",
        "copy -i '" + image.string() + "' '" + (files / "qv.com").string() + "' ::/SUB/DEEP/",
        "copy -i '" + image.string() + "' '" + (files / "qv.com").string() + "' ::/LATER/",
        "copy -i '" + image.string() + "' '" + (files / "TESK.COM").string() + "' ::/OTHER/",
        "del -i '" + image.string() + "' ::/OTHER/TESK.COM"}) {
    ASSERT_EQ(RunTool(in + command), 0) << command;
  }
  ASSERT_TRUE(Mount());
  struct Case {
    const char* name;
    const char* where;  // null: in no folder
  } const cases[] = {
      {"qv.com", "LATER\\QV.COM"},  // one level down before two
      {"TESK.COM", nullptr},        // deleted
      {"VORGA.EXE", nullptr},       // a directory, not a file
      {"DUMEL.EXE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fat12Open(volume, c.name, &file).what, kImageNoSuchFile);
    char where[64] = "";
    EXPECT_EQ(Fat12FindInSubdirectory(volume, c.name, where, sizeof where), c.where != nullptr);
    EXPECT_STREQ(where, c.where != nullptr ? c.where : "");
  }
  ASSERT_EQ(RunTool(in + "deltree -i '" + image.string() + "' ::/LATER"), 0);
  ASSERT_TRUE(Mount());
  char where[64] = "";
  EXPECT_TRUE(Fat12FindInSubdirectory(volume, "QV.COM", where, sizeof where));
  EXPECT_STREQ(where, "SUB\\DEEP\\QV.COM");
  EXPECT_EQ(memory->writes, 0);
}

// An empty file opens with no clusters; nothing is read or written of it.
TEST_F(ImageLayer, EmptyFileMovesNothing) {
  Make("720K", {Named("EMPTY.DAT", 0, 1), Named("QV.COM", 3000, 2)});
  ASSERT_TRUE(Mount());
  Bytes before = memory->bytes;
  ASSERT_TRUE(Done(Fat12Open(volume, "EMPTY.DAT", &file)));
  EXPECT_EQ(file.clusterCount, 0);
  uint8_t buffer[16] = {};
  uint16_t moved = 1;
  EXPECT_TRUE(Done(Fat12Read(volume, file, 0, buffer, sizeof buffer, &moved)));
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(WriteWhereLocated(volume, file, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(memory->bytes, before);
}

// The archive bit joins the attributes the file had; the time and date are
// the stamp's, and nothing else of the entry changes; the layer writes
// nothing itself.
TEST_F(ImageLayer, TheStampedEntryHasTheArchiveBitAndTheStampOnly) {
  Make("360K", {Named("TESK.COM", 3000, 1)});
  ASSERT_TRUE(SetAttribute(image, "TESK.COM", "-a +h +s"));
  ASSERT_TRUE(Mount());
  Bytes before = memory->bytes;
  ASSERT_TRUE(Done(Fat12Open(volume, "TESK.COM", &file)));
  uint8_t stamped[kFat12EntryBytes];
  Fat12StampedEntry(file, {0xBF7D, 0xFF9F}, stamped);
  Bytes expected(before.begin() + file.entryOffset,
                 before.begin() + file.entryOffset + kFat12EntryBytes);
  expected[11] = 0x26;
  Put16(expected, 22, 0xBF7D);
  Put16(expected, 24, 0xFF9F);
  EXPECT_EQ(Bytes(stamped, stamped + kFat12EntryBytes), expected);
  EXPECT_EQ(memory->writes, 0);
  EXPECT_EQ(memory->bytes, before);
}

// A request of the image that fails ends the call with the host's own
// reason, whichever call made it, and the image is left as it was.
TEST_F(ImageLayer, AFailedRequestOfTheImageGivesTheHostsReason) {
  Make("720K", {Named("QV.COM", 3000, 1), Named("TESK.COM", 20000, 2)});
  Load();
  const Bytes before = memory->bytes;
  struct Case {
    const char* call;
    int failingRead;
    int failingWrite;
  } const cases[] = {
      {"mount", 1, 0},  // the boot sector
      {"open", 2, 0},   // the root directory
      {"open", 3, 0},   // the FAT, for the chain
      {"open", 4, 0},   // the root again, for chains that share a cluster
      {"read", 5, 0},   // the file's bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " failing read " + std::to_string(c.failingRead) +
                 ", write " + std::to_string(c.failingWrite));
    memory->bytes = before;
    memory->reads = memory->writes = 0;
    memory->failingRead = c.failingRead;
    memory->failingWrite = c.failingWrite;
    std::string call = c.call;
    uint8_t buffer[100] = {};
    uint16_t moved = 0;
    ImageResult result = Fat12Mount(memory->Access(), &volume);
    if (call != "mount") {
      ASSERT_TRUE(Done(result));
      result = Fat12Open(volume, "TESK.COM", &file);
    }
    if (call != "mount" && call != "open") {
      ASSERT_TRUE(Done(result));
      result = Fat12Read(volume, file, 0, buffer, sizeof buffer, &moved);
    }
    EXPECT_EQ(result.what, kImageFailed);
    EXPECT_EQ(Reason(result),
              c.failingRead != 0 ? "Input/output error" : "No space left on device");
    if (c.failingWrite == 0) {
      EXPECT_EQ(memory->bytes, before);
    }
  }
}

// Another program that takes no lock may change the image between a file's
// read and its write. Each change is made to the standard 360K diskette
// once QVMEX.OVL (the last target's entry, its chain jumping) is open: by
// mtools where it can make it, by hand where only a program that moves
// clusters would. The layer tells a changed entry or chain, and no other
// change, and writes nothing.
TEST_F(ImageLayer, StillAsOpenedTellsAnEntryOrChainChangedMeanwhile) {
  ASSERT_TRUE(MakeStandardDiskette(image, "360K"));
  const Bytes made = ReadFile(image);
  const std::string target = "QVMEX.OVL";
  // A change made by a tool to the image's file, between memory and it.
  using Change = std::function<void(Bytes&, const Fat12File&)>;
  auto byTool = [this](std::function<bool()> tool) -> Change {
    return [this, tool](Bytes& bytes, const Fat12File&) {
      WriteFile(image, bytes);
      ASSERT_TRUE(tool());
      bytes = ReadFile(image);
    };
  };
  std::string quoted = "'" + image.string() + "'";
  const ImageResult kSame = {kImageDone, ""};
  const ImageResult kEntry = {kImageRefused, "its directory entry changed since it was read"};
  const ImageResult kChain = {kImageRefused, "its cluster chain changed since it was read"};
  struct Case {
    const char* name;
    Change change;
    ImageResult result;
  };
  const Case cases[] = {
      {"nothing", [](Bytes&, const Fat12File&) {}, kSame},
      {"another file replaced",
       byTool([&] { return ReplaceFile(image, "TESK.COM", RandomBytes(3000, 7)); }), kSame},
      {"replaced, then a new file put into the clusters it freed", byTool([&] {
         return ReplaceFile(image, target, RandomBytes(1000, 8)) &&
                PutFiles(image, {Named("NEW.DAT", 6000, 9)});
       }),
       kEntry},
      {"its attribute set", byTool([&] { return SetAttribute(image, target, "+h"); }), kEntry},
      {"deleted", byTool([&] { return RunTool("mdel -i " + quoted + " ::/" + target) == 0; }),
       kEntry},
      {"an entry of its name ahead of it",
       [](Bytes& bytes, const Fat12File&) {
         std::memcpy(bytes.data() + FindRootEntry(bytes, "QV.COM"), EntryName("QVMEX.OVL").data(),
                     11);
       },
       kEntry},
      {"its second cluster moved to a free one",
       [this](Bytes& bytes, const Fat12File& opened) {
         uint16_t free = 2;
         while (FatEntry(bytes, free) != 0) {
           ++free;
         }
         uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
         auto at = [&](uint16_t cluster) {
           return volume.dataOffset + (cluster - 2u) * clusterBytes;
         };
         std::memcpy(bytes.data() + at(free), bytes.data() + at(opened.clusters[1]), clusterBytes);
         SetFatEntry(bytes, free, FatEntry(bytes, opened.clusters[1]));
         SetFatEntry(bytes, opened.clusters[0], free);
         SetFatEntry(bytes, opened.clusters[1], 0);
       },
       kChain},
      {"its last cluster moved to a free one",
       [this](Bytes& bytes, const Fat12File& opened) {
         uint16_t last = opened.clusters[opened.clusterCount - 1];
         uint16_t free = 2;
         while (FatEntry(bytes, free) != 0) {
           ++free;
         }
         uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
         auto at = [&](uint16_t cluster) {
           return volume.dataOffset + (cluster - 2u) * clusterBytes;
         };
         std::memcpy(bytes.data() + at(free), bytes.data() + at(last), clusterBytes);
         SetFatEntry(bytes, free, FatEntry(bytes, last));
         SetFatEntry(bytes, opened.clusters[opened.clusterCount - 2], free);
         SetFatEntry(bytes, last, 0);
       },
       kChain},
      // The same 32 bytes in QV.COM's slot, ahead; QV.COM's in its old one.
      {"its entry swapped with QV.COM's",
       [](Bytes& bytes, const Fat12File& opened) {
         size_t qv = FindRootEntry(bytes, "QV.COM");
         std::swap_ranges(bytes.begin() + static_cast<ptrdiff_t>(qv),
                          bytes.begin() + static_cast<ptrdiff_t>(qv + kFat12EntryBytes),
                          bytes.begin() + opened.entryOffset);
       },
       kEntry},
      {"its chain cut after one cluster",
       [](Bytes& bytes, const Fat12File& opened) { SetFatEntry(bytes, opened.clusters[0], 0xFFF); },
       kChain},
      {"the image cut before its root directory",
       [this](Bytes& bytes, const Fat12File&) { bytes.resize(volume.rootOffset); },
       {kImageFailed, "read past the end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(image, made);
    ASSERT_TRUE(Mount());
    ASSERT_TRUE(Done(Fat12Open(volume, target.c_str(), &file)));
    ASSERT_GE(file.clusterCount, 2);
    ASSERT_LT(FindRootEntry(made, "QV.COM"), file.entryOffset);
    c.change(memory->bytes, file);
    ImageResult result = Fat12StillAsOpened(volume, file);
    EXPECT_EQ(result.what, c.result.what) << result.why;
    EXPECT_STREQ(result.why, c.result.why);
    EXPECT_EQ(memory->writes, 0);
  }
}

// A file whose chain reaches the volume's last cluster, made by filling
// every format's diskette with mcopy: the last cluster ends the chain or,
// its three clusters turned round by hand, links on to another. Where the
// count of FAT entries is odd (160K, 720K, 1.2M, 1.44M, ...) the last
// cluster's link ends in the FAT's last byte.
TEST_F(ImageLayer, ReadsAChainThroughTheVolumesLastCluster) {
  for (const DisketteFormat& format : DisketteFormats()) {
    if (format.withoutParameterBlock) {
      continue;  // the same volumes as the formats with their block
    }
    SCOPED_TRACE(format.name);
    ASSERT_TRUE(MakeDiskette(image, format));
    BlockLayout layout = ReadBlockLayout(ReadFile(image).data());
    uint32_t clusters = (layout.totalSectors - layout.dataOffset / 512) * 512 / layout.clusterBytes;
    uint16_t last = static_cast<uint16_t>(clusters + 1);
    DisketteFile qv = Named("QV.COM", 3 * layout.clusterBytes - 100, 5);
    ASSERT_TRUE(
        PutFiles(image, {Named("FILLER.DAT", (clusters - 3) * layout.clusterBytes, 6), qv}));
    std::vector<uint16_t> chain;
    ASSERT_TRUE(ClustersOf(image, "QV.COM", &chain));
    ASSERT_EQ(chain, (std::vector<uint16_t>{static_cast<uint16_t>(last - 2),
                                            static_cast<uint16_t>(last - 1), last}));
    for (bool turned : {false, true}) {
      SCOPED_TRACE(turned ? "the last cluster linking on" : "the last cluster ending it");
      if (turned) {
        // Its clusters' bytes go one on, the last one's to the first:
        // the chain runs last - 1, last, last - 2.
        Bytes bytes = ReadFile(image);
        auto cluster = [&](uint16_t number) {
          return bytes.begin() + layout.dataOffset + (number - 2) * layout.clusterBytes;
        };
        std::rotate(cluster(last - 2), cluster(last), cluster(last) + layout.clusterBytes);
        Put16(bytes, FindRootEntry(bytes, "QV.COM") + kEntryFirstCluster, last - 1);
        SetFatEntry(bytes, last, last - 2);
        SetFatEntry(bytes, last - 2, 0xFFF);
        if (layout.fatCount == 2) {
          std::copy(bytes.begin() + layout.fatOffset,
                    bytes.begin() + layout.fatOffset + layout.fatBytes,
                    bytes.begin() + layout.fatOffset + layout.fatBytes);
        }
        WriteFile(image, bytes);
        ASSERT_TRUE(ClustersOf(image, "QV.COM", &chain));
        ASSERT_EQ(chain, (std::vector<uint16_t>{static_cast<uint16_t>(last - 1), last,
                                                static_cast<uint16_t>(last - 2)}));
        Bytes back;
        ASSERT_TRUE(ReadBack(image, "QV.COM", &back));
        ASSERT_EQ(back, qv.bytes);
        std::string report;
        ASSERT_TRUE(FsckClean(image, &report)) << report;
      }
      ASSERT_TRUE(Mount());
      ASSERT_TRUE(Done(Fat12Open(volume, "QV.COM", &file)));
      EXPECT_EQ(std::vector<uint16_t>(file.clusters, file.clusters + file.clusterCount), chain);
      EXPECT_EQ(ReadInPieces(volume, file, 1000), qv.bytes);
    }
  }
}

// A longer file than the volume, as when a diskette is kept inside a larger
// image, is read within the volume.
TEST_F(ImageLayer, ImageLongerThanItsVolumeIsTaken) {
  DisketteFile qv = Named("QV.COM", 40000, 3);
  Make("1_44M", {qv});
  Bytes bytes = ReadFile(image);
  bytes.resize(bytes.size() + 100000, 0xF6);
  WriteFile(image, bytes);
  ASSERT_TRUE(Mount());
  EXPECT_EQ(volume.volumeBytes, 1474560u);
  ASSERT_TRUE(Done(Fat12Open(volume, "QV.COM", &file)));
  EXPECT_EQ(ReadInPieces(volume, file, 4096), qv.bytes);
}

class Refusals : public ::testing::TestWithParam<ImageRefusal> {};

TEST_P(Refusals, LeaveTheImageAsItWas) {
  RefusalFixture fixture;
  ASSERT_TRUE(MakeRefusalFixture(&fixture));
  std::vector<DisketteFile> set = MakeStandardSet(kStandardDisketteSeed);
  GetParam().damage(fixture);
  CountedImage memory(fixture.image);
  Fat12Volume volume;
  ImageResult result = Fat12Mount(memory.Access(), &volume);
  EXPECT_EQ(result.what == kImageDone, GetParam().target != nullptr) << Reason(result);
  if (result.what == kImageDone && GetParam().target != nullptr) {
    Fat12File file;
    EXPECT_FALSE(Done(Fat12Open(volume, GetParam().target, &file)));
    // The other files of the image still open.
    for (const DisketteFile& target : set) {
      if (target.name != GetParam().target) {
        EXPECT_TRUE(Done(Fat12Open(volume, target.name.c_str(), &file))) << target.name;
      }
    }
    result = Fat12Open(volume, GetParam().target, &file);
  }
  EXPECT_TRUE(result.what == kImageRefused || result.what == kImageNotFat12) << Reason(result);
  EXPECT_NE(Reason(result).find(GetParam().why), std::string::npos) << Reason(result);
  EXPECT_EQ(memory.writes, 0);
  EXPECT_EQ(memory.bytes, fixture.image);
}

INSTANTIATE_TEST_SUITE_P(Fat12, Refusals, ::testing::ValuesIn(ImageRefusals()),
                         [](const ::testing::TestParamInfo<ImageRefusal>& info) {
                           return std::string(info.param.name);
                         });

// A chain that shares a cluster with a target's: fsck.fat -n sees the
// damage, and the target's open is refused, naming the other entry, with
// nothing written; the targets the damage leaves alone still open.
class CrossLinked : public ::testing::TestWithParam<CrossLink> {};

TEST_P(CrossLinked, AreRefusedNamingTheOtherEntry) {
  RefusalFixture fixture;
  ASSERT_TRUE(MakeCrossLinkFixture(&fixture));
  const CrossLink& link = GetParam();
  link.damage(fixture);
  ScratchFolder scratch;
  fs::path damaged = scratch.path() / "damaged.img";
  ASSERT_TRUE(WriteFile(damaged, fixture.image));
  std::string report;
  EXPECT_FALSE(FsckClean(damaged, &report));
  EXPECT_NE(report.find("share clusters"), std::string::npos) << report;

  CountedImage memory(fixture.image);
  Fat12Volume volume;
  Fat12File file;
  ImageResult result = Fat12Mount(memory.Access(), &volume);
  ASSERT_EQ(result.what, kImageDone) << Reason(result);
  result = Fat12Open(volume, link.target, &file);
  EXPECT_EQ(result.what, kImageRefused);
  EXPECT_STREQ(result.why, link.why);
  result = Fat12Open(volume, "QVMEX.OVL", &file);
  EXPECT_EQ(result.what, kImageDone) << Reason(result);
  EXPECT_EQ(memory.writes, 0);
  EXPECT_EQ(memory.bytes, fixture.image);
}

INSTANTIATE_TEST_SUITE_P(Fat12, CrossLinked, ::testing::ValuesIn(CrossLinks()),
                         [](const ::testing::TestParamInfo<CrossLink>& info) {
                           return std::string(info.param.name);
                         });

// A subdirectory whose chain loops back into itself, its one cluster
// filled to the last entry so that no end mark stops the walk: the walk of
// every open still ends. The open runs in a child, which is ended when it
// does not end by itself.
TEST(CrossLinkWalk, EndsAtASubdirectoryWhoseChainLoops) {
  RefusalFixture fixture;
  ASSERT_TRUE(MakeCrossLinkFixture(&fixture));
  ASSERT_EQ(fixture.Chain("MANY").size(), 1u);
  uint16_t many = fixture.Chain("MANY")[0];
  SetFatEntry(fixture.image, many, many);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CountedImage memory(fixture.image);
    Fat12Volume volume;
    Fat12File file;
    bool ended = Fat12Mount(memory.Access(), &volume).what == kImageDone;
    for (const DisketteFile& target : MakeStandardSet(kStandardDisketteSeed)) {
      ImageOutcome what = Fat12Open(volume, target.name.c_str(), &file).what;
      ended = ended && (what == kImageDone || what == kImageRefused);
    }
    _exit(ended ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int tenths = 0; tenths < 300 && (done = waitpid(child, &status, WNOHANG)) == 0; ++tenths) {
    usleep(100000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "an open never ended";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

// The host's file services over an operating system of memory
// (tests/memory_host_os.h), on the standard 360K diskette: between a
// target's read and its write the image is changed as a program that takes
// no lock changes it (mtools, or one that moves clusters), and the write,
// or the close's stamp, then leaves the image byte for byte as that program
// left it, with a diagnostic that names the file and what changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/start_checks.h"
#include "platform/host/run/host_file_services.h"
#include "tests/diskette_images.h"
#include "tests/image_damage.h"
#include "tests/memory_host_os.h"
#include "tools/files_and_shell.h"

namespace fs = std::filesystem;

namespace {

std::string gErrors;

const char kImagePath[] = "startup.img";
const char* const kDiskettes[] = {kImagePath};

class ImageChangedMeanwhile : public ::testing::Test {
 public:
  void SetUp() override { Start(); }
  void TearDown() override {
    CloseEveryFile();
    EXPECT_EQ(OpenMemoryFiles(), 0u);
  }

  // The standard diskette, made anew, as the only file and the only
  // DISKETTE, held as a run holds it from its start.
  void Start() {
    ASSERT_TRUE(MakeStandardDiskette(file, "360K"));
    bytes = ReadFile(file);
    memory = {kImagePath, bytes.data(), static_cast<uint32_t>(bytes.size()),
              static_cast<uint32_t>(bytes.size())};
    SetMemoryImage(&memory);
    SetDiskettes(kDiskettes, 1);
    ASSERT_TRUE(CheckDiskettesAtStart(nullptr));
    gErrors.clear();
  }

  // Opens QV.COM and reads it whole, as the run loads a file, then changes
  // the byte at changeAt, as a patch would.
  void LoadQvCom(uint32_t changeAt = 100) {
    uint32_t size = 0;
    uint32_t start = 1;
    uint16_t moved = 0;
    ASSERT_TRUE(DosOpenReadWrite("A:QV.COM", &handle));
    ASSERT_TRUE(DosMoveFilePointer(handle, kFromEnd, 0, &size));
    ASSERT_TRUE(DosMoveFilePointer(handle, kFromStart, 0, &start));
    ASSERT_TRUE(DosReadWorkBuffer(handle, static_cast<uint16_t>(size), &moved));
    ASSERT_EQ(moved, size);
    loaded = static_cast<uint16_t>(size);
    WorkBufferBytes()[changeAt] ^= 0xFF;
    ASSERT_TRUE(DosMoveFilePointer(handle, kFromStart, 0, &start));
  }

  // A tool's change to the image: the memory's bytes out to its file, the
  // tool run on the file, and its bytes back.
  void ByTool(const std::function<bool()>& tool) {
    WriteFile(file, bytes);
    ASSERT_TRUE(tool());
    Bytes changed = ReadFile(file);
    ASSERT_EQ(changed.size(), bytes.size());
    std::memcpy(bytes.data(), changed.data(), bytes.size());
  }

  // QV.COM as the image holds it, with its bytes from first to end made new.
  Bytes QvComWith(uint32_t first, uint32_t end) {
    WriteFile(file, bytes);
    Bytes qv;
    EXPECT_TRUE(ReadBack(file, "QV.COM", &qv));
    for (uint32_t at = first; at < end; ++at) {
      qv.at(at) = static_cast<uint8_t>(qv.at(at) + 1 + at % 7);
    }
    return qv;
  }

  // Swaps the root entries of two files, byte for byte, as a program that
  // sorts a directory moves them.
  void SwapEntries(const std::string& one, const std::string& other) {
    size_t a = FindRootEntry(bytes, one);
    size_t b = FindRootEntry(bytes, other);
    ASSERT_TRUE(a != 0 && b != 0);
    std::swap_ranges(bytes.begin() + static_cast<ptrdiff_t>(a),
                     bytes.begin() + static_cast<ptrdiff_t>(a + kEntryBytes),
                     bytes.begin() + static_cast<ptrdiff_t>(b));
  }

  void OpenAndClose(const char* path) {
    uint16_t other = 0;
    ASSERT_TRUE(DosOpenReadWrite(path, &other)) << gErrors;
    ASSERT_TRUE(DosClose(other));
  }

  // QV.COM's bytes copied to as many free clusters, chained in turn, its
  // entry made to start there and its old clusters freed, as a program that
  // packs a volume moves a file.
  void MoveQvComToFreeClusters() {
    BlockLayout layout = ReadBlockLayout(bytes.data());
    size_t entry = FindRootEntry(bytes, "QV.COM");
    std::vector<uint16_t> old;
    for (uint16_t c = Get16(bytes, entry + kEntryFirstCluster); c >= 2 && c < 0xFF8;
         c = FatEntry(bytes, c)) {
      old.push_back(c);
    }
    std::vector<uint16_t> fresh;
    for (uint16_t c = 2; fresh.size() < old.size(); ++c) {
      if (FatEntry(bytes, c) == 0) {
        fresh.push_back(c);
      }
    }
    for (size_t i = 0; i < old.size(); ++i) {
      std::memcpy(bytes.data() + layout.dataOffset + (fresh[i] - 2u) * layout.clusterBytes,
                  bytes.data() + layout.dataOffset + (old[i] - 2u) * layout.clusterBytes,
                  layout.clusterBytes);
      SetFatEntry(bytes, fresh[i], i + 1 < old.size() ? fresh[i + 1] : 0xFFF);
    }
    for (uint16_t c : old) {
      SetFatEntry(bytes, c, 0);
    }
    Put16(bytes, entry + kEntryFirstCluster, fresh[0]);
  }

  ScratchFolder scratch;
  fs::path file = scratch.path() / "startup.img";
  Bytes bytes;
  MemoryImage memory;
  uint16_t handle = 0;
  uint16_t loaded = 0;
};

const char kReplacedAndReused[] = "replaced, a new file in the clusters it freed";
constexpr uint32_t kQvComSize = 40000;  // the standard set's
const Bytes kNewFile = RandomBytes(6000, 21);

// Each change between the read and the write, and the line that the failed
// write gives; none for a change that leaves QV.COM's entry and chain alone.
TEST_F(ImageChangedMeanwhile, WriteLeavesAChangedImageAsItWas) {
  struct Case {
    const char* name;
    std::function<void(ImageChangedMeanwhile&)> change;
    const char* diagnostic;   // nullptr: the write goes ahead
    uint32_t changeAt = 100;  // the byte of QV.COM that the write changes
    // The change made before QV.COM's open, once TESK.COM's open has read
    // the FAT and the root that the mount keeps for the stage.
    bool beforeTheOpen = false;
  };
  const Case cases[] = {
      {kReplacedAndReused,
       [](ImageChangedMeanwhile& t) {
         t.ByTool([&] {
           return ReplaceFile(t.file, "QV.COM", RandomBytes(2000, 20)) &&
                  PutFiles(t.file, {{"NEW.DAT", kNewFile, {}}});
         });
       },
       "qvpatch: startup.img: QV.COM: not written: its directory entry changed since it was read "
       "(another program changed the image)\n"},
      {"its second cluster moved to a free one, its entry as it was",
       [](ImageChangedMeanwhile& t) {
         uint16_t first = Get16(t.bytes, FindRootEntry(t.bytes, "QV.COM") + kEntryFirstCluster);
         uint16_t second = FatEntry(t.bytes, first);
         uint16_t free = 2;
         while (FatEntry(t.bytes, free) != 0) {
           ++free;
         }
         SetFatEntry(t.bytes, free, FatEntry(t.bytes, second));
         SetFatEntry(t.bytes, first, free);
         SetFatEntry(t.bytes, second, 0);
       },
       "qvpatch: startup.img: QV.COM: not written: its cluster chain changed since it was read "
       "(another program changed the image)\n"},
      // A program that takes no lock rewrites QV.COM, same size, same
      // time, same clusters: where the run changed a byte, nothing is
      // written.
      {"rewritten in place, the patched byte among its new ones",
       [](ImageChangedMeanwhile& t) {
         t.ByTool([&] { return OverwriteKeepingEntry(t.file, "QV.COM", t.QvComWith(100, 200)); });
       },
       "qvpatch: startup.img: QV.COM: not written: another program changed the file since it was "
       "read\n"},
      // The change lies in the last cluster, which no longer is the file's.
      {"its last cluster moved to a free one, its entry as it was",
       [](ImageChangedMeanwhile& t) {
         uint16_t cluster = Get16(t.bytes, FindRootEntry(t.bytes, "QV.COM") + kEntryFirstCluster);
         uint16_t beforeLast = 0;
         while (FatEntry(t.bytes, cluster) < 0xFF8) {
           beforeLast = cluster;
           cluster = FatEntry(t.bytes, cluster);
         }
         uint16_t free = 2;
         while (FatEntry(t.bytes, free) != 0) {
           ++free;
         }
         BlockLayout layout = ReadBlockLayout(t.bytes.data());
         std::memcpy(t.bytes.data() + layout.dataOffset + (free - 2u) * layout.clusterBytes,
                     t.bytes.data() + layout.dataOffset + (cluster - 2u) * layout.clusterBytes,
                     layout.clusterBytes);
         SetFatEntry(t.bytes, free, 0xFFF);
         SetFatEntry(t.bytes, beforeLast, free);
         SetFatEntry(t.bytes, cluster, 0);
       },
       "qvpatch: startup.img: QV.COM: not written: ", kQvComSize - 1},
      // Its 32 bytes, the same, in another slot; TESK.COM's entry in its old one.
      {"its entry swapped with TESK.COM's",
       [](ImageChangedMeanwhile& t) { t.SwapEntries("QV.COM", "TESK.COM"); },
       "qvpatch: startup.img: QV.COM: not written: "},
      // A bad sector in the FAT: the chain cannot be told, and the write is
      // not made on a chain remembered from before.
      {"its FAT no longer readable",
       [](ImageChangedMeanwhile& t) {
         BlockLayout layout = ReadBlockLayout(t.bytes.data());
         SetMemoryUnreadable(layout.fatOffset, layout.fatBytes);
       },
       "Input/output error"},
      {"another file replaced",
       [](ImageChangedMeanwhile& t) {
         t.ByTool([&] { return ReplaceFile(t.file, "TESK.COM", RandomBytes(3000, 22)); });
       },
       nullptr},
      // QV.COM moved whole to free clusters, its entry pointing there, after
      // the mount kept the FAT and the root as they were: the write is
      // checked against the image, not against what was kept.
      {"moved whole after its FAT and root were kept",
       [](ImageChangedMeanwhile& t) { t.MoveQvComToFreeClusters(); },
       "qvpatch: startup.img: QV.COM: not written: its directory entry changed since it was read "
       "(another program changed the image)\n",
       100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.beforeTheOpen) {
      OpenAndClose("A:TESK.COM");
      c.change(*this);
    }
    LoadQvCom(c.changeAt);
    if (!c.beforeTheOpen) {
      c.change(*this);
    }
    const Bytes changed = bytes;
    uint16_t moved = 0;
    bool written = DosWriteWorkBuffer(handle, loaded, &moved);
    EXPECT_EQ(written, c.diagnostic == nullptr);
    EXPECT_TRUE(DosClose(handle));
    SetMemoryUnreadable(0, 0);
    if (c.diagnostic != nullptr) {
      EXPECT_EQ(bytes, changed);
      EXPECT_NE(gErrors.find(c.diagnostic), std::string::npos) << gErrors;
    } else {
      EXPECT_NE(bytes, changed);
      EXPECT_EQ(gErrors.find("not written"), std::string::npos) << gErrors;
    }
  }
  // A file replaced and its clusters taken by a new one: after the refused
  // write, what mtools left is sound and the new file whole.
  Start();
  LoadQvCom();
  cases[0].change(*this);
  uint16_t moved = 0;
  EXPECT_FALSE(DosWriteWorkBuffer(handle, loaded, &moved));
  EXPECT_TRUE(DosClose(handle));
  WriteFile(file, bytes);
  std::string report;
  EXPECT_TRUE(FsckClean(file, &report)) << report;
  Bytes newFile;
  ASSERT_TRUE(ReadBack(file, "NEW.DAT", &newFile));
  EXPECT_EQ(newFile, kNewFile);
}

// A program that takes no lock rewrites QV.COM between the run's load and
// its write, leaving its entry and chain as they were (mcopy -o -m of the
// same size): the run writes its own changed byte, and every byte the other
// program wrote stays as it wrote it.
TEST_F(ImageChangedMeanwhile, BytesTheRunDidNotChangeAreNeverWritten) {
  LoadQvCom(3000);
  Bytes theirs = QvComWith(100, 200);
  ByTool([&] { return OverwriteKeepingEntry(file, "QV.COM", theirs); });
  uint16_t moved = 0;
  ASSERT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved)) << gErrors;
  EXPECT_EQ(moved, loaded);
  ASSERT_TRUE(DosClose(handle)) << gErrors;
  WriteFile(file, bytes);
  Bytes after;
  ASSERT_TRUE(ReadBack(file, "QV.COM", &after));
  Bytes expected = theirs;
  expected.at(3000) ^= 0xFF;
  EXPECT_TRUE(after == expected) << "QV.COM holds other bytes than theirs and the run's one";
}

// A file written, then changed before its close: the stamp, the close's
// write to the entry, is not made on an entry that may be another file's.
TEST_F(ImageChangedMeanwhile, CloseStampsNoEntryChangedSinceTheRead) {
  struct Case {
    const char* name;
    std::function<void(ImageChangedMeanwhile&)> change;
    const char* diagnostic;
  } const cases[] = {
      {"replaced",
       [](ImageChangedMeanwhile& t) {
         t.ByTool([&] { return ReplaceFile(t.file, "QV.COM", RandomBytes(2000, 23)); });
       },
       "qvpatch: startup.img: QV.COM: its written time and archive attribute not set: its "
       "directory entry changed since it was read (another program changed the image)\n"},
      // Its old slot now holds TESK.COM's entry, which a stamp there would change.
      {"its entry swapped with TESK.COM's",
       [](ImageChangedMeanwhile& t) { t.SwapEntries("QV.COM", "TESK.COM"); },
       "qvpatch: startup.img: QV.COM: its written time and archive attribute not set: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    LoadQvCom();
    uint16_t moved = 0;
    ASSERT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved));
    c.change(*this);
    const Bytes changed = bytes;
    EXPECT_FALSE(DosClose(handle));
    EXPECT_EQ(bytes, changed);
    EXPECT_NE(gErrors.find(c.diagnostic), std::string::npos) << gErrors;
  }
}

// The write puts every byte the run changed on the image, wherever in its
// cluster it lies, and no other: here one byte at a time, the first and
// last of a cluster, of a cluster in the middle and of the file.
TEST_F(ImageChangedMeanwhile, AWriteBackPutsEveryChangedByteWhereverItLies) {
  BlockLayout layout = ReadBlockLayout(bytes.data());
  ASSERT_EQ(layout.clusterBytes, 1024u);
  for (uint32_t at : {0u, 1023u, 1024u, 20 * 1024u - 1, kQvComSize - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    Start();
    Bytes expected;
    ASSERT_TRUE(ReadBack(file, "QV.COM", &expected));
    ASSERT_EQ(expected.size(), kQvComSize);
    expected[at] ^= 0xFF;
    LoadQvCom(at);
    uint16_t moved = 0;
    ASSERT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved));
    EXPECT_TRUE(DosClose(handle));
    WriteFile(file, bytes);
    Bytes back;
    ASSERT_TRUE(ReadBack(file, "QV.COM", &back));
    EXPECT_TRUE(back == expected) << "QV.COM is not the bytes the run wrote";
    std::string report;
    EXPECT_TRUE(FsckClean(file, &report)) << report;
  }
}

// What the mount keeps of the FAT and the root for a stage is the image's
// own: read again after each key, which another program may have used to
// change the image; after the run's own stamp, as the stamp left it; and a
// root sector that cannot be read, past the directory's end, stops no
// lookup, as it never did.
TEST_F(ImageChangedMeanwhile, WhatTheMountKeepsIsWhatTheImageHolds) {
  // Renamed at a prompt: the next stage does not find it.
  OpenAndClose("A:QV.COM");
  size_t tesk = FindRootEntry(bytes, "TESK.COM");
  ASSERT_NE(tesk, 0u);
  std::memcpy(bytes.data() + tesk, "TESK    OLD", 11);
  TakeChangedDiskettes();
  uint16_t other = 0;
  EXPECT_FALSE(DosOpenReadWrite("A:TESK.COM", &other));
  EXPECT_NE(gErrors.find("TESK.COM: not on startup.img"), std::string::npos) << gErrors;

  // Written, stamped and opened again in the same stage: its entry is the
  // stamped one, and a second write goes ahead.
  Start();
  LoadQvCom(100);
  uint16_t moved = 0;
  ASSERT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved)) << gErrors;
  ASSERT_TRUE(DosClose(handle)) << gErrors;
  LoadQvCom(200);
  EXPECT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved)) << gErrors;
  EXPECT_TRUE(DosClose(handle)) << gErrors;
  EXPECT_EQ(gErrors, "");

  // The root's last sector unreadable, past its end mark.
  Start();
  BlockLayout layout = ReadBlockLayout(bytes.data());
  uint32_t rootBytes = layout.rootEntries * kEntryBytes;
  SetMemoryUnreadable(layout.rootOffset + rootBytes - layout.sectorBytes, layout.sectorBytes);
  LoadQvCom();
  EXPECT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved)) << gErrors;
  EXPECT_TRUE(DosClose(handle)) << gErrors;
  SetMemoryUnreadable(0, 0);
}

// One write of many changes, some together across the words the changes
// are looked for by, some alone, up to the file's last byte: each reaches
// the image, and no other byte.
TEST_F(ImageChangedMeanwhile, OneWriteOfManyChangesPutsEachOfThem) {
  Bytes expected;
  ASSERT_TRUE(ReadBack(file, "QV.COM", &expected));
  LoadQvCom(0);
  for (uint32_t at : {3u, 6u, 7u, 8u, 9u, 15u, 16u, 1000u, 1001u, 4095u, 39990u, 39999u}) {
    WorkBufferBytes()[at] ^= 0x5A;
  }
  for (uint32_t at = 0; at < kQvComSize; ++at) {
    expected[at] = WorkBufferBytes()[at];
  }
  uint16_t moved = 0;
  ASSERT_TRUE(DosWriteWorkBuffer(handle, loaded, &moved)) << gErrors;
  EXPECT_TRUE(DosClose(handle));
  WriteFile(file, bytes);
  Bytes back;
  ASSERT_TRUE(ReadBack(file, "QV.COM", &back));
  EXPECT_TRUE(back == expected) << "QV.COM is not the bytes the run wrote";
}

}  // namespace

// The host's diagnostics, kept for the tests to read.
void HostWriteError(const char* bytes, uint32_t count) { gErrors.append(bytes, count); }

// The overlay directory and member transfer, on the scripted DOS.

#include <gtest/gtest.h>

#include <cstring>

#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "platform/flat_work_buffer.h"
#include "tests/fake_dos.h"
#include "tests/scenario_support.h"

namespace {

class OverlayDirectory : public ::testing::Test {
 protected:
  void SetUp() override { dos.Reset(); }

  // An overlay file of size bytes whose directory is all spaces.
  Bytes Overlay(uint32_t size) {
    Bytes bytes = RandomBytes(size, size);
    std::fill(bytes.begin(), bytes.begin() + std::min(size, kOverlayDirectoryBytes), ' ');
    return bytes;
  }
  void Insert(const Bytes& bytes) { dos.PutFile('A', "QVMEX.OVL", bytes); }
  bool Find(const char* name, DirectoryEntry* entry) { return FindDirectoryEntry(name, entry); }

  FakeDos& dos = TheFakeDos();
};

TEST_F(OverlayDirectory, NeedsFourHundredBytesAndClosesAfterAShortRead) {
  Insert(Overlay(kOverlayDirectoryBytes - 1));
  EXPECT_FALSE(OpenOverlayDirectory("A:QVMEX.OVL"));
  EXPECT_EQ(dos.OpenFileCount(), 0);
  Bytes bytes = RandomBytes(kOverlayDirectoryBytes, 3);
  Insert(bytes);
  ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));
  EXPECT_EQ(Bytes(gDirectoryBuffer, gDirectoryBuffer + kOverlayDirectoryBytes), bytes);
  EXPECT_EQ(dos.OpenFileCount(), 1);
}

TEST_F(OverlayDirectory, AFailedOpenLeavesTheFileSlotAsItWas) {
  gFileSlot = FileSlot{77, 88};
  EXPECT_FALSE(OpenOverlayDirectory("A:QVMEX.OVL"));
  dos.PutFile('A', "QVMEX.OVL", Overlay(kOverlayDirectoryBytes));
  dos.AddFault(FaultOn(Service::Open, "A:QVMEX.OVL", 2));
  EXPECT_FALSE(OpenOverlayDirectory("A:QVMEX.OVL"));
  EXPECT_EQ(gFileSlot.handle, 77);
  EXPECT_EQ(gFileSlot.length, 88);
}

TEST_F(OverlayDirectory, FindsNamesOnlyInWholeEntriesExactly) {
  Bytes bytes = Overlay(kOverlayDirectoryBytes);
  PutDirectoryEntry(bytes, OverlayEntryAt(22), {"VELMOR  ", 0, 1});
  PutDirectoryEntry(bytes, OverlayEntryAt(3), {"VELKIS  ", 0, 1});
  PutDirectoryEntry(bytes, OverlayEntryAt(9), {"VELKIS  ", 0, 2});
  std::memcpy(bytes.data() + 391, "VELORA  ", 8);  // past the last entry
  std::memcpy(bytes.data() + 120, "VELNUD  ", 8);  // not a multiple of 17
  std::memcpy(bytes.data() + OverlayEntryAt(5), "velhump ", 8);
  std::memcpy(bytes.data() + OverlayEntryAt(6), "VELQUO2\0", 8);
  Insert(bytes);
  ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));

  struct Case {
    const char* name;
    bool found;
    DirectoryEntry entry;
  } const cases[] = {
      {"VELMOR  ", true, 22}, {"VELKIS  ", true, 3},  {"VELORA  ", false, 0},
      {"VELNUD  ", false, 0}, {"VELHUMP ", false, 0}, {"VELQUO2 ", false, 0},
  };
  for (const Case& c : cases) {
    DirectoryEntry entry = 99;
    EXPECT_EQ(Find(c.name, &entry), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(entry, c.entry) << c.name;
    }
  }
}

TEST_F(OverlayDirectory, TakesAThirtyTwoBitPositionAndAParagraphCount) {
  Bytes bytes = Overlay(0x11200 + 600);
  const uint8_t entry[] = {'V',  'E',  'L',  'M',  'O',  'R',  ' ',  ' ', 0xAA,
                           0x00, 0x12, 0x01, 0x00, 0x20, 0x00, 0xBB, 0xCC};
  std::memcpy(bytes.data(), entry, sizeof entry);
  Insert(bytes);
  ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));
  const FileSlot opened = gFileSlot;
  DirectoryEntry found;
  ASSERT_TRUE(Find("VELMOR  ", &found));
  uint16_t bytesRead = 0;
  ASSERT_TRUE(ReadMember(found, &bytesRead));
  EXPECT_EQ(bytesRead, 512);
  EXPECT_EQ(Bytes(WorkBufferBytes(), WorkBufferBytes() + 512),
            Bytes(bytes.begin() + 0x11200, bytes.begin() + 0x11200 + 512));
  WorkBufferBytes()[0] ^= 0xFF;
  ASSERT_TRUE(WriteBackMember(found));
  bytes[0x11200] ^= 0xFF;
  EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), bytes);
  EXPECT_EQ(gFileSlot.length, opened.length) << "member transfers leave the slot's length alone";
}

TEST_F(OverlayDirectory, AMemberOfThreeThousandSevenHundredFiftyParagraphsFillsTheBuffer) {
  Bytes bytes = Overlay(kOverlayDirectoryBytes + 60000);
  PutDirectoryEntry(bytes, 0, {"VELMOR  ", kOverlayDirectoryBytes, 3750});
  Insert(bytes);
  ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));
  Bytes directory(gDirectoryBuffer, gDirectoryBuffer + kOverlayDirectoryBytes);
  uint16_t bytesRead = 0;
  ASSERT_TRUE(ReadMember(0, &bytesRead));
  EXPECT_EQ(bytesRead, 60000);
  EXPECT_EQ(Bytes(gDirectoryBuffer, gDirectoryBuffer + kOverlayDirectoryBytes), directory);
  ASSERT_TRUE(WriteBackMember(0));
  EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), bytes);
}

TEST_F(OverlayDirectory, RefusesParagraphCountsThatDoNotFitTheWorkBuffer) {
  struct Case {
    uint16_t paragraphs;
    bool fits;
  } const cases[] = {{0, false},    {1, true},     {3750, true},  {3751, false},
                     {4095, false}, {4096, false}, {65535, false}};
  for (const Case& c : cases) {
    SetUp();
    Bytes bytes = Overlay(70000);
    PutDirectoryEntry(bytes, 0, {"VELMOR  ", kOverlayDirectoryBytes, c.paragraphs});
    Insert(bytes);
    ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));
    EXPECT_EQ(MemberFitsWorkBuffer(0), c.fits) << c.paragraphs;
    uint16_t bytesRead;
    EXPECT_EQ(ReadMember(0, &bytesRead), c.fits) << c.paragraphs;
    EXPECT_EQ(WriteBackMember(0), c.fits) << c.paragraphs;
    EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), bytes) << c.paragraphs;
    EXPECT_FALSE(AnyZeroByteWrite(dos.Trace()));
  }
}

TEST_F(OverlayDirectory, AMemberOutsideTheFileFailsItsReadAndWritesNothing) {
  // Over 64 KiB, so that a position cut to fewer bits would lie inside.
  const uint32_t kSize = 0x10000 + 1000;
  struct Case {
    const char* what;
    uint32_t position;
  } const cases[] = {
      {"starts past the end", kSize + 4000},
      {"runs past the end", kSize - 8},
      {"starts near 4 GiB", 0xFFFFFFF0u},
      {"differs from an inside one only by its top byte", 0x01000000u + 100},
  };
  for (const Case& c : cases) {
    SetUp();
    Bytes bytes = Overlay(kSize);
    PutDirectoryEntry(bytes, 0, {"VELMOR  ", c.position, 1});
    Insert(bytes);
    ASSERT_TRUE(OpenOverlayDirectory("A:QVMEX.OVL"));
    uint16_t bytesRead;
    EXPECT_FALSE(ReadMember(0, &bytesRead)) << c.what;
    EXPECT_EQ(CountCalls(dos.Trace(), Service::Write), 0) << c.what;
    EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), bytes) << c.what;
  }
}

}  // namespace

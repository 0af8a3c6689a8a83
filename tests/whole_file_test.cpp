// Whole-file transfer between the scripted DOS and the WorkBuffer.

#include <gtest/gtest.h>

#include "fileio/whole_file.h"
#include "platform/flat_work_buffer.h"
#include "platform/work_buffer.h"
#include "tests/fake_dos.h"
#include "tests/scenario_support.h"

namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override { dos.Reset(); }
  FakeDos& dos = TheFakeDos();
};

TEST_F(WholeFile, LoadsAndWritesBackAtTheSameLength) {
  Bytes bytes = RandomBytes(1000, 5);
  dos.PutFile('A', "TESK.COM", bytes);
  uint16_t loaded = 0;
  ASSERT_TRUE(LoadWholeFile("A:tesk.com", &loaded));
  EXPECT_EQ(loaded, 1000);
  EXPECT_EQ(Bytes(WorkBufferBytes(), WorkBufferBytes() + 1000), bytes);
  StoreWorkByte(0, static_cast<uint8_t>(bytes[0] ^ 0xFF));
  ASSERT_TRUE(WriteBackWholeFile());
  bytes[0] ^= 0xFF;
  EXPECT_EQ(dos.FileBytes('A', "TESK.COM"), bytes);
  EXPECT_EQ(dos.OpenFileCount(), 0);
  // open, measure, rewind, one read; rewind, one write, close
  EXPECT_EQ(dos.FileTrace().size(), 7u);
}

TEST_F(WholeFile, SizesAtTheLimitOfTheWorkBuffer) {
  struct Case {
    uint32_t size;
    bool loads;
  } const cases[] = {{0, true},      {1, true},      {60000, true}, {60001, false},
                     {65535, false}, {65536, false}, {70000, false}};
  for (const Case& c : cases) {
    dos.Reset();
    Bytes bytes = RandomBytes(c.size, c.size);
    dos.PutFile('A', "QV.COM", bytes);
    uint16_t loaded = 0;
    bool ok = LoadWholeFile("A:QV.COM", &loaded);
    EXPECT_EQ(ok, c.loads) << c.size << " bytes";
    EXPECT_EQ(dos.OpenFileCount(), 0 + (ok ? 1 : 0)) << c.size << " bytes";
    if (ok) {
      EXPECT_EQ(loaded, c.size);
      EXPECT_TRUE(WriteBackWholeFile());
    }
    EXPECT_EQ(dos.FileBytes('A', "QV.COM"), bytes) << c.size << " bytes";
    EXPECT_FALSE(AnyZeroByteWrite(dos.Trace())) << c.size << " bytes";
  }
}

// A failed load leaves nothing open and writes nothing, and the next load
// of the file moves it whole.
TEST_F(WholeFile, AFailedLoadLeavesNothingOpen) {
  struct Case {
    const char* what;
    Fault fault;
  } const cases[] = {
      {"open fails", FaultOn(Service::Open, "A:QV.COM", 1)},
      {"measuring fails", FaultOn(Service::Move, "A:QV.COM", 1)},
      {"rewinding fails", FaultOn(Service::Move, "A:QV.COM", 2)},
      {"the read fails", FaultOn(Service::Read, "A:QV.COM", 1)},
      {"the read is short", FaultOn(Service::Read, "A:QV.COM", 1, FaultKind::Short, 499)},
      {"the read moves nothing", FaultOn(Service::Read, "A:QV.COM", 1, FaultKind::Short, 0)},
  };
  for (const Case& c : cases) {
    SetUp();
    Bytes bytes = RandomBytes(500, 1);
    dos.PutFile('A', "QV.COM", bytes);
    dos.AddFault(c.fault);
    uint16_t loaded;
    EXPECT_FALSE(LoadWholeFile("A:QV.COM", &loaded)) << c.what;
    EXPECT_EQ(dos.OpenFileCount(), 0) << c.what;
    EXPECT_EQ(CountCalls(dos.Trace(), Service::Write), 0) << c.what;

    ASSERT_TRUE(LoadWholeFile("A:QV.COM", &loaded)) << c.what;
    EXPECT_EQ(loaded, 500) << c.what;
    StoreWorkByte(499, static_cast<uint8_t>(bytes[499] ^ 0xFF));
    ASSERT_TRUE(WriteBackWholeFile()) << c.what;
    bytes[499] ^= 0xFF;
    EXPECT_EQ(dos.FileBytes('A', "QV.COM"), bytes) << c.what;
    EXPECT_EQ(dos.OpenFileCount(), 0) << c.what;
  }
}

TEST_F(WholeFile, MissingAndReadOnlyFilesFailAtTheOpen) {
  uint16_t loaded;
  EXPECT_FALSE(LoadWholeFile("A:QV.COM", &loaded));
  dos.PutFile('A', "QV.COM", RandomBytes(50, 1), /*readOnly=*/true);
  EXPECT_FALSE(LoadWholeFile("A:QV.COM", &loaded));
  EXPECT_EQ(dos.OpenFileCount(), 0);
  EXPECT_EQ(dos.FileTrace().size(), 2u);
}

TEST_F(WholeFile, AFailedWriteBackIsAFailure) {
  struct Case {
    const char* what;
    Fault fault;
  } const cases[] = {
      {"rewinding fails", FaultOn(Service::Move, "A:VORGA.EXE", 3)},
      {"the write fails", FaultOn(Service::Write, "A:VORGA.EXE", 1)},
      {"the write is short", FaultOn(Service::Write, "A:VORGA.EXE", 1, FaultKind::Short, 10)},
      {"the close fails", FaultOn(Service::Close, "A:VORGA.EXE", 1)},
  };
  for (const Case& c : cases) {
    SetUp();
    dos.PutFile('A', "VORGA.EXE", RandomBytes(300, 2));
    uint16_t loaded;
    ASSERT_TRUE(LoadWholeFile("A:VORGA.EXE", &loaded));
    dos.AddFault(c.fault);
    EXPECT_FALSE(WriteBackWholeFile()) << c.what;
    EXPECT_EQ(dos.FileBytes('A', "VORGA.EXE").size(), 300u) << c.what;
  }
}

TEST_F(WholeFile, AnEmptyFileMovesWithoutAnyTransferRequest) {
  dos.PutFile('A', "DUMEL.EXE", {});
  uint16_t loaded = 1;
  ASSERT_TRUE(LoadWholeFile("A:DUMEL.EXE", &loaded));
  EXPECT_EQ(loaded, 0);
  ASSERT_TRUE(WriteBackWholeFile());
  EXPECT_TRUE(dos.FileBytes('A', "DUMEL.EXE").empty());
  EXPECT_EQ(CountCalls(dos.Trace(), Service::Read), 0);
  EXPECT_EQ(CountCalls(dos.Trace(), Service::Write), 0);
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

}  // namespace

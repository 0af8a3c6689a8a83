// The reports the core makes in a whole run on the scripted DOS, in order:
// what each listener is told, and all the hosts' accounts are built from.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/expected_bytes.h"
#include "tests/fake_dos.h"
#include "tests/scenario_support.h"

namespace {

using Reports = std::vector<std::string>;

Reports Join(std::initializer_list<Reports> parts) {
  Reports all;
  for (const Reports& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A whole file loaded, patched or found so, and written back.
Reports Whole(int target, int bytes, const std::string& finding) {
  return {"target " + std::to_string(target), "loaded " + std::to_string(bytes),
          "finding " + finding, "written back"};
}

Reports Member(int member, int bytes, const std::string& finding) {
  return {"member " + std::to_string(member) + " tried",
          "member " + std::to_string(member) + " loaded " + std::to_string(bytes),
          "finding " + finding, "written back"};
}

// The standard set's files and members as a clean run finds them.
const Reports kStartup = Join({{"stage 0"}, Whole(0, 40000, "patched at 37655")});
const Reports kInstallation = Join({{"stage 1"},
                                    Whole(1, 3000, "patched at 690"),
                                    Whole(2, 5000, "patched at 1234"),
                                    Whole(3, 2500, "patched at 99")});
const Reports kRuntimeOpened = {"stage 2", "target 4", "directory read"};
const Reports kMembers[] = {
    Member(0, 640, "patched at 17"),  Member(1, 384, "patched at 378"),
    Member(2, 256, "patched at 200"), Member(3, 768, "patched at 700"),
    Member(4, 320, "patched at 0"),   Member(5, 512, "patched at 300"),
};
const Reports kEveryMember =
    Join({kMembers[0], kMembers[1], kMembers[2], kMembers[3], kMembers[4], kMembers[5]});

DisketteFile& FileNamed(std::vector<DisketteFile>& set, const std::string& name) {
  for (DisketteFile& file : set) {
    if (file.name == name) {
      return file;
    }
  }
  throw std::runtime_error("no file " + name);
}

// Where each member of the standard overlay starts in the file (its
// directory entry's position field).
uint32_t MemberStart(const DisketteFile& overlay, int entry) {
  const uint8_t* field = overlay.bytes.data() + 17 * entry + 9;
  return field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
}

TEST(RunReports, EachRunGivesItsReportsInOrder) {
  const struct {
    const char* what;
    std::function<void(std::vector<DisketteFile>&)> change;
    std::function<void(FakeDos&)> fault;
    Reports reports;
  } cases[] = {
      {"a clean run", nullptr, nullptr,
       Join({kStartup, kInstallation, kRuntimeOpened, kEveryMember, {"outcome patched"}})},
      {"no anchor after the program file's search start",
       [](std::vector<DisketteFile>& set) {
         Bytes& bytes = FileNamed(set, "QV.COM").bytes;
         bytes[0x9321] ^= 0xFF;
       },
       nullptr,
       {"stage 0", "target 0", "loaded 40000", "finding no anchor from 36864", "outcome failed"}},
      {"the first anchor too close to the start",
       [](std::vector<DisketteFile>& set) {
         Place(FileNamed(set, "TESK.COM").bytes, 5, kTestAnchorSignature);
       },
       nullptr,
       Join({kStartup,
             {"stage 1", "target 1", "loaded 3000", "finding anchor too close at 5",
              "outcome failed"}})},
      {"a file patched before: the replacement stands before its signature",
       [](std::vector<DisketteFile>& set) {
         Place(FileNamed(set, "VORGA.EXE").bytes, 1234, kTestReplacement);
       },
       nullptr,
       Join({kStartup,
             {"stage 1"},
             Whole(1, 3000, "patched at 690"),
             Whole(2, 5000, "already patched at 1234"),
             Whole(3, 2500, "patched at 99"),
             kRuntimeOpened,
             kEveryMember,
             {"outcome patched"}})},
      {"a member patched before where its end cuts the replacement",
       [](std::vector<DisketteFile>& set) {
         DisketteFile& overlay = FileNamed(set, "QVMEX.OVL");
         uint32_t velkis = MemberStart(overlay, 5);
         Place(overlay.bytes, velkis + 378,
               Bytes(kTestReplacement.begin(), kTestReplacement.begin() + 6));
       },
       nullptr,
       Join({kStartup,
             kInstallation,
             kRuntimeOpened,
             kMembers[0],
             Member(1, 384, "part already there at 378"),
             kMembers[2],
             kMembers[3],
             kMembers[4],
             kMembers[5],
             {"outcome patched"}})},
      {"the third member's read fails", nullptr,
       [](FakeDos& dos) { dos.AddFault(FaultOn(Service::Read, "A:QVMEX.OVL", 4)); },
       Join({kStartup,
             kInstallation,
             kRuntimeOpened,
             kMembers[0],
             kMembers[1],
             {"member 2 tried", "load fault: member not read", "outcome failed"}})},
      {"no signature in the optional file",
       [](std::vector<DisketteFile>& set) { FileNamed(set, "DUMEL.EXE").bytes[99] ^= 0xFF; },
       nullptr,
       Join({kStartup,
             {"stage 1"},
             Whole(1, 3000, "patched at 690"),
             Whole(2, 5000, "patched at 1234"),
             Whole(3, 2500, "no signature at 0"),
             kRuntimeOpened,
             kEveryMember,
             {"outcome patched"}})},
  };
  for (const auto& c : cases) {
    std::vector<DisketteFile> set = MakeStandardSet(11);
    if (c.change) {
      c.change(set);
    }
    InsertSet(set);
    FakeDos& dos = TheFakeDos();
    if (c.fault) {
      c.fault(dos);
    }
    dos.SetKeys("abc");
    RunResult result = dos.Run();
    EXPECT_TRUE(result.terminated) << c.what;
    EXPECT_EQ(dos.Reports(), c.reports) << c.what;
  }
}

// The prompt that comes back after a failed load (the file is put in at the
// second key) is reported again, and a
// skipped optional file says why it was not loaded.
TEST(RunReports, ARepeatedPromptAndASkippedFileAreReported) {
  std::vector<DisketteFile> set = MakeStandardSet(11);
  InsertSet(set);
  FakeDos& dos = TheFakeDos();
  dos.RemoveFile('A', "DUMEL.EXE");
  dos.RemoveFile('A', "QV.COM");
  dos.OnKey([&](int key) {
    if (key == 2) {
      dos.PutFile('A', "QV.COM", FileNamed(set, "QV.COM").bytes);
    }
  });
  dos.SetKeys("abcd");
  dos.Run();
  EXPECT_EQ(dos.Reports(), Join({{"stage 0", "target 0", "load fault: not opened"},
                                 kStartup,
                                 {"stage 1"},
                                 Whole(1, 3000, "patched at 690"),
                                 Whole(2, 5000, "patched at 1234"),
                                 {"target 3", "load fault: not opened", "skipped"},
                                 kRuntimeOpened,
                                 kEveryMember,
                                 {"outcome patched"}}));
}

}  // namespace

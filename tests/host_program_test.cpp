// The built host program, run for real in a scratch folder: keys from a pipe
// or a pseudo-terminal, the console and every file checked byte for byte.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

const std::string kStartup = "Insert Startup Diskette into default drive\r\n";
const std::string kContinue = "and strike any key to continue...\r\n";
const std::string kBanner = "\r\nQuorvane Release 3.0 RYQ Patch Utility\r\n\r\n";
const std::string kFailure = "\r\n*** Patch Failed ***";

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A running qvpatch, its console on a pipe or on a pseudo-terminal.
class Session {
 public:
  Session(const fs::path& folder, bool terminal) {
    if (terminal) {
      pid_ = forkpty(&console_, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        Exec(folder);
      }
      input_ = console_;
    } else {
      int in[2], out[2];
      if (pipe(in) != 0 || pipe(out) != 0) {
        std::abort();
      }
      pid_ = fork();
      if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        Exec(folder);
      }
      close(in[0]);
      close(out[1]);
      input_ = in[1];
      console_ = out[0];
    }
  }
  ~Session() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    if (console_ >= 0) {
      close(console_);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(input_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void CloseInput() {
    if (input_ >= 0 && input_ != console_) {
      close(input_);
    }
    input_ = -1;
  }
  // Reads until the console has shown text (true), or it ends or 10 s pass.
  bool ReadUntil(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
        return false;
      }
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }
  // Reads to the end of the console and gives the exit status, or -signal.
  int Wait() {
    while (ReadSome(10000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  const std::string& Output() const { return output_; }
  int Console() const { return console_; }

 private:
  [[noreturn]] static void Exec(const fs::path& folder) {
    if (chdir(folder.c_str()) == 0) {
      execl(QVPATCH_PATH, "qvpatch", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  bool ReadSome(int milliseconds) {
    pollfd ready{console_, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) {
      return false;
    }
    char chunk[4096];
    ssize_t got = read(console_, chunk, sizeof chunk);
    if (got <= 0) {
      return false;
    }
    output_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int console_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qvpatch-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    set = MakeStandardSet(21);
  }
  void TearDown() override { fs::remove_all(folder); }

  void InsertSet(bool lowerCase = false) {
    for (const TargetFile& file : set) {
      std::string name = file.name;
      if (lowerCase) {
        for (char& c : name) {
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
      WriteFile(folder / name, file.bytes);
    }
  }
  // Runs with the keys piped in and the pipe closed after them.
  int RunWithKeys(const std::string& keys, std::string* output) {
    Session session(folder, false);
    session.Type(keys);
    session.CloseInput();
    int status = session.Wait();
    *output = session.Output();
    return status;
  }
  void ExpectAllPatched(bool lowerCase = false) {
    for (const TargetFile& file : set) {
      std::string name = file.name;
      if (lowerCase) {
        for (char& c : name) {
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
      EXPECT_EQ(ReadFile(folder / name), Patched(file)) << name;
    }
  }

  fs::path folder;
  std::vector<TargetFile> set;
};

TEST_F(HostProgram, PatchesTheDiskettesFilesWithKeysFromAPipe) {
  InsertSet();
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, CleanRunOutput("abc"));
  ExpectAllPatched();
}

TEST_F(HostProgram, MatchesFileNamesWithoutRegardToCase) {
  InsertSet(/*lowerCase=*/true);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, CleanRunOutput("abc"));
  ExpectAllPatched(/*lowerCase=*/true);
}

TEST_F(HostProgram, OfSeveralMatchingNamesTheLowestInByteOrderIsPatched) {
  InsertSet();
  const TargetFile& qv = set[0];
  WriteFile(folder / "qv.com", qv.bytes);
  WriteFile(folder / "Qv.com", qv.bytes);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(ReadFile(folder / "QV.COM"), Patched(qv));
  EXPECT_EQ(ReadFile(folder / "qv.com"), qv.bytes);
  EXPECT_EQ(ReadFile(folder / "Qv.com"), qv.bytes);
}

TEST_F(HostProgram, AtTheEndOfTheKeysTheRunStopsWithStatusOne) {
  std::string output;
  EXPECT_EQ(RunWithKeys("a", &output), 1);
  EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kStartup + kContinue + "\r\n");
}

TEST_F(HostProgram, FilesThatAreNotWritableRegularFilesDoNotOpen) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&, const Bytes&);
  } const cases[] = {
      {"owner write permission off",
       [](const fs::path& p, const Bytes& b) {
         WriteFile(p, b);
         chmod(p.c_str(), 0444);
       }},
      {"a directory", [](const fs::path& p, const Bytes&) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p, const Bytes&) { mkfifo(p.c_str(), 0666); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder / "QV.COM");
    c.make(folder / "QV.COM", set[0].bytes);
    std::string output;
    EXPECT_EQ(RunWithKeys("ab", &output), 1) << c.what;
    EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kStartup + kContinue + "b" + kStartup +
                          kContinue + "\r\n")
        << c.what;
  }
  EXPECT_EQ(fs::status(folder / "QV.COM").type(), fs::file_type::fifo);
}

TEST_F(HostProgram, AReadOnlyFileIsLeftAsItWas) {
  InsertSet();
  chmod((folder / "TESK.COM").c_str(), 0444);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 1);
  EXPECT_EQ(ReadFile(folder / "TESK.COM"), set[1].bytes);
}

TEST_F(HostProgram, TheFailureMessageStillExitsWithStatusZero) {
  InsertSet();
  WriteFile(folder / "QV.COM", RandomBytes(40000, 3));  // no anchor
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kFailure);
  EXPECT_EQ(ReadFile(folder / "QV.COM"), RandomBytes(40000, 3));
}

TEST_F(HostProgram, NoFileLongerThanTheWorkBufferIsWritten) {
  // "DUMEL.EXE" is optional: the run succeeds whether or not it loads.
  const uint32_t sizes[] = {0, 1, 5, 6, 59999, 60000, 60001, 65535, 65536, 70000};
  for (uint32_t size : sizes) {
    InsertSet();
    TargetFile dumel{"DUMEL.EXE", RandomBytes(size, size), {}};
    if (size >= 6) {
      Place(dumel.bytes, size - 6, kTestInPlaceSignature);
      if (size <= 60000) {
        dumel.sites.push_back({size - 6, size});
      }
    }
    WriteFile(folder / "DUMEL.EXE", dumel.bytes);
    std::string output;
    EXPECT_EQ(RunWithKeys("abc", &output), 0) << size;
    EXPECT_EQ(output, CleanRunOutput("abc")) << size;
    EXPECT_EQ(ReadFile(folder / "DUMEL.EXE"), Patched(dumel)) << size << " bytes";
  }
}

TEST_F(HostProgram, SeesADisketteChangedBetweenPrompts) {
  // The folder is looked up by its path at every open, as a mount point
  // whose image is changed would need.
  fs::path other = folder.string() + "-other";
  fs::create_directory(other);
  for (const TargetFile& file : set) {
    WriteFile(other / file.name, file.bytes);
  }
  Session session(folder, false);
  ASSERT_TRUE(session.ReadUntil(kContinue));
  fs::path empty = folder.string() + "-empty";
  fs::rename(folder, empty);
  fs::rename(other, folder);
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Output(), CleanRunOutput("abc"));
  ExpectAllPatched();
  fs::remove_all(empty);
}

TEST_F(HostProgram, OnATerminalOneKeyWithoutEnterAnswersEachPrompt) {
  InsertSet();
  Session session(folder, true);
  for (char key : std::string("xyz")) {
    ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
    session.Type(std::string(1, key));
  }
  ASSERT_TRUE(session.ReadUntil("successfully patched"));
  struct termios settings;
  ASSERT_EQ(tcgetattr(session.Console(), &settings), 0);
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_NE(settings.c_lflag & ICANON, 0u) << "line mode is back";
  EXPECT_NE(settings.c_lflag & ECHO, 0u) << "the terminal's echo is back";
  // Each key is echoed once, by the program.
  EXPECT_NE(session.Output().find("...\r\r\nx"), std::string::npos) << session.Output();
  EXPECT_EQ(session.Output().find("xx"), std::string::npos);
  ExpectAllPatched();
}

TEST_F(HostProgram, CtrlCAtAPromptEndsTheRunAndRestoresTheTerminal) {
  Session session(folder, true);
  ASSERT_TRUE(session.ReadUntil("continue..."));
  usleep(100000);  // let the program reach its key wait
  session.Type("\x03");
  EXPECT_EQ(session.Wait(), -SIGINT);
  struct termios settings;
  ASSERT_EQ(tcgetattr(session.Console(), &settings), 0);
  EXPECT_NE(settings.c_lflag & ICANON, 0u);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
}

}  // namespace

#include "tests/host_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;

bool TestingWindowsBuild() {
  const char* build = getenv("QVPATCH_TEST_BUILD");
  return build != nullptr && std::string(build) == "windows";
}

fs::path WineDriveC() { return fs::path(QVPATCH_WINE_PREFIX) / "drive_c"; }

// Wine maps drive Z: to the host's root by default, so "/tmp/a" becomes "Z:\tmp\a" for the Windows
// build.
std::string ProgramPath(const fs::path& path) {
  if (!TestingWindowsBuild()) {
    return path.string();
  }
  std::string windows = "Z:" + path.string();
  for (char& c : windows) {
    c = c == '/' ? '\\' : c;
  }
  return windows;
}

// Wine in the tests' prefix, in the environment tools/wine-settings gives.
static bool PrepareWine() {
  Bytes bytes = ReadFile(QVPATCH_WINE_SETTINGS);
  std::string text(bytes.begin(), bytes.end());
  // An empty settings file counts as failure, and the first setting that cannot be applied ends
  // the loop.
  bool done = !text.empty();
  for (size_t start = 0, end; done && start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::string setting = text.substr(start, end - start);
    size_t equals = setting.find('=');
    if (setting.empty() || setting[0] == '#') {
      continue;
    }
    // A line without "=" removes that variable. Otherwise the first "=" splits it, so "A=b=c" sets
    // A to "b=c".
    done = equals == std::string::npos
               ? unsetenv(setting.c_str()) == 0
               : setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) == 0;
  }
  // Set last, so that the tests' prefix wins over any WINEPREFIX in the settings.
  return done && setenv("WINEPREFIX", QVPATCH_WINE_PREFIX, 1) == 0;
}

// Runs the program under test with arguments, in this process.
[[noreturn]] static void ExecProgram(const std::vector<std::string>& arguments) {
  bool windows = TestingWindowsBuild();
  std::vector<char*> argv;
  if (windows) {
    argv = {const_cast<char*>("wine"), const_cast<char*>(QVPATCH_WINDOWS_PATH)};
  } else {
    argv = {const_cast<char*>("qvpatch")};
  }
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  if (!windows) {
    execv(QVPATCH_PATH, argv.data());
  } else if (PrepareWine()) {
    execvp("wine", argv.data());
  }
  // Reached only when nothing could be executed. _exit skips the exit handlers and stdio buffers
  // that the forked child copied from the test process.
  _exit(127);
}

// Without a script the program runs directly with no arguments. A script gets the program's path
// and its launcher in the environment, the launcher being empty for the host build.
[[noreturn]] static void Exec(const fs::path& folder, const char* script) {
  if (chdir(folder.c_str()) != 0) {
    _exit(127);
  }
  if (script == nullptr) {
    ExecProgram({});
  }
  bool windows = TestingWindowsBuild();
  if ((!windows || PrepareWine()) &&
      setenv("QVPATCH", windows ? QVPATCH_WINDOWS_PATH : QVPATCH_PATH, 1) == 0 &&
      setenv("QVPATCH_LAUNCHER", windows ? "wine" : "", 1) == 0) {
    execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
  }
  _exit(127);
}

Session::Session(const fs::path& folder, bool terminal, const char* script) {
  if (terminal) {
    pid_ = forkpty(&console_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      Exec(folder, script);
    }
    // A terminal has one descriptor for both directions, and CloseInput and CloseConsole compare
    // the two fields to avoid closing it twice.
    input_ = console_;
    return;
  }
  int in[2], out[2];
  char errors[] = "/tmp/qvpatch-stderr-XXXXXX";
  int error = mkstemp(errors);
  if (pipe(in) != 0 || pipe(out) != 0 || error < 0) {
    std::abort();
  }
  errors_ = errors;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    // If the child kept its own copy of this write end, its standard input would never reach an
    // end.
    close(in[1]);
    close(out[0]);
    Exec(folder, script);
  }
  close(in[0]);
  close(out[1]);
  close(error);
  input_ = in[1];
  console_ = out[0];
}

// Wait sets pid_ to -1, so a child already reaped is not signalled here, when its number may
// belong to another process.
Session::~Session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  CloseConsole();
  if (!errors_.empty()) {
    unlink(errors_.c_str());
  }
}

void Session::Type(const std::string& keys) {
  if (write(input_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    std::abort();
  }
}

void Session::CloseInput() {
  if (input_ >= 0 && input_ != console_) {
    close(input_);
  }
  input_ = -1;
}

void Session::CloseConsole() {
  if (input_ == console_) {
    input_ = -1;  // a terminal's one descriptor
  }
  if (console_ >= 0) {
    close(console_);
  }
  console_ = -1;
}

std::string Session::Errors() const {
  Bytes bytes = ReadFile(errors_);
  return std::string(bytes.begin(), bytes.end());
}

// How long a session waits for what it expects before it gives up. Only a
// failing test waits it out; on a machine under load a program under wine
// has taken more than 10 s to start, and a shell as long to come back.
constexpr std::chrono::seconds kPatience(60);

bool Session::ReadUntil(const std::string& text) {
  // Silence is not the end: a program under wine takes a while to start.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (output_.find(text, seen_) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || ReadSome(100) < 0) {
      return false;
    }
  }
  seen_ = output_.find(text, seen_) + text.size();
  return true;
}

bool Session::WaitForKeyMode() {
  if (TestingWindowsBuild()) {
    // Wine keeps the terminal raw for its console all along, so the mode the
    // program set is not to be seen from here: give it time to reach its key.
    usleep(500000);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    struct termios settings;
    if (tcgetattr(console_, &settings) == 0 && (settings.c_lflag & ICANON) == 0) {
      return true;
    }
    usleep(1000);
  }
  return false;
}

// Drains the output before waiting, since a child blocked on a full pipe could not exit. An exit
// code comes back as it is, a fatal signal as its negative: SIGKILL gives -9.
int Session::Wait() {
  while (ReadSome(10000) > 0) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Returns 1 after adding output, 0 when the time ran out, and -1 at the end or on an error.
// Callers rely on 0 and -1 being distinct.
int Session::ReadSome(int milliseconds) {
  if (console_ < 0) {
    return -1;
  }
  pollfd ready{console_, POLLIN, 0};
  int polled = poll(&ready, 1, milliseconds);
  if (polled <= 0) {
    return polled;
  }
  char chunk[4096];
  ssize_t got = read(console_, chunk, sizeof chunk);
  if (got <= 0) {
    return -1;
  }
  output_.append(chunk, static_cast<size_t>(got));
  return 1;
}

int RunWithKeys(const fs::path& folder, const std::string& keys, std::string* output,
                std::string* errors) {
  Session session(folder, false);
  session.Type(keys);
  // Ends the program's input, so that a read past the last key sees end of file instead of
  // waiting.
  session.CloseInput();
  int status = session.Wait();
  *output = session.Output();
  if (errors != nullptr) {
    *errors = session.Errors();
  }
  return status;
}

int RunScenarioOnHost(const DisketteScenario& scenario, std::string* output,
                      std::map<std::string, Bytes>* after) {
  ScratchFolder folder;
  for (const DisketteFile& file : scenario.files) {
    WriteFile(folder.path() / file.name, file.bytes);
    if (file.readOnly) {
      // Done only after writing, because the mode would stop an ordinary user from opening the
      // file for writing.
      chmod((folder.path() / file.name).c_str(), 0444);
    }
  }
  int status = RunWithKeys(folder.path(), kScenarioKeys, output);
  for (const auto& entry : scenario.after) {
    (*after)[entry.first] = ReadFile(folder.path() / entry.first);
  }
  return status;
}

// Reads both pipes to their ends together, so that neither can fill up.
static void ReadBoth(int out, int err, std::string* output, std::string* errors) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* into[2] = {output, errors};
  int open = 2;
  while (open > 0 && poll(fds, 2, 20000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char chunk[4096];
        ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        if (got <= 0) {
          // poll ignores a negative descriptor and clears its revents, so the finished pipe drops
          // out while the other is still read.
          fds[i].fd = -1;
          --open;
        } else {
          into[i]->append(chunk, static_cast<size_t>(got));
        }
      }
    }
  }
}

int RunQvpatch(const fs::path& folder, const std::vector<std::string>& arguments,
               const std::string& keys, std::string* output, std::string* errors) {
  // The name is the folder's plus ".keys", which puts the file beside the folder, out of the
  // program's working directory.
  fs::path keyFile = folder.string() + ".keys";
  WriteFile(keyFile, Bytes(keys.begin(), keys.end()));
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    std::abort();
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before chdir, so that a relative path still resolves.
    int in = open(keyFile.c_str(), O_RDONLY);
    if (in < 0 || chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    ExecProgram(arguments);
  }
  close(out[1]);
  close(err[1]);
  output->clear();
  errors->clear();
  ReadBoth(out[0], err[0], output, errors);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove(keyFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

const char* QvpatchPath() { return TestingWindowsBuild() ? QVPATCH_WINDOWS_PATH : QVPATCH_PATH; }

LockHolder::LockHolder(const std::filesystem::path& path, const std::function<bool(int)>& take) {
  int ready[2];
  if (pipe(ready) != 0) {
    return;
  }
  child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    char byte = fd >= 0 && take(fd) ? 'l' : 'x';
    if (write(ready[1], &byte, 1) == 1) {
      // Keeps the process, and with it the descriptor given to take, alive until the destructor
      // kills it.
      pause();
    }
    _exit(0);
  }
  char byte = 0;
  // The read blocks until the child reports, so holding is settled when the constructor returns.
  // Testing child first matters: after a failed fork nobody would write, and the read would wait
  // forever.
  holding = child > 0 && read(ready[0], &byte, 1) == 1 && byte == 'l';
  close(ready[0]);
  close(ready[1]);
}

LockHolder::~LockHolder() {
  if (child > 0) {
    kill(child, SIGKILL);
    // Once the child is reaped its descriptors are closed, so locks tied to them are gone when the
    // destructor returns.
    waitpid(child, nullptr, 0);
  }
}

// 2001-02-03 04:05:06 UTC, with a part of a second that Windows keeps too.
constexpr time_t kLongPastSeconds = 981173106;
constexpr long kLongPastNanoseconds = 123456700;

static std::string TimeText(const struct timespec& time) {
  return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

static bool TimeOfText(const std::string& text, struct timespec* time) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) {
    return false;
  }
  time->tv_sec = std::stoll(text.substr(0, dot));
  time->tv_nsec = std::stol(text.substr(dot + 1));
  return true;
}

WineFloppyDrive::WineFloppyDrive(const std::map<std::string, Bytes>& files,
                                 const std::string& serial, const std::string& label)
    : out_(files) {
  for (const auto& entry : files) {
    times_[entry.first] = TimeText({kLongPastSeconds, kLongPastNanoseconds});
  }
  if (!serial.empty()) {
    WriteFile(drive_.path() / ".windows-serial", Bytes(serial.begin(), serial.end()));
  }
  if (!label.empty()) {
    WriteFile(drive_.path() / ".windows-label", Bytes(label.begin(), label.end()));
  }
  fs::path shared = WineDriveC().parent_path();
  fs::path devices = prefix_.path() / "dosdevices";
  fs::create_directory(devices);
  fs::create_directory_symlink(WineDriveC(), devices / "c:");
  fs::create_directory_symlink("/", devices / "z:");
  fs::create_directory_symlink(drive_.path(), devices / "a:");
  // The shared prefix's update stamp too: a prefix without one is brought
  // up to date at its first program, which writes the DLLs of drive C, the
  // one every other test's program is loading meanwhile.
  for (const char* kept : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
    fs::copy_file(shared / kept, prefix_.path() / kept);
  }
  Bytes system = ReadFile(prefix_.path() / "system.reg");
  const std::string floppy = "\n[Software\\\\Wine\\\\Drives] 0\n\"a:\"=\"floppy\"\n";
  system.insert(system.end(), floppy.begin(), floppy.end());
  WriteFile(prefix_.path() / "system.reg", system);
}

WineFloppyDrive::~WineFloppyDrive() {
  RunTool(InPrefix() + "wineserver -k; " + InPrefix() + "wineserver -w");
}

std::string WineFloppyDrive::InPrefix() const {
  return "WINEPREFIX=" + Quoted(prefix_.path().string()) + " ";
}

void WineFloppyDrive::Insert(const std::vector<std::string>& names) {
  for (const auto& entry : fs::directory_iterator(drive_.path())) {
    std::string name = entry.path().filename().string();
    struct stat status = {};
    if (name[0] == '.' || stat(entry.path().c_str(), &status) != 0) {
      continue;
    }
    out_[name] = ReadFile(entry.path());
    times_[name] = TimeText(status.st_mtim);
    fs::remove(entry.path());
  }
  for (const std::string& name : names) {
    fs::path path = drive_.path() / name;
    struct timespec time[2];
    WriteFile(path, out_.at(name));
    if (TimeOfText(times_.at(name), &time[1])) {
      time[0] = time[1];
      utimensat(AT_FDCWD, path.c_str(), time, 0);
    }
  }
}

// Running the built host program in a folder, its console on a pipe or on
// a pseudo-terminal: the Linux program, or the Windows one under wine.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/shared_scenarios.h"
#include "tools/files_and_shell.h"
#include "tools/target_set.h"

// Whether the tests run the Windows program, qvpatch.exe, under wine (when
// QVPATCH_TEST_BUILD is "windows") rather than the Linux one. Wine runs it
// headless in a prefix of its own in the build folder.
bool TestingWindowsBuild();

// Drive C: of the tests' wine prefix.
std::filesystem::path WineDriveC();

// A path as the program under test names it in its diagnostics: as it is on
// Linux; under wine on drive Z:, which holds the whole Linux file system.
std::string ProgramPath(const std::filesystem::path& path);

// A running qvpatch.
class Session {
 public:
  // Runs qvpatch, or with script the shell command line script, in which
  // `$QVPATCH_LAUNCHER "$QVPATCH"` starts the program.
  Session(const std::filesystem::path& folder, bool terminal, const char* script = nullptr);
  ~Session();

  void Type(const std::string& keys);
  // Ends standard input (a pipe only).
  void CloseInput();
  // Stops reading standard output, as a reader that went away; on a terminal,
  // hangs it up.
  void CloseConsole();
  // Reads until the console has shown text (true), or it ends or a minute
  // passes.
  bool ReadUntil(const std::string& text);
  // On a terminal: waits until the program has put it in key mode (no line
  // editing), so that a key typed now meets the program's own echo alone.
  bool WaitForKeyMode();
  // Reads to the end of the console; gives the exit status, or -signal.
  int Wait();
  const std::string& Output() const { return output_; }
  // What the program wrote to standard error (a pipe session only).
  std::string Errors() const;
  // The process started: the program itself when there is no script.
  pid_t Pid() const { return pid_; }

 private:
  // 1 when bytes came, 0 when none came in time, -1 at the console's end.
  int ReadSome(int milliseconds);

  pid_t pid_ = -1;
  int input_ = -1;
  int console_ = -1;
  std::string output_;
  size_t seen_ = 0;
  std::string errors_;  // the file that standard error goes to
};

// Runs qvpatch in folder with keys piped in and the pipe then closed; with
// errors, gives what it wrote to standard error too.
int RunWithKeys(const std::filesystem::path& folder, const std::string& keys, std::string* output,
                std::string* errors = nullptr);

// Runs qvpatch on a scenario's diskette, in a folder of its own, with the
// scenario keys; gives the exit status, the console and the files after.
int RunScenarioOnHost(const DisketteScenario& scenario, std::string* output,
                      std::map<std::string, Bytes>* after);

// Runs qvpatch with arguments in folder, the keys coming from a file (one
// byte per prompt); gives the exit status, or -signal, and what it wrote to
// standard output and to standard error.
int RunQvpatch(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
               const std::string& keys, std::string* output, std::string* errors);

// The built program's path (qvpatch.exe when TestingWindowsBuild()).
const char* QvpatchPath();

// Another program holding a lock on a file: a child process that opens path
// for reading and writing, runs take on its descriptor and, when that got
// the lock, keeps it until the holder goes.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, const std::function<bool(int)>& take);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the child got the lock.
  bool Holding() const { return holding; }

 private:
  pid_t child = -1;
  bool holding = false;
};

// Wine's drive A:, a removable drive (a floppy drive in the registry) that
// stands on a folder: the diskette in it is the folder's files, changed by
// taking them out and putting another diskette's in. Wine's mount manager
// takes a drive as removable only when it finds it at its start, and one
// server serves the other tests meanwhile: so a prefix of its own, with the
// tests' drive C: and registry, and a server of its own, ended when it goes.
// The mount manager tells the drive's volume by the folder's .windows-serial
// and .windows-label, which it reads once, at its start: one volume for
// every diskette put in.
class WineFloppyDrive {
 public:
  // files: every file of the diskettes, out of the drive to start with, each
  // with one time long past; serial (hexadecimal) and label the volume's,
  // none when empty.
  WineFloppyDrive(const std::map<std::string, Bytes>& files, const std::string& serial,
                  const std::string& label);
  ~WineFloppyDrive();
  WineFloppyDrive(const WineFloppyDrive&) = delete;
  WineFloppyDrive& operator=(const WineFloppyDrive&) = delete;

  // What a shell command line starts with to run wine in the prefix.
  std::string InPrefix() const;
  // Takes the files in the drive out as they are, and puts those named in as
  // they were taken out last; each keeps its bytes and its time.
  void Insert(const std::vector<std::string>& names);
  // Each file as it was taken out last, or as given (every one as the drive
  // left it, after Insert({})), and its time ("seconds.nanoseconds").
  const std::map<std::string, Bytes>& Out() const { return out_; }
  const std::map<std::string, std::string>& OutTimes() const { return times_; }

 private:
  ScratchFolder drive_;
  ScratchFolder prefix_;
  std::map<std::string, Bytes> out_;
  std::map<std::string, std::string> times_;
};

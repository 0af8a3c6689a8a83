// The host's files and shell commands as the tests and tools use them: a
// file's bytes, a scratch folder, and a command line's status and output.
#pragma once

#include <filesystem>
#include <string>

#include "tools/target_set.h"

// The bytes of a file of the host (none when it cannot be read, and then
// *read false when read is given), and a file of the host made of bytes
// (false when it cannot be written).
Bytes ReadFile(const std::filesystem::path& path, bool* read = nullptr);
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// A scratch folder under /tmp, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// text as one word of a shell command line: in single quotes.
std::string Quoted(const std::string& text);

// Runs a shell command line, its standard output and error passed on; true
// when it exits with status 0.
bool Shell(const std::string& command);

// Runs a shell command line, standard input empty; gives its exit status
// (-1 when it did not exit) and, when output is given, what it wrote to
// standard output and error.
int RunTool(const std::string& command, std::string* output = nullptr);

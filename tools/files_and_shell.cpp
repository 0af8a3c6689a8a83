/*
 * Reads and writes whole files in binary and hands command lines to the shell. Failures come back
 * as an empty result, false or -1, but a scratch folder that cannot be made aborts the program.
 */
#include "tools/files_and_shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& path, bool* read) {
  // Opening at the end lets tellg give the size for a single read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes;
  if (in) {
    bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // An empty file also gives no bytes, so only this flag tells it from a failed read.
  if (read != nullptr) {
    *read = static_cast<bool>(in);
  }
  return in ? bytes : Bytes();
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

ScratchFolder::ScratchFolder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/qvpatch-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("no scratch folder");
    std::abort();
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // The word is closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

int RunTool(const std::string& command, std::string* output) {
  // The braces make the redirections cover the whole line, so "a; b" has both outputs caught.
  FILE* pipe = popen(("{ " + command + "; } </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, got);
  }
  int status = pclose(pipe);
  if (output != nullptr) {
    *output = text;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

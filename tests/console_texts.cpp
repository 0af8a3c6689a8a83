#include "tests/console_texts.h"

const std::string kBanner = "\r\nQuorvane Release 3.0 RYQ Patch Utility\r\n\r\n";
const std::string kStartup = "Insert Startup Diskette into default drive\r\n";
const std::string kInstallation = "\r\nInsert Installation Diskette into default drive\r\n";
const std::string kRuntime = "\r\nInsert Runtime/Report/Utility Diskette into default drive\r\n";
const std::string kContinue = "and strike any key to continue...\r\n";
const std::string kSuccess = "\r\nQuorvane successfully patched\r\n";
const std::string kFailure = "\r\n*** Patch Failed ***";

std::string CleanRunOutput(const std::string& keys) {
  return kBanner + kStartup + kContinue + keys.substr(0, 1) + kInstallation + kContinue +
         keys.substr(1, 1) + kRuntime + kContinue + keys.substr(2, 1) + kSuccess;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The columns a line of shown takes: every byte but a carriage return and
// the escape sequences of a console.
static size_t ColumnsOf(const std::string& line) {
  size_t columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      for (i += 2; i < line.size() && !(line[i] >= '@' && line[i] <= '~'); ++i) {
      }
    } else if (line[i] != '\r') {
      ++columns;
    }
  }
  return columns;
}

std::string WithoutHostLines(const std::string& shown, size_t wrapsAt) {
  std::string left = shown;
  size_t at;
  while ((at = left.find("qvpatch:")) != std::string::npos) {
    size_t end = left.find('\n', at);
    // The line end a host line starts with, where the console left one open.
    bool opened = at > 0 && left[at - 1] == '\n' && (at < 2 || left[at - 2] != '\r');
    size_t columns = ColumnsOf(left.substr(at, end == std::string::npos ? end : end - at));
    // A console that wraps goes on with a longer line on the next.
    while (wrapsAt > 0 && columns >= wrapsAt && end != std::string::npos) {
      size_t next = left.find('\n', end + 1);
      columns = ColumnsOf(left.substr(end + 1, next == std::string::npos ? next : next - end - 1));
      end = next;
    }
    if (opened) {
      --at;
    }
    left.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
  return left;
}

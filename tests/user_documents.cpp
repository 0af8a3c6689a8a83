#include "tests/user_documents.h"

#include <sstream>

#include "tools/files_and_shell.h"

std::string WithLfLineEnds(const std::string& text) {
  std::string lf;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
      lf += text[at];
    }
  }
  return lf;
}

std::string DocumentText(const std::filesystem::path& path) {
  Bytes bytes = ReadFile(path);
  return WithLfLineEnds(std::string(bytes.begin(), bytes.end()));
}

std::string ManPageShown(const std::filesystem::path& page) {
  std::string shown;
  if (RunTool("MANWIDTH=80 man -P cat -l " + Quoted(page.string()) + " 2>/dev/null", &shown) != 0) {
    return "";
  }
  return shown;
}

std::vector<std::string> CommandBlock(const std::string& text, const std::string& first) {
  std::vector<std::string> block;
  std::istringstream lines(text);
  size_t indent = 0;
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of(' ');
    if (block.empty()) {
      if (start != std::string::npos && start > 0 &&
          line.compare(start, first.size(), first) == 0) {
        indent = start;
        block.push_back(line.substr(start));
      }
    } else if (start == indent) {
      block.push_back(line.substr(start));
    } else {
      break;
    }
  }
  return block;
}

// The commands that the user's documents give, read as a user reads them:
// README and the packages' readmes as they stand, the man page as man shows
// it, the usage as the program prints it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A document's text, its CR LF line ends read as LF.
std::string DocumentText(const std::filesystem::path& path);
std::string WithLfLineEnds(const std::string& text);

// The man page as `man -l` shows it on an 80-column terminal.
std::string ManPageShown(const std::filesystem::path& page);

// The lines of commands that start with the first line whose text, after
// its indent, begins with first: that line and those after it at the same
// indent, each without its indent. Empty when no indented line begins so.
std::vector<std::string> CommandBlock(const std::string& text, const std::string& first);

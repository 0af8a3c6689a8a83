// The console's texts as a run must show them, written out here on their
// own, so that a wrong byte in the program's texts shows as a difference.
#pragma once

#include <cstddef>
#include <string>

extern const std::string kBanner;
extern const std::string kStartup;
extern const std::string kInstallation;
extern const std::string kRuntime;
extern const std::string kContinue;
extern const std::string kSuccess;
extern const std::string kFailure;

// What the console shows for a run in which every stage succeeds at once,
// with the given three keys echoed.
std::string CleanRunOutput(const std::string& keys);

// Whether text ends with tail, as a console ends with its final message.
bool EndsWith(const std::string& text, const std::string& tail);

// shown without the host's lines ("qvpatch:" up to its line end, and the
// line end before it that closed a line the console left open), which
// standard error puts among the console's bytes where both reach one place.
// A console that wraps a line at wrapsAt columns (0: none) shows a longer
// host line on the lines after it too.
std::string WithoutHostLines(const std::string& shown, size_t wrapsAt = 0);

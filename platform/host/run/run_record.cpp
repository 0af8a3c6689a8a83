#include "platform/host/run/run_record.h"

#include <string.h>
#include <strings.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/host_os.h"

namespace {

constexpr uint8_t kMostPrompts = 8;
constexpr uint8_t kMostTargets = 8;

struct Prompt {
  const char* text;
  const char* name;
};

struct Target {
  const char* path;
  bool opened;
  bool written;
};

const char* gSuccessText = nullptr;
const char* gFailureText = nullptr;
Prompt gPrompts[kMostPrompts];
uint8_t gPromptCount = 0;
Target gTargets[kMostTargets];
uint8_t gTargetCount = 0;

const char* gStoppedAt = nullptr;  // the name of the last prompt or final text started
const char* gLastPrompt = nullptr;
bool gPatched = false;

// "A:NAME" names NAME; a path without a drive names itself.
const char* NameOf(const char* path) {
  const char* colon = strchr(path, ':');
  return colon != nullptr ? colon + 1 : path;
}

}  // namespace

void RecordSuccessText(const char* text) { gSuccessText = text; }

void RecordFailureText(const char* text) { gFailureText = text; }

void RecordPromptText(const char* text, const char* name) {
  if (gPromptCount < kMostPrompts) {
    gPrompts[gPromptCount++] = {text, name};
  }
}

void RecordTargetPath(const char* path) {
  if (gTargetCount < kMostTargets) {
    gTargets[gTargetCount++] = {path, false, false};
  }
}

void RecordTextStarted(const char* text) {
  gPatched = false;
  for (uint8_t i = 0; i < gPromptCount; ++i) {
    if (gPrompts[i].text == text) {
      gStoppedAt = gPrompts[i].name;
      gLastPrompt = gPrompts[i].name;
    }
  }
  if (text == gSuccessText || text == gFailureText) {
    gStoppedAt = "the final message";
  }
}

void RecordTextPrinted(const char* text) {
  gPatched = gSuccessText != nullptr && text == gSuccessText;
  if (gFailureText != nullptr && text == gFailureText) {
    gStoppedAt = gLastPrompt;
    ReportStoppedRun("run", "failed");
  }
}

// Whether the console's last byte left a line open on the terminal that
// standard error shows on. Set outside any signal handler; taken by a
// diagnostic, which may be written in one.
static volatile bool gConsoleLineOpen = false;

// Whether standard error is a terminal, asked once: -1 before that.
static int gErrorIsTerminal = -1;

void RecordConsoleOutput(const char* bytes, uint32_t count) {
  if (count == 0) {
    return;
  }
  if (gErrorIsTerminal < 0) {
    gErrorIsTerminal = HostErrorIsTerminal() ? 1 : 0;
  }
  gConsoleLineOpen = gErrorIsTerminal == 1 && bytes[count - 1] != '\n';
}

bool TakeOpenConsoleLine() {
  bool open = gConsoleLineOpen;
  gConsoleLineOpen = false;
  return open;
}

void RecordTargetOpened(const char* path) {
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    if (strcasecmp(NameOf(gTargets[i].path), NameOf(path)) == 0) {
      gTargets[i].opened = true;
    }
  }
}

void RecordTargetWritten(const char* name) {
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    if (strcasecmp(NameOf(gTargets[i].path), name) == 0) {
      gTargets[i].written = true;
    }
  }
}

bool RunPatched() { return gPatched; }

namespace {

// "; label A, B" for the targets whose flag is as wanted; false for none.
bool AppendTargets(char* line, size_t size, const char* label, bool Target::*flag, bool wanted) {
  const char* separator = label;
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    if (gTargets[i].*flag == wanted) {
      AppendText(line, size, separator);
      AppendUpperCase(line, size, NameOf(gTargets[i].path));
      separator = ", ";
    }
  }
  return separator != label;
}

}  // namespace

void ReportStoppedRun(const char* subject, const char* how) {
  char line[256] = "";
  AppendText(line, sizeof line, how);
  AppendText(line, sizeof line, gStoppedAt != nullptr ? " at " : " before the first prompt");
  AppendText(line, sizeof line, gStoppedAt != nullptr ? gStoppedAt : "");
  AppendTargets(line, sizeof line, "; written: ", &Target::written, true);
  if (!AppendTargets(line, sizeof line, "; targets not reached: ", &Target::opened, false)) {
    AppendText(line, sizeof line, "; every target was reached");
  }
  Diagnose(subject, line);
}

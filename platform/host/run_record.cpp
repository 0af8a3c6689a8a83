/*
 * Tracks how far a run has got. Texts and target paths are registered first; later calls, as texts
 * start or finish and targets open, update gStoppedAt, gPatched and the opened flags, which
 * ReportStoppedRun turns into one diagnostic line. Only pointers are kept, so the strings must
 * outlive their use here.
 */
#include "platform/host/run_record.h"

#include <string.h>
#include <strings.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"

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
};

const char* gSuccessText = nullptr;
const char* gFailureText = nullptr;
Prompt gPrompts[kMostPrompts];
uint8_t gPromptCount = 0;
Target gTargets[kMostTargets];
uint8_t gTargetCount = 0;

const char* gStoppedAt = nullptr;  // the name of the last prompt or final text started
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
    gTargets[gTargetCount++] = {path, false};
  }
}

void RecordTextStarted(const char* text) {
  // Any text that starts withdraws the patched state, so RunPatched is true only from the end of
  // the success text until another text starts.
  gPatched = false;
  for (uint8_t i = 0; i < gPromptCount; ++i) {
    // Compares addresses, not characters: a text counts only when passed by the same pointer that
    // was registered.
    if (gPrompts[i].text == text) {
      gStoppedAt = gPrompts[i].name;
    }
  }
  if (text == gSuccessText || text == gFailureText) {
    gStoppedAt = "the final message";
  }
}

void RecordTextPrinted(const char* text) {
  gPatched = gSuccessText != nullptr && text == gSuccessText;
}

void RecordTargetOpened(const char* path) {
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    // Drive and case are ignored, so "A:TESK.COM" matches "tesk.com".
    if (strcasecmp(NameOf(gTargets[i].path), NameOf(path)) == 0) {
      gTargets[i].opened = true;
    }
  }
}

bool RunPatched() { return gPatched; }

void ReportStoppedRun(const char* subject, const char* how) {
  char line[256] = "";
  AppendText(line, sizeof line, how);
  AppendText(line, sizeof line, gStoppedAt != nullptr ? " at " : " before the first prompt");
  AppendText(line, sizeof line, gStoppedAt != nullptr ? gStoppedAt : "");
  const char* separator = "; targets not reached: ";
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    if (!gTargets[i].opened) {
      AppendText(line, sizeof line, separator);
      AppendUpperCase(line, sizeof line, NameOf(gTargets[i].path));
      separator = ", ";
    }
  }
  // The first target listed changes separator to ", ", so a leading ';' here means none was
  // listed, as also when no target was registered.
  if (*separator == ';') {
    AppendText(line, sizeof line, "; every target was reached");
  }
  Diagnose(subject, line);
}

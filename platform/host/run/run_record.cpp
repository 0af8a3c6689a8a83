#include "platform/host/run/run_record.h"

#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/look_again.h"
#include "platform/host/host_os.h"
#include "platform/host/run/host_file_services.h"

namespace {

constexpr uint8_t kMostTargets = 8;
constexpr uint8_t kStageCount = 3;

struct Target {
  const char* path;
  char name[16];
  bool reached;
  bool written;
  bool writtenInPart;
};

Target gTargets[kMostTargets];
uint8_t gTargetCount = 0;

const char* const kPromptNames[kStageCount] = {
    "the Startup Diskette prompt",
    "the Installation Diskette prompt",
    "the Runtime/Report/Utility Diskette prompt",
};

int gStage = -1;             // the stage reached last, -1 before the first prompt
uint32_t gPromptsShown = 0;  // of that stage
bool gOutcomeKnown = false;
bool gPatched = false;

Target* TargetAt(uint8_t target) { return target < gTargetCount ? &gTargets[target] : nullptr; }

}  // namespace

void StartRunRecord() {
  gTargetCount = 0;
  gStage = -1;
  gPromptsShown = 0;
  gOutcomeKnown = false;
  gPatched = false;
}

void RecordTargetPath(const char* path) {
  if (gTargetCount < kMostTargets) {
    gTargets[gTargetCount++] = {path, "", false, false, false};
  }
}

const char* TargetName(uint8_t target) {
  Target* held = TargetAt(target);
  if (held == nullptr) {
    return "";
  }
  // "A:NAME" names NAME; taken at the call, after the stamp.
  const char* colon = strchr(held->path, ':');
  held->name[0] = 0;
  AppendUpperCase(held->name, sizeof held->name, colon != nullptr ? colon + 1 : held->path);
  return held->name;
}

const char* StagePromptName(uint8_t stage) {
  return stage < kStageCount ? kPromptNames[stage] : "a prompt";
}

uint32_t RecordStageReached(uint8_t stage) {
  if (gStage != stage) {
    if (gStage >= 0) {
      StageEnded();
    }
    gStage = stage;
    gPromptsShown = 0;
  }
  return ++gPromptsShown;
}

void RecordTargetReached(uint8_t target) {
  if (Target* held = TargetAt(target)) {
    held->reached = true;
  }
}

void RecordTargetWritten(uint8_t target) {
  if (Target* held = TargetAt(target)) {
    held->written = true;
    held->writtenInPart = false;
  }
}

void RecordTargetWrittenInPart(uint8_t target) {
  if (Target* held = TargetAt(target)) {
    held->writtenInPart = !held->written;
  }
}

// The outcome holds once what the stage wrote is safe: a flush that fails
// ends the run before it, as a run stopped.
void RecordOutcome(bool patched) {
  StageEnded();
  gOutcomeKnown = true;
  gPatched = patched;
}

bool RunPatched() { return gOutcomeKnown && gPatched; }

bool RunOutcomeKnown() { return gOutcomeKnown; }

// Whether the console's last byte left a line open on the file that
// standard error writes to. Set outside any signal handler; taken by a
// diagnostic, which may be written in one.
static volatile bool gConsoleLineOpen = false;
static bool gOutputLineOpen = false;

// Whether standard error writes where standard output does, asked once: -1
// before that.
static int gErrorSharesOutput = -1;

void RecordConsoleOutput(const char* bytes, uint32_t count) {
  if (count == 0) {
    return;
  }
  gOutputLineOpen = bytes[count - 1] != '\n';
  if (gErrorSharesOutput < 0) {
    gErrorSharesOutput = HostErrorSharesOutput() ? 1 : 0;
  }
  gConsoleLineOpen = gErrorSharesOutput == 1 && bytes[count - 1] != '\n';
}

bool TakeOpenConsoleLine() {
  bool open = gConsoleLineOpen;
  gConsoleLineOpen = false;
  return open;
}

bool ConsoleLineOpen() { return gOutputLineOpen; }

namespace {

enum TargetList { kWritten, kWrittenInPart, kNotReached };

bool InList(const Target& target, TargetList list) {
  switch (list) {
    case kWritten:
      return target.written;
    case kWrittenInPart:
      return target.writtenInPart;
    case kNotReached:
      return !target.reached;
  }
  return false;
}

// "; label A, B" for the targets of the list; false for none.
bool AppendTargets(char* line, size_t size, const char* label, TargetList list) {
  const char* separator = label;
  for (uint8_t i = 0; i < gTargetCount; ++i) {
    if (InList(gTargets[i], list)) {
      AppendText(line, size, separator);
      AppendText(line, size, TargetName(i));
      separator = ", ";
    }
  }
  return separator != label;
}

}  // namespace

void ReportStoppedRun(const char* subject, const char* how) {
  char line[1024] = "";
  AppendText(line, sizeof line, how);
  // A run that failed stopped at its stage; one stopped otherwise after its
  // outcome stopped at the final message.
  bool atFinal = gOutcomeKnown && strcmp(how, "failed") != 0;
  if (atFinal) {
    AppendText(line, sizeof line, " at the final message");
  } else if (gStage >= 0) {
    AppendText(line, sizeof line, " at ");
    AppendText(line, sizeof line, StagePromptName(static_cast<uint8_t>(gStage)));
  } else {
    AppendText(line, sizeof line, " before the first prompt");
  }
  AppendTargets(line, sizeof line, "; written: ", kWritten);
  AppendTargets(line, sizeof line, "; written in part: ", kWrittenInPart);
  if (!AppendTargets(line, sizeof line, "; targets not reached: ", kNotReached)) {
    AppendText(line, sizeof line, "; every target was reached");
  }
  AppendRefusedAtAPrompt(line, sizeof line);
  Diagnose(subject, line);
}

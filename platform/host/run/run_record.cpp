#include "platform/host/run/run_record.h"

#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/look_again.h"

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

int gStage = -1;             // the stage reached last, -1 before the first prompt
uint32_t gPromptsShown = 0;  // of that stage
bool gOutcomeKnown = false;
bool gPatched = false;
bool gStopped = false;  // a line said where the run stopped

Target* TargetAt(uint8_t target) { return target < gTargetCount ? &gTargets[target] : nullptr; }

}  // namespace

void StartRunRecord() {
  gTargetCount = 0;
  gStage = -1;
  gPromptsShown = 0;
  gOutcomeKnown = false;
  gPatched = false;
  gStopped = false;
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

const char* StageDiskette(uint8_t stage) { return StageDisketteName(stage); }

void StagePromptName(int stage, char* name, size_t size) {
  name[0] = 0;
  if (stage < 0 || stage >= kStageCount) {
    AppendText(name, size, "a prompt");
    return;
  }
  AppendText(name, size, "the ");
  AppendText(name, size, StageDisketteName(static_cast<uint8_t>(stage)));
  AppendText(name, size, " prompt");
}

uint32_t RecordStageReached(uint8_t stage) {
  if (gStage != stage) {
    gStage = stage;
    gPromptsShown = 0;
  }
  return ++gPromptsShown;
}

int StageReached() { return gStage; }

uint32_t StagePromptsShown() { return gPromptsShown; }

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

void RecordOutcome(bool patched) {
  gOutcomeKnown = true;
  gPatched = patched;
}

bool RunPatched() { return gOutcomeKnown && gPatched && !gStopped; }

bool RunOutcomeKnown() { return gOutcomeKnown; }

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

// The line of a run stopped at the final message (atFinal) or at stage's
// prompt.
void StoppedLine(const char* subject, const char* how, bool atFinal, int stage) {
  gStopped = true;
  char line[1024] = "";
  AppendText(line, sizeof line, how);
  if (atFinal) {
    AppendText(line, sizeof line, " at the final message");
  } else if (stage >= 0) {
    char prompt[64];
    StagePromptName(stage, prompt, sizeof prompt);
    AppendText(line, sizeof line, " at ");
    AppendText(line, sizeof line, prompt);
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

}  // namespace

// One stopped after its outcome stopped at the final message.
void ReportStoppedRun(const char* subject, const char* how) {
  StoppedLine(subject, how, gOutcomeKnown, gStage);
}

void ReportStoppedAtStage(const char* subject, const char* how, int stage) {
  StoppedLine(subject, how, false, stage);
}

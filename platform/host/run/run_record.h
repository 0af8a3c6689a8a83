// What the host knows of the run's progress, from the core's reports
// (run_account.cpp hears them): the stage reached, the targets reached and
// written, the outcome. From it the exit status, and, when a run stops part
// way (it failed, the keys ended, the console was lost, it was
// interrupted), the line on standard error that says where it stopped,
// which targets it wrote, wrote in part and never reached.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Forgets every target, stage and outcome recorded: a run starts from
// nothing, even the second of one process (as under the image fuzzer).
void StartRunRecord();

// The targets' paths, in the driver's order (a report names a target by its
// place in it), as the core will open them; the name after the drive
// letter is what a report lists. The text may change (the drive letter is
// stamped later). Handed over by the program's entry before the run.
void RecordTargetPath(const char* path);
// The target's name after its drive letter, in upper case ("QV.COM"); ""
// for a number not handed over.
const char* TargetName(uint8_t target);

// The diskette a stage asks for ("Startup Diskette"), and how a line names
// the stage's prompt ("the Startup Diskette prompt"; "a prompt" for -1).
const char* StageDiskette(uint8_t stage);
void StagePromptName(int stage, char* name, size_t size);
// The stage's prompt is about to be shown: how many times it has been so
// far in the run, this one included.
uint32_t RecordStageReached(uint8_t stage);
// The stage reached last, -1 before the first prompt, and how many times
// its prompt has been shown.
int StageReached();
uint32_t StagePromptsShown();

void RecordTargetReached(uint8_t target);
void RecordTargetWritten(uint8_t target);
void RecordTargetWrittenInPart(uint8_t target);

// The run's outcome, reported before its final message.
void RecordOutcome(bool patched);
// Whether the run reported that it patched everything, and did not stop
// after that (its last writes not flushed, say).
bool RunPatched();
// Whether the run reported its outcome.
bool RunOutcomeKnown();

// Writes the one line that says why the run stopped early: subject names the
// stream ("standard input"), how what happened to it ("ended"); the line adds
// the prompt the run stopped at (the final message once the outcome is
// known), the targets written, written in part and never reached, and the
// DISKETTEs refused at a prompt.
void ReportStoppedRun(const char* subject, const char* how);
// The same line for a run that stopped at stage's prompt, whatever came
// after it: one that failed there, or whose writes there were not flushed.
void ReportStoppedAtStage(const char* subject, const char* how, int stage);

// What the host knows of the run's progress, so that it can tell the outcome
// in its exit status and, when a run stops part way (the keys ended, the
// console was lost), say on standard error where it stopped and which targets
// it never reached.
//
// The run's texts and paths belong to the core; the program's entry hands
// them over before the run, and the console and file services report what
// they print and open.
#pragma once

#include <stdint.h>

// The final texts: printing the success text in full means the run patched
// everything; neither is a prompt.
void RecordSuccessText(const char* text);
void RecordFailureText(const char* text);
// A stage prompt and how a report names it ("the Startup Diskette prompt").
void RecordPromptText(const char* text, const char* name);
// A target path, as the core will open it; its name after the drive letter is
// what a report lists. The text may change (the drive letter is stamped later).
void RecordTargetPath(const char* path);

// The console calls this before it prints each text, and RecordTextPrinted
// once the text is all written.
void RecordTextStarted(const char* text);
void RecordTextPrinted(const char* text);

// The console calls this with every byte it writes to standard output, an
// echo included.
void RecordConsoleOutput(const char* bytes, uint32_t count);
// Whether the console's last byte left a line open on the terminal that
// standard error shows on; a diagnostic that takes the answer starts with
// a line end, and so closes the line. Safe in a signal handler.
bool TakeOpenConsoleLine();

// The file services call these for every target path opened with success,
// and for every target name written back.
void RecordTargetOpened(const char* path);
void RecordTargetWritten(const char* name);

// Whether the success text was the last text printed, and printed in full.
bool RunPatched();

// Writes the one line that says why the run stopped early: subject names the
// stream ("standard input"), how what happened to it ("ended"); the line adds
// the prompt the run stopped at, the targets written and those never opened.
// Printing the failure text in full writes such a line too.
void ReportStoppedRun(const char* subject, const char* how);

// The account of the run, built from the core's reports (platform/
// run_reports.h) and from what the host's own file services did: one line
// per target and per overlay member as its outcome is known, on standard
// error for a run; for --check the same run tells each line on standard
// output, in the conditional, and ends at a prompt shown a second time.
#pragma once

#include <stdint.h>

// Forgets every run before, as StartRunRecord does.
void StartAccount();

// The overlay members' 8-byte name fields, in the driver's order (a report
// names a member by its place in it), handed over by the program's entry.
void RecordMemberName(const char* field);

// Makes the run a check: no prompt printed, every write withheld, each line
// on standard output.
void AccountForCheck();
bool AccountIsCheck();
// Makes the check show the run's prompts and wait for a key at each, as the
// run does: a DISKETTE is a drive, whose diskette is changed at them.
void AccountCheckAtPrompts();
// Whether every prompt is answered at once, unseen: a check over images and
// folders alone.
bool AccountAnswersAtOnce();

// A refusal at start that concerns writing alone (write protection, the
// file-size limit, a loop device): a check tells it, goes on as over a
// writable copy, and exits with the refusal's status.
void AccountRefusedForWriting(const char* subject, const char* reason);

// What the file services did, for the lines that name the file and say
// why: the target opened (its name, where it was found, whether in an
// image, its length); why its open failed (found: the name is on a
// DISKETTE); where a read began (a member's place in the file); a read that
// came back short.
void AccountFileOpened(const char* name, const char* place, bool inImage, uint64_t size);
void AccountOpenFailed(bool found, const char* reason);
void AccountReadAt(uint64_t position);
void AccountShortRead(uint32_t moved, uint32_t asked);

// A write request of the loaded data moved all it asked: the line of what
// it found is told now, with the target as written, so that an interruption
// that waits for the write names it so.
void AccountWriteDone();
// The patch site the loaded data was changed at, for a write that failed:
// where it lies in the file, where in the WorkBuffer, and its length (the
// part of the replacement that fits). False when the write changes nothing
// the run found.
bool AccountChangedSite(uint64_t* fileOffset, uint16_t* workOffset, uint16_t* length);
// A write request that failed (why); newBytes of the site's length hold the
// new bytes now, when they could be read back (known).
void AccountWriteFailed(const char* why, bool known, uint16_t newBytes);

// The run is at its end: a check's last line, and the exit status.
int AccountEnd();

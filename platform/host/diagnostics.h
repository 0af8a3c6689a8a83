// The host's own explanations, on standard error, one line each in the form
// "qvpatch: SUBJECT: REASON". Standard output carries the console's bytes
// alone; these lines are what an operating system's error reports are on DOS.
#pragma once

#include <stdint.h>

// subject names what the line is about (a file, a diskette, an option);
// reason says what went wrong, in a few words. A byte of either that is not
// printable is shown escaped, as `ls -b` shows it ("\n", "\033"), so that one
// diagnostic is always one line; at a terminal the line starts a line of its
// own, even when the console's last byte (an echoed key) did not end one.
// Safe in a signal handler.
void Diagnose(const char* subject, const char* reason);

// "SUBJECT: REASON" of the last diagnostic written outside a signal
// handler, escaped as it was shown; "" before the first.
const char* LastDiagnostic();

// The console calls this with every byte it writes to standard output, an
// echo included: where its last byte leaves a line open on the file that
// standard error writes to as well, the next diagnostic starts with a line
// end, and so closes the line.
void RecordConsoleOutput(const char* bytes, uint32_t count);
// Whether the console's last byte on standard output left a line open (a
// key's echo ends none).
bool ConsoleLineOpen();

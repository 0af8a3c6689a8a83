// The course of a run on the host, moved on where the core's run passes
// through the host's console: the end of a stage, the end of a check and
// the end of the run are each done here, once. The listeners to the run's
// reports (run_account.h, run_record.h) only record and print.
#pragma once

// Forgets the run before: a run starts from nothing, even the second of
// one process.
void StartRunCourse();

// The console is about to show a text: a stage's prompt, after which the
// user may change the diskette, or the final message. The stage's writes
// end here: every image written since the last flush is flushed, once each,
// so that every account line that says a file was patched or written is on
// the medium. A flush that fails ends the run there, saying which image,
// and that the stage that wrote it was not flushed, before any further text
// or key.
void EndStage();

// A check answers each prompt at once. A prompt shown a second time for its
// stage is where a run would wait for another diskette: the check ends
// there, as a run ends.
void EndCheckAtRepeatedPrompt();

// The end of the run: every file it left open is closed, as DOS does when a
// program ends, and the process ends with the account's exit status.
[[noreturn]] void EndRun();

// The console services of every host: the text output, one key with its
// echo and the end of the run, over the console calls of host_os.h.

#include <stdint.h>
#include <string.h>

#include "platform/dos_services.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/run/host_file_services.h"
#include "platform/host/run/run_course.h"
#include "platform/host/run/run_record.h"
#include "platform/host/run_mode.h"
#include "platform/host/undo/undo_run.h"

// Bytes that arrive within this many milliseconds of the one before belong to
// the keystroke: a terminal sends an arrow key's escape sequence, a UTF-8
// character's bytes and a paste each in one burst, which a slow link may cut
// into pieces a few milliseconds apart; keys struck by hand to answer two
// prompts lie seconds apart, with a diskette changed between them.
constexpr uint32_t kKeystrokeGapMilliseconds = 100;

// how with "(why)" appended, cut to its size.
static void AppendReason(char* how, size_t size, const char* why) {
  size_t used = strlen(how);
  size_t length = strlen(why);
  if (used + length + 3 > size) {
    length = size - used - 3;
  }
  how[used] = '(';
  memcpy(how + used + 1, why, length);
  strcpy(how + used + 1 + length, ")");
}

// The console's bytes, but for a key's echo, all go out here; each is
// recorded, so that a diagnostic can start a line of its own.
static bool WriteConsole(const char* bytes, uint32_t count, const char** why) {
  RecordConsoleOutput(bytes, count);
  return HostWriteOutput(bytes, count, why);
}

// A console that can no longer be written ends the run where it would print,
// as the end of the keys does: every file is then closed and whole, and no
// further one is opened.
[[noreturn]] static void LoseConsole(const char* why) {
  HostLeaveKeyMode();
  char how[96] = "lost ";
  AppendReason(how, sizeof how, why);
  CloseEveryFile();
  ReportStoppedRun("standard output", how);
  HostEndProcess(kExitStopped);
}

// At the end of standard input no key can ever come, nor once its terminal
// hung up: the run ends here rather than prompting without end.
[[noreturn]] static void EndOfKeys(HostKeyOutcome outcome, const char* why) {
  HostLeaveKeyMode();
  CloseEveryFile();
  const char* ignored = nullptr;
  WriteConsole("\r\n", 2, &ignored);
  char how[96];
  strcpy(how, kHostEndOfKeys);
  if (outcome == kHostKeysUnreadable) {
    strcpy(how, "unreadable ");
    AppendReason(how, sizeof how, why);
  } else if (outcome == kHostHungUp) {
    strcpy(how, "hung up");
  }
  ReportStoppedRun(kHostKeysName, how);
  HostEndProcess(kExitStopped);
}

// A text ends at its '$', as DOS prints it. A check prints none of them,
// or over a drive only the prompts: its final message would be the run's.
// What the run wrote is flushed before any text (EndStage): a prompt's key
// may come with another diskette in the drive (a prompt shown again for
// the same stage too), and the final message says the run is done.
void DosPrintString(const char* text) {
  if (PromptsAnsweredAtOnce() || (TheRunMode() == kCheckRun && RunOutcomeKnown())) {
    return;
  }
  EndStage();
  uint32_t count = 0;
  while (text[count] != '$' && text[count] != 0) {
    ++count;
  }
  const char* why = nullptr;
  if (!WriteConsole(text, count, &why)) {
    LoseConsole(why);
  }
}

// At a terminal one keystroke answers one prompt; from a pipe or a file each
// byte is one key, echoed as it came. Escape, which opens an arrow or a
// function key's sequence, is not echoed at a terminal: the terminal would
// take it for the start of a control sequence and swallow the next text. A
// check's prompts are answered at once, but over a drive; one shown again
// ends a check that answers at once.
void DosReadKeyWithEcho() {
  if (PromptsAnsweredAtOnce()) {
    EndCheckAtRepeatedPrompt();
    return;
  }
  HostEnterKeyMode();
  HostKey key;
  const char* why = nullptr;
  HostKeyOutcome outcome = HostReadKey(kKeystrokeGapMilliseconds, &key, &why);
  HostLeaveKeyMode();
  if (outcome != kHostKeyStruck) {
    EndOfKeys(outcome, why);
  }
  if (key.atConsole && key.length > 0 && key.echo[0] == 0x1B) {
    key.length = 0;
  }
  RecordConsoleOutput(key.echo, key.length);
  if (key.length > 0 && !HostEchoKey(key, &why)) {
    LoseConsole(why);
  }
  TakeChangedDiskettes();
}

// An interruption ends the run by its own signal, as Unix programs end, once
// the line that says where the run stopped is out.
void HostRunInterrupted(const char* cause) {
  if (UndoInterrupted(cause)) {
    return;
  }
  FlushStageWrites();
  ReportStoppedRun(cause, "interrupted");
}

void DosTerminate() { EndRun(); }

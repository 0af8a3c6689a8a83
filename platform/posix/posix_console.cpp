// The console services on a Linux host: the text output, one key with its
// echo, the terminal's settings, job control and the end of the run.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos_services.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_file_services.h"
#include "platform/host/host_os.h"
#include "platform/host/run_record.h"

// The terminal's settings while no key is awaited, put back on every way out.
static struct termios gSavedTerminal;
static volatile sig_atomic_t gTerminalIsRaw = 0;

static void RestoreTerminal() {
  if (gTerminalIsRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalIsRaw = 0;
  }
}

static bool WriteAll(const char* bytes, size_t count) {
  NoteConsoleOutput(bytes, static_cast<uint32_t>(count));
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Appends "(reason)" to how, the reason cut to fit its size.
static void AppendReason(char* how, size_t size, int error) {
  strncat(how, "(", size - strlen(how) - 1);
  strncat(how, strerror(error), size - strlen(how) - 2);
  strcat(how, ")");
}

// A console that can no longer be written ends the run where it would print,
// as the end of the keys does: every file is then closed and whole, and no
// further one is opened.
[[noreturn]] static void LoseConsole() {
  int lost = errno;
  RestoreTerminal();
  char how[96] = "lost ";
  AppendReason(how, sizeof how, lost);
  CloseEveryFile();
  ReportStoppedRun("standard output", how);
  exit(kExitStopped);
}

void DosPrintString(const char* text) {
  const char* end = strchr(text, '$');
  RecordTextStarted(text);
  if (!WriteAll(text, end != nullptr ? static_cast<size_t>(end - text) : strlen(text))) {
    LoseConsole();
  }
  RecordTextPrinted(text);
}

static void EnterKeyMode() {
  struct termios raw = gSavedTerminal;
  // One key, no Enter needed; the program writes the echo itself, and Enter
  // stays a carriage return as on DOS.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // What was typed before the prompt appeared is dropped in the same call, so
  // that a key struck once key mode shows is never lost.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
    gTerminalIsRaw = 1;
  }
}

static void LeaveOnSignal(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A terminal that hangs up is a lost console: its reads end and its writes
// fail from now on, so the run ends at its next key or print, as when a pipe
// closes, rather than part way through a file.
static void HangUp(int signalNumber) {
  (void)signalNumber;
  RestoreTerminal();
}

// Ctrl-Z: the terminal as the shell expects it, then the stop itself. The
// signal is blocked while its handler runs, so it must be unblocked for the
// default action to stop the process here; once continued, the settings the
// user may have changed meanwhile are the ones to restore later, and the key
// is awaited in key mode again.
static void StopOnSignal(int signalNumber) {
  int savedErrno = errno;
  bool awaitingKey = gTerminalIsRaw != 0;
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signalNumber);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  kill(getpid(), signalNumber);  // returns once continued
  signal(signalNumber, StopOnSignal);
  if (awaitingKey && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
    EnterKeyMode();
  }
  errno = savedErrno;
}

// A signal that the program was started with ignored stays ignored, as a
// shell without job control ignores Ctrl-C for a job run in the background.
static void Catch(int signalNumber, void (*handler)(int)) {
  if (signal(signalNumber, handler) == SIG_IGN) {
    signal(signalNumber, SIG_IGN);
  }
}

static void CatchSignals() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  const int leaving[] = {SIGINT, SIGTERM, SIGQUIT};
  for (int signalNumber : leaving) {
    Catch(signalNumber, LeaveOnSignal);
  }
  Catch(SIGHUP, HangUp);
  Catch(SIGTSTP, StopOnSignal);
}

// The signals that end the run, by their default action or by the handler set
// at a terminal (where a hang-up ends it at its next print instead). Blocked,
// one that comes is kept pending and delivered once the mask is put back.
static sigset_t gMaskBeforeHold;

void HostHoldInterrupts() {
  const int ending[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : ending) {
    sigaddset(&held, signalNumber);
  }
  sigprocmask(SIG_BLOCK, &held, &gMaskBeforeHold);
}

void HostReleaseInterrupts() { sigprocmask(SIG_SETMASK, &gMaskBeforeHold, nullptr); }

// At the end of standard input no key can ever come: the run ends here
// rather than prompting without end.
[[noreturn]] static void EndOfKeys(ssize_t got) {
  int error = errno;
  RestoreTerminal();
  WriteAll("\r\n", 2);
  char how[96] = "ended";
  if (got < 0) {
    strcpy(how, "unreadable ");
    AppendReason(how, sizeof how, error);
  }
  ReportStoppedRun("standard input", how);
  exit(kExitStopped);
}

static ssize_t ReadKeyBytes(char* bytes, size_t count) {
  ssize_t got;
  do {
    got = read(STDIN_FILENO, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Bytes that arrive within this many milliseconds of the one before belong to
// the keystroke: a terminal sends an arrow key's escape sequence, a UTF-8
// character's bytes and a paste each in one burst, which a slow link may cut
// into pieces a few milliseconds apart; keys struck by hand to answer two
// prompts lie seconds apart, with a diskette changed between them.
constexpr int kKeystrokeGapMilliseconds = 100;

// The most bytes of one keystroke that its echo can use: one UTF-8 character.
constexpr size_t kEchoBytes = 4;

// Reads what follows the keystroke's first byte until the terminal is quiet;
// keeps in key up to kEchoBytes of it, and gives their count.
static size_t DrainKeystroke(char* key) {
  size_t kept = 1;
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, kKeystrokeGapMilliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (input.revents & POLLIN) == 0) {
      return kept;
    }
    char chunk[256];
    ssize_t got = ReadKeyBytes(chunk, sizeof chunk);
    if (got <= 0) {
      return kept;
    }
    for (ssize_t i = 0; i < got && kept < kEchoBytes; ++i) {
      key[kept++] = chunk[i];
    }
  }
}

// The echo of a keystroke: its first character, which is one byte or, for a
// UTF-8 character that arrived whole, all of its bytes. An escape sequence
// (an arrow or function key) is not echoed: a terminal would take the lone
// escape for the start of a control sequence and swallow the next text.
static size_t EchoLength(const char* key, size_t count) {
  unsigned char lead = static_cast<unsigned char>(key[0]);
  if (lead == 0x1B) {
    return 0;
  }
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  if (length > count || lead > 0xF4) {
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) {
      return 1;
    }
  }
  return length;
}

// On a terminal one keystroke answers one prompt: what was typed before the
// prompt appeared is dropped, and so is everything that arrives with the key.
// From a pipe or a file each byte is one key.
void DosReadKeyWithEcho() {
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (terminal) {
    CatchSignals();
    EnterKeyMode();
  }
  char key[kEchoBytes];
  ssize_t got = ReadKeyBytes(key, 1);
  if (got != 1) {
    EndOfKeys(got);
  }
  size_t echo = 1;
  if (terminal) {
    echo = EchoLength(key, DrainKeystroke(key));
  }
  RestoreTerminal();
  if (!WriteAll(key, echo)) {
    LoseConsole();
  }
}

bool HostErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void DosTerminate() {
  RestoreTerminal();
  CloseEveryFile();
  exit(RunPatched() ? kExitPatched : kExitStopped);
}

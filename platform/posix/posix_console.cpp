// The console calls on a Linux host: standard output's bytes, one keystroke,
// the terminal's settings, the signals that interrupt a run, job control and
// the end of the process.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host_os.h"

// The terminal's settings while no key is awaited, put back on every way out.
static struct termios gSavedTerminal;
static volatile sig_atomic_t gTerminalIsRaw = 0;

// Set once the terminal has hung up: nothing is printed any more.
static volatile sig_atomic_t gHungUp = 0;

static void RestoreTerminal() {
  if (gTerminalIsRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalIsRaw = 0;
  }
}

static void CatchInterrupts();

bool HostWriteOutput(const char* bytes, uint32_t count, const char** why) {
  CatchInterrupts();
  if (gHungUp) {
    *why = "hung up";
    return false;
  }
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      *why = strerror(errno);
      return false;
    }
    bytes += written;
    count -= static_cast<uint32_t>(written);
  }
  return true;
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

static const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGQUIT";
  }
}

// While a write request is held, the signal that ends the run is only noted:
// the release takes it, once the request is done.
static volatile sig_atomic_t gHolding = 0;
static volatile sig_atomic_t gHeldSignal = 0;

// Never during a write request: the hold keeps the signal until its end.
static void LeaveOnSignal(int signalNumber) {
  if (gHolding) {
    if (gHeldSignal == 0) {
      gHeldSignal = signalNumber;
    }
    return;
  }
  RestoreTerminal();
  HostRunInterrupted(SignalName(signalNumber));
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A terminal that hangs up is a lost console, even one told so while still
// there: the run ends at the key awaited (HostReadKey waits for the hang-up
// too) or at its next print, as when a pipe closes, rather than part way
// through a file.
static void HangUp(int signalNumber) {
  (void)signalNumber;
  RestoreTerminal();
  gHungUp = 1;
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

// The interruptions, caught at the run's first print, key or write, so that
// they say where the run stopped; wherever the keys come from. A hang-up is
// one too until a terminal's first prompt makes it a lost console.
static void CatchInterrupts() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  const int leaving[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
  for (int signalNumber : leaving) {
    Catch(signalNumber, LeaveOnSignal);
  }
}

// A terminal's hang-up and Ctrl-Z, caught at its first prompt.
static void CatchTerminalSignals() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  Catch(SIGHUP, HangUp);
  Catch(SIGTSTP, StopOnSignal);
}

// The signals that end the run are caught first, so that one that comes
// while held reaches the handler, which only notes it; no system call is
// made for a hold, which every write request takes.
void HostHoldInterrupts() {
  CatchInterrupts();
  gHolding = 1;
}

void HostReleaseInterrupts() {
  gHolding = 0;
  int held = gHeldSignal;
  if (held != 0) {
    gHeldSignal = 0;
    LeaveOnSignal(held);
  }
}

static ssize_t ReadKeyBytes(char* bytes, size_t count) {
  ssize_t got;
  do {
    got = read(STDIN_FILENO, bytes, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// The most bytes of one keystroke that its echo can use: one UTF-8 character.
constexpr size_t kEchoBytes = 4;

// Reads what follows the keystroke's first byte until the terminal is quiet;
// keeps in key up to kEchoBytes of it, and gives their count.
static size_t DrainKeystroke(uint32_t gapMilliseconds, char* key) {
  size_t kept = 1;
  for (;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, static_cast<int>(gapMilliseconds));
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
// UTF-8 character that arrived whole, all of its bytes.
static size_t EchoLength(const char* key, size_t count) {
  unsigned char lead = static_cast<unsigned char>(key[0]);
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

void HostWriteError(const char* bytes, uint32_t count) {
  ssize_t written;
  do {
    written = write(STDERR_FILENO, bytes, count);
  } while (written < 0 && errno == EINTR);
}

bool HostErrorSharesOutput() {
  struct stat error;
  struct stat output;
  return fstat(STDERR_FILENO, &error) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
         error.st_dev == output.st_dev && error.st_ino == output.st_ino;
}

// Whether standard input is a terminal, found at each HostEnterKeyMode.
static bool gAtTerminal = false;

void HostEnterKeyMode() {
  CatchInterrupts();
  gAtTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (gAtTerminal) {
    CatchTerminalSignals();
    EnterKeyMode();
  }
}

void HostLeaveKeyMode() { RestoreTerminal(); }

// On a terminal one keystroke answers one prompt: what was typed before the
// prompt appeared is dropped, and so is everything that arrives with the key.
// Waits until the terminal has a byte to read or hangs up (true). The
// hang-up is let in only while the wait lasts, so that none comes between
// the check of it and the wait.
static bool AwaitKeyOrHangUp() {
  sigset_t hangUp;
  sigset_t before;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  sigprocmask(SIG_BLOCK, &hangUp, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGHUP);
  for (;;) {
    if (gHungUp) {
      break;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, &waiting) >= 0 || errno != EINTR) {
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return gHungUp != 0;
}

HostKeyOutcome HostReadKey(uint32_t gapMilliseconds, HostKey* key, const char** why) {
  if (gAtTerminal && AwaitKeyOrHangUp()) {
    return kHostHungUp;
  }
  ssize_t got = ReadKeyBytes(key->echo, 1);
  if (got < 0) {
    *why = strerror(errno);
    return kHostKeysUnreadable;
  }
  if (got == 0) {
    return kHostKeysEnded;
  }
  key->atConsole = gAtTerminal;
  key->length = 1;
  if (gAtTerminal) {
    key->length =
        static_cast<uint32_t>(EchoLength(key->echo, DrainKeystroke(gapMilliseconds, key->echo)));
  }
  return kHostKeyStruck;
}

// Keys typed or piped in, which Ctrl-C can end.
const char kHostPromptAgainAdvice[] = "Ctrl-C ends the run, with nothing more written";
const char kHostKeysName[] = "standard input";
const char kHostEndOfKeys[] = "ended";

bool HostEchoKey(const HostKey& key, const char** why) {
  return HostWriteOutput(key.echo, key.length, why);
}

void HostEndProcess(int status) { exit(status); }

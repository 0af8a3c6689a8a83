// The console services on a Linux host: the text output, one key with its
// echo, the terminal's settings and the end of the run.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos_services.h"

static void WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // a console that cannot be written loses its text, as on DOS
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void DosPrintString(const char* text) {
  const char* end = strchr(text, '$');
  WriteAll(text, end != nullptr ? static_cast<size_t>(end - text) : strlen(text));
}

// The terminal's settings while no key is awaited, put back on every way out.
static struct termios gSavedTerminal;
static volatile sig_atomic_t gTerminalIsRaw = 0;

static void RestoreTerminal() {
  if (gTerminalIsRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalIsRaw = 0;
  }
}

static void EnterKeyMode() {
  struct termios raw = gSavedTerminal;
  // One key, no Enter needed; the program writes the echo itself, and Enter
  // stays a carriage return as on DOS.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    gTerminalIsRaw = 1;
  }
}

static void LeaveOnSignal(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

static void StopOnSignal(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  // Continued: wait for the key in key mode again.
  signal(signalNumber, StopOnSignal);
  EnterKeyMode();
}

static void CatchSignals() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  const int leaving[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signalNumber : leaving) {
    signal(signalNumber, LeaveOnSignal);
  }
  signal(SIGTSTP, StopOnSignal);
}

// At the end of standard input no key can ever come: the run ends here
// rather than prompting without end.
[[noreturn]] static void EndOfKeys() {
  WriteAll("\r\n", 2);
  exit(1);
}

void DosReadKeyWithEcho() {
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (terminal) {
    CatchSignals();
    EnterKeyMode();
  }
  char key;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  RestoreTerminal();
  if (got != 1) {
    EndOfKeys();
  }
  WriteAll(&key, 1);
}

void DosTerminate() {
  RestoreTerminal();
  exit(0);
}

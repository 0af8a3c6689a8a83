// The console services on Windows: the text output as bytes, one key with
// its echo, the console's input mode and the end of the run.

#include <windows.h>

#include "platform/dos_services.h"
#include "platform/host/exit_status.h"

static void WriteAll(const char* bytes, uint32_t count) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(output, bytes, count, &written, nullptr) || written == 0) {
      return;  // a console that cannot be written loses its text, as on DOS
    }
    bytes += written;
    count -= written;
  }
}

void DosPrintString(const char* text) {
  uint32_t count = 0;
  while (text[count] != '$' && text[count] != 0) {
    ++count;
  }
  WriteAll(text, count);
}

// The console's input mode while no key is awaited, put back on every way
// out: the key's return, the end of the run, Ctrl-C, Ctrl-Break and the
// closing of the window (each of those arrives on a thread of its own).
static HANDLE gKeyboard = INVALID_HANDLE_VALUE;
static DWORD gSavedMode = 0;
static volatile LONG gModeChanged = 0;

static void RestoreConsoleMode() {
  if (InterlockedExchange(&gModeChanged, 0) != 0) {
    SetConsoleMode(gKeyboard, gSavedMode);
  }
}

// Ctrl-C and Ctrl-Break end the run as Windows ends any console program
// interrupted so; a closed window is a lost console. The status is set here
// rather than left to the system, whose default differs between versions.
static BOOL WINAPI LeaveOnControl(DWORD event) {
  RestoreConsoleMode();
  bool interrupted = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  ExitProcess(interrupted ? STATUS_CONTROL_C_EXIT : static_cast<UINT>(kExitStopped));
}

static void EnterKeyMode(HANDLE keyboard) {
  static bool handlerSet = false;
  if (!handlerSet) {
    handlerSet = SetConsoleCtrlHandler(LeaveOnControl, TRUE) != 0;
  }
  gKeyboard = keyboard;
  // One key, no Enter needed; the program writes the echo itself. Ctrl-C
  // stays a signal rather than a key.
  DWORD keyMode = (gSavedMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(keyboard, keyMode)) {
    InterlockedExchange(&gModeChanged, 1);
  }
}

// The character of the next key struck at the console, in the console's
// code page, as DOS would echo it; false when the console cannot be read.
static bool ReadConsoleKey(HANDLE keyboard, char* key) {
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(keyboard, &record, 1, &got) || got != 1) {
      return false;
    }
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    // Key releases, and keys such as Shift that give no character, are not keys here.
    if (record.EventType != KEY_EVENT || !event.bKeyDown || event.uChar.UnicodeChar == 0) {
      continue;
    }
    WCHAR character = event.uChar.UnicodeChar;
    if (WideCharToMultiByte(GetConsoleOutputCP(), 0, &character, 1, key, 1, nullptr, nullptr) !=
        1) {
      *key = '?';
    }
    return true;
  }
}

// At the end of standard input no key can ever come: the run ends here
// rather than prompting without end.
[[noreturn]] static void EndOfKeys() {
  WriteAll("\r\n", 2);
  ExitProcess(kExitStopped);
}

void DosReadKeyWithEcho() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char key = 0;
  bool got;
  if (GetConsoleMode(input, &gSavedMode)) {
    EnterKeyMode(input);
    got = ReadConsoleKey(input, &key);
    RestoreConsoleMode();
  } else {
    DWORD count = 0;
    got = ReadFile(input, &key, 1, &count, nullptr) && count == 1;
  }
  if (!got) {
    EndOfKeys();
  }
  WriteAll(&key, 1);
}

void DosTerminate() {
  RestoreConsoleMode();
  ExitProcess(kExitPatched);
}

// The console calls on Windows: standard output's bytes, one keystroke, the
// console's input mode, the control events that interrupt a run and the end
// of the process.

#include <windows.h>

#include <string.h>

#include "platform/host/host_os.h"
#include "platform/windows/system_reason.h"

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

// Held by the run while a write request is in progress. Ctrl-C and
// Ctrl-Break take it before they end the run, so that a file is never left
// with part of a request, and never give it back.
static SRWLOCK gWriteRequest = SRWLOCK_INIT;

// Ctrl-C and Ctrl-Break end the run as Windows ends any console program
// interrupted so; the status is set here rather than left to the default
// handling, which under wine ends the process with status 0.
//
// A closed window is a lost console: its reads end and its writes fail from
// now on, so the run ends with status 1 at its next key or print, as when a
// pipe closes, rather than part way through a file. The system ends the
// process once this handler returns, so it waits for the run to get there
// (a few milliseconds; the system allows seconds).
static BOOL WINAPI LeaveOnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    AcquireSRWLockExclusive(&gWriteRequest);
    RestoreConsoleMode();
    HostRunInterrupted(event == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break");
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  RestoreConsoleMode();
  Sleep(INFINITE);
  return TRUE;
}

// Set at the run's first print, prompt or write, as on Linux, before the
// default handling could end the run without its line or part way through a
// request.
static void CatchControlEvents() {
  static bool handlerSet = false;
  if (!handlerSet) {
    handlerSet = SetConsoleCtrlHandler(LeaveOnControl, TRUE) != 0;
  }
}

void HostHoldInterrupts() {
  CatchControlEvents();
  AcquireSRWLockExclusive(&gWriteRequest);
}

void HostReleaseInterrupts() { ReleaseSRWLockExclusive(&gWriteRequest); }

static bool WriteAll(const char* bytes, uint32_t count, DWORD* error) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(output, bytes, count, &written, nullptr) || written == 0) {
      *error = GetLastError();
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

void HostWriteError(const char* bytes, uint32_t count) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, count, &written, nullptr);
}

// Two consoles are one; two files are one when their volume and index
// agree, as the system tells them.
bool HostErrorSharesOutput() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(error, &mode) != 0 && GetConsoleMode(output, &mode) != 0) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION errorFile;
  BY_HANDLE_FILE_INFORMATION outputFile;
  return GetFileInformationByHandle(error, &errorFile) != 0 &&
         GetFileInformationByHandle(output, &outputFile) != 0 &&
         errorFile.dwVolumeSerialNumber == outputFile.dwVolumeSerialNumber &&
         errorFile.nFileIndexHigh == outputFile.nFileIndexHigh &&
         errorFile.nFileIndexLow == outputFile.nFileIndexLow;
}

bool HostWriteOutput(const char* bytes, uint32_t count, const char** why) {
  CatchControlEvents();
  DWORD error = 0;
  if (!WriteAll(bytes, count, &error)) {
    *why = SystemReason(error);
    return false;
  }
  return true;
}

static void EnterKeyMode(HANDLE keyboard) {
  CatchControlEvents();
  gKeyboard = keyboard;
  // One key, no Enter needed; the program writes the echo itself, and Ctrl-C
  // stays an interruption rather than a key.
  DWORD keyMode = (gSavedMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (SetConsoleMode(keyboard, keyMode)) {
    InterlockedExchange(&gModeChanged, 1);
  }
  // What was typed before the prompt appeared is dropped, so that a key
  // struck once the prompt shows answers it. A console fed from a terminal
  // (wine's) takes in what the terminal holds only while a program waits on
  // it: the short wait lets it do so first.
  WaitForSingleObject(keyboard, 50);
  FlushConsoleInputBuffer(keyboard);
}

// A key that answers a prompt: pressed, and not a Shift, Ctrl, Alt, Windows
// or lock key held or toggled on its own.
static bool IsKeystroke(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
    return false;
  }
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

// Events that arrive within the gap of the one before belong to the
// keystroke (a paste, a key held down).
static void DrainKeystroke(HANDLE keyboard, DWORD gapMilliseconds) {
  while (WaitForSingleObject(keyboard, gapMilliseconds) == WAIT_OBJECT_0) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(keyboard, &record, 1, &got) || got == 0) {
      return;
    }
  }
}

// Reads one keystroke at the console and gives its character, or none (0)
// for a key without one (an arrow, a function key). A character beyond the
// first 65,536 comes as two halves, each of an event of its own.
static bool ReadConsoleKeystroke(HANDLE keyboard, DWORD gapMilliseconds, WCHAR* character,
                                 uint32_t* length, DWORD* error) {
  INPUT_RECORD record;
  do {
    DWORD got = 0;
    if (!ReadConsoleInputW(keyboard, &record, 1, &got) || got != 1) {
      *error = GetLastError();
      return false;
    }
  } while (!IsKeystroke(record));
  character[0] = record.Event.KeyEvent.uChar.UnicodeChar;
  *length = character[0] != 0 ? 1 : 0;
  if (IS_HIGH_SURROGATE(character[0])) {
    // The other half is the next key pressed, after the first half's release.
    *length = 0;
    DWORD got = 0;
    while (WaitForSingleObject(keyboard, gapMilliseconds) == WAIT_OBJECT_0 &&
           ReadConsoleInputW(keyboard, &record, 1, &got) && got == 1) {
      if (IsKeystroke(record)) {
        character[1] = record.Event.KeyEvent.uChar.UnicodeChar;
        *length = IS_LOW_SURROGATE(character[1]) ? 2 : 0;
        break;
      }
    }
  }
  DrainKeystroke(keyboard, gapMilliseconds);
  return true;
}

// Whether standard input is a console, found at each HostEnterKeyMode.
static bool gAtConsole = false;

void HostEnterKeyMode() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  gAtConsole = GetConsoleMode(input, &gSavedMode) != 0;
  if (gAtConsole) {
    EnterKeyMode(input);
  }
}

void HostLeaveKeyMode() { RestoreConsoleMode(); }

// Keys at a console come as characters, given in UTF-8; from a pipe or a
// file as bytes.
HostKeyOutcome HostReadKey(uint32_t gapMilliseconds, HostKey* key, const char** why) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD error = 0;
  key->atConsole = gAtConsole;
  if (gAtConsole) {
    WCHAR character[2];
    uint32_t length = 0;
    if (!ReadConsoleKeystroke(input, gapMilliseconds, character, &length, &error)) {
      *why = SystemReason(error);
      return error != 0 ? kHostKeysUnreadable : kHostKeysEnded;
    }
    int count = length == 0 ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, character, static_cast<int>(length),
                                                  key->echo, sizeof key->echo, nullptr, nullptr);
    key->length = count > 0 ? static_cast<uint32_t>(count) : 0;
    return kHostKeyStruck;
  }
  DWORD count = 0;
  if (!ReadFile(input, key->echo, 1, &count, nullptr)) {
    error = GetLastError();
    // A pipe whose writer has gone has simply ended.
    if (error == ERROR_BROKEN_PIPE) {
      return kHostKeysEnded;
    }
    *why = SystemReason(error);
    return kHostKeysUnreadable;
  }
  key->length = 1;
  return count == 1 ? kHostKeyStruck : kHostKeysEnded;
}

// Keys typed or piped in, which Ctrl-C can end.
const char kHostPromptAgainAdvice[] = "Ctrl-C ends the run, with nothing more written";
const char kHostKeysName[] = "standard input";
const char kHostEndOfKeys[] = "ended";

// To a console the key's character itself, whatever its code page; elsewhere
// its bytes.
bool HostEchoKey(const HostKey& key, const char** why) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  WCHAR character[2];
  int length = 0;
  if (key.atConsole && GetConsoleMode(output, &mode)) {
    length = MultiByteToWideChar(CP_UTF8, 0, key.echo, static_cast<int>(key.length), character, 2);
  }
  if (length > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(output, character, static_cast<DWORD>(length), &written, nullptr)) {
      *why = SystemReason(GetLastError());
      return false;
    }
    return true;
  }
  return HostWriteOutput(key.echo, key.length, why);
}

void HostEndProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

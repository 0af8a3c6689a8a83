// The console services on Windows: the text output as bytes, one keystroke
// with its echo, the console's input mode and the end of the run.

#include <windows.h>

#include <string.h>

#include "platform/dos_services.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_file_services.h"
#include "platform/host/host_os.h"
#include "platform/host/run_record.h"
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
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  RestoreConsoleMode();
  Sleep(INFINITE);
  return TRUE;
}

// Set at the first prompt at a console, or at the first write when the keys
// come from elsewhere, before the default handling could end a request.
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
  NoteConsoleOutput(bytes, count);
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

// Appends "(reason)" to how, cut to its size.
static void AppendReason(char* how, size_t size, DWORD error) {
  size_t used = strlen(how);
  const char* reason = SystemReason(error);
  size_t length = strlen(reason);
  if (used + length + 3 < size) {
    how[used] = '(';
    memcpy(how + used + 1, reason, length);
    strcpy(how + used + 1 + length, ")");
  }
}

// A console that can no longer be written ends the run where it would print,
// as the end of the keys does: every file is then closed and whole, and no
// further one is opened.
[[noreturn]] static void LoseConsole(DWORD error) {
  RestoreConsoleMode();
  char how[96] = "lost ";
  AppendReason(how, sizeof how, error);
  CloseEveryFile();
  ReportStoppedRun("standard output", how);
  ExitProcess(kExitStopped);
}

void DosPrintString(const char* text) {
  uint32_t count = 0;
  while (text[count] != '$' && text[count] != 0) {
    ++count;
  }
  RecordTextStarted(text);
  DWORD error = 0;
  if (!WriteAll(text, count, &error)) {
    LoseConsole(error);
  }
  RecordTextPrinted(text);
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

// Events that arrive within this many milliseconds of the one before belong
// to the keystroke (a paste, a key held down); keys struck by hand to
// answer two prompts lie seconds apart, with a diskette changed between them.
constexpr DWORD kKeystrokeGapMilliseconds = 100;

static void DrainKeystroke(HANDLE keyboard) {
  while (WaitForSingleObject(keyboard, kKeystrokeGapMilliseconds) == WAIT_OBJECT_0) {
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
static bool ReadConsoleKeystroke(HANDLE keyboard, WCHAR* character, uint32_t* length,
                                 DWORD* error) {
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
    while (WaitForSingleObject(keyboard, kKeystrokeGapMilliseconds) == WAIT_OBJECT_0 &&
           ReadConsoleInputW(keyboard, &record, 1, &got) && got == 1) {
      if (IsKeystroke(record)) {
        character[1] = record.Event.KeyEvent.uChar.UnicodeChar;
        *length = IS_LOW_SURROGATE(character[1]) ? 2 : 0;
        break;
      }
    }
  }
  DrainKeystroke(keyboard);
  return true;
}

// The echo of a keystroke's character, nothing for Escape, which a terminal
// would take for the start of a control sequence: to a console as the
// character itself, whatever its code page; elsewhere in UTF-8.
static bool Echo(const WCHAR* character, uint32_t length, DWORD* error) {
  if (length == 0 || character[0] == 0x1B) {
    return true;
  }
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(output, &mode)) {
    // The echo ends a line only when it is a line feed.
    char last = character[length - 1] == L'\n' ? '\n' : ' ';
    NoteConsoleOutput(&last, 1);
    DWORD written = 0;
    if (!WriteConsoleW(output, character, length, &written, nullptr)) {
      *error = GetLastError();
      return false;
    }
    return true;
  }
  char bytes[8];
  int count = WideCharToMultiByte(CP_UTF8, 0, character, static_cast<int>(length), bytes,
                                  sizeof bytes, nullptr, nullptr);
  return count <= 0 || WriteAll(bytes, static_cast<uint32_t>(count), error);
}

// At the end of standard input no key can ever come: the run ends here
// rather than prompting without end.
[[noreturn]] static void EndOfKeys(DWORD error) {
  RestoreConsoleMode();
  DWORD ignored;
  WriteAll("\r\n", 2, &ignored);
  char how[96] = "ended";
  if (error != 0) {
    strcpy(how, "unreadable ");
    AppendReason(how, sizeof how, error);
  }
  ReportStoppedRun("standard input", how);
  ExitProcess(kExitStopped);
}

// At a console one keystroke answers one prompt; from a pipe or a file each
// byte is one key, echoed as it came.
void DosReadKeyWithEcho() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD error = 0;
  if (GetConsoleMode(input, &gSavedMode)) {
    EnterKeyMode(input);
    WCHAR character[2];
    uint32_t length = 0;
    bool got = ReadConsoleKeystroke(input, character, &length, &error);
    RestoreConsoleMode();
    if (!got) {
      EndOfKeys(error);
    }
    if (!Echo(character, length, &error)) {
      LoseConsole(error);
    }
    return;
  }
  char key;
  DWORD count = 0;
  if (!ReadFile(input, &key, 1, &count, nullptr)) {
    error = GetLastError();
    // A pipe whose writer has gone has simply ended.
    EndOfKeys(error == ERROR_BROKEN_PIPE ? 0 : error);
  }
  if (count != 1) {
    EndOfKeys(0);
  }
  if (!WriteAll(&key, 1, &error)) {
    LoseConsole(error);
  }
}

bool HostErrorIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void DosTerminate() {
  RestoreConsoleMode();
  CloseEveryFile();
  ExitProcess(RunPatched() ? kExitPatched : kExitStopped);
}

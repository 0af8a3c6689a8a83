// The Windows program's entry: the wide command line, in UTF-8 for the
// shared host code, and the standard streams as bytes.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "platform/host/host_os.h"
#include "platform/host/program/host_program.h"

// The command line as a Command Prompt user types it. A folder is typed
// quoted with its closing backslash, "C:\My Folder\", and the C runtime's
// rules take that backslash for an escape of the quote, which would then run
// on into the next argument. No Windows name holds a quote: each quote that
// an odd run of backslashes escapes gets one backslash more, which makes it
// a quote that ends (or starts) a quoted part, after a backslash.
static LPWSTR CommandLineAsTyped() {
  LPCWSTR typed = GetCommandLineW();
  size_t length = wcslen(typed);
  LPWSTR line =
      static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (2 * length + 1) * sizeof(WCHAR)));
  size_t used = 0;
  size_t backslashes = 0;
  for (size_t i = 0; line != nullptr && i <= length; ++i) {
    if (typed[i] == L'"' && backslashes % 2 == 1) {
      line[used++] = L'\\';
    }
    backslashes = typed[i] == L'\\' ? backslashes + 1 : 0;
    line[used++] = typed[i];
  }
  return line;
}

// An argument as a Command Prompt user means it: "/?" asks for the usage, as
// of any Windows program, where options may still stand (before a "--"), and
// a folder's closing backslash is dropped, but at a drive's root ("C:\").
static void TakeAsTyped(char* argument, bool optionsEnded) {
  size_t length = strlen(argument);
  if (strcmp(argument, "/?") == 0 && !optionsEnded) {
    strcpy(argument, "-h");
  } else if (length > 1 && argument[length - 1] == '\\' && argument[length - 2] != ':') {
    argument[length - 1] = 0;
  }
}

int main() {
  if (!HostStartProcess()) {
    return kExitRefused;
  }
  // The texts carry their own line ends; none is added.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  LPWSTR typed = CommandLineAsTyped();
  LPWSTR* wide = typed != nullptr ? CommandLineToArgvW(typed, &count) : nullptr;
  if (wide == nullptr || count < 1) {
    return kExitRefused;
  }
  // Each argument once in UTF-8, kept for the whole run, and a null after
  // the last, as C's argv has: getopt looks there for an option's argument.
  char** arguments =
      static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, sizeof(char*) * (count + 1)));
  bool optionsEnded = false;
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    arguments[i] = bytes > 0 ? static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes)) : nullptr;
    if (arguments[i] == nullptr ||
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arguments[i], bytes, nullptr, nullptr) == 0) {
      return kExitRefused;
    }
    TakeAsTyped(arguments[i], optionsEnded);
    optionsEnded = optionsEnded || (i > 0 && strcmp(arguments[i], "--") == 0);
  }
  if (arguments == nullptr) {
    return kExitRefused;
  }
  arguments[count] = nullptr;
  return RunHostProgram(count, arguments);
}

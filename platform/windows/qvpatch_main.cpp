// The Windows program's entry: the wide command line, in UTF-8 for the
// shared host code, and the standard streams as bytes.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host_os.h"
#include "platform/host/host_program.h"

// An argument as a Command Prompt user means it. "/?" asks for the usage, as
// of any Windows program. A folder typed quoted with its closing backslash,
// "C:\My Folder\", reaches the program with a quote for that backslash,
// which the C runtime's rules take for an escaped quote; no Windows name
// holds a quote, so a last quote can only be that backslash. It is dropped,
// but where the folder is a drive's root ("C:\").
static void TakeAsTyped(char* argument) {
  size_t length = strlen(argument);
  if (strcmp(argument, "/?") == 0) {
    strcpy(argument, "-h");
  } else if (length > 0 && argument[length - 1] == '"') {
    bool root = length == 1 || argument[length - 2] == ':';
    argument[length - 1] = root ? '\\' : 0;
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
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count < 1) {
    return kExitRefused;
  }
  // Each argument once in UTF-8, kept for the whole run.
  char** arguments = static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, sizeof(char*) * count));
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    arguments[i] = bytes > 0 ? static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes)) : nullptr;
    if (arguments[i] == nullptr ||
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arguments[i], bytes, nullptr, nullptr) == 0) {
      return kExitRefused;
    }
    TakeAsTyped(arguments[i]);
  }
  if (arguments == nullptr) {
    return kExitRefused;
  }
  return RunHostProgram(count - 1, arguments + 1);
}

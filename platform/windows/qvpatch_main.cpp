// The Windows program's entry: the wide command line, in UTF-8 for the
// shared host code, and the standard streams as bytes.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include "platform/host/host_os.h"
#include "platform/host/host_program.h"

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
  }
  if (arguments == nullptr) {
    return kExitRefused;
  }
  return RunHostProgram(count, arguments);
}

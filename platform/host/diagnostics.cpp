#include "platform/host/diagnostics.h"

#include <stdint.h>

#include "platform/host/host_os.h"

// Appends text to line, leaving room for the line's end.
static void Append(char* line, uint32_t size, uint32_t* used, const char* text) {
  while (*text != 0 && *used + 1 < size) {
    line[(*used)++] = *text++;
  }
}

// One write, so that a line never mixes with another, not even with one
// written by a signal handler meanwhile.
void Diagnose(const char* subject, const char* reason) {
  char line[3 * kHostPathMax];
  uint32_t used = 0;
  Append(line, sizeof line, &used, "qvpatch: ");
  Append(line, sizeof line, &used, subject);
  Append(line, sizeof line, &used, ": ");
  Append(line, sizeof line, &used, reason);
  line[used++] = '\n';
  HostWriteError(line, used);
}

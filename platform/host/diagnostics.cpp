#include "platform/host/diagnostics.h"

#include <stdio.h>

void Diagnose(const char* subject, const char* reason) {
  fprintf(stderr, "qvpatch: %s: %s\n", subject, reason);
  fflush(stderr);
}

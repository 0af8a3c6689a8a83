/*
 * Appends in place, so buffer must hold a terminated text beforehand.
 */
#include "platform/host/ascii_text.h"

#include <string.h>

void AppendText(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  // Keeps a byte for the terminator: size 8 holds 7 characters.
  while (*text != 0 && used + 1 < size) {
    buffer[used++] = *text++;
  }
  buffer[used] = 0;
}

void AppendUpperCase(char* buffer, size_t size, const char* text) {
  size_t start = strlen(buffer);
  AppendText(buffer, size, text);
  for (char* c = buffer + start; *c != 0; ++c) {
    *c = UpperAscii(*c);
  }
}

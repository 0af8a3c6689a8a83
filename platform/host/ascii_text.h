// Short texts as the host builds them for its diagnostics and compares
// names: ASCII only, every other byte taken as it is, as DOS does.
#pragma once

#include <stddef.h>

// a to z in upper case; every other byte as it is.
inline char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends text to the NUL-terminated text in buffer, cut to its size.
void AppendText(char* buffer, size_t size, const char* text);

// The same, in upper case.
void AppendUpperCase(char* buffer, size_t size, const char* text);

// The six overlay members, in the order in which they are patched.
#pragma once

#include <stdint.h>

// Six 8-byte, space-filled name fields, then one 0 byte.
extern const char kMemberNameList[49];

// Sets the cursor before the list.
void ResetMemberNames();

// Moves the cursor to the next name field and hands it back in place;
// false at the end of the list.
bool NextMemberName(const char** name);

// What the host says of the overlay file's members: the same words for a
// run's account and for --check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "driver/member_names.h"
#include "fileio/overlay_directory.h"

// The member's name without its padding spaces.
void MemberName(uint16_t member, char name[kMemberNameLength + 1]);

// Why the directory keeps the run from reading any member, as far as member
// goes: missing from it, or of a length outside what the WorkBuffer takes.
// nullptr when it is listed and fits; then *entry is its entry.
const char* MemberFault(uint16_t member, DirectoryEntry* entry, char* reason, size_t size);

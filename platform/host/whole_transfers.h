// A transfer of all of its bytes: the host's read-at and write-at repeated
// until every byte has moved, for the callers to whom a short transfer
// means the same as a failed one.
#pragma once

#include <stdint.h>

#include "platform/host/host_os.h"

// All count bytes at offset into bytes; false, with *why, when a read fails
// or the file ends before them ("it ends before the bytes asked for").
bool ReadWhole(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, const char** why);
// All count bytes written at offset; false, with *why, when a write fails
// or moves nothing ("no room to write").
bool WriteWhole(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                const char** why);

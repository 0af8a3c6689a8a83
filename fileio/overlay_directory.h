// The overlay file: its directory, read once into the DirectoryBuffer, and
// the transfer of one member between the file and the WorkBuffer.
//
// The directory is the first 400 bytes of the file: 17-byte entries one
// after another from byte 0, of which entries 0 to 22 (bytes 0 to 390) are
// used; bytes 391 to 399 belong to no entry. There is no count and no end
// marker: entries are told apart by name alone.
//
//   entry bytes  width    field (unsigned, little-endian)
//   0 to 7       8 bytes  name, upper case, filled with spaces on the right
//   8            1 byte   not read
//   9 to 12      32 bits  position of the member's first byte in the file
//   13 to 14     16 bits  length of the member in 16-byte paragraphs
//   15 to 16     2 bytes  not read
#ifndef QV_FILEIO_OVERLAY_DIRECTORY_H
#define QV_FILEIO_OVERLAY_DIRECTORY_H

#include "platform/common_subset.h"

#define kDirectorySize ((uint16_t)400)
#define kDirectoryEntrySize ((uint16_t)17)
#define kDirectoryEntryCount ((uint16_t)23)
#define kMemberNameLength ((uint16_t)8)

// The first 400 bytes of the overlay file, apart from the WorkBuffer.
extern uint8_t gDirectoryBuffer[kDirectorySize];

// An entry is designated by its number, 0 to 22.
typedef uint16_t DirectoryEntry;

// Opens the overlay file at path for reading and writing and reads its first
// 400 bytes in one request. On success the file stays open and gFileSlot holds
// its handle with a length of 400. A failed read closes the file again.
bool OpenOverlayDirectory(const char* path);

// The lowest-numbered entry whose name equals the 8 bytes of name exactly.
bool FindDirectoryEntry(const char* name, DirectoryEntry* entry);

// The entry's fields: where its member starts in the file, and its length in
// 16-byte paragraphs.
uint32_t EntryPosition(DirectoryEntry entry);
uint16_t EntryParagraphs(DirectoryEntry entry);

// Whether the entry's member holds 1 to 3,750 paragraphs: at least one byte,
// and no more than the WorkBuffer holds.
bool MemberFitsWorkBuffer(DirectoryEntry entry);

// Reads the entry's member into the WorkBuffer from its first byte; on
// success bytesRead is the member's byte count. Fails, moving nothing, for a
// member that does not fit the WorkBuffer.
bool ReadMember(DirectoryEntry entry, uint16_t* bytesRead);

// Writes the member back from the WorkBuffer to the place the entry gives.
// The file stays open.
bool WriteBackMember(DirectoryEntry entry);

#endif

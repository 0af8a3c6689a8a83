// The undo file: a text a person can read, one line per record. Its first
// line says what it is, which version of qvpatch wrote it and when; each
// record after it tells what one write of a run replaced: one patch site,
// or one directory entry's time and date, never more:
//
//   write diskette="install.img" kind=image size=1474560 serial=3A1F-09C2
//     label="NO NAME    " target=TESK.COM part=data offset=690
//     old=85b737247bf5a0c1d2 new=86848b888a8985878c crc=5d0e41a7
//
// (one line; wrapped here). Fields, each KEY=VALUE, in this order:
//   diskette   the DISKETTE as given on the command line (a quoted text)
//   kind       image (a diskette image file), device (a block device) or
//              folder (a folder of a diskette's files)
//   size       an image's or a device's length in bytes
//   serial     the volume's serial number from its boot sector, or none
//   label      the volume's label from its boot sector (quoted), or none;
//              a folder has neither, but a removable drive's letter
//              (Windows: diskette="A:" kind=folder) has both, as the system
//              told them for the diskette in the drive
//   target     the file of drive A written: one of the five a run patches
//   part       data (a patch site in the file's bytes) or entry (an
//              image's directory entry of the file: its time and date, and
//              the archive attribute a run sets)
//   file-size  a folder's file: its length in bytes
//   offset     data: where the site lies from the start of the file;
//              entry: where the entry lies from the start of the image
//   old, new   data: the site's bytes before the write and the bytes
//              written, which are the replacement or the part of it that
//              fits; entry: its time and date before and after, 4 bytes
//   old-attribute, new-attribute
//              an entry's attribute before and after, in hexadecimal
//   old-stamp  an entry's time and date before the write, as a person
//              reads them ("YYYY-MM-DD HH:MM:SS")
//   old-time   a folder's file: its time of last modification before the
//              write, seconds since 1970 with nine digits of a second
//   crc        the CRC-32 of the line's bytes before " crc=", in eight
//              hexadecimal digits: a line damaged by accident is seen
// A quoted text is in double quotes; a double quote, a backslash and any
// byte outside printable ASCII stand in it as \", \\ and \xHH.
//
// A folder's file the run wrote has one more record, after its bytes reached
// the medium, part=time, with old-time and new-time (the time the run left
// it with) in place of file-size, offset, old and new.
//
// The check sum is no seal: anyone can write a line that passes it. So a
// record is taken only as what a run of qvpatch could have written (one of
// the five targets, the replacement's bytes, a time and date), and its place
// is checked against the medium as it is now before anything is written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// The CRC-32 a record ends with ("crc="), of the count bytes of its line
// before " crc=": one sum for the writer, the reader and whatever makes a
// file to read.
uint32_t UndoLineCrc(const char* bytes, size_t count);

// What a run may write, handed over by the program's entry before the
// undo file is written or read: the five targets' names ("QV.COM") and
// the replacement bytes.
constexpr uint8_t kUndoTargetCount = 5;
constexpr uint32_t kUndoMostSiteBytes = 16;
void TakeUndoTargets(const char* const* names, uint8_t count);
void TakeUndoReplacement(const uint8_t* bytes, uint32_t count);
// The target named name exactly as a record writes it, or kUndoTargetCount.
uint8_t UndoTargetNumber(const char* name);
const char* UndoTargetName(uint8_t target);
// The diskette each target is on, as the run's prompt names it ("Startup
// Diskette"), in the order of the names; "diskette" for one not handed over.
void TakeUndoTargetDiskettes(const char* const* diskettes, uint8_t count);
const char* UndoTargetDiskette(uint8_t target);
// Where a site of the replacement starts, given that byte at lies in it
// and holds value: at minus the replacement's index of value; false when
// no byte of the replacement is value.
bool UndoSiteStart(uint64_t at, uint8_t value, uint64_t* start);
// Whether bytes (count of them) are the replacement's first count.
bool IsReplacementPart(const uint8_t* bytes, uint32_t count);
uint32_t UndoReplacementLength();

// The first line's start, and what a record line starts with.
extern const char kUndoFirstLineStart[];

enum UndoDisketteKind : uint8_t { kUndoFolder, kUndoImage, kUndoDevice };
enum UndoPart : uint8_t { kUndoData, kUndoEntry, kUndoTime };

// What a record says of its DISKETTE.
struct UndoDiskette {
  char path[kHostPathMax];
  UndoDisketteKind kind;
  uint64_t size;           // image and device
  Fat12VolumeName volume;  // image, device and drive
  uint32_t firstLine;
  uint8_t firstTarget;  // the target of its first record
  bool drive;           // a folder that is a removable drive's letter
};

struct UndoRecord {
  uint32_t line;
  uint16_t diskette;  // in UndoDisketteAt
  uint8_t target;     // in UndoTargetName
  UndoPart part;
  uint64_t fileSize;  // a folder's data
  uint64_t offset;
  uint32_t count;
  uint8_t oldBytes[kUndoMostSiteBytes];
  uint8_t newBytes[kUndoMostSiteBytes];
  uint8_t oldAttribute;  // an entry
  uint8_t newAttribute;
  bool hasOldTime;  // a folder's file
  HostFileTime oldTime;
  HostFileTime newTime;  // part=time
};

// Text into a line: a record as the writer makes it, with its check sum
// and line end, into text (size bytes); false when it does not fit.
bool FormatUndoRecord(const UndoDiskette& diskette, const UndoRecord& record, char* text,
                      size_t size);
// The first line, naming version and when ("on 2026-12-25 at 20:40:40
// local time"), with its line end.
void FormatUndoFirstLine(const char* version, const char* when, char* text, size_t size);

// Reads the text of an undo file (length bytes) into its records, each
// checked for what a run could have written. False when one fails: *line
// is then the line at fault and *why says what is wrong with it.
bool ReadUndoText(const char* text, size_t length, uint32_t* line, const char** why);

uint32_t UndoRecordCount();
const UndoRecord& UndoRecordAt(uint32_t index);
uint16_t UndoDisketteCount();
const UndoDiskette& UndoDisketteAt(uint16_t index);

// "serial 3A1F-09C2, label \"NO NAME\"", or "no serial number or label".
void DescribeVolume(const Fat12VolumeName& volume, char* text, size_t size);
bool SameVolume(const Fat12VolumeName& a, const Fat12VolumeName& b);
// Whether a write to target on diskette belongs to the recorded DISKETTE
// known: the same path, kind, size and volume; and, for a volume without a
// serial number or label, which nothing else tells apart, a target of the
// same diskette of the run's (a drive may have held all three so). A
// removable drive's letter takes the run's diskette always: the system
// may tell one volume for every diskette put in (a folder standing for
// the drive), and a set's diskettes may share a serial number.
bool SameRecordedDiskette(const UndoDiskette& known, const UndoDiskette& diskette, uint8_t target);
// Whether the recorded DISKETTE is a drive, whose diskette the user changes
// at a prompt: a block device, or a removable drive's letter.
bool UndoDisketteInDrive(const UndoDiskette& diskette);

// The undo file: a text a person can read, one line per record. Its first
// line says what it is, which version of qvpatch wrote it and when; each
// record after it tells what one write of a run replaced:
//
//   write diskette="install.img" kind=image size=1474560 serial=3A1F-09C2
//     label="NO NAME    " target=TESK.COM part=data offset=35117
//     old=85b737247bf5... new=86848b888a89... crc=5d0e41a7
//
// (one line; wrapped here). Fields, each KEY=VALUE, in this order:
//   diskette   the DISKETTE as given on the command line (a quoted text)
//   kind       image (a diskette image file), device (a block device) or
//              folder (a folder of a diskette's files)
//   size       an image's or a device's length in bytes
//   serial     the volume's serial number from its boot sector, or none
//   label      the volume's label from its boot sector (quoted), or none
//   target     the file of drive A written
//   part       data (the file's bytes) or entry (an image's directory
//              entry of the file: its attribute, time and date)
//   file-size  a folder's file: its length in bytes
//   offset     where the bytes lie, from the start of the image or device,
//              or of the folder's file
//   old, new   the bytes there before the write and the bytes written, in
//              hexadecimal, as many of each (both empty when a folder's
//              file was written back unchanged: only its time changed)
//   old-stamp  an entry's time and date of last write before the write
//              ("YYYY-MM-DD HH:MM:SS"), when the record holds them
//   old-time   a folder's file: its time of last modification before the
//              write, seconds since 1970 with nine digits of a second
//   crc        the CRC-32 of the line's bytes before " crc=", in eight
//              hexadecimal digits
// A quoted text is in double quotes; a double quote, a backslash and any
// byte outside printable ASCII stand in it as \", \\ and \xHH.
//
// A write's record is on the medium before the write: a run cut anywhere
// leaves a file whose records cover every byte it changed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/host/host_os.h"

// Writing the record of a run.

// Where a write of the run goes: the file's place (a folder's file's path,
// the folder as given joined to its name; or the image's path as given),
// the file's name as DOS shows it, what is written (the folder's file or
// the image), and in an image where the file's directory entry lies.
struct UndoWriteTarget {
  const char* place;
  const char* name;
  HostFile file;
  bool inImage;
  uint32_t entryOffset;  // inImage only
};

// Creates the undo file at path (which must not exist) and writes its
// first line, naming version ("qvpatch 1.1"); diagnosed when it cannot.
bool StartUndoFile(const char* path, const char* version);

// Before each write of the run to a medium: what the count bytes at
// offset of target.file hold now and what bytes will replace them,
// recorded and flushed. Nothing to do when no undo file was started. False,
// with *why set, when the record cannot be made safe: the write must then
// not happen.
bool RecordBeforeWrite(const UndoWriteTarget& target, uint64_t offset, const uint8_t* bytes,
                       uint32_t count, const char** why);

// Every record is flushed as it is written: the file needs no close of
// its own before the process ends.

// Reading one back.

enum UndoDisketteKind : uint8_t { kUndoFolder, kUndoImage, kUndoDevice };

// A volume's name as its boot sector gives it.
struct UndoVolumeName {
  bool hasSerial;
  uint32_t serial;
  bool hasLabel;
  char label[12];
};

struct UndoDiskette {
  char path[kHostPathMax];
  UndoDisketteKind kind;
  uint64_t size;  // image and device
  UndoVolumeName volume;
  uint32_t firstLine;
};

enum UndoPart : uint8_t { kUndoData, kUndoEntry };

struct UndoRecord {
  uint32_t line;
  uint16_t diskette;  // in UndoDisketteAt
  char target[16];
  UndoPart part;
  uint64_t fileSize;  // a folder's file
  uint64_t offset;
  uint32_t count;
  const uint8_t* oldBytes;
  const uint8_t* newBytes;
  bool hasOldTime;  // a folder's file
  HostFileTime oldTime;
};

// Reads the text of an undo file (length bytes) into its records. False
// when it is not an undo file that can be trusted: *line is then the line
// at fault and why says what is wrong with it.
bool ReadUndoText(const char* text, size_t length, uint32_t* line, const char** why);

uint32_t UndoRecordCount();
const UndoRecord& UndoRecordAt(uint32_t index);
uint16_t UndoDisketteCount();
const UndoDiskette& UndoDisketteAt(uint16_t index);

// The name of the volume whose boot sector is boot (512 bytes).
UndoVolumeName VolumeNameOf(const uint8_t* boot);
// "serial 3A1F-09C2, label \"NO NAME\"", or "no serial number or label".
void DescribeVolume(const UndoVolumeName& volume, char* text, size_t size);
bool SameVolume(const UndoVolumeName& a, const UndoVolumeName& b);

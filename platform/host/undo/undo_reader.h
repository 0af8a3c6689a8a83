// The undo file read back for --undo, and every record of it checked
// against the medium as it is now, before any byte is written: each
// recorded DISKETTE held as a run holds it (an image or a device through
// the run's hold and lock, a folder's files opened as a run opens them),
// each record's target found where the run would find it, and each
// record's place inside that target's data, or its own entry's time and
// date. What passes becomes the pieces of the medium an undo may write.
#pragma once

#include <stdint.h>

#include "platform/host/diskettes/drive_a.h"
#include "platform/host/host_os.h"
#include "platform/host/undo/undo_format.h"

// Reads the undo file at path (undo_format.h); diagnosed, naming the line
// at fault, when it is no undo file that can be taken.
bool ReadUndoFile(const char* path);

// What an undo opens: a held image or device, or a folder's file.
struct UndoPlace {
  uint16_t diskette;  // in UndoDisketteAt
  bool folder;
  int held;          // an image's or device's index as held; -1 for a folder
  const char* path;  // the image's as held, or the folder's file's
  HostFile file;
  DriveFile drive;      // a folder's file
  bool resized;         // a folder's file no longer its recorded length
  bool closed;          // a folder's file, by the undo that wrote it
  bool hasBefore;       // a folder's file: its times before the run, as the
  HostFileTime before;  // run left it (when recorded) and now
  bool hasLeft;
  HostFileTime left;
  HostFileTime now;
};

// A run of bytes of one record that lies together on the medium.
struct UndoPiece {
  uint32_t record;  // in UndoRecordAt
  uint32_t place;   // in UndoPlaceAt
  uint64_t offset;  // in the image, or in the folder's file
  uint32_t count;
  const uint8_t* oldBytes;
  const uint8_t* newBytes;
  bool entry;  // of a directory entry's
};

// Holds each recorded DISKETTE (its own path, or the first of given that
// holds its volume or, a folder, its files), or only the one numbered only
// when it is not -1, checks every record of those found against them and
// opens every place; false, diagnosed, when a DISKETTE or a record does
// not pass: nothing may then be written. Of two given of one volume (a copy
// beside the diskette) the one holding the run's bytes at a site stands
// for it; when both or neither do, neither (told). A recorded DISKETTE not
// found is left out. For reading alone when the DISKETTEs are for reading.
// undoFile names the file in the diagnostics.
bool PrepareUndo(const char* undoFile, const char* const* given, int givenCount, int only);

enum UndoFound : uint8_t {
  kUndoFound,
  kUndoNotGiven,  // none of the DISKETTEs held holds its volume or files
  kUndoTwins,     // two or more do, and not one alone holds the run's bytes
  kUndoLeftOut,   // not asked for this time
};
UndoFound UndoDisketteFound(uint16_t diskette);
// How many DISKETTEs PrepareUndo held (images, devices and folders), each
// at its index for HeldDisketteAt.
int UndoHeldCount();
// The path of DISKETTE index as held (a folder's too).
const char* UndoHeldPath(int index);
// Closes every place and releases every DISKETTE held, none written.
void ReleaseUndo();

// The path each recorded DISKETTE is undone at (its own for one not found).
const char* UndoPathOf(uint16_t diskette);
uint32_t UndoPlaceCount();
UndoPlace* UndoPlaceAt(uint32_t index);
uint32_t UndoPieceCount();
const UndoPiece& UndoPieceAt(uint32_t index);

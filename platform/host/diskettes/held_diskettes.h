// The DISKETTEs that are images or block devices, each opened, locked and
// mounted once, by the start checks, and held until the run ends: no other
// program that takes a lock can write one meanwhile, and drive A's files are
// looked up in the mounts held. A block device is a drive whose diskette the
// user may change at any prompt: after each key its volume is mounted
// again, as a new diskette's.
#pragma once

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

struct HeldDiskette {
  const char* path;  // as given
  bool isDevice;
  HostFile file;
  uint64_t size;
  Fat12Volume volume;  // reads and writes through file, keeping its tables
  ImageResult mount;   // a device's, since the last key: kImageDone when volume holds
  bool written;        // written since its last flush
};

// Opens, locks and mounts the image or device at path, whose facts were just
// taken, as DISKETTE index, and holds it. On failure nothing is held and the
// result says why. For reading (--check) the lock is a shared one, and a
// refusal that concerns a run's writing alone (another program's lock that
// would keep a run's from it, a write-protected device) goes to
// refusedForWriting, when given, and the image is held all the same.
ImageResult HoldDiskette(int index, const char* path, const HostPathFacts& facts,
                         void (*refusedForWriting)(const char* path, const char* reason));

// Forgets every DISKETTE held, as a new run starts with none.
void ForgetHeldDiskettes();
// Closes every DISKETTE held, its locks with it, at the run's end: its
// writes must have been flushed.
void ReleaseHeldDiskettes();

// The DISKETTE index as held, or null for a folder (or one not held).
HeldDiskette* HeldDisketteAt(int index);

// Mounts each held device again, its cached sectors dropped, and drops the
// tables each held image's mount keeps, which another program may have
// changed meanwhile: called after each key, once its writes are flushed.
void RemountHeldDevices();

// Flushes each held DISKETTE written since its last flush: one flush for
// each, however many of its files were written. A flush that fails is
// diagnosed; false when one did. Safe in a signal handler.
bool FlushHeldDiskettes();

// The DISKETTEs that are images or block devices, each opened, locked and
// mounted once, by the start checks, and held until the run ends: no other
// program that takes a lock can write one meanwhile, and drive A's files are
// looked up in the mounts held. At each key each one is looked at again
// (look_again.h).
#pragma once

#include "platform/host/diskettes/diskette_volume.h"
#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// As many as a command line gives; past them a DISKETTE is not held, and
// the start checks refuse it.
constexpr int kMostHeldDiskettes = 64;

struct HeldDiskette {
  const char* path;  // as given
  bool isDevice;
  HostFile file;
  HostPathFacts facts;  // of the file opened: its device and inode tell it
  uint64_t size;
  Fat12Volume volume;       // reads and writes through file, keeping its tables
  DisketteVolume identity;  // the volume volume was mounted from
  ImageResult mount;        // since the last key: kImageDone when volume holds
  bool written;             // written since its last flush
  // Why it is refused from a prompt on, "" when it is not: its file is
  // then let go, and mount says why.
  char refusal[192];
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

// The DISKETTE index as held (one refused at a prompt too), or null for a
// folder (or one not held).
HeldDiskette* HeldDisketteAt(int index);

// Mounts held again from its medium, its size asked anew, its cached
// sectors and kept tables dropped, as a new diskette's: mount and identity
// then say what it holds. Its writes must have been flushed.
void RemountHeldDiskette(HeldDiskette* held);

// Lets held's file go (an archive's with it), its locks with it, for the
// rest of the run: nothing more is read or written through it; refusal
// (copied) says why.
void LetGoOfHeldDiskette(HeldDiskette* held, const char* refusal);

// "A (why), B (why)": the DISKETTEs let go at a prompt in this run, told
// even once the run released the rest; "" for none.
const char* HeldDiskettesLetGo();

// Flushes each held DISKETTE written since its last flush: one flush for
// each, however many of its files were written. A flush that fails is
// diagnosed; false when one did. Safe in a signal handler.
bool FlushHeldDiskettes();

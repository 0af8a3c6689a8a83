// The whole patch run of the host program, "qvpatch diskette.img", over the
// standard 360K diskette (all five targets, their chains jumping) or a
// damaged copy of it, held in memory and reached only through the memory
// operating system (tests/memory_host_os.h), and the judgement of what the
// run did to it. Broken rules are collected, not raised, so that the image
// fuzzer and the image fault walk judge a run alike:
// - every byte written lies in the first size bytes of the chain of a
//   target that must open (judged on the image's bytes before the run), or
//   in its entry's attribute, time and date; every other byte of the image
//   is unchanged after the run, and the image's length;
// - no byte is written into a cluster that the chains of two entries reach
//   (tests/fuzz/cross_link_model.h), and a target whose chain shares one
//   must not open;
// - an entry that changed holds the archive bit added and the host's time,
//   and a target whose own bytes were written has its entry so marked;
// - a target whose bytes were as made holds them still but at its patch
//   sites, each of which holds its old bytes or all its new ones, and all
//   new after a run that succeeded;
// - a run that prints the success message wrote all five targets (an empty
//   one, or one whose clusters hold its patched bytes already, is written
//   back with no request of its own), or the four when DUMEL.EXE cannot
//   open, and ended with the success status; any other run that ran ended
//   with the stopped status, and the run's record agrees;
// - an image that cannot be mounted is refused at start, with nothing
//   printed; one that mounts is not, unless a request failed or it carries
//   the signature of a container that diskettes come in; no file of the
//   image is still open after the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/memory_host_os.h"
#include "tools/target_set.h"

// The standard 360K diskette as the tools make it (made once, on first use).
const Bytes& StandardImageRunDiskette();

struct ImageRunOutcome {
  int refused = -1;            // the exit status of a run refused at start; -1: it ran
  int status = -1;             // the status the process ended with; -1: none
  bool patched = false;        // the output ends with the success message
  bool requestFailed = false;  // the fault failed a request
  std::string output;
  std::vector<std::string> violations;
};

// Runs the patch over the first length bytes of image, with keys keys struck
// and the fault given; the rest of image is room for the run to lengthen it.
// The image is left as the run leaves it. With consoleLostAt, the console
// is lost from the first output that starts with it.
ImageRunOutcome RunOverImage(Bytes* image, uint32_t length, uint32_t keys, MemoryFault fault,
                             const char* consoleLostAt = nullptr);

// From now on RunOverImage's runs keep an undo file in memory
// ("qvpatch --undo-file=run.undo diskette.img"), or not.
void KeepUndoFile(bool keep);
// The undo file the last run kept: whether one is there, and its bytes.
bool UndoFileLeft();
const Bytes& UndoFileOfLastRun();

// "qvpatch --undo=run.undo" over the first length bytes of image, the undo
// file holding undo, with the fault given: its status in outcome.status
// (refused stays -1). Judged as a run is by the writes it makes: only into
// the targets' bytes and entries; and no file is left open.
ImageRunOutcome UndoOverImage(Bytes* image, uint32_t length, const Bytes& undo, MemoryFault fault);

// With trace, each run's diagnostics, output and targets go to
// standard error.
void TraceImageRuns(bool trace);

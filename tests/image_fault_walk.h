// The image fault walk: the whole run over the standard 360K diskette in
// memory, once for every request a clean run makes of the operating system
// (opens, locks, reads, writes, written closes): each failed, and each read
// and write cut to one byte and to half. Every run is judged by the rules of
// tests/image_run_checks.h; a transfer cut short is no failure, so a run
// with one must end as the clean run did, byte for byte and text for text.
//
// The same walk over a run that keeps an undo file (--undo-file), whose
// undo must then give back the diskette as it was made, whatever failed;
// and over the undo of a clean run's undo file (--undo): a failed undo
// claims no success, and the next undo gives back the diskette as made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/memory_host_os.h"

struct ImageFaultRun {
  uint32_t number;        // the request faulted, from 1
  MemoryRequest request;  // as the clean run made it
  std::string fault;      // "fails", "moves 1 of 1024"
  std::string outcome;    // how the run ended
  std::vector<std::string> violations;
};

struct ImageFaultWalk {
  std::vector<MemoryRequest> cleanRequests;
  std::vector<std::string> cleanViolations;  // the clean run's own
  std::vector<ImageFaultRun> runs;
};

enum ImageWalkKind { kWalkRun, kWalkUndoFileRun, kWalkUndo };
const char* ImageWalkName(ImageWalkKind kind);

ImageFaultWalk WalkImageFaults(ImageWalkKind kind = kWalkRun);

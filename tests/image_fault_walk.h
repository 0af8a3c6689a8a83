// The image fault walk: the whole run over the standard 360K diskette in
// memory, once for every request a clean run makes of the operating system
// (opens, locks, reads, writes, written closes): each failed, and each read
// and write cut to one byte and to half. Every run is judged by the rules of
// tests/image_run_checks.h; a transfer cut short is no failure, so a run
// with one must end as the clean run did, byte for byte and text for text.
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

ImageFaultWalk WalkImageFaults();

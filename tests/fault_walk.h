// The fault walk: the whole run, once for every file service call of a
// clean run and every way that call can fail, each outcome checked against
// the reactions the program must have and the losses it must never cause.
#pragma once

#include <string>
#include <vector>

#include "tests/fake_dos.h"

struct FaultRun {
  int call;  // the k-th file service call of the run, from 1
  Service service;
  std::string file;
  std::string kind;      // how the call fails
  std::string reaction;  // what the program must do then
  std::string outcome;   // what it did
  std::vector<std::string> violations;
};

struct FaultWalk {
  int cleanCalls = 0;
  std::vector<FaultRun> runs;
};

FaultWalk WalkFaults();

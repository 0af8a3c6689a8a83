/*
 * Runs the program under the fake DOS once without faults, then again for each fault at each file
 * service call of that clean run. The clean trace is classified by file and position, which gives
 * the reaction each fault must bring. After a faulted run the file bytes, the call trace and the
 * open handles are checked, and the outcome read from the screen is compared with the required
 * one. The runs share one fake DOS, so a run's checks must finish before the next set is inserted.
 */
#include "tests/fault_walk.h"

#include <map>
#include <set>

#include "tests/console_texts.h"
#include "tests/scenario_support.h"

namespace {

const std::string kKeys = "abcdefgh";  // three needed, the rest to spare

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Where a call of the clean run stands, and so how a failure there must be met.
struct CallSite {
  bool loading;       // a load or the overlay's directory: the stage answers
  std::string stage;  // which prompt comes back, or "" when the file is skipped
};

// The result runs parallel to calls, so WalkFaults can look up a call's site by the same index.
std::vector<CallSite> ClassifyCleanRun(const std::vector<ServiceCall>& calls) {
  std::vector<CallSite> sites;
  std::map<std::string, int> seen;
  for (const ServiceCall& call : calls) {
    // Counts per file, from 0, so the position holds even when calls on different files
    // interleave.
    int index = seen[call.file]++;
    const std::string& file = call.file;
    if (file == "A:QVMEX.OVL") {
      sites.push_back({index < 2, "runtime"});
    } else {
      // Open, measure, rewind, read; then rewind, write, close.
      std::string stage = file == "A:QV.COM"      ? "startup"
                          : file == "A:DUMEL.EXE" ? ""
                                                  : "installation";
      // Indexes 0 to 3 are the load; from 4, the second rewind, a failure must end in the failure
      // message.
      sites.push_back({index < 4, stage});
    }
  }
  return sites;
}

// The texts must match those of ObservedOutcome letter for letter, since RunWithFault compares the
// two. A call outside loading is decided first, so even a lasting fault there calls for the
// failure message.
std::string ExpectedReaction(const CallSite& site, bool persists) {
  if (!site.loading) {
    return "failure message";
  }
  if (persists) {
    return "prompts until the keys ran out";
  }
  if (site.stage.empty()) {
    return "dumel.exe skipped, then patched";
  }
  return site.stage + " prompt again, then patched";
}

// The order of the tests matters: a run out of keys or not ended is named before its last message
// is looked at. "patched" is never an expected reaction, so a fault that leaves no mark on the run
// counts as a violation.
std::string ObservedOutcome(const RunResult& result, bool dumelPatched) {
  if (result.keysRanOut) {
    return "prompts until the keys ran out";
  }
  if (!result.terminated) {
    return "did not end";
  }
  if (EndsWith(result.output, kFailure)) {
    return "failure message";
  }
  if (!EndsWith(result.output, kSuccess)) {
    return "no final message";
  }
  const std::pair<const std::string*, const char*> stages[] = {
      {&kStartup, "startup"}, {&kInstallation, "installation"}, {&kRuntime, "runtime"}};
  for (const auto& [prompt, name] : stages) {
    int shown = Occurrences(result.output, *prompt);
    // One showing is the normal prompt; a second means that the stage was asked for again.
    if (shown > 1) {
      return std::string(name) + " prompt again, then patched";
    }
  }
  return dumelPatched ? "patched" : "dumel.exe skipped, then patched";
}

void CheckFiles(const std::vector<DisketteFile>& set, const std::vector<ServiceCall>& trace,
                const RunResult& result, FaultRun* run) {
  FakeDos& dos = TheFakeDos();
  std::set<std::string> written;
  for (const ServiceCall& call : trace) {
    if (call.service == Service::Write) {
      written.insert(call.file);
    }
  }
  bool allPatched = true;
  for (const DisketteFile& file : set) {
    const Bytes& now = dos.FileBytes('A', file.name);
    Bytes patched = Patched(file);
    // The byte comparison below indexes the old bytes by the new length, so a file of another
    // length is left out of it.
    if (now.size() != file.bytes.size()) {
      run->violations.push_back(file.name + " changed length");
      continue;
    }
    for (size_t at = 0; at < now.size(); ++at) {
      // Old and new bytes may be mixed, as a write cut short leaves them; only a third value is
      // wrong.
      if (now[at] != file.bytes[at] && now[at] != patched[at]) {
        run->violations.push_back(file.name + " holds a byte that is neither old nor new");
        break;
      }
    }
    if (written.count("A:" + file.name) == 0 && now != file.bytes) {
      run->violations.push_back(file.name + " changed without a write");
    }
    allPatched = allPatched && now == patched;
  }
  if (EndsWith(result.output, kSuccess)) {
    bool onlyDumel = true;
    for (const DisketteFile& file : set) {
      if (file.name != "DUMEL.EXE" && dos.FileBytes('A', file.name) != Patched(file)) {
        onlyDumel = false;
      }
    }
    if (!allPatched && !onlyDumel) {
      run->violations.push_back("success reported with a file unpatched");
    }
    // An unpatched dumel.exe is allowed beside success only if the trace shows a failed call or a
    // short read on it.
    if (!allPatched) {
      bool dumelLoadFailed = false;
      for (const ServiceCall& call : trace) {
        dumelLoadFailed = dumelLoadFailed || (call.file == "A:DUMEL.EXE" && !call.ok);
        if (call.file == "A:DUMEL.EXE" && call.service == Service::Read &&
            call.moved != call.count) {
          dumelLoadFailed = true;
        }
      }
      if (!dumelLoadFailed) {
        run->violations.push_back("success reported with dumel.exe unpatched though it loaded");
      }
    }
  }
  run->outcome = ObservedOutcome(result, allPatched);
}

void CheckTrace(const std::vector<ServiceCall>& trace, FaultRun* run) {
  // Per handle while open: a short or failed read forbids any later write.
  std::map<uint16_t, bool> readFailed;
  for (const ServiceCall& call : trace) {
    if (call.service == Service::Open && call.ok) {
      // A handle number can come back for another file, so a successful open clears what its last
      // holder left.
      readFailed[call.handle] = false;
    }
    if (call.service == Service::Read && (!call.ok || call.moved != call.count)) {
      // Stays set until the handle is opened again; a later full read does not clear it.
      readFailed[call.handle] = true;
    }
    if (call.service == Service::Write) {
      // In DOS a write of 0 bytes cuts or extends the file to the current position instead of
      // doing nothing.
      if (call.count == 0) {
        run->violations.push_back("a write request of 0 bytes");
      }
      if (readFailed[call.handle]) {
        run->violations.push_back("a write after a short or failed read of " + call.file);
      }
    }
  }
}

void CheckHandles(const std::vector<ServiceCall>& trace, FaultRun* run) {
  // A file still open at the end must have been met by a failed write-back
  // or member transfer, which leave it for the end of the process to
  // release, or by a close that failed, which nothing can mend.
  std::map<uint16_t, bool> open;  // handle -> its close was tried and failed
  for (const ServiceCall& call : trace) {
    if (call.service == Service::Open && call.ok) {
      open[call.handle] = false;
    } else if (call.service == Service::Close) {
      if (call.ok) {
        open.erase(call.handle);
      } else {
        open[call.handle] = true;
      }
    }
  }
  for (const auto& [handle, closeFailed] : open) {
    // Tests the required reaction, not the observed one, so a file left open cannot be excused by
    // a wrong failure message.
    if (!closeFailed && run->reaction != "failure message") {
      run->violations.push_back("a file left open");
    }
  }
  if (open.size() > 1) {
    run->violations.push_back("more than one file left open");
  }
  // Files whose close failed are still in the map, so they count as open here.
  if (static_cast<int>(open.size()) != TheFakeDos().OpenFileCount()) {
    run->violations.push_back("the trace and the fake disagree on open files");
  }
}

FaultRun RunWithFault(const std::vector<DisketteFile>& set, const ServiceCall& at, int k,
                      const CallSite& site, const Fault& fault, const std::string& kind) {
  InsertSet(set);
  FakeDos& dos = TheFakeDos();
  dos.SetKeys(kKeys);
  dos.AddFault(fault);
  RunResult result = dos.Run();
  // The outcome starts empty and is filled by CheckFiles, which must therefore run before the
  // comparison below.
  FaultRun run{k, at.service, at.file, kind, ExpectedReaction(site, fault.persists), "", {}};
  std::vector<ServiceCall> trace = dos.FileTrace();
  CheckFiles(set, trace, result, &run);
  CheckTrace(trace, &run);
  CheckHandles(trace, &run);
  if (run.outcome != run.reaction) {
    run.violations.push_back("the reaction was " + run.outcome);
  }
  return run;
}

}  // namespace

FaultWalk WalkFaults() {
  std::vector<DisketteFile> set = MakeStandardSet(51);
  InsertSet(set);
  // Same set and keys as in RunWithFault, so a faulted run should follow the clean one up to call
  // k and the site found there applies.
  TheFakeDos().SetKeys(kKeys);
  TheFakeDos().Run();
  std::vector<ServiceCall> clean = TheFakeDos().FileTrace();
  std::vector<CallSite> sites = ClassifyCleanRun(clean);

  FaultWalk walk;
  walk.cleanCalls = static_cast<int>(clean.size());
  for (int k = 1; k <= walk.cleanCalls; ++k) {
    // Calls are numbered from 1, the vectors from 0.
    const ServiceCall& call = clean[static_cast<size_t>(k - 1)];
    const CallSite& site = sites[static_cast<size_t>(k - 1)];
    walk.runs.push_back(RunWithFault(set, call, k, site, FaultAtCall(k), "fails"));
    if (call.service == Service::Read || call.service == Service::Write) {
      // The set drops equal counts: a request of 512 gives 0, 256 and 511, one of 2 gives 0 and 1,
      // one of 1 only 0.
      std::set<uint16_t> counts = {0, static_cast<uint16_t>(call.count / 2),
                                   static_cast<uint16_t>(call.count - 1)};
      for (uint16_t moved : counts) {
        walk.runs.push_back(
            RunWithFault(set, call, k, site, FaultAtCall(k, FaultKind::Short, moved),
                         "moves " + std::to_string(moved) + " of " + std::to_string(call.count)));
      }
    }
    walk.runs.push_back(RunWithFault(set, call, k, site, FaultAtCall(k, FaultKind::Fail, 0, true),
                                     "fails from here on"));
  }
  return walk;
}

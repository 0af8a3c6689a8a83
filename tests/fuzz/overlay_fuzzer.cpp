// libFuzzer target: the whole patch run on the scripted DOS, with the
// overlay file (and the keys, and whether the optional file is there) taken
// from the input. Checked on every input: the overlay keeps its length,
// nothing outside the six members' declared bytes is written, and the run
// ends exactly as the overlay model says, the success message only with all
// six members found and written.

#include <cstdio>
#include <cstdlib>

#include "tests/console_texts.h"
#include "tests/fake_dos.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/overlay_model.h"

namespace {

// Which bytes the six members' first directory entries declare.
std::vector<bool> DeclaredMemberBytes(const Bytes& overlay) {
  std::vector<bool> declared(overlay.size(), false);
  if (overlay.size() < kOverlayDirectoryBytes) {
    return declared;
  }
  for (const char* name : kMemberNames) {
    OverlayEntry entry;
    if (FindModelEntry(overlay, name, &entry)) {
      uint64_t end = static_cast<uint64_t>(entry.position) + entry.paragraphs * 16u;
      for (uint64_t i = entry.position; i < end && i < overlay.size(); ++i) {
        declared[i] = true;
      }
    }
  }
  return declared;
}

const std::vector<DisketteFile>& StandardSet() {
  static const std::vector<DisketteFile> set = MakeStandardSet(61);
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzCase fuzz = DecodeFuzzInput(data, size);
  FakeDos& dos = TheFakeDos();
  dos.Reset();
  for (const DisketteFile& file : StandardSet()) {
    if (file.name == "QVMEX.OVL" || (file.name == "DUMEL.EXE" && fuzz.dumelAbsent)) {
      continue;
    }
    dos.PutFile('A', file.name, file.bytes);
  }
  dos.PutFile('A', "QVMEX.OVL", fuzz.overlay);
  dos.SetKeys(std::string(static_cast<size_t>(fuzz.keys), 'k'));
  RunResult result = dos.Run();

  const Bytes& after = dos.FileBytes('A', "QVMEX.OVL");
  if (after.size() != fuzz.overlay.size()) {
    Violation("the overlay file changed length");
  }
  std::vector<bool> declared = DeclaredMemberBytes(fuzz.overlay);
  for (size_t at = 0; at < after.size(); ++at) {
    if (!declared[at] && after[at] != fuzz.overlay[at]) {
      Violation("a byte outside the members was written");
    }
  }
  int memberWrites = 0;
  for (const ServiceCall& call : dos.Trace()) {
    memberWrites += call.service == Service::Write && call.file == "A:QVMEX.OVL";
    if (call.service == Service::Write && call.count == 0) {
      Violation("a write request of 0 bytes");
    }
  }
  bool succeeded = EndsWith(result.output, kSuccess);
  bool failed = EndsWith(result.output, kFailure);
  if (succeeded && memberWrites != 6) {
    Violation("success without six members written");
  }
  if (fuzz.keys < 3) {
    if (!result.keysRanOut || after != fuzz.overlay) {
      Violation("the overlay was touched before its prompt was answered");
    }
    return 0;
  }
  Bytes expected;
  switch (ModelOverlayRun(fuzz.overlay, &expected)) {
    case OverlayOutcome::PromptsAgain:
      if (!result.keysRanOut) {
        Violation("an overlay too short for its directory did not bring the prompt back");
      }
      break;
    case OverlayOutcome::Refused:
    case OverlayOutcome::TransferFails:
      if (!failed) {
        Violation("a bad directory did not end in the failure message");
      }
      break;
    case OverlayOutcome::Patched:
      if (!succeeded) {
        Violation("a sound overlay did not end in the success message");
      }
      break;
  }
  if (after != expected) {
    Violation("the overlay does not hold what the model says");
  }
  if (dos.OpenFileCount() > 1) {
    Violation("more than one file left open");
  }
  return 0;
}

#include "tests/shared_scenarios.h"

#include <algorithm>
#include <stdexcept>

#include "tests/overlay_model.h"

const std::string kScenarioKeys = "abc";

namespace {

// A scenario on the standard set, every file patched unless changed later.
DisketteScenario Standard(const std::string& name) {
  DisketteScenario scenario;
  scenario.name = name;
  scenario.files = MakeStandardSet(31);
  for (const DisketteFile& file : scenario.files) {
    scenario.after[file.name] = Patched(file);
  }
  return scenario;
}

DisketteFile& File(DisketteScenario& scenario, const std::string& name) {
  for (DisketteFile& file : scenario.files) {
    if (file.name == name) {
      return file;
    }
  }
  throw std::logic_error("no file " + name);
}

void Remove(DisketteScenario& scenario, const std::string& name) {
  auto& files = scenario.files;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const DisketteFile& f) { return f.name == name; }),
              files.end());
  scenario.after.erase(name);
}

void Replace(DisketteScenario& scenario, const std::string& name, const Bytes& bytes,
             bool patched = false) {
  DisketteFile& file = File(scenario, name);
  file.bytes = bytes;
  if (!patched) {
    file.sites.clear();
  }
  scenario.after[name] = Patched(file);
}

void Unchanged(DisketteScenario& scenario, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    scenario.after[name] = File(scenario, name).bytes;
  }
}

}  // namespace

std::string DisketteScenario::Output(const std::string& keys) const {
  std::string out;
  for (size_t i = 0; i < screens.size(); ++i) {
    out += screens[i];
    if (i < keys.size() && i + 1 < screens.size()) {
      out += keys[i];
    }
  }
  return out;
}

bool DisketteScenario::HasReadOnlyFile() const {
  return std::any_of(files.begin(), files.end(), [](const DisketteFile& f) { return f.readOnly; });
}

int DisketteScenario::HostExitStatus() const {
  return !promptsForever && !screens.empty() && screens.back() == kSuccess ? 0 : 1;
}

std::vector<DisketteScenario> SharedScenarios() {
  // What each prompt shows, and where the keys run out on the host.
  const std::string startup = kStartup + kContinue;
  const std::string install = kInstallation + kContinue;
  const std::string runtime = kRuntime + kContinue;
  const std::string endOfKeys = "\r\n";
  const std::vector<std::string> cleanScreens = {kBanner + startup, install, runtime, kSuccess};
  std::vector<DisketteScenario> all;

  DisketteScenario clean = Standard("complete run");
  clean.screens = cleanScreens;
  all.push_back(clean);

  // A set patched once, run again: the second occurrences of the in-place
  // signature stay, and the anchored sites take the same bytes again.
  DisketteScenario secondRun = Standard("a second run over a patched set");
  for (DisketteFile& file : secondRun.files) {
    file.bytes = secondRun.after[file.name];
  }
  secondRun.screens = cleanScreens;
  all.push_back(secondRun);

  DisketteScenario driveB = Standard("default drive B");
  driveB.drive = 'B';
  driveB.screens = cleanScreens;
  all.push_back(driveB);

  DisketteScenario noDumel = Standard("optional file missing");
  Remove(noDumel, "DUMEL.EXE");
  noDumel.screens = cleanScreens;
  all.push_back(noDumel);

  DisketteScenario noMemberSignature = Standard("a member without its signature");
  {
    // VELQUO2, the fourth entry, loses its signature: written back unchanged.
    DisketteFile& overlay = File(noMemberSignature, "QVMEX.OVL");
    PatchSite site = overlay.sites[3];
    overlay.bytes[site.at] = 0;
    overlay.sites.erase(overlay.sites.begin() + 3);
    noMemberSignature.after["QVMEX.OVL"] = Patched(overlay);
  }
  noMemberSignature.screens = cleanScreens;
  all.push_back(noMemberSignature);

  DisketteScenario sizes = Standard("an empty file and one too long");
  Replace(sizes, "VORGA.EXE", {});
  {
    // Its size in 16 bits would be 4,464 bytes, which hold the signature.
    Bytes tooLong = RandomBytes(70000, 5);
    Place(tooLong, 100, kTestInPlaceSignature);
    Replace(sizes, "DUMEL.EXE", tooLong);
  }
  sizes.screens = cleanScreens;
  all.push_back(sizes);

  DisketteScenario noAnchor = Standard("a failed run: no anchor in the program file");
  Replace(noAnchor, "QV.COM", RandomBytes(40000, 6));
  Unchanged(noAnchor, {"TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"});
  noAnchor.screens = {kBanner + startup, kFailure};
  all.push_back(noAnchor);

  DisketteScenario noTeskAnchor = Standard("a failed run: no anchor in tesk.com");
  Replace(noTeskAnchor, "TESK.COM", RandomBytes(3000, 7));
  Unchanged(noTeskAnchor, {"VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"});
  noTeskAnchor.screens = {kBanner + startup, install, kFailure};
  all.push_back(noTeskAnchor);

  // The signature's first byte alone at the last place a signature could
  // start: the scan must stop there, not go round again.
  struct LastPlace {
    const char* name;
    const char* file;
    uint32_t size;
    uint8_t firstByte;
    bool failsTheRun;  // without its anchor, TESK.COM ends the run
  } const lastPlaces[] = {
      {"a failed run: the anchor's first byte alone at tesk.com's last place", "TESK.COM", 3000,
       kTestAnchorSignature[0], true},
      {"the in-place signature's first byte alone at vorga.exe's last place", "VORGA.EXE", 5000,
       kTestInPlaceSignature[0], false},
  };
  for (const LastPlace& l : lastPlaces) {
    DisketteScenario scenario = Standard(l.name);
    Bytes bytes = RandomBytes(l.size, l.size);
    bytes[l.size - kTestAnchorSignature.size()] = l.firstByte;
    Replace(scenario, l.file, bytes);
    if (l.failsTheRun) {
      Unchanged(scenario, {"VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"});
      scenario.screens = {kBanner + startup, install, kFailure};
    } else {
      scenario.screens = cleanScreens;
    }
    all.push_back(scenario);
  }

  // A member that reaches past the end of the file: DOS moves the file
  // pointer there all the same, and the read then comes back short. The
  // members before it in the patch order are patched and written.
  struct Outside {
    const char* name;
    uint32_t entry;
    int32_t fromEnd;  // where the member starts, from the end of the file
  } const outside[] = {
      {"a failed run: a member past the end of the overlay file", 3, 100},
      {"a failed run: a member across the end of the overlay file", 6, -(40 * 16 - 8)},
  };
  for (const Outside& o : outside) {
    DisketteScenario scenario = Standard(o.name);
    DisketteFile& overlay = File(scenario, "QVMEX.OVL");
    OverlayEntry entry = DirectoryEntryAt(overlay.bytes, o.entry);
    entry.position = static_cast<uint32_t>(static_cast<int32_t>(overlay.bytes.size()) + o.fromEnd);
    PutDirectoryEntry(overlay.bytes, OverlayEntryAt(o.entry), entry);
    if (ModelOverlayRun(overlay.bytes, &scenario.after["QVMEX.OVL"]) !=
        OverlayOutcome::TransferFails) {
      throw std::logic_error(std::string("not a failed transfer: ") + o.name);
    }
    scenario.screens = {kBanner + startup, install, runtime, kFailure};
    all.push_back(scenario);
  }

  DisketteScenario badDirectory = Standard("a malformed directory: a member of 0 paragraphs");
  {
    DisketteFile& overlay = File(badDirectory, "QVMEX.OVL");
    OverlayEntry velnud = DirectoryEntryAt(overlay.bytes, 3);
    velnud.paragraphs = 0;
    PutDirectoryEntry(overlay.bytes, OverlayEntryAt(3), velnud);
    badDirectory.after["QVMEX.OVL"] = overlay.bytes;
  }
  badDirectory.screens = {kBanner + startup, install, runtime, kFailure};
  all.push_back(badDirectory);

  DisketteScenario noProgram = Standard("the startup prompt repeats without the program file");
  Remove(noProgram, "QV.COM");
  Unchanged(noProgram, {"TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"});
  noProgram.screens = {kBanner + startup, startup, startup, startup + endOfKeys};
  noProgram.promptsForever = true;
  all.push_back(noProgram);

  DisketteScenario noVorga = Standard("the installation prompt repeats without vorga.exe");
  Remove(noVorga, "VORGA.EXE");
  Unchanged(noVorga, {"DUMEL.EXE", "QVMEX.OVL"});
  noVorga.screens = {kBanner + startup, install, install, install + endOfKeys};
  noVorga.promptsForever = true;
  all.push_back(noVorga);

  DisketteScenario noOverlay = Standard("the runtime prompt repeats without the overlay file");
  Remove(noOverlay, "QVMEX.OVL");
  noOverlay.screens = {kBanner + startup, install, runtime, runtime + endOfKeys};
  noOverlay.promptsForever = true;
  all.push_back(noOverlay);

  DisketteScenario readOnly = Standard("a read-only program file does not open");
  File(readOnly, "QV.COM").readOnly = true;
  Unchanged(readOnly, {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"});
  readOnly.screens = {kBanner + startup, startup, startup, startup + endOfKeys};
  readOnly.promptsForever = true;
  all.push_back(readOnly);

  return all;
}

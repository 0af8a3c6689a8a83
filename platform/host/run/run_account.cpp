// The host's side of the run's reports: each one the core makes, turned
// into the account's lines and into the run's record (run_record.h). The
// lines name files by what the file services opened; every judgement in
// them is the core's.

#include "platform/host/run/run_account.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/run/run_record.h"
#include "platform/host/run/withheld_writes.h"
#include "platform/host/run_mode.h"
#include "platform/run_reports.h"
#include "platform/work_buffer.h"

namespace {

constexpr uint8_t kMostMembers = 8;
constexpr uint16_t kMemberFieldLength = 8;
constexpr uint16_t kMaxMemberParagraphs = kWorkBufferSize / 16;
// A line's longest reason, and its subject: a path and a name or two.
constexpr size_t kReasonMax = 2 * kHostPathMax;
constexpr size_t kSubjectMax = kHostPathMax + 48;

char gMemberNames[kMostMembers][kMemberFieldLength + 1];
uint8_t gMemberCount = 0;
// The core's, handed over: the replacement's length, and how far before
// the anchor it goes.
uint16_t gReplacementLength = 0;
uint16_t gAnchorToPatchSite = 0;

bool gRefusedForWriting = false;
bool gCheckOutputFailed = false;

// The target the run turned to last, and what of it the reports and the
// file services told.
int gTarget = -1;
int gMember = -1;       // the member loaded last, -1 for a whole file
int gMemberTried = -1;  // the member the run turned to last
uint64_t gBase = 0;     // where the loaded data's first byte lies in the file
uint16_t gLoadedBytes = 0;

struct OpenedFile {
  bool open;
  char name[16];
  char place[kHostPathMax];
  bool inImage;
  uint64_t size;
};
OpenedFile gFile;

bool gFound = false;  // the name of the target tried is on a DISKETTE
char gOpenReason[kReasonMax];
bool gShortRead = false;
uint32_t gShortMoved = 0;
uint32_t gShortAsked = 0;

int gFinding = -1;  // a PatchFinding, -1 for none since the last load
uint16_t gFindingOffset = 0;
bool gFindingTold = false;

char gWhy[kReasonMax];          // why the last load or read failed
char gLastFailure[kReasonMax];  // the same, with the target's name first

// The line of a load fault waits for the next report: the optional file's
// skip tells the fault in its own line.
bool gFaultPending = false;
bool gFaultTold = false;  // the file services told why already
int gFaultMember = -1;

bool Checking() { return TheRunMode() == kCheckRun; }

// a, b, c and d one after the other into out, cut to its size.
void Join(char* out, size_t size, const char* a, const char* b = "", const char* c = "",
          const char* d = "") {
  out[0] = 0;
  AppendText(out, size, a);
  AppendText(out, size, b);
  AppendText(out, size, c);
  AppendText(out, size, d);
}

// "NAME" of the target tried.
const char* TargetTried() { return gTarget >= 0 ? TargetName(static_cast<uint8_t>(gTarget)) : ""; }

void MemberName(int member, char* name) {
  name[0] = 0;
  if (member < 0 || member >= gMemberCount) {
    return;
  }
  memcpy(name, gMemberNames[member], kMemberFieldLength + 1);
  for (int end = kMemberFieldLength - 1; end >= 0 && name[end] == ' '; --end) {
    name[end] = 0;
  }
}

// "PLACE" of a folder's file, "IMAGE: NAME" of an image's, and ": MEMBER"
// after it for a member; the target's name alone before it is opened.
void RunSubject(int member, char* subject) {
  subject[0] = 0;
  if (!gFile.open) {
    AppendText(subject, kSubjectMax, TargetTried());
    return;
  }
  AppendText(subject, kSubjectMax, gFile.place);
  if (gFile.inImage) {
    AppendText(subject, kSubjectMax, ": ");
    AppendText(subject, kSubjectMax, gFile.name);
  }
  if (member >= 0) {
    char name[kMemberFieldLength + 1];
    MemberName(member, name);
    AppendText(subject, kSubjectMax, ": ");
    AppendText(subject, kSubjectMax, name);
  }
}

// A line of the check's table; after a key's echo, on a line of its own.
void CheckLine(const char* text) {
  const char* why = "";
  uint32_t length = static_cast<uint32_t>(strlen(text));
  if ((ConsoleLineOpen() && !HostWriteOutput("\n", 1, &why)) ||
      !HostWriteOutput(text, length, &why) || !HostWriteOutput("\n", 1, &why)) {
    gCheckOutputFailed = true;
  }
  RecordConsoleOutput("\n", 1);
}

// "NAME on PLACE, SIZE bytes: what" for a file, "  MEMBER: what" for a
// member, and "NAME: what" for a file not opened.
void CheckTargetLine(int member, bool memberPlace, const char* what) {
  char line[kSubjectMax + kReasonMax + 96];
  if (member >= 0) {
    char name[kMemberFieldLength + 1];
    MemberName(member, name);
    if (memberPlace) {
      snprintf(line, sizeof line, "  %s: %u bytes at offset %llu in the file: %s", name,
               gLoadedBytes, static_cast<unsigned long long>(gBase), what);
    } else {
      snprintf(line, sizeof line, "  %s: %s", name, what);
    }
  } else if (gFile.open) {
    snprintf(line, sizeof line, "%s on %s, %llu bytes: %s", gFile.name, gFile.place,
             static_cast<unsigned long long>(gFile.size), what);
  } else {
    snprintf(line, sizeof line, "%s: %s", TargetTried(), what);
  }
  CheckLine(line);
}

// One line of the account: on standard error for a run, on standard output
// for a check.
void TellLine(int member, const char* runReason, const char* checkWhat) {
  if (Checking()) {
    CheckTargetLine(member, member >= 0 && gMember == member, checkWhat);
    return;
  }
  char subject[kSubjectMax];
  RunSubject(member, subject);
  Diagnose(subject, runReason);
}

// "the 6 of its 9 bytes that fit before the end", for a site that the
// loaded data's end cuts; "" for a whole one.
void FitNote(uint16_t site, char* note, size_t size) {
  uint16_t fits = static_cast<uint16_t>(gLoadedBytes - site);
  note[0] = 0;
  if (site < gLoadedBytes && fits < gReplacementLength) {
    snprintf(note, size, " (the %u of its %u bytes that fit before the end)", fits,
             gReplacementLength);
  }
}

// The finding of the data just written back, told once.
void TellFinding() {
  if (gFindingTold || gFinding < 0) {
    return;
  }
  gFindingTold = true;
  char runReason[160];
  char checkWhat[160];
  char note[80];
  unsigned long long at = gBase + gFindingOffset;
  FitNote(gFindingOffset, note, sizeof note);
  switch (gFinding) {
    case kPatchedAt:
      snprintf(runReason, sizeof runReason, "patched at offset %llu%s", at, note);
      snprintf(checkWhat, sizeof checkWhat, "would patch at offset %llu in the file%s", at, note);
      break;
    case kAlreadyPatchedAt:
    case kPartAlreadyThere:
      snprintf(runReason, sizeof runReason, "already patched%s", note);
      snprintf(checkWhat, sizeof checkWhat, "already patched at offset %llu in the file%s", at,
               note);
      break;
    default:
      snprintf(runReason, sizeof runReason, "no signature: written back unchanged");
      snprintf(checkWhat, sizeof checkWhat, "no signature: a run would write it back unchanged");
      break;
  }
  TellLine(gMember, runReason, checkWhat);
  if (gTarget >= 0 && !Checking()) {
    RecordTargetWritten(static_cast<uint8_t>(gTarget));
  }
}

// The check's last line, and its exit status; standard output that could
// not be written makes the check fail, as its table went unseen.
int EndCheck(bool patched) {
  if (gRefusedForWriting) {
    CheckLine(patched ? "a run would be refused at start; over writable copies it would succeed"
                      : "a run would be refused at start; over writable copies it would fail");
  } else {
    CheckLine(patched ? "a run would succeed" : "a run would fail");
  }
  if (gCheckOutputFailed) {
    Diagnose("standard output", "write error");
    return kExitStopped;
  }
  if (gRefusedForWriting) {
    return kExitRefused;
  }
  return patched ? kExitPatched : kExitStopped;
}

}  // namespace

void StartAccount() {
  gMemberCount = 0;
  gReplacementLength = 0;
  gAnchorToPatchSite = 0;
  gRefusedForWriting = false;
  gCheckOutputFailed = false;
  gTarget = -1;
  gMember = -1;
  gMemberTried = -1;
  gBase = 0;
  gLoadedBytes = 0;
  gFile.open = false;
  gFound = false;
  gOpenReason[0] = 0;
  gShortRead = false;
  gFinding = -1;
  gFindingTold = false;
  gWhy[0] = 0;
  gLastFailure[0] = 0;
  gFaultPending = false;
  gFaultTold = false;
  gFaultMember = -1;
  ForgetWithheldWrites();
}

void RecordMemberName(const char* field) {
  if (gMemberCount < kMostMembers) {
    memcpy(gMemberNames[gMemberCount], field, kMemberFieldLength);
    gMemberNames[gMemberCount++][kMemberFieldLength] = 0;
  }
}

void RecordPatchLengths(uint16_t replacement, uint16_t anchorToPatchSite) {
  gReplacementLength = replacement;
  gAnchorToPatchSite = anchorToPatchSite;
}

void AccountRefusedForWriting(const char* subject, const char* reason) {
  gRefusedForWriting = true;
  char line[kSubjectMax + kReasonMax];
  snprintf(line, sizeof line,
           "%s: %s: a run would be refused; the check goes on as over a "
           "writable copy",
           subject, reason);
  CheckLine(line);
}

void AccountFileOpened(const char* name, const char* place, bool inImage, uint64_t size) {
  gFile.open = true;
  snprintf(gFile.name, sizeof gFile.name, "%s", name);
  snprintf(gFile.place, sizeof gFile.place, "%s", place);
  gFile.inImage = inImage;
  gFile.size = size;
  gFound = true;
  if (gTarget >= 0) {
    RecordTargetReached(static_cast<uint8_t>(gTarget));
  }
}

void AccountOpenFailed(bool found, const char* reason) {
  gFound = found;
  snprintf(gOpenReason, sizeof gOpenReason, "%s", reason);
}

void AccountLoadedFrom(uint64_t position) { gBase = position; }

void AccountShortRead(uint32_t moved, uint32_t asked) {
  gShortRead = true;
  gShortMoved = moved;
  gShortAsked = asked;
}

void AccountWriteDone() { TellFinding(); }

bool AccountChangedSite(uint64_t* fileOffset, uint16_t* workOffset, uint16_t* length) {
  if (gFinding != kPatchedAt || gFindingTold || gFindingOffset >= gLoadedBytes) {
    return false;
  }
  uint16_t fits = static_cast<uint16_t>(gLoadedBytes - gFindingOffset);
  *fileOffset = gBase + gFindingOffset;
  *workOffset = gFindingOffset;
  *length = fits < gReplacementLength ? fits : gReplacementLength;
  return true;
}

void AccountWriteFailed(const char* why, bool known, uint16_t newBytes) {
  char reason[kReasonMax + 96];
  uint64_t at;
  uint16_t work;
  uint16_t length = 0;
  if (!AccountChangedSite(&at, &work, &length)) {
    snprintf(reason, sizeof reason, "write error: %s", why);
  } else if (!known) {
    snprintf(reason, sizeof reason,
             "write error: %s: the %u bytes at offset %llu could not be "
             "read back, and may be new in part",
             why, length, static_cast<unsigned long long>(at));
  } else {
    snprintf(reason, sizeof reason, "write error: %s: %u of the %u bytes at offset %llu are new",
             why, newBytes, length, static_cast<unsigned long long>(at));
  }
  char subject[kSubjectMax];
  RunSubject(gMember, subject);
  Diagnose(subject, reason);
  gFindingTold = true;
  if (gTarget < 0 || (known && newBytes == 0)) {
    return;
  }
  if (known && newBytes == length) {
    RecordTargetWritten(static_cast<uint8_t>(gTarget));
  } else if (length > 0) {
    RecordTargetWrittenInPart(static_cast<uint8_t>(gTarget));
  }
}

int AccountEnd() {
  if (Checking()) {
    return EndCheck(RunPatched());
  }
  if (RunOutcomeKnown() && !RunPatched()) {
    ReportStoppedAtStage("run", "failed", StageReached());
  }
  return RunPatched() ? kExitPatched : kExitStopped;
}

namespace {

// The line of a load fault, unless the file services told it already.
void TellPendingFault() {
  if (!gFaultPending) {
    return;
  }
  gFaultPending = false;
  char what[kReasonMax + 64];
  char reason[kReasonMax + 64];
  if (gFaultMember >= 0) {
    snprintf(what, sizeof what, "a run would fail: not read whole: %s", gWhy);
    snprintf(reason, sizeof reason, "%s: the run ends here", gWhy);
  } else {
    snprintf(what, sizeof what, "not loaded: %s", gWhy);
    snprintf(reason, sizeof reason, "%s", gWhy);
  }
  if (Checking()) {
    TellLine(gFaultMember, reason, what);
  } else if (!gFaultTold) {
    TellLine(gFaultMember, reason, what);
  }
}

}  // namespace

// The reports.

// A prompt shown a second time is told; a check ends there (run_course.h).
void ReportStageReached(ByteArg stage) {
  TellPendingFault();
  uint32_t shown = RecordStageReached(stage);
  if (shown != 2) {
    return;
  }
  char line[kReasonMax + 96];
  if (PromptsAnsweredAtOnce()) {
    snprintf(line, sizeof line, "a run would ask again for the %s: %s", StageDiskette(stage),
             gLastFailure);
    CheckLine(line);
    return;
  }
  snprintf(line, sizeof line, "shown again: %s; %s", gLastFailure,
           Checking() ? "Ctrl-C ends the check" : kHostPromptAgainAdvice);
  char prompt[64];
  StagePromptName(stage, prompt, sizeof prompt);
  Diagnose(prompt, line);
}

void ReportTargetTried(ByteArg target) {
  TellPendingFault();
  gTarget = target;
  gMember = -1;
  gMemberTried = -1;
  gBase = 0;
  gLoadedBytes = 0;
  gFile.open = false;
  gFound = false;
  gOpenReason[0] = 0;
  gShortRead = false;
  gFinding = -1;
  gFindingTold = false;
}

void ReportLoadFault(ByteArg fault) {
  gFaultTold = false;
  switch (fault) {
    case kLoadNotOpened:
      snprintf(gWhy, sizeof gWhy, "%s", gFound ? gOpenReason : NotOnAnyDiskette());
      gFaultTold = true;
      break;
    case kLoadNotMeasured:
      snprintf(gWhy, sizeof gWhy, "its length could not be told");
      gFaultTold = true;
      break;
    case kLoadTooLong:
      snprintf(gWhy, sizeof gWhy, "longer than %u,%03u bytes (%llu bytes)", kWorkBufferSize / 1000U,
               kWorkBufferSize % 1000U, static_cast<unsigned long long>(gFile.size));
      break;
    case kDirectoryNotRead:
      if (gShortRead) {
        snprintf(gWhy, sizeof gWhy, "too short for its directory (%u of %u bytes)", gShortMoved,
                 gShortAsked);
      } else {
        snprintf(gWhy, sizeof gWhy, "its directory could not be read");
        gFaultTold = true;
      }
      break;
    default:
      if (gShortRead) {
        snprintf(gWhy, sizeof gWhy, "read came back short (%u of %u bytes)", gShortMoved,
                 gShortAsked);
      } else {
        snprintf(gWhy, sizeof gWhy, "could not be read");
        gFaultTold = true;
      }
      break;
  }
  gFaultMember = fault == kMemberNotRead ? gMemberTried : -1;
  // A refused open's reason names the file already.
  if (fault == kLoadNotOpened && gFound) {
    Join(gLastFailure, sizeof gLastFailure, gWhy);
  } else {
    Join(gLastFailure, sizeof gLastFailure, TargetTried(), fault == kLoadNotOpened ? " is " : ": ",
         gWhy);
  }
  gFaultPending = true;
}

void ReportLoaded(uint16_t bytes) { gLoadedBytes = bytes; }

void ReportDirectoryRead() {
  if (Checking()) {
    CheckTargetLine(-1, false, "the directory of its members read");
  }
}

void ReportSkipped() {
  gFaultPending = false;
  char reason[kReasonMax + 96];
  char what[kReasonMax + 96];
  if (gFound) {
    snprintf(reason, sizeof reason, "present but not patched: %s (the run goes on without it)",
             gWhy);
    snprintf(what, sizeof what, "present but not patched: %s: a run would skip it", gWhy);
  } else {
    snprintf(reason, sizeof reason, "skipped: %s (the run goes on without it)", NotOnAnyDiskette());
    snprintf(what, sizeof what, "%s: a run would skip it", NotOnAnyDiskette());
  }
  TellLine(-1, reason, what);
}

void ReportMemberFault(ByteArg member, ByteArg fault, uint16_t paragraphs) {
  TellPendingFault();
  char why[96];
  if (fault == kMemberMissing) {
    snprintf(why, sizeof why, "missing from the directory");
  } else {
    snprintf(why, sizeof why, "%u paragraphs, outside 1 to %u", paragraphs, kMaxMemberParagraphs);
  }
  char reason[160];
  char what[160];
  snprintf(reason, sizeof reason, "%s: nothing written, the run ends here", why);
  snprintf(what, sizeof what, "a run would fail: %s", why);
  TellLine(member, reason, what);
}

void ReportMemberTried(ByteArg member) { gMemberTried = member; }

void ReportMemberLoaded(ByteArg member, uint16_t bytes) {
  TellPendingFault();
  gMember = member;
  gLoadedBytes = bytes;
  gShortRead = false;
  gFinding = -1;
  gFindingTold = false;
}

void ReportFinding(ByteArg finding, uint16_t offset) {
  TellPendingFault();
  gFinding = finding;
  gFindingOffset = offset;
  gFindingTold = false;
  if (finding != kNoAnchor && finding != kAnchorTooClose) {
    return;
  }
  gFindingTold = true;
  char why[128];
  if (finding == kAnchorTooClose) {
    snprintf(why, sizeof why,
             "the first anchor, at offset %u, lies closer than %u bytes to the start", offset,
             gAnchorToPatchSite);
  } else if (offset == 0) {
    snprintf(why, sizeof why, "no anchor in the file");
  } else {
    snprintf(why, sizeof why, "no anchor at or after offset %u", offset);
  }
  snprintf(gLastFailure, sizeof gLastFailure, "%s: %s", TargetTried(), why);
  char reason[192];
  char what[192];
  snprintf(reason, sizeof reason, "%s: not written, the run ends here", why);
  snprintf(what, sizeof what, "a run would fail: %s", why);
  TellLine(-1, reason, what);
}

void ReportWrittenBack() { TellFinding(); }

void ReportOutcome(ByteArg patched) {
  TellPendingFault();
  RecordOutcome(patched != 0);
}

// What the run decides, told as it decides it: the stage it reached, each
// target loaded or why not, what the patch found, what was written back,
// what was skipped, the overlay directory and each member's fault, and the
// outcome. The core calls these and reads nothing back; they change nothing
// of the run.
//
// The hosts listen: they build their account of the run and the line that
// says where a stopped run stopped from these reports alone. The DOS program
// has no words for them: it compiles the core as C (the hosts as C++), and
// there every report is compiled away with its arguments, and so is what the
// core works out only to report (QV_REPORTS_HEARD is 0).
#ifndef QV_PLATFORM_RUN_REPORTS_H
#define QV_PLATFORM_RUN_REPORTS_H

#include "platform/common_subset.h"

#ifdef __cplusplus
#define QV_REPORTS_HEARD 1
#else
#define QV_REPORTS_HEARD 0
#endif

typedef enum RunStage { kStartupStage, kInstallationStage, kRuntimeStage } RunStage;

// The stage's prompt is about to be shown: the stage is reached, and again
// at every repetition of it.
void ReportStageReached(ByteArg stage);

// The target the run turns to next, by its number in the driver's list of
// target paths: a whole file to load, or the overlay file to open.
void ReportTargetTried(ByteArg target);

// Why a load or a read failed, as the core sees it.
typedef enum LoadFault {
  kLoadNotOpened,     // the open for reading and writing failed
  kLoadNotMeasured,   // the move to its end failed
  kLoadTooLong,       // longer than the WorkBuffer
  kLoadNotRead,       // the move to its start or the read failed, or came back short
  kDirectoryNotRead,  // the overlay directory's bytes did not come whole
  kMemberNotRead      // a member's move or read failed, or came back short
} LoadFault;

void ReportLoadFault(ByteArg fault);

// The target tried lies whole in the WorkBuffer: bytes of it.
void ReportLoaded(uint16_t bytes);

// The overlay file is open and its directory read whole.
void ReportDirectoryRead();

// The optional target tried is skipped after its load fault; the run goes on.
void ReportSkipped();

// A member (its number in the driver's list of member names) that keeps the
// run from reading any member: missing from the directory, or of a length
// in paragraphs outside what the WorkBuffer takes.
typedef enum MemberFault { kMemberMissing, kMemberLengthOutside } MemberFault;
void ReportMemberFault(ByteArg member, ByteArg fault, uint16_t paragraphs);

// The member the run reads next, by its number in the driver's list.
void ReportMemberTried(ByteArg member);

// The member lies whole in the WorkBuffer: bytes of it, from where its
// directory entry says (the file services know where they read it).
void ReportMemberLoaded(ByteArg member, uint16_t bytes);

// What the patch found in the loaded data; offset counts from its first byte.
typedef enum PatchFinding {
  kPatchedAt,         // the replacement stored from offset on (bytes past the data are not)
  kAlreadyPatchedAt,  // the replacement lay at offset already
  kPartAlreadyThere,  // the part of the replacement that fits before the end lay at offset
  kNoSignature,       // no in-place signature: written back unchanged
  kNoAnchor,          // no anchor at or after offset: nothing will be written
  kAnchorTooClose     // the first anchor, at offset, leaves no room before it
} PatchFinding;
void ReportFinding(ByteArg finding, uint16_t offset);

// The loaded data, patched or not, was written back whole to where it came
// from (a whole file also closed).
void ReportWrittenBack();

// The run's outcome, just before its final message: patched or failed.
void ReportOutcome(ByteArg patched);

#if !QV_REPORTS_HEARD
#define ReportStageReached(stage)
#define ReportTargetTried(target)
#define ReportLoadFault(fault)
#define ReportLoaded(bytes)
#define ReportDirectoryRead()
#define ReportSkipped()
#define ReportMemberFault(member, fault, paragraphs)
#define ReportMemberTried(member)
#define ReportMemberLoaded(member, bytes)
#define ReportFinding(finding, offset)
#define ReportWrittenBack()
#define ReportOutcome(patched)
#endif

#endif

#include "platform/host/run/run_course.h"

#include <stdint.h>

#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/run/host_file_services.h"
#include "platform/host/run/run_account.h"
#include "platform/host/run/run_record.h"

// The stage reached at the last flush, -1 before it: the writes since were
// made in it.
static int gStageOfWrites = -1;

void StartRunCourse() { gStageOfWrites = -1; }

void EndStage() {
  int written = gStageOfWrites;
  gStageOfWrites = StageReached();
  if (FlushStageWrites()) {
    return;
  }
  HostLeaveKeyMode();
  CloseEveryFile();
  ReportStoppedAtStage("run", "not flushed", written);
  HostEndProcess(kExitStopped);
}

void EndCheckAtRepeatedPrompt() {
  if (StagePromptsShown() > 1) {
    EndRun();
  }
}

void EndRun() {
  HostLeaveKeyMode();
  CloseEveryFile();
  HostEndProcess(AccountEnd());
}

#include "driver/patch_run.h"

#include "driver/console.h"
#include "driver/stages.h"
#include "driver/target_paths.h"
#include "driver/texts.h"
#include "platform/dos_services.h"
#include "platform/run_reports.h"

void RunPatchUtility() {
  bool patched;
  StampDriveLetter();
  ShowText(kBannerText);
  // A stage that fails skips every later one; what was written stays written.
  patched = RunStartupStage() && RunInstallationStage() && RunRuntimeStage();
  ReportOutcome(patched);
  ShowText(patched ? kSuccessMessage : kFailureMessage);
  DosTerminate();
}

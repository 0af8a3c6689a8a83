#include "driver/texts.h"

const char kBannerText[] = "\r\nQuorvane Release 3.0 RYQ Patch Utility\r\n\r\n$";
const char kStartupPrompt[] = "Insert Startup Diskette into default drive\r\n$";
const char kInstallationPrompt[] = "\r\nInsert Installation Diskette into default drive\r\n$";
const char kRuntimePrompt[] = "\r\nInsert Runtime/Report/Utility Diskette into default drive\r\n$";
const char kContinueLine[] = "and strike any key to continue...\r\n$";
const char kSuccessMessage[] = "\r\nQuorvane successfully patched\r\n$";
// Ends without a line break: the command prompt follows on the same line.
const char kFailureMessage[] = "\r\n*** Patch Failed ***$";

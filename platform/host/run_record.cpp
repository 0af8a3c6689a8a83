#include "platform/host/run_record.h"

void RecordTargetOpened(const char* path) { (void)path; }

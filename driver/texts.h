// The seven texts of the run, each stored with the '$' that ends it for the
// print-string service.
#ifndef QV_DRIVER_TEXTS_H
#define QV_DRIVER_TEXTS_H

#include "platform/common_subset.h"

extern const char kBannerText[];
extern const char kStartupPrompt[];
extern const char kInstallationPrompt[];
extern const char kRuntimePrompt[];
extern const char kContinueLine[];
extern const char kSuccessMessage[];
extern const char kFailureMessage[];

#endif

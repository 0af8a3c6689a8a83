// The seven texts of the run, each stored with the '$' that ends it for the
// print-string service.
#pragma once

extern const char kBannerText[];
extern const char kStartupPrompt[];
extern const char kInstallationPrompt[];
extern const char kRuntimePrompt[];
extern const char kContinueLine[];
extern const char kSuccessMessage[];
extern const char kFailureMessage[];

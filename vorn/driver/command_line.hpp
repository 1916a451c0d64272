// The mapper's command line: the option chain that fills run_settings, the
// usage text, and the steps that complete the settings after the chain.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Writes the version banner and the usage text to the standard error stream.
void print_usage();
extern const char* const kUsageText;

}  // namespace vorn

// vorn -program pairing: the paired-end pairing tool's entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/pairing/pairing_settings.hpp"

namespace vorn {

// Runs the tool on vorn's whole argument vector (program name, "-program",
// "pairing", then the tool's options). Returns 0 when the run is complete or
// the usage was printed; fatal conditions end the process with status 1.
// `mapper_cpu` is the -cpu vorn's own options gave before "-program": the
// tool's thread count unless its own -cpu follows.
int pairing_main(int argc, char** argv, int32_t mapper_cpu = 1);

// Writes the tool's usage text to the standard error stream.
void print_pairing_usage();

// The read name of a QNAME shared by both ends: its text before the first
// occurrence of first_tag, or of second_tag when first_tag does not occur.
// Returns false when neither tag occurs. `is_first` tells which tag it was.
bool pair_read_name(const std::string& qname, const std::string& first_tag,
                    const std::string& second_tag, std::string& name, bool& is_first);

// The run's statistics text and histogram, as written to the log at the end
// (exposed for the tests).
std::string pairing_statistics_text(const PairRunTotals& totals);
std::string pairing_histogram_text(const PairingSettings& settings, const PairRunTotals& totals);

}  // namespace vorn

// Splice-site statistics of a spliced run: the threads' site counts, score
// buffers and logo counts become per-class tables (confirmed and
// unconfirmed sites and reads, strand balance, intronic similarity, global
// score); the learning modes write the weight matrix "WEIGHT_MATRIX.<mode>"
// (one 4-byte float per intron class), and the site report
// "SPLICING_SITE.info<mode>" ranks the classes with their base logos.
//
// Runs on the main thread after the workers of the last block have joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/splice_tables.hpp"

namespace vorn {

// The complement class of an intron class of 2 x `bases` bases: each base
// complemented and their order reversed.
uint64_t complement_class(uint64_t code, int32_t bases);

// The files write_splice_statistics writes in a run with these settings:
// the weight matrix in the learning modes, then the site report unless it
// is turned off (-report 0, -spliced dna); none without -spliced.
std::vector<std::string> splice_statistics_file_names(const RunSettings& run_settings,
                                                      const std::string& directory = std::string());

// Analyses the sites the run's workers collected in the splice tables (the
// settings' cpu workers) and writes the files in the current directory
// (`directory` prefix, empty for the current one).
void write_splice_statistics(const RunSettings& run_settings, SpliceTables& splice_tables,
                             const std::string& directory = std::string());

}  // namespace vorn

// Calling drivers: an index file (sorted by position) and two error-rate
// tables (methylated first, then unmethylated) give the methylation call
// line of every covered reference cytosine on standard output.
#pragma once

#include "sorv/sorv_rates.hpp"

#include <string>

namespace sorv {

void call_sequence_methylation(const std::string& index_path, const sequence_table& table1,
                               const sequence_table& table2, bool use_prior, float mean,
                               float variance);

void call_color_methylation(const std::string& index_path, const color_table& table1,
                            const color_table& table2, bool use_prior, float mean, float variance);

}  // namespace sorv

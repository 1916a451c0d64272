// The mapping driver: one call per loaded part of the reference.
//
// run_mapping sizes the worker slots, builds the seed index of the loaded
// reference, writes the "@PG" line, runs the auto-setting trials when they
// apply, then loads the reads block by block, chains identical reads, starts
// one alignment worker per thread over consecutive read ranges, joins them
// and writes their output in thread order, so results follow the input
// order whatever the thread count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn {

struct ReadBlock;
struct RunContext;
struct RunSettings;

// Links the read in `slot` into the chain of the reads of the block with the
// same bases (when `check` is on): the chain's last read points to it, and
// the map remembers it as the new last read. Returns true when the read
// joined an existing chain. Without the check every read stands alone.
bool link_identical_read(const RunSettings& run_settings, ReadBlock& rb,
                         std::unordered_map<std::string_view, uint32_t>& last_of_sequence,
                         uint32_t slot, bool check);

// Maps the reads file against the loaded reference part. Returns 0.
int run_mapping(RunContext& run);

// Whether the run's options ask for temporary read files.
bool temporary_read_files_wanted(const RunSettings& run_settings);

}  // namespace vorn

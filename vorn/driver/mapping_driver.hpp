// The mapping driver: one call per loaded part of the reference.
//
// run_mapping sizes the worker slots, builds the seed index of the loaded
// reference, writes the "@PG" line, runs the auto-setting trials when they
// apply, then loads the reads block by block, chains identical reads, starts
// one alignment worker per thread over consecutive read ranges, joins them
// and writes their output in thread order, so results follow the input
// order whatever the thread count.
#pragma once

#include <string>

namespace vorn {

// Maps the reads file against the loaded reference part. Returns 0.
int run_mapping();

// Whether the run's options ask for temporary read files.
bool temporary_read_files_wanted();

}  // namespace vorn

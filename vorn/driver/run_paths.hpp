// The tail of the mapper's main routine: opens the reads, loads the
// reference in chunks, maps each chunk (mapping_driver.hpp), then writes the
// final statistics, the "GUI:" closing lines and the aligned and
// not-aligned read files.
#pragma once

namespace vorn {

// Runs the path the settings ask for and returns the exit status (0).
// Fatal conditions end the process with status 1.
int run_paths();

}  // namespace vorn

// The tail of the mapper's main routine: opens the reads, loads the
// reference in chunks, maps each chunk (mapping_driver.hpp), then writes the
// final statistics, the "GUI:" closing lines and the aligned and
// not-aligned read files.
#pragma once

#include <string>
#include <vector>

namespace vorn {

struct RunContext;
struct RunSettings;

// The aligned ("A") or not-aligned ("NA") read files of the run: the given
// -a_file/-na_file name or one made from the reads file's name, in the form
// of the reads (FASTQ, FASTA, colour-space FASTA with its .qual file).
std::vector<std::string> read_file_names(const RunSettings& run_settings, const std::string& given,
                                         const char* kind);

// Runs the path the settings ask for and returns the exit status (0).
// Fatal conditions end the process with status 1. The checks that can
// refuse the line come first (pointless option combinations, the reads and
// quality files and the read set, the reference or the database and its
// separators, a folder given for any of them); the files the command line
// noted are opened after them.
int run_paths(RunContext& run);

}  // namespace vorn

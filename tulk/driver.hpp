// The run: settings, output directory, reads measured and shared between
// nodes, references catalogued, then per round the sensitivity levels
// (hashing and threaded scan), the alignments appended, and at the end the
// statistics and the optional census.
#pragma once

namespace tulk {

extern const char* const gVersion;

int runTulk(int argc, char** argv);

}  // namespace tulk

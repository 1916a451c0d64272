// Result files: the alignments file (appended once per round), the ID
// files that name reference files and contigs, and the statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tulk {

extern std::vector<uint64_t> gErrorCounts;  // colour errors by read position

// Paths of the files a node writes: "alignments.txt" or "alignments%d.txt".
std::string alignmentsPath();

void writeBestMatches(const std::string &path);
void writeIDFiles();
void writeStats(const std::vector<uint64_t> &found, const std::vector<uint64_t> &ambiguous, uint64_t nodeReads);
void addErrors();

// Creates a directory with the program's mode; an existing one is fine.
void makeDirectory(const std::string &path);

}  // namespace tulk

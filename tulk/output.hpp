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
// The files a run writes in the output directory under fixed names (the
// alignments, the warning log, the ID list and the statistics), and the
// folders it fills with files named after the references.
std::vector<std::string> fixedOutputPaths();
std::vector<std::string> filledOutputDirectories();
// The ID file that names the contigs of a reference file.
std::string contigNamesPath(const std::string& referenceFileName);
// The files under fixed names, then the ID file of each reference file
// given: every file a run writes but the census, whose files are removed
// before they are made, so that a link among them is never written through.
std::vector<std::string> outputPaths(const std::vector<std::string>& referenceFiles);

void writeBestMatches(const std::string& path);
void writeIDFiles();
void writeStats(const std::vector<uint64_t>& found, const std::vector<uint64_t>& ambiguous,
                uint64_t nodeReads);
void addErrors();

// Creates a directory with the program's mode; an existing one is fine.
void makeDirectory(const std::string& path);

}  // namespace tulk

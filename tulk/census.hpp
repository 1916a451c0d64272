// The census: per-position counts of unique and ambiguous alignments on
// each strand, and of variant bases (variant mode 1) or unconverted and
// converted cytosines (variant mode 2), computed from an alignments file in
// rounds of reference positions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tulk/parameters.hpp"
#include "tulk/reference.hpp"

namespace tulk {

// Positions whose counters fit into the RAM target.
uint64_t censusPositionsPerRound(const ParameterList& settings);
// Width of the zero-padded contig number in census file names.
int contigNumberWidth(uint32_t contigs);

class ScoreWriter {
 public:
  void writeScores(const std::vector<ChromosomeFile>& files, const std::string& outputDirectory,
                   const std::string& alignmentsPath, const ParameterList& settings,
                   uint64_t positionsPerRound);

 private:
  struct Segment {
    uint32_t file, contig;
    uint32_t first, end;  // positions [first, end) of the contig
    bool split;           // the contig does not lie whole inside this round
    std::vector<uint32_t> coverage[4], variants[4], bisulfite[4];
    bool coverageFlag[4] = {}, variantFlag[4] = {}, bisulfiteFlag[4] = {};
  };

  void recordMatch(uint32_t file, uint32_t contig, uint32_t position, bool reverse, bool conversion,
                   bool ambiguous, const std::string& bases);
  void writeBuffers(const std::string& outputDirectory);
  Segment* findSegment(uint32_t file, uint32_t contig);

  const std::vector<ChromosomeFile>* files = nullptr;
  const ParameterList* settings = nullptr;
  std::vector<Segment> segments;
  // Files of contigs shared between rounds that an earlier round started.
  std::set<std::string> startedFiles;
};

void score(const std::string& alignmentsPath);

}  // namespace tulk

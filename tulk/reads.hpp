// Colour-space reads: measuring, counting and filtering the read files,
// loading one round of reads, the splitters that divide items into parts,
// and the memory model that sizes rounds and hash tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tulk/codes.hpp"

namespace tulk {

// Colours per read after trimming; also the window length of the scan.
extern uint32_t gReadLength;
extern uint32_t gRoundReads;

// The reads of one round; entry r of each array belongs to read r.
extern std::vector<uint8_t> gReads;      // (gReadLength + 1) codes a read: primer, colours
extern std::vector<uint8_t> gQualities;  // gReadLength values a read, 0..100
extern std::vector<std::string> gTags;
extern std::vector<std::vector<Match>> gBestMatches;
extern std::vector<std::vector<MatchVariant>> gBestMatchVariants;
extern std::vector<ErrorMap> gErrorMaps;
extern std::vector<EncodedSequence> gBestMatchReference;
extern std::vector<uint32_t> gBestMatchCounter;

inline const uint8_t* readCodes(uint32_t read) {
  return &gReads[static_cast<size_t>(read) * (gReadLength + 1)];
}
inline const uint8_t* readQualities(uint32_t read) {
  return &gQualities[static_cast<size_t>(read) * gReadLength];
}

struct SplitterByParts {
  uint64_t parts, items, base, extra;
  SplitterByParts(uint64_t k, uint64_t n) : parts(k), items(n), base(n / k), extra(n % k) {}
  uint64_t start(uint64_t i) const { return i < extra ? i * (base + 1) : i * base + extra; }
  uint64_t size(uint64_t i) const { return i < extra ? base + 1 : base; }
};

struct SplitterByPartSize {
  uint64_t partSize, items, parts;
  SplitterByPartSize(uint64_t s, uint64_t n)
      : partSize(s), items(n), parts(s ? (n + s - 1) / s : 0) {}
  uint64_t start(uint64_t i) const { return i * partSize; }
  uint64_t end(uint64_t i) const { return std::min((i + 1) * partSize, items) - 1; }
  uint64_t size(uint64_t i) const { return end(i) - start(i) + 1; }
};

uint32_t determineReadLength(const char* colorPath);
uint64_t countReads(const char* colorPath);
uint64_t filterReads(const char* qualityPath, uint64_t& dropped);

// One rule for counting and loading: with the filter on a read is dropped by
// a negative quality among its kept colours or, with a minimum set, by too
// low a sum; with the filter off no read is dropped.
bool readDropped(const std::vector<long>& values, uint32_t readLength);
// Splits a quality line into its leading integers.
void parseQualities(const std::string& line, std::vector<long>& values);
// The same for a line ending at its first NUL.
void parseQualities(const char* line, std::vector<long>& values);

void createReadArrays();
void destroyReadArrays();
// Forgets where the previous round stopped (a new run starts at the top).
void resetReadPositions();
void loadReads(uint64_t skip);

uint32_t perBinBytes(bool ga);
uint32_t perReadBytes(uint64_t substrings, uint32_t level);
uint64_t maxHashIdeal(uint64_t substrings, uint32_t level, uint32_t parts, uint64_t usedSlots);
uint64_t computeMaxHashes(uint32_t level, bool heterogeneous, std::vector<uint32_t>& sizes);
uint64_t computeReadsPerRound();

}  // namespace tulk

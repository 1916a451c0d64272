// The threaded reference scan: the workers share the windows of every
// reference file (in blocks), look the window's parts up in the round's
// tables and verify the reads found; the verified windows are then applied
// to each read's best matches in scan order, so the result does not depend
// on the number of workers.
#pragma once

#include <cstdint>
#include <vector>

#include "tulk/codes.hpp"

namespace tulk {

extern uint64_t gnReadsFound;
extern uint64_t gnReadsFoundAmb;
extern std::vector<uint64_t> gTotalReadsFound;  // by mismatches of the best match
extern std::vector<uint64_t> gTotalReadsFoundAmb;
// Seeds the per-read generator of the random ambiguous-match mode.
extern uint64_t gRandomSeed;
// Number of the first read of the round among the node's reads, so that the
// random choices do not depend on how reads are shared between workers.
extern uint64_t gRoundFirstRead;

void resetSearchCounters(uint32_t tolerance);

void search(uint32_t level, bool heterogeneous);

void addMatch(uint32_t read, uint32_t file, uint32_t contig, uint32_t position, bool reverse,
              bool conversion, const EncodedSequence& reference, const EncodedSequence& readBases,
              const ErrorMap& variantMap);
bool betterMatch(uint32_t read, const ErrorMap& map, int errors);
float matchProbability(const ErrorMap& map, uint32_t read);
void removeMatches(uint32_t read);

}  // namespace tulk

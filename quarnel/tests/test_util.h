// Helpers for quarnel's unit tests: references built from text.
#pragma once

#include "quarnel/param.h"
#include "quarnel/refseq.h"

#include <random>
#include <sstream>
#include <string>

namespace quarnel::testing_util {

// Random bases without any CCGG, so that the sites a test places are the
// only ones.
inline std::string random_dna(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s.push_back("ACGT"[rng() % 4]);
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "CCGG") == 0) s.pop_back();
  }
  return s;
}

// Loads FASTA text into `r` (and builds its index when asked).
inline void load(RefSeq& r, const std::string& fasta, bool index = true) {
  std::istringstream in(fasta);
  r.Run_ConvertBinseq(in);
  if (index) r.CreateIndex();
}

// Base p of a packed strand as a letter.
inline char base_at(const OneBfa& b, uint32_t p) {
  return "ACGT"[(b.s[p / 16] >> (30 - 2 * (p % 16))) & 3];
}

// C->T conversion of a top-strand text.
inline std::string convert(std::string s) {
  for (char& c : s)
    if (c == 'C') c = 'T';
  return s;
}

}  // namespace quarnel::testing_util

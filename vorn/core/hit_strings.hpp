// The texts of a stored hit: the text-report alignment lines (80 columns a
// block, with the bisulfite marks), the SAM CIGAR and SEQ, and the GFF note
// with its mismatch and gap lists. The extension composes them right before
// it writes the hit's fields; the reports take them into their lines.
#pragma once

#include <cstdint>
#include <string>

#include "vorn/core/extension.hpp"
#include "vorn/core/thread_slots.hpp"

namespace vorn {

// Where a stored hit lies in the aligned rows and on the reference.
struct HitGeometry {
  int32_t left = 0;             // first row column of the alignment
  int32_t right = 0;            // one past its last row column
  int64_t query_gaps_left = 0;  // '-' columns of the query row before left
  int64_t query_gaps = 0;       // ... before right
  int64_t ref_gaps_left = 0;    // '-' columns of the reference row before left
  int64_t ref_gaps = 0;         // ... before right
  int32_t first_diagonal = 0;   // d0, the first segment's diagonal
  uint64_t candidate = 0;       // P, the candidate offset
  uint64_t sequence_start = 0;  // offset of the hit's reference sequence
  uint32_t ref_index = 0;       // index of that sequence
  int strand = 0;               // 0 loaded orientation, else reversed
  int read = 0;                 // read index in the block
  uint32_t length = 0;          // read length
  bool combinations = false;    // composed for the combination-seed variant
};

// Appends the hit's texts to the slot's string lists as the output mode asks.
// In bisulfite text mode the score falls by one for every column whose
// converted reference base faces an unexpected read base.
void compose_hit_strings(const ExtensionContext& context, ThreadSlot& slot, const HitGeometry& hit,
                         int64_t& score);

// The complement used in texts: A-T, C-G, N-N, anything else `other`.
char text_complement(char base, char other);

}  // namespace vorn

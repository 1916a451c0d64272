// Gapped extension of a candidate hit and the storing of accepted hits.
//
// A worker calls the extension once for every candidate reference offset
// that its seed lookup accepted, with the read in its current orientation.
// The extension fills a banded table of match runs along the diagonals
// around the candidate, chains diagonal segments through it, lays out the
// aligned rows (query, reference, marks), extends from the best run of
// matches, scores the alignment against the identity threshold, places it
// on one reference sequence, checks it against the read's earlier hits and
// stores it in the calling thread's slot with its texts (hit_strings.hpp).
//
// Only the calling worker's slot is written; the read block, reference and
// settings are only read.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/core/thread_slots.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

// What the extension reads of the settings and the reference, copied once
// per worker so that the inner loops read no record, and the run's records
// that the texts of a stored hit are composed from.
struct ExtensionContext {
  int32_t gap_band = 0;
  int32_t diag = 4;
  int32_t open_gap = 2;
  int64_t match_score = 1;
  int64_t gap_penalty = 1;
  int64_t min_identity = 70;
  int32_t min_length = 16;
  int32_t fle_enabled = 0;
  int32_t gap_sensitive = 0;
  int32_t local_alignment = 0;
  int32_t ext_limit = 1;
  int32_t int_limit = 2;
  int32_t colour_space = 0;
  uint32_t colour_input = 0;
  uint32_t cs_out = 0;
  int32_t bisulfite = 0;
  int32_t best_hits_only = 0;
  int32_t max_best_hits = 10;
  uint32_t output_mode = 0;
  int32_t info_gff = 0;
  int32_t spliced_mode = 0;
  const uint8_t* reference = nullptr;
  uint64_t reference_size = 0;
  int32_t cs_check = 3;
  int32_t bisulfite_strands = 0;
  uint32_t cs_error = 0;
  // Colour-space runs with cs_out: the base text of the reference.
  const std::vector<uint8_t>* base_reference = nullptr;
  // Combination-seed bisulfite runs: the workers' extensions are the
  // combination variant.
  bool combinations = false;
  // Adaptor-cleaning runs: base-space local alignments end where their
  // score peaks.
  bool cleaning = false;
  // The run's reads (the read being extended and its loaded bases), its
  // reference (sequence offsets and names) and its code tables (colour
  // decoding).
  const ReadBlock* read_block = nullptr;
  const ReferenceDatabase* reference_database = nullptr;
  const CodeTables* code_tables = nullptr;

  // A context from the run's settings and records as they stand.
  static ExtensionContext from_run(const IndexContext& context);
};

// The number of set bits of a word. Written out: the portable build has no
// population-count instruction and would call a library routine instead.
inline int32_t count_ones(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int32_t>((x * 0x0101010101010101ull) >> 56);
}

// The threshold T of a read of `length` bases: min_length with -fle, else
// min_identity % of the length (truncated), plus cs_out in colour space.
int64_t identity_threshold(const ExtensionContext& context, uint32_t length);

// Extends the candidate at reference offset `ref_position` (the offset read
// column 0 faces on diagonal 0) for read `read` of the read block, `strand`
// 0 in loaded orientation, 1 reversed, into the slot. `range_end` and
// `offset` are kept for the callers' signature and are not used.
void extend_hit(const IndexContext& context, ThreadSlot& slot, int read, int range_end, int strand,
                uint32_t offset, uint64_t ref_position, uint32_t length);

// The combination-seed bisulfite variant: converted reference positions
// (lower case) never end a run and count as identities against either
// base, the alignment is the read's own columns with no extension or
// trimming and no gap penalty, and -S 3 / -S 4 keep only the hits on the
// converted copies of their strand.
void extend_hit_combinations(const IndexContext& context, ThreadSlot& slot, int read, int range_end,
                             int strand, uint32_t offset, uint64_t ref_position, uint32_t length);

// The same with a context built by the caller (the workers' form): the
// combination variant when the context says so.
void extend_candidate(const ExtensionContext& context, ThreadSlot& slot, int read, int strand,
                      uint64_t ref_position, uint32_t length);
void extend_candidate(const ExtensionContext& context, ThreadSlot& slot, int read, int strand,
                      uint64_t ref_position, uint32_t length, bool combinations);

}  // namespace vorn

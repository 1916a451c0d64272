// The seed index: for every seed word (4^weight keys) the reference
// positions at which it occurs, in increasing order.
//
// It is built in two sweeps over the loaded reference, each split into
// chunks of consecutive positions that worker threads process in batches of
// run_settings.cpu threads: a count phase counts every key's occurrences,
// then, once every key's room is known, a fill phase stores the positions.
// Both phases stop a key at the cap (run_state.seed_list_cap, which the
// run's first build takes from -max_seed_hits and -auto_seeds_limit), so
// every key keeps its first positions in reference order. A count phase in
// which more than 5 % of the occurrences fall on full keys starts over with
// run_state.auto_seeds_limit doubled (and the cap it gives); the later
// builds of the run start from the raised values. Positions have 40 bits: the low 32
// in key_positions, bits 32 to 39 in key_flags.
//
// Workers read the reference, the code tables and the settings and write
// only their own slot's lists, grouped by key bucket (the top bits of the
// key). After each batch the merge runs on as many threads as the build:
// each bucket is taken by one thread, which reads that bucket of every
// slot's lists in slot order and alone updates the counts (count phase) or
// stores the positions (fill phase) of its keys. So every key sees its
// words in reference order and the index is the same for every thread
// count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vorn/index/reference.hpp"

namespace vorn {

struct IndexContext;
struct RunSettings;

// Positions per worker chunk of the mapping builders.
inline constexpr uint64_t kIndexChunkPositions = 1000000;

// How a build runs; the builders below fill it in.
struct SeedIndexBuild {
  uint64_t chunk_positions = kIndexChunkPositions;
  bool combination_workers = false;  // the combination workers' marks and words
  bool restarts = true;              // saturation statistics and restarts in the count phase
};

// Builds the index of the loaded reference and returns the considered
// occurrences of the (last) count phase. Marks of converted positions are
// restored afterwards as the build kind asks.
double build_seed_index(const IndexContext& context, const SeedIndexBuild& build);

// Plain and bisulfite seeds; combination seeds (max_combinations of 2 or
// more). Both return 0.
int build_index(const IndexContext& context);
int build_index_combinations(const IndexContext& context);

// The workers of one chunk: each fills its slot's key list (and the fill
// workers its position list). They return 0.
int count_seeds_worker(const IndexContext& context, IndexChunkRange& range);
int fill_seed_lists_worker(const IndexContext& context, IndexChunkRange& range);
int count_combination_seeds_worker(const IndexContext& context, IndexChunkRange& range);
int fill_combination_seed_lists_worker(const IndexContext& context, IndexChunkRange& range);

// The low-complexity filter (-flc f): 0 keeps every word; 1 drops the poly-A
// word (0) and the poly-T word (top_key); 2 or more drops a word in which one
// of its weight - 5 three-base groups (six-bit groups from the last seed
// base on) occurs f or more times.
bool low_complexity_rejects(uint32_t word, int weight, int filter, uint32_t top_key);

// Number of keys: 4^seed_weight (4 below a weight of 2).
uint64_t seed_key_count(const RunSettings& run_settings);

// The 40-bit position i of a key.
inline uint64_t seed_index_position(const ReferenceDatabase& reference_database, uint32_t key,
                                    uint32_t i) {
  const ReferenceDatabase& db = reference_database;
  const uint64_t at = db.key_starts[key] + i;
  return (static_cast<uint64_t>(db.key_flags[at]) << 32) | db.key_positions[at];
}

// What the workers' lookups read besides the index, made at the end of an
// index build or load (prepare_worker_lookup):
// - the reference as 2-bit codes: the code of every byte of the reference
//   buffer by base_code_converted (the low two bits, as the short-word
//   screen codes them), 32 codes to a word, the first in the top bits, and
//   one spare word. A quarter of the bytes of the buffer, so that far more
//   of it stays in the caches while the workers read short words at random
//   positions. `source` and `size` name the buffer it was made from.
// - whether every key's count equals key_starts[k + 1] - key_starts[k], so
//   that a lookup reads one table (the two starts share a cache line) and
//   not two.
// - for entry i of key_positions (position x), the codes of the
//   kFlankCodes positions x - kFlankCodes .. x - 1, the nearest one in the
//   lowest bits (0 for x < kFlankCodes): the short words just before a seed
//   word that the screen scores for most word starts, read next to the
//   list instead of at a random place of the reference.
inline constexpr int kFlankCodes = 16;

struct WorkerLookup {
  std::vector<uint64_t> words;
  const uint8_t* source = nullptr;
  uint64_t size = 0;
  bool counts_from_starts = false;
  IndexArray<uint32_t> flanks;
};

// Makes worker_lookup for reference_database as it stands (up to
// run_settings.cpu threads).
void prepare_worker_lookup(const IndexContext& context);

// The codes of the `count` (1 to 32) positions from `at`, the first one
// most significant: base_code_converted[reference[at]] & 3 and so on.
inline uint64_t packed_codes(const uint64_t* words, uint64_t at, int count) {
  const uint64_t k = at >> 5;
  const unsigned shift = static_cast<unsigned>(at & 31) * 2;
  uint64_t v = words[k] << shift;
  if (shift != 0) v |= words[k + 1] >> (64 - shift);
  return v >> (64 - 2 * static_cast<unsigned>(count));
}

// A text dump of the index for tests and debugging: one line per key with
// positions, "<key>\t<word text>\t<count>:" and the positions.
void write_seed_index_dump(const IndexContext& context, std::FILE* out);

}  // namespace vorn

#include "vorn/index/seed_index.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/seed_words.hpp"
#include "vorn/common/worker_threads.hpp"

namespace vorn {

namespace {

constexpr double kRestartSaturationPercent = 5.0;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kHugeArrayBytes = std::size_t{4} << 20;

// How the words of a position are formed during one build.
struct WordRules {
  int weight = 0;
  int last_offset = 0;
  int max_words = 1;               // words a position may yield
  bool combinations = false;       // combination words (else plain spaced words)
  bool all_marks = false;          // the combination workers' marks (c, t, g, a)
  bool colour = false;             // colour-space reads: the colour text gives the codes
  const uint8_t* text = nullptr;   // sequence: bases or colours
  const uint8_t* bases = nullptr;  // the base text that carries the marks
  const CodeTables* code_tables = nullptr;
  int low_complexity = 1;
  uint32_t top_key = 0;
  int only_c_context = 0;
  int combinations_offset = 0;
  int step = 1;
};

[[noreturn]] void ram_problem() {
  raise_failure("RAM problems ... please checks kernel buffers.\n");
}

// Combination seeds through the plain workers need a bisulfite run with
// colour-space reads (checked in the main thread, before any worker starts).
void require_bisulfite_for_combinations(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  if (s.max_combinations < 2) return;
  if (s.bisulfite == 1 && s.colour_input == 1) return;
  raise_failure_on(FailureStream::standard_error,
                   "combination seeds csn be used only with -bisulfite parameter !!\n\n");
}

WordRules word_rules(const IndexContext& context, bool combination_workers, uint32_t top_key) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  WordRules rules;
  rules.code_tables = &context.code_tables;
  rules.weight = static_cast<int>(s.seed_weight);
  rules.last_offset = seed_last_offset(context.code_tables, rules.weight);
  rules.colour = s.colour_input == 1;
  rules.text = db.sequence.data();
  rules.bases = rules.colour ? (db.base_sequence.empty() ? nullptr : db.base_sequence.data())
                             : db.sequence.data();
  const bool combination_run =
      s.max_combinations >= 2 && (!combination_workers || s.bisulfite == 1);
  // Without a base text the marks of a colour-space reference are not known:
  // such a run indexes the plain colour words.
  rules.combinations = combination_run && rules.bases != nullptr;
  rules.all_marks = combination_workers;
  // A window has at most `weight` variable positions, so at most 2^weight words.
  rules.max_words =
      rules.combinations
          ? static_cast<int>(std::min<int64_t>(s.max_combinations, int64_t{1} << rules.weight))
          : 1;
  rules.low_complexity = s.low_complexity_filter;
  rules.top_key = top_key;
  rules.only_c_context = s.only_c_context;
  rules.combinations_offset = s.combinations_offset;
  rules.step = std::max(1, s.seeds_step);
  return rules;
}

// Combination words of the window at p; `variable_found` tells whether the
// window holds a converted position. Returns the number of words (0: none).
int combination_words(const WordRules& rules, uint64_t p, uint32_t* words, bool& variable_found) {
  VariablePosition variable[kMaxSeedPatternLength];
  int variable_count = 0;
  uint32_t first = 0;
  const CodeTables& code_tables = *rules.code_tables;
  const int8_t* offsets = code_tables.seed_positions;
  for (int k = 0; k < rules.weight; ++k) {
    const uint64_t q = p + static_cast<uint64_t>(offsets[k]);
    const uint8_t mark = rules.bases[q];
    const bool lower = mark >= 'a' && mark <= 'z';
    const bool c_position = mark == 't' || (rules.all_marks && mark == 'c');
    const bool g_position = mark == 'a' || (rules.all_marks && mark == 'g');
    if (lower && !c_position && !g_position) return 0;
    uint8_t code;
    uint8_t alternative = 0;
    if (!rules.colour) {
      // Converted positions read as T (C position) or A (G position); the
      // alternative is the unconverted base.
      code = lower ? (c_position ? 3 : 0) : code_tables.base_code[mark];
      alternative = c_position ? 1 : 2;
    } else if (mark == 'c' || mark == 'g') {
      code = 1;  // a CpG mark reads as if the pair were converted
      alternative = 3;
    } else {
      code = code_tables.base_code[rules.text[q]];
      alternative = static_cast<uint8_t>(code ^ 2);
    }
    if (code_is_invalid(code)) return 0;
    first = first * 4 + code;
    if (c_position || g_position) {
      VariablePosition& v = variable[variable_count++];
      v.field = k;
      v.alternative = alternative;
      // The base at q also changes the colour of the pair (q - 1, q), which
      // sits at offset q - 1 when that offset is part of the pattern.
      v.linked_field = (rules.colour && k > 0 && offsets[k - 1] == offsets[k] - 1) ? k - 1 : -1;
    }
  }
  variable_found = variable_count > 0;
  return expand_combination_words(first, variable, variable_count, rules.weight, rules.max_words,
                                  words);
}

int build_threads(const RunSettings& run_settings) {
  return std::clamp(run_settings.cpu, 1, kMaxThreads);
}

// The merge runs on as many threads as the build. Keys are grouped into
// buckets by their top bits (at most 4096 buckets); one thread alone
// updates the counts and lists of a bucket's keys, taking the slots in slot
// order, so every key sees its words in reference order whatever the
// number of threads (the index is the same for every thread count), and
// the counts, starts and stored positions of one bucket's keys are a small
// window of memory that stays in the cache while it is filled. The layout
// of the key lists splits the keys into one contiguous range per thread.
constexpr int kMaxBucketBits = 12;
// Groups of buckets per merging thread, taken by the threads as they become
// free.
constexpr uint64_t kBucketGroupsPerThread = 8;

struct KeyRanges {
  uint64_t ranges = 1;
  uint64_t keys = 4;
  int key_bits = 2;     // K = 2^key_bits
  int bucket_bits = 2;  // buckets = 2^bucket_bits
  uint64_t buckets() const { return uint64_t{1} << bucket_bits; }
  uint32_t bucket_of(uint32_t key) const { return key >> (key_bits - bucket_bits); }
  uint64_t first_bucket(uint64_t r) const { return r * buckets() / ranges; }
  uint64_t first_key(uint64_t r) const { return first_bucket(r) << (key_bits - bucket_bits); }
};

KeyRanges key_ranges(const RunSettings& run_settings) {
  KeyRanges r;
  r.ranges = static_cast<uint64_t>(build_threads(run_settings));
  r.keys = seed_key_count(run_settings);
  r.key_bits = 0;
  while ((uint64_t{1} << r.key_bits) < r.keys) ++r.key_bits;
  r.bucket_bits = std::min(r.key_bits, kMaxBucketBits);
  return r;
}

// A stable counting sort of the words (and positions) of `keys` on
// digit(key), which lies in [0, digits), into `sorted_keys`; returns the
// start of each digit's words (digits + 1 entries).
template <class Digit>
std::vector<uint64_t> sort_on_digit(const IndexArray<uint32_t>& keys,
                                    const IndexArray<uint64_t>& positions,
                                    IndexArray<uint32_t>& sorted_keys,
                                    IndexArray<uint64_t>& sorted_positions, bool fill,
                                    uint64_t digits, Digit digit) {
  std::vector<uint64_t> starts(digits + 1, 0);
  for (uint32_t key : keys) ++starts[digit(key) + 1];
  for (size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
  std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
  sorted_keys.resize(keys.size());
  if (fill) sorted_positions.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint64_t at = next[digit(keys[i])]++;
    sorted_keys[at] = keys[i];
    if (fill) sorted_positions[at] = positions[i];
  }
  return starts;
}

// Groups the found words of a chunk by bucket and, within a bucket, by the
// next bits of the key (up to 12 of them), keeping the position order of
// each key's words: two stable counting sorts, on the lower digit first.
// The merge then walks a bucket's counts, starts and stored positions in
// increasing order.
void group_by_bucket(IndexChunkRange& range, const KeyRanges& ranges) {
  const int below_bucket = ranges.key_bits - ranges.bucket_bits;
  const int sub_bits = std::min(below_bucket, kMaxBucketBits);
  if (sub_bits > 0) {
    const int shift = below_bucket - sub_bits;
    const uint32_t mask = (uint32_t{1} << sub_bits) - 1;
    sort_on_digit(range.found_keys, range.found_positions, range.chunk_key_list,
                  range.chunk_position_list, true, uint64_t{1} << sub_bits,
                  [shift, mask](uint32_t key) { return (key >> shift) & mask; });
    range.found_keys.swap(range.chunk_key_list);
    range.found_positions.swap(range.chunk_position_list);
  }
  range.chunk_bucket_starts = sort_on_digit(
      range.found_keys, range.found_positions, range.chunk_key_list, range.chunk_position_list,
      true, ranges.buckets(), [&ranges](uint32_t key) { return ranges.bucket_of(key); });
}

// Calls emit(key, p) for the accepted words of the chunk's positions, in
// position order. `words` has room for rules.max_words words.
template <class Emit>
void for_each_chunk_word(const IndexChunkRange& range, const WordRules& rules, uint32_t* words,
                         Emit&& emit) {
  const CodeTables& code_tables = *rules.code_tables;
  for (uint64_t p = range.start; p < range.end; p += static_cast<uint64_t>(rules.step)) {
    int count;
    bool variable_found = false;
    if (rules.combinations) {
      count = combination_words(rules, p, words, variable_found);
      if (rules.only_c_context && !variable_found) continue;
    } else {
      const int32_t word = spaced_seed_word(code_tables, rules.text + p, rules.weight);
      if (word == kNoWord) continue;
      words[0] = static_cast<uint32_t>(word);
      count = 1;
    }
    int first = 0;
    if (rules.combinations_offset > 0) {
      if (rules.combinations_offset >= count) continue;
      first = rules.combinations_offset - 1;
    }
    for (int i = first; i < count; ++i) {
      const uint32_t key = words[i];
      if (low_complexity_rejects(key, rules.weight, rules.low_complexity, rules.top_key)) continue;
      emit(key, p);
    }
  }
}

// The worker of one chunk: the accepted words of its positions (and, when
// `fill`, the position of each) grouped by bucket into the slot's lists,
// each key's words in position order. Grouping by bucket alone takes two
// sweeps over the chunk, the first counting each bucket's words and the
// second placing them, so that only the grouped lists are written; the
// words are found twice, which costs less than writing and sorting a
// first list. Grouping within the buckets too (range.sort_within_buckets,
// with positions) goes through the found lists and group_by_bucket. A
// failed allocation is recorded in the slot; the builder raises the
// failure after the join.
void collect_chunk_words(const IndexContext& context, IndexChunkRange& range, bool fill,
                         bool combination_workers) {
  range.out_of_memory = false;
  // The grouped lists are resized to the chunk's words, not emptied first,
  // so that their kept room is not cleared again for every chunk.
  if (!fill) range.chunk_position_list.clear();
  try {
    const WordRules rules = word_rules(context, combination_workers, range.top_key);
    const KeyRanges ranges = key_ranges(context.run_settings);
    std::vector<uint32_t> words(static_cast<size_t>(rules.max_words));
    if (fill && range.sort_within_buckets) {
      IndexArray<uint32_t>& keys = range.found_keys;
      IndexArray<uint64_t>& positions = range.found_positions;
      keys.clear();
      positions.clear();
      const uint64_t windows = (range.end - range.start) / static_cast<uint64_t>(rules.step) + 1;
      keys.reserve(windows * static_cast<uint64_t>(rules.max_words));
      positions.reserve(windows * static_cast<uint64_t>(rules.max_words));
      // Room was reserved for every word of the chunk.
      for_each_chunk_word(range, rules, words.data(), [&](uint32_t key, uint64_t p) {
        keys.push_back(key);
        positions.push_back(p);
      });
      group_by_bucket(range, ranges);
      return;
    }
    std::vector<uint64_t>& starts = range.chunk_bucket_starts;
    starts.assign(ranges.buckets() + 1, 0);
    for_each_chunk_word(range, rules, words.data(),
                        [&](uint32_t key, uint64_t) { ++starts[ranges.bucket_of(key) + 1]; });
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
    range.chunk_key_list.resize(starts.back());
    if (fill) range.chunk_position_list.resize(starts.back());
    uint32_t* keys = range.chunk_key_list.data();
    uint64_t* positions = range.chunk_position_list.data();
    for_each_chunk_word(range, rules, words.data(), [&](uint32_t key, uint64_t p) {
      const uint64_t at = next[ranges.bucket_of(key)]++;
      keys[at] = key;
      if (fill) positions[at] = p;
    });
  } catch (const std::bad_alloc&) {
    range.out_of_memory = true;
  }
}

uint32_t cap_from_auto_limit(const IndexContext& context, uint64_t keys, int64_t auto_seeds_limit) {
  const RunSettings& s = context.run_settings;
  // In 128 bits: a huge reference times a large limit must not wrap.
  const uint64_t per_key = context.reference_database.total_length / keys;
  const __int128 cap =
      (static_cast<__int128>(per_key) + 1) * auto_seeds_limit / std::max(1, s.seeds_step);
  return static_cast<uint32_t>(std::clamp<__int128>(cap, 0, kMaxSeedHits));
}

// Starts one batch of workers over the next cpu chunks from `p` on;
// returns the number of slots used and advances p past the batch. The
// positions of a batch are shared evenly by the slots (each at most a
// chunk), so that a short last batch keeps every thread busy instead of
// leaving one thread with a whole chunk; the batch boundaries, where
// progress and restarts are decided, stay those of whole chunks. A worker
// that ran out of memory fails the build once all of them have ended.
// (With a seeds step, which counts from each chunk's start, the slots keep
// whole chunks.)
int run_worker_batch(const IndexContext& context, uint64_t& p, uint64_t positions, uint64_t chunk,
                     bool fill, bool combination_workers, bool sort_within_buckets = true) {
  ReferenceDatabase& db = context.reference_database;
  const uint64_t cpu = static_cast<uint64_t>(build_threads(context.run_settings));
  const uint64_t batch_end = positions - p > chunk * cpu ? p + chunk * cpu : positions;
  const uint64_t share =
      context.run_settings.seeds_step > 1 ? chunk : (batch_end - p + cpu - 1) / cpu;
  // p moves on by whole chunks, past the end in the last batch.
  const uint64_t next_p = p + (batch_end - p + chunk - 1) / chunk * chunk;
  int slots = 0;
  for (uint64_t at = p; at < batch_end; ++slots) {
    IndexChunkRange& range = db.chunk_ranges[static_cast<size_t>(slots)];
    range.thread_slot = static_cast<uint32_t>(slots);
    range.sort_within_buckets = sort_within_buckets;
    range.start = at;
    range.end = std::min(at + share, batch_end);
    at = range.end;
  }
  p = next_p;
  run_fork_join(slots, [&](int slot) {
    IndexChunkRange& range = db.chunk_ranges[static_cast<size_t>(slot)];
    if (combination_workers)
      fill ? fill_combination_seed_lists_worker(context, range)
           : count_combination_seeds_worker(context, range);
    else
      fill ? fill_seed_lists_worker(context, range) : count_seeds_worker(context, range);
  });
  for (int slot = 0; slot < slots; ++slot)
    if (db.chunk_ranges[static_cast<size_t>(slot)].out_of_memory) ram_problem();
  return slots;
}

// A per-thread total on a cache line of its own.
struct alignas(64) ThreadTotal {
  uint64_t value = 0;
  uint64_t second = 0;
};

double percent_of(uint64_t done, uint64_t total) {
  return total == 0
             ? 100.0
             : static_cast<double>(std::min(done, total)) * 100.0 / static_cast<double>(total);
}

void start_phase() {
  run_progress.elapsed_total = 0;
  timer_b(0);
}

struct CountResult {
  double considered = 0;
};

int range_count(const KeyRanges& ranges) { return static_cast<int>(ranges.ranges); }

// Calls visit(keys, positions, n) for the words of bucket b in every joined
// slot, in slot order (positions is empty in the count phase).
template <class Visit>
void for_bucket_in_slots(const ReferenceDatabase& db, int slots, uint64_t b, Visit&& visit) {
  for (int slot = 0; slot < slots; ++slot) {
    const IndexChunkRange& range = db.chunk_ranges[static_cast<size_t>(slot)];
    const uint64_t first = range.chunk_bucket_starts[b];
    const uint64_t end = range.chunk_bucket_starts[b + 1];
    visit(range.chunk_key_list.data() + first,
          range.chunk_position_list.empty() ? nullptr : range.chunk_position_list.data() + first,
          end - first);
  }
}

// Runs work(first_bucket, end_bucket, thread) over groups of consecutive
// buckets on the build's threads. The threads take the groups one after
// the other as they become free (several groups a thread), so that a
// thread that the machine runs late holds the others up less. Each group
// is handled by one thread, its slots in slot order.
template <class Work>
void for_each_bucket_group(const KeyRanges& ranges, Work&& work) {
  const uint64_t groups =
      std::min<uint64_t>(ranges.buckets(), ranges.ranges * kBucketGroupsPerThread);
  std::atomic<uint64_t> next{0};
  run_fork_join(range_count(ranges), [&](int thread) {
    for (uint64_t g = next++; g < groups; g = next++)
      work(g * ranges.buckets() / groups, (g + 1) * ranges.buckets() / groups, thread);
  });
}

// Adds the words of the joined slots to the counts, each bucket by one
// merging thread. Returns the words counted and the words that fell on
// full keys.
std::pair<uint64_t, uint64_t> merge_counts(ReferenceDatabase& db, int slots, uint32_t cap,
                                           const KeyRanges& ranges) {
  std::vector<ThreadTotal> totals(ranges.ranges);
  for_each_bucket_group(ranges, [&](uint64_t first_bucket, uint64_t end_bucket, int thread) {
    uint32_t* counts = db.key_counts.data();
    uint64_t considered = 0;
    uint64_t saturated = 0;
    for (uint64_t b = first_bucket; b < end_bucket; ++b) {
      for_bucket_in_slots(db, slots, b, [&](const uint32_t* keys, const uint64_t*, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          if (counts[keys[i]] < cap) {
            ++counts[keys[i]];
            ++considered;
          } else {
            ++saturated;
          }
        }
      });
    }
    totals[static_cast<size_t>(thread)].value += considered;
    totals[static_cast<size_t>(thread)].second += saturated;
  });
  std::pair<uint64_t, uint64_t> sum{0, 0};
  for (const ThreadTotal& t : totals) {
    sum.first += t.value;
    sum.second += t.second;
  }
  return sum;
}

// Sets every count to 0, each thread on its own keys (the first touch of
// freshly allocated pages happens in parallel too).
void zero_counts(ReferenceDatabase& db, const KeyRanges& ranges) {
  run_fork_join(range_count(ranges), [&](int r) {
    const uint64_t last =
        r + 1 == range_count(ranges) ? db.key_counts.size() : ranges.first_key(r + 1);
    std::fill(db.key_counts.begin() + static_cast<std::ptrdiff_t>(ranges.first_key(r)),
              db.key_counts.begin() + static_cast<std::ptrdiff_t>(last), 0);
  });
}

// A count phase with more than 5 % of its words on full keys starts over
// with the limit doubled, as long as that raises the cap: the limit is
// doubled until the cap grows. When the cap can grow no more (the limit or
// the cap at its bound), the phase goes on without restarting and says so.
bool raise_cap_for_restart(const IndexContext& context, uint64_t keys) {
  RunState& state = context.run_state;
  const uint32_t cap = static_cast<uint32_t>(state.seed_list_cap);
  int64_t limit = state.auto_seeds_limit;
  uint32_t new_cap = cap;
  while (limit < INT32_MAX) {
    limit = std::clamp<int64_t>(2 * limit, 1, INT32_MAX);
    new_cap = cap_from_auto_limit(context, keys, limit);
    if (new_cap > cap) break;
  }
  if (new_cap <= cap) {
    log_printf(
        "*** Seed lists stay capped at %u positions: -auto_seeds_limit %d cannot raise the cap, "
        "no more restarts\n",
        cap, state.auto_seeds_limit);
    return false;
  }
  state.auto_seeds_limit = static_cast<int32_t>(limit);
  state.seed_list_cap = static_cast<int32_t>(new_cap);
  log_printf("*** Restarting analysis using -auto_seeds_limit %d --CHANGED--\n",
             state.auto_seeds_limit);
  return true;
}

// A reference of up to this many positions keeps the grouped word lists of
// every batch of the count phase (12 bytes a word), and the fill phase
// stores their positions without finding and grouping the words again.
constexpr uint64_t kKeptListPositions = uint64_t{16} << 20;

// The grouped lists of one joined slot, kept from the count phase.
struct KeptSlotLists {
  IndexArray<uint32_t> keys;
  IndexArray<uint64_t> positions;
  std::vector<uint64_t> bucket_starts;
};

struct KeptBatch {
  std::vector<KeptSlotLists> slots;
  uint64_t next_p = 0;  // p after the batch
};

// Moves the slots' grouped lists into (or back from) a kept batch.
void swap_slot_lists(ReferenceDatabase& db, std::vector<KeptSlotLists>& kept) {
  for (std::size_t slot = 0; slot < kept.size(); ++slot) {
    IndexChunkRange& range = db.chunk_ranges[slot];
    range.chunk_key_list.swap(kept[slot].keys);
    range.chunk_position_list.swap(kept[slot].positions);
    range.chunk_bucket_starts.swap(kept[slot].bucket_starts);
  }
}

// `kept` receives the lists of every batch when it is not null: the words
// are then found with their positions. Their merge stores a batch's
// positions bucket by bucket; a bucket's keys, their starts and the stored
// positions of such a small reference stay in the cache in any order, so
// the words are grouped by bucket alone.
CountResult count_phase(const IndexContext& context, const SeedIndexBuild& build,
                        uint64_t positions, uint64_t keys, std::vector<KeptBatch>* kept) {
  ReferenceDatabase& db = context.reference_database;
  CountResult result;
  if (positions == 0) return result;
  const KeyRanges ranges = key_ranges(context.run_settings);
  bool restarts = build.restarts;
  for (;;) {
    uint64_t p = 0;
    uint64_t next_mark = positions / 10;
    uint64_t considered = 0;
    uint64_t saturated = 0;
    uint64_t seen = 0;
    bool restart = false;
    // After a restart the kept batches of the earlier pass are counted
    // again under the new cap (the words a batch finds do not depend on
    // it), in the same order, so only the batches past them are searched.
    std::size_t replayed = 0;
    while (p < positions) {
      const bool from_kept = kept != nullptr && replayed < kept->size();
      int slots = 0;
      if (from_kept) {
        KeptBatch& batch = (*kept)[replayed];
        swap_slot_lists(db, batch.slots);
        slots = static_cast<int>(batch.slots.size());
        p = batch.next_p;
      } else {
        slots = run_worker_batch(context, p, positions, build.chunk_positions, kept != nullptr,
                                 build.combination_workers, false);
      }
      const auto [counted, full] =
          merge_counts(db, slots, static_cast<uint32_t>(context.run_state.seed_list_cap), ranges);
      if (from_kept) {
        swap_slot_lists(db, (*kept)[replayed].slots);
        ++replayed;
      } else if (kept != nullptr) {
        try {
          kept->emplace_back();
          kept->back().slots.resize(static_cast<std::size_t>(slots));
        } catch (const std::bad_alloc&) {
          ram_problem();
        }
        swap_slot_lists(db, kept->back().slots);
        kept->back().next_p = p;
        replayed = kept->size();
      }
      considered += counted;
      saturated += full;
      seen += counted + full;
      const double saturated_share =
          seen > 0 ? static_cast<double>(saturated) * 100.0 / static_cast<double>(seen) : 0.0;
      if (restarts && saturated_share > kRestartSaturationPercent) {
        if (raise_cap_for_restart(context, keys)) {
          zero_counts(db, ranges);
          start_phase();
          restart = true;
          break;
        }
        restarts = false;
      }
      if (p > next_mark) {
        const double percent = percent_of(p, positions);
        if (build.restarts)
          progress_point(percent, percent, saturated_share);
        else
          progress_point(percent, percent);
        next_mark += positions / 10;
      }
    }
    result.considered = static_cast<double>(considered);
    if (!restart) return result;
  }
}

// Stores the positions of the joined slots, each bucket by one merging
// thread; key_counts holds the fill counts.
void merge_positions(ReferenceDatabase& db, int slots, uint32_t cap, const KeyRanges& ranges) {
  for_each_bucket_group(ranges, [&](uint64_t first_bucket, uint64_t end_bucket, int) {
    uint32_t* filled = db.key_counts.data();
    const uint64_t* starts = db.key_starts.data();
    uint32_t* stored = db.key_positions.data();
    uint8_t* flags = db.key_flags.data();
    for (uint64_t b = first_bucket; b < end_bucket; ++b) {
      for_bucket_in_slots(db, slots, b, [&](const uint32_t* keys, const uint64_t* at, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const uint32_t key = keys[i];
          if (filled[key] >= cap) continue;
          const uint64_t index = starts[key] + filled[key]++;
          stored[index] = static_cast<uint32_t>(at[i]);
          flags[index] = static_cast<uint8_t>(at[i] >> 32);
        }
      });
    }
  });
}

// With the lists kept by the count phase, the batches are merged from them
// in the same order.
void fill_phase(const IndexContext& context, const SeedIndexBuild& build, uint64_t positions,
                std::vector<KeptBatch>& kept) {
  ReferenceDatabase& db = context.reference_database;
  const uint32_t cap = static_cast<uint32_t>(context.run_state.seed_list_cap);
  const KeyRanges ranges = key_ranges(context.run_settings);
  uint64_t p = 0;
  uint64_t next_mark = positions / 10;
  std::size_t batch = 0;
  while (p < positions) {
    int slots;
    if (batch < kept.size()) {
      KeptBatch& lists = kept[batch++];
      swap_slot_lists(db, lists.slots);
      slots = static_cast<int>(lists.slots.size());
      p = lists.next_p;
    } else {
      slots = run_worker_batch(context, p, positions, build.chunk_positions, true,
                               build.combination_workers);
    }
    merge_positions(db, slots, cap, ranges);
    if (p > next_mark) {
      progress_point(percent_of(p, positions), percent_of(p, positions));
      next_mark += positions / 10;
    }
  }
}

// Turns the counts into each key's start in the flat position arrays, and
// sizes those; the counts start again from 0 for the fill phase. Each
// thread sums its own keys, then writes their starts from its offset. The
// position arrays are not cleared: the fill phase writes every entry.
void lay_out_key_lists(const IndexContext& context, uint64_t keys) {
  ReferenceDatabase& db = context.reference_database;
  const KeyRanges ranges = key_ranges(context.run_settings);
  std::vector<ThreadTotal> totals(ranges.ranges);
  run_fork_join(range_count(ranges), [&](int r) {
    uint64_t sum = 0;
    for (uint64_t k = ranges.first_key(r); k < ranges.first_key(r + 1); ++k)
      sum += db.key_counts[k];
    totals[static_cast<size_t>(r)].value = sum;
  });
  uint64_t total = 0;
  for (ThreadTotal& t : totals) {
    t.second = total;
    total += t.value;
  }
  run_fork_join(range_count(ranges), [&](int r) {
    uint64_t start = totals[static_cast<size_t>(r)].second;
    for (uint64_t k = ranges.first_key(r); k < ranges.first_key(r + 1); ++k) {
      db.key_starts[k] = start;
      start += db.key_counts[k];
      db.key_counts[k] = 0;
    }
  });
  db.key_starts[keys] = total;
  // Progress points at every tenth of the keys.
  const uint64_t tenth = keys / 10;
  for (uint64_t k = tenth; tenth > 0 && k < keys; k += tenth) {
    const double percent = static_cast<double>(k - 1) * 100.0 / static_cast<double>(keys);
    progress_point(percent, percent);
  }
  try {
    db.key_positions.resize(total);
    db.key_flags.resize(total);
  } catch (const std::bad_alloc&) {
    ram_problem();
  }
}

void restore_marks(const IndexContext& context, bool combination_marks, uint64_t positions) {
  ReferenceDatabase& db = context.reference_database;
  std::vector<uint8_t>& text =
      context.run_settings.colour_input == 1 ? db.base_sequence : db.sequence;
  const uint64_t end = std::min<uint64_t>(positions, text.size());
  for (uint64_t i = 0; i < end; ++i) {
    uint8_t& c = text[i];
    if (combination_marks) {
      if (c == 't' || c == 'y')
        c = 'c';
      else if (c == 'a' || c == 'z')
        c = 'g';
    } else {
      if (c == 't')
        c = 'T';
      else if (c == 'a')
        c = 'A';
    }
  }
}

void release_chunk_lists(ReferenceDatabase& db) {
  for (IndexChunkRange& range : db.chunk_ranges) {
    IndexArray<uint32_t>().swap(range.chunk_key_list);
    IndexArray<uint64_t>().swap(range.chunk_position_list);
    std::vector<uint64_t>().swap(range.chunk_bucket_starts);
    IndexArray<uint32_t>().swap(range.found_keys);
    IndexArray<uint64_t>().swap(range.found_positions);
  }
}

void release_index(ReferenceDatabase& db) {
  IndexArray<uint32_t>().swap(db.key_counts);
  IndexArray<uint64_t>().swap(db.key_starts);
  IndexArray<uint32_t>().swap(db.key_positions);
  IndexArray<uint8_t>().swap(db.key_flags);
}

}  // namespace

void* allocate_index_array(std::size_t bytes) {
  if (bytes < kHugeArrayBytes) return ::operator new(bytes);
  const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* p = std::aligned_alloc(kHugePageBytes, rounded);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void release_index_array(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kHugeArrayBytes)
    ::operator delete(p);
  else
    std::free(p);
}

bool low_complexity_rejects(uint32_t word, int weight, int filter, uint32_t top_key) {
  if (filter <= 0) return false;
  if (filter == 1) return word == 0 || word == top_key;
  int seen[64] = {};
  for (int group = 0; group < weight - 5; ++group)
    if (++seen[(word >> (2 * group)) & 63] >= filter) return true;
  return false;
}

uint64_t seed_key_count(const RunSettings& run_settings) {
  const uint32_t weight = run_settings.seed_weight;
  return weight < 2 ? 4 : uint64_t{1} << (2 * weight);
}

int count_seeds_worker(const IndexContext& context, IndexChunkRange& range) {
  collect_chunk_words(context, range, false, false);
  return 0;
}

int fill_seed_lists_worker(const IndexContext& context, IndexChunkRange& range) {
  collect_chunk_words(context, range, true, false);
  return 0;
}

int count_combination_seeds_worker(const IndexContext& context, IndexChunkRange& range) {
  collect_chunk_words(context, range, false, true);
  return 0;
}

int fill_combination_seed_lists_worker(const IndexContext& context, IndexChunkRange& range) {
  collect_chunk_words(context, range, true, true);
  return 0;
}

double build_seed_index(const IndexContext& context, const SeedIndexBuild& build) {
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& settings = context.run_settings;
  RunState& state = context.run_state;
  if (!build.combination_workers) require_bisulfite_for_combinations(settings);
  const uint64_t keys = seed_key_count(settings);
  const int last_offset =
      seed_last_offset(context.code_tables, static_cast<int>(settings.seed_weight));
  const uint64_t positions = db.total_length > static_cast<uint64_t>(last_offset)
                                 ? db.total_length - static_cast<uint64_t>(last_offset)
                                 : 0;

  if (state.seed_limits_taken == 0) {
    state.seed_list_cap = settings.seed_list_cap;
    state.auto_seeds_limit = settings.auto_seeds_limit;
    state.seed_limits_taken = 1;
  }
  if (settings.auto_seeds_limit_on)
    state.seed_list_cap =
        static_cast<int32_t>(cap_from_auto_limit(context, keys, state.auto_seeds_limit));
  db.chunk_ranges.resize(kMaxThreads);
  for (IndexChunkRange& range : db.chunk_ranges) range.top_key = static_cast<uint32_t>(keys - 1);
  fill_position_buckets(db);

  release_index(db);
  try {
    db.key_counts.resize(keys + 1);
    db.key_starts.resize(keys + 1);
  } catch (const std::bad_alloc&) {
    ram_problem();
  }
  zero_counts(db, key_ranges(settings));

  start_phase();
  std::vector<KeptBatch> kept;
  const CountResult counted = count_phase(context, build, positions, keys,
                                          positions <= kKeptListPositions ? &kept : nullptr);
  const uint64_t windows_per_strand =
      (db.total_length - std::min<uint64_t>(db.total_length, static_cast<uint64_t>(last_offset))) /
      static_cast<uint64_t>(settings.bisulfite + 1);
  const double per_window =
      windows_per_strand > 0 ? counted.considered / static_cast<double>(windows_per_strand) : 0.0;
  log_printf("\nConsidered seeds  : %.0f \nSeeds / reference : %.2f\n\n", counted.considered,
             per_window);
  log_text("Allocating RAM ...\n");

  start_phase();
  lay_out_key_lists(context, keys);
  log_text("Creating Structures ... \n");
  start_phase();
  fill_phase(context, build, positions, kept);
  std::vector<KeptBatch>().swap(kept);
  release_chunk_lists(db);

  restore_marks(context, build.combination_workers, positions);
  db.bucket_count = static_cast<uint32_t>(db.offsets.size());
  prepare_worker_lookup(context);
  return counted.considered;
}

void prepare_worker_lookup(const IndexContext& context) {
  const ReferenceDatabase& db = context.reference_database;
  const std::vector<uint8_t>& sequence = db.sequence;
  const uint8_t* code = context.code_tables.base_code_converted;
  WorkerLookup& lookup = context.worker_lookup;
  const uint64_t words = sequence.size() / 32 + 2;
  const uint64_t keys = db.key_counts.empty() ? 0 : db.key_counts.size() - 1;
  const uint64_t entries = db.key_positions.size();
  lookup.source = nullptr;
  lookup.words.assign(words, 0);
  IndexArray<uint32_t>().swap(lookup.flanks);
  try {
    lookup.flanks.resize(entries);
  } catch (const std::bad_alloc&) {
    ram_problem();
  }
  const int threads = std::max(1, std::min(context.run_settings.cpu, kMaxThreads));
  // Thread t's share [first, end) of `total` items.
  auto share = [threads](int t, uint64_t total, uint64_t& first, uint64_t& end) {
    const uint64_t per =
        (total + static_cast<uint64_t>(threads) - 1) / static_cast<uint64_t>(threads);
    first = std::min(total, static_cast<uint64_t>(t) * per);
    end = std::min(total, first + per);
  };
  run_fork_join(threads, [&](int t) {
    uint64_t first = 0, end = 0;
    share(t, words, first, end);
    for (uint64_t w = first; w < end; ++w) {
      uint64_t v = 0;
      const uint64_t base = w * 32;
      for (uint64_t i = 0; i < 32; ++i) {
        const uint64_t at = base + i;
        const uint64_t c = at < sequence.size() ? code[sequence[at]] & 3u : 0u;
        v |= c << (62 - 2 * i);
      }
      lookup.words[w] = v;
    }
  });
  // The flanks read the codes made above; the counts check runs beside them.
  std::vector<uint8_t> counts_agree(static_cast<std::size_t>(threads), 1);
  run_fork_join(threads, [&](int t) {
    uint64_t first = 0, end = 0;
    share(t, entries, first, end);
    for (uint64_t i = first; i < end; ++i) {
      const uint64_t x = (static_cast<uint64_t>(db.key_flags[i]) << 32) | db.key_positions[i];
      lookup.flanks[i] = x >= kFlankCodes && x <= sequence.size()
                             ? static_cast<uint32_t>(
                                   packed_codes(lookup.words.data(), x - kFlankCodes, kFlankCodes))
                             : 0;
    }
    share(t, keys, first, end);
    if (db.key_starts.size() < keys + 1) return;
    for (uint64_t k = first; k < end; ++k)
      if (db.key_starts[k + 1] - db.key_starts[k] != db.key_counts[k]) {
        counts_agree[static_cast<std::size_t>(t)] = 0;
        break;
      }
  });
  lookup.counts_from_starts = keys > 0 && db.key_starts.size() >= keys + 1 &&
                              std::all_of(counts_agree.begin(), counts_agree.end(),
                                          [](uint8_t agree) { return agree != 0; });
  lookup.source = sequence.data();
  lookup.size = sequence.size();
}

int build_index(const IndexContext& context) {
  build_seed_index(context, SeedIndexBuild{});
  return 0;
}

int build_index_combinations(const IndexContext& context) {
  SeedIndexBuild build;
  build.combination_workers = true;
  build_seed_index(context, build);
  return 0;
}

void write_seed_index_dump(const IndexContext& context, std::FILE* out) {
  const ReferenceDatabase& db = context.reference_database;
  if (db.key_counts.empty()) return;
  const uint64_t keys = db.key_counts.size() - 1;
  for (uint64_t key = 0; key < keys; ++key) {
    const uint32_t count = db.key_counts[key];
    if (count == 0) continue;
    std::fprintf(
        out, "%llu\t%s\t%u:", static_cast<unsigned long long>(key),
        seed_code_text(context.run_settings, context.code_tables, static_cast<uint32_t>(key)),
        count);
    for (uint32_t i = 0; i < count; ++i)
      std::fprintf(
          out, " %llu",
          static_cast<unsigned long long>(seed_index_position(db, static_cast<uint32_t>(key), i)));
    std::fputc('\n', out);
  }
}

}  // namespace vorn

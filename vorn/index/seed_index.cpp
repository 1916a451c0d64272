#include "vorn/index/seed_index.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/seed_words.hpp"
#include "vorn/common/worker_threads.hpp"

namespace vorn {

namespace {

constexpr double kRestartSaturationPercent = 5.0;
constexpr int64_t kMaxSeedListCap = 2000000000;

// How the words of a position are formed during one build.
struct WordRules {
  int weight = 0;
  int last_offset = 0;
  int max_words = 1;           // words a position may yield
  bool combinations = false;   // combination words (else plain spaced words)
  bool all_marks = false;      // the combination workers' marks (c, t, g, a)
  bool colour = false;         // colour-space reads: the colour text gives the codes
  const uint8_t* text = nullptr;   // sequence: bases or colours
  const uint8_t* bases = nullptr;  // the base text that carries the marks
  int low_complexity = 1;
  uint32_t top_key = 0;
  int only_c_context = 0;
  int combinations_offset = 0;
  int step = 1;
};

[[noreturn]] void ram_problem() { fatal("RAM problems ... please checks kernel buffers.\n"); }

// Combination seeds through the plain workers need a bisulfite run with
// colour-space reads (checked in the main thread, before any worker starts).
void require_bisulfite_for_combinations() {
  const RunSettings& s = run_settings;
  if (s.max_combinations < 2) return;
  if (s.bisulfite == 1 && s.colour_input == 1) return;
  fatal_on(stderr, "combination seeds csn be used only with -bisulfite parameter !!\n\n");
}

WordRules word_rules(bool combination_workers, uint32_t top_key) {
  const RunSettings& s = run_settings;
  const ReferenceDatabase& db = reference_database;
  WordRules rules;
  rules.weight = static_cast<int>(s.seed_weight);
  rules.last_offset = seed_last_offset(rules.weight);
  rules.colour = s.colour_input == 1;
  rules.text = db.sequence.data();
  rules.bases = rules.colour ? (db.base_sequence.empty() ? nullptr : db.base_sequence.data()) : db.sequence.data();
  const bool combination_run = s.max_combinations >= 2 && (!combination_workers || s.bisulfite == 1);
  // Without a base text the marks of a colour-space reference are not known:
  // such a run indexes the plain colour words.
  rules.combinations = combination_run && rules.bases != nullptr;
  rules.all_marks = combination_workers;
  // A window has at most `weight` variable positions, so at most 2^weight words.
  rules.max_words = rules.combinations ? static_cast<int>(std::min<int64_t>(s.max_combinations, int64_t{1} << rules.weight)) : 1;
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
  return expand_combination_words(first, variable, variable_count, rules.weight, rules.max_words, words);
}

// The worker of one chunk: the accepted words of its positions, in
// position order, into the slot's lists.
void collect_chunk_words(IndexChunkRange& range, bool fill, bool combination_workers) {
  ReferenceDatabase& db = reference_database;
  std::vector<uint32_t>& keys = db.chunk_key_lists[range.thread_slot];
  std::vector<uint64_t>& positions = db.chunk_position_lists[range.thread_slot];
  keys.clear();
  positions.clear();
  const WordRules rules = word_rules(combination_workers, range.top_key);
  const uint64_t windows = (range.end - range.start) / static_cast<uint64_t>(rules.step) + 1;
  keys.reserve(windows);
  if (fill) positions.reserve(windows);
  std::vector<uint32_t> words(static_cast<size_t>(rules.max_words));
  for (uint64_t p = range.start; p < range.end; p += static_cast<uint64_t>(rules.step)) {
    int count;
    bool variable_found = false;
    if (rules.combinations) {
      count = combination_words(rules, p, words.data(), variable_found);
      if (rules.only_c_context && !variable_found) continue;
    } else {
      const int32_t word = spaced_seed_word(rules.text + p, rules.weight);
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
      if (low_complexity_rejects(words[static_cast<size_t>(i)], rules.weight, rules.low_complexity, rules.top_key))
        continue;
      keys.push_back(words[static_cast<size_t>(i)]);
      if (fill) positions.push_back(p);
    }
  }
}

uint32_t cap_from_auto_limit(uint64_t keys) {
  const RunSettings& s = run_settings;
  // In 128 bits: a huge reference times a large limit must not wrap.
  const __int128 cap = (static_cast<__int128>(reference_database.total_length / keys) + 1) * s.auto_seeds_limit /
                       std::max(1, s.seeds_step);
  return static_cast<uint32_t>(std::clamp<__int128>(cap, 0, kMaxSeedListCap));
}

// Starts one batch of workers over the chunks from `p` on; returns the
// number of slots used and advances p.
int run_worker_batch(uint64_t& p, uint64_t positions, uint64_t chunk, bool fill, bool combination_workers) {
  ReferenceDatabase& db = reference_database;
  const int cpu = std::clamp(run_settings.cpu, 1, kMaxThreads);
  int slots = 0;
  while (slots < cpu && p < positions) {
    IndexChunkRange& range = db.chunk_ranges[static_cast<size_t>(slots)];
    range.thread_slot = static_cast<uint32_t>(slots);
    range.start = p;
    range.end = std::min(p + chunk, positions);
    p += chunk;
    ++slots;
  }
  run_fork_join(slots, [&](int slot) {
    IndexChunkRange& range = db.chunk_ranges[static_cast<size_t>(slot)];
    if (combination_workers)
      fill ? fill_combination_seed_lists_worker(range) : count_combination_seeds_worker(range);
    else
      fill ? fill_seed_lists_worker(range) : count_seeds_worker(range);
  });
  return slots;
}

double percent_of(uint64_t done, uint64_t total) {
  return total == 0 ? 100.0 : static_cast<double>(std::min(done, total)) * 100.0 / static_cast<double>(total);
}

void start_phase() {
  run_progress.elapsed_total = 0;
  timer_b(0);
}

struct CountResult {
  double considered = 0;
};

CountResult count_phase(const SeedIndexBuild& build, uint64_t positions, uint64_t keys) {
  ReferenceDatabase& db = reference_database;
  RunSettings& settings = run_settings;
  CountResult result;
  if (positions == 0) return result;
  for (;;) {
    uint64_t p = 0;
    uint64_t next_mark = positions / 10;
    double saturated = 0;
    double seen = 0;
    result.considered = 0;
    bool restart = false;
    while (p < positions) {
      const int slots = run_worker_batch(p, positions, build.chunk_positions, false, build.combination_workers);
      const uint32_t cap = static_cast<uint32_t>(settings.seed_list_cap);
      for (int slot = 0; slot < slots; ++slot) {
        for (uint32_t key : db.chunk_key_lists[static_cast<size_t>(slot)]) {
          if (db.key_counts[key] < cap) {
            ++db.key_counts[key];
            ++result.considered;
          } else {
            ++saturated;
          }
        }
        seen += static_cast<double>(db.chunk_key_lists[static_cast<size_t>(slot)].size());
      }
      const double saturated_share = seen > 0 ? saturated * 100.0 / seen : 0.0;
      if (build.restarts && saturated_share > kRestartSaturationPercent) {
        std::fill(db.key_counts.begin(), db.key_counts.end(), 0);
        settings.auto_seeds_limit = static_cast<int32_t>(
            std::clamp<int64_t>(2 * static_cast<int64_t>(settings.auto_seeds_limit), 1, INT32_MAX));
        settings.seed_list_cap = static_cast<int32_t>(cap_from_auto_limit(keys));
        log_printf("*** Restarting analysis using -auto_seeds_limit %d --CHANGED--\n", settings.auto_seeds_limit);
        start_phase();
        restart = true;
        break;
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
    if (!restart) return result;
  }
}

void fill_phase(const SeedIndexBuild& build, uint64_t positions) {
  ReferenceDatabase& db = reference_database;
  const uint32_t cap = static_cast<uint32_t>(run_settings.seed_list_cap);
  uint64_t p = 0;
  uint64_t next_mark = positions / 10;
  while (p < positions) {
    const int slots = run_worker_batch(p, positions, build.chunk_positions, true, build.combination_workers);
    for (int slot = 0; slot < slots; ++slot) {
      const std::vector<uint32_t>& keys = db.chunk_key_lists[static_cast<size_t>(slot)];
      const std::vector<uint64_t>& at = db.chunk_position_lists[static_cast<size_t>(slot)];
      for (size_t i = 0; i < keys.size(); ++i) {
        uint32_t& filled = db.key_counts[keys[i]];
        if (filled >= cap) continue;
        const uint64_t slot_index = db.key_starts[keys[i]] + filled;
        db.key_positions[slot_index] = static_cast<uint32_t>(at[i]);
        db.key_flags[slot_index] = static_cast<uint8_t>(at[i] >> 32);
        ++filled;
      }
    }
    if (p > next_mark) {
      progress_point(percent_of(p, positions), percent_of(p, positions));
      next_mark += positions / 10;
    }
  }
}

// Turns the counts into each key's start in the flat position arrays, and
// sizes those; the counts start again from 0 for the fill phase.
void lay_out_key_lists(uint64_t keys) {
  ReferenceDatabase& db = reference_database;
  uint64_t total = 0;
  const uint64_t tenth = keys / 10;
  for (uint64_t k = 0; k < keys; ++k) {
    db.key_starts[k] = total;
    total += db.key_counts[k];
    db.key_counts[k] = 0;
    if (tenth > 0 && (k + 1) % tenth == 0 && k + 1 < keys) {
      const double percent = static_cast<double>(k) * 100.0 / static_cast<double>(keys);
      progress_point(percent, percent);
    }
  }
  db.key_starts[keys] = total;
  try {
    db.key_positions.assign(total, 0);
    db.key_flags.assign(total, 0);
  } catch (const std::bad_alloc&) {
    ram_problem();
  }
}

void restore_marks(bool combination_marks, uint64_t positions) {
  ReferenceDatabase& db = reference_database;
  std::vector<uint8_t>& text = run_settings.colour_input == 1 ? db.base_sequence : db.sequence;
  const uint64_t end = std::min<uint64_t>(positions, text.size());
  for (uint64_t i = 0; i < end; ++i) {
    uint8_t& c = text[i];
    if (combination_marks) {
      if (c == 't' || c == 'y') c = 'c';
      else if (c == 'a' || c == 'z') c = 'g';
    } else {
      if (c == 't') c = 'T';
      else if (c == 'a') c = 'A';
    }
  }
}

void release_index() {
  ReferenceDatabase& db = reference_database;
  std::vector<uint32_t>().swap(db.key_counts);
  std::vector<uint64_t>().swap(db.key_starts);
  std::vector<uint32_t>().swap(db.key_positions);
  std::vector<uint8_t>().swap(db.key_flags);
}

}  // namespace

bool low_complexity_rejects(uint32_t word, int weight, int filter, uint32_t top_key) {
  if (filter <= 0) return false;
  if (filter == 1) return word == 0 || word == top_key;
  int seen[64] = {};
  for (int group = 0; group < weight - 5; ++group)
    if (++seen[(word >> (2 * group)) & 63] >= filter) return true;
  return false;
}

uint64_t seed_key_count() {
  const uint32_t weight = run_settings.seed_weight;
  return weight < 2 ? 4 : uint64_t{1} << (2 * weight);
}

int count_seeds_worker(IndexChunkRange& range) {
  collect_chunk_words(range, false, false);
  return 0;
}

int fill_seed_lists_worker(IndexChunkRange& range) {
  collect_chunk_words(range, true, false);
  return 0;
}

int count_combination_seeds_worker(IndexChunkRange& range) {
  collect_chunk_words(range, false, true);
  return 0;
}

int fill_combination_seed_lists_worker(IndexChunkRange& range) {
  collect_chunk_words(range, true, true);
  return 0;
}

double build_seed_index(const SeedIndexBuild& build) {
  ReferenceDatabase& db = reference_database;
  RunSettings& settings = run_settings;
  if (!build.combination_workers) require_bisulfite_for_combinations();
  const uint64_t keys = seed_key_count();
  const int last_offset = seed_last_offset(static_cast<int>(settings.seed_weight));
  const uint64_t positions =
      db.total_length > static_cast<uint64_t>(last_offset) ? db.total_length - static_cast<uint64_t>(last_offset) : 0;

  if (settings.auto_seeds_limit_on) settings.seed_list_cap = static_cast<int32_t>(cap_from_auto_limit(keys));
  db.chunk_ranges.assign(kMaxThreads, IndexChunkRange{});
  db.chunk_key_lists.resize(kMaxThreads);
  db.chunk_position_lists.resize(kMaxThreads);
  for (IndexChunkRange& range : db.chunk_ranges) range.top_key = static_cast<uint32_t>(keys - 1);
  fill_position_buckets();

  release_index();
  try {
    db.key_counts.assign(keys + 1, 0);
    db.key_starts.assign(keys + 1, 0);
  } catch (const std::bad_alloc&) {
    ram_problem();
  }

  start_phase();
  const CountResult counted = count_phase(build, positions, keys);
  const uint64_t windows_per_strand =
      (db.total_length - std::min<uint64_t>(db.total_length, static_cast<uint64_t>(last_offset))) /
      static_cast<uint64_t>(settings.bisulfite + 1);
  const double per_window = windows_per_strand > 0 ? counted.considered / static_cast<double>(windows_per_strand) : 0.0;
  log_printf("\nConsidered seeds  : %.0f \nSeeds / reference : %.2f\n\n", counted.considered, per_window);
  log_text("Allocating RAM ...\n");

  start_phase();
  lay_out_key_lists(keys);
  log_text("Creating Structures ... \n");
  start_phase();
  fill_phase(build, positions);

  restore_marks(build.combination_workers, positions);
  db.bucket_count = static_cast<uint32_t>(db.offsets.size());
  return counted.considered;
}

int build_index() {
  build_seed_index(SeedIndexBuild{});
  return 0;
}

int build_index_combinations() {
  SeedIndexBuild build;
  build.combination_workers = true;
  build_seed_index(build);
  return 0;
}

void write_seed_index_dump(std::FILE* out) {
  const ReferenceDatabase& db = reference_database;
  if (db.key_counts.empty()) return;
  const uint64_t keys = db.key_counts.size() - 1;
  for (uint64_t key = 0; key < keys; ++key) {
    const uint32_t count = db.key_counts[key];
    if (count == 0) continue;
    std::fprintf(out, "%llu\t%s\t%u:", static_cast<unsigned long long>(key),
                 seed_code_text(static_cast<uint32_t>(key)), count);
    for (uint32_t i = 0; i < count; ++i)
      std::fprintf(out, " %llu", static_cast<unsigned long long>(seed_index_position(static_cast<uint32_t>(key), i)));
    std::fputc('\n', out);
  }
}

}  // namespace vorn

#include "vorn/index/seed_index.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "index_test_support.hpp"
#include "testsupport/test_support.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/seed_words.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::IndexTest;
using testing_support::use_seed_pattern;

using KeyLists = std::map<uint32_t, std::vector<uint64_t>>;

class SeedIndex : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    run_settings.query_size = 4;
  }
  // Puts a text straight into the buffer (no separators, no entries but one).
  void set_reference(const std::string& text) {
    ASSERT_TRUE(allocate_reference_buffer(reference_database, text.size() + 8));
    std::copy(text.begin(), text.end(), reference_database.sequence.begin());
    reference_database.total_length = text.size();
    reference_database.offsets = {0};
    reference_database.names = {"r"};
  }
  void load_fasta(const std::string& text, bool combinations = false) {
    load_all(fasta(text), combinations);
    append_closing_sentinel(test_index_context());
  }
  // A bisulfite run with combination seeds and one-byte query size.
  static void use_combination_run(const std::string& pattern, int max_combinations) {
    use_seed_pattern(pattern);
    run_settings.bisulfite = 1;
    run_settings.max_combinations = max_combinations;
    run_settings.query_size = 1;
  }
  // Every key with its positions.
  static KeyLists key_lists() {
    KeyLists lists;
    const ReferenceDatabase& db = reference_database;
    for (uint32_t key = 0; key + 1 < db.key_counts.size(); ++key)
      for (uint32_t i = 0; i < db.key_counts[key]; ++i)
        lists[key].push_back(seed_index_position(reference_database, key, i));
    return lists;
  }
  // The keys indexed at one position.
  static std::set<uint32_t> keys_at(uint64_t position) {
    std::set<uint32_t> keys;
    for (const auto& [key, positions] : key_lists())
      for (uint64_t p : positions)
        if (p == position) keys.insert(key);
    return keys;
  }
  // The index by its definition: every window's word, poly-A and poly-T dropped.
  static KeyLists expected_plain_lists(const std::string& text, const std::string& pattern,
                                       int step = 1, uint64_t chunk = kIndexChunkPositions) {
    KeyLists lists;
    const uint32_t top = static_cast<uint32_t>(seed_key_count(run_settings) - 1);
    const uint64_t windows = text.size() - (pattern.rfind('1'));
    for (uint64_t chunk_start = 0; chunk_start < windows; chunk_start += chunk) {
      for (uint64_t p = chunk_start; p < std::min(windows, chunk_start + chunk);
           p += static_cast<uint64_t>(step)) {
        int64_t word = 0;
        bool valid = true;
        for (size_t i = 0; i < pattern.size(); ++i) {
          if (pattern[i] != '1') continue;
          const size_t code = std::string("ACGT").find(text[p + i]);
          valid = valid && code != std::string::npos;
          word = word * 4 + static_cast<int64_t>(code & 3);
        }
        if (valid && word != 0 && word != top) lists[static_cast<uint32_t>(word)].push_back(p);
      }
    }
    return lists;
  }
};

TEST_F(SeedIndex, PlainIndexHoldsEveryWindowOnce) {
  use_seed_pattern("1101");
  const std::string text = "ACGTTTTTGCANACGGTACCCCAAAACGTACGNNTTAGC";
  set_reference(text);
  build_index(test_index_context());
  EXPECT_EQ(key_lists(), expected_plain_lists(text, "1101"));
  EXPECT_EQ(reference_database.key_counts.size(), seed_key_count(run_settings) + 1);
  EXPECT_EQ(reference_database.bucket_count, 1u);
  const std::string log_text = log();
  EXPECT_NE(log_text.find("\nConsidered seeds  : "), std::string::npos);
  const size_t allocating = log_text.find("Allocating RAM ...\n");
  ASSERT_NE(allocating, std::string::npos);
  EXPECT_NE(log_text.find("Creating Structures ... \n", allocating), std::string::npos);
}

// The workers' lookup aids against their definitions, on a text with
// characters outside ACGT, at several thread counts and with a cap that
// leaves keys with fewer stored positions than windows.
TEST_F(SeedIndex, WorkerLookupMatchesTheReferenceAndTheLists) {
  use_seed_pattern("11011");
  std::mt19937 random(5);
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back("ACGTACGTACGTNacgt"[random() % 17]);
  set_reference(text);
  run_settings.seed_list_cap = 2;
  for (int cpu : {1, 3}) {
    run_settings.cpu = cpu;
    build_index(test_index_context());
    const ReferenceDatabase& db = reference_database;
    const WorkerLookup& lookup = worker_lookup;
    ASSERT_EQ(lookup.source, db.sequence.data());
    ASSERT_EQ(lookup.size, db.sequence.size());
    auto code_at = [&](uint64_t at) {
      return uint64_t{code_tables.base_code_converted[db.sequence[at]] & 3u};
    };
    for (int count : {1, 4, 7, 16, 32})
      for (uint64_t at = 0; at + static_cast<uint64_t>(count) <= db.sequence.size(); ++at) {
        uint64_t expected = 0;
        for (int i = 0; i < count; ++i)
          expected = expected << 2 | code_at(at + static_cast<uint64_t>(i));
        ASSERT_EQ(packed_codes(lookup.words.data(), at, count), expected)
            << "at " << at << " count " << count;
      }
    ASSERT_EQ(lookup.flanks.size(), db.key_positions.size());
    for (std::size_t i = 0; i < db.key_positions.size(); ++i) {
      const uint64_t x = (static_cast<uint64_t>(db.key_flags[i]) << 32) | db.key_positions[i];
      uint64_t expected = 0;
      if (x >= kFlankCodes)
        for (uint64_t at = x - kFlankCodes; at < x; ++at) expected = expected << 2 | code_at(at);
      EXPECT_EQ(lookup.flanks[i], expected) << "entry " << i;
    }
    EXPECT_TRUE(lookup.counts_from_starts);
    for (uint64_t key = 0; key + 1 < db.key_counts.size(); ++key)
      ASSERT_EQ(db.key_starts[key + 1] - db.key_starts[key], db.key_counts[key]) << "key " << key;
  }
}

TEST_F(SeedIndex, LowComplexityFilter) {
  struct Case {
    const char* window;  // weight-12 seed bases
    int filter;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"AAAAAAAAAAAA", 0, false}, {"TTTTTTTTTTTT", 0, false}, {"AAAAAAAAAAAA", 1, true},
      {"TTTTTTTTTTTT", 1, true},  {"AAAAAAAAAAAT", 1, false}, {"GATTCAACGACGACG", 3, true},
      {"GATACGTCAACG", 3, false}, {"GATACGTCAACG", 2, true},  {"ACGTACGTACGT", 2, true},
      {"ACGTACGTACGT", 3, false}, {"AAACCCCCCCCA", 5, true},  {"AAAAACCCCCCA", 5, false},
  };
  for (const Case& c : cases) {
    const std::string bases = std::string(c.window).substr(std::string(c.window).size() - 12);
    uint32_t word = 0;
    for (char b : bases) word = word * 4 + static_cast<uint32_t>(std::string("ACGT").find(b));
    EXPECT_EQ(low_complexity_rejects(word, 12, c.filter, (1u << 24) - 1), c.rejected)
        << c.window << " f=" << c.filter;
  }
  EXPECT_FALSE(low_complexity_rejects(0x155, 5, 2, 1023));  // weight 5: no groups
}

TEST_F(SeedIndex, PolyWordsAreIndexedOnlyWithoutTheFilter) {
  use_seed_pattern("111");
  set_reference("AAAAATTTTT");
  build_index(test_index_context());
  EXPECT_EQ(key_lists().count(0), 0u);
  run_settings.low_complexity_filter = 0;
  build_index(test_index_context());
  EXPECT_EQ(key_lists()[0], (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(key_lists()[63], (std::vector<uint64_t>{5, 6, 7}));
}

TEST_F(SeedIndex, SeedsStepIndexesEveryNthPositionOfEachChunk) {
  use_seed_pattern("11");
  run_settings.seeds_step = 2;
  run_settings.cpu = 3;
  std::string text;
  std::mt19937 random(3);
  for (int i = 0; i < 60; ++i) text.push_back("ACGT"[random() % 4]);
  set_reference(text);
  SeedIndexBuild build;
  build.chunk_positions = 7;
  build_seed_index(test_index_context(), build);
  EXPECT_EQ(key_lists(), expected_plain_lists(text, "11", 2, 7));
  std::set<uint64_t> indexed;
  for (const auto& [key, positions] : key_lists())
    indexed.insert(positions.begin(), positions.end());
  for (uint64_t p : indexed) EXPECT_EQ((p % 7) % 2, 0u) << p;
}

TEST_F(SeedIndex, CapKeepsTheFirstPositions) {
  use_seed_pattern("111101111");
  std::mt19937 random(11);
  std::string text;
  std::vector<uint64_t> motif_starts;
  const std::string motif = "GATTACAGC";
  for (int block = 0; block < 10; ++block) {
    for (int i = 0; i < 300; ++i) text.push_back("ACGT"[random() % 4]);
    motif_starts.push_back(text.size());
    text += motif;
  }
  set_reference(text);
  run_settings.seed_list_cap = 3;
  SeedIndexBuild build;
  build.chunk_positions = 500;
  uint32_t key = 0;
  for (char b : std::string("GATTCAGC"))
    key = key * 4 + static_cast<uint32_t>(std::string("ACGT").find(b));
  for (int cpu : {1, 3, 4}) {
    run_settings.cpu = cpu;
    build_seed_index(test_index_context(), build);
    EXPECT_EQ(key_lists()[key],
              (std::vector<uint64_t>(motif_starts.begin(), motif_starts.begin() + 3)))
        << "cpu " << cpu;
    for (const auto& [k, positions] : key_lists()) EXPECT_LE(positions.size(), 3u);
  }
  EXPECT_EQ(log().find("Restarting"), std::string::npos);
}

TEST_F(SeedIndex, SaturatedCountPhaseRestartsWithADoubledLimit) {
  use_seed_pattern("11");
  std::string text;
  for (int i = 0; i < 100; ++i) text += "AC";
  set_reference(text);
  run_settings.auto_seeds_limit_on = 1;
  run_settings.auto_seeds_limit =
      4;  // cap (200 / 16 + 1) x 4 = 52: AC and CA each occur about 100 times
  build_index(test_index_context());
  const std::string log_text = log();
  EXPECT_NE(log_text.find("*** Restarting analysis using -auto_seeds_limit 8 --CHANGED--\n"),
            std::string::npos);
  EXPECT_EQ(log_text.find("-auto_seeds_limit 16"), std::string::npos);  // cap 104 holds every list
  EXPECT_EQ(run_state.auto_seeds_limit, 8);
  EXPECT_EQ(run_state.seed_list_cap, 104);
  EXPECT_EQ(key_lists(), expected_plain_lists(text, "11"));
}

// A repeat late in the reference saturates the count phase after several
// batches, twice: each restart counts the batches already searched again
// under the raised cap before it searches on, and the index is the one of a
// count that never saturated.
TEST_F(SeedIndex, LateRestartsCountTheEarlierBatchesAgain) {
  use_seed_pattern("11");
  std::mt19937 random(29);
  std::string text;
  for (int i = 0; i < 3000; ++i) text.push_back("ACGT"[random() % 4]);
  for (int i = 0; i < 600; ++i) text += "AC";
  set_reference(text);
  run_settings.auto_seeds_limit_on = 1;
  SeedIndexBuild build;
  build.chunk_positions = 300;
  for (int cpu : {1, 3}) {
    run_settings.cpu = cpu;
    run_settings.auto_seeds_limit =
        1;  // cap (4200 / 16 + 1) = 263; AC and CA each occur about 790 times
    run_state.seed_limits_taken = 0;  // as in a new run, the build starts from the settings
    build_seed_index(test_index_context(), build);
    const std::string log_text = log();
    const std::size_t first =
        log_text.find("*** Restarting analysis using -auto_seeds_limit 2 --CHANGED--\n");
    const std::size_t second =
        log_text.find("*** Restarting analysis using -auto_seeds_limit 4 --CHANGED--\n");
    EXPECT_NE(first, std::string::npos) << "cpu " << cpu;
    EXPECT_NE(second, std::string::npos) << "cpu " << cpu;
    EXPECT_LT(first, second);
    // A progress point of the first pass comes before its restart.
    EXPECT_LT(log_text.find("GUI:S1:"), first);
    EXPECT_EQ(run_state.seed_list_cap, 1052);
    EXPECT_EQ(key_lists(), expected_plain_lists(text, "11")) << "cpu " << cpu;
  }
}

// With a huge -seeds_step the cap stays tiny until the limit is near its
// bound; once doubling cannot raise the cap, the count phase goes on without
// restarting (it used to restart for ever).
TEST_F(SeedIndex, RestartsStopWhenTheCapCannotGrow) {
  use_seed_pattern("11");
  std::string text;
  for (int i = 0; i < 50; ++i) text += "AC";
  set_reference(text);
  run_settings.seeds_step = 2147483647;
  run_settings.auto_seeds_limit_on = 1;
  run_settings.auto_seeds_limit = 30;
  SeedIndexBuild build;
  build.chunk_positions = 1;  // every position starts a chunk, so each is indexed
  for (int cpu : {1, 3}) {
    run_settings.cpu = cpu;
    run_settings.auto_seeds_limit = 30;
    run_state.seed_limits_taken = 0;
    build_seed_index(test_index_context(), build);
    // (100 / 16 + 1) x limit / step: 7 once the limit is at its bound.
    EXPECT_EQ(run_state.auto_seeds_limit, 2147483647);
    EXPECT_EQ(run_state.seed_list_cap, 7);
    const std::string log_text = log();
    EXPECT_NE(
        log_text.find("*** Seed lists stay capped at 7 positions: -auto_seeds_limit 2147483647 "
                      "cannot raise the cap, no more restarts\n"),
        std::string::npos);
    const KeyLists lists = key_lists();
    ASSERT_EQ(lists.size(), 2u);
    for (const auto& [key, positions] : lists) {
      EXPECT_EQ(positions.size(), 7u);
      for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], 2 * i + (key == 0b0001 ? 0 : 1));
    }
  }
}

TEST_F(SeedIndex, ProgressNeverPassesOneHundredPercent) {
  use_seed_pattern("11");
  std::string text(95, 'C');
  set_reference(text);
  run_settings.cpu = 2;
  SeedIndexBuild build;
  build.chunk_positions = 40;  // the last batch ends past the 94 windows
  build_seed_index(test_index_context(), build);
  const std::string log_text = log();
  size_t at = 0;
  int lines = 0;
  while ((at = log_text.find("GUI:S1:", at)) != std::string::npos) {
    at += 7;
    EXPECT_LE(std::atoi(log_text.c_str() + at), 100);
    ++lines;
  }
  EXPECT_GT(lines, 0);
}

TEST_F(SeedIndex, CombinationWordsOfABaseSpaceReference) {
  use_combination_run("111", 2);
  run_settings.low_complexity_filter = 0;
  load_fasta(">s\nCCA\n", /*combinations=*/true);  // plus copy: t t A; minus copy: C C A
  // Separators are 1 + 0 + 3 = 4 bytes after the first byte: the plus copy starts at 5.
  ASSERT_EQ(buffer_text(5, 3), "ttA");
  build_index_combinations(test_index_context());
  // Two variable positions with room for two words: the first word (TTA)
  // and the variant of the first variable position (CTA).
  EXPECT_EQ(keys_at(5), (std::set<uint32_t>{0b111100, 0b011100}));
  EXPECT_EQ(buffer_text(5, 3), "ccA");  // marks restored for printing

  run_settings.max_combinations = 4;
  run_settings.combinations_offset = 2;
  reference_database = ReferenceDatabase{};
  load_fasta(">s\nCCA\n", true);
  build_index_combinations(test_index_context());
  // Four words TTA, CTA, TCA, CCA: the first is dropped.
  EXPECT_EQ(keys_at(5), (std::set<uint32_t>{0b011100, 0b110100, 0b010100}));
}

TEST_F(SeedIndex, OnlyCContextKeepsWindowsWithConvertedPositions) {
  use_combination_run("11", 2);
  run_settings.only_c_context = 1;
  load_fasta(">s\nGAAC\n", true);  // plus copy: G A A t
  build_index_combinations(test_index_context());
  // Only the window "At" holds a converted position in the plus copy.
  EXPECT_TRUE(keys_at(4).empty());
  EXPECT_EQ(keys_at(6), (std::set<uint32_t>{0b0011, 0b0001}));
}

TEST_F(SeedIndex, ColourSpaceVariantsChangeTheColourBeforeTheBase) {
  struct Case {
    const char* pattern;
    const char* bases;  // with the marks of the plus copy
    std::map<uint64_t, std::set<uint32_t>> keys;
  };
  const std::vector<Case> cases = {
      // Contiguous pattern: the colour of the pair before the 't' is part of the
      // word and changes with it (A t -> A C: 3 -> 1).
      {"111", "AtGAC", {{0, {0b110110, 0b011110}}, {1, {0b011001, 0b111001}}}},
      // Spaced pattern: offset q - 1 is not in the pattern, nothing else changes.
      {"101", "AGtCA", {{0, {0b1010, 0b1000}}, {1, {0b0101}}}},
  };
  for (const Case& c : cases) {
    use_combination_run(c.pattern, 4);
    run_settings.colour_input = 1;
    run_settings.cs_out = 1;
    run_settings.low_complexity_filter = 0;
    init_colour_code_tables(code_tables);
    set_reference(c.bases);
    reference_to_colour_combinations(test_index_context());
    build_index_combinations(test_index_context());
    std::map<uint64_t, std::set<uint32_t>> found;
    for (const auto& [key, positions] : key_lists())
      for (uint64_t p : positions) found[p].insert(key);
    EXPECT_EQ(found, c.keys) << c.pattern << " " << c.bases;
  }
  init_base_code_tables(code_tables);
}

TEST_F(SeedIndex, PlainWorkersRefuseCombinationSeedsOutsideBisulfiteRuns) {
  use_seed_pattern("11");
  run_settings.max_combinations = 2;
  set_reference("ACGT");
  EXPECT_EXIT(ending_run_on_failure([] { return build_index(test_index_context()); }),
              ::testing::ExitedWithCode(1),
              "combination seeds csn be used only with -bisulfite parameter !!");
}

TEST_F(SeedIndex, CombinationSeedsOutsideBisulfiteRunsAreReportedToTheCaller) {
  use_seed_pattern("11");
  run_settings.max_combinations = 2;
  set_reference("ACGT");
  const RunFailure failure = raised_failure([] { build_index(test_index_context()); });
  EXPECT_EQ(failure.stream(), FailureStream::standard_error);
  EXPECT_EQ(failure.message(),
            "combination seeds csn be used only with -bisulfite parameter !!\n\n");
}

// Makes a reference with the project's generator into a temporary file.
std::string generated_reference(const std::string& arguments) {
  static toolkit_test::ScratchDir scratch("vorn_index_ref");
  static int made = 0;
  const std::string path = scratch.path("ref" + std::to_string(++made) + ".fa");
  const std::string command = std::string("python3 ") + TOOLKIT_SOURCE_DIR +
                              "/tools/gen_data.py reference " + arguments + " --out " + path;
  EXPECT_EQ(toolkit_test::run_shell(command).status, 0) << command;
  return path;
}

struct IndexSnapshot {
  IndexArray<uint32_t> counts;
  IndexArray<uint64_t> starts;
  IndexArray<uint32_t> positions;
  IndexArray<uint8_t> flags;
  bool operator==(const IndexSnapshot&) const = default;
};

IndexSnapshot snapshot() {
  const ReferenceDatabase& db = reference_database;
  return {db.key_counts, db.key_starts, db.key_positions, db.key_flags};
}

TEST_F(SeedIndex, ThreadCountDoesNotChangeTheIndex) {
  const std::string path = generated_reference(
      "--length 300000 --seed 5 --chroms 3 --n-runs 2 --a-runs 2 --duplicate 3000");
  use_seed_pattern("111101111");
  run_settings.query_size = 100;
  for (int bisulfite : {0, 1}) {
    run_settings.bisulfite = bisulfite;
    reference_database = ReferenceDatabase{};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    load_all(file);
    std::fclose(file);
    append_closing_sentinel(test_index_context());
    SeedIndexBuild build;
    build.chunk_positions = 37000;  // many chunks, more than one batch of four
    run_settings.cpu = 1;
    build_seed_index(test_index_context(), build);
    const IndexSnapshot one_thread = snapshot();
    // Key ranges of unequal sizes (3, 7) as well as even ones.
    for (int cpu : {3, 4, 8}) {
      run_settings.cpu = cpu;
      build_seed_index(test_index_context(), build);
      EXPECT_TRUE(snapshot() == one_thread) << "bisulfite " << bisulfite << ", cpu " << cpu;
    }
    build_index(test_index_context());  // the whole reference in one chunk
    EXPECT_TRUE(snapshot() == one_thread) << "bisulfite " << bisulfite;
    uint64_t stored = 0;
    for (uint32_t count : one_thread.counts) stored += count;
    EXPECT_GT(stored, (bisulfite + 1) * 250000u);
  }
  std::remove(path.c_str());
}

TEST_F(SeedIndex, DefaultWeightIndexOfAMegabaseReference) {
  // A random megabase with a run of N, as 60-base FASTA lines.
  std::mt19937 random(1);
  std::string fasta_text = ">chr1\n";
  for (int line = 0; line < 1000000 / 60; ++line) {
    for (int i = 0; i < 60; ++i)
      fasta_text.push_back(line >= 500 && line < 510 ? 'N' : "ACGT"[random() % 4]);
    fasta_text.push_back('\n');
  }
  run_settings.query_size = 100;
  run_settings.cpu = 2;
  load_fasta(fasta_text);
  build_index(test_index_context());
  const ReferenceDatabase& db = reference_database;
  ASSERT_EQ(db.key_counts.size(), (1u << 24) + 1);
  uint64_t stored = 0;
  for (uint32_t count : db.key_counts) stored += count;
  EXPECT_EQ(stored, db.key_positions.size());
  EXPECT_GT(stored, 990000u);
  // Sampled windows are found under their words, and every list is sorted.
  for (int sample = 0; sample < 2000; ++sample) {
    const uint64_t p = 100 + random() % 999000;
    const int32_t word = seed_code(test_index_context(), 12, p);
    if (word <= 0 || word == (1 << 24) - 1) continue;
    const uint32_t key = static_cast<uint32_t>(word);
    bool found = false;
    for (uint32_t i = 0; i < db.key_counts[key]; ++i) {
      found = found || seed_index_position(reference_database, key, i) == p;
      if (i > 0) {
        ASSERT_LT(seed_index_position(reference_database, key, i - 1),
                  seed_index_position(reference_database, key, i));
      }
    }
    EXPECT_TRUE(found) << p;
  }
}

TEST_F(SeedIndex, DumpListsKeysWithTheirPositions) {
  use_seed_pattern("101");
  set_reference("ACGAT");
  build_index(test_index_context());
  std::FILE* out = std::tmpfile();
  write_seed_index_dump(test_index_context(), out);
  EXPECT_EQ(testing_support::read_whole(out), "2\tA-G\t1: 0\n4\tC-A\t1: 1\n11\tG-T\t1: 2\n");
  std::fclose(out);
}

}  // namespace
}  // namespace vorn

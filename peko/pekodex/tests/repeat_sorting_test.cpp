// Genomes with long exact repeats: suffixes that agree on more than the
// sampling period are ordered by the ranks of sampled suffixes further on
// instead of being compared to the end of the repeat. The index must still
// match the model exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>

#include "peko/pekodex/anchor.hpp"
#include "test_support.hpp"

namespace pekodex_test {
namespace {

// Random background with `copies` instances of each segment laid out in
// turn, each instance followed by a stretch of background.
std::string with_copies(std::mt19937_64& rng, const std::vector<std::pair<size_t, int>>& segments,
                        size_t gap) {
  std::string g = random_bases(rng, gap);
  for (const auto& [length, copies] : segments) {
    const std::string segment = random_bases(rng, length);
    for (int c = 0; c < copies; ++c) g += segment + random_bases(rng, gap);
  }
  return g;
}

TEST(LongRepeats, ThreeCopiesOfTwentyKilobasesAndAHundredCopiesOfOneKilobase) {
  std::mt19937_64 rng(27);
  // The second reference ends inside a copy: its last suffixes are
  // prefixes of suffixes in the other copies.
  const std::string first = with_copies(rng, {{20000, 3}, {1000, 100}}, 300);
  std::string second = with_copies(rng, {{9000, 2}}, 500);
  second += second.substr(600, 6000);
  ScratchDir dir;
  const auto refs = write_references(dir.dir(), {first, second});
  ASSERT_EQ(0, ::mkdir((dir.path("index")).c_str(), 0755));
  for (int conversion : {1, 2}) {
    const RunResult run =
        run_pekodex({"-r", "list", "-P", "index", "-G", std::to_string(conversion)}, dir.dir());
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ("", compare_with_oracle(dir.path("index"), oracle_index(refs, conversion, 16)))
        << "conversion " << conversion;
  }
}

// With the period lowered to 64 bases the ranks order almost every group
// of an ordinary generated genome: duplicates, tandem repeats with period
// 32 (crossed in one sweep up to the rank level), long runs of A in the
// first entry and suffixes ending inside a repeat.
TEST(LongRepeats, ShortSamplingPeriodKeepsTheOrder) {
  const std::vector<std::vector<GenomeShape>> genomes = {
      {{.length = 12000,
        .n_runs = 4,
        .a_runs = 12,
        .duplicates = 3,
        .duplicate_length = 900,
        .copies = 4,
        .tandem_runs = 6,
        .final_a_run = 70}},
      {{.length = 6000, .duplicates = 2, .duplicate_length = 1400, .copies = 3},
       {.length = 3000, .a_runs = 8, .tandem_runs = 3}}};
  const uint32_t periods[] = {64, 256};
  for (size_t g = 0; g < genomes.size(); ++g) {
    const uint32_t period = periods[g];
    std::vector<std::string> sequences;
    for (size_t i = 0; i < genomes[g].size(); ++i)
      sequences.push_back(make_genome(40 + 10 * g + i, genomes[g][i]));
    // A copy of the end of the first reference closes the last one.
    sequences.back() += sequences.front().substr(sequences.front().size() - 500);
    for (int conversion : {1, 2}) {
      ScratchDir dir;
      std::ostringstream log;
      const auto refs = build_in_process(
          dir.dir(), sequences, conversion, log,
          [period](pekodex::Anchor& anchor) { anchor.sample_period = period; },
          [period](const pekodex::Anchor& anchor) {
            EXPECT_EQ(period / 32, anchor.rank_level);
            EXPECT_LT(0u, anchor.rank_comparisons);
          });
      EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, conversion, 16)))
          << "period " << period << ", genome " << g << ", conversion " << conversion;
    }
  }
}

}  // namespace
}  // namespace pekodex_test

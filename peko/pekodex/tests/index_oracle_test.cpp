// Whole index directories of generated genomes against the model of
// index_oracle.cpp, for both conversions run into one directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

// One generated genome and the sampling step to build it with. The step is held twice because the
// program may change the value it is given: "7" is passed to -S, but the build reports 6 and the
// model is computed with 6.
struct OracleCase {
  const char* name;
  uint64_t seed;
  std::vector<GenomeShape> references;
  const char* step;    // the -S value
  uint64_t used_step;  // the step it becomes
};
// Found by argument-dependent lookup, so it has to stay in the namespace of OracleCase; without it
// googletest would print a failing parameter as raw bytes.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class GeneratedGenome : public ::testing::TestWithParam<OracleCase> {};

TEST_P(GeneratedGenome, EveryFileOfBothConversionsMatchesTheModel) {
  const OracleCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> sequences;
  // Each reference gets its own generator seed, so a failure can be repeated: case 3 uses 30, 31
  // and 32. Seeds of different cases stay apart while a case has at most ten references.
  for (size_t i = 0; i < c.references.size(); ++i)
    sequences.push_back(make_genome(c.seed * 10 + i, c.references[i]));
  const auto refs = write_references(dir.dir(), sequences, {.line_length = 61});
  ASSERT_EQ(0, ::mkdir((dir.path("index")).c_str(), 0755));

  // The second run must leave the first one's files alone.
  for (int conversion : {2, 1}) {
    const RunResult run = run_pekodex(
        {"-r", "list", "-P", "index", "-G", std::to_string(conversion), "-S", c.step}, dir.dir());
    ASSERT_EQ(0, run.status) << run.out;
    // Position 0, not just any match: the step line has to open the output.
    EXPECT_EQ(0u, run.out.find("STEP = " + std::to_string(c.used_step) + "\n"));
    EXPECT_NE(std::string::npos, run.out.find("precalculated_seeds are done\n"));
  }
  // Compared only after both builds have run, so that damage done by conversion 1 to the files of
  // conversion 2 shows up here. An empty string means no difference; any other text is printed by
  // the failure.
  for (int conversion : {2, 1})
    EXPECT_EQ("",
              compare_with_oracle(dir.path("index"), oracle_index(refs, conversion, c.used_step)))
        << "conversion " << conversion;
  // Each conversion writes 12 files, but ta.ta and cg.cg are common to both: 10 + 10 + 2 = 22. A
  // leftover temporary file would raise the count.
  EXPECT_EQ(22u, list_dir(dir.path("index")).size());
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pekodex, GeneratedGenome,
    ::testing::Values(
        OracleCase{"two_references_duplicate_final_a_run",
                   1,
                   {{.length = 5000,
                     .n_runs = 3,
                     .a_runs = 6,
                     .duplicates = 1,
                     .duplicate_length = 800,
                     .final_a_run = 20},
                    {.length = 3000, .a_runs = 4}},
                   "16",
                   16},
        OracleCase{"three_copies_step_seven",
                   2,
                   {{.length = 20000,
                     .n_runs = 5,
                     .a_runs = 10,
                     .duplicates = 2,
                     .duplicate_length = 1500,
                     .copies = 3,
                     .final_a_run = 1}},
                   "7",
                   6},
        OracleCase{
            "long_gaps_every_position_sampled",
            3,
            {{.length = 6000, .n_runs = 8, .a_runs = 8, .duplicates = 1, .duplicate_length = 2000},
             {.length = 4000, .n_runs = 4, .final_a_run = 30},
             {.length = 2000}},
            "1",
            1},
        OracleCase{"tandem_repeats_step_32",
                   4,
                   {{.length = 8000,
                     .a_runs = 6,
                     .duplicates = 1,
                     .duplicate_length = 600,
                     .tandem_runs = 4,
                     .final_a_run = 40}},
                   "32",
                   32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pekodex_test

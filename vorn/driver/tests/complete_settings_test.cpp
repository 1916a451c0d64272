/*
 * Checks the step between parsing a vorn command line and starting a run: derived settings,
 * defaults, echo, run id, output files and the lines that are refused. A test passes its options
 * as one string, which is split into words, parsed into the global run_settings and then
 * completed, with the deferred streams opened last. Results are read back from globals such as
 * run_settings, run_state and read_block, so a second line within one test needs a fresh SetUp()
 * first. Refusals end the process, so they are tested in child processes by the death tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "chain_fixture.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/driver/tests/test_run_context.hpp"

namespace vorn {
namespace {

class CompleteSettings : public CapturedLog {
 protected:
  // Takes one option line through the whole sequence; it resets nothing itself. ASSERT_EQ returns
  // from this helper alone, so after a parse failure the calling test carries on with settings
  // that were not completed.
  void run(const std::string& line) {
    std::vector<std::string> args = split_words(line);
    ASSERT_EQ(run_option_chain(run_settings, args), ChainResult::kRun);
    RunContext context = test_run_context();
    complete_settings(context, args);
    apply_deferred_streams();  // as run_paths does once the inputs are checked
  }
};

TEST_F(CompleteSettings, DefaultsAfterTheSteps) {
  run("");
  const RunSettings& s = run_settings;
  EXPECT_EQ(s.cpu, 1);
  EXPECT_EQ(s.cpu_requested, 1);
  EXPECT_EQ(s.ext_limit, 5);
  EXPECT_EQ(s.cs_out, 0u);
  EXPECT_EQ(s.seed_weight, 12u);
  // The mask has two bits for each '1' of the seed pattern: weight 12 gives 24 bits.
  EXPECT_EQ(run_state.seed_word_mask, (1 << 24) - 1);
  EXPECT_EQ(s.pst_min, 4);
  EXPECT_EQ(s.pst_max, 4);
  EXPECT_EQ(s.chunk_capacity, 4290000000LL);
  EXPECT_EQ(s.command_line, "vorn ");
  EXPECT_EQ(log(), "RUNNING:\n\nvorn \n\n");
}

TEST_F(CompleteSettings, ThreadsAndFlagsFollowTheirRules) {
  // -cpu 0 is raised to 1 in both counts, and -no_qual wins over the -qual file given after it.
  run("-cpu 0 -l -bisulfite -csfasta r.cs -no_qual -qual r.qual");
  const RunSettings& s = run_settings;
  EXPECT_EQ(s.cpu, 1);
  EXPECT_EQ(s.cpu_requested, 1);
  EXPECT_EQ(s.ext_limit, 1);  // local alignment keeps it
  EXPECT_EQ(s.original, 1);   // bisulfite colour reads
  EXPECT_EQ(s.has_qualities, 0);
  EXPECT_EQ(s.cs_out, 1u);
}

TEST_F(CompleteSettings, CleaningTurnsOffTrimmingAndPst) {
  run("-cleaned_end 12 -cpu 8");
  const RunSettings& s = run_settings;
  EXPECT_EQ(s.cpu_requested, 8);
  EXPECT_EQ(s.original, 1);
  EXPECT_EQ(s.trim_enabled, 0);
  EXPECT_EQ(s.trim_auto, 0);
  EXPECT_EQ(s.pst_auto, 0);
  // The adaptor hit is a local alignment accepted on its length (the
  // pattern length + 1 unless -fle gives one), with fixed margins.
  EXPECT_EQ(s.local_alignment, 1);
  EXPECT_EQ(s.fle_enabled, 1);
  // With the default pattern of 13 characters this is 14; taking it from seed_pattern keeps the
  // check right if that default changes.
  EXPECT_EQ(s.min_length, static_cast<int32_t>(s.seed_pattern.size()) + 1);
  EXPECT_EQ(s.local_limits_given, 1);
}

// An explicit -fle wins over the pattern length + 1 that cleaning would otherwise set, here 20
// instead of 14.
TEST_F(CompleteSettings, CleaningKeepsAGivenAlignmentLength) {
  run("-cleaned_mask -fle 20");
  EXPECT_EQ(run_settings.fle_enabled, 1);
  EXPECT_EQ(run_settings.min_length, 20);
}

TEST_F(CompleteSettings, PstWordRangeFollowsTheGapBand) {
  // The range grows with the band and stays at 7 from a band of 2 on, as -g 40 shows.
  const std::pair<const char*, int> cases[] = {{"-g 0", 4}, {"-g 1", 6}, {"-g 2", 7}, {"-g 40", 7}};
  for (const auto& [line, range] : cases) {
    // The loop calls SetUp() and TearDown() by hand so that no case sees the settings of the one
    // before. The last pass leaves the fixture torn down, so the SetUp() after the loop is needed
    // both for the next line and for the framework's own TearDown().
    SetUp();
    run(line);
    EXPECT_EQ(run_settings.pst_min, range) << line;
    EXPECT_EQ(run_settings.pst_max, range) << line;
    TearDown();
  }
  SetUp();
  // Band 2 alone would give 7 and 7; a given range replaces both ends.
  run("-g 2 -pst_word_range 3 5");
  EXPECT_EQ(run_settings.pst_min, 3);
  EXPECT_EQ(run_settings.pst_max, 5);
}

TEST_F(CompleteSettings, PasswordIsNeverEchoed) {
  run("-password secret -fid 80");
  EXPECT_EQ(server_password, "secret");
  // Both the stored command line and the log must carry the mask, while server_password keeps the
  // real value.
  EXPECT_EQ(run_settings.command_line, "vorn -password **** -fid 80 ");
  EXPECT_EQ(log(), "RUNNING:\n\nvorn -password **** -fid 80 \n\n");
}

TEST_F(CompleteSettings, SeedMaskFollowsTheWeight) {
  run("-p 1011");
  EXPECT_EQ(run_settings.seed_weight, 3u);
  EXPECT_EQ(run_state.seed_word_mask, 63);
  SetUp();
  // Fifteen is the largest accepted weight: its 30-bit mask still fits a 32-bit int, while sixteen
  // ones would need 32 bits.
  run("-p 111111111111111");
  EXPECT_EQ(run_settings.seed_weight, 15u);
  EXPECT_EQ(run_state.seed_word_mask, (1 << 30) - 1);
}

TEST(RunId, SumsSignedBytesTimesPosition) {
  EXPECT_EQ(run_id_of(""), 0);
  // Positions count from 1, so the order of the bytes matters: "ab" gives 97 + 196 = 293, "ba"
  // would give 98 + 194 = 292.
  EXPECT_EQ(run_id_of("ab"), 97 * 1 + 98 * 2);
  EXPECT_EQ(run_id_of("a\xff"), 97 + 2);  // 0xff is -1 as a signed byte
  // The sum wraps in 32 bits.
  std::string many(70000, '\x7f');
  // The full sum is 127 * 70000 * 70001 / 2 = 311154445000, well over 2^32. It is built in 64
  // unsigned bits and then cut to the low 32, so the expected value needs no overflowing signed
  // arithmetic.
  uint64_t wide = 0;
  for (uint64_t i = 1; i <= many.size(); ++i) wide += 127 * i;
  EXPECT_EQ(run_id_of(many), static_cast<int32_t>(static_cast<uint32_t>(wide)));
}

TEST_F(CompleteSettings, RunIdHashesPathsAndSettings) {
  run("-fasta r.fa -d ref.fa");
  // chunk capacity, weight, filter, 0, PST threshold, 0, best hits, pattern,
  // band, identity, 0, 0, match, gap, 0, ext limit, local, info_gff, colour,
  // trim_avg, quality accept limit, quality path, reference given, database
  // mode, cleaning, cleaning mode, cleaned all, PST from file.
  const std::string settings = std::string("4290") + "12" + "1" + "0" + "0" + "0" + "0" +
                               "1111110111111" + "0" + "70" + "0" + "0" + "1" + "1" + "0" + "5" +
                               "0" + "0" + "0" + "0" + "5" + "" + "1" + "0" + "0" + "0" + "0" + "0";
  // The paths and settings are joined without separators, reads path first. Since each byte is
  // weighted by its position, adding, dropping or reordering a field changes the id.
  EXPECT_EQ(run_state.run_id, run_id_of("r.faref.fa" + settings));
}

TEST_F(CompleteSettings, SplicedLimitsFromThePattern) {
  run("-spliced rna -uniq -b -max_best_hits 7");
  const RunSettings& s = run_settings;
  // An overlap must stay below the pattern length.
  EXPECT_EQ(s.overlap, 10);     // below the pattern length 13
  EXPECT_EQ(s.min_length, 14);  // pattern length + 1
  EXPECT_EQ(s.fle_enabled, 1);
  EXPECT_EQ(s.tolerance, 13);
  // With -spliced, the -uniq, -b and -max_best_hits choices move to their spliced counterparts,
  // and the ordinary uniq and best_hits_only flags are cleared.
  EXPECT_EQ(s.uniq, 0);
  EXPECT_EQ(s.spliced_uniq, 1);
  EXPECT_EQ(s.best_hits_only, 0);
  EXPECT_EQ(s.spliced_best_only, 1);
  EXPECT_EQ(s.spliced_hits, 7);

  SetUp();
  run("-spliced rna -overlap 40 -tolerance 3 -p 11111");
  // The pattern has 5 characters, so the overlap of 40 is cut to 4 and the minimum length becomes
  // 6; the given tolerance is kept.
  EXPECT_EQ(run_settings.overlap, 4);
  EXPECT_EQ(run_settings.min_length, 6);
  EXPECT_EQ(run_settings.tolerance, 3);
}

TEST_F(CompleteSettings, SplicedStepsNeedSpliced) {
  run("-overlap 40 -uniq");
  // Without -spliced, 40 stays although it exceeds the pattern length of 13.
  EXPECT_EQ(run_settings.overlap, 40);
  EXPECT_EQ(run_settings.uniq, 1);
  EXPECT_EQ(run_settings.min_length, 16);
}

TEST_F(CompleteSettings, FocusCheckFiles) {
  // The process id keeps test processes running at the same time from sharing a file name.
  std::string base = ::testing::TempDir() + "vorn_focus_" + std::to_string(getpid());
  run("-focus_check " + base + " -fastq r.fq");
  EXPECT_NE(run_settings.focus_check_file, nullptr);
  EXPECT_EQ(run_settings.focus_check_qual_file, nullptr);
  EXPECT_EQ(access(base.c_str(), F_OK), 0);
  std::remove(base.c_str());

  SetUp();
  // Colour reads with a separate quality file get two outputs, the base name serving as a stem for
  // .csfasta and .qual.
  run("-focus_check " + base + " -csfasta r.cs -qual r.qual");
  EXPECT_NE(run_settings.focus_check_file, nullptr);
  EXPECT_NE(run_settings.focus_check_qual_file, nullptr);
  EXPECT_EQ(access((base + ".csfasta").c_str(), F_OK), 0);
  EXPECT_EQ(access((base + ".qual").c_str(), F_OK), 0);
  std::remove((base + ".csfasta").c_str());
  std::remove((base + ".qual").c_str());
}

TEST(ReadsBaseName, AfterTheLastSlashOrBackslash) {
  EXPECT_EQ(reads_base_name("dir/sub/reads.fq"), "reads.fq");
  EXPECT_EQ(reads_base_name("c:\\data\\reads.fq"), "reads.fq");
  EXPECT_EQ(reads_base_name("reads.fq"), "reads.fq");
  EXPECT_EQ(reads_base_name(""), "");
}

TEST_F(CompleteSettings, ReadsBaseNameGoesToTheReadBlock) {
  run("-fastq /data/run1/reads.fq");
  EXPECT_EQ(read_block.reads_base_name, "reads.fq");
}

using CompleteSettingsDeathTest = FreshRecords;

TEST_F(CompleteSettingsDeathTest, BadSeedPatternsAndConflicts) {
  // EXPECT_EXIT runs this in a child process, so the parent's globals stay untouched and the cases
  // need no SetUp() between them.
  auto complete = [](const std::string& line) {
    std::vector<std::string> args = split_words(line);
    run_option_chain(run_settings, args);
    RunContext context = test_run_context();
    complete_settings(context, args);
    apply_deferred_streams();  // as run_paths does once the inputs are checked
  };
  EXPECT_EXIT(complete("-p 11x11"), ::testing::ExitedWithCode(1),
              "^-p error: Wrong seed pattern. 'x' is not recognized\n\n$");
  // No '1' at all and sixteen of them, one step outside each end of the accepted range.
  for (const char* line : {"-p 000", "-p 1111111111111111"}) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(complete(line), ::testing::ExitedWithCode(1),
                "^-p error: Wrong seed pattern. It must hold from 1 to 15 '1'\n\n$");
  }
  EXPECT_EXIT(complete("-spliced rna -fle 5 -overlap 8"), ::testing::ExitedWithCode(1),
              "Warning: -overlap setting conflits with -fle parameter.\nplease sets -overlap <= "
              "to -fle\n\n$");
  EXPECT_EXIT(complete("-focus_check /no/such/dir/fc"), ::testing::ExitedWithCode(1),
              "error: can't open file /no/such/dir/fc\n$");
  // The results and log files open once the line is accepted.
  EXPECT_EXIT(complete("-o /no/such/dir/out"), ::testing::ExitedWithCode(1),
              "^error: can't open file /no/such/dir/out\n$");
  EXPECT_EXIT(complete("-log /no/such/dir/log"), ::testing::ExitedWithCode(1),
              "^error: can't open file /no/such/dir/log\n$");
}

// Colour-space FASTA reads without a quality file would all be filtered by
// quality: the line is refused unless the quality filter is off.
TEST_F(CompleteSettingsDeathTest, ColourFastaNeedsQualitiesOrNoQualityFilter) {
  auto complete = [](const std::string& line) {
    std::vector<std::string> args = split_words(line);
    run_option_chain(run_settings, args);
    RunContext context = test_run_context();
    complete_settings(context, args);
    apply_deferred_streams();  // as run_paths does once the inputs are checked
  };
  // Neither a nonzero -trim_avg nor -solidCS lifts the refusal.
  for (const char* line :
       {"-csfasta r.cs", "-csfasta r.cs -trim_avg 5", "-solidCS -csfasta r.cs"}) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(
        complete(line), ::testing::ExitedWithCode(1),
        "^error: -csfasta needs -qual \\(or -no_quality_check to map reads without qualities\\) !\n$");
  }
  // These lines supply qualities, switch the filter off (-trim_avg 0 counts as that too) or do not
  // use -csfasta.
  for (const char* line :
       {"-csfasta r.cs -qual r.qual", "-csfasta r.cs -no_quality_check",
        "-csfasta r.cs -trim_avg 0", "-csfastq r.csfq", "-solidCS -fasta r.fa"}) {
    SCOPED_TRACE(line);
    // An accepted line returns normally, so the explicit exit gives the child the status 0 that
    // EXPECT_EXIT waits for; a refusal would end it with 1 before that.
    EXPECT_EXIT((complete(line), std::exit(0)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vorn

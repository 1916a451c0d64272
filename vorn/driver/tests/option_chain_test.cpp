/*
 * Checks the command-line option chain in-process: which setting each accepted line leaves behind,
 * which warnings it logs, and which lines end the program with status 1. Two tables carry most of
 * the cases. One pairs a line with a settings field and its expected value, the other pairs a line
 * with the expected standard error. The chain writes into the global run_settings, so the table of
 * settings is walked with a reset before each row. Fatal lines run in child processes, because
 * they exit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chain_fixture.hpp"

namespace vorn {
namespace {

// One row: a command line, a field, the value the chain leaves in it.
struct SetCase {
  const char* line;
  // Used for the failure message only; the value itself is read through field.
  const char* field_name;
  // A function rather than a value, because the table is built before any line is parsed: the
  // setting has to be read after the chain has run.
  double (*field)();
  // Integer, flag and floating-point fields share this one type. A double holds every 32-bit
  // integer exactly, so 4294967295 can be compared without rounding.
  double expected;
};

// Expands to two initialisers, the name as text and a captureless lambda that converts to the
// function pointer. A row written with three items therefore fills the four members of SetCase,
// and the text always matches the field that is read. Fields of a nested record or outside
// run_settings do not fit this form.
#define FIELD(name) #name, [] { return static_cast<double>(run_settings.name); }

// Several rows pin down conversions. A negative number given to an unsigned field wraps, so -gap
// -1 gives 4294967295; 1e10 keeps its low 32 bits, 10000000000 - 2 * 4294967296 = 1410065408; and
// 3.9 is cut to 3. In -pst_word_range 5 3 the upper end lies below the lower one and becomes 7;
// the two are not swapped. Rows with two options show that order matters: -fasta after -trim_avg
// 12 sets trim_avg back to 0, and -trim after -no_trim_auto turns trimming on again.
const SetCase kSetCases[] = {
    {"-check_block 500", FIELD(check_block), 500},
    {"-auto_seeds_limit 7", FIELD(auto_seeds_limit), 7},
    {"-auto_seeds_limit 7", FIELD(auto_seeds_limit_on), 1},
    {"-max_combinations 3", FIELD(max_combinations), 3},
    {"-combinations_offset 2", FIELD(combinations_offset), 2},
    {"-seeds_step 4", FIELD(seeds_step), 4},
    {"-focus_check fc", FIELD(focus_check), 1},
    {"-focus", FIELD(focus), 1},
    {"-bowtie_sam", FIELD(bowtie_sam), 1},
    {"-double_encoded", FIELD(double_encoded), 1},
    {"-phred64", FIELD(quality_offset), 64},
    {"-phred64 -phred33", FIELD(quality_offset), 33},
    {"-logo 6", FIELD(logo_range), 6},
    {"-logo 6", FIELD(logo_enabled), 1},
    {"-reads_confirming_SP 9", FIELD(reads_confirming_sp), 9},
    {"-sites_confirming_IC 3.9", FIELD(sites_confirming_ic), 3},
    {"-sites_confirming_IC -1", FIELD(sites_confirming_ic), 4294967295.0},
    {"-spliced_hits 4", FIELD(spliced_hits), 4},
    {"-trans 1", FIELD(trans), 1},
    {"-i_score 0.25", FIELD(i_score), 0.25},
    {"-sensitivity 0", FIELD(sensitivity_level), 10},
    {"-sensitivity 1", FIELD(sensitivity_level), 5},
    {"-sensitivity 2", FIELD(sensitivity_level), 2},
    {"-sensitivity 3", FIELD(sensitivity_level), 1},
    {"-sensitivity 1.5", FIELD(sensitivity_level), 2},
    {"-e 0.125", FIELD(e_value), 0.125},
    {"-anchor 30", FIELD(anchor), 30},
    {"-Ns_percent 20", FIELD(ns_percent), 20},
    {"-report 50", FIELD(report_sites), 50},
    {"-overlap 6", FIELD(overlap), 6},
    {"-max_distance 5000", FIELD(max_distance), 5000},
    {"-tolerance 3", FIELD(tolerance), 3},
    {"-tolerance 3", FIELD(percent_limits), 1},
    {"-percent_anchor 40", FIELD(percent_anchor), 40},
    {"-percent_anchor 40", FIELD(percent_limits), 1},
    {"-percent_tolerance 5", FIELD(percent_tolerance), 5},
    {"-percent_tolerance 5", FIELD(percent_limits), 1},
    {"-no_trim_auto -trim 12 20", FIELD(trim_enabled), 1},
    {"-trim 12 20", FIELD(trim_window), 12},
    {"-trim 12 20", FIELD(trim_quality), 20},
    {"-trim 12 20", FIELD(trim_auto), 0},
    {"-max_trim_len 30", FIELD(max_trim_len), 30},
    {"-trim_mode 1", FIELD(trim_mode), 1},
    {"-trim_mode 2", FIELD(trim_mode), 0},
    {"-trim_mode_1_test", FIELD(trim_mode_1_test), 1},
    {"-trim_mode_1_test", FIELD(trim_mode), 1},
    {"-cpu 64", FIELD(cpu), 64},
    {"-cpu 0", FIELD(cpu), 0},
    {"-cleaned_mask", FIELD(cleaning), 1},
    {"-cleaned_mask", FIELD(cleaning_mode), 2},
    {"-cleaned_ends 15", FIELD(cleaning_mode), 1},
    {"-cleaned_ends 15", FIELD(cleaning_min_length), 15},
    {"-cleaned_3end 14", FIELD(cleaned_end_side), 1},
    {"-cleaned_3end 14", FIELD(cleaning_min_length), 14},
    {"-cleaned_5end 13", FIELD(cleaned_end_side), 2},
    {"-cleaned_5end 13", FIELD(cleaning_mode), 0},
    {"-cleaned_mask -cleaned_end 11", FIELD(cleaning_mode), 0},
    {"-cleaned_end 11", FIELD(cleaning_min_length), 11},
    {"-cleaned_end 11", FIELD(cleaning), 1},
    {"-cleaned_all", FIELD(cleaned_all), 1},
    {"-cleaned_all", FIELD(cleaning), 0},
    {"-no_qual", FIELD(no_qual), 1},
    {"-uniq", FIELD(uniq), 1},
    {"-flc 0", FIELD(low_complexity_filter), 0},
    {"-pst table.pst 17", FIELD(pst_threshold), 17},
    {"-pst table.pst 17", FIELD(pst_from_file), 1},
    {"-pst table.pst 17", FIELD(pst_threshold_given), 1},
    {"-pst table.pst 17", FIELD(pst_auto), 0},
    {"-no_pst_auto", FIELD(pst_auto), 0},
    {"-no_quality_check", FIELD(trim_enabled), 0},
    {"-no_quality_check", FIELD(trim_avg), 0},
    {"-no_quality_check", FIELD(trim_auto), 0},
    {"-no_trim_auto", FIELD(trim_enabled), 0},
    {"-no_trim_auto", FIELD(trim_auto), 0},
    {"-no_trim_auto", FIELD(trim_avg), 9},
    {"-pst_word_range 3 5", FIELD(pst_min), 3},
    {"-pst_word_range 3 5", FIELD(pst_max), 5},
    {"-pst_word_range 3 5", FIELD(pst_word_range_given), 1},
    {"-pst_word_range 1 9", FIELD(pst_min), 2},
    {"-pst_word_range 1 9", FIELD(pst_max), 7},
    {"-pst_word_range 5 3", FIELD(pst_min), 5},
    {"-pst_word_range 5 3", FIELD(pst_max), 7},
    {"-fle 40", FIELD(fle_enabled), 1},
    {"-fle 40", FIELD(min_length), 40},
    {"-fid 80", FIELD(min_identity), 80},
    {"-solidCS", FIELD(colour_space), 1},
    {"-solidCS", FIELD(colour_input), 1},
    {"-original", FIELD(original), 1},
    {"-cs_out", FIELD(cs_out), 0},
    {"-qual r.qual", FIELD(has_qualities), 1},
    {"-qual", FIELD(has_qualities), 0},
    {"-trim_avg 12", FIELD(trim_avg), 12},
    {"-trim_avg 12", FIELD(has_qualities), 1},
    {"-trim_avg", FIELD(has_qualities), 0},
    {"-1st_cs", FIELD(first_cs_quality), 0},
    {"-repeat", FIELD(redundancy_check), 0},
    {"-redundancy", FIELD(redundancy), 0},
    {"-csfastq r.fq", FIELD(colour_space), 1},
    {"-csfastq r.fq", FIELD(fastq_input), 1},
    {"-csfastq r.fq", FIELD(has_qualities), 1},
    {"-csfastq r.fq", FIELD(colour_input), 1},
    {"-solidCS -fastq r.fq", FIELD(colour_input), 0},
    {"-fastq r.fq", FIELD(fastq_input), 1},
    {"-fastq r.fq", FIELD(has_qualities), 1},
    {"-block 250", FIELD(block_size), 250},
    {"-b", FIELD(best_hits_only), 1},
    {"-gap 3", FIELD(gap_penalty), 3},
    {"-gap -1", FIELD(gap_penalty), 4294967295.0},
    {"-read_len", FIELD(read_len), 1},
    {"-cs_error 2", FIELD(cs_error), 2},
    {"-cs_check 5", FIELD(cs_check), 5},
    {"-match 2", FIELD(match_score), 2},
    {"-j", FIELD(gap_sensitive), 1},
    {"-S 0", FIELD(skip_plus_strand), 0},
    {"-S 0", FIELD(map_minus_strand), 0},
    {"-S 1", FIELD(skip_plus_strand), 1},
    {"-S 1", FIELD(map_minus_strand), 1},
    {"-S 1 -S 2", FIELD(skip_plus_strand), 0},
    {"-S 0 -S 2", FIELD(map_minus_strand), 1},
    {"-S 1 -S 3", FIELD(skip_plus_strand), 0},
    {"-S 3", FIELD(map_minus_strand), 0},
    {"-S 3", FIELD(bisulfite_strands), 1},
    {"-S 4", FIELD(skip_plus_strand), 1},
    {"-S 4", FIELD(bisulfite_strands), 2},
    {"-S 5", FIELD(skip_plus_strand), 0},
    {"-S 5", FIELD(map_minus_strand), 1},
    {"-S 5", FIELD(bisulfite_strands), 0},
    {"-max_best_hits 25", FIELD(max_best_hits), 25},
    {"-max_best_hits 25", FIELD(max_best_hits_given), 1},
    {"-max_seed_hits 33", FIELD(max_seed_hits), 33},
    {"-max_seed_hits 33", FIELD(seed_list_cap), 33},
    {"-max_seed_hits 33", FIELD(max_seed_hits_given), 1},
    {"-query_size 250", FIELD(query_size), 250},
    {"-query_size 100000", FIELD(query_size), 100000},
    {"-block 1", FIELD(block_size), 1},
    {"-max_best_hits 100000", FIELD(max_best_hits), 100000},
    {"-logo 2", FIELD(logo_range), 2},
    {"-g 3", FIELD(gap_band), 3},
    {"-g 499", FIELD(gap_band), 499},
    {"-trim_avg 12 -fasta r.fa", FIELD(trim_avg), 0},
    {"-fastq r.fq -fasta r.fa", FIELD(has_qualities), 0},
    {"-csfasta r.csfasta", FIELD(colour_space), 1},
    {"-csfasta r.csfasta", FIELD(colour_input), 1},
    {"-csfasta r.csfasta", FIELD(has_qualities), 0},
    {"-d ref.fa", FIELD(reference_given), 1},
    {"-D ref.bin", FIELD(database_mode), 1},
    {"-R ref.bin", FIELD(database_mode), 2},
    {"-R ref.bin", FIELD(reference_given), 1},
    {"-gff", FIELD(output_mode), 1},
    {"-sam", FIELD(output_mode), 2},
    {"-s", FIELD(sensitivity_small), 0},
    {"-seq_gff", FIELD(seq_gff), 1},
    {"-l", FIELD(local_alignment), 1},
    {"-aligned", FIELD(save_aligned), 1},
    {"-not_aligned", FIELD(save_not_aligned), 1},
    {"-ext_limit 3", FIELD(ext_limit), 3},
    {"-ext_limit 3", FIELD(local_limits_given), 1},
    {"-int_limit 4", FIELD(int_limit), 4},
    {"-int_limit 4", FIELD(local_limits_given), 1},
    {"-diag 9", FIELD(diag), 9},
    {"-open_gap 0", FIELD(open_gap), 0},
    {"-open_gap 5", FIELD(open_gap), 5},
    {"-info_gff", FIELD(info_gff), 1},
    {"-server", FIELD(server_mode), 1},
    {"-bisulfite", FIELD(bisulfite), 1},
    {"-only_c_context", FIELD(only_c_context), 1},
    // Accepted words that change nothing.
    {"-num_qual -auto -M", FIELD(min_identity), 70},
    // A sign may lead a number.
    {"-fid +75", FIELD(min_identity), 75},
    // -fid and -cpu do not skip: their values are met again and ignored.
    {"-fid 80 -cpu 4", FIELD(min_identity), 80},
    {"-fid 80 -cpu 4", FIELD(cpu), 4},
    // A skipped value that names an option earlier in the chain is not met
    // again...
    {"-password -focus", FIELD(focus), 0},
    // ...unless a later entry of the same cycle matches it.
    {"-focus_check -cpu 3", FIELD(cpu), 3},
    // The ends of the ranges are taken.
    {"-fid 0", FIELD(min_identity), 0},
    {"-fid 100", FIELD(min_identity), 100},
    {"-Ns_percent 0", FIELD(ns_percent), 0},
    {"-Ns_percent 100", FIELD(ns_percent), 100},
    {"-percent_anchor 100", FIELD(percent_anchor), 100},
    {"-percent_tolerance 0", FIELD(percent_tolerance), 0},
    {"-seeds_step 1", FIELD(seeds_step), 1},
    {"-trim 1 0", FIELD(trim_window), 1},
    {"-trim 1 0", FIELD(trim_quality), 0},
    {"-report 4294967295", FIELD(report_sites), 4294967295.0},
    {"-gap 4294967295", FIELD(gap_penalty), 4294967295.0},
    {"-cs_error 0", FIELD(cs_error), 0},
    {"-e 0", FIELD(e_value), 0},
    {"-trans -5", FIELD(trans), -5},
    {"-i_score -1.5", FIELD(i_score), -1.5},
    {"-i_score 2e-3", FIELD(i_score), static_cast<float>(2e-3)},
    {"-sensitivity -7", FIELD(sensitivity_level), 2},
    {"-sites_confirming_IC 1e10", FIELD(sites_confirming_ic), 1410065408},
    {"-trim_mode 7", FIELD(trim_mode), 0},
    {"-trim_mode -1", FIELD(trim_mode), 0},
    // Numbers outside the PST word range are forced into it, however large.
    {"-pst_word_range 99999999999 3", FIELD(pst_min), 2},
    {"-pst_word_range 99999999999 3", FIELD(pst_max), 3},
    {"-pst_word_range 4 99999999999", FIELD(pst_max), 7},
    // -program with another word does nothing.
    {"-program mapper -fid 60", FIELD(min_identity), 60},
};

// Lines in this table must be ones the chain accepts. They run in the test process itself, so a
// fatal option would end the whole test program instead of failing one row.
TEST_F(CapturedLog, EveryOptionSetsItsFields) {
  for (const SetCase& c : kSetCases) {
    // Without a fresh start a field set by an earlier row could satisfy a later one: -focus leaves
    // focus at 1, while the row -password -focus expects 0.
    reset_records();
    // Set again after the reset, so that warnings from rows such as -pst_word_range 1 9 go to the
    // captured log whatever the reset did to the stream.
    output_streams.log_stream = log_;
    // A failure here stops the table at this row, since the field of a chain that did not finish
    // says nothing.
    ASSERT_EQ(parse(c.line), ChainResult::kRun) << c.line;
    // The comparison allows 4 units in the last place of a double, far less than the rounding of a
    // float. That is why the 2e-3 row casts its expected value to float, while 0.25 and 0.125,
    // exact in both types, need no cast.
    EXPECT_DOUBLE_EQ(c.field(), c.expected) << c.line << " -> " << c.field_name;
  }
}

// Covers the text fields, which the table of numbers cannot hold.
TEST_F(CapturedLog, TextOptionsKeepTheirWords) {
  // Each option gets a different word, so a word stored in the wrong field shows up. -d and -D are
  // given together because they fill separate paths, and neither may overwrite the other.
  ASSERT_EQ(parse("-focus_check fc -qual r.qual -csfastq r.fq -a_file a.out -na_file na.out "
                  "-tmp_path tmpx -d ref.fa -D db2.bin -p 1101 -pst t.pst 3 -password pw"),
            ChainResult::kRun);
  const RunSettings& s = run_settings;
  EXPECT_EQ(s.focus_check_path, "fc");
  EXPECT_EQ(s.qual_path, "r.qual");
  EXPECT_EQ(s.reads_path, "r.fq");
  EXPECT_EQ(s.aligned_path, "a.out");
  EXPECT_EQ(s.not_aligned_path, "na.out");
  EXPECT_EQ(s.tmp_path, "tmpx");
  EXPECT_EQ(s.reference_path, "ref.fa");
  EXPECT_EQ(s.database_path, "db2.bin");
  EXPECT_EQ(s.seed_pattern, "1101");
  EXPECT_EQ(s.pst_path, "t.pst");
  // The password is kept in a global of its own, not in run_settings.
  EXPECT_EQ(server_password, "pw");
  // Taking these words must not cause any warning.
  EXPECT_EQ(log(), "");
}

// Looks at the paths alone; the flags that -fasta and -R change are checked by rows of kSetCases.
TEST_F(CapturedLog, FastaEntriesBothActOnOneWord) {
  ASSERT_EQ(parse("-fasta reads.fa"), ChainResult::kRun);
  EXPECT_EQ(run_settings.reads_path, "reads.fa");
  // -R stores its word in the same field as -D. The two are told apart by database_mode, 2 for -R
  // and 1 for -D.
  ASSERT_EQ(parse("-R other.bin"), ChainResult::kRun);
  EXPECT_EQ(run_settings.database_path, "other.bin");
}

// A warning does not stop the chain: the result is still kRun, and the values out of range are
// replaced.
TEST_F(CapturedLog, WarningsGoToTheLog) {
  ASSERT_EQ(parse("-no_pst_auto -pst_word_range 1 9"), ChainResult::kRun);
  // The text is compared character for character, spelling and spacing included. Warnings come in
  // the order of the options, and within -pst_word_range 1 9 the lower end is reported first (1
  // becomes 2), then the upper one (9 becomes 7).
  EXPECT_EQ(log(),
            "warning: (about -no_pst_auto) VORN will not produce PST. Expecially using gap "
            "alignment could be a time problem.\n"
            "         Alternatively you can use -pst parameter\n"
            "warning: (about -pst_word_range) PST_MIN must be ( >=2 && <=7) ... forced to 2\n"
            "warning: (about -pst_word_range) PST_MAX must be ( >=PST_MIN && <=7) ... forced to "
            "7\n");
}

TEST_F(CapturedLog, QualityWarnings) {
  ASSERT_EQ(parse("-no_quality_check -no_trim_auto"), ChainResult::kRun);
  // Each warning brings its own two newlines before and after, so four stand between the first and
  // the second.
  EXPECT_EQ(log(),
            "\n\nwarning: using -no_quality_check VORN not filter low quality reads. Expecially "
            "using SOLiD reads you could loss data.\n\n"
            "\n\nwarning: Using -no_trim_auto VORN not checks quality in order to find best "
            "settings.\n          Expecially using SOLiD reads you could loss data.\n\n");
}

TEST_F(CapturedLog, InfoReadFileIsCreatedOrWarned) {
  // The process number keeps test programs running at the same time from sharing one file.
  std::string path = ::testing::TempDir() + "vorn_info_read_" + std::to_string(getpid());
  ASSERT_EQ(parse("-info_read " + path), ChainResult::kRun);
  EXPECT_EQ(run_settings.info_read, 1);
  EXPECT_NE(output_streams.info_read_file, nullptr);
  // Removed by the test, so that nothing stays in the temporary directory.
  std::remove(path.c_str());

  // The directory does not exist, so the file cannot be created. This is only warned about, and
  // the run goes on.
  ASSERT_EQ(parse("-info_read /no/such/dir/x"), ChainResult::kRun);
  EXPECT_EQ(log(), "can't open file /no/such/dir/x !\n");
}

TEST_F(CapturedLog, HelpStopsTheChain) {
  // The usage text goes to standard error and not to the log stream, so it needs a capture of its
  // own, closed by GetCapturedStderr before the checks.
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse("-help -fid 50"), ChainResult::kStop);
  std::string usage = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the very start, so this tests a prefix; the rest of
  // the usage text is left free to change.
  EXPECT_EQ(usage.rfind("Version 2.11 - may 2013\n\nexample: vorn", 0), 0u);
  // 70 is the value before any option acts: -fid 50 stands after -help and is never reached.
  EXPECT_EQ(run_settings.min_identity, 70);
}

using OptionChainDeathTest = FreshRecords;

struct FatalCase {
  // Handed to split_words, so a row cannot hold a value with a space in it.
  const char* line;
  const char* message;  // a regular expression of the whole stderr
};

// The anchors make each pattern cover the whole output, so an extra line fails the row. -block
// 4294967297 is 2^32 + 1, which would pass as 1 if cut to 32 bits before the range check. After
// -program genotype the message for an unknown word gains the prefix "error: ". The password row
// expects what follows the option name to be masked. The row with -log expects the earlier warning
// on standard error, ahead of the fatal message.
const FatalCase kFatalCases[] = {
    {"-cpu 65", "^The number of threads is limited to 64\n$"},
    {"-fid 80 -zz", "^Parameter -zz not recognized !\n$"},
    {"-match -1", "^Parameter -1 not recognized !\n$"},
    {"-logo 1", "^LOGO_R must be >= 2. suggested value 6\n$"},
    {"-ext_limit", "^error: missing ext_limit value !!\n$"},
    {"-int_limit", "^error: missing int_limit value !!\n$"},
    {"-diag", "^error: missing Diagonal length value !!\n$"},
    {"-g 500", "^error: -g must be from 0 to 499 !\n$"},
    {"-g -1", "^error: -g must be from 0 to 499 !\n$"},
    {"-open_gap -2", "^error: -open_gap must not be negative !\n$"},
    {"-query_size 0", "^error: -query_size must be from 1 to 100000 !\n$"},
    {"-query_size 100001", "^error: -query_size must be from 1 to 100000 !\n$"},
    {"-block 0", "^error: -block must be from 1 to 100000000 !\n$"},
    {"-block 4294967297", "^error: -block must be from 1 to 100000000 !\n$"},
    {"-check_block 0", "^error: -check_block must be from 1 to 100000000 !\n$"},
    // The first of the two -check_block entries refuses the word
    // -check_block as its value before the second could act.
    {"-check_block -check_block 700",
     "^error: -check_block value -check_block is not a whole number !\n$"},
    {"-max_best_hits 0", "^error: -max_best_hits must be from 1 to 100000 !\n$"},
    {"-max_best_hits 100001", "^error: -max_best_hits must be from 1 to 100000 !\n$"},
    {"-max_seed_hits -5", "^error: -max_seed_hits must be from 1 to 2000000000 !\n$"},
    {"-diag 0", "^error: -diag must be from 1 to 100000 !\n$"},
    {"-cs_check 0", "^error: -cs_check must be from 1 to 100000 !\n$"},
    {"-overlap -1", "^error: -overlap must be from 0 to 100000 !\n$"},
    {"-logo 1001", "^error: -logo must be from 2 to 1000 !\n$"},
    {"-password=s3cret", "^Parameter -password\\*\\*\\*\\* not recognized !\n$"},
    {"-no_pst_auto -log never.log -zz",
     "^warning: \\(about -no_pst_auto\\) VORN will not produce PST.*\n.*-pst parameter\n"
     "Parameter -zz not recognized !\n$"},
    {"-fid", "^error: missing -fid value !!\n$"},
    {"-trim 10", "^error: missing -trim value !!\n$"},
    {"-program genotype -zz", "^error: Parameter -zz not recognized !\n$"},
};

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// has this second name.
TEST_F(OptionChainDeathTest, FatalConditionsExitWithStatusOne) {
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.line);
    // The statement runs in a child process. Its exit and its changes to run_settings do not reach
    // this one, so the rows need no reset between them.
    EXPECT_EXIT(run_option_chain(run_settings, split_words(c.line)), ::testing::ExitedWithCode(1),
                c.message);
  }
}

TEST_F(OptionChainDeathTest, OverlongNamesAreRefused) {
  // One character too many: the longest pattern taken is kSeedPatternRoom - 1, the 127 of the
  // message. The other three names below are tried at their own limit in the same way.
  std::string long_pattern(kSeedPatternRoom, '1');
  EXPECT_EXIT(run_option_chain(run_settings, {"vorn", "-p", long_pattern}),
              ::testing::ExitedWithCode(1),
              "^error: -p value is too long \\(at most 127 characters\\) !\n$");
  EXPECT_EXIT(run_option_chain(run_settings, {"vorn", "-D", std::string(kDatabasePathRoom, 'd')}),
              ::testing::ExitedWithCode(1), "at most 999 characters");
  EXPECT_EXIT(
      run_option_chain(run_settings, {"vorn", "-password", std::string(kPasswordRoom, 'p')}),
      ::testing::ExitedWithCode(1), "at most 255 characters");
  EXPECT_EXIT(
      run_option_chain(run_settings, {"vorn", "-tmp_path", std::string(kReadFilePathRoom, 't')}),
      ::testing::ExitedWithCode(1), "at most 9999 characters");
  // The longest names that fit are taken.
  run_option_chain(run_settings, {"vorn", "-p", std::string(kSeedPatternRoom - 1, '1')});
  // The call above ran in the test process and not in a child, so its result can be read here. The
  // full length shows that the pattern was stored without being cut.
  EXPECT_EQ(run_settings.seed_pattern.size(), static_cast<size_t>(kSeedPatternRoom - 1));
}

}  // namespace
}  // namespace vorn

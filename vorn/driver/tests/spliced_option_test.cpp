/*
 * Checks how the words after -spliced become settings, a table of intron scores and a log text.
 * Accepted lines go through parse, and the tests then compare run_settings, spliced_option_scores
 * and the log. These records are shared, so a test that parses twice calls SetUp in between.
 * Refused lines run in a child process under EXPECT_EXIT, which matches the exit status and the
 * message. An intron code packs the bases at both ends of an intron as base-4 digits and is the
 * index into the score table.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testsupport/test_support.hpp"

#include "chain_fixture.hpp"

namespace vorn {
namespace {

// The six types are three pairs of reverse complements with equal scores, since an intron seen
// from the other strand has its ends swapped and complemented: GT..AG becomes CT..AC.
const std::string kDefaultTableLog =
    "\n\nSPLICING SETTINGS:\n\n"
    "INTRON TYPE: GT..AG score:10\n"
    "INTRON TYPE: CT..AC score:10\n"
    "INTRON TYPE: GC..AG score:5\n"
    "INTRON TYPE: CT..GC score:5\n"
    "INTRON TYPE: AT..AC score:2\n"
    "INTRON TYPE: GT..AT score:2\n\n"
    "\n";

using SplicedOption = CapturedLog;

// The digits are A=0, C=1, G=2, T=3, with the first donor base the most significant: 178 = 2*64 +
// 3*16 + 0*4 + 2 gives G, T, A, G. With n bases a side there are 4^(2n) codes, so 2 bases give 256
// and 3 give 4096.
TEST(IntronTypeText, SpellsDonorThenAcceptor) {
  EXPECT_EQ(spell_intron_type(178, 2), "GT..AG");
  EXPECT_EQ(spell_intron_type(113, 2), "CT..AC");
  EXPECT_EQ(spell_intron_type(0, 2), "AA..AA");
  EXPECT_EQ(spell_intron_type(255, 2), "TT..TT");
  EXPECT_EQ(spell_intron_type(0xB, 1), "G..T");
  EXPECT_EQ(intron_code_count(2), 256u);
  EXPECT_EQ(intron_code_count(3), 4096u);
}

// A table of n bases a side takes 4 * 16^n bytes, one float per code. A size between two tables
// can round down to the smaller one: 1025 bytes still give 2 bases, although that table holds only
// 1024. The result stays within 0 to 7.
TEST(WeightMatrixSize, SmallestFittingTable) {
  EXPECT_EQ(weight_matrix_bases(4 * 256), 2);       // 4^5 bytes: a whole table of 2 bases
  EXPECT_EQ(weight_matrix_bases(4 * 4096), 3);      // 4^7 bytes
  EXPECT_EQ(weight_matrix_bases(4 * 256 + 1), 2);   // 4^6 >= size, k = 5
  EXPECT_EQ(weight_matrix_bases(4 * 4096 + 1), 3);  // k = 7
  EXPECT_EQ(weight_matrix_bases(65537), 4);         // k = 8
  EXPECT_EQ(weight_matrix_bases(1), 0);
  EXPECT_EQ(weight_matrix_bases(uint64_t{1} << 40), 7);  // larger than any table
}

TEST_F(SplicedOption, RnaAndDefaultSetTheSameTable) {
  for (const char* word : {"rna", "default"}) {
    // The second word is compared with the same complete log, so nothing logged for the first may
    // remain.
    SetUp();
    ASSERT_EQ(parse(std::string("-spliced ") + word + " -cpu 2"), ChainResult::kRun);
    EXPECT_EQ(log(), kDefaultTableLog) << word;
    EXPECT_EQ(run_settings.cpu, 2);
    EXPECT_EQ(run_settings.spliced_mode, 3);
    EXPECT_EQ(run_settings.spliced_run, 1);
    EXPECT_EQ(run_settings.pst_auto, 0);
    EXPECT_EQ(run_settings.local_alignment, 1);
    EXPECT_EQ(run_settings.splice_site_bases, 2);
    ASSERT_EQ(spliced_option_scores.intron_scores.size(), 256u);
    EXPECT_EQ(spliced_option_scores.intron_scores[178], 10.0f);
    EXPECT_EQ(spliced_option_scores.intron_scores[49], 2.0f);
    // listed_codes holds 1 for a code named in the table and 0 otherwise; 179 is GT..AT and 0 is
    // AA..AA.
    EXPECT_EQ(spliced_option_scores.listed_codes[179], 1.0f);
    EXPECT_EQ(spliced_option_scores.listed_codes[0], 0.0f);
    TearDown();
  }
  // gtest calls TearDown once more after the body, and this SetUp gives it a matching start.
  SetUp();
}

TEST_F(SplicedOption, DnaEnablesVariantRecognition) {
  ASSERT_EQ(parse("-spliced dna"), ChainResult::kRun);
  EXPECT_EQ(run_settings.spliced_dna, 1);
  // The usage text gives 2 as the default minimum intron score; dna lowers it to 0.
  EXPECT_EQ(run_settings.i_score, 0.0f);
  EXPECT_EQ(log(),
            "\n\nSPLICING SETTINGS:\n\nEnabling insertions / Deletion / inversions recognition "
            ".... \n\n\n");
}

TEST_F(SplicedOption, CodeScorePairs) {
  ASSERT_EQ(parse("-spliced 178 10 113 10"), ChainResult::kRun);
  EXPECT_EQ(log(),
            "\n\nSPLICING SETTINGS:\n\n"
            "INTRON TYPE: GT..AG      CODE:178\tSCORE:10\n"
            "INTRON TYPE: CT..AC      CODE:113\tSCORE:10\n"
            "\n");
  EXPECT_EQ(spliced_option_scores.intron_scores[113], 10.0f);
  // The sum runs over the whole table, so a mark left on a code other than 178 and 113 would show
  // as more than 2.
  float listed = 0;
  for (float v : spliced_option_scores.listed_codes) listed += v;
  EXPECT_EQ(listed, 2.0f);
}

TEST_F(SplicedOption, LearningOneSizesTheTables) {
  ASSERT_EQ(parse("-spliced learning1 3"), ChainResult::kRun);
  EXPECT_EQ(run_settings.spliced_mode, 1);
  EXPECT_EQ(run_settings.splice_site_bases, 3);
  EXPECT_EQ(spliced_option_scores.intron_scores.size(), 4096u);
}

TEST_F(SplicedOption, WeightMatrixFileFillsTheScores) {
  // The process id keeps test processes that run at the same time from sharing the file.
  std::string path = ::testing::TempDir() + "vorn_weights_" + std::to_string(getpid());
  {
    // The inner scope closes the stream, so that all 1024 bytes are in the file before parse opens
    // it.
    std::ofstream out(path, std::ios::binary);
    // The format is bare floats in code order without a header; code 200 holds 100.0 and code 3
    // holds 1.5.
    for (int code = 0; code < 256; ++code) {
      float value = code * 0.5f;
      out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
  }
  ASSERT_EQ(parse("-spliced learning2 " + path), ChainResult::kRun);
  EXPECT_EQ(run_settings.spliced_mode, 2);
  EXPECT_EQ(run_settings.splice_site_bases, 2);
  EXPECT_EQ(spliced_option_scores.intron_scores[200], 100.0f);
  EXPECT_NE(spliced_option_scores.weight_matrix_file, nullptr);

  SetUp();
  ASSERT_EQ(parse("-spliced matrix " + path), ChainResult::kRun);
  EXPECT_EQ(run_settings.spliced_mode, 3);
  EXPECT_EQ(spliced_option_scores.intron_scores[3], 1.5f);
  std::remove(path.c_str());
}

// The built-in scores (3, 2, 1) differ from those of default (10, 5, 2), so 3 for code 178 tells
// the two tables apart. The working directory must hold no WEIGHT_MATRIX file, because that one is
// taken before the built-in scores.
TEST_F(SplicedOption, MatrixFallsBackToBuiltInScores) {
  ASSERT_EQ(parse("-spliced matrix /no/such/weights"), ChainResult::kRun);
  EXPECT_EQ(log(),
            "\n\nSPLICING SETTINGS:\n\n"
            "weight matrix file not found !\nList of cis splice sites:\n\n"
            "GT..AG score:3\nCT..AC score:3\nGC..AG score:2\nCT..GC score:2\n"
            "AT..AC score:1\nGT..AT score:1\n\n"
            "\n");
  EXPECT_EQ(spliced_option_scores.intron_scores[178], 3.0f);
  EXPECT_EQ(spliced_option_scores.listed_codes[49], 1.0f);
}

using SplicedOptionDeathTest = FreshRecords;

// Each EXPECT_EXIT statement runs in a child, so what a refused line did to run_settings before
// the exit does not reach the next case.
TEST_F(SplicedOptionDeathTest, CodeListAndBadWordsStopTheRun) {
  // The code list: no word, a word beginning with '-', or a last word that
  // is no keyword.
  for (const char* line : {"-spliced", "-spliced -cpu 2", "-spliced 178"}) {
    SCOPED_TRACE(line);
    EXPECT_EXIT(run_option_chain(run_settings, split_words(line)), ::testing::ExitedWithCode(1),
                "Please selects the INTRON TYPE CODE(.|\n)*INTRON TYPE: AA..AA      0\n"
                "(.|\n)*INTRON TYPE: TT..TT      255\n$");
  }
  // The score -5 is taken, then the chain stops on the word -5.
  EXPECT_EXIT(run_option_chain(run_settings, split_words("-spliced 178 -5")),
              ::testing::ExitedWithCode(1),
              "CODE:178\tSCORE:-5\n\nParameter -5 not recognized !\n$");
  EXPECT_EXIT(run_option_chain(run_settings, split_words("-spliced 300 1")),
              ::testing::ExitedWithCode(1), "intron type code 300 is out of range \\(0 .. 255\\)");
  // Unlike matrix, learning2 has no fallback when its file is missing.
  EXPECT_EXIT(run_option_chain(run_settings, split_words("-spliced learning2 /no/such/file")),
              ::testing::ExitedWithCode(1), "weight matrix file not found !\n$");
  EXPECT_EXIT(run_option_chain(run_settings, split_words("-spliced learning1 9")),
              ::testing::ExitedWithCode(1), "from 1 to 7");
  // A weight-matrix file that opens but cannot be read is refused, with the
  // reason.
  const std::string dir = ::testing::TempDir();
  // For matrix this also shows that the built-in scores do not replace a file that opens but fails
  // to read.
  for (const char* keyword : {"learning2", "matrix"}) {
    SCOPED_TRACE(keyword);
    EXPECT_EXIT(
        run_option_chain(run_settings, split_words(std::string("-spliced ") + keyword + " " + dir)),
        ::testing::ExitedWithCode(1),
        "error: can't read weight matrix file .* \\(Is a directory\\) !\n$");
  }
}

// A WEIGHT_MATRIX that the run may read but not write is read, as the file
// is only read. As root the run is made as an unprivileged user, for whom
// the file's mode holds.
TEST_F(SplicedOptionDeathTest, ReadOnlyWeightMatrixIsRead) {
  toolkit_test::ScratchDir scratch("vorn_weights");
  {
    std::ofstream out(scratch.path("WEIGHT_MATRIX"), std::ios::binary);
    for (int code = 0; code < 256; ++code) {
      float value = code * 0.5f;
      out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
  }
  ASSERT_EQ(::chmod(scratch.path("WEIGHT_MATRIX").c_str(), 0444), 0);
  // The child may continue as user 65534, who needs search permission on the directory to reach
  // the file. It gives up its group before its user, as it could no longer change the group
  // afterwards.
  ASSERT_EQ(::chmod(scratch.dir().c_str(), 0755), 0);
  // Exit status 0: the file's scores were taken (the built-in fallback
  // scores give 4).
  EXPECT_EXIT(
      {
        if (::chdir(scratch.dir().c_str()) != 0) std::_Exit(2);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        run_option_chain(run_settings, split_words("-spliced matrix /no/such/weights"));
        const std::vector<float>& scores = spliced_option_scores.intron_scores;
        std::_Exit(scores.size() == 256 && scores[3] == 1.5f && scores[178] == 89.0f ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn

// The read-set quality report: its four histograms compared literally, and
// the state it leaves behind.
#include <string>

#include "vorn/common/stopwatch.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/read_quality_report.hpp"
#include "vorn/index/tests/read_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing::fixture_text;
using testing::ReadInputTest;

// Sets up FASTQ input with trimming off. The base SetUp has to run first, because it replaces
// run_settings as a whole. The four-base seed pattern matters to the tests: a read of three bases
// is too short for it. Tests for other formats override these values before they open their reads.
class ReadQualityReportTest : public ReadInputTest {
 protected:
  void SetUp() override {
    ReadInputTest::SetUp();
    run_settings.has_qualities = 1;
    run_settings.fastq_input = 1;
    run_settings.seed_pattern = "1111";
    run_settings.trim_enabled = 0;
    run_settings.trim_avg = 0;
  }

  // The histogram with the given title, up to the empty line that ends it.
  std::string histogram(const std::string& text, const std::string& title) {
    std::size_t start = text.find(title);
    // A missing title gives an empty string, so the comparison in the test fails instead of
    // reading from a wrong place.
    if (start == std::string::npos) return "";
    std::size_t end = text.find("\n\n", start);
    // The added 2 keeps both newlines, which is why the expected texts end in kRule and one more
    // newline.
    return text.substr(start, end + 2 - start);
  }
};

// A bar has 30 cells between its two strokes, so the largest bin fills 30 and the others get their
// share of 30, rounded down.
const std::string kRule = "     \t--------------------------------\n";
const std::string kFull = "|oooooooooooooooooooooooooooooo|";
const std::string kEmpty = "|                              |";

// The character # is code 35, which less the FASTQ offset of 33 is quality 2. The two quality
// histograms therefore run from row 0 to row 2 with only the last one filled, while the position
// histogram has one row for each of the four bases and ends each row with the average itself. The
// whole log is compared, which also fixes the order of the four histograms.
TEST_F(ReadQualityReportTest, AllQualitiesOfTwo) {
  open_reads(fixture_text("fastq_all_qualities_hash.fq"));
  report_read_quality(test_index_context());
  EXPECT_EQ(log(), "   Bases quality distribution (3 reads):\n" + kRule + "    0\t" + kEmpty +
                       "\n" + "    1\t" + kEmpty + "\n" + "    2\t" + kFull + "\n" + kRule + "\n" +
                       "   Reads average quality distribution (3 reads):\n" + kRule + "    0\t" +
                       kEmpty + "\n" + "    1\t" + kEmpty + "\n" + "    2\t" + kFull + "\n" +
                       kRule + "\n" +
                       "   Base quality average for each base position (3 reads):\n" + kRule +
                       "    1\t" + kFull + "     2\n" + "    2\t" + kFull + "     2\n" + "    3\t" +
                       kFull + "     2\n" + "    4\t" + kFull + "     2\n" + kRule + "\n" +
                       "   Reads length distribution (3 reads):\n" + kRule + "    4\t" + kFull +
                       "\n" + kRule + "\n");
}

TEST_F(ReadQualityReportTest, LengthRowsRunFromTheShortestToTheLongestRead) {
  open_reads(fixture_text("fastq_reads_of_36_and_50_bases.fq"));
  report_read_quality(test_index_context());
  std::string expected =
      "   Reads length distribution (3 reads):\n" + kRule + "   36\t" + kFull + "\n";
  // Lengths 37 to 49 occur in no read but still get a row with an empty bar.
  for (int length = 37; length < 50; ++length)
    expected += "   " + std::to_string(length) + "\t" + kEmpty + "\n";
  // Two of the three reads have 36 bases and one has 50, so the last bar is 1 / 2 * 30 = 15 cells.
  expected += "   50\t|ooooooooooooooo               |\n" + kRule + "\n";
  EXPECT_EQ(histogram(log(), "   Reads length distribution"), expected);
}

TEST_F(ReadQualityReportTest, BarsAreScaledToTheLargestBin) {
  open_reads("@a\nACGT\n+\nIIII\n@b\nACGT\n+\nII##\n");
  report_read_quality(test_index_context());
  std::string text = log();
  // Positions 3 and 4 average (40 + 2) / 2 = 21. Against the largest average, 40, that is 21 * 30
  // / 40 = 15.75, drawn as 15 cells.
  EXPECT_EQ(histogram(text, "   Base quality average"),
            "   Base quality average for each base position (2 reads):\n" + kRule + "    1\t" +
                kFull + "     40\n" + "    2\t" + kFull + "     40\n" +
                "    3\t|ooooooooooooooo               |     21\n" +
                "    4\t|ooooooooooooooo               |     21\n" + kRule + "\n");
  // The bin of quality 2 holds 2 bases against 6 in the largest, so its bar is 2 * 30 / 6 = 10
  // cells.
  std::string qualities = histogram(text, "   Bases quality distribution");
  EXPECT_NE(qualities.find("    2\t|oooooooooo                    |\n"), std::string::npos)
      << qualities;
  EXPECT_NE(qualities.find("   40\t" + kFull + "\n" + kRule), std::string::npos) << qualities;
}

TEST_F(ReadQualityReportTest, FilteredReadsAreNotCounted) {
  // The read named low averages 2 and falls below this limit. The read named n has quality 40, so
  // it is its bases, not this limit, that keep it out.
  run_settings.trim_avg = 9;
  open_reads("@short\nACG\n+\nIII\n@low\nACGT\n+\n####\n@n\nNNNN\n+\nIIII\n@good\nACGT\n+\nIIII\n");
  report_read_quality(test_index_context());
  std::string text = log();
  // The message about the short read comes ahead of the histograms, so it is the first line of the
  // log.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "short is too short ! (3 bases)\n");
  EXPECT_EQ(histogram(text, "   Reads length distribution"),
            "   Reads length distribution (1 reads):\n" + kRule + "    4\t" + kFull + "\n" + kRule +
                "\n");
}

TEST_F(ReadQualityReportTest, OneBlockAtMost) {
  // The fixture has three reads; the report covers one block of two and leaves the third
  // uncounted.
  run_settings.block_size = 2;
  open_reads(fixture_text("fastq_all_qualities_hash.fq"));
  report_read_quality(test_index_context());
  EXPECT_NE(log().find("   Reads length distribution (2 reads):\n"), std::string::npos);
}

TEST_F(ReadQualityReportTest, TheRunStartsAgainFromTheFirstRead) {
  open_reads(fixture_text("fastq_all_qualities_hash.fq"));
  // Values other than 0 are set beforehand, so the checks below show that the report itself resets
  // them.
  run_progress.percent_done = 40;
  run_statistics.weight_total = 7;
  report_read_quality(test_index_context());
  // The look-ahead is back on the first character of the file, the state a loader expects before
  // the first record.
  EXPECT_EQ(read_block.last_char, '@');
  EXPECT_EQ(read_block.read_count, 0u);
  EXPECT_EQ(read_block.distinct_reads, 0u);
  EXPECT_TRUE(read_block.names.empty());
  EXPECT_TRUE(read_block.sequence_texts.empty());
  EXPECT_EQ(run_progress.percent_done, 0);
  EXPECT_EQ(run_statistics.weight_total, 0);
  // Has to follow the checks above, since loading fills the block again. Getting q1 shows that the
  // file position was rewound along with the look-ahead.
  ASSERT_TRUE(load_read(test_index_context(), 0));
  EXPECT_EQ(read_block.names[0], "q1");
}

TEST_F(ReadQualityReportTest, ColourFastaWithQualFile) {
  run_settings.fastq_input = 0;
  run_settings.colour_input = 1;
  // has_qualities stays 1 from SetUp, so the qualities are taken from the .qual file opened below.
  run_settings.colour_space = 1;
  run_settings.seed_pattern = "111";
  open_reads(">r1\nT0123\n>r2\nT01230\n");
  // The leading 9 of each record does not enter the average: with it r2 would come to 89 / 5 =
  // 17.8 instead of 20.
  open_qual(">r1\n9 10 10 10\n>r2\n9 20 20 20 20\n");
  report_read_quality(test_index_context());
  // Averages 10 and 20: rows 0 to 20, two full bars.
  std::string rows;
  // Each average occurs once, so both bins are the largest and get full bars. The padding keeps
  // the row number five characters wide.
  for (int v = 0; v <= 20; ++v) {
    rows += (v < 10 ? "    " : "   ") + std::to_string(v) + "\t" +
            (v == 10 || v == 20 ? kFull : kEmpty) + "\n";
  }
  EXPECT_EQ(histogram(log(), "   Reads average quality distribution"),
            "   Reads average quality distribution (2 reads):\n" + kRule + rows + kRule + "\n");
  // Both files must be rewound together, or the next run would pair reads with the qualities of
  // other records.
  EXPECT_EQ(read_block.qual_last_char, '>');
  EXPECT_EQ(read_block.last_char, '>');
}

// Without qualities the first two histograms keep a single row 0 with an empty bar, and the
// position histogram has no row between its rules. Both reads have five bases, so the length
// histogram is one full bar.
TEST_F(ReadQualityReportTest, PlainFastaShowsOnlyLengths) {
  run_settings.fastq_input = 0;
  run_settings.has_qualities = 0;
  open_reads(">a\nACGTA\n>b\nACGTA\n");
  report_read_quality(test_index_context());
  EXPECT_EQ(log(), "   Bases quality distribution (2 reads):\n" + kRule + "    0\t" + kEmpty +
                       "\n" + kRule + "\n" + "   Reads average quality distribution (2 reads):\n" +
                       kRule + "    0\t" + kEmpty + "\n" + kRule + "\n" +
                       "   Base quality average for each base position (2 reads):\n" + kRule +
                       kRule + "\n" + "   Reads length distribution (2 reads):\n" + kRule +
                       "    5\t" + kFull + "\n" + kRule + "\n");
}

TEST_F(ReadQualityReportTest, NoReadCountedStopsTheRun) {
  open_reads("");
  // The failure ends a child process, and the message is read back from the log file that the
  // child wrote to.
  EXPECT_EQ(fatal_log([] { report_read_quality(test_index_context()); }),
            "Fatal error: input format file problem !\n");
}

TEST_F(ReadQualityReportTest, NoReadCountedIsReportedToTheCaller) {
  open_reads("");
  const RunFailure failure = raised_failure([] { report_read_quality(test_index_context()); });
  EXPECT_EQ(failure.stream(), FailureStream::log);
  EXPECT_EQ(failure.message(), "Fatal error: input format file problem !\n");
  // The message travels in the failure and the report writes nothing itself, so a caller that
  // catches it decides whether the text reaches the log.
  EXPECT_EQ(log(), "");
}

// The file does hold a record, but has_qualities is still 1 from SetUp and no .qual file is open.
// No read is counted, and the run ends with the same message as for an empty file.
TEST_F(ReadQualityReportTest, ColourFastaWithoutQualFileHasNoRead) {
  run_settings.fastq_input = 0;
  run_settings.colour_input = 1;
  run_settings.seed_pattern = "111";
  run_settings.trim_avg = 9;
  open_reads(">r1\nT0123\n");
  EXPECT_EQ(fatal_log([] { report_read_quality(test_index_context()); }),
            "Fatal error: input format file problem !\n");
}

}  // namespace
}  // namespace vorn

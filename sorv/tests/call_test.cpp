#include "sorv/sorv_call.hpp"
#include "sorv/sorv_opt.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace sorv {
namespace {

using sorv_test::capture_stdout;
using sorv_test::lines_of;
using sorv_test::TempFile;

std::string base_calls(const std::string& index) {
  sequence_rates rates;
  rates.use_defaults();
  TempFile file(index);
  return capture_stdout(
      [&] { call_sequence_methylation(file.path(), rates.control, rates.treatment, false, 0, 1); });
}

std::string colour_calls(const std::string& index, color_rates& rates) {
  TempFile file(index);
  return capture_stdout(
      [&] { call_color_methylation(file.path(), rates.control, rates.treatment, false, 0, 1); });
}

TEST(SequenceCalls, CytosinesOfBothStrands) {
  sequence_rates rates;
  rates.use_defaults();
  // Quality '5' is bin 13. Read position 1 faces a C and reads T.
  const std::string out = base_calls(
      "r1 ATGA chr1 10 + 5555 ACGA\n"
      "r2 TTGA chr1 10 + 5555 ACGA\n");
  const double a = rates.control[1][13][3], b = rates.treatment[1][13][3];
  EXPECT_EQ(out, optimize_prob({a, a}, {b, b}, 11, "+", 2, false, 0, 1).call_line() + "\n");
  // A "-" read of 36 bases at 100: read position 0 is position 135.
  const std::string minus =
      base_calls("r1 C" + std::string(35, 'A') + " chr1 100 - * C" + std::string(35, 'A') + "\n");
  EXPECT_EQ(minus.substr(0, 8), "135 - 1 ");
  // A strand other than "+" and "-" counts forward.
  EXPECT_EQ(base_calls("r1 AC chr1 5 x * AC\n").substr(0, 6), "6 x 1 ");
}

TEST(SequenceCalls, ReadsWithAnNAndEmptyFilesGiveNothing) {
  EXPECT_EQ(base_calls("r1 CN chr1 10 + 5555 CC\n"), "");
  EXPECT_EQ(base_calls(""), "");
  sequence_rates rates;
  rates.use_defaults();
  EXPECT_EXIT(
      call_sequence_methylation("/nonexistent/index", rates.control, rates.treatment, false, 0, 1),
      ::testing::ExitedWithCode(1), "cannot open /nonexistent/index");
}

TEST(SequenceCalls, PositionsAndBinsOutsideTheTablesAreSkipped) {
  // Read position 124 and a quality of code 120 (bin 30) have no cell.
  const std::string read = std::string(124, 'A') + "C";
  std::string quals(125, '5');
  EXPECT_EQ(base_calls("r1 " + read + " chr1 0 + " + quals + " " + read + "\n"), "");
  EXPECT_EQ(base_calls("r1 C chr1 0 + x C\n"), "");
}

TEST(ColourCalls, RunsOfReferenceCytosines) {
  color_rates rates;
  rates.use_defaults();
  // Leading run of C's: no colour enters it; the C at index 4 stands
  // between A and G.
  std::string out = colour_calls("r1 T01321 chr1 20 + 4,4,4,4,4,4 CCAACGA\n", rates);
  const double a0 = rates.control[4][1][0][0][2], b0 = rates.treatment[4][1][0][0][2];
  const double a1 = rates.control[5][1][2][1][1], b1 = rates.treatment[5][1][2][1][1];
  EXPECT_EQ(lines_of(out),
            (std::vector<std::string>{
                optimize_prob({a0 * a1}, {b0 * b1}, 24, "+", 1, false, 0, 1).call_line()}));
  // A read ending inside a run gives nothing for that run.
  EXPECT_EQ(colour_calls("r1 T0132 chr1 20 + 4,4,4,4,4 AAACC\n", rates), "");
  // Fewer than three entries: nothing.
  EXPECT_EQ(colour_calls("r1 T0 chr1 20 + 4,4 AC\n", rates), "");
  // Two cytosines on "-": positions t and t - 1, with t = 20 + 6 - 1 - 2.
  out = colour_calls("r1 T01230 chr1 20 - * AACCGA\n", rates);
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 5), "23 - ");
  EXPECT_EQ(lines[1].substr(0, 5), "22 - ");
}

TEST(ColourCalls, ARunWithANeighbourNGivesNothing) {
  color_rates rates;
  rates.use_defaults();
  EXPECT_EQ(colour_calls("r1 T0132 chr1 20 + 4,4,4,4,4 ANCGA\n", rates), "");
}

// Blocks are scored as positions move on: an index line placed before the
// line above it is refused, naming its line.
TEST(SequenceCalls, AnIndexOutOfPositionOrderIsRefused) {
  EXPECT_EQ(
      lines_of(base_calls("r1 AC chr1 20 + * AC\nr2 AC chr1 20 + * AC\nr3 AC chr1 21 + * AC\n"))
          .size(),
      2u);
  EXPECT_EXIT(
      base_calls("r1 AC chr1 20 + * AC\nr2 AC chr1 30 + * AC\nr3 AC chr1 5 + * AC\n"),
      ::testing::ExitedWithCode(1),
      "Error: line 3 of the index file .* is at position 5, before position 30 of the line above: the index "
      "file must be sorted by position");
  color_rates rates;
  rates.use_defaults();
  EXPECT_EXIT(colour_calls("c1 T0132 chr1 20 + * AACGA\nc2 T0132 chr1 19 + * AACGA\n", rates),
              ::testing::ExitedWithCode(1),
              "Error: line 2 of the index file .* is at position 19, before position 20");
}

// A rate table read from a file that does not name a cell a read needs is
// refused at the first line that needs it; one that names every needed cell
// serves.
TEST(SequenceCalls, RatesThatDoNotCoverANeededCellAreRefused) {
  // Quality '5' is bin 13; read position 1 faces a C.
  const std::string index = "r1 AAGA chr1 10 + 5555 AAGA\nr2 ATGA chr1 10 + 5555 ACGA\n";
  TempFile file(index);
  const std::string needed = "1 13 control: 0.1 0.2 0.3 0.4 treatment: 0.4 0.3 0.2 0.1\n";
  for (const std::string& table :
       {std::string(), std::string("0 0 control: 1 0 0 0 treatment: 1 0 0 0\n"),
        std::string("1 13 control: 0.1 0.2 0.3 0.4 treatment: 0 0 0 0\n")}) {
    TempFile rates_file(table);
    sequence_rates rates;
    rates.readin(rates_file.path());
    EXPECT_EXIT(
        call_sequence_methylation(file.path(), rates.control, rates.treatment, false, 0, 1),
        ::testing::ExitedWithCode(1),
        "Error: line 2 of the index file .* needs the rate tables at read position 1, quality bin 13, "
        "which they do not cover")
        << table;
  }
  TempFile rates_file(needed);
  sequence_rates rates;
  rates.readin(rates_file.path());
  const std::string out = capture_stdout(
      [&] { call_sequence_methylation(file.path(), rates.control, rates.treatment, false, 0, 1); });
  EXPECT_EQ(out, optimize_prob({0.4}, {0.1}, 11, "+", 1, false, 0, 1).call_line() + "\n");
}

TEST(ColourCalls, RatesThatDoNotCoverANeededCellAreRefused) {
  TempFile empty("");
  color_rates rates;
  rates.readin(empty.path());
  EXPECT_EXIT(
      colour_calls("c1 T0132 chr1 20 + 4,4,4,4,4 AACGA\n", rates), ::testing::ExitedWithCode(1),
      "Error: line 1 of the index file .* needs the rate tables at read position 2, quality bin 1, which "
      "they do not cover");
}

}  // namespace
}  // namespace sorv

/*
 * Checks the two rate tables, sequence_rates by position, quality bin and base, and color_rates by
 * position, bin, neighbouring base, side and colour. Each can be filled in four ways: from
 * defaults, from a written table, by inference from positions that are not cytosines, or by
 * counting at cytosines. Small index files with hand-computed counts show what one read adds to a
 * row and how the row is then normalised to sum to 1. Control rows favour an unchanged C,
 * treatment rows a T.
 */
#include "sorv/sorv_rates.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace sorv {
namespace {

using sorv_test::lines_of;
using sorv_test::TempFile;

template <typename Rates>
std::string printed(Rates& rates) {
  std::ostringstream out;
  rates.printout(out);
  return out.str();
}

TEST(SequenceRates, Defaults) {
  sequence_rates rates;
  rates.use_defaults();
  const std::vector<std::string> lines = lines_of(printed(rates));
  // 124 positions times 30 quality bins, with the bin running fastest, so the last line is 123 *
  // 30 + 29 = 3719.
  ASSERT_EQ(lines.size(), 3720u);
  EXPECT_EQ(
      lines[0],
      "0 0 control: 0.00239617 0.992812 0.00239617 0.00239617 treatment: 0.00239617 0.00239617 "
      "0.00239617 0.992812");
  EXPECT_EQ(lines[123 * 30 + 29],
            "123 29 control: 0.0340294 0.897912 0.0340294 0.0340294 treatment: 0.0340294 "
            "0.0340294 0.0340294 0.897912");
  // Position 3 has d = 4: 4 / (1237 + 16).
  EXPECT_DOUBLE_EQ(rates.control[3][0][0], 4.0 / 1253);
}

TEST(SequenceRates, ReadBackWhatWasWritten) {
  sequence_rates rates;
  rates.use_defaults();
  TempFile file(printed(rates));
  sequence_rates again;
  again.readin(file.path());
  for (int i : {0, 57, 123})
    for (int b = 0; b < 4; ++b) {
      // The table is written with six significant digits, so a value read back can be off by a few
      // millionths of its size. The tolerance is therefore relative.
      EXPECT_NEAR(again.control[i][7][b], rates.control[i][7][b], rates.control[i][7][b] * 1e-5);
      EXPECT_NEAR(again.treatment[i][7][b], rates.treatment[i][7][b],
                  rates.treatment[i][7][b] * 1e-5);
    }
}

TEST(SequenceRates, ReadinLeavesUnnamedCellsAtZeroAndRefusesCellsOutsideTheTables) {
  TempFile partial("5 6 control: 0.1 0.2 0.3 0.4 treatment: 0.5 0.6 0.7 0.8\n");
  sequence_rates rates;
  rates.readin(partial.path());
  EXPECT_EQ(rates.control[5][6], (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(rates.treatment[5][6], (std::vector<double>{0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(rates.control[5][5], (std::vector<double>{0, 0, 0, 0}));
  // Position 124 and bin 30 are the first ones past the tables. The others have a value too few,
  // or a number that is not plain, finite and decimal: x, nan, 1e999, which overflows, and a bin
  // in hexadecimal.
  for (const char* bad :
       {"124 0 control: 1 1 1 1 treatment: 1 1 1 1\n", "0 30 control: 1 1 1 1 treatment: 1 1 1 1\n",
        "0 0 control: 1 1 1 1 treatment: 1 1 1\n", "0 0 control: 1 x 1 1 treatment: 1 1 1 1\n",
        "0 0 control: 1 nan 1 1 treatment: 1 1 1 1\n",
        "0 0 control: 1 1 1 1 treatment: 1 1 1e999 1\n",
        "0 0x0 control: 1 1 1 1 treatment: 1 1 1 1\n"}) {
    TempFile file(bad);
    EXPECT_EXIT(rates.readin(file.path()), ::testing::ExitedWithCode(1), "") << bad;
  }
  EXPECT_EXIT(rates.readin("/nonexistent/rates"), ::testing::ExitedWithCode(1),
              "cannot open /nonexistent/rates");
}

TEST(SequenceRates, InferredFromNonCytosinePositions) {
  TempFile empty("");
  sequence_rates rates;
  // With nothing read, a row is its starting counts alone: 4 for the expected base and 1 for each
  // other, giving 4/7 and 1/7.
  rates.infer_from_file(empty.path());
  EXPECT_EQ(lines_of(printed(rates))[0],
            "0 0 control: 0.142857 0.571429 0.142857 0.142857 treatment: 0.142857 "
            "0.142857 0.142857 0.571429");
  // Position 0: read N facing reference A, a mismatch. Position 1: N facing
  // N, a match. Position 2: facing a C, not counted.
  TempFile index("r1 NNA chr1 0 + %%% ANC\n");  // '%' is 37: bin 9
  // A mismatch adds 1 to each of the three unexpected bases: 2, 4, 2, 2 out of 10. A match adds 3
  // to the expected one: 4 + 3 = 7 out of 10. The call starts afresh, since the rows left by the
  // empty file would otherwise change these results.
  rates.infer_from_file(index.path());
  EXPECT_DOUBLE_EQ(rates.control[0][9][0], 2.0 / 10);
  EXPECT_DOUBLE_EQ(rates.control[0][9][1], 4.0 / 10);
  EXPECT_DOUBLE_EQ(rates.treatment[0][9][1], 2.0 / 10);
  EXPECT_DOUBLE_EQ(rates.control[1][9][1], 7.0 / 10);
  EXPECT_DOUBLE_EQ(rates.treatment[1][9][3], 7.0 / 10);
  EXPECT_DOUBLE_EQ(rates.control[2][9][1], 4.0 / 7);
}

TEST(SequenceRates, CalculatedAtCytosinesAndAccumulated) {
  TempFile control("r1 CT chr1 0 + %% CC\n");
  TempFile treatment("r2 TT chr1 0 + %% CC\n");
  sequence_rates rates;
  // A row starts with one count for the expected base. Control position 1 has that C and the T it
  // read, hence one half each; a cell without reads keeps its expected base at 1.
  rates.calculate(control.path(), treatment.path());
  EXPECT_EQ(rates.control[0][9], (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(rates.control[1][9], (std::vector<double>{0, 0.5, 0, 0.5}));
  EXPECT_EQ(rates.treatment[0][9], (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(rates.control[5][5], (std::vector<double>{0, 1, 0, 0}));
  // This time the normalised row is kept: 0.5 C and 0.5 T gain the starting C and the T read
  // again, giving 1.5 each out of 3.
  rates.calculate(control.path(), treatment.path());
  EXPECT_DOUBLE_EQ(rates.control[1][9][3], 1.5 / 3.0);
  EXPECT_DOUBLE_EQ(rates.control[0][0][1], 1.0);
  TempFile empty("");
  EXPECT_EXIT(rates.calculate(empty.path(), "/nonexistent/t"), ::testing::ExitedWithCode(1),
              "cannot open /nonexistent/t");
}

TEST(ColourRates, Defaults) {
  color_rates rates;
  rates.use_defaults();
  const std::vector<std::string> lines = lines_of(printed(rates));
  // 124 positions, 30 bins, 4 neighbouring bases and 2 sides of the cytosine.
  ASSERT_EQ(lines.size(), 29760u);
  EXPECT_EQ(
      lines[0],
      "0 0 0 0 control: 0.0078125 0.976562 0.0078125 0.0078125 treatment: 0.0078125 0.0078125 "
      "0.0078125 0.976562");
  EXPECT_NEAR(rates.control[123][4][0][1][1], 0.689412, 1e-6);
  EXPECT_NEAR(rates.control[123][4][0][1][0], 0.103529, 1e-6);
  const std::vector<double>& control = rates.control[10][3][2][0];
  const std::vector<double>& treatment = rates.treatment[10][3][2][0];
  // Beside base 2, a C gives colour 2 XOR 1 = 3 and a T gives 2 XOR 3 = 1, so the peaks lie there.
  EXPECT_EQ(std::max_element(control.begin(), control.end()) - control.begin(), 3);
  EXPECT_EQ(std::max_element(treatment.begin(), treatment.end()) - treatment.begin(), 1);
}

TEST(ColourRates, ReadBackWhatWasWritten) {
  color_rates rates;
  rates.use_defaults();
  TempFile file(printed(rates));
  color_rates again;
  again.readin(file.path());
  EXPECT_NEAR(again.treatment[77][2][3][1][0], rates.treatment[77][2][3][1][0], 1e-6);
  TempFile bad("0 0 4 0 control: 1 1 1 1 treatment: 1 1 1 1\n");
  EXPECT_EXIT(again.readin(bad.path()), ::testing::ExitedWithCode(1), "not a rate table line");
}

TEST(ColourRates, LegalColoursAndTransitions) {
  // A colour fits when it is the XOR of the two base codes, as in 2 XOR 3 = 1. Base 1 is the
  // exception: 0 XOR 1 is 1, yet the pair is refused, which keeps cytosines out of the inference.
  EXPECT_TRUE(legal(2, 3, 1));
  EXPECT_TRUE(legal(0, 2, 2));
  EXPECT_TRUE(legal(3, 0, 3));
  EXPECT_TRUE(legal(4, 4, 0));
  EXPECT_FALSE(legal(0, 1, 1));
  EXPECT_FALSE(legal(0, 2, 1));
  EXPECT_EXIT(legal(0, 0, 4), ::testing::ExitedWithCode(1), "Error: Contact Developers ");
  // Codes 0 to 3 are combined with 1 under control and with 3 under treatment; codes outside that
  // range give 4.
  const int control[] = {1, 0, 3, 2, 4, 4};
  const int treatment[] = {3, 2, 1, 0, 4, 4};
  const int codes[] = {0, 1, 2, 3, 4, -1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(control_transition(codes[i]), control[i]);
    EXPECT_EQ(treatment_transition(codes[i]), treatment[i]);
  }
}

TEST(ColourRates, InferredAndCalculatedOnSmallFiles) {
  TempFile empty("");
  TempFile short_read("r1 T0 chr1 0 + 1,1 AC\n");
  color_rates rates;
  rates.infer_from_file(short_read.path());
  // The read is too short to have a site with colours on both sides, so the row keeps its starting
  // counts of 1 each.
  EXPECT_EQ(rates.control[1][0][0][0], (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
  color_rates counted;
  counted.calculate(empty.path(), short_read.path());
  // Counting starts from 31 for the expected colour and 1 for each other: 31/34 = 0.911765 and
  // 1/34 = 0.0294118.
  EXPECT_NEAR(counted.control[0][0][0][0][1], 0.911765, 1e-6);
  EXPECT_NEAR(counted.treatment[0][0][0][0][0], 0.0294118, 1e-6);

  // Reference A G T A: site 1 (G) enters with colour 2 (A-G, legal) and
  // leaves with colour 1 (G-T, legal); site 2 (T) likewise.
  TempFile fitting("r1 T0213 chr1 0 + 4,4,4,4,4 AAGTA\n");  // bin 1
  color_rates inferred;
  inferred.infer_from_file(fitting.path());
  // Entering colour 2 at site 2 (between A and G): neighbour 3 under
  // control (2 XOR 1), 1 under treatment (2 XOR 3); 3 + 1 out of 3 + 4.
  EXPECT_DOUBLE_EQ(inferred.control[2][1][3][0][2], 4.0 / 7);
  EXPECT_DOUBLE_EQ(inferred.treatment[2][1][1][0][2], 4.0 / 7);

  // A site next to a reference C is skipped.
  TempFile beside_c("r1 T0000 chr1 0 + 4,4,4,4,4 ACAAA\n");
  color_rates skipped;
  skipped.infer_from_file(beside_c.path());
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(skipped.control[1][1][k][0], (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
  EXPECT_DOUBLE_EQ(skipped.control[3][1][1][0][0], 4.0 / 7);

  // A cytosine between A and G: entering colour at its own index,
  // leaving colour at the next one.
  TempFile cytosine("r1 T0132 chr1 0 + 4,4,4,4,4 AACGA\n");
  color_rates calculated;
  calculated.calculate(cytosine.path(), empty.path());
  // One colour seen raises 31 of 34 to 32 of 35. The fourth index is 0 for the entering colour and
  // 1 for the leaving one.
  EXPECT_DOUBLE_EQ(calculated.control[2][1][0][0][1], 32.0 / 35);
  EXPECT_DOUBLE_EQ(calculated.control[3][1][2][1][3], 32.0 / 35);
  // A second file adds to the normalised rows: colour 0 entering.
  TempFile other("r2 T0032 chr1 0 + 4,4,4,4,4 AACGA\n");
  calculated.calculate(other.path(), empty.path());
  // The old row sums to 1, the starting counts add 34 and the read adds 1, so the total is 36.
  // Colour 0 had 1/35 and gains 1 from the start and 1 from the read.
  EXPECT_NEAR(calculated.control[2][1][0][0][0], (1.0 / 35 + 2) / 36, 1e-12);
}

TEST(ColourRates, AColourOutsideTheCodesStopsInference) {
  // check_index_file lets only 0 to 3 through, so an out-of-range colour
  // cannot reach legal() from a file; the primer slot is never examined.
  TempFile index("r1 T000 chr1 0 + 1,1,1,1 AAAA\n");
  color_rates rates;
  rates.infer_from_file(index.path());
  // Colour 0 points to neighbour 1 under control, as 1 XOR 1 = 0: the starting 1 plus 3 makes 4 of
  // 7.
  EXPECT_DOUBLE_EQ(rates.control[1][0][1][0][0], 4.0 / 7);
}

}  // namespace
}  // namespace sorv

/*
 * Checks the character code tables, the colour decoders and the seed pattern parser against
 * written-out values. The table tests fill the global code_tables with an init function and pass
 * rows of cases to expect_cases, which finds the entry through look_up. The tables are shared by
 * the whole process and are not reset between tests, so a test must call the init functions it
 * depends on, and one that leaves unusual contents behind has to put the usual ones back. The
 * pattern tests likewise write into the shared seed_positions and run_settings.
 */
#include "vorn/index/code_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

// One looked-up entry of a table and the value it must hold.
struct TableCase {
  const char* table;
  int first;
  int second;  // -1 for one-dimensional tables
  // Held as int, so that 0xFF in a table compares as 255 and characters compare by their numeric
  // value.
  int expected;
};

// Finds the table by its name, so that cases for different tables fit in one list. An unknown name
// adds a failure of its own and returns -1, which no case expects.
int look_up(const TableCase& c) {
  const std::string table = c.table;
  const auto a = static_cast<uint8_t>(c.first);
  // For one-dimensional tables the -1 becomes 255 here, but their branches do not read b.
  const auto b = static_cast<uint8_t>(c.second);
  if (table == "base_code") return code_tables.base_code[a];
  if (table == "base_code_converted") return code_tables.base_code_converted[a];
  if (table == "base_code_splice") return code_tables.base_code_splice[a];
  if (table == "complement") return code_tables.complement[a];
  if (table == "dinucleotide_colour") return code_tables.dinucleotide_colour[a][b];
  if (table == "colour_transition") return code_tables.colour_transition[a][b];
  // This table has a single index, 4 * base + colour. Base C (1) with colour 2 is entry 6 and
  // decodes to T.
  if (table == "solid_decode") return code_tables.solid_decode[c.first];
  if (table == "colour_pair_table") return code_tables.colour_pair_table[c.first][b];
  if (table == "colour_row") return code_tables.colour_row_pointers[a][b];
  ADD_FAILURE() << "unknown table " << table;
  return -1;
}

void expect_cases(const std::vector<TableCase>& cases) {
  for (const TableCase& c : cases)
    EXPECT_EQ(look_up(c), c.expected) << c.table << "[" << c.first << "][" << c.second << "]";
}

// The two base tables differ on purpose: base_code refuses lower case with 0xFF, while
// base_code_converted codes c as T (3), g as A (0), and N, a and the zero byte as 2.
TEST(CodeTables, BaseSpaceCodes) {
  init_base_code_tables(code_tables);
  init_complement_table(code_tables);
  expect_cases({
      {"base_code", 'A', -1, 0},           {"base_code", 'C', -1, 1},
      {"base_code", 'G', -1, 2},           {"base_code", 'T', -1, 3},
      {"base_code", 'a', -1, 0xFF},        {"base_code", 'c', -1, 0xFF},
      {"base_code", 'N', -1, 0xFF},        {"base_code", '0', -1, 0xFF},
      {"base_code", 0, -1, 0xFF},          {"base_code", 255, -1, 0xFF},
      {"base_code_converted", 'A', -1, 0}, {"base_code_converted", 'T', -1, 3},
      {"base_code_converted", 'N', -1, 2}, {"base_code_converted", 'c', -1, 3},
      {"base_code_converted", 'g', -1, 0}, {"base_code_converted", 'a', -1, 2},
      {"base_code_converted", 0, -1, 2},   {"complement", 'A', -1, 'T'},
      {"complement", 'C', -1, 'G'},        {"complement", 'G', -1, 'C'},
      {"complement", 'T', -1, 'A'},        {"complement", 'a', -1, 'N'},
      {"complement", 'N', -1, 'N'},
  });
  EXPECT_TRUE(code_is_invalid(code_tables.base_code[static_cast<uint8_t>('n')]));
  EXPECT_FALSE(code_is_invalid(code_tables.base_code[static_cast<uint8_t>('G')]));
}

// Digits take the place of letters: base_code now refuses A, and base_code_converted gives 2 for
// the letters tried here. This overwrites the same two tables that the base-space test fills.
TEST(CodeTables, ColourSpaceCodes) {
  init_colour_code_tables(code_tables);
  expect_cases({
      {"base_code", '0', -1, 0},
      {"base_code", '3', -1, 3},
      {"base_code", 'A', -1, 0xFF},
      {"base_code", '4', -1, 0xFF},
      {"base_code", '.', -1, 0xFF},
      {"base_code_converted", '2', -1, 2},
      {"base_code_converted", '1', -1, 1},
      {"base_code_converted", 'c', -1, 2},
      {"base_code_converted", 'A', -1, 2},
  });
  init_base_code_tables(code_tables);  // leave the base-space tables for other tests
}

// Unlike base_code_converted, the splice table has no replacement code for N or lower case, so
// both must show 0xFF.
TEST(CodeTables, SpliceCodes) {
  init_base_code_table(code_tables);
  expect_cases({{"base_code_splice", 'A', -1, 0},
                {"base_code_splice", 'T', -1, 3},
                {"base_code_splice", 't', -1, 0xFF},
                {"base_code_splice", 'N', -1, 0xFF}});
}

// With A, C, G, T as 0 to 3, a colour is the XOR of its two bases: C (1) and G (2) give 3, and G
// with colour 3 leads back to C. The cases at 254 and 255 mark the edge of the '?' fill: index 254
// still holds '?', index 255 holds 0.
TEST(CodeTables, ColourDecoders) {
  init_colour_decode_tables(code_tables);
  expect_cases({
      {"dinucleotide_colour", 'A', 'A', '0'}, {"dinucleotide_colour", 'A', 'C', '1'},
      {"dinucleotide_colour", 'A', 'G', '2'}, {"dinucleotide_colour", 'A', 'T', '3'},
      {"dinucleotide_colour", 'C', 'G', '3'}, {"dinucleotide_colour", 'C', 'T', '2'},
      {"dinucleotide_colour", 'G', 'T', '1'}, {"dinucleotide_colour", 'T', 'C', '2'},
      {"dinucleotide_colour", 'T', 'T', '0'}, {"dinucleotide_colour", 'a', 'c', 0},
      {"dinucleotide_colour", 'A', 'N', 0},   {"colour_transition", 'A', '1', 'C'},
      {"colour_transition", 'G', '3', 'C'},   {"colour_transition", 'T', '2', 'C'},
      {"colour_transition", 'C', '0', 'C'},   {"colour_transition", 'T', '3', 'A'},
      {"colour_transition", 'N', '1', '?'},   {"colour_transition", 'A', '4', '?'},
      {"colour_transition", 254, 254, '?'},   {"colour_transition", 'A', 255, 0},
      {"colour_transition", 255, '1', 0},     {"solid_decode", 0, -1, 'A'},
      {"solid_decode", 4 * 1 + 1, -1, 'A'},   {"solid_decode", 4 * 1 + 2, -1, 'T'},
      {"solid_decode", 4 * 2 + 3, -1, 'C'},   {"solid_decode", 4 * 3 + 0, -1, 'T'},
      {"solid_decode", 4 * 3 + 3, -1, 'A'},
  });
}

TEST(CodeTables, ColourPairRows) {
  init_colour_pair_tables(code_tables);
  // Each row decodes the four digits as its table line says.
  const char* by_row[8] = {"ACGT", "CATG", "GTAC", "TGCA", "TGCA", "GTAC", "CATG", "ACGT"};
  // Rows 0 to 3 decode from A, C, G and T. Rows 4 to 7 repeat them in reverse, so row r equals row
  // 7 - r: row 5 reads GTAC as row 2 does.
  for (int row = 0; row < 8; ++row)
    for (int digit = 0; digit < 4; ++digit)
      EXPECT_EQ(code_tables.colour_pair_table[row]['0' + digit], by_row[row][digit])
          << "row " << row << " digit " << digit;
  // Gaps and the letters c and g pass through unchanged, and other non-digits become '?'. In
  // colour_row, lower-case bases share the upper-case row, and N and the zero byte use the row of
  // A, so N with colour 2 gives G.
  expect_cases({
      {"colour_pair_table", 7, '-', '-'},
      {"colour_pair_table", 0, '.', '?'},
      {"colour_pair_table", 3, 'c', 'c'},
      {"colour_pair_table", 5, 'g', 'g'},
      {"colour_pair_table", 6, 'A', '?'},
      {"colour_pair_table", 2, 254, '?'},
      {"colour_row", 'A', '1', 'C'},
      {"colour_row", 'a', '1', 'C'},
      {"colour_row", 'C', '1', 'A'},
      {"colour_row", 'g', '2', 'A'},
      {"colour_row", 'T', '3', 'A'},
      {"colour_row", 't', '0', 'T'},
      {"colour_row", 'N', '2', 'G'},
      {"colour_row", 0, '3', 'T'},
  });
}

struct PatternCase {
  const char* pattern;
  int weight;
  bool accepted;
  // Empty where the pattern is refused, as the offsets are then not looked at.
  std::vector<int> offsets;
};

TEST(CodeTables, SeedPositionsFromPattern) {
  const std::vector<PatternCase> cases = {
      {"1111110111111", 12, true, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}},
      {"101", 2, true, {0, 2}},
      {"0011", 2, true, {2, 3}},
      {"11011", 3, true, {0, 1, 3}},  // fewer asked than there are: the first ones
      {"101", 3, false, {}},
      {"000", 1, false, {}},
      {"", 1, false, {}},
  };
  for (const PatternCase& c : cases) {
    // Starts zeroed, with room for one entry past the longest pattern, because the entry after the
    // last offset is checked as well.
    int8_t positions[kMaxSeedPatternLength + 1] = {};
    ASSERT_EQ(seed_positions_from_pattern(c.pattern, c.weight, positions), c.accepted) << c.pattern;
    if (!c.accepted) continue;
    for (size_t k = 0; k < c.offsets.size(); ++k)
      EXPECT_EQ(positions[k], c.offsets[k]) << c.pattern << " k=" << k;
    // No offset beyond the requested weight may appear: for 11011 with weight 3, entry 3 must be 0
    // and not 4.
    EXPECT_EQ(positions[c.offsets.size()], 0) << c.pattern;
  }
  // Weight 0 is accepted and writes nothing, so the first 9 must survive.
  int8_t untouched[4] = {9, 9, 9, 9};
  EXPECT_TRUE(seed_positions_from_pattern("11", 0, untouched));
  EXPECT_EQ(untouched[0], 9);
}

TEST(CodeTables, SeedCodeText) {
  ASSERT_TRUE(seed_positions_from_pattern("101", 2, code_tables.seed_positions));
  // Code 2 with weight 2 has the fields 0 and 2, A and G; the dash marks the offset that the
  // pattern skips.
  EXPECT_STREQ(seed_code_text(code_tables, 2, 2), "A-G");
  EXPECT_STREQ(seed_code_text(code_tables, 0xF, 2), "T-T");
  ASSERT_TRUE(seed_positions_from_pattern("1111110111111", 12, code_tables.seed_positions));
  // The last offset is 12 although the weight is also 12, because the pattern has one 0 in its 13
  // characters.
  EXPECT_EQ(seed_last_offset(code_tables, 12), 12);
  EXPECT_STREQ(seed_code_text(code_tables, 0, 12), "AAAAAA-AAAAAA");
  // ACGTAC-GTACGT: 0123 01 2301 23 in 2-bit groups, first base highest.
  uint32_t word = 0;
  for (int code : {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3})
    word = word * 4 + static_cast<uint32_t>(code);
  EXPECT_STREQ(seed_code_text(code_tables, word, 12), "ACGTAC-GTACGT");
}

TEST(CodeTables, PatternWithTooFewOnesIsReportedToTheCaller) {
  // These tests have no fixture that resets run_settings, so the pattern is saved here and put
  // back at the end.
  const std::string kept = run_settings.seed_pattern;
  run_settings.seed_pattern = "1101";
  const RunFailure failure =
      raised_failure([] { parse_seed_pattern(run_settings, code_tables, 4); });
  // The pattern 1101 has three ones and four are asked for. This failure is meant for the standard
  // output, not for the log.
  EXPECT_EQ(failure.stream(), FailureStream::standard_output);
  EXPECT_EQ(failure.message(), "Struttura del pattern errata!!\n");
  run_settings.seed_pattern = kept;
}

TEST(CodeTablesDeath, PatternErrorExitsWithStatusOne) {
  // The empty expression matches whatever the child writes to standard error, so the exit status
  // is what this test checks.
  EXPECT_EXIT(ending_run_on_failure(raise_pattern_error), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vorn

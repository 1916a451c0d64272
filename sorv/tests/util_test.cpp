/*
 * Pins down the parsing helpers from the bottom up: splitting, base and strand codes and number
 * fields first, then the classes that parse a whole line. Those classes do their work in the
 * constructor, so a test builds an object from a text and reads its members. Input that cannot be
 * used ends the process with status 1 and a message on the error output, which is why the failing
 * cases sit in EXPECT_EXIT and run in a child process.
 */
#include "sorv/sorv_util.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorv {
namespace {

using sorv_test::TempFile;

TEST(Strtok, RunsOfDelimitersAreOneSeparatorAndNoFieldIsEmpty) {
  // The old element must be gone afterwards: strtok replaces the contents of out and does not
  // append to them.
  std::vector<std::string> out{"stale"};
  strtok("a\t\tb\t", "\t", out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  strtok("", "\t", out);
  EXPECT_TRUE(out.empty());
  strtok("  ", " ", out);
  EXPECT_TRUE(out.empty());
  strtok("x.y..sam", ".", out);
  EXPECT_EQ(out, (std::vector<std::string>{"x", "y", "sam"}));
}

TEST(BaseCodes, BothCasesAndAnythingElseStops) {
  const std::string letters = "ACGTNacgtn";
  // Upper and lower case each fill five places in the same order, so i % 5 is the code: 'g' at
  // index 7 gives 2, as 'G' does.
  for (std::size_t i = 0; i < letters.size(); ++i)
    EXPECT_EQ(swap(letters[i]), static_cast<int>(i % 5)) << letters[i];
  EXPECT_EXIT(swap('R'), ::testing::ExitedWithCode(1),
              "Error: non-standard sequence character \\(R\\) supplied. ");
}

TEST(BaseCodes, ColourOfEveryPair) {
  // Rows and columns are the codes of A, C, G, T and N. For two real bases the colour is the
  // exclusive or of the codes, for example 1 and 2 give 3. N beside a base gives 1, and N beside N
  // gives 0.
  const int expected[5][5] = {
      {0, 1, 2, 3, 1}, {1, 0, 3, 2, 1}, {2, 3, 0, 1, 1}, {3, 2, 1, 0, 1}, {1, 1, 1, 1, 0},
  };
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) EXPECT_EQ(base_to_color(a, b), expected[a][b]) << a << ',' << b;
}

TEST(Strings, LexSmallerComparesBytesAndPutsPrefixesFirst) {
  EXPECT_TRUE(lex_smaller("r1", "r10"));
  // The second byte decides here, '1' before '2', and the lengths play no part.
  EXPECT_TRUE(lex_smaller("r10", "r2"));
  EXPECT_FALSE(lex_smaller("r2", "r10"));
  // The order is strict: equal strings are not smaller, so repeated ids must not be taken for a
  // step forward.
  EXPECT_FALSE(lex_smaller("r1", "r1"));
  EXPECT_EQ(int_to_string(-42), "-42");
  EXPECT_EQ(sam_strand("0"), "+");
  EXPECT_EQ(sam_strand("16"), "-");
  EXPECT_EXIT(sam_strand("4"), ::testing::ExitedWithCode(1),
              "Incorrect file format \\(.sam expected\\)");
}

TEST(Strings, SecondaryFlagsGiveTheStrandOfTheirLine) {
  EXPECT_EQ(sam_strand("256"), "+");
  EXPECT_EQ(sam_strand("272"), "-");
  EXPECT_EQ(flag_strand("256"), flag_strand("0"));
  EXPECT_EQ(flag_strand("272"), flag_strand("16"));
  // flag_strand answers an unusable flag with an empty string, where sam_strand ends the process.
  // The match is on the text: "0256" is refused though its value is 256. Further bits beside 256
  // are refused too, as in 260 (256 + 4) and 768 (256 + 512).
  for (const char* other : {"4", "260", "2048", "2064", "768", "0256", ""})
    EXPECT_EQ(flag_strand(other), "") << other;
  EXPECT_EXIT(sam_strand("2048"), ::testing::ExitedWithCode(1),
              "Incorrect file format \\(.sam expected\\)");
}

// Starts with a tab, so it can be put straight after the quality field.
const std::string kSamTags = "\tX1:Z:1_4\tHI:i:1\tIH:i:1\tZS:Z:++";

TEST(AlignmentLines, SamLineIsNormalised) {
  const inputparse forward("r1\t0\tchr1\t1\t4\t4M\t*\t0\t0\tACGT\tIIII" + kSamTags, "sam");
  EXPECT_FALSE(forward.skip);
  EXPECT_EQ(forward.read_id, "r1");
  // The common order of fields for both input types: read id, sequence, reference, position from
  // 0, strand, qualities. SAM position 1 has become 0.
  EXPECT_EQ(forward.fields, (std::vector<std::string>{"r1", "ACGT", "chr1", "0", "+", "IIII"}));
  const inputparse reverse("r2\t16\tchr2\t100\t4\t4M\t*\t0\t0\tACGT\t*" + kSamTags, "sam");
  EXPECT_EQ(reverse.fields, (std::vector<std::string>{"r2", "ACGT", "chr2", "99", "-", "*"}));
}

TEST(AlignmentLines, SamQualitiesAreTheEleventhFieldNotTheLastTag) {
  // The tags after QUAL are as long as SEQ here; reading the last field
  // would take "ZS:Z:++" apart.
  const inputparse line("r1\t0\tchr1\t5\t7\t7M\t*\t0\t0\tACGTACG\t5555555\tZS:Z:++", "sam");
  EXPECT_EQ(line.fields[5], "5555555");
}

TEST(AlignmentLines, SamQualitiesShorterOrLongerThanTheRead) {
  // Two qualities cannot be paired with four bases, so they are replaced by "*", the mark for no
  // qualities.
  EXPECT_EQ(inputparse("r\t0\tc\t1\t0\t4M\t*\t0\t0\tACGT\tII", "sam").fields[5], "*");
  // Longer by two: the first character stays, characters 2 and 3 go.
  EXPECT_EQ(inputparse("r\t0\tc\t1\t0\t4M\t*\t0\t0\tACGT\tabcdef", "sam").fields[5], "adef");
}

TEST(AlignmentLines, MappingLineKeepsItsPositionText) {
  // A mapping position already counts from 0 and is passed on as text, leading zeros included. The
  // qualities are taken from the last field, so the extra "more" before them does no harm.
  const inputparse line("r1\tACGT\tchr1\t0012\tx\t-\tmore\tQQQQ", "mapping");
  EXPECT_EQ(line.fields, (std::vector<std::string>{"r1", "ACGT", "chr1", "0012", "-", "QQQQ"}));
}

TEST(AlignmentLines, UnknownTypeIsDetectedFromTheLine) {
  // Six fields with a strand in the sixth are enough for a mapping line. The type member then
  // holds what was found in place of "unknown".
  const inputparse mapping("r1\tACGT\tchr1\t3\tx\t+", "unknown");
  EXPECT_EQ(mapping.type, "mapping");
  EXPECT_EQ(mapping.fields[3], "3");
  const inputparse sam("r1\t16\tchr1\t3\t0\t4M\t*\t0\t0\tACGT\tIIII", "unknown");
  EXPECT_EQ(sam.type, "sam");
  EXPECT_EQ(sam.fields[4], "-");
  // Detection has to accept the secondary flag as well, or a file starting with such a line would
  // be refused. 272 gives the same fields as 16.
  const inputparse secondary("r1\t272\tchr1\t3\t0\t4M\t*\t0\t0\tACGT\tIIII", "unknown");
  EXPECT_EQ(secondary.type, "sam");
  EXPECT_EQ(secondary.fields, sam.fields);
  // Header lines and lines of up to three fields are passed over without an error. They tell
  // nothing about the format, so the type stays "unknown".
  for (const char* skipped : {"@HD\tVN:1.0\tSO:unsorted\tx", "a\tb\tc", "", "@SQ"}) {
    const inputparse line(skipped, "unknown");
    EXPECT_TRUE(line.skip) << skipped;
    EXPECT_EQ(line.type, "unknown") << skipped;
    EXPECT_TRUE(line.fields.empty());
  }
  EXPECT_EXIT(inputparse("a\tb\tc\td\te", "unknown"), ::testing::ExitedWithCode(1),
              "neither a .mapping");
  // This line has the eleven fields of SAM, but flag 4 gives no strand, so it is not recognised as
  // SAM.
  EXPECT_EXIT(inputparse("r\t4\tc\t1\t0\t4M\t*\t0\t0\tACGT\tIIII", "unknown"),
              ::testing::ExitedWithCode(1), "neither a .mapping");
}

TEST(AlignmentLines, ShortLinesOfAKnownTypeAreRefused) {
  EXPECT_EXIT(inputparse("r\t0\tc\t1\t0\t4M\t*\t0\t0\tACGT", "sam"), ::testing::ExitedWithCode(1),
              "neither a .mapping");
  // Once the type is known, a line without fields is an error, whereas an empty line of unknown
  // type is skipped. The two tabs are one run of delimiters and yield no field.
  EXPECT_EXIT(inputparse("\t\t", "mapping"), ::testing::ExitedWithCode(1), "neither a .mapping");
  EXPECT_EXIT(inputparse("r\t0", "fasta"), ::testing::ExitedWithCode(1),
              "Error: THIS FILE TYPE IS NOT SUPPORTED \\(.mapping or .sam required\\) ");
}

TEST(AlignmentLines, SamPositionMustBeAWholeNumberOfSam) {
  const std::string before = "r\t0\tc\t";
  const std::string after = "\t0\t4M\t*\t0\t0\tACGT\tIIII";
  EXPECT_EQ(inputparse(before + "1" + after, "sam").fields[3], "0");
  // Position 0 is within the accepted range and becomes -1, so code that uses the result must be
  // ready for a negative position.
  EXPECT_EQ(inputparse(before + "0" + after, "sam").fields[3], "-1");
  EXPECT_EQ(inputparse(before + "2147483647" + after, "sam").fields[3], "2147483646");
  // The range is tested on the SAM value before 1 is taken off; for -2147483648 that subtraction
  // would overflow an int. Trailing letters and leading blanks are refused too.
  for (const char* pos : {"-1", "-2147483648", "2147483648", "1x", " 1"})
    EXPECT_EXIT(inputparse(before + pos + after, "sam"), ::testing::ExitedWithCode(1),
                std::string("Error: SAM POS is not a whole number from 0 to 2147483647: ") + pos)
        << pos;
}

// Numbers of the files read: the whole field, one finite number.
TEST(Numbers, WholeFieldsOnly) {
  EXPECT_EQ(field_to_int("+7", "n"), 7);
  EXPECT_EQ(field_to_int("007", "n"), 7);
  EXPECT_EQ(field_to_int("-2147483648", "n"), std::numeric_limits<int>::min());
  EXPECT_EQ(field_to_int("2147483647", "n"), std::numeric_limits<int>::max());
  // Both limits belong to the range.
  EXPECT_EQ(field_to_int("5", "n", 0, 5), 5);
  EXPECT_EQ(field_to_double("1e-3", "x"), 0.001);
  EXPECT_EQ(field_to_double("-2", "x"), -2.0);
  EXPECT_EQ(field_to_double(".5", "x", 0, 1), 0.5);
  // message is a regular expression, hence the escaped dots and plus sign. Its closing newline
  // makes sure that nothing follows the offending text on that line.
  struct Case {
    const char* text;
    const char* message;
  };
  // The last two lie one beyond either end of int and get the same message as text that is no
  // number.
  const Case whole[] = {
      {" 7", "Error: position is not a whole number:  7\n"},
      {"7 ", "Error: position is not a whole number: 7 \n"},
      {"7x", "Error: position is not a whole number: 7x\n"},
      {"0x10", "Error: position is not a whole number: 0x10\n"},
      {"7.0", "Error: position is not a whole number: 7\\.0\n"},
      {"", "Error: position is not a whole number: \n"},
      {"2147483648", "Error: position is not a whole number: 2147483648\n"},
      {"-2147483649", "Error: position is not a whole number: -2147483649\n"},
  };
  for (const Case& c : whole)
    EXPECT_EXIT(field_to_int(c.text, "position"), ::testing::ExitedWithCode(1), c.message)
        << c.text;
  // The C library's strtod would take several of these, such as nan, inf, hexadecimal or a leading
  // blank, so accepting whatever it parses is not enough. 1e999 is well formed but too large for a
  // double.
  const Case decimal[] = {
      {" 0.5", "Error: value is not a number:  0\\.5\n"},
      {"0.5x", "Error: value is not a number: 0\\.5x\n"},
      {"nan", "Error: value is not a number: nan\n"},
      {"inf", "Error: value is not a number: inf\n"},
      {"-inf", "Error: value is not a number: -inf\n"},
      {"1e999", "Error: value is not a number: 1e999\n"},
      {"", "Error: value is not a number: \n"},
      {"0x10", "Error: value is not a number: 0x10\n"},
      {"-0x1p-3", "Error: value is not a number: -0x1p-3\n"},
      {"1e", "Error: value is not a number: 1e\n"},
      {"+", "Error: value is not a number: \\+\n"},
  };
  for (const Case& c : decimal)
    EXPECT_EXIT(field_to_double(c.text, "value"), ::testing::ExitedWithCode(1), c.message)
        << c.text;
  // Given limits are named in the whole-number message, but not in the one for decimals. The
  // optional last argument follows on a line of its own.
  EXPECT_EXIT(field_to_int("6", "cell", 0, 5), ::testing::ExitedWithCode(1),
              "Error: cell is not a whole number from 0 to 5: 6\n");
  EXPECT_EXIT(field_to_double("2", "level", 0, 1, "Usage: here"), ::testing::ExitedWithCode(1),
              "Error: level is not a number: 2\nUsage: here\n");
}

TEST(UniqueLines, SixFieldsOrNothing) {
  const uniqueparse line("r1  ACGT chr1 99 - IIII");
  EXPECT_EQ(line.read_id, "r1");
  EXPECT_EQ(line.read, "ACGT");
  EXPECT_EQ(line.reference, "chr1");
  EXPECT_EQ(line.position, 99);
  EXPECT_EQ(line.strand, "-");
  EXPECT_EQ(line.qualities, "IIII");
  // A blank line is no error: it leaves the id empty and the position 0. Five or seven fields end
  // the process.
  const uniqueparse blank("   ");
  EXPECT_EQ(blank.read_id, "");
  EXPECT_EQ(blank.position, 0);
  EXPECT_EXIT(uniqueparse("r1 ACGT chr1 99 -"), ::testing::ExitedWithCode(1),
              "Unique file is corrupted");
  EXPECT_EXIT(uniqueparse("r1 ACGT chr1 99 - II x"), ::testing::ExitedWithCode(1),
              "Unique file is corrupted");
}

TEST(IndexLines, BaseSpace) {
  const seqparse read("r1 ACNT chr1 7 + 5I55 ACGG", 4);
  EXPECT_FALSE(read.clean);
  EXPECT_EQ(read.read_codes, (std::vector<int>{0, 1, 4, 3}));
  EXPECT_EQ(read.reference_codes, (std::vector<int>{0, 1, 2, 2}));
  // The expected bins are the character codes divided by 4, rounded down: '5' is 53 and gives 13,
  // 'I' is 73 and gives 18.
  EXPECT_EQ(read.quality_bins, (std::vector<int>{13, 18, 13, 13}));
  EXPECT_EQ(read.position, 7);
  EXPECT_EQ(read.strand, "+");
  EXPECT_EQ(read.reference, "chr1");
  // A reference longer than the read is accepted. The single "*" stands for the whole read: its
  // code 42 gives bin 10 for each of the four bases.
  const seqparse starred("r1 acgt chr1 7 - * ACGTN", 4);
  EXPECT_TRUE(starred.clean);
  EXPECT_EQ(starred.quality_bins, (std::vector<int>{10, 10, 10, 10}));
  // The unknown letter is in the reference here, so that field is checked as strictly as the read.
  EXPECT_EXIT(seqparse("r1 ACGT chr1 7 + IIII ACGR", 4), ::testing::ExitedWithCode(1),
              "non-standard sequence character \\(R\\)");
}

TEST(IndexLines, ColourSpace) {
  const colorparse read("r1 T0123 chr1 7 + 20,33,5,8,12 TTGCA", 4);
  // The leading base letter is stored as 4 to keep it apart from the colours 0 to 3 that follow.
  EXPECT_EQ(read.read_colors, (std::vector<int>{4, 0, 1, 2, 3}));
  // Colour qualities are numbers split at commas, not characters: 20 / 4 is 5, 33 / 4 is 8, and 5
  // / 4 rounds down to 1.
  EXPECT_EQ(read.quality_bins, (std::vector<int>{5, 8, 1, 2, 3}));
  EXPECT_EQ(read.reference_codes, (std::vector<int>{3, 3, 2, 1, 0}));
  // A star at the start is enough: the "1" after it is ignored and the five read characters get
  // bin 10.
  const colorparse starred("r1 T0123 chr1 7 + *,1 TTGCA", 4);
  EXPECT_EQ(starred.quality_bins, (std::vector<int>{10, 10, 10, 10, 10}));
}

TEST(IndexLines, LinesThatBreakTheLayoutStop) {
  const char* broken[] = {
      "r1 ACGT chr1 7 + IIII",          // six fields
      "r1 ACGT chr1 7 + III ACGT",      // too few qualities
      "r1 ACGT chr1 7 + IIII ACG",      // too few reference bases
      "r1 ACGT chr1 -3 + IIII ACGT",    // negative position
      "r1 ACGT chr1 7x + IIII ACGT",    // not a number
      "r1 T012 chr1 7 + 1,2,3 ACGT",    // too few colour qualities
      "r1 T042 chr1 7 + 1,2,3,4 ACGT",  // colour outside 0 to 3
  };
  // The empty pattern matches whatever is printed, so this loop checks the exit status alone.
  for (const char* line : broken)
    EXPECT_EXIT(seqparse(line, 4), ::testing::ExitedWithCode(1), "") << line;
  // T012 has four characters, the leading letter included, and three qualities are one too few.
  EXPECT_EXIT(colorparse("r1 T012 chr1 7 + 1,2,3 ACGT", 4), ::testing::ExitedWithCode(1),
              "Index file is corrupted \\(fewer qualities than read characters\\)");
}

TEST(Files, AFileThatCannotBeOpenedStops) {
  std::ifstream in;
  // open_input ends the process itself, so a caller that gets control back has an open stream.
  EXPECT_EXIT(open_input(in, "/nonexistent/sorv/input.sam"), ::testing::ExitedWithCode(1),
              "cannot open /nonexistent/sorv/input.sam");
}

}  // namespace
}  // namespace sorv

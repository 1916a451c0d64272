/*
 * Runs short FASTA texts through Converter and compares the results with expected strings. Each
 * test goes through convert_all, which feeds the lines in order, ends the input and collects both
 * outputs and the base count. The table covers the converted bases in the four modes, and the
 * tests after it cover the echoed text, the cutting of long lines and the count over several
 * records.
 */
#include "refconvert/conversion.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace refconvert {
namespace {

constexpr Mode kCtoT{Direction::CTOT, false};
constexpr Mode kGtoA{Direction::GTOA, false};
constexpr Mode kCpgCtoT{Direction::CTOT, true};
constexpr Mode kCpgGtoA{Direction::GTOA, true};

struct Result {
  ConvertedText text;
  std::uint64_t bases = 0;
};

// Feeds the input to a converter line by line, as the program reads a file.
Result convert_all(Mode mode, const std::string& input) {
  Converter converter(mode);
  Result result;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    // The line break stays with its line, and a last line without one is passed as it is. Empty
    // input gives no line at all, only the call to finish.
    end = end == std::string::npos ? input.size() : end + 1;
    converter.line(std::string_view(input).substr(start, end - start), result.text);
    start = end;
  }
  // In the CpG modes the last base is written only here, so the count must be read afterwards.
  converter.finish(result.text);
  result.bases = converter.bases_written();
  return result;
}

struct BinCase {
  const char* what;
  Mode mode;
  const char* input;
  const char* bin;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BinCase;
// failures then show the description instead of raw bytes.
void PrintTo(const BinCase& c, std::ostream* os) { *os << c.what; }

class ConvertedBases : public ::testing::TestWithParam<BinCase> {};

TEST_P(ConvertedBases, MatchTheMode) {
  const BinCase& c = GetParam();
  const Result result = convert_all(c.mode, c.input);
  EXPECT_EQ(result.text.bin, c.bin);
  // The converter keeps its count apart from the text, so the two could drift.
  EXPECT_EQ(result.bases, result.text.bin.size());
}

// In "ccgg" under C->T, the first c is followed by c and becomes t, while the second is followed
// by g and stays, giving "tcgg". Under G->A the first g follows a c and stays, and the second
// becomes a, giving "ccga".
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertedBases,
    ::testing::Values(
        BinCase{"plain C->T, ambiguous filled", kCtoT, ">s\nACGTN\n", "atgta"},
        BinCase{"plain G->A, ambiguous filled", kGtoA, ">s\nACGTN\n", "acatt"},
        BinCase{"plain modes lower every base", kCtoT, ">s\nacgtRyk-\n", "atgtaaaa"},
        BinCase{"CpG C->T keeps lower-case cg", kCpgCtoT, ">s\nacgt\n", "acgt"},
        BinCase{"CpG C->T converts upper-case CG", kCpgCtoT, ">s\nACGT\n", "AtGT"},
        BinCase{"CpG G->A keeps lower-case cg", kCpgGtoA, ">s\nacgt\n", "acgt"},
        BinCase{"CpG G->A converts upper-case CG", kCpgGtoA, ">s\nACGT\n", "ACaT"},
        BinCase{"CpG C->T, runs of c and g", kCpgCtoT, ">s\nccgg\n", "tcgg"},
        BinCase{"CpG G->A, runs of c and g", kCpgGtoA, ">s\nccgg\n", "ccga"},
        BinCase{"CpG fill keeps its case", kCpgCtoT, ">s\nnN\n", "AA"},
        BinCase{"CpG pair across a line break", kCpgCtoT, ">s\nac\ngt\n", "acgt"},
        // Every base of every record is written, and a "cg" never spans two
        // records: the c before a header and the g after it are converted.
        BinCase{"CpG C->T at record boundaries", kCpgCtoT, ">1\nac\n>2\ngt\n", "atgt"},
        BinCase{"CpG G->A at record boundaries", kCpgGtoA, ">1\nac\n>2\ngt\n", "acat"},
        BinCase{"CpG C->T first base of a record", kCpgCtoT, ">1\ncg\n", "cg"},
        BinCase{"CpG C->T last base is converted", kCpgCtoT, ">1\ntc", "tt"},
        BinCase{"CpG G->A first base is converted", kCpgGtoA, ">1\ngt\n", "at"},
        BinCase{"CpG without a header", kCpgCtoT, "cgc\n", "cgt"},
        BinCase{"line ends with CR LF", kCtoT, ">s\r\nACG\r\nT\r\n", "atgt"},
        BinCase{"text after a CR is not sequence", kCtoT, ">s\nAC\rGG\n", "at"},
        BinCase{"empty input", kCpgCtoT, "", ""}, BinCase{"header only", kCpgGtoA, ">s\n", ""}),
    [](const auto& info) {
      // Test names may not hold spaces or punctuation, so these become underscores. Descriptions
      // must still differ after that, since names in a suite must be unique.
      std::string name;
      for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(ConvertedEcho, PlainModeEndsEveryLineAndEchoesHeaders) {
  // The empty line adds a line break to the echo but no base.
  const Result result = convert_all(kCtoT, ">chr1 x\nACGT\n\nNN\n");
  EXPECT_EQ(result.text.echo, ">chr1 x\natgt\n\naa\n");
}

TEST(ConvertedEcho, CpgModeWritesEachBaseOneStepLate) {
  // An empty line right after a header gets no line break; the base held
  // at the end of a record goes out on a line of its own.
  const Result result = convert_all(kCpgCtoT, ">1\n\nacg\nTC\n>2\nca\n");
  EXPECT_EQ(result.text.bin, "acgTtta");
  // The line "acg" echoes only "ac"; its g is still held and opens the next line, before the T.
  EXPECT_EQ(result.text.echo, ">1\nac\ngT\nt\n>2\nt\na\n");
}

TEST(LongLines, SequenceLineIsCutIntoPiecesOfTheLineLength) {
  // 2500 is 999 + 999 + 502, and the line break falls in the third piece, so no empty line
  // follows.
  const std::string bases(2500, 'C');
  const Result result = convert_all(kCtoT, ">s\n" + bases + "\n");
  EXPECT_EQ(result.text.bin, std::string(2500, 't'));
  EXPECT_EQ(result.text.echo, ">s\n" + std::string(999, 't') + "\n" + std::string(999, 't') + "\n" +
                                  std::string(502, 't') + "\n");
}

TEST(LongLines, LineOfExactlyOnePieceGetsAnEmptyPieceForItsBreak) {
  // With its break the line has 1000 characters, so the break alone forms a second piece and
  // echoes another line end.
  const Result result = convert_all(kGtoA, std::string(999, 'G') + "\n");
  EXPECT_EQ(result.text.bin, std::string(999, 'a'));
  EXPECT_EQ(result.text.echo, std::string(999, 'a') + "\n\n");
}

TEST(LongLines, LongHeaderIsEchoedWholeAndNeverConverted) {
  const std::string header = ">" + std::string(2000, 'c') + "\n";
  for (Mode mode : {kCtoT, kCpgCtoT}) {
    const Result result = convert_all(mode, header + "ac\n");
    EXPECT_EQ(result.text.bin, "at");
    // Only the header part is compared, because the modes echo the bases differently: "at" on one
    // line in plain mode, "a" and "t" on two in CpG mode.
    EXPECT_EQ(result.text.echo.substr(0, header.size()), header);
    EXPECT_EQ(result.bases, 2u);
  }
}

// The records hold 10 and 7 bases; 17 is reached only when the base held at the end of each is
// counted too.
TEST(BaseCount, SumsEveryRecord) {
  const Result result = convert_all(kCpgGtoA, ">a\nACGTACGTAC\n>b\nACGTACG\n");
  EXPECT_EQ(result.bases, 17u);
  EXPECT_EQ(result.text.bin.size(), 17u);
}

}  // namespace
}  // namespace refconvert

// The match policy of one read and the files written from it, and the
// census split into rounds of positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tulk/census.hpp"
#include "tulk/console.hpp"
#include "tulk/output.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/reference.hpp"
#include "tulk/search.hpp"

using namespace tulk;
using toolkit_test::read_file;
using tulktest::readLines;
using tulktest::Scratch;

namespace {

// Runs the match store, its writers and the census against shared global state, which the fixture
// rebuilds for every test. SetUp makes arrays for one read of four colours tagged "read"; tests
// add matches to them through addMatch, then inspect the globals or compare the text that
// writeBestMatches produces. A test that needs another read count or variant mode destroys the
// arrays, changes the setting and creates them again, which also means setting the tags anew. The
// census test instead starts from an alignment file written by hand.
class PolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    gParameters = ParameterList();
    gParameters.noMenu = true;
    std::strcpy(gParameters.outputDirectory, scratch.dir().c_str());
    gProgressBar.setSilent(true);
    // Length and read count are set before createReadArrays, the order that the tests with more
    // reads also keep; the tag goes in once the arrays exist.
    gReadLength = 4;
    gRoundReads = 1;
    createReadArrays();
    gTags[0] = "read";
    resetSearchCounters(gParameters.tolerance);
  }
  void TearDown() override {
    destroyReadArrays();
    resetWarnings();
  }
  void addAt(uint32_t position) {
    EncodedSequence nothing;
    addMatch(0, 0, 0, position, false, false, nothing, nothing, ErrorMap());
  }
  std::vector<std::string> positionsWritten() {
    std::string path = scratch.path("a.txt");
    // Removing the file first keeps lines of an earlier call in the same test out of the result.
    std::remove(path.c_str());
    writeBestMatches(path);
    return readLines(path);
  }
  Scratch scratch;
};

}  // namespace

TEST_F(PolicyTest, RetainedMatchesFollowTheAmbiguousLimitAndMode) {
  for (uint32_t p = 0; p < 3; ++p) addAt(p);
  EXPECT_EQ(gBestMatchCounter[0], 3u);
  EXPECT_EQ(positionsWritten(), (std::vector<std::string>{"read\t@\t0\t0\t0\t+\t0\taaaa",
                                                          "read\t@\t0\t0\t1\t+\t0\taaaa",
                                                          "read\t@\t0\t0\t2\t+\t0\taaaa"}));

  removeMatches(0);
  gParameters.maxAmbiguousMatches = 2;
  // The counter goes on past the limit while two slots are reused in turn: positions 0, 2, 4 land
  // in slot 0 and 1, 3 in slot 1, leaving 4 and 3.
  for (uint32_t p = 0; p < 5; ++p) addAt(p);
  EXPECT_EQ(gBestMatchCounter[0], 5u);
  EXPECT_EQ(gBestMatches[0][0].position, 4u);
  EXPECT_EQ(gBestMatches[0][1].position, 3u);
  // The older retained match is written first.
  auto lines = positionsWritten();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "read\t@\t0\t0\t3\t+\t0\taaaa");
  EXPECT_EQ(lines[1], "read\t@\t0\t0\t4\t+\t0\taaaa");

  removeMatches(0);
  gParameters.ambiguousMatchMode = 1;
  // In this mode too, the counter reaches 50 while storage stays at the limit of two; which two
  // positions remain is not checked.
  for (uint32_t p = 0; p < 50; ++p) addAt(p);
  EXPECT_EQ(gBestMatches[0].size(), 2u);
  EXPECT_EQ(gBestMatchCounter[0], 50u);
}

TEST_F(PolicyTest, BetterMatchPrefersFewerErrorsThenTheLikelierMap) {
  // Qualities become 10, 20, 30 and 40, so the stored map's single error at colour 3 sits on the
  // best colour.
  for (uint32_t k = 0; k < 4; ++k) gQualities[k] = static_cast<uint8_t>(10 + 10 * k);
  ErrorMap one, other;
  one.setError(3);
  gErrorMaps[0] = one;
  ErrorMap two;
  two.setError(0);
  two.setError(1);
  EXPECT_FALSE(betterMatch(0, two, 2));
  ErrorMap none;
  EXPECT_TRUE(betterMatch(0, none, 0));
  // Equal counts: an error at a low-quality colour is the likelier one.
  other.setError(0);
  EXPECT_TRUE(betterMatch(0, other, 1));
  // With the maps swapped, the same pair must give the opposite answer, so a tie in error count is
  // not simply won by the newcomer.
  gErrorMaps[0] = other;
  EXPECT_FALSE(betterMatch(0, one, 1));
}

TEST_F(PolicyTest, StrandFieldHasTwoCharactersWithGAConversions) {
  gParameters.variantMode = 2;
  gParameters.bisulfiteGA = true;
  destroyReadArrays();
  createReadArrays();
  gTags[0] = "read";
  EncodedSequence nothing;
  addMatch(0, 0, 0, 7, true, false, nothing, nothing, ErrorMap());
  std::string path = scratch.path("ga.txt");
  writeBestMatches(path);
  // The first strand character is '-' for the reverse flag passed as true, the second '+' for the
  // flag after it, passed as false.
  EXPECT_EQ(read_file(path), "read\t.\t0\t0\t7\t-+\t0\taaaa\n");
}

// More reads than are formatted at a time, with none, one or two matches
// each: every thread count writes each read's lines in read order, and a tag
// ends at a NUL as a printed string does.
TEST_F(PolicyTest, AlignmentLinesComeInReadOrderAtEveryThreadCount) {
  constexpr uint32_t kReads = 70001;
  // With a limit of 0 both matches of a read are still expected in the file.
  gParameters.maxAmbiguousMatches = 0;
  destroyReadArrays();
  gRoundReads = kReads;
  createReadArrays();
  std::string expected;
  for (uint32_t read = 0; read < kReads; ++read) {
    gTags[read] = "r" + std::to_string(read);
    uint8_t codes[4];
    ErrorMap map;
    std::string bases;
    for (int k = 0; k < 4; ++k) {
      codes[k] = static_cast<uint8_t>((read + k) % 4);
      if (k < static_cast<int>(read % 5)) map.setError(k);
      // Capitals mark colours with an error. Read 1 has codes 1, 2, 3, 0 and one error, at colour
      // 0, which gives "Cgta".
      bases += (k < static_cast<int>(read % 5) ? "ACGT" : "acgt")[codes[k]];
    }
    EncodedSequence sequence;
    sequence.encode(codes, 4);
    gErrorMaps[read] = map;
    const uint32_t matches = read % 3;
    for (uint32_t j = 0; j < matches; ++j) {
      addMatch(read, j, read % 7, read + j, j == 1, false, sequence, sequence, map);
      expected += gTags[read] + "\t" + (matches > 1 ? "@" : ".") + "\t" + std::to_string(j) + "\t" +
                  std::to_string(read % 7) + "\t" + std::to_string(read + j) + "\t" +
                  (j == 1 ? "-" : "+") + "\t" + std::to_string(map.getErrors()) + "\t" + bases +
                  "\n";
    }
  }
  // Changed only after the expected text was built with plain "r1". The explicit length 7 keeps
  // the NUL and the tail inside the tag.
  gTags[1] = std::string("r1\0tail", 7);
  const std::string firstLine = "r1\t.\t0\t1\t1\t+\t1\tCgta\n";
  // Guards the expected text itself: read 0 has no matches, so read 1 must supply the first line.
  ASSERT_EQ(expected.compare(0, firstLine.size(), firstLine), 0);
  for (uint32_t threads : {1u, 3u, 8u}) {
    gParameters.threads = threads;
    std::string path = scratch.path("many.txt");
    std::remove(path.c_str());
    writeBestMatches(path);
    EXPECT_EQ(read_file(path), expected) << threads << " threads";
  }
}

// The error profile counts, per colour, the reads with an error there,
// added to what earlier rounds counted, whatever the thread count.
TEST_F(PolicyTest, ErrorCountsAddUpAtEveryThreadCount) {
  destroyReadArrays();
  gRoundReads = 1001;
  createReadArrays();
  for (uint32_t read = 0; read < gRoundReads; ++read)
    for (uint32_t j = 0; j < gReadLength; ++j)
      if (read % (j + 2) == 0) gErrorMaps[read].setError(static_cast<int>(j));
  for (uint32_t threads : {1u, 3u, 8u}) {
    gParameters.threads = threads;
    // Starting from 5 again for every thread count keeps the runs from adding to one another.
    gErrorCounts.assign(gReadLength, 5);
    addErrors();
    // Reads 0..1000 divisible by 2, 3, 4 and 5, plus the 5 counted before.
    EXPECT_EQ(gErrorCounts, (std::vector<uint64_t>{506, 339, 256, 206})) << threads << " threads";
  }
}

TEST_F(PolicyTest, CensusSplitIntoRoundsWritesTheSameFiles) {
  // The contigs hold 14, 6 and 6 bases, 26 positions in all.
  std::string ref = scratch.write("ref.fa", ">a\nACGTACGTACGTAC\n>b\nTTGACC\n>c\nACGTAC\n");
  gParameters.circular = true;
  testing::internal::CaptureStdout();
  openChromosomeFiles(ref.c_str(), 4);
  // Reads cover four positions: r3 fills 10 to 13 of contig 0 and stops at its end, while r2
  // starts at 4 of the six-base contig 2 and runs past it.
  scratch.write("al.txt",
                "r1\t.\t0\t1\t1\t+\t0\tacgt\n"
                "r2\t@\t0\t2\t4\t-\t0\tacgt\n"
                "r3\t.\t0\t0\t10\t+\t0\tacgt\n");
  ScoreWriter whole, pieces;
  whole.writeScores(gChromosomeFiles, scratch.path("whole"), scratch.path("al.txt"), gParameters,
                    1000);
  // Rounds of 5 over 26 positions make six, the last holding one position. Boundaries fall inside
  // contigs and inside reads, so coverage must carry across them.
  pieces.writeScores(gChromosomeFiles, scratch.path("pieces"), scratch.path("al.txt"), gParameters,
                     5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("   Round 6 / 6\n"), std::string::npos);
  for (const char* f : {"unique/ref.fa/contig0+.txt", "unique/ref.fa/contig1+.txt",
                        "unique/ref.fa/contig0-.txt", "unique/ref.fa/contig1-.txt",
                        "ambiguous/ref.fa/contig2-.txt", "ambiguous/ref.fa/contig0-.txt"}) {
    std::string a = read_file(scratch.path("whole/census/") + f);
    EXPECT_EQ(a, read_file(scratch.path("pieces/census/") + f)) << f;
  }
  auto c0 = readLines(scratch.path("whole/census/unique/ref.fa/contig0+.txt"));
  ASSERT_EQ(c0.size(), 14u);
  EXPECT_EQ(c0[12], "1");
  EXPECT_EQ(c0[13], "1");
  EXPECT_EQ(c0[9], "0");
  EXPECT_EQ(c0[0], "0");
  auto c2 = readLines(scratch.path("whole/census/ambiguous/ref.fa/contig2-.txt"));
  ASSERT_EQ(c2.size(), 6u);
  EXPECT_EQ(c2[4], "1");
  EXPECT_EQ(c2[5], "1");
  auto a0 = readLines(scratch.path("whole/census/ambiguous/ref.fa/contig0-.txt"));
  EXPECT_EQ(a0[0], "1");  // r2 wraps from the last contig onto the first
  EXPECT_EQ(a0[1], "1");
  EXPECT_EQ(a0[2], "0");
  closeChromosomeFiles();
}

TEST(CensusNames, ContigNumbersArePaddedToTheCountsWidth) {
  EXPECT_EQ(contigNumberWidth(1), 1);
  // The width is that of the highest number, counted from zero: 10 contigs end at 9, 12 at 11 and
  // 101 at 100.
  EXPECT_EQ(contigNumberWidth(10), 1);
  EXPECT_EQ(contigNumberWidth(12), 2);
  EXPECT_EQ(contigNumberWidth(101), 3);
  ParameterList p;
  EXPECT_EQ(censusPositionsPerRound(p), 64880640u);
}

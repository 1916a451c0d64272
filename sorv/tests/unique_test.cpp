/*
 * Feeds small SAM and mapping texts through the unique filter and compares what it prints.
 * unique_of puts the text in a scratch file and runs uniquify_mapfile in this process with
 * standard output captured, while sam builds one input line. Runs that should end the process go
 * through EXPECT_EXIT, so a child process does the exiting and its error output is matched.
 */
#include "sorv/sorv_unique.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace sorv {
namespace {

using sorv_test::capture_stdout;
using sorv_test::TempFile;

// pos is the SAM position, counted from 1; the filter prints it counted from 0, so 5 comes out as
// 4. The fixed 4M and IIII fit a seq of four letters.
std::string sam(const std::string& id, const std::string& flag, int pos,
                const std::string& seq = "ACGT") {
  return id + "\t" + flag + "\tchr1\t" + std::to_string(pos) + "\t4\t4M\t*\t0\t0\t" + seq +
         "\tIIII\tX1:Z:1_4\tHI:i:1\tIH:i:1\tZS:Z:++\n";
}

// The filter picks its reader by the end of the file name, so suffix has to suit the contents.
std::string unique_of(const std::string& contents, const std::string& suffix = ".sam") {
  TempFile file(contents, suffix);
  return capture_stdout([&] { uniquify_mapfile({"unique", file.path()}, 0); });
}

TEST(UniqueFilter, KeepsReadsWithOneDistinctAlignment) {
  const std::string header = "@HD\tVN:1.0\n@SQ\tSN:chr1\tLN:100\n\n";
  EXPECT_EQ(unique_of(""), "");
  EXPECT_EQ(unique_of(header), "");
  // Identical lines count as one alignment, so the read stays and is printed once.
  EXPECT_EQ(unique_of(header + sam("r1", "0", 1) + sam("r1", "0", 1)), "r1 ACGT chr1 0 + IIII\n");
  // The same position on the other strand is a second alignment and drops the read.
  EXPECT_EQ(unique_of(sam("r1", "0", 1) + sam("r1", "16", 1)), "");
  EXPECT_EQ(unique_of(sam("r1", "0", 1) + sam("r1", "0", 9) + sam("r2", "16", 5)),
            "r2 ACGT chr1 4 - IIII\n");
  // r2's lines differ in the sequence alone, and that is enough to drop it. r3 shows that the last
  // read is still printed when the input ends.
  EXPECT_EQ(unique_of(sam("r1", "0", 3) + sam("r2", "0", 7) + sam("r2", "0", 7, "ACGA") +
                      sam("r3", "0", 1)),
            "r1 ACGT chr1 2 + IIII\nr3 ACGT chr1 0 + IIII\n");
}

TEST(UniqueFilter, MappingFiles) {
  EXPECT_EQ(unique_of("r1\tACGT\tchr1\t12\tx\t-\tQQQQ\n", ".mapping"), "r1 ACGT chr1 12 - QQQQ\n");
}

TEST(UniqueFilter, ReadIdsMustBeInByteOrder) {
  EXPECT_EQ(unique_of(sam("r1", "0", 1) + sam("r10", "0", 1)),
            "r1 ACGT chr1 0 + IIII\nr10 ACGT chr1 0 + IIII\n");
  // At the second byte '2' is above '1', so r10 after r2 is out of order although 10 follows 2 as
  // a number.
  EXPECT_EXIT(
      unique_of(sam("r2", "0", 1) + sam("r10", "0", 1)), ::testing::ExitedWithCode(1),
      "Error: Unique requires the file be sorted by read id,try: sort -k1,1 mapfile \\| ./sorv unique");
}

TEST(UniqueFilter, FileNamesAndArguments) {
  for (const char* suffix : {".SAM", ".sam.gz", ".txt"})
    EXPECT_EXIT(unique_of(sam("r1", "0", 1), suffix), ::testing::ExitedWithCode(1),
                "Error: Unrecognized File Extension! \\(.sam or .mapping required\\)")
        << suffix;
  EXPECT_EXIT(uniquify_mapfile({"unique", "x.sam"}, 1), ::testing::ExitedWithCode(1),
              "Error: Uniquify used incorrectly");
  EXPECT_EXIT(uniquify_mapfile({}, 0), ::testing::ExitedWithCode(1),
              "Error: Uniquify used incorrectly");
  EXPECT_EXIT(uniquify_mapfile({"unique", "/nonexistent/x.sam"}, 0), ::testing::ExitedWithCode(1),
              "cannot open /nonexistent/x.sam");
}

// A read with several alignment lines has one primary line; the others carry
// FLAG 0x100 (256 forward, 272 reverse). The filter reads them as it reads
// the same lines without that bit.
TEST(UniqueFilter, SecondaryLinesCountAsTheSameAlignments) {
  struct Line {
    std::string id;
    int flag;
    int pos;
    bool secondary;
  };
  struct Case {
    const char* what;
    std::vector<Line> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"two equal lines, the second secondary",
       {{"r1", 0, 1, false}, {"r1", 0, 1, true}},
       "r1 ACGT chr1 0 + IIII\n"},
      {"two equal reverse lines, the first secondary",
       {{"r1", 16, 5, true}, {"r1", 16, 5, false}, {"r2", 0, 3, false}},
       "r1 ACGT chr1 4 - IIII\nr2 ACGT chr1 2 + IIII\n"},
      {"strands differ", {{"r1", 0, 1, false}, {"r1", 16, 1, true}}, ""},
      {"positions differ",
       {{"r1", 16, 1, true}, {"r1", 0, 9, false}, {"r2", 16, 5, false}},
       "r2 ACGT chr1 4 - IIII\n"},
  };
  for (const Case& c : cases) {
    std::string plain, marked;
    for (const Line& l : c.lines) {
      plain += sam(l.id, std::to_string(l.flag), l.pos);
      // Setting the bit turns 0 into 256 and 16 into 272.
      marked += sam(l.id, std::to_string(l.flag | (l.secondary ? 256 : 0)), l.pos);
    }
    EXPECT_EQ(unique_of(plain), c.expected) << c.what;
    EXPECT_EQ(unique_of(marked), c.expected) << c.what;
  }
}

TEST(UniqueFilter, ARejectedFlagStops) {
  // The valid r1 ahead of it does not help: flag 4 ends the run with status 1, and r2 is not just
  // skipped.
  EXPECT_EXIT(unique_of(sam("r1", "0", 1) + sam("r2", "4", 1)), ::testing::ExitedWithCode(1),
              "Incorrect file format \\(.sam expected\\)");
}

}  // namespace
}  // namespace sorv

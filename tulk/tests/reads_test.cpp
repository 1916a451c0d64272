// Read files: length, counting, the filter rule shared by counting and
// loading, node shares and rounds, and the memory model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.hpp"
#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/reference.hpp"

using namespace tulk;
using tulktest::Scratch;

namespace {

// Reads named r0, r1, ... of primer T and the colours given; qualities as given.
struct ReadFiles {
  std::string colors, qualities;
  void add(const std::string& name, const std::string& colourLine, const std::string& qualityLine) {
    colors += ">" + name + "\n" + colourLine + "\n";
    qualities += ">" + name + "\n" + qualityLine + "\n";
  }
};

std::string repeat(const std::string& item, int n, const std::string& sep = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? sep : "") + item;
  return s;
}

// The helpers below append: a literal + std::string draws a false -Wrestrict
// from GCC 12 at -O3.

// "r<i>".
std::string readName(int i) { return std::string("r").append(std::to_string(i)); }

// A colour line: the primer base, then `item` n times.
std::string colourLine(const char* primer, const std::string& item, int n) {
  return std::string(primer).append(repeat(item, n));
}

// Reads r0, r1, ... of 8 colours and the first `records` of their quality
// records (8 values each), one renamed x<i> and one a value short (or -1).
ReadFiles pairedFiles(int reads, int records, int renamed, int shortLine) {
  ReadFiles f;
  for (int i = 0; i < reads; ++i) f.add(readName(i), colourLine("T", std::to_string(i % 4), 8), "");
  f.qualities.clear();
  for (int i = 0; i < records; ++i)
    f.qualities.append(i == renamed ? ">x" : ">r")
        .append(std::to_string(i))
        .append("\n")
        .append(repeat("20", i == shortLine ? 7 : 8, " "))
        .append("\n");
  return f;
}

class ReadsTest : public testing::Test {
 protected:
  void SetUp() override {
    gParameters = ParameterList();
    gProgressBar.setSilent(true);
    resetReadPositions();
  }
  void useFiles(const ReadFiles& f) {
    std::strcpy(gParameters.colorFile,
                scratch.write("r.csfasta", "# title\n# more\n# and more\n" + f.colors).c_str());
    std::strcpy(gParameters.qualityFile,
                scratch.write("r.qual", "# title\n" + f.qualities).c_str());
  }
  Scratch scratch;
};

}  // namespace

TEST_F(ReadsTest, ReadLengthComesFromTheFirstReadAfterComments) {
  ReadFiles f;
  f.add("a", colourLine("T", "0", 50), repeat("20", 50, " "));
  useFiles(f);
  EXPECT_EQ(determineReadLength(gParameters.colorFile), 50u);
  f.add("long", colourLine("T", "1", 97), repeat("20", 97, " "));
  ReadFiles tooLong;
  tooLong.add("long", colourLine("T", "1", 97), repeat("20", 97, " "));
  useFiles(tooLong);
  EXPECT_EXIT(determineReadLength(gParameters.colorFile), testing::ExitedWithCode(1),
              "Maximum read length is 96 \\(read length in .* is 97\\)");
}

// Quality lines are read as the C library's strtol reads numbers one after
// another: white space, signs, values beyond long, and text that ends the list.
TEST_F(ReadsTest, QualityValuesAreReadAsStrtolReadsThem) {
  const std::string lines[] = {
      "20 31 -1 0 100",
      "  7\t8\r",
      "+5 -0 12x 13",
      "99999999999999999999 -99999999999999999999 4",
      "",
      "abc 1",
      "3 - 4",
      "9223372036854775807 -9223372036854775808 9223372036854775808",
  };
  for (const std::string& line : lines) {
    std::vector<long> expected;
    const char* p = line.c_str();
    for (char* end;; p = end) {
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      expected.push_back(v);
    }
    std::vector<long> values{42};
    parseQualities(line, values);
    EXPECT_EQ(values, expected) << line;
  }
}

TEST_F(ReadsTest, MinimumQualityAndNegativeValuesDropReads) {
  gReadLength = 47;
  gParameters.minQuality = 10;
  std::vector<long> q(50, 10);
  q[0] = 9;  // sum 469 over the 47 kept values
  EXPECT_TRUE(readDropped(q, 47));
  q[0] = 10;
  EXPECT_FALSE(readDropped(q, 47));
  q[48] = -1;  // beyond the kept colours
  EXPECT_FALSE(readDropped(q, 47));
  q[46] = -1;
  gParameters.minQuality = 0;
  EXPECT_TRUE(readDropped(q, 47));
  gParameters.filter = false;
  EXPECT_FALSE(readDropped(q, 47));
}

TEST_F(ReadsTest, CountingAndLoadingAgreeOnReadsWithNegativeQualities) {
  ReadFiles f;
  for (int i = 0; i < 11; ++i)
    f.add(readName(i), colourLine("T", std::to_string(i % 4), 8),
          i == 3 ? "20 -1 20 20 20 20 20 20" : "20 20 20 20 20 20 150 20");
  useFiles(f);
  gReadLength = 8;
  for (bool filter : {true, false}) {
    gParameters.filter = filter;
    uint64_t dropped = 0;
    uint64_t usable =
        filter ? filterReads(gParameters.qualityFile, dropped) : countReads(gParameters.colorFile);
    EXPECT_EQ(usable, filter ? 10u : 11u);
    // Node 2 of 2 sets aside node 1's share and takes the rest, to the end of the file.
    SplitterByParts nodes(2, usable);
    resetReadPositions();
    gRoundReads = static_cast<uint32_t>(nodes.size(1));
    createReadArrays();
    loadReads(nodes.start(1));
    EXPECT_EQ(gTags.back(), "r10");
    EXPECT_EQ(gTags.front(), filter ? "r6" : "r6");
    EXPECT_EQ(readQualities(0)[6], 100);  // clamped
    if (!filter) {
      resetReadPositions();
      gRoundReads = 4;
      createReadArrays();
      loadReads(0);
      EXPECT_EQ(gTags[3], "r3");
      EXPECT_EQ(readQualities(3)[1], 0);  // a negative quality loads as 0
    }
    destroyReadArrays();
  }
}

// A quality file that is not record for record that of the reads stops the
// run: counting by quality records must not leave reads unprocessed, and no
// missing value may stand in as 0.
TEST_F(ReadsTest, QualityRecordsMustMatchTheReadsOneForOne) {
  struct Case {
    const char* what;
    int records;          // quality records written (of 8 reads)
    int renamed;          // record given another name, or -1
    int shortLine;        // record with a value missing, or -1
    const char* message;  // of filterReads
    bool loadFails;       // loading the 8 reads stops too
  };
  const Case cases[] = {
      {"cut after 5", 5, -1, -1,
       "r.qual ends after 5 quality records but .*r.csfasta holds more reads\\.", true},
      {"one record more", 9, -1, -1,
       "r.qual holds more quality records than the 8 reads of .*r.csfasta\\.", false},
      {"a record of another read", 8, 3, -1,
       "Quality record \"x3\" of .*r.qual does not match read \"r3\" of .*r.csfasta\\.", true},
      {"a value missing", 8, -1, 6,
       "Quality record \"r6\" of .*r.qual holds 7 values for 8 colours\\.", true},
  };
  for (const Case& c : cases) {
    useFiles(pairedFiles(8, c.records, c.renamed, c.shortLine));
    gReadLength = 8;
    uint64_t dropped = 0;
    EXPECT_EXIT(filterReads(gParameters.qualityFile, dropped), testing::ExitedWithCode(1),
                c.message)
        << c.what;
    gParameters.filter = false;  // loading checks the records it pairs as well
    gRoundReads = 8;
    createReadArrays();
    if (c.loadFails) {
      EXPECT_EXIT(loadReads(0), testing::ExitedWithCode(1), "r.qual") << c.what;
    }
    gParameters.filter = true;
    resetReadPositions();
  }
  destroyReadArrays();
}

// Files of more reads than are read and checked at a time: whatever the
// thread count, the first fault in file order is the one reported, be it a
// missing value, a record of another read or the end of the quality file.
TEST_F(ReadsTest, TheFirstFaultInTheFilesIsReportedAtEveryThreadCount) {
  constexpr int kReads = 70000;
  struct Case {
    const char* what;
    int records;          // quality records written
    int renamed;          // record given another name, or -1
    int shortLine;        // record with a value missing, or -1
    const char* message;  // of filterReads and of loadReads
  };
  const Case cases[] = {
      {"a value missing before a record of another read", kReads, 65545, 65540,
       "Quality record \"r65540\" of .*r.qual holds 7 values for 8 colours\\."},
      {"a record of another read before a value missing", kReads, 65540, 65545,
       "Quality record \"x65540\" of .*r.qual does not match read \"r65540\" of .*r.csfasta\\."},
      {"a value missing long before the quality file ends", 65600, -1, 3,
       "Quality record \"r3\" of .*r.qual holds 7 values for 8 colours\\."},
      {"a value missing in the last read", kReads, -1, kReads - 1,
       "Quality record \"r69999\" of .*r.qual holds 7 values for 8 colours\\."},
  };
  for (const Case& c : cases) {
    useFiles(pairedFiles(kReads, c.records, c.renamed, c.shortLine));
    gReadLength = 8;
    for (uint32_t threads : {1u, 4u}) {
      gParameters.threads = threads;
      gParameters.filter = true;
      uint64_t dropped = 0;
      EXPECT_EXIT(filterReads(gParameters.qualityFile, dropped), testing::ExitedWithCode(1),
                  c.message)
          << c.what << ", " << threads << " threads";
      gParameters.filter = false;
      gRoundReads = kReads;
      createReadArrays();
      EXPECT_EXIT(loadReads(0), testing::ExitedWithCode(1), c.message)
          << c.what << ", " << threads << " threads";
      resetReadPositions();
    }
  }
  destroyReadArrays();
}

// Rounds and a node's share over more reads than are read at a time, with
// dropped reads and values clamped to 100: every thread count loads the
// reads the files hold, in their order.
TEST_F(ReadsTest, LoadingGivesTheFilesReadsInOrderAtEveryThreadCount) {
  constexpr int kReads = 70000, kLength = 8;
  auto value = [](int read, int j) {
    return read % 97 == 5 && j == 2 ? -1 : (read + 31 * j) % 120;
  };
  ReadFiles f;
  for (int i = 0; i < kReads; ++i) {
    // Appended: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
    std::string q;
    for (int j = 0; j < kLength; ++j) q.append(j ? " " : "").append(std::to_string(value(i, j)));
    f.add(readName(i), std::string(1, "ACGT"[i % 4]).append(repeat(std::to_string(i % 4), kLength)),
          q);
  }
  useFiles(f);
  gReadLength = kLength;
  for (uint32_t threads : {1u, 3u, 8u}) {
    gParameters.threads = threads;
    uint64_t dropped = 0;
    const uint64_t usable = filterReads(gParameters.qualityFile, dropped);
    ASSERT_EQ(dropped, uint64_t(kReads / 97 + (kReads % 97 > 5)));
    ASSERT_EQ(usable + dropped, uint64_t(kReads));
    // Node 2 of 2 in rounds of 30000 reads.
    SplitterByParts nodes(2, usable);
    SplitterByPartSize rounds(30000, nodes.size(1));
    resetReadPositions();
    int expected = 0;
    for (uint64_t kept = 0; kept < nodes.start(1); ++expected) kept += expected % 97 != 5;
    for (uint64_t k = 0; k < rounds.parts; ++k) {
      gRoundReads = static_cast<uint32_t>(rounds.size(k));
      createReadArrays();
      loadReads(k == 0 ? nodes.start(1) : 0);
      for (uint32_t r = 0; r < gRoundReads; ++r, ++expected) {
        if (expected % 97 == 5) ++expected;
        ASSERT_EQ(gTags[r], readName(expected)) << threads << " threads";
        EXPECT_EQ(readCodes(r)[0], baseValue("ACGT"[expected % 4]));
        EXPECT_EQ(readCodes(r)[kLength], expected % 4);
        for (int j = 0; j < kLength; ++j)
          ASSERT_EQ(readQualities(r)[j], std::min(value(expected, j), 100)) << expected << " " << j;
      }
    }
    EXPECT_EQ(expected, kReads);
    destroyReadArrays();
  }
}

// Line ends of either kind, comments between records, a quality line longer
// than a megabyte, and a last line without its line end: the reads load the
// same in one round as in rounds of one read.
TEST_F(ReadsTest, LineEndsCommentsAndLongLinesLoadAsTheyRead) {
  const std::string longLine = repeat("7", 300000, " ");  // nearly 600000 characters
  const std::string colors = "# title\r\n>a,1\r\nT0123\r\n# between\n>b extra\nG3210\n>c\r\nA1111";
  const std::string qualities =
      "#\n>a\r\n1 2 3 4\r\n>b\n" + longLine + " " + longLine + "\n>c\n5 -6 300 8";
  std::strcpy(gParameters.colorFile, scratch.write("e.csfasta", colors).c_str());
  std::strcpy(gParameters.qualityFile, scratch.write("e.qual", qualities).c_str());
  gReadLength = 4;
  uint64_t dropped = 0;
  gParameters.filter = true;
  EXPECT_EQ(filterReads(gParameters.qualityFile, dropped), 2u);
  EXPECT_EQ(dropped, 1u);
  gParameters.filter = false;
  for (uint32_t perRound : {3u, 1u}) {
    resetReadPositions();
    std::vector<std::string> tags;
    std::string codes, values;
    for (uint32_t k = 0; k < 3 / perRound; ++k) {
      gRoundReads = perRound;
      createReadArrays();
      loadReads(0);
      for (uint32_t r = 0; r < perRound; ++r) {
        tags.push_back(gTags[r]);
        codes.append(reinterpret_cast<const char*>(readCodes(r)), 5);
        values.append(reinterpret_cast<const char*>(readQualities(r)), 4);
      }
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "c"})) << perRound;
    EXPECT_EQ(codes,
              std::string("\x03\x00\x01\x02\x03\x02\x03\x02\x01\x00\x00\x01\x01\x01\x01", 15))
        << perRound;
    EXPECT_EQ(values, std::string("\x01\x02\x03\x04\x07\x07\x07\x07\x05\x00\x64\x08", 12))
        << perRound;
  }
  destroyReadArrays();
}

TEST_F(ReadsTest, RoundsResumeWhereThePreviousRoundStopped) {
  ReadFiles f;
  for (int i = 0; i < 10; ++i)
    f.add(readName(i), colourLine("G", "123", 3), "20 20 20 20 20 20 20 20 20");
  useFiles(f);
  gReadLength = 7;  // two colours trimmed
  SplitterByPartSize rounds(4, 10);
  std::vector<std::string> seen;
  for (uint64_t k = 0; k < rounds.parts; ++k) {
    gRoundReads = static_cast<uint32_t>(rounds.size(k));
    createReadArrays();
    loadReads(0);
    for (const std::string& t : gTags) seen.push_back(t);
    EXPECT_EQ(readCodes(0)[0], 2);
    EXPECT_EQ(readCodes(0)[1], 1);
    EXPECT_EQ(readCodes(0)[7], 1);
  }
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[4], "r4");
  EXPECT_EQ(seen[9], "r9");
  destroyReadArrays();
}

TEST_F(ReadsTest, BadColourLinesStopTheRunNamingTheRead) {
  ReadFiles f;
  f.add("good", "T0123", "1 2 3 4");
  f.add("bad", "T0143", "1 2 3 4");
  useFiles(f);
  gReadLength = 4;
  gRoundReads = 2;
  createReadArrays();
  EXPECT_EXIT(loadReads(0), testing::ExitedWithCode(1), "Bad character csfasta, read \"bad.\"");
  EXPECT_EXIT(countReads(gParameters.colorFile), testing::ExitedWithCode(1),
              "Read 1 of .*-F option");
  ReadFiles shortRead;
  shortRead.add("short", "T01", "1 2 3 4");
  useFiles(shortRead);
  gRoundReads = 1;
  createReadArrays();
  EXPECT_EXIT(loadReads(0), testing::ExitedWithCode(1), "Not enough colors in read \"short\"");
  destroyReadArrays();
}

TEST_F(ReadsTest, MemoryModelFollowsTheTargetAndLowersLargeMatchCounts) {
  gReadLength = 47;
  gParameters.maxAmbiguousMatches = 5;
  uint32_t capped = perReadBytes(100000000, 3);
  gParameters.maxAmbiguousMatches = 4 + 1;
  uint32_t direct = perReadBytes(40000000, 3);  // x = 4
  EXPECT_EQ(capped, direct);
  EXPECT_EQ(perBinBytes(false), 12u);
  EXPECT_EQ(perBinBytes(true), 24u);
  gnReferenceSubstrings = 1000000;
  std::vector<uint32_t> sizes;
  uint64_t total = computeMaxHashes(3, false, sizes);
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(total, uint64_t(sizes[0]) + sizes[1] + sizes[2] + sizes[3]);
  // Small parts are held to their key space: 4 colours have 256 keys.
  gReadLength = 8;
  computeMaxHashes(1, false, sizes);
  EXPECT_EQ(sizes[0], 256u);
  EXPECT_EQ(sizes[1], 256u);
  gParameters.targetRam = 64;
  gParameters.threads = 4;
  EXPECT_GT(computeReadsPerRound(), 100000u);
}

/*
 * Checks the score tables for pairs of words of L bases, where one 4L-bit number both names a pair
 * and indexes its table entry. Small helpers here build that index from text and score a pair by
 * brute force, giving an independent answer to hold the library's score functions against. The
 * later tests fill the global pst_tables, by building or by load_pst, and compare entries, sizes
 * and log text. Since those tables and the run settings are shared state, the fixtures clear them
 * around each test, and a test sets its own values before it builds or loads.
 */
#include "vorn/index/pst_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "index_test_support.hpp"
#include "testsupport/test_support.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::IndexTest;

// Entry index of a pair of words: u's bases from bit 0 up, v's from bit 2L up.
uint32_t pair_index(const std::string& u, const std::string& v) {
  // Bases count as A 0, C 1, G 2, T 3. For ACG and ACG, u gives 0 + (1 << 2) + (2 << 4) = 36 and v
  // gives 36 << 6 = 2304, so the index is 2340. Both words must have the same length and hold only
  // these four letters, because a failed find would set every higher bit.
  uint32_t index = 0;
  const int length = static_cast<int>(u.size());
  for (int p = 0; p < length; ++p) {
    index |= static_cast<uint32_t>(std::string("ACGT").find(u[static_cast<size_t>(p)])) << (2 * p);
    index |= static_cast<uint32_t>(std::string("ACGT").find(v[static_cast<size_t>(p)]))
             << (2 * length + 2 * p);
  }
  return index;
}

// The pair score straight from its definition.
int pair_score_by_definition(uint32_t index, int length) {
  auto base = [&](uint32_t word, int p) { return (word >> (2 * p)) & 3u; };
  const uint32_t u = index & ((1u << (2 * length)) - 1);
  const uint32_t v = index >> (2 * length);
  // Tries each shift s from each start t: positions before t are compared in place, and from t on
  // one word is read s bases further along. m1 shifts u, m2 shifts v, and the best count wins. For
  // ACGTACG and CGTACGA, s = 1 and t = 0 line up CGTACG in both, which gives 6.
  int best = 0;
  for (int s = 0; s < length; ++s) {
    for (int t = 0; t < length; ++t) {
      int m1 = 0, m2 = 0;
      for (int p = 0; p < t; ++p) {
        m1 += base(u, p) == base(v, p);
        m2 += base(u, p) == base(v, p);
      }
      // Stopping at p + s < length keeps the shifted word inside its own bases, so a shift of s
      // loses s comparisons at the end.
      for (int p = t; p + s < length; ++p) {
        m1 += base(u, p + s) == base(v, p);
        m2 += base(u, p) == base(v, p + s);
      }
      best = std::max({best, m1, m2});
    }
  }
  return best;
}

TEST(PstScores, ExamplesOfLengthSeven) {
  struct Case {
    const char* u;
    const char* v;
    int score;
  };
  // The third and fourth cases swap the two words, so that a shift of either word is covered. The
  // last one needs no shift: only the fourth base differs, leaving 3 + 3 matches.
  const std::vector<Case> cases = {
      {"ACGTACG", "ACGTACG", 7}, {"AAAAAAA", "CCCCCCC", 0}, {"ACGTACG", "CGTACGA", 6},
      {"CGTACGA", "ACGTACG", 6}, {"ACGTTTT", "ACGGTTT", 6},
  };
  for (const Case& c : cases) {
    const uint32_t index = pair_index(c.u, c.v);
    EXPECT_EQ(pst_pair_score(index, 7), c.score) << c.u << " " << c.v;
    EXPECT_EQ(pair_score_by_definition(index, 7), c.score) << c.u << " " << c.v;
  }
}

TEST(PstScores, PairScoreFollowsItsDefinition) {
  // The fixed seed draws the same sequence in every run, so a failing index can be reproduced.
  std::mt19937 random(5);
  for (int length = 1; length <= 7; ++length) {
    // 4^(2L) entries, one for each pair of words: 16 for L = 1 and 268435456 for L = 7, too many
    // to check in full here.
    const uint64_t size = times_power_of_four(4, 2 * length);
    for (int sample = 0; sample < 3000; ++sample) {
      const uint32_t index = static_cast<uint32_t>(random() % size);
      ASSERT_EQ(pst_pair_score(index, length), pair_score_by_definition(index, length))
          << "L=" << length << " index " << index;
    }
  }
}

TEST(PstScores, DinucleotideScore) {
  struct Case {
    const char* u;
    const char* v;
    int score;
  };
  // Counts shared pairs of neighbouring bases, adding the occurrences in both words. A single base
  // has no neighbour and scores 0.
  const std::vector<Case> cases = {
      {"ACG", "ACG", 4},                     // AC and CG in both: (1 + 1) + (1 + 1)
      {"AAA", "AAA", 4},                     // AA twice in each
      {"ACG", "TTT", 0}, {"AAC", "CAA", 2},  // only AA is in both words; AC and CA differ
      {"A", "A", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        pst_dinucleotide_score(pair_index(c.u, c.v), static_cast<int>(std::string(c.u).size())),
        c.score)
        << c.u << " " << c.v;
}

TEST(PstScores, TimesPowerOfFour) {
  // The second argument is one more than the number of factors of 4, and 0 leaves the value as it
  // is: (3, 2) is 3 * 4 = 12, and (4, 14) is 4 * 4^13 = 4^14.
  EXPECT_EQ(times_power_of_four(3, 0), 3u);
  EXPECT_EQ(times_power_of_four(3, 1), 3u);
  EXPECT_EQ(times_power_of_four(3, 2), 12u);
  EXPECT_EQ(times_power_of_four(4, 14), 268435456u);
}

class PstBuild : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // IndexTest does not reset pst_tables, so it is cleared here; tables left by another test
    // would break the checks that a length has none.
    pst_tables = PstTables{};
  }
  void TearDown() override {
    pst_tables = PstTables{};
    IndexTest::TearDown();
  }
};

TEST_F(PstBuild, ThreadsFillTheSameTables) {
  run_settings.cpu = 1;
  build_pst_tables(test_index_context(), 2, 4);
  // Indexed by word length, so slots 0 and 1 stay unused. The tables are kept here before the
  // second build fills pst_tables again.
  IndexArray<uint8_t> one_thread[5];
  for (int length = 2; length <= 4; ++length) one_thread[length] = pst_tables.tables[length];
  EXPECT_EQ(pst_worker_ranges(4, 1).size(), 1u);
  EXPECT_EQ(pst_worker_ranges(4, 1)[0].first, 0u);
  EXPECT_EQ(pst_worker_ranges(4, 1)[0].end, 65536u);
  // The setting must be cut down to 16, as the second log block shows.
  run_settings.cpu = 24;  // at most 16 threads
  build_pst_tables(test_index_context(), 2, 4);
  for (int length = 2; length <= 4; ++length) {
    const uint32_t size = static_cast<uint32_t>(times_power_of_four(4, 2 * length));
    EXPECT_EQ(pst_tables.table_sizes[length], size);
    ASSERT_EQ(pst_tables.tables[length].size(), size + kPstSpareBytes);
    EXPECT_EQ(pst_tables.tables[length], one_thread[length]) << length;
    // The step is odd, so the sampled indices do not keep meeting the same low bases.
    for (uint32_t i = 0; i < size; i += 97)
      ASSERT_EQ(pst_tables.tables[length][i], pair_score_by_definition(i, length));
  }
  // The 4^8 = 65536 entries split into 16 ranges of 4096; the last starts at 15 * 4096 = 61440 and
  // ends exactly at the table's end.
  ASSERT_EQ(pst_worker_ranges(4, 16).size(), 16u);
  EXPECT_EQ(pst_worker_ranges(4, 16)[15].end, 65536u);
  EXPECT_EQ(pst_worker_ranges(4, 16)[15].first, 15u * 4096);
  EXPECT_TRUE(pst_tables.tables[5].empty());
  EXPECT_EQ(pst_tables.longest_length, 4u);
  EXPECT_EQ(pst_tables.shortest_length, 2u);
  EXPECT_EQ(
      log(),
      "PST processing ( 1 cores used )\nPST 2 DIM: 256 ...\nPST 3 DIM: 4096 ...\nPST 4 DIM: 65536 ...\n"
      "PST processing ( 16 cores used )\nPST 2 DIM: 256 ...\nPST 3 DIM: 4096 ...\nPST 4 DIM: 65536 ...\n");
}

// The build reads most rows through a renaming of the bases from a few
// scored rows; every entry must still be the pair score of its own words,
// whatever the split of the table over the threads (3 threads split the
// rows in the middle).
TEST_F(PstBuild, EveryEntryIsThePairScoreOfItsWords) {
  for (int cpu : {1, 3}) {
    run_settings.cpu = cpu;
    build_pst_tables(test_index_context(), 2, 6);
    // Lengths 2 to 5 are compared in full, up to 4^10 = 1048576 entries. Length 6 has 16 times as
    // many and is sampled below.
    for (int length = 2; length <= 5; ++length)
      for (uint32_t i = 0; i < pst_tables.table_sizes[length]; ++i)
        ASSERT_EQ(pst_tables.tables[length][i], pst_pair_score(i, length))
            << "cpu " << cpu << " L=" << length << " index " << i;
    const auto& six = pst_tables.tables[6];
    for (uint32_t i = 0; i < pst_tables.table_sizes[6]; i += 61)
      ASSERT_EQ(six[i], pst_pair_score(i, 6)) << "cpu " << cpu << " L=6 index " << i;
    // The spare bytes lie behind the last entry and must be 0; they belong to no pair of words.
    for (uint32_t i = 0; i < kPstSpareBytes; ++i) ASSERT_EQ(six[pst_tables.table_sizes[6] + i], 0);
  }
}

TEST_F(PstBuild, WithoutAFileOnlyASetLengthGetsTheDinucleotideTable) {
  load_pst(test_index_context());
  for (const auto& table : pst_tables.tables) EXPECT_TRUE(table.empty());
  pst_tables.longest_length = 3;
  load_pst(test_index_context());
  ASSERT_EQ(pst_tables.tables[3].size(), 4096u + kPstSpareBytes);
  // The value 4 tells the dinucleotide table from the pair score table, where two equal words of
  // three bases score 3.
  EXPECT_EQ(pst_tables.tables[3][pair_index("ACG", "ACG")], 4);
}

class PstFile : public PstBuild {
 protected:
  std::string write_file(size_t size) {
    std::string bytes(size, '\0');
    // Since 7 is odd, every run of 256 bytes holds each value once, so a table read from a wrong
    // offset within such a run shows up.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(static_cast<uint8_t>(i * 7));
    // The counter gives each file of a test its own name in the scratch directory.
    const std::string name = scratch_.write("pst" + std::to_string(++files_), bytes);
    run_settings.pst_from_file = 1;
    run_settings.pst_path = name;
    return name;
  }
  toolkit_test::ScratchDir scratch_{"vorn_pst"};
  int files_ = 0;
};

TEST_F(PstFile, FileOfFourKilobytesIsTheTableOfLengthThree) {
  write_file(4096);
  load_pst(test_index_context());
  EXPECT_EQ(pst_tables.longest_length, 3u);
  EXPECT_EQ(pst_tables.shortest_length, 3u);
  // 4096 = 4^(2 * 3) gives length 3. A table read from a file has just the file's bytes, without
  // the spare bytes of a built one.
  ASSERT_EQ(pst_tables.tables[3].size(), 4096u);
  // 7000 modulo 256 is 88, the byte written at offset 1000.
  EXPECT_EQ(pst_tables.tables[3][1000], static_cast<uint8_t>(7000));
}

TEST_F(PstFile, SizeMustBeAWholeTableOfLengthTwoToSeven) {
  EXPECT_EQ(pst_word_length_of_size(256), 2);
  EXPECT_EQ(pst_word_length_of_size(268435456), 7);
  // 16 would be length 1 and 4294967296 length 8, both out of range. 64, 1024 and 1073741824 are
  // odd powers of 4, and 4095 and 4097 lie on either side of a valid size.
  for (uint64_t size :
       {0ull, 16ull, 64ull, 1024ull, 4095ull, 4097ull, 1073741824ull, 4294967296ull})
    EXPECT_EQ(pst_word_length_of_size(size), -1) << size;
  // EXPECT_EXIT matches its pattern against the child's standard error, so the log has to go
  // there. TearDown still closes the temporary log through log_.
  output_streams.log_stream = stderr;
  const std::string name = write_file(1024);
  EXPECT_EXIT(ending_run_on_failure([] { load_pst(test_index_context()); }),
              ::testing::ExitedWithCode(1),
              "PST file " + name + ": its size \\(1024 bytes\\) is not 4\\^\\(2L\\) bytes");
  run_settings.pst_path = "/nonexistent/pst.bin";
  EXPECT_EXIT(ending_run_on_failure([] { load_pst(test_index_context()); }),
              ::testing::ExitedWithCode(1), "PST file  not found");
}

TEST_F(PstFile, FaultsAreReportedToTheCaller) {
  const std::string name = write_file(1024);
  // The same two faults as in the exit test, caught in this process, so that the whole message
  // with its newline and the stream it is meant for can be compared.
  RunFailure failure = raised_failure([] { load_pst(test_index_context()); });
  EXPECT_EQ(failure.stream(), FailureStream::log);
  EXPECT_EQ(failure.message(),
            "PST file " + name +
                ": its size (1024 bytes) is not 4^(2L) bytes for a word length L from 2 to 7\n");
  run_settings.pst_path = "/nonexistent/pst.bin";
  failure = raised_failure([] { load_pst(test_index_context()); });
  EXPECT_EQ(failure.stream(), FailureStream::log);
  EXPECT_EQ(failure.message(), "PST file  not found\n");
}

}  // namespace
}  // namespace vorn

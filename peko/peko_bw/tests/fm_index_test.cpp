// The FM-index queries of a loaded index against a naive suffix array of
// the converted genome: occurrence counts, BWT characters, the
// last-to-first mapping, sampled-row counts, the located text position of
// every row and backward-search ranges, for the sampling steps 16 and 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

using peko_bw::Anchor;

// The model of one conversion: rows are the sentinel suffix (row 0), then
// the suffixes of the converted text in sorted order.
struct NaiveIndex {
  std::vector<uint8_t> text;  // codes A 0, C 1, G 2, T 3
  std::vector<uint64_t> sa;   // text position of each row
  std::vector<int> bwt;       // code before each row's suffix; -1 for the sentinel

  NaiveIndex(const std::string& genome, int conversion) {
    for (char ch : genome) {
      int code = 0;
      switch (ch) {
        case 'C': code = conversion == 1 ? 3 : 1; break;
        case 'G': code = conversion == 2 ? 0 : 2; break;
        case 'T': code = 3; break;
        default: code = 0; break;
      }
      text.push_back(static_cast<uint8_t>(code));
    }
    std::vector<uint64_t> order(text.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
      return std::lexicographical_compare(text.begin() + a, text.end(), text.begin() + b,
                                          text.end());
    });
    sa.push_back(text.size());
    sa.insert(sa.end(), order.begin(), order.end());
    for (uint64_t p : sa) bwt.push_back(p == 0 ? -1 : text[p - 1]);
  }
  // Rows whose suffix begins with the pattern (codes, first base first).
  std::pair<uint64_t, uint64_t> range(const std::vector<uint8_t>& pattern) const {
    auto less = [&](uint64_t row, bool upper) {
      const uint64_t p = sa[row];
      const size_t n = std::min<size_t>(pattern.size(), text.size() - p);
      for (size_t i = 0; i < n; ++i)
        if (text[p + i] != pattern[i]) return text[p + i] < pattern[i];
      // a prefix of the pattern sorts first; a full match is "equal"
      return n < pattern.size() ? true : upper;
    };
    uint64_t lo = 1, hi = sa.size();
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (less(mid, false))
        lo = mid + 1;
      else
        hi = mid;
    }
    uint64_t first = lo;
    hi = sa.size();
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (less(mid, true))
        lo = mid + 1;
      else
        hi = mid;
    }
    return {first, lo - 1};
  }
};

void expect_queries_match(const Anchor& index, const NaiveIndex& naive) {
  ASSERT_EQ(naive.sa.size(), index.genome_len + 1);
  std::array<uint64_t, 4> counts{};
  uint64_t marked = 0;
  for (uint64_t r = 0; r <= index.genome_len; ++r) {
    if (naive.bwt[r] >= 0) ++counts[naive.bwt[r]];
    for (uint64_t c = 0; c < 4; ++c)
      ASSERT_EQ(counts[c], index.occ(c, r)) << "Occ(" << c << ", " << r << ")";
    ASSERT_EQ(naive.bwt[r] < 0 ? 0 : uint64_t(naive.bwt[r]), index.get_bwt_char(&r)) << r;
    marked += index.get_marked_char(&r);
    ASSERT_EQ(marked, index.pos_Occ(r)) << "pos_Occ(" << r << ")";
    if (r >= 1) {
      ASSERT_EQ(int64_t(naive.sa[r]), index.find_gen_pos(r, 0)) << "row " << r;
      ASSERT_EQ(int64_t(naive.sa[r]) - 7, index.find_gen_pos(r, 7)) << "row " << r;
      if (naive.sa[r] > 0) {
        // the row of the suffix one text position earlier
        uint64_t row = r;
        index.lf_map(row);
        ASSERT_EQ(naive.sa[r] - 1, naive.sa[row]) << "lf_map(" << r << ")";
      }
    }
  }
  EXPECT_EQ(index.num_marked, marked);
}

TEST(PekoBwFmIndex, QueriesMatchNaiveSuffixArrayOfBothConversions) {
  const std::string& genome = test_reference().genome;
  // 5501 rows: two super-blocks, the second one partial.
  expect_queries_match(shared_index1(), NaiveIndex(genome, 1));
  expect_queries_match(shared_index2(), NaiveIndex(genome, 2));
}

TEST(PekoBwFmIndex, StepOneSamplesEveryRow) {
  auto index = load_index1(step_one_index_dir());
  ASSERT_EQ(1u, index->STEP);
  expect_queries_match(*index, NaiveIndex(test_reference().genome, 1));
}

TEST(PekoBwFmIndex, OccAtThePrimaryRowLeavesOutTheSentinel) {
  const Anchor& index = shared_index1();
  const NaiveIndex naive(test_reference().genome, 1);
  const uint64_t r = index.primary_row;
  ASSERT_EQ(-1, naive.bwt[r]);
  // The sentinel is stored as code 0 in its BWT slot.
  EXPECT_EQ(0u, index.get_bwt_char(&r));
  uint64_t stored_zeros = 0;
  for (uint64_t row = 0; row <= r; ++row) stored_zeros += index.get_bwt_char(&row) == 0;
  EXPECT_EQ(stored_zeros - 1, index.occ(0, r));
  EXPECT_EQ(stored_zeros - 1, index.occ(0, r - 1));
}

// Backward search of random patterns (taken from the text, so they occur,
// and random, so most do not) against the naive ranges; the seed table
// holds the range of every 12-mer.
TEST(PekoBwFmIndex, BackwardSearchAndSeedTableGiveTheNaiveRanges) {
  for (int conversion : {1, 2}) {
    const Anchor& index = conversion == 1 ? shared_index1() : shared_index2();
    const NaiveIndex naive(test_reference().genome, conversion);
    std::mt19937_64 rng(conversion);
    for (int trial = 0; trial < 400; ++trial) {
      const size_t length = 12 + rng() % 21;  // 12 .. 32 bases
      std::vector<uint8_t> pattern;
      if (trial % 2 == 0) {
        const size_t p = rng() % (naive.text.size() - length);
        pattern.assign(naive.text.begin() + p, naive.text.begin() + p + length);
      } else {
        for (size_t i = 0; i < length; ++i) pattern.push_back(rng() & 3);
      }
      uint64_t codes = 0;
      for (uint8_t c : pattern) codes = (codes << 2) | c;
      auto [first, last] = naive.range(pattern);
      const bool occurs = first <= last;

      // 12-base suffix from the seed table, the rest by steps.
      std::vector<uint8_t> key(pattern.end() - 12, pattern.end());
      auto [kfirst, klast] = naive.range(key);
      uint64_t sp, ep;
      index.retreive_seed(codes & Anchor::table_seed_mask, sp, ep);
      if (kfirst <= klast) {
        EXPECT_EQ(kfirst, sp);
        EXPECT_EQ(klast, ep);
      } else {
        EXPECT_GT(sp, ep);
      }
      int64_t rem;
      index.align_linear(codes, sp, ep, static_cast<int64_t>(length), rem);
      if (occurs) {
        EXPECT_EQ(0, rem);
        EXPECT_EQ(first, sp);
        EXPECT_EQ(last, ep);
      } else {
        EXPECT_GT(sp, ep);
      }

      // exact_match_seed over the whole pattern from the full range.
      uint64_t fsp = 1, fep = index.genome_len;
      int64_t pos = static_cast<int64_t>(length);
      index.exact_match_seed(codes, fsp, fep, static_cast<int32_t>(length), pos);
      if (occurs) {
        EXPECT_EQ(first, fsp);
        EXPECT_EQ(last, fep);
        EXPECT_EQ(0, pos);
      } else {
        EXPECT_GT(fsp, fep);
      }
    }
  }
}

// Counts that lead outside the BWT stop a search with a message rather
// than reading past the arrays (loading refuses such counts first; this is
// the search's own guard).
TEST(PekoBwFmIndex, CountsLeadingOutsideTheBwtStopTheSearch) {
  auto index = load_index1(shared_index_dir());
  for (auto& counts : index->num_occ) counts.assign(counts.size(), 0xFFFF);
  uint64_t sp = 1, ep = index->genome_len;
  try {
    // Rows past the first block of a super-block take the damaged counts.
    uint64_t row = 100;
    index->lf_map(row);
    index->step(0, sp, ep);
    ADD_FAILURE() << "no failure";
  } catch (const peko_bw::PekoFailure& failure) {
    EXPECT_NE(std::string::npos,
              std::string(failure.what()).find("lead outside the BWT; the index is damaged"))
        << failure.what();
  }
}

TEST(PekoBwFmIndex, ExactMatchStopsAtOneRowAndKeepsTheLastNonEmptyRange) {
  const Anchor& index = shared_index1();
  const NaiveIndex naive(test_reference().genome, 1);
  // A 32-base piece of the text outside the copied segment occurs once.
  std::vector<uint8_t> pattern(naive.text.begin() + 4000, naive.text.begin() + 4032);
  uint64_t codes = 0;
  for (uint8_t c : pattern) codes = (codes << 2) | c;
  uint64_t sp = 1, ep = index.genome_len, out_sp = 0, out_ep = 0;
  int64_t pos = 32;
  index.exact_match(codes, sp, ep, 32, pos, out_sp, out_ep);
  EXPECT_EQ(sp, ep);
  EXPECT_EQ(out_sp, sp);
  EXPECT_EQ(4000u + static_cast<uint64_t>(pos), naive.sa[sp]);
  EXPECT_GT(pos, 0);  // stopped before the pattern was used up
  // A range of one row is left alone.
  int64_t again = pos;
  index.exact_match(codes, sp, ep, 32, again, out_sp, out_ep);
  EXPECT_EQ(pos, again);
}

}  // namespace
}  // namespace peko_bw_test

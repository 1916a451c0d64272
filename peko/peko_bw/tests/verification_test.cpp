// Verification verdicts of one read base against one genome base under the
// C-to-T and G-to-A rules, with and without -C; N always counts; and the
// multi-word comparison of long reads.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

using peko_bw::Anchor;
using peko_bw::EncodedRead;
using peko_bw::PlaneView;

// Mismatches counted for a read whose first base is `read_base` and whose
// other bases equal the genome, placed at p.
uint64_t verdict(Anchor& index, uint64_t p, uint64_t L, char read_base, bool strand, bool a_rich,
                 int allow) {
  const std::string& genome = test_reference().genome;
  std::string read = genome.substr(p, L);
  read[0] = read_base;
  EncodedRead e;
  index.convert_lmer_ta_cg(read, e, static_cast<uint32_t>(L));
  const bool saved_a_rich = index.a_rich;
  const int saved_allow = index.allow_c_to_t, saved_mism = index.non_bs_mism;
  index.a_rich = a_rich;
  index.allow_c_to_t = allow;
  index.non_bs_mism = 10;
  uint64_t count = 99;
  const bool accepted =
      index.verify(L, static_cast<int64_t>(p), PlaneView{e.ta.data(), e.cg.data(), e.ns.data()},
                   strand, count, index);
  index.a_rich = saved_a_rich;
  index.allow_c_to_t = saved_allow;
  index.non_bs_mism = saved_mism;
  EXPECT_TRUE(accepted);
  return count;
}

// A position at or after `from` whose base is b and whose following
// `length` bases are plain bases.
uint64_t position_of(char b, uint64_t from, uint64_t length) {
  const std::string& genome = test_reference().genome;
  for (uint64_t p = from; p + length <= genome.size(); ++p)
    if (genome[p] == b && genome.substr(p, length).find('N') == std::string::npos) return p;
  ADD_FAILURE() << "no " << b;
  return 0;
}

TEST(PekoBwVerification, VerdictTableOfBothRulesWithAndWithoutC) {
  // Rows: read base; columns: genome base A, C, G, T; 1 = counted.
  struct Rule {
    const char* name;
    bool strand, a_rich;
    int allow;
    int table[4][4];
  };
  const Rule rules[] = {
      {"C-to-T", true, false, 0, {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 0}}},
      {"C-to-T -C", true, false, 1, {{0, 1, 1, 1}, {1, 0, 1, 0}, {1, 1, 0, 1}, {1, 0, 1, 0}}},
      {"G-to-A", true, true, 0, {{0, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}}},
      {"G-to-A -C", true, true, 1, {{0, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 1, 0}}},
      // The '-' strand of an A-rich read is searched in the "CT" index
      // and takes the C-to-T rule; the '-' strand of the others G-to-A.
      {"'-' A-rich", false, true, 0, {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 0}}},
      {"'-'", false, false, 0, {{0, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}}},
  };
  Anchor& index = shared_index1();
  const char* bases = "ACGT";
  for (const Rule& rule : rules) {
    for (int g = 0; g < 4; ++g) {
      for (uint64_t L : {40u, 100u}) {
        const uint64_t p = position_of(bases[g], 10, L);
        for (int r = 0; r < 4; ++r) {
          SCOPED_TRACE(std::string(rule.name) + " read " + bases[r] + " genome " + bases[g] +
                       " L " + std::to_string(L));
          EXPECT_EQ(uint64_t(rule.table[r][g]),
                    verdict(index, p, L, bases[r], rule.strand, rule.a_rich, rule.allow));
        }
        EXPECT_EQ(1u, verdict(index, p, L, 'N', rule.strand, rule.a_rich, rule.allow));
      }
    }
  }
}

TEST(PekoBwVerification, CountsOverWordEdgesAndRejectsAboveTheLimit) {
  Anchor& index = shared_index1();
  const std::string& genome = test_reference().genome;
  // A window that starts late in a plane word joins two words.
  const uint64_t p = 64 * 40 + 50;
  for (uint64_t L : {32u, 64u, 65u, 130u}) {
    std::string read = genome.substr(p, L);
    ASSERT_EQ(std::string::npos, read.find('N'));
    // Three N, which every rule counts: first, middle and last base.
    for (uint64_t k : {uint64_t{0}, L / 2, L - 1}) read[k] = 'N';
    EncodedRead e;
    index.convert_lmer_ta_cg(read, e, static_cast<uint32_t>(L));
    const PlaneView planes{e.ta.data(), e.cg.data(), e.ns.data()};
    uint64_t count = 0;
    const int saved = index.non_bs_mism;
    index.non_bs_mism = 3;
    EXPECT_TRUE(index.verify(L, int64_t(p), planes, true, count, index)) << L;
    EXPECT_EQ(3u, count) << L;
    index.non_bs_mism = 2;
    EXPECT_FALSE(index.verify(L, int64_t(p), planes, true, count, index)) << L;
    index.non_bs_mism = saved;
  }
}

TEST(PekoBwVerification, SubstitutionVariantsFollowTheAlphabet) {
  const Anchor& index = shared_index1();
  std::array<std::array<uint64_t, 2>, 2> variants;
  // Base 0 (the last base) is code c; the rule picks the alphabet.
  struct Case {
    bool strand;
    uint64_t code;
    int count;
    uint64_t first, second;
  };
  const Case cases[] = {
      {true, 0, 2, 2, 3},  {true, 1, 0, 0, 0},  {true, 2, 2, 0, 3},  {true, 3, 2, 0, 2},
      {false, 0, 2, 1, 3}, {false, 1, 2, 0, 3}, {false, 2, 0, 0, 0}, {false, 3, 2, 0, 1},
  };
  for (const Case& c : cases) {
    const std::array<uint64_t, 2> codes{0xAAAAAAAAAAAAAAA8ull | c.code, 0x5};
    ASSERT_EQ(c.count, index.get_all_backtrace(codes, variants, 0, c.strand));
    if (c.count == 0) continue;
    EXPECT_EQ(c.first, variants[0][0] & 3);
    EXPECT_EQ(c.second, variants[1][0] & 3);
    EXPECT_EQ(codes[0] >> 2, variants[0][0] >> 2);
    EXPECT_EQ(codes[1], variants[1][1]);
  }
  // Base 33 sits in word 1 at bits 3..2.
  const std::array<uint64_t, 2> codes{0, 0};
  ASSERT_EQ(2, index.get_all_backtrace(codes, variants, 33, true));
  EXPECT_EQ(2u << 2, variants[0][1]);
  EXPECT_EQ(0u, variants[0][0]);
}

}  // namespace
}  // namespace peko_bw_test

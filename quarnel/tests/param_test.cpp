/*
 * Checks the global param and the letter tables behind it: the motif lists derived from a
 * digestion site, seed masks, seed codes and reverse complement. The fixture assigns a new Param
 * before each test, so a site or seed size set in one test does not reach the next.
 */
#include "quarnel/param.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel {
namespace {

using Motifs = std::vector<std::string>;

class ParamTest : public ::testing::Test {
 protected:
  void SetUp() override { param = Param(); }
};

// Packs eight letters at two bits each, the first one highest, into a 16-bit index.
uint16_t code_of(const char* eight) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 2) | alphabet[(unsigned char)eight[i]];
  return param.seed_code[v];
}

TEST_F(ParamTest, DefaultSiteGivesTheFourMotifListsInOrder) {
  EXPECT_EQ(param.digest_site, "CCGG");
  EXPECT_EQ(param.digest_pos, 1);
  EXPECT_EQ(param.frag_start_ct, (Motifs{"CGG", "TGG"}));
  EXPECT_EQ(param.frag_start_ga, (Motifs{"CGG", "CAG", "CGA", "CAA"}));
  // With the cut at 1, the filled-in fragment ends with the first 4 - 1 = 3 letters of the site.
  // CCG has two Cs, which gives 2 x 2 = 4 motifs.
  EXPECT_EQ(param.frag_end_ct, (Motifs{"CCG", "TCG", "CTG", "TTG"}));
  EXPECT_EQ(param.frag_end_ga, (Motifs{"CCG", "CCA"}));
}

TEST_F(ParamTest, OtherSites) {
  ASSERT_TRUE(param.TrySetDigestionSite("-CCGG"));
  EXPECT_EQ(param.digest_pos, 0);
  EXPECT_EQ(param.frag_start_ct.size(), 4u);  // whole site, two Cs
  EXPECT_EQ(param.frag_end_ct.front(), "CCGG");
  EXPECT_EQ(param.frag_end_ga.size(), 4u);

  // Nothing to convert behind the cut: one motif, the part itself.
  ASSERT_TRUE(param.TrySetDigestionSite("CCG-G"));
  EXPECT_EQ(param.frag_start_ct, (Motifs{"G"}));

  // A second '-' is an ordinary letter of the site.
  ASSERT_TRUE(param.TrySetDigestionSite("C-CG-G"));
  EXPECT_EQ(param.digest_site, "CCG-G");
  EXPECT_EQ(param.digest_pos, 1);
}

TEST_F(ParamTest, SiteWithoutCutMarkEndsTheRun) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(param.TrySetDigestionSite("CCGG"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Digestion position not marked, use '-' to mark. example: 'C-CGG'\n");
  EXPECT_EQ(param.digest_site, "CCGG");  // unchanged
  EXPECT_EXIT(param.SetDigestionSite("CCGG"), testing::ExitedWithCode(1), "");
}

TEST_F(ParamTest, ExpandMotifKeepsTheUnchangedMotifFirstAndVariesLeftmostFirst) {
  Motifs out{"stale"};
  expand_motif(out, "ACAC", 'C', 'T');
  EXPECT_EQ(out, (Motifs{"ACAC", "ATAC", "ACAT", "ATAT"}));
  expand_motif(out, "AAA", 'C', 'T');
  EXPECT_EQ(out, (Motifs{"AAA"}));
}

TEST_F(ParamTest, SeedSize) {
  param.SetSeedSize(12);
  EXPECT_EQ(param.seed_bits, 0xFFFFFFu);
  EXPECT_EQ(param.min_read_size, 12);
  // Sixteen letters use all 32 bits, an edge case because shifting a 32-bit value by 32 is
  // undefined.
  param.SetSeedSize(16);
  EXPECT_EQ(param.seed_bits, 0xFFFFFFFFu);
  EXPECT_EQ(param.min_read_size, 16);
}

TEST_F(ParamTest, SeedCodeFoldsTOntoC) {
  // The code is a base-3 number with A as 0, C and T as 1 and G as 2. ACGTACGT has the digits
  // 01210121: 729 + 486 + 81 + 9 + 6 + 1 = 1312.
  EXPECT_EQ(code_of("ACGTACGT"), 1312);
  EXPECT_EQ(code_of("TTTTTTTT"), 3280);
  EXPECT_EQ(code_of("CCCCCCCC"), 3280);
  EXPECT_EQ(code_of("GGGGGGGG"), 6560);
  EXPECT_EQ(code_of("AAAAAAAA"), 0);
  EXPECT_EQ(code_of("ATGTACGC"), code_of("ACGCACGT"));
  // ACGTACGTACGT: low half ACGTACGT, high half ACGT.
  EXPECT_EQ(param.SeedBucket(0x1B1B1B), 106288u);
}

TEST_F(ParamTest, MismatchTable) {
  const struct {
    unsigned char a, b;
    int mismatch;
  } cases[] = {{'a', 'A', 0}, {'N', 'G', 0}, {'t', 'n', 0},
               {'C', 'T', 1}, {'X', 'X', 1}, {'g', 'G', 0}};
  for (const auto& c : cases) EXPECT_EQ(param.mismatch_table[c.a][c.b], c.mismatch) << c.a << c.b;
}

TEST_F(ParamTest, CharacterTables) {
  struct Row {
    char c;
    int code, mask, rev, n, nrev;
    char comp;
  };
  // N and R share code 0 with A, so only the mask of 0 or the value 4 tells them apart.
  const Row rows[] = {
      {'A', 0, 3, 3, 0, 3, 'T'}, {'c', 1, 3, 2, 1, 2, 'g'}, {'G', 2, 3, 1, 2, 1, 'C'},
      {'t', 3, 3, 0, 3, 0, 'a'}, {'N', 0, 0, 3, 4, 4, 'N'}, {'R', 0, 0, 3, 4, 4, 'N'},
  };
  for (const Row& r : rows) {
    const unsigned char c = (unsigned char)r.c;
    EXPECT_EQ(alphabet[c], r.code) << r.c;
    EXPECT_EQ(reg_alphabet[c], r.mask) << r.c;
    EXPECT_EQ(rev_alphabet[c], r.rev) << r.c;
    EXPECT_EQ(n_char[c], r.n) << r.c;
    EXPECT_EQ(nrev_char[c], r.nrev) << r.c;
    EXPECT_EQ(rev_char[c], r.comp) << r.c;
  }
}

TEST_F(ParamTest, ReverseComplementInPlace) {
  // The odd length has a middle letter that must be complemented too. A lower-case n becomes N,
  // while the other letters keep their case.
  std::string a = "ACGTn", b = "aCgt";
  rc_seq(a);
  rc_seq(b);
  EXPECT_EQ(a, "NACGT");
  EXPECT_EQ(b, "acGt");
}

}  // namespace
}  // namespace quarnel

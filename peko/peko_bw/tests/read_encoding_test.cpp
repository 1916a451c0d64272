// Read encoding: plane and code layouts at the word edges, the per-index
// alphabets, the reverse complement of planes and texts, and the bit
// reversal.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

using peko_bw::Anchor;
using peko_bw::EncodedRead;

std::vector<uint64_t> codes_of(const std::string& read, int index) {
  // Code of each base, the first base most significant, packed from the end.
  std::vector<uint64_t> words(std::max<size_t>(2, (read.size() + 31) / 32), 0);
  for (size_t i = 0; i < read.size(); ++i) {
    uint64_t code = 0;
    switch (read[i] & ~0x20) {
      case 'C': code = index == 1 ? 3 : 1; break;
      case 'G': code = index == 1 ? 2 : 0; break;
      case 'T': code = 3; break;
      default: break;
    }
    const size_t at = read.size() - 1 - i;
    words[at / 32] |= code << (2 * (at % 32));
  }
  return words;
}

TEST(PekoBwReadEncoding, WordLayoutsAtTheEdges) {
  const Anchor& index = shared_index1();
  const std::string r64 = junk_read(1, 64);
  EncodedRead e;
  index.convert_lmer_ta_cg(r64.substr(0, 32), e, 32);
  EXPECT_EQ(codes_of(r64.substr(0, 32), 1), e.codes);
  EXPECT_EQ(0u, e.codes[1]);  // a 32-base read fills word 0 alone

  index.convert_lmer_ta_cg(r64, e, 64);
  ASSERT_EQ(2u, e.codes.size());
  EXPECT_EQ(codes_of(r64.substr(32), 1)[0], e.codes[0]);     // bases 32..63
  EXPECT_EQ(codes_of(r64.substr(0, 32), 1)[0], e.codes[1]);  // bases 0..31
  ASSERT_EQ(1u, e.ta.size());

  const std::string r65 = "C" + r64;
  index.convert_lmer_ta_cg(r65, e, 65);
  ASSERT_EQ(2u, e.ta.size());
  EXPECT_EQ(1u, e.ta[1]);  // base 0 alone, a C: C or T
  EXPECT_EQ(1u, e.cg[1]);
  ASSERT_EQ(3u, e.codes.size());
  EXPECT_EQ(3u, e.codes[2]);  // C reads as T in index 1
}

TEST(PekoBwReadEncoding, AlphabetsCaseAndOtherCharacters) {
  const Anchor& ct = shared_index1();
  const Anchor& ga = shared_index2();
  struct Case {
    char ch;
    uint64_t ta, cg, ns, ct_code, ga_code, ct_rc, ga_rc;
  };
  const Case cases[] = {
      {'A', 0, 0, 0, 0, 0, 3, 3}, {'C', 1, 1, 0, 3, 1, 2, 0}, {'G', 0, 1, 0, 2, 0, 3, 1},
      {'T', 1, 0, 0, 3, 3, 0, 0}, {'N', 0, 0, 1, 0, 0, 3, 3}, {'c', 1, 1, 0, 3, 1, 2, 0},
      {'g', 0, 1, 0, 2, 0, 3, 1}, {'n', 0, 0, 1, 0, 0, 3, 3}, {'R', 0, 0, 0, 0, 0, 3, 3},
      {'.', 0, 0, 0, 0, 0, 3, 3},
  };
  for (const Case& c : cases) {
    // The character under test first, then 31 A: its bits are the highest
    // of the planes and code word 0.
    const std::string read = std::string(1, c.ch) + std::string(31, 'A');
    EncodedRead e1, e2;
    const int n1 = ct.convert_lmer_ta_cg(read, e1, 32);
    ga.convert_lmer_ta_cg(read, e2, 32);
    SCOPED_TRACE(std::string(1, c.ch));
    EXPECT_EQ(int(c.ns), n1);
    EXPECT_EQ(c.ta, e1.ta[0] >> 31);
    EXPECT_EQ(c.cg, e1.cg[0] >> 31);
    EXPECT_EQ(c.ns, e1.ns[0] >> 31);
    EXPECT_EQ(c.ct_code, e1.codes[0] >> 62);
    EXPECT_EQ(c.ga_code, e2.codes[0] >> 62);
    // In the reverse complement the first base is the last: lowest bits.
    EXPECT_EQ(c.ct_rc, e1.rc_codes[0] & 3);
    EXPECT_EQ(c.ga_rc, e2.rc_codes[0] & 3);
  }
}

// The reverse-complemented planes and codes equal the planes and codes of
// the reverse-complemented text, at lengths on and off the word edges.
TEST(PekoBwReadEncoding, ReverseComplementOfPlanesAndCodesMatchesTheText) {
  for (int which : {1, 2}) {
    const Anchor& index = which == 1 ? shared_index1() : shared_index2();
    for (uint32_t L : {32u, 33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 150u, 250u}) {
      const std::string read = junk_read(L, L);
      std::string rc = read;
      Anchor::read_rev_complement(rc, L);
      EncodedRead e, erc;
      index.convert_lmer_ta_cg(read, e, L);
      index.convert_lmer_ta_cg(rc, erc, L);
      std::vector<uint64_t> ta, cg, ns;
      index.revcompl_lmer_ta_cg(e.ta, e.cg, e.ns, L, ta, cg, ns);
      SCOPED_TRACE(L);
      EXPECT_EQ(erc.ta, ta);
      EXPECT_EQ(erc.cg, cg);
      EXPECT_EQ(erc.ns, ns);
      EXPECT_EQ(erc.codes, e.rc_codes);
      if (L <= 64) {
        // The one-word form: NOT Reverse(ta) within the read's bits.
        EXPECT_EQ(erc.ta[0], ~peko_bw::Reverse(e.ta[0], int32_t(L)) & index.mask[L]);
        EXPECT_EQ(erc.cg[0], peko_bw::Reverse(e.cg[0], int32_t(L)));
      }
    }
  }
}

TEST(PekoBwReadEncoding, ReverseAndTextReverseComplement) {
  EXPECT_EQ(4u, peko_bw::Reverse(1, 3));
  EXPECT_EQ(uint64_t{1} << 63, peko_bw::Reverse(1, 64));
  EXPECT_EQ(0x8000000000000001ull, peko_bw::Reverse(0x8000000000000001ull, 64));
  EXPECT_EQ(0x0F00000000000000ull, peko_bw::Reverse(0xF0, 64));
  std::string text = "ACGTN";
  Anchor::read_rev_complement(text, 5);
  EXPECT_EQ("NACGT", text);
  text = "acgtx";
  Anchor::read_rev_complement(text, 5);
  EXPECT_EQ("NACGT", text);
}

}  // namespace
}  // namespace peko_bw_test

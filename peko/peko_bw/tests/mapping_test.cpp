// Hit evaluation and the single-read driver on the shared index: the rule
// that folds hits into a Mates record, reads at the genome's and the
// references' edges, ambiguous and unmapped reads, mismatches and the
// first-bits mismatch search.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

using peko_bw::Anchor;
using peko_bw::Mates;

// Runs the driver with some settings and puts them back afterwards.
struct Settings {
  int mism = 0;
  int first_bits = 0;
  bool a_rich = false;
  int allow = 0;
  uint64_t seeds = 1;
};

Mates map_read(const std::string& read, const Settings& s = {}) {
  Anchor& i1 = shared_index1();
  Anchor& i2 = shared_index2();
  for (Anchor* a : {&i1, &i2}) {
    a->non_bs_mism = s.mism;
    a->first_bits_mism = s.first_bits;
    a->a_rich = s.a_rich;
    a->allow_c_to_t = s.allow;
    a->max_seeds = s.seeds;
    a->first_bits_len = 32;
  }
  Mates mates;
  peko_bw::pair_reads_singles(read, static_cast<int64_t>(read.size()), mates, i1, i2);
  for (Anchor* a : {&i1, &i2}) {
    a->non_bs_mism = 0;
    a->first_bits_mism = 0;
    a->a_rich = false;
    a->allow_c_to_t = 0;
    a->max_seeds = 1;
    a->first_bits_len = 32;
  }
  return mates;
}

TEST(PekoBwHitEvaluation, UpdateSinglesKeepsTheBestAndCountsTies) {
  const Anchor& index = shared_index1();
  Mates m;
  bool stop = true;
  index.update_singles(m, '+', 100, 2, stop, false);
  EXPECT_EQ(1, m.hits);
  EXPECT_FALSE(stop);
  index.update_singles(m, '+', 100, 2, stop, false);  // the same hit again
  EXPECT_EQ(1, m.hits);
  index.update_singles(m, '-', 100, 2, stop, false);  // a tie elsewhere
  EXPECT_EQ(2, m.hits);
  EXPECT_FALSE(stop);
  index.update_singles(m, '+', 500, 3, stop, false);  // worse: ignored
  EXPECT_EQ(2, m.hits);
  index.update_singles(m, '+', 700, 1, stop, false);  // better: unique again
  EXPECT_EQ(1, m.hits);
  EXPECT_EQ(700, m.pos);
  index.update_singles(m, '+', 800, 1, stop, false);
  EXPECT_FALSE(stop);  // a tie at one mismatch stops only with stop-at-one
  index.update_singles(m, '+', 900, 1, stop, true);
  EXPECT_TRUE(stop);
  EXPECT_EQ(3, m.hits);
  index.update_singles(m, '+', 50, 0, stop, false);
  EXPECT_FALSE(stop);
  index.update_singles(m, '-', 60, 0, stop, false);  // a perfect tie stops
  EXPECT_TRUE(stop);
}

TEST(PekoBwSingleRead, BothStrandsAndEveryLengthFormMapToTheirPlace) {
  const std::string& g = test_reference().genome;
  for (uint64_t L : {32u, 50u, 64u, 65u, 100u, 150u, 230u}) {
    for (uint64_t pos : {uint64_t{700}, uint64_t{3100}, uint64_t{4444}}) {
      SCOPED_TRACE("L " + std::to_string(L) + " pos " + std::to_string(pos));
      Mates top = map_read(top_read(g, pos, L));
      EXPECT_EQ(1, top.hits);
      EXPECT_EQ(int64_t(pos), top.pos);
      EXPECT_EQ('+', top.strand);
      EXPECT_EQ(0u, top.mism);
      Mates bottom = map_read(bottom_read(g, pos, L));
      EXPECT_EQ(1, bottom.hits);
      EXPECT_EQ(int64_t(pos), bottom.pos);
      EXPECT_EQ('-', bottom.strand);
      // An A-rich read is the reverse complement of an original one.
      Mates a_rich = map_read(reverse_complement(top_read(g, pos, L)), {.a_rich = true});
      EXPECT_EQ(1, a_rich.hits);
      EXPECT_EQ(int64_t(pos), a_rich.pos);
      EXPECT_EQ('-', a_rich.strand);
      EXPECT_TRUE(a_rich.hit_a_rich);
    }
  }
}

TEST(PekoBwSingleRead, TheGenomeStartMapsAndReferenceBordersAreNotCrossed) {
  const std::string& g = test_reference().genome;
  const uint64_t border = test_reference().start_of(1);
  Mates first = map_read(top_read(g, 0, 50));
  EXPECT_EQ(1, first.hits);
  EXPECT_EQ(0, first.pos);
  Mates bottom_first = map_read(bottom_read(g, 0, 50));
  EXPECT_EQ(1, bottom_first.hits);
  EXPECT_EQ(0, bottom_first.pos);
  EXPECT_EQ(1, map_read(top_read(g, border - 50, 50)).hits);
  EXPECT_EQ(1, map_read(top_read(g, border, 50)).hits);
  EXPECT_EQ(1, map_read(top_read(g, g.size() - 70, 70)).hits);
  for (uint64_t back : {1u, 10u, 49u}) {
    // A read made across the border of chr1 and chr2 exists in the
    // concatenated genome only.
    EXPECT_EQ(0, map_read(top_read(g, border - back, 50)).hits) << back;
    EXPECT_EQ(0, map_read(bottom_read(g, border - back, 50)).hits) << back;
    EXPECT_EQ(0, map_read(top_read(g, border - back, 100), {.mism = 2, .seeds = 10}).hits);
  }
}

TEST(PekoBwSingleRead, CopiesAreAmbiguousAndForeignReadsUnmapped) {
  const std::string& g = test_reference().genome;
  Mates copy = map_read(top_read(g, 220, 60));
  EXPECT_EQ(2, copy.hits);
  EXPECT_EQ(2, map_read(bottom_read(g, 2610, 80)).hits);
  for (uint64_t seed = 1; seed <= 5; ++seed)
    EXPECT_EQ(0, map_read(junk_read(seed, 60), {.mism = 2, .first_bits = 1, .seeds = 10}).hits);
  // Over the N run of chr1: the index rows there are skipped.
  EXPECT_EQ(0, map_read(top_read(g, 1480, 50), {.mism = 5, .seeds = 10}).hits);
}

TEST(PekoBwSingleRead, MismatchesAndNsUpToTheLimit) {
  const std::string& g = test_reference().genome;
  for (uint64_t L : {50u, 120u}) {
    std::string read = top_read(g, 3300, L);
    // Substitutions near the end and N in the middle.
    read[L - 5] = read[L - 5] == 'A' ? 'G' : 'A';
    read[L / 2] = 'N';
    SCOPED_TRACE(L);
    EXPECT_EQ(0, map_read(read).hits);  // -m 0
    Mates m = map_read(read, {.mism = 2, .seeds = 10});
    EXPECT_EQ(1, m.hits);
    EXPECT_EQ(3300, m.pos);
    EXPECT_EQ(2u, m.mism);
    EXPECT_EQ(0, map_read(read, {.mism = 1, .seeds = 10}).hits);
    // More N than mismatches allowed: not searched.
    std::string ns = top_read(g, 3300, L);
    ns[3] = ns[9] = ns[20] = 'N';
    EXPECT_EQ(0, map_read(ns, {.mism = 2, .seeds = 10}).hits);
  }
}

// A substitution inside the 12-base seed of every exact search of a read
// of 40 bases defeats them all: the '+' searches start from the read's
// end (base 39) and, for the first bits, from base 31; the '-' searches
// start from base 0. Only the first-bits mismatch search (-F 1) finds it.
TEST(PekoBwSingleRead, FirstBitsMismatchSearchFindsAnEarlySubstitution) {
  const std::string& g = test_reference().genome;
  for (bool bottom : {false, true}) {
    std::string read = bottom ? bottom_read(g, 4100, 40) : top_read(g, 4100, 40);
    const size_t at = bottom ? 5 : 30;
    read[at] = read[at] == 'A' ? 'G' : 'A';
    SCOPED_TRACE(bottom ? "bottom" : "top");
    EXPECT_EQ(0, map_read(read, {.mism = 1}).hits);
    Mates m = map_read(read, {.mism = 1, .first_bits = 1});
    EXPECT_EQ(1, m.hits);
    EXPECT_EQ(4100, m.pos);
    EXPECT_EQ(1u, m.mism);
    EXPECT_EQ(bottom ? '-' : '+', m.strand);
  }
}

}  // namespace
}  // namespace peko_bw_test

namespace peko_bw_test {
namespace {

// A read C over a genome T looks like a T to the C-to-T index: the search
// finds the place and only the verification tells them apart.
TEST(PekoBwSingleRead, DashCLetsAReadCStandOnAGenomeT) {
  const std::string& g = test_reference().genome;
  const uint64_t pos = 3600;
  std::string read = top_read(g, pos, 60);
  size_t t = read.find('T', 20);
  while (t != std::string::npos && g[pos + t] != 'T') t = read.find('T', t + 1);
  ASSERT_NE(std::string::npos, t);
  read[t] = 'C';
  EXPECT_EQ(0, map_read(read).hits);
  Mates with_one = map_read(read, {.mism = 1});
  EXPECT_EQ(1, with_one.hits);
  EXPECT_EQ(1u, with_one.mism);
  Mates allowed = map_read(read, {.allow = 1});
  EXPECT_EQ(1, allowed.hits);
  EXPECT_EQ(int64_t(pos), allowed.pos);
  EXPECT_EQ(0u, allowed.mism);
}

}  // namespace
}  // namespace peko_bw_test

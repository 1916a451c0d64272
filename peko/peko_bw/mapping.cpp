// The single-read driver (seeds on both strands, exact searches of the
// read's first bases, the first-bits mismatch search) and the mapping and
// classification of pairs.
#include <algorithm>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

// Tries exact seeds on both strands, then the read's first F bases, then the mismatch search, and
// returns once the hits in mates settle the result. L must be at least min_read_len, or d below
// wraps. Hits already in mates stay and compete with new ones.
void pair_reads_singles(const std::string& read, int64_t L, Mates& mates, Anchor& index1,
                        Anchor& index2) {
  index1.init_params(L);
  index2.init_params(L);
  const uint32_t length = static_cast<uint32_t>(L);
  EncodedRead ct, ga;
  // Three N with a limit of two mismatches end the read here, before any search.
  if (index1.convert_lmer_ta_cg(read, ct, length) > index1.non_bs_mism) return;
  index2.convert_lmer_ta_cg(read, ga, length);

  // Reverse-complement planes, shared by both indexes.
  std::vector<uint64_t> rc_ta, rc_cg, rc_ns;
  index1.revcompl_lmer_ta_cg(ct.ta, ct.cg, ct.ns, length, rc_ta, rc_cg, rc_ns);
  const size_t plane_words = ct.ta.size();
  // Conversion changes the codes but not the planes, so ga serves for its codes alone.
  const PlaneView plus_planes{ct.ta.data(), ct.cg.data(), ct.ns.data()};
  const PlaneView minus_planes{rc_ta.data(), rc_cg.data(), rc_ns.data()};

  // '+' reads the read as it is, '-' its reverse complement; which index
  // serves which strand follows the strand type of the read.
  const bool a_rich = index1.a_rich;
  const Anchor& plus = a_rich ? index2 : index1;
  const Anchor& minus = a_rich ? index1 : index2;
  const std::vector<uint64_t>& plus_codes = a_rich ? ga.codes : ct.codes;
  const std::vector<uint64_t>& minus_codes = a_rich ? ct.rc_codes : ga.rc_codes;

  bool stop = false;
  const uint64_t d = static_cast<uint64_t>(L - Anchor::min_read_len);
  // b counts bits, two per base. With d 20, a step of 16 and three seeds it takes 0, 16 and 32,
  // within the limit of 40. Codes start at the read's end, so b skips final bases on '+' and first
  // bases on '-'.
  const uint64_t step = std::min<uint64_t>(index1.seed_interval, 2 * d);
  const uint64_t seeds = std::min<uint64_t>(index1.max_seeds, (d >> index1.seed_interval_log) + 1);

  auto seed_search = [&](const Anchor& index, const std::vector<uint64_t>& codes, PlaneView planes,
                         bool strand) {
    for (uint64_t j = 0, b = 0; j < seeds && b <= 2 * d; ++j, b = j * step) {
      uint64_t sp, ep;
      int64_t rem;
      index.align_linear(codes, sp, ep, L, rem, b);
      if (sp <= ep) index.map_pos(sp, ep, planes, length, strand, stop, rem, mates, false, index1);
      if (stop && mates.mism == 0) return true;
      // At the minimum length d is 0 and further offsets would repeat the same search.
      if (step == 0) break;
    }
    return false;
  };
  if (seed_search(plus, plus_codes, plus_planes, true)) return;
  if (seed_search(minus, minus_codes, minus_planes, false)) return;
  // Ties at one mismatch wait until both strands are searched, since a perfect hit on '-' could
  // still beat those on '+'.
  if (stop && mates.mism == 1) return;

  // Exact search of the read's first F bases on each strand.
  auto first_bits = [&](const Anchor& index, const std::vector<uint64_t>& codes, bool strand,
                        uint64_t F, uint64_t& sp, uint64_t& ep, int64_t& rem) {
    // The read's first bases lie at the top of the forward codes but at the bottom of the
    // reverse-complement ones. For L 40 and F 32, '+' skips 16 bits and '-' none.
    const uint64_t shift = strand ? 2 * (static_cast<uint64_t>(L) - F) : 0;
    if (F <= 32) {
      index.align_linear(extract_bits(codes, shift, 2 * F), sp, ep, static_cast<int64_t>(F), rem);
    } else {
      std::vector<uint64_t> region{extract_bits(codes, shift, 64),
                                   extract_bits(codes, shift + 64, 2 * F - 64)};
      index.align_linear_seed(region, sp, ep, static_cast<int64_t>(F), rem, 0);
    }
  };
  uint64_t F = index1.first_bits_len;
  if (F < static_cast<uint64_t>(L)) {
    uint64_t sp, ep;
    int64_t rem;
    first_bits(plus, plus_codes, true, F, sp, ep, rem);
    if (sp <= ep) plus.map_pos(sp, ep, plus_planes, length, true, stop, rem, mates, true, index1);
    if (stop && (mates.mism == 0 || mates.mism == 1)) return;
  }
  F = index2.first_bits_len;
  if (F < static_cast<uint64_t>(L)) {
    uint64_t sp, ep;
    int64_t rem;
    first_bits(minus, minus_codes, false, F, sp, ep, rem);
    if (sp <= ep) {
      // rem counts the unmatched bases ahead of the match within the piece. On '-' the piece ends
      // the reverse complement, so the L - F bases before it are added: with L 40 and F 32, rem 0
      // becomes 8.
      rem += L - static_cast<int64_t>(F);
      minus.map_pos(sp, ep, minus_planes, length, false, stop, rem, mates, false, index1);
    }
  }
  if ((mates.hits > 0 && mates.mism == 0) || (stop && mates.mism == 1)) return;

  if (index1.first_bits_mism == 1) {
    stop = false;
    plus.map_pos_mism(plus_codes, plus_planes, length, plane_words, true, stop, mates, true,
                      index1);
    if (stop) return;
    minus.map_pos_mism(minus_codes, minus_planes, length, plane_words, false, stop, mates, true,
                       index1);
  }
}

namespace {

void set_a_rich(Anchor& index1, Anchor& index2, bool value) {
  index1.a_rich = value;
  index2.a_rich = value;
}

// A read that is too short leaves mates without hits and so counts as unmapped.
void map_mate(const std::string& read, int64_t L, Mates& mates, Anchor& index1, Anchor& index2) {
  if (L >= Anchor::min_read_len) pair_reads_singles(read, L, mates, index1, index2);
}

}  // namespace

void pair_reads(uint64_t id, const std::string& read1, Stat& stat, int64_t L1, uint64_t first1,
                uint64_t second1, const std::string& read2, int64_t L2, uint64_t first2,
                uint64_t second2, Anchor& index1, Anchor& index2) {
  Mates mates1, mates2;
  set_a_rich(index1, index2, false);
  map_mate(read1, L1, mates1, index1, index2);
  set_a_rich(index1, index2, true);
  map_mate(read2, L2, mates2, index1, index2);
  if (index1.four_strands) {
    // The other strand type adds to the same record, where a better hit replaces the old one and
    // an equal one makes the mate ambiguous.
    if (mates1.hits < 2) {
      set_a_rich(index1, index2, true);
      map_mate(read1, L1, mates1, index1, index2);
    }
    if (mates2.hits < 2) {
      set_a_rich(index1, index2, false);
      map_mate(read2, L2, mates2, index1, index2);
    }
  }
  set_a_rich(index1, index2, false);
  print_pairs(index1, id, read1, L1, first1, second1, mates1, read2, L2, first2, second2, mates2,
              stat);
}

void print_pairs(Anchor& index1, uint64_t id, const std::string& read1, int64_t L1, uint64_t first1,
                 uint64_t second1, const Mates& mates1, const std::string& read2, int64_t L2,
                 uint64_t first2, uint64_t second2, const Mates& mates2, Stat& stat) {
  const uint16_t c1 = mates1.hits, c2 = mates2.hits;
  if (c1 != 1 || c2 != 1) {
    if ((c1 == 1 && c2 == 0) || (c1 == 0 && c2 == 1))
      ++stat.broken_unmapped;
    else if (c1 == 1 || c2 == 1)
      ++stat.broken_ambiguous;
    else if (c1 == 0 && c2 == 0)
      ++stat.both_unmapped;
    else
      ++stat.ambiguous;
    // Either mate may be the unique one; print_singles writes nothing for a mate whose hit count
    // is not 1.
    print_singles(index1, index1.out_single_mates, id, read1, first1, second1, mates1,
                  static_cast<uint64_t>(L1));
    print_singles(index1, index1.out_single_mates, id, read2, first2, second2, mates2,
                  static_cast<uint64_t>(L2));
    return;
  }
  const size_t ref1 = index1.reference_of(mates1.pos), ref2 = index1.reference_of(mates2.pos);
  if (ref1 != ref2) {
    ++stat.diff_chrom;
    return;
  }
  // Hit positions run through the concatenated references: with a reference starting at 3000, 3100
  // becomes 100.
  const int64_t p1 = mates1.pos - static_cast<int64_t>(index1.chrom_starts[ref1]);
  const int64_t p2 = mates2.pos - static_cast<int64_t>(index1.chrom_starts[ref2]);
  const char s1 = mates1.strand, s2 = mates2.strand;
  // The distance runs between the mates' leftmost bases, '-' mate less '+' mate: '+' at 100 and
  // '-' at 300 give 200.
  int64_t insert;
  if (s1 == '+' && s2 == '-') {
    insert = p2 - p1;
  } else if (s1 == '-' && s2 == '+') {
    insert = p1 - p2;
  } else {
    ++stat.wrong_orientation;
    return;
  }
  if (mates1.hit_a_rich) insert = -insert;
  if (insert < index1.min_insert || insert > index1.max_insert) {
    ++stat.wrong_insert;
    return;
  }
  ++stat.unique;
  // Each mate's adjusted position takes the number of its own strand.
  auto adjusted = [](int64_t p, uint64_t number) {
    // A number larger than the position would lead below zero, so it is ignored: 5 turns 100 into
    // 95, 120 leaves it at 100.
    return number <= static_cast<uint64_t>(p) ? p - static_cast<int64_t>(number) : p;
  };
  const int64_t adjusted1 = adjusted(p1, s1 == '+' ? first1 : second1);
  // Mate 2 lies on the strand opposite to s1, hence the swapped choice.
  const int64_t adjusted2 = adjusted(p2, s1 == '+' ? second2 : first2);
  std::string text1 = read1, text2 = read2;
  char strand = s1;
  // Texts and strand turn together, so a mate 1 hit on '+' is written as '-', while positions and
  // mismatch counts stay as mapped.
  if (mates1.hit_a_rich) {
    Anchor::read_rev_complement(text1, static_cast<uint64_t>(L1));
    Anchor::read_rev_complement(text2, static_cast<uint64_t>(L2));
    ++stat.first_a_rich;
    strand = s1 == '+' ? '-' : '+';
  }
  index1.out_results.write_line(std::to_string(id) + "\t" + text1 + "\t" + text2 + "\t" +
                                index1.chrom_names[static_cast<uint32_t>(ref1)] + "\t" + strand +
                                "\t" + std::to_string(p1) + "\t" + std::to_string(p2) + "\t" +
                                std::to_string(mates1.mism) + "\t" + std::to_string(mates2.mism) +
                                "\t" + std::to_string(adjusted1) + "\t" +
                                std::to_string(adjusted2));
}

}  // namespace peko_bw

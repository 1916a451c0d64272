// Hit evaluation: folding a verified hit into a read's Mates record,
// verifying every row of a search interval, and the first-bits mismatch
// search, which allows one substitution within a read's first bases.
#include <algorithm>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

// Rows of a search interval become text positions, which are checked against the reference bounds
// and the read's planes and then folded into a Mates record holding the best hit and the number of
// ties at its mismatch count. The mismatch search does this twice: first for the read's first
// bases in a record of its own, then for the whole read at the one placement that survives. The
// stop flag runs by reference through all of it: a tie that settles the read as ambiguous raises
// it, and a better hit lowers it again.
void Anchor::update_singles(Mates& mates, char strand, int64_t pos, uint32_t mism, bool& stop,
                            bool stop_at_one) const {
  auto take = [&] {
    mates.pos = pos;
    mates.strand = strand;
    mates.mism = mism;
    mates.hits = 1;
    mates.hit_a_rich = a_rich;
    stop = false;
  };
  if (mates.hits == 0) {
    take();
  } else if (mates.pos == pos && mates.strand == strand && mates.hit_a_rich == a_rich) {
    // the same hit found again by another search
  } else if (mism < mates.mism) {
    take();
  } else if (mism == mates.mism) {
    // The count saturates at UINT16_MAX, since wrapping to 0 would make the record look empty.
    if (mates.hits < UINT16_MAX) ++mates.hits;
    if (mism == 0 || (mism == 1 && stop_at_one)) stop = true;
  }
}

size_t Anchor::reference_of(int64_t pos) const {
  // upper_bound finds the first start beyond pos, so the reference before it holds pos: with
  // starts 0, 100 and 250, position 100 gives index 1.
  auto after =
      std::upper_bound(chrom_starts.begin(), chrom_starts.end(), static_cast<uint64_t>(pos));
  return after == chrom_starts.begin() ? 0 : static_cast<size_t>(after - chrom_starts.begin() - 1);
}

bool Anchor::inside_reference(int64_t p, uint64_t L) const {
  // The sign is tested before the cast; a negative p, which find_gen_pos can return, would
  // otherwise become a huge unsigned value.
  if (p < 0 || static_cast<uint64_t>(p) + L > genome_len) return false;
  const size_t i = reference_of(p);
  return static_cast<uint64_t>(p) + L <= chrom_starts[i] + chrom_sizes[i];
}

void Anchor::map_pos(uint64_t sp, uint64_t ep, PlaneView read, uint64_t L, bool strand, bool& stop,
                     int64_t rem, Mates& mates, bool stop_at_one, const Anchor& index1) const {
  // Both ends are inclusive, so sp == ep is one row; an interval with too many rows is dropped
  // whole, not sampled.
  if (sp > ep || ep + 1 - sp > max_verified_rows) return;
  for (uint64_t row = sp; row <= ep; ++row) {
    if (get_ns_lmer(row) == 0) {
      // The start may be the genome's first base; a read running over the
      // end of its reference into the next one is no hit.
      const int64_t p = find_gen_pos(row, rem);
      uint64_t count;
      if (inside_reference(p, L) && verify(L, p, read, strand, count, index1))
        update_singles(mates, strand ? '+' : '-', p, static_cast<uint32_t>(count), stop,
                       stop_at_one);
    }
    if (stop) break;
  }
}

void Anchor::map_pos_mism(const std::vector<uint64_t>& codes, PlaneView read, uint64_t L,
                          size_t plane_words, bool strand, bool& stop, Mates& mates,
                          bool stop_at_one, const Anchor& index1) const {
  const uint64_t F = std::min<uint64_t>(index1.first_bits_len, L);
  // The region of the read's first F bases: the top of the '+' codes and
  // planes, the bottom of the reverse complement's.
  const uint64_t shift = strand ? L - F : 0;
  std::array<uint64_t, 2> region{};
  region[0] = extract_bits(codes, 2 * shift, std::min<uint64_t>(64, 2 * F));
  // Two bits per base: F = 40 puts 64 bits in the first word and 16 in the second.
  if (F > 32) region[1] = extract_bits(codes, 2 * shift + 64, 2 * F - 64);
  std::vector<uint64_t> ta(read.ta, read.ta + plane_words), cg(read.cg, read.cg + plane_words),
      ns(read.ns, read.ns + plane_words);
  const uint64_t region_ta = extract_bits(ta, shift, F), region_cg = extract_bits(cg, shift, F),
                 region_ns = extract_bits(ns, shift, F);
  // The view points at these three local words, so it is valid only during this call and holds at
  // most 64 bases.
  const PlaneView region_planes{&region_ta, &region_cg, &region_ns};
  const std::vector<uint64_t> region_codes(region.begin(), region.end());

  auto search = [&](const std::array<uint64_t, 2>& c, uint64_t& sp, uint64_t& ep, int64_t& rem) {
    if (F <= 32)
      align_linear(c[0], sp, ep, static_cast<int64_t>(F), rem);
    else
      align_linear_seed(std::vector<uint64_t>(c.begin(), c.end()), sp, ep, static_cast<int64_t>(F),
                        rem, 0);
  };

  uint64_t sp, ep;
  int64_t rem;
  if (F <= 32)
    align_linear(region[0], sp, ep, static_cast<int64_t>(F), rem);
  else
    align_linear(region_codes, sp, ep, static_cast<int64_t>(F), rem, 0);

  Mates local;
  bool ended = false;
  // Only the F - rem bases the exact search consumed are varied: F = 32 with rem = 20 tries k from
  // 0 to 11.
  for (int64_t k = 0; k < static_cast<int64_t>(F) - rem && !ended; ++k) {
    std::array<std::array<uint64_t, 2>, 2> variants;
    const int count = get_all_backtrace(region, variants, static_cast<uint64_t>(k), strand);
    for (int v = 0; v < count && !ended; ++v) {
      uint64_t vsp, vep;
      int64_t n;
      search(variants[v], vsp, vep, n);
      if (vsp == vep) {
        // With allow_c_to_t set, a single row is recorded as one mismatch without verification
        // here; the whole read is still verified below.
        if (allow_c_to_t != 0)
          update_singles(local, strand ? '+' : '-', find_gen_pos(vsp, n), 1, stop, stop_at_one);
        else
          map_pos(vsp, vep, region_planes, F, strand, stop, n, local, true, index1);
      } else if (vsp < vep) {
        if (allow_c_to_t == 1)
          stop = true;
        else
          map_pos(vsp, vep, region_planes, F, strand, stop, n, local, true, index1);
      }
      if (stop) ended = true;
    }
  }
  if (ended) {
    // When the region is the whole read, the ambiguity is final and recorded as two hits;
    // otherwise mates stays untouched and only stop tells the caller.
    if (F == L) {
      mates.hits = 2;
      mates.mism = 1;
    }
    return;
  }
  if (local.hits != 1) return;
  // On the reverse strand the region lies at the right end of the placement: L = 100, F = 40 and a
  // region at 1060 put the read at 1000.
  const int64_t placement = strand ? local.pos : local.pos - static_cast<int64_t>(L - F);
  if (!inside_reference(placement, L)) return;
  uint64_t c;
  if (verify(L, placement, read, strand, c, index1))
    update_singles(mates, strand ? '+' : '-', placement, static_cast<uint32_t>(c), stop,
                   stop_at_one);
}

}  // namespace peko_bw

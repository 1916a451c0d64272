// Verification of a candidate placement against the unconverted genome,
// which index 1 keeps as two bit planes (ta: C or T, cg: C or G), under the
// bisulfite matching rules; and the backward-search steps of the drivers:
// seeded from the 12-base seed table over one code word or over several.
#include <bit>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

namespace {

// n (1..64) bits of a genome plane from position q, the first position in
// the highest bit; bits past the plane read as 0.
uint64_t genome_bits(const std::vector<uint64_t>& plane, uint64_t q, uint64_t n,
                     const std::array<uint64_t, 65>& mask) {
  const uint64_t w = q >> 6;
  const uint64_t r = 64 - (q & 63);
  const uint64_t word = w < plane.size() ? plane[w] & mask[r] : 0;
  if (r >= n) return word >> (r - n);
  const uint64_t next = w + 1 < plane.size() ? plane[w + 1] : 0;
  return ((word << (64 - r)) | (next >> r)) >> (64 - n);
}

inline uint64_t count_bits(uint64_t x) { return static_cast<uint64_t>(std::popcount(x)); }

}  // namespace

void Anchor::convert_gen_mer(const std::vector<uint64_t>& plane, std::vector<uint64_t>& out,
                             int64_t p, uint64_t L, const Anchor& index1) const {
  if (p < 0 || static_cast<uint64_t>(p) >= index1.genome_len)
    throw PekoFailure("ERROR reading from ta-genome: pos index is out of boundary");
  const size_t words = (L + 63) / 64;
  out.assign(words, 0);
  for (size_t j = 0; j < words; ++j) {
    const uint64_t n = std::min<uint64_t>(64, L - 64 * j);
    const uint64_t q = static_cast<uint64_t>(p) + L - 64 * j - n;
    out[j] = genome_bits(plane, q, n, mask);
  }
}

int Anchor::cg_match(uint64_t L, int64_t p, PlaneView read, std::vector<uint64_t>& mismatches,
                     bool strand, bool& exceeded, const Anchor& index1) const {
  std::vector<uint64_t> gc;
  convert_gen_mer(index1.cg_genome, gc, p, L, index1);
  mismatches.resize(gc.size(), 0);
  const bool c_to_t = c_to_t_rule(strand);
  uint64_t sum = 0;
  for (size_t j = 0; j < gc.size(); ++j) {
    const uint64_t rt = read.ta[j], rc = read.cg[j], g = gc[j];
    // A genome C or G under a read A (C-to-T) or a read T (G-to-A).
    uint64_t term = c_to_t ? g & ~rt & ~rc : g & rt & ~rc;
    // A read C or G on a genome A or T; -C lets the converted letter pass.
    if (allow_c_to_t == 0)
      term |= rc & ~g;
    else
      term |= c_to_t ? ~rt & rc & ~g : rt & rc & ~g;
    mismatches[j] |= term | read.ns[j];
    sum += count_bits(mismatches[j]);
    if (sum > static_cast<uint64_t>(non_bs_mism)) {
      exceeded = true;
      break;
    }
  }
  return static_cast<int>(sum);
}

void Anchor::ta_match(uint64_t L, int64_t p, PlaneView read, std::vector<uint64_t>& mismatches,
                      uint64_t& count, const Anchor& index1) const {
  std::vector<uint64_t> gt;
  convert_gen_mer(index1.ta_genome, gt, p, L, index1);
  mismatches.resize(gt.size(), 0);
  count = 0;
  for (size_t j = 0; j < gt.size(); ++j) {
    mismatches[j] |= read.ns[j] | (read.ta[j] ^ gt[j]);
    count += count_bits(mismatches[j]);
    if (count > static_cast<uint64_t>(non_bs_mism)) break;
  }
}

bool Anchor::verify(uint64_t L, int64_t p, PlaneView read, bool strand, uint64_t& count,
                    const Anchor& index1) const {
  std::vector<uint64_t> mismatches;
  bool exceeded = false;
  int c1 = cg_match(L, p, read, mismatches, strand, exceeded, index1);
  if (c1 > non_bs_mism) return false;
  ta_match(L, p, read, mismatches, count, index1);
  return count <= static_cast<uint64_t>(non_bs_mism);
}

void Anchor::align_linear(uint64_t codes, uint64_t& sp, uint64_t& ep, int64_t L,
                          int64_t& rem) const {
  retreive_seed(codes & table_seed_mask, sp, ep);
  int64_t n = L - static_cast<int64_t>(table_seed_len);
  codes >>= 2 * table_seed_len;
  while (sp <= ep && n > 0) {
    --n;
    step(codes & 3, sp, ep);
    codes >>= 2;
  }
  rem = n;
}

void Anchor::fill_ta_rest(std::vector<uint64_t>& codes, std::vector<int64_t>& counts, size_t& next,
                          int64_t& window_count, uint64_t& window, size_t words) const {
  int64_t free_bits = 64 - 2 * window_count;
  while (free_bits > 0 && next < words) {
    window |= codes[next] << (2 * window_count);
    if (2 * counts[next] <= free_bits) {
      window_count += counts[next];
      free_bits -= 2 * counts[next];
      codes[next] = 2 * counts[next] >= 64 ? 0 : codes[next] >> (2 * counts[next]);
      counts[next] = 0;
      ++next;
    } else {
      window_count += free_bits / 2;
      codes[next] >>= free_bits;
      counts[next] -= free_bits / 2;
      free_bits = 0;
    }
  }
}

namespace {

// The search window over a multi-word code list: up to 32 bases not yet
// consumed, the next one in the lowest two bits.
struct SearchWindow {
  std::vector<uint64_t> codes;
  std::vector<int64_t> counts;  // bases of each word not yet moved into the window
  size_t next = 0;
  uint64_t window = 0;
  int64_t window_count = 0;
  int64_t left = 0;  // bases still to process

  SearchWindow(std::vector<uint64_t> c, int64_t L, uint64_t start_bits) : codes(std::move(c)) {
    const size_t words = (static_cast<uint64_t>(L) + 31) / 32;
    codes.resize(std::max(codes.size(), words), 0);
    counts.assign(codes.size(), 0);
    for (size_t j = 0; j < words; ++j) counts[j] = j + 1 < words ? 32 : L - 32 * int64_t(j);
    const size_t w = start_bits / 64;
    window = w < codes.size() ? codes[w] >> (start_bits % 64) : 0;
    window_count = w < codes.size() ? counts[w] - static_cast<int64_t>(start_bits % 64) / 2 : 0;
    if (w < counts.size()) counts[w] = 0;
    next = w + 1;
    codes.resize(words);
    counts.resize(words);
    left = L - static_cast<int64_t>(start_bits / 2);
  }
  void consume(int64_t bases) {
    window_count -= bases;
    left -= bases;
    window = bases >= 32 ? 0 : window >> (2 * bases);
  }
};

}  // namespace

void Anchor::align_linear(std::vector<uint64_t> codes, uint64_t& sp, uint64_t& ep, int64_t L,
                          int64_t& rem, uint64_t start_bits) const {
  SearchWindow s(std::move(codes), L, start_bits);
  if (s.window_count < 12)
    fill_ta_rest(s.codes, s.counts, s.next, s.window_count, s.window, s.codes.size());
  retreive_seed(s.window & table_seed_mask, sp, ep);
  s.consume(static_cast<int64_t>(table_seed_len));
  uint64_t last_sp = 0, last_ep = 0;
  while (true) {
    if (ep > sp && s.window_count > 0) {
      int64_t consumed = 0;
      uint64_t w = s.window;
      while (ep > sp && consumed < s.window_count) {
        const uint64_t c = w & 3;
        w >>= 2;
        ++consumed;
        if (step(c, sp, ep)) {
          last_sp = sp;
          last_ep = ep;
        }
      }
      s.consume(consumed);
    }
    if (ep > sp && s.left > 0) {
      if (s.window_count < 12)
        fill_ta_rest(s.codes, s.counts, s.next, s.window_count, s.window, s.codes.size());
      if (s.window_count == 0) break;
      continue;
    }
    break;
  }
  rem = s.left;
  if (sp > ep && L - static_cast<int64_t>(start_bits / 2) + 1 - s.left >=
                     static_cast<int64_t>(first_bits_len)) {
    sp = last_sp;
    ep = last_ep;
    rem += 1;
  }
}

void Anchor::align_linear_seed(std::vector<uint64_t> codes, uint64_t& sp, uint64_t& ep, int64_t L,
                               int64_t& rem, uint64_t start_bits) const {
  SearchWindow s(std::move(codes), L, start_bits);
  if (s.window_count < 12)
    fill_ta_rest(s.codes, s.counts, s.next, s.window_count, s.window, s.codes.size());
  retreive_seed(s.window & table_seed_mask, sp, ep);
  s.consume(static_cast<int64_t>(table_seed_len));
  while (sp <= ep && s.left > 0) {
    if (s.window_count < 12)
      fill_ta_rest(s.codes, s.counts, s.next, s.window_count, s.window, s.codes.size());
    if (s.window_count == 0) break;
    int64_t consumed = 0;
    uint64_t w = s.window;
    while (sp <= ep && consumed < s.window_count) {
      const uint64_t c = w & 3;
      w >>= 2;
      ++consumed;
      step(c, sp, ep);
    }
    s.consume(consumed);
  }
  rem = s.left;
}

int Anchor::get_all_backtrace(const std::array<uint64_t, 2>& codes,
                              std::array<std::array<uint64_t, 2>, 2>& variants, uint64_t k,
                              bool strand) const {
  const size_t word = k < 32 ? 0 : 1;
  const uint64_t shift = 2 * (k & 31);
  const uint64_t e = (codes[word] >> shift) & 3;
  // The two other letters of the index's alphabet: C-to-T has A, G, T and
  // G-to-A has A, C, T.
  static constexpr int kCtoT[4][2] = {{2, 3}, {-1, -1}, {0, 3}, {0, 2}};
  static constexpr int kGtoA[4][2] = {{1, 3}, {0, 3}, {-1, -1}, {0, 1}};
  const int(*table)[2] = c_to_t_rule(strand) ? kCtoT : kGtoA;
  if (table[e][0] < 0) return 0;
  for (int v = 0; v < 2; ++v) {
    variants[v] = codes;
    variants[v][word] =
        (codes[word] & ~(uint64_t{3} << shift)) | (static_cast<uint64_t>(table[e][v]) << shift);
  }
  return 2;
}

}  // namespace peko_bw

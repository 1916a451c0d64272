// Read-only queries on one loaded index: occurrence counts up to a BWT row,
// backward search, the last-to-first mapping, counts of sampled rows and
// the text position of a row through the sampled rows.
#include <bit>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

namespace {

inline uint64_t count_bits(uint64_t x) { return static_cast<uint64_t>(std::popcount(x)); }

}  // namespace

uint64_t Anchor::Occ(uint64_t c, const uint64_t* row) const {
  const uint64_t r = *row;
  const uint64_t w = r >> 5;
  const uint64_t k = r & 31;
  // The codes of the word's rows up to r, right-aligned; the zero bits
  // above them read as code 0 and are taken off again.
  uint64_t n = count_word(bwt_genome[w] >> (62 - 2 * k), c);
  if (c == 0) n -= 31 - k;
  if ((r & 63) >= 32) n += count_word(bwt_genome[w - 1], c);
  const uint64_t s = r >> superblock_log;
  if (s > 0) n += num_occ_sqr[s - 1][c];
  const uint64_t b = r >> block_log;
  if ((b & 63) != 0) n += num_occ[c][b - 1];
  // The sentinel is stored as code 0 in the BWT and counted nowhere else.
  if (c == 0 && b == primary_block && r >= primary_row) n -= 1;
  return n;
}

void Anchor::exact_match(uint64_t pattern, uint64_t& sp, uint64_t& ep, int32_t n, int64_t& pos,
                         uint64_t& out_sp, uint64_t& out_ep) const {
  if (sp >= ep || n <= 0) return;
  int32_t consumed = 0;
  while (sp < ep && consumed < n) {
    uint64_t c = pattern & 3;
    pattern >>= 2;
    ++consumed;
    if (step(c, sp, ep)) {
      out_sp = sp;
      out_ep = ep;
    }
  }
  pos -= consumed;
}

void Anchor::exact_match_seed(uint64_t pattern, uint64_t& sp, uint64_t& ep, int32_t n,
                              int64_t& pos) const {
  if (sp > ep || n <= 0) return;
  int32_t consumed = 0;
  while (sp <= ep && consumed < n) {
    uint64_t c = pattern & 3;
    pattern >>= 2;
    ++consumed;
    step(c, sp, ep);
  }
  pos -= consumed;
}

void Anchor::lf_map(uint64_t& r) const {
  uint64_t c = get_bwt_char(&r);
  r = occ(c, r) + char_start[c] - 1;
  if (r > genome_len) damaged_counts();
}

void Anchor::damaged_counts() const {
  throw PekoFailure("\nERROR: the occurrence counts of the index in " + index_dir +
                    " lead outside the BWT; the index is damaged");
}

uint64_t Anchor::get_bwt_char(const uint64_t* row) const {
  const uint64_t r = *row;
  if ((2 * r) / 64 >= bwt_words) return 0;
  return (bwt_genome[r >> 5] >> (62 - 2 * (r & 31))) & 3;
}

uint64_t Anchor::get_bwt_lmer(uint64_t w, uint64_t b, uint64_t c) const {
  if (b == 0) return 0;
  uint64_t x = bwt_genome[w] >> (64 - b);
  uint64_t n = count_word(x, c);
  if (c == 0) n -= (64 - b) / 2;
  return n;
}

uint64_t Anchor::pos_Occ(const uint64_t& r) const {
  uint64_t n = count_bits(bwt_marked[r >> 6] >> (63 - (r & 63)));
  if ((r >> superblock_log) > 0) n += pos_num_sqr[(r >> superblock_log) - 1];
  if (((r >> block_log) & 63) != 0) n += pos_num_occ[(r >> block_log) - 1];
  return n;
}

uint64_t Anchor::get_pos_lmer(const uint64_t& w, uint64_t b) const {
  if (b == 0) return 0;
  return count_bits(bwt_marked[w] >> (64 - b));
}

uint64_t Anchor::get_marked_char(const uint64_t* row) const {
  const uint64_t r = *row;
  if (r > genome_len) return 0;
  return (bwt_marked[r >> 6] >> (63 - (r & 63))) & 1;
}

uint64_t Anchor::get_ns_lmer(uint64_t r) const {
  if (r > genome_len) return 0;
  return (ns_genome[r >> 6] >> (63 - (r & 63))) & 1;
}

int64_t Anchor::find_gen_pos(uint64_t r, int64_t d) const {
  // Row 0 is the sentinel suffix, which starts after the last base.
  if (r == 0) return static_cast<int64_t>(genome_len) - d;
  if (STEP == 1) return static_cast<int64_t>(pos_indices[r - 1]) - d;
  int64_t steps = 0;
  // Text position 0 is sampled, so the walk ends within STEP rows; the
  // bound keeps a damaged index from looping.
  while (get_marked_char(&r) == 0 && steps <= static_cast<int64_t>(genome_len)) {
    lf_map(r);
    ++steps;
  }
  uint64_t rank = pos_Occ(r);
  if (rank == 0 || rank > pos_indices.size()) return -1 - d - static_cast<int64_t>(genome_len);
  return static_cast<int64_t>(pos_indices[rank - 1]) + steps - d;
}

}  // namespace peko_bw

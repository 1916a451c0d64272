// BWT rows as the sorted suffixes stream in: the character before each
// suffix, its N flag and marked flag, running counts per block of 64 rows
// and per super-block of 4096 rows, and the text positions of marked rows,
// all written through fixed buffers.
#include "peko/pekodex/anchor.hpp"

#include <algorithm>

namespace pekodex {

void Anchor::flash_genome(IndexOutput& out, const LargeVector<uint64_t>& words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out.put_u64(words[i]);
}

void Anchor::flash_bwt() {
  for (uint64_t i = 0; i < buffer_word; ++i) bwt_out.put_u64(bwt_buffer[i]);
}

// Both planes hold one bit per row, 32 rows to a word, so they share buffer_word with the 2-bit
// codes; the caller resets it only after flash_bwt and this have both run.
void Anchor::flash_marked_ns() {
  for (uint64_t i = 0; i < buffer_word; ++i) ns_out.put_u32(ns_buffer[i]);
  for (uint64_t i = 0; i < buffer_word; ++i) bwt_marked_out.put_u32(marked_buffer[i]);
}

void Anchor::flash_num_occ(uint64_t blocks) {
  for (uint32_t count : superblock_counts) nosqr_out.put_u32(count);
  for (uint64_t j = 0; j < blocks; ++j)
    for (uint16_t count : num_occ[j]) no_out.put_u16(count);
  pos_num_sqr_out.put_u32(pos_superblock_count);
  for (uint64_t j = 0; j < blocks; ++j) pos_num_occ_out.put_u16(pos_num_occ[j]);
}

void Anchor::flash_positions() {
  for (uint32_t i = 0; i < pos_count; ++i) pos_ind_out.put_u32(pos_buffer[i]);
  pos_count = 0;
}

// True if any of the 24 bits of ns_genome from p on is set. With p % 64 = 50, 14 bits come from
// word w and the rest from the top of the next word; the length test also keeps the shift by 64 -
// bit below 64.
bool Anchor::has_ns_window(uint64_t p) const {
  const uint64_t w = p / 64;
  const uint64_t bit = p % 64;
  uint64_t bits = ns_genome[w] << bit;
  if (64 - bit < kNsWindow && w + 1 < ta_size) bits |= ns_genome[w + 1] >> (64 - bit);
  return (bits >> (64 - kNsWindow)) != 0;
}

// Row 0 is the empty suffix, so its character is the last base of the genome. This must run before
// update_bwt, which continues from row 1.
void Anchor::start_bwt() {
  const uint64_t c = get_char(genome_length - 1);
  bwt_buffer[0] = c;
  superblock_counts[c] += 1;
  num_occ[0][c] += 1;
  bwt_row = 1;
}

// Turns per-block tallies into inclusive running counts: superblock_counts become totals since row
// 0, num_occ totals since the super-block's start. With 1000 of a code in the first super-block
// and 1100 in the second, the second entry is 2100. Block sums reach at most 4096, so 16 bits hold
// them.
void Anchor::close_superblock(uint64_t blocks) {
  for (int c = 0; c < 4; ++c) {
    base_totals[c] += superblock_counts[c];
    superblock_counts[c] = static_cast<uint32_t>(base_totals[c]);
  }
  for (uint64_t j = 1; j < kBlockRows; ++j)
    for (int c = 0; c < 4; ++c) num_occ[j][c] += num_occ[j - 1][c];
  pos_total += pos_superblock_count;
  pos_superblock_count = pos_total;
  for (uint64_t j = 1; j < kBlockRows; ++j) pos_num_occ[j] += pos_num_occ[j - 1];
  flash_num_occ(blocks);
  std::fill(num_occ.begin(), num_occ.end(), std::array<uint16_t, 4>{0, 0, 0, 0});
  superblock_counts.fill(0);
  pos_superblock_count = 0;
  std::fill(pos_num_occ.begin(), pos_num_occ.end(), 0);
}

void Anchor::update_bwt(uint32_t offset) {
  // With step_shift 4 the mask is 15, so positions 0, 16, 32 and so on are marked.
  const uint64_t sample_mask = (uint64_t{1} << step_shift) - 1;
  constexpr uint64_t kAhead = 16;
  const uint64_t rows = comp_indices.size();
  for (uint64_t k = 0; k < rows; ++k) {
    if (k + kAhead < rows) {
      // The rows' positions are scattered over the genome: load ahead.
      const uint64_t ahead = bucket_indices[offset + comp_indices[k + kAhead]];
      __builtin_prefetch(&ns_genome[ahead >> 6]);
      __builtin_prefetch(&full_genome[(ahead - (ahead > 0)) >> 5]);
    }
    // comp_indices holds places within the batch in sorted order; offset is where the batch begins
    // in bucket_indices.
    const uint64_t p = bucket_indices[offset + comp_indices[k]];
    const uint64_t w = buffer_word;
    const uint64_t block = (bwt_row % kSuperblockRows) / kBlockRows;
    ns_buffer[w] <<= 1;
    marked_buffer[w] <<= 1;
    if (has_ns_window(p)) ns_buffer[w] |= 1;
    bool marked;
    if (p > 0) {
      const uint64_t c = get_char(p - 1);
      bwt_buffer[w] = (bwt_buffer[w] << 2) | c;
      superblock_counts[c] += 1;
      num_occ[block][c] += 1;
      marked = (p & sample_mask) == 0;
    } else {
      // The primary row: its character does not exist and is not counted.
      bwt_buffer[w] <<= 2;
      primary_row = bwt_row;
      marked = true;
    }
    if (marked) {
      pos_buffer[pos_count++] = static_cast<uint32_t>(p);
      marked_total += 1;
      marked_buffer[w] |= 1;
      pos_num_occ[block] += 1;
      pos_superblock_count += 1;
    }
    bwt_row += 1;
    // Must happen before the next row, whose block index wraps to 0 and would add to the finished
    // super-block's counts.
    if (bwt_row % kSuperblockRows == 0) close_superblock(kBlockRows);
    if (bwt_row % 32 == 0) {
      buffer_word += 1;
      if (buffer_word == kBufferWords) {
        flash_bwt();
        flash_marked_ns();
        std::fill(ns_buffer.begin(), ns_buffer.end(), 0);
        std::fill(marked_buffer.begin(), marked_buffer.end(), 0);
        buffer_word = 0;
      }
    }
    if (pos_count == kPosBufferEntries) flash_positions();
  }
}

void Anchor::finish_update_bwt() {
  const uint64_t rows = bwt_row;
  // Only blocks that hold rows are written: 4160 rows leave 64 in the last super-block, and (4159
  // % 4096) / 64 + 1 gives 1 block.
  if (rows % kSuperblockRows != 0)
    close_superblock(((rows - 1) % kSuperblockRows) / kBlockRows + 1);
  // Rows enter from the low end, so a partial word is moved up to put its first row in the top
  // bits, as in full words. With 5 rows left the shifts are 54 and 27.
  if (rows % 32 != 0) {
    const uint64_t w = buffer_word;
    bwt_buffer[w] <<= 64 - 2 * (rows % 32);
    ns_buffer[w] <<= 32 - (rows % 32);
    marked_buffer[w] <<= 32 - (rows % 32);
    buffer_word += 1;
  }
  if (buffer_word != 0) {
    flash_bwt();
    flash_marked_ns();
    buffer_word = 0;
  }
  flash_positions();
  bwt_out.put_u64(0);
  ns_out.put_u32(0);
  bwt_marked_out.put_u32(0);
}

}  // namespace pekodex

/*
 * Sizes, resets and frees the working storage of one alignment worker. Allocation takes its
 * lengths from the run settings and ends in the same per-read reset that the per-block reset uses.
 * The resets set counts to zero and empty texts and sets but leave the sized arrays at their
 * lengths, so a slot must be allocated before a search indexes it.
 */
#include "vorn/core/thread_slots.hpp"

#include <algorithm>

namespace vorn {

// A query_size of 100 and a gap_band of 2 give 100 + 3 * 2 + 4 = 110. A negative band counts as 0
// and a query size below 1 as 1, so the result is at least 5.
std::size_t slot_row_capacity(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  const int64_t band = std::max<int64_t>(s.gap_band, 0);
  return static_cast<std::size_t>(std::max<int64_t>(s.query_size, 1) + 3 * band + 4);
}

// Old entries are overwritten, not kept. The string lists of the hits are not touched here;
// clear_read_state empties them.
void resize_hit_list(ThreadSlot& slot, const RunSettings& run_settings) {
  const std::size_t h = static_cast<std::size_t>(std::max(run_settings.max_best_hits, 0)) + 1;
  slot.hit_active.assign(h, 1);
  slot.hit_query_start.assign(h, 0);
  slot.hit_query_end.assign(h, 0);
  slot.hit_ref_start.assign(h, 0);
  slot.hit_ref_end.assign(h, 0);
  slot.hit_ref_index.assign(h, 0);
  slot.hit_gaps.assign(h, 0);
  slot.hit_aligned_length.assign(h, 0);
  slot.hit_identities.assign(h, 0);
  slot.hit_score.assign(h, 0);
  slot.hit_read_index.assign(h, 0);
  slot.hit_strand.assign(h, 0);
  slot.hit_read_length.assign(h, 0);
  slot.hit_spliced_used.assign(h, 0);
  slot.hit_count = 0;
}

void allocate_thread_slot(ThreadSlot& slot, const RunSettings& run_settings,
                          std::size_t reference_entries) {
  const RunSettings& s = run_settings;
  resize_hit_list(slot, s);
  const std::size_t n = slot_row_capacity(s);
  slot.row_capacity = n;
  for (std::vector<uint8_t>* row : {&slot.read_sequence_copy, &slot.read_copy_a, &slot.read_copy_b,
                                    &slot.read_copy_c, &slot.read_copy_d, &slot.read_copy_e})
    row->assign(n, 0);
  slot.read_work.assign(n, 0);
  slot.pst_word_codes.assign(n, 0);
  // One word holds 32 codes: 110 positions give 110 / 32 + 2 = 5 words, which covers the partly
  // filled last one.
  slot.packed_read.assign(n / 32 + 2, 0);
  const std::size_t band = static_cast<std::size_t>(std::max(s.gap_band, 0));
  slot.band_mask_words = n / 64 + 2;
  slot.band_masks.assign((2 * band + 2) * slot.band_mask_words, 0);
  slot.band_counters.assign(2 * band + 1, 0);
  slot.segment_diagonals.assign(n, 0);
  slot.segment_lengths.assign(n, 0);
  // A default record starts and ends at -1, which no stored hit can equal, since hit coordinates
  // are unsigned.
  slot.span_plus.assign(reference_entries + 1, SpanRecord{});
  slot.span_minus.assign(reference_entries + 1, SpanRecord{});
  slot.identity_threshold = s.min_length != 0 ? s.min_length : static_cast<int32_t>(s.seed_weight);
  slot.best_score = 0;
  slot.read_mark_a = 0;
  slot.candidate_sequence = 0;
  slot.hit_found = 0;
  slot.reads_done = 0;
  slot.hit_weight = 0;
  slot.aligned_bases = 0;
  slot.unchanged_reads = 0;
  slot.failed = 0;
  slot.failure_text.clear();
  slot.log_text.clear();
  clear_read_state(slot);
  slot.output_text.clear();
  slot.spliced_text.clear();
  slot.focus_check_text.clear();
  slot.focus_check_qual_text.clear();
}

// The index and splice pointer are saved first because assigning a fresh slot resets them too.
void release_thread_slot(ThreadSlot& slot) {
  const int32_t index = slot.index;
  SpliceThread* const splice = slot.splice;
  slot = ThreadSlot{};
  slot.index = index;
  slot.splice = splice;
}

// Per-hit arrays keep stale values past hit_count. The set of extended starts is not emptied here:
// search_strand does that itself.
void clear_read_state(ThreadSlot& slot) {
  slot.hit_count = 0;
  slot.hit_found = 0;
  slot.hit_weight = 0;
  slot.best_score = 0;
  slot.read_mark_a = 0;
  slot.hit_cigar.clear();
  slot.hit_sam_middle.clear();
  slot.hit_alignment_text.clear();
  slot.hit_aligned_text_a.clear();
  slot.hit_aligned_text_b.clear();
  slot.visited_positions.clear();
  slot.position_sets.clear();
}

// Leaves reads_done and the failure flag and text as they are, so these carry over from block to
// block.
void clear_block_state(ThreadSlot& slot) {
  slot.candidate_sequence = 0;
  slot.output_text.clear();
  slot.spliced_text.clear();
  slot.focus_check_text.clear();
  slot.focus_check_qual_text.clear();
  slot.log_text.clear();
  clear_read_state(slot);
  slot.aligned_reads = 0;
}

}  // namespace vorn

// The per-thread working storage of the alignment workers.
//
// `thread_slots` holds one slot per worker thread (at most kMaxThreads).
// Slot t belongs to worker t while the workers run; the mapping driver
// sizes, reads and resets it only between blocks. Every slot is aligned to
// a cache line so that two workers never write the same line.
//
// A slot holds the hit list of the read being aligned (entry j of every
// per-hit array and string list belongs to hit j; coordinates 1-based and
// inclusive), the aligned rows of the extension, the report buffers and the
// counters that the driver merges after the join.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"

namespace vorn {

struct SpliceThread;

// Mark row values of the aligned rows.
inline constexpr uint8_t kMarkMismatch = 0;
inline constexpr uint8_t kMarkMatch = 1;
inline constexpr uint8_t kMarkGap = 255;

// A list of strings that keeps the room of its entries when it is emptied,
// so that refilling it for the next read allocates nothing once warm.
class StringList {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::string& operator[](std::size_t i) const { return items_[i]; }
  std::string& operator[](std::size_t i) { return items_[i]; }
  // A new, empty entry at the end.
  std::string& append() {
    if (count_ == items_.size()) items_.emplace_back();
    std::string& entry = items_[count_++];
    entry.clear();
    return entry;
  }
  void append(const std::string& text) { append() = text; }
  void clear() { count_ = 0; }
  // Keeps the first n entries (the others keep their room).
  void truncate(std::size_t n) { count_ = std::min(count_, n); }
  // Gives the room back.
  void release() {
    items_.clear();
    items_.shrink_to_fit();
    count_ = 0;
  }

 private:
  std::vector<std::string> items_;
  std::size_t count_ = 0;
};

// The containment record of the local-alignment filter, one per reference
// sequence and strand: the span of the kept hit and its index.
struct SpanRecord {
  int64_t start = -1;
  int64_t end = -1;
  int64_t hit = 0;
};

// A small set of 64-bit reference offsets (a read has few stored hits, so a
// flat list searched linearly beats a tree and allocates only when warm).
class OffsetSet {
 public:
  bool contains(uint64_t key) const {
    for (uint64_t k : keys_)
      if (k == key) return true;
    return false;
  }
  void insert(uint64_t key) {
    if (!contains(key)) keys_.push_back(key);
  }
  void clear() { keys_.clear(); }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<uint64_t> keys_;
};

// The candidate starts extended in the current strand search of a read. An
// extension depends only on the read as it stands, the start and what the
// read's earlier extensions stored, and a second one from the same start
// can store nothing that the first did not: the worker counts it and skips
// it. Open addressing with a stamp per entry, so that emptying the set for
// the next search costs nothing.
class StartSet {
 public:
  void clear() {
    count_ = 0;
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
  }
  // Adds `key`; false when it was in the set already.
  bool insert(uint64_t key) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
      if (stamps_[i] != stamp_) {
        stamps_[i] = stamp_;
        keys_[i] = key;
        ++count_;
        return true;
      }
      if (keys_[i] == key) return false;
    }
  }
  std::size_t size() const { return count_; }

 private:
  static std::size_t slot_of(uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<uint32_t> stamps = std::move(stamps_);
    const uint32_t stamp = stamp_;
    keys_.assign(std::max<std::size_t>(64, 2 * keys.size()), 0);
    stamps_.assign(keys_.size(), 0u);
    stamp_ = 1;
    count_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (stamps[i] == stamp) insert(keys[i]);
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> stamps_;
  uint32_t stamp_ = 1;
  std::size_t count_ = 0;
};

struct alignas(64) ThreadSlot {
  // The worker's number (the slot's place in ThreadSlots; the spliced
  // reports print it) and the worker's splice state in the run's splice
  // tables. Both are set when the slot is allocated.
  int32_t index = 0;
  SpliceThread* splice = nullptr;

  // Hit list of the current read (max_best_hits + 1 entries each).
  std::vector<int32_t> hit_active;
  std::vector<uint32_t> hit_query_start;
  std::vector<uint32_t> hit_query_end;
  std::vector<uint32_t> hit_ref_start;
  std::vector<uint32_t> hit_ref_end;
  std::vector<uint32_t> hit_ref_index;
  std::vector<int32_t> hit_gaps;
  std::vector<int32_t> hit_aligned_length;
  std::vector<int32_t> hit_identities;
  std::vector<uint32_t> hit_score;
  std::vector<int32_t> hit_read_index;
  std::vector<char> hit_strand;
  std::vector<uint32_t> hit_read_length;
  std::vector<int32_t> hit_spliced_used;
  StringList hit_cigar;
  StringList hit_sam_middle;
  StringList hit_alignment_text;
  StringList hit_aligned_text_a;
  StringList hit_aligned_text_b;

  // Per-read state of the extension.
  int32_t hit_count = 0;
  int32_t hit_found = 0;
  int32_t best_score = 0;
  double hit_weight = 0;
  int32_t read_mark_a = 0;
  int32_t candidate_sequence = 0;
  int32_t identity_threshold = 0;
  OffsetSet visited_positions;  // start and end offsets of the read's stored hits
  OffsetSet position_sets;      // candidate starts that already gave a stored hit
  StartSet extended_starts;     // candidate starts extended in the current strand search

  // Aligned rows and read copies: row_capacity bytes each.
  std::size_t row_capacity = 0;
  std::vector<uint8_t> read_sequence_copy;
  std::vector<uint8_t> read_copy_a;         // reference row
  std::vector<uint8_t> read_copy_b;         // query row
  std::vector<uint8_t> read_copy_c;         // mark row
  std::vector<uint8_t> read_copy_d;         // colour runs: decoded read bases
  std::vector<uint8_t> read_copy_e;         // colour runs: reference bases
  std::vector<int64_t> colour_ref_offsets;  // colour runs: reference offset per decoded column
  // Colour-space bisulfite runs: the bases of the read, in its loaded
  // orientation, as decoded for the candidate being extended (the read's
  // colours decoded along the reference, colour errors left out); empty
  // in other runs, whose reports take the read's bases from the read block.
  std::string candidate_read_bases;
  std::vector<int32_t> read_work;       // seed word code per word start
  std::vector<int32_t> pst_word_codes;  // PST word code per read position
  std::vector<uint64_t> packed_read;  // the read's 2-bit codes, 32 to a word, first in the top bits

  // Band table: 2 x gap_band + 2 rows of band_mask_words 64-bit words, row
  // gap_band + d the match bits of diagonal d (bit i for read column i), the
  // last one the extension's union of long match runs.
  std::vector<uint64_t> band_masks;
  std::size_t band_mask_words = 0;
  std::vector<int32_t> band_counters;
  // Chain of diagonal segments, in read order.
  std::vector<int32_t> segment_diagonals;
  std::vector<int32_t> segment_lengths;

  // Report buffers.
  std::string alignment_scratch;
  std::string gap_marks_query;
  std::string gap_marks_subject;
  std::string quality_text;
  std::string line_buffer;
  std::string report_buffer;
  std::string cigar_buffer;
  std::vector<std::size_t>
      sam_line_starts;  // where the current read's SAM lines begin in output_text

  // Worker values.
  uint32_t word_count = 0;
  int32_t word_end_margin = 0;
  int32_t spliced_state = 0;
  int32_t spliced_reported = 0;
  int32_t spliced_offsets = 0;  // focused runs: where the previous read's spliced report ended
  uint64_t reference_end_bound = 0;
  std::vector<SpanRecord> span_plus;
  std::vector<SpanRecord> span_minus;

  // Counters merged by the driver after the join.
  int32_t reported_count = 0;
  int32_t reads_done = 0;
  int32_t aligned_reads = 0;
  double aligned_bases = 0;
  int64_t seed_saturation = 0;
  int32_t hits_saturated_reads = 0;
  int32_t unchanged_reads = 0;
  // Set when a worker met a condition that must end the run; the driver
  // reports `failure_text` after the join.
  int32_t failed = 0;
  std::string failure_text;
  // Warnings for the log, written by the driver after the join.
  std::string log_text;

  // Reports of identical reads made with an earlier read of their chain,
  // held until the worker reaches them so output stays in input order.
  struct DeferredReport {
    uint32_t read = 0;
    std::string output;
    std::string focus_check;
    std::string focus_check_qual;
  };
  std::vector<DeferredReport> deferred_reports;

  // Output of the block, written by the driver in thread order.
  std::string output_text;
  std::string spliced_text;
  std::string focus_check_text;
  std::string focus_check_qual_text;
};

struct ThreadSlots {
  ThreadSlot slot[kMaxThreads];
};

// Sizes of the per-read buffers for the settings: the row room
// query_size + 3 x gap_band + 4.
std::size_t slot_row_capacity(const RunSettings& run_settings);

// Allocates the slot's hit list (max_best_hits + 1 entries, hit_active all
// 1), rows, band table and segment table for the settings and clears its
// per-read state. Reference-sequence records get `reference_entries` + 1
// entries. The slot keeps its index and splice state (core_context.hpp
// allocates a slot of a run with both).
void allocate_thread_slot(ThreadSlot& slot, const RunSettings& run_settings,
                          std::size_t reference_entries);

// Sizes only the slot's hit list again (after max_best_hits changed).
void resize_hit_list(ThreadSlot& slot, const RunSettings& run_settings);

// Frees what allocate_thread_slot gave the slot.
void release_thread_slot(ThreadSlot& slot);

// Empties the per-read state of slot t: hit list, strings, sets.
void clear_read_state(ThreadSlot& slot);

// Makes the slot ready for a new block of reads: its per-read state, its
// output texts and its aligned-read count start empty.
void clear_block_state(ThreadSlot& slot);

}  // namespace vorn

// pekodex: builds the BWT index file set of one bisulfite conversion of a
// reference. One Anchor holds the whole state of a run; its phases live in
// separate files: options and driver (anchor.cpp), genome reading
// (genome_reading.cpp), suffix sorting (suffix_sorting.cpp, first_entry.cpp),
// BWT rows and counts (bwt_construction.cpp), the information file
// (index_info.cpp) and the seed table (seed_table.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "peko/pekodex/index_output.hpp"
#include "peko/pekodex/large_allocator.hpp"

namespace pekodex {

// Prints the usage text.
void usage(std::ostream& out);

// Runs pekodex on a command line; returns the exit status.
int run_pekodex(int argc, char** argv, std::ostream& out);

class Anchor {
 public:
  // Sizes of the index layout.
  static constexpr uint64_t kBlockRows = 64;
  static constexpr uint64_t kSuperblockRows = 4096;
  static constexpr uint64_t kBufferWords = 1024;
  static constexpr uint64_t kPosBufferEntries = 65536;
  static constexpr uint32_t kLmerBits = 24;
  static constexpr uint32_t kLmerCodes = 1u << kLmerBits;
  // A converted genome has three letters (no C under -G 1, no G under
  // -G 2), so its 12-mers take only 3^12 of the 2^24 codes: they are
  // counted by their rank among those (their code read in base 3), in the
  // same order as the codes.
  static constexpr uint32_t kDenseCodes = 531441;
  static constexpr uint64_t kNsWindow = 24;
  static constexpr uint32_t kMinARun = 12;
  // The FASTA files are read in chunks of this size: small enough to stay in
  // the cache and to cost few page faults, large enough for few reads.
  static constexpr size_t kReadChunk = size_t{256} << 10;
  // A genome of at most this many bases keeps every row number and count
  // inside the 32-bit fields of the index files.
  static constexpr uint64_t kMaxGenomeLength = 0xFFFFFFFEull;

  struct DeferredGroup {
    size_t first;  // inclusive places in comp_indices
    size_t last;
    uint32_t level;
    uint32_t offset;
  };

  Anchor(int argc, char** argv, std::ostream& log);
  ~Anchor();
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  // The whole build after construction.
  void pekodext();
  // Used when a run fails: closes and removes every file this run wrote, so
  // that no partial index file is left behind and the index files of an
  // earlier build keep their bytes, and frees the genome arrays.
  void space_release();

  // --- options and driver (anchor.cpp)
  int parse_options(int argc, char** argv);
  void require_output_directory();
  void open_outputs();
  // The twelve outputs (ta.ta and cg.cg stay closed under -G 2).
  std::array<IndexOutput*, 12> outputs();
  // Closes every output and gives each its final name.
  void close_outputs();
  void write_planes();
  void sort_suffixes();

  // --- genome reading (genome_reading.cpp)
  void make_mask();
  void read_reference_list();
  void scan_references();
  void read_genome();
  uint64_t get_char(uint64_t i) const { return (full_genome[i >> 5] >> (62 - 2 * (i & 31))) & 3; }
  uint64_t base_or_a(uint64_t i) const { return i < genome_length ? get_char(i) : 0; }

  // The rank of a 12-mer code among the codes of the converted alphabet.
  uint32_t dense_code(uint64_t code) const {
    return dense_high[code >> (kLmerBits / 2)] + dense_low[code & (kHalfCodes - 1)];
  }
  void make_dense_codes();

  // --- suffix sorting (suffix_sorting.cpp)
  // Every sort reads these in its inner loops: they are defined here to be
  // inlined.
  uint64_t get_ta_lmer(uint64_t bit_position, uint64_t bit_count) const {
    const uint64_t w = bit_position >> 6;
    if (w >= full_size) return 0;
    const uint64_t w0 = full_genome[w];
    const uint64_t w1 = w + 1 < full_size ? full_genome[w + 1] : 0;
    const uint64_t r = 64 - (bit_position & 63);
    const uint64_t x = w0 & mask[r];
    uint64_t result;
    if (r < bit_count)
      result = (x << (bit_count - r)) | (w1 >> (64 - bit_count + r));
    else
      result = x >> (r - bit_count);
    return result & mask[bit_count];
  }
  uint64_t get_component(uint64_t position, uint64_t bits, uint64_t level, uint64_t& rest) const {
    const uint64_t bit_position = 2 * position + 64 * level;
    if ((bit_position >> 6) >= full_size) {
      rest = 0;
      return 0;
    }
    const uint64_t start = position + 32 * level;
    rest = start < genome_length ? genome_length - start : 0;
    return get_ta_lmer(bit_position, bits);
  }
  // A component that lies wholly inside the genome, starting `shift` bits
  // into packed word `word`.
  uint64_t whole_component(uint64_t word, uint64_t shift) const {
    return shift == 0 ? full_genome[word]
                      : (full_genome[word] << shift) | (full_genome[word + 1] >> (64 - shift));
  }
  void collect_ranges(uint32_t first, uint32_t last, uint32_t shift,
                      std::vector<std::pair<uint32_t, uint32_t>>& out_ranges,
                      std::vector<uint32_t>& sums, std::span<const uint32_t> counts) const;
  void collect_bucket_indices(uint32_t first_code, uint32_t last_code, uint32_t total);
  // Where the slots of each key of counts[first .. last] begin in a batch.
  static std::vector<uint32_t> slot_offsets(std::span<const uint32_t> counts, uint32_t first,
                                            uint32_t last);
  void collect_subbuckets(const std::vector<uint32_t>& sizes);
  void init_comp_indices(uint32_t first, uint32_t n);
  size_t partition_multikeys(size_t first, size_t last, uint32_t& count);
  size_t partition_multikeys(const std::vector<uint32_t>& keys, size_t first, size_t last,
                             uint32_t& count);
  void quick_multikeys(uint32_t level, size_t first, size_t last, uint32_t offset, uint32_t limit);
  // Sorts the batch of n suffixes from bucket_indices[offset] on.
  void sort_batch(uint32_t n, uint32_t offset);
  // Orders comp_indices[0 .. n) by components, equal ones in place order.
  void order_by_first_components(uint32_t n);
  void update_end_of_suffix(size_t& first, size_t last);
  void update_component(size_t first, size_t last, uint32_t& level, uint32_t offset);
  bool suffix_less(uint64_t p, uint64_t q, uint64_t level);
  void sort_deferred_groups();
  void sort_buckets();

  // Visits every text position in increasing order with its 12-mer code.
  // The codes are cut a word at a time from two adjacent packed words.
  template <class Visit>
  void scan_positions(Visit&& visit) const {
    const uint64_t* words = full_genome.data();
    for (uint64_t w = 0; 32 * w < genome_length; ++w) {
      const unsigned __int128 pair =
          (static_cast<unsigned __int128>(words[w]) << 64) | (w + 1 < full_size ? words[w + 1] : 0);
      const uint64_t end = std::min<uint64_t>(32, genome_length - 32 * w);
      for (uint64_t j = 0; j < end; ++j)
        visit(32 * w + j, static_cast<uint32_t>(pair >> (104 - 2 * j)) & (kLmerCodes - 1));
    }
  }

  // --- ranks of sampled suffixes (sample_ranks.cpp)
  static uint32_t choose_sample_period(uint64_t genome_length);
  void make_cover();
  uint64_t sample_id(uint64_t position) const {
    return (position >> period_shift) * cover_members.size() +
           cover_slot[position & (sample_period - 1)];
  }
  uint64_t sample_position(uint64_t id) const;
  int compare_sample_prefixes(uint64_t p, uint64_t q) const;
  void rank_samples();
  // The order of two suffixes that agree on at least sample_period bases;
  // the sorts of repeats call it in their inner loops.
  bool rank_less(uint64_t p, uint64_t q) {
    if (sample_ranks.empty()) rank_samples();
    ++rank_comparisons;
    const uint64_t period_mask = sample_period - 1;
    const uint64_t x = cover_start[(q - p) & period_mask];
    const uint64_t shift = (x - p) & period_mask;
    return sample_ranks[sample_id(p + shift)] < sample_ranks[sample_id(q + shift)];
  }
  // Sorts comp_indices[first .. last], a group whose members agree on at
  // least sample_period bases.
  void sort_by_ranks(size_t first, size_t last, uint32_t offset);

  // --- first entry (first_entry.cpp)
  void sort_first_entry();
  void collect_indices_first_eos(uint32_t& count_eos);
  void collect_bucket_indices_first(uint32_t first_bin, uint32_t last_bin, uint32_t total);
  void quick_multikeys(const std::vector<uint32_t>& keys, size_t first, size_t last);
  uint32_t a_run_end(uint64_t p) const;

  // --- BWT rows and counts (bwt_construction.cpp)
  void start_bwt();
  void update_bwt(uint32_t offset);
  void finish_update_bwt();
  void close_superblock(uint64_t blocks);
  void flash_genome(IndexOutput& out, const LargeVector<uint64_t>& words, uint64_t count);
  void flash_bwt();
  void flash_marked_ns();
  void flash_num_occ(uint64_t blocks);
  void flash_positions();
  bool has_ns_window(uint64_t p) const;

  // --- information file (index_info.cpp)
  void output_info();

  // --- seed table (seed_table.cpp)
  void precalculate_seeds();
  void read_num_occ_sqr(std::vector<std::array<uint32_t, 4>>& num_occ_sqr);
  void read_num_occ(std::vector<std::array<uint16_t, 4>>& counts);
  void read_bwt_genome();
  // The number of BWT rows 0 .. r holding each code, the primary row's
  // placeholder excluded.
  std::array<uint64_t, 4> Occ(uint64_t r,
                              const std::vector<std::array<uint32_t, 4>>& num_occ_sqr) const;
  // Calls emit(x, sp, ep) with the interval of x followed by the interval
  // [sp, ep], for each base x; an empty interval stays as it is.
  template <class Emit>
  void extend_interval(uint32_t sp, uint32_t ep,
                       const std::vector<std::array<uint32_t, 4>>& num_occ_sqr, Emit&& emit) const;
  // The counts of the four codes in a BWT word, one byte each (code c in
  // bits 8c .. 8c + 7).
  uint32_t get_bwt_lmer(uint64_t word) const {
    return count_table[word & 0xFFFF] + count_table[(word >> 16) & 0xFFFF] +
           count_table[(word >> 32) & 0xFFFF] + count_table[word >> 48];
  }

  std::string output_path(const std::string& extension) const;

  std::ostream& log;

  // run settings
  std::string references_file;
  std::string prefix;
  int32_t conversion = -1;
  uint64_t STEP = 16;
  // The texts of -G and -S as given; they are checked after the walk.
  std::optional<std::string> conversion_option, step_option;
  uint64_t step_shift = 4;

  // reference table
  std::vector<std::string> names;
  uint32_t reference_count = 0;
  std::map<uint32_t, std::string> ref_names;
  std::vector<uint32_t> ref_lengths;
  std::vector<uint32_t> ref_starts;
  uint64_t genome_length = 0;
  uint64_t full_binary_total = 0;
  uint64_t ta_size = 0;
  uint64_t full_size = 0;

  // genome arrays
  std::vector<uint64_t> mask;
  LargeVector<uint64_t> ta_genome;
  LargeVector<uint64_t> cg_genome;
  LargeVector<uint64_t> ns_genome;
  LargeVector<uint64_t> full_genome;
  std::vector<uint32_t> base_counts;
  LargeVector<uint32_t> lmer_counts;  // per dense 12-mer code
  static constexpr uint32_t kHalfCodes = 1u << (kLmerBits / 2);
  std::vector<uint32_t> dense_high, dense_low;  // the parts of dense_code
  std::vector<uint32_t> ends_ranges_of_As;
  uint64_t max_a_run = 0;
  uint32_t shift_ht_lengths = 0;

  // sorting state
  LargeVector<uint32_t> bucket_indices;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  std::vector<uint32_t> range_sums;
  std::vector<std::pair<uint32_t, uint32_t>> subbuckets;
  std::vector<uint32_t> subbucket_sizes;
  LargeVector<uint64_t> components;
  LargeVector<uint64_t> comp_indices;
  LargeVector<uint32_t> comp_rest;
  LargeVector<uint32_t> comp_levels;
  // The most positions one genome scan of the bucket stage collects, unless
  // a sixteenth of the genome is more (2^24: 64 MiB).
  uint64_t pass_positions = uint64_t{1} << 24;
  uint64_t bucket_passes = 0;  // genome scans of the bucket stage
  // radix sort of a batch on its first components, for batches of up to
  // radix_batch_limit members (at most 2^24); larger ones are sorted by
  // comparisons
  uint64_t radix_batch_limit = uint64_t{1} << kLmerBits;
  std::vector<uint64_t> radix_keys, radix_spare;
  std::vector<uint32_t> run_of, run_next;
  std::deque<DeferredGroup> not_sorted;
  uint32_t depth_limit = 1000000;
  // The depth limits with which the first entry and every batch of the
  // bucket stage start.
  uint32_t first_entry_depth_limit = 0;
  uint32_t depth_limit_start = 10000;
  uint32_t range_shift = 5;
  uint32_t subbucket_shift = 12;
  uint32_t first_entry_shift = 10;
  uint32_t comp_bases = 32;
  // Groups still equal after sample_period bases (rank_level components)
  // are ordered by the ranks of sampled suffixes further on; the period is
  // a power of two of at least 64, chosen by the genome length.
  static constexpr uint32_t kNotInCover = UINT32_MAX;
  static constexpr size_t kDirectGroup = 16;
  uint32_t sample_period = 4096;
  uint32_t rank_level = 128;
  uint32_t period_shift = 12;  // log2 of sample_period
  std::vector<uint32_t> cover_members;
  std::vector<uint32_t> cover_slot;
  std::vector<uint32_t> cover_start;
  LargeVector<uint32_t> sample_ranks;
  uint64_t rank_comparisons = 0;  // pairs ordered by sampled ranks
  std::vector<uint32_t> alengths;
  std::vector<uint32_t> alength_counts;

  // BWT construction state
  uint64_t bwt_row = 0;
  uint64_t buffer_word = 0;
  std::vector<uint64_t> bwt_buffer;
  std::vector<uint32_t> ns_buffer;
  std::vector<uint32_t> marked_buffer;
  std::array<uint32_t, 4> superblock_counts{};
  std::array<uint64_t, 4> base_totals{};
  std::vector<std::array<uint16_t, 4>> num_occ;
  std::vector<uint32_t> pos_buffer;
  uint32_t pos_count = 0;
  std::vector<uint16_t> pos_num_occ;
  uint32_t pos_superblock_count = 0;
  uint32_t pos_total = 0;
  uint64_t marked_total = 0;
  uint64_t primary_row = 0;

  // seed phase
  LargeVector<uint64_t> bwt_genome;
  std::vector<uint32_t> count_table;  // per 16-bit group, its code counts packed by byte
  uint64_t primary_block = 0;

  // files
  std::string output_dir;  // the -P value with a final "/"
  std::string conversion_prefix;
  IndexOutput bwt_out, no_out, nosqr_out, seeds_out, ns_out, pos_ind_out, pos_num_sqr_out,
      pos_num_occ_out, bwt_marked_out, chr_out, ta_out, cg_out;
  std::ifstream bwt_in;
};

}  // namespace pekodex

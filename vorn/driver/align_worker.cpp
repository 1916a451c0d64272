#include "vorn/driver/align_worker.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/cleaning_output.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/extension.hpp"
#include "vorn/core/hit_strings.hpp"
#include "vorn/core/junction_collection.hpp"
#include "vorn/core/sam_report.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/spliced_report.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/colour_conversion.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/pst_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

namespace vorn {

namespace {

constexpr uint8_t kRunMarkCap = 20;

// What the worker reads in its loops, copied once at its start.
struct WorkerContext {
  ExtensionContext extension;
  int32_t seed_weight = 0;
  int32_t seed_offsets[kMaxSeedPatternLength + 1] = {};
  int32_t span = 0;
  int32_t max_seed_hits = 0;
  int32_t max_best_hits = 0;
  int32_t best_hits_only = 0;
  int32_t sensitivity_small = 0;
  int32_t skip_plus_strand = 0;
  int32_t map_minus_strand = 0;
  int32_t reverse_only = 0;  // colour or double-encoded reads are reversed, not complemented
  int32_t bisulfite = 0;     // converted searches (bisulfite runs)
  int32_t colour = 0;        // colour-space reads
  int32_t pst_auto = 0;
  int32_t pst_threshold = 0;
  int32_t pst_threshold_given = 0;
  int32_t min_identity = 0;
  uint32_t cs_out = 0;
  int32_t local_alignment = 0;
  int32_t uniq = 0;
  int32_t read_len = 0;
  int32_t gap_band = 0;
  int32_t spliced_mode = 0;
  int32_t spliced_dna = 0;
  const uint8_t* base_code = nullptr;
  const uint8_t* converted_code = nullptr;
  const uint8_t* complement = nullptr;
  const uint8_t* pst[kPstLongestWordLength + 1] = {};
  uint32_t pst_longest = 0;
  uint32_t pst_shortest = 0;
  const uint32_t* key_counts = nullptr;
  const uint64_t* key_starts = nullptr;
  const uint32_t* key_positions = nullptr;
  // Null when every position fits in 32 bits (all flag bytes are 0).
  const uint8_t* key_flags = nullptr;
  const uint8_t* reference = nullptr;
  uint64_t reference_size = 0;
  // The 2-bit codes of the reference, when they were made from this buffer.
  const uint64_t* packed = nullptr;
  // Each key's count is the difference of its start and the next key's.
  bool counts_from_starts = false;
  // The codes before each indexed position (WorkerLookup::flanks).
  const uint32_t* flanks = nullptr;
  // Ungapped runs: candidates whose equal codes cannot reach the identity
  // threshold are counted without an extension (see ungapped_matches). Not
  // in combination runs: their extension counts a lower-case or NUL
  // reference column as a match whatever the read holds there (a C read
  // against a converted c), which equal codes do not bound.
  bool ungapped_screen = false;
  // Colour-space bisulfite reads: searched in their four decodings, each
  // candidate extended with the colours converted along the reference
  // (vorn/driver/colour_conversion.hpp).
  bool colour_conversion = false;
  // The block's reads (the searches convert and flip them in place).
  ReadBlock* read_block = nullptr;

  explicit WorkerContext(const CoreContext& context) {
    const RunSettings& s = context.run_settings;
    const CodeTables& code_tables = context.code_tables;
    const PstTables& pst_tables = context.pst_tables;
    extension = ExtensionContext::from_run(context);
    read_block = &context.read_block;
    seed_weight = static_cast<int32_t>(s.seed_weight);
    for (int i = 0; i < seed_weight; ++i) seed_offsets[i] = code_tables.seed_positions[i];
    span = context.run_state.seed_last_offset + 1;
    max_seed_hits = s.max_seed_hits;
    max_best_hits = s.max_best_hits;
    best_hits_only = s.best_hits_only;
    sensitivity_small = s.sensitivity_small;
    skip_plus_strand = s.skip_plus_strand;
    map_minus_strand = s.map_minus_strand;
    // Combination seeds search the read as loaded and flipped; -S 3 and
    // -S 4 keep their two strands through the hit filters, which need both
    // orientations (the loaded read gives ++ or --, the flipped one -+ or +-).
    if (extension.combinations && s.bisulfite_strands != 0) {
      skip_plus_strand = 0;
      map_minus_strand = 1;
    }
    reverse_only = s.colour_input != 0 || (s.double_encoded != 0 && s.bisulfite == 0);
    bisulfite = s.bisulfite;
    colour = s.colour_input != 0 ? 1 : 0;
    pst_auto = s.pst_auto;
    pst_threshold = s.pst_threshold;
    pst_threshold_given = s.pst_threshold_given;
    min_identity = s.min_identity;
    cs_out = s.cs_out;
    local_alignment = s.local_alignment;
    uniq = s.uniq;
    read_len = s.read_len;
    gap_band = s.gap_band;
    spliced_mode = s.spliced_mode;
    spliced_dna = s.spliced_dna;
    base_code = code_tables.base_code;
    converted_code = code_tables.base_code_converted;
    complement = code_tables.complement;
    for (int l = 0; l <= kPstLongestWordLength; ++l)
      pst[l] = pst_tables.tables[l].empty() ? nullptr : pst_tables.tables[l].data();
    pst_longest = pst_tables.longest_length;
    pst_shortest = pst_tables.shortest_length;
    const ReferenceDatabase& db = context.reference_database;
    key_counts = db.key_counts.data();
    key_starts = db.key_starts.data();
    key_positions = db.key_positions.data();
    reference = db.sequence.data();
    reference_size = db.sequence.size();
    key_flags = reference_size > (uint64_t{1} << 32) ? db.key_flags.data() : nullptr;
    const WorkerLookup& lookup = context.worker_lookup;
    if (lookup.source == reference && lookup.size == reference_size &&
        lookup.words.size() >= reference_size / 32 + 2) {
      packed = lookup.words.data();
      counts_from_starts =
          lookup.counts_from_starts && db.key_starts.size() == db.key_counts.size();
      if (lookup.flanks.size() == db.key_positions.size()) flanks = lookup.flanks.data();
    }
    colour_conversion = bisulfite == 1 && colour == 1 && !extension.combinations;
    // The screen compares the searched colours, which the extension of a
    // converted colour read replaces.
    ungapped_screen = packed != nullptr && extension.gap_band == 0 && !extension.combinations &&
                      !colour_conversion;
  }
};

// Word length u and threshold of the PST screen for a read of `words` seed
// word starts.
void choose_pst_word(const WorkerContext& w, int32_t words, int32_t& u, uint32_t& threshold) {
  u = 0;
  threshold = 0;
  if (w.pst_auto == 1) {
    for (int32_t l = static_cast<int32_t>(w.pst_longest);
         l >= static_cast<int32_t>(w.pst_shortest) && l >= 1; --l) {
      if (2 * l <= words && w.pst[l] != nullptr) {
        u = l;
        threshold = static_cast<uint32_t>(2 * l) * static_cast<uint32_t>(w.min_identity) / 100u;
        if (threshold > 1) threshold -= w.cs_out;
        return;
      }
    }
    return;
  }
  if (w.pst_threshold_given == 1) {
    const int32_t l = static_cast<int32_t>(w.pst_longest);
    if (l >= 1 && words > 2 * l && w.pst[l] != nullptr) {
      u = l;
      threshold = static_cast<uint32_t>(w.pst_threshold);
    }
  }
}

// The part of the reference a focused run searches for one read.
struct FocusRegion {
  uint64_t start = 0;
  uint64_t end = 0;
};

// What a focused run keeps from read to read: the previous read's base name
// and reference sequence.
struct FocusState {
  std::string base_name;
  std::string reference_name;
  std::size_t sequence = 0;
  bool has_previous = false;
};

// The region of a read named "<name> ... *[<reference> <position>]", as the
// focus-check output writes them; false when the name holds no such mark or
// names no loaded sequence.
bool focus_region(const IndexContext& context, const std::string& name, FocusState& state,
                  const ThreadSlot& slot, FocusRegion& region) {
  const std::size_t blank = name.find(' ');
  if (blank == std::string::npos) return false;
  const std::size_t mark = name.find("*[", blank);
  if (mark == std::string::npos) return false;
  const std::size_t name_end = name.find(' ', mark + 2);
  if (name_end == std::string::npos || name_end + 1 >= name.size()) return false;
  const std::string base_name = name.substr(0, blank);
  const std::string reference_name = name.substr(mark + 2, name_end - mark - 2);
  std::size_t digits = name_end + 1;
  uint64_t position = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    position = position * 10 + static_cast<uint64_t>(name[digits] - '0');
    if (position > (uint64_t{1} << 40)) return false;
    ++digits;
  }
  if (digits == name_end + 1) return false;
  const ReferenceDatabase& db = context.reference_database;
  const bool same_as_previous =
      state.has_previous && base_name == state.base_name && reference_name == state.reference_name;
  std::size_t m = state.sequence;
  if (!same_as_previous) {
    m = db.names.size();
    for (std::size_t k = 0; k < db.names.size(); ++k)
      if (!db.names[k].empty() && db.names[k] == reference_name) {
        m = k;
        break;
      }
    if (m >= db.names.size() || m + 1 >= db.offsets.size()) return false;
  }
  state.base_name = base_name;
  state.reference_name = reference_name;
  state.sequence = m;
  state.has_previous = true;
  const uint64_t origin = db.offsets[m];
  const uint64_t centre = origin + position;
  const uint64_t distance = static_cast<uint64_t>(std::max(context.run_settings.max_distance, 0));
  region.start = centre > origin + distance ? centre - distance : origin;
  region.end = centre + distance;
  if (region.end >= db.offsets[m + 1]) region.end = db.offsets[m + 1] - 1;
  if (same_as_previous && context.run_settings.redundancy == 0) {
    const uint64_t after_previous =
        origin + static_cast<uint64_t>(std::max(slot.spliced_offsets, 0));
    if (region.start < after_previous) region.start = after_previous;
    if (region.start >= region.end) return false;
  }
  return true;
}

class ReadSearch {
 public:
  ReadSearch(const WorkerContext& w, ThreadSlot& slot, int read,
             const FocusRegion* region = nullptr)
      : w_(w),
        slot_(slot),
        read_(read),
        length_(static_cast<int32_t>(w.read_block->lengths[static_cast<std::size_t>(read)])),
        region_(region),
        ungapped_threshold_(
            static_cast<int32_t>(identity_threshold(w.extension, static_cast<uint32_t>(length_)))) {
  }

  // Both strand searches; returns the saturated lists of the read.
  int64_t run() {
    // Combination seeds search the read as loaded and flipped, as plain
    // runs do: the index holds the converted and unconverted words.
    if (w_.bisulfite == 1 && !w_.extension.combinations) return run_bisulfite();
    ReadBlock& rb = *w_.read_block;
    const std::size_t r = static_cast<std::size_t>(read_);
    char* bases = rb.sequences[r].data();
    int64_t saturated = 0;
    for (int j = w_.skip_plus_strand; j <= w_.map_minus_strand && !stop_; ++j) {
      std::memcpy(slot_.read_sequence_copy.data(), bases, static_cast<std::size_t>(length_));
      slot_.read_sequence_copy[static_cast<std::size_t>(length_)] = 0;
      if (j == 1) {
        rb.read_flags[r] ^= 1;
        flip(bases);
      }
      saturated += search_strand(rb.read_flags[r]);
    }
    return saturated;
  }

 private:
  // The converted searches of a bisulfite read: for each conversion of the
  // strand range (0: C to T, the forward strands; 1: G to A, the reverse
  // strands), the converted read and its flip, each rebuilt from the read as
  // loaded. They share the hit list; a full list ends them all.
  int64_t run_bisulfite() {
    ReadBlock& rb = *w_.read_block;
    const std::size_t r = static_cast<std::size_t>(read_);
    char* bases = rb.sequences[r].data();
    // The searches overwrite the read in the block; it is put back as loaded
    // at the end, so that a block mapped again (the quality-check trials)
    // starts from the read and not from its last converted copy.
    thread_local std::string loaded;
    loaded.assign(bases, static_cast<std::size_t>(length_));
    int64_t saturated = 0;
    for (int j = w_.skip_plus_strand; j <= w_.map_minus_strand && !stop_; ++j) {
      for (int k = 0; k < 2 && !stop_; ++k) {
        if (w_.colour_conversion) {
          saturated += search_converted_colours(loaded, j == 0, k == 1, 0, 1);
          continue;
        }
        const char from = j == 0 ? 'C' : 'G', to = j == 0 ? 'T' : 'A';
        for (int32_t i = 0; i < length_; ++i)
          bases[i] = loaded[static_cast<std::size_t>(i)] == from
                         ? to
                         : loaded[static_cast<std::size_t>(i)];
        rb.read_flags[r] = 0;
        std::memcpy(slot_.read_sequence_copy.data(), bases, static_cast<std::size_t>(length_));
        slot_.read_sequence_copy[static_cast<std::size_t>(length_)] = 0;
        if (k == 1) {
          rb.read_flags[r] = 1;
          std::reverse(bases, bases + length_);
          for (int32_t i = 0; i < length_; ++i)
            bases[i] = static_cast<char>(w_.complement[static_cast<uint8_t>(bases[i])]);
        }
        saturated += search_strand(rb.read_flags[r]);
      }
    }
    // A colour read that found no alignment free of colour errors and base
    // changes in its own decoding is searched in the other three: after a
    // colour error one of them gives its bases again.
    if (w_.colour_conversion && !stop_ && !perfect_hit())
      for (int j = w_.skip_plus_strand; j <= w_.map_minus_strand && !stop_; ++j)
        for (int k = 0; k < 2 && !stop_; ++k)
          search_converted_colours(loaded, j == 0, k == 1, 1, 4);
    std::memcpy(bases, loaded.data(), static_cast<std::size_t>(length_));
    rb.read_flags[r] = 0;
    colour_read_ = nullptr;
    slot_.candidate_read_bases.clear();
    return saturated;
  }

  // One converted search of a colour read (`c_to_t`: the conversion of the
  // read as loaded; `flipped`: the read reversed): its seed words in the
  // decodings [first_shift, end_shift) (0: from the read's own first base,
  // 1 to 3: from that base XOR the shift); the candidates are extended with
  // the colours converted along the reference (extend). Returns the
  // saturated lists of the read's own decoding, as one search counts them.
  int64_t search_converted_colours(const std::string& loaded, bool c_to_t, bool flipped,
                                   int first_shift, int end_shift) {
    ReadBlock& rb = *w_.read_block;
    const std::size_t r = static_cast<std::size_t>(read_);
    char* buffer = rb.sequences[r].data();
    const std::vector<char>& decoded = rb.converted_sequences[r];
    thread_local ColourSearchRead read;
    orient_colour_read(loaded, decoded.empty() ? 'N' : decoded[0], flipped, c_to_t, read);
    colour_read_ = &read;
    rb.read_flags[r] = flipped ? 1 : 0;
    int64_t saturated = 0;
    for (int shift = first_shift; shift < end_shift && !stop_; ++shift) {
      shifted_converted_colours(read, shift, buffer);
      std::memcpy(slot_.read_sequence_copy.data(), buffer, static_cast<std::size_t>(length_));
      slot_.read_sequence_copy[static_cast<std::size_t>(length_)] = 0;
      // A start extended from one decoding gives the same alignment from
      // another: the decodings of one search share the starts extended.
      const int64_t lists = search_strand(rb.read_flags[r], shift == first_shift);
      if (shift == 0) saturated = lists;
    }
    return saturated;
  }

  // Whether the read has a hit over all its bases without a colour error or
  // a base change (the score of every column).
  bool perfect_hit() const {
    const uint32_t all = static_cast<uint32_t>(length_) + 1;
    for (int32_t h = 0; h < slot_.hit_count; ++h)
      if (slot_.hit_score[static_cast<std::size_t>(h)] >= all * w_.extension.match_score)
        return true;
    return false;
  }

  // Extends one candidate. A converted colour read is first converted for
  // it: along the reference bases the candidate faces, so that a colour
  // error stays one wrong colour; the bases decoded on the way are the
  // read's bases that the hit's strings show.
  void extend(uint64_t start, int strand) {
    if (colour_read_ != nullptr && w_.extension.base_reference != nullptr) {
      const std::vector<uint8_t>& bases = *w_.extension.base_reference;
      char* buffer = w_.read_block->sequences[static_cast<std::size_t>(read_)].data();
      const std::size_t available = start < bases.size() ? bases.size() - start : 0;
      std::string& read_bases = slot_.candidate_read_bases;
      // Ungapped runs compare the colours on the candidate's diagonal alone:
      // a candidate whose converted colours differ from the reference's in
      // more places than the identity threshold leaves is not extended.
      const bool bounded =
          w_.gap_band == 0 && start + static_cast<uint64_t>(length_) <= w_.reference_size;
      const std::size_t allowed =
          static_cast<std::size_t>(std::max(length_ - ungapped_threshold_, 0));
      if (!candidate_converted_colours(
              *colour_read_, bases.data() + std::min<uint64_t>(start, bases.size()), available,
              buffer, read_bases, bounded ? w_.reference + start : nullptr, allowed)) {
        slot_.identity_threshold = ungapped_threshold_;
        return;
      }
      // The reports read the bases in the read's loaded orientation.
      if (strand == 1) {
        std::reverse(read_bases.begin(), read_bases.end());
        for (char& b : read_bases) b = text_complement(b, 'N');
      }
    }
    extend_candidate(w_.extension, slot_, read_, strand, start, static_cast<uint32_t>(length_));
  }

  void flip(char* bases) {
    std::reverse(bases, bases + length_);
    if (w_.reverse_only) return;
    for (int32_t i = 0; i < length_; ++i)
      bases[i] = static_cast<char>(w_.complement[static_cast<uint8_t>(bases[i])]);
  }

  // Codes the read's seed words and PST words.
  void code_read(const uint8_t* read, int32_t words, int32_t u) {
    int32_t* codes = slot_.read_work.data();
    for (int32_t p = 0; p < words; ++p) {
      int32_t code = 0;
      for (int32_t i = 0; i < w_.seed_weight; ++i) {
        const uint8_t c = w_.base_code[read[p + w_.seed_offsets[i]]];
        if (code_is_invalid(c)) {
          code = -1;
          break;
        }
        code = (code << 2) | c;
      }
      codes[p] = code;
    }
    if (w_.ungapped_screen) {
      uint64_t* packed = slot_.packed_read.data();
      for (int32_t i = 0; i < length_; i += 32) {
        uint64_t v = 0;
        for (int32_t k = 0; k < 32 && i + k < length_; ++k)
          v |= static_cast<uint64_t>(w_.converted_code[read[i + k]] & 3) << (62 - 2 * k);
        packed[i / 32] = v;
      }
    }
    if (u > 0) {
      int32_t* pst_codes = slot_.pst_word_codes.data();
      for (int32_t p = 0; p + u <= length_; ++p) {
        int32_t code = 0;
        for (int32_t i = 0; i < u; ++i) code = (code << 2) | (w_.converted_code[read[p + i]] & 3);
        pst_codes[p] = code;
      }
    }
  }

  // The lookups of the words of one read do not depend on each other, and
  // each goes through three tables far larger than the caches: the key
  // record, the position list and the reference at the positions. The scan
  // fetches them as a pipeline, the key records kKeyAhead words ahead and
  // the list heads kListAhead words ahead, so that the misses of several
  // words overlap instead of following one another.
  static constexpr int32_t kKeyAhead = 10;
  static constexpr int32_t kListAhead = 5;
  // Entries of a list whose reference flanks are fetched ahead of the one
  // screened.
  static constexpr uint32_t kEntriesAhead = 4;
  // Entries of a list screened together in the last phase.
  static constexpr uint32_t kScanGroup = 32;
  // Entries of a list whose lines are fetched with its head.
  static constexpr uint64_t kListEntriesAhead = 48;

  // The helpers that only prefetch are forced inline: called out of line, a
  // function whose only effect is a prefetch may be dropped whole.

  // The reference position of index entry `at`.
  uint64_t position_at(uint64_t at) const {
    if (w_.key_flags == nullptr) return w_.key_positions[at];
    return (static_cast<uint64_t>(w_.key_flags[at]) << 32) | w_.key_positions[at];
  }

  // Fetches every cache line from the one holding `from` to the one holding
  // `last`.
  template <class T>
  [[gnu::always_inline]] static inline void prefetch_lines(const T* from, const T* last) {
    const uintptr_t end = reinterpret_cast<uintptr_t>(last);
    for (uintptr_t line = reinterpret_cast<uintptr_t>(from) & ~uintptr_t{63}; line <= end;
         line += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(line));
  }

  [[gnu::always_inline]] inline void prefetch_key(int32_t code) const {
    if (code < 0) return;
    if (!w_.counts_from_starts) __builtin_prefetch(w_.key_counts + code);
    __builtin_prefetch(w_.key_starts + code);
  }

  // The lines of a list's first entries, as many as a scan usually reads
  // before its extension limit ends it.
  [[gnu::always_inline]] inline void prefetch_list(int32_t code) const {
    if (code < 0) return;
    const uint32_t n = list_size(code);
    if (n == 0) return;
    const uint64_t head = w_.key_starts[code];
    const uint64_t last = head + std::min<uint64_t>(n, kListEntriesAhead) - 1;
    prefetch_lines(w_.key_positions + head, w_.key_positions + last);
    if (w_.flanks != nullptr) prefetch_lines(w_.flanks + head, w_.flanks + last);
    if (w_.key_flags != nullptr) prefetch_lines(w_.key_flags + head, w_.key_flags + last);
  }

  // The lines a converted colour read's candidate reads (extend): the
  // base-space and the colour reference along the read.
  [[gnu::always_inline]] inline void prefetch_colour_candidate(uint64_t start) const {
    if (colour_read_ == nullptr || w_.extension.base_reference == nullptr) return;
    const std::vector<uint8_t>& bases = *w_.extension.base_reference;
    const uint64_t n = static_cast<uint64_t>(length_);
    if (start + n < bases.size()) prefetch_lines(bases.data() + start, bases.data() + start + n);
    if (start + n <= w_.reference_size)
      prefetch_lines(w_.reference + start, w_.reference + start + n - 1);
  }

  uint32_t list_size(int32_t code) const {
    if (w_.counts_from_starts)
      return static_cast<uint32_t>(w_.key_starts[code + 1] - w_.key_starts[code]);
    return w_.key_counts[code];
  }

  // The reference offset that read column 0 faces for entry `at` of a list
  // of word p, or 0 when it lies too near the ends to be worth fetching.
  uint64_t entry_start(uint64_t at, int32_t p) const {
    const uint64_t x = position_at(at);
    if (x < static_cast<uint64_t>(p) + 16 ||
        x + 64 + static_cast<uint64_t>(length_) > w_.reference_size)
      return 0;
    return x - static_cast<uint64_t>(p);
  }

  // The two cache lines of the reference (its 2-bit codes when there are)
  // that the screen of a candidate start reads.
  const void* reference_line(uint64_t start, bool last) const {
    if (w_.packed != nullptr)
      return w_.packed + ((last ? start + static_cast<uint64_t>(length_) : start - 16) >> 5);
    return w_.reference + (last ? start + 48 : start - 16);
  }

  // The most matches an ungapped extension from `start` can count: equal
  // characters have equal codes, so the number of equal codes of the read
  // and the reference there is a bound. Stops once the bound falls below
  // `needed`.
  int32_t ungapped_matches(uint64_t start, int32_t needed) const {
    const uint64_t* read = slot_.packed_read.data();
    const int32_t allowed = length_ - needed;
    int32_t mismatches = 0;
    for (int32_t i = 0; i < length_ && mismatches <= allowed; i += 32) {
      const int count = std::min<int32_t>(32, length_ - i);
      const uint64_t ref = packed_codes(w_.packed, start + static_cast<uint64_t>(i), count)
                           << (64 - 2 * count);
      uint64_t x = read[i / 32] ^ ref;
      x = (x | (x >> 1)) & 0x5555555555555555ull;
      mismatches += count_ones(x);
    }
    return length_ - mismatches;
  }

  // For each of `count` candidate starts, 1 when its ungapped bound stays
  // below the read's threshold (as !ungapped_reaches), 0 when it reaches it
  // or lies too near the reference end for the bound. The first two words of
  // every start are compared in one pass, whose loads do not wait on each
  // other; the few starts still within reach then go on word by word.
  void ungapped_below(const uint64_t* starts, uint32_t count, uint8_t* below) const {
    const uint64_t* read = slot_.packed_read.data();
    const int32_t allowed = length_ - ungapped_threshold_;
    const int32_t head = std::min<int32_t>(length_, 64);
    int32_t mismatches[2 * kScanGroup];
    const uint64_t end = w_.reference_size;
    for (uint32_t i = 0; i < count; ++i) {
      if (starts[i] + static_cast<uint64_t>(length_) + 1 >= end) continue;
      int32_t m = word_mismatches(starts[i], read[0], std::min<int32_t>(head, 32));
      if (head > 32) m += word_mismatches(starts[i] + 32, read[1], head - 32);
      mismatches[i] = m;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (starts[i] + static_cast<uint64_t>(length_) + 1 >= end) {
        below[i] = 0;
        continue;
      }
      int32_t m = mismatches[i];
      for (int32_t at = head; at < length_ && m <= allowed; at += 32)
        m += word_mismatches(starts[i] + static_cast<uint64_t>(at), read[at / 32],
                             std::min<int32_t>(32, length_ - at));
      below[i] = m > allowed ? 1 : 0;
    }
  }

  // Unequal codes of the `count` (1 to 32) read positions held in the top
  // bits of `read_word` and the reference from `at`.
  int32_t word_mismatches(uint64_t at, uint64_t read_word, int32_t count) const {
    const uint64_t ref = packed_codes(w_.packed, at, count) << (64 - 2 * count);
    uint64_t x = read_word ^ ref;
    x = (x | (x >> 1)) & 0x5555555555555555ull;
    return count_ones(x);
  }

  // Whether the ungapped bound from `start` reaches the read's threshold.
  bool ungapped_reaches(uint64_t start) const {
    return ungapped_matches(start, ungapped_threshold_) >= ungapped_threshold_;
  }

  uint32_t reference_word(uint64_t at, int32_t u) const {
    if (w_.packed != nullptr) return static_cast<uint32_t>(packed_codes(w_.packed, at, u));
    uint32_t code = 0;
    for (int32_t i = 0; i < u; ++i)
      code = (code << 2) | (w_.converted_code[w_.reference[at + static_cast<uint64_t>(i)]] & 3);
    return code;
  }

  // `fresh`: the search starts with no start extended (the extended starts
  // of a converted colour search's other decodings stay).
  int64_t search_strand(int strand, bool fresh = true) {
    const uint8_t* read = reinterpret_cast<const uint8_t*>(
        w_.read_block->sequences[static_cast<std::size_t>(read_)].data());
    const int32_t words = length_ - (w_.span - 1);
    if (words < 1) return 0;
    slot_.word_count = static_cast<uint32_t>(words);
    int32_t u = 0;
    uint32_t threshold = 0;
    choose_pst_word(w_, words, u, threshold);
    slot_.word_end_margin = u;
    if (fresh) slot_.extended_starts.clear();
    code_read(read, words, u);
    // The first words have no earlier words to fetch their records ahead:
    // their fetches are all started here, so that they overlap.
    for (int32_t p = 0; p < std::min(kKeyAhead, words); ++p)
      prefetch_key(slot_.read_work[static_cast<std::size_t>(p)]);
    for (int32_t p = 0; p < std::min(kListAhead, words); ++p)
      prefetch_list(slot_.read_work[static_cast<std::size_t>(p)]);
    threshold_ = threshold;
    int64_t saturated = 0;
    // The last phase's lists, screened one ahead of their takes: `pending`
    // is screened and waits for its takes; `next` is screened meanwhile.
    ScreenedList lists[2];
    ScreenedList* pending = nullptr;
    ScreenedList* next = &lists[0];
    // Phases A [0, u), B [u, 2u), C [2u, words).
    for (int phase = 0; phase < 3 && !stop_; ++phase) {
      const int32_t from = u == 0 ? (phase == 2 ? 0 : words) : std::min(phase * u, words);
      const int32_t to = u == 0 ? words : (phase == 2 ? words : std::min((phase + 1) * u, words));
      const bool ahead = phase == 2 && flanked_last_phase(u);
      for (int32_t p = from; p < to && !stop_; ++p) {
        if (p + kKeyAhead < words)
          prefetch_key(slot_.read_work[static_cast<std::size_t>(p + kKeyAhead)]);
        if (p + kListAhead < words)
          prefetch_list(slot_.read_work[static_cast<std::size_t>(p + kListAhead)]);
        const int32_t code = slot_.read_work[static_cast<std::size_t>(p)];
        if (code < 0) continue;
        const uint32_t n = list_size(code);
        if (n == 0) continue;
        if (ahead) {
          screen_ahead(*next, static_cast<uint32_t>(code), n, p, u);
          if (pending != nullptr) {
            take_screened(*pending, u, strand);
            if (stop_) break;  // a full hit list: this list is never reached
          }
          // The list is reached: it counts as a walk down it would.
          if (n > static_cast<uint32_t>(w_.max_seed_hits)) ++saturated;
          pending = next;
          next = pending == &lists[0] ? &lists[1] : &lists[0];
          continue;
        }
        if (n > static_cast<uint32_t>(w_.max_seed_hits)) ++saturated;
        int32_t a = 0, b = 0;
        if (u > 0) {
          if (phase == 0) {
            a = p + w_.span;
            b = std::min(p + w_.span + u, length_ - u);
          } else if (phase == 1) {
            a = std::min(p + w_.span, length_ - u);
            b = p - u;
          } else {
            a = p - u;
            b = p - 2 * u;
          }
        }
        scan_list(static_cast<uint32_t>(code), n, p, u, a, b, threshold, phase == 2, strand);
      }
    }
    if (pending != nullptr && !stop_) take_screened(*pending, u, strand);
    return saturated;
  }

  void scan_list(uint32_t code, uint32_t n, int32_t p, int32_t u, int32_t a, int32_t b,
                 uint32_t threshold, bool last_phase, int strand) {
    const uint64_t first = w_.key_starts[code];
    const uint8_t* table = u > 0 ? w_.pst[u] : nullptr;
    const uint32_t read_a =
        u > 0 ? static_cast<uint32_t>(slot_.pst_word_codes[static_cast<std::size_t>(a)]) << (2 * u)
              : 0;
    const uint32_t read_b =
        u > 0 ? static_cast<uint32_t>(slot_.pst_word_codes[static_cast<std::size_t>(b)]) << (2 * u)
              : 0;
    const uint64_t bound = slot_.reference_end_bound;
    // In the last phase the flank words are the 2u positions before x.
    const bool flanked = last_phase && w_.flanks != nullptr && u > 0 && 2 * u <= kFlankCodes &&
                         a == p - u && b == p - 2 * u;
    const uint32_t flank_mask = u > 0 ? (uint32_t{1} << (2 * u)) - 1 : 0;
    const uint32_t from = region_ != nullptr ? first_in_region(first, n, p) : 0;
    for (uint32_t k = from; !flanked && k < n && k < from + kEntriesAhead; ++k) {
      const uint64_t ahead = entry_start(first + k, p);
      if (ahead == 0) continue;
      __builtin_prefetch(reference_line(ahead, false));
      __builtin_prefetch(reference_line(ahead, true));
    }
    // A list gives at most max_seed_hits + 1 candidates past the screen.
    // They are gathered first, their reference words fetched all at once,
    // then counted and extended in list order: the misses of one list
    // overlap instead of following one another.
    const uint32_t limit = static_cast<uint32_t>(std::max(w_.max_seed_hits, 0)) + 1;
    thread_local std::vector<uint64_t> batch;
    uint32_t taken = 0;
    uint32_t k = from;
    bool list_end = false;
    while (!list_end) {
      batch.clear();
      for (; k < n && taken + batch.size() < limit; ++k) {
        const uint64_t at = first + k;
        if (!flanked && k + kEntriesAhead < n) {
          const uint64_t ahead = entry_start(at + kEntriesAhead, p);
          if (ahead != 0) {
            __builtin_prefetch(reference_line(ahead, false));
            __builtin_prefetch(reference_line(ahead, true));
          }
        }
        const uint64_t x = position_at(at);
        if (region_ != nullptr && x >= static_cast<uint64_t>(p) &&
            x - static_cast<uint64_t>(p) > region_->end) {
          list_end = true;
          break;
        }
        // Cheap tests first: a start that already gave a hit or lies past the
        // reference is skipped before its flanks are scored.
        if (x < static_cast<uint64_t>(p)) continue;
        const uint64_t start = x - static_cast<uint64_t>(p);
        if (slot_.position_sets.contains(start)) continue;
        if (start + static_cast<uint64_t>(length_) + static_cast<uint64_t>(w_.gap_band) > bound)
          continue;
        if (u > 0) {
          uint32_t code_a = 0, code_b = 0;
          if (flanked && x >= static_cast<uint64_t>(kFlankCodes) && x <= w_.reference_size) {
            // The last phase scores the two words just before the seed word.
            const uint32_t before = w_.flanks[at];
            code_a = before & flank_mask;
            code_b = (before >> (2 * u)) & flank_mask;
          } else {
            const int64_t ref_a = static_cast<int64_t>(x) + (a - p);
            const int64_t ref_b = static_cast<int64_t>(x) + (b - p);
            if (ref_a < 0 || ref_b < 0 ||
                static_cast<uint64_t>(std::max(ref_a, ref_b)) + static_cast<uint64_t>(u) >
                    w_.reference_size)
              continue;
            code_a = reference_word(static_cast<uint64_t>(ref_a), u);
            code_b = reference_word(static_cast<uint64_t>(ref_b), u);
          }
          const int score = static_cast<int8_t>(table[read_a + code_a]) +
                            static_cast<int8_t>(table[read_b + code_b]);
          if (threshold > static_cast<uint32_t>(score)) continue;
        }
        if (w_.ungapped_screen && start + static_cast<uint64_t>(length_) + 1 < w_.reference_size) {
          __builtin_prefetch(w_.packed + (start >> 5));
          __builtin_prefetch(w_.packed + ((start + 32) >> 5));
        }
        prefetch_colour_candidate(start);
        batch.push_back(start);
      }
      if (k >= n) list_end = true;
      for (const uint64_t start : batch) {
        // A start stored by a hit earlier in this batch (a position listed
        // twice) is skipped as the scan above would have skipped it, and
        // frees its place for the next entry of the list.
        if (slot_.position_sets.contains(start)) continue;
        const int32_t before = slot_.hit_count;
        // A candidate that cannot reach the threshold, or whose start was
        // extended before in this search, is counted but not extended.
        if (w_.ungapped_screen && start + static_cast<uint64_t>(length_) + 1 < w_.reference_size &&
            !ungapped_reaches(start)) {
          slot_.identity_threshold = ungapped_threshold_;
        } else if (slot_.extended_starts.insert(start)) {
          extend(start, strand);
        }
        if (slot_.hit_count > before && w_.sensitivity_small > 0) {
          if (w_.best_hits_only == 0 && slot_.hit_count >= w_.max_best_hits) {
            if (last_phase) ++slot_.hits_saturated_reads;
            stop_ = true;
            return;
          }
          slot_.position_sets.insert(start);
        }
        if (++taken >= limit) return;
      }
    }
  }

  // The last phase of an unfocused search: both flank words come from the
  // codes stored beside each position, so screening a list reads it in
  // order and nothing else. A list is screened a group of entries at a time
  // without branches, the passing starts kept in list order, and its first
  // candidates are screened one list ahead of their takes: the reference
  // lines that their bounds read are fetched while the list before is
  // taken. Screening changes nothing, so the takes, and all they change,
  // come in the order of a plain walk down each list.
  struct ScreenedList {
    uint64_t first = 0;  // the list's first index entry
    uint32_t n = 0;
    uint64_t offset = 0;  // the word start p
    const int8_t* row_a = nullptr;
    const int8_t* row_b = nullptr;
    uint32_t cursor = 0;  // the next entry to screen
    uint32_t found = 0;   // candidates in starts[0, found)
    uint64_t starts[2 * kScanGroup];
  };

  bool flanked_last_phase(int32_t u) const {
    return w_.flanks != nullptr && u > 0 && 2 * u <= kFlankCodes && region_ == nullptr;
  }

  // Screens the first entries of the list of word p until it holds as many
  // candidates as the list can take (at most a group) or ends, and fetches
  // the reference lines of their bounds.
  void screen_ahead(ScreenedList& list, uint32_t code, uint32_t n, int32_t p, int32_t u) {
    const int8_t* table = reinterpret_cast<const int8_t*>(w_.pst[u]);
    list.first = w_.key_starts[code];
    list.n = n;
    list.offset = static_cast<uint64_t>(p);
    list.row_a =
        table +
        (static_cast<uint32_t>(slot_.pst_word_codes[static_cast<std::size_t>(p - u)]) << (2 * u));
    list.row_b =
        table + (static_cast<uint32_t>(slot_.pst_word_codes[static_cast<std::size_t>(p - 2 * u)])
                 << (2 * u));
    list.cursor = 0;
    list.found = 0;
    // Positions closer to the reference start than the stored codes reach
    // come first in the ascending list; their words are read from the
    // reference.
    while (list.cursor < n) {
      const uint64_t x = position_at(list.first + list.cursor);
      if (x >= static_cast<uint64_t>(kFlankCodes)) break;
      ++list.cursor;
      if (x < list.offset || x < static_cast<uint64_t>(2 * u) || !start_in_bounds(x - list.offset))
        continue;
      const int score = list.row_a[reference_word(x - static_cast<uint64_t>(u), u)] +
                        list.row_b[reference_word(x - static_cast<uint64_t>(2 * u), u)];
      if (static_cast<uint32_t>(score) >= threshold_) list.starts[list.found++] = x - list.offset;
    }
    const uint32_t want = std::min(extension_limit(), kScanGroup);
    while (list.found < want && list.cursor < n) screen_group(list, u);
    if (w_.ungapped_screen)
      for (uint32_t i = 0; i < list.found; ++i) {
        __builtin_prefetch(w_.packed + (list.starts[i] >> 5));
        __builtin_prefetch(w_.packed + ((list.starts[i] + 64) >> 5));
      }
    for (uint32_t i = 0; i < list.found; ++i) prefetch_colour_candidate(list.starts[i]);
  }

  // Screens the next group of entries of a list, adding the starts that pass
  // to its candidates.
  void screen_group(ScreenedList& list, int32_t u) {
    const uint32_t mask = (uint32_t{1} << (2 * u)) - 1;
    const uint32_t shift_b = static_cast<uint32_t>(2 * u);
    const uint64_t room = static_cast<uint64_t>(length_) + static_cast<uint64_t>(w_.gap_band);
    const uint64_t bound = slot_.reference_end_bound;
    // Starts past last_start run beyond the reference end bound.
    const uint64_t last_start = bound >= room ? bound - room : 0;
    const bool any_start = bound >= room;
    const uint32_t end = std::min(list.n, list.cursor + kScanGroup);
    uint32_t found = list.found;
    for (uint32_t k = list.cursor; k < end; ++k) {
      const uint64_t at = list.first + k;
      const uint64_t x = position_at(at);
      const uint32_t before = w_.flanks[at];
      const int score = list.row_a[before & mask] + list.row_b[(before >> shift_b) & mask];
      const uint64_t start = x - list.offset;
      list.starts[found] = start;
      found += static_cast<uint32_t>((static_cast<uint32_t>(score) >= threshold_) &
                                     (x >= list.offset) & any_start & (start <= last_start));
    }
    list.found = found;
    list.cursor = end;
  }

  // Whether a candidate start leaves room for the read before the
  // reference end bound.
  bool start_in_bounds(uint64_t start) const {
    return start + static_cast<uint64_t>(length_) + static_cast<uint64_t>(w_.gap_band) <=
           slot_.reference_end_bound;
  }

  // A list gives at most max_seed_hits + 1 candidates past the screen.
  uint32_t extension_limit() const {
    return static_cast<uint32_t>(std::max(w_.max_seed_hits, 0)) + 1;
  }

  // The takes of a list screened ahead, in list order, screening on where
  // its first candidates do not reach its limit.
  void take_screened(ScreenedList& list, int32_t u, int strand) {
    const uint32_t limit = extension_limit();
    uint32_t taken = 0;
    uint8_t below[2 * kScanGroup];
    for (;;) {
      // The bounds of the candidates the list can still take, side by side
      // (a candidate skipped below frees its place: later ones take theirs
      // one at a time).
      const uint32_t ready = w_.ungapped_screen ? std::min(list.found, limit - taken) : 0;
      if (ready > 0) ungapped_below(list.starts, ready, below);
      for (uint32_t i = 0; i < list.found; ++i) {
        const int known = i < ready ? below[i] : -1;
        if (take_candidate(list.starts[i], strand, taken, limit, known)) return;
      }
      if (list.cursor >= list.n) return;
      list.found = 0;
      screen_group(list, u);
    }
  }

  // One candidate start of a list scan, in list order: skipped when it gave
  // a hit before, else counted and extended (or counted only, when it cannot
  // reach the threshold or was extended before in this search). True when
  // the list is done: its extension limit reached or the hit list full.
  // `known_below`: 1 or 0 when the ungapped bound of the start was worked
  // out already (ungapped_below), -1 when not.
  bool take_candidate(uint64_t start, int strand, uint32_t& taken, uint32_t limit,
                      int known_below = -1) {
    if (slot_.position_sets.contains(start)) return false;
    const int32_t before = slot_.hit_count;
    const bool below = known_below >= 0
                           ? known_below == 1
                           : w_.ungapped_screen &&
                                 start + static_cast<uint64_t>(length_) + 1 < w_.reference_size &&
                                 !ungapped_reaches(start);
    if (below) {
      slot_.identity_threshold = ungapped_threshold_;
    } else if (slot_.extended_starts.insert(start)) {
      extend(start, strand);
    }
    if (slot_.hit_count > before && w_.sensitivity_small > 0) {
      if (w_.best_hits_only == 0 && slot_.hit_count >= w_.max_best_hits) {
        ++slot_.hits_saturated_reads;  // only the last phase comes here
        stop_ = true;
        return true;
      }
      slot_.position_sets.insert(start);
    }
    return ++taken >= limit;
  }

  // Focused runs: the first entry of a list whose candidate start lies in
  // the region (the lists are in ascending order).
  uint32_t first_in_region(uint64_t first, uint32_t n, int32_t p) const {
    uint32_t low = 0, high = n;
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      const uint64_t at = first + mid;
      const uint64_t x = position_at(at);
      if (x < static_cast<uint64_t>(p) || x - static_cast<uint64_t>(p) < region_->start)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

  const WorkerContext& w_;
  ThreadSlot& slot_;
  int read_;
  int32_t length_;
  const FocusRegion* region_;
  int32_t ungapped_threshold_;  // the extension's identity threshold for the read
  uint32_t threshold_ = 0;      // the screen's threshold in the current strand search
  bool stop_ = false;
  // The converted colour read of the current search, when its candidates
  // are converted one by one (extend).
  const ColourSearchRead* colour_read_ = nullptr;
};

}  // namespace

int32_t filter_local_hits(ThreadSlot& slot) {
  int32_t kept = 0;
  for (int32_t h = 0; h < slot.hit_count; ++h) {
    const uint32_t s = slot.hit_ref_index[static_cast<std::size_t>(h)];
    if (s >= slot.span_plus.size()) continue;
    slot.span_plus[s] = SpanRecord{};
    slot.span_minus[s] = SpanRecord{};
  }
  for (int32_t h = 0; h < slot.hit_count; ++h) {
    const std::size_t j = static_cast<std::size_t>(h);
    const uint32_t s = slot.hit_ref_index[j];
    if (s >= slot.span_plus.size()) continue;
    SpanRecord& record = slot.hit_strand[j] == '+' ? slot.span_plus[s] : slot.span_minus[s];
    const int64_t start = slot.hit_ref_start[j], end = slot.hit_ref_end[j];
    auto take_over = [&]() {
      if (slot.hit_active[static_cast<std::size_t>(record.hit)] == -1) ++kept;
      slot.hit_active[static_cast<std::size_t>(record.hit)] = 0;
      record = SpanRecord{start, end, h};
      slot.hit_active[j] = 1;
    };
    if (start == record.start) {
      if (end > record.end)
        take_over();
      else
        slot.hit_active[j] = 0;
    } else if (end == record.end) {
      if (start < record.start)
        take_over();
      else
        slot.hit_active[j] = 0;
    } else if (start < record.start || end > record.end) {
      record = SpanRecord{start, end, h};
      slot.hit_active[j] = 1;
      ++kept;
    } else {
      slot.hit_active[j] = 0;
    }
  }
  return kept;
}

namespace {

// The copy of a converted reference sequence that a name denotes: '+' or
// '-' from its " (+)" / " (-)" ending, 0 for any other name.
char converted_copy(const std::string& name) {
  const std::size_t n = name.size();
  if (n < 4 || name[n - 4] != ' ' || name[n - 3] != '(' || name[n - 1] != ')') return 0;
  return name[n - 2] == '+' || name[n - 2] == '-' ? name[n - 2] : 0;
}

// Moves the entries of `list` not dropped to its front, in order.
template <class List>
void keep_entries(List& list, const std::vector<uint8_t>& dropped, std::size_t size) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < size; ++from) {
    if (dropped[from] != 0) continue;
    if (to != from) std::swap(list[to], list[from]);
    ++to;
  }
}

}  // namespace

int32_t drop_other_conversion_hits(ThreadSlot& slot, const std::vector<std::string>& names) {
  const std::size_t count = static_cast<std::size_t>(std::max(slot.hit_count, 0));
  std::vector<uint8_t> dropped(count, 0);
  std::size_t drops = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const uint32_t sj = slot.hit_ref_index[j];
    if (sj >= names.size()) continue;
    const std::string& name_j = names[sj];
    const char copy_j = converted_copy(name_j);
    if (copy_j == 0) continue;
    for (std::size_t k = 0; k < count && dropped[j] == 0; ++k) {
      const uint32_t sk = slot.hit_ref_index[k];
      if (sk >= names.size() || slot.hit_score[k] <= slot.hit_score[j]) continue;
      const std::string& name_k = names[sk];
      const char copy_k = converted_copy(name_k);
      // The other copy of the same sequence: the names differ in the sign only.
      if (copy_k == 0 || copy_k == copy_j || name_k.size() != name_j.size() ||
          name_k.compare(0, name_k.size() - 4, name_j, 0, name_j.size() - 4) != 0)
        continue;
      if (slot.hit_ref_start[j] <= slot.hit_ref_end[k] &&
          slot.hit_ref_start[k] <= slot.hit_ref_end[j]) {
        dropped[j] = 1;
        ++drops;
      }
    }
  }
  if (drops == 0) return slot.hit_count;
  auto keep = [&](auto& list) {
    keep_entries(list, dropped, std::min(count, static_cast<std::size_t>(list.size())));
  };
  keep(slot.hit_active);
  keep(slot.hit_query_start);
  keep(slot.hit_query_end);
  keep(slot.hit_ref_start);
  keep(slot.hit_ref_end);
  keep(slot.hit_ref_index);
  keep(slot.hit_gaps);
  keep(slot.hit_aligned_length);
  keep(slot.hit_identities);
  keep(slot.hit_score);
  keep(slot.hit_read_index);
  keep(slot.hit_strand);
  keep(slot.hit_read_length);
  keep(slot.hit_spliced_used);
  // The strings of the hits: entry j belongs to hit j; entries past the
  // hit count (aligned rows of hits a full list did not take) stay behind
  // the kept ones.
  for (StringList* list : {&slot.hit_cigar, &slot.hit_sam_middle, &slot.hit_alignment_text,
                           &slot.hit_aligned_text_a, &slot.hit_aligned_text_b}) {
    const std::size_t size = list->size();
    std::vector<uint8_t> marks(std::max(size, count), 0);
    std::copy(dropped.begin(), dropped.end(), marks.begin());
    keep_entries(*list, marks, size);
    list->truncate(size - static_cast<std::size_t>(std::count(
                              marks.begin(), marks.begin() + static_cast<long>(size), 1)));
  }
  slot.hit_count -= static_cast<int32_t>(drops);
  return slot.hit_count;
}

namespace {

// Spliced runs: the read's active hits grouped by reference sequence, the
// read's seed weight, then the search of the run's mode.
void search_spliced(const CoreContext& context, const WorkerContext& w, ThreadSlot& slot,
                    const WorkerRange& range, int32_t read) {
  SpliceThread& st = *slot.splice;
  st.hits_by_reference.clear();
  for (int32_t h = 0; h < slot.hit_count; ++h)
    if (slot.hit_active[static_cast<std::size_t>(h)] == 1)
      st.hits_by_reference[slot.hit_ref_index[static_cast<std::size_t>(h)]].push_back(
          static_cast<uint32_t>(h));
  double weight = 0;
  const uint32_t words =
      std::min<uint32_t>(slot.word_count, static_cast<uint32_t>(slot.read_work.size()));
  for (uint32_t p = 0; p < words; ++p) {
    const int32_t code = slot.read_work[p];
    if (code >= 0) weight += w.key_counts[code];
  }
  if (words > 0) weight /= words;
  st.site_weight = weight == 0 ? 1.0 : weight;
  if (w.spliced_dna == 1)
    evaluate_spliced_read(context, slot, read);
  else
    collect_junctions(context, w.spliced_mode, slot, read, range.end,
                      context.read_block.duplicate_links);
  st.hits_by_reference.clear();
}

// Reports read c; false when the read is not to be counted as aligned.
bool report_read(const CoreContext& context, const WorkerContext& w, ThreadSlot& slot, int c) {
  if (w.spliced_mode == 0) {
    report_hits(context, slot, c);
    return true;
  }
  if (w.spliced_mode != 3) return true;
  slot.spliced_text.clear();
  slot.splice->report_lines.clear();
  if (w.spliced_dna == 1)
    report_variant_hits(context, slot, c);
  else
    report_spliced_hits(context, slot, c);
  const bool reported = slot.spliced_reported != 0;
  emit_spliced_lines(context.run_settings, slot);
  return reported;
}

void run_worker(const CoreContext& context, const WorkerRange& range, bool focused) {
  const WorkerContext w(context);
  FocusState focus;
  FocusRegion region;
  ThreadSlot& slot = context.thread_slots.slot[range.thread];
  ReadBlock& rb = context.read_block;
  const bool cleaning = context.run_settings.cleaning == 1;
  slot.output_text.clear();
  slot.spliced_text.clear();
  slot.focus_check_text.clear();
  slot.focus_check_qual_text.clear();
  slot.seed_saturation = 0;
  slot.hits_saturated_reads = 0;
  slot.aligned_bases = 0;
  slot.deferred_reports.clear();
  const std::size_t end = static_cast<std::size_t>(range.end);

  for (int32_t r = range.first; r < range.end; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    if (w.read_len != 0) slot.cigar_buffer = "Read_len=" + std::to_string(rb.lengths[i]) + ";";
    if ((rb.duplicate_handled[i] & 0x80) != 0) {
      // Reported with an earlier read of its chain: its lines come now.
      auto& deferred = slot.deferred_reports;
      for (std::size_t k = 0; k < deferred.size(); ++k) {
        if (deferred[k].read != static_cast<uint32_t>(r)) continue;
        slot.output_text += deferred[k].output;
        slot.focus_check_text += deferred[k].focus_check;
        slot.focus_check_qual_text += deferred[k].focus_check_qual;
        deferred[k] = std::move(deferred.back());
        deferred.pop_back();
        break;
      }
    } else {
      slot.hit_count = 0;
      slot.hit_weight = 0;
      if (focused && !focus_region(context, rb.names[i], focus, slot, region)) {
        // A read without focus coordinates is not searched.
      } else if (rb.lengths[i] >= static_cast<uint32_t>(w.seed_weight)) {
        if (focused) slot.spliced_offsets = 0;
        ReadSearch search(w, slot, r, focused ? &region : nullptr);
        const int64_t saturated = search.run();
        if (w.bisulfite == 1 && context.run_settings.cleaning == 0 && slot.hit_count > 1)
          drop_other_conversion_hits(slot, context.reference_database.names);
        const int64_t words = static_cast<int64_t>(rb.lengths[i]) - (w.span - 1);
        if (words > 0) slot.seed_saturation += saturated * 100 / words;
        if (slot.hit_count > 0) {
          slot.aligned_bases += slot.hit_weight;
          slot.spliced_state = w.local_alignment == 1 ? filter_local_hits(slot) : slot.hit_count;
        } else {
          slot.spliced_state = slot.hit_count;
        }
        if (w.spliced_mode > 0) search_spliced(context, w, slot, range, r);
        if (w.uniq == 1 && slot.spliced_state != 1) {
          slot.spliced_state = 0;
          slot.hit_found = 0;
        }
        slot.best_score = 0;
        slot.read_mark_a = 0;

        // The read and the identical reads chained to it within the range
        // share this search.
        std::size_t c = i;
        if (cleaning && (focused || w.bisulfite == 1)) {
          write_cleaned_fasta(context, slot, r, end);
        } else if (cleaning) {
          write_cleaned_fastq(context, slot, r);
        }
        while (!cleaning) {
          rb.duplicate_handled[c] = 255;
          bool counted = false;
          if (slot.hit_found) {
            if (c == i) {
              counted = report_read(context, w, slot, static_cast<int>(c));
            } else {
              // Its lines wait until the worker reaches it.
              const std::size_t output = slot.output_text.size();
              const std::size_t focus = slot.focus_check_text.size();
              const std::size_t focus_qual = slot.focus_check_qual_text.size();
              counted = report_read(context, w, slot, static_cast<int>(c));
              ThreadSlot::DeferredReport later;
              later.read = static_cast<uint32_t>(c);
              later.output = slot.output_text.substr(output);
              later.focus_check = slot.focus_check_text.substr(focus);
              later.focus_check_qual = slot.focus_check_qual_text.substr(focus_qual);
              slot.deferred_reports.push_back(std::move(later));
              slot.output_text.resize(output);
              slot.focus_check_text.resize(focus);
              slot.focus_check_qual_text.resize(focus_qual);
            }
          }
          if (counted) {
            uint8_t& mark = rb.run_marks[rb.first_read_index + c];
            mark = static_cast<uint8_t>(
                std::min<int64_t>(int64_t{mark} + slot.spliced_state, kRunMarkCap));
            ++slot.aligned_reads;
          }
          const std::size_t next = rb.duplicate_links[c];
          if (next == c || next >= end) break;
          c = next;
        }
        slot.hit_found = 0;
        slot.hit_sam_middle.clear();
        slot.hit_cigar.clear();
        slot.hit_aligned_text_a.clear();
        slot.hit_aligned_text_b.clear();
        slot.hit_alignment_text.clear();
      } else {
        slot.log_text +=
            format_text("warning !!! %s < word size. Skipping ... \n", rb.names[i].c_str());
      }
    }
    slot.visited_positions.clear();
    slot.position_sets.clear();
    ++slot.reads_done;
  }
}

}  // namespace

void align_worker(const CoreContext& context, const WorkerRange& range) {
  run_worker(context, range, false);
}

void align_worker_focus(const CoreContext& context, const WorkerRange& range) {
  run_worker(context, range, true);
}

}  // namespace vorn

// Intron-type codes, the tables of a spliced run and the pairing of a read's
// partial hits into spliced candidates.
//
// An intron is typed by the n = splice_site_bases reference bases on each
// side of it: the donor side (its first n bases) and the acceptor side (its
// last n bases), 2 bits a base (A 0, C 1, G 2, T 3), the donor half high and
// the first base of each half most significant. With n = 2, GT..AG is 178.
//
// A spliced candidate is four words: first hit, second hit, class or
// intron-type code, split word. The split word is the shift k of the split
// inside the overlap of the two parts; for a half junction (one hit, the
// other side not found) it is 0xffff0000 | k when the read's unaligned head
// lies beyond the splice and 0xffff | k << 16 when its tail does, and both
// hit words hold the same hit.
//
// In -spliced dna runs the third word is a variant class: 1 to 4 for two
// parts on opposite strands, 5 for two '+' parts, 6 for two '-' parts, 7 for
// two same-strand parts whose reference ranges overlap by more than their
// read ranges (an insertion).
//
// The run's tables are read-only while the workers run; every worker
// writes only its own SpliceThread, which its thread slot reaches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

struct CoreContext;

inline constexpr uint32_t kHalfJunctionHead = 0xffff0000u;
inline constexpr uint32_t kHalfJunctionTail = 0xffffu;
inline constexpr uint8_t kUnknownSpliceBase = 255;

struct SpliceThread {
  int32_t read_anchor = 0;
  uint32_t read_tolerance = 0;
  // The read's hits grouped by reference index, each list in storing order.
  std::map<uint32_t, std::vector<uint32_t>> hits_by_reference;
  // (split word, class or code) of the best split positions of a pair.
  std::vector<uint32_t> overlap_alternatives;
  // The read's candidates, four words each.
  std::vector<uint32_t> spliced_candidates;
  // Statistics of the thread, merged by the splice-site statistics.
  std::map<std::string, int32_t> site_counts;  // junction key -> reads
  std::vector<float> site_score_buffers;       // per intron-type code
  double site_weight = 1.0;                    // weight divisor of the current read
  std::vector<float> logo_counts[4];           // A, C, G, T counts around the sites
  // Lines of the current read collected by the spliced reports.
  StringList report_lines;

  std::size_t candidate_count() const { return spliced_candidates.size(); }
};

struct SpliceTables {
  int32_t bases = 2;                   // n, bases on each side of an intron
  std::vector<float> intron_scores;    // 4^(2n): score per code (per class in dna runs)
  std::vector<float> listed_codes;     // 1.0 for each code given a score
  std::vector<float> donor_scores;     // 4^n: the table maximum for donor halves reaching it
  std::vector<float> acceptor_scores;  // 4^n: the same for acceptor halves
  uint32_t half_mask = 15;             // 2^(2n) - 1
  std::vector<float> evalue_table;     // query_size entries: 1 - exp(-(4^k / max_distance))
  // Class tables of the splice-site statistics, 4^(2n) each.
  std::vector<float> confirmed_site_count;
  std::vector<float> unconfirmed_site_count;
  std::vector<float> confirmed_read_count;
  std::vector<float> unconfirmed_read_count;
  std::vector<float> strand_balance;
  std::vector<uint8_t> class_done;
  SpliceThread thread[kMaxThreads];
};

// Text of an 8-bit code (2 bases a side): "GT..AG" for 178.
std::string intron_type_text(uint32_t code);
// Text of a code with n bases a side: donor letters, "..", acceptor letters.
std::string intron_type_text_n(int32_t n, uint64_t code);
// The n letters of a donor half (low 2n bits of `half`), "..", n '?'.
std::string intron_type_text_donor(int32_t n, uint64_t half);
// n '?', "..", the n letters of an acceptor half.
std::string intron_type_text_acceptor(int32_t n, uint64_t half);

// Number of intron-type codes for n bases a side, 4^(2n).
uint64_t splice_code_count(int32_t n);

// Builds the run's tables from the option's scores (4^(2n) entries each,
// n = `bases`): the scores, the listed codes, the side tables, the E value
// table (query_size and max_distance of the settings), the class tables, and
// every worker's buffers for `cpu` threads. A table that cannot be allocated
// raises a RunFailure with its message.
void build_splice_tables(const RunSettings& run_settings, SpliceTables& splice_tables,
                         const std::vector<float>& intron_scores,
                         const std::vector<float>& listed_codes, int32_t bases);

// Frees everything build_splice_tables allocated.
void release_splice_tables(SpliceTables& splice_tables);

// Code of the n bases of `text` from `from` on (2 bits a base, first base
// most significant). False when a base is not A, C, G or T (any case), or
// the window leaves [0, size): the window then has an unknown base.
bool splice_window_code(const uint8_t* text, uint64_t size, int64_t from, int32_t n,
                        uint32_t& code);

// The reference text the splice windows are read from: the base text of a
// colour-space run, the reference buffer otherwise.
const std::vector<uint8_t>& splice_reference_text(const RunSettings& run_settings,
                                                  const ReferenceDatabase& reference_database);

// Limits of a read of `length` bases: sets the read tolerance and anchor of
// the slot's splice state and returns the covered length a candidate needs.
int64_t set_read_limits(const RunSettings& run_settings, ThreadSlot& slot, uint32_t length);

// Offers the split position (split, word) with `score`: a score above
// `best` replaces the thread's alternatives and becomes best, an equal one is
// appended, a lower one is ignored.
void offer_alternative(SpliceThread& st, float& best, float score, uint32_t split, uint32_t word);

// Appends the thread's alternatives as candidates (first, second, word,
// split) while the list has room (4 x max_best_hits words), adding 1 to the
// slot's spliced_state for each; with `mark_used` both hits are marked
// spliced-used. Returns the number stored.
int store_alternatives(const RunSettings& run_settings, SpliceThread& st, ThreadSlot& slot,
                       uint32_t first, uint32_t second, bool mark_used);

// -spliced dna: pairs the read's hits (grouped in hits_by_reference) into
// variant candidates, or half junctions for a lone hit. Fills the slot's
// candidate list; sets the slot's spliced_state to the candidate count.
void evaluate_spliced_read(const CoreContext& context, ThreadSlot& slot, int read);

}  // namespace vorn

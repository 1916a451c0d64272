/*
 * Turns reference bases into 2-bit intron codes and back, allocates the score, statistics and
 * worker tables of a spliced run, and pairs one read's partial hits into candidates.
 * build_splice_tables has to run before any read is evaluated, since evaluation reads the scores
 * it copies. For each read, set_read_limits resets the candidate state, pair_variant classifies
 * two hits, the split scan collects tied positions through offer_alternative, and
 * store_alternatives turns them into four-word candidates. Hits that pair with nothing become half
 * junctions or are deactivated. Results stay in the slot and its SpliceThread.
 */
#include "vorn/core/splice_tables.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

namespace {

// Base codes of the splice windows: every character but A, C, G, T (either
// case) is unknown, so a window across N or a separator is refused.
struct SpliceBaseCodes {
  uint8_t code[256];
  SpliceBaseCodes() {
    std::fill(code, code + 256, kUnknownSpliceBase);
    const unsigned char upper[] = "ACGT";
    const unsigned char lower[] = "acgt";
    // Both cases map to the same value, so lower-case reference text yields the same codes as
    // upper case.
    for (uint8_t value = 0; value < 4; ++value) code[upper[value]] = code[lower[value]] = value;
  }
};
// Filled during static initialisation and const afterwards, so workers can read it without a lock.
const SpliceBaseCodes splice_base_codes;

// Spells the n bases of `half` (last letter from the lowest bits).
void spell_half(std::string& out, int32_t n, uint64_t half) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  // Letters are taken from the low bits, so the text is filled backwards. Bits above the lowest 2n
  // are ignored, which lets callers pass a whole code without masking it.
  for (int32_t i = n - 1; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = "ACGT"[half & 3];
    half >>= 2;
  }
}

template <typename T>
void allocate_table(std::vector<T>& table, std::size_t entries, const char* message) {
  try {
    // assign also overwrites entries left from an earlier build, so every table starts at zero.
    table.assign(entries, T{});
  } catch (const std::bad_alloc&) {
    // The message goes in as an argument, so a percent sign in it would not be read as a format.
    raise_failure("%s", message);
  }
}

}  // namespace

// Each side takes 2n bits, hence the shift by 4n: n = 2 gives 256 codes. A negative n counts as 0
// and gives 1. The shift is defined only while 4n stays below 64, so n must be under 16.
uint64_t splice_code_count(int32_t n) { return uint64_t{1} << (4 * std::max(n, 0)); }

std::string intron_type_text_n(int32_t n, uint64_t code) {
  std::string text;
  // The shift brings the donor half down. For 178 and n = 2 it leaves 11, spelled GT, and the low
  // four bits of 178 are 2, spelled AG.
  spell_half(text, n, code >> (2 * n));
  text += "..";
  spell_half(text, n, code);
  return text;
}

std::string intron_type_text(uint32_t code) { return intron_type_text_n(2, code); }

std::string intron_type_text_donor(int32_t n, uint64_t half) {
  std::string text;
  spell_half(text, n, half);
  text += "..";
  text.append(static_cast<std::size_t>(n), '?');
  return text;
}

std::string intron_type_text_acceptor(int32_t n, uint64_t half) {
  std::string text(static_cast<std::size_t>(n), '?');
  text += "..";
  spell_half(text, n, half);
  return text;
}

bool splice_window_code(const uint8_t* text, uint64_t size, int64_t from, int32_t n,
                        uint32_t& code) {
  code = 0;
  // The sign test comes first because a negative position cast to unsigned would turn into a huge
  // one.
  if (from < 0 || static_cast<uint64_t>(from) + static_cast<uint64_t>(n) > size) return false;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = splice_base_codes.code[text[from + i]];
    if (c == kUnknownSpliceBase) return false;
    // Earlier bases move up as later ones arrive: G then T gives 2, then 2 * 4 + 3 = 11. The
    // 32-bit result holds at most 16 bases. After a refusal the code may hold a partial value, so
    // callers must test the result before using it.
    code = code << 2 | c;
  }
  return true;
}

const std::vector<uint8_t>& splice_reference_text(const RunSettings& run_settings,
                                                  const ReferenceDatabase& reference_database) {
  const ReferenceDatabase& db = reference_database;
  // A colour-space run without a base text falls back to the reference buffer. The result refers
  // into the database, which must outlive its use.
  if (run_settings.colour_space == 1 && !db.base_sequence.empty()) return db.base_sequence;
  return db.sequence;
}

void build_splice_tables(const RunSettings& run_settings, SpliceTables& splice_tables,
                         const std::vector<float>& intron_scores,
                         const std::vector<float>& listed_codes, int32_t bases) {
  const RunSettings& s = run_settings;
  SpliceTables& st = splice_tables;
  st.bases = bases;
  const std::size_t codes = static_cast<std::size_t>(splice_code_count(bases));
  const std::size_t halves = std::size_t{1} << (2 * bases);
  allocate_table(st.intron_scores, codes, "CC_SP: memory problem !\n\n");
  allocate_table(st.listed_codes, codes, "CCC_SP: memory problem !\n\n");
  // Only the common length is copied: a shorter input leaves the remaining codes at zero, and
  // surplus entries are ignored.
  std::copy_n(intron_scores.begin(), std::min(codes, intron_scores.size()),
              st.intron_scores.begin());
  std::copy_n(listed_codes.begin(), std::min(codes, listed_codes.size()), st.listed_codes.begin());

  allocate_table(st.evalue_table, static_cast<std::size_t>(std::max<int64_t>(s.query_size, 1)) + 2,
                 "E_SP: memory problem !\n\n");
  for (std::size_t k = 0; k < st.evalue_table.size(); ++k) {
    // Entry k grows with 4^k against max_distance, which is held at 1 or more to avoid dividing by
    // zero. With max_distance 1000000, k = 10 gives a ratio of about 1.05 and an entry of about
    // 0.65; for large k the exponential vanishes and the entry becomes 1.
    const float power = static_cast<float>(std::pow(4.0, static_cast<double>(k)));
    const float ratio = power / static_cast<float>(std::max(s.max_distance, 1));
    st.evalue_table[k] = static_cast<float>(1.0 - std::exp(-static_cast<double>(ratio)));
  }

  allocate_table(st.donor_scores, halves, "S_SP: memory problem !\n\n");
  allocate_table(st.acceptor_scores, halves, "D_SP: memory problem !\n\n");
  st.half_mask = static_cast<uint32_t>(halves - 1);
  float top = 0;
  // The maximum starts at 0, so a table without a positive score leaves the side tables at zero.
  for (float v : st.intron_scores) top = std::max(top, v);
  for (std::size_t c = 0; c < codes; ++c) {
    if (st.intron_scores[c] != top) continue;
    // A half is marked when at least one code containing it reaches the maximum. If 178 alone
    // does, with n = 2, acceptor entry 178 & 15 = 2 and donor entry 178 >> 4 = 11 receive it.
    st.acceptor_scores[c & st.half_mask] = top;
    st.donor_scores[c >> (2 * bases)] = top;
  }

  allocate_table(st.confirmed_site_count, codes, "X_SP: memory problem !\n\n");
  allocate_table(st.unconfirmed_site_count, codes, "XX_SP: memory problem !\n\n");
  allocate_table(st.confirmed_read_count, codes, "C_SP: memory problem !\n\n");
  allocate_table(st.unconfirmed_read_count, codes, "c_sp: memory problem !\n\n");
  allocate_table(st.strand_balance, codes, "B_SP: memory problem !\n\n");
  allocate_table(st.class_done, codes, "P_SP: memory problem !\n\n");

  // The clamp keeps the loop inside the fixed thread array, whatever cpu says.
  const int threads = std::clamp(s.cpu, 1, kMaxThreads);
  const std::size_t logo_cells = codes * 4 * static_cast<std::size_t>(std::max(s.logo_range, 0));
  for (int t = 0; t < threads; ++t) {
    SpliceThread& th = st.thread[t];
    th.hits_by_reference.clear();
    th.site_counts.clear();
    th.site_weight = 1.0;
    try {
      // The slack beyond 4 x max_best_hits covers the extra candidate that the room test lets in,
      // so appending in this file doesn't reallocate.
      th.spliced_candidates.reserve(4 * static_cast<std::size_t>(std::max(s.max_best_hits, 0)) +
                                    64);
      // The split scan visits at most `overlap` positions and stores two words for each, which
      // fits this reserve.
      th.overlap_alternatives.reserve(2 * static_cast<std::size_t>(std::max(s.overlap, 0)) + 2);
    } catch (const std::bad_alloc&) {
      raise_failure("VP_SPLICING: memory problem !\n\n");
    }
    th.spliced_candidates.clear();
    th.overlap_alternatives.clear();
    allocate_table(th.site_score_buffers, codes, "SC_SP: memory problem !\n\n");
    for (auto& table : th.logo_counts) {
      // Logo tables get four base tables of codes x 4 x logo_range cells per thread, so they are
      // allocated only when logos are on and the run is not a dna one. Otherwise leftovers of an
      // earlier build are dropped.
      if (s.logo_enabled == 1 && s.spliced_dna == 0)
        allocate_table(table, logo_cells, "LOGO: memory problem !\n\n");
      else
        table.clear();
    }
  }
}

// Assigning a fresh object also restores the defaults, such as 2 bases and mask 15. The object
// itself stays in place.
void release_splice_tables(SpliceTables& splice_tables) { splice_tables = SpliceTables{}; }

int64_t set_read_limits(const RunSettings& run_settings, ThreadSlot& slot, uint32_t length) {
  const RunSettings& s = run_settings;
  SpliceThread& st = *slot.splice;
  const int64_t L = length;
  int64_t tol = 0, anchor = 0, need = 0;
  if (s.percent_limits != 0) {
    // A percentage below 1 falls back to the absolute tolerance. With 10 percent and L = 150 the
    // tolerance is 15 and the needed length 135; an anchor percentage of 20 gives 30, while 0
    // makes the anchor equal to the needed length.
    tol = s.percent_tolerance >= 1 ? s.percent_tolerance * L / 100 : s.tolerance;
    need = L - tol;
    anchor = s.percent_anchor != 0 ? s.percent_anchor * L / 100 : need;
  } else {
    tol = s.tolerance;
    anchor = s.anchor;
    // A short read could otherwise need no more bases than the two parts may share. With L = 40,
    // tolerance 30 and overlap 20, the plain difference is 10, so 25 is required instead.
    need = L - tol <= s.overlap ? int64_t{s.overlap} + 5 : L - tol;
  }
  anchor = std::max<int64_t>(anchor, s.min_length);
  need = std::max<int64_t>(need, s.min_length);
  st.read_tolerance = static_cast<uint32_t>(std::max<int64_t>(tol, 0));
  st.read_anchor = static_cast<int32_t>(anchor);
  // The previous read's candidates and count are cleared together, as evaluate_spliced_read judges
  // the read by spliced_state alone.
  st.spliced_candidates.clear();
  slot.spliced_state = 0;
  return need;
}

namespace {

// One pair of -spliced dna: first and second part, class, overlap g and
// covered length u.
struct VariantPair {
  // For two parts on one strand, overlap 0 means they adjoin in the read and -1 means one read
  // base lies between them.
  uint32_t first = 0, second = 0;
  uint32_t variant_class = 0;
  int64_t overlap = 0, covered = 0;
};

// Applies the pairing rules to (h1, h2); false when the pair is dropped.
bool pair_variant(const RunSettings& run_settings, const ThreadSlot& slot, int64_t L, int64_t tol,
                  int64_t anchor, uint32_t h1, uint32_t h2, VariantPair& p) {
  const RunSettings& s = run_settings;
  auto qs = [&](uint32_t h) { return int64_t{slot.hit_query_start[h]}; };
  auto qe = [&](uint32_t h) { return int64_t{slot.hit_query_end[h]}; };
  auto rs = [&](uint32_t h) { return int64_t{slot.hit_ref_start[h]}; };
  auto re = [&](uint32_t h) { return int64_t{slot.hit_ref_end[h]}; };
  const bool far_allowed = s.trans != 0;
  if (slot.hit_strand[h1] == slot.hit_strand[h2]) {
    const bool plus = slot.hit_strand[h1] == '+';
    p.variant_class = plus ? 5 : 6;
    // A negative distance means h2 ends before h1 starts on the reference, so the parts swap. Both
    // branches limit the outer span, not the gap, to max_distance, unless trans lifts the limit.
    const int64_t d = re(h2) - rs(h1);
    if (d < 0) {
      if (re(h1) - rs(h2) > s.max_distance && !far_allowed) return false;
      p.first = h2;
      p.second = h1;
    } else {
      if (d > s.max_distance && !far_allowed) return false;
      p.first = h1;
      p.second = h2;
    }
    const uint32_t F = p.first, S = p.second;
    // Bases shared in the read: a first part ending at 60 and a second starting at 56 give 5.
    int64_t g = qe(F) + 1 - qs(S);
    if (rs(S) - re(F) + g <= 0) {
      p.variant_class = 7;
      if (qe(S) < qs(F) || re(F) == re(S)) return false;
      // The reference overlap replaces the read overlap. With F at read 1..60, reference 100..160,
      // and S at read 71..130, reference 150..210, the first g is -10, the test sum is -20, and g
      // becomes 10.
      g = re(F) - rs(S);
      if (plus) {
        p.covered = qe(S) + 1 - qs(F);
        // When either outer read end is left uncovered by more than the anchor, the covered length
        // is set to 0, which the caller refuses as long as it needs at least one base.
        if (qs(F) > anchor || L - qe(S) > anchor) p.covered = 0;
      } else {
        p.covered = qs(S) + 1 - qe(F);
        if (qe(F) > anchor || L - qs(S) > anchor) p.covered = 0;
      }
    } else {
      p.covered = qe(S) + 1 - qs(F);
    }
    p.overlap = g;
    return true;
  }
  const int64_t d = rs(h2) - re(h1);
  if (d < 0) {
    // Here h2 must end at or before the start of h1; parts on opposite strands that overlap on the
    // reference are refused. The distance limit applies to the gap between them.
    const int64_t back = rs(h1) - re(h2);
    if (back < 0 || (back > s.max_distance && !far_allowed)) return false;
    p.first = h2;
    p.second = h1;
  } else {
    if (d <= int64_t{s.splice_site_bases} + 1 || (d > s.max_distance && !far_allowed)) return false;
    p.first = h1;
    p.second = h2;
  }
  const uint32_t F = p.first, S = p.second;
  const int64_t cs = s.cs_out;
  bool crossing = false;  // classes 1 and 3: the split sits at the start of F
  if (slot.hit_strand[F] == '+') {
    // A '+' first part that leaves more than the tolerance unaligned at its query start has its
    // partner on that side, so the split lies at its reference start.
    crossing = qs(F) > tol;
    p.variant_class = crossing ? 1 : 2;
  } else {
    crossing = L + cs - qe(F) <= tol;
    p.variant_class = crossing ? 3 : 4;
  }
  if (crossing) {
    p.overlap = cs + 1 + L - qs(F) - qs(S);
    p.covered = qe(F) + qe(S) - L - 1;
  } else {
    // With L = 100, cs_out 0, F at 1..60 on '+' and S at 1..45, class 2 gives an overlap of 60 +
    // 45 - 100 - 1 = 4 and a covered length of 2 + 100 - 1 - 1 = 100.
    p.overlap = qe(F) + qe(S) - L - 1 - cs;
    p.covered = cs + 2 + L - qs(F) - qs(S);
  }
  return true;
}

}  // namespace

// Appends the alternatives as candidates (first, second, word, split) while
// the list has room; returns the number stored.
int store_alternatives(const RunSettings& run_settings, SpliceThread& st, ThreadSlot& slot,
                       uint32_t first, uint32_t second, bool mark_used) {
  const std::size_t cap = 4 * static_cast<std::size_t>(std::max(run_settings.max_best_hits, 0));
  int stored = 0;
  // The test is "above cap", so a list of exactly cap words still takes one candidate: with
  // max_best_hits 10, a list of 40 words grows to 44 and then stops.
  if (st.overlap_alternatives.empty() || st.candidate_count() > cap) return 0;
  for (std::size_t a = 0; a + 1 < st.overlap_alternatives.size(); a += 2) {
    // The alternatives hold (split, word) while candidates hold (word, split), hence the swapped
    // indices.
    st.spliced_candidates.insert(
        st.spliced_candidates.end(),
        {first, second, st.overlap_alternatives[a + 1], st.overlap_alternatives[a]});
    if (mark_used) slot.hit_spliced_used[first] = slot.hit_spliced_used[second] = 1;
    ++slot.spliced_state;
    ++stored;
    if (st.candidate_count() > cap) break;
  }
  return stored;
}

// Offers (split, word) with `score`: a better score replaces the
// alternatives, an equal one is appended.
void offer_alternative(SpliceThread& st, float& best, float score, uint32_t split, uint32_t word) {
  // Equality is exact. The scan reads its scores from one table, so positions of one class tie bit
  // for bit and are all kept.
  if (score > best) {
    st.overlap_alternatives.clear();
    best = score;
  } else if (score != best) {
    return;
  }
  st.overlap_alternatives.push_back(split);
  st.overlap_alternatives.push_back(word);
}

void evaluate_spliced_read(const CoreContext& context, ThreadSlot& slot, int read) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  const SpliceTables& tables = context.splice_tables;
  SpliceThread& st = *slot.splice;
  const int64_t L = context.read_block.lengths[static_cast<std::size_t>(read)];
  const int64_t need = set_read_limits(s, slot, static_cast<uint32_t>(L));
  const int64_t tol = st.read_tolerance, anchor = st.read_anchor;
  const std::vector<uint8_t>& text = splice_reference_text(s, db);
  // Windows must stay inside both the buffer and the database's total length, whichever ends
  // first.
  const uint64_t text_size = std::min<uint64_t>(text.size(), db.total_length);
  const int32_t n = s.splice_site_bases;
  const std::size_t cap = 4 * static_cast<std::size_t>(std::max(s.max_best_hits, 0));
  bool half_stored = false;

  for (const auto& [reference, hits] : st.hits_by_reference) {
    // Counts per reference group, whereas half_stored covers the whole read. Once a pair is
    // stored, later unpaired hits of the group are neither made half junctions nor deactivated.
    int group_stored = 0;
    for (std::size_t a = 0; a < hits.size(); ++a) {
      const uint32_t h1 = hits[a];
      if (slot.hit_active[h1] != 1) continue;
      for (std::size_t b = a + 1; b < hits.size(); ++b) {
        const uint32_t h2 = hits[b];
        if (slot.hit_active[h2] == 0) continue;
        if (slot.hit_ref_index[h2] != slot.hit_ref_index[h1] && s.trans == 0) continue;
        VariantPair p;
        if (!pair_variant(s, slot, L, tol, anchor, h1, h2, p)) continue;
        if (p.overlap < -1 || p.overlap >= s.overlap || p.covered < need) continue;

        // Split scan: every position whose windows are known and whose
        // class score reaches i_score is an alternative.
        st.overlap_alternatives.clear();
        float best = 0;
        const int64_t off = static_cast<int64_t>(db.offsets[slot.hit_ref_index[p.first]]);
        const int64_t ref_end_f = slot.hit_ref_end[p.first],
                      ref_start_f = slot.hit_ref_start[p.first];
        const int64_t ref_start_s = slot.hit_ref_start[p.second],
                      ref_end_s = slot.hit_ref_end[p.second];
        // An overlap of -1 still gets one position, k = 0; an overlap of 5 gets six, k = 0 to 5.
        const int64_t last_k = p.overlap < 0 ? 0 : p.overlap;
        bool abandoned = false;
        for (int64_t k = 0; k <= last_k && !abandoned; ++k) {
          int64_t donor = 0, acceptor = 0;
          // On one strand both cut points move back together as k grows; on opposite strands they
          // move in opposite directions.
          switch (p.variant_class) {
            case 1:
            case 3:
              donor = off + ref_start_f + k;
              acceptor = off + ref_start_s + p.overlap - k;
              break;
            case 2:
            case 4:
              donor = off + ref_end_f - k;
              acceptor = off + ref_end_s - p.overlap + k;
              break;
            default: donor = off + ref_end_f - k; acceptor = off + ref_start_s + p.overlap - k;
          }
          uint32_t donor_half = 0, acceptor_half = 0;
          if (!splice_window_code(text.data(), text_size, donor, n, donor_half) ||
              !splice_window_code(text.data(), text_size, acceptor - n, n, acceptor_half)) {
            // One unknown window drops the whole pair, including positions already offered; the
            // list is cleared before the next pair is scanned.
            abandoned = true;
            break;
          }
          // The score depends on the class alone, not on k or the window codes, which serve here
          // only to prove the bases known. All positions of a pair therefore tie.
          const float score = tables.intron_scores[p.variant_class];
          if (score >= s.i_score)
            offer_alternative(st, best, score, static_cast<uint32_t>(k), p.variant_class);
        }
        if (abandoned) continue;
        group_stored += store_alternatives(s, st, slot, p.first, p.second, true);
      }

      if (group_stored != 0 || slot.hit_spliced_used[h1] != 0) continue;
      // A lone part: a half junction when its aligned ends match and the
      // reference windows beyond both ends are known.
      bool fits = false;
      const int64_t ref_start = slot.hit_ref_start[h1], ref_end = slot.hit_ref_end[h1];
      const std::string& row_a = slot.hit_aligned_text_a[h1];
      const std::string& row_b = slot.hit_aligned_text_b[h1];
      // The non-empty test protects the size() - 1 below, and the length test keeps index m valid
      // in the second row.
      if (ref_end - ref_start >= anchor && !row_a.empty() && row_b.size() >= row_a.size()) {
        const int64_t off = static_cast<int64_t>(db.offsets[slot.hit_ref_index[h1]]);
        const std::size_t m = row_a.size() - 1;
        uint32_t code = 0;
        fits = row_a[m] == row_b[m] && row_a[0] == row_b[0] &&
               splice_window_code(text.data(), text_size, off + ref_end, n, code) &&
               splice_window_code(text.data(), text_size, off + ref_start - 1 - n, n, code);
      }
      if (fits && st.candidate_count() <= cap) {
        const int64_t head = slot.hit_query_start[h1], tail = L - slot.hit_query_end[h1];
        // The longer unaligned side is taken as the one beyond the splice, and a tie goes to the
        // tail. In a half junction the words 5 and 6 tell head from tail, not the strand.
        const bool head_side = head > tail;
        st.spliced_candidates.insert(
            st.spliced_candidates.end(),
            {h1, h1, head_side ? 5u : 6u, head_side ? kHalfJunctionHead : kHalfJunctionTail});
        ++slot.spliced_state;
        half_stored = true;
      } else if (!half_stored) {
        // A lone hit that doesn't fit is dropped only while the read has no half junction, so the
        // order of the hits matters.
        slot.hit_active[h1] = 0;
      }
    }
  }
  if (slot.spliced_state == 0) {
    // Without a candidate the read counts as not found, even if it had partial hits.
    slot.hit_found = 0;
    st.spliced_candidates.clear();
  }
}

}  // namespace vorn

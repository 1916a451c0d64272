/*
 * Pairs the partial hits of one read into introns and adds the result to per-thread statistics.
 * collect_junctions walks each reference's hits, orders the two parts, tries the split positions
 * within their shared read bases and leaves four-cell candidates (first hit, second hit, code,
 * shift) in spliced_candidates. count_junctions then rebuilds the coordinates from those cells, so
 * both must use the same cell layout and index arithmetic. The context is only read; changes go to
 * the slot and its splice state.
 */
#include "vorn/core/junction_collection.hpp"

#include <algorithm>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

// The code comes first so that a numeric parse stops at the blank and yields it, which the
// statistics writer relies on. Code 178 on reference 2 with donor 1000 and acceptor 5003 gives
// "178 2:1000:5003".
std::string junction_key(uint32_t code, uint32_t ref_index, double donor, double acceptor) {
  return format_text("%u %u:%.0f:%.0f", code, ref_index, donor, acceptor);
}

namespace {

struct ReferenceText {
  const uint8_t* data;
  uint64_t size;
  bool window(int64_t from, int32_t n, uint32_t& code) const {
    return splice_window_code(data, size, from, n, code);
  }
  // Positions outside the text read as 0, which is no base letter, so callers may pass sites that
  // run off either end.
  uint8_t at(int64_t i) const { return i >= 0 && static_cast<uint64_t>(i) < size ? data[i] : 0; }
};

ReferenceText reference_text(const RunSettings& run_settings,
                             const ReferenceDatabase& reference_database) {
  const std::vector<uint8_t>& text = splice_reference_text(run_settings, reference_database);
  return ReferenceText{text.data(),
                       std::min<uint64_t>(text.size(), reference_database.total_length)};
}

int64_t sequence_offset(const ReferenceDatabase& reference_database, const ThreadSlot& slot,
                        uint32_t h) {
  return static_cast<int64_t>(reference_database.offsets[slot.hit_ref_index[h]]);
}

// Counts the read's pair candidates (half junctions are not counted) for
// the read and each identical read chained to it.
void count_junctions(const CoreContext& context, int mode, const ThreadSlot& slot, int read,
                     int end_read, const std::vector<uint32_t>& links, const ReferenceText& text) {
  const RunSettings& s = context.run_settings;
  SpliceThread& st = *slot.splice;
  const std::vector<uint32_t>& cand = st.spliced_candidates;
  // A candidate takes four cells, so this means nothing to count; it also keeps the division for
  // share away from zero.
  if (cand.size() <= 2) return;
  // The quality-check trials map their block again and again: only the
  // mapping proper is counted.
  if (context.run_state.auto_tuning != 0) return;
  if (mode == 3 && s.report_sites == 0) return;
  const int32_t logo = s.logo_enabled == 1 ? std::max(s.logo_range, 0) : 0;
  // Each code owns 2 * logo columns around the donor, then 2 * logo around the acceptor. With logo
  // 10, code 3 starts at cell 120 and its acceptor half at 140.
  const std::size_t code_cells = 4 * static_cast<std::size_t>(logo);
  // The read's weight is split evenly over its candidates, half junctions included: three pairs
  // and one half junction leave each pair 0.25.
  const float share = 1.0f / static_cast<float>(cand.size() / 4);
  const std::vector<float>& evalues = context.splice_tables.evalue_table;
  for (std::size_t c = 0; c + 3 < cand.size(); c += 4) {
    const uint32_t F = cand[c], S = cand[c + 1], code = cand[c + 2];
    // Equal indices mark a half junction, whose code cell holds one half only and so names no
    // intron class.
    if (F == S) continue;
    const int64_t k = cand[c + 3] & 0xffff;
    const int64_t g2 = int64_t{slot.hit_query_end[F]} - slot.hit_query_start[S];
    const int64_t end_f = slot.hit_ref_end[F], start_f = slot.hit_ref_start[F];
    const int64_t end_s = slot.hit_ref_end[S], start_s = slot.hit_ref_start[S];
    const int64_t off = sequence_offset(context.reference_database, slot, F);
    double donor = 0, acceptor = 0;
    int64_t l1 = 0, l2 = 0, donor_site = 0, acceptor_site = 0;
    if (g2 < 0) {
      // Touching parts: the same coordinates as an overlap split at the
      // same place (first intron base, first base after the intron).
      donor = static_cast<double>(end_f + 1);
      acceptor = static_cast<double>(start_s);
      l1 = end_f + 1 - start_f;
      l2 = end_s + 1 - start_s;
      donor_site = off + end_f;
      acceptor_site = off + g2 + start_s;
    } else {
      // The first part gives up k bases and the second g2 + 1 - k. With end_f 1000, start_s 5000,
      // g2 3 and k 1, the first part ends at 999, the intron starts at 1000 and the second part at
      // 5003.
      donor = static_cast<double>(end_f - k + 1);
      acceptor = static_cast<double>(start_s + g2 - k + 1);
      l1 = end_f - k + 1 - start_f;
      l2 = end_s - start_s + 1 + k - g2;
      donor_site = off + end_f - k;
      acceptor_site = off + g2 - k + start_s;
    }
    const int64_t shorter =
        std::clamp<int64_t>(std::min(l1, l2), 0, static_cast<int64_t>(evalues.size()) - 1);
    const float e = evalues.empty() ? 1.0f : evalues[static_cast<std::size_t>(shorter)];
    const std::string key = junction_key(code, slot.hit_ref_index[F], donor, acceptor);
    const float weight = share * e;

    std::size_t r = static_cast<std::size_t>(read);
    while (true) {
      if (s.report_sites != 0) ++st.site_counts[key];
      if (logo > 0 && !st.logo_counts[0].empty()) {
        const std::size_t base_cell = static_cast<std::size_t>(code) * code_cells;
        for (int32_t p = 0; p < 2 * logo; ++p) {
          // Column p = logo is the site itself; with logo 10 the window covers offsets -10 to 9.
          const int64_t sites[2] = {donor_site - logo + p, acceptor_site - logo + p};
          for (int side = 0; side < 2; ++side) {
            int table = -1;
            switch (text.at(sites[side])) {
              case 'A':
              case 'a': table = 0; break;
              case 'C':
              case 'c': table = 1; break;
              case 'G':
              case 'g': table = 2; break;
              case 'T':
              case 't': table = 3; break;
              default: break;  // outside the buffer or not a base
            }
            if (table >= 0)
              st.logo_counts[table][base_cell + static_cast<std::size_t>(side * 2 * logo + p)] +=
                  1.0f;
          }
        }
      }
      if (code < st.site_score_buffers.size())
        st.site_score_buffers[code] = static_cast<float>(
            st.site_score_buffers[code] + static_cast<double>(weight) / st.site_weight);
      // The chain ends at a read linked to itself, at one past the table or at end_read.
      const std::size_t next = r < links.size() ? links[r] : r;
      if (next == r || next >= static_cast<std::size_t>(end_read)) break;
      r = next;
    }
  }
}

}  // namespace

void collect_junctions(const CoreContext& context, int mode, ThreadSlot& slot, int read,
                       int end_read, const std::vector<uint32_t>& links) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  const SpliceTables& tables = context.splice_tables;
  SpliceThread& st = *slot.splice;
  const uint32_t L = context.read_block.lengths[static_cast<std::size_t>(read)];
  // A pair must span at least need read bases and a lone part one more: with need 30, positions 1
  // to 30 pass for a pair but not for a lone part.
  const int64_t need = set_read_limits(s, slot, L);
  const ReferenceText text = reference_text(s, db);
  const int32_t n = s.splice_site_bases;
  const std::size_t cap = 4 * static_cast<std::size_t>(std::max(s.max_best_hits, 0));
  const bool far_allowed = s.trans != 0;

  for (const auto& [reference, hits] : st.hits_by_reference) {
    // Stays set for the rest of the group, so it also decides whether later hits are switched off
    // in mode 1 or get a half junction in mode 3.
    bool group_used = false;  // a pair stored alternatives or an adjacent pair was tried
    for (std::size_t a = 0; a < hits.size(); ++a) {
      const uint32_t h1 = hits[a];
      if (slot.hit_active[h1] != 1) {
        if (mode == 1) break;
        continue;
      }
      for (std::size_t b = a + 1; b < hits.size(); ++b) {
        const uint32_t h2 = hits[b];
        if (slot.hit_active[h2] == 0 || slot.hit_strand[h1] != slot.hit_strand[h2]) continue;
        uint32_t F = h1, S = h2;
        const int64_t d = int64_t{slot.hit_ref_start[h2]} - slot.hit_ref_end[h1];
        if (mode == 3) {
          // The second hit does not follow the first, so the reverse order is tried; parts that
          // overlap on the reference in both orders are dropped.
          if (d < 0) {
            const int64_t back = int64_t{slot.hit_ref_start[h1]} - slot.hit_ref_end[h2];
            if (back < 0 || (back > s.max_distance && !far_allowed)) continue;
            F = h2;
            S = h1;
          } else if (d > s.max_distance && !far_allowed) {
            continue;
          }
        } else {
          // A negative distance wraps to a huge value (-5 becomes 4294967291), so the max_distance
          // test rejects parts in the wrong order unless trans lifts that limit.
          const uint32_t gap = static_cast<uint32_t>(d);
          if (gap <= static_cast<uint32_t>(n) + 1) continue;
          if (gap > static_cast<uint32_t>(s.max_distance) && !far_allowed) continue;
        }
        // This comes before the overlap and span tests, so a second pair that passes only strand
        // and gap already discards the read. The return also bypasses the counting.
        if (mode == 2 && group_used) {
          // A second junction in one reference sequence: the read is
          // ambiguous for learning and yields nothing.
          st.spliced_candidates.clear();
          slot.hit_found = 0;
          slot.spliced_state = 0;
          return;
        }
        // The parts share g + 1 read bases: ends at 40 and starts at 38 give g 2, three shared
        // bases. Touching parts give -1, which mode 1 does not accept.
        const int64_t g = int64_t{slot.hit_query_end[F]} - slot.hit_query_start[S];
        if (g >= s.overlap || g < (mode == 1 ? 0 : -1)) continue;
        if (int64_t{slot.hit_query_end[S]} - slot.hit_query_start[F] < need - 1) continue;
        const int64_t off = sequence_offset(db, slot, F);
        const int64_t end_f = slot.hit_ref_end[F], start_s = slot.hit_ref_start[S];

        if (g < 0) {
          uint32_t donor_half = 0, acceptor_half = 0;
          group_used = true;
          // The donor window starts at the first intron base and the acceptor window ends at the
          // last one. No score is required here, unlike for overlapping parts.
          if (text.window(off + end_f, n, donor_half) &&
              text.window(off + start_s - 1 - n, n, acceptor_half) && st.candidate_count() <= cap) {
            // Each half takes 2 * n bits. With n 2, donor half 11 and acceptor half 2 give 11 * 16
            // + 2 = 178.
            const uint32_t code = donor_half << (2 * n) | acceptor_half;
            st.spliced_candidates.insert(st.spliced_candidates.end(), {F, S, code, 0u});
            slot.hit_spliced_used[F] = slot.hit_spliced_used[S] = 1;
            ++slot.spliced_state;
          }
          continue;
        }

        st.overlap_alternatives.clear();
        float best = 0;
        bool abandoned = false;
        // k is the number of shared bases taken from the first part: 0 leaves them all there, g +
        // 1 hands them all to the second.
        for (int64_t k = 0; k <= g + 1; ++k) {
          const int64_t donor = off + end_f - k, acceptor = off + start_s + g - k;
          // Equal bases mean that moving the split one more base to the left leaves the spliced
          // sequence unchanged.
          if (mode == 1 && k != g + 1 && text.at(donor - 1) != text.at(acceptor - 1)) continue;
          uint32_t donor_half = 0, acceptor_half = 0;
          // One unreadable window drops the whole pair, including the alternatives already
          // gathered for it.
          if (!text.window(donor, n, donor_half) || !text.window(acceptor - n, n, acceptor_half)) {
            abandoned = true;
            break;
          }
          const uint32_t code = donor_half << (2 * n) | acceptor_half;
          if (mode == 1) {
            st.overlap_alternatives.push_back(static_cast<uint32_t>(k));
            st.overlap_alternatives.push_back(code);
            continue;
          }
          const float score = tables.intron_scores[code];
          if (score >= s.i_score)
            offer_alternative(st, best, score, static_cast<uint32_t>(k), code);
        }
        if (abandoned) continue;
        if (!st.overlap_alternatives.empty()) group_used = true;
        store_alternatives(s, st, slot, F, S, true);
      }

      if (mode == 1 && !group_used) slot.hit_active[h1] = 0;
      if (mode != 3 || group_used || slot.hit_spliced_used[h1] != 0) continue;

      // Half junction: the best site just beyond one end of the lone part.
      const uint32_t h = h1;
      if (int64_t{slot.hit_query_end[h]} - slot.hit_query_start[h] < need) {
        slot.hit_active[h] = 0;
        continue;
      }
      const std::string& row_a = slot.hit_aligned_text_a[h];
      const std::string& row_b = slot.hit_aligned_text_b[h];
      st.overlap_alternatives.clear();
      float best = 0;
      // Each end closes at its first site that reaches i_score, scanning inwards, so at most one
      // head and one tail site compete.
      bool head_open = true, tail_open = true;
      const int64_t off = sequence_offset(db, slot, h);
      const int64_t last = static_cast<int64_t>(std::min(row_a.size(), row_b.size())) - 1;
      for (int64_t i = 0; i <= s.overlap && i <= last; ++i) {
        uint32_t donor_half = 0, acceptor_half = 0;
        const bool donor_known = row_a[static_cast<std::size_t>(last - i)] ==
                                     row_b[static_cast<std::size_t>(last - i)] &&
                                 text.window(off + slot.hit_ref_end[h] - i, n, donor_half);
        const bool acceptor_known =
            row_a[static_cast<std::size_t>(i)] == row_b[static_cast<std::size_t>(i)] &&
            text.window(off + slot.hit_ref_start[h] - n - 1 + i, n, acceptor_half);
        // The head needs at least three unaligned read bases before it; the tail test below needs
        // at least four after it.
        if (head_open && acceptor_known && slot.hit_query_start[h] >= 4 &&
            tables.acceptor_scores[acceptor_half] >= s.i_score) {
          offer_alternative(st, best, tables.acceptor_scores[acceptor_half],
                            kHalfJunctionHead | static_cast<uint32_t>(i), acceptor_half);
          head_open = false;
        }
        if (tail_open && donor_known &&
            int64_t{slot.hit_query_end[h]} <= int64_t{slot.hit_read_length[h]} - 4 &&
            tables.donor_scores[donor_half] >= s.i_score) {
          offer_alternative(st, best, tables.donor_scores[donor_half],
                            kHalfJunctionTail | static_cast<uint32_t>(i) << 16, donor_half);
          tail_open = false;
        }
      }
      // Passing the same hit twice marks the entry as a half junction. A hit for which nothing is
      // stored is switched off.
      if (store_alternatives(s, st, slot, h, h, false) > 0)
        group_used = true;
      else
        slot.hit_active[h] = 0;
    }
  }

  if (mode != 3 || s.report_sites != 0)
    count_junctions(context, mode, slot, read, end_read, links, text);
  if (slot.spliced_state == 0) slot.hit_found = 0;
}

}  // namespace vorn

#include "vorn/core/extension.hpp"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vorn/core/hit_strings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

ExtensionContext ExtensionContext::from_run(const IndexContext& context) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  ExtensionContext c;
  c.gap_band = s.gap_band;
  c.diag = s.diag;
  c.open_gap = s.open_gap;
  c.match_score = s.match_score;
  c.gap_penalty = s.gap_penalty;
  c.min_identity = s.min_identity;
  c.min_length = s.min_length;
  c.fle_enabled = s.fle_enabled;
  c.gap_sensitive = s.gap_sensitive;
  c.local_alignment = s.local_alignment;
  c.ext_limit = s.ext_limit;
  c.int_limit = s.int_limit;
  c.colour_space = s.colour_space;
  c.colour_input = s.colour_input;
  c.cs_out = s.cs_out;
  c.bisulfite = s.bisulfite;
  c.best_hits_only = s.best_hits_only;
  c.max_best_hits = s.max_best_hits;
  c.output_mode = s.output_mode;
  c.info_gff = s.info_gff;
  c.spliced_mode = s.spliced_mode;
  c.reference = db.sequence.data();
  c.reference_size = db.sequence.size();
  c.cs_check = s.cs_check;
  c.bisulfite_strands = s.bisulfite_strands;
  c.cs_error = s.cs_error;
  c.base_reference = db.base_sequence.empty() ? nullptr : &db.base_sequence;
  c.combinations = s.bisulfite == 1 && s.max_combinations >= 2;
  c.cleaning = s.cleaning == 1;
  c.read_block = &context.read_block;
  c.reference_database = &db;
  c.code_tables = &context.code_tables;
  return c;
}

int64_t identity_threshold(const ExtensionContext& c, uint32_t length) {
  if (c.fle_enabled) return c.min_length;
  int64_t t = c.min_identity * static_cast<int64_t>(length) / 100;
  if (c.colour_space) t += c.cs_out;
  return t;
}

namespace {

// The working view of one candidate.
struct Candidate {
  const ExtensionContext& cx;
  ThreadSlot& slot;
  const uint8_t* read;
  const uint8_t* ref;  // the reference at the candidate offset P
  uint64_t position;   // P
  int32_t length;      // L
  int read_index;
  int strand;
  int64_t threshold;
  bool combinations = false;  // the combination-seed variant
  int32_t segments = 0;
  int32_t columns = 0;      // A, the aligned length of the rows
  int32_t longest_run = 0;  // R
  int32_t run_end = -1;     // E, row column of the longest run's last match
};

// Band row of diagonal d: bit i is set when read column i faces an equal
// reference character on diagonal d. Bits from column L on are clear, and
// every row ends with at least one clear word. The row after the last
// diagonal holds the union row of chain_segments.
inline uint64_t* band_row(ThreadSlot& slot, int32_t band, int32_t d) {
  return slot.band_masks.data() + static_cast<std::size_t>(band + d) * slot.band_mask_words;
}

// Sets the bits of the columns i < n where a[i] equals b[i] (the row is
// cleared first).
void match_row(const uint8_t* a, const uint8_t* b, int32_t n, uint64_t* row, std::size_t words) {
  std::fill(row, row + words, uint64_t{0});
  int32_t i = 0;
#if defined(__SSE2__)
  // Sixteen columns a step; a step never straddles two words.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const uint64_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    row[i >> 6] |= m << (i & 63);
  }
#endif
  for (; i < n; ++i)
    if (a[i] == b[i]) row[i >> 6] |= uint64_t{1} << (i & 63);
}

int32_t count_row(const uint64_t* row, std::size_t words) {
  int32_t count = 0;
  for (std::size_t w = 0; w < words; ++w) count += count_ones(row[w]);
  return count;
}

// The number of matches in a row from column col on, up to the first
// mismatch: the match run that starts at col.
inline int32_t run_at(const uint64_t* row, int32_t col) {
  std::size_t w = static_cast<std::size_t>(col) >> 6;
  const int32_t bit = col & 63;
  const int32_t run = std::countr_one(row[w] >> bit);
  if (run < 64 - bit) return run;
  int32_t total = 64 - bit;
  for (++w;; ++w) {
    const int32_t more = std::countr_one(row[w]);
    total += more;
    if (more < 64) return total;
  }
}

// The first set bit of a row at or after col, or n when none is below n.
inline int32_t next_set_column(const uint64_t* row, int32_t col, int32_t n) {
  std::size_t w = static_cast<std::size_t>(col) >> 6;
  uint64_t bits = row[w] & (~uint64_t{0} << (col & 63));
  const std::size_t last = static_cast<std::size_t>(n - 1) >> 6;
  while (bits == 0) {
    if (++w > last) return n;
    bits = row[w];
  }
  const int32_t at = static_cast<int32_t>(w * 64) + std::countr_zero(bits);
  return at < n ? at : n;
}

// Fills the band table; returns true when one diagonal alone reaches the
// threshold (the chain is then that diagonal, in segments[0]).
bool fill_band(Candidate& c) {
  const int32_t band = c.cx.gap_band;
  const int32_t n = c.length;
  const std::size_t words = c.slot.band_mask_words;
  int32_t* counters = c.slot.band_counters.data();
  auto fill = [&](int32_t d) {
    uint64_t* row = band_row(c.slot, band, d);
    match_row(c.read, c.ref + d, n, row, words);
    const int32_t count = count_row(row, words);
    counters[band + d] = count;
    return count >= c.threshold && c.cx.gap_sensitive == 0;
  };
  auto single = [&](int32_t d) {
    c.slot.segment_diagonals[0] = d;
    c.slot.segment_lengths[0] = n;
    c.segments = 1;
    return true;
  };
  for (int32_t d = 0; d <= band; ++d)
    if (fill(d)) return single(d);
  for (int32_t d = -band; d < 0; ++d)
    if (fill(d)) return single(d);
  return false;
}

// The union row: the columns where some diagonal has a match run longer
// than open_gap, the only columns where the chain can change diagonal.
// With a negative or very large open_gap every column is taken.
const uint64_t* long_run_columns(Candidate& c) {
  const int32_t band = c.cx.gap_band;
  const std::size_t words = c.slot.band_mask_words;
  const int32_t reach = c.cx.open_gap;
  uint64_t* out = band_row(c.slot, band, band + 1);
  if (reach < 0 || reach > 63) {
    const std::size_t full = static_cast<std::size_t>(c.length) >> 6;
    std::fill(out, out + words, uint64_t{0});
    std::fill(out, out + full, ~uint64_t{0});
    if ((c.length & 63) != 0) out[full] = (uint64_t{1} << (c.length & 63)) - 1;
    return out;
  }
  std::fill(out, out + words, uint64_t{0});
  for (int32_t d = -band; d <= band; ++d) {
    const uint64_t* row = band_row(c.slot, band, d);
    for (std::size_t w = 0; w < words; ++w) {
      uint64_t all = row[w];
      const uint64_t next = w + 1 < words ? row[w + 1] : 0;
      for (int32_t j = 1; j <= reach && all != 0; ++j) all &= (row[w] >> j) | (next << (64 - j));
      out[w] |= all;
    }
  }
  return out;
}

// True when the current diagonal, at `col` or after at most open_gap
// mismatching columns, goes on with a run at least as long as `run`, the
// best other diagonal's. Leaving it would then buy no more matches than
// staying and pay for two gaps: around a substituted base a short chance
// match on a neighbouring diagonal would turn the one mismatch into a
// deletion and an insertion, and an equal run at the read's end would open
// a gap for nothing.
bool current_resumes(const Candidate& c, int32_t current, int32_t col, int32_t run) {
  const uint64_t* row = band_row(c.slot, c.cx.gap_band, current);
  const int32_t last =
      std::min<int64_t>(static_cast<int64_t>(col) + std::max(c.cx.open_gap, 0), c.length);
  for (int32_t j = col; j <= last; ++j)
    if (run_at(row, j) >= run) return true;
  return false;
}

// True when the current diagonal or one below it (other than `best`)
// starts, at one of the next gap_band columns, a run longer than `best`'s
// run together with the run `best` resumes after one mismatch. `best` is
// then a short chance run: on the current diagonal the column is one of a
// few substituted bases, below it one of the bases inserted before the
// longer run, and taking the chance run would add a needless deletion. The
// column stays on the current segment; where the longer run starts the
// chain goes on with it, and a switch there turns the columns stayed on
// into the insertion.
bool longer_run_ahead(const Candidate& c, int32_t current, int32_t best, int32_t col, int32_t run) {
  const int32_t band = c.cx.gap_band;
  const int32_t after = col + run + 1;
  const int32_t reach = run + (after <= c.length ? run_at(band_row(c.slot, band, best), after) : 0);
  const int32_t last = std::min(col + band, c.length - 1);
  for (int32_t j = col + 1; j <= last; ++j)
    for (int32_t d = -band; d <= current; ++d)
      if (d != best && run_at(band_row(c.slot, band, d), j) > reach) return true;
  return false;
}

// Chains diagonal segments through the filled band table.
void chain_segments(Candidate& c) {
  const int32_t band = c.cx.gap_band;
  const int32_t n = c.length;
  ThreadSlot& slot = c.slot;
  int32_t* diagonals = slot.segment_diagonals.data();
  int32_t* lengths = slot.segment_lengths.data();
  const int32_t room = static_cast<int32_t>(slot.segment_diagonals.size());

  // First segment: the first column whose run reaches `diag`, preferring
  // diagonal 0, then +1 .. +W, then -1 .. -W among equal runs.
  int32_t best = 0, c0 = 0, d0 = 0;
  for (int32_t col = 0; col < n; ++col) {
    auto visit = [&](int32_t d) {
      const int32_t v = run_at(band_row(slot, band, d), col);
      if (v >= best) {
        best = v;
        c0 = col;
        d0 = d;
      }
    };
    for (int32_t d = -band; d < 0; ++d) visit(d);
    for (int32_t d = band; d >= 0; --d) visit(d);
    if (best >= c.cx.diag) break;
  }
  int32_t count = 0;
  diagonals[count] = d0;
  lengths[count] = c0 + best;
  ++count;

  const uint64_t* changes = long_run_columns(c);
  int32_t col = c0 + best;
  int32_t current = d0;
  int32_t stay = 0;
  while (col < n) {
    // A column where every run is at most open_gap keeps the diagonal.
    const int32_t next = next_set_column(changes, col, n);
    if (next > col) {
      stay += next - col;
      col = next;
      continue;
    }
    int32_t run = 0, best_d = -band;
    bool first = true;
    for (int32_t d = -band; d <= band; ++d) {
      const int32_t v = run_at(band_row(slot, band, d), col);
      if (first || v >= run) {
        run = v;
        best_d = d;
        first = false;
      }
    }
    if (best_d == current || run <= c.cx.open_gap || current_resumes(c, current, col, run) ||
        longer_run_ahead(c, current, best_d, col, run)) {
      ++stay;
      ++col;
      continue;
    }
    const int32_t shift = current - best_d > 0 ? current - best_d : 0;
    if (count >= room) {
      // Not reachable (a segment covers at least one column), kept as a guard.
      c.segments = 0;
      return;
    }
    diagonals[count] = best_d;
    lengths[count] = shift + run;
    lengths[count - 1] += stay - shift;
    ++count;
    stay = 0;
    current = best_d;
    col += run;
  }
  lengths[count - 1] += stay;
  c.segments = count;
}

// The set bits of a row in columns [from, to).
int32_t count_columns(const uint64_t* row, int32_t from, int32_t to) {
  int32_t count = 0;
  while (from < to) {
    const int32_t bit = from & 63;
    const int32_t take = std::min(64 - bit, to - from);
    uint64_t bits = row[static_cast<std::size_t>(from) >> 6] >> bit;
    if (take < 64) bits &= (uint64_t{1} << take) - 1;
    count += count_ones(bits);
    from += take;
  }
  return count;
}

// The number of match columns the rows of the chain will hold: lay_rows
// below takes the read columns segment by segment in the same way (a read
// gap takes columns from the next segment), and a read column placed on
// diagonal d matches when its bit of row d is set. Gap columns never match.
int32_t chain_matches(Candidate& c) {
  const int32_t band = c.cx.gap_band;
  const int32_t n = c.length;
  const int32_t* diagonals = c.slot.segment_diagonals.data();
  const int32_t* lengths = c.slot.segment_lengths.data();
  int32_t col = 0, matches = 0, cut = 0;
  for (int32_t s = 0; s < c.segments && col < n; ++s) {
    const int32_t d = diagonals[s];
    const int32_t columns = std::min(lengths[s] - cut, n - col);
    cut = 0;
    if (columns > 0) {
      matches += count_columns(band_row(c.slot, band, d), col, col + columns);
      col += columns;
    }
    if (s + 1 >= c.segments) break;
    const int32_t next = diagonals[s + 1];
    if (next < d && col > d - next) {
      cut = std::min(d - next, n - col);
      col += cut;
    }
  }
  return matches;
}

// A chain pays a gap column for every step between its diagonals. Where one
// of its diagonals alone holds more matches than the chain scores, a chance
// run beside a substitution near a read's end drew the chain off: taken as
// it stands it would turn the one mismatch into a gap (96M3D4M for a base
// substituted at column 96 of 100, scoring 97 where the mismatch scores 99).
// The chain is then that diagonal alone.
void prefer_single_diagonal(Candidate& c) {
  if (c.segments < 2) return;
  const int32_t band = c.cx.gap_band;
  const int32_t* diagonals = c.slot.segment_diagonals.data();
  int64_t gap_columns = 0;
  for (int32_t s = 1; s < c.segments; ++s) gap_columns += std::abs(diagonals[s] - diagonals[s - 1]);
  const int64_t chained =
      static_cast<int64_t>(chain_matches(c)) * c.cx.match_score - gap_columns * c.cx.gap_penalty;
  int64_t best = chained;
  int32_t best_d = 0;
  bool single = false;
  for (int32_t s = 0; s < c.segments; ++s) {
    const int32_t d = diagonals[s];
    const int64_t alone =
        static_cast<int64_t>(c.slot.band_counters[static_cast<std::size_t>(band + d)]) *
        c.cx.match_score;
    if (alone > best) {
      best = alone;
      best_d = d;
      single = true;
    }
  }
  if (!single) return;
  c.slot.segment_diagonals[0] = best_d;
  c.slot.segment_lengths[0] = c.length;
  c.segments = 1;
}

// Lays out the query, reference and mark rows from the chain. Returns false
// when the rows would not fit their room (the candidate is then dropped).
bool lay_rows(Candidate& c) {
  ThreadSlot& slot = c.slot;
  uint8_t* query_row = slot.read_copy_b.data();
  uint8_t* ref_row = slot.read_copy_a.data();
  uint8_t* marks = slot.read_copy_c.data();
  const int32_t* diagonals = slot.segment_diagonals.data();
  int32_t* lengths = slot.segment_lengths.data();
  // One byte stays for the closing NUL.
  const int32_t room = static_cast<int32_t>(slot.row_capacity) - 1;
  const int32_t n = c.length;
  int32_t col = 0, k = 0, run = 0;
  c.longest_run = 0;
  c.run_end = -1;
  auto end_run = [&]() { run = 0; };
  for (int32_t s = 0; s < c.segments && col < n; ++s) {
    const int32_t d = diagonals[s];
    const uint8_t* r = c.ref + d;
    const int32_t columns = std::min(lengths[s], n - col);
    if (columns > 0 && k + columns > room) return false;
    for (int32_t i = 0; i < columns; ++i, ++col, ++k) {
      const uint8_t qc = c.read[col];
      const uint8_t rc = r[col];
      query_row[k] = qc;
      ref_row[k] = rc;
      if (qc == rc) {
        marks[k] = kMarkMatch;
        if (++run > c.longest_run) {
          c.longest_run = run;
          c.run_end = k;
        }
      } else {
        marks[k] = kMarkMismatch;
        // Combination runs: a converted reference position never ends a run.
        if (!(c.combinations && rc > 96)) end_run();
      }
    }
    if (s + 1 >= c.segments) break;
    const int32_t next = diagonals[s + 1];
    if (next > d) {
      const int32_t gap = next - d;
      if (col + gap < n) {
        if (k + gap > room) return false;
        for (int32_t j = 0; j < gap; ++j, ++k) {
          query_row[k] = '-';
          ref_row[k] = r[col + j];
          marks[k] = kMarkGap;
        }
        end_run();
      }
    } else if (next < d && col > d - next) {
      const int32_t gap = std::min(d - next, n - col);
      if (k + gap > room) return false;
      for (int32_t j = 0; j < gap; ++j, ++k, ++col) {
        query_row[k] = c.read[col];
        ref_row[k] = '-';
        marks[k] = kMarkGap;
      }
      lengths[s + 1] -= gap;
      if (gap > 0) end_run();
    }
  }
  query_row[k] = 0;
  ref_row[k] = 0;
  marks[k] = 0;
  c.columns = k;
  return true;
}

struct Region {
  int32_t left = 0;
  int32_t right = 0;
  int64_t identities = 0;
  int64_t gaps_taken = 0;
};

// Grows the seed [left, right) over stretches of at most ext_limit
// mismatch and gap columns that a match follows.
void extend_seed(const uint8_t* marks, int32_t columns, int32_t limit, Region& region) {
  int32_t nonmatch = 0, pending = 0;
  for (int32_t p = region.right; p < columns; ++p) {
    if (marks[p] == kMarkMatch) {
      ++region.identities;
      region.gaps_taken += pending;
      region.right = p + 1;
      nonmatch = pending = 0;
    } else {
      ++nonmatch;
      if (marks[p] == kMarkGap) ++pending;
      if (nonmatch > limit) break;
    }
  }
  nonmatch = pending = 0;
  for (int32_t p = region.left - 1; p >= 0; --p) {
    if (marks[p] == kMarkMatch) {
      ++region.identities;
      region.gaps_taken += pending;
      region.left = p;
      nonmatch = pending = 0;
    } else {
      ++nonmatch;
      if (marks[p] == kMarkGap) ++pending;
      if (nonmatch > limit) break;
    }
  }
}

// Local mode: both ends are cut back to a run of int_limit matches.
bool trim_local_region(const uint8_t* marks, int32_t limit, Region& region) {
  if (limit <= 0) return region.right - region.left > limit;
  auto drop = [&](int32_t p) {
    if (marks[p] == kMarkMatch)
      --region.identities;
    else if (marks[p] == kMarkGap)
      --region.gaps_taken;
  };
  int32_t run = 0, end = -1;
  for (int32_t p = region.right - 1; p >= region.left; --p) {
    run = marks[p] == kMarkMatch ? run + 1 : 0;
    if (run == limit) {
      end = p + limit;  // the alignment ends after that run
      break;
    }
  }
  if (end < 0) return false;
  for (int32_t p = end; p < region.right; ++p) drop(p);
  region.right = end;
  run = 0;
  int32_t start = -1;
  for (int32_t p = region.left; p < region.right; ++p) {
    run = marks[p] == kMarkMatch ? run + 1 : 0;
    if (run == limit) {
      start = p - limit + 1;
      break;
    }
  }
  if (start < 0) return false;
  for (int32_t p = region.left; p < start; ++p) drop(p);
  region.left = start;
  return region.right - region.left > limit;
}

// Base-space cleaning runs: each end of a local alignment is cut back to
// where the alignment's score peaks, a match counting 1 and a mismatch or gap
// column kCleaningMismatchCost. The outer margin carries an extension on over
// stretches of mismatches that a chance match ends (one base in four beside
// an adaptor), and the end run of the inner margin is met by chance within a
// few bases, so the local alignment of an adaptor reaches into the insert
// beside it whenever the reference goes on past the adaptor. A stretch is
// kept only when its matches outweigh its mismatches at that cost: a chance
// match right beside the adaptor stays (nothing tells it from the adaptor), a
// walk over several bases hardly ever does. At the read's first or last
// column no insert lies beyond: a stretch there with a single mismatch (a
// substituted adaptor base near the read's end) stays too.
constexpr int64_t kCleaningMismatchCost = 3;

void trim_to_peak_score(const uint8_t* marks, int32_t columns, Region& region) {
  auto drop = [&](int32_t from, int32_t to) {
    for (int32_t p = from; p < to; ++p) {
      if (marks[p] == kMarkMatch)
        --region.identities;
      else if (marks[p] == kMarkGap)
        --region.gaps_taken;
    }
  };
  // Walks the columns from one end inwards (step +1 or -1) and gives the
  // column count of the lowest-scoring stretch that may go (0: none).
  auto stretch = [&](int32_t from, int32_t step, int32_t count, bool read_edge) {
    int64_t sum = 0, lowest = 0;
    int32_t mismatches = 0, best = 0;
    for (int32_t k = 0; k < count; ++k) {
      const bool match = marks[from + k * step] == kMarkMatch;
      sum += match ? 1 : -kCleaningMismatchCost;
      mismatches += !match;
      if (sum < lowest && (!read_edge || mismatches >= 2)) {
        lowest = sum;
        best = k + 1;
      }
    }
    return best;
  };
  const int32_t front = stretch(region.left, 1, region.right - region.left, region.left == 0);
  drop(region.left, region.left + front);
  region.left += front;
  const int32_t back =
      stretch(region.right - 1, -1, region.right - region.left, region.right == columns);
  drop(region.right - back, region.right);
  region.right -= back;
}

// The sequence holding [start, end], as the index into the offsets of the
// entry after it; 0 when the span leaves the tables or crosses a boundary.
uint32_t place_on_sequence(const std::vector<uint64_t>& offsets, uint64_t start, uint64_t end) {
  const auto it = std::upper_bound(offsets.begin(), offsets.end(), start);
  const std::size_t s = static_cast<std::size_t>(it - offsets.begin());
  if (s == 0 || s >= offsets.size()) return 0;
  if (offsets[s] <= end) return 0;
  return static_cast<uint32_t>(s);
}

int64_t count_gaps(const uint8_t* row, int32_t end) {
  int64_t n = 0;
  for (int32_t p = 0; p < end; ++p) n += row[p] == '-';
  return n;
}

// Colour-space acceptance: the colours of the region are decoded into
// bases, read and reference side by side from the reference base before
// the region. A colour that breaks the agreement starts a run of pending
// columns: when the agreement comes back before cs_check columns, the run
// was a real base change (one mismatch); otherwise its first column was a
// colour error ('?'), and decoding starts again from the reference base.
// The ends are trimmed back to agreeing columns, the rows rewritten in bases
// and the region set to the decoded one. False when the alignment fails.
// Combination runs also take a decoded T or C against a converted 'c' and
// an A or G against a converted 'g' as agreeing.
bool agrees(const Candidate& c, uint8_t decoded, uint8_t reference) {
  if (decoded == reference) return true;
  if (!c.combinations) return false;
  return (reference == 'c' && (decoded == 'T' || decoded == 'C')) ||
         (reference == 'g' && (decoded == 'A' || decoded == 'G'));
}

bool colour_acceptance(Candidate& c, Region& region, int64_t& score) {
  const ExtensionContext& cx = c.cx;
  ThreadSlot& slot = c.slot;
  uint8_t* query_row = slot.read_copy_b.data();
  uint8_t* ref_row = slot.read_copy_a.data();
  uint8_t* marks = slot.read_copy_c.data();
  uint8_t* read_bases = slot.read_copy_d.data();
  uint8_t* ref_bases = slot.read_copy_e.data();
  const std::vector<uint8_t>& bases = *cx.base_reference;
  const int32_t n = region.right - region.left;
  const int64_t room = static_cast<int64_t>(slot.row_capacity) - 1;
  if (n <= 0 || n + 1 > room || region.left + n + 1 > room) return false;
  int64_t ref_gaps_left = 0;
  for (int32_t p = 0; p < region.left; ++p) ref_gaps_left += ref_row[p] == '-';
  int64_t ref_at =
      static_cast<int64_t>(c.position) + slot.segment_diagonals[0] + region.left - ref_gaps_left;
  auto base_at = [&](int64_t at) -> uint8_t {
    return at >= 0 && static_cast<uint64_t>(at) < bases.size() ? bases[static_cast<std::size_t>(at)]
                                                               : 'N';
  };
  const auto& transition = cx.code_tables->colour_transition;
  int64_t mismatches = 0, errors = 0, gaps = 0;
  read_bases[0] = ref_bases[0] = base_at(ref_at);
  uint8_t previous = read_bases[0];
  int32_t pending = 0, first_pending = -1;
  bool after_gap = false;
  // Marks the first pending column as a colour error and decodes again from
  // the reference base there; returns the column to go on after.
  auto resolve = [&]() {
    const int32_t k = first_pending;
    read_bases[k + 1] = '?';
    ++errors;
    previous = ref_bases[k + 1];
    pending = 0;
    first_pending = -1;
    return k;
  };
  std::vector<int64_t>& ref_offsets = slot.colour_ref_offsets;
  ref_offsets.assign(static_cast<std::size_t>(n) + 1, 0);
  ref_offsets[0] = ref_at;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t qc = query_row[region.left + i];
    const uint8_t rc = ref_row[region.left + i];
    ref_at = ref_offsets[static_cast<std::size_t>(i)];
    if ((qc == '-' || rc == '-') && pending > 0) {
      i = resolve();
      continue;
    }
    if (rc == '-') {
      // A base inserted in the read: decoded from the read's colour.
      previous = transition[previous][qc];
      read_bases[i + 1] = previous;
      ref_bases[i + 1] = '-';
      ref_offsets[static_cast<std::size_t>(i) + 1] = ref_at;
      ++gaps;
      after_gap = true;
      continue;
    }
    const uint8_t next_ref = base_at(ref_at + 1);
    ref_offsets[static_cast<std::size_t>(i) + 1] = ref_at + 1;
    if (qc == '-') {
      read_bases[i + 1] = '-';
      ref_bases[i + 1] = next_ref;
      ++gaps;
      after_gap = true;
      continue;
    }
    if (after_gap) {
      // After a gap the read goes on from the reference base.
      if (read_bases[i] == '-') previous = ref_bases[i];
      const uint8_t decoded = transition[previous][qc];
      if (!agrees(c, decoded, next_ref)) ++mismatches;
      read_bases[i + 1] = decoded;
      ref_bases[i + 1] = next_ref;
      previous = next_ref;
      after_gap = false;
      continue;
    }
    const uint8_t decoded = transition[previous][qc];
    read_bases[i + 1] = decoded;
    ref_bases[i + 1] = next_ref;
    previous = decoded;
    if (agrees(c, decoded, next_ref)) {
      mismatches += pending;
      pending = 0;
      first_pending = -1;
      continue;
    }
    if (pending == 0) first_pending = i;
    ++pending;
    if (pending >= cx.cs_check) i = resolve();
  }
  while (pending > 0) {
    // Pending columns at the end: resolved the same way, then decoded again.
    int32_t i = resolve();
    for (++i; i < n; ++i) {
      const uint8_t qc = query_row[region.left + i];
      const uint8_t next_ref = ref_bases[i + 1];
      if (qc == '-' || next_ref == '-') break;
      const uint8_t decoded = transition[previous][qc];
      read_bases[i + 1] = decoded;
      previous = decoded;
      if (agrees(c, decoded, next_ref)) {
        mismatches += pending;
        pending = 0;
        first_pending = -1;
      } else {
        if (pending == 0) first_pending = i;
        ++pending;
      }
    }
  }
  const int64_t columns = static_cast<int64_t>(n) + 1;
  score = (columns - gaps - mismatches - errors) * cx.match_score - gaps * cx.gap_penalty -
          errors * static_cast<int64_t>(cx.cs_error);
  auto regain = [&](int64_t k) {
    if (read_bases[k] == '-' || ref_bases[k] == '-')
      score += cx.gap_penalty;
    else if (read_bases[k] == '?' || ref_bases[k] == '?')
      score += cx.cs_error;
  };
  int64_t back = columns, front = 0;
  while (back > front && read_bases[back - 1] != ref_bases[back - 1]) regain(--back);
  while (front < back && read_bases[front] != ref_bases[front]) regain(front++);
  const int64_t length = back - front;
  if (length < 1 || score < c.threshold || score * 100 / length < cx.min_identity) return false;
  region.identities = 0;
  region.gaps_taken = 0;
  for (int64_t k = front; k < back; ++k) {
    const int64_t col = region.left + k;
    query_row[col] = read_bases[k];
    ref_row[col] = ref_bases[k];
    const bool gap = read_bases[k] == '-' || ref_bases[k] == '-';
    marks[col] = gap ? kMarkGap : read_bases[k] == ref_bases[k] ? kMarkMatch : kMarkMismatch;
    region.identities += marks[col] == kMarkMatch;
    region.gaps_taken += gap;
  }
  query_row[region.left + back] = 0;
  ref_row[region.left + back] = 0;
  marks[region.left + back] = 0;
  const int32_t left = region.left;
  region.left = static_cast<int32_t>(left + front);
  region.right = static_cast<int32_t>(left + back);
  return true;
}

// Acceptance, placement, visited check and storing of one region. Returns
// true when the hit was stored.
bool evaluate_region(Candidate& c, Region region) {
  const ExtensionContext& cx = c.cx;
  ThreadSlot& slot = c.slot;
  int64_t score = 0;
  if (cx.colour_input == 1 && cx.cs_out == 1) {
    if (cx.base_reference == nullptr || !colour_acceptance(c, region, score)) return false;
  } else if (c.combinations) {
    score = cx.colour_input == 1 ? 0 : region.identities * cx.match_score;
    if (score < c.threshold || score * 100 / c.length < cx.min_identity) return false;
  } else {
    score = region.identities * cx.match_score - region.gaps_taken * cx.gap_penalty;
    const int64_t divisor = cx.local_alignment == 1 ? region.right - region.left : c.length;
    if (divisor <= 0) return false;
    if (score < c.threshold || score * 100 / divisor < cx.min_identity) return false;
  }

  const uint8_t* query_row = slot.read_copy_b.data();
  const uint8_t* ref_row = slot.read_copy_a.data();
  HitGeometry hit;
  hit.left = region.left;
  hit.right = region.right;
  hit.query_gaps_left = count_gaps(query_row, region.left);
  hit.query_gaps = count_gaps(query_row, region.right);
  hit.ref_gaps_left = count_gaps(ref_row, region.left);
  hit.ref_gaps = count_gaps(ref_row, region.right);
  hit.first_diagonal = slot.segment_diagonals[0];
  hit.candidate = c.position;

  const int64_t base = static_cast<int64_t>(c.position) + hit.first_diagonal;
  const int64_t start = base + region.left - hit.ref_gaps_left;
  const int64_t end = base + region.right - 1 - hit.ref_gaps;
  if (start < 0 || end < start) return false;
  const std::vector<uint64_t>& offsets = cx.reference_database->offsets;
  const uint32_t s =
      place_on_sequence(offsets, static_cast<uint64_t>(start), static_cast<uint64_t>(end));
  if (s == 0) return false;
  slot.candidate_sequence = static_cast<int32_t>(s);
  if (c.combinations && cx.bisulfite_strands != 0) {
    const std::string& name = cx.reference_database->names[s - 1];
    const bool marked = name.find(cx.bisulfite_strands == 1 ? "(+)" : "(-)") != std::string::npos;
    if ((c.strand == 0) != marked) return false;
  }

  if (slot.visited_positions.contains(static_cast<uint64_t>(start)) &&
      slot.visited_positions.contains(static_cast<uint64_t>(end)))
    return false;
  slot.visited_positions.insert(static_cast<uint64_t>(start));
  slot.visited_positions.insert(static_cast<uint64_t>(end));
  slot.hit_found = 1;
  if (score < slot.best_score) return false;
  if (static_cast<double>(score) > slot.hit_weight)
    slot.hit_weight = static_cast<double>(2 * score - (region.right - region.left) - 1);

  if (cx.best_hits_only == 1 && score > slot.best_score) {
    slot.best_score = static_cast<int32_t>(score);
    slot.read_mark_a = 0;
    slot.hit_count = 0;
    slot.hit_alignment_text.clear();
    slot.hit_sam_middle.clear();
    slot.hit_cigar.clear();
    slot.hit_aligned_text_a.clear();
    slot.hit_aligned_text_b.clear();
  }
  if (cx.spliced_mode > 0) {
    slot.hit_aligned_text_b.append().assign(reinterpret_cast<const char*>(query_row) + region.left,
                                            static_cast<std::size_t>(region.right - region.left));
    slot.hit_aligned_text_a.append().assign(reinterpret_cast<const char*>(ref_row) + region.left,
                                            static_cast<std::size_t>(region.right - region.left));
  }
  if (slot.hit_count >= cx.max_best_hits || cx.output_mode > 2) return false;
  if (static_cast<std::size_t>(slot.hit_count) >= slot.hit_score.size()) return false;

  hit.sequence_start = offsets[s - 1];
  hit.ref_index = s - 1;
  hit.strand = c.strand;
  hit.read = c.read_index;
  hit.length = static_cast<uint32_t>(c.length);
  hit.combinations = c.combinations;
  compose_hit_strings(cx, slot, hit, score);

  const std::size_t j = static_cast<std::size_t>(slot.hit_count);
  const int64_t on_sequence = base - static_cast<int64_t>(hit.sequence_start);
  slot.hit_query_start[j] = static_cast<uint32_t>(region.left - hit.query_gaps_left + 1);
  slot.hit_query_end[j] = static_cast<uint32_t>(region.right - hit.query_gaps);
  slot.hit_ref_start[j] = static_cast<uint32_t>(on_sequence + region.left - hit.ref_gaps_left + 1);
  slot.hit_ref_end[j] = static_cast<uint32_t>(on_sequence + region.right - hit.ref_gaps);
  slot.hit_ref_index[j] = s - 1;
  slot.hit_strand[j] = c.strand == 0 ? '+' : '-';
  slot.hit_read_index[j] = c.read_index;
  slot.hit_score[j] = static_cast<uint32_t>(score);
  if (cx.output_mode == 0) {
    slot.hit_aligned_length[j] = region.right - region.left;
    slot.hit_identities[j] = static_cast<int32_t>(region.identities);
    slot.hit_gaps[j] = static_cast<int32_t>(region.gaps_taken);
  }
  if (cx.spliced_mode > 0) {
    slot.hit_read_length[j] = static_cast<uint32_t>(c.length);
    slot.hit_spliced_used[j] = 0;
  }
  slot.hit_found = 1;
  ++slot.hit_count;
  return true;
}

// Local mode: a seed at every column where a run of good columns fades.
void scan_local_seeds(Candidate& c) {
  const ExtensionContext& cx = c.cx;
  const uint8_t* marks = c.slot.read_copy_c.data();
  const int32_t limit = cx.ext_limit;
  int32_t counter = 0;
  bool armed = false;
  auto evaluate_seed = [&](int32_t column) {
    if (column < 0) return;
    Region region;
    region.left = column;
    region.right = column + 1;
    region.identities = marks[column] == kMarkMatch ? 1 : 0;
    extend_seed(marks, c.columns, limit, region);
    if (!trim_local_region(marks, cx.int_limit, region)) return;
    if (cx.cleaning && cx.bisulfite == 0) {
      trim_to_peak_score(marks, c.columns, region);
      if (region.right - region.left <= cx.int_limit) return;
    }
    evaluate_region(c, region);
  };
  for (int32_t pos = 0; pos < c.columns; ++pos) {
    if (marks[pos] == kMarkMatch) {
      if (counter < limit) ++counter;
    } else if (counter > 0) {
      --counter;
    }
    if (counter >= limit) armed = true;
    if (pos >= c.columns - 1) {
      evaluate_seed(pos - limit);
      break;
    }
    if (armed && counter == 0) {
      evaluate_seed(pos - limit);
      armed = false;
      counter = 0;
      if (c.slot.hit_count >= cx.max_best_hits) break;
    }
  }
}

}  // namespace

namespace {

// The first L row columns as the combination variant's alignment: every
// equal column, and a converted 'c' facing T or C or a converted 'g' facing
// A or G, counts as an identity.
Region combination_region(const Candidate& c) {
  const uint8_t* query_row = c.slot.read_copy_b.data();
  const uint8_t* ref_row = c.slot.read_copy_a.data();
  Region region;
  region.right = std::min(c.length, c.columns);
  for (int32_t p = 0; p < region.right; ++p) {
    const uint8_t q = query_row[p], r = ref_row[p];
    const bool identity = (q == r && q != '-') || (r == 'c' && (q == 'T' || q == 'C')) ||
                          (r == 'g' && (q == 'A' || q == 'G'));
    region.identities += identity;
  }
  return region;
}

// Ungapped count of the combination variant: a converted or padding
// reference position counts once more (twice in colour space).
int64_t combination_matches(const Candidate& c) {
  int64_t matches = 0;
  const bool colour = c.cx.colour_input == 1;
  const std::vector<uint8_t>* bases = c.cx.base_reference;
  for (int32_t i = 0; i < c.length; ++i) {
    matches += c.read[i] == c.ref[i];
    if (c.cx.bisulfite != 1) continue;
    if (!colour) {
      matches += c.ref[i] == 0 || c.ref[i] > 96;
    } else {
      const uint64_t at = c.position + static_cast<uint64_t>(i);
      const bool converted = bases != nullptr && at < bases->size() && (*bases)[at] > 96;
      matches += (converted || c.ref[i] == 0) ? 2 : 0;
    }
  }
  return matches;
}

}  // namespace

void extend_candidate(const ExtensionContext& cx, ThreadSlot& slot, int read, int strand,
                      uint64_t ref_position, uint32_t length) {
  extend_candidate(cx, slot, read, strand, ref_position, length, cx.combinations);
}

void extend_candidate(const ExtensionContext& cx, ThreadSlot& slot, int read, int strand,
                      uint64_t ref_position, uint32_t length, bool combinations) {
  const int32_t band = cx.gap_band;
  const int64_t n = length;
  // Rows, band rows and segment table hold query_size + 3 x gap_band + 4
  // entries; a longer read (or a candidate near the buffer's ends) has no
  // alignment here.
  if (n <= 0 || static_cast<std::size_t>(n) + 2 > slot.row_capacity) return;
  if (band < 0 || ref_position < static_cast<uint64_t>(band) ||
      ref_position + static_cast<uint64_t>(n + band) + 1 > cx.reference_size)
    return;
  const std::vector<char>& sequence = cx.read_block->sequences[static_cast<std::size_t>(read)];
  if (sequence.size() < static_cast<std::size_t>(n)) return;

  Candidate c{cx,
              slot,
              reinterpret_cast<const uint8_t*>(sequence.data()),
              cx.reference + ref_position,
              ref_position,
              static_cast<int32_t>(n),
              read,
              strand,
              identity_threshold(cx, length)};
  slot.identity_threshold = static_cast<int32_t>(c.threshold);
  c.combinations = combinations;

  if (band == 0) {
    int64_t matches = 0;
    if (combinations) {
      matches = combination_matches(c);
    } else {
      uint64_t* row = band_row(slot, 0, 0);
      match_row(c.read, c.ref, c.length, row, slot.band_mask_words);
      matches = count_row(row, slot.band_mask_words);
    }
    if (matches < c.threshold) return;
    slot.segment_diagonals[0] = 0;
    slot.segment_lengths[0] = c.length;
    c.segments = 1;
  } else if (!fill_band(c)) {
    chain_segments(c);
    if (c.segments == 0) return;
    // Every acceptance below needs a score of at least the threshold, and
    // the score is at most the match columns of the rows (when matches
    // score and gaps cost): a chain with fewer is not laid out. Colour
    // acceptance and the combination variant count otherwise.
    const bool bounded = !combinations && !(cx.colour_input == 1 && cx.cs_out == 1) &&
                         cx.match_score >= 0 && cx.gap_penalty >= 0;
    if (bounded) prefer_single_diagonal(c);
    if (bounded && chain_matches(c) * cx.match_score < c.threshold) return;
  }
  if (!lay_rows(c)) return;

  if (combinations) {
    // No extension and no trimming: the alignment is the read's columns.
    evaluate_region(c, combination_region(c));
    return;
  }
  if (cx.local_alignment == 1) {
    scan_local_seeds(c);
    return;
  }
  Region region;
  region.right = c.run_end + 1;
  region.left = region.right - c.longest_run;
  region.identities = c.longest_run;
  extend_seed(slot.read_copy_c.data(), c.columns, cx.ext_limit, region);
  evaluate_region(c, region);
}

void extend_hit(const IndexContext& context, ThreadSlot& slot, int read, int /*range_end*/,
                int strand, uint32_t /*offset*/, uint64_t ref_position, uint32_t length) {
  const ExtensionContext extension = ExtensionContext::from_run(context);
  extend_candidate(extension, slot, read, strand, ref_position, length, false);
}

void extend_hit_combinations(const IndexContext& context, ThreadSlot& slot, int read,
                             int /*range_end*/, int strand, uint32_t /*offset*/,
                             uint64_t ref_position, uint32_t length) {
  const ExtensionContext extension = ExtensionContext::from_run(context);
  extend_candidate(extension, slot, read, strand, ref_position, length, true);
}

}  // namespace vorn

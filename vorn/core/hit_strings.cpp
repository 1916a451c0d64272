/*
 * Turns the three aligned rows that the extension left in the thread slot (query in read_copy_b,
 * reference in read_copy_a, marks in read_copy_c) into the report texts of one hit. The output
 * mode chooses the path: text blocks go to hit_alignment_text, GFF notes and SAM fields to
 * hit_sam_middle. Columns from left up to, not including, right are reported, and the '-' counts
 * before them turn columns into read and reference positions. The rows must still belong to this
 * hit when composing starts, and the slot's scratch strings are overwritten on the way.
 * Combination-variant bisulfite hits also have converted bases rewritten in the reference row
 * itself.
 */
#include "vorn/core/hit_strings.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "vorn/index/code_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

namespace {

constexpr int32_t kTextBlockColumns = 80;

void append_int(std::string& text, int64_t value) {
  // Holds any 64-bit value with its sign (at most 20 characters). to_chars writes no terminating
  // zero, so the length comes from the returned pointer.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// printf's "%12d": right-aligned in 12 columns.
void append_padded(std::string& text, int64_t value, std::size_t width) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const std::size_t n = static_cast<std::size_t>(result.ptr - digits);
  // A number wider than the field is written whole, not cut, and then shifts the rest of its line.
  if (n < width) text.append(width - n, ' ');
  text.append(digits, n);
}

// Keeps A, C, G, T and N and turns everything else into 'X', including the 0 that stands for a
// column beyond the loaded bases. The reversed strand gets the same 'X' through text_complement.
char sequenced_base(char c) {
  switch (c) {
    case 'A':
    case 'C':
    case 'G':
    case 'T':
    case 'N': return c;
    default: return 'X';
  }
}

// Bisulfite runs: the read's bases as sequenced, one per query-row column
// up to `right` ('-' in deletion columns).
void sequenced_read_text(const ExtensionContext& cx, const ThreadSlot& slot, const HitGeometry& hit,
                         std::string& out) {
  // A converted colour read was decoded for the hit's candidate (colour
  // errors left out); otherwise the read's bases as loaded.
  const std::vector<char>& loaded =
      cx.read_block->converted_sequences[static_cast<std::size_t>(hit.read)];
  const bool decoded = cx.colour_input == 1 && !slot.candidate_read_bases.empty();
  const char* bases = decoded ? slot.candidate_read_bases.data() : loaded.data();
  const int64_t size =
      static_cast<int64_t>(decoded ? slot.candidate_read_bases.size() : loaded.size());
  const uint8_t* query_row = slot.read_copy_b.data();
  out.clear();
  out.reserve(static_cast<std::size_t>(hit.right));
  // The walk starts at column 0, not at hit.left, so the bases before the alignment are used up
  // and the index is right on reaching it. A reversed read is walked from its end: with length 50
  // from index 49, or from 50 for colour input.
  int64_t next =
      hit.strand == 0 ? 0 : static_cast<int64_t>(hit.length) - (cx.colour_input == 1 ? 0 : 1);
  for (int32_t col = 0; col < hit.right; ++col) {
    if (query_row[col] == '-') {
      out.push_back('-');
      continue;
    }
    const char c = next >= 0 && next < size ? bases[static_cast<std::size_t>(next)] : 0;
    if (hit.strand == 0) {
      out.push_back(sequenced_base(c));
      ++next;
    } else {
      out.push_back(text_complement(c, 'X'));
      --next;
    }
  }
}

// Colour-input bisulfite text reports: a colour error ('?' in the query
// row) becomes 'N' in the sequenced bases together with the two bases
// after it in each direction, and beyond such a stretch the read's colours
// are decoded again from the reference base.
void correct_colour_errors(const CodeTables& code_tables, const ThreadSlot& slot,
                           const HitGeometry& hit, std::string& sequenced) {
  // Collects the bases without the deletion columns, decodes them again in a forward and then a
  // backward sweep, and writes them back to the same columns. A sweep can thus go from base to
  // base without stepping over '-'.
  const uint8_t* query_row = slot.read_copy_b.data();
  const uint8_t* ref_row = slot.read_copy_a.data();
  std::string c, d;
  bool error = false;
  for (int32_t p = hit.left; p < hit.right; ++p) {
    d.push_back(static_cast<char>(ref_row[p]));
    if (query_row[p] == '-') continue;
    const bool colour_error = query_row[p] == '?';
    error = error || colour_error;
    c.push_back(colour_error ? 'N' : sequenced[static_cast<std::size_t>(p)]);
  }
  // Without an error the text stays as it is. Fewer than two bases form no colour pair, and n - 1
  // would wrap round for none.
  if (!error || c.size() < 2) return;
  const auto& pair_colour = code_tables.dinucleotide_colour;
  const auto& transition = code_tables.colour_transition;
  // The colour between two neighbouring bases, or 'N' when either base is 'N' or the table has no
  // colour for the pair.
  auto colour_of = [&](char a, char b) -> uint8_t {
    if (a == 'N' || b == 'N') return 'N';
    const uint8_t colour = pair_colour[static_cast<uint8_t>(a)][static_cast<uint8_t>(b)];
    return colour == 0 ? 'N' : colour;
  };
  const std::size_t n = c.size();
  const std::size_t pairs = std::min(n, d.size()) - 1;
  std::vector<uint8_t> read_colours(n - 1), ref_colours(n - 1, 'N');
  for (std::size_t j = 0; j + 1 < n; ++j) read_colours[j] = colour_of(c[j], c[j + 1]);
  for (std::size_t j = 0; j < pairs; ++j) ref_colours[j] = colour_of(d[j], d[j + 1]);
  auto reference_base = [&](std::size_t k) {
    return k < d.size() ? static_cast<uint8_t>(d[k]) : uint8_t{'N'};
  };
  // How many further bases are still to be masked after an error; while it is above zero, decoding
  // follows the reference colours instead of the read's.
  int state = 0;
  bool backward = false;
  // Decodes base k from its neighbour `previous` and the colour between them. If the table answers
  // '?' at k = 10 of the forward sweep, base 10 becomes 'N' and decoding restarts from the
  // reference base. Bases 11 and 12 become 'N' while the reference colours carry `previous` along,
  // and base 13 is again decoded from the read's colour.
  auto step = [&](std::size_t k, std::size_t pair, uint8_t& previous) {
    const uint8_t colour = state == 0 ? read_colours[pair] : ref_colours[pair];
    const uint8_t x = transition[previous][colour];
    if (x == '?') {
      c[k] = 'N';
      state = 2;
      previous = reference_base(k);
      return;
    }
    if (state == 0) {
      // The backward sweep keeps the Ns that the forward sweep set after
      // an error, so both directions show their stretch.
      if (!(backward && c[k] == 'N')) c[k] = static_cast<char>(x);
    } else {
      c[k] = 'N';
      --state;
    }
    previous = x;
  };
  uint8_t previous = static_cast<uint8_t>(c[0]);
  // Colour j - 1 lies between bases j - 1 and j, so the forward sweep takes pair j - 1 for base j,
  // while the backward sweep below takes pair k for base k.
  for (std::size_t j = 1; j < n; ++j) step(j, j - 1, previous);
  previous = static_cast<uint8_t>(c[n - 1]);
  backward = true;
  for (std::size_t k = n - 1; k-- > 0;) step(k, k, previous);
  // Skips the same '-' columns as the collecting loop, so each base returns to the column it came
  // from.
  std::size_t next = 0;
  for (int32_t p = hit.left; p < hit.right; ++p)
    if (query_row[p] != '-') sequenced[static_cast<std::size_t>(p)] = c[next++];
}

// The mark of one non-matching column of a bisulfite text report.
char bisulfite_mark(char reference, char sequenced, const std::string& ref_name, int64_t& score) {
  // A lower-case 'c' is a converted reference position, where the read may hold T or C; any other
  // base costs one point and gets a blank. On a sequence named with "(+)" C is marked 'M' and T
  // '*', on others C gets '|' and T a blank.
  if (reference == 'c') {
    if (sequenced != 'T' && sequenced != 'C') {
      --score;
      return ' ';
    }
    const bool forward = ref_name.find("(+)") != std::string::npos;
    if (forward) return sequenced == 'C' ? 'M' : '*';
    return sequenced == 'C' ? '|' : ' ';
  }
  // The mirror case for the other strand: A or G is expected, and the name is searched for "(-)".
  if (reference == 'g') {
    if (sequenced != 'A' && sequenced != 'G') {
      --score;
      return ' ';
    }
    const bool reverse = ref_name.find("(-)") != std::string::npos;
    if (reverse) return sequenced == 'G' ? 'M' : '*';
    return sequenced == 'G' ? '|' : ' ';
  }
  // An ordinary mismatch gets a blank and leaves the score alone.
  return ' ';
}

void compose_text_lines(const ExtensionContext& cx, ThreadSlot& slot, const HitGeometry& hit,
                        const std::string& ref_name, int64_t& score) {
  const uint8_t* query_row = slot.read_copy_b.data();
  uint8_t* ref_row = slot.read_copy_a.data();
  const uint8_t* marks = slot.read_copy_c.data();
  const bool bisulfite = cx.bisulfite == 1;
  // The combination variant shows the query row itself.
  const bool sequenced = bisulfite && !hit.combinations;
  // The sequenced text keeps '-' in deletion columns, so one column index serves the query, marks
  // and reference lines alike.
  if (sequenced) {
    sequenced_read_text(cx, slot, hit, slot.gap_marks_query);
    if (cx.colour_input == 1)
      correct_colour_errors(*cx.code_tables, slot, hit, slot.gap_marks_query);
  }
  const char* query_side =
      sequenced ? slot.gap_marks_query.data() : reinterpret_cast<const char*>(query_row);
  const int64_t read_span = static_cast<int64_t>(hit.length) + cx.cs_out;
  // The 0-based position in the reference sequence that row column 0 faces. With the candidate at
  // 1050, the sequence starting at 1000 and first diagonal -2 it is 48, so column 10 with no
  // reference gap before it prints as 59.
  const int64_t ref_base =
      hit.first_diagonal + static_cast<int64_t>(hit.candidate - hit.sequence_start);
  std::string& text = slot.alignment_scratch;
  text.clear();
  int64_t qg = hit.query_gaps_left, rg = hit.ref_gaps_left;
  // The end test stands at the bottom, so even an empty alignment gets one block; the e > b checks
  // keep its rows empty.
  for (int32_t b = hit.left;; b += kTextBlockColumns) {
    const int32_t e = std::min(b + kTextBlockColumns, hit.right);
    int64_t qg_end = qg, rg_end = rg;
    for (int32_t p = b; p < e; ++p) {
      qg_end += query_row[p] == '-';
      rg_end += ref_row[p] == '-';
    }
    text += "Q: ";
    // Read positions are 1-based and leave out '-' columns. Forward, a block starting at column 80
    // after 2 gaps starts at base 79. Reversed, positions count down: with a span of 100 and no
    // gaps, columns 0 to 79 print as 100 to 21 and the next block starts at 20.
    append_padded(text, hit.strand == 0 ? b - qg + 1 : qg - b + read_span, 12);
    text += "   ";
    if (e > b) text.append(query_side + b, static_cast<std::size_t>(e - b));
    text += "   ";
    append_int(text, hit.strand == 0 ? e - qg_end : read_span + 1 + qg_end - e);
    // The 18 blanks match "Q: ", the 12-column number and three spaces, which puts the marks under
    // the bases.
    text += "\n                  ";
    for (int32_t p = b; p < e; ++p) {
      if (marks[p] == kMarkMatch) {
        text.push_back('|');
      } else if (bisulfite && hit.combinations) {
        // The converted base is shown on the "S:" line; the score stays.
        const char former = static_cast<char>(ref_row[p]);
        // This changes the slot's row, so the former base is saved first for choosing the mark,
        // and the change must come before the "S:" line is copied from the row.
        if (former == 'c') ref_row[p] = 'T';
        if (former == 'g') ref_row[p] = 'A';
        int64_t unchanged = score;
        text.push_back(bisulfite_mark(former, query_side[p], ref_name, unchanged));
      } else if (bisulfite) {
        text.push_back(
            bisulfite_mark(static_cast<char>(ref_row[p]), query_side[p], ref_name, score));
      } else {
        text.push_back(' ');
      }
    }
    text += "\nS: ";
    append_padded(text, ref_base + b - rg + 1, 12);
    text += "   ";
    if (e > b)
      text.append(reinterpret_cast<const char*>(ref_row) + b, static_cast<std::size_t>(e - b));
    text += "   ";
    append_int(text, ref_base + e - rg_end);
    text += "\n\n";
    // The gap counts carry over, so the next block's start positions account for every gap before
    // it.
    qg = qg_end;
    rg = rg_end;
    if (!(b + kTextBlockColumns < hit.right)) break;
  }
  slot.hit_alignment_text.append(text);
}

// Mismatch and gap lists of the GFF note (and of SAM with -info_gff).
void compose_marks(ThreadSlot& slot, const HitGeometry& hit, bool converted_marks,
                   std::string& mismatches, std::string& gaps, int64_t& mismatch_count,
                   int64_t& gap_count) {
  const uint8_t* query_row = slot.read_copy_b.data();
  uint8_t* ref_row = slot.read_copy_a.data();
  const uint8_t* marks = slot.read_copy_c.data();
  mismatches = " ->";
  gaps = " ->";
  mismatch_count = gap_count = 0;
  // Gap columns passed so far in the query (qd) and in the reference (ri). Taking them from the
  // column offset j gives 0-based offsets from the alignment start: a mismatch at j = 12 after one
  // query gap is listed as " 11/12 A/G".
  int64_t qd = 0, ri = 0;
  for (int32_t p = hit.left; p < hit.right; ++p) {
    const int64_t j = p - hit.left;
    if (marks[p] == kMarkMismatch && converted_marks && (ref_row[p] == 'c' || ref_row[p] == 'g')) {
      // Combination runs: a converted position shows its original base and
      // is no mismatch when the read holds that base.
      ref_row[p] = ref_row[p] == 'c' ? 'C' : 'G';
      if (query_row[p] == ref_row[p]) continue;
    }
    if (marks[p] == kMarkMismatch) {
      mismatches += ' ';
      append_int(mismatches, j - qd);
      mismatches += '/';
      append_int(mismatches, j - ri);
      mismatches += ' ';
      mismatches += static_cast<char>(query_row[p]);
      mismatches += '/';
      mismatches += static_cast<char>(ref_row[p]);
      ++mismatch_count;
    } else if (marks[p] == kMarkGap) {
      // Every gap column gets its own item and count. In a run of '-' j and qd rise together, so
      // the items repeat one read offset: three columns from j = 5 with no earlier gap all read
      // "Q5".
      if (query_row[p] == '-') {
        gaps += " Q";
        append_int(gaps, j - qd);
        gaps += '/';
        gaps += static_cast<char>(ref_row[p]);
        ++qd;
      } else {
        // An insertion also names the next reference base to its right, looking past further '-'
        // columns. If the alignment ends first, the item ends with its slash.
        char next_ref = 0;
        for (int32_t q = p + 1; q < hit.right && next_ref == 0; ++q)
          if (ref_row[q] != '-') next_ref = static_cast<char>(ref_row[q]);
        gaps += " R";
        append_int(gaps, j - ri);
        gaps += '/';
        gaps += static_cast<char>(query_row[p]);
        gaps += '/';
        if (next_ref != 0) gaps += next_ref;
        ++ri;
      }
      ++gap_count;
    }
  }
}

// The query row's '?' for a colour error is written as 'N' in SEQ.
char seq_char(uint8_t c) { return c == '?' ? 'N' : static_cast<char>(c); }

// CIGAR (M, D and I pieces; a run of M ends only at a gap) and SEQ.
void compose_cigar_and_seq(const ThreadSlot& slot, const HitGeometry& hit, std::string& cigar,
                           std::string& seq) {
  const uint8_t* query_row = slot.read_copy_b.data();
  const uint8_t* marks = slot.read_copy_c.data();
  cigar.clear();
  seq.clear();
  int64_t m = 0;
  // Writes the pending M run before the gap piece, which keeps the pieces in row order. Mismatches
  // count towards M.
  auto piece = [&](int64_t count, char op) {
    if (m > 0) {
      append_int(cigar, m);
      cigar += 'M';
    }
    append_int(cigar, count);
    cigar += op;
    m = 0;
  };
  for (int32_t p = hit.left; p < hit.right;) {
    if (marks[p] != kMarkGap) {
      ++m;
      seq += seq_char(query_row[p]);
      ++p;
      continue;
    }
    const bool deletion = query_row[p] == '-';
    int32_t k = 0;
    // A gap run also ends where deletion turns into insertion, so the two get separate pieces.
    // Five aligned columns, two deletions, one insertion and four aligned columns give 5M2D1I4M
    // and a SEQ of 10 bases.
    while (p < hit.right && marks[p] == kMarkGap && (query_row[p] == '-') == deletion) {
      if (!deletion) seq += seq_char(query_row[p]);
      ++k;
      ++p;
    }
    piece(k, deletion ? 'D' : 'I');
  }
  if (m > 0) {
    append_int(cigar, m);
    cigar += 'M';
  }
}

// SEQ of bisulfite runs: the read's sequenced bases over the aligned part.
void bisulfite_seq(const ExtensionContext& cx, ThreadSlot& slot, const HitGeometry& hit,
                   std::string& seq) {
  seq.clear();
  // Colour input takes its bases through the rows, since they may be the ones decoded for this
  // candidate; otherwise the loaded bases are indexed directly.
  if (cx.colour_input == 1) {
    std::string sequenced;
    sequenced_read_text(cx, slot, hit, sequenced);
    for (int32_t p = hit.left; p < hit.right; ++p)
      if (sequenced[static_cast<std::size_t>(p)] != '-')
        seq += sequenced[static_cast<std::size_t>(p)];
    return;
  }
  const std::vector<char>& bases =
      cx.read_block->converted_sequences[static_cast<std::size_t>(hit.read)];
  const int64_t size = static_cast<int64_t>(bases.size());
  // 1-based read positions in row direction, both ends included. With left 3, right 45, no gap
  // before left and two before right they are 4 to 43. For length 50 this reads indexes 3 to 42
  // forward, or 46 down to 7 complemented when reversed.
  const int64_t first = hit.left - hit.query_gaps_left + 1;  // query start
  const int64_t last = hit.right - hit.query_gaps;           // query end
  const int64_t length = hit.length;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t index = hit.strand == 0 ? k - 1 : length - k;
    const char c = index >= 0 && index < size ? bases[static_cast<std::size_t>(index)] : 'N';
    seq += hit.strand == 0 ? c : text_complement(c, 'N');
  }
}

}  // namespace

// Only upper-case letters are complemented; a lower-case base gives `other`. The text report
// passes 'X' and SEQ passes 'N'.
char text_complement(char base, char other) {
  switch (base) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'N': return 'N';
    default: return other;
  }
}

// The score can change only in text mode, so the caller must take it after this call. An output
// mode other than 0, 1 or 2 adds no text.
void compose_hit_strings(const ExtensionContext& cx, ThreadSlot& slot, const HitGeometry& hit,
                         int64_t& score) {
  const std::string& ref_name = cx.reference_database->names[hit.ref_index];
  switch (cx.output_mode) {
    case 0: compose_text_lines(cx, slot, hit, ref_name, score); return;
    case 1: {
      int64_t mismatch_count = 0, gap_count = 0;
      compose_marks(slot, hit, hit.combinations && cx.bisulfite == 1, slot.gap_marks_query,
                    slot.gap_marks_subject, mismatch_count, gap_count);
      std::string& note = slot.report_buffer;
      note = "Note=\"M:";
      append_int(note, mismatch_count);
      note += slot.gap_marks_query;
      note += ",G:";
      append_int(note, gap_count);
      note += slot.gap_marks_subject;
      note += "\";";
      slot.hit_sam_middle.append(note);
      return;
    }
    case 2: {
      if (cx.spliced_mode > 0) {
        // The spliced report composes its own lines.
        slot.hit_sam_middle.append();
        slot.hit_cigar.append();
        return;
      }
      // With info_gff the gap list takes the CIGAR's place and the mismatch list that of SEQ,
      // through the same two scratch strings.
      if (cx.info_gff == 1) {
        int64_t mismatch_count = 0, gap_count = 0;
        compose_marks(slot, hit, hit.combinations && cx.bisulfite == 1, slot.gap_marks_query,
                      slot.gap_marks_subject, mismatch_count, gap_count);
      } else {
        compose_cigar_and_seq(slot, hit, slot.gap_marks_subject, slot.gap_marks_query);
        // Replaces only SEQ: the CIGAR depends on the gap columns, which are the same for the
        // sequenced bases. Combination hits keep the query row's bases.
        if (cx.bisulfite == 1 && !hit.combinations)
          bisulfite_seq(cx, slot, hit, slot.gap_marks_query);
      }
      std::string& middle = slot.hit_sam_middle.append();
      middle = slot.gap_marks_subject;
      // The SAM fields between CIGAR and SEQ: no mate reference, mate position 0 and template
      // length 0.
      middle += "\t*\t0\t0\t";
      middle += slot.gap_marks_query;
      if (cx.info_gff != 1) slot.hit_cigar.append();
      return;
    }
    default: return;
  }
}

}  // namespace vorn

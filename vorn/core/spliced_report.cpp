/*
 * Turns a read's candidate hit pairs into report text: plain blocks, GFF lines or SAM lines,
 * chosen by output_mode. The two report functions take groups of four words from the splice
 * thread's candidate list, cut the hits named there into parts that meet at the junction, filter
 * them by score and e-value, and store the accepted text in report_lines or spliced_text.
 * ReadResults keeps that text and the slot's counters in step when results are dropped.
 * emit_spliced_lines must run afterwards and before the next read, because it adds the final hit
 * count, moves the text to output_text and empties both buffers.
 */
#include "vorn/core/spliced_report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/sam_report.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

// Extends the MD text by one pair of alignment rows. The open match run is carried from call to
// call, so matches on both sides of an intron form one number: 10 matches ending the first call
// and 5 starting the second give 15.
void MismatchText::add(const std::string& ref_row, const std::string& read_row) {
  const std::size_t n = std::min(ref_row.size(), read_row.size());
  after_deletion = false;  // deletions on both sides of an intron are two CIGAR operations
  for (std::size_t i = 0; i < n; ++i) {
    const char r = ref_row[i], q = read_row[i];
    if (r == '-') {  // inserted read base: no reference base to describe
      // The match run stays open here, so 5 matches, an inserted base and 5 more matches are
      // written as 10.
      ++edits;
      continue;
    }
    if (q == '-') {
      // The run and the '^' are written once per deletion and later deleted bases only add their
      // letter: 6 matches followed by a deleted A and C give 6^AC.
      if (!after_deletion) {
        md += std::to_string(run);
        run = 0;
        md += '^';
        after_deletion = true;
      }
      // The cast to unsigned char matters because toupper is undefined for negative char values.
      md += static_cast<char>(std::toupper(static_cast<unsigned char>(r)));
      ++edits;
      continue;
    }
    after_deletion = false;
    // An unknown base extends the match run and adds no edit, although make_part counts it as
    // unknown and charges for it.
    if (r == '?' || q == '?' ||
        std::toupper(static_cast<unsigned char>(r)) ==
            std::toupper(static_cast<unsigned char>(q))) {
      ++run;
      continue;
    }
    // The run is written even when it is 0. A mismatch to reference T right after a deletion gives
    // ^AC0T, where the 0 keeps the T from being read as a deleted base.
    md += std::to_string(run);
    run = 0;
    md += static_cast<char>(std::toupper(static_cast<unsigned char>(r)));
    ++edits;
  }
}

// Closes the text with the last run, also when it is 0, so the result ends in a number. The edit
// count is left alone and can still be read afterwards, as the SAM branch does.
std::string MismatchText::finish() {
  md += std::to_string(run);
  run = 0;
  after_deletion = false;
  return md;
}

namespace {

// One part of a spliced or variant result: the hit cut to the part.
struct Part {
  // Index into the slot's hit arrays, which supply the strand and the aligned rows.
  uint32_t hit = 0;
  char strand = '+';
  // Both ranges include their end positions.
  int64_t qs = 0, qe = 0, rs = 0, re = 0;  // as aligned, 1-based
  // Rows are compared column by column; '-' marks a gap and '?' an unknown base.
  std::string ref_row, read_row;
  int64_t matches = 0, mismatches = 0, gaps = 0, unknown = 0, score = 0;
};

// Cuts hit h to the alignment columns that start at drop and number keep, or run to the end when
// keep is negative. The coordinates are stored as given and not derived from the rows, so a caller
// has to move them by the same amount as the columns.
Part make_part(const RunSettings& run_settings, const ThreadSlot& slot, uint32_t h, int64_t qs,
               int64_t qe, int64_t rs, int64_t re, int64_t drop, int64_t keep) {
  const RunSettings& s = run_settings;
  Part p;
  p.hit = h;
  p.strand = slot.hit_strand[h];
  p.qs = qs;
  p.qe = qe;
  p.rs = rs;
  p.re = re;
  const std::string& a = slot.hit_aligned_text_a[h];
  const std::string& b = slot.hit_aligned_text_b[h];
  // Clamping keeps substr from throwing when drop lies beyond the row; the part then has empty
  // rows and a score of 0.
  const std::size_t from =
      static_cast<std::size_t>(std::clamp<int64_t>(drop, 0, static_cast<int64_t>(a.size())));
  const std::size_t count = keep < 0 ? std::string::npos : static_cast<std::size_t>(keep);
  p.ref_row = a.substr(from, count);
  p.read_row = b.substr(std::min(from, b.size()), count);
  const std::size_t n = std::min(p.ref_row.size(), p.read_row.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char r = p.ref_row[i], q = p.read_row[i];
    // Gaps are tested first, so an unknown base opposite a gap counts as a gap only.
    if (r == '-' || q == '-')
      ++p.gaps;
    else if (r == '?' || q == '?')
      ++p.unknown;
    else if (r == q)
      ++p.matches;
    else
      ++p.mismatches;
  }
  // A mismatch has no term of its own and costs only the match it replaces. With match_score 1 and
  // gap_penalty 2, 20 matches, 3 mismatches and 1 gap score 18.
  p.score = p.matches * s.match_score - p.gaps * s.gap_penalty - p.unknown * s.cs_error;
  return p;
}

// The part of a half junction: hit h without its unaligned side's bases.
// The split word's low half is the number of first bases cut, or 0xffff when
// the last bases are cut, as many as its high half says.
Part half_part(const RunSettings& run_settings, const ThreadSlot& slot, uint32_t h,
               uint32_t split) {
  const int64_t qs = slot.hit_query_start[h], qe = slot.hit_query_end[h];
  const int64_t rs = slot.hit_ref_start[h], re = slot.hit_ref_end[h];
  // For a hit on read positions 1 to 30, a split of 0x0005ffff cuts the last 5 and leaves 1 to 25,
  // while a split of 4 cuts the first 4 and leaves 5 to 30. The reference range moves by the same
  // number.
  if ((split & 0xffff) == 0xffff) {
    const int64_t shift = split >> 16;
    return make_part(run_settings, slot, h, qs, qe - shift, rs, re - shift, 0, qe - shift - qs + 1);
  }
  const int64_t shift = split & 0xffff;
  return make_part(run_settings, slot, h, qs + shift, qe, rs + shift, re, shift, -1);
}

// Position p of the read as aligned on the read as loaded.
int64_t loaded_position(const RunSettings& run_settings, const Part& p, int64_t position,
                        int64_t length) {
  // On the '-' strand the position is mirrored: with length 50 and cs_out 0, position 1 becomes
  // 50. A part's start therefore maps to a larger number than its end.
  return p.strand == '-' ? length + run_settings.cs_out + 1 - position : position;
}

// Run-length encodes the columns. Reference AC-GT over read ACTG- gives 2M1I1M1D; mismatches and
// unknown bases count as M.
std::string part_cigar(const Part& p) {
  std::string cigar;
  char op = 0;
  int64_t run = 0;
  for (std::size_t i = 0; i < std::min(p.ref_row.size(), p.read_row.size()); ++i) {
    const char next = p.read_row[i] == '-' ? 'D' : p.ref_row[i] == '-' ? 'I' : 'M';
    // The run test skips the first column, where there is no earlier operation to write.
    if (next != op && run > 0) {
      cigar += std::to_string(run);
      cigar += op;
      run = 0;
    }
    op = next;
    ++run;
  }
  if (run > 0) {
    cigar += std::to_string(run);
    cigar += op;
  }
  return cigar;
}

std::string part_seq(const Part& p) {
  std::string seq;
  for (char c : p.read_row)
    if (c != '-')
      seq += c == '?' ? 'N' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return seq;
}

// Qualities of the part's read bases along SEQ: SAM characters, or the
// text cells of the text report.
void part_qualities(const IndexContext& context, const Part& p, int read, std::size_t bases,
                    std::string& sam, std::string& text) {
  const RunSettings& s = context.run_settings;
  const ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  // Both outputs stay empty without qualities, which the SAM branch turns into "*".
  if (s.has_qualities != 1 || r >= rb.quality_records.size()) return;
  const std::vector<char>& record = rb.quality_records[r];
  const int64_t length = rb.lengths[r];
  for (std::size_t i = 0; i < bases; ++i) {
    // Index i follows the read as aligned but the record follows the read as loaded, so '-' strand
    // parts fetch their cells in reverse order.
    const int64_t k = loaded_position(s, p, p.qs + static_cast<int64_t>(i), length) - 1;
    // A base whose cell is not wholly inside the record gets quality 0 in the SAM string, which
    // keeps it as long as SEQ; the text string gets nothing.
    if (k < 0 || (static_cast<std::size_t>(k) + 1) * kQualityCellSize > record.size()) {
      sam += static_cast<char>(s.quality_offset);
      continue;
    }
    const char* cell = quality_cell(record, static_cast<std::size_t>(k));
    sam += static_cast<char>(std::atoi(cell) + s.quality_offset);
    text += cell;
  }
}

// Computes 1 - exp(-d / 4^m), where d is the distance between the parts' reference starts and m
// the smaller score. With d = 65536, a score of 8 gives a ratio of 1 and about 0.63, while a score
// of 12 gives about 0.004. The weaker part decides, and a negative score is treated as 0.
float evalue_of(const Part& one, const Part& two) {
  const int64_t m = std::max<int64_t>(std::min(one.score, two.score), 0);
  const double distance = static_cast<double>(std::llabs(two.rs - one.rs));
  const float ratio = static_cast<float>(distance / std::pow(4.0, static_cast<double>(m)));
  return static_cast<float>(1.0 - std::exp(-static_cast<double>(ratio)));
}

// The read's results so far and the -b / -uniq bookkeeping.
struct ReadResults {
  // The slot's reported_count before this read; dropping the read's results means going back to
  // this value.
  int32_t entry_count = 0;
  // Starting at 0 makes the best-only mode drop negative totals.
  int64_t best_total = 0;
  // Entry i must belong to report_lines[i], so report_lines has to be empty when SAM reporting of
  // a read starts, and the two are cleared together.
  std::vector<int64_t> sam_totals;  // the total of each SAM line kept, in report_lines order
  // False when a result with this total is dropped; clears what was kept
  // when it beats the best under -b.
  bool admit(const RunSettings& run_settings, ThreadSlot& slot, SpliceThread& st, int64_t total) {
    if (run_settings.spliced_best_only == 0) return true;
    // Equal totals pass, so tied best results are all kept.
    if (total < best_total) return false;
    // A better total discards the text and also rewinds both counters; otherwise the dropped
    // results would still show in the hit counts and IDs.
    if (total > best_total) {
      st.report_lines.clear();
      sam_totals.clear();
      slot.spliced_text.clear();
      slot.spliced_state = 0;
      slot.reported_count = entry_count;
      best_total = total;
    }
    return true;
  }
  // Runs once after the last candidate, when the number of surviving results is known. In unique
  // mode two or more survivors are all dropped, leaving the read without a result.
  void finish(const RunSettings& run_settings, ThreadSlot& slot, SpliceThread& st) {
    if (run_settings.spliced_uniq == 1 && slot.spliced_state > 1) {
      st.report_lines.clear();
      sam_totals.clear();
      slot.spliced_text.clear();
      slot.spliced_state = 0;
      slot.reported_count = entry_count;
    }
    // This flag tells emit_spliced_lines whether there is anything to write.
    if (slot.spliced_state == 0) slot.spliced_reported = 0;
    // The first SAM line of the best total is the read's primary line.
    const std::size_t primary = static_cast<std::size_t>(
        std::max_element(sam_totals.begin(), sam_totals.end()) - sam_totals.begin());
    for (std::size_t i = 0; i < sam_totals.size(); ++i)
      if (i != primary) add_secondary_flag(st.report_lines[i], 0);
  }
};

// The GFF Note of a part: its mismatch count and list (" <read>/<reference>
// <read base>/<reference base>" offsets from the part's start, "?" for an
// unknown colour), then its gap count and list (" Q<offset>/<reference base>"
// for a base missing from the read, " R<offset>/<read base>/<next reference
// base>" for a base inserted in it).
std::string part_note(const Part& p) {
  // Column j minus the deletions so far (qd) is the read offset, and minus the insertions so far
  // (ri) the reference offset. Reference AC-GT over read ACTG- gives the gap list " R2/T/G Q4/T"
  // with a count of 2.
  std::string mismatches = " ->", gaps = " ->";
  long long mismatch_count = 0, gap_count = 0, qd = 0, ri = 0;
  const std::size_t n = std::min(p.ref_row.size(), p.read_row.size());
  for (std::size_t i = 0; i < n; ++i) {
    const long long j = static_cast<long long>(i);
    const char r = p.ref_row[i], q = p.read_row[i];
    if (q == '-') {
      gaps += format_text(" Q%lld/%c", j - qd, r);
      ++qd;
      ++gap_count;
    } else if (r == '-') {
      gaps += format_text(" R%lld/%c/", j - ri, q);
      // Looks ahead for the next reference base, skipping further inserted columns; when none
      // follows, the entry ends at its slash.
      for (std::size_t k = i + 1; k < n; ++k)
        if (p.ref_row[k] != '-') {
          gaps += p.ref_row[k];
          break;
        }
      ++ri;
      ++gap_count;
    } else if (q == '?' || r == '?') {
      mismatches += format_text(" %lld/%lld ?/%c", j - qd, j - ri, r);
      ++mismatch_count;
    } else if (q != r) {
      mismatches += format_text(" %lld/%lld %c/%c", j - qd, j - ri, q, r);
      ++mismatch_count;
    }
  }
  return format_text("Note=\"M:%lld%s,G:%lld%s\";", mismatch_count, mismatches.c_str(), gap_count,
                     gaps.c_str());
}

// The texts of a GFF line after the part's fields.
std::string gff_tail(const RunSettings& run_settings, const ThreadSlot& slot, const Part& p,
                     const std::string& qualities, const std::string& seq) {
  const RunSettings& s = run_settings;
  std::string tail;
  if (s.info_gff == 1) tail += part_note(p);
  // The slot's cigar_buffer is copied in whatever the settings are, while the note, sequence and
  // qualities all need info_gff.
  tail += slot.cigar_buffer;
  if (s.info_gff == 1 && s.seq_gff == 1) tail += "Seq=" + seq + ";";
  if (s.info_gff == 1 && !qualities.empty()) tail += "Q=\"" + qualities + "\";";
  return tail;
}

// Text block rows: part 1, the piece between the parts, part 2.
void append_rows(std::string& block, const Part& one, const Part* two, const std::string& between,
                 bool before) {
  // One mark per read column, '|' for equal bases and a blank otherwise, so the middle row lines
  // up with the rows above and below.
  auto marks = [](const Part& p) {
    std::string m;
    for (std::size_t i = 0; i < p.read_row.size(); ++i)
      m += (i < p.ref_row.size() && p.read_row[i] == p.ref_row[i] && p.read_row[i] != '-') ? '|'
                                                                                           : ' ';
    return m;
  };
  // Blanks as wide as the junction text keep the marks of part 2 under its bases.
  const std::string blanks(between.size(), ' ');
  auto row = [&](const std::string& a, const std::string& mid, const std::string& b) {
    // The junction text goes first when the missing bases lie before part 1.
    if (before) block += mid;
    block += a;
    if (!before) block += mid;
    block += b;
    block += '\n';
  };
  row(one.read_row, between, two ? two->read_row : std::string());
  row(marks(one), blanks, two ? marks(*two) : std::string());
  row(one.ref_row, between, two ? two->ref_row : std::string());
}

const std::string& reference_name(const ReferenceDatabase& reference_database, uint32_t ref_index) {
  return reference_database.names[ref_index];
}

}  // namespace

// Reports the read's junction candidates. Each group holds hit a, hit b, the splice site code and
// the split word; equal hits mean a half junction.
void report_spliced_hits(const CoreContext& context, ThreadSlot& slot, int read) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  const SpliceTables& tables = context.splice_tables;
  const int thread = slot.index;
  const int32_t run_id = context.run_state.run_id;
  const bool auto_tuning = context.run_state.auto_tuning != 0;
  SpliceThread& st = *slot.splice;
  const ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  const int64_t L = rb.lengths[r];
  const std::string& name = rb.names[r];
  slot.line_buffer.clear();
  slot.spliced_state = 0;
  slot.spliced_reported = 1;
  ReadResults results;
  results.entry_count = slot.reported_count;
  const std::vector<uint32_t> cand = st.spliced_candidates;
  const int32_t n = s.splice_site_bases;

  // An incomplete last group is ignored. For output modes above 2 the loop does not run, and
  // finish then marks the read as not reported.
  for (std::size_t c = 0; s.output_mode <= 2 && c + 3 < cand.size(); c += 4) {
    const uint32_t a = cand[c], b = cand[c + 1], code = cand[c + 2];
    if (a == b) {
      // A half junction is written only as a focus-check record, when its
      // side of the site scores and the part alone passes the read's limits.
      if (s.focus_check != 1) continue;
      // When the last bases were cut, the part lies before the intron and is judged by the donor
      // side, otherwise by the acceptor side.
      const bool tail = (cand[c + 3] & 0xffff) == 0xffff;
      const uint32_t side = code & tables.half_mask;
      const float side_score = tail ? tables.donor_scores[side] : tables.acceptor_scores[side];
      if (side_score < s.i_score) continue;
      const Part part = half_part(s, slot, a, cand[c + 3]);
      if (slot.spliced_state >= s.spliced_hits ||
          part.score < L - static_cast<int64_t>(st.read_tolerance) || part.score < st.read_anchor)
        continue;
      if (!auto_tuning)
        append_focus_check_record(context, slot, read, reference_name(db, slot.hit_ref_index[a]),
                                  part.rs);
      continue;
    }
    // A code beyond the table scores 0 instead of reading past its end.
    const float intron_score = code < tables.intron_scores.size() ? tables.intron_scores[code] : 0;
    if (intron_score < s.i_score) continue;
    const int64_t k = cand[c + 3] & 0xffff;
    const int64_t qs_a = slot.hit_query_start[a], qe_a = slot.hit_query_end[a];
    const int64_t qs_b = slot.hit_query_start[b];
    // Hit b loses the read bases that part one already covers. With a on 1 to 30, b from 26 and k
    // = 2, part one ends at 28, cut is 3 and part two starts at 29. Hits that do not overlap give
    // a negative value, hence the floor of 0.
    const int64_t cut = std::max<int64_t>(qe_a - k - qs_b + 1, 0);
    const Part one = make_part(s, slot, a, qs_a, qe_a - k, slot.hit_ref_start[a],
                               slot.hit_ref_end[a] - k, 0, qe_a - k - qs_a + 1);
    const Part two = make_part(s, slot, b, qs_b + cut, slot.hit_query_end[b],
                               slot.hit_ref_start[b] + cut, slot.hit_ref_end[b], cut, -1);
    const int64_t total = one.score + two.score;
    // In text output a second part scoring 0 skips the e-value test and is printed as "na".
    const float evalue = (s.output_mode == 0 && two.score == 0) ? 0.f : evalue_of(one, two);
    if (evalue > s.e_value || slot.spliced_state >= s.spliced_hits) continue;
    if (total < L - static_cast<int64_t>(st.read_tolerance) || total < st.read_anchor) continue;
    // Parts out of reference order would need an N operation of negative length.
    if (s.output_mode == 2 && two.rs <= one.re) continue;
    // This must come after the other tests, because admit may erase earlier results and a
    // candidate rejected later would have erased them for nothing.
    if (!results.admit(s, slot, st, total)) continue;

    const std::string type = intron_type_text_n(n, code);
    const std::string seq1 = part_seq(one), seq2 = part_seq(two);
    std::string qual1, qual2, text1, text2;
    part_qualities(context, one, read, seq1.size(), qual1, text1);
    part_qualities(context, two, read, seq2.size(), qual2, text2);
    const int64_t p1s = loaded_position(s, one, one.qs, L),
                  p1e = loaded_position(s, one, one.qe, L);
    const int64_t p2s = loaded_position(s, two, two.qs, L),
                  p2e = loaded_position(s, two, two.qe, L);
    const std::string& ref_a = reference_name(db, slot.hit_ref_index[a]);
    const std::string& ref_b = reference_name(db, slot.hit_ref_index[b]);

    if (s.output_mode == 1) {
      st.report_lines.append(
          format_text(
              "%s\tvorn\tmatch\t%lld\t%lld\t%lld\t%c\t.\tID=%d:%d:%d;Name=%s;P=\"%lld-%lld\";I_type=\"%s\";I_score=%.4f;",
              ref_a.c_str(), static_cast<long long>(one.rs), static_cast<long long>(one.re),
              static_cast<long long>(one.score), one.strand, run_id, thread, slot.reported_count,
              name.c_str(), static_cast<long long>(p1s), static_cast<long long>(p1e), type.c_str(),
              static_cast<double>(intron_score)) +
          gff_tail(s, slot, one, text1, seq1));
      // A second part scoring 0 gets no line. When both are written they share one ID, since
      // reported_count is raised only after the pair.
      if (two.score != 0)
        st.report_lines.append(
            format_text(
                "%s\tvorn\tmatch\t%.0f\t%.0f\t%lld\t%c\t.\tID=%d:%d:%d;Name=%s;P=\"%lld-%lld\";I_type=\"%s\";e=%.4f;",
                ref_b.c_str(), static_cast<double>(two.rs), static_cast<double>(two.re),
                static_cast<long long>(two.score), two.strand, run_id, thread, slot.reported_count,
                name.c_str(), static_cast<long long>(p2s), static_cast<long long>(p2e),
                type.c_str(), static_cast<double>(evalue)) +
            gff_tail(s, slot, two, text2, seq2));
    } else if (s.output_mode == 2) {
      const ReadNameParts parts = split_trim_mark(name, s.trim_enabled == 1);
      // One accumulator serves both parts, so MD and NM describe the whole line; the intron itself
      // adds nothing to either.
      MismatchText md;
      md.add(one.ref_row, one.read_row);
      md.add(two.ref_row, two.read_row);
      // The N length counts the reference bases strictly between the parts: an end at 1000 and a
      // start at 1501 give 500N. The total score, clamped to the range from 0 to kMaxMapq, serves
      // as mapping quality.
      std::string line = format_text(
          "%s\t%d\t%s\t%lld\t%lld\t%s%lldN%s\t*\t0\t0\t%s\t%s\t", parts.qname.c_str(),
          one.strand == '-' ? 16 : 0, ref_b.c_str(), static_cast<long long>(one.rs),
          static_cast<long long>(std::clamp<int64_t>(total, 0, kMaxMapq)), part_cigar(one).c_str(),
          static_cast<long long>(two.rs - one.re - 1), part_cigar(two).c_str(),
          (seq1 + seq2).c_str(), qual1.empty() ? "*" : (qual1 + qual2).c_str());
      const std::string md_text = md.finish();
      line += format_text("MD:Z:%s\tNM:i:%lld\tX2:Z:[%s]\tX3:f:%.4f\tX4:f:%.4f", md_text.c_str(),
                          static_cast<long long>(md.edits), type.c_str(),
                          static_cast<double>(intron_score), static_cast<double>(evalue));
      if (s.trim_enabled == 1) {
        // These are the outer ends of the two parts on the read as loaded, so the first number is
        // the larger one on the '-' strand.
        line += format_text("\tX1:Z:%lld_%lld", static_cast<long long>(p1s),
                            static_cast<long long>(p2e));
        if (!parts.suffix.empty()) line += "_" + parts.suffix;
        // Numbering starts at 1, and starts again when admit discards earlier results.
        line += format_text("\tHI:i:%d", slot.spliced_state + 1);
      }
      if (s.bowtie_sam == 1) line += one.strand == '-' ? "\tXS:A:-" : "\tXS:A:+";
      // The line is stored without its IH tag and newline, since the hit count can still change.
      st.report_lines.append(line);
      results.sam_totals.push_back(total);
    } else {
      std::string block = format_text(
          ">\nQuery:        %s\nSubj:         %s\nScore:        %lld\nAligned:      %lld bp\nIdentities:   (%lld/%lld) "
          "bp\nGaps:         %lld\nStrand:       %c/+\nIntron score: %.4f\n",
          name.c_str(), ref_b.c_str(), static_cast<long long>(total),
          static_cast<long long>(one.read_row.size() + two.read_row.size()),
          static_cast<long long>(one.matches + two.matches),
          static_cast<long long>(one.read_row.size() + two.read_row.size()),
          static_cast<long long>(one.gaps + two.gaps), two.strand,
          static_cast<double>(intron_score));
      block += two.score == 0 ? std::string("E value:      na\n")
                              : format_text("E value:      %f\n", static_cast<double>(evalue));
      block += format_text("\nQ: %12lld %12lld %12lld %12lld\nS: %12lld %12lld %12lld %12lld\n\n",
                           static_cast<long long>(p1s), static_cast<long long>(p1e),
                           static_cast<long long>(p2s), static_cast<long long>(p2e),
                           static_cast<long long>(one.rs), static_cast<long long>(one.re),
                           static_cast<long long>(two.rs), static_cast<long long>(two.re));
      append_rows(block, one, &two, "[" + type + "]", false);
      block += "\nQual: " + text1 + text2 + "\n\n";
      slot.spliced_text += block;
    }
    // Takes the end of the uncut hit, and a later result overwrites it.
    slot.spliced_offsets = static_cast<int32_t>(slot.hit_ref_end[a]);
    ++slot.spliced_state;
    ++slot.reported_count;
  }
  results.finish(s, slot, st);
}

// Reports insertions, deletions, inversions and half junctions from groups shaped as in
// report_spliced_hits. For a pair the third word is a class that selects the cutting rule; for a
// half junction it is a splice site code.
void report_variant_hits(const CoreContext& context, ThreadSlot& slot, int read) {
  const RunSettings& s = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  const SpliceTables& tables = context.splice_tables;
  const int thread = slot.index;
  const int32_t run_id = context.run_state.run_id;
  const bool auto_tuning = context.run_state.auto_tuning != 0;
  SpliceThread& st = *slot.splice;
  const ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  const int64_t L = rb.lengths[r];
  const std::string& name = rb.names[r];
  slot.line_buffer.clear();
  slot.spliced_state = 0;
  slot.spliced_reported = 1;
  ReadResults results;
  results.entry_count = slot.reported_count;
  const std::vector<uint32_t> cand = st.spliced_candidates;
  const int64_t cs = s.cs_out;

  for (std::size_t c = 0; c + 3 < cand.size(); c += 4) {
    const uint32_t F = cand[c], S = cand[c + 1], w = cand[c + 2], split = cand[c + 3];
    const bool half = F == S;
    // 0 means both hits on '+', 1 both on '-', 2 '+' then '-', and 3 '-' then '+'. A half junction
    // names one hit twice, so it can only be 0 or 1.
    const int combination = slot.hit_strand[F] == '+' ? (slot.hit_strand[S] == '+' ? 0 : 2)
                                                      : (slot.hit_strand[S] == '-' ? 1 : 3);
    const bool tail = half && (split & 0xffff) == 0xffff;
    // Score gate.
    float gate = 0;
    if (!half)
      gate = w < tables.intron_scores.size() ? tables.intron_scores[w] : 0;
    else if (tail)
      gate = tables.donor_scores[w & tables.half_mask];
    else
      gate = tables.acceptor_scores[(combination == 0 ? w : w >> (2 * s.splice_site_bases)) &
                                    tables.half_mask];
    // Cheap rejection before any alignment rows are copied.
    if (gate < s.i_score) continue;

    const int64_t qs = slot.hit_query_start[F], qe = slot.hit_query_end[F];
    const int64_t rs = slot.hit_ref_start[F], re = slot.hit_ref_end[F];
    Part one, two;
    bool pair = !half;
    std::string type;
    if (half) {
      one = half_part(s, slot, F, split);
    } else {
      const int64_t k = split & 0xffff;
      int64_t cut = 0;
      // Classes 1 and 3 join at the start of F, so its first k bases go; the other classes cut its
      // last k.
      if (w == 1 || w == 3) {
        one = make_part(s, slot, F, qs + k, qe, rs + k, re, k, -1);
        // The hit positions run in opposite directions, so the start of part one is mirrored
        // before the overlap is measured. With cs 0, L 50, qs 21, k 2 and S from 26, part one
        // starts at 23, which mirrors to 28; cut is 3 and S starts at 29.
        cut = cs + 2 + L - qs - slot.hit_query_start[S] - k;
      } else {
        one = make_part(s, slot, F, qs, qe - k, rs, re - k, 0, qe - k - qs + 1);
        // An insertion is trimmed on the reference, so the parts are adjacent there: with re 130,
        // k 2 and S from 126, part one ends at 128 and part two starts at 129.
        if (w == 7)
          cut = re + 1 - slot.hit_ref_start[S] - k;
        else if (w == 5 || w == 6)
          cut = qe + 1 - slot.hit_query_start[S] - k;
        else
          cut =
              qe + slot.hit_query_end[S] - L - 1 - cs - k;  // classes 2, 4: the rest of the overlap
      }
      cut = std::max<int64_t>(cut, 0);
      two = make_part(s, slot, S, slot.hit_query_start[S] + cut, slot.hit_query_end[S],
                      slot.hit_ref_start[S] + cut, slot.hit_ref_end[S], cut, -1);
      type = w == 7 ? "[_INS_]" : (w == 5 || w == 6) ? "[_DEL_]" : format_text("[INV_%u]", w);
    }
    if (half && s.output_mode == 1) {
      // The label is set only if read bases really are left over on the cut side; otherwise it
      // stays empty.
      if (tail && one.qe != L) type = "[__??]";
      if (!tail && one.qs != 1) type = "[??__]";
    }
    const int64_t total = one.score + (pair ? two.score : 0);
    // Stays 0 for half junctions and for pairs whose smaller score is 0, which lets them pass the
    // e-value limit.
    float evalue = 0;
    if (pair && std::min(one.score, two.score) != 0) evalue = evalue_of(one, two);
    // Pairs of classes 5 to 7 need only reach read_anchor. Inversion pairs must come within the
    // tolerance of the read length: with L 50 and tolerance 3, at least 47.
    const bool anchored = w >= 5 && w <= 7;
    if (anchored ? total < st.read_anchor : total < L - static_cast<int64_t>(st.read_tolerance))
      continue;
    if (slot.spliced_state >= s.spliced_hits || evalue > s.e_value) continue;
    // Under -focus_check a pair on the '+' strand saves the read for the
    // focused run instead of being reported; the auto-tuning trials only
    // count it.
    if (s.focus_check == 1 && pair && combination == 0) {
      if (auto_tuning) {
        // Counting without storing text still makes finish see a result for the read.
        ++slot.spliced_state;
        ++slot.reported_count;
      } else {
        append_focus_check_record(context, slot, read, reference_name(db, slot.hit_ref_index[F]),
                                  one.rs);
      }
      continue;
    }
    if (!results.admit(s, slot, st, total)) continue;

    const std::string seq1 = part_seq(one), seq2 = pair ? part_seq(two) : std::string();
    std::string qual1, qual2, text1, text2;
    part_qualities(context, one, read, seq1.size(), qual1, text1);
    if (pair) part_qualities(context, two, read, seq2.size(), qual2, text2);
    const int64_t p1s = loaded_position(s, one, one.qs, L),
                  p1e = loaded_position(s, one, one.qe, L);
    // A half junction has no second part, and -1 fills its places in the text block.
    const int64_t p2s = pair ? loaded_position(s, two, two.qs, L) : -1;
    const int64_t p2e = pair ? loaded_position(s, two, two.qe, L) : -1;
    const std::string& ref_f = reference_name(db, slot.hit_ref_index[F]);

    if (s.output_mode == 1) {
      st.report_lines.append(
          format_text(
              "%s\tvorn\tspliced\t%lld\t%lld\t%lld\t%c\t.\tID=%d:%d:%d;Name=%s;P=\"%lld-%lld\";Type=\"%s\";",
              ref_f.c_str(), static_cast<long long>(one.rs), static_cast<long long>(one.re),
              static_cast<long long>(one.score), one.strand, run_id, thread, slot.reported_count,
              name.c_str(), static_cast<long long>(p1s), static_cast<long long>(p1e),
              type.c_str()) +
          gff_tail(s, slot, one, text1, seq1));
      if (pair)
        st.report_lines.append(
            format_text(
                "%s\tvorn\tspliced\t%lld\t%lld\t%lld\t%c\t.\tID=%d:%d:%d;Name=%s;P=\"%lld-%lld\";Type=\"%s\";e=%.4f;",
                reference_name(db, slot.hit_ref_index[S]).c_str(), static_cast<long long>(two.rs),
                static_cast<long long>(two.re), static_cast<long long>(two.score), two.strand,
                run_id, thread, slot.reported_count, name.c_str(), static_cast<long long>(p2s),
                static_cast<long long>(p2e), type.c_str(), static_cast<double>(evalue)) +
            gff_tail(s, slot, two, text2, seq2));
    } else if (s.output_mode == 0) {
      const int64_t aligned = static_cast<int64_t>(one.read_row.size() + two.read_row.size());
      std::string block = format_text(
          ">\nQuery:        %s\nSubj:         %s\nScore:        %lld\nAligned:      %lld bp\nIdentities:   (%lld/%lld) "
          "bp\nGaps:         %lld\nStrand:       %c/+\n",
          name.c_str(), ref_f.c_str(), static_cast<long long>(total),
          static_cast<long long>(aligned), static_cast<long long>(one.matches + two.matches),
          static_cast<long long>(aligned), static_cast<long long>(one.gaps + two.gaps),
          slot.hit_strand[S]);
      block += pair ? format_text("E value:      %f\n", static_cast<double>(evalue))
                    : std::string("E value:      na\n");
      block += format_text("\nQ: %12lld %12lld %12lld %12lld\nS: %12lld %12lld %12lld %12lld\n\n",
                           static_cast<long long>(p1s), static_cast<long long>(p1e),
                           static_cast<long long>(p2s), static_cast<long long>(p2e),
                           static_cast<long long>(one.rs), static_cast<long long>(one.re),
                           static_cast<long long>(pair ? two.rs : -1),
                           static_cast<long long>(pair ? two.re : -1));
      // A half junction with its first bases cut puts the placeholder before the part, one with
      // its last bases cut puts it after.
      append_rows(block, one, pair ? &two : nullptr, half ? "[__??__]" : type, half && !tail);
      block += "\nQual: " + text1 + text2 + "\n\n";
      slot.spliced_text += block;
      slot.spliced_offsets = static_cast<int32_t>(re);
    } else {
      // Other output modes have no variant format here, so the result is left out of the counters
      // below.
      continue;
    }
    ++slot.spliced_state;
    ++slot.reported_count;
  }
  results.finish(s, slot, st);
}

// Writes the stored lines once the read's results are final, and empties the buffers even when
// nothing is reported, so no text leaks into the next read.
void emit_spliced_lines(const RunSettings& run_settings, ThreadSlot& slot) {
  const RunSettings& s = run_settings;
  SpliceThread& st = *slot.splice;
  if (slot.spliced_reported != 0) {
    // At most spliced_hits pairs of lines are written; pairs beyond that
    // are taken back from the hit count and the read's hit total.
    std::size_t kept = st.report_lines.size();
    const int64_t limit = s.spliced_hits;
    const int64_t pairs = static_cast<int64_t>(kept / 2);
    if ((s.output_mode == 1 || s.output_mode == 2) && limit >= 0 && pairs > limit) {
      // With a limit of 2 and 7 lines there are 3 pairs: the count drops by 1, the hit total
      // becomes 2 and the first 4 lines are kept.
      slot.reported_count += static_cast<int32_t>(limit - pairs);
      slot.spliced_state = static_cast<int32_t>(limit);
      kept = static_cast<std::size_t>(2 * limit);
    }
    // The same final hit total is added to every line, which is why the lines could not be
    // finished when they were made.
    for (std::size_t i = 0; i < kept; ++i) {
      slot.output_text += st.report_lines[i];
      slot.output_text += s.output_mode == 2 ? format_text("\tIH:i:%d\n", slot.spliced_state)
                                             : format_text("Hits=%d;\n", slot.spliced_state);
    }
    // Text blocks are already complete and carry no hit total.
    slot.output_text += slot.spliced_text;
  }
  st.report_lines.clear();
  slot.spliced_text.clear();
}

}  // namespace vorn

/*
 * Renders the hits of one read as focus-check records, text blocks or SAM lines, chosen by the run
 * settings. report_hits walks the hit list, builds each piece in the slot's report_buffer and
 * appends it to the thread's output strings, so that buffer never carries data from one hit to the
 * next. For SAM, the name splitters separate the read name from its trailing marks, which move
 * into the X1 tag. Line starts are remembered during the walk because the primary line is known
 * only at its end, when the other lines get their FLAG changed in place.
 */
#include "vorn/core/sam_report.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "vorn/common/output_streams.hpp"
#include "vorn/core/hit_strings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

namespace {

// The buffer holds the longest 64-bit value, 20 characters with its sign, so the conversion cannot
// run out of room and its error code is not looked at.
void append_int(std::string& text, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// "<digits>" at `p`; advances p past them. False when there is none.
bool skip_number(const std::string& text, std::size_t& p) {
  const std::size_t start = p;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
  return p > start;
}

// Each of the four letters needs at least one digit after it and the last number must end the
// text: "S1E50A48L50" passes, "S1E50A48" and "S1E50A48L50x" do not.
bool is_trim_mark(const std::string& text, std::size_t p) {
  for (char letter : {'S', 'E', 'A', 'L'}) {
    if (p >= text.size() || text[p] != letter) return false;
    ++p;
    if (!skip_number(text, p)) return false;
  }
  return p == text.size();
}

// k counts from 0. A position past the end of the record yields quality 0, so callers can still
// write one character per base.
int quality_value(const std::vector<char>& record, std::size_t k) {
  if ((k + 1) * kQualityCellSize > record.size()) return 0;
  return quality_cell_value(quality_cell(record, k));
}

// The read positions s..e (either direction), 1-based, as a visitor.
template <typename Visit>
void for_positions(int64_t s, int64_t e, Visit visit) {
  // Both ends are included and s == e visits once. A falling range is how a minus-strand hit is
  // walked in the direction of its alignment.
  if (s <= e) {
    for (int64_t k = s; k <= e; ++k) visit(k);
  } else {
    for (int64_t k = s; k >= e; --k) visit(k);
  }
}

char inverted(char strand) { return strand == '+' ? '-' : '+'; }

// The read as loaded, for the focus-check records of reads whose loader
// keeps no texts.
std::string loaded_bases(const IndexContext& context, int read) {
  const RunSettings& s = context.run_settings;
  const ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  const std::size_t n = rb.lengths[r];
  std::string bases(rb.sequences[r].data(), std::min(n, rb.sequences[r].size()));
  // Flagged reads are turned back by reversing and, for base letters, complementing. Colours are
  // only reversed, since a colour stays the same on the complementary strand.
  if (rb.read_flags[r] != 0) {
    std::reverse(bases.begin(), bases.end());
    if (s.colour_input == 0 && s.double_encoded == 0)
      for (char& c : bases)
        c = static_cast<char>(context.code_tables.complement[static_cast<uint8_t>(c)]);
  }
  return bases;
}

}  // namespace

ReadNameParts split_trim_mark(const std::string& name, bool trimming) {
  ReadNameParts parts;
  if (trimming && name.size() > 2) {
    // Only the last 'S' of the name is tried: a well-formed mark has no other 'S' after its first
    // letter, so an earlier one could not begin it. "read7 S1E50A48L50" splits into "read7" and
    // "S1E50A48L50", and the blank between them is dropped.
    for (std::size_t p = name.size() - 1; p >= 1; --p) {
      if (name[p] != 'S') continue;
      if (p >= 1 && name[p - 1] == ' ' && is_trim_mark(name, p)) {
        parts.qname = name.substr(0, p - 1);
        parts.suffix = name.substr(p);
        return parts;
      }
      break;
    }
  }
  parts.qname = name;
  return parts;
}

// The name is read from its last 'Q' backwards. "r9 S1E34A30L35 T2Q17" gives primer T, colour 2,
// quality 17, trim start 1, name "r9" and suffix "S1E34A30L35_T2Q17". Whenever the primer mark is
// malformed, the whole name is returned without a suffix.
ColourNameParts split_colour_marks(const std::string& name, bool qualities) {
  ColourNameParts parts;
  parts.qname = name;
  const std::size_t q = name.rfind('Q');
  // The length test must come first, as q - 3 would wrap around for a 'Q' near the start of the
  // name.
  if (q == std::string::npos || q < 3 || name[q - 3] != ' ') return parts;
  std::size_t end = q + 1;
  if (!skip_number(name, end) || end != name.size()) return parts;
  const char primer = name[q - 2];
  const char colour = name[q - 1];
  if (std::strchr("ACGTN", primer) == nullptr || std::strchr("0123.", colour) == nullptr)
    return parts;
  parts.primer = primer;
  parts.first_colour = colour;
  parts.first_quality = std::atoi(name.c_str() + q + 1);
  std::size_t suffix_start = q - 2;
  if (qualities && q >= 4) {
    // The trim mark before the primer mark: " S<n>E<n>A<n>L<n>".
    const std::string before = name.substr(0, q - 3);
    const std::size_t p = before.rfind('S');
    if (p != std::string::npos && p >= 2 && before[p - 1] == ' ' && is_trim_mark(before, p)) {
      suffix_start = p;
      parts.trim_start = std::atoi(before.c_str() + p + 1);
    }
  }
  parts.qname = name.substr(0, suffix_start - 1);
  parts.suffix = name.substr(suffix_start);
  // Trim mark and primer mark read as one suffix.
  if (suffix_start < q - 2) parts.suffix[q - 3 - suffix_start] = '_';
  return parts;
}

namespace {

// "_BS1" when the read's first base, decoded from its primer and first
// colour, equals the reference base the hit starts on (the read's first
// colour lies in the alignment), "_BS0" when not; empty when it cannot be
// told.
std::string confirmation_mark(const IndexContext& context, const ColourNameParts& parts,
                              char strand, int64_t s, int64_t e, uint32_t ref_index,
                              uint32_t ref_start, uint32_t ref_end) {
  const RunSettings& settings = context.run_settings;
  const ReferenceDatabase& db = context.reference_database;
  if (parts.primer == 0 || std::strchr("ACGT", parts.primer) == nullptr) return "";
  // Read position 1 is the start of a plus hit but the end of a minus hit, because the caller has
  // already mirrored minus positions.
  if (!((strand == '+' && s == 1) || (strand == '-' && e == 1))) return "";
  const bool trusted =
      (parts.trim_start == 1 && parts.first_quality > 8) || settings.trim_enabled == 0;
  if (!trusted || db.base_sequence.empty() || ref_index >= db.offsets.size()) return "";
  static constexpr const char* kPrimers = "TGCA";
  // The rows hold the primers in the order T, G, C, A, first for minus and then for plus hits:
  // primer G is row 1 on minus and row 5 on plus.
  const int row =
      static_cast<int>(std::strchr(kPrimers, parts.primer) - kPrimers) + (strand == '+' ? 4 : 0);
  const char first_base = static_cast<char>(
      context.code_tables.colour_pair_table[row][static_cast<uint8_t>(parts.first_colour)]);
  // Reference coordinates count from 1, hence the - 1. On the minus strand the read's first base
  // lies at the upper end of the hit.
  const uint64_t at = db.offsets[ref_index] + (strand == '+' ? ref_start : ref_end) - 1;
  if (at >= db.base_sequence.size()) return "";
  return first_base == static_cast<char>(db.base_sequence[at]) ? "_BS1" : "_BS0";
}

}  // namespace

// FLAG is the text between the first two tabs: "0" becomes "256" and "16" becomes "272". The text
// after it moves, so offsets of later lines go stale. A line that already has the bit, or lacks
// the tabs, is left as it is.
void add_secondary_flag(std::string& text, std::size_t line_start) {
  const std::size_t from = text.find('\t', line_start);
  if (from == std::string::npos) return;
  const std::size_t to = text.find('\t', from + 1);
  if (to == std::string::npos) return;
  const int flag = std::atoi(text.c_str() + from + 1);
  if ((flag & kSecondaryFlag) != 0) return;
  text.replace(from + 1, to - from - 1, std::to_string(flag | kSecondaryFlag));
}

void append_focus_check_record(const IndexContext& context, ThreadSlot& slot, int read,
                               const std::string& ref_name, int64_t ref_start) {
  const RunSettings& s = context.run_settings;
  const ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  std::string& line = slot.report_buffer;
  line.clear();
  const bool fastq = s.fastq_input == 1;
  const std::string& name_text = rb.name_texts[r].empty() ? rb.names[r] : rb.name_texts[r];
  line += fastq ? '@' : '>';
  line += name_text;
  line += " *[";
  line += ref_name;
  line += ' ';
  append_int(line, ref_start);
  line += "]\n";
  // Copied before the bases are added, because the separate quality record of colour-space runs
  // needs the same header.
  const std::string header = line;
  line += rb.sequence_texts[r].empty() ? loaded_bases(context, read) : rb.sequence_texts[r];
  line += '\n';
  if (fastq) {
    line += "+\n";
    line += rb.quality_texts[r];
    line += '\n';
  } else if (s.colour_space == 1) {
    slot.focus_check_qual_text += header;
    slot.focus_check_qual_text += rb.quality_texts[r];
    slot.focus_check_qual_text += '\n';
  }
  slot.focus_check_text += line;
}

void report_hits(const IndexContext& context, ThreadSlot& slot, int read) {
  const RunSettings& s = context.run_settings;
  const ReadBlock& rb = context.read_block;
  const ReferenceDatabase& db = context.reference_database;
  const std::size_t r = static_cast<std::size_t>(read);
  slot.line_buffer.clear();
  if (s.output_mode == 1) return;
  const int64_t length = rb.lengths[r];
  const std::string& stored_name = rb.names[r];
  const bool qualities = s.has_qualities == 1 && r < rb.quality_records.size();
  std::string& line = slot.report_buffer;
  // The first line of the best score is the read's primary line.
  slot.sam_line_starts.clear();
  std::size_t primary = 0;
  uint32_t primary_score = 0;

  for (int32_t j = 0; j < slot.hit_count; ++j) {
    const std::size_t h = static_cast<std::size_t>(j);
    if (slot.hit_active[h] <= 0) continue;
    const std::string& ref_name = db.names[slot.hit_ref_index[h]];
    if (ref_name.empty()) continue;
    char strand = slot.hit_strand[h];
    int64_t start = slot.hit_query_start[h], end = slot.hit_query_end[h];
    // Mirrors the positions so that a minus hit runs downwards: with length 50 and cs_out 0, 3..48
    // becomes 48..3.
    if (strand == '-') {
      start = length + s.cs_out + 1 - start;
      end = length + s.cs_out + 1 - end;
    }
    const bool minus_copy = s.bisulfite == 1 && ref_name.find("(-)") != std::string::npos;

    // Tested before the output mode, so these runs write neither text blocks nor SAM lines.
    if (s.focus_check == 1) {
      if (static_cast<int64_t>(slot.hit_score[h]) < s.min_length ||
          context.run_state.auto_tuning != 0)
        continue;
      append_focus_check_record(context, slot, read, ref_name, slot.hit_ref_start[h]);
      ++slot.reported_count;
      continue;
    }

    if (s.output_mode == 0) {
      std::string& qual = slot.quality_text;
      qual.clear();
      if (qualities)
        for_positions(start, end, [&](int64_t k) {
          const std::vector<char>& record = rb.quality_records[r];
          // A position without a quality cell is left out here, whereas the SAM branch writes it
          // with quality 0.
          if (static_cast<std::size_t>(k) * kQualityCellSize <= record.size())
            qual += quality_cell(record, static_cast<std::size_t>(k - 1));
        });
      // The strand shown for a hit on a reverse converted copy is inverted
      // in the text only; the stored hit keeps its strand for the reads that
      // share it.
      const char shown_strand = minus_copy ? inverted(strand) : strand;
      line.clear();
      line += ">\nQuery:        ";
      line += stored_name;
      line += "\nSubj:         ";
      line += ref_name;
      line += "\nScore:        ";
      append_int(line, static_cast<int32_t>(slot.hit_score[h]));
      line += "\nAligned:      ";
      append_int(line, slot.hit_aligned_length[h]);
      line += " bp\nIdentities:   (";
      append_int(line, slot.hit_identities[h]);
      line += '/';
      append_int(line, slot.hit_aligned_length[h]);
      line += ") bp\nGaps:         ";
      append_int(line, slot.hit_gaps[h]);
      line += "\nStrand:       ";
      line += minus_copy ? '-' : '+';
      line += '/';
      line += shown_strand;
      line += "\n\n";
      if (h < slot.hit_alignment_text.size()) line += slot.hit_alignment_text[h];
      line += "Qual: ";
      line += qual;
      line += "\n\n";
      slot.output_text += line;
      ++slot.reported_count;
      continue;
    }

    // SAM line.
    std::string rname = ref_name;
    std::string bisulfite_tag;
    if (s.bisulfite == 1) {
      // The converted copy is told by the last four characters of the name: "chr1_(+)" has copy
      // '+' and is written as "chr1".
      if (ref_name.size() < 4) continue;
      const char copy = ref_name[ref_name.size() - 2];
      if (copy != '+' && copy != '-') continue;
      // Setting 1 keeps hits whose strand equals the copy's sign, setting 2 those where they
      // differ.
      if (s.bisulfite_strands == 1 &&
          ((strand == '-' && copy == '+') || (strand == '+' && copy == '-')))
        continue;
      if (s.bisulfite_strands == 2 &&
          ((strand == '+' && copy == '+') || (strand == '-' && copy == '-')))
        continue;
      // The tag gives the copy, then the strand, inverted for a '-' copy: a plus hit on the '-'
      // copy becomes "--" and a minus hit "-+".
      bisulfite_tag = copy == '+' ? std::string("\tZS:Z:+") + strand
                                  : std::string("\tZS:Z:-") + inverted(strand);
      rname.resize(ref_name.size() - 4);
    }
    ReadNameParts parts;
    std::string mark;
    if (s.colour_input != 0) {
      const ColourNameParts colour = split_colour_marks(stored_name, s.has_qualities == 1);
      parts.qname = colour.qname;
      parts.suffix = colour.suffix;
      if (!colour.suffix.empty())
        mark = confirmation_mark(context, colour, strand, start, end, slot.hit_ref_index[h],
                                 slot.hit_ref_start[h], slot.hit_ref_end[h]);
    } else {
      parts = split_trim_mark(stored_name, s.trim_enabled == 1);
    }
    line.clear();
    line += parts.qname;
    line += '\t';
    line += strand == '-' ? "16" : "0";
    line += '\t';
    line += rname;
    line += '\t';
    append_int(line, slot.hit_ref_start[h]);
    line += '\t';
    append_int(line, std::min<uint32_t>(slot.hit_score[h], kMaxMapq));
    line += '\t';
    if (h < slot.hit_sam_middle.size()) line += slot.hit_sam_middle[h];
    line += '\t';
    if (qualities) {
      const std::vector<char>& record = rb.quality_records[r];
      const int32_t quality_offset = s.quality_offset;
      // One character per position of start..end, written in place.
      const std::size_t first = line.size();
      // The pointer is taken after the resize, which may move the buffer, so nothing may be
      // appended to line until the loop has filled these cells.
      line.resize(first + static_cast<std::size_t>((start <= end ? end - start : start - end) + 1));
      char* out = line.data() + first;
      for_positions(start, end, [&](int64_t k) {
        *out++ = static_cast<char>(quality_value(record, static_cast<std::size_t>(k - 1)) +
                                   quality_offset);
      });
    } else {
      line += '*';
    }
    line += "\tX1:Z:";
    append_int(line, start);
    line += '_';
    append_int(line, end);
    if (!parts.suffix.empty()) {
      line += '_';
      line += parts.suffix;
      line += mark;
    }
    line += "\tHI:i:";
    // HI is the place in the hit list, counting hits skipped above, so the numbers of the written
    // lines can have gaps.
    append_int(line, j + 1);
    line += "\tIH:i:";
    append_int(line, slot.spliced_state);
    if (s.bisulfite == 1) {
      line += bisulfite_tag;
    } else if (s.bowtie_sam == 1) {
      line += strand == '-' ? "\tXS:A:-" : "\tXS:A:+";
    }
    line += '\n';
    // The strict comparison keeps the earliest line on equal scores. primary indexes
    // sam_line_starts and not the hit list, since skipped hits have no line.
    if (slot.sam_line_starts.empty() || slot.hit_score[h] > primary_score) {
      primary = slot.sam_line_starts.size();
      primary_score = slot.hit_score[h];
    }
    // Taken before the append, so it is the offset where this line begins, after whatever
    // output_text already held.
    slot.sam_line_starts.push_back(slot.output_text.size());
    slot.output_text += line;
    ++slot.reported_count;
  }
  // Backwards, so that a longer FLAG moves only the lines already marked.
  for (std::size_t i = slot.sam_line_starts.size(); i-- > 0;)
    if (i != primary) add_secondary_flag(slot.output_text, slot.sam_line_starts[i]);
}

}  // namespace vorn

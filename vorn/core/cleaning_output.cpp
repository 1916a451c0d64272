/*
 * Cuts reads at the adaptor hit found by the search and appends the resulting records to the
 * slot's output text. Both writers first turn a flipped read back where they need to, then have
 * the hit's 1-based positions converted into three adjoining half-open spans, and finally mask or
 * select pieces by the cleaning mode. They change the shared read block as they go, turning
 * buffers and setting marks, although the context is passed as const. Nothing is written while
 * auto-tuning is on.
 */
#include "vorn/core/cleaning_output.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

namespace {

// Limits both ends to 0..size and never lets the end precede the start, so a piece outside the
// text becomes empty: clipped(-3, 2, 10) gives [0, 2) and clipped(12, 10, 10) gives [10, 10).
TextSpan clipped(long first, long end, long size) {
  first = std::clamp(first, 0L, size);
  end = std::clamp(end, 0L, size);
  return TextSpan{first, std::max(first, end)};
}

// The span is clipped again to this very text, because spans computed for the sequence are also
// applied to the quality text, which may be shorter; substr throws when the start lies past the
// end.
std::string part(const std::string& text, TextSpan span) {
  span = clipped(span.first, span.end, static_cast<long>(text.size()));
  return text.substr(static_cast<std::size_t>(span.first), static_cast<std::size_t>(span.size()));
}

char complement_base(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return c;
  }
}

// Turns the read buffer back from the last flip of the strand searches:
// reverse complement in base space; in colour space the colour digits are
// reversed among themselves and every other character stays.
void unflip(char* buffer, long length, bool colour) {
  if (colour) {
    // Two indexes move inwards and swap only digits. For T01.3 the 0 and the 3 are swapped, then
    // the indexes meet at the 1, which gives T31.0. A length of 0 ends the loop at once.
    long low = 0, high = length - 1;
    auto digit = [](char c) { return c >= '0' && c <= '3'; };
    while (true) {
      while (low < high && !digit(buffer[low])) ++low;
      while (low < high && !digit(buffer[high])) --high;
      if (low >= high) break;
      std::swap(buffer[low++], buffer[high--]);
    }
    return;
  }
  // Reversing and then complementing turns ACCG into GCCA and then CGGT; letters other than A, C,
  // G and T keep their value.
  std::reverse(buffer, buffer + length);
  for (long i = 0; i < length; ++i) buffer[i] = complement_base(buffer[i]);
}

// The name up to its first blank or control character.
std::string cut_name(std::string& name) {
  // The name is shortened in place, so the read block keeps the cut name too. As signed values,
  // bytes from 128 up are negative and also end the name.
  const auto end = std::find_if(name.begin(), name.end(),
                                [](char c) { return static_cast<signed char>(c) <= 32; });
  name.erase(end, name.end());
  return name;
}

// The quality characters of the read: FASTQ text as it stands; numbers of a
// colour-space quality file as characters, after a '!' for the primer.
std::string quality_characters(const RunSettings& run_settings, const std::string& text) {
  const RunSettings& s = run_settings;
  if (!(s.colour_input == 1 && s.fastq_input == 0)) return text;
  std::string characters = "!";
  std::istringstream numbers(text);
  // Reading stops at the first text that is no number. With an offset of 33, a value of 20 becomes
  // character 53, while -1 gives 32 and is raised to 33, keeping the result printable.
  long value = 0;
  while (numbers >> value)
    characters.push_back(static_cast<char>(std::clamp(value + s.quality_offset, 33L, 126L)));
  return characters;
}

}  // namespace

// The three spans adjoin, so together they cover the text. For a hit at 5..9 in a base read of 20,
// '+' gives [0, 4), [4, 9) and [9, 20); '-' counts from the other end and gives [0, 11), [11, 16)
// and [16, 20).
CleanedPieces fastq_pieces(long s, long e, bool minus, long length, long text_length, int c) {
  CleanedPieces p;
  if (!minus) {
    p.five_prime = clipped(0, s + c - 1, text_length);
    p.three_prime = clipped(e + c, text_length, text_length);
    p.adaptor = clipped(s + c - 1, e + c, text_length);
  } else {
    p.five_prime = clipped(0, length + 2 * c - e, text_length);
    p.three_prime = clipped(length + 2 * c + 1 - s, text_length, text_length);
    p.adaptor = clipped(length + 2 * c - e, length + 2 * c - s + 1, text_length);
  }
  return p;
}

CleanedPieces fasta_pieces(long s, long e, bool minus, long length) {
  if (minus) {
    // Both mirrored ends are computed before s and e are overwritten. A hit at 5..9 in 20
    // characters becomes 12..16, so the adaptor span is [11, 16).
    const long start = length - e + 1, end = length - s + 1;
    s = start;
    e = end;
  }
  CleanedPieces p;
  p.five_prime = clipped(0, s - 1, length);
  p.three_prime = clipped(e, length, length);
  p.adaptor = clipped(s - 1, e, length);
  return p;
}

void write_cleaned_fastq(const IndexContext& context, ThreadSlot& slot, int read) {
  const RunSettings& s = context.run_settings;
  // The output waits only for the end of the auto-setting trials, so the
  // first block of a run without trials is written too.
  if (context.run_state.auto_tuning != 0) return;
  ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  const int c = s.colour_input == 1 ? 1 : 0;
  const long length = static_cast<long>(rb.lengths[r]);
  const std::string quality = quality_characters(s, rb.quality_texts[r]);
  // The flag is not cleared, so a second call for the same read would flip the buffer again. The
  // pieces below are cut from the stored text, not from this buffer.
  if ((rb.read_flags[r] & 1) != 0 && c == 0) unflip(rb.sequences[r].data(), length, false);
  const std::string name = cut_name(rb.names[r]);
  const std::string& text = rb.sequence_texts[r];
  const bool qualities = s.has_qualities == 1;

  // A read without a hit is written whole, whatever its length, and its run mark is left alone.
  if (slot.hit_found == 0) {
    if (qualities) slot.output_text += "@" + name + "\n" + text + "\n+\n" + quality + "\n";
    ++slot.unchanged_reads;
    return;
  }
  // The adaptor: the widest hit, the first one on ties.
  long start = 0, end = 0;
  bool minus = false;
  long widest = 0;
  for (int32_t h = 0; h < slot.hit_count; ++h) {
    const std::size_t j = static_cast<std::size_t>(h);
    const long width =
        static_cast<long>(slot.hit_query_end[j]) - static_cast<long>(slot.hit_query_start[j]);
    if (width > widest) {
      widest = width;
      start = slot.hit_query_start[j];
      end = slot.hit_query_end[j];
      minus = slot.hit_strand[j] == '-';
    }
  }
  const CleanedPieces p =
      fastq_pieces(start, end, minus, length, static_cast<long>(text.size()), c);
  // Marks are indexed over the whole run, so the block's first read index is added to the position
  // in the block.
  uint8_t& mark = rb.run_marks[rb.first_read_index + r];
  auto record = [&](const std::string& suffix, const std::string& piece,
                    const std::string& piece_quality) {
    if (qualities) {
      // A colour piece that starts with a digit has lost its primer. An N in front and a '!'
      // before its qualities stand in for it, so 0123 becomes N0123 and both lines grow by one.
      const bool primer = c == 1 && !piece.empty() && piece[0] <= '3';
      slot.output_text += "@" + name + suffix + "\n" + (primer ? "N" : "") + piece +
                          (primer ? "\n+\n!" : "\n+\n") + piece_quality + "\n";
    }
    // Reached even without qualities, when no text is written, so the mark and the count do not
    // depend on the output.
    mark = 1;
    ++slot.aligned_reads;
  };
  const long shortest = s.cleaning_min_length;
  // Masking keeps the read's length and all its qualities, so the minimum length is not tested
  // here, unlike in the other modes.
  if (s.cleaning_mode == 2) {
    const std::string masked = part(text, p.five_prime) +
                               std::string(static_cast<std::size_t>(p.adaptor.size()), 'N') +
                               part(text, p.three_prime);
    record("", masked,
           part(quality, p.five_prime) + part(quality, p.adaptor) + part(quality, p.three_prime));
  } else if (s.cleaning_mode == 1) {
    if (p.five_prime.size() >= shortest)
      record("/1", part(text, p.five_prime), part(quality, p.five_prime));
    if (p.three_prime.size() >= shortest)
      record("/2", part(text, p.three_prime), part(quality, p.three_prime));
  } else {
    // Side 1 takes the 5' piece, 0 the longer one with the 5' piece winning a tie, and any other
    // value the 3' piece. If the chosen piece is too short, the other is not tried.
    const bool five = s.cleaned_end_side == 1 ||
                      (s.cleaned_end_side == 0 && p.five_prime.size() >= p.three_prime.size());
    const TextSpan kept = five ? p.five_prime : p.three_prime;
    if (kept.size() >= shortest) record("", part(text, kept), part(quality, kept));
  }
}

void write_cleaned_fasta(const IndexContext& context, ThreadSlot& slot, int read,
                         std::size_t range_end) {
  const RunSettings& s = context.run_settings;
  if (context.run_state.auto_tuning != 0) return;
  ReadBlock& rb = context.read_block;
  const std::size_t r = static_cast<std::size_t>(read);
  const long length = static_cast<long>(rb.lengths[r]);
  if ((rb.read_flags[r] & 1) != 0) unflip(rb.sequences[r].data(), length, s.colour_input == 1);
  const std::string buffer(rb.sequences[r].data(), static_cast<std::size_t>(length));
  CleanedPieces p;
  if (slot.hit_found != 0 && slot.hit_count > 0)
    p = fasta_pieces(slot.hit_query_start[0], slot.hit_query_end[0], slot.hit_strand[0] != '+',
                     length);
  const long shortest = s.cleaning_min_length;
  // Identical reads share one search result, so the pieces found for the first read are written
  // again under the name of each read in the chain.
  std::size_t c = r;
  while (true) {
    rb.duplicate_handled[c] = 255;
    const std::string& name = rb.names[c];
    uint8_t& mark = rb.run_marks[rb.first_read_index + c];
    auto record = [&](const std::string& suffix, const std::string& piece) {
      slot.output_text += ">" + name + suffix + "\n" + piece + "\n\n";
      mark = 1;
    };
    if (slot.hit_found != 0) {
      if (s.cleaning_mode == 2) {
        record("", part(buffer, p.five_prime) +
                       std::string(static_cast<std::size_t>(p.adaptor.size()), 'X') +
                       part(buffer, p.three_prime));
      } else if (s.cleaning_mode == 1) {
        if (p.five_prime.size() >= shortest) record("_A", part(buffer, p.five_prime));
        if (p.three_prime.size() >= shortest) record("_B", part(buffer, p.three_prime));
      } else {
        const bool five = s.cleaned_end_side == 1 ||
                          (s.cleaned_end_side == 0 && p.five_prime.size() >= p.three_prime.size());
        const TextSpan kept = five ? p.five_prime : p.three_prime;
        if (kept.size() >= shortest) record("", part(buffer, kept));
      }
    } else if (s.cleaned_all == 1) {
      // This constructor reads up to the first NUL, so the stored sequence has to be terminated.
      // It takes the chained read's own buffer, not the copy of the first read.
      const std::string whole(rb.sequences[c].data());
      if (static_cast<long>(whole.size()) >= shortest)
        slot.output_text += ">" + name + "\n" + whole + "\n\n";
    }
    const std::size_t next = rb.duplicate_links[c];
    // A link to itself ends the chain. A link at or past range_end leads out of the caller's
    // range, so that read is not touched here.
    if (next == c || next >= range_end) break;
    c = next;
  }
}

}  // namespace vorn

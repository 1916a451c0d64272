#include "vorn/index/read_loaders.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>

#include "vorn/common/input_files.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

namespace {

constexpr int kEndOfFile = EOF;

bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_primer_letter(int c) {
  switch (c) {
    case 'A':
    case 'C':
    case 'G':
    case 'T':
    case 'N':
    case 'a':
    case 'c':
    case 'g':
    case 't':
    case 'n': return true;
    default: return false;
  }
}
char upper(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The base that follows `previous` across `colour`: its 2-bit code is the
// XOR of the previous base's code and the colour. 'N' when either is not a
// base or a colour.
char next_base(char previous, char colour) {
  static constexpr char kBases[] = "ACGT";
  int code;
  switch (previous) {
    case 'A': code = 0; break;
    case 'C': code = 1; break;
    case 'G': code = 2; break;
    case 'T': code = 3; break;
    default: return 'N';
  }
  if (colour < '0' || colour > '3') return 'N';
  return kBases[code ^ (colour - '0')];
}

// A colour character that takes a position in a colour read: the digits
// 0..3 are colours; any other digit and '.' are missing colours, kept as '.'.
bool is_colour_position(int c) { return (c >= '0' && c <= '9') || c == '.'; }
char colour_or_missing(int c) { return static_cast<char>(c >= '0' && c <= '3' ? c : '.'); }

// Writes the decimal text of a value from -9 to 99 and a blank; returns the
// characters written (at most three).
int write_value(char* out, int value) {
  value = std::clamp(value, -9, 99);
  int n = 0;
  if (value < 0) {
    out[n++] = '-';
    value = -value;
  }
  if (value >= 10) out[n++] = static_cast<char>('0' + value / 10);
  out[n++] = static_cast<char>('0' + value % 10);
  out[n++] = ' ';
  return n;
}

// The cell of every value from -9 to 99, zero-padded to the cell size, so
// that a record is filled by copying whole cells.
struct QualityCellTable {
  char cells[109][kQualityCellSize] = {};
  QualityCellTable() {
    for (int v = -9; v <= 99; ++v) write_value(cells[v + 9], v);
  }
  const char* cell(int value) const { return cells[std::clamp(value, -9, 99) + 9]; }
};

void fill_quality_cells(std::vector<char>& cells, const int8_t* values, std::size_t count) {
  static const QualityCellTable table;
  char* out = cells.data();
  for (std::size_t k = 0; k < count; ++k, out += kQualityCellSize)
    std::memcpy(out, table.cell(values[k]), kQualityCellSize);
}

// The loaders' work on the records of one run: the settings they follow
// and the block of reads they fill. A loader is made for each call.
class Loader {
 public:
  explicit Loader(const IndexContext& context)
      : run_settings(context.run_settings), read_block(context.read_block) {}

  // --- Input files read with one character of look-ahead ---

  // A file and the field that holds its look-ahead character: the reads file
  // with read_block.last_char, the .qual file with read_block.qual_last_char.
  // A read error never passes for the end of the file: it raises a
  // RunFailure that names the file.
  struct LookAheadFile {
    std::FILE* file;
    int32_t* look_ahead;
    const char* kind;
    const std::string& path;
    // The next character, without storing it as the look-ahead.
    int get() const { return read_input_char(file, kind, path); }
    int next() const { return *look_ahead = get(); }
  };

  LookAheadFile reads_input() {
    return {read_block.reads_file, &read_block.last_char, kReadsFileKind, run_settings.reads_path};
  }
  LookAheadFile qual_input() {
    return {read_block.qual_file, &read_block.qual_last_char, kQualFileKind,
            run_settings.qual_path};
  }

  int next_char() { return reads_input().next(); }

  // End of the reads file: back to its start with no look-ahead.
  bool end_of_reads() {
    std::fseek(read_block.reads_file, 0, SEEK_SET);
    std::clearerr(read_block.reads_file);
    read_block.last_char = 0;
    return false;
  }

  void skip_line_ends() {
    while (is_line_end(read_block.last_char)) next_char();
  }

  // Steps over exactly one line end ("\n", "\r\n" or a lone "\r"), so that
  // an empty line stays a line of its own.
  void skip_one_line_end() {
    if (read_block.last_char == '\r') next_char();
    if (read_block.last_char == '\n') next_char();
  }

  void skip_to_line_end() {
    int c = read_block.last_char;
    while (!is_line_end(c) && c != kEndOfFile) c = next_char();
  }

  // Moves to the next `marker` character anywhere in the file. False at the
  // end of the file.
  bool find_marker(const LookAheadFile& input, int marker) {
    int c = *input.look_ahead;
    while (c != marker) {
      c = input.next();
      if (c == kEndOfFile) return false;
    }
    return true;
  }

  // Moves to the next '>' that opens a line (or that the look-ahead already
  // holds). False at the end of the file.
  bool find_line_marker() {
    int c = read_block.last_char;
    if (c == '>') return true;
    bool line_start = c == 0 || is_line_end(c);
    for (;;) {
      c = next_char();
      if (c == kEndOfFile) return false;
      if (c == '>' && line_start) return true;
      line_start = is_line_end(c);
    }
  }

  // The rest of the current line (the look-ahead is the character before it).
  void read_rest_of_line(std::string& text) {
    text.clear();
    const LookAheadFile input = reads_input();
    int c = input.get();
    for (; !is_line_end(c) && c != kEndOfFile; c = input.get())
      text.push_back(static_cast<char>(c));
    read_block.last_char = c;
  }

  // A FASTA-style name: blanks and tabs after '>' are skipped, then the rest
  // of the line.
  void read_record_name(const LookAheadFile& input, std::string& name) {
    name.clear();
    int c = input.next();
    while (is_blank(c)) c = input.next();
    for (; !is_line_end(c) && c != kEndOfFile; c = input.get())
      name.push_back(static_cast<char>(c));
    *input.look_ahead = c;
  }

  // --- The read being parsed ---

  enum class LoaderKind { fastq, csfasta };

  bool colour_reads() { return run_settings.colour_input == 1; }

  // Raises a RunFailure when a read outgrows the per-read buffers.
  void check_stored_count(std::size_t stored, const char* message) {
    if (static_cast<int64_t>(stored) > run_settings.query_size) raise_failure("%s", message);
  }

  static constexpr const char* kLongReadFastq =
      "Fatal error: query sequences are much longer.You must increase MAX_QUERY_SIZE parameter !\n";
  static constexpr const char* kLongReadColourFasta =
      "Fatal error: query sequences are much longer. You must increase MAX_QUERY_SIZE parameter !\n";
  static constexpr const char* kLongReadFasta =
      "Fatal error: query sequences are much longer.You must increase -query_size parameter !\n";

  // Rejects the current read with a warning (the first 100 skipped reads of
  // the run are reported).
  bool skip_read(const std::string& warning) {
    if (read_block.skipped_reads < kLoggedSkippedReads) log_text(warning);
    ++read_block.skipped_reads;
    read_block.read_accepted = 0;
    return true;
  }

  // The seed words of a read span the seed pattern; a shorter read cannot be
  // seeded, and the workers rely on every stored read being at least as long.
  bool too_short(std::size_t length) {
    return length == 0 || length < run_settings.seed_pattern.size();
  }
  bool skip_short_read(const ParsedRead& read) {
    return skip_read(format_text("%s is too short ! (%d bases)\n", read.name.c_str(),
                                 static_cast<int>(read.sequence.size())));
  }

  // --- Slot storage ---

  // Zero bytes the extension may read past the end of a read.
  std::size_t read_padding() {
    return 2 * static_cast<std::size_t>(std::max(run_settings.gap_band, 0)) +
           run_settings.seed_pattern.size();
  }

  void grow_slots(uint32_t slot) { grow_read_slots(read_block, slot); }

  // Makes `buffer` a zero-filled buffer of `size` bytes for a slot, reusing
  // the room the slot's previous read left; an allocation failure raises a
  // RunFailure with the message of a new or a reused slot.
  void slot_buffer(std::vector<char>& buffer, std::size_t size, bool new_slot, uint32_t slot,
                   const char* new_message, const char* reused_message) {
    try {
      buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
      if (new_slot) raise_failure(new_message, static_cast<int>(size));
      raise_failure(reused_message, static_cast<int>(slot));
    }
  }

  void sequence_buffer(std::vector<char>& buffer, const char* text, std::size_t length,
                       bool new_slot, uint32_t slot) {
    slot_buffer(buffer, length + 1 + read_padding(), new_slot, slot,
                "*QSeq memory problem (try to allocate:%d) \n",
                "Qseq:memoria insufficiente seq %d\n");
    std::copy(text, text + length, buffer.begin());
  }

  // Appends the decimal text of `value` (as std::to_string writes it).
  void append_decimal(std::string& text, int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    text.append(p, static_cast<std::size_t>(end - p));
  }

  // Marks of the stored name: the trim coordinates, and the primer of a
  // colour read.
  void append_name_suffixes(std::string& name, std::size_t length) {
    const ReadBlock& rb = read_block;
    if (run_settings.trim_enabled == 1) {
      // " S%dE%dA%dL%d": trim start and end (1-based), average quality, length.
      name += " S";
      append_decimal(name, rb.trim_start + 1);
      name += 'E';
      append_decimal(name, rb.trim_end + 1);
      name += 'A';
      append_decimal(name, rb.read_avg_quality);
      name += 'L';
      append_decimal(name, static_cast<int64_t>(length));
    }
    if (colour_reads() && !read_block.parsed.primer.empty()) {
      if (read_block.parsed.primer[0] == 'N') {
        name += " N0Q0";
      } else {
        name += format_text(" %sQ%d", read_block.parsed.primer.c_str(), rb.first_colour_quality);
      }
    }
  }

  char quality_char(int value) { return static_cast<char>(value + run_settings.quality_offset); }

  std::string fastq_quality_text(const std::vector<int8_t>& values) {
    std::string text(values.size(), '\0');
    const int offset = run_settings.quality_offset;
    for (std::size_t k = 0; k < values.size(); ++k) text[k] = static_cast<char>(values[k] + offset);
    return text;
  }

  std::string numeric_quality_text(const std::vector<int8_t>& values) {
    std::string text;
    text.reserve(3 * values.size());
    char cell[kQualityCellSize];
    for (int8_t v : values) text.append(cell, static_cast<std::size_t>(write_value(cell, v)));
    return text;
  }

  // Rewrites the echo texts from the stored read, so that echo output shows
  // the trimmed read.
  void rewrite_texts(uint32_t slot, LoaderKind kind, std::string_view stored) {
    ReadBlock& rb = read_block;
    const std::vector<int8_t>& values = rb.qualities;
    rb.name_texts[slot] = rb.names[slot];
    bool fastq = kind == LoaderKind::fastq;
    std::string qualities = fastq ? fastq_quality_text(values) : numeric_quality_text(values);
    if (!colour_reads() || read_block.parsed.primer.empty()) {
      rb.sequence_texts[slot] = stored;
      rb.quality_texts[slot] = std::move(qualities);
      return;
    }
    // A colour read's texts begin with its primer; a trimmed read has lost the
    // colour that joined it to the primer, so it shows an unknown primer base.
    bool unknown_primer = read_block.parsed.primer[0] == 'N' || rb.trim_start != 0;
    if (unknown_primer) {
      rb.sequence_texts[slot] = std::string("N").append(stored);
      rb.quality_texts[slot] = fastq ? std::string(1, quality_char(0)) + qualities : qualities;
    } else {
      rb.sequence_texts[slot] = std::string(read_block.parsed.primer).append(stored);
      rb.quality_texts[slot] =
          fastq ? std::string{quality_char(0), quality_char(rb.first_colour_quality)} + qualities
                : format_text("%d ", rb.first_colour_quality) + qualities;
    }
  }

  // Colour bisulfite reads (FASTQ and colour FASTA): the converted copy holds
  // the bases of the kept colours. They are decoded from the whole read, whose primer and first
  // colour lead the chain, then cut to the kept range: the colour at kept
  // position k joins bases k and k + 1.
  std::vector<char> decoded_colour_copy(std::size_t buffer_size) {
    const std::string& colours = read_block.parsed.sequence;
    std::vector<char> decoded(colours.size() + 2, 0);
    std::copy(colours.begin(), colours.end(), decoded.begin());
    char primer_base = read_block.parsed.primer.size() > 0 ? read_block.parsed.primer[0] : 'N';
    char first_colour = read_block.parsed.primer.size() > 1 ? read_block.parsed.primer[1] : '.';
    colour_to_base(decoded.data(), primer_base, first_colour);
    std::vector<char> copy(buffer_size, 0);
    std::size_t first = static_cast<std::size_t>(read_block.trim_start);
    std::size_t count = static_cast<std::size_t>(read_block.trim_end - read_block.trim_start) + 2;
    if (colours.empty()) count = 0;
    std::copy(decoded.begin() + first, decoded.begin() + first + count, copy.begin());
    return copy;
  }

  // Stores the accepted read in its slot (FASTQ and colour FASTA loaders).
  void store_slot(uint32_t slot, LoaderKind kind, std::string_view stored) {
    ReadBlock& rb = read_block;
    bool new_slot = slot >= rb.names.size();
    grow_slots(slot);
    std::string name;
    name.reserve(read_block.parsed.name.size() + 48);  // room for the marks
    name = read_block.parsed.name;
    append_name_suffixes(name, stored.size());
    rb.names[slot] = std::move(name);
    sequence_buffer(rb.sequences[slot], stored.data(), stored.size(), new_slot, slot);
    if (run_settings.bisulfite == 1) {
      if (colour_reads()) {
        rb.converted_sequences[slot] = decoded_colour_copy(rb.sequences[slot].size());
      } else {
        rb.converted_sequences[slot] = rb.sequences[slot];
      }
    } else {
      rb.converted_sequences[slot].clear();
    }
    rb.lengths[slot] = static_cast<uint32_t>(stored.size());
    // Reports read a cell per read position, so a read without qualities still
    // has a (blank) cell for each of them.
    std::size_t cells = std::max(rb.qualities.size(), stored.size()) + 1;
    slot_buffer(rb.quality_records[slot], cells * kQualityCellSize, new_slot, slot,
                "*pq memory problem (push section) (try to allocate:%d) \n",
                "*pq memory problem (try to allocate:%d) \n");
    fill_quality_cells(rb.quality_records[slot], rb.qualities.data(), rb.qualities.size());
    rb.read_flags[slot] = 0;
    if (run_settings.original != 1) rewrite_texts(slot, kind, stored);
  }

  // Slots of the loaders without echo texts or quality records.
  void store_bare_slot(uint32_t slot, const std::string& stored) {
    ReadBlock& rb = read_block;
    bool new_slot = slot >= rb.names.size();
    grow_slots(slot);
    rb.names[slot] = read_block.parsed.name;
    sequence_buffer(rb.sequences[slot], stored.data(), stored.size(), new_slot, slot);
    if (run_settings.bisulfite == 1) {
      rb.converted_sequences[slot] = rb.sequences[slot];
    } else {
      rb.converted_sequences[slot].clear();
    }
    rb.lengths[slot] = static_cast<uint32_t>(stored.size());
    rb.read_flags[slot] = 0;
  }

  // --- Trimming ---

  enum class TrimOutcome { cut, no_window, rejected };

  // The mean of `count` values from `first`, truncated toward zero, in single
  // precision.
  int window_mean(const std::vector<int8_t>& values, int first, int count) {
    int sum = 0;
    for (int k = first; k < first + count; ++k) sum += values[k];
    return static_cast<int>(static_cast<float>(sum) / static_cast<float>(count));
  }

  TrimOutcome trim_read(std::string_view& sequence) {
    ReadBlock& rb = read_block;
    bool found = run_settings.trim_mode == 1 ? best_quality_window()
                                             : trim_start(run_settings.trim_quality) == 1 &&
                                                   trim_end(run_settings.trim_quality) == 1;
    if (!found) {
      // The read stays whole; its average quality counts as 0.
      rb.trim_start = 0;
      rb.trim_end = static_cast<int32_t>(sequence.size()) - 1;
      rb.read_avg_quality = 0;
      return TrimOutcome::no_window;
    }
    if (rb.trim_end <= rb.trim_start) return TrimOutcome::rejected;
    int kept = rb.trim_end - rb.trim_start + 1;
    if (static_cast<uint32_t>(kept) < run_settings.max_trim_len) return TrimOutcome::rejected;
    rb.original_qualities = rb.qualities;
    rb.qualities.assign(rb.original_qualities.begin() + rb.trim_start,
                        rb.original_qualities.begin() + rb.trim_end + 1);
    int sum = 0;
    for (int8_t v : rb.qualities) sum += v;
    rb.read_avg_quality = static_cast<uint32_t>(sum / kept);
    sequence =
        sequence.substr(static_cast<std::size_t>(rb.trim_start), static_cast<std::size_t>(kept));
    return TrimOutcome::cut;
  }

  // Trimming and the average-quality filter of the FASTQ and colour FASTA
  // loaders; stores the slot when the read is kept.
  bool trim_filter_and_store(uint32_t slot, LoaderKind kind) {
    ReadBlock& rb = read_block;
    std::string_view stored = read_block.parsed.sequence;
    rb.trim_start = 0;
    rb.trim_end = static_cast<int32_t>(stored.size()) - 1;
    if (run_settings.trim_enabled == 1 && trim_read(stored) == TrimOutcome::rejected) {
      rb.read_accepted = 0;
      return true;
    }
    if (static_cast<int64_t>(rb.read_avg_quality) < run_settings.trim_avg) {
      rb.read_accepted = 0;
      return true;
    }
    rb.read_accepted = 1;
    store_slot(slot, kind, stored);
    return true;
  }

  // The echo texts as read. Storing the slot rewrites them from the stored
  // read unless -original asks for the reads as they were read, so only then
  // are they made here.
  void set_texts_as_read(uint32_t slot, const std::function<std::string()>& quality_text) {
    if (run_settings.original != 1) return;
    ReadBlock& rb = read_block;
    grow_slots(slot);
    rb.name_texts[slot] = read_block.parsed.name;
    rb.sequence_texts[slot] = read_block.parsed.primer + read_block.parsed.sequence;
    rb.quality_texts[slot] = quality_text();
  }

  // --- FASTQ ---

  [[noreturn]] void fastq_not_coherent() {
    std::string qualities = fastq_quality_text(read_block.qualities);
    raise_failure("error: FASTQ file not coherent !!!\n\nRead: %s\nSequ.:%s\nQual.:%s",
                  read_block.parsed.name.c_str(), read_block.parsed.sequence.c_str(),
                  qualities.c_str());
  }

  // The sequence line of a FASTQ record; the look-ahead is its first character.
  void read_fastq_sequence() {
    ParsedRead& r = read_block.parsed;
    bool colour = colour_reads();
    if (!colour) {
      // Base space: the loop keeps the look-ahead in a local and stores it
      // once at the line end.
      const LookAheadFile input = reads_input();
      std::string& sequence = r.sequence;
      int64_t n_bases = 0;
      int c = read_block.last_char;
      for (; !is_line_end(c) && c != kEndOfFile; c = input.get()) {
        if (is_blank(c)) continue;
        check_stored_count(sequence.size(), kLongReadFastq);
        if (c > 'Z') c -= 32;
        n_bases += c == 'N';
        sequence.push_back(static_cast<char>(c));
      }
      read_block.last_char = c;
      r.n_bases += n_bases;
      return;
    }
    std::size_t position = 0;  // colour positions taken (the primer base takes none)
    for (int c = read_block.last_char; !is_line_end(c) && c != kEndOfFile; c = next_char()) {
      if (is_blank(c)) continue;
      if (position == 0 && is_primer_letter(c)) {
        // Only a base before the first colour is the primer.
        char base = upper(c);
        r.primer.assign(1, base);
        read_block.first_cs_quality = base == 'N' ? 0 : 1;
        if (base == 'N') ++r.n_bases;
        continue;
      }
      char stored = is_colour_position(c) ? colour_or_missing(c) : static_cast<char>(c);
      if (position++ < first_cs_quality()) {
        r.primer.push_back(stored);
        continue;
      }
      check_stored_count(r.sequence.size(), kLongReadFastq);
      r.sequence.push_back(stored);
    }
  }

  // One quality character of the record; a line end or the end of the file
  // means the quality line is shorter than the sequence.
  int quality_value(int c) {
    if (is_line_end(c) || c == kEndOfFile) fastq_not_coherent();
    int value = c - run_settings.quality_offset;
    return std::clamp(value, 0, 99);
  }

  void read_fastq_qualities() {
    ReadBlock& rb = read_block;
    ParsedRead& r = read_block.parsed;
    int c = rb.last_char;
    if (colour_reads() && !(r.primer.empty() && r.sequence.empty())) {
      // The first character belongs to the primer base; with a primer base the
      // second is the quality of the first colour.
      quality_value(c);
      c = next_char();
      if (first_cs_quality() == 1) {
        rb.first_colour_quality = quality_value(c);
        c = next_char();
      }
    }
    // One value per stored character, read with the look-ahead in a local.
    const std::size_t count = r.sequence.size();
    const std::size_t first = rb.qualities.size();
    rb.qualities.resize(first + count);
    const LookAheadFile input = reads_input();
    const int offset = run_settings.quality_offset;
    uint64_t sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (is_line_end(c) || c == kEndOfFile) {
        rb.last_char = c;
        rb.qualities.resize(first + k);
        fastq_not_coherent();
      }
      int value = std::clamp(c - offset, 0, 99);
      rb.qualities[first + k] = static_cast<int8_t>(value);
      sum += static_cast<uint64_t>(value);
      c = input.get();
    }
    rb.last_char = c;
    r.quality_sum += sum;
    // Extra characters on the quality line are ignored: a quality '@' never
    // starts a record.
    skip_to_line_end();
  }

  // Filters of the FASTQ loader, in order; true when the read was skipped.
  bool fastq_filters() {
    const ParsedRead& r = read_block.parsed;
    int length = static_cast<int>(r.sequence.size());
    if (too_short(r.sequence.size())) return skip_short_read(r);
    if (r.n_bases * 100 / length > run_settings.ns_percent) {
      return skip_read(format_text(
          "%s has to much Ns ( %ld/%d bases) you can adjust \"-Ns_percent\" parameter to higher value\n",
          r.name.c_str(), static_cast<long>(r.n_bases), length));
    }
    if (static_cast<int64_t>(length) >= run_settings.query_size) {
      return skip_read(format_text(
          "%s is too long ! (%d bases  > max_query_size). You should increase the -query_size parameter !\n\n",
          r.name.c_str(), length));
    }
    return false;
  }

  std::string fastq_quality_text_as_read() {
    std::string text;
    if (colour_reads()) {
      text.push_back(quality_char(0));
      if (first_cs_quality() == 1) text.push_back(quality_char(read_block.first_colour_quality));
    }
    return text + fastq_quality_text(read_block.qualities);
  }

  // --- Colour FASTA ---

  // The sequence line of a colour FASTA record; the look-ahead is its first
  // character.
  void read_csfasta_sequence() {
    ParsedRead& r = read_block.parsed;
    std::size_t position = 0;
    for (int c = read_block.last_char; c != '\n' && c != kEndOfFile; c = next_char()) {
      if (c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'N') {
        // Only a base before the first colour is the primer; later letters
        // are ignored.
        if (position == 0) {
          r.primer.assign(1, static_cast<char>(c));
          read_block.first_cs_quality = c == 'N' ? 0 : 1;
        }
        continue;
      }
      if (!is_colour_position(c)) continue;  // blanks, '\r' and other characters
      char colour = colour_or_missing(c);
      ++r.colour_positions;
      if (position++ < first_cs_quality()) {
        r.primer.push_back(colour);
        continue;
      }
      check_stored_count(r.sequence.size(), kLongReadColourFasta);
      r.sequence.push_back(colour);
    }
  }

  // The .qual record of the current colour read, which has `colours` colour
  // positions; the record's leading values that are not qualities
  // (first_cs_quality) belong to the first of them.
  void read_colour_qualities(std::size_t colours) {
    ReadBlock& rb = read_block;
    if (rb.qual_file == nullptr) {
      rb.qualities.clear();
      rb.read_avg_quality = 0;
      return;
    }
    if (read_qual_record(read_block.parsed.name) == kNoQualityRecord) {
      raise_failure("error: no quality record for read %s in the quality file !\n",
                    read_block.parsed.name.c_str());
    }
    std::size_t leading = std::min<std::size_t>(first_cs_quality(), colours);
    if (rb.qualities.size() != colours - leading) {
      raise_failure(
          "error: quality file not coherent !!!\n\nRead: %s\nColours: %d\nQualities: %d\n",
          read_block.parsed.name.c_str(), static_cast<int>(colours),
          static_cast<int>(rb.qualities.size() + first_cs_quality()));
    }
  }

  std::string csfasta_quality_text_as_read() {
    std::string text;
    if (first_cs_quality() == 1) text = format_text("%d", read_block.first_colour_quality);
    for (int8_t v : read_block.qualities) text += format_text(" %d", v);
    return text;
  }

  void start_read() {
    read_block.qualities.clear();
    read_block.parsed.name.clear();
    read_block.parsed.primer.clear();
    read_block.parsed.sequence.clear();
    read_block.parsed.n_bases = 0;
    read_block.parsed.quality_sum = 0;
    read_block.parsed.colour_positions = 0;
  }

  // --- .qual file ---

  int next_qual_char() { return qual_input().next(); }

  int token_value(const std::string& token) {
    long value = std::strtol(token.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp(value, 0L, 99L));
  }

  // The values line of a .qual record: blanks and tabs separate tokens, the
  // line end ends the record. Leading tokens that are not qualities give the
  // quality of the first colour.
  void read_qual_values() {
    ReadBlock& rb = read_block;
    rb.read_avg_quality = 0;
    int c = rb.qual_last_char;
    while (is_line_end(c)) c = next_qual_char();
    if (c == '>') return;  // a record without values
    uint64_t sum = 0;
    uint32_t k = 0;
    std::string token;
    for (;; c = next_qual_char()) {
      bool line_end = is_line_end(c) || c == kEndOfFile;
      if (line_end || is_blank(c)) {
        if (k < first_cs_quality()) {
          rb.first_colour_quality = token_value(token);
        } else if (!token.empty()) {
          int value = token_value(token);
          rb.qualities.push_back(static_cast<int8_t>(value));
          sum += static_cast<uint64_t>(value);
        }
        ++k;
        token.clear();
        if (line_end) break;
      } else {
        token.push_back(static_cast<char>(c));
      }
    }
    rb.read_avg_quality =
        rb.qualities.empty() ? 0 : static_cast<uint32_t>(sum / rb.qualities.size());
  }

  // Moves to the '@' of the next FASTQ record; false at the end of the file.
  // After the last record only blanks and line ends may follow: other text
  // there (a stray line, NUL bytes) is a record cut short, and is reported
  // as a damaged record is, its first line (at most kShownStrayText
  // characters) shown as the read.
  bool find_fastq_record() {
    static constexpr std::size_t kShownStrayText = 100;
    int c = read_block.last_char;
    if (c == 0) c = next_char();  // no look-ahead yet after a rewind
    std::string stray;
    bool stray_line_ended = false;
    for (; c != '@'; c = next_char()) {
      if (c == kEndOfFile) {
        if (stray.empty()) return false;
        read_block.parsed.name = stray;
        fastq_not_coherent();
      }
      if (is_line_end(c)) {
        stray_line_ended = !stray.empty();
      } else if (!(stray.empty() && is_blank(c)) && !stray_line_ended &&
                 stray.size() < kShownStrayText) {
        stray.push_back(static_cast<char>(c));
      }
    }
    return true;
  }

  // --- Public loaders ---

  bool load_read(uint32_t slot) {
    ReadBlock& rb = read_block;
    start_read();
    read_block.first_cs_quality = 0;
    if (!find_fastq_record()) return end_of_reads();
    // Four lines: name, sequence, separator, qualities. Exactly one line end
    // follows the name and the separator, so that an empty sequence and
    // quality line (as adaptor trimming leaves them) keep their places and do
    // not take the next record's lines.
    read_rest_of_line(read_block.parsed.name);
    skip_one_line_end();
    if (rb.last_char == kEndOfFile) fastq_not_coherent();
    read_fastq_sequence();
    // The separator line ('+' and anything after it).
    skip_one_line_end();
    if (rb.last_char == kEndOfFile) fastq_not_coherent();
    skip_to_line_end();
    skip_one_line_end();
    read_fastq_qualities();

    if (fastq_filters()) return true;
    rb.read_avg_quality =
        static_cast<uint32_t>(read_block.parsed.quality_sum / read_block.parsed.sequence.size());
    set_texts_as_read(slot, [this] { return fastq_quality_text_as_read(); });
    return trim_filter_and_store(slot, LoaderKind::fastq);
  }

  bool load_csfasta_read(uint32_t slot) {
    ReadBlock& rb = read_block;
    start_read();
    read_block.first_cs_quality = 0;
    if (!find_line_marker()) return end_of_reads();
    read_record_name(reads_input(), read_block.parsed.name);
    skip_line_ends();
    if (rb.last_char != '>') read_csfasta_sequence();
    int length = static_cast<int>(read_block.parsed.sequence.size());
    if (static_cast<int64_t>(length) >= run_settings.query_size) {
      log_text(format_text(
          "Warning: read %s has length: %d > max_query_size. You should increase max_query_size parameter !\n\n",
          read_block.parsed.name.c_str(), length));
    }
    read_colour_qualities(read_block.parsed.colour_positions);
    if (too_short(read_block.parsed.sequence.size())) return skip_short_read(read_block.parsed);
    set_texts_as_read(slot, [this] { return csfasta_quality_text_as_read(); });
    return trim_filter_and_store(slot, LoaderKind::csfasta);
  }

  bool load_read_plain(uint32_t slot) {
    ReadBlock& rb = read_block;
    start_read();
    if (!find_marker(reads_input(), '>')) return end_of_reads();
    read_record_name(reads_input(), read_block.parsed.name);
    std::string& sequence = read_block.parsed.sequence;
    for (int c = rb.last_char; c != '>' && c != kEndOfFile; c = next_char()) {
      if (is_blank(c) || is_line_end(c)) continue;
      check_stored_count(sequence.size(), kLongReadFasta);
      if (c == 'a' || c == 'c' || c == 'g' || c == 't') c -= 32;
      sequence.push_back(static_cast<char>(c));
    }
    if (too_short(sequence.size())) return skip_short_read(read_block.parsed);
    rb.read_accepted = 1;
    store_bare_slot(slot, sequence);
    return true;
  }

  bool load_read_with_qual(uint32_t slot) {
    ReadBlock& rb = read_block;
    start_read();
    if (!find_line_marker()) return end_of_reads();
    read_record_name(reads_input(), read_block.parsed.name);
    skip_line_ends();
    std::string& bases = read_block.parsed.sequence;
    char previous = 'A';
    int first = rb.last_char == '>' ? kEndOfFile : rb.last_char;  // a record without sequence
    for (int c = first; c != '\n' && c != kEndOfFile; c = next_char()) {
      bool letter = c == 'a' || c == 'A' || c == 'c' || c == 'C' || c == 'g' || c == 'G' ||
                    c == 't' || c == 'T';
      if (letter) {
        previous = upper(c);
        continue;
      }
      if (!is_colour_position(c)) continue;
      check_stored_count(bases.size(), kLongReadColourFasta);
      char colour = colour_or_missing(c);
      if (colour == '.') {
        ++read_block.parsed.n_bases;
        bases.push_back('.');
        continue;
      }
      previous = next_base(previous, colour);
      bases.push_back(previous);
    }
    read_colour_qualities(bases.size());
    if (too_short(bases.size())) return skip_short_read(read_block.parsed);
    int length = static_cast<int>(bases.size());
    bool quality_ok = rb.qual_file == nullptr ||
                      static_cast<int32_t>(rb.read_avg_quality) >= rb.qual_accept_limit;
    bool colours_ok = read_block.parsed.n_bases * 100 / length <= run_settings.ns_percent;
    rb.read_accepted = quality_ok && colours_ok ? 1 : 0;
    store_bare_slot(slot, bases);
    return true;
  }

  uint32_t read_qual_record(const std::string& name) {
    ReadBlock& rb = read_block;
    rb.qualities.clear();
    std::string record_name;
    for (;;) {
      if (!find_marker(qual_input(), '>')) return kNoQualityRecord;
      read_record_name(qual_input(), record_name);
      if (record_name == name) break;
    }
    read_qual_values();
    return rb.read_avg_quality;
  }

  // --- Trimming ---

  int trim_start(int threshold) {
    ReadBlock& rb = read_block;
    const std::vector<int8_t>& q = rb.qualities;
    int length = static_cast<int>(q.size());
    int w = run_settings.trim_window;
    if (w <= 0) return 0;
    for (int i = 0; i < length - w; ++i) {
      if (window_mean(q, i, w) >= threshold && q[i] >= threshold) {
        rb.trim_start = i;
        return 1;
      }
    }
    return 0;
  }

  int trim_end(int threshold) {
    ReadBlock& rb = read_block;
    const std::vector<int8_t>& q = rb.qualities;
    int length = static_cast<int>(q.size());
    int w = run_settings.trim_window;
    if (w <= 0) return 0;
    for (int i = length - 1; i > w; --i) {
      if (window_mean(q, i - w + 1, w) >= threshold && q[i] >= threshold) {
        rb.trim_end = i;
        return 1;
      }
    }
    return 0;
  }

  bool best_quality_window() {
    ReadBlock& rb = read_block;
    const std::vector<int8_t>& q = rb.qualities;
    int64_t length = static_cast<int64_t>(q.size());
    int64_t w = run_settings.max_trim_len;
    if (w <= 0 || length - w <= 0) return false;
    int best_start = -1;
    int best_sum = 0;
    int sum = 0;
    for (int64_t k = 0; k < w; ++k) sum += q[k];
    // Windows start at 0 .. length - w - 1; each step slides the sum by one.
    for (int i = 0; i < length - w; ++i) {
      if (i > 0) sum += q[i + w - 1] - q[i - 1];
      if (best_start < 0 || sum > best_sum) {
        best_start = i;
        best_sum = sum;
      }
    }
    rb.trim_start = best_start;
    rb.trim_end = best_start + static_cast<int>(w) - 1;
    rb.read_avg_quality =
        static_cast<uint32_t>(static_cast<float>(best_sum) / static_cast<float>(w));
    return true;
  }

  // Leading values of a colour read's qualities that are not qualities: as
  // the current read's primer set them, else -1st_cs.
  uint32_t first_cs_quality() const {
    return read_block.first_cs_quality >= 0 ? static_cast<uint32_t>(read_block.first_cs_quality)
                                            : run_settings.first_cs_quality;
  }

  const RunSettings& run_settings;
  ReadBlock& read_block;
};

}  // namespace

bool load_read(const IndexContext& context, uint32_t slot) {
  return Loader(context).load_read(slot);
}
bool load_csfasta_read(const IndexContext& context, uint32_t slot) {
  return Loader(context).load_csfasta_read(slot);
}
bool load_read_plain(const IndexContext& context, uint32_t slot) {
  return Loader(context).load_read_plain(slot);
}
bool load_read_with_qual(const IndexContext& context, uint32_t slot) {
  return Loader(context).load_read_with_qual(slot);
}

ReadLoader read_loader_for_run(const RunSettings& run_settings) {
  if (run_settings.colour_space == 1 && run_settings.fastq_input != 1) {
    return run_settings.colour_input == 1 ? load_csfasta_read : load_read_with_qual;
  }
  if (run_settings.fastq_input == 1) return load_read;
  return load_read_plain;
}

uint32_t read_qual_record(const IndexContext& context, const std::string& name) {
  return Loader(context).read_qual_record(name);
}

int trim_start(const IndexContext& context, int threshold) {
  return Loader(context).trim_start(threshold);
}
int trim_end(const IndexContext& context, int threshold) {
  return Loader(context).trim_end(threshold);
}
bool best_quality_window(const IndexContext& context) {
  return Loader(context).best_quality_window();
}

// --- Small helpers ---

void colour_to_base(char* buffer, char primer_base, char first_colour) {
  std::size_t n = std::char_traits<char>::length(buffer);
  if (n == 0) return;
  char previous = next_base(primer_base, first_colour);
  for (std::size_t k = 0; k < n; ++k) {
    char colour = buffer[k];
    buffer[k] = previous;
    previous = next_base(previous, colour);
  }
  buffer[n] = previous;
  buffer[n + 1] = 0;
}

void reverse_text(char* buffer, std::size_t n) {
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(buffer[i], buffer[n - 1 - i]);
}

std::vector<char> quality_record_cells(const int8_t* values, std::size_t count) {
  std::vector<char> cells((count + 1) * kQualityCellSize, 0);
  fill_quality_cells(cells, values, count);
  return cells;
}

void rewind_to_first_char(const IndexContext& context, std::FILE* file, int32_t& look_ahead) {
  std::fseek(file, 0, SEEK_SET);
  std::clearerr(file);
  look_ahead = read_look_ahead(context, file);
}

int read_look_ahead(const IndexContext& context, std::FILE* file) {
  const RunSettings& s = context.run_settings;
  return file == context.read_block.qual_file ? read_input_char(file, kQualFileKind, s.qual_path)
                                              : read_input_char(file, kReadsFileKind, s.reads_path);
}

void reset_read_block(ReadBlock& read_block) {
  // Everything starts from its initial value (the slots and lists are
  // freed) but the open files, the .qual look-ahead and the base name.
  ReadBlock fresh;
  fresh.reads_file = read_block.reads_file;
  fresh.qual_file = read_block.qual_file;
  fresh.qual_last_char = read_block.qual_last_char;
  fresh.reads_base_name = std::move(read_block.reads_base_name);
  fresh.at_file_start = 1;
  read_block = std::move(fresh);
}

std::string temporary_read_file_name(const IndexContext& context, const char* ending) {
  return context.read_block.reads_base_name + context.run_settings.tmp_path + "_" +
         std::to_string(getpid()) + ending;
}

void grow_read_slots(ReadBlock& read_block, uint32_t slot) {
  ReadBlock& rb = read_block;
  if (slot < rb.names.size()) return;
  std::size_t n = static_cast<std::size_t>(slot) + 1;
  rb.names.resize(n);
  rb.sequences.resize(n);
  rb.converted_sequences.resize(n);
  rb.lengths.resize(n);
  rb.read_flags.resize(n);
  rb.quality_records.resize(n);
  rb.name_texts.resize(n);
  rb.sequence_texts.resize(n);
  rb.quality_texts.resize(n);
}

void reserve_read_slots(ReadBlock& read_block, std::size_t count) {
  ReadBlock& rb = read_block;
  rb.names.reserve(count);
  rb.sequences.reserve(count);
  rb.converted_sequences.reserve(count);
  rb.lengths.reserve(count);
  rb.read_flags.reserve(count);
  rb.quality_records.reserve(count);
  rb.name_texts.reserve(count);
  rb.sequence_texts.reserve(count);
  rb.quality_texts.reserve(count);
}

void clear_read_slots(ReadBlock& read_block) {
  ReadBlock& rb = read_block;
  rb.duplicate_links.clear();
  rb.run_marks.clear();
  rb.sequence_index.clear();
  rb.names.clear();
  rb.sequences.clear();
  rb.converted_sequences.clear();
  rb.lengths.clear();
  rb.read_flags.clear();
  rb.quality_records.clear();
  rb.qualities.clear();
  rb.original_qualities.clear();
  rb.name_texts.clear();
  rb.sequence_texts.clear();
  rb.quality_texts.clear();
}

}  // namespace vorn

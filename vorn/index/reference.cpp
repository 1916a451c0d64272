#include "vorn/index/reference.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vorn/common/input_files.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

namespace {

// Entries beyond this many get no "Adding to db:" line.
constexpr int32_t kLoggedEntries = 500;

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_line_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The reference file read a character at a time: EOF only at its true end,
// a read error raises a RunFailure naming the file.
struct ReferenceInput {
  std::FILE* file;
  const std::string& path;
  int next() const { return read_input_char(file, kReferenceFileKind, path); }
};

// Reads up to the next '>' (or the end of the file); true when one was met.
bool find_record_start(const ReferenceInput& input, int64_t lookahead) {
  if (lookahead == '>') return true;
  int c;
  while ((c = input.next()) != EOF)
    if (c == '>') return true;
  return false;
}

void skip_header_rest(const ReferenceInput& input, int c) {
  while (c != '\n' && c != EOF) c = input.next();
}

[[noreturn]] void buffer_overflow(const std::string& name) {
  raise_failure("error: reference sequence %s does not fit in the reference buffer !\n",
                name.c_str());
}

// Appends bytes to the end of the used part of the buffer, refusing to write
// past its capacity.
class BufferWriter {
 public:
  BufferWriter(ReferenceDatabase& reference_database, const std::string& name)
      : db_(reference_database), name_(name) {}
  void put(uint8_t byte) {
    ReferenceDatabase& db = db_;
    if (db.total_length >= db.sequence.size()) buffer_overflow(name_);
    db.sequence[db.total_length++] = byte;
  }
  void zeros(uint64_t count) {
    ReferenceDatabase& db = db_;
    if (count > db.sequence.size() - std::min<uint64_t>(db.total_length, db.sequence.size()))
      buffer_overflow(name_);
    std::memset(db.sequence.data() + db.total_length, 0, count);
    db.total_length += count;
  }

 private:
  ReferenceDatabase& db_;
  const std::string& name_;
};

void push_entry(ReferenceDatabase& db, std::string name) {
  db.offsets.push_back(db.total_length);
  db.position_bucket.push_back(0);
  db.names.push_back(std::move(name));
}

uint8_t fold_upper(uint8_t c) { return (c >= '[' && c <= 0x7F) ? static_cast<uint8_t>(c - 32) : c; }

// The converted copy of the forward sequence just stored at [start, start +
// length): separator, copy, " (+)" / " (-)" names, C to T and G to A.
void add_bisulfite_copy(const IndexContext& context, uint64_t start, uint64_t length,
                        bool combinations, const std::string& name) {
  ReferenceDatabase& db = context.reference_database;
  BufferWriter writer(db, name);
  const size_t forward_entry = db.names.size() - 1;
  push_entry(db, std::string());
  writer.zeros(separator_length(context.run_settings));
  push_entry(db, name);
  const uint64_t copy_start = db.total_length;
  if (!combinations) {
    // The copy converted G to A and the forward sequence C to T in one pass,
    // through local pointers (a byte store through the buffer writer makes
    // the compiler reload the buffer for every byte).
    if (length > db.sequence.size() - std::min<uint64_t>(db.total_length, db.sequence.size()))
      buffer_overflow(name);
    uint8_t* forward = db.sequence.data() + start;
    uint8_t* copy = db.sequence.data() + copy_start;
    for (uint64_t i = 0; i < length; ++i) {
      const uint8_t c = forward[i];
      const uint8_t folded = fold_upper(c);
      copy[i] = folded == 'G' ? 'A' : folded;
      forward[i] = c == 'C' ? 'T' : c;
    }
    db.total_length += length;
    db.names[forward_entry] = name + " (+)";
    db.names.back() = name + " (-)";
    db.sequence_entries += 2;
    return;
  }
  for (uint64_t i = 0; i < length; ++i) {
    const uint8_t c = fold_upper(db.sequence[start + i]);
    if (combinations && c == 'C' && i + 1 < length &&
        fold_upper(db.sequence[start + i + 1]) == 'G') {
      // A CpG pair: its C is marked in the forward copy, its G in the reverse one.
      writer.put('C');
      writer.put('g');
      db.sequence[start + i] = 'c';
      ++i;
      continue;
    }
    writer.put(c);
  }
  db.names[forward_entry] = name + " (+)";
  db.names.back() = name + " (-)";
  db.sequence_entries += 2;
  const uint8_t converted_c = combinations ? 't' : 'T';
  const uint8_t converted_g = combinations ? 'a' : 'A';
  for (uint64_t i = 0; i < length; ++i)
    if (db.sequence[start + i] == 'C') db.sequence[start + i] = converted_c;
  for (uint64_t i = copy_start; i < db.total_length; ++i)
    if (db.sequence[i] == 'G') db.sequence[i] = converted_g;
}

int64_t load_next_sequence(const IndexContext& context, std::FILE* file, bool combinations) {
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& settings = context.run_settings;
  if (db.reader_lookahead == -1) {
    db.reader_lookahead = 0;
    std::rewind(file);
    return 0;
  }
  const ReferenceInput input{file, settings.reference_path};
  if (!find_record_start(input, db.reader_lookahead)) {
    db.reader_lookahead = -1;
    return 0;
  }
  std::string name;
  BufferWriter writer(db, name);
  push_entry(db, std::string());
  writer.zeros(separator_length(settings));
  ++db.sequence_entries;

  int c = input.next();
  while (is_blank(c)) c = input.next();
  while (c != EOF && !is_line_space(c)) {
    name.push_back(static_cast<char>(c));
    c = input.next();
  }
  db.names.push_back(name);
  ++db.sequence_entries;
  const bool report = settings.cleaning == 0;
  if (report) {
    if (settings.output_mode == 2)
      std::fprintf(output_streams.output_stream, "@SQ\tSN:%s\tLN:", name.c_str());
    if (db.sequence_entries - 1 <= kLoggedEntries - 1)
      log_printf("Adding to db: %s\t", name.c_str());
  }
  skip_header_rest(input, c);

  db.offsets.push_back(db.total_length);
  db.position_bucket.push_back(0);
  const uint64_t start = db.total_length;
  while ((c = input.next()) != EOF && c != '>') {
    if (is_line_space(c)) continue;
    if (c == 'a' || c == 'c' || c == 'g' || c == 't') c -= 'a' - 'A';
    writer.put(static_cast<uint8_t>(c));
  }
  // The '>' of the next record stays as the look-ahead; at the end of the
  // file the next call rewinds.
  db.reader_lookahead = c == EOF ? -1 : '>';
  const uint64_t length = db.total_length - start;

  if (report) {
    if (settings.output_mode == 2)
      std::fprintf(output_streams.output_stream, "%d\n", static_cast<int>(length));
    if (db.sequence_entries <= kLoggedEntries) {
      log_printf("%d b\n", static_cast<int>(length));
    } else if (db.sequence_entries > kLoggedEntries + 1 && !db.more_sequences_noted) {
      log_text("\nadding more sequences ...\n");
      db.more_sequences_noted = true;
    }
  }
  if (length > 0 && length < settings.seed_pattern.size())
    log_printf("warning: sequence < seed pattern length (%d bases)\n",
               static_cast<int>(settings.seed_pattern.size()));
  if (settings.bisulfite == 1) add_bisulfite_copy(context, start, length, combinations, name);
  return static_cast<int64_t>(db.total_length);
}

}  // namespace

int64_t load_reference(const IndexContext& context, std::FILE* file) {
  return load_next_sequence(context, file, false);
}
int64_t load_reference_combinations(const IndexContext& context, std::FILE* file) {
  return load_next_sequence(context, file, true);
}

uint64_t separator_length(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  const int32_t extra = static_cast<int32_t>(static_cast<uint32_t>(s.gap_band) + s.seed_weight);
  return static_cast<uint64_t>(s.query_size + extra);
}

// Reads the file in blocks: before the first '>', a header line (from a
// '>' to the end of its line) and the sequence text after it, whose
// characters other than line spaces are counted as bases up to the next
// '>'.
ReferenceScan scan_reference(std::FILE* file) {
  enum class State { before_first, header, sequence };
  ReferenceScan scan;
  State state = State::before_first;
  std::vector<char> block(std::size_t{1} << 16);
  std::size_t got;
  // A read error ends the scan (the caller refuses the file, which the
  // stream's error flag tells).
  while (!std::ferror(file) && (got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    const char* at = block.data();
    const char* const end = at + got;
    while (at < end) {
      if (state == State::sequence) {
        uint64_t spaces = 0;
        const char* const from = at;
        while (at < end && *at != '>') {
          spaces += is_line_space(static_cast<unsigned char>(*at)) ? 1 : 0;
          ++at;
        }
        scan.bases += static_cast<uint64_t>(at - from) - spaces;
        if (at == end) break;
        ++scan.sequences;  // a '>' starts the next record
        ++at;
        state = State::header;
      } else {
        const char wanted = state == State::header ? '\n' : '>';
        const void* found = std::memchr(at, wanted, static_cast<std::size_t>(end - at));
        if (found == nullptr) break;
        at = static_cast<const char*>(found) + 1;
        if (state == State::before_first) ++scan.sequences;
        state = state == State::header ? State::sequence : State::header;
      }
    }
  }
  return scan;
}

uint64_t reference_buffer_size(const RunSettings& run_settings, const ReferenceScan& scan) {
  const uint64_t size = scan.bases + (scan.sequences + 4) * separator_length(run_settings);
  return run_settings.bisulfite == 1 ? 2 * size : size;
}

bool allocate_reference_buffer(ReferenceDatabase& reference_database, uint64_t size) {
  ReferenceDatabase& db = reference_database;
  try {
    std::vector<uint8_t>().swap(db.base_sequence);
    std::vector<uint8_t> buffer(size, 0);
    db.sequence.swap(buffer);
  } catch (const std::bad_alloc&) {
    return false;
  }
  db.buffer_capacity = size;
  db.total_length = 0;
  return true;
}

uint64_t prepare_reference_buffer(const IndexContext& context, std::FILE* file) {
  ReferenceDatabase& db = context.reference_database;
  const ReferenceScan scan = scan_reference(file);
  check_input_stream(file, kReferenceFileKind, context.run_settings.reference_path);
  const uint64_t size = reference_buffer_size(context.run_settings, scan);
  if (!allocate_reference_buffer(db, size))
    raise_failure("RAM problems ... please checks kernel buffers.\n");
  std::rewind(file);
  db.reader_lookahead = 0;
  db.more_sequences_noted = false;
  db.total_length = static_cast<uint64_t>(context.run_settings.query_size);
  return size;
}

void append_closing_sentinel(const IndexContext& context) {
  ReferenceDatabase& db = context.reference_database;
  db.offset_count = static_cast<uint32_t>(db.offsets.size());
  db.offsets.push_back(db.total_length + 1);
  db.position_bucket.push_back(0);
  const std::string no_name;
  BufferWriter(db, no_name).zeros(separator_length(context.run_settings));
  db.names.emplace_back();
}

namespace {

bool is_base_letter(uint8_t c) {
  switch (c) {
    case 'A':
    case 'C':
    case 'G':
    case 'T':
    case 'a':
    case 'c':
    case 'g':
    case 't': return true;
    default: return false;
  }
}

// A character of a bisulfite reference as the colour of a pair sees it:
// 'y' is a T, 'z' an A, lower-case letters are folded.
uint8_t bisulfite_colour_base(uint8_t c) {
  if (c == 'y') return 'T';
  if (c == 'z') return 'A';
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

uint8_t pair_colour(const CodeTables& code_tables, uint8_t first, uint8_t second, bool bisulfite,
                    bool combinations) {
  const auto& colour = code_tables.dinucleotide_colour;
  if (!bisulfite)
    return (is_base_letter(first) && is_base_letter(second)) ? colour[first][second] : 'N';
  auto accepted = [](uint8_t c) { return is_base_letter(c) || c > 'x'; };
  if (!accepted(first) || !accepted(second)) return 'N';
  // The marked CpG pairs read as TG (plus copy) or CA (minus copy).
  if (combinations && ((first == 'c' && second == 'G') || (first == 'C' && second == 'g')))
    return '1';
  return colour[bisulfite_colour_base(first)][bisulfite_colour_base(second)];
}

int convert_to_colour(const IndexContext& context, bool combinations) {
  ReferenceDatabase& db = context.reference_database;
  const RunSettings& settings = context.run_settings;
  CodeTables& code_tables = context.code_tables;
  init_colour_pair_tables(code_tables);
  init_colour_decode_tables(code_tables);
  std::vector<uint8_t> colours;
  try {
    colours.assign(db.total_length + static_cast<uint64_t>(settings.query_size) +
                       3 * static_cast<uint64_t>(settings.gap_band) + 5,
                   0);
  } catch (const std::bad_alloc&) {
    raise_failure("RAM problem !\n");
  }
  const bool bisulfite = settings.bisulfite == 1;
  const uint64_t count = db.total_length > 0 ? db.total_length - 1 : 0;
  for (uint64_t j = 0; j < count; ++j)
    colours[j] =
        pair_colour(code_tables, db.sequence[j], db.sequence[j + 1], bisulfite, combinations);
  if (settings.cs_out == 1) {
    db.base_sequence.swap(db.sequence);
  } else {
    std::vector<uint8_t>().swap(db.sequence);
    std::vector<uint8_t>().swap(db.base_sequence);
  }
  db.sequence.swap(colours);
  db.total_length = count;
  return 0;
}

}  // namespace

int reference_to_colour(const IndexContext& context) { return convert_to_colour(context, false); }
int reference_to_colour_combinations(const IndexContext& context) {
  return convert_to_colour(context, true);
}

void fill_position_buckets(ReferenceDatabase& reference_database) {
  ReferenceDatabase& db = reference_database;
  const size_t n = db.offsets.size();
  db.position_bucket.assign(n, 0);
  db.bucket_count = static_cast<uint32_t>(n);
  if (n == 0 || db.total_length == 0) return;
  uint64_t bound = 0;
  for (size_t i = 0; i < n; ++i) {
    const double scaled = static_cast<double>(db.offsets[i]) /
                          static_cast<double>(db.total_length) * static_cast<double>(n);
    // Offsets past the end (the sentinels) scale beyond the table: clamp.
    const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(scaled), n);
    for (uint64_t k = bound; k < limit; ++k)
      if (db.position_bucket[k] == 0) db.position_bucket[k] = i;
    bound = std::max(bound, limit);
  }
}

void release_reference_chunk(ReferenceDatabase& reference_database) {
  ReferenceDatabase& db = reference_database;
  db.names.clear();
  db.offsets.clear();
  db.position_bucket.clear();
  db.bucket_count = 0;
  db.total_length = 0;
  db.sequence_entries = 0;
  // A colour conversion may have replaced the buffer by a smaller one: the
  // next chunk gets a zeroed buffer of the full capacity, so its separators
  // are zero whatever the previous chunk left.
  std::vector<uint8_t>().swap(db.base_sequence);
  if (db.sequence.size() != db.buffer_capacity) {
    std::vector<uint8_t>().swap(db.sequence);
    if (!allocate_reference_buffer(db, db.buffer_capacity))
      raise_failure("RAM problems ... please checks kernel buffers.\n");
  } else {
    std::fill(db.sequence.begin(), db.sequence.end(), 0);
  }
}

}  // namespace vorn

#include "vorn/driver/job_read_parsers.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/server_job.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

namespace {

constexpr int kEnd = -1;

const char* const kFastqTooLong =
    "Fatal error: query sequences are much longer.You must increase MAX_QUERY_SIZE parameter !\n";
const char* const kFastaTooLong =
    "Fatal error: reads much longer.Have you inverted database sequences with query sequences? if not, you must "
    "increase MAX_QUERY_SIZE parameter !\n";
const char* const kColourTooLong =
    "Fatal error: query sequences are much longer. You must increase MAX_QUERY_SIZE parameter !\n";

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char upper_base(int c) {
  switch (c) {
    case 'a': return 'A';
    case 'c': return 'C';
    case 'g': return 'G';
    case 't': return 'T';
    default: return static_cast<char>(c);
  }
}

// The look-ahead on entry: the byte after the previous record, or the first
// byte of the data when the job has just started.
int entry_char(RunContext& run) {
  return run.read_block.last_char == 0 ? job_data_getc() : run.read_block.last_char;
}

int next() { return job_data_getc(); }

// The end of the job's data: last_char 0 and the data rewound.
bool end_of_job(RunContext& run) {
  run.read_block.last_char = 0;
  job_data_rewind();
  return false;
}

void push_checked(RunContext& run, std::string& sequence, char c, const char* too_long) {
  if (static_cast<int64_t>(sequence.size()) + 1 > run.run_settings.query_size)
    throw JobFailure(too_long);
  sequence.push_back(c);
}

// Reads up to the line end; the line feed is consumed.
int skip_line(int c) {
  while (c != '\n' && c != kEnd) c = next();
  return c == '\n' ? next() : c;
}

// After '>' and leading blanks, the first word; the rest of the line is
// skipped. Returns the first character of the next line.
int read_first_word(std::string& name) {
  int c = next();
  while (is_blank(c)) c = next();
  for (; !is_space(c) && c != kEnd; c = next()) name.push_back(static_cast<char>(c));
  return skip_line(c);
}

// Stores the read in its slot with the zero padding the extension reads
// past its end, and its qualities (if any) as quality cells.
void store_slot(RunContext& run, uint32_t slot, std::string name, const std::string& stored,
                bool with_qualities) {
  ReadBlock& rb = run.read_block;
  grow_read_slots(run.read_block, slot);
  const std::size_t padding = 2 * static_cast<std::size_t>(std::max(run.run_settings.gap_band, 0)) +
                              run.run_settings.seed_pattern.size();
  const std::size_t cells = (std::max(rb.qualities.size(), stored.size()) + 1) * kQualityCellSize;
  try {
    std::vector<char> buffer(stored.size() + 1 + padding, 0);
    std::copy(stored.begin(), stored.end(), buffer.begin());
    rb.sequences[slot] = std::move(buffer);
    std::vector<char> record = with_qualities
                                   ? quality_record_cells(rb.qualities.data(), rb.qualities.size())
                                   : std::vector<char>();
    record.resize(std::max(record.size(), cells), 0);
    rb.quality_records[slot] = std::move(record);
  } catch (const std::bad_alloc&) {
    throw JobFailure(format_text("Qseq:memoria insufficiente seq %d\n", static_cast<int>(slot)));
  }
  if (run.run_settings.cleaning == 1) {
    // A cleaning job writes the read back cut at its adaptor, as received.
    rb.sequence_texts[slot] = stored;
    std::string quality;
    if (with_qualities) {
      for (int8_t value : rb.qualities)
        quality.push_back(
            static_cast<char>(std::clamp(value + run.run_settings.quality_offset, 33, 126)));
    }
    rb.quality_texts[slot] = std::move(quality);
  }
  rb.names[slot] = std::move(name);
  rb.converted_sequences[slot].clear();
  rb.lengths[slot] = static_cast<uint32_t>(stored.size());
  rb.read_flags[slot] = 0;
}

// Trimming of a job read: the end searched first, then the start; the read
// and its qualities are cut only when both are found in order.
bool trim_job_read(RunContext& run, std::string& sequence) {
  ReadBlock& rb = run.read_block;
  if (run.run_settings.trim_enabled != 1) return false;
  if (trim_end(run.index_context(), run.run_settings.trim_quality) == 0 ||
      trim_start(run.index_context(), run.run_settings.trim_quality) == 0)
    return false;
  // A start after the end would leave a negative length: the read stays uncut.
  if (rb.trim_start > rb.trim_end) return false;
  rb.original_qualities = rb.qualities;
  const std::size_t first = static_cast<std::size_t>(rb.trim_start);
  const std::size_t last = static_cast<std::size_t>(rb.trim_end);
  sequence = first < sequence.size()
                 ? sequence.substr(first, std::min(last, sequence.size() - 1) - first + 1)
                 : std::string();
  rb.qualities.assign(rb.qualities.begin() + static_cast<std::ptrdiff_t>(first),
                      rb.qualities.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  return true;
}

// The FASTQ and Solexa rule: a read with more than SOLEXA_C low values is
// filtered (values below SOLEXA_T, or at or below it once trimmed).
void judge_and_store(RunContext& run, uint32_t slot, std::string name, std::string sequence) {
  ReadBlock& rb = run.read_block;
  const int32_t limit = run.run_settings.job_low_quality;
  int64_t low =
      std::count_if(rb.qualities.begin(), rb.qualities.end(), [&](int8_t v) { return v < limit; });
  if (trim_job_read(run, sequence))
    low = std::count_if(rb.qualities.begin(), rb.qualities.end(),
                        [&](int8_t v) { return v <= limit; });
  rb.read_accepted = low > run.run_settings.job_low_quality_count ? 0 : 1;
  if (rb.read_accepted == 1) store_slot(run, slot, std::move(name), sequence, true);
}

void start_record(RunContext& run) {
  ReadBlock& rb = run.read_block;
  rb.qualities.clear();
  rb.original_qualities.clear();
  rb.read_accepted = 1;
}

// Skips blanks and line ends before a record; false at the end of the data.
bool find_line_record(RunContext& run, int& c) {
  c = entry_char(run);
  while (c != kEnd && is_space(c)) c = next();
  return c != kEnd;
}

// A colour record starts at a '>' that begins a line.
bool find_colour_record(RunContext& run, int& c) {
  c = entry_char(run);
  while (c != kEnd && !(c == '>' && job_data_last_at_line_start())) c = next();
  return c != kEnd;
}

int8_t capped_quality(int64_t value) {
  return static_cast<int8_t>(std::clamp<int64_t>(value, -99, 99));
}

}  // namespace

bool job_read_fastq(RunContext& run, uint32_t slot) {
  int c;
  if (!find_line_record(run, c)) return end_of_job(run);
  start_record(run);
  std::string name, sequence;
  for (; c != '\n' && c != kEnd; c = next())
    if (c != '@' && c != '\r') name.push_back(static_cast<char>(c));
  if (c == '\n') c = next();
  for (; c != '\n' && c != kEnd; c = next())
    if (c != '+' && !is_space(c)) push_checked(run, sequence, upper_base(c), kFastqTooLong);
  if (c == '\n') c = next();
  c = skip_line(c);  // the '+' line
  // The quality line, to its line end, read with the quality offset as the
  // file loader reads it.
  ReadBlock& rb = run.read_block;
  for (; c != '\n' && c != kEnd; c = next())
    if (c != '\r')
      rb.qualities.push_back(capped_quality(std::max(c - run.run_settings.quality_offset, 0)));
  if (c == '\n') c = next();
  rb.last_char = c;
  judge_and_store(run, slot, std::move(name), std::move(sequence));
  return true;
}

bool job_read_solexa(RunContext& run, uint32_t slot) {
  int c;
  if (!find_line_record(run, c)) return end_of_job(run);
  start_record(run);
  std::string name, sequence;
  int colons = 0;
  for (; c != '\n' && c != kEnd; c = next()) {
    if (c == ':' && ++colons == 5) break;
    if (c != '\r') name.push_back(static_cast<char>(c));
  }
  if (c == ':') c = next();
  for (; c != ':' && c != '\n' && c != kEnd; c = next())
    if (!is_space(c)) push_checked(run, sequence, upper_base(c), kFastqTooLong);
  if (c == ':') c = next();
  ReadBlock& rb = run.read_block;
  while (c != '\n' && c != kEnd) {
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      const bool negative = c == '-';
      if (c == '-' || c == '+') c = next();
      int64_t value = 0;
      for (; c >= '0' && c <= '9'; c = next())
        value = std::min<int64_t>(value * 10 + (c - '0'), 1000);
      rb.qualities.push_back(capped_quality(negative ? -value : value));
      continue;
    }
    c = next();  // blanks, tabs, ':' and any other separator
  }
  if (c == '\n') c = next();
  rb.last_char = c;
  judge_and_store(run, slot, std::move(name), std::move(sequence));
  return true;
}

bool job_read_fasta(RunContext& run, uint32_t slot) {
  int c = entry_char(run);
  while (c != '>' && c != kEnd) c = next();
  if (c == kEnd) return end_of_job(run);
  start_record(run);
  std::string name, sequence;
  for (c = read_first_word(name); c != '>' && c != kEnd; c = next())
    if (!is_space(c)) push_checked(run, sequence, upper_base(c), kFastaTooLong);
  run.read_block.last_char = c;
  store_slot(run, slot, std::move(name), sequence, false);
  return true;
}

bool job_read_csfasta(RunContext& run, uint32_t slot) {
  int c;
  if (!find_colour_record(run, c)) return end_of_job(run);
  start_record(run);
  std::string name, sequence;
  int previous = 0;  // code of the running base, A at the start
  for (c = read_first_word(name); c != '\n' && c != kEnd; c = next()) {
    const int u = upper_base(c);
    if (u == 'A' || u == 'C' || u == 'G' || u == 'T') {
      previous = u == 'A' ? 0 : u == 'C' ? 1 : u == 'G' ? 2 : 3;
    } else if (c >= '0' && c <= '3') {
      const char base = static_cast<char>(run.code_tables.solid_decode[4 * previous + (c - '0')]);
      push_checked(run, sequence, base, kColourTooLong);
      previous = base == 'A' ? 0 : base == 'C' ? 1 : base == 'G' ? 2 : 3;
    }
  }
  if (c == '\n') c = next();
  ReadBlock& rb = run.read_block;
  rb.last_char = c;
  rb.read_avg_quality = 0;
  if (rb.qual_file != nullptr) read_qual_record(run.index_context(), name);
  rb.read_accepted =
      rb.qual_file == nullptr || static_cast<int32_t>(rb.read_avg_quality) >= rb.qual_accept_limit
          ? 1
          : 0;
  store_slot(run, slot, std::move(name), sequence, rb.qual_file != nullptr);
  return true;
}

bool job_read_csfasta_qual(RunContext& run, uint32_t slot) {
  int c;
  if (!find_colour_record(run, c)) return end_of_job(run);
  start_record(run);
  std::string name, sequence;
  uint32_t position = 0;
  for (c = read_first_word(name); c != '\n' && c != kEnd; c = next()) {
    if (!((c >= '0' && c <= '3') || c == '.')) continue;
    if (position++ < run.run_settings.first_cs_quality) continue;
    push_checked(run, sequence, static_cast<char>(c), kColourTooLong);
  }
  if (c == '\n') c = next();
  ReadBlock& rb = run.read_block;
  rb.last_char = c;
  rb.read_avg_quality = 0;
  if (rb.qual_file != nullptr) read_qual_record(run.index_context(), name);
  if (trim_job_read(run, sequence)) {
    const int32_t trim_avg = run.run_settings.trim_avg;
    const int64_t low = std::count_if(rb.qualities.begin(), rb.qualities.end(),
                                      [trim_avg](int8_t v) { return v <= trim_avg; });
    rb.read_accepted = low < rb.qual_accept_limit ? 1 : 0;
  } else {
    rb.read_accepted =
        rb.qual_file == nullptr || static_cast<int32_t>(rb.read_avg_quality) >= rb.qual_accept_limit
            ? 1
            : 0;
  }
  if (rb.read_accepted == 1)
    store_slot(run, slot, std::move(name), sequence, rb.qual_file != nullptr);
  return true;
}

JobReadParser job_read_parser_for_settings(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  if (s.colour_space != 0) return s.colour_input == 1 ? job_read_csfasta_qual : job_read_csfasta;
  if (s.solexa != 0) return job_read_solexa;
  if (s.fastq_input != 0) return job_read_fastq;
  return job_read_fasta;
}

}  // namespace vorn

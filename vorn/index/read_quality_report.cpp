#include "vorn/index/read_quality_report.hpp"

#include <algorithm>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kQualityBins = 100;
const char* const kRule = "     \t--------------------------------\n";

struct QualityCounts {
  std::vector<uint64_t> base_quality = std::vector<uint64_t>(kQualityBins, 0);
  std::vector<uint64_t> read_average = std::vector<uint64_t>(kQualityBins, 0);
  std::vector<uint64_t> lengths;          // bin L - 1: reads of length L
  std::vector<uint64_t> position_sums;    // quality sum at each read position
  std::vector<uint64_t> position_counts;  // reads that reached each position
};

// The three per-length accumulators grow together, with room to spare.
void make_room(QualityCounts& counts, std::size_t length) {
  if (counts.lengths.size() >= length) return;
  std::size_t size = length + 10;
  counts.lengths.resize(size, 0);
  counts.position_sums.resize(size, 0);
  counts.position_counts.resize(size, 0);
}

void count_qualities(const ReadBlock& read_block, QualityCounts& counts, uint32_t slot) {
  const ReadBlock& rb = read_block;
  std::size_t length = rb.lengths[slot];
  if (length == 0) return;
  make_room(counts, length);
  ++counts.lengths[length - 1];
  const std::vector<char>& record = rb.quality_records[slot];
  std::size_t cells = record.size() / kQualityCellSize;
  for (std::size_t k = 0; k < length && k < cells; ++k) {
    const char* cell = quality_cell(record, k);
    if (*cell == 0) continue;  // no value at this position
    long value = std::clamp(static_cast<long>(quality_cell_value(cell)), 0L,
                            static_cast<long>(kQualityBins - 1));
    ++counts.base_quality[value];
    counts.position_sums[k] += static_cast<uint64_t>(value);
    ++counts.position_counts[k];
  }
  if (rb.read_avg_quality < kQualityBins) ++counts.read_average[rb.read_avg_quality];
}

void count_length(const ReadBlock& read_block, QualityCounts& counts, uint32_t slot) {
  std::size_t length = read_block.lengths[slot];
  if (length == 0) return;
  make_room(counts, length);
  ++counts.lengths[length - 1];
}

// One past the last non-zero entry (0 when all are zero).
std::size_t end_of_nonzero(const std::vector<uint64_t>& values) {
  std::size_t end = values.size();
  while (end > 0 && values[end - 1] == 0) --end;
  return end;
}

std::size_t first_nonzero(const std::vector<uint64_t>& values) {
  std::size_t first = 0;
  while (first < values.size() && values[first] == 0) ++first;
  return first;
}

void empty_read_block(ReadBlock& read_block) {
  ReadBlock& rb = read_block;
  rb.read_count = 0;
  rb.distinct_reads = 0;
  clear_read_slots(rb);
}

std::string report_text(const QualityCounts& counts, uint32_t reads) {
  std::string text;
  // Base qualities and read averages: from bin 0 to the last non-zero one
  // (at least row 0).
  text += histogram_text(format_text("   Bases quality distribution (%d reads):\n", reads),
                         counts.base_quality, 0,
                         std::max<std::size_t>(end_of_nonzero(counts.base_quality), 1), 0, false);
  text += histogram_text(format_text("   Reads average quality distribution (%d reads):\n", reads),
                         counts.read_average, 0,
                         std::max<std::size_t>(end_of_nonzero(counts.read_average), 1), 0, false);
  std::vector<uint64_t> averages(counts.position_sums.size(), 0);
  for (std::size_t k = 0; k < averages.size(); ++k) {
    if (counts.position_counts[k] > 0)
      averages[k] = counts.position_sums[k] / counts.position_counts[k];
  }
  text += histogram_text(
      format_text("   Base quality average for each base position (%d reads):\n", reads), averages,
      0, end_of_nonzero(counts.position_sums), 1, true);
  text += histogram_text(format_text("   Reads length distribution (%d reads):\n", reads),
                         counts.lengths, first_nonzero(counts.lengths),
                         end_of_nonzero(counts.lengths), 1, false);
  return text;
}

// The loader of the report: colour-space FASTA with its .qual file, FASTQ
// (base or colour space), or plain FASTA.
ReadLoader report_loader(const RunSettings& run_settings) {
  const bool colour_fasta = run_settings.colour_input == 1 && run_settings.fastq_input != 1;
  const bool fastq = run_settings.fastq_input == 1;
  return colour_fasta ? load_csfasta_read : fastq ? load_read : load_read_plain;
}

}  // namespace

std::string histogram_text(const std::string& title, const std::vector<uint64_t>& values,
                           std::size_t first, std::size_t end, int label_offset, bool show_values) {
  uint64_t largest = 0;
  for (uint64_t v : values) largest = std::max(largest, v);
  std::string text = title + kRule;
  for (std::size_t bin = first; bin < end; ++bin) {
    uint64_t value = bin < values.size() ? values[bin] : 0;
    int bar = largest == 0 ? 0 : static_cast<int>(value * kBarWidth / largest);
    text += format_text("%5d\t|", static_cast<int>(bin) + label_offset);
    text.append(static_cast<std::size_t>(bar), 'o');
    text.append(static_cast<std::size_t>(kBarWidth - bar), ' ');
    text += show_values ? format_text("|     %d\n", static_cast<int>(value)) : std::string("|\n");
  }
  text += kRule;
  text += "\n";
  return text;
}

void report_read_quality(const IndexContext& context) {
  const RunSettings& run_settings = context.run_settings;
  ReadBlock& rb = context.read_block;
  empty_read_block(rb);
  if (rb.reads_file == nullptr) raise_failure("Fatal error: input format file problem !\n");

  bool colour_fasta = run_settings.colour_input == 1 && run_settings.fastq_input != 1;
  bool fastq = run_settings.fastq_input == 1;
  ReadLoader loader = report_loader(run_settings);
  if (colour_fasta || fastq) init_colour_decode_tables(context.code_tables);

  QualityCounts counts;
  // Every read is counted as soon as it is loaded, so all of them go
  // through one slot, whose storage the next read reuses.
  const uint32_t slot = 0;
  while (static_cast<int64_t>(rb.read_count) < run_settings.block_size) {
    if (!loader(context, slot)) break;
    if (rb.read_accepted == 0) continue;
    if (colour_fasta || fastq) {
      count_qualities(rb, counts, slot);
    } else {
      count_length(rb, counts, slot);
    }
    ++rb.read_count;
  }
  if (rb.read_count == 0 || end_of_nonzero(counts.lengths) == 0) {
    raise_failure("Fatal error: input format file problem !\n");
  }
  log_text(report_text(counts, rb.read_count));

  context.run_statistics.weight_total = 0;
  empty_read_block(rb);
  rewind_to_first_char(context, rb.reads_file, rb.last_char);
  run_progress.percent_done = 0;
  if (rb.qual_file != nullptr) rewind_to_first_char(context, rb.qual_file, rb.qual_last_char);
}

void check_read_set(const IndexContext& context) {
  ReadBlock& rb = context.read_block;
  if (rb.reads_file == nullptr) raise_failure("Fatal error: input format file problem !\n");
  // The records the report would read are read into a block of their own,
  // with the settings of the run but for trimming and the average-quality
  // filter, which only ever reject more reads: no read accepted here means
  // none accepted by the report, whatever trimming the quality check
  // chooses, and the records read here are among those the report reads.
  // The probe's skipped-read count starts at the limit of the warnings, so
  // that it writes none.
  RunSettings relaxed = context.run_settings;
  relaxed.trim_enabled = 0;
  relaxed.trim_avg = 0;
  ReadBlock probe;
  probe.reads_file = rb.reads_file;
  probe.qual_file = rb.qual_file;
  probe.last_char = rb.last_char;
  probe.qual_last_char = rb.qual_last_char;
  probe.skipped_reads = kLoggedSkippedReads;
  const IndexContext probe_context{relaxed,
                                   context.run_state,
                                   context.run_statistics,
                                   context.code_tables,
                                   context.reference_database,
                                   context.pst_tables,
                                   context.worker_lookup,
                                   probe};
  const ReadLoader loader = report_loader(relaxed);
  int64_t accepted = 0;
  bool damaged = false;
  try {
    while (accepted < relaxed.block_size && loader(probe_context, 0))
      accepted += probe.read_accepted == 1 ? 1 : 0;
  } catch (const RunFailure&) {
    // A read error is refused as it stands; a damaged record is refused by
    // the report itself below, with what it writes before its message.
    if (std::ferror(rb.reads_file) || (rb.qual_file != nullptr && std::ferror(rb.qual_file))) throw;
    damaged = true;
  }
  rewind_to_first_char(context, rb.reads_file, rb.last_char);
  if (rb.qual_file != nullptr) rewind_to_first_char(context, rb.qual_file, rb.qual_last_char);
  if (accepted == 0 || damaged) report_read_quality(context);
}

}  // namespace vorn

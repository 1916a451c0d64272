// The block of reads and the loaders that fill it from the reads file.
//
// `ReadBlock` holds the current block of reads, one slot per read, with the
// per-read buffers the workers and the reports use. Four loaders fill one
// slot from the reads file:
//   load_read            FASTQ records (base space, or colour space with -csfastq)
//   load_csfasta_read    colour-space FASTA records with a numeric .qual file
//   load_read_plain      FASTA records without qualities
//   load_read_with_qual  colour-space FASTA records decoded into bases on the fly
// A loader returns false only at the end of the reads file, after it has
// rewound the file; a read that a filter rejects is still consumed (true,
// with read_accepted 0) and the caller loads the same slot again. A read
// error of the reads file or the .qual file is never taken for its end: it
// raises a RunFailure naming the file (run_settings.reads_path or qual_path)
// and the system's reason.
//
// Each run owns its `read_block`. The loaders run on the driver's thread
// while no worker runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vorn {

struct IndexContext;
struct RunSettings;

// One quality cell: the decimal text of a value and a blank ("%d "), at
// most "99 " and its terminating zero.
inline constexpr std::size_t kQualityCellSize = 4;

// Skipped reads of a run that get a warning on the log.
inline constexpr int64_t kLoggedSkippedReads = 100;

// The files as the messages about them name them.
inline constexpr const char* kReadsFileKind = "reads file";
inline constexpr const char* kQualFileKind = "quality csfasta file";

// Value of read_qual_record when the .qual file ends before the record.
inline constexpr uint32_t kNoQualityRecord = 0xFFFFFFFFu;

// The record being parsed by a loader: what it read of the current record
// before trimming and storing.
struct ParsedRead {
  std::string name;
  std::string primer;    // primer text: primer base, and the first colour when it has one
  std::string sequence;  // the stored characters, untrimmed
  std::size_t colour_positions = 0;  // colours of a colour read, the first colour included
  int64_t n_bases = 0;  // N bases (base space) or missing colours (decoded colour reads)
  uint64_t quality_sum = 0;
};

// Endings of the temporary read files (one line per read each), written
// during the first mapping call of a run and read back at its end.
inline constexpr const char* kTemporaryNameEnding = "_name.tmp";
inline constexpr const char* kTemporarySequenceEnding = "_sequence.tmp";
inline constexpr const char* kTemporaryQualitiesEnding = "_qualities.tmp";

struct ReadBlock {
  int32_t read_accepted = 1;  // last load: 1 accepted, 0 filtered (reload the slot)
  static constexpr int32_t qual_accept_limit =
      5;                            // least .qual average a decoded colour read keeps
  uint32_t distinct_reads = 0;      // end of the last worker range of the block
  uint32_t block_reads = 0;         // read count of the last loaded block
  uint32_t first_read_index = 0;    // run-wide index of the block's first read
  int32_t reads_in_memory = 0;      // the whole read set is in memory
  int32_t at_file_start = 0;        // the reads file stood at its start before the block
  std::string reads_base_name;      // reads file name without its directory
  uint32_t read_count = 0;          // next slot to fill
  int32_t last_char = 0;            // look-ahead of the reads file: -1 at end, 0 after a rewind
  std::FILE* reads_file = nullptr;  // the open reads file
  uint32_t read_avg_quality = 0;    // average quality of the last read loaded
  std::map<std::string, uint64_t> sequence_index;  // last slot holding each distinct sequence
  std::vector<uint8_t> run_marks;           // one per read of the run: hits reported, 0 not aligned
  std::vector<uint8_t> duplicate_handled;   // one per slot, set by the workers
  std::vector<uint32_t> duplicate_links;    // one per slot: next slot with the same sequence
  std::vector<std::string> sequence_texts;  // per slot: sequence as text for echo output
  std::vector<std::string> quality_texts;   // per slot: qualities as text for echo output
  std::vector<std::string> name_texts;      // per slot: name as text for echo output
  std::vector<int8_t> original_qualities;   // current read's values before trimming
  std::vector<int8_t> qualities;            // current read's values (0..99 from the files)
  std::vector<std::vector<char>>
      quality_records;  // per slot: kQualityCellSize-byte cells, one per value + a spare
  std::vector<uint8_t> read_flags;  // per slot: flag byte, 0 when loaded
  std::vector<uint32_t> lengths;    // per slot: length of the stored sequence
  std::vector<std::vector<char>>
      converted_sequences;  // per slot, bisulfite runs: bases for the converted search
  std::vector<std::vector<char>>
      sequences;                   // per slot: the stored read, zero-terminated, zero padding after
  std::vector<std::string> names;  // per slot: the stored name with its suffixes
  int32_t trim_start = 0;          // first kept position of the current read (0-based)
  int32_t trim_end = 0;            // last kept position of the current read (inclusive)
  int32_t qual_last_char = 0;      // look-ahead of the .qual file
  std::FILE* qual_file = nullptr;  // the open .qual file, or none
  int64_t skipped_reads = 0;       // reads skipped as too short, too N-rich or too long
  int32_t first_colour_quality = 0;  // quality of the first colour of a read with a primer base
  int32_t first_cs_quality = -1;     // leading .qual values of the current colour read that are not
                                     // qualities, as its primer set them; -1: -1st_cs holds
  ParsedRead parsed;                 // the record the loaders are reading
};

// The loaders: fill `slot` of the context's read block with the next record
// of the reads file, as the context's settings ask.
bool load_read(const IndexContext& context, uint32_t slot);
bool load_csfasta_read(const IndexContext& context, uint32_t slot);
bool load_read_plain(const IndexContext& context, uint32_t slot);
bool load_read_with_qual(const IndexContext& context, uint32_t slot);

// The loader a run uses for its reads, chosen from the run settings as the
// mapping driver does.
using ReadLoader = bool (*)(const IndexContext& context, uint32_t slot);
ReadLoader read_loader_for_run(const RunSettings& run_settings);

// Reads the .qual record named `name` (records of other names before it are
// skipped; the file only moves forward). Fills `qualities`, sets
// read_avg_quality and returns the average; returns kNoQualityRecord without
// setting read_avg_quality when the file ends first.
uint32_t read_qual_record(const IndexContext& context, const std::string& name);

// Threshold trimming of `qualities`: the first (last) position whose forward
// (backward) window of run_settings.trim_window values has a mean of at
// least `threshold` and whose own value is at least `threshold`. 1 when
// found (stored in trim_start / trim_end), else 0.
int trim_start(const IndexContext& context, int threshold);
int trim_end(const IndexContext& context, int threshold);
// The first window of run_settings.max_trim_len values with the highest
// mean; sets trim_start, trim_end and read_avg_quality. False when the read
// has no such window.
bool best_quality_window(const IndexContext& context);

// Decodes the colour string in `buffer` in place into bases, starting from
// `primer_base` and `first_colour`: n colours become n + 1 bases and a
// terminating zero, so the buffer needs room for two more characters. A
// colour other than '0'..'3', or a previous base other than A, C, G, T,
// gives 'N'.
void colour_to_base(char* buffer, char primer_base, char first_colour);

// Reverses the first n characters in place.
void reverse_text(char* buffer, std::size_t n);

// The cells of a quality record for `count` values (plus one spare cell).
std::vector<char> quality_record_cells(const int8_t* values, std::size_t count);
// Cell k of a quality record: the value's text ("%d "), empty past the values.
inline const char* quality_cell(const std::vector<char>& record, std::size_t k) {
  return record.data() + k * kQualityCellSize;
}
// The value a cell holds (its optional '-' and digits, as the loaders write
// them), 0 for an empty cell.
inline int quality_cell_value(const char* cell) {
  bool negative = *cell == '-';
  if (negative) ++cell;
  int value = 0;
  for (std::size_t k = 0; k + 1 < kQualityCellSize && cell[k] >= '0' && cell[k] <= '9'; ++k)
    value = value * 10 + (cell[k] - '0');
  return negative ? -value : value;
}

// Sets a file (the context's reads file or its .qual file) to its start and
// loads its first character into `look_ahead` (-1 for an empty file). A read
// error raises a RunFailure naming the file.
void rewind_to_first_char(const IndexContext& context, std::FILE* file, int32_t& look_ahead);
// The next character of the context's reads file or .qual file (EOF at its
// end); a read error raises a RunFailure naming the file.
int read_look_ahead(const IndexContext& context, std::FILE* file);

// Makes room in every per-slot list of the block for `slot`.
void grow_read_slots(ReadBlock& read_block, uint32_t slot);
// Capacity for `count` slots in every per-slot list, without adding slots.
void reserve_read_slots(ReadBlock& read_block, std::size_t count);

// Empties the slots of the block and its per-read texts and qualities.
void clear_read_slots(ReadBlock& read_block);

// The end of a run and of every server job: frees every slot of the block,
// empties the run marks and the per-read lists and texts, forgets the
// loaders' state (the record being parsed, the skipped-read count, the last
// read's qualities and trimming, the primer's first_cs_quality), sets last_char, block_reads,
// reads_in_memory, read_count, distinct_reads and first_read_index to 0 and
// at_file_start to 1. The open files, their qualities look-ahead and
// reads_base_name are kept.
void reset_read_block(ReadBlock& read_block);

// Name of a temporary read file: reads_base_name, run_settings.tmp_path,
// "_" and the process id (so that runs on the same reads do not share
// files), then one of the endings above.
std::string temporary_read_file_name(const IndexContext& context, const char* ending);

}  // namespace vorn

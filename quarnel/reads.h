// Query input (FASTA, FASTQ, BAM) in batches, and the worker threads that
// align the batches.
#pragma once

#include "quarnel/single_align.h"

#include <cstdio>
#include <ios>
#include <istream>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel {

constexpr uint32_t BATCH_SIZE = 50000;

enum { FORMAT_FASTQ = 0, FORMAT_FASTA = 1, FORMAT_BAM = 2 };

class ReadClass {
 public:
  ReadClass();
  ~ReadClass();
  ReadClass(const ReadClass&) = delete;
  ReadClass& operator=(const ReadClass&) = delete;

  std::vector<ReadInf> reads;
  uint32_t batch_size = BATCH_SIZE;  // reads a batch holds at most
  uint32_t batch_count = 0;
  int file_format = FORMAT_FASTQ;
  uint32_t read_index = 0;
  void* bam_in = nullptr;  // samtools BGZF handle at the next record (BAM queries)
  std::string bam_rec;     // the last BAM record read, checked before use
  std::string name;        // the query file's name, for messages

  // Detects and checks the format, rewinds and skips to read_start. Mode 1
  // for a single-end run, 2 for either reader of a paired run. On failure
  // (a read error of the file included) `error` holds the message and
  // false is returned. From here on a read error of `in` throws
  // std::ios_base::failure, which the reader turns into its message.
  bool CheckFile(std::istream& in, const std::string& file_name, int mode, std::string& error);
  void InitialIndex();
  // Refills `reads`; mate mode 1 single-end, 0 mate a, 2 mate b. A broken
  // record or a read error sets `error` and ends the batch with no read.
  uint32_t LoadBatchReads(std::istream& in, int mate_mode, std::string& error);
  void Release();

 private:
  // FASTA records begin at a '>' line; the header line that ended the
  // previous record waits here for the next one.
  std::string pending_header;
  bool has_pending_header = false;

  bool CheckFormat(std::istream& in, const std::string& file_name, int mode, std::string& error);
  uint32_t LoadText(std::istream& in, std::string& error);
  uint32_t LoadBam(int mate_mode, std::string& error);
  // Next FASTA record: name and bases (lines joined); false at the end.
  bool NextFasta(std::istream& in, std::string& read_name, std::string& seq);
  // Next BAM record into bam_rec: 1 taken, 0 end of file, -1 damaged (the
  // message is then in `error`).
  int NextBam(std::string& error);
};

// Opens a BAM query and reads past its header: the BGZF handle at the
// first record. The header must be whole (the magic, a text and reference
// list that the file really holds, names that end where their lengths say;
// a length in the header never allocates more than the file holds), and
// the file must end with the empty block that closes every complete BAM
// file, so that a file cut short at a block's end is not taken for a
// shorter one. Null, with the message in `error`, when the file cannot be
// read, is not such BAM, or was cut short.
void* open_bam_query(const std::string& path, std::string& error);

// The message of a failed read of an input: "fatal error: failed to read
// file: <name>: <reason>".
std::string read_error_message(const std::string& name, int error_number);
// The errno of a read error that a stream reported by exception.
int stream_error_number(const std::ios_base::failure& e);

extern ReadClass read_a, read_b;

// State shared by the workers; see the locking rules beside each.
struct RunShared {
  std::mutex mutex_fin;   // both readers and their streams, and input_error (the reader's)
  std::mutex mutex_fout;  // outputs, progress lines, counters, output_error
  std::string input_error;
  std::string output_error;
};
extern RunShared shared;

// Writes a batch's text to an output stream; a failed write records the
// file's name in shared.output_error (called under mutex_fout).
void write_text(FILE* out, const std::string& text, const std::string& name);

// Checks the query files (CheckFile of read_a, and of read_b in a paired
// run) before any output is opened. False with the message in `error`.
bool CheckQueries(bool paired, std::string& error);

// Run the alignment on the checked queries: this thread reads the batches,
// the workers align them and one writer writes them in input order. False
// (message in `error`) when a thread cannot start.
bool Do_SingleAlign(std::string& error);
bool Do_PairAlign(std::string& error);

}  // namespace quarnel

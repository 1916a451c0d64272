// Query input (FASTA, FASTQ, BAM) in batches, and the worker threads that
// align the batches.
#pragma once

#include "quarnel/single_align.h"

#include <cstdio>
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
    ReadClass(const ReadClass &) = delete;
    ReadClass &operator=(const ReadClass &) = delete;

    std::vector<ReadInf> reads;
    uint32_t batch_size = BATCH_SIZE;  // reads a batch holds at most
    uint32_t batch_count = 0;
    int file_format = FORMAT_FASTQ;
    uint32_t read_index = 0;
    void *bam_in = nullptr;   // samtools file handle (BAM queries)
    void *bam_rec = nullptr;  // samtools record buffer

    // Detects and checks the format, rewinds and skips to read_start. Mode 1
    // for a single-end run, 2 for either reader of a paired run. On failure
    // `error` holds the message and false is returned.
    bool CheckFile(std::istream &in, const std::string &name, int mode, std::string &error);
    void InitialIndex();
    // Refills `reads`; mate mode 1 single-end, 0 mate a, 2 mate b. A broken
    // record sets `error` and ends the batch.
    uint32_t LoadBatchReads(std::istream &in, int mate_mode, std::string &error);
    void Release();

private:
    uint32_t LoadText(std::istream &in, std::string &error);
    uint32_t LoadBam(int mate_mode);
};

extern ReadClass read_a, read_b;

// State shared by the workers; see the locking rules beside each.
struct RunShared {
    std::mutex mutex_fin;   // both readers and their streams, and input_error
    std::mutex mutex_fout;  // outputs, progress lines, counters, output_error
    std::string input_error;
    std::string output_error;
};
extern RunShared shared;

// Writes a batch's text to an output stream; a failed write records the
// file's name in shared.output_error (called under mutex_fout).
void write_text(FILE *out, const std::string &text, const std::string &name);

// Run the workers; false (message in *error) when a thread cannot start.
bool Do_SingleAlign(std::string &error);
bool Do_PairAlign(std::string &error);

}  // namespace quarnel

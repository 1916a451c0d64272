#include "quarnel/reads.h"

#include "quarnel/driver.h"
#include "quarnel/pair_align.h"

#include <samtools/sam.h>

#include <memory>
#include <system_error>
#include <thread>

namespace quarnel {

ReadClass read_a, read_b;
RunShared shared;

namespace {

const char *const kFastqLengths = "fatal error: fq format, sequence length not equal to quality length\n";
const char *const kUnrecognizable = "fatal error: unrecognizable format of reads file.\n";

samfile_t *bam_file(void *p) { return static_cast<samfile_t *>(p); }
bam1_t *bam_record(void *p) { return static_cast<bam1_t *>(p); }

void skip_lines(std::istream &in, uint64_t count)
{
    std::string line;
    for (uint64_t i = 0; i < count && std::getline(in, line); ++i) {
    }
}

void rest_of_line(std::istream &in)
{
    std::string rest;
    std::getline(in, rest);
}

}  // namespace

ReadClass::ReadClass() : reads(BATCH_SIZE) {}

ReadClass::~ReadClass() { Release(); }

void ReadClass::Release()
{
    if (bam_rec) {
        bam_destroy1(bam_record(bam_rec));
        bam_rec = nullptr;
    }
    if (bam_in) {
        samclose(bam_file(bam_in));
        bam_in = nullptr;
    }
}

bool ReadClass::CheckFile(std::istream &in, const std::string &name, int mode, std::string &error)
{
    std::string word;
    in >> word;
    rest_of_line(in);
    if (!word.empty() && word[0] == '>') {
        file_format = FORMAT_FASTA;
    } else if (!word.empty() && word[0] == '@') {
        file_format = FORMAT_FASTQ;
    } else {
        // Not text: it must open as BAM, header included.
        samfile_t *f = samopen(name.c_str(), "rb", nullptr);
        if (!f || !f->header) {
            if (f)
                samclose(f);
            error = kUnrecognizable;
            return false;
        }
        Release();
        file_format = FORMAT_BAM;
        bam_in = f;
        bam_rec = bam_init1();
    }
    in.clear();
    in.seekg(0);
    const uint64_t skip = param.read_start - 1;
    if (file_format == FORMAT_FASTA) {
        skip_lines(in, 2 * skip);
    } else if (file_format == FORMAT_FASTQ) {
        skip_lines(in, 4 * skip);
    } else {
        const uint64_t records = mode == 1 ? skip : 2 * skip;
        for (uint64_t i = 0; i < records; ++i)
            if (samread(bam_file(bam_in), bam_record(bam_rec)) < 0)
                break;
    }
    return true;
}

void ReadClass::InitialIndex() { read_index = param.read_start - 1; }

uint32_t ReadClass::LoadBatchReads(std::istream &in, int mate_mode, std::string &error)
{
    batch_count = 0;
    if (reads.size() < batch_size)
        reads.resize(batch_size);
    if (!error.empty())
        return 0;
    return file_format == FORMAT_BAM ? LoadBam(mate_mode) : LoadText(in, error);
}

uint32_t ReadClass::LoadText(std::istream &in, std::string &error)
{
    while (read_index < param.read_end && batch_count < batch_size) {
        char marker;
        if (!(in >> marker))
            break;
        ReadInf &r = reads[batch_count];
        r.read_no = read_index;
        in >> r.name;
        rest_of_line(in);
        r.seq.clear();
        in >> r.seq;
        if (file_format == FORMAT_FASTA) {
            r.qual.assign(r.seq.size(), char(uint8_t(param.zero_qual) + param.default_qual));
        } else {
            std::string separator;
            in >> separator;
            rest_of_line(in);
            r.qual.clear();
            in >> r.qual;
            if (r.qual.size() != r.seq.size()) {
                error = kFastqLengths;
                batch_count = 0;
                return 0;
            }
        }
        ++batch_count;
        ++read_index;
    }
    return batch_count;
}

uint32_t ReadClass::LoadBam(int mate_mode)
{
    samfile_t *f = bam_file(bam_in);
    bam1_t *b = bam_record(bam_rec);
    while (read_index < param.read_end && batch_count < batch_size) {
        if (mate_mode == 0 && samread(f, b) < 0)
            break;
        if (samread(f, b) < 0)
            break;
        ReadInf &r = reads[batch_count];
        r.read_no = read_index;
        r.name = bam1_qname(b);
        const int len = b->core.l_qseq;
        const uint8_t *s = bam1_seq(b), *q = bam1_qual(b);
        r.seq.resize(size_t(len));
        r.qual.resize(size_t(len));
        // A record stored without qualities (first value 0xFF) gets the
        // default quality, as FASTA reads do.
        const bool no_qual = len > 0 && q[0] == 0xFF;
        for (int i = 0; i < len; ++i) {
            r.seq[size_t(i)] = bam_nt16_rev_table[bam1_seqi(s, i)];
            r.qual[size_t(i)] = no_qual ? char(uint8_t(param.zero_qual) + param.default_qual) : char(q[i] + 33);
        }
        if (mate_mode == 2) {
            // The record is only taken when its partner is there too.
            if (samread(f, b) < 0)
                break;
        }
        ++batch_count;
        ++read_index;
    }
    return batch_count;
}

void write_text(FILE *out, const std::string &text, const std::string &name)
{
    if (text.empty() || !shared.output_error.empty())
        return;
    if (fwrite(text.data(), 1, text.size(), out) != text.size())
        shared.output_error = name;
}

namespace {

void progress(uint32_t idx)
{
    printf("%u reads finished. %lld secs passed\n", idx - param.read_start + 1, (long long)Cal_AllTime());
    fflush(stdout);
}

void t_SingleAlign()
{
    auto aligner = std::make_unique<SingleAlign>();
    aligner->ImportFileFormat(read_a.file_format);
    aligner->SetFlag('a');
    for (;;) {
        uint32_t idx;
        {
            std::lock_guard<std::mutex> lock(shared.mutex_fin);
            const uint32_t n = read_a.LoadBatchReads(fin_a, 1, shared.input_error);
            idx = read_a.read_index;
            if (n == 0)
                break;
            aligner->TakeBatchReads(read_a.batch_count, read_a.reads);
        }
        aligner->Do_Batch(ref);
        std::lock_guard<std::mutex> lock(shared.mutex_fout);
        write_text(fout, aligner->out_text, out_align_file);
        progress(idx);
    }
    std::lock_guard<std::mutex> lock(shared.mutex_fout);
    n_aligned += uint32_t(aligner->num_aligned);
}

void t_PairAlign()
{
    auto aligner = std::make_unique<PairAlign>();
    aligner->ImportFileFormat(read_a.file_format, read_b.file_format);
    for (;;) {
        uint32_t idx;
        {
            std::lock_guard<std::mutex> lock(shared.mutex_fin);
            const uint32_t c = read_a.LoadBatchReads(fin_a, 0, shared.input_error);
            const uint32_t d = read_b.LoadBatchReads(fin_b, 2, shared.input_error);
            idx = read_a.read_index;
            if (c != d && shared.input_error.empty())
                shared.input_error = "fatal error: the two query files hold different numbers of reads\n";
            if (c == 0 || c != d)
                break;
            aligner->TakeBatchReads(c, read_a.reads, read_b.reads);
        }
        aligner->Do_Batch(ref);
        std::lock_guard<std::mutex> lock(shared.mutex_fout);
        write_text(fout, aligner->out_text, out_align_file);
        if (fout_unpair)
            write_text(fout_unpair, aligner->unpair_text, out_align_file_unpair);
        progress(idx);
    }
    std::lock_guard<std::mutex> lock(shared.mutex_fout);
    n_aligned_pairs += uint32_t(aligner->num_aligned_pairs);
    n_aligned_a += uint32_t(aligner->num_aligned_a);
    n_aligned_b += uint32_t(aligner->num_aligned_b);
}

bool run_workers(void (*body)(), std::string &error)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < param.num_procs; ++i) {
        try {
            threads.emplace_back(body);
        } catch (const std::system_error &e) {
            error = std::string("fatal error: cannot start a worker thread: ") + e.what() + "\n";
            break;
        }
    }
    for (std::thread &t : threads)
        t.join();
    return error.empty();
}

}  // namespace

bool Do_SingleAlign(std::string &error)
{
    param.single_end = 1;
    if (!read_a.CheckFile(fin_a, query_a_file, 1, error))
        return false;
    return run_workers(t_SingleAlign, error);
}

bool Do_PairAlign(std::string &error)
{
    param.single_end = 0;
    if (!read_a.CheckFile(fin_a, query_a_file, 2, error) || !read_b.CheckFile(fin_b, query_b_file, 2, error))
        return false;
    return run_workers(t_PairAlign, error);
}

}  // namespace quarnel

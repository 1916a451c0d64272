#include "quarnel/reads.h"

#include "quarnel/driver.h"
#include "quarnel/pair_align.h"

#include <samtools/bam.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quarnel {

ReadClass read_a, read_b;
RunShared shared;

namespace {

const char* const kFastqLengths =
    "fatal error: fq format, sequence length not equal to quality length\n";
const char* const kUnrecognizable = "fatal error: unrecognizable format of reads file.\n";
const char* const kDamagedBam = "fatal error: unrecognizable BAM record in reads file ";

BGZF* bgzf_of(void* p) { return static_cast<BGZF*>(p); }

// bgzf_read, which tells a failed read() of the file from data that ends
// or is damaged: both give -1, but only the failed read() sets errno, which
// is kept in `read_errno` (left alone otherwise).
ssize_t bgzf_read_checked(BGZF* f, void* data, ssize_t n, int& read_errno) {
  errno = 0;
  const ssize_t got = bgzf_read(f, data, n);
  if (got < 0 && errno != 0) read_errno = errno;
  return got;
}

// Reads n bytes of a BGZF stream, appended to `out` when it is given. The
// buffer grows only as the data arrives, so a length taken from the file
// never allocates more than the file holds. False when the stream ends or
// fails first; a failed read() of the file sets `read_errno`.
bool bgzf_take(BGZF* f, uint64_t n, std::string* out, int& read_errno) {
  char chunk[1 << 16];
  while (n > 0) {
    const ssize_t want = ssize_t(std::min<uint64_t>(n, sizeof chunk));
    if (bgzf_read_checked(f, chunk, want, read_errno) != want) return false;
    if (out) out->append(chunk, size_t(want));
    n -= uint64_t(want);
  }
  return true;
}

bool bgzf_int32(BGZF* f, int32_t& v, int& read_errno) {
  return bgzf_read_checked(f, &v, 4, read_errno) == 4;  // BAM is little-endian, as this host
}

// Whether the file ends with the empty BGZF block that closes a complete
// BAM file: 1 when it does, 0 when it does not, -1 (errno set) when its end
// cannot be read.
int ends_with_bam_end_block(const std::string& path) {
  static const unsigned char kEndBlock[28] = {0x1f, 0x8b, 8,    4,    0, 0, 0,    0, 0, 0xff,
                                              6,    0,    0x42, 0x43, 2, 0, 0x1b, 0, 3, 0};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned char tail[sizeof kEndBlock];
  size_t got = 0;
  int result = 0;
  if (lseek(fd, -off_t(sizeof tail), SEEK_END) >= 0) {
    while (got < sizeof tail) {
      const ssize_t n = read(fd, tail + got, sizeof tail - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = -1;
        break;
      }
      if (n == 0) break;
      got += size_t(n);
    }
    if (result == 0) result = got == sizeof tail && memcmp(tail, kEndBlock, sizeof tail) == 0;
  } else if (errno != EINVAL) {  // EINVAL: shorter than the block
    result = -1;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

int32_t int32_at(const std::string& b, size_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Offsets in a BAM record after its block size.
constexpr size_t kNameLength = 8, kCigarCount = 12, kSeqLength = 16, kReadName = 32;

void skip_lines(std::istream& in, uint64_t count) {
  std::string line;
  for (uint64_t i = 0; i < count && std::getline(in, line); ++i) {
  }
}

void rest_of_line(std::istream& in) {
  std::string rest;
  std::getline(in, rest);
}

// Word reading straight from a stream's buffer, with the white space of the
// classic locale, as the stream's own word extraction reads but without its
// per-word set-up (the reader keeps pace with several workers this way).
bool blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool next_word(std::streambuf& sb, std::string& word) {
  word.clear();
  int c = sb.sgetc();
  while (c != EOF && blank(c)) c = sb.snextc();
  while (c != EOF && !blank(c)) {
    word.push_back(char(c));
    c = sb.snextc();
  }
  return !word.empty();
}

void skip_rest_of_line(std::streambuf& sb) {
  int c = sb.sgetc();
  while (c != EOF && c != '\n') c = sb.snextc();
  if (c == '\n') sb.sbumpc();
}

size_t first_non_blank(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && isspace((unsigned char)line[i])) ++i;
  return i;
}

}  // namespace

ReadClass::ReadClass() : reads(BATCH_SIZE) {}

ReadClass::~ReadClass() { Release(); }

void ReadClass::Release() {
  bam_rec.clear();
  bam_rec.shrink_to_fit();
  if (bam_in) {
    bgzf_close(bgzf_of(bam_in));
    bam_in = nullptr;
  }
}

std::string read_error_message(const std::string& name, int error_number) {
  return "fatal error: failed to read file: " + name + ": " + strerror(error_number) + "\n";
}

int stream_error_number(const std::ios_base::failure& e) {
  // The file buffer reports a failed read() with its errno; a failure that
  // carries none is an input/output error all the same.
  const std::error_code& code = e.code();
  if ((code.category() == std::generic_category() || code.category() == std::system_category()) &&
      code.value() != 0)
    return code.value();
  return EIO;
}

void* open_bam_query(const std::string& path, std::string& error) {
  BGZF* f = bgzf_open(path.c_str(), "r");
  if (!f) {
    error = read_error_message(path, errno ? errno : EIO);
    return nullptr;
  }
  int read_errno = 0;
  std::string magic;
  int32_t l_text = -1, n_ref = -1;
  bool ok = bgzf_take(f, 4, &magic, read_errno) && magic == std::string("BAM\1", 4) &&
            bgzf_int32(f, l_text, read_errno) && l_text >= 0 &&
            bgzf_take(f, uint64_t(l_text), nullptr, read_errno) &&
            bgzf_int32(f, n_ref, read_errno) && n_ref >= 0;
  std::string ref_name;
  for (int32_t i = 0; ok && i < n_ref; ++i) {
    int32_t l_name = 0, l_ref = -1;
    ref_name.clear();
    ok = bgzf_int32(f, l_name, read_errno) && l_name >= 1 &&
         bgzf_take(f, uint64_t(l_name), &ref_name, read_errno) && ref_name.back() == '\0' &&
         bgzf_int32(f, l_ref, read_errno) && l_ref >= 0;
  }
  bool cut_short = false;
  if (ok) {
    const int end = ends_with_bam_end_block(path);
    if (end < 0) read_errno = errno ? errno : EIO;
    cut_short = end == 0;
    ok = end == 1;
  }
  if (ok) return f;
  bgzf_close(f);
  if (read_errno != 0)
    error = read_error_message(path, read_errno);
  else if (cut_short)
    error = kDamagedBam + path + "\n";
  else
    error = kUnrecognizable;
  return nullptr;
}

bool ReadClass::CheckFile(std::istream& in, const std::string& file_name, int mode,
                          std::string& error) {
  name = file_name;
  has_pending_header = false;
  try {
    // A read error of the stream is then never taken for its end.
    in.exceptions(std::ios::badbit);
    return CheckFormat(in, file_name, mode, error);
  } catch (const std::ios_base::failure& e) {
    error = read_error_message(file_name, stream_error_number(e));
    return false;
  }
}

bool ReadClass::CheckFormat(std::istream& in, const std::string& file_name, int mode,
                            std::string& error) {
  std::string word;
  in >> word;
  rest_of_line(in);
  if (!word.empty() && word[0] == '>') {
    file_format = FORMAT_FASTA;
  } else if (!word.empty() && word[0] == '@') {
    file_format = FORMAT_FASTQ;
  } else {
    // Not text: it must open as BAM, header included.
    void* f = open_bam_query(file_name, error);
    if (!f) return false;
    Release();
    file_format = FORMAT_BAM;
    bam_in = f;
  }
  in.clear();
  in.seekg(0);
  const uint64_t skip = param.read_start - 1;
  if (file_format == FORMAT_FASTA) {
    std::string skipped_name, skipped_seq;
    for (uint64_t i = 0; i < skip && NextFasta(in, skipped_name, skipped_seq); ++i) {
    }
  } else if (file_format == FORMAT_FASTQ) {
    skip_lines(in, 4 * skip);
  } else {
    const uint64_t records = mode == 1 ? skip : 2 * skip;
    for (uint64_t i = 0; i < records; ++i) {
      const int got = NextBam(error);
      if (got < 0) return false;
      if (got == 0) break;
    }
  }
  return true;
}

void ReadClass::InitialIndex() { read_index = param.read_start - 1; }

uint32_t ReadClass::LoadBatchReads(std::istream& in, int mate_mode, std::string& error) {
  batch_count = 0;
  if (reads.size() < batch_size) reads.resize(batch_size);
  if (!error.empty()) return 0;
  if (file_format == FORMAT_BAM) return LoadBam(mate_mode, error);
  try {
    return LoadText(in, error);
  } catch (const std::ios_base::failure& e) {
    error = read_error_message(name, stream_error_number(e));
    batch_count = 0;
    return 0;
  }
}

bool ReadClass::NextFasta(std::istream& in, std::string& read_name, std::string& seq) {
  std::string line;
  bool header = has_pending_header;
  if (header) {
    line.swap(pending_header);
    has_pending_header = false;
  }
  while (!header && std::getline(in, line)) {
    const size_t i = first_non_blank(line);
    header = i < line.size() && line[i] == '>';
    if (header) line.erase(0, i + 1);
  }
  if (!header) return false;
  const size_t b = first_non_blank(line);
  size_t e = b;
  while (e < line.size() && !isspace((unsigned char)line[e])) ++e;
  read_name.assign(line, b, e - b);
  // The bases run over every line up to the next header.
  seq.clear();
  while (std::getline(in, line)) {
    const size_t i = first_non_blank(line);
    if (i < line.size() && line[i] == '>') {
      pending_header.assign(line, i + 1);
      has_pending_header = true;
      break;
    }
    for (size_t k = i; k < line.size(); ++k)
      if (!isspace((unsigned char)line[k])) seq.push_back(line[k]);
  }
  return true;
}

uint32_t ReadClass::LoadText(std::istream& in, std::string& error) {
  std::string separator;
  while (read_index < param.read_end && batch_count < batch_size) {
    ReadInf& r = reads[batch_count];
    if (file_format == FORMAT_FASTA) {
      if (!NextFasta(in, r.name, r.seq)) break;
      r.qual.assign(r.seq.size(), char(uint8_t(param.zero_qual) + param.default_qual));
    } else {
      // The marker is one character of the first word; the name is
      // the word after it (the rest of the first word when that is
      // longer).
      std::streambuf& sb = *in.rdbuf();
      int c = sb.sgetc();
      while (c != EOF && blank(c)) c = sb.snextc();
      if (c == EOF) break;
      sb.sbumpc();
      next_word(sb, r.name);
      skip_rest_of_line(sb);
      next_word(sb, r.seq);
      next_word(sb, separator);
      skip_rest_of_line(sb);
      next_word(sb, r.qual);
      if (r.qual.size() != r.seq.size()) {
        error = kFastqLengths;
        batch_count = 0;
        return 0;
      }
    }
    r.read_no = read_index;
    ++batch_count;
    ++read_index;
  }
  return batch_count;
}

int ReadClass::NextBam(std::string& error) {
  BGZF* f = bgzf_of(bam_in);
  int32_t block_size = 0;
  int read_errno = 0;
  // The data ends only where the file does: open_bam_query found its end
  // block, and a failed read() is an error, never the end.
  const ssize_t got = bgzf_read_checked(f, &block_size, 4, read_errno);
  if (got == 0) return 0;
  // A record holds at least its fixed fields, a name and the lengths of
  // its parts must fit inside it.
  bool ok = got == 4 && block_size >= int32_t(kReadName);
  bam_rec.clear();
  ok = ok && bgzf_take(f, uint64_t(block_size), &bam_rec, read_errno);
  if (ok) {
    const uint64_t l_name = uint8_t(bam_rec[kNameLength]);
    uint16_t n_cigar;
    memcpy(&n_cigar, bam_rec.data() + kCigarCount, 2);
    const int32_t l_seq = int32_at(bam_rec, kSeqLength);
    ok = l_name >= 1 && l_seq >= 0 &&
         kReadName + l_name + 4 * uint64_t(n_cigar) + (uint64_t(l_seq) + 1) / 2 + uint64_t(l_seq) <=
             uint64_t(block_size) &&
         bam_rec[kReadName + l_name - 1] == '\0';
  }
  if (ok) return 1;
  error = read_errno ? read_error_message(name, read_errno) : kDamagedBam + name + "\n";
  return -1;
}

uint32_t ReadClass::LoadBam(int mate_mode, std::string& error) {
  auto fail = [&] {
    batch_count = 0;
    return 0u;
  };
  while (read_index < param.read_end && batch_count < batch_size) {
    int got = 1;
    if (mate_mode == 0 && (got = NextBam(error)) < 0) return fail();
    if (got == 0 || (got = NextBam(error)) == 0) break;
    if (got < 0) return fail();
    ReadInf& r = reads[batch_count];
    r.read_no = read_index;
    const uint8_t l_name = uint8_t(bam_rec[kNameLength]);
    uint16_t n_cigar;
    memcpy(&n_cigar, bam_rec.data() + kCigarCount, 2);
    const size_t len = size_t(int32_at(bam_rec, kSeqLength));
    r.name = bam_rec.c_str() + kReadName;
    const uint8_t* s =
        reinterpret_cast<const uint8_t*>(bam_rec.data()) + kReadName + l_name + 4 * n_cigar;
    const uint8_t* q = s + (len + 1) / 2;
    r.seq.resize(len);
    r.qual.resize(len);
    // A record stored without qualities (first value 0xFF) gets the
    // default quality, as FASTA reads do.
    const bool no_qual = len > 0 && q[0] == 0xFF;
    for (size_t i = 0; i < len; ++i) {
      r.seq[i] = bam_nt16_rev_table[(s[i / 2] >> (i % 2 ? 0 : 4)) & 0xF];
      r.qual[i] = no_qual ? char(uint8_t(param.zero_qual) + param.default_qual) : char(q[i] + 33);
    }
    if (mate_mode == 2) {
      // The record is only taken when its partner is there too.
      got = NextBam(error);
      if (got < 0) return fail();
      if (got == 0) break;
    }
    ++batch_count;
    ++read_index;
  }
  return batch_count;
}

void write_text(FILE* out, const std::string& text, const std::string& name) {
  if (text.empty() || !shared.output_error.empty()) return;
  if (fwrite(text.data(), 1, text.size(), out) != text.size()) shared.output_error = name;
}

namespace {

void progress(uint32_t idx) {
  printf("%u reads finished. %lld secs passed\n", idx - param.read_start + 1,
         (long long)Cal_AllTime());
  fflush(stdout);
}

// One batch on its way from the reader through a worker to the writer.
struct Batch {
  uint64_t number = 0;  // place in the input, from 0
  uint32_t count = 0;   // reads (or pairs)
  uint32_t idx = 0;     // the reader's read_index after loading it
  std::vector<ReadInf> a, b;
  std::string out_text, unpair_text;
};

// Batches flow from the reader (the thread that starts the run) through
// the workers to one writer, which writes them in input order, so every
// thread count writes the same bytes. Reading the next batch and writing an
// earlier one overlap the alignment of the others. A fixed set of batches
// is reused: the reader stays at most that many batches ahead of the
// writer, which bounds memory: one batch being read, one being written, one
// for each worker and one waiting for the next free worker.
class Pipeline {
 public:
  explicit Pipeline(int workers) : pool(size_t(workers) + 3) {
    for (Batch& b : pool) free_batches.push_back(&b);
  }

  // Reader: a batch to fill, or null once the run has stopped.
  Batch* TakeFree() {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return stopped || !free_batches.empty(); });
    if (stopped) return nullptr;
    Batch* b = free_batches.back();
    free_batches.pop_back();
    return b;
  }
  // Reader: a filled batch, numbered in input order.
  void Submit(Batch* b) {
    update([&] {
      b->number = submitted++;
      work.push_back(b);
    });
  }
  void EndInput() {
    update([&] { input_over = true; });
  }
  // Worker: the next batch to align, or null when the input is over.
  Batch* TakeWork() {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return input_over || !work.empty(); });
    if (work.empty()) return nullptr;
    Batch* b = work.front();
    work.pop_front();
    return b;
  }
  void Finish(Batch* b) {
    update([&] { done.emplace(b->number, b); });
  }
  // Writer: the aligned batch that comes next in the input, or null once
  // every batch read has been written.
  Batch* NextInOrder() {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return done.count(written) || (input_over && written == submitted); });
    auto it = done.find(written);
    if (it == done.end()) return nullptr;
    Batch* b = it->second;
    done.erase(it);
    ++written;
    return b;
  }
  void Recycle(Batch* b) {
    update([&] { free_batches.push_back(b); });
  }
  // Writer, on a failed write: the reader takes no further batch.
  void Stop() {
    update([&] { stopped = true; });
  }

 private:
  // Changes the state under the lock and wakes every waiting thread (a
  // few events a batch: waking all costs nothing beside the alignment).
  template <class Change>
  void update(Change change) {
    std::lock_guard<std::mutex> lock(m);
    change();
    changed.notify_all();
  }

  std::mutex m;
  std::condition_variable changed;
  std::vector<Batch> pool;
  std::vector<Batch*> free_batches;
  std::deque<Batch*> work;
  std::map<uint64_t, Batch*> done;
  uint64_t submitted = 0, written = 0;
  bool input_over = false, stopped = false;
};

// Fills batches from the query files until they end, fail or the run stops.
void read_batches(Pipeline& pipe, bool paired) {
  while (Batch* b = pipe.TakeFree()) {
    uint32_t count;
    {
      std::lock_guard<std::mutex> lock(shared.mutex_fin);
      count = read_a.LoadBatchReads(fin_a, paired ? 0 : 1, shared.input_error);
      if (paired) {
        const uint32_t d = read_b.LoadBatchReads(fin_b, 2, shared.input_error);
        if (count != d && shared.input_error.empty())
          shared.input_error = "fatal error: the two query files hold different numbers of reads\n";
        if (count != d) count = 0;
      }
      if (count == 0) break;
      b->idx = read_a.read_index;
      b->count = count;
      // The batch takes the reader's slots; the reader refills the
      // batch's previous ones next time.
      b->a.swap(read_a.reads);
      if (paired) b->b.swap(read_b.reads);
    }
    pipe.Submit(b);
  }
  pipe.EndInput();
}

void single_worker(Pipeline& pipe) {
  auto aligner = std::make_unique<SingleAlign>();
  aligner->ImportFileFormat(read_a.file_format);
  aligner->SetFlag('a');
  while (Batch* b = pipe.TakeWork()) {
    aligner->TakeBatchReads(b->count, b->a);
    aligner->Do_Batch(ref);
    b->out_text.swap(aligner->out_text);
    pipe.Finish(b);
  }
  std::lock_guard<std::mutex> lock(shared.mutex_fout);
  n_aligned += uint32_t(aligner->num_aligned);
}

void pair_worker(Pipeline& pipe) {
  auto aligner = std::make_unique<PairAlign>();
  aligner->ImportFileFormat(read_a.file_format, read_b.file_format);
  while (Batch* b = pipe.TakeWork()) {
    aligner->TakeBatchReads(b->count, b->a, b->b);
    aligner->Do_Batch(ref);
    b->out_text.swap(aligner->out_text);
    b->unpair_text.swap(aligner->unpair_text);
    pipe.Finish(b);
  }
  std::lock_guard<std::mutex> lock(shared.mutex_fout);
  n_aligned_pairs += uint32_t(aligner->num_aligned_pairs);
  n_aligned_a += uint32_t(aligner->num_aligned_a);
  n_aligned_b += uint32_t(aligner->num_aligned_b);
}

void write_batches(Pipeline& pipe) {
  while (Batch* b = pipe.NextInOrder()) {
    bool failed;
    {
      std::lock_guard<std::mutex> lock(shared.mutex_fout);
      write_text(fout, b->out_text, out_align_file);
      if (fout_unpair) write_text(fout_unpair, b->unpair_text, out_align_file_unpair);
      progress(b->idx);
      failed = !shared.output_error.empty();
    }
    if (failed) pipe.Stop();
    pipe.Recycle(b);
  }
}

// Starts the writer and the workers, reads on this thread, and joins them.
bool run_pipeline(bool paired, std::string& error) {
  Pipeline pipe(param.num_procs);
  std::vector<std::thread> threads;
  try {
    threads.emplace_back(write_batches, std::ref(pipe));
    for (int i = 0; i < param.num_procs; ++i)
      threads.emplace_back(paired ? pair_worker : single_worker, std::ref(pipe));
  } catch (const std::system_error& e) {
    error = std::string("fatal error: cannot start a worker thread: ") + e.what() + "\n";
  }
  if (error.empty())
    read_batches(pipe, paired);
  else
    pipe.EndInput();
  for (std::thread& t : threads) t.join();
  return error.empty();
}

}  // namespace

bool CheckQueries(bool paired, std::string& error) {
  param.single_end = paired ? 0 : 1;
  if (!paired) return read_a.CheckFile(fin_a, query_a_file, 1, error);
  return read_a.CheckFile(fin_a, query_a_file, 2, error) &&
         read_b.CheckFile(fin_b, query_b_file, 2, error);
}

bool Do_SingleAlign(std::string& error) {
  param.single_end = 1;
  return run_pipeline(false, error);
}

bool Do_PairAlign(std::string& error) {
  param.single_end = 0;
  return run_pipeline(true, error);
}

}  // namespace quarnel

// The read loop: reads the reads file (or the two mate files), maps every
// read or pair, writes the result lines and prints the run counters.
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

namespace {

// Whitespace-separated words of a reads file.
class TokenReader {
 public:
  explicit TokenReader(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "rb")) {}
  ~TokenReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // The next word; false at the end of the file.
  bool next(std::string& word) {
    word.clear();
    int c;
    while ((c = get()) != EOF && is_space(c)) {
    }
    while (c != EOF && !is_space(c)) {
      word.push_back(static_cast<char>(c));
      c = get();
    }
    if (error_ != 0) read_failure(path_, error_);
    return !word.empty();
  }

 private:
  static bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  int get() {
    if (error_ != 0) return EOF;
    if (at_ == got_) {
      got_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      at_ = 0;
      // The reason is kept from the failing call: a read error is never
      // the end of the file.
      if (std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
      if (got_ == 0 || error_ != 0) return EOF;
    }
    return static_cast<unsigned char>(buffer_[at_++]);
  }

  std::string path_;
  std::FILE* file_;
  char buffer_[1 << 16];
  size_t at_ = 0, got_ = 0;
  int error_ = 0;
};

struct ReadRecord {
  std::string sequence;
  uint64_t first = 0, second = 0;
};

// The two numbers of a record whose sequence has been read; a record
// without them, or with a word that is not an unsigned decimal, stops the
// run.
void read_numbers(TokenReader& in, ReadRecord& record, uint64_t id) {
  std::string word;
  for (uint64_t* number : {&record.first, &record.second}) {
    bool ok = in.next(word) && word.find_first_not_of("0123456789") == std::string::npos;
    if (ok) {
      errno = 0;
      *number = std::strtoull(word.c_str(), nullptr, 10);
      ok = errno != ERANGE;
    }
    if (!ok)
      throw PekoFailure("ERROR: malformed record " + std::to_string(id) + " in " + in.path() +
                        ": a sequence must be followed by two unsigned numbers");
  }
}

void check_first_token(const std::string& token) {
  if (!token.empty() && (token[0] == '@' || token[0] == '>'))
    throw PekoFailure("ERROR: peko-bw does not support FASTQ or FASTA format");
}

// The next record, numbered id; false at the end of the file. A record
// that the file ends inside, or whose numbers are malformed, stops the run.
bool read_record(TokenReader& in, ReadRecord& record, uint64_t id) {
  if (!in.next(record.sequence)) return false;
  read_numbers(in, record, id);
  return true;
}

[[noreturn]] void mates2_ended(const Anchor& index1, uint64_t pair) {
  throw PekoFailure("ERROR: " + index1.reads_file2 + " ends before " + index1.reads_file +
                    " (pair " + std::to_string(pair) + " has no mate 2)");
}

[[noreturn]] void mates1_ended(const Anchor& index1, uint64_t pair) {
  throw PekoFailure("ERROR: " + index1.reads_file + " ends before " + index1.reads_file2 +
                    " (mate 2 of pair " + std::to_string(pair) + " has no mate 1)");
}

void map_single(const std::string& read, Mates& mates, Anchor& index1, Anchor& index2) {
  const int64_t L = static_cast<int64_t>(read.size());
  if (L >= Anchor::min_read_len) pair_reads_singles(read, L, mates, index1, index2);
}

}  // namespace

void print_singles(const Anchor& index1, ResultFile& out, uint64_t id, const std::string& read,
                   uint64_t first_number, uint64_t second_number, const Mates& mates, uint64_t L) {
  if (mates.hits != 1) return;
  const size_t ref = index1.reference_of(mates.pos);
  const int64_t position = mates.pos - static_cast<int64_t>(index1.chrom_starts[ref]);
  const uint64_t number = mates.strand == '+' ? first_number : second_number;
  const int64_t adjusted = number <= static_cast<uint64_t>(position)
                               ? position - static_cast<int64_t>(number)
                               : position;
  std::string text = read;
  char strand = mates.strand;
  if (mates.hit_a_rich) {
    Anchor::read_rev_complement(text, L);
    strand = strand == '+' ? '-' : '+';
  }
  out.write_line(std::to_string(id) + "\t" + text + "\t" +
                 index1.chrom_names.at(static_cast<uint32_t>(ref)) + "\t" + strand + "\t" +
                 std::to_string(position) + "\t" + std::to_string(mates.mism) + "\t" +
                 std::to_string(adjusted));
}

void map_reads(Anchor& index1, Anchor& index2) {
  Stat stat;
  std::ostream& out = std::cout;
  if (index1.paired != "1") {
    const bool base_a_rich = index1.a_rich;
    TokenReader in(index1.reads_file);
    if (!in.is_open())
      throw PekoFailure("can't open " + index1.reads_file + " reads_file (option -s) ");
    ReadRecord record;
    // The first record is read whole before the results are opened: a
    // reads file refused for it leaves the results of an earlier run.
    bool more = in.next(record.sequence);
    check_first_token(record.sequence);
    if (more) read_numbers(in, record, 0);
    index1.open_results();
    for (uint64_t id = 0; more; ++id) {
      Mates mates;
      index1.a_rich = index2.a_rich = base_a_rich;
      map_single(record.sequence, mates, index1, index2);
      if (index1.four_strands && mates.hits < 2) {
        index1.a_rich = index2.a_rich = !base_a_rich;
        map_single(record.sequence, mates, index1, index2);
      }
      print_singles(index1, index1.out_results, id, record.sequence, record.first, record.second,
                    mates, record.sequence.size());
      if (mates.hits >= 2)
        ++stat.ambiguous;
      else if (mates.hits == 1)
        ++stat.unique;
      else
        ++stat.unmapped;
      more = read_record(in, record, id + 1);
    }
    out << "Mapped uniquely: " << static_cast<int64_t>(stat.unique) << "\n"
        << "Unmapped: " << static_cast<int64_t>(stat.unmapped) << "\n"
        << "Ambiguous: " << static_cast<int64_t>(stat.ambiguous) << std::endl;
    check_standard_output();
    return;
  }

  TokenReader in1(index1.reads_file);
  if (!in1.is_open()) throw PekoFailure("can't open " + index1.reads_file + " reads_file ");
  TokenReader in2(index1.reads_file2);
  if (!in2.is_open()) throw PekoFailure("can't open " + index1.reads_file2 + " reads_file2");
  ReadRecord mate1, mate2;
  // The first record of each file is read whole, and the two files are
  // seen to hold a first pair or none, before the results are opened.
  bool more1 = in1.next(mate1.sequence);
  bool more2 = in2.next(mate2.sequence);
  check_first_token(mate1.sequence);
  if (more1) {
    read_numbers(in1, mate1, 0);
    if (!more2) mates2_ended(index1, 0);
  }
  if (more2) {
    read_numbers(in2, mate2, 0);
    if (!more1) mates1_ended(index1, 0);
  }
  index1.open_results();
  uint64_t pairs = 0;
  for (; more1; ++pairs) {
    const uint64_t id = pairs;
    pair_reads(id, mate1.sequence, stat, static_cast<int64_t>(mate1.sequence.size()), mate1.first,
               mate1.second, mate2.sequence, static_cast<int64_t>(mate2.sequence.size()),
               mate2.first, mate2.second, index1, index2);
    more1 = read_record(in1, mate1, id + 1);
    if (more1) {
      if (!in2.next(mate2.sequence)) mates2_ended(index1, id + 1);
      read_numbers(in2, mate2, id + 1);
    } else if (in2.next(mate2.sequence)) {
      mates1_ended(index1, id + 1);
    }
  }
  auto line = [&](const char* label, uint64_t value) {
    out << label << static_cast<int64_t>(value) << "\n";
  };
  line("Mapped uniquely pairs (pair count): ", stat.unique);
  line("Of them, with first mate being A-rich (from not original strands) (pair count): ",
       stat.first_a_rich);
  line("Broken pair: one mate is uniquely mapped, the other is unmapped (single-read count): ",
       stat.broken_unmapped);
  line("Broken pair: one mate is uniquely mapped, the other is ambiguos (single-read count): ",
       stat.broken_ambiguous);
  line("Broken pair: mates mapped to different chromosomes (pair count): ", stat.diff_chrom);
  line("Broken pair: mates have wrong orientation (pair count): ", stat.wrong_orientation);
  line("Broken pair: mates have wrong inster size (pair count): ", stat.wrong_insert);
  line("Unmapped pair: both mates are unmapped (pair count): ", stat.both_unmapped);
  line("Ambiguous pair: both mates are ambiguous (pair count): ", stat.ambiguous);
  out.flush();
  check_standard_output();
}

}  // namespace peko_bw

// Reading the reference: the list file of FASTA paths, the scan that sizes
// every array, and the encoding of the converted genome with its bit planes,
// base counts, 12-mer bucket sizes and runs of A.
#include "peko/pekodex/anchor.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "fileguard/file_guard.hpp"

namespace pekodex {

namespace {

// Longest header line accepted: far beyond any real reference name, and a
// bound on what a file without line feeds (a device, a damaged file) can
// make the reader hold.
constexpr size_t kMaxHeaderLine = size_t{4} << 20;

// The failure of a read of `path` with the system's reason.
BuildFailure read_failure(const std::string& path, int error) {
  return BuildFailure("ERROR: cannot read " + path + ": " +
                      std::strerror(error != 0 ? error : EIO));
}

// A folder opens for reading like a file and fails only at its first read:
// it is refused by name before anything is read.
void refuse_folder(const std::string& path) {
  if (fileguard::is_directory(path)) throw read_failure(path, EISDIR);
}

// One FASTA file holding one sequence: its header line, then the bytes of
// the sequence with line feeds and carriage returns left out.
class FastaFile {
 public:
  explicit FastaFile(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "rb")) {}
  ~FastaFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FastaFile(const FastaFile&) = delete;
  FastaFile& operator=(const FastaFile&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // The first line without its line end; false when the file is empty.
  bool read_header(std::string& header) {
    header.clear();
    int c;
    bool any = false;
    errno = 0;
    while ((c = std::getc(file_)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (header.size() == kMaxHeaderLine)
        throw BuildFailure("\nERROR: " + path_ + " has a header line longer than " +
                           std::to_string(kMaxHeaderLine) + " bytes.");
      header.push_back(static_cast<char>(c));
    }
    check_read();
    if (!header.empty() && header.back() == '\r') header.pop_back();
    return any;
  }

  // Calls visit(byte) for every sequence byte and returns their number.
  template <class Visit>
  uint64_t for_each_sequence_byte(std::vector<unsigned char>& buffer, Visit&& visit) {
    uint64_t count = 0;
    bool line_start = true;
    size_t got;
    for (;;) {
      errno = 0;
      got = std::fread(buffer.data(), 1, buffer.size(), file_);
      // A short read is the end of the file or a failed read: a failed one
      // ends the build here, with the reason it left in errno.
      if (got < buffer.size()) check_read();
      if (got == 0) break;
      for (size_t i = 0; i < got; ++i) {
        unsigned char byte = buffer[i];
        if (byte == '\n') {
          line_start = true;
          continue;
        }
        if (byte == '\r') continue;
        if (line_start && byte == '>')
          throw BuildFailure(
              "\nERROR: " + path_ +
              " has a second header line; each file must hold exactly one sequence.");
        line_start = false;
        visit(byte);
        ++count;
      }
    }
    return count;
  }

 private:
  // Right after a read that returned less than asked: errno still holds
  // the reason of a failed read.
  void check_read() {
    if (std::ferror(file_)) throw read_failure(path_, errno);
  }

  std::string path_;
  std::FILE* file_;
};

struct CharCode {
  uint8_t code, ta, cg, ns;
};

// Code and plane bits of every byte under one conversion; letters are
// upper-cased by clearing bit 5, every byte that is not A, C, G or T is a
// non-base that reads as A.
std::array<CharCode, 256> char_codes(int conversion) {
  std::array<CharCode, 256> table;
  for (int b = 0; b < 256; ++b) {
    switch (b & ~0x20) {
      case 'A': table[b] = {0, 0, 0, 0}; break;
      case 'C': table[b] = {static_cast<uint8_t>(conversion == 1 ? 3 : 1), 1, 1, 0}; break;
      case 'G': table[b] = {static_cast<uint8_t>(conversion == 2 ? 0 : 2), 0, 1, 0}; break;
      case 'T': table[b] = {3, 1, 0, 0}; break;
      default: table[b] = {0, 0, 0, 1}; break;
    }
  }
  return table;
}

}  // namespace

void Anchor::make_mask() {
  mask.clear();
  for (int k = 0; k < 64; ++k) mask.push_back((uint64_t{1} << k) - 1);
  mask.push_back(~uint64_t{0});
}

void Anchor::make_dense_codes() {
  // The digit of each base: the letter the conversion removes never
  // occurs (it is given 0 all the same, so that no code leaves the range).
  const uint32_t missing = conversion == 1 ? 1 : 2;
  std::array<uint32_t, 4> digit{};
  for (uint32_t base = 0, next = 0; base < 4; ++base)
    if (base != missing) digit[base] = next++;
  dense_low.assign(kHalfCodes, 0);
  dense_high.assign(kHalfCodes, 0);
  constexpr uint32_t kHalfBases = kLmerBits / 4;
  uint32_t low_span = 1;
  for (uint32_t i = 0; i < kHalfBases; ++i) low_span *= 3;
  for (uint32_t half = 0; half < kHalfCodes; ++half) {
    uint32_t value = 0;
    for (uint32_t i = kHalfBases; i-- > 0;) value = 3 * value + digit[(half >> (2 * i)) & 3];
    dense_low[half] = value;
    dense_high[half] = value * low_span;
  }
}

// The list file: one FASTA path a word.
void Anchor::read_reference_list() {
  refuse_folder(references_file);
  std::FILE* list = std::fopen(references_file.c_str(), "rb");
  if (list == nullptr) throw BuildFailure("ERROR: cannot open " + references_file);
  std::string word;
  int c;
  auto take_word = [&] {
    if (word.empty()) return;
    if (word[0] == '>' || word[0] == '@')
      throw BuildFailure("\nERROR: " + references_file +
                         " must contain the names of the files with references.");
    names.push_back(word);
    word.clear();
  };
  try {
    errno = 0;
    while ((c = std::getc(list)) != EOF) {
      if (std::isspace(c))
        take_word();
      else
        word.push_back(static_cast<char>(c));
    }
    take_word();  // the last path counts even without a line end after it
  } catch (...) {
    std::fclose(list);
    throw;
  }
  // getc ends at the end of the file or at a failed read; errno holds the
  // reason of a failed one.
  const bool read_error = std::ferror(list) != 0;
  const int reason = errno;
  std::fclose(list);
  if (read_error) throw read_failure(references_file, reason);
  if (names.empty())
    throw BuildFailure("\nERROR: " + references_file +
                       " must contain the names of the files with references.");
}

void Anchor::scan_references() {
  if (names.empty()) read_reference_list();
  reference_count = static_cast<uint32_t>(names.size());

  std::vector<unsigned char> buffer(kReadChunk);
  uint64_t total = 0;
  for (uint32_t i = 0; i < reference_count; ++i) {
    const std::string& path = names[i];
    refuse_folder(path);
    FastaFile fasta(path);
    if (!fasta.is_open()) throw BuildFailure("ERROR: cannot open " + path);
    std::string header;
    if (!fasta.read_header(header) || header.empty())
      throw BuildFailure("\nERROR: No input in the file " + path);
    if (header[0] != '>') throw BuildFailure("\nERROR: " + path + " must be in FASTA format.");
    std::string name;
    std::istringstream(header.substr(1)) >> name;
    if (name.empty())
      throw BuildFailure("\nERROR: " + path + " has no reference name after \">\".");
    uint64_t length = fasta.for_each_sequence_byte(buffer, [](unsigned char) {});
    if (length == 0) throw BuildFailure("\nERROR: " + path + " has no input ");
    total += length;
    if (total > kMaxGenomeLength)
      throw BuildFailure("ERROR: the references hold more than " +
                         std::to_string(kMaxGenomeLength) +
                         " bases, more than the index files can address.");
    ref_names[i] = name;
    ref_lengths.push_back(static_cast<uint32_t>(length));
  }
  // Positions are sampled every STEP bases from the first one on, and the
  // mapper loads no index whose genome is shorter than its step.
  if (total < STEP)
    throw BuildFailure("ERROR: the genome length " + std::to_string(total) +
                       " is shorter than the sampling step " + std::to_string(STEP));
  uint64_t start = 0;
  for (uint32_t length : ref_lengths) {
    ref_starts.push_back(static_cast<uint32_t>(start));
    start += length;
  }
  genome_length = total;
  full_binary_total = 2 * genome_length;
  ta_size = genome_length / 64 + 1;
  full_size = full_binary_total / 64 + 1;
}

void Anchor::read_genome() {
  const std::array<CharCode, 256> codes = char_codes(conversion);
  std::vector<unsigned char> buffer(kReadChunk);
  const uint64_t lmer_mask = mask[kLmerBits];
  max_a_run = 0;
  uint64_t ta = 0, cg = 0, ns = 0, full = 0;
  uint64_t p = 0;
  uint64_t a = 0;

  for (uint32_t u = 0; u < reference_count; ++u) {
    const std::string& path = names[u];
    FastaFile fasta(path);
    if (!fasta.is_open()) throw BuildFailure("can't open " + path + " names[u] reading genome");
    std::string header;
    if (!fasta.read_header(header)) throw BuildFailure("\nERROR: " + path + " has no input ");
    uint64_t count = fasta.for_each_sequence_byte(buffer, [&](unsigned char byte) {
      if (p >= genome_length) throw BuildFailure("ERROR: " + path + " changed while it was read");
      const CharCode& cc = codes[byte];
      ta = (ta << 1) | cc.ta;
      cg = (cg << 1) | cc.cg;
      ns = (ns << 1) | cc.ns;
      full = (full << 2) | cc.code;
      ++base_counts[cc.code];
      if (cc.code == 0) {
        ++a;
      } else {
        if (a >= kMinARun) {
          max_a_run = std::max(max_a_run, a);
          ends_ranges_of_As.push_back(static_cast<uint32_t>(p));
        }
        a = 0;
      }
      if (p >= kMinARun - 1) ++lmer_counts[dense_code(full & lmer_mask)];
      ++p;
      if ((p & 63) == 0) {
        ta_genome[p / 64 - 1] = ta;
        cg_genome[p / 64 - 1] = cg;
        ns_genome[p / 64 - 1] = ns;
      }
      if ((p & 31) == 0) full_genome[p / 32 - 1] = full;
    });
    if (count != ref_lengths[u])
      throw BuildFailure("ERROR: " + path + " changed while it was read");
    log << path << " is preprocessed " << std::endl;
  }

  if (p % 64 != 0) {
    const uint64_t shift = 64 - p % 64;
    ta_genome[p / 64] = ta << shift;
    cg_genome[p / 64] = cg << shift;
    ns_genome[p / 64] = ns << shift;
  }
  if (p % 32 != 0) full_genome[p / 32] = full << (64 - 2 * (p % 32));
  log << "count_bits before shift = " << p << std::endl;
  log << "count_bits after shift = " << 2 * p << std::endl;
  log << "full_binary_total = " << full_binary_total << std::endl;

  // The 12-mers of the last eleven positions run into the A padding.
  for (uint64_t q = p >= kMinARun - 1 ? p - (kMinARun - 1) : 0; q < genome_length; ++q)
    ++lmer_counts[dense_code(get_ta_lmer(2 * q, kLmerBits))];

  // A run that reaches the genome end continues into the padding.
  if (a > 0) {
    max_a_run = std::max(max_a_run, a + kMinARun - 1);
    ends_ranges_of_As.push_back(static_cast<uint32_t>(genome_length));
  }
  log << "Max range of As = " << max_a_run << std::endl;

  // Length bins of the first entry are A lengths shifted right until the
  // longest run fits the 2^24 bins.
  const int width = std::bit_width(max_a_run);
  shift_ht_lengths = width > static_cast<int>(kLmerBits) ? width - kLmerBits : 0;
  log << "shift_ht_lengths = " << shift_ht_lengths << std::endl;
  // Bins above that of the longest run stay empty; they are left out.
  alength_counts.assign((max_a_run >> shift_ht_lengths) + 1, 0);
  log << "Finished reading genome" << std::endl;
}

}  // namespace pekodex

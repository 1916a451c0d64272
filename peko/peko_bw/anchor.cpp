// peko_bw's command line and settings, the loading of one converted index
// with the checks of its files against the ".chr" information file, and the
// lookup tables.
#include "peko/peko_bw/anchor.hpp"

#include "fileguard/file_guard.hpp"
#include "peko/common/number_check.hpp"
#include "peko/common/standard_output.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <set>
#include <sstream>

namespace peko_bw {

namespace {

// A number given to option -letter: one whole number in [low, high], or
// the run stops with the family's words for it, naming `subject` (by
// default "the value of option -<letter>").
int64_t option_number(char letter, const char* text, int64_t low, int64_t high,
                      const char* subject = nullptr) {
  return peko_common::checked_integer(text, low, high, [&] {
    return PekoFailure(subject != nullptr ? peko_common::option_refusal(subject, text, low, high)
                                          : peko_common::option_refusal(letter, text, low, high));
  });
}

// The seed interval is counted in bits, two a base: it must cover whole
// bases and give a logarithm.
constexpr int32_t kMaxLongInterval = 1 << 20;
const char* const kBadLongInterval =
    "ERROR: the interval width (-D) must be an even number of bits from 2 to 1048576";

// Up to `size` bytes of an index file; 0 at its end. A read error ends the
// run with the reason of the failing call, never as the end of the file.
size_t read_chunk(std::FILE* file, const std::string& name, void* buffer, size_t size) {
  const size_t got = std::fread(buffer, 1, size, file);
  if (std::ferror(file)) read_failure(name, errno);
  return got;
}

// Decodes a file of big-endian elements of `width` bytes into dest, at most
// `count` of them, reading to the end of the file in large chunks. A final
// group of bytes shorter than an element gives that element's high-order
// bytes. Returns the number of bytes read.
template <class T>
uint64_t decode_file(std::FILE* file, const std::string& name, T* dest, uint64_t count) {
  constexpr size_t width = sizeof(T);
  // Chunks of 16 MiB at most, and no larger than the part that is used.
  const size_t chunk =
      static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 24, count * width + width));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
  uint64_t stored = 0, total = 0;
  uint64_t partial = 0;
  size_t partial_bytes = 0;
  size_t got;
  while ((got = read_chunk(file, name, buffer.get(), chunk)) > 0) {
    total += got;
    size_t i = 0;
    while (i < got && stored < count) {
      if (partial_bytes == 0 && got - i >= width) {
        uint64_t value = 0;
        for (size_t b = 0; b < width; ++b) value = (value << 8) | buffer[i + b];
        dest[stored++] = static_cast<T>(value);
        i += width;
        continue;
      }
      partial = (partial << 8) | buffer[i++];
      if (++partial_bytes == width) {
        dest[stored++] = static_cast<T>(partial);
        partial = 0;
        partial_bytes = 0;
      }
    }
  }
  if (partial_bytes > 0 && stored < count)
    dest[stored] = static_cast<T>(partial << (8 * (width - partial_bytes)));
  return total;
}

}  // namespace

void read_failure(const std::string& name, int error) {
  throw PekoFailure("ERROR: cannot read " + name + ": " + std::strerror(error));
}

// --- result files

ResultFile::~ResultFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ResultFile::open(const std::string& path) {
  path_ = path;
  file_ = fileguard::open_output_file(path, "w");
  if (file_ == nullptr) throw PekoFailure("Could not open " + path);
}

void ResultFile::write_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0)
    throw PekoFailure("ERROR: cannot write " + path_ + ": " + std::strerror(errno));
}

void ResultFile::close() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0)
    throw PekoFailure("ERROR: cannot write " + path_ + ": " + std::strerror(errno));
}

// --- command line

void usage() {
  std::ostream& o = std::cout;
  o << "\nUSAGE: peko_bw -P <directory-bw-index> -s <input-reads> -o <output> [OPTIONS]\n\nOptions:\n"
    << "\n"
    << "  -P <directory-bw-index>    directory with BWT index\n"
    << " -W                         sets mapping to four PCR-product strands (default: mapping to "
       "two original strands)\n"
    << "  -s <input-reads-file>      file with single reads (or queries)\n"
    << "  -o <output-file>\n"
    << "  -pe                        set Pair-End mapping (if not specified,\n"
       "                          mapping for single reads is done)\n"
    << "  -bs                        set BS-mapping (if not specified,\n"
       "                          normal mapping is done)\n"
    << "  -1 <paired-ends-file1>     mates 1\n"
    << "  -2 <paired-ends-file2>     mates 2\n"
    << "  -i <min>                   min insert\n"
    << "  -a <max>                   max insert\n"
    << "  -A                         singles that are pair2 file,\n"
       "                          that are mapped to an A-rich strand\n"
    << "  -M                         output ambiguous reads/pairs\n"
    << "  -m <non-negative integer>  the number of non-BS-mismatches allowed\n"
    << "  -F <integer 0 or 1>        the number of non-BS-mismatches in the first bits (first "
       "bits are defined with -f), default: 0\n"
    << "  -C                       allow C to T matches (default: don't allow C in a read to map "
       "to T in a genome, count this as a mism)\n"
    << "  -D <integer>\t\t\t     interval width, by which multi-seed is shifted (default 16 "
       "bases)\n"
    << "  -K <integer>              maximum number of multi-seeds considered (default: 10)\n"
    << "Limitations:\n\n"
    << "  a single reference size <= 2^45\n"
    << "  number of references <= 2^18\n"
    << "  space <= (total references sizes)*4.5*8 + 16*(2^24)\n"
    << "\n"
    << "Output Format:\n\n"
    << "  read id <int>           the order of a read/pair in the input file (starts\n"
       "                          with 0)\n"
    << "  read1 <string>          mate 1 as in the input file\n"
    << "  read2 <string>          (pair-end only) mate 2 as in the input file\n"
    << "  reference name <string>\n"
    << "  strand                  (+) if mate 1 is found in forward strand,\n"
       "                          (-) if mate 1 is in reverse strand\n"
    << "  position1 <int>         mate 1 leftmost position in the reference\n"
    << "  position2 <int>         (pair-end only) mate 2 leftmost pos. in the reference\n"
    << "  mism1 <int>             number of mismatches in mate 1, 5' mate\n"
    << "  mism2 <int>             (pair-end only) number of mismatches in mate 2, 3' mate\n";
  o.flush();
}

int Anchor::parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') return -1;
    char letter = arg[1];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc)
        throw PekoFailure(std::string("ERROR: option -") + letter + " needs a value");
      return argv[++i];
    };
    switch (letter) {
      case 's':
      case '1': reads_file = value(); break;
      case '2': reads_file2 = value(); break;
      case 'o': output_file = value(); break;
      case 'P': index_dir = value(); break;
      // A char, not "1": assigning the literal draws a false -Wrestrict from GCC 12 at -O3.
      case 'p': paired = '1'; break;
      // Sizes and counts are not negative; -F is brought to 0 or 1 later.
      case 'i': min_insert = option_number(letter, value(), 0, INT32_MAX); break;
      case 'a': max_insert = option_number(letter, value(), 0, INT32_MAX); break;
      case 'm':
        non_bs_mism = static_cast<int32_t>(
            option_number(letter, value(), 0, INT32_MAX, "the number of mismatches (-m)"));
        break;
      case 'F':
        first_bits_mism =
            static_cast<int32_t>(option_number(letter, value(), INT32_MIN, INT32_MAX));
        break;
      case 'K':
        max_seeds = static_cast<uint64_t>(option_number(letter, value(), 0, INT32_MAX));
        break;
      case 'D':
        long_interval = static_cast<int32_t>(peko_common::checked_integer(
            value(), 2, kMaxLongInterval, [] { return PekoFailure(kBadLongInterval); }));
        break;
      case 'A': a_rich = true; break;
      case 'C': allow_c_to_t = 1; break;
      case 'W': four_strands = true; break;
      case 'h': usage(); break;
      default:
        throw PekoFailure(std::string("ERROR: Invalid char=") + letter + "=this", true, true);
    }
  }
  return 0;
}

namespace {

// The files of one strand's index (id 1: CT, 2: GA) in the -P directory.
std::array<std::string, Anchor::kFileCount> index_file_names(std::string dir, uint16_t id) {
  if (dir.back() != '/') dir += '/';
  const std::string prefix = dir + (id == 1 ? "CT" : "GA");
  return {prefix + ".bwt",         prefix + ".no",  prefix + ".nosqr",      dir + "ta.ta",
          dir + "cg.cg",           prefix + ".ns",  prefix + ".pos_ind",    prefix + ".pos_num_sqr",
          prefix + ".pos_num_occ", prefix + ".chr", prefix + ".bwt_marked", prefix + ".seeds"};
}

}  // namespace

void Anchor::init_params(int64_t L) {
  if (L <= 55) {
    seed_interval = 8;
    seed_interval_log = 2;
  } else if (L <= 200) {
    seed_interval = L <= 75 ? 16 : 32;
    seed_interval_log = L <= 75 ? 3 : 4;
  } else {
    seed_interval = static_cast<uint64_t>(long_interval);
    seed_interval_log = static_cast<uint64_t>(long_interval_log);
  }
  if (first_bits_mism == 1) first_bits_len = L <= 59 ? static_cast<uint64_t>(L) : 32;
}

Anchor::Anchor(int argc, char** argv, uint16_t id) : index_id(id) {
  try {
    int walk = parse_options(argc, argv);
    if (non_bs_mism == 0) max_seeds = 1;
    if (walk == -1) throw PekoFailure("", true);
    if (long_interval % 2 != 0) throw PekoFailure(kBadLongInterval);
    if (max_insert < min_insert)
      throw PekoFailure("ERROR: the max insert (-a) must not be below the min insert (-i)");
    seed_interval = 32;
    seed_interval_log = 4;
    long_interval_log = std::bit_width(static_cast<uint32_t>(long_interval >> 1)) - 1;

    if (reads_file.empty())
      throw PekoFailure("ERROR: file with reads is missing (option -s or -1 or -2)");
    if (paired == "1" && reads_file2.empty())
      throw PekoFailure(
          "ERROR: file with mates 2 is missing for paired-end alignment (option -2).");
    if (output_file.empty()) throw PekoFailure("ERROR: output file is not provided (option -o)");
    if (index_dir.empty()) throw PekoFailure("ERROR: path to BW-index is not provided (option -P)");

    if (first_bits_len > 64) first_bits_len = 64;
    if (static_cast<uint32_t>(first_bits_mism) > 1) first_bits_mism = 1;

    file_names = index_file_names(index_dir, index_id);
    if (index_id == 1) {
      // The results must not empty the reads or an index file of either
      // strand before they are read.
      std::vector<std::string> inputs = {reads_file, reads_file2};
      for (uint16_t id : {uint16_t{1}, uint16_t{2}})
        for (const std::string& name : index_file_names(index_dir, id)) inputs.push_back(name);
      const std::string single_mates = paired == "1" ? output_file + ".single_mates" : "";
      // Nor may the single mates go into the results (a link between the
      // two names): their lines would cut each other's.
      if (auto refusal = fileguard::outputs_refusal({output_file, single_mates}, inputs)) {
        refusal->pop_back();  // the line end that a failure adds
        throw PekoFailure(*refusal);
      }
    }

    for (size_t f = 0; f < kFileCount; ++f) {
      if (index_id != 1 && (f == kTa || f == kCg)) continue;
      files[f] = std::fopen(file_names[f].c_str(), "rb");
      if (files[f] == nullptr) throw PekoFailure("Could not open " + file_names[f]);
      struct stat st;
      if (fstat(fileno(files[f]), &st) != 0) throw PekoFailure("Could not open " + file_names[f]);
      // A folder opens like a file and fails only when read.
      if (S_ISDIR(st.st_mode)) read_failure(file_names[f], EISDIR);
      file_sizes[f] = static_cast<uint64_t>(st.st_size);
    }

    make_mask();
    make_mask_opp();
    input_info();
    check_index();
    read_pos_sqr();
    read_pos_occ();
    read_pos_index();
    read_num_occ();
    read_num_occ_sqr();
    read_seeds();
    read_genome(kNs, ns_genome);
    read_genome(kBwtMarked, bwt_marked);
    if (index_id == 1) {
      read_genome(kTa, ta_genome);
      read_genome(kCg, cg_genome);
    }
    read_bwt_genome();
    base_count.assign(65536, {});
    for (uint32_t v = 0; v < 65536; ++v)
      for (int k = 0; k < 8; ++k) ++base_count[v][(v >> (2 * k)) & 3];
    // The files must be of one build before a read is mapped on them.
    check_counts();
    check_sampled_positions();
    if (index_id == 1)
      check_planes(*this);
    else
      check_walks(nullptr);
    for (auto& f : files) {
      if (f != nullptr) std::fclose(f);
      f = nullptr;
    }
  } catch (...) {
    space_release();
    throw;
  }
}

Anchor::~Anchor() { space_release(); }

void Anchor::open_results() {
  out_results.open(output_file);
  if (paired == "1") out_single_mates.open(output_file + ".single_mates");
}

void Anchor::space_release() {
  for (auto& f : files) {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
  std::vector<uint64_t>().swap(bwt_genome);
  for (auto& counts : num_occ) std::vector<uint16_t>().swap(counts);
  std::vector<std::array<uint32_t, 4>>().swap(num_occ_sqr);
  std::vector<uint64_t>().swap(ns_genome);
  std::vector<uint64_t>().swap(bwt_marked);
  std::vector<uint32_t>().swap(pos_indices);
  std::vector<uint16_t>().swap(pos_num_occ);
  std::vector<uint32_t>().swap(pos_num_sqr);
  if (seed_bytes != nullptr) munmap(const_cast<unsigned char*>(seed_bytes), seed_map_size);
  seed_bytes = nullptr;
  std::vector<uint64_t>().swap(ta_genome);
  std::vector<uint64_t>().swap(cg_genome);
  std::vector<bool>().swap(sampled_ns);
  std::vector<std::array<uint16_t, 4>>().swap(base_count);
}

// --- loading

void Anchor::make_mask() {
  for (int k = 0; k < 64; ++k) mask[k] = (uint64_t{1} << k) - 1;
  mask[64] = ~uint64_t{0};
}

void Anchor::make_mask_opp() {
  for (int k = 0; k < 64; ++k) {
    one_bit[k] = uint64_t{1} << k;
    one_bit_off[k] = ~one_bit[k];
  }
}

void Anchor::input_info() {
  const std::string& name = file_names[kChr];
  std::string text;
  {
    std::vector<char> buffer(4096);
    size_t got;
    while ((got = read_chunk(files[kChr], name, buffer.data(), buffer.size())) > 0)
      text.append(buffer.data(), got);
  }
  std::istringstream in(text);
  auto bad = [&](const std::string& what) {
    return PekoFailure("\nERROR: the index information file " + name + " is damaged: " + what);
  };
  // Every number is one whole decimal number from 0 to its limit; a
  // negative number or a word where a number is due is refused.
  auto number = [&](const char* what, int64_t limit) {
    std::string word;
    if (!(in >> word)) throw bad(std::string("no number for ") + what);
    return static_cast<uint64_t>(peko_common::checked_integer(word, 0, limit, [&] {
      return bad(std::string(what) + " is not a whole number from 0 to " + std::to_string(limit));
    }));
  };
  const int64_t u32max = UINT32_MAX;
  const int64_t any = INT64_MAX;
  genome_len = number("the genome length", any);
  ta_size = number("the plane size", any);
  full_binary_total = number("the binary total", any);
  bwt_words = number("the BWT size", any);
  num_chrom = static_cast<uint32_t>(number("the number of references", 1u << 18));
  for (auto& total : base_totals) total = number("a base count", u32max);
  primary_row = number("the primary row", any);
  STEP = number("the sampling step", any);
  num_marked = static_cast<uint32_t>(number("the number of sampled rows", u32max));
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < num_chrom; ++i) {
    uint32_t index = static_cast<uint32_t>(number("a reference index", u32max));
    std::string chrom;
    if (!(in >> chrom)) throw bad("a reference name is missing");
    if (index >= num_chrom || !seen.insert(index).second)
      throw bad("reference indexes do not run from 0");
    chrom_names[index] = chrom;
  }
  for (uint32_t i = 0; i < num_chrom; ++i) {
    std::string path;
    if (!(in >> path)) throw bad("a reference path is missing");
    chrom_files.push_back(path);
  }
  for (uint32_t i = 0; i < num_chrom; ++i)
    chrom_sizes.push_back(number("a reference length", u32max));
  for (uint32_t i = 0; i < num_chrom; ++i)
    chrom_starts.push_back(number("a reference start", u32max));
  char_start[0] = 1;
  for (int c = 0; c < 4; ++c) char_start[c + 1] = char_start[c] + base_totals[c];
  primary_block = primary_row >> block_log;
}

// The relations that the ".chr" figures keep among themselves, and the
// size each file must have for them; an index that breaks one is refused
// before anything is read into memory.
void Anchor::check_index() {
  const std::string& chr = file_names[kChr];
  auto bad = [&](const std::string& what) {
    throw PekoFailure("\nERROR: the index information file " + chr + " is damaged: " + what);
  };
  // Row numbers and text positions travel as 32-bit values in the files.
  if (genome_len == 0 || genome_len >= UINT32_MAX) bad("the genome length is 0 or too large");
  if (ta_size != genome_len / 64 + 1) bad("the plane size does not fit the genome length");
  if (bwt_words != 2 * genome_len / 64 + 1) bad("the BWT size does not fit the genome length");
  if (full_binary_total != 2 * genome_len) bad("the binary total does not fit the genome length");
  if (char_start[4] != genome_len + 1) bad("the base counts do not add up to the genome length");
  if (primary_row == 0 || primary_row > genome_len) bad("the primary row lies outside the BWT");
  // pekodex samples with a step of 1 to 32.
  if (STEP == 0 || STEP > genome_len || STEP > 32) bad("the sampling step is out of range");
  if (num_marked == 0 || num_marked > genome_len) bad("the number of sampled rows is out of range");
  if (STEP == 1 && num_marked != genome_len) bad("a step of 1 must sample every row");
  if (num_marked != (genome_len - 1) / step_span() + 1)
    bad("the number of sampled rows does not fit the sampling step");
  if (num_chrom == 0) bad("it names no reference");
  uint64_t expected_start = 0;
  for (uint32_t i = 0; i < num_chrom; ++i) {
    if (chrom_starts[i] != expected_start) bad("the reference starts do not follow their lengths");
    expected_start += chrom_sizes[i];
  }
  if (expected_start != genome_len) bad("the reference lengths do not add up to the genome length");

  // Every file has the size that these figures give it: a file of another
  // size was written for another genome. The messages of the files a
  // short size has always been reported for stay theirs.
  auto need = [&](FileId f, uint64_t bytes, const std::string& short_message) {
    if (files[f] == nullptr || file_sizes[f] == bytes) return;
    if (file_sizes[f] < bytes && !short_message.empty()) throw PekoFailure(short_message);
    throw PekoFailure("\nERROR: Unexpected size of " + file_names[f] + ": " +
                      std::to_string(file_sizes[f]) + " bytes, " + std::to_string(bytes) +
                      " expected");
  };
  // The BWT and the row planes end with one zero word after their rows;
  // the planes are written as 32-bit words, one bit per row.
  need(kSeeds, pop_size * 8, "\nERROR: Unexpected size of seeds file");
  need(kPosNumSqr, 4 * nsb(), "\nERROR: Unexpected size of positions' sqr occ file");
  need(kPosNumOcc, 2 * ta_size, "\nERROR: Unexpected size of positions' keys file");
  need(kNosqr, 16 * nsb(), "\nERROR: Unexpected size of positions' keys file");
  need(kBwt, 8 * (bwt_words + 1), "");
  need(kNo, 8 * ta_size, "");
  need(kNs, 4 * (bwt_words + 1), "");
  need(kBwtMarked, 4 * (bwt_words + 1), "");
  need(kPosInd, 4 * uint64_t{num_marked}, "");
  need(kTa, 8 * ta_size, "");
  need(kCg, 8 * ta_size, "");
}

void Anchor::read_pos_sqr() {
  pos_num_sqr.assign(nsb(), 0);
  decode_file(files[kPosNumSqr], file_names[kPosNumSqr], pos_num_sqr.data(), nsb());
  if (pos_num_sqr.back() != num_marked)
    throw PekoFailure("\nERROR: " + file_names[kPosNumSqr] +
                      " does not agree with the number of sampled rows of " + file_names[kChr]);
}

void Anchor::read_pos_occ() {
  pos_num_occ.assign(ta_size, 0);
  decode_file(files[kPosNumOcc], file_names[kPosNumOcc], pos_num_occ.data(), ta_size);
}

void Anchor::read_pos_index() {
  pos_indices.assign(num_marked, 0);
  decode_file(files[kPosInd], file_names[kPosInd], pos_indices.data(), num_marked);
  for (uint32_t p : pos_indices)
    if (p >= genome_len)
      throw PekoFailure("\nERROR: " + file_names[kPosInd] + " holds a position outside the genome");
}

void Anchor::read_num_occ() {
  std::vector<uint16_t> flat(4 * ta_size, 0);
  decode_file(files[kNo], file_names[kNo], flat.data(), flat.size());
  for (int c = 0; c < 4; ++c) {
    num_occ[c].assign(ta_size, 0);
    for (uint64_t b = 0; b < ta_size; ++b) num_occ[c][b] = flat[4 * b + c];
  }
}

void Anchor::read_num_occ_sqr() {
  std::vector<uint32_t> flat(4 * nsb(), 0);
  decode_file(files[kNosqr], file_names[kNosqr], flat.data(), flat.size());
  num_occ_sqr.assign(nsb(), {});
  for (uint64_t s = 0; s < nsb(); ++s)
    for (int c = 0; c < 4; ++c) num_occ_sqr[s][c] = flat[4 * s + c];
  // The last super-block counts the whole BWT: the base counts of ".chr".
  for (int c = 0; c < 4; ++c)
    if (num_occ_sqr.back()[c] != base_totals[c])
      throw PekoFailure("\nERROR: " + file_names[kNosqr] +
                        " does not agree with the base counts of " + file_names[kChr]);
}

// The 128 MiB seed table is mapped rather than copied: a run touches only
// the entries of its reads' seeds, and both indexes share the page cache.
void Anchor::read_seeds() {
  void* map = mmap(nullptr, pop_size * 8, PROT_READ, MAP_PRIVATE, fileno(files[kSeeds]), 0);
  if (map == MAP_FAILED)
    throw PekoFailure("ERROR: cannot read " + file_names[kSeeds] + ": " + std::strerror(errno));
  seed_bytes = static_cast<const unsigned char*>(map);
  seed_map_size = pop_size * 8;
}

void Anchor::damaged_seed_table() const {
  throw PekoFailure("\nERROR: " + file_names[kSeeds] + " holds a row outside the BWT");
}

void Anchor::read_genome(size_t file, std::vector<uint64_t>& dest) {
  dest.assign(ta_size, 0);
  decode_file(files[file], file_names[file], dest.data(), ta_size);
}

void Anchor::read_bwt_genome() {
  bwt_genome.assign(bwt_words + 1, 0);
  decode_file(files[kBwt], file_names[kBwt], bwt_genome.data(), bwt_words + 1);
}

// --- the program

void check_standard_output() {
  if (std::cout) return;
  const int error = errno != 0 ? errno : EIO;
  throw PekoFailure("ERROR: cannot write standard output: " + std::string(std::strerror(error)),
                    false, true);
}

namespace {

// The last of the run's output: standard output is flushed and closed and
// checked as the result files are.
void close_standard_output() {
  std::cout.flush();
  check_standard_output();
  if (std::fclose(stdout) != 0)
    throw PekoFailure("ERROR: cannot write standard output: " + std::string(std::strerror(errno)),
                      false, true);
}

}  // namespace

int run_peko_bw(int argc, char** argv) {
  peko_common::hold_closed_standard_output();
  try {
    if (argc < 6) {
      usage();
      close_standard_output();
      return 0;
    }
    Anchor index1(argc, argv, 1);
    Anchor index2(argc, argv, 2);
    check_index_pair(index1, index2);
    map_reads(index1, index2);
    index1.out_results.close();
    index1.out_single_mates.close();
    std::cout << "map_reads is done" << std::endl;
    close_standard_output();
    return 0;
  } catch (const PekoFailure& failure) {
    std::cout.flush();
    // A failed run leaves no result file that could pass for complete.
    fileguard::remove_created_files();
    if (failure.to_stderr) {
      std::cerr << failure.what() << std::endl;
    } else if (failure.what()[0] != '\0') {
      std::cout << failure.what() << std::endl;
    }
    if (failure.show_usage) usage();
    return 1;
  } catch (const std::bad_alloc&) {
    fileguard::remove_created_files();
    std::cout << "ERROR: out of memory" << std::endl;
    return 1;
  }
}

}  // namespace peko_bw

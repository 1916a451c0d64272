// The seed table: the BWT row interval of every 12-mer, found by an exact
// backward search over the BWT and the counts that the run has just
// written, read back from their files.
#include "peko/pekodex/anchor.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace pekodex {

namespace {

// A read of a file of this run that failed, not one that met the end of
// the file: the build ends with the reason the failed read left in errno.
void check_read(const std::ifstream& in, const IndexOutput& file) {
  if (in.bad())
    throw BuildFailure("ERROR: cannot read " + file.path() + ": " +
                       std::strerror(errno != 0 ? errno : EIO));
}

// Up to `bytes` bytes from the start of a file written by this run.
std::vector<unsigned char> read_index_file(const IndexOutput& file, uint64_t bytes) {
  std::ifstream in(file.written_path(), std::ios::binary);
  if (!in) throw BuildFailure("ERROR: cannot open " + file.path());
  std::vector<unsigned char> data(bytes);
  errno = 0;
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  check_read(in, file);
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

void require_size(const std::string& path, uint64_t got, uint64_t expected) {
  if (got < expected)
    throw BuildFailure("ERROR: " + path + " holds " + std::to_string(got) + " bytes, " +
                       std::to_string(expected) + " expected");
}

// Reads `entries` entries of four big-endian counts from a count file of
// this run, after reporting how many bytes it holds.
template <class Count>
void read_count_entries(const IndexOutput& file, uint64_t entries, const char* label,
                        std::ostream& log, std::vector<std::array<Count, 4>>& counts) {
  const uint64_t bytes = entries * 4 * sizeof(Count);
  const std::vector<unsigned char> data = read_index_file(file, bytes);
  log << label << data.size() << std::endl;
  require_size(file.path(), data.size(), bytes);
  counts.assign(entries, {0, 0, 0, 0});
  for (uint64_t i = 0; i < entries; ++i)
    for (size_t c = 0; c < 4; ++c) {
      const unsigned char* at = &data[(4 * i + c) * sizeof(Count)];
      counts[i][c] = static_cast<Count>(sizeof(Count) == 2 ? char_to_usi(at) : char_to_ui(at));
    }
}

}  // namespace

void Anchor::read_num_occ_sqr(std::vector<std::array<uint32_t, 4>>& num_occ_sqr) {
  const uint64_t entries = (ta_size * kBlockRows + kSuperblockRows - 1) / kSuperblockRows;
  read_count_entries(nosqr_out, entries, "total bytes for num_occ_sqr = ", log, num_occ_sqr);
}

void Anchor::read_num_occ(std::vector<std::array<uint16_t, 4>>& counts) {
  read_count_entries(no_out, ta_size, "total bytes for num_occ = ", log, counts);
}

void Anchor::read_bwt_genome() {
  const uint64_t words = full_size + 1;
  bwt_genome.assign(words, 0);
  std::vector<unsigned char> chunk(524288);
  uint64_t stored = 0;
  while (stored < words) {
    errno = 0;
    bwt_in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    check_read(bwt_in, bwt_out);
    const uint64_t got = static_cast<uint64_t>(bwt_in.gcount());
    if (got == 0) break;
    for (uint64_t i = 0; i + 8 <= got && stored < words; i += 8)
      bwt_genome[stored++] = char_to_uli(&chunk[i]);
  }
  require_size(bwt_out.path(), stored * 8, words * 8);
  log << "finished reading bwt" << std::endl;
}

std::array<uint64_t, 4> Anchor::Occ(uint64_t r,
                                    const std::vector<std::array<uint32_t, 4>>& num_occ_sqr) const {
  const uint64_t s = r / kSuperblockRows;
  if (s >= num_occ_sqr.size())
    throw BuildFailure("ERROR block_ind_sqr in Occ = " + std::to_string(s) +
                       " > num_occ_sqr.size = " + std::to_string(num_occ_sqr.size()) +
                       ", sp = " + std::to_string(r));
  std::array<uint64_t, 4> counts{};
  if (s != 0)
    for (int c = 0; c < 4; ++c) counts[c] = num_occ_sqr[s - 1][c];
  const uint64_t b = r / kBlockRows;
  if (b >= num_occ.size())
    throw BuildFailure("ERROR bl_ind in Occ = " + std::to_string(b) + " > num_occ.size ");
  if (b % kBlockRows != 0)
    for (int c = 0; c < 4; ++c) counts[c] += num_occ[b - 1][c];
  const uint64_t w = r / 32;
  if (w >= full_size)
    throw BuildFailure("ERROR: get_bwt_lmer cur_byte is >= full_size " + std::to_string(w));
  // Keep the rows from the word's first row through r; the codes shifted
  // in from above are A and do not count.
  const uint64_t shift = 64 - 2 * ((r % 32) + 1);
  uint32_t packed = get_bwt_lmer(bwt_genome[w] >> shift);
  if (r % kBlockRows >= 32) packed += get_bwt_lmer(bwt_genome[w - 1]);
  for (int c = 0; c < 4; ++c) counts[c] += (packed >> (8 * c)) & 0xFF;
  counts[0] -= shift / 2;
  // The primary row holds a 0 that is no A.
  if (b == primary_block && r >= primary_row) counts[0] -= 1;
  return counts;
}

template <class Emit>
void Anchor::extend_interval(uint32_t sp, uint32_t ep,
                             const std::vector<std::array<uint32_t, 4>>& num_occ_sqr,
                             Emit&& emit) const {
  if (ep < sp) {
    for (int x = 0; x < 4; ++x) emit(x, sp, ep);
    return;
  }
  const std::array<uint64_t, 4> before = Occ(sp - 1, num_occ_sqr);
  const std::array<uint64_t, 4> through = Occ(ep, num_occ_sqr);
  for (int x = 0; x < 4; ++x)
    emit(x, static_cast<uint32_t>(base_counts[x] + before[x]),
         static_cast<uint32_t>(base_counts[x] + through[x] - 1));
}

void Anchor::precalculate_seeds() {
  bwt_out.close();
  nosqr_out.close();
  no_out.close();
  LargeVector<uint64_t>().swap(ns_genome);
  LargeVector<uint64_t>().swap(full_genome);
  LargeVector<uint32_t>().swap(bucket_indices);

  std::vector<std::array<uint32_t, 4>> num_occ_sqr;
  read_num_occ_sqr(num_occ_sqr);
  num_occ.clear();
  read_num_occ(num_occ);

  log << "ta_size = " << ta_size << ", binary total =  " << genome_length << ", C: " << std::endl;
  for (int c = 0; c < 4; ++c) log << base_counts[c] << std::endl;
  std::vector<uint32_t> starts{1};
  for (int c = 0; c < 4; ++c) starts.push_back(starts.back() + base_counts[c]);
  base_counts = starts;
  primary_block = primary_row / kBlockRows;

  bwt_in.open(bwt_out.written_path(), std::ios::binary);
  if (!bwt_in) throw BuildFailure("ERROR: cannot open " + bwt_out.path());
  read_bwt_genome();
  log << "bwt is read" << std::endl;

  // The backward search of every 12-mer runs level by level: the intervals
  // of all k-mers (the last k bases of a 12-mer, indexed by their code)
  // give those of all (k + 1)-mers, each interval extended by its four
  // possible bases at once, so that every k-mer is searched once instead of
  // once per 12-mer that ends with it. An empty interval is passed down
  // unchanged, as a search stops at its first empty step.
  const int bases = static_cast<int>(kLmerBits / 2);
  LargeVector<uint32_t> level(8);  // sp and ep of every code
  for (int x = 0; x < 4; ++x) {
    level[2 * x] = base_counts[x];
    level[2 * x + 1] = base_counts[x + 1] - 1;
  }
  for (int k = 1; k < bases - 1; ++k) {
    const uint64_t codes = uint64_t{1} << (2 * k);
    LargeVector<uint32_t> next(8 * codes);
    for (uint64_t code = 0; code < codes; ++code)
      extend_interval(level[2 * code], level[2 * code + 1], num_occ_sqr,
                      [&](int x, uint32_t sp, uint32_t ep) {
                        next[2 * (code + (static_cast<uint64_t>(x) << (2 * k)))] = sp;
                        next[2 * (code + (static_cast<uint64_t>(x) << (2 * k))) + 1] = ep;
                      });
    level.swap(next);
  }
  // The first base of a 12-mer is its code's highest digit: the table is
  // written a first base at a time, each pass extending every 11-mer.
  const uint64_t codes = uint64_t{1} << (2 * (bases - 1));
  for (int first = 0; first < 4; ++first)
    for (uint64_t code = 0; code < codes; ++code)
      extend_interval(level[2 * code], level[2 * code + 1], num_occ_sqr,
                      [&](int x, uint32_t sp, uint32_t ep) {
                        if (x != first) return;
                        seeds_out.put_u32(sp);
                        seeds_out.put_u32(ep);
                      });
  bwt_in.close();
  seeds_out.close();
}

}  // namespace pekodex

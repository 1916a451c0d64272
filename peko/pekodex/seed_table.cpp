// The seed table: the BWT row interval of every 12-mer, found by an exact
// backward search over the BWT and the counts that the run has just
// written, read back from their files.
#include "peko/pekodex/anchor.hpp"

#include <fstream>
#include <iostream>

namespace pekodex {

namespace {

// Up to `bytes` bytes from the start of a file written by this run.
std::vector<unsigned char> read_index_file(const std::string& path, uint64_t bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildFailure("ERROR: cannot open " + path);
  std::vector<unsigned char> data(bytes);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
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
void read_count_entries(const std::string& path, uint64_t entries, const char* label,
                        std::ostream& log, std::vector<std::array<Count, 4>>& counts) {
  const uint64_t bytes = entries * 4 * sizeof(Count);
  const std::vector<unsigned char> data = read_index_file(path, bytes);
  log << label << data.size() << std::endl;
  require_size(path, data.size(), bytes);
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
  read_count_entries(output_path(".nosqr"), entries, "total bytes for num_occ_sqr = ", log,
                     num_occ_sqr);
}

void Anchor::read_num_occ(std::vector<std::array<uint16_t, 4>>& counts) {
  read_count_entries(output_path(".no"), ta_size, "total bytes for num_occ = ", log, counts);
}

void Anchor::read_bwt_genome() {
  const uint64_t words = full_size + 1;
  bwt_genome.assign(words, 0);
  std::vector<unsigned char> chunk(524288);
  uint64_t stored = 0;
  while (stored < words) {
    bwt_in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const uint64_t got = static_cast<uint64_t>(bwt_in.gcount());
    if (got == 0) break;
    for (uint64_t i = 0; i + 8 <= got && stored < words; i += 8)
      bwt_genome[stored++] = char_to_uli(&chunk[i]);
  }
  require_size(output_path(".bwt"), stored * 8, words * 8);
  log << "finished reading bwt" << std::endl;
}

uint64_t Anchor::get_bwt_lmer(uint64_t word, uint64_t c) const {
  return count_table[word & 0xFFFF][c] + count_table[(word >> 16) & 0xFFFF][c] +
         count_table[(word >> 32) & 0xFFFF][c] + count_table[word >> 48][c];
}

uint64_t Anchor::Occ(uint64_t c, uint64_t r,
                     const std::vector<std::array<uint32_t, 4>>& num_occ_sqr) const {
  const uint64_t s = r / kSuperblockRows;
  if (s >= num_occ_sqr.size())
    throw BuildFailure("ERROR block_ind_sqr in Occ = " + std::to_string(s) +
                       " > num_occ_sqr.size = " + std::to_string(num_occ_sqr.size()) +
                       ", sp = " + std::to_string(r));
  uint64_t count = s == 0 ? 0 : num_occ_sqr[s - 1][c];
  const uint64_t b = r / kBlockRows;
  if (b >= num_occ.size())
    throw BuildFailure("ERROR bl_ind in Occ = " + std::to_string(b) + " > num_occ.size ");
  if (b % kBlockRows != 0) count += num_occ[b - 1][c];
  const uint64_t w = r / 32;
  if (w >= full_size)
    throw BuildFailure("ERROR: get_bwt_lmer cur_byte is >= full_size " + std::to_string(w));
  // Keep the rows from the word's first row through r; the codes shifted
  // in from above are A and do not count.
  const uint64_t shift = 64 - 2 * ((r % 32) + 1);
  count += get_bwt_lmer(bwt_genome[w] >> shift, c);
  if (c == 0) count -= shift / 2;
  if (r % kBlockRows >= 32) count += get_bwt_lmer(bwt_genome[w - 1], c);
  // The primary row holds a 0 that is no A.
  if (c == 0 && b == primary_block && r >= primary_row) count -= 1;
  return count;
}

bool Anchor::extend_match(uint32_t code, int from_base, int to_base, uint64_t& sp,
                          uint64_t& ep,
                          const std::vector<std::array<uint32_t, 4>>& num_occ_sqr) const {
  for (int i = from_base; i < to_base; ++i) {
    const uint64_t x = (code >> (2 * i)) & 3;
    if (i == 0) {
      sp = base_counts[x];
      ep = base_counts[x + 1] - 1;
    } else {
      const uint64_t next_sp = base_counts[x] + Occ(x, sp - 1, num_occ_sqr);
      const uint64_t next_ep = base_counts[x] + Occ(x, ep, num_occ_sqr) - 1;
      sp = next_sp;
      ep = next_ep;
    }
    if (ep < sp) return false;
  }
  return true;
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

  log << "ta_size = " << ta_size << ", binary total =  " << genome_length << ", C: "
      << std::endl;
  for (int c = 0; c < 4; ++c) log << base_counts[c] << std::endl;
  std::vector<uint32_t> starts{1};
  for (int c = 0; c < 4; ++c) starts.push_back(starts.back() + base_counts[c]);
  base_counts = starts;
  primary_block = primary_row / kBlockRows;

  const std::string bwt_path = output_path(".bwt");
  bwt_in.open(bwt_path, std::ios::binary);
  if (!bwt_in) throw BuildFailure("ERROR: cannot open " + bwt_path);
  read_bwt_genome();
  log << "bwt is read" << std::endl;

  // The 12-mers that share their last eight bases share the first eight
  // steps of the search: take those from a table, then finish each 12-mer.
  struct Partial {
    uint64_t sp, ep;
    bool open;
  };
  constexpr int kTableBases = 8;
  std::vector<Partial> partial(uint64_t{1} << (2 * kTableBases));
  for (uint32_t s = 0; s < partial.size(); ++s) {
    Partial& entry = partial[s];
    entry.open = extend_match(s, 0, kTableBases, entry.sp, entry.ep, num_occ_sqr);
  }
  const int bases = static_cast<int>(kLmerBits / 2);
  for (uint32_t code = 0; code < kLmerCodes; ++code) {
    const Partial& entry = partial[code & (partial.size() - 1)];
    uint64_t sp = entry.sp, ep = entry.ep;
    if (entry.open) extend_match(code, kTableBases, bases, sp, ep, num_occ_sqr);
    seeds_out.put_u32(static_cast<uint32_t>(sp));
    seeds_out.put_u32(static_cast<uint32_t>(ep));
  }
  bwt_in.close();
  seeds_out.close();
}

}  // namespace pekodex

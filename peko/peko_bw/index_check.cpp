// The files of a loaded index belong to one build. pekodex writes every
// file of a conversion from one genome, and a directory can still hold files
// of two builds: a build stopped while it gave its files their names, a file
// copied in from another index, a "CT" and a "GA" index built from different
// references. Each file's size already follows from ".chr"; the checks here
// compare what two files both tell: the counts of ".no", ".nosqr",
// ".pos_num_occ" and ".pos_num_sqr" against the rows of ".bwt" and
// ".bwt_marked" they count, ".pos_ind" against the sampling step, walks
// through the BWT from sampled rows spread over it against the sampled
// positions, the seed table and the genome planes, the base counts against
// the planes, and the N flags of the two conversions against each other.
// Every check is linear in the size of the files or bounded, so loading
// stays dominated by reading.
#include <algorithm>
#include <bit>
#include <vector>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

namespace {

// The walks: at most this many, from sampled rows spread evenly over the
// BWT, each as long as a seed (so that it reads one 12-mer) or as the
// distance between two sampled positions (at most 32), whichever is longer.
// Every kSeedCheckEvery-th walk looks its 12-mer up in the seed table, a
// page of the mapped table each.
constexpr uint64_t kMostWalks = 1024;
constexpr uint64_t kSeedCheckEvery = 16;

constexpr uint64_t kLowBits = 0x5555555555555555ull;

// Adds the codes of the first `rows` rows (1..32) of a BWT word to counts.
void add_codes(uint64_t word, uint64_t rows, std::array<uint64_t, 4>& counts) {
  const uint64_t used = rows == 32 ? ~uint64_t{0} : ~(~uint64_t{0} >> (2 * rows));
  const uint64_t high = (word >> 1) & kLowBits & used;
  const uint64_t low = word & kLowBits & used;
  const auto t = static_cast<uint64_t>(std::popcount(high & low));
  const auto g = static_cast<uint64_t>(std::popcount(high & ~low));
  const auto c = static_cast<uint64_t>(std::popcount(low & ~high));
  counts[3] += t;
  counts[2] += g;
  counts[1] += c;
  counts[0] += rows - t - g - c;
}

bool bit_at(const std::vector<uint64_t>& plane, uint64_t i) {
  return (plane[i >> 6] >> (63 - (i & 63))) & 1;
}

// The converted code of genome position q under conversion id (1: C read
// as T, 2: G read as A), from the planes of the genome before conversion;
// a non-base reads as A in both.
uint64_t converted_code(const Anchor& planes, uint64_t q, uint16_t id) {
  const bool ta = bit_at(planes.ta_genome, q);
  const bool cg = bit_at(planes.cg_genome, q);
  if (id == 1) return ta ? 3 : cg ? 2 : 0;
  return ta ? (cg ? 1 : 3) : 0;
}

uint64_t set_bits(const std::vector<uint64_t>& plane) {
  uint64_t n = 0;
  for (uint64_t word : plane) n += static_cast<uint64_t>(std::popcount(word));
  return n;
}

}  // namespace

void Anchor::disagree(const std::string& file, const std::string& with) const {
  throw PekoFailure("\nERROR: " + file + " does not agree with " + with);
}

void Anchor::check_counts() const {
  // The sentinel's place, the primary row of ".chr", holds code 0, which
  // no count includes.
  if (get_bwt_char(&primary_row) != 0) disagree(file_names[kBwt], file_names[kChr]);
  const std::string rows = file_names[kBwt] + " and " + file_names[kChr];
  std::array<uint64_t, 4> in_superblock{}, total{};
  uint64_t marked_in_superblock = 0, marked_total = 0;
  for (uint64_t b = 0; b < ta_size; ++b) {
    if ((b & 63) == 0) {
      in_superblock = {};
      marked_in_superblock = 0;
    }
    for (uint64_t w = 2 * b; w < 2 * b + 2 && 32 * w <= genome_len; ++w)
      add_codes(bwt_genome[w], std::min<uint64_t>(32, genome_len + 1 - 32 * w), in_superblock);
    if (b == primary_block) --in_superblock[0];
    marked_in_superblock += static_cast<uint64_t>(std::popcount(bwt_marked[b]));
    for (int c = 0; c < 4; ++c)
      if (num_occ[c][b] != in_superblock[c]) disagree(file_names[kNo], rows);
    if (pos_num_occ[b] != marked_in_superblock)
      disagree(file_names[kPosNumOcc], file_names[kBwtMarked]);
    if ((b & 63) != 63 && b + 1 != ta_size) continue;
    const uint64_t s = b >> 6;
    for (int c = 0; c < 4; ++c) {
      total[c] += in_superblock[c];
      if (num_occ_sqr[s][c] != total[c]) disagree(file_names[kNosqr], rows);
    }
    marked_total += marked_in_superblock;
    if (pos_num_sqr[s] != marked_total) disagree(file_names[kPosNumSqr], file_names[kBwtMarked]);
  }
}

void Anchor::check_sampled_positions() {
  // The sampled positions are the multiples of the step below the genome
  // length, each once; the row of position 0 is among the sampled rows and
  // the sentinel's row is not. The scan runs through the sampled rows in
  // row order, the order of ".pos_ind", and notes each one's N flag by its
  // position for the comparison with the other conversion.
  const uint64_t span = step_span();
  std::vector<bool> seen(num_marked, false);
  sampled_ns.assign(num_marked, false);
  uint64_t k = 0;
  for (uint64_t w = 0; w < ta_size; ++w) {
    // The first row of a word is its highest bit.
    for (uint64_t bits = bwt_marked[w]; bits != 0;) {
      const auto bit = static_cast<uint64_t>(std::countl_zero(bits));
      bits &= ~(uint64_t{1} << (63 - bit));
      const uint64_t row = 64 * w + bit;
      if (k >= num_marked || row == 0 || row > genome_len)
        disagree(file_names[kBwtMarked], file_names[kChr]);
      const uint64_t p = pos_indices[k++];
      if (p % span != 0 || p / span >= num_marked || seen[p / span] ||
          (p == 0) != (row == primary_row))
        disagree(file_names[kPosInd], file_names[kChr]);
      seen[p / span] = true;
      sampled_ns[p / span] = get_ns_lmer(row) != 0;
    }
  }
}

void Anchor::check_walks(const Anchor* planes) const {
  const uint64_t span = step_span();
  const uint64_t length = std::max(table_seed_len, span);
  const std::string planes_names =
      planes != nullptr ? planes->file_names[kTa] + " and " + planes->file_names[kCg] : "";
  const uint64_t walks = std::min<uint64_t>(kMostWalks, num_marked);
  uint64_t row = 0;
  for (uint64_t i = 0; i < walks; ++i) {
    // The first sampled row at or after an even share of the BWT.
    row = std::max(row + 1, 1 + i * genome_len / walks);
    uint64_t w = row >> 6;
    if (w >= ta_size) break;
    uint64_t bits = bwt_marked[w] & (~uint64_t{0} >> (row & 63));
    while (bits == 0 && ++w < ta_size) bits = bwt_marked[w];
    if (bits == 0) break;
    row = 64 * w + static_cast<uint64_t>(std::countl_zero(bits));
    if (row > genome_len) break;
    const uint64_t rank = pos_Occ(row);
    if (rank == 0 || rank > num_marked) disagree(file_names[kPosNumOcc], file_names[kBwtMarked]);
    const uint64_t p = pos_indices[rank - 1];

    // Each step goes from the row of position q + 1 to that of q, reading
    // the code of q on the way.
    uint64_t r = row, seed = 0, seed_row = 0;
    const uint64_t steps = std::min(length, p);
    for (uint64_t j = 1; j <= steps; ++j) {
      const uint64_t q = p - j;
      const uint64_t c = get_bwt_char(&r);
      if (planes != nullptr && c != converted_code(*planes, q, index_id))
        disagree(file_names[kBwt], planes_names);
      lf_map(r);
      const bool sampled = get_marked_char(&r) != 0;
      if (sampled != (q % span == 0)) disagree(file_names[kBwtMarked], file_names[kBwt]);
      if (sampled && pos_indices[pos_Occ(r) - 1] != q)
        disagree(file_names[kPosInd], file_names[kBwt]);
      if (j <= table_seed_len) {
        seed |= c << (2 * (j - 1));
        seed_row = r;
      }
    }
    if (steps < table_seed_len || i % kSeedCheckEvery != 0) continue;
    // The seed table holds the range of the 12-mer just read, which a
    // backward search finds again and which holds the row reached.
    uint64_t sp, ep;
    retreive_seed(seed, sp, ep);
    const uint64_t last_base = seed & 3;
    uint64_t first = char_start[last_base], last = char_start[last_base + 1] - 1;
    for (uint64_t k = 1; k < table_seed_len && first <= last; ++k)
      step((seed >> (2 * k)) & 3, first, last);
    if (sp != first || ep != last || seed_row < first || seed_row > last)
      disagree(file_names[kSeeds], file_names[kBwt]);
  }
}

void Anchor::check_planes(const Anchor& planes) const {
  // The base counts of ".chr" are those of the planes' genome converted.
  const uint64_t ta = set_bits(planes.ta_genome);
  uint64_t cg_only = 0, both = 0;
  for (uint64_t w = 0; w < planes.ta_size; ++w) {
    cg_only += static_cast<uint64_t>(std::popcount(planes.cg_genome[w] & ~planes.ta_genome[w]));
    both += static_cast<uint64_t>(std::popcount(planes.cg_genome[w] & planes.ta_genome[w]));
  }
  const std::array<uint64_t, 4> expected =
      index_id == 1 ? std::array<uint64_t, 4>{genome_len - ta - cg_only, 0, cg_only, ta}
                    : std::array<uint64_t, 4>{genome_len - ta, both, 0, ta - both};
  if (ta + cg_only > genome_len || expected != base_totals)
    disagree(file_names[kChr], planes.file_names[kTa] + " and " + planes.file_names[kCg]);
  check_walks(&planes);
}

void check_index_pair(const Anchor& index1, const Anchor& index2) {
  if (index1.genome_len != index2.genome_len || index1.chrom_sizes != index2.chrom_sizes ||
      index1.chrom_names != index2.chrom_names)
    throw PekoFailure("\nERROR: the CT and GA indexes in " + index1.index_dir +
                      " were not built from the same references");
  index2.check_planes(index1);
  // A row's N flag depends on its position only: both conversions flag as
  // many rows, and the same ones at the positions both sample.
  const uint64_t span1 = index1.step_span(), span2 = index2.step_span();
  bool same = set_bits(index1.ns_genome) == set_bits(index2.ns_genome);
  for (uint64_t p = 0; same && p < index1.genome_len; p += std::max(span1, span2))
    same = index1.sampled_ns[p / span1] == index2.sampled_ns[p / span2];
  if (!same) index2.disagree(index2.file_names[Anchor::kNs], index1.file_names[Anchor::kNs]);
}

}  // namespace peko_bw

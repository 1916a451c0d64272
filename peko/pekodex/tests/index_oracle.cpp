/*
 * Computes every index file except the seed table straight from the definitions, by sorting all
 * suffixes of the converted genome and reading each value off the sorted rows, for tests to
 * compare with a real build. Seed intervals are answered on demand by a backward search over
 * first_row, occ and last_eight, which oracle_index fills in that order. Before it returns, it
 * checks the search against the sorted rows and throws if they disagree. The plain sort and the
 * recounting from scratch suit small genomes only.
 */
#include "index_oracle.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace pekodex_test {

namespace {

// Appends the low bytes of the value, highest first: 258 in two bytes gives 1, 2. Higher bits are
// dropped silently, so the caller picks a width that fits.
void put_be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Four parallel arrays with one entry per base: the two-bit code after conversion, and three flags
// taken from the letter before it.
struct Converted {
  std::vector<uint8_t> code, ta, cg, ns;
};

// With conversion 1 a C gets the code of T, 3, but keeps both plane bits, so it can still be told
// from a T. With conversion 2 a G gets the code of A, 0. Any other letter also gets 0 and is
// marked in ns.
Converted convert(const std::string& raw, int conversion) {
  Converted t;
  for (unsigned char ch : raw) {
    uint8_t code = 0, ta = 0, cg = 0, ns = 0;
    switch (std::toupper(ch)) {
      case 'A': break;
      case 'C':
        code = conversion == 1 ? 3 : 1;
        ta = cg = 1;
        break;
      case 'G':
        code = conversion == 2 ? 0 : 2;
        cg = 1;
        break;
      case 'T':
        code = 3;
        ta = 1;
        break;
      default: ns = 1; break;
    }
    t.code.push_back(code);
    t.ta.push_back(ta);
    t.cg.push_back(cg);
    t.ns.push_back(ns);
  }
  return t;
}

}  // namespace

// The references are joined without a separator, so suffixes and 12-mers run across their borders.
// At least one base and a step of at least 1 are required: row 0 reads the last base, and the
// sampling shift needs a set bit in the step.
OracleIndex oracle_index(const std::vector<OracleReference>& references, int conversion,
                         uint64_t step) {
  std::string raw;
  for (const auto& r : references) raw += r.sequence;
  const Converted t = convert(raw, conversion);
  const uint64_t n = raw.size();
  const std::vector<uint8_t>& text = t.code;

  // Suffix order: lexicographic on codes, a proper prefix first.
  std::vector<uint32_t> sa(n);
  std::iota(sa.begin(), sa.end(), 0u);
  std::sort(sa.begin(), sa.end(), [&](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(text.begin() + a, text.end(), text.begin() + b, text.end());
  });

  // Row 0 stands for the empty suffix, which sorts before all others; row r from 1 on is sa[r -
  // 1]. The helpers below must not ask for the position of row 0.
  const uint64_t rows = n + 1;
  // The largest power of two not above the step: 6 gives 4, and 16 stays 16.
  const uint64_t sample = uint64_t{1} << (std::bit_width(step) - 1);
  auto position = [&](uint64_t r) { return sa[r - 1]; };
  auto is_primary = [&](uint64_t r) { return r > 0 && position(r) == 0; };
  // The base before the suffix of the row. The primary row has none and gets 0 as a filler, which
  // is why the counts below leave that row out; otherwise they would hold one A too many.
  auto bwt_char = [&](uint64_t r) -> uint8_t {
    if (r == 0) return text[n - 1];
    return position(r) == 0 ? 0 : text[position(r) - 1];
  };
  auto marked = [&](uint64_t r) { return r > 0 && position(r) % sample == 0; };
  // True if a letter other than A, C, G or T lies in the 24 bases from the start of the suffix,
  // cut off at the end of the genome.
  auto ns_flag = [&](uint64_t r) {
    if (r == 0) return false;
    for (uint64_t q = position(r); q < std::min<uint64_t>(n, position(r) + 24); ++q)
      if (t.ns[q]) return true;
    return false;
  };

  const uint64_t ta_size = n / 64 + 1;
  const uint64_t full_size = 2 * n / 64 + 1;
  const std::string x = conversion == 1 ? "CT" : "GA";
  OracleIndex index;
  auto& files = index.files;

  std::string& bwt = files[x + ".bwt"];
  std::string& ns = files[x + ".ns"];
  std::string& mk = files[x + ".bwt_marked"];
  // The bound is inclusive, so one word more than full_size is written. Places past the last row
  // stay zero.
  for (uint64_t w = 0; w <= full_size; ++w) {
    uint64_t word = 0;
    uint32_t ns_word = 0, mk_word = 0;
    for (uint64_t r = 32 * w; r < std::min(rows, 32 * w + 32); ++r) {
      word |= uint64_t{bwt_char(r)} << (62 - 2 * (r % 32));
      if (ns_flag(r)) ns_word |= 1u << (31 - r % 32);
      if (marked(r)) mk_word |= 1u << (31 - r % 32);
    }
    put_be(bwt, word, 8);
    put_be(ns, ns_word, 4);
    put_be(mk, mk_word, 4);
  }

  uint64_t marked_total = 0;
  std::string& pos_ind = files[x + ".pos_ind"];
  for (uint64_t r = 1; r < rows; ++r)
    if (marked(r)) {
      put_be(pos_ind, position(r), 4);
      ++marked_total;
    }

  // Counts of characters (primary row left out) and of marked rows.
  std::string& no = files[x + ".no"];
  std::string& pos_num_occ = files[x + ".pos_num_occ"];
  for (uint64_t j = 0; j < ta_size; ++j) {
    std::array<uint64_t, 4> counts{};
    uint64_t m = 0;
    // Counting starts at the superblock of block j and includes the block itself: j = 65 covers
    // rows 4096 to 4223. The sums stay within 4096 and so fit two bytes.
    for (uint64_t r = (j / 64) * 4096; r < std::min(rows, 64 * j + 64); ++r) {
      if (!is_primary(r)) ++counts[bwt_char(r)];
      if (marked(r)) ++m;
    }
    for (uint64_t c : counts) put_be(no, c, 2);
    put_be(pos_num_occ, m, 2);
  }
  std::string& nosqr = files[x + ".nosqr"];
  std::string& pos_num_sqr = files[x + ".pos_num_sqr"];
  for (uint64_t s = 0; s < (rows + 4095) / 4096; ++s) {
    std::array<uint64_t, 4> counts{};
    uint64_t m = 0;
    // These totals start at row 0 and include superblock s itself, unlike the block counts, which
    // start afresh in each superblock.
    for (uint64_t r = 0; r < std::min(rows, 4096 * s + 4096); ++r) {
      if (!is_primary(r)) ++counts[bwt_char(r)];
      if (marked(r)) ++m;
    }
    for (uint64_t c : counts) put_be(nosqr, c, 4);
    put_be(pos_num_sqr, m, 4);
  }

  // The planes come from the letters before conversion and would be the same for both, so only
  // conversion 1 yields them.
  if (conversion == 1) {
    std::string& ta = files["ta.ta"];
    std::string& cg = files["cg.cg"];
    for (uint64_t w = 0; w < ta_size; ++w) {
      uint64_t ta_word = 0, cg_word = 0;
      for (uint64_t p = 64 * w; p < std::min(n, 64 * w + 64); ++p) {
        ta_word |= uint64_t{t.ta[p]} << (63 - p % 64);
        cg_word |= uint64_t{t.cg[p]} << (63 - p % 64);
      }
      put_be(ta, ta_word, 8);
      put_be(cg, cg_word, 8);
    }
  }

  std::array<uint64_t, 4> base_counts{};
  for (uint8_t c : text) ++base_counts[c];
  uint64_t primary_row = 0;
  for (uint64_t r = 1; r < rows; ++r)
    if (is_primary(r)) primary_row = r;
  // The step is written as given, even where the sampling uses a smaller power of two. Names,
  // paths, lengths and start offsets follow in separate runs, each in the order of the references.
  std::ostringstream chr;
  chr << n << "\n"
      << ta_size << "\n"
      << 2 * n << "\n"
      << full_size << "\n"
      << references.size() << "\n"
      << base_counts[0] << " " << base_counts[1] << " " << base_counts[2] << " " << base_counts[3]
      << "\n"
      << primary_row << "\n"
      << step << "\n"
      << marked_total << "\n";
  for (size_t i = 0; i < references.size(); ++i) chr << i << "\t" << references[i].name << "\n";
  for (const auto& r : references) chr << r.path << "\n";
  for (const auto& r : references) chr << r.sequence.size() << "\n";
  uint64_t start = 0;
  for (const auto& r : references) {
    chr << start << "\n";
    start += r.sequence.size();
  }
  files[x + ".chr"] = chr.str();

  // Seeds: backward search with occurrence counts taken straight from the rows.
  index.first_row = {1, 0, 0, 0, 0};
  // The rows of code c are first_row[c] to first_row[c + 1] - 1, from 1 on because of row 0. ACGT
  // under conversion 1 has the codes 0, 3, 2, 3, which gives 1, 2, 2, 3, 5.
  for (int c = 0; c < 4; ++c) index.first_row[c + 1] = index.first_row[c] + base_counts[c];
  // occ[r][c] counts c in rows 0 to r, with r included and the primary row left out.
  index.occ.assign(rows, {0, 0, 0, 0});
  for (uint64_t r = 0; r < rows; ++r) {
    if (r > 0) index.occ[r] = index.occ[r - 1];
    if (!is_primary(r)) ++index.occ[r][bwt_char(r)];
  }
  // The search runs from the last base to the first, so codes that share their low 16 bits share
  // its first eight steps. Keeping those results leaves four steps for each seed.
  index.last_eight.resize(1 << 16);
  for (uint32_t code = 0; code < (1u << 16); ++code) {
    auto& entry = index.last_eight[code];
    entry.open = index.extend(code, 0, 8, entry.sp, entry.ep);
  }

  // The search must agree with the rows: every 12-mer of the genome gets
  // exactly the rows whose suffixes begin with it.
  std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> spans;  // code -> rows
  for (uint64_t r = 1; r < rows; ++r) {
    const uint64_t p = position(r);
    // Suffixes shorter than 12 bases start no 12-mer.
    if (p + 12 > n) continue;
    uint32_t code = 0;
    for (int k = 0; k < 12; ++k) code = (code << 2) | text[p + k];
    auto [it, fresh] = spans.try_emplace(code, r, r);
    // Rows are visited in rising order and equal prefixes are neighbours, so the first and the
    // latest row seen bound the interval.
    if (!fresh) it->second.second = r;
  }
  for (const auto& [code, span] : spans)
    if (index.seed(code) != span)
      throw std::logic_error("model seed interval disagrees with the suffix order");
  index.occurring_codes = spans.size();
  return index;
}

// Narrows the interval by bases from to to - 1, counted from the end of the 12-mer. A start at 0
// sets sp and ep itself; a later start needs a non-empty interval from the steps before. It stops
// at the first empty one and leaves it in sp and ep, with ep = sp - 1.
bool OracleIndex::extend(uint32_t code, int from, int to, uint64_t& sp, uint64_t& ep) const {
  for (int i = from; i < to; ++i) {
    const uint32_t c = (code >> (2 * i)) & 3;
    if (i == 0) {
      sp = first_row[c];
      ep = first_row[c + 1] - 1;
    } else {
      // sp is at least 1, as first_row begins there, so sp - 1 is a valid row.
      const uint64_t next_sp = first_row[c] + occ[sp - 1][c];
      ep = first_row[c] + occ[ep][c] - 1;
      sp = next_sp;
    }
    if (ep < sp) return false;
  }
  return true;
}

// If the last eight bases already have no rows, their empty interval is the answer, and the four
// earlier bases are not looked at.
std::pair<uint64_t, uint64_t> OracleIndex::seed(uint32_t code) const {
  const Partial& entry = last_eight[code & 0xFFFF];
  uint64_t sp = entry.sp, ep = entry.ep;
  if (entry.open) extend(code, 8, 12, sp, ep);
  return {sp, ep};
}

}  // namespace pekodex_test

// Read encoding: the three bit planes of a read (ta: C or T, cg: C or G,
// ns: N) and its 2-bit code words in the converted alphabet of one index,
// forward and reverse-complemented. Everything is stored from the read's
// end: word 0 holds the last 64 bases of a plane, the last 32 of a code list.
#include <algorithm>

#include "peko/peko_bw/anchor.hpp"

namespace peko_bw {

namespace {

struct CharBits {
  uint8_t ta, cg, ns;
  uint8_t code[2];     // forward code in the "CT" and "GA" index
  uint8_t rc_code[2];  // code of the complement base in each index
};

// Upper and lower case alike; every character that is not a base reads as
// A (and its complement as T); N sets the ns plane.
CharBits char_bits(char ch) {
  switch (ch & ~0x20) {
    case 'C': return {1, 1, 0, {3, 1}, {2, 0}};
    case 'G': return {0, 1, 0, {2, 0}, {3, 1}};
    case 'T': return {1, 0, 0, {3, 3}, {0, 0}};
    case 'N': return {0, 0, 1, {0, 0}, {3, 3}};
    default: return {0, 0, 0, {0, 0}, {3, 3}};
  }
}

}  // namespace

uint64_t Reverse(uint64_t x, int32_t b) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
  x = (x >> 32) | (x << 32);
  return x >> (64 - b);
}

uint64_t extract_bits(const std::vector<uint64_t>& words, uint64_t shift, uint64_t count) {
  if (count == 0) return 0;
  const size_t w = shift >> 6;
  const uint64_t off = shift & 63;
  uint64_t value = w < words.size() ? words[w] >> off : 0;
  if (off != 0 && w + 1 < words.size()) value |= words[w + 1] << (64 - off);
  return count >= 64 ? value : value & ((uint64_t{1} << count) - 1);
}

int Anchor::convert_lmer_ta_cg(const std::string& read, EncodedRead& out, uint32_t L) const {
  const int which = index_id == 1 ? 0 : 1;
  const size_t plane_words = (L + 63) / 64;
  const size_t code_words = std::max<size_t>(2, (L + 31) / 32);
  out.ta.assign(plane_words, 0);
  out.cg.assign(plane_words, 0);
  out.ns.assign(plane_words, 0);
  out.codes.assign(code_words, 0);
  out.rc_codes.assign(code_words, 0);
  out.n_count = 0;
  for (uint32_t i = 0; i < L; ++i) {
    const CharBits bits = char_bits(read[i]);
    // Base i is bit L - 1 - i of the read taken as one number; in the
    // reverse complement it is base L - 1 - i, so bit i.
    const uint32_t at = L - 1 - i;
    out.ta[at >> 6] |= uint64_t{bits.ta} << (at & 63);
    out.cg[at >> 6] |= uint64_t{bits.cg} << (at & 63);
    out.ns[at >> 6] |= uint64_t{bits.ns} << (at & 63);
    out.codes[at >> 5] |= uint64_t{bits.code[which]} << (2 * (at & 31));
    out.rc_codes[i >> 5] |= uint64_t{bits.rc_code[which]} << (2 * (i & 31));
    out.n_count += bits.ns;
  }
  return out.n_count;
}

void Anchor::revcompl_lmer_ta_cg(const std::vector<uint64_t>& ta, const std::vector<uint64_t>& cg,
                                 const std::vector<uint64_t>& ns, uint32_t L,
                                 std::vector<uint64_t>& out_ta, std::vector<uint64_t>& out_cg,
                                 std::vector<uint64_t>& out_ns) const {
  const size_t words = ta.size();
  const uint32_t d = L % 64 == 0 ? 64 : L % 64;
  out_ta.assign(words, 0);
  out_cg.assign(words, 0);
  out_ns.assign(words, 0);
  for (size_t j = 0; j + 1 < words; ++j) {
    out_ta[j] = ~Reverse(ta[j], 64);
    out_cg[j] = Reverse(cg[j], 64);
    out_ns[j] = Reverse(ns[j], 64);
  }
  const size_t last = words - 1;
  out_ta[last] = ~Reverse(ta[last], d) & mask[d];
  out_cg[last] = Reverse(cg[last], d) & mask[d];
  out_ns[last] = Reverse(ns[last], d) & mask[d];
  // The reversed string is still in the words' old order, its d-bit piece
  // now last: move every word d bits up so that the piece sits at the top,
  // then turn the word order round.
  if (d < 64 && words > 1) {
    for (auto* plane : {&out_ta, &out_cg, &out_ns}) {
      std::vector<uint64_t>& w = *plane;
      for (size_t k = last; k >= 1; --k) {
        w[k] |= w[k - 1] << d;
        w[k - 1] >>= 64 - d;
      }
    }
  }
  for (auto* plane : {&out_ta, &out_cg, &out_ns}) std::reverse(plane->begin(), plane->end());
}

void Anchor::read_rev_complement(std::string& text, uint64_t L) {
  std::reverse(text.begin(), text.end());
  for (uint64_t i = 0; i < L && i < text.size(); ++i) {
    switch (text[i]) {
      case 'T':
      case 't': text[i] = 'A'; break;
      case 'A':
      case 'a': text[i] = 'T'; break;
      case 'G':
      case 'g': text[i] = 'C'; break;
      case 'C':
      case 'c': text[i] = 'G'; break;
      default: text[i] = 'N'; break;
    }
  }
}

}  // namespace peko_bw

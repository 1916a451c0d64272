/*
 * Builds the character tables, seed codes, mismatch table and cut site variants that the settings
 * in param rely on. Constructing the global param fills the seed and mismatch tables, then sets
 * the default site, so they exist before main runs. Setting a site splits it at the mark and
 * expands both halves twice, C to T and G to A.
 */
#include "quarnel/param.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarnel {

const char* version = "1.19";
const char chain_flag[3] = "+-";

namespace {

struct Tables {
  std::array<uint8_t, 256> alphabet{}, reg_alphabet{}, rev_alphabet{}, n_char{}, nrev_char{};
  std::array<char, 256> rev_char{};

  Tables() {
    const char upper[] = "ACGT", lower[] = "acgt", rc_upper[] = "TGCA", rc_lower[] = "tgca";
    for (int c = 0; c < 256; ++c) {
      alphabet[c] = 0;
      reg_alphabet[c] = 0;
      rev_alphabet[c] = 3;
      n_char[c] = 4;
      nrev_char[c] = 4;
      rev_char[c] = 'N';
    }
    for (int i = 0; i < 4; ++i) {
      for (unsigned char c : {(unsigned char)upper[i], (unsigned char)lower[i]}) {
        alphabet[c] = uint8_t(i);
        reg_alphabet[c] = 3;
        // Codes of complementary bases add up to 3, so C (1) gives G (2).
        rev_alphabet[c] = uint8_t(3 - i);
        n_char[c] = uint8_t(i);
        nrev_char[c] = uint8_t(3 - i);
      }
      rev_char[(unsigned char)upper[i]] = rc_upper[i];
      rev_char[(unsigned char)lower[i]] = rc_lower[i];
    }
  }
};

// The local static is built on first call and lives until exit, which keeps the pointers below
// valid.
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

const uint8_t* alphabet = tables().alphabet.data();
const uint8_t* reg_alphabet = tables().reg_alphabet.data();
const uint8_t* rev_alphabet = tables().rev_alphabet.data();
const char* rev_char = tables().rev_char.data();
const uint8_t* n_char = tables().n_char.data();
const uint8_t* nrev_char = tables().nrev_char.data();

Param param;

Param::Param() {
  BuildMismatchTable();
  SetDigestionSite("C-CGG");
}

void Param::SetSeedSize(int s) {
  seed_size = s;
  min_read_size = s;
  seed_bits = 0;
  // Two bits per base: 12 bases give 0xffffff. The bound of 16 keeps the shift below the word's 32
  // bits.
  for (int i = 0; i < s && i < 16; ++i) seed_bits |= 3u << (2 * i);
}

void Param::BuildMismatchTable() {
  // Base-3 code of every packed half word of 8 bases with T folded onto C,
  // so a converted read and its unconverted reference share a bucket.
  seed_code.assign(65536, 0);
  for (uint32_t v = 0; v < 65536; ++v) {
    // Clears the high bit of a pair only when both bits are set, so 3 becomes 1. For v = 14 (T, G)
    // this leaves 6 (C, G), coded 1 * 3 + 2 = 5.
    const uint32_t folded = v & (~((v << 1) & v) | 0x5555);
    uint32_t code = 0;
    for (int j = 7; j >= 0; --j) code = code * 3 + ((folded >> (2 * j)) & 3);
    seed_code[v] = uint16_t(code);
  }

  // Everything starts as a mismatch, so a letter outside ACGT and N mismatches even itself.
  memset(mismatch_table, 1, sizeof mismatch_table);
  for (int c = 0; c < 256; ++c) {
    for (const unsigned char n : {'N', 'n'}) mismatch_table[n][c] = mismatch_table[c][n] = 0;
  }
  for (const char* b = "ACGT"; *b; ++b) {
    const unsigned char u = (unsigned char)*b, l = (unsigned char)(*b + 32);
    mismatch_table[u][u] = mismatch_table[u][l] = mismatch_table[l][u] = mismatch_table[l][l] = 0;
  }
}

bool Param::TrySetDigestionSite(const char* site) {
  std::string text = site;
  const size_t cut = text.find('-');
  if (cut == std::string::npos) {
    fputs("Digestion position not marked, use '-' to mark. example: 'C-CGG'\n", stdout);
    fflush(stdout);
    return false;
  }
  text.erase(cut, 1);
  digest_site = text;
  digest_pos = int(cut);
  const size_t len = digest_site.size(), p = size_t(digest_pos);
  const std::string tail = digest_site.substr(p);
  // The head is the first len - p letters, not the first p: C-CGG gives tail CGG and head CCG.
  const std::string head = digest_site.substr(0, len - p);
  expand_motif(frag_start_ct, tail, 'C', 'T');
  expand_motif(frag_start_ga, tail, 'G', 'A');
  expand_motif(frag_end_ct, head, 'C', 'T');
  expand_motif(frag_end_ga, head, 'G', 'A');
  return true;
}

void Param::SetDigestionSite(const char* site) {
  if (!TrySetDigestionSite(site)) exit(1);
}

void expand_motif(std::vector<std::string>& out, const std::string& motif, char from, char to) {
  out.clear();
  std::vector<size_t> at;
  for (size_t i = 0; i < motif.size(); ++i)
    if (motif[i] == from) at.push_back(i);
  // A site half with more than 19 occurrences is outside the design; the
  // variants of the first 19 are made and the rest are kept as written.
  if (at.size() > 19) at.resize(19);
  // Each bit of j decides one position, so CGG with G to A yields CGG, CAG, CGA, CAA. The
  // unchanged motif comes first.
  for (uint32_t j = 0; j < (1u << at.size()); ++j) {
    std::string copy = motif;
    for (size_t k = 0; k < at.size(); ++k)
      if (j & (1u << k)) copy[at[k]] = to;
    out.push_back(copy);
  }
}

void rc_seq(std::string& s) {
  std::reverse(s.begin(), s.end());
  for (char& c : s) c = rev_char[(unsigned char)c];
}

}  // namespace quarnel

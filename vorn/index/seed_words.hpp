// Seed words and the word coders that the index build, the loaders and the
// workers share.
//
// A seed word holds the 2-bit codes (A 0, C 1, G 2, T 3, or the colour
// digits) of the characters at the '1' positions of the seed pattern, the
// first position in the two most significant bits. A window that holds a
// character without a code has no word (-1). A "spaced" word is taken over
// the offsets of code_tables.seed_positions, a "run" over consecutive
// characters.
//
// Codes are returned as signed 32-bit values, -1 meaning "no word"; the seed
// weight is at most 15, so every word fits below 2^30.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/index/code_tables.hpp"

namespace vorn {

struct IndexContext;

inline constexpr int32_t kNoWord = -1;

// Spaced word over the first n seed offsets of `text` with base_code.
inline int32_t spaced_seed_word(const CodeTables& code_tables, const uint8_t* text, int n) {
  uint32_t word = 0;
  for (int k = 0; k < n; ++k) {
    const uint8_t code = code_tables.base_code[text[code_tables.seed_positions[k]]];
    if (code_is_invalid(code)) return kNoWord;
    word = word * 4 + code;
  }
  return static_cast<int32_t>(word);
}

// Run of n characters of `text` through `table`, with no validity test.
inline uint32_t run_word(const uint8_t* text, int n, const uint8_t* table) {
  uint32_t word = 0;
  for (int i = 0; i < n; ++i) word = word * 4 + table[text[i]];
  return word;
}

// Spaced word at a reference position (reference_database.sequence).
int32_t seed_code(const IndexContext& context, int n, uint64_t position);
// Run of n reference characters with base_code_converted.
uint32_t word_code(const IndexContext& context, int n, uint64_t position);
// As word_code; a character whose code is 0xFF codes as 0 and lowers
// `unknown_counter` by one; at the end the counter is raised by one.
uint32_t word_code_counted(const IndexContext& context, int32_t& unknown_counter, int n,
                           uint64_t position);
// As word_code_counted over reference_database.base_sequence with
// base_code_splice.
uint32_t splice_word_code(const IndexContext& context, int32_t& unknown_counter, int n,
                          uint64_t position);

// Run of n read bases with base_code, no validity test.
uint32_t read_run_code(const CodeTables& code_tables, int n, int position, const char* read);
// Spaced word over the first n seed offsets of a read; -1 if a code is invalid.
int32_t read_seed_code(const CodeTables& code_tables, int n, int position, const char* read);
// Number of seed windows of a read: its length minus the last seed offset.
int read_word_count(const IndexContext& context, int read_length);
// Codes of every seed_weight-base run of the read, rolling; a run that holds
// an invalid base is -1. Writes read_word_count(length) codes into `codes`
// and returns that count.
int read_word_codes(const IndexContext& context, const char* read, int length,
                    std::vector<int32_t>& codes);
// The spaced word (first n offsets) of each of the read_word_count(length)
// windows of the read into `codes`; returns the count.
int read_seed_codes(const IndexContext& context, const char* read, int length, int n,
                    std::vector<int32_t>& codes);

// A variable position of a seed window: its field (seed offset index), the
// alternative 2-bit code, and a second field whose code is XORed with 2 in
// the variant (colour space: the colour on the other side of the base), or
// -1 for none.
struct VariablePosition {
  int field = 0;
  uint8_t alternative = 0;
  int linked_field = -1;
};

// Enumerates the combination words of a window: the list starts with
// `first`; for each variable position in order, each word already in the
// list gets a variant with that position's field replaced by its
// alternative (and the linked field XORed with 2). Appending stops at
// `max_words` words. Returns the number of words written into `words`.
int expand_combination_words(uint32_t first, const VariablePosition* positions, int position_count,
                             int weight, int max_words, uint32_t* words);

// The combination words of one reference position with the older marking:
// over the first n seed offsets, 'c' is a C position and any other
// lower-case letter a G position. Base space: a C position codes as C with
// the alternative T, a G position as its upper-case letter with the
// alternative A. Colour-space reads: both code as colour 3 with the
// alternative 1, a G position's variant also XORs the next offset's field
// with 2, a C position's the previous one's. Returns false (and no words)
// when a code is invalid.
bool seed_word_at(const IndexContext& context, int n, uint64_t position,
                  std::vector<int32_t>& words);

}  // namespace vorn

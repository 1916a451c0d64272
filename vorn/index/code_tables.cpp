/*
 * Builds the lookup tables that turn characters into 2-bit codes and colours into bases, and
 * handles the offsets and text of a spaced seed. Everything rests on one numbering, A C G T as 0
 * to 3, under which a colour is the XOR of two neighbouring base codes. The init functions
 * overwrite tables in the caller's CodeTables and keep no state of their own. Seed offsets must be
 * filled before a seed word can be spelled out, since the text is laid out from them.
 */
#include "vorn/index/code_tables.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"

namespace vorn {

namespace {

// The order is the code: complementing is XOR 3 (A 0 with T 3, C 1 with G 2) and the colour tables
// XOR these indices, so reordering the letters breaks both.
constexpr char kBaseLetters[4] = {'A', 'C', 'G', 'T'};
constexpr char kColourDigits[4] = {'0', '1', '2', '3'};

void fill_four_codes(uint8_t* table, uint8_t default_code, const char* symbols) {
  std::memset(table, default_code, 256);
  for (int code = 0; code < 4; ++code)
    table[static_cast<uint8_t>(symbols[code])] = static_cast<uint8_t>(code);
}

}  // namespace

void init_base_code_tables(CodeTables& code_tables) {
  fill_four_codes(code_tables.base_code, kNoCode, kBaseLetters);
  // Every character without a code of its own, N included, reads as 2 (G) here; the two lower-case
  // overrides must follow this fill, which would erase them.
  fill_four_codes(code_tables.base_code_converted, 2, kBaseLetters);
  // Lower-case c and g mark converted positions of a bisulfite reference:
  // they read as the T and the A they were converted to.
  code_tables.base_code_converted[static_cast<uint8_t>('c')] = 3;
  code_tables.base_code_converted[static_cast<uint8_t>('g')] = 0;
}

// Writes the same two tables as init_base_code_tables, so whichever of the two runs last decides
// whether letters or digits have codes.
void init_colour_code_tables(CodeTables& code_tables) {
  fill_four_codes(code_tables.base_code, kNoCode, kColourDigits);
  fill_four_codes(code_tables.base_code_converted, 2, kColourDigits);
}

void init_complement_table(CodeTables& code_tables) {
  std::memset(code_tables.complement, 'N', sizeof code_tables.complement);
  code_tables.complement[static_cast<uint8_t>('A')] = 'T';
  code_tables.complement[static_cast<uint8_t>('C')] = 'G';
  code_tables.complement[static_cast<uint8_t>('G')] = 'C';
  code_tables.complement[static_cast<uint8_t>('T')] = 'A';
}

// The letters get a table of their own, leaving the codes in base_code untouched.
void init_base_code_table(CodeTables& code_tables) {
  fill_four_codes(code_tables.base_code_splice, kNoCode, kBaseLetters);
}

void init_colour_decode_tables(CodeTables& code_tables) {
  for (int first = 0; first < 4; ++first) {
    for (int second = 0; second < 4; ++second) {
      const uint8_t a = static_cast<uint8_t>(kBaseLetters[first]);
      const uint8_t b = static_cast<uint8_t>(kBaseLetters[second]);
      // For example C then G gives 1 ^ 2 = 3, the colour '3'.
      code_tables.dinucleotide_colour[a][b] = static_cast<uint8_t>(kColourDigits[first ^ second]);
      code_tables.solid_decode[4 * first + second] =
          static_cast<uint8_t>(kBaseLetters[first ^ second]);
    }
  }
  for (int base = 0; base < 255; ++base)
    for (int colour = 0; colour < 255; ++colour) code_tables.colour_transition[base][colour] = '?';
  for (int base = 0; base < 4; ++base) {
    for (int colour = 0; colour < 4; ++colour) {
      // XOR undoes itself, so base and colour give the next base: C with colour '3' is 1 ^ 3 = 2,
      // G.
      code_tables.colour_transition[static_cast<uint8_t>(kBaseLetters[base])]
                                   [static_cast<uint8_t>(kColourDigits[colour])] =
          static_cast<uint8_t>(kBaseLetters[base ^ colour]);
    }
  }
}

void init_colour_pair_tables(CodeTables& code_tables) {
  // Rows 7..4 decode a colour after A, C, G, T; rows 3..0 the same bases
  // with the decoded base complemented (code XOR 3).
  for (int row = 0; row < 8; ++row) {
    uint8_t* entries = code_tables.colour_pair_table[row];
    std::memset(entries, '?', 255);
    entries[static_cast<uint8_t>('-')] = '-';
    entries[static_cast<uint8_t>('.')] = '?';
    entries[static_cast<uint8_t>('c')] = 'c';
    entries[static_cast<uint8_t>('g')] = 'g';
    const int before = 3 - (row & 3);  // row 7 and 3: A; 6 and 2: C; ...
    // Row 6 (after C) decodes '2' as 1 ^ 2 = 3, T; row 2 flips that to 0, A.
    const int flip = row >= 4 ? 0 : 3;
    for (int colour = 0; colour < 4; ++colour)
      entries[static_cast<uint8_t>(kColourDigits[colour])] =
          static_cast<uint8_t>(kBaseLetters[(before ^ colour) ^ flip]);
  }
  // Entry 255 too, so that no byte value leads to a missing row.
  for (int c = 0; c < 256; ++c)
    code_tables.colour_row_pointers[c] = code_tables.colour_pair_table[7];
  for (int base = 0; base < 4; ++base) {
    const uint8_t* row = code_tables.colour_pair_table[7 - base];
    // These pointers aim into this object's own colour_pair_table, so a copied CodeTables would
    // still decode through the original's rows.
    code_tables.colour_row_pointers[static_cast<uint8_t>(kBaseLetters[base])] = row;
    code_tables.colour_row_pointers[static_cast<uint8_t>(kBaseLetters[base] + ('a' - 'A'))] = row;
  }
}

bool seed_positions_from_pattern(const std::string& pattern, int weight, int8_t* positions) {
  if (weight <= 0) return true;
  if (weight > kMaxSeedPatternLength) return false;
  size_t index = 0;
  for (int k = 0; k < weight; ++k) {
    // Stopping at kMaxSeedPatternLength keeps each offset at 126 or below, which fits int8_t.
    // Pattern "1101" with weight 3 gives 0, 1, 3.
    while (index < pattern.size() && index < static_cast<size_t>(kMaxSeedPatternLength) &&
           pattern[index] != '1')
      ++index;
    if (index >= pattern.size() || index >= static_cast<size_t>(kMaxSeedPatternLength))
      return false;
    positions[k] = static_cast<int8_t>(index);
    // Needs room for weight + 1 entries; the next '1' found overwrites this zero.
    positions[k + 1] = 0;
    ++index;
  }
  return true;
}

void parse_seed_pattern(const RunSettings& run_settings, CodeTables& code_tables, int weight) {
  if (!seed_positions_from_pattern(run_settings.seed_pattern, weight, code_tables.seed_positions))
    raise_pattern_error();
}

void raise_pattern_error() {
  raise_failure_on(FailureStream::standard_output, "Struttura del pattern errata!!\n");
}

// Offsets ascend, so the last one is also the largest; the weight must not exceed the one the
// offsets were filled for.
int seed_last_offset(const CodeTables& code_tables, int weight) {
  return weight > 0 ? code_tables.seed_positions[weight - 1] : 0;
}

const char* seed_code_text(const CodeTables& code_tables, uint32_t word, int weight) {
  // One buffer per thread serves all calls, so two results used in one print statement would show
  // the same text.
  thread_local char text[kMaxSeedPatternLength + 1];
  if (weight <= 0 || weight > kMaxSeedPatternLength) {
    text[0] = '\0';
    return text;
  }
  const int span = seed_last_offset(code_tables, weight) + 1;
  std::memset(text, '-', static_cast<size_t>(span));
  text[span] = '\0';
  // The lowest two bits belong to the last '1', hence the backward walk: word 6 (00 01 10) over
  // "1101" gives "AC-G".
  for (int k = weight - 1; k >= 0; --k) {
    text[code_tables.seed_positions[k]] = kBaseLetters[word & 3];
    word >>= 2;
  }
  return text;
}

const char* seed_code_text(const RunSettings& run_settings, const CodeTables& code_tables,
                           uint32_t word) {
  return seed_code_text(code_tables, word, static_cast<int>(run_settings.seed_weight));
}

}  // namespace vorn

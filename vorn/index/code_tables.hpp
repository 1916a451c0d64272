// The mapper's character code tables and the spaced seed pattern.
//
// Every base, colour and seed word goes through one set of tables (the
// run's CodeTables, which every function below is given) indexed by the raw
// byte of a character, so the inner loops of the index build, the loaders
// and the workers need no case folding and no branching per character. main
// fills them once after the command line is parsed; the colour decoders are
// rebuilt (identically) by each colour conversion of the reference, and the
// seed positions by a database load. Worker threads only read them.
//
// Each run owns its `code_tables` (reached through the run's context).
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

struct RunSettings;

// Value of a character that has no 2-bit code (the signed value -1).
inline constexpr uint8_t kNoCode = 0xFF;
// Longest seed pattern (characters) and room of the seed positions.
inline constexpr int kMaxSeedPatternLength = 127;

// A 2-bit code is invalid when its top bit is set.
inline bool code_is_invalid(uint8_t code) { return (code & 0x80) != 0; }

struct CodeTables {
  // 2-bit code of a base (base-space runs) or colour digit (colour-space
  // reads) for seed words; kNoCode for every other character.
  uint8_t base_code[256] = {};
  // A 2-bit code that is never invalid; lower-case c and g (converted
  // positions of a bisulfite reference) code as T and A.
  uint8_t base_code_converted[256] = {};
  // Codes of the spliced evaluation in spliced colour-space runs; all zero
  // in other runs.
  uint8_t base_code_splice[256] = {};
  // Complement of an upper-case base, 'N' for everything else.
  uint8_t complement[256] = {};
  // [first base][second base]: the colour digit character of the pair.
  uint8_t dinucleotide_colour[256][256] = {};
  // [base letter][colour digit character]: the next base letter.
  uint8_t colour_transition[256][256] = {};
  // [4 x code of the previous base + colour]: the next base letter.
  uint8_t solid_decode[16] = {};
  // Colour-digit decoders: row r maps a colour character to the base that
  // follows the row's base (rows 7..4: A C G T; rows 3..0 the same with the
  // output complemented).
  uint8_t colour_pair_table[8][256] = {};
  // Per base character, the row of colour_pair_table that decodes a colour
  // following that base.
  const uint8_t* colour_row_pointers[256] = {};
  // Offsets of the '1' characters of the seed pattern, in pattern order,
  // followed by a zero byte.
  int8_t seed_positions[kMaxSeedPatternLength + 1] = {};
};

// Base-space runs: base_code and base_code_converted.
void init_base_code_tables(CodeTables& code_tables);
// Colour-space reads: base_code and base_code_converted over the digits.
void init_colour_code_tables(CodeTables& code_tables);
// complement (base-space runs only).
void init_complement_table(CodeTables& code_tables);
// base_code_splice (spliced colour-space runs).
void init_base_code_table(CodeTables& code_tables);
// solid_decode, colour_transition and dinucleotide_colour: the colour
// decoders that main, the colour conversion and the read-set quality report
// all write alike.
void init_colour_decode_tables(CodeTables& code_tables);
// colour_pair_table and colour_row_pointers (built by the colour
// conversion of the reference).
void init_colour_pair_tables(CodeTables& code_tables);

// Fills `positions` with the offsets of the first `weight` '1' characters
// of `pattern` and a zero byte after them. Returns false when the pattern
// holds fewer '1' characters than that (positions are then partly written).
// A weight of 0 or below does nothing and succeeds.
bool seed_positions_from_pattern(const std::string& pattern, int weight, int8_t* positions);

// Fills code_tables.seed_positions from run_settings.seed_pattern; a pattern
// with too few '1' characters fails through raise_pattern_error.
void parse_seed_pattern(const RunSettings& run_settings, CodeTables& code_tables, int weight);

// Raises the RunFailure of a bad seed pattern: "Struttura del pattern
// errata!!" on the standard output.
[[noreturn]] void raise_pattern_error();

// Offset of the last '1' of the seed pattern (seed_positions[weight - 1]);
// the span of a seed word is this plus one.
int seed_last_offset(const CodeTables& code_tables, int weight);

// The text of a seed word: span characters, '-' at every pattern position
// that is not a '1', the letter of the 2-bit code at every '1' position.
// The text lives in thread-local storage until the next call.
const char* seed_code_text(const CodeTables& code_tables, uint32_t word, int weight);
// The same for run_settings.seed_weight.
const char* seed_code_text(const RunSettings& run_settings, const CodeTables& code_tables,
                           uint32_t word);

}  // namespace vorn

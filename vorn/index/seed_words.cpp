/*
 * Packs stretches of the reference or of a read into integers of 2-bit codes, and lists the
 * variants of a window whose lower-case letters stand for two possible codes. The single-window
 * functions pick a text, an offset and a code table, and leave the folding to spaced_seed_word,
 * run_word or counted_run_word. Both whole-read coders take their count from read_word_count, so
 * index i means the same start in either result. seed_word_at gathers the variable positions and
 * hands them to expand_combination_words. The context's code tables and seed offsets must be
 * filled beforehand, and positions are not checked against the text's end.
 */
#include "vorn/index/seed_words.hpp"

#include <algorithm>

#include "vorn/common/run_settings.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

namespace {

uint32_t counted_run_word(const uint8_t* text, int n, const uint8_t* table,
                          int32_t& unknown_counter) {
  uint32_t word = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t code = table[text[i]];
    if (code == kNoCode) {
      code = 0;
      --unknown_counter;
    }
    word = word * 4 + code;
  }
  // The net change is 1 minus the number of unknown characters: a run without any adds 1, one
  // unknown leaves the counter as it was, two lower it by 1.
  ++unknown_counter;
  return word;
}

const uint8_t* read_bytes(const char* read) { return reinterpret_cast<const uint8_t*>(read); }

uint32_t replace_field(uint32_t word, int field, int weight, uint32_t code) {
  // Field 0 sits in the highest bits. With weight 4 and field 1 the shift is 4, so putting 3 into
  // field 1 of 27 (codes 0 1 2 3) gives 59 (0 3 2 3).
  const int shift = 2 * (weight - 1 - field);
  return (word & ~(3u << shift)) | ((code & 3u) << shift);
}

}  // namespace

int32_t seed_code(const IndexContext& context, int n, uint64_t position) {
  return spaced_seed_word(context.code_tables,
                          context.reference_database.sequence.data() + position, n);
}

uint32_t word_code(const IndexContext& context, int n, uint64_t position) {
  return run_word(context.reference_database.sequence.data() + position, n,
                  context.code_tables.base_code_converted);
}

uint32_t word_code_counted(const IndexContext& context, int32_t& unknown_counter, int n,
                           uint64_t position) {
  return counted_run_word(context.reference_database.sequence.data() + position, n,
                          context.code_tables.base_code_converted, unknown_counter);
}

uint32_t splice_word_code(const IndexContext& context, int32_t& unknown_counter, int n,
                          uint64_t position) {
  // The position counts in base_sequence here, not in the sequence buffer that the other reference
  // coders read.
  return counted_run_word(context.reference_database.base_sequence.data() + position, n,
                          context.code_tables.base_code_splice, unknown_counter);
}

uint32_t read_run_code(const CodeTables& code_tables, int n, int position, const char* read) {
  // The run must hold coded bases: an invalid one would add 0xFF and spill into the fields above
  // its own.
  return run_word(read_bytes(read) + position, n, code_tables.base_code);
}

int32_t read_seed_code(const CodeTables& code_tables, int n, int position, const char* read) {
  return spaced_seed_word(code_tables, read_bytes(read) + position, n);
}

int read_word_count(const IndexContext& context, int read_length) {
  const int weight = static_cast<int>(context.run_settings.seed_weight);
  // With pattern 1111110111111 the last offset is 12, so a read of 50 has 38 windows, the last one
  // covering bases 37 to 49. For a very short read the difference is negative, and the clamp keeps
  // the callers' casts to size_t from turning it into a huge size.
  return std::max(0, read_length - seed_last_offset(context.code_tables, weight));
}

int read_word_codes(const IndexContext& context, const char* read, int length,
                    std::vector<int32_t>& codes) {
  const int weight = static_cast<int>(context.run_settings.seed_weight);
  const uint8_t* base_code = context.code_tables.base_code;
  const int count = read_word_count(context, length);
  // At weight 16 the shift would be by 32 bits, which is undefined for a 32-bit value, hence the
  // separate case.
  const uint32_t mask = weight >= 16 ? ~0u : (1u << (2 * weight)) - 1;  // 4^weight - 1
  codes.assign(static_cast<size_t>(count), 0);
  const uint8_t* bases = read_bytes(read);
  uint32_t word = 0;
  int last_invalid = -1;  // index of the last invalid base seen
  // The last run starts at count - 1 and ends at count + weight - 2. With a count of 0 no start
  // reaches 0, so nothing is written, and the test against length stops the loop inside a very
  // short read.
  for (int i = 0; i < count + weight - 1 && i < length; ++i) {
    const uint8_t code = base_code[bases[i]];
    if (code_is_invalid(code)) last_invalid = i;
    // An invalid base enters as code 3 without harm: runs that include it are stored as kNoWord,
    // and the mask has dropped it by the first run that starts after it. With weight 3 and an
    // invalid base at 4, starts 2 to 4 get -1 and start 5 has a word again.
    word = (word * 4 + (code & 3u)) & mask;
    const int start = i - weight + 1;
    if (start < 0) continue;
    // The run [start, i] holds an invalid base when one was seen at or after start.
    codes[static_cast<size_t>(start)] =
        last_invalid >= start ? kNoWord : static_cast<int32_t>(word);
  }
  return count;
}

int read_seed_codes(const IndexContext& context, const char* read, int length, int n,
                    std::vector<int32_t>& codes) {
  const CodeTables& code_tables = context.code_tables;
  // The count rests on the full seed weight even when n is smaller, so the number of windows does
  // not depend on n.
  const int count = read_word_count(context, length);
  codes.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    codes[static_cast<size_t>(i)] = spaced_seed_word(code_tables, read_bytes(read) + i, n);
  return count;
}

int expand_combination_words(uint32_t first, const VariablePosition* positions, int position_count,
                             int weight, int max_words, uint32_t* words) {
  if (max_words < 1) return 0;
  int count = 1;
  words[0] = first;
  for (int v = 0; v < position_count && count < max_words; ++v) {
    const VariablePosition& position = positions[v];
    // Fixing the size here keeps this position from expanding its own variants. Two positions p
    // and q give the order first, p, q, p with q; a full list doubles with each position.
    const int present = count;
    for (int w = 0; w < present && count < max_words; ++w) {
      uint32_t variant = replace_field(words[w], position.field, weight, position.alternative);
      // XOR with 2 turns 3 into 1 and 0 into 2. A later position that replaces the same field
      // overwrites this change.
      if (position.linked_field >= 0) variant ^= 2u << (2 * (weight - 1 - position.linked_field));
      words[count++] = variant;
    }
  }
  return count;
}

bool seed_word_at(const IndexContext& context, int n, uint64_t position,
                  std::vector<int32_t>& words) {
  const RunSettings& run_settings = context.run_settings;
  const CodeTables& code_tables = context.code_tables;
  const uint8_t* text = context.reference_database.sequence.data() + position;
  const bool colour = run_settings.colour_input == 1;
  std::vector<VariablePosition> variable;
  uint32_t first = 0;
  for (int k = 0; k < n; ++k) {
    const uint8_t c = text[code_tables.seed_positions[k]];
    uint8_t code;
    if (c >= 'a' && c <= 'z') {
      const bool c_position = c == 'c';
      VariablePosition v;
      v.field = k;
      if (colour) {
        code = 3;
        v.alternative = 1;
        const int neighbour = c_position ? k - 1 : k + 1;
        // At the edge of the window the neighbour has no field, so linked_field stays -1 and the
        // variant changes one field.
        if (neighbour >= 0 && neighbour < n) v.linked_field = neighbour;
      } else {
        // The upper-case letter is looked up, so g codes as 2, while n becomes N and makes the
        // window invalid. For AcG under three adjacent offsets the words are 6 (0 1 2) and 14 (0 3
        // 2).
        code = c_position ? 1 : code_tables.base_code[c - ('a' - 'A')];
        v.alternative = c_position ? 3 : 0;
      }
      variable.push_back(v);
    } else {
      code = code_tables.base_code[c];
    }
    if (code_is_invalid(code)) {
      words.clear();
      return false;
    }
    first = first * 4 + code;
  }
  // A limit below 1 is raised to 1, so a valid window yields at least its first word.
  const int max_words = std::max(1, run_settings.max_combinations);
  std::vector<uint32_t> list(static_cast<size_t>(max_words));
  const int count = expand_combination_words(
      first, variable.data(), static_cast<int>(variable.size()), n, max_words, list.data());
  words.assign(list.begin(), list.begin() + count);
  return true;
}

}  // namespace vorn

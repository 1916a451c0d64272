/*
 * Checks the coders that pack bases into words of two bits each, first base highest, against
 * values worked out by hand and against a plain base-by-base computation. The tests work on the
 * shared records of test_records.hpp: where spaced words are tested the seed pattern is set first,
 * then the reference text if one is read, and then the coder is called through
 * test_index_context(). The expansion of a word into its variants is tested on bare numbers and on
 * a reference text.
 */
#include "vorn/index/seed_words.hpp"
#include "vorn/index/tests/test_records.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "index_test_support.hpp"

namespace vorn {
namespace {

using testing_support::IndexTest;
using testing_support::use_seed_pattern;

class SeedWords : public IndexTest {
 protected:
  // Puts `text` at the start of the reference buffer.
  void set_reference(const std::string& text) {
    // The buffer gets 16 elements more than the text, while total_length counts the text alone. A
    // failed ASSERT_TRUE leaves only this helper, so the calling test still goes on.
    ASSERT_TRUE(allocate_reference_buffer(reference_database, text.size() + 16));
    std::copy(text.begin(), text.end(), reference_database.sequence.begin());
    reference_database.total_length = text.size();
  }
  // The spaced word of a text by the definition: codes at the pattern's
  // '1' positions, first position highest.
  static int32_t word_by_definition(const std::string& text, size_t at,
                                    const std::string& pattern) {
    int64_t word = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
      // The skip comes before the lookup, so an uncoded character under a '0' does not spoil the
      // word. "101" over "ACG" gives 0, then 0 * 4 + 2 = 2.
      if (pattern[i] != '1') continue;
      const size_t base = std::string("ACGT").find(text[at + i]);
      if (base == std::string::npos) return kNoWord;
      word = word * 4 + static_cast<int64_t>(base);
    }
    return static_cast<int32_t>(word);
  }
};

TEST_F(SeedWords, WordsOfReferencePositions) {
  struct Case {
    const char* pattern;
    const char* text;
    int position;
    int32_t expected;
  };
  // "TG" under "11" is 3 * 4 + 2 = 14. The long pattern has twelve '1' positions in 13 characters,
  // so a text of T alone sets all 24 bits.
  const std::vector<Case> cases = {
      {"101", "ACG", 0, 2},
      {"101", "TTTACG", 3, 2},
      {"11", "TG", 0, 14},
      {"101", "ANG", 0, 2},  // the skipped position may hold anything
      {"101", "NCG", 0, kNoWord},
      {"1111110111111", "AAAAAAAAAAAAA", 0, 0},
      {"1111110111111", "TTTTTTTTTTTTT", 0, (1 << 24) - 1},
      {"1111110111111", "AAAAAANAAAAAA", 0, 0},
      {"1111110111111", "AAAAAAAAAAAAN", 0, kNoWord},
      {"1111110111111", "AAAAAaAAAAAAA", 0, kNoWord},  // lower case has no code
  };
  for (const Case& c : cases) {
    use_seed_pattern(c.pattern);
    set_reference(c.text);
    // Read after use_seed_pattern, so the weight belongs to this case's pattern. Both coders, one
    // on the reference buffer and one on the text itself, are held to the same expected word.
    const int weight = static_cast<int>(run_settings.seed_weight);
    EXPECT_EQ(seed_code(test_index_context(), weight, static_cast<uint64_t>(c.position)),
              c.expected)
        << c.pattern << " " << c.text;
    EXPECT_EQ(read_seed_code(code_tables, weight, c.position, c.text), c.expected)
        << c.pattern << " " << c.text;
  }
  set_reference("ACG");
  EXPECT_EQ(seed_code(test_index_context(), 0, 0), 0);  // no offsets: the empty word
}

TEST_F(SeedWords, RunCoders) {
  init_base_code_table(code_tables);
  set_reference("ACgtNA");
  // base_code_converted: g codes as A, t has no code and counts as G.
  EXPECT_EQ(word_code(test_index_context(), 4, 0), 0x12u);  // 0 1 0 2
  EXPECT_EQ(read_run_code(code_tables, 2, 0, "GT"), 11u);
  int32_t unknown = 0;
  // Starts at the t: t and N count as 2 and A as 0, which makes 40.
  EXPECT_EQ(word_code_counted(test_index_context(), unknown, 3, 3), (2u * 4 + 2) * 4 + 0);
  EXPECT_EQ(unknown, 1);  // never an uncoded character: only the final raise
  // N and x each add a 0 digit, so the digits 0 0 1 0 3 give 19.
  reference_database.base_sequence.assign({'A', 'N', 'C', 'x', 'T'});
  unknown = 0;
  EXPECT_EQ(splice_word_code(test_index_context(), unknown, 5, 0), ((0u * 4 + 0) * 4 + 1) * 16 + 3);
  EXPECT_EQ(unknown, -1);  // two uncoded characters, then the raise
}

// A pattern without gaps makes the spaced word equal to the plain run of 12 bases, so both coders
// must agree on every window.
TEST_F(SeedWords, RollingCodesEqualSpacedCodesOnRandomReads) {
  use_seed_pattern("111111111111");
  std::mt19937 random(7);
  const std::string alphabet = "ACGTACGTACGTACGTN";
  std::vector<int32_t> rolling, spaced;
  for (int read = 0; read < 200; ++read) {
    // Lengths run from 12, which gives one window, to 101, which gives 90.
    const int length = 12 + static_cast<int>(random() % 90);
    std::string bases;
    for (int i = 0; i < length; ++i) bases.push_back(alphabet[random() % alphabet.size()]);
    const int count = read_word_codes(test_index_context(), bases.c_str(), length, rolling);
    ASSERT_EQ(read_seed_codes(test_index_context(), bases.c_str(), length, 12, spaced), count);
    ASSERT_EQ(count, length - 11);
    ASSERT_EQ(rolling, spaced) << bases;
    // The definition is a third opinion: it catches a mistake that both coders share.
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(spaced[static_cast<size_t>(i)],
                word_by_definition(bases, static_cast<size_t>(i), "111111111111"));
  }
}

TEST_F(SeedWords, SpacedCodesOfAReadFollowThePattern) {
  const std::string pattern = "1111110111111";
  use_seed_pattern(pattern);
  // 42 bases give 30 windows of 13. The gap can hide only one of the two adjacent N, so windows 0
  // to 9 have no word; the later N does the same to windows 26 to 29.
  const std::string bases = "ACGTTGCANNACGTACGGATCCAGTAGCTAGCTAGGATNCGA";
  std::vector<int32_t> codes;
  const int count = read_seed_codes(test_index_context(), bases.c_str(),
                                    static_cast<int>(bases.size()), 12, codes);
  EXPECT_EQ(count, static_cast<int>(bases.size()) - 12);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(codes[static_cast<size_t>(i)],
              word_by_definition(bases, static_cast<size_t>(i), pattern))
        << i;
  // A read shorter than the pattern has zero words, not a negative count.
  EXPECT_EQ(read_word_count(test_index_context(), 5), 0);
}

TEST_F(SeedWords, CombinationExpansion) {
  // Weight 4, first word AAAA; variable fields 1 (alternative C) and 3 (G).
  const VariablePosition positions[2] = {{1, 1, -1}, {3, 2, -1}};
  uint32_t words[8];
  // Field 1 of four sits at bits 4 and 5, so C there is 0x10; G in field 3 is 0x2. The first
  // position varies fastest, which fixes the order of the words.
  EXPECT_EQ(expand_combination_words(0, positions, 2, 4, 8, words), 4);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{0, 0x10, 0x2, 0x12}));
  // A lower limit cuts the list short but keeps its order.
  EXPECT_EQ(expand_combination_words(0, positions, 2, 4, 2, words),
            2);  // first word and the first variant
  EXPECT_EQ(words[1], 0x10u);
  EXPECT_EQ(expand_combination_words(0, positions, 2, 4, 3, words), 3);
  EXPECT_EQ(words[2], 0x2u);
  const VariablePosition linked[1] = {{2, 3, 1}};  // field 2 becomes 3, field 1 XOR 2
  EXPECT_EQ(expand_combination_words(0x55, linked, 1, 4, 4, words), 2);
  EXPECT_EQ(words[1], 0x7Du);  // 01 01 01 01 -> 01 11 11 01
}

TEST_F(SeedWords, SeedWordAtEnumeratesMarkedPositions) {
  use_seed_pattern("1111");
  // Two marked bases need 2 * 2 = 4 words, just what the limit allows.
  run_settings.max_combinations = 4;
  set_reference("AcTg");
  std::vector<int32_t> words;
  ASSERT_TRUE(seed_word_at(test_index_context(), 4, 0, words));
  // c codes as C with the alternative T, g as G with the alternative A.
  EXPECT_EQ(words, (std::vector<int32_t>{0x1E, 0x3E, 0x1C, 0x3C}));
  // The vector still holds four words here, so the check below also shows that a failed call
  // empties it.
  set_reference("ANTg");
  EXPECT_FALSE(seed_word_at(test_index_context(), 4, 0, words));
  EXPECT_TRUE(words.empty());
}

}  // namespace
}  // namespace vorn

// Code tables, packed sequences, error maps, splitters and console texts.
#include <gtest/gtest.h>

#include "tulk/codes.hpp"
#include "tulk/console.hpp"
#include "tulk/reads.hpp"

using namespace tulk;

TEST(Codes, ColourTableEncodesAndDecodesBasePairs) {
  EXPECT_EQ(colorSpaceTable[1][3], 2);  // C then T
  EXPECT_EQ(colorSpaceTable[1][2], 3);  // C with colour 2 decodes to T
  // The table is its own inverse for a fixed first base: looking up the colour it gave returns the
  // second base, so one table serves both directions.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(colorSpaceTable[a][colorSpaceTable[a][b]], b);
  // N shares code 0 with A, so the code alone can't tell them apart; validChar has to.
  EXPECT_EQ(baseValue('N'), 0);
  EXPECT_EQ(baseValue('g'), 2);
  EXPECT_FALSE(validChar('a', false));
  EXPECT_TRUE(validChar('a', true));
  EXPECT_FALSE(validChar('N', true));
}

TEST(Codes, KeySpaceTablesAreCappedPowers) {
  // 4^15 still fits in 32 bits, but 4^16 is one too large and is capped at 4294967295. With three
  // letters the cap starts later: 3^20 fits, 3^21 does not.
  EXPECT_EQ(uniqueHashes[15], 1073741824u);
  EXPECT_EQ(uniqueHashes[16], 4294967295u);
  EXPECT_EQ(uniqueHashes[64], 4294967295u);
  EXPECT_EQ(uniqueHashesBisulfite[20], 3486784401u);
  EXPECT_EQ(uniqueHashesBisulfite[21], 4294967295u);
  // Phred scale: quality 20 gives 10^(-20/10) = 0.01.
  EXPECT_FLOAT_EQ(errorProbabilityByQuality[20], 0.01f);
}

TEST(Codes, EncodedSequencePutsSymbolSixteenInTheNextWord) {
  uint8_t codes[17];
  for (int i = 0; i < 16; ++i) codes[i] = 0;
  codes[16] = 3;
  EncodedSequence s;
  s.encode(codes, 17);
  EXPECT_EQ(s.words[0], 0u);
  EXPECT_EQ(s.words[1], 3u);
  EXPECT_EQ(s.decode(16), 3);
  // Past the encoded length decode gives 0, just like a real code 0, so callers must track the
  // length themselves.
  EXPECT_EQ(s.decode(17), 0);
}

TEST(Codes, ErrorMapCountsAndVariantBasesShowDifferencesInUpperCase) {
  ErrorMap m;
  m.setError(0);
  m.setError(8);
  m.setError(95);
  EXPECT_EQ(m.getErrors(), 3);
  EXPECT_TRUE(m.isError(95));
  EXPECT_FALSE(m.isError(94));

  MatchVariant v;
  const uint8_t acgt[4] = {0, 1, 2, 3};
  v.sequence.encode(acgt, 4);
  v.map.setError(2);
  std::string letters;
  for (int i = 0; i < 4; ++i) letters += v.getVariantBase(i);
  EXPECT_EQ(letters, "acGt");
}

TEST(Splitters, PartsAndRoundsCoverEveryItemOnce) {
  // 50 = 4 * 12 + 2, so the first two parts take the extra items: sizes 13, 13, 12, 12.
  SplitterByParts parts(4, 50);
  EXPECT_EQ(parts.size(0), 13u);
  EXPECT_EQ(parts.size(3), 12u);
  EXPECT_EQ(parts.start(1), 13u);
  EXPECT_EQ(parts.start(2), 26u);
  EXPECT_EQ(parts.start(3), 38u);
  SplitterByParts nodes(2, 11);
  EXPECT_EQ(nodes.start(1), 6u);
  EXPECT_EQ(nodes.size(1), 5u);
  SplitterByPartSize rounds(4, 10);
  ASSERT_EQ(rounds.parts, 3u);
  EXPECT_EQ(rounds.size(0), 4u);
  EXPECT_EQ(rounds.size(2), 2u);
  // end is inclusive: the last round holds items 8 and 9.
  EXPECT_EQ(rounds.end(2), 9u);
}

TEST(Console, TimesHeadersAndIndentedMessages) {
  // The unit is chosen before rounding, so 59.6 stays in seconds yet prints as 60.
  EXPECT_EQ(formatTime(59.6f), "60 seconds");
  EXPECT_EQ(formatTime(60), "1.0 minutes");
  EXPECT_EQ(formatTime(86400), "1.0 days");
  // Continuation lines are padded to the prefix's width, and the final newline adds no padded
  // empty line.
  EXPECT_EQ(indent("one\ntwo\n", "[x] "), "[x] one\n    two\n");
  testing::internal::CaptureStdout();
  printHeader("Aligning");
  std::string header = testing::internal::GetCapturedStdout();
  EXPECT_EQ(header,
            " ___________________________________________________________\n"
            "/  Aligning                                                 \\\n"
            "\\___________________________________________________________/\n\n");
}

TEST(Console, ProgressBarDrawsOnlyWhenColumnsChangeAndIsAtLeastFiveWide) {
  ProgressBar bar;
  testing::internal::CaptureStdout();
  bar.initialize("a label that leaves almost no room for the bar ");
  bar.setProgress(0.01);
  bar.setProgress(0.6);
  // With five columns, 0.6 fills 3 and 0.61 gives 3.05, still 3, so nothing is redrawn.
  bar.setProgress(0.61);
  std::string drawn = testing::internal::GetCapturedStdout();
  EXPECT_NE(drawn.find("[     ] \r"), std::string::npos);
  EXPECT_NE(drawn.find("[...  ] \r"), std::string::npos);
  size_t count = 0;
  for (char c : drawn) count += c == '\r';
  EXPECT_EQ(count, 2u);  // the empty bar and the three-column one
}

TEST(Console, DieEndsWithStatusOneAndTheErrorPrefix) {
  // The death test matches stderr against a regular expression, hence the escaped brackets.
  EXPECT_EXIT(die("first\nsecond %d", 2), testing::ExitedWithCode(1),
              "\\[-- Error --\\] first\n              second 2");
}

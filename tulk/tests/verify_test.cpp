// Colour-space verification: plain, bisulfite runs, short variants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tulk/codes.hpp"
#include "tulk/verify.hpp"

using namespace tulk;

namespace {

std::vector<uint8_t> codesOf(const std::string& bases) {
  std::vector<uint8_t> v;
  for (char c : bases) v.push_back(baseValue(c));
  return v;
}

// A reference window of the given bases.
struct TestWindow {
  std::vector<uint8_t> bases, colors;
  explicit TestWindow(const std::string& text) : bases(codesOf(text)) {
    for (size_t i = 1; i < bases.size(); ++i)
      colors.push_back(colorSpaceTable[bases[i - 1]][bases[i]]);
  }
  Window window() const {
    return {bases.data(), colors.data(), static_cast<uint32_t>(bases.size())};
  }
};

// A read of the given bases behind primer T, with colours changed at the
// given colour numbers (1-based, as c[k]).
EncodedSequence readOf(const std::string& bases, std::vector<int> wrongColours = {}) {
  std::vector<uint8_t> codes{3};
  uint8_t prev = 3;
  for (uint8_t b : codesOf(bases)) {
    codes.push_back(colorSpaceTable[prev][b]);
    prev = b;
  }
  for (int k : wrongColours) codes[static_cast<size_t>(k)] ^= 2;
  EncodedSequence s;
  s.encode(codes.data(), static_cast<int>(codes.size()));
  return s;
}

std::string letters(const uint8_t* buf, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += baseCharacters[buf[i]];
  return s;
}

const uint8_t kQual[32] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                           30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

}  // namespace

TEST(Verify, IdenticalReadHasNoErrorsAnywhere) {
  TestWindow w("ACGTTGCAACGT");
  EncodedSequence read = readOf("ACGTTGCAACGT");
  ErrorMap map;
  uint8_t buf[32];
  EXPECT_EQ(checkRead(w.window(), read, 3, map), 0);
  EXPECT_EQ(checkReadBisulfite(w.window(), false, false, read, kQual, 3, buf, map), 0);
  EXPECT_EQ(letters(buf, 12), "ACGTTGCAACGT");
  findVariants(w.window(), read, buf, 1);
  EXPECT_EQ(letters(buf, 12), "ACGTTGCAACGT");
}

TEST(Verify, OneWrongColourIsOneErrorAndNoVariant) {
  TestWindow w("ACGTTGCAACGT");
  EncodedSequence read = readOf("ACGTTGCAACGT", {6});
  ErrorMap map;
  EXPECT_EQ(checkRead(w.window(), read, 3, map), 1);
  EXPECT_TRUE(map.isError(5));
  EXPECT_EQ(checkRead(w.window(), read, 0, map), 1);  // over the maximum at once
  uint8_t buf[32];
  findVariants(w.window(), read, buf, 3);
  EXPECT_EQ(letters(buf, 12), "ACGTTGCAACGT");
}

TEST(Verify, BaseSubstitutionShowsAsTwoCancellingColours) {
  TestWindow w("ACGTTGCAACGT");
  EncodedSequence read = readOf("ACGTTACAACGT");
  ErrorMap map;
  EXPECT_EQ(checkRead(w.window(), read, 3, map), 2);
  EXPECT_TRUE(map.isError(5));
  EXPECT_TRUE(map.isError(6));
  uint8_t buf[32];
  findVariants(w.window(), read, buf, 1);
  EXPECT_EQ(letters(buf, 12), "ACGTTACAACGT");
}

TEST(Verify, BisulfiteRunAcceptsConvertedAndUnconvertedCytosines) {
  TestWindow w("AGCCCAGT");
  EncodedSequence read = readOf("AGTCTAGT");
  ErrorMap map;
  uint8_t buf[32];
  EXPECT_EQ(checkReadBisulfite(w.window(), false, false, read, kQual, 2, buf, map), 0);
  EXPECT_EQ(letters(buf, 8), "AGTCTAGT");
  EXPECT_GT(checkRead(w.window(), read, 8, map), 0);
  // On the G/A pair the same read is not a conversion of the window.
  EXPECT_GT(checkReadBisulfite(w.window(), false, true, read, kQual, 8, buf, map), 0);
}

TEST(Verify, ColourErrorInsideARunIsPlacedAtItsLowestQuality) {
  TestWindow w("AGCCCCAGT");
  // Bases T C T T inside the run; colour 5 (between bases 3 and 4) wrong,
  // so the run ends on the partner decoding.
  EncodedSequence read = readOf("AGTCTTAGT", {5});
  uint8_t q[32];
  std::copy(kQual, kQual + 32, q);
  q[3] = 5;
  ErrorMap map;
  uint8_t buf[32];
  EXPECT_EQ(checkReadBisulfite(w.window(), false, false, read, q, 4, buf, map), 1);
  EXPECT_TRUE(map.isError(3));
  EXPECT_EQ(map.getErrors(), 1);
}

TEST(Verify, SimpleBisulfiteCheckReadsEveryCytosineAsThymine) {
  TestWindow w("ACCGTACG");
  EncodedSequence read = readOf("ATTGTATG");
  ErrorMap map;
  uint8_t buf[32];
  EXPECT_EQ(checkReadBisulfiteSimple(w.window(), false, false, read, 2, buf, map), 0);
  EXPECT_EQ(letters(buf, 8), "ATTGTATG");
}

/*
 * Fills the constant tables and implements the conversions between letters, two-bit codes and
 * packed forms. Letters become codes through baseValue, encode packs codes into words, and
 * getVariantBase combines a packed sequence with its error map to get letters back.
 */
#include "tulk/codes.hpp"

#include <cctype>
#include <cmath>
#include <cstring>

namespace tulk {

const uint8_t colorSpaceTable[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
const uint8_t complementChar[4] = {3, 2, 1, 0};
const uint8_t bisulfiteComplement[4] = {2, 3, 0, 1};
const char baseCharacters[5] = "ACGT";

namespace {

std::array<float, 101> makeProbabilities() {
  std::array<float, 101> v{};
  for (int q = 0; q <= 100; ++q) v[q] = static_cast<float>(std::pow(10.0, -q / 10.0));
  return v;
}

constexpr std::array<uint32_t, 65> makePowers(uint64_t base) {
  std::array<uint32_t, 65> v{};
  uint64_t x = 1;
  for (int n = 0; n <= 64; ++n) {
    // Once x passes the 32-bit limit it is no longer multiplied, so it cannot overflow. For base 4
    // the cap starts at n = 16, for base 3 at n = 21.
    v[n] = x > 4294967295u ? 4294967295u : static_cast<uint32_t>(x);
    if (x <= 4294967295u) x *= base;
  }
  return v;
}

}  // namespace

const std::array<float, 101> errorProbabilityByQuality = makeProbabilities();
const std::array<uint32_t, 65> uniqueHashes = makePowers(4);
const std::array<uint32_t, 65> uniqueHashesBisulfite = makePowers(3);

// Unknown letters give 0, the same as A; validChar tells them apart.
uint8_t baseValue(char ch) {
  switch (ch) {
    case 'C':
    case 'c': return 1;
    case 'G':
    case 'g': return 2;
    case 'T':
    case 't': return 3;
    default: return 0;
  }
}

bool validChar(char ch, bool lowerCase) {
  switch (ch) {
    case 'A':
    case 'C':
    case 'G':
    case 'T': return true;
    case 'a':
    case 'c':
    case 'g':
    case 't': return lowerCase;
    default: return false;
  }
}

// The result fits 32 bits up to n = 12.
uint32_t factorial(uint32_t n) {
  uint32_t f = 1;
  for (uint32_t i = 2; i <= n; ++i) f *= i;
  return f;
}

void EncodedSequence::encode(const uint8_t* codes, int n) {
  // Symbols are OR-ed in, so old bits must be cleared first. Symbols beyond kMaxSymbols are
  // dropped.
  std::memset(words, 0, sizeof words);
  if (n > kMaxSymbols) n = kMaxSymbols;
  for (int i = 0; i < n; ++i)
    words[i >> 4] |= static_cast<uint32_t>(codes[i] & 3) << (2 * (i & 15));
}

void ErrorMap::clearErrors() { std::memset(bytes, 0, sizeof bytes); }

int ErrorMap::getErrors() const {
  int n = 0;
  for (uint8_t b : bytes) n += __builtin_popcount(b);
  return n;
}

bool ErrorMap::operator==(const ErrorMap& o) const {
  return std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

// Upper case marks a position with an error, lower case one without.
char MatchVariant::getVariantBase(int i) const {
  char c = baseCharacters[sequence.decode(i)];
  return map.isError(i) ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace tulk

// Codes of bases and colours, the constant tables, packed sequences, error
// maps and the records that hold a read's alignments.
#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

namespace tulk {

// Base codes: 0 A, 1 C, 2 G, 3 T. Colours are 0 to 3.
extern const uint8_t colorSpaceTable[4][4];
extern const uint8_t complementChar[4];
extern const uint8_t bisulfiteComplement[4];
extern const char baseCharacters[5];
// Entry q is 10^(-q/10).
extern const std::array<float, 101> errorProbabilityByQuality;
// Distinct keys of n colour symbols (4^n) and of n three-class bases (3^n),
// capped at the largest 32-bit value.
extern const std::array<uint32_t, 65> uniqueHashes;
extern const std::array<uint32_t, 65> uniqueHashesBisulfite;

constexpr int gMaxHashCharacters = 16;
constexpr int gMaxHashCharactersBisulfite = 20;
constexpr int gPeriods = 5;
constexpr mode_t gFileMode = 0755;

// Symbols an encoded sequence holds; a read is its primer and its colours,
// so the longest trimmed read is one colour shorter.
constexpr int kMaxSymbols = 96;
constexpr int kMaxTrimmedReadLength = kMaxSymbols - 1;

uint8_t baseValue(char ch);
bool validChar(char ch, bool lowerCase);

inline uint8_t pyrimidine(uint8_t code) { return code & 1; }
inline uint8_t purine(uint8_t code) { return !(code & 1); }
uint32_t factorial(uint32_t n);
inline bool getFlag(uint8_t byte, uint8_t mask) { return (byte & mask) != 0; }
inline void setFlag(uint8_t& byte, uint8_t mask, bool on) {
  if (on)
    byte |= mask;
  else
    byte &= static_cast<uint8_t>(~mask);
}

// Up to 96 two-bit symbols; symbol i in word i / 16 at bits 2 * (i mod 16).
struct EncodedSequence {
  uint32_t words[6] = {0, 0, 0, 0, 0, 0};

  void encode(const uint8_t* codes, int n);
  uint8_t decode(int i) const { return (words[i >> 4] >> (2 * (i & 15))) & 3; }
  bool operator==(const EncodedSequence& o) const {
    for (int i = 0; i < 6; ++i)
      if (words[i] != o.words[i]) return false;
    return true;
  }
};

// 96 bits, position i in bit i mod 8 of byte i / 8.
struct ErrorMap {
  uint8_t bytes[12] = {};

  void clearErrors();
  void setError(int i) { bytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }
  bool isError(int i) const { return (bytes[i >> 3] >> (i & 7)) & 1; }
  int getErrors() const;
  bool operator==(const ErrorMap& o) const;
};

struct Match {
  uint32_t reverse : 1;
  uint32_t conversion : 1;
  uint32_t file : 12;
  uint32_t contig : 18;
  uint32_t position;
};

struct MatchVariant {
  EncodedSequence sequence;
  ErrorMap map;

  char getVariantBase(int i) const;
};

#pragma pack(push, 1)
struct HashEntry {
  uint32_t readIndex;
  EncodedSequence sequence;
};
#pragma pack(pop)
static_assert(sizeof(HashEntry) == 28, "a hash entry is an index and six words");

}  // namespace tulk

#include "vorn/driver/colour_conversion.hpp"

#include <algorithm>
#include <array>

namespace vorn {

namespace {

constexpr uint8_t kNoCode = 4;

// Bases after a colour error that must agree with the reference before the
// decoding restarts from it, and the restarts a read may take: a candidate
// that is not the read's place would otherwise be followed, restart after
// restart, far enough to pass the identity threshold.
constexpr std::size_t kConfirm = 5;
constexpr std::size_t kMaxRestarts = 3;

uint8_t colour_value(char c) {
  return c >= '0' && c <= '3' ? static_cast<uint8_t>(c - '0') : kNoCode;
}

uint8_t base_code(uint8_t c) {
  switch (c) {
    case 'A':
    case 'a': return 0;
    case 'C':
    case 'c': return 1;
    case 'G':
    case 'g': return 2;
    case 'T':
    case 't': return 3;
    default: return kNoCode;
  }
}

uint8_t converted(const ColourSearchRead& read, uint8_t code) {
  return code == read.converted_from ? read.converted_to : code;
}

// The converted colour between bases `a` and `b` of one decoding, or the
// read's own character where it holds no colour.
char converted_colour(const ColourSearchRead& read, std::size_t i, uint8_t a, uint8_t b) {
  if (colour_value(read.colours[i]) == kNoCode) return read.colours[i];
  return static_cast<char>('0' + (converted(read, a) ^ converted(read, b)));
}

}  // namespace

void orient_colour_read(const std::string& colours, char first_base, bool reversed, bool c_to_t,
                        ColourSearchRead& read) {
  const std::size_t n = colours.size();
  const uint8_t first = base_code(static_cast<uint8_t>(first_base));
  read.first_known = first != kNoCode;
  read.codes.resize(n + 1);
  // A position without a colour is decoded as colour 0: the decodings that
  // follow it are all tried, as after a colour error.
  read.codes[0] = read.first_known ? first : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t colour = colour_value(colours[i]);
    read.codes[i + 1] = read.codes[i] ^ (colour == kNoCode ? 0 : colour);
  }
  read.colours = colours;
  bool from_c = c_to_t;
  if (reversed) {
    std::reverse(read.colours.begin(), read.colours.end());
    std::reverse(read.codes.begin(), read.codes.end());
    for (uint8_t& code : read.codes) code ^= 3;  // the complement
    from_c = !from_c;
  }
  read.colour_codes.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) read.colour_codes[i] = colour_value(read.colours[i]);
  read.colour_codes[n] = kNoCode;
  read.converted_from = from_c ? 1 : 2;
  read.converted_to = from_c ? 3 : 0;
}

void shifted_converted_colours(const ColourSearchRead& read, int shift, char* out) {
  const uint8_t s = static_cast<uint8_t>(shift & 3);
  for (std::size_t i = 0; i < read.colours.size(); ++i)
    out[i] = converted_colour(read, i, read.codes[i] ^ s, read.codes[i + 1] ^ s);
}

bool candidate_converted_colours(const ColourSearchRead& read, const uint8_t* reference,
                                 std::size_t available, char* colours_out, std::string& bases_out,
                                 const uint8_t* reference_colours, std::size_t allowed) {
  const std::size_t n = read.colours.size();
  static const std::array<uint8_t, 256> kBaseCodes = [] {
    std::array<uint8_t, 256> table{};
    table.fill(kNoCode);
    for (const char* p = "AaCcGgTt"; *p != 0; ++p)
      table[static_cast<uint8_t>(*p)] = base_code(static_cast<uint8_t>(*p));
    return table;
  }();
  // The read's colours and the reference bases as codes (kNoCode: none),
  // each with one entry past its end; a reference base is coded when it is
  // read, as most candidates end after a few colours (`allowed`).
  const uint8_t* colour = read.colour_codes.data();
  const std::size_t coded = std::min(available, n + 1);
  auto ref_at = [&](std::size_t i) -> uint8_t {
    return i < coded ? kBaseCodes[reference[i]] : kNoCode;
  };
  uint8_t convert[kNoCode + 1] = {0, 1, 2, 3, kNoCode};
  convert[read.converted_from] = read.converted_to;
  // Whether a read base agrees with a reference base: equal after the
  // conversion (a T of a C-to-T copy stands for a C or a T), or unknown.
  auto agrees = [&](uint8_t b, uint8_t r) { return r == kNoCode || convert[b] == r; };
  auto step = [](uint8_t b, uint8_t c) -> uint8_t {
    return b == kNoCode || c == kNoCode ? kNoCode : b ^ c;
  };
  // Whether the read's colours from base b at position i lead along the
  // reference for the next kConfirm bases (those past the read's end count).
  auto leads_along = [&](uint8_t b, std::size_t i) {
    for (std::size_t k = i; k < i + kConfirm && k < n; ++k) {
      b = step(b, colour[k]);
      if (!agrees(b, ref_at(k + 1))) return false;
    }
    return true;
  };
  bases_out.resize(n + 1);
  uint8_t previous = kNoCode;
  std::size_t restarts = 0, unequal = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    const uint8_t r = ref_at(i);
    const uint8_t proposed =
        i == 0 ? (read.first_known ? read.codes[0] : kNoCode) : step(previous, colour[i - 1]);
    uint8_t base = proposed;
    if (r != kNoCode && !agrees(proposed, r) && restarts < kMaxRestarts) {
      // A base that disagrees and from which the next colour leads back to
      // the reference is a base change of the read and stays; one that
      // does not is taken for the end of a colour error. Of the bases that
      // agree with the reference here (two for a converted base), the first
      // from which the read's next colours lead along the reference for
      // kConfirm bases is where the decoding restarts; without one the read
      // goes on in its own decoding.
      const uint8_t next = ref_at(i + 1);
      const bool base_change = i < n && proposed != kNoCode && next != kNoCode &&
                               agrees(step(proposed, colour[i]), next);
      if (!base_change) {
        const uint8_t choices[2] = {r, r == read.converted_to ? read.converted_from : kNoCode};
        for (uint8_t choice : choices)
          if (choice != kNoCode && leads_along(choice, i)) {
            base = choice;
            ++restarts;
            break;
          }
      }
    }
    if (base == kNoCode) base = r != kNoCode ? r : 0;
    bases_out[i] = "ACGT"[base];
    // Each colour is converted from the base before it, so that a colour
    // error stays one wrong colour.
    if (i < n) {
      colours_out[i] = colour[i] == kNoCode
                           ? read.colours[i]
                           : static_cast<char>('0' + (convert[base] ^ convert[base ^ colour[i]]));
      if (reference_colours != nullptr &&
          static_cast<uint8_t>(colours_out[i]) != reference_colours[i] && ++unequal > allowed)
        return false;
    }
    previous = base;
  }
  return true;
}

}  // namespace vorn

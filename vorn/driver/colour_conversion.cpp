#include "vorn/driver/colour_conversion.hpp"

#include <algorithm>

namespace vorn {

namespace {

constexpr uint8_t kNoCode = 4;

// Bases after a colour error that must agree with the reference before the
// decoding restarts from it, and the restarts a read may take: a candidate
// that is not the read's place would otherwise be followed, restart after
// restart, far enough to pass the identity threshold.
constexpr std::size_t kConfirm = 5;
constexpr std::size_t kMaxRestarts = 3;

uint8_t colour_value(char c) { return c >= '0' && c <= '3' ? static_cast<uint8_t>(c - '0') : kNoCode; }

uint8_t base_code(uint8_t c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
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
  read.converted_from = from_c ? 1 : 2;
  read.converted_to = from_c ? 3 : 0;
}

void shifted_converted_colours(const ColourSearchRead& read, int shift, char* out) {
  const uint8_t s = static_cast<uint8_t>(shift & 3);
  for (std::size_t i = 0; i < read.colours.size(); ++i)
    out[i] = converted_colour(read, i, read.codes[i] ^ s, read.codes[i + 1] ^ s);
}

void candidate_converted_colours(const ColourSearchRead& read, const uint8_t* reference, std::size_t available,
                                 char* colours_out, std::string& bases_out) {
  const std::size_t n = read.colours.size();
  auto ref_at = [&](std::size_t i) { return i < available ? base_code(reference[i]) : kNoCode; };
  // Whether a read base agrees with a converted reference base: equal after
  // the conversion (a T of a C-to-T copy stands for a C or a T), or unknown.
  auto agrees = [&](uint8_t b, uint8_t r) { return r == kNoCode || (b != kNoCode && converted(read, b) == r); };
  auto colour_at = [&](std::size_t i) { return i < n ? colour_value(read.colours[i]) : kNoCode; };
  auto step = [](uint8_t b, uint8_t colour) -> uint8_t { return b == kNoCode || colour == kNoCode ? kNoCode : b ^ colour; };
  // Whether the read's colours from base b at position i lead along the
  // reference for the next kConfirm bases (those past the read's end count).
  auto leads_along = [&](uint8_t b, std::size_t i) {
    for (std::size_t k = i; k < i + kConfirm && k < n; ++k) {
      b = step(b, colour_at(k));
      if (!agrees(b, ref_at(k + 1))) return false;
    }
    return true;
  };
  bases_out.resize(n + 1);
  uint8_t previous = kNoCode;
  std::size_t restarts = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    const uint8_t ref = ref_at(i);
    const uint8_t proposed = i == 0 ? (read.first_known ? read.codes[0] : kNoCode) : step(previous, colour_at(i - 1));
    uint8_t base = proposed;
    // A base that disagrees and from which the next colour leads back to
    // the reference is a base change of the read and stays; one that does
    // not is taken for the end of a colour error.
    const bool base_change = i < n && proposed != kNoCode && ref_at(i + 1) != kNoCode &&
                             agrees(step(proposed, colour_at(i)), ref_at(i + 1));
    if (ref != kNoCode && !agrees(proposed, ref) && !base_change && restarts < kMaxRestarts) {
      // Of the bases that agree with the reference here (two for a
      // converted base), the first from which the read's next colours lead
      // along the reference for kConfirm bases: the decoding restarts
      // there. Without one the read goes on in its own decoding.
      const uint8_t choices[2] = {ref, ref == read.converted_to ? read.converted_from : kNoCode};
      for (uint8_t choice : choices)
        if (choice != kNoCode && leads_along(choice, i)) {
          base = choice;
          ++restarts;
          break;
        }
    }
    if (base == kNoCode) base = ref != kNoCode ? ref : 0;
    bases_out[i] = "ACGT"[base];
    // Each colour is converted from the base before it, so that a colour
    // error stays one wrong colour.
    if (i < n) colours_out[i] = converted_colour(read, i, base, base ^ (colour_at(i) & 3));
    previous = base;
  }
}

}  // namespace vorn

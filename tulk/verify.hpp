// Verification of a candidate read against a reference window in colour
// space: plain colour comparison, bisulfite decoding through runs of
// convertible bases, and short base variants seen as cancelling colours.
//
// The window is given as its L bases w and its L - 1 colours v (v[k] lies
// between w[k] and w[k + 1]); the read as its encoded primer and colours.
#pragma once

#include <cstdint>

#include "tulk/codes.hpp"

namespace tulk {

struct Window {
  const uint8_t* bases;
  const uint8_t* colors;
  uint32_t length;
};

int checkRead(const Window& w, const EncodedSequence& read, int maxErrors, ErrorMap& map);
// (r, t) are (C, T) when reverse equals conversion, else (G, A). buf
// receives the read's bases in the window's orientation.
int checkReadBisulfite(const Window& w, bool reverse, bool conversion, const EncodedSequence& read,
                       const uint8_t* qualities, int maxErrors, uint8_t* buf, ErrorMap& map);
void findVariants(const Window& w, const EncodedSequence& read, uint8_t* buf,
                  uint32_t maxVariantLength);
int checkReadBisulfiteSimple(const Window& w, bool reverse, bool conversion,
                             const EncodedSequence& read, int maxErrors, uint8_t* buf,
                             ErrorMap& map);

}  // namespace tulk

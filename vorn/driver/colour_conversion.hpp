// The converted colours of a colour-space bisulfite read.
//
// The reference copies of a bisulfite run are converted in base space (every
// C to T, or every G to A) and then coded in colours, so a colour read is
// searched as the colours of its bases after the same conversion. Its bases
// come from decoding its colours one after the other from its first base;
// a colour error changes every base after it (each is XORed with the same
// value), and the conversion then changes the colours around each of those
// wrong bases: one colour error spoils the converted read from there to its
// end, where a plain colour read keeps one wrong colour.
//
// The read is therefore searched in the decoding from its own first base
// and, when that finds no alignment free of colour errors, in the three
// decodings from the other first bases: after a colour error the decoding
// whose first base differs by the error's value gives the right bases again,
// so its seed words find the read there. Each candidate is extended with
// colours converted for it: the read's colours are decoded along the
// reference bases the candidate faces; where a decoded base disagrees with
// them and the colours from it do not lead back (a base change), the
// decoding restarts from the reference base, provided the read's next
// colours then lead along the reference. Each colour is converted from the
// base before it, so a colour error stays one wrong colour, which the
// extension counts as one, as in plain colour reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// A colour read in the orientation of one strand search.
struct ColourSearchRead {
  std::string colours;  // the read's colours ('0' to '3'; others kept as they are)
  std::vector<uint8_t>
      codes;  // its bases decoded from `first_code` (0 A, 1 C, 2 G, 3 T); one more than colours
  std::vector<uint8_t>
      colour_codes;  // the colours as values 0 to 3 (4: no colour), one more (4) past the end
  bool first_known = false;    // whether the first base is the read's own (else decoded from A)
  uint8_t converted_from = 1;  // the base code the conversion replaces: C (1) or G (2)
  uint8_t converted_to = 3;    // and the code it becomes: T (3) or A (0)
};

// The read as one strand search sees it: `colours` as loaded, `first_base`
// the base the read's first colour follows ('A', 'C', 'G', 'T'; anything else
// when unknown), reversed when `reversed` (reading a colour read backwards is
// reading its reverse complement); `c_to_t` picks the conversion of the
// loaded read (C to T, else G to A), which the reversal turns into the other.
void orient_colour_read(const std::string& colours, char first_base, bool reversed, bool c_to_t,
                        ColourSearchRead& read);

// The converted colours of the read decoded from its first base XOR `shift`
// (0 to 3), into `out` (as many characters as the read has colours).
void shifted_converted_colours(const ColourSearchRead& read, int shift, char* out);

// The converted colours of the read for the candidate whose first base faces
// `reference[0]` (the converted base-space reference; `available` bases of
// it may be read), decoded along those bases as above, into `colours_out`;
// the decoded bases (unconverted, one more than the colours) into
// `bases_out`. With `reference_colours` (the candidate's reference colours,
// as many as the read has), false as soon as more than `allowed` colours
// differ from them (the outputs are then incomplete).
bool candidate_converted_colours(const ColourSearchRead& read, const uint8_t* reference,
                                 std::size_t available, char* colours_out, std::string& bases_out,
                                 const uint8_t* reference_colours = nullptr,
                                 std::size_t allowed = 0);

}  // namespace vorn

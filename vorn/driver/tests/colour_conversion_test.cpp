// The converted colours of colour-space bisulfite reads: a colour error
// stays one wrong colour in the colours a candidate is extended with.
#include "vorn/driver/colour_conversion.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

int code(char b) { return b == 'A' ? 0 : b == 'C' ? 1 : b == 'G' ? 2 : 3; }

// The colours between consecutive bases.
std::string colours_of(const std::string& bases) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bases.size(); ++i)
    out += static_cast<char>('0' + (code(bases[i]) ^ code(bases[i + 1])));
  return out;
}

std::string converted(std::string bases, char from, char to) {
  for (char& b : bases)
    if (b == from) b = to;
  return bases;
}

int differences(const std::string& a, const std::string& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// A reference stretch and a bisulfite read of it: every C converted but the
// CpG ones (methylated), so the read keeps some C that the C-to-T copy of
// the reference shows as T.
const std::string kReference = "GATTACAGCGTTAGGACGTATCAGGTTAACGGATCGATTGCAGTCCAGATG";

std::string bisulfite_of(std::string read) {
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i] == 'C' && !(i + 1 < read.size() && read[i + 1] == 'G')) read[i] = 'T';
  return read;
}

std::string bisulfite_read() { return bisulfite_of(kReference); }

// The colours and bases of a read converted for the candidate that faces
// `reference` (converted), the read's first base known.
struct Candidate {
  std::string colours;
  std::string bases;
};

Candidate for_candidate(const std::string& colours, char first_base, bool reversed,
                        const std::string& reference) {
  ColourSearchRead read;
  orient_colour_read(colours, first_base, reversed, true, read);
  Candidate c{std::string(colours.size(), ' '), ""};
  candidate_converted_colours(read, reinterpret_cast<const uint8_t*>(reference.data()),
                              reference.size(), c.colours.data(), c.bases);
  return c;
}

TEST(ColourConversion, OrientationDecodesTheReadAndItsReverseComplement) {
  ColourSearchRead read;
  orient_colour_read("123", 'T', false, true, read);
  ASSERT_EQ(read.codes.size(), 4u);
  EXPECT_EQ(read.codes, (std::vector<uint8_t>{3, 2, 0, 3}));  // T G A T
  EXPECT_TRUE(read.first_known);
  EXPECT_EQ(read.converted_from, 1);
  EXPECT_EQ(read.converted_to, 3);
  orient_colour_read("123", 'T', true, true, read);
  EXPECT_EQ(read.colours, "321");
  EXPECT_EQ(read.codes, (std::vector<uint8_t>{0, 3, 1, 0}));  // A T C A: the reverse complement
  EXPECT_EQ(read.converted_from, 2);  // C to T of the read is G to A of its reverse complement
  EXPECT_EQ(read.converted_to, 0);
  orient_colour_read("12", '.', false, false, read);
  EXPECT_FALSE(read.first_known);
}

TEST(ColourConversion, ShiftedDecodingsConvertFromEachFirstBase) {
  const std::string read_bases = bisulfite_read();
  const std::string colours = colours_of(read_bases);
  ColourSearchRead read;
  orient_colour_read(colours, read_bases[0], false, true, read);
  std::string out(colours.size(), ' ');
  shifted_converted_colours(read, 0, out.data());
  EXPECT_EQ(out, colours_of(converted(read_bases, 'C', 'T')));
  // The decoding from another first base: every base XORed with the shift.
  std::string shifted = read_bases;
  for (char& b : shifted) b = "ACGT"[code(b) ^ 2];
  shifted_converted_colours(read, 2, out.data());
  EXPECT_EQ(out, colours_of(converted(shifted, 'C', 'T')));
}

// One colour error spoils the read's own decoding from there on, while the
// colours converted for the candidate differ from the reference's in that
// colour alone, and the decoded bases are the read's.
TEST(ColourConversion, ColourErrorStaysOneWrongColour) {
  const std::string read_bases = bisulfite_read();
  const std::string reference = converted(kReference, 'C', 'T');
  const std::string reference_colours = colours_of(reference);
  for (std::size_t at : {3u, 17u, 25u, 40u}) {
    std::string colours = colours_of(read_bases);
    colours[at] = static_cast<char>('0' + ((colours[at] - '0') ^ 1));
    ColourSearchRead read;
    orient_colour_read(colours, read_bases[0], false, true, read);
    std::string own(colours.size(), ' ');
    shifted_converted_colours(read, 0, own.data());
    EXPECT_GT(differences(own, reference_colours), 3) << "error at " << at;
    const Candidate c = for_candidate(colours, read_bases[0], false, reference);
    EXPECT_EQ(differences(c.colours, reference_colours), 1) << "error at " << at;
    EXPECT_NE(c.colours[at], reference_colours[at]) << "error at " << at;
    EXPECT_EQ(c.bases, read_bases) << "error at " << at;
  }
}

// A base change of the read (two neighbouring colours) stays a base change.
TEST(ColourConversion, BaseChangeStaysTwoColours) {
  std::string read_bases = bisulfite_read();
  read_bases[20] = read_bases[20] == 'A' ? 'G' : 'A';
  const std::string reference = converted(kReference, 'C', 'T');
  const Candidate c = for_candidate(colours_of(read_bases), read_bases[0], false, reference);
  EXPECT_EQ(differences(c.colours, colours_of(reference)), 2);
  EXPECT_EQ(c.bases, read_bases);
}

// The reverse search of a read from the other strand meets the reference's
// G-to-A copy; its colours are the reversed read.
TEST(ColourConversion, ReversedReadMeetsTheOtherCopy) {
  auto reverse_complement = [](std::string s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = "TGCA"[code(c)];
    return out;
  };
  const std::string read_bases = bisulfite_of(reverse_complement(kReference));
  std::string colours = colours_of(read_bases);
  colours[30] = static_cast<char>('0' + ((colours[30] - '0') ^ 3));
  const std::string reference = converted(kReference, 'G', 'A');
  const Candidate c = for_candidate(colours, read_bases[0], true, reference);
  EXPECT_EQ(differences(c.colours, colours_of(reference)), 1);
  EXPECT_EQ(c.bases, reverse_complement(read_bases));
}

}  // namespace
}  // namespace vorn

/*
 * Checks how SAM text becomes pairing records, and how a FASTA file becomes a table of sequence
 * lengths. SAM text passes through a LineFields cursor into load_pairing_block, which groups
 * alignments by read name; each record keeps parallel arrays in which one index stands for one
 * alignment. CIGAR spans and line splitting are also tested on their own, since the coordinates
 * and fields of a record rest on them.
 */
#include "vorn/pairing/pair_records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "testsupport/test_support.hpp"
#include "vorn/common/line_fields.hpp"
#include "vorn/pairing/pairing_settings.hpp"

namespace vorn {
namespace {

PairBlock load_block(const std::string& text) {
  PairBlock block;
  LineFields lines;
  lines.text_cursor = text.c_str();
  load_pairing_block(lines, block);
  return block;
}

// Only M operations add to m_length: 10=5X10M gives 10, not 25. N counts once an M has come before
// it, so 100N50M gives 0 while 3H10M4N5M2N5M gives 4 + 2 = 6. A number without an operation letter
// adds nothing.
TEST(PairRecords, CigarSpans) {
  struct Case {
    const char* cigar;
    int64_t m, n;
  } cases[] = {
      {"50M", 50, 0},      {"10M1000N40M", 50, 1000}, {"5S45M", 45, 0}, {"20M5D30M", 50, 0},
      {"100N50M", 50, 0},  {"10M2I10M", 20, 0},       {"*", 0, 0},      {"30", 0, 0},
      {"10=5X10M", 10, 0}, {"3H10M4N5M2N5M", 20, 6},
  };
  for (const Case& c : cases) {
    const CigarSpan span = cigar_span(c.cigar);
    EXPECT_EQ(span.m_length, c.m) << c.cigar;
    EXPECT_EQ(span.n_length, c.n) << c.cigar;
  }
}

TEST(PairRecords, RecordOfABlock) {
  const std::string text =
      "r1_F3 more text\t16\tchr1\t100\t7\t10M1000N40M\t*\t0\t0\tACGT\tIIII\tNM:i:0\tHI:i:1\tIH:i:2\tXS:A:+\tZS:Z:+-\n"
      "r1_F3\t0\tchr2\t5\t255\t20M5D30M\tx\t0\t0\tGG\tJJ\n"
      "r2_F3\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n"  // unmapped: not paired
      "short\tline\n";
  testing::internal::CaptureStderr();
  const PairBlock block = load_block(text);
  testing::internal::GetCapturedStderr();
  // Stops the test here if the block is empty, because begin() is dereferenced next.
  ASSERT_EQ(block.size(), 1u);
  // The name ends at its first blank, so "r1_F3 more text" joins the plain r1_F3 line in one
  // group.
  EXPECT_EQ(block.begin()->first, "r1_F3");
  const ReadPairRecord& r = block.begin()->second;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.reference_names[0], "chr1");
  EXPECT_EQ(r.starts[0], 100);
  // The end is start plus M length, 100 + 50, without the intron; the shifted pair adds the 1000
  // skipped bases to both values.
  EXPECT_EQ(r.ends[0], 150);
  EXPECT_EQ(r.spliced[0], 1);
  EXPECT_EQ(r.shifted_start[0], 1100);
  EXPECT_EQ(r.shifted_end[0], 1150);
  EXPECT_EQ(r.reverse[0], 1);
  EXPECT_EQ(r.middle_fields[0], "\tchr1\t100\t7\t10M1000N40M\t*");
  // HI, IH and XS are dropped from the tail, while other tags keep their order.
  EXPECT_EQ(r.tail_fields[0], "\tACGT\tIIII\tNM:i:0\tZS:Z:+-");
  EXPECT_EQ(r.ends[1], 55);  // the deletion does not move the end
  EXPECT_EQ(r.spliced[1], 0);
  EXPECT_EQ(r.reverse[1], 0);
}

TEST(PairRecords, StrandIsFlag16) {
  // 99 is 64+32+2+1, without bit 16; 83 is 64+16+2+1, with it.
  for (auto [flag, reverse] : {std::pair{"0", 0}, {"16", 1}, {"99", 0}, {"83", 1}, {"256", 0}}) {
    const std::string text = std::string("q_F3\t") + flag + "\tc\t1\t0\t5M\t*\t0\t0\tA\tI\n";
    EXPECT_EQ(load_block(text).begin()->second.reverse[0], reverse) << flag;
  }
}

TEST(PairRecords, SplitterAtEmptyLinesAndTheEnd) {
  const std::string text = "\n@CO\tx\n";
  LineFields lines;
  lines.text_cursor = text.c_str();
  // An empty line still returns 1 with one field; 0 is kept for the end of the text.
  EXPECT_EQ(split_alignment_line(lines), 1);
  EXPECT_EQ(lines.fields.size(), 1u);
  EXPECT_EQ(lines.text_cursor, text.c_str() + 1);
  EXPECT_EQ(split_alignment_line(lines), 1);
  EXPECT_EQ(lines.fields[1], "x");
  EXPECT_EQ(split_alignment_line(lines), 0);
}

TEST(PairRecords, ReferenceLengths) {
  const toolkit_test::ScratchDir scratch("pairing_ref");
  const std::string path =
      scratch.write("ref.fa", ">chr1 some text\r\nACGT\r\nAC GT\n>chr2\nNNNNN\n>chr1\nAA");
  std::map<std::string, int32_t> lengths;
  EXPECT_TRUE(load_reference_lengths(path, lengths));
  // The size is checked before the lookups, as operator[] would insert a missing name.
  EXPECT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths["chr1"], 2);  // the later record of the same name replaces it
  EXPECT_EQ(lengths["chr2"], 5);
  // A missing file is reported to the caller, which ends the run (see the
  // program test of -ref).
  std::map<std::string, int32_t> none;
  EXPECT_FALSE(load_reference_lengths("/nonexistent/ref.fa", none));
  EXPECT_TRUE(none.empty());
}

TEST(PairRecords, CarriageReturnsCountInReferenceLengths) {
  const toolkit_test::ScratchDir scratch("pairing_crlf");
  const std::string path = scratch.write("ref.fa", ">c\r\nACGT\r\nACGT\r\n");
  std::map<std::string, int32_t> lengths;
  EXPECT_TRUE(load_reference_lengths(path, lengths));
  // Each line counts as four bases plus its carriage return: 2 x 5 = 10.
  EXPECT_EQ(lengths["c"], 10);
}

}  // namespace
}  // namespace vorn

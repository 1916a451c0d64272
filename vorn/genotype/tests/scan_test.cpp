// CIGAR, tag and quality decoding, and the evidence the two scans collect
// from small SAM lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/genotype/sam_scan.hpp"

namespace vorn {
namespace {

// Checks how SAM lines are decoded and what evidence they leave at reference positions. split()
// makes the fields, decode_alignment_line() reads them into a ScanState, and a line is evaluated
// only when that call returns true. The fixture's scan() runs the variant pass over the whole
// input before the confirmation pass, both adding to one evidence map. Strand and read identity
// carry from line to line through the ScanState, so the order of lines matters.
FieldList split(const std::string& line) {
  FieldList fields;
  std::string* field = &fields.add();
  for (char c : line) {
    if (c == '\t')
      field = &fields.add();
    else
      field->push_back(c);
  }
  return fields;
}

using U = std::vector<uint32_t>;

// Read offsets count from the start of SEQ with soft clips included, reference offsets from POS,
// both from zero: in 3S10M the match covers read 3 to 13 but starts at reference 0. H and P move
// neither. N moves the reference without being recorded as a deletion, so the second match of
// 10M5N10M starts at reference 15.
TEST(DecodeCigar, OperationsFollowSam) {
  struct Case {
    const char* cigar;
    // One entry per M, = or X, with exclusive ends. Neighbours are not merged, so 4=1X5= gives
    // three matches, and an M without a number still adds an entry of length 0.
    U match_read_starts, match_read_ends, match_ref_starts;
    // Bounds come in pairs of start and end. For a deletion the end is the start plus the deleted
    // length, though no read base is used: 5M2D5M gives 5 and 7, while the next match starts at
    // read 5.
    U insertion_read_bounds, insertion_ref_starts, deletion_read_bounds, deletion_ref_starts;
    uint32_t last_match_end;
  };
  const Case cases[] = {
      {"10M", {0}, {10}, {0}, {}, {}, {}, {}, 10},
      {"3S10M", {3}, {13}, {0}, {}, {}, {}, {}, 13},
      {"5M2I5M", {0, 7}, {5, 12}, {0, 5}, {5, 7}, {5}, {}, {}, 12},
      {"5M2D5M", {0, 5}, {5, 10}, {0, 7}, {}, {}, {5, 7}, {5}, 10},
      {"10M5N10M", {0, 10}, {10, 20}, {0, 15}, {}, {}, {}, {}, 20},
      {"10=", {0}, {10}, {0}, {}, {}, {}, {}, 10},
      {"4=1X5=", {0, 4, 5}, {4, 5, 10}, {0, 4, 5}, {}, {}, {}, {}, 10},
      {"2H3S4M2S", {3}, {7}, {0}, {}, {}, {}, {}, 7},
      {"4M1P4M", {0, 4}, {4, 8}, {0, 4}, {}, {}, {}, {}, 8},
      {"", {}, {}, {}, {}, {}, {}, {}, 0},
      {"M", {0}, {0}, {0}, {}, {}, {}, {}, 0},
      {"2I4M", {2}, {6}, {0}, {0, 2}, {0}, {}, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    AlignmentLayout l;
    decode_cigar(c.cigar, l);
    EXPECT_EQ(l.match_read_starts, c.match_read_starts);
    EXPECT_EQ(l.match_read_ends, c.match_read_ends);
    EXPECT_EQ(l.match_ref_starts, c.match_ref_starts);
    EXPECT_EQ(l.insertion_read_bounds, c.insertion_read_bounds);
    EXPECT_EQ(l.insertion_ref_starts, c.insertion_ref_starts);
    EXPECT_EQ(l.deletion_read_bounds, c.deletion_read_bounds);
    EXPECT_EQ(l.deletion_ref_starts, c.deletion_ref_starts);
    EXPECT_EQ(l.last_match_end, c.last_match_end);
  }
}

class ScanFixture : public ::testing::Test {
 protected:
  // s gets index 0 and t index 1, which tests rely on when they read sequences[1]. Positions 6 to
  // 10 of s are lower case, and a 5M line at position 1 covers t exactly.
  void SetUp() override { set_reference({{"s", "ACGTAcgtacGGATCCGATCAAGT"}, {"t", "ACGTA"}}); }
  void set_reference(std::vector<std::pair<std::string, std::string>> records) {
    reference_ = ReferenceTables{};
    for (auto& [name, letters] : records) {
      ReferenceSequence r;
      r.name = name;
      r.letters = letters;
      r.length = static_cast<int32_t>(letters.size());
      r.coverage_depth.assign(letters.size(), 0);
      r.coverage_quality.assign(letters.size(), 0);
      reference_.index_of[name] = static_cast<int32_t>(reference_.sequences.size());
      reference_.sequences.push_back(r);
    }
    evidence_.reset(reference_);
  }
  // Runs both scans over the lines, as the tool does.
  void scan(const std::vector<std::string>& lines) {
    ScanState state;
    for (const std::string& line : lines) {
      FieldList f = split(line);
      if (decode_alignment_line(f, settings_, reference_, state))
        evaluate_variants(f, settings_, reference_, state, evidence_);
    }
    // A fresh state keeps the strand and read of the last line out of the second pass. The
    // evidence stays, because confirming bases add to positions that the first pass opened.
    state = ScanState{};
    for (const std::string& line : lines) {
      FieldList f = split(line);
      if (decode_alignment_line(f, settings_, reference_, state))
        evaluate_confirmations(f, settings_, reference_, state, evidence_);
    }
  }
  // p counts from 1, as POS does. The result is null where no evidence was collected, so tests
  // assert on it before reading counts.
  const PositionEvidence* at(const std::string& name, int64_t p) {
    return evidence_.find(reference_.find(name), p);
  }

  GenotypeSettings settings_;
  ReferenceTables reference_;
  EvidenceMap evidence_;
};

// tags may hold several tags joined by tabs; when it is empty no tab is added, so no empty twelfth
// field appears. Lines share the read name r unless qname is given, which matters where repeated
// reads are detected.
std::string sam(const std::string& rname, int pos, const std::string& cigar, const std::string& seq,
                const std::string& qual, const std::string& tags = "",
                const std::string& qname = "r") {
  return qname + "\t0\t" + rname + "\t" + std::to_string(pos) + "\t255\t" + cigar + "\t*\t0\t0\t" +
         seq + "\t" + qual + (tags.empty() ? "" : "\t" + tags);
}

TEST_F(ScanFixture, LineDecodingAndTags) {
  struct Case {
    const char* name;
    std::string line;
    bool hits_filter, bisulfite;
    bool evaluated;
    int32_t hits;
    float weight;
    bool minus;
    U qualities;
  };
  // One case a row, as laid out by hand: the formatter would spread each
  // row that is wider than the column limit over a line per field.
  // clang-format off
  const Case cases[] = {
      {"plain", sam("t", 1, "5M", "ACGTA", "I#!5I"), false, false, true, 1, 1.0f, false, {40, 2, 0, 20, 40}},
      {"unknown reference", sam("u", 1, "5M", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"ten fields", "r\t0\tt\t1\t255\t5M\t*\t0\t0\tACGTA", false, false, false, 1, 1.0f, false, {}},
      {"QUAL * gives 25 per base", sam("t", 1, "5M", "ACGTA", "*"), false, false, true, 1, 1.0f, false,
       {25, 25, 25, 25, 25}},
      {"IH not read without -hits", sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:3"), false, false, true, 1, 1.0f,
       false, {40, 40, 40, 40, 40}},
      {"IH above the limit", sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:3"), true, false, false, 3, 1.0f, false, {}},
      {"IH 2 weighs a half", sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2"), true, false, true, 2, 0.5f, false,
       {40, 40, 40, 40, 40}},
      {"IH 0 counts as 1", sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:0"), true, false, true, 1, 1.0f, false,
       {40, 40, 40, 40, 40}},
      {"ZS minus", sam("t", 1, "5M", "ACGTA", "IIIII", "ZS:Z:-+"), false, true, true, 1, 1.0f, true,
       {40, 40, 40, 40, 40}},
      // An operation longer than SEQ (5 bases) or than the sequence t (5
      // bases) makes the line malformed; it is not walked.
      {"I longer than SEQ", sam("t", 1, "1M4000000000I1M", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"I one longer than SEQ", sam("t", 1, "6I", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"S longer than SEQ", sam("t", 1, "2M9S", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"M longer than SEQ", sam("t", 1, "6M", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"= longer than SEQ", sam("t", 1, "7=", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"X longer than SEQ", sam("t", 1, "1M99X", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false, {}},
      {"D longer than the sequence", sam("t", 1, "2M6D3M", "ACGTA", "IIIII"), false, false, false, 1, 1.0f, false,
       {}},
      {"N longer than the sequence", sam("t", 1, "2M4000000000N3M", "ACGTA", "IIIII"), false, false, false, 1, 1.0f,
       false, {}},
      {"operations as long as SEQ and sequence", sam("t", 1, "5M5D", "ACGTA", "IIIII"), false, false, true, 1, 1.0f,
       false, {40, 40, 40, 40, 40}},
      {"SEQ * has no length to check", sam("t", 1, "9M", "*", "*"), false, false, true, 1, 1.0f, false, {25}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenotypeSettings s;
    s.hits_filter = c.hits_filter;
    s.bisulfite = c.bisulfite;
    // IH 2 is then the highest count that passes, with weight 1/2; IH 3 is refused when the hits
    // filter is on.
    s.hits_limit = 2;
    ScanState state;
    FieldList f = split(c.line);
    EXPECT_EQ(decode_alignment_line(f, s, reference_, state), c.evaluated);
    if (!c.evaluated) continue;
    EXPECT_EQ(state.layout.hits, c.hits);
    EXPECT_EQ(state.base_weight, c.weight);
    EXPECT_EQ(state.minus_strand, c.minus);
    EXPECT_EQ(state.layout.qualities, c.qualities);
  }
}

TEST_F(ScanFixture, StrandCarriesAndSameReadNeedsTheHitsFilter) {
  GenotypeSettings s;
  s.bisulfite = true;
  s.hits_filter = true;
  s.hits_limit = 2;
  ScanState state;
  const std::string lines[] = {sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2\tZS:Z:-+"),
                               sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2"),
                               sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2\tZS:Z:++"),
                               sam("t", 2, "4M", "CGTA", "IIII", "IH:i:1")};
  // The second line has no ZS tag and keeps the minus strand of the first; the third sets plus
  // with its own tag and the fourth inherits it.
  const bool minus[] = {true, true, false, false};
  // The fourth line has the same read name but IH 1, and is not taken as a repeat.
  const bool same[] = {false, true, true, false};
  const bool mode[] = {true, true, true, false};
  for (int i = 0; i < 4; ++i) {
    FieldList f = split(lines[i]);
    ASSERT_TRUE(decode_alignment_line(f, s, reference_, state));
    EXPECT_EQ(state.minus_strand, minus[i]) << i;
    EXPECT_EQ(state.same_read, same[i]) << i;
    EXPECT_EQ(state.same_read_mode, mode[i]) << i;
  }
}

TEST_F(ScanFixture, SnpEvidenceAndIhWeight) {
  settings_.hits_filter = true;
  settings_.hits_limit = 2;
  scan({sam("t", 1, "5M", "ACGTT", "IIIII"), sam("t", 1, "5M", "ACGTA", "IIIII"),
        sam("t", 1, "5M", "ACGTT", "IIIII", "IH:i:2"), sam("t", 1, "5M", "ACGTN", "IIIII"),
        sam("t", 1, "5M", "ACGTT", "IIII#")});
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(at("t", p), nullptr) << p;
  const PositionEvidence* e = at("t", 5);  // the last base of the sequence counts in both scans
  ASSERT_NE(e, nullptr);
  // 1 from the first line plus 0.5 from the one with IH 2. The N and the T of quality 2 add
  // nothing.
  EXPECT_FLOAT_EQ(e->t_plus, 1.5f);
  // The A of the second line equals the reference, so the confirmation pass counts it at the
  // position the mismatches opened.
  EXPECT_FLOAT_EQ(e->a_plus, 1.0f);
  EXPECT_EQ(e->reference_base, 'A');
  EXPECT_EQ(reference_.sequences[1].coverage_depth, std::vector<uint16_t>(5, 0));  // no -cov
}

TEST_F(ScanFixture, FlanksAndCoverage) {
  settings_.flank = 2;
  settings_.write_coverage = true;
  // Mismatches at read offsets 0, 2 and 4 of a 5M line: only offset 2 lies inside the flanks.
  scan({sam("t", 1, "5M", "TCTTT", "IIIII"), sam("t", 1, "1S4M", "GACGT", "IIIII")});
  EXPECT_EQ(at("t", 1), nullptr);
  EXPECT_EQ(at("t", 2), nullptr);
  ASSERT_NE(at("t", 3), nullptr);
  EXPECT_FLOAT_EQ(at("t", 3)->t_plus, 1.0f);
  EXPECT_EQ(at("t", 5), nullptr);
  // Matches count coverage without flank or quality tests; a soft clip takes no reference base.
  const ReferenceSequence& t = reference_.sequences[1];
  // Position 1 counts only the clipped line, because the other line's mismatch there lies in the
  // flank. Position 3 counts one accepted mismatch and one match. Position 5 has just a mismatch
  // in the flank, as the clipped line ends at 4.
  EXPECT_EQ(t.coverage_depth, (std::vector<uint16_t>{1, 2, 2, 2, 0}));
  EXPECT_EQ(t.coverage_quality[2], 40);
}

TEST_F(ScanFixture, CoverageDepthSaturates) {
  settings_.write_coverage = true;
  ScanState state;
  FieldList f = split(sam("t", 1, "5M", "ACGTA", "IIII5"));
  ASSERT_TRUE(decode_alignment_line(f, settings_, reference_, state));
  // Five calls more than a uint16_t can count; a wrapping counter would end at 65540 - 65536 = 4.
  for (int i = 0; i < 65540; ++i) evaluate_variants(f, settings_, reference_, state, evidence_);
  const ReferenceSequence& t = reference_.sequences[1];
  EXPECT_EQ(t.coverage_depth[0], 65535);
  EXPECT_EQ(t.coverage_quality[0], 40);
  EXPECT_EQ(t.coverage_quality[4], 20);
}

TEST_F(ScanFixture, DeletionsAndInsertions) {
  // s: ACGTAcgtacGGATCCGATCAAGT
  scan({sam("s", 1, "5M2D5M", "ACGTAacGG", "IIIIIIIIII"),
        sam("s", 1, "5M2D5M", "ACGTAacGGA", "IIIIIIIIII"),
        sam("s", 1, "5M2I5M", "ACGTAgtcgtac", "IIIIIIIIIIII"),
        sam("s", 1, "5M2I5M", "ACGTAgtcgtac", "IIIII#IIIIII"),
        sam("s", 20, "3M3D2M", "CAAGT", "IIIII"), sam("s", 6, "2M2D3M", "CGCGG", "IIIII")});
  const PositionEvidence* d = at("s", 6);
  ASSERT_NE(d, nullptr);
  // Both 5M2D5M lines delete positions 6 and 7 and are counted at 6, where the deletion starts.
  EXPECT_FLOAT_EQ(d->deletions, 2.0f);
  EXPECT_EQ(d->reference_base, 'C');  // upper-cased by the insertion and the confirming bases
  ASSERT_NE(at("s", 8), nullptr);
  EXPECT_FLOAT_EQ(at("s", 8)->deletions, 1.0f);
  // The g of the second insertion has quality 2 and is left out, which also cuts that line's
  // inserted sequence from GT to T.
  EXPECT_FLOAT_EQ(d->insert_g, 1.0f);
  EXPECT_EQ(evidence_.extras_of(*d).deletion_lengths, (std::map<int32_t, int32_t>{{2, 2}}));
  EXPECT_EQ(evidence_.extras_of(*d).inserted_sequences,
            (std::map<std::string, int32_t>{{"GT", 1}, {"T", 1}}));
  // Deletions running past the end of the sequence are not counted.
  EXPECT_EQ(at("s", 23), nullptr);
  EXPECT_EQ(evidence_.filtered_evidence, 1);
}

TEST_F(ScanFixture, BisulfiteStrands) {
  settings_.bisulfite = true;
  // t: ACGTA. Plus strand: C at 2 stays C (methylated) or reads T; minus strand: G at 3 reads G or A.
  scan({sam("t", 1, "5M", "ACGTA", "IIIII", "ZS:Z:++"), sam("t", 1, "5M", "ATGTA", "IIIII"),
        sam("t", 1, "5M", "ACATA", "IIIII", "ZS:Z:-+"), sam("t", 1, "5M", "ATGTA", "IIIII"),
        sam("t", 1, "5M", "ACGTA", "IIIII")});
  const PositionEvidence* c = at("t", 2);
  const PositionEvidence* g = at("t", 3);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(g, nullptr);
  // Lines without ZS keep the last strand given, so the second is plus and the fourth and fifth
  // are minus. c_minus is 2 from the third and fifth lines, t_minus 1 from the fourth. The lines
  // share a read name but count separately, as the hits filter is off.
  EXPECT_FLOAT_EQ(c->c_plus, 1);
  EXPECT_FLOAT_EQ(c->t_plus, 1);
  EXPECT_FLOAT_EQ(c->c_minus, 2);
  EXPECT_FLOAT_EQ(c->t_minus, 1);
  EXPECT_FLOAT_EQ(g->g_plus, 2);
  EXPECT_FLOAT_EQ(g->g_minus, 2);
  EXPECT_FLOAT_EQ(g->a_minus, 1);
  EXPECT_EQ(at("t", 1), nullptr);  // no C or G there, no mismatch
}

TEST_F(ScanFixture, BisulfiteReadReportedTwice) {
  settings_.bisulfite = true;
  settings_.hits_filter = true;
  // The limit must admit IH 2, or the copies would be refused before they could be paired.
  settings_.hits_limit = 2;
  scan({sam("t", 1, "5M", "ATGTA", "IIIII", "IH:i:2\tZS:Z:++"),
        sam("t", 1, "5M", "ATGTA", "IIIII", "IH:i:2\tZS:Z:-+"),
        sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2", "q"),
        sam("t", 1, "5M", "ACGTA", "IIIII", "IH:i:2", "q")});
  const PositionEvidence* c = at("t", 2);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->strand_ambiguous, 2);  // once for the T of the second copy, once for the C
  // A read reported twice leaves no strand-specific count here, not even from its first copy.
  EXPECT_FLOAT_EQ(c->t_plus + c->c_plus + c->t_minus + c->c_minus, 0);
  EXPECT_EQ(c->reference_base, 'C');
}

TEST_F(ScanFixture, AlleleLinks) {
  settings_.bisulfite = true;
  settings_.allele_input = true;
  // Each entry is a sequence name, a blank and a position counted from 1. The reads below end at
  // position 5, so only position 4 can be linked.
  settings_.allele_positions = {"s 4", "s 20"};
  // s: ACGTAcgtacGGATCCGATCAAGT; position 4 (T) read as G on reads converting or keeping the C at 2.
  scan({sam("s", 1, "5M", "ATGGA", "IIIII"), sam("s", 1, "5M", "ACGGA", "IIIII"),
        sam("s", 1, "5M", "ACGGA", "IIIII"), sam("s", 1, "2M1D2M", "ATGA", "IIII")});
  const PositionEvidence* c = at("s", 2);
  ASSERT_NE(c, nullptr);
  // The key is the allele position, a slash and the base read there. Only the first line counts:
  // the last also reads T at 2 and G at 4, but it has a deletion between them and adds no link.
  EXPECT_EQ(evidence_.extras_of(*c).unmethylated_alleles,
            (std::map<std::string, int64_t>{{"4/G", 1}}));
  EXPECT_EQ(evidence_.extras_of(*c).methylated_alleles,
            (std::map<std::string, int64_t>{{"4/G", 2}}));
}

}  // namespace
}  // namespace vorn

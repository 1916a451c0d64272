// The non-spliced report: SAM lines and their tags, text blocks with their
// 80-column alignment lines, focus-check records, and the names it shows.
#include "core_test_support.hpp"

#include "vorn/core/hit_strings.hpp"
#include "vorn/core/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::CoreTest;
using testing_support::pseudo_random_bases;
using testing_support::sane_sam_line;
using testing_support::split;

// Keeps the newline on each piece, so a line can be compared or checked as it was written, and
// returns nothing for empty text. The text has to end in a newline, because the scan continues
// behind each one it finds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

class ReportTest : public CoreTest {
 protected:
  // Prepares the sequence but does not load it: bisulfite runs load two converted copies under
  // other names, so a test must choose its settings before it calls the loader.
  void SetUp() override {
    CoreTest::SetUp();
    run_settings.output_mode = 2;
    chr1_ = pseudo_random_bases(400, 21);
  }
  // Stores hit j by hand.
  void set_hit(int j, char strand, uint32_t query_start, uint32_t query_end, uint32_t ref_index,
               uint32_t ref_start, uint32_t score,
               const std::string& middle = "10M\t*\t0\t0\tACGTACGTAC") {
    // Writes what the report reads directly, without running an alignment, so nothing here checks
    // that the values agree with one another. The reference end is fixed at ten bases, whatever
    // the read range or CIGAR says.
    ThreadSlot& s = slot();
    s.hit_strand[j] = strand;
    s.hit_query_start[j] = query_start;
    s.hit_query_end[j] = query_end;
    s.hit_ref_index[j] = ref_index;
    s.hit_ref_start[j] = ref_start;
    s.hit_ref_end[j] = ref_start + 9;
    s.hit_score[j] = score;
    s.hit_active[j] = 1;
    while (s.hit_sam_middle.size() <= static_cast<std::size_t>(j)) s.hit_sam_middle.append();
    // The list was padded with empty texts up to j, so this assignment also works when j is new,
    // and it replaces the text when j is set again.
    s.hit_sam_middle[j] = middle;
    while (s.hit_alignment_text.size() <= static_cast<std::size_t>(j))
      s.hit_alignment_text.append();
    s.hit_alignment_text[j] = "Q: lines\n";
    // The count grows to cover j and does not shrink, so hits from an earlier case stay until
    // clear_read_state removes them.
    if (s.hit_count <= j) s.hit_count = j + 1;
    s.hit_found = 1;
  }
  std::string chr1_;
};

TEST_F(ReportTest, MinusHitShowsLoadedPositionsAndReversedQualities) {
  run_settings.has_qualities = 1;
  load_reference_text(">chr1\n" + chr1_ + "\n");
  std::vector<int8_t> q;
  // Distinct values make the order and the cut visible: a reversed or shifted quality string
  // cannot pass by chance.
  for (int k = 1; k <= 50; ++k) q.push_back(static_cast<int8_t>(k));
  put_read(0, "r1", std::string(50, 'A'), q);
  std::string seq48(48, 'A');
  set_hit(0, '-', 3, 50, 1, 7, 48, "48M\t*\t0\t0\t" + seq48);
  const std::string line = report(0);
  ASSERT_TRUE(sane_sam_line(line));
  const auto f = split(line, '\t');
  EXPECT_EQ(f[11], "X1:Z:48_1");
  std::string qual;
  // Loaded qualities 48 down to 1 are expected, each as its value plus 33. Those of bases 49 and
  // 50 lie outside the hit and must not appear.
  for (int k = 48; k >= 1; --k) qual += static_cast<char>(k + 33);
  EXPECT_EQ(f[10], qual);
}

// Hit 0 writes no line but keeps its number, so the second hit is HI 2 even though its line is the
// first one. reported_count follows the lines written and ends at 1.
TEST_F(ReportTest, InactiveHitsKeepTheirIndexAndIhIsTheWorkersTotal) {
  load_reference_text(">chr1\n" + chr1_ + "\n");
  put_read(0, "r", std::string(10, 'A'));
  set_hit(0, '+', 1, 10, 1, 5, 10);
  set_hit(1, '+', 1, 10, 1, 50, 10);
  slot().hit_active[0] = 0;
  slot().output_text.clear();
  // A value that matches neither the hits stored nor the lines written proves that IH is taken
  // from this field.
  slot().spliced_state = 7;
  report_hits(context(), slot(), 0);
  EXPECT_EQ(slot().output_text,
            "r\t0\tchr1\t50\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:2\tIH:i:7\n");
  EXPECT_EQ(slot().reported_count, 1);
}

// One read slot is reused for different names and settings. With trimming on, a well-formed mark
// moves from the name to X1 with an underscore before it; "_S1x" is not such a mark and stays in
// the name. A score of 300 is capped at 254 in the MAPQ column, and a name of 5000 characters must
// come out unshortened.
TEST_F(ReportTest, TagsAndNamesByRunKind) {
  struct Case {
    const char* what;
    int trim;
    int bowtie;
    uint32_t score;
    std::string name;
    // Left empty where a whole line cannot be a valid SAM line; that case checks just the name
    // column.
    std::string expected;
  };
  const std::string long_name(5000, 'n');
  const Case cases[] = {
      {"plain", 0, 0, 10, "r1",
       "r1\t0\tchr1\t5\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:1\tIH:i:1\n"},
      {"bowtie", 0, 1, 10, "r1",
       "r1\t0\tchr1\t5\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:1\tIH:i:1\tXS:A:+\n"},
      {"trim mark", 1, 0, 10, "r1 S1E48A17L48",
       "r1\t0\tchr1\t5\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10_S1E48A17L48\tHI:i:1\tIH:i:1\n"},
      {"malformed mark", 1, 0, 10, "SAMPLE_S1x",
       "SAMPLE_S1x\t0\tchr1\t5\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:1\tIH:i:1\n"},
      {"mark ignored without trimming", 0, 0, 10, "r1 S1E48A17L48", ""},
      {"mapq cap", 0, 0, 300, "r1",
       "r1\t0\tchr1\t5\t254\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:1\tIH:i:1\n"},
      {"long name", 0, 0, 10, long_name,
       long_name + "\t0\tchr1\t5\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tX1:Z:1_10\tHI:i:1\tIH:i:1\n"},
  };
  load_reference_text(">chr1\n" + chr1_ + "\n");
  for (const Case& c : cases) {
    run_settings.trim_enabled = c.trim;
    run_settings.bowtie_sam = c.bowtie;
    put_read(0, c.name, std::string(10, 'A'));
    // The hit of the previous case has to go first, as set_hit adds to what the slot holds.
    clear_read_state(slot());
    set_hit(0, '+', 1, 10, 1, 5, c.score);
    const std::string line = report(0);
    if (c.expected.empty()) {
      // A name with a blank is not a valid QNAME; the report still keeps it whole.
      EXPECT_EQ(line.substr(0, std::string(c.name).size() + 1), std::string(c.name) + "\t")
          << c.what;
      continue;
    }
    EXPECT_EQ(line, c.expected) << c.what;
    EXPECT_TRUE(sane_sam_line(line)) << c.what;
  }
}

// Of a read's SAM lines the first of the best score is its primary line;
// every other line carries FLAG 0x100 (256 for '+', 272 for '-'). The lines
// keep their order, HI, IH and score.
TEST_F(ReportTest, FirstLineOfTheBestScoreIsTheOnlyPrimaryLine) {
  // The fields that decide the flag: strand gives 16 or 0, score picks the primary line, copy
  // tells the bisulfite conversion, and an inactive hit is left out of the choice.
  struct Hit {
    char strand;
    uint32_t score;
    uint32_t copy;  // reference entry: 1 "chr1" (plain) or "chr1 (+)", 3 "chr1 (-)" (bisulfite)
    int active;
  };
  struct Case {
    const char* what;
    int bisulfite, strands;
    std::vector<Hit> hits;
    std::vector<std::string> flags;  // of the lines written, in order
  };
  // With scores 40, 45 and 55 the last line is primary, so the flags are 256, 256 + 16 = 272 and
  // 0. The inactive hit scores 90, yet 35 wins, because hits that write no line do not take part.
  // The same holds for the strand left out in the last case: 30 becomes primary although 50 was
  // stored.
  const Case cases[] = {
      {"one hit", 0, 0, {{'-', 10, 1, 1}}, {"16"}},
      {"best hit last",
       0,
       0,
       {{'+', 40, 1, 1}, {'-', 45, 1, 1}, {'+', 55, 1, 1}},
       {"256", "272", "0"}},
      {"best score twice: the first of them",
       0,
       0,
       {{'-', 40, 1, 1}, {'-', 55, 1, 1}, {'+', 55, 1, 1}, {'+', 20, 1, 1}},
       {"272", "16", "256", "256"}},
      {"equal scores: the first line", 0, 0, {{'+', 30, 1, 1}, {'-', 30, 1, 1}}, {"0", "272"}},
      {"an inactive hit writes no line",
       0,
       0,
       {{'+', 30, 1, 1}, {'+', 90, 1, 0}, {'-', 35, 1, 1}},
       {"256", "16"}},
      {"bisulfite: the better line of the other conversion",
       1,
       0,
       {{'+', 30, 1, 1}, {'+', 50, 3, 1}},
       {"256", "0"}},
      {"bisulfite: a strand left out by -S gives no primary line",
       1,
       1,
       {{'+', 30, 1, 1}, {'-', 50, 1, 1}},
       {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_settings.bisulfite = c.bisulfite;
    run_settings.bisulfite_strands = c.strands;
    // The bisulfite setting changes which entries the loader makes, so database and slot start
    // empty for each case and the reference is loaded after the settings are made.
    reference_database = ReferenceDatabase{};
    release_thread_slot(thread_slots.slot[0]);
    load_reference_text(">chr1\n" + chr1_ + "\n");
    put_read(0, "r", std::string(10, 'A'));
    for (std::size_t j = 0; j < c.hits.size(); ++j) {
      const Hit& h = c.hits[j];
      // Starts 40 bases apart give each hit its own position: 5, 45, 85, 125. That lets the loop
      // below tie a line to its hit through the fourth column.
      set_hit(static_cast<int>(j), h.strand, 1, 10, h.copy, static_cast<uint32_t>(5 + 40 * j),
              h.score);
      // set_hit marks the hit active, so the case's own value has to be stored after it.
      slot().hit_active[j] = h.active;
    }
    slot().reported_count = 0;
    std::vector<std::string> lines = lines_of(report(0));
    ASSERT_EQ(lines.size(), c.flags.size());
    EXPECT_EQ(slot().reported_count, static_cast<int32_t>(lines.size()));
    std::size_t previous_hit = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(sane_sam_line(lines[i])) << lines[i];
      // The newline is cut off before the split, otherwise it would stick to the last tag and the
      // IH comparison would fail.
      const auto f = split(lines[i].substr(0, lines[i].size() - 1), '\t');
      EXPECT_EQ(f[1], c.flags[i]) << i;
      // HI names the hit; the hits keep their order and their scores.
      ASSERT_EQ(f[12].substr(0, 5), "HI:i:");
      // HI counts from 1, so one is taken off to index the case's hits.
      const std::size_t hit = std::stoul(f[12].substr(5)) - 1;
      EXPECT_GE(hit, previous_hit);
      // Holds one more than the last hit, so the next "not less" check means strictly greater: no
      // hit may repeat or come earlier.
      previous_hit = hit + 1;
      EXPECT_EQ(f[3], std::to_string(5 + 40 * hit));
      EXPECT_EQ(f[4], std::to_string(c.hits[hit].score));
      // IH is the number of hits stored, not of lines written. With an inactive hit or a left-out
      // strand it is larger than the number of lines.
      EXPECT_EQ(f[13], "IH:i:" + std::to_string(c.hits.size()));
    }
  }
}

// The first sign of ZS names the copy, + for entry 1 and - for entry 3. The second is the hit's
// strand, turned around on the (-) copy: '+' on entry 3 gives "--". The strand setting goes by
// that second sign: in these cases 1 lets "-+" through and 2 lets "+-" through.
TEST_F(ReportTest, BisulfiteStrandsFilterAndStrandTag) {
  run_settings.bisulfite = 1;
  load_reference_text(">chr1\n" + chr1_ + "\n");
  // Entries: separator, "chr1 (+)", separator, "chr1 (-)", sentinel.
  ASSERT_EQ(reference_database.names[1], "chr1 (+)");
  // The copies stand at entries 1 and 3 because separators lie around them. The cases use these
  // numbers, so a changed layout should stop the test here.
  ASSERT_EQ(reference_database.names[3], "chr1 (-)");
  put_read(0, "b", std::string(10, 'A'));
  struct Case {
    int strands;
    char strand;
    uint32_t copy;
    std::string tag;  // empty: no line
  };
  const Case cases[] = {
      {0, '+', 1, "ZS:Z:++"}, {0, '-', 1, "ZS:Z:+-"}, {0, '+', 3, "ZS:Z:--"},
      {0, '-', 3, "ZS:Z:-+"}, {1, '-', 1, ""},        {1, '+', 3, ""},
      {1, '-', 3, "ZS:Z:-+"}, {2, '+', 1, ""},        {2, '-', 3, ""},
      {2, '-', 1, "ZS:Z:+-"},
  };
  for (const Case& c : cases) {
    run_settings.bisulfite_strands = c.strands;
    run_settings.bowtie_sam = 1;  // never written in bisulfite runs
    clear_read_state(slot());
    set_hit(0, c.strand, 1, 10, c.copy, 5, 10);
    const std::string line = report(0);
    if (c.tag.empty()) {
      EXPECT_EQ(line, "") << c.strands << c.strand << c.copy;
      continue;
    }
    ASSERT_TRUE(sane_sam_line(line));
    const auto f = split(line.substr(0, line.size() - 1), '\t');
    // The conversion suffix belongs to the entry name and must not reach the SAM reference column;
    // the ZS tag carries that information instead.
    EXPECT_EQ(f[2], "chr1");
    EXPECT_EQ(f.back(), c.tag) << c.strands << c.strand << c.copy;
    EXPECT_EQ(line.find("XS:A"), std::string::npos);
  }
}

// A '+' hit on the (-) copy is shown as -/-, with the copy's full name in the Subj line. The turn
// may happen in the output alone, as the stored hit serves every read of the chain.
TEST_F(ReportTest, TextBlockShowsTheInvertedStrandWithoutChangingTheHit) {
  run_settings.output_mode = 0;
  run_settings.bisulfite = 1;
  load_reference_text(">chr1\n" + chr1_ + "\n");
  put_read(0, "dup1", std::string(10, 'A'));
  put_read(1, "dup2", std::string(10, 'A'));
  set_hit(0, '+', 1, 10, 3, 5, 10);
  // set_hit leaves these three alone, but the text block prints them, so they are filled in here.
  slot().hit_aligned_length[0] = 10;
  slot().hit_identities[0] = 10;
  slot().hit_gaps[0] = 0;
  const std::string expected_tail =
      "Subj:         chr1 (-)\nScore:        10\nAligned:      10 bp\nIdentities:   (10/10) bp\n"
      "Gaps:         0\nStrand:       -/-\n\nQ: lines\nQual: \n\n";
  // Two reads of a chain share the hit: both show the same strand.
  EXPECT_EQ(report(0), ">\nQuery:        dup1\n" + expected_tail);
  // If the first report had turned the stored strand, this second one would turn it back and print
  // +/+.
  EXPECT_EQ(report(1), ">\nQuery:        dup2\n" + expected_tail);
  EXPECT_EQ(slot().hit_strand[0], '+');
}

// In this mode a plain hit gives neither a line nor a count, even though it is active and
// complete.
TEST_F(ReportTest, GffModeWritesNoNonSplicedLines) {
  run_settings.output_mode = 1;
  load_reference_text(">chr1\n" + chr1_ + "\n");
  put_read(0, "g", std::string(10, 'A'));
  set_hit(0, '+', 1, 10, 1, 5, 10);
  EXPECT_EQ(report(0), "");
  EXPECT_EQ(slot().reported_count, 0);
}

// Three calls on the same two hits: a plain record, silence during tuning, then a FASTQ record.
// The records go to their own buffer and output_text stays empty.
TEST_F(ReportTest, FocusCheckRecords) {
  run_settings.focus_check = 1;
  run_settings.min_length = 20;
  load_reference_text(">chr1\n" + chr1_ + "\n");
  // A plain FASTA read, reversed by the minus-strand search: the record
  // shows its name and its bases as loaded.
  put_read(0, "plain", "AACCGGTTTA");
  // Puts the read into the state the minus-strand search leaves it in, so the record has to undo
  // that to show AACCGGTTTA again.
  flip_read(0);
  set_hit(0, '-', 1, 10, 1, 5, 25);
  // Both hits cover ten bases, so it is the score that is held against min_length: 25 passes the
  // limit of 20 and 19 does not.
  set_hit(1, '-', 1, 10, 1, 60, 19);  // below min_length: no record
  slot().spliced_state = 2;
  report_hits(context(), slot(), 0);
  EXPECT_EQ(slot().focus_check_text, ">plain *[chr1 5]\nAACCGGTTTA\n");
  EXPECT_EQ(slot().output_text, "");
  EXPECT_EQ(slot().reported_count, 1);
  // Nothing while the driver tunes its limits.
  run_state.auto_tuning = 1;
  slot().focus_check_text.clear();
  report_hits(context(), slot(), 0);
  EXPECT_EQ(slot().focus_check_text, "");
  // FASTQ reads use the texts kept by the loader.
  run_state.auto_tuning = 0;
  run_settings.fastq_input = 1;
  // These texts are set by hand in place of the loader's. The new name "fq" shows that the record
  // is built from them and no longer from the stored read.
  read_block.name_texts[0] = "fq";
  read_block.sequence_texts[0] = "AACCGGTTTA";
  read_block.quality_texts[0] = "IIIIIIIIII";
  report_hits(context(), slot(), 0);
  EXPECT_EQ(slot().focus_check_text, "@fq *[chr1 5]\nAACCGGTTTA\n+\nIIIIIIIIII\n");
}

// Hand-laid rows through the string composition.
class HitStringsTest : public CoreTest {
 protected:
  // Lays the two rows column by column together with their marks, as the composition expects to
  // find them. Both strings need the same length. A gap is tested before equality, and a '?' in
  // the query is marked as a mismatch.
  void lay(const std::string& query, const std::string& reference) {
    ThreadSlot& s = slot();
    for (std::size_t k = 0; k < query.size(); ++k) {
      s.read_copy_b[k] = static_cast<uint8_t>(query[k]);
      s.read_copy_a[k] = static_cast<uint8_t>(reference[k]);
      s.read_copy_c[k] = query[k] == '-' || reference[k] == '-' ? kMarkGap
                         : query[k] == reference[k]             ? kMarkMatch
                                                                : kMarkMismatch;
    }
    hit_.left = 0;
    // The right end is exclusive, so left 0 and right at the row length cover every column.
    hit_.right = static_cast<int32_t>(query.size());
    hit_.query_gaps = std::count(query.begin(), query.end(), '-');
    hit_.ref_gaps = std::count(reference.begin(), reference.end(), '-');
    hit_.ref_index = 1;
  }
  HitGeometry hit_;
};

// A dash in the query is a deletion (D), one in the reference an insertion (I), and a mismatch
// stays part of M. SEQ drops the query's dashes: "AC--GT" gives ACGT with 2M2D2M. An unknown base
// '?' still takes a column and is written as N.
TEST_F(HitStringsTest, CigarAndSeqOfGappedRows) {
  load_reference_text(">chr1\n" + pseudo_random_bases(300, 5) + "\n");
  struct Case {
    std::string query, reference, cigar, seq;
  };
  const Case cases[] = {
      {"ACGTA", "ACCTA", "5M", "ACGTA"},         {"AC--GT", "ACTTGT", "2M2D2M", "ACGT"},
      {"TACGT", "-ACGT", "1I4M", "TACGT"},       {"AC?GTT", "ACGG-T", "4M1I1M", "ACNGTT"},
      {"A-C--G", "AGCTTG", "1M1D1M2D1M", "ACG"},
  };
  ExtensionContext cx = records_context();
  // The composition takes its output mode from this context, so it is changed here and not in the
  // run settings.
  cx.output_mode = 2;
  for (const Case& c : cases) {
    // Composing appends its text, so without a clean slot the second case would end up at index 1.
    clear_read_state(slot());
    lay(c.query, c.reference);
    int64_t score = 10;
    compose_hit_strings(cx, slot(), hit_, score);
    ASSERT_EQ(slot().hit_sam_middle.size(), 1u);
    EXPECT_EQ(slot().hit_sam_middle[0], c.cigar + "\t*\t0\t0\t" + c.seq) << c.query;
  }
}

// A hundred columns make one block of 80 and one of 20. Each block takes four lines, the fourth
// parting it from the next, so eight are expected.
TEST_F(HitStringsTest, TextLinesAreCutInBlocksOf80Columns) {
  load_reference_text(">chr1\n" + pseudo_random_bases(300, 5) + "\n");
  const std::string q = pseudo_random_bases(100, 8);
  std::string r = q;
  r[85] = r[85] == 'A' ? 'C' : 'A';
  lay(q, r);
  // Nine bases past the start of the sequence is position 10 when counted from 1. The first block
  // therefore runs from 10 to 89 and the second from 90 to 109.
  hit_.candidate = sequence_start(0) + 9;
  hit_.sequence_start = sequence_start(0);
  hit_.length = 100;
  ExtensionContext cx = records_context();
  cx.output_mode = 0;
  int64_t score = 99;
  compose_hit_strings(cx, slot(), hit_, score);
  const auto lines = lines_of(slot().hit_alignment_text[0]);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Q:            1   " + q.substr(0, 80) + "   80\n");
  EXPECT_EQ(lines[1], std::string(18, ' ') + std::string(80, '|') + "\n");
  EXPECT_EQ(lines[2], "S:           10   " + r.substr(0, 80) + "   89\n");
  EXPECT_EQ(lines[4], "Q:           81   " + q.substr(80) + "   100\n");
  // Column 85 is the sixth of the second block: five bars, a blank, then 14 bars make its 20
  // columns. The 18 leading blanks are as wide as the label and position in front of the bases.
  EXPECT_EQ(lines[5], std::string(18, ' ') + "|||||" + " " + std::string(14, '|') + "\n");
  EXPECT_EQ(lines[6], "S:           90   " + r.substr(80) + "   109\n");
  // A reversed read counts its positions from its end.
  hit_.strand = 1;
  // Drops the first text so that the new one is at index 0 again. The rows laid above are still
  // used, so just the read positions change.
  clear_read_state(slot());
  compose_hit_strings(cx, slot(), hit_, score);
  const auto reversed = lines_of(slot().hit_alignment_text[0]);
  // Position 100 - column: column 0 is read base 100, column 79 is 21, and the second block goes
  // on from 20 down to 1.
  EXPECT_EQ(reversed[0], "Q:          100   " + q.substr(0, 80) + "   21\n");
  EXPECT_EQ(reversed[4], "Q:           20   " + q.substr(80) + "   1\n");
}

// The rows hold the converted read, but the text must show the bases as sequenced, so the
// composition goes back to the stored read: ACTGA, not ACTTA.
TEST_F(HitStringsTest, BisulfiteMarksAndScore) {
  run_settings.bisulfite = 1;
  load_reference_text(">chr1\n" + pseudo_random_bases(300, 5) + "\n");
  // Reference row with converted-position marks 'c'; sequenced read bases
  // as the converted copy holds them.
  const std::string q = "ACTTA";
  const std::string r = "AcccA";
  put_read(0, "b", "ACTGA");  // sequenced: C (methylated), T (converted), G (unexpected)
  lay(q, r);
  hit_.read = 0;
  hit_.length = 5;
  hit_.ref_index = 1;  // "chr1 (+)"
  ExtensionContext cx = records_context();
  cx.output_mode = 0;
  cx.bisulfite = 1;
  int64_t score = 5;
  compose_hit_strings(cx, slot(), hit_, score);
  const auto lines = lines_of(slot().hit_alignment_text[0]);
  EXPECT_EQ(lines[0], "Q:            1   ACTGA   5\n");
  // Over a 'c' in the reference, a sequenced C is marked M and a T is marked '*'. The G fits
  // neither and gets a blank.
  EXPECT_EQ(lines[1], std::string(18, ' ') + "|M* |\n");
  // The converted rows had hidden the G, so the score came in one too high and is lowered from 5
  // to 4 through the reference argument.
  EXPECT_EQ(score, 4);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

class ColourReportTest : public ReportTest {};

// The verdict BS1 or BS0 is added when the read starts untrimmed at S1, the primer base is known
// and the first quality is high enough. The next cases each take away one of these conditions, and
// the marks are then copied without a verdict.
TEST_F(ColourReportTest, PrimerMarkAndConfirmationOfTheFirstBase) {
  run_settings.colour_input = 1;
  run_settings.cs_out = 1;
  run_settings.has_qualities = 1;
  run_settings.trim_enabled = 1;
  init_colour_pair_tables(code_tables);
  load_reference_text(">chr1\n" + chr1_ + "\n");
  // The report compares the first base with base_sequence, so the test fills it with a copy and
  // can change one base of it for each case.
  reference_database.base_sequence = reference_database.sequence;
  // The read's first base decodes from primer T and colour 0 as T.
  const uint64_t start = sequence_start(0) + 4;
  std::vector<int8_t> q(48, 30);
  struct Case {
    const char* what;
    std::string name;
    char reference_base;
    std::string x1;
    std::string qname;
  };
  const Case cases[] = {
      {"confirmed", "r1 S1E48A17L48 T0Q32", 'T', "X1:Z:1_48_S1E48A17L48_T0Q32_BS1", "r1"},
      {"differs", "r1 S1E48A17L48 T0Q32", 'G', "X1:Z:1_48_S1E48A17L48_T0Q32_BS0", "r1"},
      {"trimmed start", "r1 S2E48A17L48 T0Q32", 'T', "X1:Z:1_48_S2E48A17L48_T0Q32", "r1"},
      {"low first quality", "r1 S1E48A17L48 T0Q5", 'T', "X1:Z:1_48_S1E48A17L48_T0Q5", "r1"},
      {"unknown primer", "r1 S1E48A17L48 N0Q0", 'T', "X1:Z:1_48_S1E48A17L48_N0Q0", "r1"},
      {"no primer mark", "plain_name", 'T', "X1:Z:1_48", "plain_name"},
  };
  for (const Case& c : cases) {
    // A T here agrees with the decoded first base and gives BS1; a G disagrees and gives BS0.
    reference_database.base_sequence[start] = static_cast<uint8_t>(c.reference_base);
    put_read(0, c.name, std::string(48, '0'), q);
    clear_read_state(slot());
    set_hit(0, '+', 1, 48, 1, 5, 40, "48M\t*\t0\t0\t" + std::string(48, 'A'));
    const std::string line = report(0);
    ASSERT_TRUE(sane_sam_line(line)) << c.what;
    const auto f = split(line, '\t');
    EXPECT_EQ(f[0], c.qname) << c.what;
    EXPECT_EQ(f[11], c.x1) << c.what;
  }
  EXPECT_EQ(read_block.names[0], "plain_name");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The stored read is the plain reference, so the N bases can come from nothing but the '?' that
// the decoded row carries at column 10.
TEST_F(HitStringsTest, ColourErrorOfABisulfiteReadBecomesARunOfN) {
  run_settings.bisulfite = 1;
  run_settings.colour_input = 1;
  init_colour_decode_tables(code_tables);
  load_reference_text(">chr1\n" + pseudo_random_bases(300, 5) + "\n");
  // Decoded rows (as the colour acceptance leaves them) with a colour error
  // at column 10; the sequenced bases agree with the reference elsewhere.
  const std::string reference = pseudo_random_bases(30, 12);
  std::string query = reference;
  query[10] = '?';
  lay(query, reference);
  put_read(0, "cs", reference);
  hit_.read = 0;
  hit_.length = 30;
  ExtensionContext cx = records_context();
  cx.output_mode = 0;
  cx.bisulfite = 1;
  cx.colour_input = 1;
  int64_t score = 29;
  compose_hit_strings(cx, slot(), hit_, score);
  std::string expected = reference;
  // The error blanks two columns on either side as well: columns 8 to 12, five N in all. The bases
  // outside that run are shown as sequenced.
  for (int k = 8; k <= 12; ++k) expected[static_cast<std::size_t>(k)] = 'N';
  const auto lines = lines_of(slot().hit_alignment_text[0]);
  // Colour-input reads count their positions one further (the read length).
  EXPECT_EQ(lines[0], "Q:            1   " + expected + "   30\n");
}

}  // namespace
}  // namespace vorn

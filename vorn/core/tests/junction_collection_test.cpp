// Junction collection: pairing of a read's parts across a GT..AG intron,
// split positions, site keys, chains of identical reads, logo counts.
#include "vorn/core/junction_collection.hpp"

#include "core_test_support.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/spliced_report.hpp"
#include "vorn/core/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::CoreTest;

// Reference: exon 1 is bases 0..99, the intron 100..299 (GT ... AG), exon 2
// from 300 on. A 60-base read takes exon 1's bases 70..99 and exon 2's
// bases 300..329.
class JunctionTest : public CoreTest {
 protected:
  // The base fixture is set up first because the settings below overwrite its state. The reference
  // is edited before it is loaded and the reads are cut from the same string afterwards, so loaded
  // sequence, reads and the rows laid by add_hit agree.
  void SetUp() override {
    CoreTest::SetUp();
    run_settings.splice_site_bases = 2;
    run_settings.spliced_mode = 3;
    run_settings.i_score = 0.1f;
    run_settings.max_best_hits = 10;
    run_settings.logo_range = 8;
    reference_ = testing_support::pseudo_random_bases(1000, 11);
    // String offsets are 0-based while hit coordinates are 1-based: offset 100 is reference
    // position 101, the first intron base, and offset 300 is position 301, the first base of exon
    // 2.
    reference_.replace(100, 2, "GT");
    reference_.replace(298, 2, "AG");
    // Keep the bases around the intron from reading as another listed site.
    reference_[99] = 'C';
    reference_[297] = 'T';
    load_reference_text(">chr\n" + reference_ + "\n");
    // Entries without a name are passed over, and the remaining one is the sequence "chr". Its
    // index is looked up rather than fixed because hits and junction keys refer to the entry by
    // number.
    for (std::size_t i = 0; i < reference_database.names.size(); ++i)
      if (!reference_database.names[i].empty()) ref_index_ = static_cast<uint32_t>(i);
    const std::string read = reference_.substr(70, 30) + reference_.substr(300, 30);
    // Appended: "r" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    for (uint32_t r = 0; r < 3; ++r) put_read(r, std::string("r").append(std::to_string(r)), read);
    // A read linked to itself ends its chain, so by default the three identical reads stand alone
    // and a test has to link them to get a chain.
    read_block.duplicate_links = {0, 1, 2};
  }
  // The splice tables are released here in addition to the base fixture's own cleanup, so a test
  // that builds them does not have to release them at its end.
  void TearDown() override {
    release_splice_tables(splice_tables);
    CoreTest::TearDown();
  }
  // The 256 entries cover four bases of two bits, two at each intron end. With A=0, C=1, G=2 and
  // T=3, code 178 is 2,3,0,2, thus GT..AG, and 113 is 1,3,0,1, thus CT..AC, the same intron on the
  // other strand. The scores 10, 5 and 2 are what the report tests later see as intron scores.
  void build_default_tables() {
    std::vector<float> scores(256, 0), listed(256, 0);
    for (auto [code, score] :
         {std::pair{178, 10.f}, {113, 10.f}, {146, 5.f}, {121, 5.f}, {49, 2.f}, {179, 2.f}})
      scores[code] = score, listed[code] = 1;
    build_splice_tables(run_settings, splice_tables, scores, listed, 2);
  }
  // Appends a hit with 1-based, inclusive coordinates. Both aligned rows are copied from the
  // reference, so a new hit is a perfect match whatever the read holds; tests that want a mismatch
  // or gap edit the rows afterwards. The rows are appended, so their index matches j as long as
  // hits are added through this helper.
  void add_hit(uint32_t q1, uint32_t q2, uint32_t r1, uint32_t r2) {
    ThreadSlot& s = slot();
    const std::size_t j = static_cast<std::size_t>(s.hit_count++);
    s.hit_query_start[j] = q1;
    s.hit_query_end[j] = q2;
    s.hit_ref_start[j] = r1;
    s.hit_ref_end[j] = r2;
    s.hit_ref_index[j] = ref_index_;
    s.hit_strand[j] = '+';
    s.hit_active[j] = 1;
    s.hit_spliced_used[j] = 0;
    s.hit_read_length[j] = 60;
    const std::string row = reference_.substr(r1 - 1, r2 - r1 + 1);
    s.hit_aligned_text_a.append(row);
    s.hit_aligned_text_b.append(row);
    // Junction collection pairs hits of one reference entry, so the hit must also be entered in
    // this index; filling the slot arrays alone is not enough.
    splice_tables.thread[0].hits_by_reference[ref_index_].push_back(static_cast<uint32_t>(j));
  }
  // The read's two parts: touching (overlap 0) or sharing `shared` read bases.
  void add_junction_parts(uint32_t shared) {
    // Both parts grow by `shared`, so the overlap is twice that. With 3, part 1 covers read bases
    // 1..33 and part 2 covers 28..60: six common bases, 28..33. Read and reference coordinates
    // move together, which keeps the intron at 200 bases for every split.
    add_hit(1, 30 + shared, 71, 100 + shared);
    add_hit(31 - shared, 60, 301 - shared, 330);
  }
  // Clears the hits and the index that points at them, since old indexes would otherwise refer to
  // hits that are gone. Site counts, logo counts and score sums stay, so they add up over several
  // collections in one test.
  void reset_read() {
    clear_read_state(slot());
    splice_tables.thread[0].hits_by_reference.clear();
  }
  // The list is flat, four numbers to a candidate: first hit, second hit, site code, and the
  // number of bases part 1 gives up, or a half-junction mark in the last place.
  std::vector<uint32_t>& candidates() { return splice_tables.thread[0].spliced_candidates; }
  // The key uses the first intron base (101) and the first base of exon 2 (301), which do not
  // depend on how far the two parts overlapped.
  std::string site_key() { return junction_key(178, ref_index_, 101, 301); }

  std::string reference_;
  uint32_t ref_index_ = 0;
};

// Mode 1 must leave neither a candidate nor a count. The same two touching hits are laid again for
// modes 2 and 3, which both accept them with nothing to give up.
TEST_F(JunctionTest, TouchingPartsGiveOneCandidateExceptInLearning1) {
  build_default_tables();
  for (int mode : {1, 2, 3}) {
    reset_read();
    add_junction_parts(0);
    collect_junctions(context(), mode, slot(), 0, 1, read_block.duplicate_links);
    if (mode == 1) {
      EXPECT_TRUE(candidates().empty());
      continue;
    }
    ASSERT_EQ(candidates(), (std::vector<uint32_t>{0, 1, 178, 0})) << mode;
    // The counts survive reset_read, so the expected value is a running sum: mode 2 brings it to 1
    // and mode 3 to 2. A count made in mode 1 would shift both.
    EXPECT_EQ(splice_tables.thread[0].site_counts[site_key()], mode - 1) << mode;
  }
}

// Giving up three bases moves the end of part 1 from reference 103 back to 100, and part 2 then
// starts at 301 instead of 298. That is the junction of the touching parts, so it has to land on
// the same key instead of opening a second one.
TEST_F(JunctionTest, OverlapScanFindsTheSiteAndTheKeyMatchesTouchingParts) {
  build_default_tables();
  add_junction_parts(3);  // g = 5: splits 0 .. 6 are tried
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  const std::vector<uint32_t> cand = candidates();
  ASSERT_EQ(cand.size(), 4u);
  EXPECT_EQ(cand[2], 178u);
  EXPECT_EQ(cand[3], 3u);  // part 1 gives up its three shared bases
  EXPECT_EQ(splice_tables.thread[0].site_counts.size(), 1u);
  EXPECT_EQ(splice_tables.thread[0].site_counts[site_key()], 1);
}

// The links run 0 -> 1 -> 2 and stop where read 2 points at itself. The hits are stored once for
// the whole chain, yet counts, logo and scores must grow by one for each of its reads.
TEST_F(JunctionTest, ChainOfIdenticalReadsCountsEachRead) {
  build_default_tables();
  read_block.duplicate_links = {1, 2, 2};
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 3, read_block.duplicate_links);
  const SpliceThread& st = splice_tables.thread[0];
  EXPECT_EQ(st.site_counts.at(site_key()), 3);
  // The logo holds three G at the first donor base (cell 8) and three A at
  // the first base of the acceptor side window (cell 16 + 6).
  EXPECT_EQ(st.logo_counts[2][178 * 32 + 8], 3.f);
  // A site takes 32 cells, four times the logo range of 8. The second window starts at cell 16 and
  // its middle, cell 24, is the first base of exon 2; two cells earlier lies the A of AG.
  EXPECT_EQ(st.logo_counts[0][178 * 32 + 16 + 6], 3.f);
  // Each read of the chain adds the table entry for 30, the length of either part here, so three
  // reads add it three times.
  const float e = splice_tables.evalue_table[30];
  EXPECT_FLOAT_EQ(st.site_score_buffers[178], 3 * e);
  // The end read bounds the chain.
  splice_tables.thread[0].site_counts.clear();
  reset_read();
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 2, read_block.duplicate_links);
  EXPECT_EQ(splice_tables.thread[0].site_counts.at(site_key()), 2);
}

// A read with a third part is dropped whole in mode 2: the candidate list is emptied, hit_found is
// 0, and no site is counted for its first two parts either.
TEST_F(JunctionTest, Learning2DropsReadsWithTwoJunctions) {
  build_default_tables();
  add_junction_parts(0);
  add_hit(61, 70, 600, 609);  // a third part further on
  slot().hit_query_end[1] = 40;
  collect_junctions(context(), 2, slot(), 0, 1, read_block.duplicate_links);
  EXPECT_TRUE(candidates().empty());
  EXPECT_EQ(slot().hit_found, 0);
  EXPECT_TRUE(splice_tables.thread[0].site_counts.empty());
}

// With report_sites at 0 neither mode counts sites. The difference lies in the score sums: mode 2
// still adds to them, mode 3 does not.
TEST_F(JunctionTest, ReportZeroStopsCountingInMode3Only) {
  build_default_tables();
  run_settings.report_sites = 0;
  for (int mode : {2, 3}) {
    // The score sums outlive reset_read, so the tables are rebuilt for each mode. Otherwise the
    // positive sum from mode 2 would still stand when mode 3 is checked.
    release_splice_tables(splice_tables);
    build_default_tables();
    reset_read();
    add_junction_parts(0);
    collect_junctions(context(), mode, slot(), 0, 1, read_block.duplicate_links);
    const SpliceThread& st = splice_tables.thread[0];
    EXPECT_TRUE(st.site_counts.empty());
    EXPECT_EQ(st.site_score_buffers[178] > 0, mode == 2) << mode;
  }
}

// A lone part that ends next to a listed site still becomes a candidate, but without a second part
// there is no complete junction to count.
TEST_F(JunctionTest, HalfJunctionsAreNotCounted) {
  build_default_tables();
  run_settings.min_length = 10;
  run_settings.tolerance = 40;  // a 30-base part covers enough
  add_hit(1, 30, 71, 100);      // exon 1 only: GT follows its end
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  const std::vector<uint32_t> cand = candidates();
  ASSERT_FALSE(cand.empty());
  // Naming the same hit twice is how a half junction is stored. Code that walks the candidates
  // must tell this case apart before it treats the two numbers as a pair.
  EXPECT_EQ(cand[0], cand[1]);
  // The mark sits in the low 16 bits; the mask keeps whatever the upper half holds out of the
  // comparison.
  EXPECT_EQ(cand[3] & 0xffff, kHalfJunctionTail);
  EXPECT_TRUE(splice_tables.thread[0].site_counts.empty());
}

TEST_F(JunctionTest, WideLogoStaysInsideTheReference) {
  // Set before the tables are built, because the cells for a site follow from the range: 4 * 5000
  // = 20000, the stride used in the sum below.
  run_settings.logo_range = 5000;  // wider than the separator before the sequence
  build_default_tables();
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  float total = 0;
  // A base is counted in the table of its own letter, so a position shows up in the sum whichever
  // base it has. Both windows reach past the two ends of the 1000-base sequence, which gives 1000
  // for the donor side and 1000 for the acceptor side.
  for (const auto& table : splice_tables.thread[0].logo_counts)
    for (std::size_t p = 178u * 20000; p < 179u * 20000; ++p) total += table[p];
  EXPECT_EQ(total, 2.f * 1000);  // every reference base once per site, nothing beyond
}

// One object takes both parts in turn, so its run of matches carries over from the first add to
// the second. finish writes out the last run and edits holds the NM count.
TEST(MismatchText, MergesRunsAndMarksDeletions) {
  struct Case {
    const char *ref1, *read1, *ref2, *read2, *md;
    int64_t edits;
  };
  // In "2^G4" the run after the deletion joins TA of part 1 with GG of part 2. "4G0" ends in 0
  // because nothing follows the mismatch, and its single edit is that G/C pair, so the '?' costs
  // nothing. In "1^C0^G1" the 0 keeps two neighbouring deletions apart.
  const Case cases[] = {
      {"ACGT", "ACGT", "TTAA", "TTAA", "8", 0},    // one run across the parts
      {"ACGT", "ACGA", "TTAA", "TTAA", "3T4", 1},  // mismatch at the end of part 1
      {"ACGTA", "AC-TA", "GG", "GG", "2^G4", 1},   // deletion
      {"AC-GT", "ACAGT", "GG", "GG", "6", 1},      // insertion: in NM only
      {"ACGT", "A?GT", "G", "C", "4G0", 1},        // unknown colour inside a match run
      {"AC", "A-", "GT", "-T", "1^C0^G1", 2},      // deletions on both sides of the split
  };
  for (const Case& c : cases) {
    MismatchText md;
    md.add(c.ref1, c.read1);
    md.add(c.ref2, c.read2);
    EXPECT_EQ(md.finish(), c.md) << c.ref1 << " " << c.read1;
    EXPECT_EQ(md.edits, c.edits) << c.ref1;
  }
}

// Follows one read from collection to its finished line. The mismatch costs one point of the 60,
// hence the 59 in the fifth column, and SEQ is built from the read rows, so it shows the changed
// base.
TEST_F(JunctionTest, SplicedSamLineSpansTheIntron) {
  build_default_tables();
  run_settings.output_mode = 2;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  // One mismatch five bases into part 2.
  std::string& read_row = slot().hit_aligned_text_b[1];
  read_row[5] = read_row[5] == 'A' ? 'C' : 'A';
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  slot().output_text.clear();
  // Reporting queues the line and emitting writes it to output_text. The two are separate because
  // the IH and Hits values depend on how many results the read has in the end.
  report_spliced_hits(context(), slot(), 0);
  emit_spliced_lines(run_settings, slot());
  const std::string line = slot().output_text;
  std::string seq = reference_.substr(70, 30) + read_row;
  // 200N is the distance from 101 to 301. In MD the 30 matches of part 1 run on into the five
  // before the mismatch, giving 35; the reference base and the 24 after it complete 60.
  const std::string expected = "r0\t0\tchr\t71\t59\t30M200N30M\t*\t0\t0\t" + seq + "\t*\tMD:Z:35" +
                               reference_.substr(305, 1) +
                               "24\tNM:i:1\tX2:Z:[GT..AG]\tX3:f:10.0000\tX4:f:0.0000\tIH:i:1\n";
  EXPECT_EQ(line, expected);
  EXPECT_TRUE(testing_support::sane_sam_line(line));
}

// Of a read's spliced SAM lines the first of the best total is its primary
// line; the others carry FLAG 0x100. The same two parts, once with a
// mismatch in part 2 (total 59) and once without (60), as two candidates.
TEST_F(JunctionTest, FirstSplicedLineOfTheBestTotalIsTheOnlyPrimaryLine) {
  build_default_tables();
  run_settings.output_mode = 2;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  ASSERT_EQ(candidates(), (std::vector<uint32_t>{0, 1, 178, 0}));
  // Hits 2 and 3 repeat the coordinates of hits 0 and 1. They are added after the collection, so
  // the candidate checked above comes from the first pair alone, and the cases below combine the
  // pairs by hand.
  add_hit(1, 30, 71, 100);
  add_hit(31, 60, 301, 330);
  std::string& weaker = slot().hit_aligned_text_b[1];
  weaker[5] = weaker[5] == 'A' ? 'C' : 'A';
  struct Case {
    const char* what;
    std::vector<uint32_t> candidates;
    int best_only;
    std::vector<std::string> flag_and_score;  // of the lines, in order
  };
  const Case cases[] = {
      {"best total second",
       {0, 1, 178, 0, 2, 3, 178, 0},
       0,
       {"256\tchr\t71\t59", "0\tchr\t71\t60"}},
      {"best total first", {2, 3, 178, 0, 0, 1, 178, 0}, 0, {"0\tchr\t71\t60", "256\tchr\t71\t59"}},
      {"equal totals: the first line",
       {2, 3, 178, 0, 2, 3, 178, 0},
       0,
       {"0\tchr\t71\t60", "256\tchr\t71\t60"}},
      {"-b keeps the best only", {0, 1, 178, 0, 2, 3, 178, 0}, 1, {"0\tchr\t71\t60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_settings.spliced_best_only = c.best_only;
    // Replacing the list feeds the report a chosen order. In the first case the weaker pair comes
    // first, and its 256 shows that the flags depend on later candidates while the lines keep
    // their places.
    candidates() = c.candidates;
    slot().output_text.clear();
    splice_tables.thread[0].report_lines.clear();
    report_spliced_hits(context(), slot(), 0);
    emit_spliced_lines(run_settings, slot());
    std::vector<std::string> lines = testing_support::split(slot().output_text, '\n');
    // Output ends in a newline, so the split leaves one empty piece, which is removed before the
    // lines are counted.
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), c.flag_and_score.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 3 + c.flag_and_score[i].size()), "r0\t" + c.flag_and_score[i])
          << lines[i];
      EXPECT_TRUE(testing_support::sane_sam_line(lines[i] + "\n"));
      // The tag is six characters plus one digit, seven in total, which holds for the one or two
      // lines expected here.
      EXPECT_EQ(lines[i].substr(lines[i].size() - 7), "\tIH:i:" + std::to_string(lines.size()));
    }
  }
}

// Both exon lines carry the same ID so that a reader can join them, and the pair counts as one
// report although it takes two lines. The intron score stands on the first line and the e-value on
// the second.
TEST_F(JunctionTest, GffPairSharesOneId) {
  build_default_tables();
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  slot().output_text.clear();
  report_spliced_hits(context(), slot(), 0);
  emit_spliced_lines(run_settings, slot());
  EXPECT_EQ(
      slot().output_text,
      "chr\tvorn\tmatch\t71\t100\t30\t+\t.\tID=0:0:0;Name=r0;P=\"1-30\";I_type=\"GT..AG\";I_score=10.0000;Hits=1;\n"
      "chr\tvorn\tmatch\t301\t330\t30\t+\t.\tID=0:0:0;Name=r0;P=\"31-60\";I_type=\"GT..AG\";e=0.0000;Hits=1;\n");
  EXPECT_EQ(slot().reported_count, 1);
}

// The limit is raised after the collection, so the candidate exists and it is the report that
// turns it down. Reporting leaves the candidate list in place, which lets the second call judge
// the same pair against a limit of exactly 10.
TEST_F(JunctionTest, IntronScoreBelowTheLimitReportsNothing) {
  build_default_tables();
  run_settings.output_mode = 2;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  run_settings.i_score = 10.5f;
  report_spliced_hits(context(), slot(), 0);
  EXPECT_EQ(slot().spliced_reported, 0);
  run_settings.i_score = 10.f;  // equal is enough
  report_spliced_hits(context(), slot(), 0);
  EXPECT_EQ(slot().spliced_state, 1);
}

// With no site listed or scored, the gap between the parts cannot be reported as an intron. Under
// spliced_dna the read goes through evaluate_spliced_read and report_variant_hits instead, and the
// 200 missing bases appear as a deletion.
TEST_F(JunctionTest, DeletionReportedAsVariantPair) {
  build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                      std::vector<float>(256, 0), 2);
  run_settings.spliced_dna = 1;
  run_settings.i_score = 0;
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  evaluate_spliced_read(context(), slot(), 0);
  slot().output_text.clear();
  report_variant_hits(context(), slot(), 0);
  emit_spliced_lines(run_settings, slot());
  EXPECT_EQ(
      slot().output_text,
      "chr\tvorn\tspliced\t71\t100\t30\t+\t.\tID=0:0:0;Name=r0;P=\"1-30\";Type=\"[_DEL_]\";Hits=1;\n"
      "chr\tvorn\tspliced\t301\t330\t30\t+\t.\tID=0:0:0;Name=r0;P=\"31-60\";Type=\"[_DEL_]\";e=0.0000;Hits=1;\n");
}

// Seven results of equal total tell the options apart: a limit of 1 keeps one, uniq keeps none
// because the result is not unique, and best-only keeps all seven because none is worse than
// another.
TEST_F(JunctionTest, HitLimitUniqAndBestOnlyOnVariantPairs) {
  build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                      std::vector<float>(256, 0), 2);
  run_settings.spliced_dna = 1;
  run_settings.i_score = 0;
  run_settings.output_mode = 1;
  struct Case {
    int32_t hits, uniq, best;
    int32_t state;  // results kept for the read
    int32_t count;  // reported_count afterwards (7 before)
  };
  // Three shared bases on either side: seven split positions, seven results
  // of equal total.
  for (const Case c :
       {Case{10, 0, 0, 7, 14}, Case{1, 0, 0, 1, 8}, Case{10, 1, 0, 0, 7}, Case{10, 0, 1, 7, 14}}) {
    reset_read();
    run_settings.spliced_hits = c.hits;
    run_settings.spliced_uniq = c.uniq;
    run_settings.spliced_best_only = c.best;
    add_junction_parts(3);
    evaluate_spliced_read(context(), slot(), 0);
    // Seven splits of four numbers each. This is asserted first because the expected states below
    // depend on having seven candidates.
    ASSERT_EQ(candidates().size(), 28u);
    // Starting from 7 instead of 0 shows that the report adds to the count: 7 + 7 = 14, 7 + 1 = 8,
    // and 7 when nothing is kept.
    slot().reported_count = 7;
    splice_tables.thread[0].report_lines.clear();
    report_variant_hits(context(), slot(), 0);
    EXPECT_EQ(slot().spliced_state, c.state) << c.hits << c.uniq << c.best;
    EXPECT_EQ(slot().reported_count, c.count) << c.hits << c.uniq << c.best;
    EXPECT_EQ(splice_tables.thread[0].report_lines.size(), 2u * static_cast<std::size_t>(c.state));
    EXPECT_EQ(slot().spliced_reported, c.state > 0 ? 1 : 0);
  }
}

}  // namespace
// Queues plain texts in place of real report lines. With a limit of 1, five lines are cut to the
// first two, and the state drops from 3 to 1 and the count from 5 to 4; three lines pass whole and
// leave both numbers as they were.
TEST_F(JunctionTest, WorkerKeepsAtMostTwiceTheHitLimitOfLines) {
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 1;
  struct Case {
    int lines;
    const char* output;
    int32_t state, count;  // count: reported_count afterwards (5 before)
  };
  for (const Case c : {Case{5, "a0Hits=1;\na1Hits=1;\n", 1, 4},
                       Case{3, "a0Hits=3;\na1Hits=3;\na2Hits=3;\n", 3, 5}}) {
    StringList& lines = splice_tables.thread[0].report_lines;
    lines.clear();
    // Appended: "a" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    for (int i = 0; i < c.lines; ++i) lines.append(std::string("a").append(std::to_string(i)));
    slot().output_text.clear();
    slot().spliced_reported = 1;
    slot().spliced_state = 3;
    slot().reported_count = 5;
    // The Hits value is added here, after the cut, so that it shows the final state. This is why
    // queued lines are stored without their ending. The queue is empty afterwards.
    emit_spliced_lines(run_settings, slot());
    EXPECT_EQ(slot().output_text, c.output) << c.lines;
    EXPECT_EQ(slot().spliced_state, c.state) << c.lines;
    EXPECT_EQ(slot().reported_count, c.count) << c.lines;
    EXPECT_TRUE(lines.empty());
  }
}

// The single part leads to a record that holds all 60 bases of the read, not just the 30 aligned
// ones. Whatever the case, no report line is queued and spliced_reported stays 0.
TEST_F(JunctionTest, HalfJunctionGoesOnlyToTheFocusCheckRecords) {
  build_default_tables();
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 10;
  run_settings.min_length = 10;
  run_settings.tolerance = 40;
  add_hit(1, 30, 71, 100);  // exon 1 only: GT follows its end
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  const std::string record =
      ">r0 *[chr 71]\n" + reference_.substr(70, 30) + reference_.substr(300, 30) + "\n";
  struct Case {
    int32_t focus, tuning;
    float i_score;
    bool written;
  };
  // The first case fulfils all three conditions: focus check on, no tuning, and an intron score of
  // 10 that reaches the limit. Each later case breaks one of them.
  for (const Case c : {Case{1, 0, 10.f, true}, Case{0, 0, 10.f, false}, Case{1, 1, 10.f, false},
                       Case{1, 0, 10.5f, false}}) {
    run_settings.focus_check = c.focus;
    run_state.auto_tuning = c.tuning;
    run_settings.i_score = c.i_score;
    slot().focus_check_text.clear();
    splice_tables.thread[0].report_lines.clear();
    report_spliced_hits(context(), slot(), 0);
    EXPECT_EQ(slot().focus_check_text, c.written ? record : "") << c.focus << c.tuning << c.i_score;
    EXPECT_TRUE(splice_tables.thread[0].report_lines.empty());
    EXPECT_EQ(slot().spliced_reported, 0);
  }
  run_state.auto_tuning = 0;
}

// The candidates are evaluated once and reported twice. Outside tuning the pair becomes a record
// and is not kept as a result; during tuning no text is written but the result is counted. Neither
// pass queues a line.
TEST_F(JunctionTest, FocusCheckEchoesAPlusStrandVariantPair) {
  build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                      std::vector<float>(256, 0), 2);
  run_settings.spliced_dna = 1;
  run_settings.i_score = 0;
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 10;
  run_settings.focus_check = 1;
  add_junction_parts(0);
  evaluate_spliced_read(context(), slot(), 0);
  for (const int32_t tuning : {0, 1}) {
    run_state.auto_tuning = tuning;
    slot().focus_check_text.clear();
    slot().reported_count = 0;
    splice_tables.thread[0].report_lines.clear();
    report_variant_hits(context(), slot(), 0);
    EXPECT_TRUE(splice_tables.thread[0].report_lines.empty());
    if (tuning == 0) {
      EXPECT_EQ(slot().focus_check_text,
                ">r0 *[chr 71]\n" + reference_.substr(70, 30) + reference_.substr(300, 30) + "\n");
      EXPECT_EQ(slot().spliced_state, 0);
    } else {
      EXPECT_EQ(slot().focus_check_text, "");
      EXPECT_EQ(slot().spliced_state, 1);
      EXPECT_EQ(slot().reported_count, 1);
    }
  }
  // The last pass leaves tuning on, so it is switched off again here.
  run_state.auto_tuning = 0;
}

// The rows are edited after the collection, so the changes affect the note and not the choice of
// the junction. Part 1 must list two gaps and no mismatch, part 2 one mismatch and no gap.
TEST_F(JunctionTest, GffNoteListsMismatchesAndGapsOfEachPart) {
  build_default_tables();
  run_settings.output_mode = 1;
  run_settings.spliced_hits = 10;
  run_settings.info_gff = 1;
  run_settings.tolerance = 10;
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  // Part 1: a base missing from the read at column 10 and one inserted at
  // column 20; part 2: a mismatch at column 5.
  std::string& ref_one = slot().hit_aligned_text_a[0];
  std::string& read_one = slot().hit_aligned_text_b[0];
  std::string& read_two = slot().hit_aligned_text_b[1];
  // Saved before the dashes overwrite two of them. The base at column 21 is needed because an
  // insertion is shown with the reference base that follows it.
  const char missing = ref_one[10], inserted = read_one[20], next = ref_one[21];
  read_one[10] = '-';
  ref_one[20] = '-';
  const char ref_base = read_two[5];
  read_two[5] = ref_base == 'A' ? 'C' : 'A';
  slot().output_text.clear();
  report_spliced_hits(context(), slot(), 0);
  emit_spliced_lines(run_settings, slot());
  const std::string& out = slot().output_text;
  // Q marks a gap in the read row and R one in the reference row. Columns are replaced, not
  // inserted, so ten bases precede the first gap and twenty reference bases the second, giving Q10
  // and R20.
  EXPECT_NE(out.find(std::string("I_score=10.0000;Note=\"M:0 ->,G:2 -> Q10/") + missing + " R20/" +
                     inserted + "/" + next + "\";Hits=1;\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("e=0.0000;Note=\"M:1 -> 5/5 ") + read_two[5] + "/" + ref_base +
                     ",G:0 ->\";Hits=1;\n"),
            std::string::npos)
      << out;
  run_settings.info_gff = 0;
}

// One changed base gives 59 identities of 60 columns and a score of 59. The intron itself is left
// out of the alignment and replaced by its site label.
TEST_F(JunctionTest, TextBlockOfASplicedPair) {
  build_default_tables();
  run_settings.output_mode = 0;
  run_settings.spliced_hits = 10;
  add_junction_parts(0);
  collect_junctions(context(), 3, slot(), 0, 1, read_block.duplicate_links);
  std::string& read_two = slot().hit_aligned_text_b[1];
  read_two[2] = read_two[2] == 'A' ? 'C' : 'A';
  slot().output_text.clear();
  report_spliced_hits(context(), slot(), 0);
  emit_spliced_lines(run_settings, slot());
  const std::string exon_one = reference_.substr(70, 30), exon_two = reference_.substr(300, 30);
  // The mismatch at column 2 leaves two bars, a blank and 27 bars: 30 columns. The eight blanks
  // placed before them in the expected text are as wide as "[GT..AG]", which keeps the marks of
  // part 2 under its bases.
  const std::string marks_two = "|| " + std::string(27, '|');
  EXPECT_EQ(slot().output_text,
            ">\n"
            "Query:        r0\n"
            "Subj:         chr\n"
            "Score:        59\n"
            "Aligned:      60 bp\n"
            "Identities:   (59/60) bp\n"
            "Gaps:         0\n"
            "Strand:       +/+\n"
            "Intron score: 10.0000\n"
            "E value:      0.000000\n"
            "\n"
            "Q:            1           30           31           60\n"
            "S:           71          100          301          330\n"
            "\n" +
                exon_one + "[GT..AG]" + read_two + "\n" + std::string(30, '|') +
                std::string(8, ' ') + marks_two + "\n" + exon_one + "[GT..AG]" + exon_two + "\n" +
                "\nQual: \n\n");
  EXPECT_EQ(slot().spliced_state, 1);
}

}  // namespace vorn

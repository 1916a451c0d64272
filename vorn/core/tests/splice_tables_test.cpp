// Intron-type texts and codes, the tables of a spliced run and the pairing
// of partial hits under -spliced dna.
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/tests/test_records.hpp"

#include <cmath>
#include <memory>

#include "core_test_support.hpp"

namespace vorn {
namespace {

using testing_support::CoreTest;

TEST(IntronTypeText, CodesAndHalves) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {{178, "GT..AG"}, {113, "CT..AC"}, {146, "GC..AG"}, {121, "CT..GC"},
                        {49, "AT..AC"},  {179, "GT..AT"}, {0, "AA..AA"},   {255, "TT..TT"}};
  for (const Case& c : cases) {
    EXPECT_EQ(intron_type_text(c.code), c.text) << c.code;
    EXPECT_EQ(intron_type_text_n(2, c.code), c.text) << c.code;
  }
  EXPECT_EQ(intron_type_text_donor(2, 11), "GT..??");
  EXPECT_EQ(intron_type_text_acceptor(2, 2), "??..AG");
  // Three bases a side: GTA..CAG is (2 3 0) (1 0 2).
  EXPECT_EQ(intron_type_text_n(3, (0b101100ull << 6) | 0b010010ull), "GTA..CAG");
}

TEST(SpliceWindow, UnknownBasesAndBufferEdges) {
  const std::string text = "ACGTNacgt";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t code = 0;
  EXPECT_TRUE(splice_window_code(p, text.size(), 0, 2, code));
  EXPECT_EQ(code, 1u);  // AC
  EXPECT_TRUE(splice_window_code(p, text.size(), 5, 4, code));
  EXPECT_EQ(code, 0b00011011u);                                   // acgt
  EXPECT_FALSE(splice_window_code(p, text.size(), 3, 2, code));   // TN
  EXPECT_FALSE(splice_window_code(p, text.size(), -1, 2, code));  // before the buffer
  EXPECT_FALSE(splice_window_code(p, text.size(), 8, 2, code));   // past its end
  const uint8_t separator[3] = {'A', 0, 'C'};
  EXPECT_FALSE(splice_window_code(separator, 3, 0, 3, code));
}

class SpliceTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    run_settings.splice_site_bases = 2;
    run_settings.spliced_mode = 3;
    run_settings.spliced_dna = 1;
    run_settings.i_score = 0;
    run_settings.max_best_hits = 10;
    reference_ = testing_support::pseudo_random_bases(1000, 7);
    load_reference_text(">chr\n" + reference_ + "\n");
    for (std::size_t i = 0; i < reference_database.names.size(); ++i)
      if (!reference_database.names[i].empty()) ref_index_ = static_cast<uint32_t>(i);
    put_read(0, "r", std::string(60, 'A'));
  }
  void TearDown() override {
    release_splice_tables(splice_tables);
    CoreTest::TearDown();
  }
  void build_dna_tables() {
    build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                        std::vector<float>(256, 0), 2);
  }
  // Stores a hit with equal aligned rows.
  void add_hit(uint32_t q1, uint32_t q2, uint32_t r1, uint32_t r2, char strand) {
    ThreadSlot& s = slot();
    const std::size_t j = static_cast<std::size_t>(s.hit_count++);
    s.hit_query_start[j] = q1;
    s.hit_query_end[j] = q2;
    s.hit_ref_start[j] = r1;
    s.hit_ref_end[j] = r2;
    s.hit_ref_index[j] = ref_index_;
    s.hit_strand[j] = strand;
    s.hit_active[j] = 1;
    s.hit_spliced_used[j] = 0;
    const std::string row = reference_.substr(r1 - 1, r2 - r1 + 1);
    s.hit_aligned_text_a.append(row);
    s.hit_aligned_text_b.append(row);
    splice_tables.thread[0].hits_by_reference[ref_index_].push_back(static_cast<uint32_t>(j));
  }
  std::vector<uint32_t> candidates() { return splice_tables.thread[0].spliced_candidates; }

  std::string reference_;
  uint32_t ref_index_ = 0;
};

TEST_F(SpliceTest, DefaultTableGivesSideScoresAndEvalues) {
  std::vector<float> scores(256, 0), listed(256, 0);
  for (auto [code, score] :
       {std::pair{178, 10.f}, {113, 10.f}, {146, 5.f}, {121, 5.f}, {49, 2.f}, {179, 2.f}})
    scores[code] = score, listed[code] = 1;
  run_settings.max_distance = 1000;
  build_splice_tables(run_settings, splice_tables, scores, listed, 2);
  const SpliceTables& st = splice_tables;
  EXPECT_EQ(st.half_mask, 15u);
  // GT (11) and CT (7) are donors of the top codes; AG (2) and AC (1) acceptors.
  for (uint32_t h = 0; h < 16; ++h) {
    EXPECT_EQ(st.donor_scores[h], (h == 11 || h == 7) ? 10.f : 0.f) << h;
    EXPECT_EQ(st.acceptor_scores[h], (h == 2 || h == 1) ? 10.f : 0.f) << h;
  }
  EXPECT_FLOAT_EQ(st.evalue_table[0], static_cast<float>(1.0 - std::exp(-1.0 / 1000)));
  EXPECT_FLOAT_EQ(st.evalue_table[2], static_cast<float>(1.0 - std::exp(-16.0 / 1000)));
  EXPECT_EQ(st.evalue_table[40], 1.f);
}

TEST_F(SpliceTest, DeletionPairYieldsOneCandidatePerSplitPosition) {
  build_dna_tables();
  struct Case {
    uint32_t second_query_start;  // the second part starts here on the read
    std::size_t expected;         // candidates: overlap g + 1 (one when adjacent)
  };
  for (const Case c : {Case{31, 1}, Case{28, 4}}) {
    clear_read_state(slot());
    splice_tables.thread[0].hits_by_reference.clear();
    add_hit(1, 30, 101, 130, '+');
    add_hit(c.second_query_start, 60, 331 - (31 - c.second_query_start), 360, '+');
    evaluate_spliced_read(context(), slot(), 0);
    const std::vector<uint32_t> cand = candidates();
    ASSERT_EQ(cand.size(), 4 * c.expected);
    for (std::size_t k = 0; k < c.expected; ++k) {
      EXPECT_EQ(cand[4 * k], 0u);
      EXPECT_EQ(cand[4 * k + 1], 1u);
      EXPECT_EQ(cand[4 * k + 2], 5u);
      EXPECT_EQ(cand[4 * k + 3], k);
    }
    EXPECT_EQ(slot().spliced_state, static_cast<int32_t>(c.expected));
    EXPECT_EQ(slot().hit_spliced_used[0], 1);
  }
}

TEST_F(SpliceTest, PartsStoredInReverseOrderStillPair) {
  build_dna_tables();
  add_hit(31, 60, 331, 360, '+');
  add_hit(1, 30, 101, 130, '+');
  evaluate_spliced_read(context(), slot(), 0);
  const std::vector<uint32_t> cand = candidates();
  ASSERT_EQ(cand.size(), 4u);
  EXPECT_EQ(cand[0], 1u);  // the part earlier on the reference comes first
  EXPECT_EQ(cand[1], 0u);
  EXPECT_EQ(cand[2], 5u);
}

TEST_F(SpliceTest, InsertionIsClassSeven) {
  build_dna_tables();
  // Read 1..30 and 41..60 on reference 101..130 and 131..150: ten read bases
  // inserted.
  add_hit(1, 30, 101, 130, '+');
  add_hit(41, 60, 126, 145, '+');
  run_settings.overlap = 10;
  evaluate_spliced_read(context(), slot(), 0);
  const std::vector<uint32_t> cand = candidates();
  ASSERT_FALSE(cand.empty());
  EXPECT_EQ(cand[2], 7u);
}

TEST_F(SpliceTest, OppositeStrandsCloserThanSiteBasesAreNotPaired) {
  build_dna_tables();
  run_settings.anchor = 100;  // keeps the parts from standing alone
  add_hit(1, 30, 101, 130, '+');
  add_hit(31, 60, 133, 162, '-');  // reference gap 3 = splice_site_bases + 1
  evaluate_spliced_read(context(), slot(), 0);
  EXPECT_TRUE(candidates().empty());
  EXPECT_EQ(slot().hit_spliced_used[0], 0);
}

TEST_F(SpliceTest, UnknownBaseInAWindowAbandonsThePair) {
  // An N at the first intron base: the donor window is unknown.
  reference_database.sequence[sequence_start(0) + 130] = 'N';
  build_dna_tables();
  run_settings.anchor = 100;
  add_hit(1, 30, 101, 130, '+');
  add_hit(31, 60, 331, 360, '+');
  evaluate_spliced_read(context(), slot(), 0);
  EXPECT_TRUE(candidates().empty());
  EXPECT_EQ(slot().hit_found, 0);
}

TEST_F(SpliceTest, ScoreAboveZeroLeavesOnlyHalfJunctions) {
  build_dna_tables();
  run_settings.i_score = 1;
  run_settings.anchor = 20;
  add_hit(1, 30, 101, 130, '+');
  add_hit(31, 60, 331, 360, '+');
  evaluate_spliced_read(context(), slot(), 0);
  const std::vector<uint32_t> cand = candidates();
  ASSERT_EQ(cand.size(), 8u);
  // Both parts stand alone: the first with its tail unaligned, the second with its head.
  EXPECT_EQ(cand[0], cand[1]);
  EXPECT_EQ(cand[3], kHalfJunctionTail);
  EXPECT_EQ(cand[4], cand[5]);
  EXPECT_EQ(cand[7], kHalfJunctionHead);
}

// With settings, a slot and its splice state of the test's own: the limits
// land in the splice state the slot reaches.
TEST(ReadLimits, ShortReads) {
  RunSettings run_settings;
  auto slot = std::make_unique<ThreadSlot>();
  SpliceThread splice;
  slot->splice = &splice;
  run_settings.tolerance = 14;
  run_settings.overlap = 10;
  run_settings.min_length = 16;
  EXPECT_EQ(set_read_limits(run_settings, *slot, 60), 46);
  // 20 - 14 <= overlap: overlap + 5 = 15, raised to min_length.
  EXPECT_EQ(set_read_limits(run_settings, *slot, 20), 16);
  run_settings.min_length = 10;
  EXPECT_EQ(set_read_limits(run_settings, *slot, 20), 15);
  run_settings.percent_limits = 1;
  run_settings.percent_tolerance = 10;
  run_settings.percent_anchor = 0;
  EXPECT_EQ(set_read_limits(run_settings, *slot, 100), 90);
  EXPECT_EQ(splice.read_anchor, 90);
  EXPECT_EQ(splice.read_tolerance, 10u);
}

}  // namespace
}  // namespace vorn

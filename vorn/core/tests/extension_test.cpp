// The gapped extension on a small reference: thresholds, chaining, gaps,
// local hits, sequence boundaries, repeated candidates, -b and row room.
#include <functional>
#include <initializer_list>

#include "core_test_support.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/core/tests/test_records.hpp"

namespace vorn {
namespace {

using testing_support::CoreTest;
using testing_support::pseudo_random_bases;
using testing_support::reverse_complement;
using testing_support::sane_sam_line;

class ExtensionTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    chr1_ = pseudo_random_bases(600, 1);
    chr2_ = pseudo_random_bases(300, 2);
  }
  void load() { load_reference_text(">chr1\n" + chr1_ + "\n>chr2 second\n" + chr2_ + "\n"); }
  // `bases` with the bases at the given read positions changed.
  static std::string with_mismatches(std::string bases, const std::vector<int>& positions) {
    for (int p : positions) bases[p] = bases[p] == 'A' ? 'C' : 'A';
    return bases;
  }
  std::string chr1_, chr2_;
};

TEST_F(ExtensionTest, UngappedThresholdCountsMatchesOnTheCandidateDiagonal) {
  run_settings.min_identity = 90;
  struct Case {
    int mismatches;
    bool hit;
  };
  for (const Case& c : {Case{10, true}, Case{11, false}}) {
    load();
    std::vector<int> positions;
    for (int k = 0; k < c.mismatches; ++k) positions.push_back(5 + 9 * k);  // never two in a row
    put_read(0, "r", with_mismatches(chr1_.substr(100, 100), positions));
    extend_at(0, 100);
    EXPECT_EQ(slot().hit_count, c.hit ? 1 : 0) << c.mismatches << " mismatches";
    EXPECT_EQ(slot().identity_threshold, 90);
    if (c.hit) {
      EXPECT_EQ(slot().hit_score[0], 90u);
      EXPECT_EQ(slot().hit_ref_start[0], 101u);
      EXPECT_EQ(slot().hit_ref_end[0], 200u);
      EXPECT_EQ(slot().hit_query_start[0], 1u);
      EXPECT_EQ(slot().hit_query_end[0], 100u);
    }
    release_thread_slot(thread_slots.slot[0]);
    reference_database = ReferenceDatabase{};
  }
}

TEST_F(ExtensionTest, ThresholdRoundsDownWhileTheRatioTestDoesNot) {
  run_settings.min_identity = 90;
  load();
  // 36 bases, T = 32: 32 matches fail the ratio (3200 / 36 = 88), 33 pass.
  struct Case {
    std::vector<int> mismatches;
    int hits;
  };
  const Case cases[] = {{{3, 10, 17, 24}, 0}, {{3, 10, 17}, 1}};
  for (const Case& c : cases) {
    clear_read_state(slot());
    put_read(0, "r", with_mismatches(chr1_.substr(40, 36), c.mismatches));
    extend_at(0, 40);
    EXPECT_EQ(slot().identity_threshold, 32);
    EXPECT_EQ(slot().hit_count, c.hits) << c.mismatches.size() << " mismatches";
  }
}

TEST_F(ExtensionTest, StretchLongerThanExtLimitEndsAGlobalAlignment) {
  run_settings.min_identity = 50;
  load();
  // Six mismatches in a row (ext_limit 5) after 60 matches: the alignment
  // ends before them; the ratio still divides by the whole length.
  put_read(0, "r", with_mismatches(chr1_.substr(0, 100), {60, 61, 62, 63, 64, 65}));
  extend_at(0, 0);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_query_end[0], 60u);
  EXPECT_EQ(slot().hit_score[0], 60u);
  // Five in a row are bridged.
  clear_read_state(slot());
  put_read(0, "r", with_mismatches(chr1_.substr(0, 100), {60, 61, 62, 63, 64}));
  extend_at(0, 0);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_query_end[0], 100u);
  EXPECT_EQ(slot().hit_score[0], 95u);
}

TEST_F(ExtensionTest, OneBaseDeletionInTextMode) {
  run_settings.gap_band = 1;
  load();
  // The read skips reference base 150: a deletion in the read.
  const std::string read = chr1_.substr(100, 50) + chr1_.substr(151, 49);
  put_read(0, "del", read);
  extend_at(0, 100);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_gaps[0], 1);
  EXPECT_EQ(slot().hit_identities[0], 99);
  EXPECT_EQ(slot().hit_score[0], 98u);  // identities - gap_penalty
  EXPECT_EQ(slot().hit_aligned_length[0], 100);
  EXPECT_EQ(slot().hit_ref_end[0], 200u);
  const std::string& lines = slot().hit_alignment_text[0];
  EXPECT_NE(lines.find(chr1_.substr(100, 50) + "-" + chr1_.substr(151, 29)), std::string::npos)
      << lines;
}

TEST_F(ExtensionTest, DeletionGivesItsCigarAndSeq) {
  run_settings.gap_band = 3;
  run_settings.output_mode = 2;
  load();
  const std::string read = chr1_.substr(200, 30) + chr1_.substr(232, 20);
  put_read(0, "r", read);
  extend_at(0, 200);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0], "30M2D20M\t*\t0\t0\t" + read);
  const std::string line = report(0);
  EXPECT_EQ(line,
            "r\t0\tchr1\t201\t48\t30M2D20M\t*\t0\t0\t" + read + "\t*\tX1:Z:1_50\tHI:i:1\tIH:i:1\n");
  EXPECT_TRUE(sane_sam_line(line));
}

TEST_F(ExtensionTest, InsertionInTheMiddleGivesI) {
  run_settings.gap_band = 3;
  run_settings.output_mode = 2;
  load();
  // Inserted bases that match neither neighbour of the insertion point.
  char inserted = 'A';
  while (inserted == chr1_[329] || inserted == chr1_[330] || inserted == chr1_[331])
    inserted = inserted == 'A' ? 'C' : inserted == 'C' ? 'G' : 'T';
  const std::string read = chr1_.substr(300, 30) + std::string(2, inserted) + chr1_.substr(330, 30);
  put_read(0, "ins", read);
  extend_at(0, 300);
  ASSERT_EQ(slot().hit_count, 1);
  const std::string line = report(0);
  EXPECT_NE(line.find("\t30M2I30M\t"), std::string::npos) << line;
  EXPECT_TRUE(sane_sam_line(line));
}

TEST_F(ExtensionTest, OpenGapDecidesWhetherAShortRunSwitchesDiagonal) {
  run_settings.gap_band = 2;
  run_settings.gap_sensitive = 1;  // -j: always chain
  run_settings.output_mode = 2;
  load();
  ASSERT_NE(chr1_[30], chr1_[31]);
  ASSERT_NE(chr1_[31], chr1_[32]);
  ASSERT_NE(chr1_[32], chr1_[33]);
  // A run of exactly open_gap (2) bases after the deletion stays on the
  // first segment; three bases switch.
  put_read(0, "two", chr1_.substr(0, 30) + chr1_.substr(31, 2));
  extend_at(0, 0);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0].substr(0, 4), "30M\t");
  clear_read_state(slot());
  put_read(0, "three", chr1_.substr(0, 30) + chr1_.substr(31, 3));
  extend_at(0, 0);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0].substr(0, 9), "30M1D3M\t*");
}

// A read of 100 bases taken at `start` of `ref`, whose base at column `col`
// is `base`: does it match the reference for three columns from `col` on
// diagonal `d`? Such a chance run is longer than open_gap.
bool chance_run(const std::string& ref, int start, int col, char base, int d) {
  return base == ref[start + col + d] && ref[start + col + 1] == ref[start + col + 1 + d] &&
         ref[start + col + 2] == ref[start + col + 2 + d];
}

// The first read column c in [30, 70) and diagonal d (in the order given)
// for which `fits(c, d)` holds, or column -1.
struct ColumnAndDiagonal {
  int col = -1;
  int d = 0;
};
ColumnAndDiagonal first_fit(std::initializer_list<int> diagonals,
                            const std::function<bool(int, int)>& fits) {
  for (int c = 30; c < 70; ++c)
    for (int d : diagonals)
      if (fits(c, d)) return {c, d};
  return {};
}

// -g 3 -j with SAM strings.
void chain_every_read_in_sam() {
  run_settings.gap_band = 3;
  run_settings.gap_sensitive = 1;
  run_settings.output_mode = 2;
}

TEST_F(ExtensionTest, SubstitutionBesideAChanceRunStaysOneMismatch) {
  chain_every_read_in_sam();
  load();
  // A substituted base that, with the two bases after it, also matches a
  // neighbouring diagonal: the chain must not leave the read's diagonal for
  // that short run (a deletion and an insertion around the base).
  const auto [col, d] = first_fit({1, 2, 3, -1, -2, -3}, [&](int c, int delta) {
    return chr1_[100 + c + delta] != chr1_[100 + c] &&
           chance_run(chr1_, 100, c, chr1_[100 + c + delta], delta);
  });
  ASSERT_GE(col, 0);
  std::string read = chr1_.substr(100, 100);
  read[col] = chr1_[100 + col + d];
  put_read(0, "snp", read);
  extend_at(0, 100);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0], "100M\t*\t0\t0\t" + read)
      << "substitution at " << col << ", diagonal " << d;
  EXPECT_EQ(slot().hit_score[0], 99u);
  EXPECT_EQ(slot().hit_ref_start[0], 101u);
}

TEST_F(ExtensionTest, EqualRunAtTheReadEndKeepsTheDiagonal) {
  chain_every_read_in_sam();
  // The read's last four bases (reference 196..199) start a two-base repeat
  // that goes on to 201, so diagonal +2 ties with the read's own diagonal
  // over those four columns; a substitution at column 50 makes the chain
  // walk the columns one by one up to there.
  std::string ref = chr1_;
  ref[197] = ref[196] == 'A' ? 'C' : 'A';
  ref[198] = ref[200] = ref[196];
  ref[199] = ref[201] = ref[197];
  chr1_ = ref;
  load();
  std::string read = ref.substr(100, 100);
  for (char b : {'A', 'C', 'G', 'T'}) {
    bool chance = b == ref[150];
    for (int delta : {1, 2, 3, -1, -2, -3}) chance = chance || chance_run(ref, 100, 50, b, delta);
    if (!chance) read[50] = b;
  }
  ASSERT_NE(read[50], ref[150]);
  put_read(0, "tail", read);
  extend_at(0, 100);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0], "100M\t*\t0\t0\t" + read);
  EXPECT_EQ(slot().hit_score[0], 99u);
}

// A substitution next to a read's end beside a chance run of four or five
// columns on diagonal +3 that runs to that end: leaving the read's diagonal
// for it would turn the one mismatch into a three-column gap (score 97
// against 99), so the read stays on its diagonal with one mismatch.
// `copies` (ref[to] = ref[from]) and the substituted base at `chance_at`
// lay the chance run out; the read is reference 100..199 with column `col`
// substituted.
class EndSubstitutionTest : public ExtensionTest {
 protected:
  void check(int col, const std::vector<std::pair<int, int>>& copies, int chance_at) {
    chain_every_read_in_sam();
    std::string ref = chr1_;
    for (const auto& [to, from] : copies)
      ref[static_cast<std::size_t>(to)] = ref[static_cast<std::size_t>(from)];
    const char original = ref[static_cast<std::size_t>(100 + col)];
    char base = 'A';
    while (base == original || base == ref[100]) base = base == 'A' ? 'C' : base == 'C' ? 'G' : 'T';
    ref[static_cast<std::size_t>(chance_at)] = base;
    if (col == 96) ref[202] = ref[199];  // the run's last column matches the read's last base
    chr1_ = ref;
    load();
    std::string read = ref.substr(100, 100);
    read[static_cast<std::size_t>(col)] = base;
    put_read(0, "end", read);
    extend_at(0, 100);
    ASSERT_EQ(slot().hit_count, 1);
    EXPECT_EQ(slot().hit_sam_middle[0], "100M\t*\t0\t0\t" + read);
    EXPECT_EQ(slot().hit_score[0], 99u);
    EXPECT_EQ(slot().hit_ref_start[0], 101u);
  }
};

// Read columns 96..99 match reference 199..202 as well.
TEST_F(EndSubstitutionTest, NearTheLastBaseStaysOneMismatch) {
  check(96, {{200, 197}, {201, 198}}, 199);
}

// Read columns 0..4 match reference 103..107 as well.
TEST_F(EndSubstitutionTest, NearTheFirstBaseStaysOneMismatch) {
  check(3, {{103, 100}, {104, 101}, {105, 102}, {107, 101}}, 106);
}

TEST_F(ExtensionTest, InsertionWhoseBasesStartAChanceRunStaysOneInsertion) {
  chain_every_read_in_sam();
  load();
  // Two bases inserted before reference base 100 + c that, with the base
  // after them, also match diagonal d: a chance run of three columns ahead
  // of the read's own run on diagonal -2. The insertion must stay whole,
  // not become a deletion, a column on d and a longer insertion.
  const auto [col, d] = first_fit({1, 2, 3, -1, -3}, [&](int c, int delta) {
    return chr1_[100 + c + delta] != chr1_[100 + c] && chr1_[101 + c + delta] != chr1_[99 + c] &&
           chr1_[100 + c] == chr1_[102 + c + delta];
  });
  ASSERT_GE(col, 0);
  const std::string read =
      chr1_.substr(100, col) + chr1_.substr(100 + col + d, 2) + chr1_.substr(100 + col, 98 - col);
  put_read(0, "ins", read);
  extend_at(0, 100);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_sam_middle[0],
            std::to_string(col) + "M2I" + std::to_string(98 - col) + "M\t*\t0\t0\t" + read)
      << "insertion at " << col << ", chance run on diagonal " << d;
  EXPECT_EQ(slot().hit_score[0], 96u);
}

TEST_F(ExtensionTest, EqualRunsStartTheChainOnDiagonalZero) {
  run_settings.gap_band = 2;
  run_settings.gap_sensitive = 1;
  load_reference_text(">poly\n" + std::string(200, 'A') + "\n");
  put_read(0, "a", std::string(40, 'A'));
  extend_at(0, 50);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_ref_start[0], 51u);
  EXPECT_EQ(slot().hit_gaps[0], 0);
}

TEST_F(ExtensionTest, ReverseHitKeepsCoordinatesOnTheReversedRead) {
  run_settings.output_mode = 2;
  load();
  std::vector<int8_t> qualities;
  for (int k = 0; k < 50; ++k) qualities.push_back(static_cast<int8_t>(k % 40));
  run_settings.has_qualities = 1;
  // The read as sequenced is the reverse complement of chr2 bases 100..149,
  // with its first two bases changed.
  std::string loaded = reverse_complement(chr2_.substr(100, 50));
  loaded = with_mismatches(loaded, {0, 1});
  put_read(0, "rev", loaded, qualities);
  flip_read(0);
  extend_at(0, 100, 1, 1);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_strand[0], '-');
  EXPECT_EQ(slot().hit_query_start[0], 1u);
  EXPECT_EQ(slot().hit_query_end[0], 48u);
  const std::string line = report(0);
  EXPECT_TRUE(sane_sam_line(line));
  const auto f = testing_support::split(line, '\t');
  EXPECT_EQ(f[1], "16");
  EXPECT_EQ(f[2], "chr2");
  EXPECT_EQ(f[3], "101");
  EXPECT_EQ(f[11], "X1:Z:50_3");
  std::string expected_qual;
  for (int k = 50; k >= 3; --k) expected_qual += static_cast<char>((k - 1) % 40 + 33);
  EXPECT_EQ(f[10], expected_qual);
}

TEST_F(ExtensionTest, AlignmentsStopAtTheEndOfTheirSequence) {
  run_settings.min_identity = 80;
  load();
  // Ends on the last base of chr1: stored.
  put_read(0, "end", chr1_.substr(550, 50));
  extend_at(0, 550);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_ref_end[0], 600u);
  // Runs 4 bases past it into the separator: the alignment stops at the
  // sequence's last base.
  clear_read_state(slot());
  put_read(0, "over", chr1_.substr(554, 46) + "ACGT");
  extend_at(0, 554);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_ref_end[0], 600u);
  EXPECT_EQ(slot().hit_query_end[0], 46u);
}

TEST_F(ExtensionTest, RepeatedCandidateIsStoredOnce) {
  load();
  put_read(0, "r", chr1_.substr(10, 60));
  extend_at(0, 10);
  extend_at(0, 10);
  EXPECT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_found, 1);
}

TEST_F(ExtensionTest, BestHitsOnlyKeepsTheBestAndAppendsEqualOnes) {
  run_settings.best_hits_only = 1;
  run_settings.min_identity = 80;
  // Three copies of a 60-base stretch: one with two mismatches, two exact.
  const std::string unit = pseudo_random_bases(60, 9);
  const std::string worse = with_mismatches(unit, {10, 40});
  load_reference_text(">rep\n" + pseudo_random_bases(50, 3) + worse + pseudo_random_bases(50, 4) +
                      unit + pseudo_random_bases(50, 5) + unit + pseudo_random_bases(50, 6) + "\n");
  put_read(0, "r", unit);
  extend_at(0, 50);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_score[0], 58u);
  extend_at(0, 160);
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_score[0], 60u);
  EXPECT_EQ(slot().hit_ref_start[0], 161u);
  extend_at(0, 270);
  ASSERT_EQ(slot().hit_count, 2);
  EXPECT_EQ(slot().hit_ref_start[1], 271u);
  EXPECT_EQ(slot().hit_alignment_text.size(), 2u);
}

TEST_F(ExtensionTest, LocalModeFindsTwoStretchesOfOneCandidate) {
  run_settings.local_alignment = 1;
  run_settings.fle_enabled = 1;
  run_settings.min_length = 30;
  run_settings.ext_limit = 1;
  run_settings.int_limit = 2;
  load();
  // 40 good bases, 20 changed bases, 40 good bases.
  std::vector<int> changed;
  for (int k = 40; k < 60; ++k) changed.push_back(k);
  put_read(0, "loc", with_mismatches(chr1_.substr(100, 100), changed));
  extend_at(0, 100);
  ASSERT_EQ(slot().hit_count, 2);
  EXPECT_EQ(slot().hit_ref_start[0], 101u);
  EXPECT_EQ(slot().hit_ref_end[0], 140u);
  EXPECT_EQ(slot().hit_ref_start[1], 161u);
  EXPECT_EQ(slot().hit_ref_end[1], 200u);
  EXPECT_EQ(slot().hit_query_start[1], 61u);
  // The list is full at max_best_hits.
  run_settings.max_best_hits = 1;
  clear_read_state(slot());
  extend_at(0, 100);
  EXPECT_EQ(slot().hit_count, 1);
}

TEST_F(ExtensionTest, ZigZagCandidateThatWouldOverflowTheRowsIsDropped) {
  run_settings.gap_band = 10;
  run_settings.gap_sensitive = 1;
  run_settings.min_identity = 10;
  run_settings.query_size = 320;
  // Gaps free: the zigzag chain then outscores either of its diagonals alone.
  run_settings.gap_penalty = 0;
  load_reference_text(">long\n" + pseudo_random_bases(3000, 11) + "\n");
  const std::string ref(
      reinterpret_cast<const char*>(reference_database.sequence.data()) + sequence_start(0), 3000);
  // Pieces of 30 bases alternating between diagonals -10 and +10: every
  // switch to +10 emits 20 deletion columns.
  const int64_t p = 1000;
  std::string read;
  for (int piece = 0; piece < 10; ++piece) {
    const int d = piece % 2 == 0 ? -10 : 10;
    for (int i = 0; i < 30; ++i) {
      const int col = piece * 30 + i;
      read.push_back(ref[static_cast<std::size_t>(p + d + col)]);
    }
  }
  put_read(0, "zigzag", read);
  extend_at(0, p);
  EXPECT_EQ(slot().hit_count, 0);
  // With room for the rows the same candidate is aligned.
  run_settings.query_size = 1000;
  allocate_thread_slot(context(), 0, reference_database.offsets.size());
  extend_at(0, p);
  EXPECT_EQ(slot().hit_count, 1);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Colour-space reads against the colour-converted reference.
class ColourExtensionTest : public testing_support::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    run_settings.colour_input = 1;
    run_settings.colour_space = 1;
    run_settings.cs_out = 1;
    run_settings.output_mode = 2;
    bases_ = pseudo_random_bases(500, 41);
    load_reference_text(">chr1\n" + bases_ + "\n");
    reference_to_colour(test_index_context());
    allocate_thread_slot(context(), 0, reference_database.offsets.size());
  }
  static std::string colours_of(const std::string& b) {
    std::string colours;
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
      colours.push_back(static_cast<char>(code_tables.dinucleotide_colour[static_cast<uint8_t>(
          b[i])][static_cast<uint8_t>(b[i + 1])]));
    return colours;
  }
  std::string bases_;
};

TEST_F(ColourExtensionTest, ColourErrorsAndBaseChangesDecodeAsTheyShould) {
  const std::string stretch = bases_.substr(100, 51);  // 50 colours
  struct Case {
    const char* what;
    std::string colours;
    uint32_t score;
    std::string seq;
  };
  std::string error = colours_of(stretch);
  error[20] = error[20] == '0' ? '1' : '0';
  std::string changed_base = stretch;
  changed_base[25] = changed_base[25] == 'A' ? 'C' : 'A';
  std::string with_error = stretch;
  with_error[21] = 'N';
  const Case cases[] = {
      {"exact", colours_of(stretch), 51, stretch},
      {"isolated colour error", error, 50, with_error},
      {"base change", colours_of(changed_base), 50, changed_base},
  };
  for (const Case& c : cases) {
    clear_read_state(slot());
    put_read(0, "c", c.colours);
    extend_at(0, 100);
    ASSERT_EQ(slot().hit_count, 1) << c.what;
    EXPECT_EQ(slot().hit_score[0], c.score) << c.what;
    EXPECT_EQ(slot().hit_ref_start[0], 101u) << c.what;
    EXPECT_EQ(slot().hit_sam_middle[0], "51M\t*\t0\t0\t" + c.seq) << c.what;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

class CombinationExtensionTest : public testing_support::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    run_settings.bisulfite = 1;
    run_settings.output_mode = 2;
    run_settings.min_identity = 90;
    bases_ = pseudo_random_bases(400, 51);
    load_reference_text(">chr1 (+)\n" + bases_ + "\n");
    // Converted positions of the copy are marked in lower case.
    const uint64_t start = sequence_start(0);
    read_ = bases_.substr(100, 60);
    for (int i = 0; i < 60; ++i) {
      if (read_[static_cast<std::size_t>(i)] != 'C') continue;
      reference_database.sequence[start + 100 + static_cast<uint64_t>(i)] = 'c';
      read_[static_cast<std::size_t>(i)] = 'T';  // unmethylated: read as T
    }
  }
  void extend_combination(int strand = 0) {
    extend_hit_combinations(context(), slot(), 0, 1, strand, 0, sequence_start(0) + 100,
                            read_block.lengths[0]);
  }
  std::string bases_, read_;
};

TEST_F(CombinationExtensionTest, ConvertedPositionsCountAsIdentities) {
  ASSERT_NE(read_, bases_.substr(100, 60));
  put_read(0, "b", read_);
  extend_combination();
  ASSERT_EQ(slot().hit_count, 1);
  EXPECT_EQ(slot().hit_score[0], 60u);
  // SEQ is the query row itself.
  EXPECT_EQ(slot().hit_sam_middle[0], "60M\t*\t0\t0\t" + read_);
  // The plain extension sees the converted positions as mismatches.
  clear_read_state(slot());
  extend_at(0, 100);
  EXPECT_TRUE(slot().hit_count == 0 || slot().hit_score[0] < 60u);
}

TEST_F(CombinationExtensionTest, StrandFilterKeepsTheCopiesOfTheAskedStrands) {
  put_read(0, "b", read_);
  struct Case {
    int strands;
    int strand;
    int hits;
  };
  // The sequence's name holds "(+)".
  for (const Case& c :
       {Case{0, 0, 1}, Case{1, 0, 1}, Case{1, 1, 0}, Case{2, 0, 0}, Case{2, 1, 1}}) {
    run_settings.bisulfite_strands = c.strands;
    clear_read_state(slot());
    extend_combination(c.strand);
    EXPECT_EQ(slot().hit_count, c.hits) << c.strands << " " << c.strand;
  }
}

TEST_F(CombinationExtensionTest, TextLinesShowTheConvertedBases) {
  run_settings.output_mode = 0;
  put_read(0, "b", read_);
  extend_combination();
  ASSERT_EQ(slot().hit_count, 1);
  const std::string& lines = slot().hit_alignment_text[0];
  std::string shown_reference = bases_.substr(100, 60);
  std::string marks;
  for (std::size_t i = 0; i < shown_reference.size(); ++i) {
    const bool converted = shown_reference[i] == 'C';
    if (converted) shown_reference[i] = 'T';
    marks += converted ? '*' : '|';
  }
  EXPECT_NE(lines.find("   " + shown_reference + "   "), std::string::npos) << lines;
  EXPECT_NE(lines.find(std::string(18, ' ') + marks + "\n"), std::string::npos) << lines;
  EXPECT_EQ(slot().hit_score[0], 60u);
}

}  // namespace
}  // namespace vorn

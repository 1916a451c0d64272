// Allele ranking, the -f threshold, the coverage model, the gates and the
// call decisions of SNP and methylation calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vorn/genotype/calls.hpp"

namespace vorn {
namespace {

// Counts given as code/value pairs (code 24 is the strand-ambiguous count).
CallCounts counts_of(std::initializer_list<std::pair<int32_t, float>> values, bool bisulfite) {
  PositionEvidence e;
  for (const auto& [code, value] : values) {
    switch (code) {
      case kAPlus: e.a_plus = value; break;
      case kCPlus: e.c_plus = value; break;
      case kGPlus: e.g_plus = value; break;
      case kTPlus: e.t_plus = value; break;
      // kNone stands for a deletion here but is also what an unfilled slot holds, so the expected
      // counts tell the two apart: kNone with 7 is a deletion, kNone with 0 an empty slot.
      case kNone: e.deletions = value; break;
      case kInsertA: e.insert_a = value; break;
      case kInsertC: e.insert_c = value; break;
      case kInsertG: e.insert_g = value; break;
      case kInsertT: e.insert_t = value; break;
      case kAMinus: e.a_minus = value; break;
      case kCMinus: e.c_minus = value; break;
      case kGMinus: e.g_minus = value; break;
      case kTMinus: e.t_minus = value; break;
      case kStrandAmbiguous: e.strand_ambiguous = value; break;
      default: ADD_FAILURE() << "no such code " << code;
    }
  }
  return make_call_counts(e, bisulfite);
}

// On a tie A+ comes before C+ and before G-, whatever the order in the row. A count equal to the
// smallest of all is not ranked: with A+ at 9 and the other eight at 1, only A+ gets a slot, and
// with no evidence none does. Minus counts are left out unless bisulfite is set. Ranking looks at
// the weighted count, but the slot reports it cut to a whole number, so C+ at 0.9 is ranked second
// with a count of 0.
TEST(RankAlleles, OrderTieBreakAndSmallestValue) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int32_t, float>> counts;
    bool bisulfite;
    int32_t first, second, third;
    uint32_t first_count, second_count;
  };
  // One case a row, as laid out by hand: the formatter would spread each
  // row that is wider than the column limit over a line per field.
  // clang-format off
  const Case cases[] = {
      {"A and C tie", {{kAPlus, 12}, {kCPlus, 12}}, false, kAPlus, kCPlus, kNone, 12, 12},
      {"A alone", {{kAPlus, 20}}, false, kAPlus, kNone, kNone, 20, 0},
      {"smallest value never ranked",
       {{kAPlus, 9}, {kCPlus, 1}, {kGPlus, 1}, {kTPlus, 1}, {kNone, 1}, {kInsertA, 1}, {kInsertC, 1},
        {kInsertG, 1}, {kInsertT, 1}},
       false, kAPlus, kNone, kNone, 9, 0},
      {"all equal: nothing ranked", {}, false, kNone, kNone, kNone, 0, 0},
      {"deletions rank as code 6", {{kNone, 7}, {kGPlus, 3}}, false, kNone, kGPlus, kNone, 7, 3},
      {"minus codes only in bisulfite mode", {{kGMinus, 9}, {kAMinus, 4}}, false, kNone, kNone, kNone, 0, 0},
      {"minus codes rank last on ties", {{kGMinus, 9}, {kAPlus, 9}, {kTPlus, 2}}, true, kAPlus, kGMinus, kTPlus, 9, 9},
      {"weighted counts truncate", {{kAPlus, 10.5f}, {kCPlus, 0.9f}}, false, kAPlus, kCPlus, kNone, 10, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RankedAlleles r = rank_alleles(counts_of(c.counts, c.bisulfite), c.bisulfite);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.second, c.second);
    EXPECT_EQ(r.third, c.third);
    EXPECT_EQ(r.first_count, c.first_count);
    EXPECT_EQ(r.second_count, c.second_count);
  }
}

TEST(RankAlleles, FrequencyThresholdResetsRareSlots) {
  CallCounts c = counts_of({{kAPlus, 9.1f}, {kCPlus, 0.9f}}, false);
  RankedAlleles r = rank_alleles(c, false);
  apply_frequency_threshold(r, c.evidence_total, 0.1);
  EXPECT_EQ(r.first, kAPlus);
  EXPECT_EQ(r.second, kNone);  // 0 / 10 is below 0.1
  EXPECT_EQ(r.second_count, 0u);
  RankedAlleles empty;
  empty.first = kAPlus;
  apply_frequency_threshold(empty, 0.0f, 0.1);  // 0 / 0 resets nothing
  EXPECT_EQ(empty.first, kAPlus);
}

// One row per decision case: counts, the reference letter, and the expected
// text, decision count and the changed counts.
struct DecisionCase {
  const char* name;
  bool bisulfite;
  char reference;
  std::initializer_list<std::pair<int32_t, float>> counts;
  const char* text;  // SNP mode: before the letter a reported line appends
  // In SNP mode this is the count of the variant, which may be the second allele: A+ 40 and G+ 10
  // over reference A give 10. In bisulfite mode it is the first allele's count, with ambiguous
  // reads folded into it where that happens, as in 10 + 4 = 14. With ambiguous reads alone it is
  // their number.
  uint32_t decision_count;
  // True in the rows where ambiguous reads stood beside other evidence and the call was decided
  // again. Splitting ambiguous reads that stand alone, or discarding them, leaves it false.
  bool solved;
  // decide_call changes the counts it is given. Six ambiguous reads alone over reference C are
  // split into 3 C+ and 3 C-. Four beside C+ 10 and T+ 2 go to C+ and make 14. Nine beside T+ 10
  // and C+ 2 leave C+ at 2 and the decision count at 10.
  float c_plus, c_minus, g_plus, g_minus;  // the working counts after the decision
};

// The rows for reference G mirror those for C: the strands swap and each base turns into its
// complement, so G- takes the part of C+ and A- that of T+. T+ 12 with C+ 8 over C gives U, as A-
// 9 with G- 1 does over G. A rule changed for one letter therefore needs its counterpart for the
// other. Some rows give the reference in lower case, which must not alter the call.
TEST(DecideCall, EveryDecisionTable) {
  // One case a row, as laid out by hand: the formatter would spread each
  // row that is wider than the column limit over a line per field.
  // clang-format off
  const DecisionCase cases[] = {
      // SNP mode
      {"snp: reference first, variant second", false, 'A', {{kAPlus, 40}, {kGPlus, 10}}, "G", 10, false, 0, 0, 10, 0},
      {"snp: variant alone", false, 'A', {{kGPlus, 30}}, "G", 30, false, 0, 0, 30, 0},
      {"snp: reference alone gives the empty slot", false, 'A', {{kAPlus, 30}}, "-", 0, false, 0, 0, 0, 0},
      {"snp: reference N, first is the variant", false, 'N', {{kAPlus, 30}, {kCPlus, 5}}, "A", 30, false, 5, 0, 0, 0},
      {"snp: insertion first", false, 'c', {{kInsertT, 20}, {kCPlus, 8}}, "*", 20, false, 8, 0, 0, 0},
      {"snp: deletion second", false, 'T', {{kTPlus, 20}, {kNone, 8}}, "-", 8, false, 0, 0, 0, 0},
      // Reference C
      {"C: C+ T+ third none", true, 'C', {{kCPlus, 15}, {kTPlus, 5}}, "M", 15, false, 15, 0, 0, 0},
      {"C: C+ T+ rare A+", true, 'C', {{kCPlus, 15}, {kTPlus, 5}, {kAPlus, 1}}, "M", 15, false, 15, 0, 0, 0},
      {"C: C+ T+ third G+", true, 'C', {{kCPlus, 15}, {kTPlus, 5}, {kGPlus, 4}}, "MP", 15, false, 15, 0, 4, 0},
      {"C: C+ C- third T-", true, 'C', {{kCPlus, 15}, {kCMinus, 9}, {kTMinus, 4}}, "MP", 15, false, 15, 9, 0, 0},
      {"C: C+ C-", true, 'C', {{kCPlus, 15}, {kCMinus, 9}}, "M", 15, false, 15, 9, 0, 0},
      {"C: C+ alone", true, 'C', {{kCPlus, 15}}, "M", 15, false, 15, 0, 0, 0},
      {"C: C+ G-", true, 'C', {{kCPlus, 15}, {kGMinus, 9}}, "MP", 15, false, 15, 0, 0, 9},
      {"C: T+ C+ third T-", true, 'C', {{kTPlus, 12}, {kCPlus, 8}, {kTMinus, 3}}, "UP", 12, false, 8, 0, 0, 0},
      {"C: T+ C+ third none", true, 'C', {{kTPlus, 12}, {kCPlus, 8}}, "U", 12, false, 8, 0, 0, 0},
      {"C: T+ C+ third G+", true, 'C', {{kTPlus, 12}, {kCPlus, 8}, {kGPlus, 3}}, "MP", 12, false, 8, 0, 3, 0},
      {"C: T+ alone", true, 'c', {{kTPlus, 12}}, "U", 12, false, 0, 0, 0, 0},
      {"C: T+ T- third C-", true, 'C', {{kTPlus, 12}, {kTMinus, 8}, {kCMinus, 3}}, "UP", 12, false, 0, 3, 0, 0},
      {"C: T+ T-", true, 'C', {{kTPlus, 12}, {kTMinus, 8}}, "P", 12, false, 0, 0, 0, 0},
      {"C: T+ A+", true, 'C', {{kTPlus, 12}, {kAPlus, 8}}, "UP", 12, false, 0, 0, 0, 0},
      {"C: C- T+", true, 'C', {{kCMinus, 12}, {kTPlus, 8}}, "U", 12, false, 0, 12, 0, 0},
      {"C: C- A+", true, 'C', {{kCMinus, 12}, {kAPlus, 8}}, "P", 12, false, 0, 12, 0, 0},
      {"C: C- alone", true, 'C', {{kCMinus, 12}}, "?", 12, false, 0, 12, 0, 0},
      {"C: A+ G-", true, 'C', {{kAPlus, 12}, {kGMinus, 8}}, "MP", 12, false, 0, 0, 0, 8},
      {"C: G+ A-", true, 'C', {{kGPlus, 12}, {kAMinus, 8}}, "UP", 12, false, 0, 0, 12, 0},
      {"C: G- G+", true, 'C', {{kGMinus, 12}, {kGPlus, 8}}, "MP", 12, false, 0, 0, 8, 12},
      {"C: T- T+ third C-", true, 'C', {{kTMinus, 12}, {kTPlus, 8}, {kCMinus, 3}}, "UP", 12, false, 0, 3, 0, 0},
      {"C: T- T+", true, 'C', {{kTMinus, 12}, {kTPlus, 8}}, "P", 12, false, 0, 0, 0, 0},
      {"C: insertion C+", true, 'C', {{kInsertG, 12}, {kCPlus, 8}}, "MP", 12, false, 8, 0, 0, 0},
      {"C: two insertions", true, 'C', {{kInsertG, 12}, {kInsertA, 8}}, "P", 12, false, 0, 0, 0, 0},
      {"C: A+ alone", true, 'C', {{kAPlus, 12}}, "?", 12, false, 0, 0, 0, 0},
      {"C: nothing", true, 'C', {}, "?", 0, false, 0, 0, 0, 0},
      {"C: strand ambiguity alone", true, 'C', {{kStrandAmbiguous, 6}}, "SA", 6, false, 3, 3, 0, 0},
      {"C: fold into C+ and decide again", true, 'C', {{kCPlus, 10}, {kTPlus, 2}, {kStrandAmbiguous, 4}}, "M", 14,
       true, 14, 0, 0, 0},
      {"C: decided again after T+ first", true, 'C', {{kTPlus, 10}, {kCPlus, 2}, {kStrandAmbiguous, 9}}, "U", 10,
       true, 2, 0, 0, 0},
      {"C: discard", true, 'C', {{kCMinus, 10}, {kGPlus, 5}, {kStrandAmbiguous, 4}}, "P", 10, false, 0, 10, 5, 0},
      // Reference G: the mirror table
      {"G: A- G- third none", true, 'G', {{kAMinus, 9}, {kGMinus, 1}}, "U", 9, false, 0, 0, 0, 1},
      {"G: G- A- third none", true, 'G', {{kGMinus, 9}, {kAMinus, 3}}, "M", 9, false, 0, 0, 0, 9},
      {"G: G- A- third G+", true, 'G', {{kGMinus, 9}, {kAMinus, 3}, {kGPlus, 2}}, "M", 9, false, 0, 0, 2, 9},
      {"G: G- A- third T+", true, 'g', {{kGMinus, 9}, {kAMinus, 3}, {kTPlus, 2}}, "MP", 9, false, 0, 0, 0, 9},
      {"G: G- alone", true, 'G', {{kGMinus, 9}}, "M", 9, false, 0, 0, 0, 9},
      {"G: G+ alone", true, 'G', {{kGPlus, 9}}, "?", 9, false, 0, 0, 9, 0},
      {"G: T- C+ (mirror of A+ G-)", true, 'G', {{kTMinus, 9}, {kCPlus, 3}}, "MP", 9, false, 3, 0, 0, 0},
      {"G: A+ A-", true, 'G', {{kAPlus, 9}, {kAMinus, 3}}, "P", 9, false, 0, 0, 0, 0},
      {"G: A+ A- third G-", true, 'G', {{kAPlus, 9}, {kAMinus, 3}, {kGMinus, 2}}, "UP", 9, false, 0, 0, 0, 2},
      {"G: A- A+ third G-", true, 'G', {{kAMinus, 9}, {kAPlus, 3}, {kGMinus, 2}}, "UP", 9, false, 0, 0, 0, 2},
      {"G: A- G- third A+", true, 'G', {{kAMinus, 9}, {kGMinus, 3}, {kAPlus, 2}}, "UP", 9, false, 0, 0, 0, 3},
      {"G: A- G- third T-", true, 'G', {{kAMinus, 9}, {kGMinus, 3}, {kTMinus, 2}}, "MP", 9, false, 0, 0, 0, 3},
      {"G: strand ambiguity alone", true, 'G', {{kStrandAmbiguous, 5}}, "SA", 5, false, 0, 0, 2.5f, 2.5f},
      {"G: fold into G-", true, 'G', {{kGMinus, 10}, {kAMinus, 2}, {kStrandAmbiguous, 3}}, "M", 13, true, 0, 0, 0,
       13},
      // Reference A or T
      {"T: C+ C-", true, 'T', {{kCPlus, 6}, {kCMinus, 5}}, "MP", 6, false, 6, 5, 0, 0},
      {"T: T- C+", true, 'T', {{kTMinus, 6}, {kCPlus, 5}}, "MP", 6, false, 5, 0, 0, 0},
      {"A: G- A+", true, 'A', {{kGMinus, 6}, {kAPlus, 5}}, "MP", 6, false, 0, 0, 0, 6},
      {"A: G+ G-", true, 'A', {{kGPlus, 6}, {kGMinus, 5}}, "MP", 6, false, 0, 0, 6, 5},
      {"A: A- G+", true, 'A', {{kAMinus, 6}, {kGPlus, 5}}, "UP", 6, false, 0, 0, 5, 0},
      {"T: C- T+", true, 'T', {{kCMinus, 6}, {kTPlus, 5}}, "UP", 6, false, 0, 6, 0, 0},
      {"T: T+ A- gives no status", true, 'T', {{kTPlus, 6}, {kAMinus, 5}}, "", 6, false, 0, 0, 0, 0},
      {"A: strand ambiguity gives no status", true, 'A', {{kStrandAmbiguous, 6}}, "", 6, false, 0, 0, 0, 0},
      // Reference N
      {"N: never a status", true, 'N', {{kCPlus, 6}, {kCMinus, 5}}, "", 6, false, 6, 5, 0, 0},
  };
  // clang-format on
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallCounts counts = counts_of(c.counts, c.bisulfite);
    RankedAlleles ranked = rank_alleles(counts, c.bisulfite);
    // Ranking, threshold and decision run in this order because each works on the slots the one
    // before it left. In the row with C+ 15, T+ 5 and A+ 1 the third slot holds 1 of 21, which is
    // below 0.1, so the row expects the same M as without A+. G+ with 4 of 24 stays and turns the
    // call into MP.
    apply_frequency_threshold(ranked, counts.evidence_total, 0.1);
    CallDecision d = decide_call(ranked, counts, reference_letter(c.reference), c.bisulfite, 0.1);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.decision_count, c.decision_count);
    EXPECT_EQ(d.solved, c.solved);
    EXPECT_FLOAT_EQ(counts.c_plus, c.c_plus);
    EXPECT_FLOAT_EQ(counts.c_minus, c.c_minus);
    EXPECT_FLOAT_EQ(counts.g_plus, c.g_plus);
    EXPECT_FLOAT_EQ(counts.g_minus, c.g_minus);
    // Whatever path a row takes, the ambiguous reads are used up or dropped, so nothing that reads
    // these counts afterwards can count them a second time.
    EXPECT_EQ(counts.strand_ambiguous, 0.0f);
  }
}

TEST(DecideCall, SnpVariantFirstFlag) {
  CallCounts counts = counts_of({{kGPlus, 30}, {kAPlus, 10}}, false);
  RankedAlleles ranked = rank_alleles(counts, false);
  // With the variant ranked first, the reference base sits in the second slot, and variant_first
  // marks that order. The threshold step is left out here; A+ with 10 of 40 would pass it.
  CallDecision d = decide_call(ranked, counts, 'A', false, 0.1);
  EXPECT_TRUE(d.variant_first);
  EXPECT_EQ(ranked.second, kAPlus);  // a reported line appends A: GA
}

TEST(CoverageModel, GaussianWeightsOfTheWorkedExample) {
  GenotypeLog run_log;  // standard error
  CoverageModel model;
  model.mean = 30;
  model.deviation = 5;
  model.max_coverage = 80;
  // The true argument goes with a model whose minimum is not set: the function derives it and the
  // test reads it back. With false, as in the test of the gates, both limits are given beforehand.
  EXPECT_TRUE(build_coverage_weights(model, true, run_log));
  // Both expected values lie close to the share of a normal distribution with mean 30 and
  // deviation 5 below 17.5 and 18.5, about 0.0062 and 0.0107. They stand on either side of 0.01.
  EXPECT_NEAR(model.weights[17], 0.0061, 0.0001);
  EXPECT_NEAR(model.weights[18], 0.0106, 0.0001);
  // weights[17] is the last entry under 0.01 on the low side, and the minimum is one less: 17 - 1
  // = 16.
  EXPECT_EQ(model.min_coverage, 16u);
  EXPECT_EQ(model.weights[79], model.weights[18]);
  EXPECT_EQ(model.weights[80], model.weights[18]);  // the maximum itself is weighted too
  EXPECT_EQ(model.weights[81], 0.0);
}

TEST(CoverageModel, UniformCoverageAdmitsTheMean) {
  GenotypeLog run_log;  // standard error
  CoverageModel model;
  model.mean = 20;
  // Without spread a normal density would divide by zero, so this case has its own outcome: the
  // mean gets full weight and 19 gets none. The minimum is then 19 - 1 = 18.
  model.deviation = 0;
  model.max_coverage = 20;
  EXPECT_TRUE(build_coverage_weights(model, true, run_log));
  EXPECT_EQ(model.weights[19], 0.0);
  EXPECT_EQ(model.weights[20], 1.0);
  EXPECT_EQ(model.min_coverage, 18u);  // as in the Gaussian case: one below the last entry under -p
}

TEST(CoverageModel, EstimateFromEvidence) {
  GenotypeLog run_log;  // standard error
  ReferenceTables ref;
  ref.sequences.resize(1);
  ref.sequences[0].name = "s";
  ref.sequences[0].length = 100;
  EvidenceMap map;
  map.reset(ref);
  const float coverages[] = {10, 20, 30, 40, 1000};
  for (int i = 0; i < 5; ++i) map.at(0, i + 1).a_plus = coverages[i];
  CoverageModel model;
  // The mean is 1100 / 5 = 220. The squared distances add up to 761000 and are divided by 5, not
  // 4, for a deviation of about 390. Ten deviations over the mean come to about 4121, more than
  // the largest coverage present, so the maximum is that coverage itself.
  estimate_coverage_range(map, false, model, run_log);
  EXPECT_DOUBLE_EQ(model.mean, 220);
  const double sd =
      std::sqrt((210.0 * 210 + 200.0 * 200 + 190.0 * 190 + 180.0 * 180 + 780.0 * 780) / 5);
  EXPECT_DOUBLE_EQ(model.deviation, sd);
  EXPECT_EQ(model.max_coverage, 1000u);  // below mean + 10 deviations
}

TEST(CoverageModel, GatesWithAGivenRange) {
  GenotypeLog run_log;  // standard error
  CoverageModel model;
  model.min_coverage = 5;
  model.max_coverage = 40;
  EXPECT_TRUE(build_coverage_weights(model, false, run_log));
  struct Case {
    float a, g;
    GateResult result;
  };
  const Case cases[] = {
      {30, 10, GateResult::kReport},       // coverage 40
      {31, 10, GateResult::kOverMaximum},  // 41
      {2, 2, GateResult::kBelowRange},     // 4
      {39, 1, GateResult::kLowFrequency},  // G share 1/40
      // Two reads with the same other base: a share of exactly f passes,
      // one read more of the reference base stops it.
      {18, 2, GateResult::kReport},        // 2/20
      {19, 2, GateResult::kLowFrequency},  // 2/21
  };
  // One tally runs through all rows and is checked after the loop. Only 31 + 10 = 41 exceeds the
  // maximum of 40, and the two low-frequency rows have shares of 1/40 = 0.025 and 2/21, about
  // 0.095.
  CallTally tally;
  for (const Case& c : cases) {
    CallCounts counts = counts_of({{kAPlus, c.a}, {kGPlus, c.g}}, false);
    double coverage = 0;
    EXPECT_EQ(gate_call(static_cast<uint32_t>(c.g), counts, 0, false, 0.1, model, tally, coverage),
              c.result);
  }
  EXPECT_EQ(tally.over_maximum, 1);
  EXPECT_EQ(tally.low_frequency, 2);
  // A homozygous deletion: no base is read at its first deleted position,
  // its deletion reads make its coverage.
  CallCounts deletion = counts_of({{kNone, 30}}, false);
  double coverage = 0;
  EXPECT_EQ(gate_call(30, deletion, 0, false, 0.1, model, tally, coverage), GateResult::kReport);
  EXPECT_EQ(coverage, 30.0);
  CoverageModel inverted;
  inverted.min_coverage = 10;
  inverted.max_coverage = 5;
  // A minimum above the maximum is no failure: the build returns true and leaves every weight at
  // 0, so no coverage gets any weight.
  EXPECT_TRUE(build_coverage_weights(inverted, false, run_log));
  for (double w : inverted.weights) EXPECT_EQ(w, 0.0);
}

TEST(MethylationLevel, ByReferenceClass) {
  CallCounts c = counts_of({{kCPlus, 15}, {kTPlus, 5}, {kGMinus, 1}, {kAMinus, 3}}, true);
  // Over C the level is C+ / (C+ + T+) = 15 / 20, and over G it is G- / (G- + A-) = 1 / 4. Over A
  // the result is 0.75 again, so the strands are not pooled, which would give 16 / 24.
  EXPECT_DOUBLE_EQ(methylation_level('C', c), 0.75);
  EXPECT_DOUBLE_EQ(methylation_level('g', c), 0.25);
  EXPECT_DOUBLE_EQ(methylation_level('A', c), 0.75);
  // C+ alone says nothing about a G reference. The -1 marks the missing level and keeps it apart
  // from a true level of 0.
  EXPECT_DOUBLE_EQ(methylation_level('G', counts_of({{kCPlus, 3}}, true)), -1);
}

}  // namespace
}  // namespace vorn

// Coverage model, allele ranking, call decisions and gates of the genotype
// tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/genotype/evidence.hpp"
#include "vorn/genotype/genotype_settings.hpp"

namespace vorn {

// Allele codes of the ranking.
enum AlleleCode : int32_t {
  kAPlus = 0,
  kCPlus = 1,
  kGPlus = 2,
  kTPlus = 3,
  kNone = 6,  // the deletion count, or a slot that holds no allele
  kInsertA = 7,
  kInsertC = 8,
  kInsertG = 9,
  kInsertT = 10,
  kAMinus = 20,
  kCMinus = 21,
  kGMinus = 22,
  kTMinus = 23,
  kStrandAmbiguous = 24,
};

// The working copy of one position's counts.
struct CallCounts {
  float a_plus = 0, c_plus = 0, g_plus = 0, t_plus = 0;
  float a_minus = 0, c_minus = 0, g_minus = 0, t_minus = 0;
  float deletions = 0;
  float insert_a = 0, insert_c = 0, insert_g = 0, insert_t = 0;
  float strand_ambiguous = 0;
  float insertion_sum = 0;
  float evidence_total = 0;
};

CallCounts make_call_counts(const PositionEvidence& e, bool bisulfite);

struct RankedAlleles {
  int32_t first = kNone, second = kNone, third = kNone;
  uint32_t first_count = 0, second_count = 0, third_count = 0;
};

RankedAlleles rank_alleles(const CallCounts& counts, bool bisulfite);
void apply_frequency_threshold(RankedAlleles& ranked, float evidence_total, double f);

struct CallDecision {
  std::string text;  // SNP mode: allele text; bisulfite mode: status ("" = no line)
  uint32_t decision_count = 0;
  bool variant_first = false;
  bool solved = false;
};

char allele_letter(int32_t code);
// The reference letter printed: the stored base when it is a nucleotide, else N.
char reference_letter(char stored);
CallDecision decide_call(RankedAlleles& ranked, CallCounts& counts, char reference, bool bisulfite,
                         double f);

// The run's counters.
struct CallTally {
  int64_t reported = 0, low_frequency = 0, over_maximum = 0;
  int64_t with_insertion = 0, with_deletion = 0;
  int64_t strand_ambiguity = 0, solved_ambiguity = 0;
  double level_sum = 0, level_count = 0;
};

struct CoverageModel {
  uint32_t min_coverage = 0, max_coverage = 0;
  double mean = 0, deviation = 0;
  double probability = 0.01;
  std::vector<double> weights;      // max_coverage + 10 entries
  std::vector<uint64_t> histogram;  // reported positions per coverage
};

// The coverage of a position: its base counts, one per distinct inserted
// text, and the reads that delete it.
double position_coverage(const PositionEvidence& e, const EvidenceExtras& x, bool bisulfite);
// Fills mean, deviation and max_coverage from the evidence (writes the
// estimate lines to `log`).
void estimate_coverage_range(const EvidenceMap& evidence, bool bisulfite, CoverageModel& model,
                             GenotypeLog& log);
// Sizes the tables, fills the weights (and, estimated, min_coverage) and
// writes the two range lines to `log`. `estimated` is the automatic mode.
// Returns false, writing nothing, when max_coverage is above kCoverageLimit.
bool build_coverage_weights(CoverageModel& model, bool estimated, GenotypeLog& log);

enum class GateResult { kLowFrequency, kOverMaximum, kBelowRange, kReport };
// The coverage the gates test: the working base counts, one per distinct
// inserted text, and the deletion count.
GateResult gate_call(uint32_t decision_count, const CallCounts& counts, size_t inserted_entries,
                     bool bisulfite, double f, const CoverageModel& model, CallTally& tally,
                     double& coverage);

double methylation_level(char reference, const CallCounts& counts);

}  // namespace vorn

// Coverage model, allele ranking, call decisions and gates.
#include "vorn/genotype/calls.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn {

// Turns one position's evidence into a genotype or methylation call and decides whether it is
// reported. make_call_counts makes a working copy, rank_alleles picks up to three alleles,
// apply_frequency_threshold blanks the rare ones and decide_call names the call. In bisulfite mode
// decide_call also moves strand-ambiguous reads, which evidence_total leaves out, into the base
// counts, so gate_call and methylation_level give other results after it than before. gate_call
// needs the weights of build_coverage_weights, which in automatic mode rest on the mean, deviation
// and maximum from estimate_coverage_range.
CallCounts make_call_counts(const PositionEvidence& e, bool bisulfite) {
  CallCounts c;
  c.a_plus = e.a_plus;
  c.c_plus = e.c_plus;
  c.g_plus = e.g_plus;
  c.t_plus = e.t_plus;
  c.a_minus = e.a_minus;
  c.c_minus = e.c_minus;
  c.g_minus = e.g_minus;
  c.t_minus = e.t_minus;
  c.deletions = e.deletions;
  c.insert_a = e.insert_a;
  c.insert_c = e.insert_c;
  c.insert_g = e.insert_g;
  c.insert_t = e.insert_t;
  c.strand_ambiguous = e.strand_ambiguous;
  c.insertion_sum = c.insert_a + c.insert_c + c.insert_g + c.insert_t;
  float total = c.a_plus + c.c_plus + c.g_plus + c.t_plus;
  total = total + c.insertion_sum;
  total = total + c.deletions;
  if (bisulfite) total = (c.a_minus + c.c_minus + c.g_minus + c.t_minus) + total;
  c.evidence_total = total;
  return c;
}

// Only counts above the smallest one get a slot, so when all are equal, zero included, the slots
// stay kNone. A+ 10, C+ 3 and the rest 0 give A+, C+, kNone. Deletions rank under kNone, so a
// first of kNone can carry a non-zero count.
RankedAlleles rank_alleles(const CallCounts& c, bool bisulfite) {
  std::pair<float, int32_t> entries[13] = {
      {c.a_plus, kAPlus},     {c.c_plus, kCPlus},     {c.g_plus, kGPlus},
      {c.t_plus, kTPlus},     {c.deletions, kNone},   {c.insert_a, kInsertA},
      {c.insert_c, kInsertC}, {c.insert_g, kInsertG}, {c.insert_t, kInsertT},
      {c.a_minus, kAMinus},   {c.c_minus, kCMinus},   {c.g_minus, kGMinus},
      {c.t_minus, kTMinus}};
  const size_t n = bisulfite ? 13 : 9;
  float smallest = entries[0].first;
  for (size_t i = 1; i < n; ++i) smallest = std::min(smallest, entries[i].first);
  // Largest counts first; equal counts keep the order of the codes.
  std::stable_sort(entries, entries + n,
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  RankedAlleles r;
  int32_t* codes[3] = {&r.first, &r.second, &r.third};
  uint32_t* counts[3] = {&r.first_count, &r.second_count, &r.third_count};
  size_t taken = 0;
  for (size_t i = 0; i < n && taken < 3 && entries[i].first > smallest; ++i, ++taken) {
    *codes[taken] = entries[i].second;
    *counts[taken] = static_cast<uint32_t>(entries[i].first);
  }
  return r;
}

// Only the code is blanked: its count stays and later alleles do not move up. With a total of 40
// and f = 0.1, a count of 3 gives 0.075 and loses its code.
void apply_frequency_threshold(RankedAlleles& r, float evidence_total, double f) {
  const double total = evidence_total;
  if (static_cast<double>(r.first_count) / total < f) r.first = kNone;
  if (static_cast<double>(r.second_count) / total < f) r.second = kNone;
  if (static_cast<double>(r.third_count) / total < f) r.third = kNone;
}

char allele_letter(int32_t code) {
  switch (code) {
    case kAPlus: return 'A';
    case kCPlus: return 'C';
    case kGPlus: return 'G';
    case kTPlus: return 'T';
    case kNone: return '-';
    default: return '*';
  }
}

char reference_letter(char stored) {
  switch (stored) {
    case 'a':
    case 'A':
    case 'c':
    case 'C':
    case 'g':
    case 'G':
    case 't':
    case 'T': return stored;
    default: return 'N';
  }
}

namespace {

// What decide_call does with the strand-ambiguous reads: add them to c_plus, add them to g_minus,
// drop them and rank again, or drop them and stop. A fold that moved reads is followed by a new
// ranking too.
enum class FollowUp { kFoldC, kFoldG, kDecideAgain, kDiscard };
struct Cell {
  const char* status;
  FollowUp follow;
};

// The status of a reference C by its first three alleles (plus-strand C).
Cell cytosine_cell(int32_t first, int32_t second, int32_t third) {
  constexpr FollowUp c = FollowUp::kFoldC, g = FollowUp::kFoldG, r = FollowUp::kDecideAgain,
                     d = FollowUp::kDiscard;
  // Reached for a leading deletion as well as for a first allele blanked by the threshold.
  if (first == kNone) return {"?", d};
  switch (first) {
    case kCPlus:
      if (second == kTPlus)
        return (third == kCMinus || third == kNone) ? Cell{"M", c} : Cell{"MP", c};
      if (second == kCMinus) return third == kTMinus ? Cell{"MP", c} : Cell{"M", c};
      if (second == kNone) return {"M", c};
      return {"MP", c};
    case kTPlus:
      if (second == kCPlus) {
        if (third == kCMinus || third == kNone) return {"U", r};
        if (third == kTMinus) return {"UP", r};
        return {"MP", c};
      }
      if (second == kCMinus) return third == kTMinus ? Cell{"UP", r} : Cell{"U", r};
      if (second == kTMinus) return third == kCMinus ? Cell{"UP", r} : Cell{"P", r};
      if (second == kNone) return {"U", r};
      return {"UP", r};
    case kCMinus:
      if (second == kCPlus) return third == kTMinus ? Cell{"MP", c} : Cell{"M", c};
      if (second == kTPlus) return third == kTMinus ? Cell{"UP", r} : Cell{"U", r};
      if (second == kNone) return {"?", d};
      return {"P", d};
    default: break;
  }
  // Rows A+, G+, ins, A-, G-, T-.
  if (second == kCPlus) return {"MP", c};
  if (second == kTPlus) {
    if (first == kTMinus) return third == kCMinus ? Cell{"UP", r} : Cell{"P", r};
    return {"UP", r};
  }
  if (second == kNone) return {"?", d};
  // No C+ or T+ is left in the first two places. G- beside A+ or G+, in either order, sends the
  // ambiguous reads to g_minus although the reference is C.
  if (first == kAPlus && second == kGMinus) return {"MP", g};
  if (first == kGPlus && second == kAMinus) return {"UP", r};
  if (first == kGPlus && second == kGMinus) return {"MP", g};
  if (first == kAMinus && second == kGPlus) return {"UP", r};
  if (first == kGMinus && (second == kAPlus || second == kGPlus)) return {"MP", g};
  return {"P", d};
}

// The same code on the other strand.
int32_t mirror(int32_t code) {
  // Applying this twice gives the code back. kNone and the insertion codes map to themselves, so
  // they read the same on both strands.
  switch (code) {
    case kCPlus: return kGMinus;
    case kGMinus: return kCPlus;
    case kTPlus: return kAMinus;
    case kAMinus: return kTPlus;
    case kCMinus: return kGPlus;
    case kGPlus: return kCMinus;
    case kAPlus: return kTMinus;
    case kTMinus: return kAPlus;
    default: return code;
  }
}

// The status of a reference G (a minus-strand C).
Cell guanine_cell(int32_t first, int32_t second, int32_t third) {
  // Settled before mirroring, because the mirrored table would drop the ambiguous reads and would
  // look for G+, not G-, as the third allele.
  if ((first == kAPlus && second == kAMinus) || (first == kAMinus && second == kAPlus))
    return third == kGMinus ? Cell{"UP", FollowUp::kFoldG} : Cell{"P", FollowUp::kFoldG};
  // Mirrored, this is T+, C+, T-, which also gives UP but would drop the ambiguous reads.
  if (first == kAMinus && second == kGMinus && third == kAPlus) return {"UP", FollowUp::kFoldG};
  // G-, A-, kNone becomes C+, T+, kNone, hence M with fold C. The swap below makes that fold G,
  // since C+ seen from the other strand is G-.
  Cell cell = cytosine_cell(mirror(first), mirror(second), mirror(third));
  if (cell.follow == FollowUp::kFoldC)
    cell.follow = FollowUp::kFoldG;
  else if (cell.follow == FollowUp::kFoldG)
    cell.follow = FollowUp::kFoldC;
  return cell;
}

// A or T in the reference: only a mutation can make a cytosine here.
Cell other_cell(int32_t first, int32_t second) {
  // Only the first two alleles matter, in either order: A+ with G- gives MP whichever leads.
  auto pair = [&](int32_t x, int32_t y) {
    return (first == x && second == y) || (first == y && second == x);
  };
  if (first == kStrandAmbiguous) return {"", FollowUp::kDiscard};
  if (pair(kCPlus, kCMinus) || pair(kCPlus, kTMinus)) return {"MP", FollowUp::kFoldC};
  if (pair(kAPlus, kGMinus) || pair(kGPlus, kGMinus)) return {"MP", FollowUp::kFoldG};
  if (pair(kGPlus, kAMinus) || pair(kTPlus, kCMinus)) return {"UP", FollowUp::kDecideAgain};
  return {"", FollowUp::kDiscard};
}

}  // namespace

CallDecision decide_call(RankedAlleles& ranked, CallCounts& counts, char reference, bool bisulfite,
                         double f) {
  CallDecision decision;
  if (!bisulfite) {
    // Matches no allele code, so with a reference such as N the first slot is reported as the
    // variant.
    int32_t reference_code = -1;
    switch (reference) {
      case 'a':
      case 'A': reference_code = kAPlus; break;
      case 'c':
      case 'C': reference_code = kCPlus; break;
      case 'g':
      case 'G': reference_code = kGPlus; break;
      case 't':
      case 'T': reference_code = kTPlus; break;
      default: break;
    }
    // When the reference base leads, the runner-up is the call: A+ 30, G+ 12 on a reference A
    // gives "G" with count 12.
    if (ranked.first == reference_code) {
      decision.text = allele_letter(ranked.second);
      decision.decision_count = ranked.second_count;
    } else {
      decision.text = allele_letter(ranked.first);
      decision.decision_count = ranked.first_count;
      decision.variant_first = true;
    }
    return decision;
  }

  const char upper = reference >= 'a' ? static_cast<char>(reference - 0x20) : reference;
  // Runs at most twice, since looping back clears strand_ambiguous. Reference C with C+ 6, T+ 4, 3
  // ambiguous reads and a small f gives M with fold C; c_plus becomes 9, the new ranking is C+ 9,
  // T+ 4, and the result is M with count 9 and solved set.
  for (;;) {
    // Ambiguous reads take the first place only if no base or insertion holds it; a leading
    // deletion gives way to them because it shares kNone.
    if (ranked.first == kNone && counts.strand_ambiguous > 0) {
      ranked.first = kStrandAmbiguous;
      ranked.first_count = static_cast<uint32_t>(counts.strand_ambiguous);
    }
    decision.decision_count = ranked.first_count;
    Cell cell{"", FollowUp::kDiscard};
    if (upper == 'C' || upper == 'G') {
      if (ranked.first == kStrandAmbiguous) {
        // An odd count splits into fractions, 5 giving 2.5 per strand. Clearing the source
        // afterwards keeps the reads from counting twice.
        const float half = counts.strand_ambiguous / 2.0f;
        if (upper == 'C') {
          counts.c_plus += half;
          counts.c_minus += half;
        } else {
          counts.g_plus += half;
          counts.g_minus += half;
        }
        counts.strand_ambiguous = 0;
        decision.text = "SA";
        return decision;
      }
      cell = upper == 'C' ? cytosine_cell(ranked.first, ranked.second, ranked.third)
                          : guanine_cell(ranked.first, ranked.second, ranked.third);
    } else if (upper == 'A' || upper == 'T') {
      cell = other_cell(ranked.first, ranked.second);
    }
    decision.text = cell.status;
    if (cell.follow == FollowUp::kDiscard) {
      counts.strand_ambiguous = 0;
      return decision;
    }
    if (cell.follow == FollowUp::kFoldC) counts.c_plus += counts.strand_ambiguous;
    if (cell.follow == FollowUp::kFoldG) counts.g_minus += counts.strand_ambiguous;
    if (!(counts.strand_ambiguous > 0)) return decision;
    counts.strand_ambiguous = 0;
    decision.solved = true;
    ranked = rank_alleles(counts, true);
    // rank_alleles works from raw counts, so rare alleles would come back without this second
    // threshold.
    apply_frequency_threshold(ranked, counts.evidence_total, f);
  }
}

double position_coverage(const PositionEvidence& e, const EvidenceExtras& x, bool bisulfite) {
  double sum = static_cast<double>(e.a_plus) + e.c_plus + e.g_plus + e.t_plus;
  if (bisulfite) sum = sum + e.a_minus + e.c_minus + e.g_minus + e.t_minus + e.strand_ambiguous;
  // An insertion counts once per inserted text (its reads also carry the
  // base after it); a deletion counts its reads, which carry no base here.
  sum = sum + static_cast<double>(x.inserted_sequences.size()) + static_cast<double>(e.deletions);
  return sum;
}

// Walks the evidence twice, since the deviation needs the finished mean. Only positions with
// evidence enter, and the squares are divided by n, so a single position gives a deviation of 0.
void estimate_coverage_range(const EvidenceMap& evidence, bool bisulfite, CoverageModel& model,
                             GenotypeLog& log) {
  log.write("\nCoverage analysis ...\n\n");
  double sum = 0;
  uint32_t max_coverage = 0;
  evidence.for_each([&](int32_t, int64_t, const PositionEvidence& e) {
    const double coverage = position_coverage(e, evidence.extras_of(e), bisulfite);
    sum += coverage;
    if (coverage > static_cast<double>(max_coverage))
      max_coverage = coverage >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(coverage);
  });
  const double n = static_cast<double>(evidence.size());
  model.mean = 0;
  model.deviation = 0;
  if (evidence.size() == 0) {
    // Nothing to estimate from (an empty reference, or no read on it): the
    // estimate is 0 rather than 0 / 0.
    log.write("warning: no position has evidence, the estimated coverage is 0\n");
  } else {
    model.mean = sum / n;
    double squares = 0;
    evidence.for_each([&](int32_t, int64_t, const PositionEvidence& e) {
      const double d = position_coverage(e, evidence.extras_of(e), bisulfite) - model.mean;
      squares += d * d;
    });
    model.deviation = std::sqrt(squares / n);
  }
  log.write("Estimated Cov. : %.2f\nEstimated S.D. : %.2f\n\n", model.mean, model.deviation);
  // Keeps extreme positions from stretching the range: with mean 20 and deviation 3 the cap is 50,
  // so a maximum of 400 becomes 50.
  const double upper = model.mean + 10 * model.deviation;
  if (static_cast<double>(max_coverage) > upper) max_coverage = static_cast<uint32_t>(upper);
  model.max_coverage = max_coverage;
}

bool build_coverage_weights(CoverageModel& model, bool estimated, GenotypeLog& log) {
  // Checked before anything is resized, so a refused model keeps its old tables.
  if (model.max_coverage > kCoverageLimit) return false;
  const size_t size = static_cast<size_t>(model.max_coverage) + 10;
  model.histogram.assign(size, 0);
  model.weights.assign(size, 0.0);
  if (!estimated) {
    for (uint64_t j = model.min_coverage; j <= model.max_coverage; ++j) model.weights[j] = 1.0;
  } else if (model.max_coverage > 0) {
    const double m = model.mean, s = model.deviation, p = model.probability;
    double cumulative = 0;
    // Every entry up to the maximum is weighted, the maximum included.
    for (uint32_t i = 0; i <= model.max_coverage; ++i) {
      // A zero deviation would divide by zero below. With mean 7 the weight is 0 up to 6 and 1
      // from 7 on.
      if (s == 0) {
        // All positions have the same coverage: the distribution is a step at the mean.
        cumulative = static_cast<double>(i) >= std::floor(m) ? 1.0 : 0.0;
      } else {
        cumulative += (1 / std::sqrt(6.283185308 * s * s)) *
                      std::pow(2.718281828, -((i - m) * (i - m) / (s * s + s * s)));
      }
      model.weights[i] = cumulative;
      // Once the running sum of the normal density reaches p, the rest of the table takes that
      // value and passes the gate. With mean 5, deviation 1 and p = 0.01 the sum is about 0.0046
      // at 2 and 0.0586 at 3, so coverages 0 to 2 fail and 3 upward pass.
      if (p <= cumulative || std::isnan(cumulative)) {
        for (uint32_t j = i + 1; j <= model.max_coverage; ++j) model.weights[j] = cumulative;
        break;
      }
      model.min_coverage = i >= 2 ? i - 1 : i;
    }
  }
  log.write("Consider minimun coverage of: %d\n", static_cast<int>(model.min_coverage));
  log.write("Consider maximum coverage of: %d\n\n", static_cast<int>(model.max_coverage));
  return true;
}

// The first failing test decides. A low-frequency result leaves coverage unwritten, so the caller
// must not rely on it then. kBelowRange and kReport change no counter here.
GateResult gate_call(uint32_t decision_count, const CallCounts& c, size_t inserted_entries,
                     bool bisulfite, double f, const CoverageModel& model, CallTally& tally,
                     double& coverage) {
  const double share = static_cast<double>(decision_count) / static_cast<double>(c.evidence_total);
  // With no evidence the share can be 0 / 0, a NaN that no comparison with f would catch.
  if (share < f || std::isnan(share)) {
    ++tally.low_frequency;
    return GateResult::kLowFrequency;
  }
  float plus = c.a_plus + c.c_plus + c.g_plus + c.t_plus;
  plus = plus + static_cast<float>(inserted_entries);
  plus = plus + c.deletions;
  coverage = plus;
  if (bisulfite) coverage += static_cast<double>(c.a_minus + c.c_minus + c.g_minus + c.t_minus);
  if (static_cast<double>(model.max_coverage) < coverage) {
    ++tally.over_maximum;
    return GateResult::kOverMaximum;
  }
  const size_t index = static_cast<size_t>(coverage);
  if (index < model.weights.size() && model.weights[index] >= model.probability)
    return GateResult::kReport;
  return GateResult::kBelowRange;
}

// The plus strand gives C+ / (C+ + T+), the minus strand G- / (G- + A-), and a strand without such
// reads gives -1. On a reference C, C+ 9 and T+ 4 give about 0.69. Other references take the
// larger level, so a strand with reads wins over an empty one.
double methylation_level(char reference, const CallCounts& c) {
  const char upper = reference >= 'a' ? static_cast<char>(reference - 0x20) : reference;
  const float plus_sum = c.c_plus + c.t_plus;
  const float minus_sum = c.a_minus + c.g_minus;
  const double plus_level = plus_sum > 0 ? static_cast<double>(c.c_plus) / plus_sum : -1;
  const double minus_level = minus_sum > 0 ? static_cast<double>(c.g_minus) / minus_sum : -1;
  if (upper == 'C') return plus_level;
  if (upper == 'G') return minus_level;
  return std::max(plus_level, minus_level);
}

}  // namespace vorn

/*
 * Checks how optimize_prob turns two lists of likelihoods into one estimate between 0 and 1 with
 * an interval around it. Entry i contributes a[i] * x + b[i] * (1 - x), and the estimate is the x
 * at which the product of these is largest. Up to 100 entries a Newton search from 0.5 finds it;
 * from 101 on, the share of entries with a above b stands in. Most cases go through fit() and
 * compare the public results, while the last one calls the search directly with its own step
 * count.
 */
#include "sorv/sorv_opt.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace sorv {
namespace {

using sorv_test::capture_stdout;

// The entry count is taken from a alone, so b must have the same length. Position 100 and strand
// "+" are fixed because they only show up as the first two fields of printout().
optimize_prob fit(const std::vector<double>& a, const std::vector<double>& b, bool prior = false,
                  float mean = 0, float variance = 1) {
  return optimize_prob(a, b, 100, "+", static_cast<int>(a.size()), prior, mean, variance);
}

TEST(Estimate, NoEvidenceGivesTheFlatInterval) {
  const optimize_prob none = fit({}, {});
  EXPECT_EQ(none.estimate, 0.5);
  EXPECT_EQ(none.count_ratio, 0.5);
  EXPECT_FALSE(none.count_based);
  EXPECT_EQ(none.bounds, (std::vector<double>{0.035, 0.965}));
  // printout() is called on a copy because none is const. The fields are position, strand, number
  // of entries, estimate and interval.
  optimize_prob copy = none;
  EXPECT_EQ(capture_stdout([&] { copy.printout(); }), "100 + 0 0.5 ( 0.035 , 0.965 )\n");
}

TEST(Estimate, APriorAloneGivesItsMean) {
  EXPECT_NEAR(fit({}, {}, true, 0.3f, 0.1f).estimate, 0.3, 1e-6);
  // A mean outside 0 to 1 is cut to the nearer end: 1.5 gives 1 and -0.2 gives 0.
  EXPECT_EQ(fit({}, {}, true, 1.5f, 0.1f).estimate, 1);
  EXPECT_EQ(fit({}, {}, true, -0.2f, 0.1f).estimate, 0);
}

TEST(Estimate, EvidenceThatCannotTellGivesOneHalf) {
  // With a equal to b in each entry the likelihood does not depend on x, so the search has no
  // slope to follow and stays at its start, 0.5.
  const optimize_prob ties = fit({0.2, 0.7}, {0.2, 0.7});
  EXPECT_EQ(ties.estimate, 0.5);
  EXPECT_EQ(ties.count_ratio, 0.5);
}

TEST(Estimate, NewtonStepBeyondOneStopsAtOne) {
  // The single factor is 0.01 + 0.98x, which is 0.5 at the start. The step is 0.5 / 0.98 = 0.51,
  // so x would reach 1.01 and is cut to 1.
  optimize_prob one = fit({0.99}, {0.01});
  EXPECT_EQ(one.estimate, 1);
  ASSERT_EQ(one.bounds.size(), 2u);
  EXPECT_EQ(one.bounds[1], 1);
  EXPECT_GT(one.bounds[0], 0);
  const std::string line = capture_stdout([&] { one.printout(); });
  EXPECT_EQ(line.substr(0, 11), "100 + 1 1 (");
  // A bound that lies on 0 or 1 is printed with a square bracket, an inner one with a round
  // bracket.
  EXPECT_EQ(line.substr(line.size() - 6), ", 1 ]\n");
  optimize_prob zero = fit({0.01, 0.01}, {0.99, 0.99});
  EXPECT_EQ(zero.estimate, 0);
  EXPECT_EQ(zero.bounds[0], 0);
  EXPECT_EQ(capture_stdout([&] { zero.printout(); }).substr(0, 13), "100 + 2 0 [ 0");
}

TEST(Estimate, BalancedEvidenceGivesASymmetricInterval) {
  std::vector<double> a, b;
  for (int i = 0; i < 10; ++i) {
    a.push_back(i % 2 ? 0.9 : 0.1);
    b.push_back(i % 2 ? 0.1 : 0.9);
  }
  const optimize_prob half = fit(a, b);
  EXPECT_NEAR(half.estimate, 0.5, 1e-9);
  EXPECT_NEAR(half.bounds[0] + half.bounds[1], 1.0, 1e-9);
  EXPECT_GT(half.bounds[0], 0.15);
  EXPECT_LT(half.bounds[0], 0.35);
  // Five steps from 0.5 on a maximum away from 0.5.
  const optimize_prob skewed = fit({0.9, 0.9, 0.9, 0.1}, {0.1, 0.1, 0.1, 0.9});
  EXPECT_NEAR(skewed.estimate, 0.8125, 1e-3);
  EXPECT_LT(skewed.bounds[0], skewed.estimate);
  EXPECT_GT(skewed.bounds[1], skewed.estimate);
}

TEST(Estimate, NewtonUpToOneHundredEntriesThenTheCountRatio) {
  std::vector<double> a(100, 0.9), b(100, 0.1);
  const optimize_prob hundred = fit(a, b);
  EXPECT_FALSE(hundred.count_based);
  EXPECT_EQ(hundred.estimate, 1);
  a.push_back(0.1);
  b.push_back(0.9);
  const optimize_prob more = fit(a, b);
  EXPECT_TRUE(more.count_based);
  // Both counters start at 0.01, so 100 entries for a and one for b give 100.01 and 1.01. The
  // expected value is worked out in float and then widened, since the comparison is exact.
  EXPECT_EQ(more.estimate, static_cast<double>(100.01f / (100.01f + 1.01f)));
  EXPECT_EQ(more.estimate, more.count_ratio);
  EXPECT_LT(more.bounds[0], more.estimate);
  EXPECT_GT(more.bounds[1], more.estimate);
}

TEST(Estimate, TiesCountInNeitherCounter) {
  // Only the third entry counts: 1.01 against 0.01, which sum to 1.02.
  EXPECT_EQ(fit({0.5, 0.5, 0.9}, {0.5, 0.5, 0.1}).count_ratio, static_cast<double>(1.01f / 1.02f));
}

TEST(Estimate, CountIntervalStaysAroundTheEstimateAndShrinks) {
  double last_width = 1;
  for (std::size_t n : {101, 200, 1000, 10000}) {
    for (double estimate : {0.0, 0.3, 1.0}) {
      std::vector<double> bounds;
      count_interval(estimate, n, bounds);
      EXPECT_LE(bounds[0], estimate);
      EXPECT_GE(bounds[1], estimate);
      EXPECT_GE(bounds[0], 0);
      EXPECT_LE(bounds[1], 1);
      EXPECT_GT(bounds[1] - bounds[0], 0);
    }
    // The width is compared at the same estimate for each n, because it must shrink through n
    // alone.
    std::vector<double> bounds;
    count_interval(0.3, n, bounds);
    EXPECT_LT(bounds[1] - bounds[0], last_width);
    last_width = bounds[1] - bounds[0];
  }
}

TEST(Estimate, TinyProbabilitiesKeepARealInterval) {
  // The products of 100 such values underflow; the interval must still
  // follow the likelihood, which falls like exp(-50x).
  const optimize_prob tiny = fit(std::vector<double>(100, 1e-5), std::vector<double>(100, 2e-5));
  EXPECT_EQ(tiny.estimate, 0);
  EXPECT_EQ(tiny.bounds[0], 0);
  // exp(-50x) is about 0.22 at 0.03 and 0.02 at 0.08, so an upper bound between them cuts off a
  // small but real tail.
  EXPECT_GT(tiny.bounds[1], 0.03);
  EXPECT_LT(tiny.bounds[1], 0.08);
}

TEST(Estimate, NegativeLikelihoodStops) {
  // At x = 0.5 the factor is 0.5 * -1 + 0.5 * 0.5 = -0.25, which no likelihood can be. The exit
  // happens in the child process of the death test.
  EXPECT_EXIT(fit({-1}, {0.5}), ::testing::ExitedWithCode(1), "^ERROR\n");
}

TEST(Estimate, NewtonAloneWithItsStepCount) {
  optimize_prob any = fit({}, {});
  // The first row holds b and the second a - b, so each factor is first + second * x. No steps, or
  // a negative number of them, return the start value 0.5.
  const std::vector<std::vector<double>> terms{{0.1, 0.1, 0.1, 0.9}, {0.8, 0.8, 0.8, -0.8}};
  EXPECT_EQ(any.newton_raphson_optimize(0, terms, false, 0, 1), 0.5);
  EXPECT_EQ(any.newton_raphson_optimize(-3, terms, false, 0, 1), 0.5);
  EXPECT_NEAR(any.newton_raphson_optimize(5, terms, false, 0, 1), 0.8125, 1e-3);
  // A = 0.6, 0.3 and B = 0.2, 0.5: the steps go 0.9, 0.99912, then close to 1.
  const std::vector<std::vector<double>> uneven{{0.2, 0.5}, {0.4, -0.2}};
  EXPECT_NEAR(any.newton_raphson_optimize(1, uneven, false, 0, 1), 0.9, 1e-12);
  EXPECT_NEAR(any.newton_raphson_optimize(2, uneven, false, 0, 1), 0.999116, 1e-6);
  EXPECT_NEAR(any.newton_raphson_optimize(3, uneven, false, 0, 1), 1, 1e-5);
}

}  // namespace
}  // namespace sorv

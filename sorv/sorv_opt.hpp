// The methylation level of one cytosine from the evidence of the reads that
// cover it: a Newton-Raphson maximum-likelihood estimate with a likelihood
// interval (a count ratio above 100 reads), written as one call line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sorv {

// Entries above which the estimate is the count ratio.
constexpr std::size_t kNewtonEntries = 100;

class optimize_prob {
 public:
  bool use_prior;
  float prior_mean;
  float prior_variance;
  bool count_based = false;
  double estimate = 0.5;
  double count_ratio = 0.5;
  std::vector<std::vector<double>> terms;  // row 0: B_i; row 1: A_i - B_i
  std::vector<double> bounds;              // low, high
  int position;
  std::string strand;
  int read_count;

  // a[i]: probability of read i's observation if the cytosine is
  // methylated; b[i]: if it is not.
  optimize_prob(const std::vector<double>& a, const std::vector<double>& b, int position,
                const std::string& strand, int count, bool use_prior, float mean, float variance);

  // "position strand count estimate (low,high)" on standard output.
  void printout();
  std::string call_line() const;

  void smart_bound(double estimate, const std::vector<std::vector<double>>& terms,
                   std::vector<double>& bounds);
  double newton_raphson_optimize(int steps, const std::vector<std::vector<double>>& terms,
                                 bool use_prior, float mean, float variance);
};

// The interval of a count-based estimate from n entries.
void count_interval(double estimate, std::size_t n, std::vector<double>& bounds);

}  // namespace sorv

#include "sorv/sorv_opt.hpp"

#include "sorv/sorv_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace sorv {

namespace {

constexpr int kGrid = 1000;
constexpr int kNewtonSteps = 5;

// One Newton-Raphson run from p = 0.5 on the log-likelihood of the level.
double newton(int steps, const std::vector<std::vector<double>>& terms, bool use_prior, float mean,
              float variance) {
  if (steps <= 0) return 0.5;
  const std::vector<double>& b = terms[0];
  const std::vector<double>& d = terms[1];
  double p = 0.5;
  for (int step = 0; step < steps; ++step) {
    double d1 = 0;
    double d2 = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == 0) continue;
      const double e = b[i] + p * d[i];
      d1 += d[i] / e;
      d2 += -(d[i] * d[i]) / (e * e);
    }
    if (use_prior) {
      d1 = d1 - (p - mean) / variance;
      d2 = d2 - 1.0f / variance;
    }
    if (d2 == 0) return 0.5;
    p = p - d1 / d2;
    if (p > 1) return 1;
    if (p < 0) return 0;
  }
  return p;
}

// The likelihood of every grid level; stops the process on a negative one.
// Where the plain products underflow, they are taken relative to their
// largest value instead, which leaves the interval's mass ratios as they are.
// One slot past the grid keeps the level count even, so the product loop
// runs in whole vector lanes; the extra slot is never read.
constexpr int kSlots = kGrid + 2;

struct grid_levels {
  double x[kSlots];
  grid_levels() {
    for (int i = 0; i < kSlots; ++i) x[i] = static_cast<double>(i) / kGrid;
  }
};

std::vector<double> grid_likelihood(const std::vector<std::vector<double>>& terms) {
  static const grid_levels levels;
  const std::vector<double>& b = terms[0];
  const std::vector<double>& d = terms[1];
  // Entry by entry over the whole grid: each level's product takes its
  // factors in entry order, and the inner loop runs over contiguous levels.
  double products[kSlots];
  for (double& p : products) p = 1.0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const double bj = b[j];
    const double dj = d[j];
    for (int i = 0; i < kSlots; ++i) products[i] *= bj + levels.x[i] * dj;
  }
  std::vector<double> likelihood(products, products + kGrid + 1);
  double largest = 0;
  for (double product : likelihood) {
    if (product < 0) {
      std::cerr << "ERROR" << std::endl;
      std::exit(1);
    }
    largest = std::max(largest, product);
  }
  if (b.empty() || largest > 1e-280) return likelihood;
  std::vector<double> logs(kGrid + 1, -HUGE_VAL);
  double top = -HUGE_VAL;
  for (int i = 0; i <= kGrid; ++i) {
    const double x = static_cast<double>(i) / kGrid;
    double sum = 0;
    for (std::size_t j = 0; j < b.size() && sum != -HUGE_VAL; ++j) sum += std::log(b[j] + x * d[j]);
    logs[i] = sum;
    top = std::max(top, sum);
  }
  if (top == -HUGE_VAL) return likelihood;
  for (int i = 0; i <= kGrid; ++i) likelihood[i] = std::exp(logs[i] - top);
  return likelihood;
}

}  // namespace

optimize_prob::optimize_prob(const std::vector<double>& a, const std::vector<double>& b,
                             int position_, const std::string& strand_, int count, bool use_prior_,
                             float mean, float variance)
    : use_prior(use_prior_),
      prior_mean(mean),
      prior_variance(variance),
      terms(2),
      position(position_),
      strand(strand_),
      read_count(count) {
  float more = 0.01f;
  float fewer = 0.01f;
  const std::size_t n = std::min(a.size(), b.size());
  terms[0].reserve(n);
  terms[1].reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] > b[i])
      more += 1;
    else if (b[i] > a[i])
      fewer += 1;
    terms[0].push_back(b[i]);
    terms[1].push_back(a[i] - b[i]);
  }
  count_ratio = static_cast<float>(more / (more + fewer));
  if (n > kNewtonEntries) {
    count_based = true;
    estimate = count_ratio;
    count_interval(estimate, n, bounds);
    return;
  }
  estimate = newton(kNewtonSteps, terms, use_prior, prior_mean, prior_variance);
  smart_bound(estimate, terms, bounds);
}

double optimize_prob::newton_raphson_optimize(int steps,
                                              const std::vector<std::vector<double>>& terms_,
                                              bool use_prior_, float mean, float variance) {
  return newton(steps, terms_, use_prior_, mean, variance);
}

void optimize_prob::smart_bound(double estimate_, const std::vector<std::vector<double>>& terms_,
                                std::vector<double>& bounds_) {
  const std::vector<double> likelihood = grid_likelihood(terms_);
  double total = 0;
  for (double l : likelihood) total += l;
  const double target = 0.925 * total;
  int k = kGrid / 2;
  if (estimate_ >= 0 && estimate_ <= 1) k = static_cast<int>(std::floor(kGrid * estimate_));
  double mass = likelihood[k];
  int lo = k - 1;
  int hi = k + 1;
  while (target > mass && (lo >= 0 || hi <= kGrid)) {
    if (lo >= 0) mass += likelihood[lo];
    if (hi <= kGrid) mass += likelihood[hi];
    --lo;
    ++hi;
  }
  bounds_.push_back(static_cast<double>(std::max(lo - 1, 0)) / kGrid);
  bounds_.push_back(static_cast<double>(std::min(hi + 1, kGrid)) / kGrid);
}

void count_interval(double estimate, std::size_t n, std::vector<double>& bounds) {
  // A normal-approximation half-width at 95% that shrinks with n; the
  // variance never goes below 1/n, so an estimate at 0 or 1 still gets an
  // interval, and the grid interval's two-step margin is kept.
  const double count = static_cast<double>(n);
  const double variance = std::max(estimate * (1 - estimate), 1 / count) / count;
  const double half = 1.96 * std::sqrt(variance) + 2.0 / kGrid;
  bounds.push_back(std::max(estimate - half, 0.0));
  bounds.push_back(std::min(estimate + half, 1.0));
}

std::string optimize_prob::call_line() const {
  std::ostringstream line;
  const double low = bounds.size() == 2 ? bounds[0] : 0;
  const double high = bounds.size() == 2 ? bounds[1] : 1;
  line << position << ' ' << strand << ' ' << read_count << ' ' << estimate << ' '
       << (low == 0 ? "[" : "(") << ' ' << low << " , " << high << ' ' << (high == 1 ? "]" : ")");
  return line.str();
}

void optimize_prob::printout() { write_output_line(call_line()); }

}  // namespace sorv

/*
 * Collects per-read evidence by position and turns it into calls. A manager's add creates a block
 * and queues its position, or extends the block already there; reduce and release pass queued
 * blocks to the score overload for their type, which runs optimize_prob and prints the result. The
 * scorers get the prior settings from the manager, so supply_priors has to come before the first
 * reduce.
 */
#include "sorv/sorv_blocks.hpp"

#include "sorv/sorv_opt.hpp"

#include <algorithm>

namespace sorv {

namespace {

void append(evidence_rows& rows, double a, double b) {
  rows[0].push_back(a);
  rows[1].push_back(b);
}

// Overloading on the block type lets the shared manager template score either kind with the same
// call.
void score(seq_block& block, bool use_prior, float mean, float variance) {
  seq_score(block, use_prior, mean, variance).evaluate();
}

void score(color_block& block, bool use_prior, float mean, float variance) {
  color_score(block, use_prior, mean, variance).block_eval();
}

}  // namespace

void seq_block::init(int position_, const std::string& strand_, double a, double b) {
  position = position_;
  strand = strand_;
  read_count = 1;
  evidence = {{a}, {b}};
}

void seq_block::add_prob(double a, double b) {
  append(evidence, a, b);
  ++read_count;
}

// The creating read's start values are stored here, but read_count stays 0 because add_exit counts
// a read when its leaving colour arrives.
void color_block::init(int position_, int length, const std::string& strand_, double a, double b) {
  position = position_;
  strand = strand_;
  last_offset = length - 1;
  read_count = 0;
  start_evidence = {{a}, {b}};
  exit_evidence = {{}, {}};
  // Length 3 gives two middle slots, 0 and 1, for indexes 1 and 2. The guard keeps a length of 0
  // from turning -1 into a huge count.
  mid_evidence.assign(last_offset > 0 ? last_offset : 0, evidence_rows{{}, {}});
}

void color_block::add_start(double a, double b) { append(start_evidence, a, b); }

void color_block::add_mid(int index, double a, double b) {
  if (index >= 1 && index <= static_cast<int>(mid_evidence.size()))
    append(mid_evidence[index - 1], a, b);
}

void color_block::add_exit(double a, double b) {
  append(exit_evidence, a, b);
  ++read_count;
}

seq_score::seq_score(seq_block& block_, bool use_prior_, float mean, float variance)
    : use_prior(use_prior_), prior_mean(mean), prior_variance(variance), block(block_) {}

double seq_score::evaluate() {
  optimize_prob estimate(block.evidence[0], block.evidence[1], block.position, block.strand,
                         block.read_count, use_prior, prior_mean, prior_variance);
  estimate.printout();
  return estimate.estimate;
}

color_score::color_score(color_block& block_, bool use_prior_, float mean, float variance)
    : use_prior(use_prior_), prior_mean(mean), prior_variance(variance), block(block_) {}

double color_score::eval_single(int offset, const std::vector<double>& a,
                                const std::vector<double>& b, bool use_prior_, float mean,
                                float variance) {
  optimize_prob estimate(a, b, block.position + offset, block.strand, block.read_count, use_prior_,
                         mean, variance);
  estimate.printout();
  return estimate.estimate;
}

// Both results keep one entry per read, so they line up with the next middle rows. An estimate of
// exactly 0.95 still counts as unclear.
evidence_rows color_score::load_internal(double estimate, const std::vector<double>& a,
                                         const std::vector<double>& b) {
  // A clear call passes on as a fixed weight; an unclear one hands the
  // reads' own values on to the next cytosine.
  if (estimate > 0.95 || estimate < 0.05)
    return {std::vector<double>(a.size(), estimate), std::vector<double>(a.size(), 1 - estimate)};
  return {a, b};
}

// Walks the run from its first cytosine, feeding each estimate into the next middle one; the last
// is called from the exit evidence alone. A run of two therefore uses only start and exit
// evidence.
void color_score::block_eval() {
  const int length = block.last_offset + 1;
  // On "-", offset 2 of a run at position 100 is reported at 98.
  const int sign = block.strand == "-" ? -1 : 1;
  const evidence_rows& start = block.start_evidence;
  const evidence_rows& exit = block.exit_evidence;
  // Both colours of a read bear on a lone cytosine, so their values are multiplied: 0.9 and 0.8
  // give 0.72.
  if (length == 1) {
    const std::size_t n = std::min(start[0].size(), exit[0].size());
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = start[0][i] * exit[0][i];
      y[i] = start[1][i] * exit[1][i];
    }
    eval_single(0, x, y, use_prior, prior_mean, prior_variance);
    return;
  }
  double e = eval_single(0, start[0], start[1], use_prior, prior_mean, prior_variance);
  if (length >= 3) {
    evidence_rows weights = load_internal(e, start[0], start[1]);
    for (int m = 0; m <= length - 3; ++m) {
      const evidence_rows& mid = block.mid_evidence[m];
      std::size_t n = std::min({static_cast<std::size_t>(std::max(block.read_count, 0)),
                                mid[0].size(), weights[0].size()});
      std::vector<double> x(n), y(n);
      for (std::size_t j = 0; j < n; ++j) {
        // Sums over both states of the previous cytosine. With weights 0.97 and 0.03 and middle
        // values 0.8 and 0.1, x is 0.776 + 0.003 = 0.779 and y is 0.024 + 0.097 = 0.121.
        x[j] = mid[0][j] * weights[0][j] + mid[1][j] * weights[1][j];
        y[j] = mid[0][j] * weights[1][j] + mid[1][j] * weights[0][j];
      }
      e = eval_single(sign * (m + 1), x, y, use_prior, prior_mean, prior_variance);
      weights = load_internal(e, x, y);
    }
  }
  eval_single(sign * (length - 1), exit[0], exit[1], use_prior, prior_mean, prior_variance);
}

template <typename Block>
void block_manager<Block>::supply_priors(bool use_prior_, float mean, float variance) {
  use_prior = use_prior_;
  prior_mean = mean;
  prior_variance = variance;
}

template <typename Block>
void block_manager<Block>::reduce() {
  if (pending.size() < kPendingLimit) return;
  for (std::size_t n = 0; n < kReduceCount; ++n) {
    // The block must be scored before it is erased. Starting from 373 pending positions, 249
    // remain after the loop.
    const int position = pending.front();
    score(blocks.at(position), use_prior, prior_mean, prior_variance);
    blocks.erase(position);
    pending.erase(pending.begin());
  }
}

// Blocks and queue stay filled, so a second call would print the same lines again.
template <typename Block>
void block_manager<Block>::release() {
  for (int position : pending) score(blocks.at(position), use_prior, prior_mean, prior_variance);
}

// The template's members are defined only in this source file, so both managers' bases are
// instantiated here for other files to link against.
template class block_manager<seq_block>;
template class block_manager<color_block>;

void manage_seq_blocks::add(int position, const std::string& strand, double a, double b) {
  auto found = blocks.find(position);
  if (found != blocks.end()) {
    found->second.add_prob(a, b);
    return;
  }
  blocks[position].init(position, strand, a, b);
  pending.push_back(position);
}

void manage_color_blocks::add(int index, int position, int length, const std::string& strand,
                              double a, double b) {
  auto found = blocks.find(position);
  if (found == blocks.end()) {
    // The values go in as start evidence whatever the index, so a position's first call must be
    // the one with index 0.
    blocks[position].init(position, length, strand, a, b);
    pending.push_back(position);
    return;
  }
  color_block& block = found->second;
  // A read that sees another run length here does not fit the block's rows.
  if (length != block.last_offset + 1) return;
  if (index == 0)
    block.add_start(a, b);
  else if (index == length)
    block.add_exit(a, b);
  else
    block.add_mid(index, a, b);
}

}  // namespace sorv

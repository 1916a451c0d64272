// Evidence blocks: the A (methylated) and B (unmethylated) probabilities of
// every read that covers a cytosine, kept per genomic position by a manager
// that streams: once 373 positions are pending it scores and drops the 124
// oldest, and at the end scores the rest.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sorv {

// Row 0: A values, row 1: B values, one element per read in arrival order.
using evidence_rows = std::vector<std::vector<double>>;

constexpr std::size_t kPendingLimit = 373;
constexpr std::size_t kReduceCount = 124;

class seq_block {
 public:
  evidence_rows evidence;
  int position = 0;
  int read_count = 0;
  std::string strand;

  void init(int position, const std::string& strand, double a, double b);
  void add_prob(double a, double b);
};

// A run of L adjacent reference cytosines at offsets 0 to L-1 from
// `position` (towards lower coordinates on "-"), which share colours.
class color_block {
 public:
  evidence_rows start_evidence;
  evidence_rows exit_evidence;
  std::vector<evidence_rows> mid_evidence;
  int position = 0;
  int last_offset = 0;
  int read_count = 0;
  std::string strand;

  void init(int position, int length, const std::string& strand, double a, double b);
  void add_start(double a, double b);
  // index from 1 to last_offset: the colour between offsets index-1 and
  // index; other indexes are ignored.
  void add_mid(int index, double a, double b);
  void add_exit(double a, double b);
};

class seq_score {
 public:
  bool use_prior;
  float prior_mean;
  float prior_variance;
  seq_block& block;

  seq_score(seq_block& block, bool use_prior, float mean, float variance);
  // Writes the block's call line and returns its estimate.
  double evaluate();
};

class color_score {
 public:
  bool use_prior;
  float prior_mean;
  float prior_variance;
  color_block& block;

  color_score(color_block& block, bool use_prior, float mean, float variance);
  // Writes one call line per cytosine of the run, in offset order.
  void block_eval();
  double eval_single(int offset, const std::vector<double>& a, const std::vector<double>& b,
                     bool use_prior, float mean, float variance);
  evidence_rows load_internal(double estimate, const std::vector<double>& a,
                              const std::vector<double>& b);
};

// What both managers share: the blocks by position, the positions in order
// of creation, the prior settings, and the streaming.
template <typename Block>
class block_manager {
 public:
  std::map<int, Block> blocks;
  std::vector<int> pending;
  bool use_prior = false;
  float prior_mean = 0;
  float prior_variance = 1;

  void supply_priors(bool use_prior, float mean, float variance);
  // With 373 positions pending, scores and drops the 124 oldest blocks.
  void reduce();
  // Scores every pending block, in order of creation.
  void release();
};

class manage_seq_blocks : public block_manager<seq_block> {
 public:
  void add(int position, const std::string& strand, double a, double b);
};

class manage_color_blocks : public block_manager<color_block> {
 public:
  // index 0: the colour entering the run; 1 to length-1: the colours
  // between its cytosines; length: the colour leaving it.
  void add(int index, int position, int length, const std::string& strand, double a, double b);
};

}  // namespace sorv

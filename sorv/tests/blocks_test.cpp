/*
 * Feeds evidence into the block managers by hand and compares the lines they write with lines
 * built directly from optimize_prob. The checks therefore cover grouping by position, the order of
 * writing and the combining of colours, not the optimiser's own numbers. Base-space blocks come
 * first, then runs of one, two and three cytosines in colour space, and last the weights passed
 * from one cytosine to the next.
 */
#include "sorv/sorv_blocks.hpp"
#include "sorv/sorv_opt.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace sorv {
namespace {

using sorv_test::capture_stdout;
using sorv_test::lines_of;

std::string first_word(const std::string& line) { return line.substr(0, line.find(' ')); }

// The last three arguments must match the settings given to supply_priors, or the lines differ for
// reasons unrelated to the blocks.
std::string expected_line(const std::vector<double>& a, const std::vector<double>& b, int position,
                          const std::string& strand, int count) {
  return optimize_prob(a, b, position, strand, count, false, 0, 1).call_line();
}

TEST(SeqBlocks, StreamingWritesTheOldestOnceEnoughArePending) {
  manage_seq_blocks manager;
  manager.supply_priors(false, 0, 1);
  std::string out = capture_stdout([&] {
    for (int p = 0; p < 372; ++p) manager.add(p * 2, "+", 0.9, 0.1);
    manager.reduce();
  });
  // 372 pending blocks, three times 124, are still held back; the 373rd makes reduce write the
  // oldest 124 and keep 249.
  EXPECT_EQ(out, "");
  EXPECT_EQ(manager.pending.size(), 372u);
  out = capture_stdout([&] {
    manager.add(744, "+", 0.9, 0.1);
    manager.reduce();
  });
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 124u);
  // Positions go up in steps of 2, so the 124 oldest blocks run from 0 to 246 and 248 is the next
  // in line.
  EXPECT_EQ(first_word(lines.front()), "0");
  EXPECT_EQ(first_word(lines.back()), "246");
  EXPECT_EQ(manager.pending.size(), 249u);
  EXPECT_EQ(manager.blocks.size(), 249u);
  EXPECT_EQ(manager.pending.front(), 248);
  // A dropped position seen again starts a block of its own.
  out = capture_stdout([&] {
    manager.add(0, "-", 0.2, 0.6);
    manager.add(248, "+", 0.9, 0.1);
    manager.release();
  });
  const std::vector<std::string> rest = lines_of(out);
  // Position 248 is still pending and gains a second read, while position 0 was written already
  // and opens a new block: 249 + 1 = 250. That block comes out last, so the order is by arrival
  // and not by position.
  ASSERT_EQ(rest.size(), 250u);
  EXPECT_EQ(rest.front(), expected_line({0.9, 0.9}, {0.1, 0.1}, 248, "+", 2));
  EXPECT_EQ(rest.back(), expected_line({0.2}, {0.6}, 0, "-", 1));
}

TEST(SeqBlocks, BlockKeepsItsReadsAndFirstStrand) {
  seq_block block;
  block.init(17, "-", 0.3, 0.4);
  EXPECT_EQ(block.read_count, 1);
  EXPECT_EQ(block.evidence, (evidence_rows{{0.3}, {0.4}}));
  block.add_prob(0.5, 0.6);
  EXPECT_EQ(block.read_count, 2);
  EXPECT_EQ(block.evidence, (evidence_rows{{0.3, 0.5}, {0.4, 0.6}}));
  double estimate = 0;
  // evaluate both writes the call line and returns the estimate, so one run inside the capture
  // gives the two results to compare.
  const std::string line =
      capture_stdout([&] { estimate = seq_score(block, false, 0, 1).evaluate(); });
  EXPECT_EQ(line, expected_line({0.3, 0.5}, {0.4, 0.6}, 17, "-", 2) + "\n");
  EXPECT_EQ(estimate, optimize_prob({0.3, 0.5}, {0.4, 0.6}, 17, "-", 2, false, 0, 1).estimate);
}

TEST(ColourBlocks, ASingleCytosineIsScoredFromBothColoursTogether) {
  manage_color_blocks manager;
  manager.supply_priors(false, 0, 1);
  manager.add(0, 50, 1, "+", 0.9, 0.2);
  manager.add(1, 50, 1, "+", 0.8, 0.3);
  manager.add(0, 50, 1, "+", 0.7, 0.4);
  manager.add(1, 50, 1, "+", 0.6, 0.5);
  const color_block& block = manager.blocks.at(50);
  // Four colours make two reads, since each read brings one colour from either side of the
  // cytosine. Their values are multiplied per read: 0.9 * 0.8 and 0.7 * 0.6 on one side of the
  // evidence, 0.2 * 0.3 and 0.4 * 0.5 on the other.
  EXPECT_EQ(block.read_count, 2);
  EXPECT_EQ(block.last_offset, 0);
  EXPECT_TRUE(block.mid_evidence.empty());
  const std::string out = capture_stdout([&] { manager.release(); });
  EXPECT_EQ(out, expected_line({0.9 * 0.8, 0.7 * 0.6}, {0.2 * 0.3, 0.4 * 0.5}, 50, "+", 2) + "\n");
}

TEST(ColourBlocks, RunsOfTwoAndThree) {
  manage_color_blocks manager;
  manager.supply_priors(false, 0, 1);
  // Two cytosines on "-": offsets 0 and -1; the colour between them is
  // kept and not scored.
  manager.add(0, 80, 2, "-", 0.9, 0.1);
  manager.add(1, 80, 2, "-", 0.5, 0.5);
  manager.add(2, 80, 2, "-", 0.2, 0.7);
  EXPECT_EQ(manager.blocks.at(80).mid_evidence[0], (evidence_rows{{0.5}, {0.5}}));
  std::string out = capture_stdout([&] { manager.release(); });
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{expected_line({0.9}, {0.1}, 80, "-", 1),
                                                     expected_line({0.2}, {0.7}, 79, "-", 1)}));

  // Three cytosines on "+": the first estimate (1, above 0.95) becomes the
  // weight of the colour between the first two.
  manage_color_blocks three;
  // No priors are supplied to this manager, so the expected lines also depend on its defaults
  // matching false, 0, 1.
  three.add(0, 10, 3, "+", 0.99, 0.01);
  three.add(1, 10, 3, "+", 0.8, 0.1);
  three.add(2, 10, 3, "+", 0.3, 0.3);
  three.add(3, 10, 3, "+", 0.4, 0.6);
  // A read that sees another run length here is left out.
  three.add(0, 10, 2, "+", 0.5, 0.5);
  out = capture_stdout([&] { three.release(); });
  const double first = optimize_prob({0.99}, {0.01}, 10, "+", 1, false, 0, 1).estimate;
  // The expected second line below has the weights 1 and 0 written in, so it means something only
  // if the first estimate is exactly 1.
  ASSERT_EQ(first, 1);
  // The second cytosine gets 0.8 and 0.1 from colour 1 under those weights. The third uses colour
  // 3 alone, so the 0.3 pair of colour 2 appears nowhere.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               expected_line({0.99}, {0.01}, 10, "+", 1),
                               expected_line({0.8 * 1 + 0.1 * 0}, {0.8 * 0 + 0.1 * 1}, 11, "+", 1),
                               expected_line({0.4}, {0.6}, 12, "+", 1)}));
}

TEST(ColourBlocks, WeightsForTheNextCytosine) {
  color_block block;
  block.init(0, 1, "+", 0, 0);
  color_score score(block, false, 0, 1);
  const std::vector<double> a{0.3, 0.4}, b{0.6, 0.7};
  // Beyond the limits, each read gets the estimate and its complement in place of its own
  // evidence. The comparison is exact, and 1 - 0.97 is not the same double as 0.03, hence the
  // expression.
  EXPECT_EQ(score.load_internal(0.97, a, b), (evidence_rows{{0.97, 0.97}, {1 - 0.97, 1 - 0.97}}));
  EXPECT_EQ(score.load_internal(0.01, a, b), (evidence_rows{{0.01, 0.01}, {0.99, 0.99}}));
  // The limits themselves are not beyond: at exactly 0.95 or 0.05 the reads' own evidence comes
  // back unchanged.
  EXPECT_EQ(score.load_internal(0.95, a, b), (evidence_rows{a, b}));
  EXPECT_EQ(score.load_internal(0.05, a, b), (evidence_rows{a, b}));
}

}  // namespace
}  // namespace sorv

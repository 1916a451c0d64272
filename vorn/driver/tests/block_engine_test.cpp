// The block engine with a source of hand-made reads: what a block keeps,
// how identical reads are chained, how the block is split among the workers
// and that their output comes back in thread order.
#include "vorn/driver/block_engine.hpp"
#include "vorn/driver/run_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/driver/tests/test_run_context.hpp"

namespace vorn {
namespace {

// A read of the source: its bases, or a filtered read.
struct Read {
  std::string bases;
  bool accepted = true;
};

// Gives its reads one by one and records what the engine asked of it.
class ListSource : public BlockSource {
 public:
  ListSource(RunContext& run, std::vector<Read> reads) : run(run), reads_(std::move(reads)) {}

  // Blocks of at most `block_limit` reads, two workers each at most.
  bool next_block(BlockEngine& engine) override { return engine.load(*this, block_limit); }
  // start() has to run before the worker count is chosen: load() leaves distinct_reads at 0 and
  // start() sets it. A block with a single distinct read gets one worker, so no worker is given an
  // empty range.
  int32_t align_block(BlockEngine& engine) override {
    engine.start(2);
    const int32_t workers = run.read_block.distinct_reads < 2 ? 1 : 2;
    engine.align(*this, workers, 2);
    return workers;
  }
  void block_aligned() override { written += "|"; }
  // Counts the block before comparing, so with blocks_wanted at 1 the first call already returns
  // false and the run stops after one block.
  bool block_written() override { return ++blocks < blocks_wanted; }

  // Fills the slot the engine names. The same slot can be asked for again after a read was
  // dropped, so the old contents are overwritten rather than appended to. Once the list is used
  // up, further calls keep returning false and leave the block untouched.
  bool next_read(uint32_t slot) override {
    if (next_ == reads_.size()) return false;
    const Read& read = reads_[next_++];
    ReadBlock& rb = run.read_block;
    if (rb.sequences.size() <= slot) rb.sequences.resize(slot + 1);
    if (rb.lengths.size() <= slot) rb.lengths.resize(slot + 1);
    rb.sequences[slot].assign(read.bases.begin(), read.bases.end());
    // The closing NUL lets run_workers and the tests read the bases as a C string; the length
    // stored below does not count it.
    rb.sequences[slot].push_back('\0');
    rb.lengths[slot] = static_cast<uint32_t>(read.bases.size());
    rb.read_accepted = read.accepted ? 1 : 0;
    return true;
  }
  void reads_ended() override { ++ended; }
  void read_loaded() override { ++loaded; }
  bool stop_after_filtered() override { return stop_at_filtered; }
  // A null pointer turns the length check off, and overlong reads are then kept; otherwise the
  // text is what gets logged for them.
  const char* long_read_warning() const override { return check_length ? "too long\n" : nullptr; }
  // Each worker's output names the reads of its range.
  void run_workers(std::vector<WorkerRange>& ranges) override {
    // Copied so that a test can still inspect the ranges after align() has returned.
    seen_ranges = ranges;
    // The ranges are worked through one after another on the calling thread. Text goes to the slot
    // of the range's thread, not straight to `written`, so the order seen there comes from the
    // engine's write step.
    for (const WorkerRange& range : ranges)
      for (int32_t i = range.first; i < range.end; ++i)
        run.thread_slots.slot[range.thread].output_text +=
            std::string(run.read_block.sequences[i].data()) + " ";
  }
  void begin_output() override { written += "<"; }
  void write_output(ThreadSlot& slot) override { written += slot.output_text; }
  void end_output() override { written += ">"; }

  RunContext& run;
  uint32_t block_limit = 100;
  int blocks_wanted = 100;
  int blocks = 0;
  bool check_length = true;
  bool stop_at_filtered = false;
  int ended = 0;
  int loaded = 0;
  std::vector<WorkerRange> seen_ranges;
  // A trace of the calls in order: "|" for an aligned block, then "<", the slots' output and ">"
  // for its writing.
  std::string written;

 private:
  std::vector<Read> reads_;
  std::size_t next_ = 0;
};

// Each case starts from an empty block and the default settings, and the
// log texts are kept rather than written.
class BlockEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // Also called between the cases of a loop. It leaves state_ and slots_ alone, so slot texts from
  // an earlier case are gone only if the engine cleared them.
  void fresh() {
    settings_ = RunSettings{};
    settings_.gap_band = 2;
    settings_.query_size = 12;  // reads of up to 8 bases fit
    settings_.redundancy_check = 1;
    statistics_ = RunStatistics{};
    block_ = ReadBlock{};
    output_streams.deferring = true;
    output_streams.deferred_steps.clear();
  }
  void TearDown() override {
    // output_streams is shared by the whole process, so deferring is switched off again for tests
    // that run later.
    output_streams.deferring = false;
    output_streams.deferred_steps.clear();
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    for (const auto& step : output_streams.deferred_steps) texts.push_back(step.text);
    return texts;
  }

  // The test's own records: the engine reaches no process-wide one.
  RunSettings settings_;
  RunState state_;
  RunStatistics statistics_;
  ReadBlock block_;
  std::unique_ptr<ThreadSlots> slots_ = std::make_unique<ThreadSlots>();
  // Built from the members above and dereferences slots_, so it must stay declared after them.
  RunContext run_{test_mapper_index, settings_, state_,  statistics_,
                  code_tables,       block_,    *slots_, splice_tables};
};

TEST_F(BlockEngineTest, KeepsAcceptedReadsThatFitAndChainsIdenticalOnes) {
  ListSource source(
      run_, {{"ACGTAC"}, {"GGGG", false}, {"ACGTACGTAC"}, {"ACGTAC"}, {"TTTT"}, {"ACGTAC"}});
  BlockEngine engine(run_);
  ASSERT_TRUE(engine.load(source, 100));
  const ReadBlock& rb = run_.read_block;
  EXPECT_EQ(rb.block_reads, 4u);
  EXPECT_EQ(rb.read_count, 4u);
  // Still 0 after loading, because start() is what fills it in.
  EXPECT_EQ(rb.distinct_reads, 0u);
  // The filtered and the too long read were loaded into slot 1 and gave it up.
  EXPECT_EQ(std::string(rb.sequences[1].data()), "ACGTAC");
  EXPECT_EQ(std::string(rb.sequences[2].data()), "TTTT");
  // Slot 0 links to slot 1, slot 1 to slot 3; the others stand alone.
  EXPECT_EQ(rb.duplicate_links, (std::vector<uint32_t>{1, 3, 2, 3}));
  // Three equal reads count as two redundant ones, the first not being a repeat. In the links
  // above, a slot holding its own number ends its chain or stands alone.
  EXPECT_EQ(engine.redundant(), 2);
  // Only the rejected read counts here; the overlong one is dropped with a log text instead.
  EXPECT_EQ(run_.run_statistics.filtered_reads, 1);
  // Dropped reads are reported as loaded too, hence 6 although 4 were kept.
  EXPECT_EQ(source.loaded, 6);
  EXPECT_EQ(source.ended, 1);
  EXPECT_EQ(logged(), (std::vector<std::string>{"too long\n"}));
}

TEST_F(BlockEngineTest, WhatTheSourceDecides) {
  struct Case {
    const char* what;
    bool check_length;
    bool stop_at_filtered;
    bool redundancy_check;
    uint32_t limit;
    uint32_t block_reads;
    int32_t redundant;
    int ended;
  };
  // Of the five reads below, one is filtered and one has 10 bases, which leaves ACGT, GGTT, ACGT:
  // 3 reads, 1 redundant. With a limit of 2 the second ACGT is never reached, so nothing is
  // redundant and the end of the reads is not reported.
  const Case cases[] = {
      {"every read", true, false, true, 100, 3, 1, 1},
      {"long reads kept", false, false, true, 100, 4, 1, 1},
      {"stops at the filtered read", true, true, true, 100, 1, 0, 0},
      {"block limit", true, false, true, 2, 2, 0, 0},
      {"no chains", true, false, false, 100, 3, 0, 1},
  };
  for (const Case& c : cases) {
    // Must come before the case's own setting, since it puts redundancy_check back to 1.
    fresh();
    run_.run_settings.redundancy_check = c.redundancy_check ? 1 : 0;
    ListSource source(run_, {{"ACGT"}, {"CC", false}, {"ACGTACGTAC"}, {"GGTT"}, {"ACGT"}});
    source.check_length = c.check_length;
    source.stop_at_filtered = c.stop_at_filtered;
    BlockEngine engine(run_);
    ASSERT_TRUE(engine.load(source, c.limit)) << c.what;
    EXPECT_EQ(run_.read_block.block_reads, c.block_reads) << c.what;
    EXPECT_EQ(engine.redundant(), c.redundant) << c.what;
    EXPECT_EQ(source.ended, c.ended) << c.what;
  }
}

TEST_F(BlockEngineTest, AnEmptySourceLeavesTheBlockAsItWas) {
  ListSource first(run_, {{"ACGT"}, {"ACGT"}});
  BlockEngine engine(run_);
  ASSERT_TRUE(engine.load(first, 100));
  ListSource empty(run_, {{"CC", false}});
  // The only read is filtered, so nothing is kept and load() fails. block_reads keeps the 2 of the
  // earlier block, while read_count and the redundant count drop to 0.
  EXPECT_FALSE(engine.load(empty, 100));
  EXPECT_EQ(run_.read_block.block_reads, 2u);
  EXPECT_EQ(run_.read_block.read_count, 0u);
  EXPECT_EQ(engine.redundant(), 0);
  EXPECT_EQ(empty.ended, 1);
}

TEST_F(BlockEngineTest, SplitsTheBlockIntoConsecutiveRangesAfterTheReadsDone) {
  ListSource source(run_, {{"AAAA"}, {"CCCC"}, {"GGGG"}, {"TTTT"}, {"ACAC"}});
  BlockEngine engine(run_);
  ASSERT_TRUE(engine.load(source, 100));
  run_.thread_slots.slot[0].reads_done = 4;
  run_.thread_slots.slot[1].reads_done = 3;
  run_.thread_slots.slot[2].reads_done = 100;  // not counted
  run_.thread_slots.slot[1].log_text = "stale";
  engine.start(3);
  EXPECT_EQ(run_.read_block.distinct_reads, 5u);
  EXPECT_EQ(run_.read_block.duplicate_handled, std::vector<uint8_t>(5, 0));
  EXPECT_TRUE(run_.thread_slots.slot[1].log_text.empty());
  // Five reads over two workers give 0 to 2 and 2 to 5, ends exclusive: the last range takes the
  // odd read.
  engine.align(source, 2, 2);
  ASSERT_EQ(source.seen_ranges.size(), 2u);
  EXPECT_EQ(source.seen_ranges[0].thread, 0);
  EXPECT_EQ(source.seen_ranges[0].first, 0);
  EXPECT_EQ(source.seen_ranges[0].end, 2);
  EXPECT_EQ(source.seen_ranges[1].thread, 1);
  EXPECT_EQ(source.seen_ranges[1].first, 2);
  EXPECT_EQ(source.seen_ranges[1].end, 5);
  // The 4 and 3 reads done in slots 0 and 1 add up to 7.
  EXPECT_EQ(run_.read_block.first_read_index, 7u);
  EXPECT_EQ(run_.read_block.run_marks.size(), 12u);
}

TEST_F(BlockEngineTest, WritesEachWorkersLogAndOutputInThreadOrder) {
  const char* outputs[] = {"first\n", "", "third\n"};
  const char* logs[] = {"log 0\n", "log 1\n", ""};
  for (int t = 0; t < 3; ++t) {
    run_.thread_slots.slot[t].output_text = outputs[t];
    run_.thread_slots.slot[t].log_text = logs[t];
    run_.thread_slots.slot[t].focus_check_text = "focus";
  }
  ListSource source(run_, {});
  BlockEngine engine(run_);
  // No block is loaded: write() needs only the filled slots. The output is opened and closed once
  // around the three of them, and an empty log text adds no deferred step.
  engine.write(source, 3);
  EXPECT_EQ(source.written, "<first\nthird\n>");
  EXPECT_EQ(logged(), (std::vector<std::string>{"log 0\n", "log 1\n"}));
  for (int t = 0; t < 3; ++t) {
    EXPECT_TRUE(run_.thread_slots.slot[t].output_text.empty()) << t;
    EXPECT_TRUE(run_.thread_slots.slot[t].focus_check_text.empty()) << t;
  }
}

TEST_F(BlockEngineTest, RunsBlockAfterBlockUntilTheSourceEndsOrStops) {
  struct Case {
    const char* what;
    int blocks_wanted;
    std::string written;
    int blocks;
  };
  // The filtered CC takes no place in a block, so the five remaining reads fall into blocks of 2,
  // 2 and 1, and the last one runs with a single worker.
  const Case cases[] = {
      {"to the end of the reads", 100, "|<AAAA CCCC >|<GGGG TTTT >|<ACAC >", 3},
      {"stopped after the first block", 1, "|<AAAA CCCC >", 1},
  };
  for (const Case& c : cases) {
    fresh();
    ListSource source(run_, {{"AAAA"}, {"CCCC"}, {"CC", false}, {"GGGG"}, {"TTTT"}, {"ACAC"}});
    source.block_limit = 2;
    source.blocks_wanted = c.blocks_wanted;
    BlockEngine engine(run_);
    engine.run(source);
    EXPECT_EQ(source.written, c.written) << c.what;
    EXPECT_EQ(source.blocks, c.blocks) << c.what;
  }
}

// The spliced line shows the aligned reads as a count, 90, where the plain line shows 75%. The
// saturation figures are cut, not rounded: 250 / 120 = 2.08 prints as 2% and 5 of 120, 4.17%, as
// 4%.
TEST(BlockFiguresText, TheBlockLineOfPlainAndSplicedRuns) {
  BlockFigures figures;
  figures.loaded = 120;
  figures.redundant = 3;
  figures.reads = 120;
  figures.aligned = 90;           // 75%
  figures.alignments = 135;       // 1.5 per aligned read
  figures.seed_saturation = 250;  // 2% (rounded down)
  figures.hits_saturated = 5;     // 4%
  figures.seconds = 0.25;
  EXPECT_EQ(block_figures_text(figures, false),
            "   120       3   75%   1.50   2%   4%   ( 0.25 s )\n");
  EXPECT_EQ(block_figures_text(figures, true),
            "   120       3   90   1.50   2%   4%   ( 0.25 s )\n");
}

}  // namespace
}  // namespace vorn

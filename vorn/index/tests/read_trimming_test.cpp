// Quality trimming: the threshold searches, the best-quality window, and
// what a trimmed (or untrimmable) read becomes in the FASTQ loader.
#include <functional>
#include <string>
#include <vector>

#include "vorn/index/tests/read_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing::ReadInputTest;

class ReadTrimmingTest : public ReadInputTest {};

// The value -1 does double duty. It is what the test puts into the read block before the searches,
// and it also means that the matching search must return 0.
struct ThresholdCase {
  const char* label;
  std::vector<int8_t> values;
  int window;
  int threshold;
  int start;  // -1: none found
  int end;    // -1: none found
};

// Trace of the second row, window 3 and threshold 14: the window at 0 has the mean 41 / 3 = 13
// after truncation and fails. The windows at 1 and 2 have high enough means but begin with 13,
// below the threshold, so the start is 3. With 14 in place of the first 13 the sum is 42, the mean
// exactly 14, and the start is 0.
TEST_F(ReadTrimmingTest, ThresholdSearches) {
  const std::vector<ThresholdCase> cases = {
      {"windows on both sides", {0, 20, 20, 20, 20, 0, 0}, 2, 15, 1, 4},
      {"the mean is truncated, each end value must reach the threshold",
       {15, 13, 13, 20, 20, 20, 20, 20},
       3,
       14,
       3,
       7},
      {"an exact mean reaches the threshold", {15, 14, 13, 20, 20, 20, 20, 20}, 3, 14, 0, 7},
      {"values never reach the threshold", {5, 5, 5, 5, 5, 5, 5, 5}, 2, 15, -1, -1},
      {"the start search stops before the last window", {0, 40, 40}, 2, 15, -1, -1},
      {"a window of 0 finds nothing", {40, 40, 40, 40}, 0, 15, -1, -1},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.label);
    read_block.qualities = c.values;
    run_settings.trim_window = c.window;
    // Clears what the row before left behind, so that a search that finds nothing shows as an
    // untouched -1.
    read_block.trim_start = read_block.trim_end = -1;
    EXPECT_EQ(trim_start(test_index_context(), c.threshold), c.start >= 0 ? 1 : 0);
    EXPECT_EQ(trim_end(test_index_context(), c.threshold), c.end >= 0 ? 1 : 0);
    EXPECT_EQ(read_block.trim_start, c.start);
    EXPECT_EQ(read_block.trim_end, c.end);
  }
}

// When found is false, start and average are placeholders that no check reads.
struct WindowCase {
  const char* label;
  std::vector<int8_t> values;
  uint32_t window;
  bool found;
  int start;
  uint32_t average;
};

// In the first row the examined windows have the means 20, 30, 20 and 25. The pair 40, 40 would
// win but ends on the last value, so the result is start 1 with average 30. A read exactly as long
// as the window has just that one unexamined window, hence no result.
TEST_F(ReadTrimmingTest, BestQualityWindow) {
  const std::vector<WindowCase> cases = {
      {"the window ending on the last value is not examined",
       {10, 30, 30, 10, 40, 40},
       2,
       true,
       1,
       30},
      {"a later window must be strictly better", {30, 30, 10, 30, 30, 0}, 2, true, 0, 30},
      {"the mean is truncated", {30, 31, 0, 0}, 2, true, 0, 30},
      {"no window in a read of at most the window length", {40, 40}, 2, false, 0, 0},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.label);
    read_block.qualities = c.values;
    // The rows that find a window all expect 30, so an average left over from the row before would
    // hide a missing update.
    read_block.read_avg_quality = 0;
    run_settings.max_trim_len = c.window;
    ASSERT_EQ(best_quality_window(test_index_context()), c.found);
    if (!c.found) continue;
    EXPECT_EQ(read_block.trim_start, c.start);
    // The end is inclusive: start 1 with a window of 2 ends at 2.
    EXPECT_EQ(read_block.trim_end, c.start + static_cast<int>(c.window) - 1);
    EXPECT_EQ(read_block.read_avg_quality, c.average);
  }
}

// The count must not be negative, since the cast would turn it into a huge size.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A FASTQ record named r with the given qualities over A bases.
std::string record(const std::string& qualities) {
  return "@r\n" + repeat('A', static_cast<int>(qualities.size())) + "\n+\n" + qualities + "\n";
}

// The settings are a function because they have to be applied after the fixture is set up again
// for the row. A null cells pointer means that the stored values are not compared.
struct TrimmedReadCase {
  const char* label;
  std::string input;
  std::function<void()> settings;
  int accepted;
  const char* name;
  int length;
  const char* cells;
};

// The name suffix gives the first and last kept position counted from 1, the average and the
// length. Three low values before 22 high ones keep the indexes 3 to 24, shown as S4E25. In the
// best-window row the window at index 4 holds one 0 and nineteen 40s, so its average is 760 / 20 =
// 38 and the suffix starts with S5.
TEST_F(ReadTrimmingTest, TrimmedFastqReads) {
  // The inner function holds avg by value because it runs after the call that made it has
  // returned. max_trim_len is left alone here, and the row that keeps 12 values needs it to be
  // above 12.
  auto mode0 = [](int avg) {
    return [avg] {
      run_settings.trim_mode = 0;
      run_settings.trim_window = 10;
      run_settings.trim_quality = 15;
      run_settings.trim_avg = avg;
    };
  };
  auto mode1 = [](int avg) {
    return [avg] {
      run_settings.trim_mode = 1;
      run_settings.max_trim_len = 20;
      run_settings.trim_avg = avg;
    };
  };
  const std::string high20 = repeat('I', 20);
  const std::string low20 = repeat('+', 20);  // value 10
  const std::vector<TrimmedReadCase> cases = {
      {"nothing cut: the suffix still shows the whole read", record(high20), mode0(9), 1,
       "r S1E20A40L20", 20, nullptr},
      {"values never reach the threshold: filtered", record(low20), mode0(9), 0, nullptr, 0,
       nullptr},
      {"values never reach the threshold, trim_avg 0: kept whole, average 0", record(low20),
       mode0(0), 1, "r S1E20A0L20", 20, nullptr},
      {"both ends cut", record(repeat('!', 3) + repeat('I', 22) + repeat('!', 2)), mode0(9), 1,
       "r S4E25A40L22", 22, nullptr},
      {"kept part shorter than max_trim_len: filtered",
       record(repeat('!', 5) + repeat('I', 12) + repeat('!', 5)), mode0(0), 0, nullptr, 0, nullptr},
      {"best window, not the one on the last value", record(repeat('!', 5) + high20), mode1(9), 1,
       "r S5E24A38L20", 20, "0 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 "},
      {"no window in a read of max_trim_len values: filtered", record(high20), mode1(9), 0, nullptr,
       0, nullptr},
      {"no window, trim_avg 0: kept whole", record(high20), mode1(0), 1, "r S1E20A0L20", 20,
       nullptr},
  };
  for (const TrimmedReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework sets the fixture up once per test, so the loop does it by hand to give each
    // row the state of a new test. The row's settings must come after this.
    TearDown();
    SetUp();
    run_settings.fastq_input = 1;
    run_settings.seed_pattern = "1111";
    c.settings();
    open_reads(c.input);
    load_one(load_read);
    EXPECT_EQ(read_block.read_accepted, c.accepted);
    EXPECT_EQ(log(), "");
    // A filtered read has a null name in its row, which must not reach the string comparisons
    // below.
    if (c.accepted == 0) continue;
    EXPECT_EQ(read_block.names[0], c.name);
    EXPECT_EQ(read_block.lengths[0], static_cast<uint32_t>(c.length));
    EXPECT_EQ(read_block.name_texts[0], c.name);
    if (c.cells != nullptr) {
      EXPECT_EQ(cells(), c.cells);
    }
  }
}

// With window 2 and threshold 15 the window at index 1 has the mean 20 but begins with 0, so the
// start is 2. The end is 7 by the same rule from the other side, which leaves six bases.
TEST_F(ReadTrimmingTest, TrimmingKeepsTheOriginalValues) {
  run_settings.fastq_input = 1;
  run_settings.seed_pattern = "1111";
  run_settings.trim_window = 2;
  run_settings.trim_quality = 15;
  // Low enough for the six kept bases to pass the length filter.
  run_settings.max_trim_len = 2;
  open_reads("@r\nCCGTACGTAA\n+\n!!IIIIII!!\n");
  load_one(load_read);
  ASSERT_EQ(read_block.read_accepted, 1);
  EXPECT_EQ(sequence(), "GTACGT");
  // The full ten values stay here, while the sequence, the values and both texts are cut to six.
  EXPECT_EQ(read_block.original_qualities.size(), 10u);
  EXPECT_EQ(read_block.qualities, std::vector<int8_t>(6, 40));
  EXPECT_EQ(read_block.quality_texts[0], "IIIIII");
  EXPECT_EQ(read_block.sequence_texts[0], "GTACGT");
}

}  // namespace
}  // namespace vorn

/*
 * Checks the log and results streams, the progress lines and the stopwatches. The stream tests
 * work on the process-wide output_streams: they open a file, write through the log or output
 * functions, then reopen or close and read the file back by its path, which shows only what has
 * left the stream's buffer. The line format tests compare returned strings, and the stopwatch test
 * uses a RunProgress of its own.
 */
#include "vorn/common/output_streams.hpp"

#include <gtest/gtest.h>
#include "testsupport/test_support.hpp"
#include <unistd.h>

#include "vorn/common/stopwatch.hpp"

namespace vorn {
namespace {

using toolkit_test::read_file;

// Each test gets its own -log and -o files and gives the standard streams
// back at its end.
class StreamFiles : public ::testing::Test {
 protected:
  // Also runs after tests that have closed the streams themselves, so a second close must do no
  // harm. The fixture's members are still alive here.
  void TearDown() override { close_output_streams(); }
  toolkit_test::ScratchDir scratch_{"vorn_streams"};
  // Members are initialised in the order of their declaration, so scratch_ has to stand before
  // these two paths.
  std::string log_path = scratch_.path("streams.log"), out_path = scratch_.path("streams.out");
};

TEST_F(StreamFiles, LogFileHoldsEverythingAfterReopening) {
  open_log_file(log_path);
  EXPECT_EQ(output_streams.log_reopen, 1);
  log_text("first line\n");
  reopen_log();
  EXPECT_NE(output_streams.log_stream, nullptr);
  // Everything written before the reopening has reached the file.
  EXPECT_EQ(read_file(log_path), "first line\n");
  log_printf("GUI:%s\n", "END");
  // The second reopening has to append: a truncating open would lose the first line, which the
  // next check still expects.
  reopen_log();
  EXPECT_EQ(read_file(log_path), "first line\nGUI:END\n");
  EXPECT_TRUE(close_output_streams());
  EXPECT_EQ(output_streams.log_stream, stderr);
  EXPECT_EQ(read_file(log_path), "first line\nGUI:END\n");
}

TEST_F(StreamFiles, ReopenWithoutLogFileKeepsStandardError) {
  reopen_log();
  EXPECT_EQ(output_streams.log_stream, stderr);
  EXPECT_EQ(output_streams.log_reopen, 0);
}

TEST_F(StreamFiles, LogFallsBackToStandardErrorWhenItCannotReopen) {
  open_log_file(log_path);
  log_text("kept\n");
  // Only the stored path changes; the stream is still the first file. The reopening therefore
  // closes that file, with its text complete, and then fails on the missing folder.
  output_streams.log_path = ::testing::TempDir() + "no_such_dir_vorn/x.log";
  testing::internal::CaptureStderr();
  reopen_log();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning: can't reopen log file"),
            std::string::npos);
  EXPECT_EQ(output_streams.log_stream, stderr);
  EXPECT_EQ(output_streams.log_reopen, 0);
  EXPECT_EQ(read_file(log_path), "kept\n");
}

TEST_F(StreamFiles, ResultsFileReceivesOutputText) {
  open_results_file(out_path);
  EXPECT_EQ(output_streams.output_to_file, 1);
  output_text("@HD\tVN:1.0\tSO:unsorted\n");
  EXPECT_TRUE(close_output_streams());
  EXPECT_EQ(output_streams.output_stream, stdout);
  EXPECT_EQ(read_file(out_path), "@HD\tVN:1.0\tSO:unsorted\n");
}

TEST_F(StreamFiles, ProgressPointAtZeroPercentWritesNothingButReopens) {
  open_log_file(log_path);
  // run_progress is shared by the whole process, so values left by another test are cleared first.
  run_progress = RunProgress{};
  timer_b(0);
  progress_point(0, 0);
  EXPECT_EQ(read_file(log_path), "");
  progress_point(50, 50);
  std::string log = read_file(log_path);
  // A result of 0 from rfind with start 0 means that the log begins with this text; the seconds
  // after it vary from run to run and are not compared.
  EXPECT_EQ(log.rfind("GUI:S1:50 %        ", 0), 0u) << log;
  EXPECT_EQ(log.back(), '\n');
  progress_point(10, 10, 12.34);
  log = read_file(log_path);
  EXPECT_NE(log.find("GUI:S1:10 %  (12.3 % of saturated seed lists) --- "), std::string::npos);
}

using StreamDeathTest = StreamFiles;

TEST_F(StreamDeathTest, UncreatableFilesAreFatal) {
  std::string bad = ::testing::TempDir() + "no_such_dir_vorn/f";
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program and
  // the streams here stay as they were.
  EXPECT_EXIT(open_log_file(bad), ::testing::ExitedWithCode(1),
              "error: can't open file .*no_such_dir_vorn/f\n");
  EXPECT_EXIT(open_results_file(bad), ::testing::ExitedWithCode(1),
              "error: can't open file .*no_such_dir_vorn/f\n");
}

TEST(GuiLines, Formats) {
  EXPECT_EQ(gui_index_progress_line(40, 12.4, 20.6), "GUI:S1:40 %        12 / 21 s\n");
  // 1.25 is exact in binary and lies halfway, so printf rounds it to the even digit, 1.2.
  EXPECT_EQ(gui_counting_progress_line(5, 1.25, 3, 60),
            "GUI:S1:5 %  (1.2 % of saturated seed lists) --- 3 / 60 s\n");
  EXPECT_EQ(gui_mapping_progress_line(33, 7, 10), "GUI:S2:33 %        7 / 10 s  ");
  EXPECT_EQ(gui_mapping_done_line(9.6), "GUI:S2:100 %        0 / 10 s  ");
  EXPECT_EQ(gui_end_line(), "\nGUI:END\n\n");

  RunStatistics stats;
  // With no reads at all the percentage must come out as 0.00, not as the result of 0 / 0. Below,
  // 2 aligned reads of 3 give 66.67.
  EXPECT_EQ(gui_summary_line(stats), "\nGUI:R1:0 0 0 0.00 0\n\n");
  stats.filtered_reads = 3;
  stats.aligned_reads = 2;
  stats.unaligned_reads = 1;
  stats.total_alignments = 7;
  EXPECT_EQ(gui_summary_line(stats), "\nGUI:R1:3 2 3 66.67 7\n\n");

  // Each bin gets a different value, 101 to 120, so a shifted or swapped column would show.
  for (int k = 1; k <= 20; ++k) stats.alignment_histogram[k] = 100 + k;
  std::string expected = "\nGUI:G1:";
  for (int k = 1; k <= 19; ++k) expected += std::to_string(k) + " " + std::to_string(100 + k) + " ";
  expected += "20 120 \n\n";
  EXPECT_EQ(gui_histogram_line(stats), expected);
}

TEST(Stopwatch, StartThenStopMeasuresAndClearsStart) {
  RunProgress progress;
  run_stopwatch(progress, Stopwatch::A, 0);
  EXPECT_GT(progress.clock_a_start, 0);
  EXPECT_EQ(progress.clock_a_elapsed, 0);
  EXPECT_EQ(progress.clock_a_sec, static_cast<uint32_t>(progress.timeval_sec));
  // Saved now because stopping sets clock_a_start back to 0, and the elapsed time is checked
  // against it.
  double start = progress.clock_a_start;
  run_stopwatch(progress, Stopwatch::A, 1);
  EXPECT_EQ(progress.clock_a_start, 0);
  EXPECT_DOUBLE_EQ(progress.clock_a_elapsed,
                   stopwatch_seconds(progress.clock_a_sec, progress.clock_a_usec) - start);
  EXPECT_GE(progress.clock_a_elapsed, 0);
  // Stopwatch B is untouched by A.
  EXPECT_EQ(progress.clock_b_start, 0);
  EXPECT_EQ(progress.clock_b_sec, 0u);
  EXPECT_DOUBLE_EQ(stopwatch_seconds(5, 250000), 5.25);
}

}  // namespace
}  // namespace vorn

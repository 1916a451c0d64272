/*
 * Keeps the run's log, results and read-info streams in the one record output_streams and sends
 * text to them. Between defer_stream_setup and apply_deferred_streams, log texts, file openings
 * and other actions are queued, then carried out in their original order; a fatal error in that
 * time writes the queued log texts and opens none of the queued files. Afterwards text goes
 * straight to the current streams, progress_point reopens the log after its line, and
 * close_output_streams reports write failures and puts the standard streams back.
 */
#include "vorn/common/output_streams.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/log_file.hpp"
#include "vorn/common/stopwatch.hpp"

namespace vorn {

OutputStreams output_streams;

namespace {

// The result of fwrite is not looked at here: a failed write sets the stream's error flag, which
// the end_run_on_failed functions and close_output_streams read later.
void write_all(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

// Formats in two passes. The first only measures, on a copy, because vsnprintf uses up the list it
// is given; the second fills a buffer with one more byte for the closing NUL. For "%d" with 42,
// needed is 2, the buffer has 3 bytes and 2 characters are returned. An empty result and a format
// error both give an empty string.
std::string vformat_text(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

std::string format_text(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  return text;
}

void log_text(const std::string& text) {
  // The text queues behind the openings noted before it, so on replay it lands in the log file
  // named ahead of it.
  if (output_streams.deferring) {
    output_streams.deferred_steps.push_back({OutputStreams::DeferredStep::log_text, text});
    return;
  }
  write_all(output_streams.log_stream, text);
}

void log_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  log_text(text);
}

void output_text(const std::string& text) { write_all(output_streams.output_stream, text); }

namespace {

// A refused command line: the kept log texts go to the log stream as it
// stands (no noted file is opened).
void write_deferred_log_texts() {
  OutputStreams& streams = output_streams;
  // A second call finds the flag down and does nothing, so fatal_text_on and end_process_failed
  // can both call this.
  if (!streams.deferring) return;
  streams.deferring = false;
  for (const OutputStreams::DeferredStep& step : streams.deferred_steps)
    if (step.kind == OutputStreams::DeferredStep::log_text)
      write_all(streams.log_stream, step.text);
  streams.deferred_steps.clear();
}

}  // namespace

void drop_deferred_streams() { write_deferred_log_texts(); }

void end_process_failed() {
  write_deferred_log_texts();
  // _exit flushes no stdio buffers and runs no exit handlers, so every open stream is flushed here
  // first.
  std::fflush(nullptr);
  fileguard::remove_created_files();
  _exit(1);
}

void fatal_text_on(std::FILE* stream, const std::string& text) {
  // Queued texts go out before the error text, which keeps the log in the order the messages were
  // made.
  write_deferred_log_texts();
  write_all(stream != nullptr ? stream : output_streams.log_stream, text);
  end_process_failed();
}

void fatal_on(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  fatal_text_on(stream, text);
}

void fatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  fatal_text_on(nullptr, text);
}

// Masks what follows the option in a word about to be quoted in a message: "-passwordabc" becomes
// "-password****", while a bare "-password" is not longer than the option and stays as it is.
std::string shown_word(const std::string& word) {
  static const std::string kPasswordOption = "-password";
  if (word.size() > kPasswordOption.size() &&
      word.compare(0, kPasswordOption.size(), kPasswordOption) == 0)
    return kPasswordOption + "****";
  return word;
}

void defer_stream_setup() {
  output_streams.deferring = true;
  output_streams.deferred_steps.clear();
}

void apply_deferred_streams() {
  OutputStreams& streams = output_streams;
  if (!streams.deferring) return;
  // The queue is emptied and the flag lowered before the replay. With the flag still up, each step
  // would queue itself again instead of acting, and would grow the vector being walked.
  std::vector<OutputStreams::DeferredStep> steps;
  steps.swap(streams.deferred_steps);
  streams.deferring = false;
  for (const OutputStreams::DeferredStep& step : steps) {
    switch (step.kind) {
      case OutputStreams::DeferredStep::log_text: log_text(step.text); break;
      case OutputStreams::DeferredStep::results_file: open_results_file(step.text); break;
      case OutputStreams::DeferredStep::log_file: open_log_file(step.text); break;
      case OutputStreams::DeferredStep::info_read_file: open_info_read_file(step.text); break;
      case OutputStreams::DeferredStep::file_action: step.action(); break;
    }
  }
}

namespace {

// Notes the opening of a file while the command line is read; false when
// the file is to be opened at once.
bool noted(OutputStreams::DeferredStep::Kind kind, const std::string& path) {
  if (!output_streams.deferring) return false;
  output_streams.deferred_steps.push_back({kind, path});
  return true;
}

}  // namespace

void defer_file_action(std::function<void()> action) {
  // Outside the deferring phase the action runs at once, before this call returns.
  if (!output_streams.deferring) {
    action();
    return;
  }
  output_streams.deferred_steps.push_back(
      {OutputStreams::DeferredStep::file_action, std::string(), std::move(action)});
}

void open_info_read_file(const std::string& path) {
  if (noted(OutputStreams::DeferredStep::info_read_file, path)) return;
  std::FILE* file = fileguard::open_output_file(path, "wb");
  // Unlike the results and log files, this one may fail to open without ending the run; an earlier
  // read-info file then stays in use, since it is closed only after a successful open.
  if (file == nullptr) {
    log_printf("can't open file %s !\n", shown_word(path).c_str());
    return;
  }
  if (output_streams.info_read_file != nullptr) std::fclose(output_streams.info_read_file);
  output_streams.info_read_file = file;
}

void open_results_file(const std::string& path) {
  if (noted(OutputStreams::DeferredStep::results_file, path)) return;
  output_streams.output_path = path;
  // Opened for writing alone: a pipe whose reader goes away then fails the
  // run's writes instead of filling up and holding the run for good.
  std::FILE* file = fileguard::open_output_file(path, "wb");
  // fatal does not return, so a null stream is never stored below.
  if (file == nullptr) fatal("error: can't open file %s\n", shown_word(path).c_str());
  // The value 1 marks a stream opened here, which may be closed; otherwise the stream is left
  // open.
  if (output_streams.output_to_file == 1) std::fclose(output_streams.output_stream);
  output_streams.output_stream = file;
  output_streams.output_to_file = 1;
}

void open_log_file(const std::string& path) {
  if (noted(OutputStreams::DeferredStep::log_file, path)) return;
  output_streams.log_path = path;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fatal_on(stderr, "error: can't open file %s\n", shown_word(path).c_str());
  if (output_streams.log_reopen == 1) std::fclose(output_streams.log_stream);
  output_streams.log_stream = file;
  output_streams.log_reopen = 1;
}

void reopen_log() {
  if (output_streams.log_reopen != 1) return;
  // A log that is not a regular file (a pipe, a terminal) is only flushed:
  // closing a pipe's last writer ends its reader's input, and opening it
  // again would wait for a reader that may never come.
  if (!is_regular_file(output_streams.log_stream)) {
    std::fflush(output_streams.log_stream);
    return;
  }
  std::fclose(output_streams.log_stream);
  output_streams.log_stream = open_for_appending(output_streams.log_path);
  // With log_reopen at 0, later calls return at the top, and the closing checks look at standard
  // error as the log.
  if (output_streams.log_stream == nullptr) {
    output_streams.log_stream = stderr;
    output_streams.log_reopen = 0;
    std::fprintf(stderr,
                 "warning: can't reopen log file %s, the log goes on on the standard error "
                 "stream\n",
                 output_streams.log_path.c_str());
  }
}

bool close_output_streams() {
  bool ok = true;
  if (output_streams.log_reopen == 0 && standard_error_failed()) {
    std::fprintf(stderr, "error: can't write file %s\n", kStandardErrorName);
    ok = false;
  }
  if (output_streams.output_to_file == 1) {
    // fclose writes out what is still buffered, so a full device may show up only here. Resetting
    // the stream and flag afterwards keeps a second call from closing it twice.
    if (std::fclose(output_streams.output_stream) != 0) {
      std::fprintf(stderr, "error: can't write file %s\n", output_streams.output_path.c_str());
      ok = false;
    }
    output_streams.output_stream = stdout;
    output_streams.output_to_file = 0;
  }
  if (output_streams.log_reopen == 1) {
    // A log that is not a regular file keeps one stream for the whole run:
    // a write that failed on the way counts as well.
    const bool failed = std::ferror(output_streams.log_stream) != 0;
    if (std::fclose(output_streams.log_stream) != 0 || failed) {
      std::fprintf(stderr, "error: can't write file %s\n", output_streams.log_path.c_str());
      ok = false;
    }
    output_streams.log_stream = stderr;
    output_streams.log_reopen = 0;
  }
  return ok;
}

void end_run_on_failed_log() {
  // For a log file only the error flag is read and nothing is flushed, so a failure of text still
  // buffered goes unseen until a later flush or close. The standard error branch does flush first.
  if (output_streams.log_reopen == 1) {
    if (std::ferror(output_streams.log_stream) != 0)
      fatal_on(stderr, "error: can't write file %s\n", output_streams.log_path.c_str());
  } else if (standard_error_failed()) {
    fatal_on(stderr, "error: can't write file %s\n", kStandardErrorName);
  }
}

void end_run_on_failed_writes() {
  if (std::ferror(output_streams.output_stream) != 0)
    fatal_on(stderr, "error: the results could not be written completely !\n");
  end_run_on_failed_log();
}

std::string gui_index_progress_line(int percent, double remaining, double estimate) {
  return format_text("GUI:S1:%d %c        %.0f / %.0f s\n", percent, '%', remaining, estimate);
}

std::string gui_counting_progress_line(int percent, double saturated_share, double remaining,
                                       double estimate) {
  return format_text("GUI:S1:%d %c  (%.1f %c of saturated seed lists) --- %.0f / %.0f s\n", percent,
                     '%', saturated_share, '%', remaining, estimate);
}

// This line and the done line end in two spaces without a line feed; the histogram, summary and
// end lines start with one and so begin on a fresh line.
std::string gui_mapping_progress_line(int percent, double remaining, double estimate) {
  return format_text("GUI:S2:%d %c        %.0f / %.0f s  ", percent, '%', remaining, estimate);
}

std::string gui_mapping_done_line(double estimate) {
  return format_text("GUI:S2:100 %c        0 / %.0f s  ", '%', estimate);
}

std::string gui_histogram_line(const RunStatistics& statistics) {
  std::string line = "\nGUI:G1:";
  for (int k = 1; k < kAlignmentHistogramTop; ++k)
    line += format_text("%d %d ", k, statistics.alignment_histogram[k]);
  // The last label is the literal 20, so it matches its count only while kAlignmentHistogramTop is
  // 20. Entry 0 is not printed.
  line += format_text("20 %d \n\n", statistics.alignment_histogram[kAlignmentHistogramTop]);
  return line;
}

std::string gui_summary_line(const RunStatistics& statistics) {
  double processed = statistics.aligned_reads + statistics.unaligned_reads;
  // With 75 aligned and 25 unaligned reads, processed is 100 and the share 75.00. Filtered reads
  // are printed but not counted in processed; with no reads the share is 0 instead of a division
  // by zero.
  double percent = processed > 0 ? 100.0 * statistics.aligned_reads / processed : 0.0;
  return format_text("\nGUI:R1:%d %.0f %.0f %.2f %d\n\n", statistics.filtered_reads,
                     statistics.aligned_reads, processed, percent, statistics.total_alignments);
}

std::string gui_end_line() { return "\nGUI:END\n\n"; }

// phase_percent drives the time estimate, while shown_percent is only printed, cut to a whole
// number (33.9 shows as 33). After 30 s at 20 percent, the estimate is 30 * 100 / 20 = 150 s, with
// 120 s remaining. At 0 percent no estimate can be made and no line is written, but the time is
// still added and the log reopened.
void progress_point(double phase_percent, double shown_percent, double saturated_share) {
  RunProgress& progress = run_progress;
  timer_b(1);
  progress.elapsed_total += progress.clock_b_elapsed;
  if (phase_percent != 0) {
    progress.estimated_total = progress.elapsed_total * 100.0 / phase_percent;
    double remaining = progress.estimated_total - progress.elapsed_total;
    int shown = static_cast<int>(shown_percent);
    log_text(saturated_share == kNoSaturationShare
                 ? gui_index_progress_line(shown, remaining, progress.estimated_total)
                 : gui_counting_progress_line(shown, saturated_share, remaining,
                                              progress.estimated_total));
  }
  reopen_log();
  timer_b(0);
}

}  // namespace vorn

// The mapper's two text streams and its progress lines.
//
// The log receives every message, warning, statistic and progress line;
// the results stream receives SAM, GFF or text blocks. A graphical front end
// follows a run by reading the log and picking out the lines that begin
// with "GUI:". With -log the log is a file that is closed and reopened in
// append mode after each progress line, so that everything written so far
// reaches the file while the run goes on.
//
// The process-wide instance is `output_streams`. Only the main thread
// writes the two streams (adaptor-cleaning FASTA records apart).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"

namespace vorn {

inline constexpr int kStreamPathRoom = 1000;  // room of the -o and -log names

struct OutputStreams {
  std::FILE* log_stream = stderr;       // the log; the -log file when one is given
  std::string log_path;                 // -log file name
  int32_t log_reopen = 0;               // -log opened a file: reopen it after progress lines
  std::FILE* output_stream = stdout;    // the results; the -o file when one is given
  std::string output_path;              // -o file name
  int32_t output_to_file = 0;           // -o opened a file
  std::FILE* info_read_file = nullptr;  // the -info_read file
  std::FILE* aligned_file = nullptr;
  std::FILE* aligned_qual_file = nullptr;
  std::FILE* not_aligned_file = nullptr;
  std::FILE* not_aligned_qual_file = nullptr;

  // While the command line is read (defer_stream_setup), the -o, -log and
  // -info_read files and the other steps on the run's files are only noted
  // and the log texts are kept, in order, so that a refused line leaves
  // every file as it was.
  struct DeferredStep {
    enum Kind { log_text, results_file, log_file, info_read_file, file_action } kind;
    std::string text;                        // the log text or the file name
    std::function<void()> action = nullptr;  // a file_action
  };
  bool deferring = false;
  std::vector<DeferredStep> deferred_steps;
};

extern OutputStreams output_streams;

// Writes the text to the log unchanged.
void log_text(const std::string& text);
// printf-style writer for the log.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the text to the results stream unchanged.
void output_text(const std::string& text);

// Formats like snprintf into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, std::va_list args);

// A fatal condition: the message goes to the log stream (or to `stream`)
// and the process ends with exit status 1.
//
// The process ends with _exit after every stdio stream has been flushed:
// neither atexit handlers nor the destructors of the process-wide records
// run, so a fatal condition met in a worker thread cannot free tables that
// other workers are still reading. The result files this run created as
// regular files (-o, -info_read, the read files, a database being written)
// are removed, so that no partial result is left looking complete; the log
// keeps what was flushed. During the command line (defer_stream_setup) the
// kept log texts are written to the log stream first and no noted file is
// opened.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_on(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Ends the process as fatal_on does with `text` as it stands; a null stream
// is the log stream.
[[noreturn]] void fatal_text_on(std::FILE* stream, const std::string& text);
// Ends the process as fatal does, without a message of its own.
[[noreturn]] void end_process_failed();

// A command-line word as messages show it: a word that begins with
// "-password" and holds more than the option name is shown as
// "-password****", so that a password is never echoed.
std::string shown_word(const std::string& word);

// From here to apply_deferred_streams, open_results_file, open_log_file,
// open_info_read_file, defer_file_action and the log writers only note what
// they would do.
void defer_stream_setup();
// Opens the noted files and writes the kept log texts, in the order in which
// they came, to the stream each would have gone to; then the streams work
// at once again.
void apply_deferred_streams();
// A line that ends without a run (-help): the kept log texts go to the log
// stream as it stands and no noted file is opened.
void drop_deferred_streams();
// A step on the run's files (creating one, removing what an earlier process
// left): done at once, or noted in its place among the noted files and log
// texts until apply_deferred_streams.
void defer_file_action(std::function<void()> action);

// -o file: creates the file for writing alone ("wb") as the results stream.
// A file that cannot be created is fatal ("error: can't open file %s\n" on
// the log).
void open_results_file(const std::string& path);
// -log file: creates the file for writing alone ("wb") as the log and turns
// reopening on. A file that cannot be created is fatal, reported on the
// standard error stream.
void open_log_file(const std::string& path);
// -info_read file: created "wb" as output_streams.info_read_file; a file that
// cannot be created writes "can't open file %s !\n" on the log and the run
// goes on.
void open_info_read_file(const std::string& path);

// When the log is a -log file, closes it and opens it again for appending
// ("ab"); a -log that is not a regular file (a pipe, a device) is flushed
// instead. Should the file not reopen, the log falls back to the standard
// error stream (with a warning there) and reopening stops.
void reopen_log();

// Closes the -o and -log files when they were opened and puts the standard
// streams back. Returns false (after a message on the standard error
// stream) when a close reported a write error, or when the log was the
// standard error stream and a text written to it was lost.
bool close_output_streams();

// A run whose results stream or log can no longer be written (a pipe whose
// reader has gone, a full disk) ends here rather than at its close:
// "error: the results could not be written completely !\n", or "error:
// can't write file %s\n" with the -log name or "(standard error)", on the
// standard error stream, as fatal_on does. Nothing happens while the
// streams are sound.
void end_run_on_failed_writes();
// The same for the log alone: the -log file, or the standard error stream
// when the log goes there.
void end_run_on_failed_log();

// The "GUI:" lines of the mapper. Percentages are shown truncated to an
// integer, times with no decimals.
std::string gui_index_progress_line(int percent, double remaining, double estimate);
std::string gui_counting_progress_line(int percent, double saturated_share, double remaining,
                                       double estimate);
std::string gui_mapping_progress_line(int percent, double remaining, double estimate);
std::string gui_mapping_done_line(double estimate);
std::string gui_histogram_line(const RunStatistics& statistics);
// The aligned percentage shows 0.00 when no read was processed.
std::string gui_summary_line(const RunStatistics& statistics);
std::string gui_end_line();

inline constexpr double kNoSaturationShare = -1.0;

// A progress point of an index build, database save or load phase: stops
// stopwatch B and adds its time to run_progress.elapsed_total, estimates the
// phase's total time from `phase_percent` (the finished share of the
// phase), writes the "GUI:S1:" line with `shown_percent` when phase_percent
// is not 0 (the counting form when saturated_share is given), reopens the
// log and starts stopwatch B again.
void progress_point(double phase_percent, double shown_percent,
                    double saturated_share = kNoSaturationShare);

}  // namespace vorn

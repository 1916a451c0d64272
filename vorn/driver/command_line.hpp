// The mapper's command line: the option chain that fills run_settings and
// output_streams, the usage text, and the steps that complete the settings
// after the chain.
//
// The chain compares each argument, by exact whole-word comparison, with
// every option in one fixed order. Options marked as skipping move the
// position onto their last value, and the options later in the same cycle
// then see the word now at the position; the values of the other options
// are met again as words of their own and are ignored unless they begin
// with '-' or equal an option name. Fatal conditions write their message
// and end the process with exit status 1 (output_streams.hpp: fatal).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vorn {

struct RunContext;
struct RunSettings;

// Writes the version banner and the usage text to the standard error stream.
void print_usage();
extern const char* const kUsageText;

// The server password of -password (at most kPasswordRoom - 1 characters);
// the job server compares job passwords with it.
inline constexpr int kPasswordRoom = 256;
extern std::string server_password;

enum class ChainResult {
  kRun,   // the settings are read; the derived steps and the run follow
  kStop,  // -help printed the usage: the program ends with status 0
};

// Runs the option chain over `args` (args[0] is the program name) and fills
// run_settings, output_streams and server_password.
ChainResult run_option_chain(RunSettings& run_settings, const std::vector<std::string>& args);

// Completes the settings after the chain: thread clamp, seed pattern check,
// focus-check files, temporary read files, the "RUNNING:" header and
// command_line, run id, PST word range, chunk capacity and the spliced
// limits. The files the chain noted (-o, -log, -info_read), the focus-check
// files and the removal of stale temporary read files stay noted, with the
// log texts, until apply_deferred_streams: run_paths calls it once it has
// checked the run's inputs, so that a line refused there leaves every file
// as it was.
void complete_settings(RunContext& run, const std::vector<std::string>& args);

// The search settings of an adaptor-cleaning run, command line and server
// job alike: reads kept as loaded and untrimmed, no PST tuning, local
// alignment, the minimum hit length (the seed pattern length + 1 unless -fle
// or the job's DLENGTH gave one) and fixed local margins (the user's
// -ext_limit / -int_limit when margins_given, else outer margin 5 as in
// global runs, inner margin as it stands).
void complete_cleaning_settings(RunSettings& run_settings, bool margins_given);

// Number readers of the command line: `word`, the value of `option`, must be
// one whole number (option_integer: an optional sign and digits) or one
// finite decimal number (option_decimal) and lie in [low, high]. Anything
// else ends the run (status 1) with "error: <option> value <word> is not a
// whole number !" (or "... is not a number !") or "error: <option> must be
// from <low> to <high> !".
int64_t option_integer(const std::string& option, const std::string& word,
                       int64_t low = std::numeric_limits<int64_t>::min(),
                       int64_t high = std::numeric_limits<int64_t>::max());
double option_decimal(const std::string& option, const std::string& word, double low, double high);

// The words of the command line as the "RUNNING:" header and the "@PG CL:"
// field show them: each followed by one blank, the -password value shown
// as "****".
std::string shown_command_line(const std::vector<std::string>& args);

// The run id: the sum over the characters c at index i of |c x (i + 1)|,
// c taken as a signed byte, in wrapping 32-bit arithmetic.
int32_t run_id_of(const std::string& text);
// The settings text that the run id hashes after the reads and reference
// paths.
std::string run_id_settings_text(const RunSettings& run_settings);

// The reads path after its last slash or backslash.
std::string reads_base_name(const std::string& reads_path);

}  // namespace vorn

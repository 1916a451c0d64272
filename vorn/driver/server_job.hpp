// A job received by the server: its text, the parser of its key lines and
// the in-memory character source over its reads.
//
// A job is one text: "KEY:value" lines that set run settings, a line DATA,
// then the reads. The key is the text before the first colon of a line; the
// value is the rest of the line without its colons, read as a base-10
// integer (leading blanks and a sign allowed, 0 without digits). Unknown
// keys are ignored. Only the server thread touches the job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct RunContext;
struct RunSettings;

struct ServerJob {
  std::string text;  // the whole job as received, header lines included
  std::vector<char>
      data;  // the reads after the DATA line, zero-terminated; empty before the first DATA
  uint64_t position = 0;  // index in data of the next character to deliver
  // Set by the parser when a value does not fit the 32 bits of its field
  // or a key names a thread table outside its 64 entries.
  std::string refusal;
};

extern ServerJob server_job;

// Reads server_job.text: sets the settings (and the run id and the
// workers' identity thresholds) of its key lines in `run` and fills
// server_job.data from the DATA line on. A job without a DATA line keeps no
// reads: data is emptied.
void parse_job_header(RunContext& run);

// Returns an empty text when every job value that sizes or indexes
// something lies in its range, else the reason the job is refused.
std::string check_job_values(const RunSettings& run_settings);

// The settings a job derives from its keys, as a command line derives them:
// NOQUAL drops the qualities, and a cleaning job (FILTER:1) searches as an
// adaptor-cleaning run does.
void complete_job_settings(RunSettings& run_settings);

// position = 0.
void job_data_rewind();
// The next byte of the data (0..255), or -1 at its end (not advancing).
int job_data_getc();
// Whether the byte delivered last began a line (it is the first byte of the
// data or follows a line feed).
bool job_data_last_at_line_start();

}  // namespace vorn

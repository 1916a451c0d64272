// What the two logs (the mapper's -log and the tools' log) share: after each
// progress line a log file is closed and opened again for appending, so that
// a reader of the file sees every line written so far. Only a regular file
// is reopened; a pipe or device keeps its stream, since closing a pipe ends
// its reader's input and opening it again would wait for a reader.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

// True when `stream` is a regular file (not a pipe, terminal or device).
bool is_regular_file(std::FILE* stream);

// The name the messages give the standard error stream as a log that could
// not be written.
inline constexpr const char* kStandardErrorName = "(standard error)";

// True when a text written to the standard error stream was lost: a full
// device, a pipe whose reader has gone, a closed descriptor. Where no log
// file is named that stream is the log, and a run whose log was lost has
// failed.
bool standard_error_failed();

// Gives each of the descriptors 0, 1 and 2 that the process was started
// without /dev/null, opened for reading alone. A file the run opens later
// then never becomes the standard output or error stream (the log would go
// into it), and a write to either still fails as it did on the closed
// descriptor, so the run's checks see it.
void hold_closed_standard_descriptors();

// Opens `path` again for appending, for writing only, without ever
// waiting: a pipe put in place of the file meanwhile, with no reader, makes
// the open fail instead. Null when it cannot be opened.
std::FILE* open_for_appending(const std::string& path);

}  // namespace vorn

/*
 * Formats a run-ending message into a RunFailure and throws it to the caller, whose handler can
 * pass it to end_failed_run to write the message and end the process.
 */
#include "vorn/common/run_failure.hpp"

#include <cstdarg>
#include <cstdio>

#include "vorn/common/output_streams.hpp"

namespace vorn {

void raise_failure(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  // The list is closed before the throw, because nothing after the throw runs.
  va_end(args);
  throw RunFailure(FailureStream::log, std::move(text));
}

void raise_failure_on(FailureStream stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = vformat_text(format, args);
  va_end(args);
  throw RunFailure(stream, std::move(text));
}

void end_failed_run(const RunFailure& failure) {
  std::FILE* stream = nullptr;  // the log stream as it stands now, as fatal takes it
  if (failure.stream() == FailureStream::standard_output) stream = stdout;
  if (failure.stream() == FailureStream::standard_error) stream = stderr;
  fatal_text_on(stream, failure.message());
}

}  // namespace vorn

// How the library layers report a condition that ends the run.
//
// The index and core layers never end the process themselves: they throw a
// RunFailure that carries the message and the stream it belongs on, and
// their caller decides. The mapper's driver catches it and ends the run with
// end_failed_run, which writes the message and ends the process as fatal
// does (exit status 1, the result files this run created removed). A
// failure raised in a worker thread of run_fork_join reaches the thread that
// joins the workers.
#pragma once

#include <exception>
#include <string>

namespace vorn {

enum class FailureStream { log, standard_output, standard_error };

class RunFailure : public std::exception {
 public:
  RunFailure(FailureStream stream, std::string message)
      : stream_(stream), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  FailureStream stream() const { return stream_; }

 private:
  FailureStream stream_;
  std::string message_;
};

// Throws a RunFailure whose message, formatted like printf, goes to the log.
[[noreturn]] void raise_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a message that goes to `stream`.
[[noreturn]] void raise_failure_on(FailureStream stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the failure's message to its stream and ends the process as fatal
// does.
[[noreturn]] void end_failed_run(const RunFailure& failure);

// Runs `step` and returns what it returns; a RunFailure it raises ends the
// run (end_failed_run).
template <class Step>
decltype(auto) ending_run_on_failure(Step&& step) {
  try {
    return step();
  } catch (const RunFailure& failure) {
    end_failed_run(failure);
  }
}

}  // namespace vorn

/*
 * Measures wall-clock time in a shared progress record: a start stores the time of day, and the
 * next stop of the same stopwatch turns it into elapsed seconds.
 */
#include "vorn/common/stopwatch.hpp"

#include <sys/time.h>

namespace vorn {

RunProgress run_progress;

// Dividing by a double keeps the fraction: 5 s and 250000 us give 5.25.
double stopwatch_seconds(uint32_t sec, uint32_t usec) { return usec / 1000000.0 + sec; }

void run_stopwatch(RunProgress& progress, Stopwatch which, int stop) {
  timeval now_tv{};
  gettimeofday(&now_tv, nullptr);
  progress.timeval_sec = now_tv.tv_sec;
  progress.timeval_usec = now_tv.tv_usec;
  uint32_t sec = static_cast<uint32_t>(progress.timeval_sec);
  uint32_t usec = static_cast<uint32_t>(progress.timeval_usec);
  const bool a = which == Stopwatch::A;
  (a ? progress.clock_a_sec : progress.clock_b_sec) = sec;
  (a ? progress.clock_a_usec : progress.clock_b_usec) = usec;
  double now = stopwatch_seconds(sec, usec);
  double& start = a ? progress.clock_a_start : progress.clock_b_start;
  double& elapsed = a ? progress.clock_a_elapsed : progress.clock_b_elapsed;
  if (stop == 0) {
    start = now;
    elapsed = 0;
  } else {
    // Needs a start since the last stop: with start at 0, elapsed would be the whole time of day.
    elapsed = now - start;
    start = 0;
  }
}

void timer_a(int stop) { run_stopwatch(run_progress, Stopwatch::A, stop); }
void timer_b(int stop) { run_stopwatch(run_progress, Stopwatch::B, stop); }

}  // namespace vorn

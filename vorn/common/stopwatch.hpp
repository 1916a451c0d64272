// The run's progress record and its two wall-clock stopwatches.
//
// Stopwatch A times the mapping driver's running time; stopwatch B the
// index build, the database save and load and the blocks of a mapping.
// Both keep their readings in the process-wide `run_progress`. Only the
// main thread runs them.
#pragma once

#include <cstdint>

namespace vorn {

struct RunProgress {
  double input_size = 1.0;     // size in bytes of the reads file
  double percent_done = 0;     // share of the reads file consumed, in percent
  uint32_t clock_a_sec = 0;    // stopwatch A: seconds of its last reading
  uint32_t clock_a_usec = 0;   // stopwatch A: microseconds of its last reading
  double clock_a_start = 0;    // stopwatch A: start time (0 after a stop)
  double clock_a_elapsed = 0;  // stopwatch A: time between the last start and stop
  uint32_t clock_b_sec = 0;
  uint32_t clock_b_usec = 0;
  double clock_b_start = 0;
  double clock_b_elapsed = 0;
  double elapsed_total = 0;    // time accumulated by the current progress phase
  double estimated_total = 0;  // estimated total time of the current phase
  int64_t timeval_sec = 0;     // the time of day as last read by a stopwatch
  int64_t timeval_usec = 0;
};

extern RunProgress run_progress;

enum class Stopwatch { A, B };

// Reads the time of day into `progress`. stop == 0 starts the stopwatch
// (start = now, elapsed = 0); any other value stops it (elapsed = now -
// start, start = 0). "now" is taken from the low 32 bits of the seconds and
// microseconds, as unsigned numbers.
void run_stopwatch(RunProgress& progress, Stopwatch which, int stop);

// The same on `run_progress`.
void timer_a(int stop);
void timer_b(int stop);

// Seconds of a clock reading (seconds and microseconds as unsigned 32-bit).
double stopwatch_seconds(uint32_t sec, uint32_t usec);

}  // namespace vorn

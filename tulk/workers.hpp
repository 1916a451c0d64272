// The one fork-join helper of the program: runs a function on n POSIX
// threads, numbered 0 to n - 1, and waits for all of them.
#pragma once

#include <pthread.h>

#include <functional>
#include <string>

namespace tulk {

// Starts a thread the way pthread_create does; tests give one that fails.
using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs work(0) .. work(n - 1) on threads made by start and waits for them.
// When a thread cannot be made, the threads already running are waited for
// (none is left running on shared data) and the error number is returned;
// 0 when every worker ran.
//
// A worker never ends the process itself: a fatal error it meets (die, or
// seqlib's error routine) stops that worker for good (stopWorker), and once
// every other worker has ended this thread writes the report of the
// lowest-numbered stopped worker, as the error routine would have written
// it, and ends the process with its status. seqlib's other messages met by
// the workers are written when they have all ended, in worker order. An
// exception a worker throws is thrown again here once every worker has
// ended, the lowest-numbered worker's first.
int tryRunWorkers(unsigned n, const std::function<void(unsigned)>& work,
                  ThreadStarter start = pthread_create);

// As tryRunWorkers; a thread that cannot be made ends the run, once the
// workers already running have ended, with "%d: %s\n" (the error number
// and its text) on standard error and status 1.
void runWorkers(unsigned n, const std::function<void(unsigned)>& work,
                ThreadStarter start = pthread_create);

// On a worker thread: records report (the text for standard error) and
// status as the outcome of this worker and stops the thread for good, so
// that it takes nothing away from the workers still running; the thread
// that runs the workers then ends the process with them. Elsewhere: writes
// the report after the standard output and ends the process with status.
[[noreturn]] void stopWorker(const std::string& report, int status);

}  // namespace tulk

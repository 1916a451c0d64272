// The one fork-join helper of the program: runs a function on n POSIX
// threads, numbered 0 to n - 1, and waits for all of them.
#pragma once

#include <pthread.h>

#include <functional>

namespace tulk {

// Starts a thread the way pthread_create does; tests give one that fails.
using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs work(0) .. work(n - 1) on threads made by start and waits for them.
// When a thread cannot be made, the threads already running are waited for
// (none is left running on shared data) and the error number is returned;
// 0 when every worker ran.
int tryRunWorkers(unsigned n, const std::function<void(unsigned)>& work,
                  ThreadStarter start = pthread_create);

// As tryRunWorkers; a thread that cannot be made ends the run, once the
// workers already running have ended, with "%d: %s\n" (the error number
// and its text) on standard error and status 1.
void runWorkers(unsigned n, const std::function<void(unsigned)>& work,
                ThreadStarter start = pthread_create);

}  // namespace tulk

// The one fork-join helper of vorn's worker threads.
//
// All parallel work of the mapper is fork-join and lock-free: each thread
// gets a slot number and writes only what belongs to its slot; the caller
// merges the slots in slot order after the join, so results never depend on
// the threads' timing.
#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace vorn {

// Runs task(slot) for slot = 0 .. count - 1, each in a thread of its own,
// and returns when all of them have ended (joined in slot order). A count of
// 1 runs the task in the calling thread. An exception never leaves a worker
// thread: once every thread has been joined, the one raised by the lowest
// slot is thrown again in the calling thread, so a failure (RunFailure)
// reaches the caller whatever the threads' timing.
inline void run_fork_join(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  std::vector<std::exception_ptr> raised(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int slot = 0; slot < count; ++slot)
    threads.emplace_back([&task, &raised, slot] {
      try {
        task(slot);
      } catch (...) {
        raised[static_cast<size_t>(slot)] = std::current_exception();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : raised)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vorn

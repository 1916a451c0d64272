// The one fork-join helper of vorn's worker threads.
//
// All parallel work of the mapper is fork-join and lock-free: each thread
// gets a slot number and writes only what belongs to its slot; the caller
// merges the slots in slot order after the join, so results never depend on
// the threads' timing.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace vorn {

// Runs task(slot) for slot = 0 .. count - 1, each in a thread of its own,
// and returns when all of them have ended (joined in slot order). A count of
// 1 runs the task in the calling thread.
inline void run_fork_join(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int slot = 0; slot < count; ++slot) threads.emplace_back(task, slot);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace vorn

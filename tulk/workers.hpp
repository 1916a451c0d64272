// The one fork-join helper of the program: runs a function on n POSIX
// threads, numbered 0 to n - 1, and waits for all of them.
#pragma once

#include <functional>

namespace tulk {

void runWorkers(unsigned n, const std::function<void(unsigned)>& work);

}  // namespace tulk

#include "tulk/workers.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tulk {

namespace {

struct WorkerArgs {
  const std::function<void(unsigned)>* work;
  unsigned worker;
};

void* workerMain(void* p) {
  auto* args = static_cast<WorkerArgs*>(p);
  (*args->work)(args->worker);
  return nullptr;
}

}  // namespace

void runWorkers(unsigned n, const std::function<void(unsigned)>& work) {
  std::vector<pthread_t> threads(n);
  std::vector<WorkerArgs> args(n);
  for (unsigned w = 0; w < n; ++w) {
    args[w] = {&work, w};
    int rc = pthread_create(&threads[w], nullptr, workerMain, &args[w]);
    if (rc != 0) {
      std::fprintf(stderr, "%d: %s\n", rc, std::strerror(rc));
      std::exit(1);
    }
  }
  for (unsigned w = 0; w < n; ++w) {
    int rc = pthread_join(threads[w], nullptr);
    if (rc != 0) std::fprintf(stderr, "%d: %s\n", rc, std::strerror(rc));
  }
}

}  // namespace tulk

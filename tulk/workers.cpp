#include "tulk/workers.hpp"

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

void reportThreadError(int rc) { std::fprintf(stderr, "%d: %s\n", rc, std::strerror(rc)); }

}  // namespace

int tryRunWorkers(unsigned n, const std::function<void(unsigned)>& work, ThreadStarter start) {
  std::vector<pthread_t> threads(n);
  std::vector<WorkerArgs> args(n);
  int failed = 0;
  unsigned started = 0;
  for (; started < n; ++started) {
    args[started] = {&work, started};
    failed = start(&threads[started], nullptr, workerMain, &args[started]);
    if (failed != 0) break;
  }
  for (unsigned w = 0; w < started; ++w) {
    int rc = pthread_join(threads[w], nullptr);
    if (rc != 0) reportThreadError(rc);
  }
  return failed;
}

void runWorkers(unsigned n, const std::function<void(unsigned)>& work, ThreadStarter start) {
  if (int rc = tryRunWorkers(n, work, start); rc != 0) {
    reportThreadError(rc);
    std::exit(1);
  }
}

}  // namespace tulk

// Times a compute loop split over the given number of threads and prints the
// seconds it took; bench/vorn_index_build.sh compares 4 threads with 1 to show
// what the shared machine gives to threads right now. Not part of the tests.
//
//   thread_capacity THREADS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
volatile unsigned long sink;
int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
  if (threads < 1) {
    std::fprintf(stderr, "usage: %s THREADS\n", argv[0]);
    return 2;
  }
  const long n = 1000000000L / threads;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([n] {
      unsigned long x = 0;
      for (long j = 0; j < n; ++j) x += j * j;
      sink = x;
    });
  for (std::thread& t : pool) t.join();
  std::printf("%.3f\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

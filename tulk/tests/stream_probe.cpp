// A small program for the tests: scans one reference file as tulk's search
// does, the streams opened on the main thread and advanced by the worker
// threads, each worker over the whole file. It prints, per worker, the
// windows it met and a sum over their bases, so that a run whose reads all
// succeed writes the same lines whatever the number of workers.
//
// tulk itself reads a reference on its main thread before any worker does,
// and a tracer that fails the n-th read of each thread then always meets
// the main thread's first; here the main thread reads only the start of the
// file, so the workers' reads can be made to fail.
//
// Usage: tulk_stream_probe <reference> <window length> <workers>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reference.hpp"
#include "tulk/workers.hpp"

int main(int argc, char** argv) {
  using namespace tulk;
  if (argc != 4) {
    std::fprintf(stderr, "usage: tulk_stream_probe <reference> <window length> <workers>\n");
    return 2;
  }
  const std::string path = argv[1];
  const auto length = static_cast<uint32_t>(std::atoi(argv[2]));
  const auto workers = static_cast<unsigned>(std::atoi(argv[3]));
  gParameters.noMenu = true;
  std::vector<std::unique_ptr<ChromosomeStream>> streams;
  std::vector<bool> more;
  for (unsigned w = 0; w < workers; ++w) {
    if (endMatches(path, ".2bit"))
      streams.push_back(std::make_unique<ChromosomeStream2Bit>());
    else
      streams.push_back(std::make_unique<ChromosomeStreamFasta>());
    more.push_back(streams.back()->open(path.c_str(), length, gParameters));
  }
  std::vector<unsigned long long> windows(workers, 0), sums(workers, 0);
  runWorkers(workers, [&](unsigned w) {
    for (bool on = more[w]; on; on = streams[w]->advance()) {
      ++windows[w];
      for (uint32_t i = 0; i < length; ++i) sums[w] += streams[w]->base(i, false) * (i + 1);
    }
  });
  for (unsigned w = 0; w < workers; ++w) {
    std::printf("%llu windows, sum %llu\n", windows[w], sums[w]);
    streams[w]->close();
  }
  return 0;
}

// The fork-join helper when a thread cannot be started: the workers already
// running end before the failure is reported, so none is left working on
// data that the report's exit takes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tulk/workers.hpp"

using namespace tulk;

namespace {

// Starts threads until the allowed number is used up, then refuses as a
// process out of threads does. The workers wait until the refusal has
// happened, so they are still running when it is reported.
std::atomic<unsigned> gStartsLeft{0};
std::atomic<bool> gRefused{false};

int startThenRefuse(pthread_t* thread, const pthread_attr_t* attr, void* (*main)(void*),
                    void* arg) {
  if (gStartsLeft == 0) {
    gRefused = true;
    return EAGAIN;
  }
  --gStartsLeft;
  return pthread_create(thread, attr, main, arg);
}

void allowStarts(unsigned starts, bool refusalComes) {
  gStartsLeft = starts;
  gRefused = !refusalComes;
}

void waitForRefusal() {
  while (!gRefused) std::this_thread::yield();
}

}  // namespace

TEST(Workers, AThreadThatCannotStartIsReportedAfterTheStartedOnesEnded) {
  constexpr unsigned kWorkers = 5;
  // Starts allowed before the refusal; kWorkers: every thread starts.
  for (unsigned starts : {0u, 1u, 3u, kWorkers - 1, kWorkers}) {
    const bool refused = starts < kWorkers;
    allowStarts(starts, refused);
    std::atomic<unsigned> ended{0};
    std::vector<int> ran(kWorkers, 0);
    const int rc = tryRunWorkers(
        kWorkers,
        [&](unsigned w) {
          waitForRefusal();
          ++ran[w];
          ++ended;
        },
        startThenRefuse);
    EXPECT_EQ(rc, refused ? EAGAIN : 0) << starts;
    EXPECT_EQ(ended.load(), starts) << starts;
    for (unsigned w = 0; w < kWorkers; ++w) EXPECT_EQ(ran[w], w < starts ? 1 : 0) << starts;
  }
}

TEST(Workers, RunWorkersEndsTheRunWithTheErrorOnceTheStartedOnesEnded) {
  allowStarts(1, true);
  const std::string expected =
      "worker 0 ended\n" + std::to_string(EAGAIN) + ": " + std::strerror(EAGAIN) + "\n";
  EXPECT_EXIT(runWorkers(
                  3,
                  [](unsigned w) {
                    waitForRefusal();
                    std::fprintf(stderr, "worker %u ended\n", w);
                  },
                  startThenRefuse),
              testing::ExitedWithCode(1), expected);
}

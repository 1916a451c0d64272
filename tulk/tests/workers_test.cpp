// The fork-join helper when a thread cannot be started or a worker meets a
// fatal error: the workers still running end before the failure is
// reported, so none is left working on data that the report's exit takes
// away, and the report is written once, whatever the number of workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tulk/console.hpp"
#include "tulk/workers.hpp"

extern "C" {
#include "errabort.h"
}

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

namespace {

// Set by worker 0 just before its fatal error.
std::atomic<bool> gFailing{false};

void waitForFailure() {
  while (!gFailing) std::this_thread::yield();
}

}  // namespace

TEST(Workers, AFatalErrorOnWorkersIsReportedOnceAfterTheOthersEnded) {
  // The even-numbered workers meet the error, the odd ones end once worker
  // 0 has met it; the report is worker 0's, after every other has ended.
  struct Kind {
    const char* what;
    void (*fail)(unsigned worker);
    int status;
    std::string report;  // worker 0's, as a pattern
  };
  const std::vector<Kind> kinds = {
      {"die", [](unsigned w) { die("Worker %u failed.", w); }, 1,
       "\n\\[-- Error --\\] Worker 0 failed\\.\n\n"},
      {"seqlib", [](unsigned w) { errAbort("worker %u failed", w); }, 255, "worker 0 failed\n"},
      {"seqlib after a message",
       [](unsigned w) {
         seqlibWarn("worker %u warned", w);
         errAbort("worker %u failed", w);
       },
       255, "worker 0 warned\nworker 0 failed\n"},
  };
  for (const Kind& kind : kinds) {
    for (unsigned workers : {1u, 2u, 4u, 8u}) {
      const std::string pattern =
          "^(worker [0-9]+ ended\n){" + std::to_string(workers / 2) + "}" + kind.report + "$";
      EXPECT_EXIT(runWorkers(workers,
                             [&kind](unsigned w) {
                               if (w % 2 == 0) {
                                 if (w == 0) gFailing = true;
                                 kind.fail(w);
                               }
                               waitForFailure();
                               std::fprintf(stderr, "worker %u ended\n", w);
                             }),
                  testing::ExitedWithCode(kind.status), pattern)
          << kind.what << ", " << workers << " workers";
    }
  }
}

TEST(Workers, SeqlibMessagesOfWorkersThatGoOnAreWrittenInWorkerOrder) {
  testing::internal::CaptureStderr();
  runWorkers(4, [](unsigned w) { seqlibWarn("worker %u warned", w); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "worker 0 warned\nworker 1 warned\nworker 2 warned\nworker 3 warned\n");
}

TEST(Workers, AnExceptionOfAWorkerIsThrownAgainAfterTheOthersEnded) {
  std::atomic<unsigned> ended{0};
  try {
    runWorkers(6, [&ended](unsigned w) {
      ++ended;
      if (w % 2 == 1) throw std::runtime_error("worker " + std::to_string(w));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker 1");
  }
  EXPECT_EQ(ended.load(), 6u);
}

TEST(Workers, SeqlibsDebuggingSwitchStillAbortsOnAWorker) {
  setenv("ERRABORT", "", 1);
  EXPECT_EXIT(runWorkers(3,
                         [](unsigned w) {
                           if (w == 1) errAbort("worker %u failed", w);
                         }),
              testing::KilledBySignal(SIGABRT), "^worker 1 failed\n$");
  unsetenv("ERRABORT");
}

#include "tulk/workers.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "tulk/console.hpp"

extern "C" {
#include "errabort.h"
}

namespace tulk {

namespace {

// The status seqlib's error routine ends the process with.
constexpr int kSeqlibErrorStatus = 255;

// What one worker leaves for the thread that runs the workers.
struct Outcome {
  std::string pending;  // what the worker would have written to standard error
  bool stopped = false;
  int status = 0;
  std::exception_ptr raised;
};

struct Team {
  std::mutex lock;
  std::condition_variable allEnded;
  unsigned running = 0;  // workers started that have neither returned nor stopped
  std::vector<Outcome> outcomes;

  void leave() {
    std::lock_guard<std::mutex> hold(lock);
    --running;
    allEnded.notify_all();
  }
};

struct WorkerArgs {
  const std::function<void(unsigned)>* work;
  unsigned worker;
  Team* team;
};

thread_local Team* tTeam = nullptr;
thread_local Outcome* tOutcome = nullptr;

void* workerMain(void* p) {
  auto* args = static_cast<WorkerArgs*>(p);
  tTeam = args->team;
  tOutcome = &args->team->outcomes[args->worker];
  try {
    (*args->work)(args->worker);
  } catch (...) {
    tOutcome->raised = std::current_exception();
  }
  tTeam->leave();
  return nullptr;
}

void reportThreadError(int rc) { std::fprintf(stderr, "%d: %s\n", rc, std::strerror(rc)); }

[[noreturn]] void endProcess(const std::string& report, int status) {
  std::fflush(stdout);
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  std::exit(status);
}

// seqlib's messages and fatal errors while workers run. On a worker a
// message is kept as the default handler would have printed it, and a fatal
// error stops the worker with the messages before it as its report; the
// debugging switch of the default handler still aborts at once.
void keepSeqlibMessage(const char* format, va_list args) {
  if (!tOutcome) {
    defaultVaWarn(format, args);
    return;
  }
  if (format) tOutcome->pending += formatText(format, args) + "\n";
}

void stopOnSeqlibError() {
  if (!tOutcome) {
    defaultAbort();
    return;
  }
  if (std::getenv("ERRASSERT") || std::getenv("ERRABORT")) {
    std::lock_guard<std::mutex> hold(tTeam->lock);  // one report, then the abort
    std::fflush(stdout);
    std::fputs(tOutcome->pending.c_str(), stderr);
    std::abort();
  }
  stopWorker("", kSeqlibErrorStatus);
}

// Puts the handlers above on seqlib's stacks for one run of the workers
// (pushed and popped on the thread that runs them, while none runs).
struct SeqlibHandlers {
  SeqlibHandlers() {
    pushWarnHandler(keepSeqlibMessage);
    pushAbortHandler(stopOnSeqlibError);
  }
  ~SeqlibHandlers() {
    popAbortHandler();
    popWarnHandler();
  }
  SeqlibHandlers(const SeqlibHandlers&) = delete;
  SeqlibHandlers& operator=(const SeqlibHandlers&) = delete;
};

}  // namespace

void stopWorker(const std::string& report, int status) {
  if (!tOutcome) endProcess(report, status);
  {
    std::lock_guard<std::mutex> hold(tTeam->lock);
    tOutcome->pending += report;
    tOutcome->stopped = true;
    tOutcome->status = status;
    --tTeam->running;
    tTeam->allEnded.notify_all();
  }
  // The thread is never resumed: unwinding it would run through seqlib's
  // frames, which cannot be left halfway; the process ends without it.
  for (;;) pause();
}

int tryRunWorkers(unsigned n, const std::function<void(unsigned)>& work, ThreadStarter start) {
  Team team;
  team.outcomes.resize(n);
  std::vector<pthread_t> threads(n);
  std::vector<WorkerArgs> args(n);
  SeqlibHandlers handlers;
  int failed = 0;
  unsigned started = 0;
  for (; started < n; ++started) {
    args[started] = {&work, started, &team};
    {
      std::lock_guard<std::mutex> hold(team.lock);
      ++team.running;
    }
    failed = start(&threads[started], nullptr, workerMain, &args[started]);
    if (failed != 0) {
      team.leave();
      break;
    }
  }
  {
    std::unique_lock<std::mutex> hold(team.lock);
    team.allEnded.wait(hold, [&team] { return team.running == 0; });
  }
  for (const Outcome& outcome : team.outcomes)
    if (outcome.stopped) endProcess(outcome.pending, outcome.status);
  for (unsigned w = 0; w < started; ++w) {
    int rc = pthread_join(threads[w], nullptr);
    if (rc != 0) reportThreadError(rc);
  }
  for (const Outcome& outcome : team.outcomes) {
    if (outcome.pending.empty()) continue;
    std::fflush(stdout);
    std::fputs(outcome.pending.c_str(), stderr);
  }
  for (const Outcome& outcome : team.outcomes)
    if (outcome.raised) std::rethrow_exception(outcome.raised);
  return failed;
}

void runWorkers(unsigned n, const std::function<void(unsigned)>& work, ThreadStarter start) {
  if (int rc = tryRunWorkers(n, work, start); rc != 0) {
    reportThreadError(rc);
    std::exit(1);
  }
}

}  // namespace tulk

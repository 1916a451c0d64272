#include "vorn/common/run_failure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "fileguard/file_guard.hpp"
#include "vorn/common/output_streams.hpp"
#include "testsupport/test_support.hpp"
#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/common/worker_threads.hpp"

namespace vorn {
namespace {

using toolkit_test::read_file;

TEST(RunFailure, CarriesTheFormattedMessageAndItsStream) {
  RunFailure log = raised_failure([] { raise_failure("PST file %s: read error\n", "p.bin"); });
  EXPECT_EQ(log.stream(), FailureStream::log);
  EXPECT_EQ(log.message(), "PST file p.bin: read error\n");
  EXPECT_STREQ(log.what(), "PST file p.bin: read error\n");
  RunFailure out =
      raised_failure([] { raise_failure_on(FailureStream::standard_output, "%s!!\n", "errata"); });
  EXPECT_EQ(out.stream(), FailureStream::standard_output);
  EXPECT_EQ(out.message(), "errata!!\n");
  RunFailure err =
      raised_failure([] { raise_failure_on(FailureStream::standard_error, "csn %d\n", 2); });
  EXPECT_EQ(err.stream(), FailureStream::standard_error);
  EXPECT_EQ(err.message(), "csn 2\n");
}

TEST(RunFailure, EndingRunOnFailureReturnsWhatTheStepReturns) {
  EXPECT_EQ(ending_run_on_failure([] { return 7; }), 7);
}

// The ending of a failed run: the message on its own stream only, exit
// status 1, and the files the run created removed.
class EndFailedRunDeathTest : public ::testing::Test {
 protected:
  toolkit_test::ScratchDir scratch_{"vorn_end_failed"};
  std::string base_ = scratch_.path("");
};

TEST_F(EndFailedRunDeathTest, WritesTheMessageOnItsStreamAndRemovesCreatedFiles) {
  struct Case {
    FailureStream stream;
    const char* on_stderr;  // regular expression for the standard error stream
    const char* in_log;
    const char* on_stdout;
  };
  const Case cases[] = {
      {FailureStream::log, "^$", "kept text\nRAM problems ...\n", ""},
      {FailureStream::standard_output, "^$", "kept text\n", "RAM problems ...\n"},
      {FailureStream::standard_error, "^RAM problems \\.\\.\\.\n$", "kept text\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stream));
    const std::string log = base_ + "log", out = base_ + "out", created = base_ + "created";
    EXPECT_EXIT(
        {
          output_streams.log_stream = std::fopen(log.c_str(), "w");
          if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
          std::FILE* file = std::fopen(created.c_str(), "w");
          std::fputs("partial", file);
          std::fclose(file);
          fileguard::note_created_file(created);
          log_text("kept text\n");
          end_failed_run(RunFailure(c.stream, "RAM problems ...\n"));
        },
        ::testing::ExitedWithCode(1), c.on_stderr);
    EXPECT_EQ(read_file(log), c.in_log);
    EXPECT_EQ(read_file(out), c.on_stdout);
    struct stat st {};
    EXPECT_NE(::stat(created.c_str(), &st), 0) << "the created file is still there";
  }
}

// A failure raised in a worker thread reaches the joining thread (the
// lowest slot's), after every worker has run to its end.
TEST(ForkJoin, CarriesAWorkersFailureToTheJoiningThread) {
  std::atomic<int> finished{0};
  RunFailure failure = raised_failure([&] {
    run_fork_join(4, [&](int slot) {
      finished.fetch_add(1);
      if (slot >= 2) raise_failure("slot %d failed\n", slot);
    });
  });
  EXPECT_EQ(failure.message(), "slot 2 failed\n");
  EXPECT_EQ(finished.load(), 4);
  // One slot runs in the calling thread; its failure comes back the same way.
  EXPECT_EQ(
      raised_failure([] { run_fork_join(1, [](int) { raise_failure("alone\n"); }); }).message(),
      "alone\n");
}

}  // namespace
}  // namespace vorn

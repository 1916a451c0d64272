// Standard output is an output of the build: when it cannot be written (a
// full device, a closed descriptor, a pipe without reader, a write that
// fails late) the build fails with status 1 and says so on standard error,
// through its failure path: no temporary file is left and the earlier
// index keeps every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

const std::string kFull = "ERROR: cannot write standard output: No space left on device\n";

class StandardOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene = new RebuildScene("standard_output", {make_genome(41, {.length = 1500})},
                             {make_genome(42, {.length = 1500, .a_runs = 1})});
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }

  static std::string path(const std::string& name) { return scene->dir.path(name); }
  // A build of "b" into a copy of the earlier index named `index`, after
  // `prefix` (strace and its options, or nothing), its standard output on
  // descriptor `out`.
  static Ending build(const std::string& index, int out,
                      const std::vector<std::string>& prefix = {}) {
    if (!file_exists(path(index))) link_folder(path("earlier"), path(index));
    std::vector<std::string> args = prefix;
    const std::vector<std::string> build{
        std::string(TOOLKIT_BIN_DIR) + "/pekodex", "-r", "list", "-P", "../" + index, "-G", "1"};
    args.insert(args.end(), build.begin(), build.end());
    return run_with_output(args, path("b"), out);
  }
  static void expect_failed_and_kept(const Ending& ending, const std::string& message,
                                     const std::string& index) {
    EXPECT_EQ(0, ending.signal);
    EXPECT_EQ(1, ending.status);
    EXPECT_EQ(message, ending.err);
    EXPECT_EQ(scene->earlier, folder_snapshot(path(index)));
  }

  static RebuildScene* scene;
};
RebuildScene* StandardOutput::scene = nullptr;

TEST_F(StandardOutput, OnAFullDeviceFailsTheBuild) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const Ending ending = build("full", full);
  ::close(full);
  expect_failed_and_kept(ending, kFull, "full");
}

TEST_F(StandardOutput, ClosedFailsTheBuild) {
  expect_failed_and_kept(build("closed", kClosedOutput),
                         "ERROR: cannot write standard output: Bad file descriptor\n", "closed");
}

// The write fails with EPIPE rather than ending the build by SIGPIPE, which
// would leave the temporary files.
TEST_F(StandardOutput, PipeWithoutReaderFailsTheBuild) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  ::close(ends[0]);
  const Ending ending = build("pipe", ends[1]);
  ::close(ends[1]);
  expect_failed_and_kept(ending, "ERROR: cannot write standard output: Broken pipe\n", "pipe");
}

TEST_F(StandardOutput, UsageOnAFullDeviceFails) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const Ending ending =
      run_with_output({std::string(TOOLKIT_BIN_DIR) + "/pekodex", "-G"}, path("b"), full);
  ::close(full);
  EXPECT_EQ(1, ending.status);
  EXPECT_EQ(kFull, ending.err);
}

// Standard output on a file whose writes fail from the n-th on: after the
// first line, after the index files are made, in the middle and at the
// last line, which comes before the first index file takes its final name.
TEST_F(StandardOutput, WriteFailingAtAnyLineFailsTheBuild) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const std::string log = path("log");
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  const Ending whole =
      build("lines", file, {"strace", "-qq", "-o", path("trace"), "-P", log, "-e", "trace=write"});
  ASSERT_EQ(0, whole.status) << whole.err;
  ASSERT_EQ(scene->wanted, folder_snapshot(path("lines")));
  std::istringstream trace(read_file(path("trace")));
  int lines = 0;
  for (std::string line; std::getline(trace, line);)
    if (line.find("write(") != std::string::npos) ++lines;
  ASSERT_GE(lines, 10);
  for (const int n : {1, 2, lines / 2, lines}) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(lines));
    ASSERT_EQ(0, ::ftruncate(file, 0));
    const std::string index = "line_" + std::to_string(n);
    const Ending ending =
        build(index, file,
              {"strace", "-qq", "-o", "/dev/null", "-P", log, "-e", "trace=write", "-e",
               "inject=write:error=ENOSPC:when=" + std::to_string(n) + "+"});
    expect_failed_and_kept(ending, kFull, index);
  }
  ::close(file);
}

}  // namespace
}  // namespace pekodex_test

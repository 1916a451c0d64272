// SIGINT, SIGTERM or SIGHUP during a build: the run removes every temporary
// file it made and ends by the signal. Before the index files take their
// final names the earlier index keeps every byte; while they do, each file
// is either the earlier build's or the new one's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

struct Interruption {
  int signal;
  const char* call;  // the system call at which the signal comes: "write" or "rename"
  int at;            // its number in the run (from 1); 0 for the middle one, -1 for the last
};
void PrintTo(const Interruption& c, std::ostream* os) {
  *os << strsignal(c.signal) << " at " << c.call << " " << c.at;
}

// A build of "b" into a copy of the index of "a".
class InterruptedBuild : public ::testing::TestWithParam<Interruption> {
 protected:
  static void SetUpTestSuite() {
    scene = new RebuildScene("interrupted_build", {make_genome(31, {.length = 2000, .a_runs = 2})},
                             {make_genome(32, {.length = 2000, .n_runs = 1})});
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }
  void SetUp() override {
    if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  }

  // A build of "b" into `index` under strace with `options`; standard
  // output goes to /dev/null.
  static Ending traced_build(const std::vector<std::string>& options, const std::string& index) {
    std::vector<std::string> args{"strace", "-f", "-qq"};
    args.insert(args.end(), options.begin(), options.end());
    const std::vector<std::string> build{
        std::string(TOOLKIT_BIN_DIR) + "/pekodex", "-r", "list", "-P", "../" + index, "-G", "1"};
    args.insert(args.end(), build.begin(), build.end());
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const Ending ending = run_with_output(args, path("b"), null);
    ::close(null);
    return ending;
  }

  // The calls of one kind that a whole build makes.
  static int calls_of_build(const std::string& call) {
    static std::map<std::string, int> counted;
    if (counted.count(call) == 0) counted[call] = count_calls(call);
    return counted[call];
  }
  static int count_calls(const std::string& call) {
    link_folder(path("earlier"), path("count_" + call));
    const std::string log = path("trace_" + call);
    const Ending ending = traced_build({"-o", log, "-e", "trace=" + call}, "count_" + call);
    EXPECT_EQ(0, ending.status) << ending.err;
    std::istringstream lines(read_file(log));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find(call + "(") != std::string::npos) ++count;
    return count;
  }

  static std::string path(const std::string& name) { return scene->dir.path(name); }
  static RebuildScene* scene;
};
RebuildScene* InterruptedBuild::scene = nullptr;

TEST_P(InterruptedBuild, RemovesItsTemporaryFilesAndEndsByTheSignal) {
  const Interruption c = GetParam();
  const std::string call = c.call;
  int at = c.at;
  if (at <= 0) {
    const int calls = calls_of_build(call);
    ASSERT_GE(calls, 3);
    at = at == 0 ? calls / 2 : calls;
  }
  const std::string index = "index_" + std::to_string(c.signal) + "_" + call + "_" +
                            std::to_string(c.at < 0 ? 0 : c.at) + (c.at < 0 ? "_last" : "");
  link_folder(path("earlier"), path(index));
  const Ending ending = traced_build(
      {"-o", "/dev/null", "-e", "trace=" + call, "-e",
       "inject=" + call + ":signal=" + std::to_string(c.signal) + ":when=" + std::to_string(at)},
      index);
  EXPECT_EQ(c.signal, ending.signal) << "status " << ending.status << ": " << ending.err;
  EXPECT_FALSE(holds_temporary_file(path(index)));
  const auto now = folder_snapshot(path(index));
  if (call == "write") {
    EXPECT_EQ(scene->earlier, now);
  } else {
    for (const auto& [name, bytes] : now)
      EXPECT_TRUE(scene->earlier.at(name) == bytes || scene->wanted.at(name) == bytes) << name;
  }
}

std::vector<Interruption> interruptions() {
  std::vector<Interruption> cases;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The second write (the second progress line) follows the making of
    // the temporary files; the middle one falls among the index writes;
    // the last is the last progress line, before the renames.
    for (const int at : {2, 0, -1}) cases.push_back({signal_number, "write", at});
    // The first rename and one half-way through the twelve.
    for (const int at : {1, 6}) cases.push_back({signal_number, "rename", at});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pekodex, InterruptedBuild, ::testing::ValuesIn(interruptions()),
                         [](const auto& info) {
                           const Interruption& c = info.param;
                           std::string name = sigabbrev_np(c.signal);
                           name += "_";
                           name += c.call;
                           name += "_";
                           name += c.at == 0 ? "middle" : c.at < 0 ? "last" : std::to_string(c.at);
                           return name;
                         });

}  // namespace
}  // namespace pekodex_test

// Read errors as a failing disk gives them, at each read of the list file
// and of each FASTA file of a small build in turn, and at the reads of the
// index files that the build reads back: every run either ends with a
// message that names the file and the reason and status 1, leaving the
// earlier index byte for byte and no temporary file, or builds the same
// index as without the error. Never status 0 with another index, never a
// signal.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

// A build of "b" (two FASTA files) into a copy of the index of "a".
class ReadErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene = new RebuildScene("read_errors", {make_genome(21, {.length = 400, .a_runs = 1})},
                             {make_genome(22, {.length = 300, .n_runs = 1}),
                              make_genome(23, {.length = 200, .a_runs = 1})});
  }
  static void TearDownTestSuite() {
    delete scene;
    scene = nullptr;
  }
  void SetUp() override {
    if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  }

  static std::string path(const std::string& name) { return scene->dir.path(name); }
  // A directory holding the earlier index, for one run to build into.
  static std::string fresh_index(const std::string& name) {
    link_folder(path("earlier"), path(name));
    return name;
  }

  // What a run that met a read error of `file` must have done with the
  // index in `index`.
  static void expect_refused_or_whole(const RunResult& run, const std::string& file,
                                      const std::string& index) {
    ASSERT_NE(-1, run.status) << "ended by a signal";
    const auto now = folder_snapshot(path(index));
    if (run.status == 0) {
      EXPECT_EQ(scene->wanted, now);
      return;
    }
    EXPECT_EQ(1, run.status);
    const std::string end = "ERROR: cannot read " + file + ": Input/output error\n";
    EXPECT_TRUE(run.out.size() >= end.size() &&
                run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << run.out;
    EXPECT_EQ(scene->earlier, now);
  }

  static RebuildScene* scene;
};
RebuildScene* ReadErrors::scene = nullptr;

class ReadErrorInInput : public ReadErrors, public ::testing::WithParamInterface<const char*> {};

// The FASTA files are read twice: once to size the arrays, once to encode
// the genome (with the index files open).
TEST_P(ReadErrorInInput, AtEachReadFailsTheBuildAndKeepsTheEarlierIndex) {
  const std::string file = GetParam();
  const std::string tool = std::string(TOOLKIT_BIN_DIR) + "/pekodex";
  auto args = [&](const std::string& index) {
    return std::vector<std::string>{tool, "-r", "list", "-P", "../" + index, "-G", "1"};
  };
  const int reads = toolkit_test::reads_of_file(args("wanted"), file, path("b"));
  ASSERT_GE(reads, 2);
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    const std::string index = fresh_index(std::string("at_") + file + "_" + std::to_string(n));
    const RunResult run = toolkit_test::run_with_read_error(args(index), file, n, path("b"));
    expect_refused_or_whole(run, file, index);
  }
}

INSTANTIATE_TEST_SUITE_P(Pekodex, ReadErrorInInput, ::testing::Values("list", "ref1.fa", "ref2.fa"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

class ReadErrorInIndexReadBack : public ReadErrors,
                                 public ::testing::WithParamInterface<const char*> {};

// The seed phase reads back three files of the run, under their temporary
// names (the final name, the process id, ".tmp"): the process id is known
// ahead when strace runs detached and the traced program keeps the id of
// the shell that started it.
TEST_P(ReadErrorInIndexReadBack, FailsTheBuildAndKeepsTheEarlierIndex) {
  const std::string file = GetParam();
  const std::string index = fresh_index(std::string("back_") + file);
  const std::string command =
      "exec strace -D -f -qq -o /dev/null -P \"" + path(index) + "/" + file +
      ".$$.tmp\" -e trace=read -e inject=read:error=EIO:when=1 '" TOOLKIT_BIN_DIR
      "/pekodex' -r list -P ../" +
      index + " -G 1";
  const RunResult run = toolkit_test::run_shell(command, path("b"));
  EXPECT_EQ(1, run.status);
  const std::string end = "ERROR: cannot read ../" + index + "/" + file + ": Input/output error\n";
  EXPECT_TRUE(run.out.size() >= end.size() &&
              run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
      << run.out;
  EXPECT_EQ(scene->earlier, folder_snapshot(path(index)));
}

INSTANTIATE_TEST_SUITE_P(Pekodex, ReadErrorInIndexReadBack,
                         ::testing::Values("CT.nosqr", "CT.no", "CT.bwt"), [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace pekodex_test

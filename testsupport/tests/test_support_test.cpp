// The shared test helpers: scratch directories come and go as promised,
// files go in and out byte for byte, and a run reports each stream and the
// exit status apart.
#include "testsupport/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using toolkit_test::read_errors_injectable;
using toolkit_test::read_file;
using toolkit_test::reads_of_file;
using toolkit_test::run_program;
using toolkit_test::run_shell;
using toolkit_test::run_with_read_error;
using toolkit_test::RunResult;
using toolkit_test::ScratchDir;
using toolkit_test::write_file;

namespace fs = std::filesystem;

TEST(ScratchDirTest, IsFreshUnderTheBuildAndGoesWithEverythingInIt) {
  std::string made;
  {
    ScratchDir scratch("probe");
    made = scratch.dir();
    EXPECT_EQ(fs::canonical(made).parent_path(),
              fs::canonical(TOOLKIT_BIN_DIR "/../Testing/Temporary"));
    EXPECT_EQ(fs::path(made).filename().string().rfind("probe_", 0), 0u);
    EXPECT_TRUE(fs::is_empty(made));
    ScratchDir other("probe");
    EXPECT_NE(other.dir(), made);
    fs::create_directories(scratch.path("a/b"));
    EXPECT_EQ(scratch.write("a/b/c", "x"), made + "/a/b/c");
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(ScratchDirTest, AKeptDirectoryStays) {
  std::string made;
  {
    ScratchDir scratch;
    scratch.write("left", "behind");
    scratch.keep();
    made = scratch.dir();
  }
  EXPECT_EQ(read_file(made + "/left"), "behind");
  fs::remove_all(made);
}

// A death test's child shares the parent's memory and ends by exit()
// without unwinding its stack: what it made goes, what its parent made stays.
TEST(ScratchDirDeathTest, AProcessThatExitsRemovesWhatItMadeOnly) {
  ScratchDir parent("probe");
  const std::string note = parent.path("child_dir");
  EXPECT_EXIT(
      {
        ScratchDir child("probe");
        write_file(note, child.dir());
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string child_dir = read_file(note);
  ASSERT_FALSE(child_dir.empty());
  EXPECT_FALSE(fs::exists(child_dir));
  EXPECT_TRUE(fs::exists(parent.dir()));
}

TEST(FileTest, BytesGoInAndComeOutUnchanged) {
  ScratchDir scratch;
  for (const std::string& content : {std::string(), std::string("a\r\nb"),
                                     std::string("\0\xff\n", 3), std::string(200000, 'q')}) {
    write_file(scratch.path("f"), content);
    EXPECT_EQ(read_file(scratch.path("f")), content);
  }
  write_file(scratch.path("f"), "short");
  EXPECT_EQ(read_file(scratch.path("f")), "short");
  EXPECT_EQ(read_file(scratch.path("absent")), "");
  EXPECT_THROW(write_file(scratch.path("no/such/dir"), "x"), std::runtime_error);
}

TEST(RunTest, OutputErrorAndStatusComeBackApart) {
  const auto run = run_shell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
}

TEST(RunTest, ArgumentsArePassedAsTheyAre) {
  const auto run = run_program({"printf", "%s|", "two words", "'quoted'", "$HOME", ""});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "two words|'quoted'|$HOME||");
}

TEST(RunTest, RunsInTheGivenDirectoryWithNoInput) {
  ScratchDir scratch;
  const auto run = run_shell("pwd -P; cat; echo end", scratch.dir());
  EXPECT_EQ(run.out, fs::canonical(scratch.dir()).string() + "\nend\n");
  EXPECT_EQ(run_program({"pwd", "-P"}).out, fs::current_path().string() + "\n");
}

TEST(RunTest, LargeOutputOnBothStreamsComesBackWhole) {
  // More than a pipe holds on each stream, written in turns.
  const auto run = run_shell("for i in $(seq 1 20000); do echo out$i; echo err$i >&2; done");
  EXPECT_EQ(run.status, 0);
  std::string out, err;
  for (int i = 1; i <= 20000; ++i) {
    out += "out" + std::to_string(i) + "\n";
    err += "err" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
}

TEST(RunTest, ASignalOrAMissingProgramIsNoSuccess) {
  EXPECT_EQ(run_shell("kill -9 $$").status, -1);
  EXPECT_EQ(run_program({"/nonexistent/program"}).status, 127);
}

TEST(ReadErrorTest, TheChosenReadOfTheFileFailsAndNoOther) {
  if (!read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  ScratchDir scratch("readerror");
  std::string numbers;
  for (int i = 0; i < 40000; ++i) numbers += std::to_string(i) + "\n";
  const std::string file = scratch.write("numbers", numbers);
  const std::string other = scratch.write("other", "other\n");
  // cat reads the file in pieces, then once more to find its end.
  const std::vector<std::string> cat = {"cat", other, file};
  const int reads = reads_of_file(cat, file);
  ASSERT_GE(reads, 2);
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    const RunResult failed = run_with_read_error(cat, file, n);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "cat: " + file + ": Input/output error\n");
    // The other file is read whole: only reads of the chosen file fail,
    // and what came before the failing read is written.
    const std::string whole = "other\n" + numbers;
    EXPECT_TRUE(whole.starts_with(failed.out)) << failed.out.size();
    EXPECT_TRUE(failed.out.starts_with("other\n"));
    if (n == 1) {
      EXPECT_EQ(failed.out, "other\n");
    }
  }
  EXPECT_EQ(run_with_read_error(cat, file, reads + 1).out, "other\n" + numbers);
  EXPECT_EQ(run_with_read_error({"cat", file}, file, 1, "", "EISDIR").err,
            "cat: " + file + ": Is a directory\n");
}

}  // namespace

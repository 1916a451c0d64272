// Inputs of the sorv program that cannot be read: a read error at any read
// of any input ends the run with "Error: cannot read <file>: <reason>" and
// status 1, never as the end of the input; a folder given for a file is
// refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

const std::string kSorv = std::string(TOOLKIT_BIN_DIR) + "/sorv";
const std::string kFixtures = std::string(TOOLKIT_TEST_DIR) + "/fixtures/";
const std::string kExpected = std::string(TOOLKIT_TEST_DIR) + "/expected/";

using toolkit_test::RunResult;

class SorvReadErrors : public ::testing::Test {
 protected:
  toolkit_test::ScratchDir scratch_{"sorv_read_errors"};

  std::string path(const std::string& name) const { return scratch_.path(name); }
  RunResult run(const std::vector<std::string>& args) const {
    return toolkit_test::run_program(args, scratch_.dir());
  }
};

// Each case fails every read() of one input in turn: the run either ends
// with the message and status 1, or (the failed read did not matter)
// writes what a clean run writes, with status 0.
TEST_F(SorvReadErrors, EveryReadOfEveryInputMayFail) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const std::string sam = kFixtures + "small_bisulfite.sam";
  const std::string fasta = kFixtures + "small_reference.fa";
  const std::string unique = kExpected + "small.unique";
  const std::string index = kExpected + "small.index";
  // A second index file, so that -c and -t name two files.
  toolkit_test::write_file(path("treatment.index"), toolkit_test::read_file(index));
  const std::string treatment = path("treatment.index");
  // The default rate table, written out: a few hundred kilobytes.
  const RunResult table = run({kSorv, "rates"});
  ASSERT_EQ(table.status, 0) << table.err;
  toolkit_test::write_file(path("rates.txt"), table.out);
  const std::string rates = path("rates.txt");

  struct Case {
    std::vector<std::string> args;
    std::string file;  // the input whose reads fail
    std::string name;  // what the message calls it
  };
  const std::vector<Case> cases = {
      {{kSorv, "unique", sam}, sam, sam},
      {{"/bin/sh", "-c", "exec " + kSorv + " unique < " + sam}, sam, "standard input"},
      {{kSorv, "index", unique, fasta}, unique, unique},
      {{kSorv, "index", unique, fasta}, fasta, fasta},
      {{kSorv, "call", index}, index, index},
      {{kSorv, "call", "-f", rates, index}, rates, rates},
      {{kSorv, "rates", "-i", index}, index, index},
      {{kSorv, "rates", "-c", index, "-t", treatment}, index, index},
      {{kSorv, "rates", "-c", index, "-t", treatment}, treatment, treatment},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    what += "failing " + c.file;
    const RunResult clean = run(c.args);
    ASSERT_EQ(clean.status, 0) << what << ": " << clean.err;
    const std::vector<std::string>& args = c.args;
    const int reads = toolkit_test::reads_of_file(args, c.file, scratch_.dir());
    ASSERT_GT(reads, 1) << what;
    int failed = 0;
    for (int n = 1; n <= reads; ++n) {
      const RunResult r = toolkit_test::run_with_read_error(args, c.file, n, scratch_.dir());
      ASSERT_NE(r.status, -1) << what << ", read " << n << ": ended by a signal";
      if (r.status == 0) {
        EXPECT_EQ(r.out, clean.out) << what << ", read " << n;
        continue;
      }
      ++failed;
      EXPECT_EQ(r.status, 1) << what << ", read " << n;
      EXPECT_EQ(r.err, "Error: cannot read " + c.name + ": Input/output error\n")
          << what << ", read " << n;
    }
    EXPECT_GT(failed, 0) << what;
  }
}

// A folder given for any file input is refused before anything is written.
TEST_F(SorvReadErrors, AFolderForAFileIsRefused) {
  const std::string folder = path("folder.sam");
  ASSERT_EQ(toolkit_test::run_shell("mkdir " + folder).status, 0);
  const std::string fasta = kFixtures + "small_reference.fa";
  const std::string unique = kExpected + "small.unique";
  const std::string index = kExpected + "small.index";
  const std::vector<std::vector<std::string>> cases = {
      {kSorv, "unique", folder},
      {kSorv, "index", folder, fasta},
      {kSorv, "index", unique, folder},
      {kSorv, "call", folder},
      {kSorv, "call", "-f", folder, index},
      {kSorv, "call", "-i", folder, index},
      {kSorv, "rates", "-f", folder},
      {kSorv, "rates", "-i", folder},
      {kSorv, "rates", "-c", folder, "-t", index},
      {kSorv, "rates", "-c", index, "-t", folder},
      {kSorv, "rates", "--color", "-f", folder},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "Error: cannot read " + folder + ": Is a directory\n") << what;
    EXPECT_EQ(r.out, "") << what;
  }
  const RunResult from_stdin = toolkit_test::run_shell(kSorv + " unique < " + folder);
  EXPECT_EQ(from_stdin.status, 1);
  EXPECT_EQ(from_stdin.err, "Error: cannot read standard input: Is a directory\n");
  EXPECT_EQ(from_stdin.out, "");
}

}  // namespace

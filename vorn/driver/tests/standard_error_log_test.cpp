// Runs of the built vorn whose log is the standard error stream, and that
// stream cannot be written: a full device or a closed descriptor. The log
// is lost, so the run fails, and the outputs it created go with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

namespace fs = std::filesystem;

struct LoggedRun {
  const char* what;
  std::string arguments;
  std::vector<std::string> outputs;  // the files the run creates
};

class StandardErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tools = "python3 " + std::string(TOOLKIT_SOURCE_DIR) + "/tools/gen_data.py";
    ASSERT_EQ(shell(tools + " reference --length 5000 --seed 1 --out ref.fa && " + tools +
                    " reads --reference ref.fa --count 200 --length 50 --seed 3 --out reads.fq"),
              0);
    ASSERT_EQ(shell(std::string(TOOLKIT_BIN_DIR) +
                    "/vorn -d ref.fa -fastq reads.fq -sam -o mapped.sam 2>/dev/null"),
              0);
    std::string pairs = "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chr1\tLN:5000\n";
    for (int i = 0; i < 10; ++i) {
      const std::string name = std::string("p").append(std::to_string(i));
      pairs += name + "_F3\t0\tchr1\t" + std::to_string(100 + i) +
               "\t255\t4M\t*\t0\t0\tACGT\tIIII\tHI:i:1\tIH:i:1\n";
      pairs += name + "_R3\t16\tchr1\t" + std::to_string(400 + i) +
               "\t255\t4M\t*\t0\t0\tACGT\tIIII\tHI:i:1\tIH:i:1\n";
    }
    scratch_.write("pairs.sam", pairs);
  }
  int shell(const std::string& command) const {
    return toolkit_test::run_shell(command, scratch_.dir()).status;
  }
  // Runs vorn with `arguments` and its standard error as `redirection`
  // says; standard output goes to a file. Returns the exit status.
  int vorn(const std::string& arguments, const std::string& redirection) const {
    return shell(std::string(TOOLKIT_BIN_DIR) + "/vorn " + arguments + " >stdout.txt " +
                 redirection);
  }
  void remove_outputs(const LoggedRun& run) const {
    for (const std::string& output : run.outputs) fs::remove(scratch_.path(output));
  }

  toolkit_test::ScratchDir scratch_{"vorn_standard_error"};
  const std::vector<LoggedRun> runs_ = {
      {"read-set report", "-fastq reads.fq", {}},
      {"mapping", "-d ref.fa -fastq reads.fq -sam -o out.sam", {"out.sam"}},
      {"genotype", "-program genotype -sam mapped.sam -d ref.fa -o calls.txt", {"calls.txt"}},
      {"pairing",
       "-program pairing -sam1 pairs.sam -pe_type 0 -unique_pair 1 -o out_",
       {"out_UNIQUE_PAIR"}},
  };
};

TEST_F(StandardErrorLog, LogThatCannotBeWrittenFailsTheRun) {
  if (::mknod(scratch_.path("full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "a device node needs root";
  for (const LoggedRun& run : runs_) {
    SCOPED_TRACE(run.what);
    // Written to a regular file, the same log makes a complete run.
    ASSERT_EQ(vorn(run.arguments, "2>log.txt"), 0);
    EXPECT_FALSE(toolkit_test::read_file(scratch_.path("log.txt")).empty());
    for (const std::string& output : run.outputs) EXPECT_TRUE(fs::exists(scratch_.path(output)));
    remove_outputs(run);
    for (const char* redirection : {"2>full", "2>&-"}) {
      SCOPED_TRACE(redirection);
      EXPECT_EQ(vorn(run.arguments, redirection), 1);
      for (const std::string& output : run.outputs)
        EXPECT_FALSE(fs::exists(scratch_.path(output))) << output;
      remove_outputs(run);
    }
  }
}

// With its standard error closed, a run whose log goes to -log completes,
// and the file it opens for its results never takes the place of that
// stream: the line that goes to standard error whatever the log (the choice
// of the quality-check block) does not land in the results.
TEST_F(StandardErrorLog, ClosedStandardErrorIsNeverAnOutputFile) {
  ASSERT_EQ(vorn("-d ref.fa -fastq reads.fq -sam -o out.sam -log run.log", "2>&-"), 0);
  const std::string results = toolkit_test::read_file(scratch_.path("out.sam"));
  EXPECT_EQ(results.rfind("@HD\t", 0), 0u) << results.substr(0, 200);
  EXPECT_EQ(results.find("* Selected block"), std::string::npos);
  EXPECT_NE(toolkit_test::read_file(scratch_.path("run.log")).find("RUNNING:"), std::string::npos);
}

}  // namespace

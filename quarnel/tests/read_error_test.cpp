// Inputs that cannot be read: a read error at any read of the reference or
// of a query file ends the run with a message naming the file and the
// reason and status 1 (never the end of the input, never a signal), at one
// and at several worker threads; a refused run leaves earlier outputs as
// they were.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

const std::string kBin = TOOLKIT_BIN_DIR;
const std::string kQuarnel = kBin + "/quarnel";
const std::string kGen = std::string("python3 ") + TOOLKIT_SOURCE_DIR + "/tools/gen_data.py";

using toolkit_test::read_file;
using toolkit_test::RunResult;
using toolkit_test::write_file;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Small inputs, so that every file is read in a few dozen read() calls.
class QuarnelReadErrors : public ::testing::Test {
 protected:
  static std::unique_ptr<toolkit_test::ScratchDir> scratch;
  static std::string dir;

  static void SetUpTestSuite() {
    scratch = std::make_unique<toolkit_test::ScratchDir>("quarnel_read_errors");
    dir = scratch->dir();
    sh(kGen + " reference --length 40000 --chroms 2 --n-runs 1 --seed 51 --out ref.fa");
    sh(kGen +
       " rrbs --reference ref.fa --count 300 --length 36 --seed 52 --out se.fq --truth se.tsv");
    sh(kGen +
       " rrbs --reference ref.fa --count 200 --length 40 --seed 53 --paired"
       " --out a.fq --out-b b.fq --truth pe.tsv");
    sh("awk 'NR%4==1{print \">\" substr($0,2)} NR%4==2{print}' se.fq > se.fa");
    sh("(printf '@HD\\tVN:1.0\\n'; awk 'NR%4==1{n=substr($0,2)} NR%4==2{s=$0} NR%4==0{print n "
       "\"\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\t\" s \"\\t\" $0}' se.fq) > se_q.sam && "
       "samtools view -b -o se.bam se_q.sam");
  }
  static void TearDownTestSuite() { scratch.reset(); }

  static int sh(const std::string& cmd) { return toolkit_test::run_shell(cmd, dir).status; }
  static std::string path(const std::string& name) { return dir + "/" + name; }
  static std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out{kQuarnel};
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find(' ', at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
};
std::unique_ptr<toolkit_test::ScratchDir> QuarnelReadErrors::scratch;
std::string QuarnelReadErrors::dir;

// Each case fails every read() of one input in turn, at one and at four
// workers: a run either ends with the read error's message and status 1,
// having removed its outputs, or (the failed read did not matter) writes
// what a clean run writes.
TEST_F(QuarnelReadErrors, EveryReadOfEveryInputMayFail) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* args;  // without -p
    const char* file;  // the input whose reads fail
    std::vector<const char*> outputs;
  };
  const Case cases[] = {
      {"-a se.fq -d ref.fa -o out.sam", "ref.fa", {"out.sam"}},
      {"-a se.fq -d ref.fa -o out.sam", "se.fq", {"out.sam"}},
      {"-a se.fa -d ref.fa -o out.sam -B 40", "se.fa", {"out.sam"}},
      {"-a se.bam -d ref.fa -o out.sam", "se.bam", {"out.sam"}},
      {"-a a.fq -b b.fq -d ref.fa -o pe.qlf -2 pe_un.qlf", "a.fq", {"pe.qlf", "pe_un.qlf"}},
      {"-a a.fq -b b.fq -d ref.fa -o pe.qlf -2 pe_un.qlf", "b.fq", {"pe.qlf", "pe_un.qlf"}},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      const std::vector<std::string> args = words(std::string(c.args) + " -p " + threads);
      const std::string what = std::string(c.args) + " -p " + threads + ", failing " + c.file;
      for (const char* out : c.outputs) std::remove(path(out).c_str());
      const RunResult clean = toolkit_test::run_program(args, dir);
      ASSERT_EQ(clean.status, 0) << what << ": " << clean.err;
      std::vector<std::string> expected;
      for (const char* out : c.outputs) expected.push_back(read_file(path(out)));
      const int reads = toolkit_test::reads_of_file(args, path(c.file), dir);
      ASSERT_GT(reads, 1) << what;
      int failed = 0;
      for (int n = 1; n <= reads; ++n) {
        for (const char* out : c.outputs) std::remove(path(out).c_str());
        const RunResult r = toolkit_test::run_with_read_error(args, path(c.file), n, dir);
        ASSERT_NE(r.status, -1) << what << ", read " << n << ": ended by a signal\n" << r.err;
        if (r.status == 0) {
          for (size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(read_file(path(c.outputs[i])), expected[i])
                << what << ", read " << n << ": " << c.outputs[i];
          continue;
        }
        ++failed;
        EXPECT_EQ(r.status, 1) << what << ", read " << n;
        EXPECT_EQ(r.err, std::string("fatal error: failed to read file: ") + c.file +
                             ": Input/output error\n")
            << what << ", read " << n;
        for (const char* out : c.outputs)
          EXPECT_FALSE(exists(path(out))) << what << ", read " << n << ": " << out;
      }
      EXPECT_GT(failed, 0) << what;
    }
  }
}

// A run that an input or the BAM step refuses stops before it opens an
// output: the files of an earlier run keep their bytes.
TEST_F(QuarnelReadErrors, RefusedRunsKeepEarlierOutputs) {
  ASSERT_EQ(sh("mkdir -p folder nosamtools && printf 'plain text\\n' > junk.txt"), 0);
  // A BAM file cut at the end of a block, its closing empty block gone.
  const std::string bam = read_file(path("se.bam"));
  ASSERT_GT(bam.size(), 28u);
  write_file(path("cut.bam"), bam.substr(0, bam.size() - 28));
  // A search path with what the BAM script needs, samtools aside.
  for (const char* tool : {"mktemp", "chmod", "mv"})
    ASSERT_EQ(sh(std::string("ln -sf \"$(command -v ") + tool + ")\" nosamtools/" + tool), 0);
  char real_bin[PATH_MAX];
  ASSERT_NE(realpath(kBin.c_str(), real_bin), nullptr);

  struct Case {
    const char* command;  // run in the scratch directory
    std::string err;
  };
  const std::string no_folder = "fatal error: failed to read file: folder: Is a directory\n";
  const Case cases[] = {
      {"-a se.fq -d folder -o out.qlf", no_folder},
      {"-a folder -d ref.fa -o out.qlf", no_folder},
      {"-a a.fq -b folder -d ref.fa -o out.qlf -2 un.qlf", no_folder},
      {"-a folder -b b.fq -d ref.fa -o out.qlf -2 un.qlf", no_folder},
      {"-a a.fq -b b.fq -d ref.fa -o out.qlf -2 folder", "failed to open file: folder\n"},
      {"-a a.fq -b b.fq -d ref.fa -o out.qlf -2 no/such/un.qlf",
       "failed to open file: no/such/un.qlf\n"},
      {"-a junk.txt -d ref.fa -o out.qlf", "fatal error: unrecognizable format of reads file.\n"},
      {"-a a.fq -b junk.txt -d ref.fa -o out.qlf -2 un.qlf",
       "fatal error: unrecognizable format of reads file.\n"},
      {"-a cut.bam -d ref.fa -o out.qlf",
       "fatal error: unrecognizable BAM record in reads file cut.bam\n"},
      {"-a missing.fq -d ref.fa -o out.qlf", "failed to open file: missing.fq\n"},
      {"-a a.fq -b b.fq -d ref.fa -o out.bam",
       "bamify.sh: samtools is not installed\nfatal error: cannot run the BAM conversion script " +
           std::string(real_bin) + "/bamify.sh\n"},
  };
  const std::vector<std::string> earlier = {"out.qlf", "un.qlf", "out.bam"};
  for (const Case& c : cases) {
    for (const std::string& name : earlier) write_file(path(name), "earlier " + name + "\n");
    const RunResult r =
        toolkit_test::run_shell("PATH=$PWD/nosamtools " + kQuarnel + " " + c.command, dir);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.out.find("Total number of aligned reads"), std::string::npos) << c.command;
    for (const std::string& name : earlier)
      EXPECT_EQ(read_file(path(name)), "earlier " + name + "\n") << c.command << ": " << name;
  }
}

}  // namespace

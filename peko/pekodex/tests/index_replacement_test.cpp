// A build that fails, early or late, leaves the directory as it found it:
// the index of an earlier build keeps every file and every byte, and a
// first build leaves no file at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

// Every file of a directory: its size and a hash of its bytes.
std::map<std::string, std::string> folder_snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) {
    const std::string bytes = read_file(dir + "/" + name);
    files[name] = std::to_string(bytes.size()) + " bytes, hash " +
                  std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// One reference, a complete index of both conversions built from it in
// "index", and reference lists that make a build fail in one way each.
class IndexReplacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("index_replacement");
    write_references(dir->dir(), {make_genome(7, {.length = 3000, .n_runs = 1, .a_runs = 2})});
    write_file(dir->path("absent_listed"), "ref1.fa\nabsent.fa\n");
    write_file(dir->path("no_header.fa"), "ACGTACGTACGT\n");
    write_file(dir->path("no_header_listed"), "ref1.fa\nno_header.fa\n");
    write_file(dir->path("two_headers.fa"), ">a\nACGTACGT\n>b\nACGTACGT\n");
    write_file(dir->path("two_headers_listed"), "ref1.fa\ntwo_headers.fa\n");
    ASSERT_EQ(0, ::mkdir(dir->path("index").c_str(), 0755));
    for (const char* conversion : {"1", "2"}) {
      const RunResult run =
          run_pekodex({"-r", "list", "-P", "index", "-G", conversion}, dir->dir());
      ASSERT_EQ(0, run.status) << run.out;
    }
    complete_index = new std::map<std::string, std::string>(folder_snapshot(dir->path("index")));
    ASSERT_EQ(22u, complete_index->size());
  }
  static void TearDownTestSuite() {
    delete complete_index;
    complete_index = nullptr;
    delete dir;
    dir = nullptr;
  }

  static ScratchDir* dir;
  static std::map<std::string, std::string>* complete_index;
};
ScratchDir* IndexReplacement::dir = nullptr;
std::map<std::string, std::string>* IndexReplacement::complete_index = nullptr;

struct FailedBuild {
  const char* name;
  const char* list;
  const char* conversion;
  // Files may grow to this many blocks of 512 bytes at most (0: no limit):
  // the 128 MiB seed table, written last, then cannot be written.
  int file_blocks;
  const char* message;  // the last line the build prints
};
void PrintTo(const FailedBuild& c, std::ostream* os) { *os << c.name; }

const FailedBuild kFailedBuilds[] = {
    {"missing_reference_ct", "absent_listed", "1", 0, "ERROR: cannot open absent.fa"},
    {"missing_reference_ga", "absent_listed", "2", 0, "ERROR: cannot open absent.fa"},
    {"reference_without_header", "no_header_listed", "1", 0,
     "\nERROR: no_header.fa must be in FASTA format."},
    {"reference_with_two_headers", "two_headers_listed", "2", 0,
     "\nERROR: two_headers.fa has a second header line; each file must hold exactly one "
     "sequence."},
    {"seed_table_not_written_ct", "list", "1", 2048,
     "ERROR: cannot write OUT/CT.seeds: File too large"},
    {"seed_table_not_written_ga", "list", "2", 2048,
     "ERROR: cannot write OUT/GA.seeds: File too large"},
};

class FailedRebuild : public IndexReplacement, public ::testing::WithParamInterface<FailedBuild> {
 protected:
  RunResult build_into(const std::string& out) {
    const FailedBuild& c = GetParam();
    const std::vector<std::string> args{"-r", c.list, "-P", out, "-G", c.conversion};
    if (c.file_blocks == 0) return run_pekodex(args, dir->dir());
    // The signal of an over-long file is ignored, so that the write fails
    // and the program reports it.
    std::string command = "trap '' XFSZ; ulimit -f " + std::to_string(c.file_blocks) +
                          "; exec '" TOOLKIT_BIN_DIR "/pekodex'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return toolkit_test::run_shell(command, dir->dir());
  }
  static std::string expected_end(const std::string& out) {
    std::string message = GetParam().message;
    const size_t at = message.find("OUT");
    if (at != std::string::npos) message.replace(at, 3, out);
    return message + "\n";
  }
  static bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
};

TEST_P(FailedRebuild, LeavesTheEarlierIndexByteForByte) {
  const RunResult run = build_into("index");
  EXPECT_EQ(1, run.status);
  EXPECT_TRUE(ends_with(run.out, expected_end("index"))) << run.out;
  EXPECT_EQ(*complete_index, folder_snapshot(dir->path("index")));
}

TEST_P(FailedRebuild, LeavesNoFileInAnEmptyDirectory) {
  const std::string out = std::string("fresh_") + GetParam().name;
  ASSERT_EQ(0, ::mkdir(dir->path(out).c_str(), 0755));
  const RunResult run = build_into(out);
  EXPECT_EQ(1, run.status);
  EXPECT_TRUE(ends_with(run.out, expected_end(out))) << run.out;
  EXPECT_TRUE(list_dir(dir->path(out)).empty());
}

INSTANTIATE_TEST_SUITE_P(Pekodex, FailedRebuild, ::testing::ValuesIn(kFailedBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

// A build that succeeds replaces the earlier index and leaves no other file.
TEST_F(IndexReplacement, SuccessfulRebuildLeavesOnlyTheIndex) {
  ASSERT_EQ(0, ::mkdir(dir->path("rebuilt").c_str(), 0755));
  for (const char* conversion : {"2", "1", "1"}) {
    const RunResult run =
        run_pekodex({"-r", "list", "-P", "rebuilt", "-G", conversion}, dir->dir());
    ASSERT_EQ(0, run.status) << run.out;
  }
  EXPECT_EQ(*complete_index, folder_snapshot(dir->path("rebuilt")));
}

// An index file that is a symbolic link keeps its link: the file it names
// gets the new bytes, and neither directory keeps a temporary file.
TEST_F(IndexReplacement, RebuildThroughALinkReplacesTheFileItNames) {
  for (const char* name : {"linked", "stored"})
    ASSERT_EQ(0, ::mkdir(dir->path(name).c_str(), 0755));
  write_file(dir->path("stored/CT.chr"), "stale\n");
  ASSERT_EQ(0, ::symlink("../stored/CT.chr", dir->path("linked/CT.chr").c_str()));
  const RunResult run = run_pekodex({"-r", "list", "-P", "linked", "-G", "1"}, dir->dir());
  ASSERT_EQ(0, run.status) << run.out;
  struct stat st {};
  ASSERT_EQ(0, ::lstat(dir->path("linked/CT.chr").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(12u, list_dir(dir->path("linked")).size());
  EXPECT_EQ(std::vector<std::string>{"CT.chr"}, list_dir(dir->path("stored")));
  EXPECT_EQ(complete_index->at("CT.chr"), folder_snapshot(dir->path("stored")).at("CT.chr"));
}

}  // namespace
}  // namespace pekodex_test

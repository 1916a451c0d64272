// A build that fails, early or late, leaves the directory as it found it:
// the index of an earlier build keeps every file and every byte, and a
// first build leaves no file at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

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

// Symbolic links in the index directory that make two index files one file
// (the one that takes its name last would replace the other) or an index
// file a reference: the build is refused before it writes anything, and the
// directory stays as it was.
struct JoinedOutputs {
  const char* name;
  const char* conversion;
  bool earlier_index;  // the directory holds the complete index first
  std::vector<std::pair<std::string, std::string>> links;  // name in OUT -> target
  const char* message;                                     // "OUT" for the directory
};
void PrintTo(const JoinedOutputs& c, std::ostream* os) { *os << c.name; }

const JoinedOutputs kJoinedOutputs[] = {
    {"dangling_link_to_another_index_file",
     "1",
     false,
     {{"CT.no", "CT.bwt"}},
     "error: output files OUT/CT.bwt and OUT/CT.no are one file !"},
    {"link_to_another_index_file",
     "1",
     true,
     {{"CT.pos_ind", "CT.ns"}},
     "error: output files OUT/CT.ns and OUT/CT.pos_ind are one file !"},
    {"bit_planes_linked",
     "1",
     false,
     {{"cg.cg", "ta.ta"}},
     "error: output files OUT/ta.ta and OUT/cg.cg are one file !"},
    {"information_file_linked_to_the_seed_table",
     "2",
     true,
     {{"GA.chr", "GA.seeds"}},
     "error: output files OUT/GA.seeds and OUT/GA.chr are one file !"},
    {"two_links_to_one_new_file",
     "2",
     false,
     {{"GA.bwt", "../new_file"}, {"GA.nosqr", "../new_file"}},
     "error: output files OUT/GA.bwt and OUT/GA.nosqr are one file !"},
    {"link_to_the_reference",
     "1",
     true,
     {{"CT.seeds", "../ref1.fa"}},
     "error: output file OUT/CT.seeds is also an input !"},
    // The files of the other conversion share the directory: a link that
    // joins one of them with a file of this build would make one build
    // write over the other's file.
    {"dangling_link_to_the_other_conversions_file",
     "1",
     false,
     {{"CT.bwt", "GA.bwt"}},
     "error: output files OUT/CT.bwt and OUT/GA.bwt are one file !"},
    {"link_to_the_other_conversions_file",
     "2",
     true,
     {{"GA.seeds", "CT.seeds"}},
     "error: output files OUT/GA.seeds and OUT/CT.seeds are one file !"},
    {"other_conversions_file_linked_to_this_ones",
     "1",
     true,
     {{"GA.chr", "CT.chr"}},
     "error: output files OUT/CT.chr and OUT/GA.chr are one file !"},
    {"link_to_a_bit_plane",
     "2",
     true,
     {{"GA.ns", "ta.ta"}},
     "error: output files OUT/GA.ns and OUT/ta.ta are one file !"},
};

class JoinedOutputsRefused : public IndexReplacement,
                             public ::testing::WithParamInterface<JoinedOutputs> {};

// Every entry of a directory as lstat sees it: a file that was written,
// replaced or made anew changes its line.
std::map<std::string, std::string> entry_snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : list_dir(dir)) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat((dir + "/" + name).c_str(), &st)) << name;
    entries[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                    std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

TEST_P(JoinedOutputsRefused, BeforeAnythingIsWritten) {
  const JoinedOutputs& c = GetParam();
  const std::string out = std::string("joined_") + c.name;
  ASSERT_EQ(0, ::mkdir(dir->path(out).c_str(), 0755));
  if (c.earlier_index) {
    for (const auto& [name, bytes] : *complete_index)
      ASSERT_EQ(0, ::link(dir->path("index/" + name).c_str(), dir->path(out + "/" + name).c_str()));
  }
  for (const auto& [name, target] : c.links) {
    ::unlink(dir->path(out + "/" + name).c_str());
    ASSERT_EQ(0, ::symlink(target.c_str(), dir->path(out + "/" + name).c_str()));
  }
  const auto before = entry_snapshot(dir->path(out));
  // What the links name, and whether it is there.
  std::map<std::string, bool> targets;
  for (const auto& [name, target] : c.links)
    targets[target] = file_exists(dir->path(out + "/" + target));
  const RunResult run = run_pekodex({"-r", "list", "-P", out, "-G", c.conversion}, dir->dir());
  EXPECT_EQ(1, run.status);
  std::string message = c.message;
  for (size_t at; (at = message.find("OUT")) != std::string::npos;) message.replace(at, 3, out);
  const size_t tail = std::min(run.out.size(), message.size() + 1);
  EXPECT_EQ(message + "\n", run.out.substr(run.out.size() - tail)) << run.out;
  EXPECT_EQ(before, entry_snapshot(dir->path(out)));
  for (const auto& [target, existed] : targets)
    EXPECT_EQ(existed, file_exists(dir->path(out + "/" + target))) << target;
}

INSTANTIATE_TEST_SUITE_P(Pekodex, JoinedOutputsRefused, ::testing::ValuesIn(kJoinedOutputs),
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

// Each index file that a build replaces keeps its mode; a file made anew
// gets 0666 less the umask, as before.
TEST_F(IndexReplacement, RebuildKeepsTheModeOfEachFileItReplaces) {
  ASSERT_EQ(0, ::mkdir(dir->path("modes").c_str(), 0755));
  const RunResult first = run_pekodex({"-r", "list", "-P", "modes", "-G", "2"}, dir->dir());
  ASSERT_EQ(0, first.status) << first.out;
  const std::pair<const char*, mode_t> modes[] = {
      {"GA.bwt", 0600}, {"GA.chr", 0640}, {"GA.seeds", 0444}, {"GA.ns", 0755}, {"GA.no", 0604}};
  for (const auto& [name, mode] : modes)
    ASSERT_EQ(0, ::chmod(dir->path(std::string("modes/") + name).c_str(), mode));
  const mode_t umask_was = ::umask(0);
  ::umask(umask_was);
  for (const char* conversion : {"2", "1"}) {
    const RunResult run = run_pekodex({"-r", "list", "-P", "modes", "-G", conversion}, dir->dir());
    ASSERT_EQ(0, run.status) << run.out;
  }
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir->path(std::string("modes/") + name).c_str(), &st));
    EXPECT_EQ(mode, st.st_mode & 07777) << name;
  }
  struct stat made {};
  ASSERT_EQ(0, ::stat(dir->path("modes/CT.bwt").c_str(), &made));
  EXPECT_EQ(0666 & ~umask_was, made.st_mode & 07777);
  EXPECT_EQ(*complete_index, folder_snapshot(dir->path("modes")));
}

// An index file that is a link to a file not yet made: a build that fails
// late makes no file there, and one that succeeds makes the whole file
// there and keeps the link; neither leaves a temporary file.
TEST_F(IndexReplacement, LinkToNoFileGetsItsFileOnlyFromABuildThatSucceeds) {
  for (const char* name : {"dangling", "linked_to"})
    ASSERT_EQ(0, ::mkdir(dir->path(name).c_str(), 0755));
  ASSERT_EQ(0, ::symlink("../linked_to/CT.chr", dir->path("dangling/CT.chr").c_str()));
  // The 128 MiB seed table, written after the information file, cannot be
  // written under this limit.
  const RunResult failed = toolkit_test::run_shell(
      "trap '' XFSZ; ulimit -f 2048; exec '" TOOLKIT_BIN_DIR "/pekodex' -r list -P dangling -G 1",
      dir->dir());
  EXPECT_EQ(1, failed.status);
  EXPECT_NE(std::string::npos, failed.out.find("ERROR: cannot write dangling/CT.seeds"))
      << failed.out;
  EXPECT_EQ(std::vector<std::string>{"CT.chr"}, list_dir(dir->path("dangling")));
  EXPECT_TRUE(list_dir(dir->path("linked_to")).empty());

  const RunResult run = run_pekodex({"-r", "list", "-P", "dangling", "-G", "1"}, dir->dir());
  ASSERT_EQ(0, run.status) << run.out;
  struct stat st {};
  ASSERT_EQ(0, ::lstat(dir->path("dangling/CT.chr").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(12u, list_dir(dir->path("dangling")).size());
  EXPECT_EQ(std::vector<std::string>{"CT.chr"}, list_dir(dir->path("linked_to")));
  EXPECT_EQ(complete_index->at("CT.chr"), folder_snapshot(dir->path("linked_to")).at("CT.chr"));
}

}  // namespace
}  // namespace pekodex_test

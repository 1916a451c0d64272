// A build killed while its files take their final names, at any one of the
// renames, leaves no index that the mapper loads as if it were whole: the
// information file of the earlier build is gone before the first rename and
// the new one takes its name last, so peko_bw refuses the directory. A
// second run of the build then completes the index, and the mapper maps on
// it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "test_support.hpp"

namespace {
// In a child that runs a build: the renames let through before the child
// kills itself at the next one; negative for none.
int renames_before_kill = -1;
}  // namespace

// pekodex's code in this test program renames through here, so a test can
// kill a build at one rename exactly, as a signal arriving then would.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (renames_before_kill == 0) ::kill(::getpid(), SIGKILL);
  if (renames_before_kill > 0) --renames_before_kill;
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace pekodex_test {
namespace {

// Runs pekodex in a child process, in `dir`, killed at rename number
// `kill_at` (from 1). Returns true when the child was killed.
bool build_killed_at_rename(const std::vector<std::string>& args, const std::string& dir,
                            int kill_at) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(100);
    std::vector<std::string> words{"pekodex"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    renames_before_kill = kill_at - 1;
    std::ostringstream log;
    ::_exit(pekodex::run_pekodex(static_cast<int>(words.size()), argv.data(), log));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Reads of the original top strand of a genome, as peko_bw reads them: C
// read as T but that of a CpG.
std::string top_strand_reads(const std::string& genome) {
  std::string upper = genome, reads;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (size_t k = 0; k < 20; ++k) {
    std::string read = upper.substr(100 + 140 * k, 50);
    for (size_t i = 0; i < read.size(); ++i)
      if (read[i] == 'C' && upper[100 + 140 * k + i + 1] != 'G') read[i] = 'T';
    reads += read + " 0 0\n";
  }
  return reads;
}

RunResult map_reads(const std::string& dir) {
  return toolkit_test::run_program(
      {std::string(TOOLKIT_BIN_DIR) + "/peko_bw", "-P", "index", "-s", "reads", "-o", "out"}, dir);
}

struct Interruption {
  int conversion;  // the build that is killed: 1 ("CT") or 2 ("GA")
  int rename;      // at which of its renames
};
void PrintTo(const Interruption& c, std::ostream* os) {
  *os << "G" << c.conversion << " rename " << c.rename;
}

class KilledWhileRenaming : public ::testing::TestWithParam<Interruption> {};

// The index of genome a is replaced by one of genome b of the same length:
// the "CT" build, then the "GA" build. One of them is killed.
TEST_P(KilledWhileRenaming, LeavesAnIndexThatIsRefusedAndARerunCompletesIt) {
  const Interruption c = GetParam();
  ScratchDir dir("killed_while_renaming");
  const std::string a = make_genome(11, {.length = 3000});
  const std::string b = make_genome(12, {.length = 3000});
  for (const char* sub : {"a", "b", "index"}) ASSERT_EQ(0, ::mkdir(dir.path(sub).c_str(), 0755));
  write_references(dir.path("a"), {a});
  write_references(dir.path("b"), {b});
  auto build = [&](const char* genome, int conversion) {
    const RunResult run = run_pekodex(
        {"-r", "list", "-P", "../index", "-G", std::to_string(conversion)}, dir.path(genome));
    ASSERT_EQ(0, run.status) << run.out;
  };
  build("a", 1);
  build("a", 2);
  if (c.conversion == 2) build("b", 1);

  write_file(dir.path("reads"), top_strand_reads(b));
  const std::vector<std::string> args{"-r",       "list", "-P",
                                      "../index", "-G",   std::to_string(c.conversion)};
  ASSERT_TRUE(build_killed_at_rename(args, dir.path("b"), c.rename));
  const std::string info = c.conversion == 1 ? "CT.chr" : "GA.chr";
  const RunResult refused = map_reads(dir.dir());
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("Could not open index/" + info + "\n", refused.out);
  EXPECT_FALSE(file_exists(dir.path("out")));

  build("b", c.conversion);
  if (c.conversion == 1) build("b", 2);
  const RunResult mapped = map_reads(dir.dir());
  EXPECT_EQ(0, mapped.status) << mapped.out;
  EXPECT_EQ("Mapped uniquely: 20\nUnmapped: 0\nAmbiguous: 0\nmap_reads is done\n", mapped.out);
}

std::vector<Interruption> every_rename() {
  std::vector<Interruption> cases;
  // Twelve files of the "CT" build, ten of the "GA" build.
  for (int r = 1; r <= 12; ++r) cases.push_back({1, r});
  for (int r = 1; r <= 10; ++r) cases.push_back({2, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Pekodex, KilledWhileRenaming, ::testing::ValuesIn(every_rename()),
                         [](const auto& info) {
                           std::string name = "G";
                           name += std::to_string(info.param.conversion);
                           name += "_rename_";
                           name += std::to_string(info.param.rename);
                           return name;
                         });

// A build that is not killed renames each of its files once: the table
// above covers every rename.
TEST(KilledWhileRenamingTable, CoversEveryRename) {
  ScratchDir dir("renames_counted");
  ASSERT_EQ(0, ::mkdir(dir.path("index").c_str(), 0755));
  write_references(dir.dir(), {make_genome(13, {.length = 500})});
  for (const auto& [conversion, renames] : {std::pair{1, 12}, std::pair{2, 10}}) {
    const std::vector<std::string> args{"-r",    "list", "-P",
                                        "index", "-G",   std::to_string(conversion)};
    EXPECT_TRUE(build_killed_at_rename(args, dir.dir(), renames));
    EXPECT_FALSE(build_killed_at_rename(args, dir.dir(), renames + 1));
  }
}

}  // namespace
}  // namespace pekodex_test

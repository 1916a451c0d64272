#include "fileguard/file_guard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testsupport/test_support.hpp"

namespace {

class FileGuard : public ::testing::Test {
 protected:
  void TearDown() override { fileguard::remove_created_files(); }
  std::string path(const std::string& name) const { return scratch_.path(name); }
  static void write(const std::string& p, const std::string& text) {
    toolkit_test::write_file(p, text);
  }
  static bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // The names in the scratch directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      found.insert(entry.path().filename().string());
    return found;
  }
  // Writes `text` through `file` and closes it.
  static void put(std::FILE* file, const char* text) {
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    EXPECT_EQ(std::fclose(file), 0);
  }
  toolkit_test::ScratchDir scratch_{"fileguard"};
  std::string dir_ = scratch_.dir();
};

TEST_F(FileGuard, PathsAreComparedByTheFileTheyName) {
  write(path("reads.fq"), "@r\nACGT\n+\nIIII\n");
  write(path("other.fq"), "@r\nACGT\n+\nIIII\n");
  ASSERT_EQ(::link(path("reads.fq").c_str(), path("hard.fq").c_str()), 0);
  ASSERT_EQ(::symlink(path("reads.fq").c_str(), path("soft.fq").c_str()), 0);
  struct Case {
    std::string output, input;
    bool same;
  } cases[] = {
      {path("reads.fq"), path("reads.fq"), true},
      {path("hard.fq"), path("reads.fq"), true},
      {path("soft.fq"), path("reads.fq"), true},
      {dir_ + "/./reads.fq", path("reads.fq"), true},
      {path("other.fq"), path("reads.fq"), false},
      {path("new.sam"), path("reads.fq"), false},
      {path("missing.fa"), path("missing.fa"), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fileguard::same_file(c.output, c.input), c.same) << c.output << " " << c.input;
}

TEST_F(FileGuard, FirstOutputNamingAnInputIsReported) {
  write(path("ref.fa"), ">a\nACGT\n");
  write(path("reads.fq"), "@r\nACGT\n+\nIIII\n");
  const auto found = fileguard::output_naming_input({path("out.sam"), "", path("ref.fa")},
                                                    {path("reads.fq"), "", path("ref.fa")});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, path("ref.fa"));
  EXPECT_FALSE(
      fileguard::output_naming_input({path("out.sam"), ""}, {path("reads.fq"), path("ref.fa"), ""})
          .has_value());
  EXPECT_EQ(fileguard::output_is_input_message("x.sam"),
            "error: output file x.sam is also an input !\n");
}

TEST_F(FileGuard, OutputsAreComparedByTheFileTheyWouldWrite) {
  write(path("out.sam"), "@HD\n");
  write(path("other.sam"), "@HD\n");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  ASSERT_EQ(::link(path("out.sam").c_str(), path("hard.sam").c_str()), 0);
  ASSERT_EQ(::symlink(path("out.sam").c_str(), path("soft.sam").c_str()), 0);
  // Links to files that the run has not made yet.
  ASSERT_EQ(::symlink("new.sam", path("ahead.sam").c_str()), 0);
  ASSERT_EQ(::symlink("../new.sam", path("sub/up.sam").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", path("null.sam").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  const std::string never_made = "fileguard_never_made_" + std::to_string(::getpid()) + ".sam";
  struct Case {
    std::string a, b;
    bool one_file;
  } cases[] = {
      {path("out.sam"), path("out.sam"), true},
      {path("hard.sam"), path("out.sam"), true},
      {path("soft.sam"), path("out.sam"), true},
      {dir_ + "/./out.sam", path("out.sam"), true},
      {path("new.sam"), path("new.sam"), true},
      {path("new.sam"), dir_ + "/sub/../new.sam", true},
      {path("ahead.sam"), path("new.sam"), true},
      {path("sub/up.sam"), path("ahead.sam"), true},
      {never_made, "./" + never_made, true},
      {path("missing/x.sam"), path("missing/x.sam"), true},
      {path("other.sam"), path("out.sam"), false},
      {path("new.sam"), path("out.sam"), false},
      {path("new.sam"), path("sub/new.sam"), false},
      {path("new.sam"), path("new.sam.cov"), false},
      {"/dev/null", "/dev/null", false},
      {path("null.sam"), "/dev/null", false},
      {path("pipe"), path("pipe"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileguard::name_one_output_file(c.a, c.b), c.one_file) << c.a << " " << c.b;
    EXPECT_EQ(fileguard::name_one_output_file(c.b, c.a), c.one_file) << c.b << " " << c.a;
  }
  EXPECT_FALSE(exists(path("new.sam")));
  EXPECT_FALSE(exists(never_made));
}

TEST_F(FileGuard, FirstTwoOutputsNamingOneFileAreReported) {
  write(path("out.sam"), "@HD\n");
  ASSERT_EQ(::symlink(path("out.sam").c_str(), path("link.sam").c_str()), 0);
  const auto clash = fileguard::outputs_naming_one_file(
      {"", path("log.txt"), "", path("out.sam"), "/dev/null", path("link.sam"), "/dev/null"});
  ASSERT_TRUE(clash.has_value());
  EXPECT_EQ(clash->first, path("out.sam"));
  EXPECT_EQ(clash->second, path("link.sam"));
  EXPECT_FALSE(fileguard::outputs_naming_one_file({path("out.sam"), "", "", path("log.txt"),
                                                   "/dev/null", "/dev/null", path("out.sam.cov")})
                   .has_value());
  EXPECT_EQ(fileguard::outputs_naming_one_file_message({"same.qlf", "same.qlf"}),
            "error: output file same.qlf is named twice !\n");
  EXPECT_EQ(fileguard::outputs_naming_one_file_message({"out.sam", "link.sam"}),
            "error: output files out.sam and link.sam are one file !\n");
}

TEST_F(FileGuard, InputsInsideAnOutputDirectoryAreFound) {
  ASSERT_EQ(::mkdir(path("out").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("out/census").c_str(), 0700), 0);
  write(path("out/census/reads.csfasta"), ">1\nT0\n");
  write(path("reads.csfasta"), ">1\nT0\n");
  ASSERT_EQ(::symlink(path("out").c_str(), path("alias").c_str()), 0);
  EXPECT_TRUE(fileguard::lies_under(path("out/census/reads.csfasta"), path("out")));
  EXPECT_TRUE(fileguard::lies_under(path("alias/census/reads.csfasta"), path("out/census")));
  EXPECT_FALSE(fileguard::lies_under(path("reads.csfasta"), path("out")));
  EXPECT_FALSE(fileguard::lies_under(path("out/census/reads.csfasta"), path("out/cen")));
  EXPECT_FALSE(fileguard::lies_under(path("reads.csfasta"), path("missing")));
}

TEST_F(FileGuard, OnlyNotedRegularFilesAreRemoved) {
  write(path("made.sam"), "partial");
  fileguard::note_created_file(path("made.sam"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  fileguard::note_created_file(path("pipe"));
  write(path("target.txt"), "keep");
  ASSERT_EQ(::symlink(path("target.txt").c_str(), path("link").c_str()), 0);
  fileguard::note_created_file(path("link"));
  write(path("untouched.txt"), "keep");
  fileguard::remove_created_files();
  EXPECT_FALSE(exists(path("made.sam")));
  EXPECT_TRUE(exists(path("pipe")));
  EXPECT_TRUE(exists(path("link")));
  EXPECT_TRUE(exists(path("target.txt")));
  EXPECT_TRUE(exists(path("untouched.txt")));
}

TEST_F(FileGuard, AFileReplacedOrForgottenSinceIsKept) {
  write(path("replaced.sam"), "mine");
  fileguard::note_created_file(path("replaced.sam"));
  // The other file exists beside the noted one, so it holds another inode.
  write(path("keep.tmp"), "someone else's");
  ASSERT_EQ(::rename(path("keep.tmp").c_str(), path("replaced.sam").c_str()), 0);
  write(path("done.sam"), "complete");
  fileguard::note_created_file(path("done.sam"));
  fileguard::forget_created_file(path("done.sam"));
  fileguard::remove_created_files();
  EXPECT_TRUE(exists(path("replaced.sam")));
  EXPECT_TRUE(exists(path("done.sam")));
}

// An output is opened as fopen opens it. A failed run removes the files it
// made or emptied, never one it appended to (what it held stays), nor a
// file it reached through a link.
TEST_F(FileGuard, OpenedOutputIsNotedWhenTheRunMadeOrEmptiedIt) {
  write(path("earlier.sam"), "earlier results\n");
  write(path("earlier.log"), "earlier log\n");
  ASSERT_EQ(::symlink("target.sam", path("dangling").c_str()), 0);
  put(fileguard::open_output_file(path("earlier.sam"), "wb"), "new\n");
  put(fileguard::open_output_file(path("earlier.log"), "ab"), "more\n");
  put(fileguard::open_output_file(path("made.sam"), "wb"), "new\n");
  put(fileguard::open_output_file(path("made.log"), "ab"), "new\n");
  put(fileguard::open_output_file(path("dangling"), "wb"), "through the link\n");
  EXPECT_EQ(toolkit_test::read_file(path("earlier.sam")), "new\n");
  EXPECT_EQ(toolkit_test::read_file(path("earlier.log")), "earlier log\nmore\n");
  EXPECT_EQ(toolkit_test::read_file(path("target.sam")), "through the link\n");
  errno = 0;
  EXPECT_EQ(fileguard::open_output_file(path("no/such/dir/x.sam"), "wb"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  fileguard::remove_created_files();
  EXPECT_EQ(names(), (std::set<std::string>{"dangling", "earlier.log", "target.sam"}));
  EXPECT_EQ(toolkit_test::read_file(path("earlier.log")), "earlier log\nmore\n");
}

// A replacement keeps the file it replaces byte for byte until commit();
// then the new file has the old one's name and mode, and no temporary file
// is left.
TEST_F(FileGuard, ReplacementTakesThePlaceOfTheFileOnlyAtCommit) {
  write(path("db.bin"), "earlier database");
  ASSERT_EQ(::chmod(path("db.bin").c_str(), 0640), 0);
  fileguard::ReplacementFile file;
  ASSERT_TRUE(file.open(path("db.bin")));
  EXPECT_EQ(file.written_path(), path("db.bin." + std::to_string(::getpid()) + ".tmp"));
  std::fputs("new database", file.stream());
  std::fflush(file.stream());
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "earlier database");
  EXPECT_EQ(toolkit_test::read_file(file.written_path()), "new database");
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "new database");
  EXPECT_EQ(mode_of(path("db.bin")), 0640u);
  EXPECT_EQ(names(), std::set<std::string>{"db.bin"});
  // Committed: a later failure of the run keeps it.
  fileguard::remove_created_files();
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "new database");

  // A new file gets 0666 less the umask.
  const mode_t mask = ::umask(022);
  fileguard::ReplacementFile fresh;
  ASSERT_TRUE(fresh.open(path("fresh.bin")));
  ASSERT_TRUE(fresh.commit());
  ::umask(mask);
  EXPECT_EQ(mode_of(path("fresh.bin")), 0644u);
}

// Dropped before commit(), failed, or removed by a failed run: the old file
// keeps its bytes and no temporary file stays.
TEST_F(FileGuard, AbandonedReplacementLeavesTheOldFile) {
  write(path("db.bin"), "earlier database");
  {
    fileguard::ReplacementFile dropped;
    ASSERT_TRUE(dropped.open(path("db.bin")));
    std::fputs("partial", dropped.stream());
  }
  EXPECT_EQ(names(), std::set<std::string>{"db.bin"});

  fileguard::ReplacementFile failed;
  ASSERT_TRUE(failed.open(path("db.bin")));
  std::fputs("partial", failed.stream());
  fileguard::remove_created_files();
  EXPECT_EQ(names(), std::set<std::string>{"db.bin"});
  // Its temporary file gone, the rename fails and says why.
  errno = 0;
  EXPECT_FALSE(failed.commit());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "earlier database");
  EXPECT_EQ(names(), std::set<std::string>{"db.bin"});

  // A temporary name an earlier process of the same id left is not reused.
  const std::string left = path("db.bin." + std::to_string(::getpid()) + ".tmp");
  write(left, "left behind");
  fileguard::ReplacementFile beside;
  ASSERT_TRUE(beside.open(path("db.bin")));
  EXPECT_EQ(beside.written_path(), path("db.bin." + std::to_string(::getpid()) + "-1.tmp"));
  ASSERT_TRUE(beside.commit());
  EXPECT_EQ(toolkit_test::read_file(left), "left behind");
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "");

  errno = 0;
  fileguard::ReplacementFile nowhere;
  EXPECT_FALSE(nowhere.open(path("no/such/dir/db.bin")));
  EXPECT_EQ(errno, ENOENT);
}

// A link is followed (the link stays, the file it names is replaced, made
// when it names nothing yet); a device is written in place.
TEST_F(FileGuard, ReplacementFollowsLinksAndWritesDevicesInPlace) {
  write(path("db.bin"), "earlier database");
  ASSERT_EQ(::symlink("db.bin", path("link.bin").c_str()), 0);
  ASSERT_EQ(::symlink("later.bin", path("dangling.bin").c_str()), 0);
  for (const char* name : {"link.bin", "dangling.bin"}) {
    SCOPED_TRACE(name);
    fileguard::ReplacementFile file;
    ASSERT_TRUE(file.open(path(name)));
    std::fputs("new database", file.stream());
    ASSERT_TRUE(file.commit());
    struct stat st {};
    ASSERT_EQ(::lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "new database");
  EXPECT_EQ(toolkit_test::read_file(path("later.bin")), "new database");
  EXPECT_EQ(names(), (std::set<std::string>{"dangling.bin", "db.bin", "later.bin", "link.bin"}));

  fileguard::ReplacementFile device;
  ASSERT_TRUE(device.open("/dev/null"));
  EXPECT_EQ(device.written_path(), "/dev/null");
  std::fputs("discarded", device.stream());
  EXPECT_TRUE(device.commit());
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A file the process may not write stays as it is, as it would when opened
// for writing (root may write every file).
TEST_F(FileGuard, ReplacementRefusesAFileThatMayNotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  write(path("db.bin"), "protected");
  ASSERT_EQ(::chmod(path("db.bin").c_str(), 0444), 0);
  fileguard::ReplacementFile file;
  errno = 0;
  EXPECT_FALSE(file.open(path("db.bin")));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(names(), std::set<std::string>{"db.bin"});
}

// SIGINT, SIGTERM and SIGHUP remove the temporary files and end the process
// by the signal; the file being replaced keeps its bytes, a noted name that
// now holds another file stays, and a signal the process ignores stays
// ignored.
TEST_F(FileGuard, ASignalRemovesTheTemporaryFilesAndEndsTheProcess) {
  write(path("db.bin"), "earlier database");
  struct Case {
    int signal_number;
    bool ignored;  // the process ignores the signal before it starts
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "signal " << c.signal_number << (c.ignored ? " ignored" : ""));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.ignored) std::signal(c.signal_number, SIG_IGN);
      fileguard::ReplacementFile file;
      if (!file.open(path("db.bin"))) ::_exit(10);
      std::fputs("partial", file.stream());
      // A noted name whose file was replaced since is not the run's own.
      write(path("swapped.tmp"), "made by this run");
      fileguard::note_temporary_file(path("swapped.tmp"));
      write(path("other"), "put there by another process");
      ::rename(path("other").c_str(), path("swapped.tmp").c_str());
      // A forgotten file has its final name and stays.
      write(path("kept.tmp"), "kept");
      fileguard::note_temporary_file(path("kept.tmp"));
      fileguard::forget_temporary_file(path("kept.tmp"));
      ::raise(c.signal_number);
      ::_exit(0);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    if (c.ignored) {
      // Not interrupted: the child goes on and leaves by _exit, which runs
      // no destructor, so its temporary file is still there.
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), 0);
      std::set<std::string> left = names();
      EXPECT_TRUE(left.count("db.bin." + std::to_string(child) + ".tmp")) << left.size();
      ::unlink(path("db.bin." + std::to_string(child) + ".tmp").c_str());
    } else {
      ASSERT_TRUE(WIFSIGNALED(raw));
      EXPECT_EQ(WTERMSIG(raw), c.signal_number);
    }
    EXPECT_EQ(names(), (std::set<std::string>{"db.bin", "kept.tmp", "swapped.tmp"}));
    EXPECT_EQ(toolkit_test::read_file(path("db.bin")), "earlier database");
    EXPECT_EQ(toolkit_test::read_file(path("swapped.tmp")), "put there by another process");
  }
}

TEST_F(FileGuard, ADirectoryIsToldApartFromAFile) {
  write(path("reads.fq"), "@r\nACGT\n+\nIIII\n");
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("folder", path("folder_link").c_str()), 0);
  EXPECT_TRUE(fileguard::is_directory(path("folder")));
  EXPECT_TRUE(fileguard::is_directory(path("folder_link")));
  EXPECT_TRUE(fileguard::is_directory("/"));
  EXPECT_FALSE(fileguard::is_directory(path("reads.fq")));
  EXPECT_FALSE(fileguard::is_directory(path("missing")));
  EXPECT_FALSE(fileguard::is_directory("/dev/null"));
}

}  // namespace

// -D then -R runs of the built program against a FASTA run of the same reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"

namespace {

using toolkit_test::read_file;

struct Outcome {
  int status;
  std::string log;
};

class DatabaseRun : public ::testing::Test {
 protected:
  void SetUp() override { write_inputs(); }

  Outcome run(const std::string& arguments) {
    const toolkit_test::RunResult run = vorn::testing_support::run_vorn(dir_, arguments);
    return Outcome{run.status, run.err};
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Two random sequences and 300 reads of 70 bases from both strands, a few
  // with one changed base.
  void write_inputs() {
    std::mt19937 random(77);
    std::string sequences[2];
    std::ofstream fasta(path("ref.fa"));
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 6000 + 1000 * s; ++i) sequences[s].push_back("ACGT"[random() % 4]);
      fasta << ">chr" << s + 1 << "\n";
      for (std::size_t i = 0; i < sequences[s].size(); i += 60)
        fasta << sequences[s].substr(i, 60) << "\n";
    }
    std::ofstream reads(path("reads.fq"));
    for (int r = 0; r < 300; ++r) {
      const std::string& source = sequences[r % 2];
      std::string read = source.substr(random() % (source.size() - 70), 70);
      if (r % 3 == 0) read[random() % 70] = 'A';
      if (r % 2 == 1) {
        std::string reverse(read.rbegin(), read.rend());
        for (char& c : reverse) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
        read = reverse;
      }
      reads << "@read" << r << "\n" << read << "\n+\n" << std::string(70, 'I') << "\n";
    }
  }

  // The SAM text but its program line, which holds the command line.
  std::string sam_without_program_line(const std::string& name) {
    std::string text = read_file(path(name)), kept;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      if (text.compare(at, 3, "@PG") != 0) kept += text.substr(at, end - at);
      at = end;
    }
    return kept;
  }

  // Runs vorn after the shell words `prefix` (limits, a tracer) in the
  // scratch directory; the status as the shell gives it (128 + the signal
  // for a killed program).
  Outcome run_after(const std::string& prefix, const std::string& arguments) {
    const toolkit_test::RunResult ended = toolkit_test::run_shell(
        prefix + std::string(TOOLKIT_BIN_DIR) + "/vorn " + arguments + " >stdout.txt 2>stderr.txt",
        dir_);
    return Outcome{ended.status, read_file(path("stderr.txt"))};
  }
  // The names in the scratch directory that begin with `stem`.
  std::vector<std::string> names_beginning(const std::string& stem) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(stem, 0) == 0) found.push_back(name);
    }
    return found;
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  toolkit_test::ScratchDir scratch_{"vorn_database_run"};
  std::string dir_ = scratch_.dir();
};

TEST_F(DatabaseRun, SavedThenLoadedDatabaseGivesTheSameSamAsTheFasta) {
  const std::string common =
      " -fastq reads.fq -sam -p 1111011111 -max_seed_hits 20 -max_best_hits 20 -cpu 2";
  ASSERT_EQ(run("-d ref.fa" + common + " -o fasta.sam").status, 0);
  const Outcome saved = run("-d ref.fa -p 1111011111 -D saved.bin -cpu 2");
  ASSERT_EQ(saved.status, 0) << saved.log;
  EXPECT_NE(saved.log.find("Saving Database .....\n"), std::string::npos);
  EXPECT_NE(saved.log.find("Database Memory: "), std::string::npos);
  EXPECT_EQ(saved.log.find("STATISTICS"), std::string::npos);
  const Outcome loaded = run("-R saved.bin" + common + " -o database.sam");
  ASSERT_EQ(loaded.status, 0) << loaded.log;
  EXPECT_NE(loaded.log.find("Loading database ....\n"), std::string::npos);
  const std::string fasta_sam = sam_without_program_line("fasta.sam");
  EXPECT_NE(fasta_sam.find("\tchr2\t"), std::string::npos);
  EXPECT_EQ(sam_without_program_line("database.sam"), fasta_sam);
}

TEST_F(DatabaseRun, DamagedOrMissingDatabaseFailsTheRun) {
  ASSERT_EQ(run("-d ref.fa -p 1111011111 -D saved.bin").status, 0);
  const std::string bytes = read_file(path("saved.bin"));
  std::ofstream(path("short.bin"), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  Outcome outcome = run("-R short.bin -fastq reads.fq -sam -o out.sam");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("error: database file short.bin is damaged or not a database file: "),
            std::string::npos)
      << outcome.log;
  outcome = run("-R missing.bin -fastq reads.fq -sam -o out.sam");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("can't open missing.bin file for reading !\n"), std::string::npos)
      << outcome.log;
}

// A save that fails or is killed on the way leaves the database saved
// before byte for byte, with its mode, and it loads as before: the new file
// is written under a temporary name and renamed into place once complete
// and synced. A failure removes the temporary file; a killed run leaves it
// under its ".tmp" name.
TEST_F(DatabaseRun, FailedOrKilledSaveKeepsTheEarlierDatabase) {
  ASSERT_EQ(run("-d ref.fa -p 1111011111 -D saved.bin").status, 0);
  ASSERT_EQ(::chmod(path("saved.bin").c_str(), 0640), 0);
  const std::string earlier = read_file(path("saved.bin"));
  const bool traceable = toolkit_test::run_shell("strace -f -o /dev/null true").status == 0;
  // Every system call that can rename a file.
  const std::string renames =
      "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2";
  struct Case {
    std::string prefix;   // shell words before the program
    bool traced;          // the prefix runs strace
    bool killed;          // the program is killed on the way
    std::string message;  // the failure's message otherwise
  };
  const Case cases[] = {
      // Writes past 64 KiB: killed by SIGXFSZ, or failing with EFBIG when
      // that signal is ignored.
      {"ulimit -f 128; ", false, true, ""},
      {"ulimit -f 128; trap '' XFSZ; ", false, false,
       "error: can't write database file saved.bin (File too large) !\n"},
      {"strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=EIO ", true, false,
       "error: can't write database file saved.bin (Input/output error) !\n"},
      {"strace -f -o /dev/null " + renames + ":error=ENOSPC ", true, false,
       "error: can't write database file saved.bin (No space left on device) !\n"},
      {"strace -f -o /dev/null " + renames + ":signal=KILL ", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    if (c.traced && !traceable) continue;
    const Outcome saved = run_after(c.prefix, "-d ref.fa -p 11111011111 -D saved.bin");
    if (c.killed) {
      EXPECT_GT(saved.status, 128) << saved.log;
      // What a killed save leaves: its temporary file, never under the
      // database's name.
      const std::vector<std::string> left = names_beginning("saved.bin.");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].ends_with(".tmp")) << left[0];
      ASSERT_EQ(::unlink(path(left[0]).c_str()), 0);
    } else {
      EXPECT_EQ(saved.status, 1);
      EXPECT_TRUE(saved.log.ends_with(c.message)) << saved.log;
      EXPECT_EQ(saved.log.find("Database Memory"), std::string::npos);
      EXPECT_TRUE(names_beginning("saved.bin.").empty());
    }
    EXPECT_EQ(read_file(path("saved.bin")), earlier);
    EXPECT_EQ(mode_of(path("saved.bin")), 0640u);
  }
  if (!traceable) std::cerr << "strace cannot trace here: the injected faults were not tried\n";

  const Outcome loaded = run("-R saved.bin -fastq reads.fq -sam -o loaded.sam");
  ASSERT_EQ(loaded.status, 0) << loaded.log;
  EXPECT_NE(read_file(path("loaded.sam")).find("\tchr2\t"), std::string::npos);

  // A save that succeeds replaces the file and keeps its mode.
  ASSERT_EQ(run("-d ref.fa -p 11111011111 -D saved.bin").status, 0);
  EXPECT_NE(read_file(path("saved.bin")), earlier);
  EXPECT_EQ(mode_of(path("saved.bin")), 0640u);
  EXPECT_TRUE(names_beginning("saved.bin.").empty());
}

// A save ended by SIGINT, SIGTERM or SIGHUP, just after its temporary file
// was made or once it is written (at its sync), removes that file and ends
// by the signal (the shell's 128 + its number); the database saved before
// keeps its bytes and mode. The signal is sent by strace when the program
// makes that call.
TEST_F(DatabaseRun, InterruptedSaveRemovesItsTemporaryFile) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(run("-d ref.fa -p 1111011111 -D saved.bin").status, 0);
  ASSERT_EQ(::chmod(path("saved.bin").c_str(), 0640), 0);
  const std::string earlier = read_file(path("saved.bin"));
  // fchmod gives the new file the earlier one's mode as soon as it is made.
  const char* points[] = {"fchmod", "fsync:when=1"};
  const std::pair<const char*, int> signals[] = {{"INT", 2}, {"TERM", 15}, {"HUP", 1}};
  for (const char* point : points) {
    for (const auto& [name, number] : signals) {
      const std::string call = std::string(point).substr(0, std::string(point).find(':'));
      const std::string prefix = "strace -f -qq -o /dev/null -e trace=" + call +
                                 " -e inject=" + point + ":signal=" + name + " ";
      SCOPED_TRACE(prefix);
      const Outcome saved = run_after(prefix, "-d ref.fa -p 11111011111 -D saved.bin");
      EXPECT_EQ(saved.status, 128 + number) << saved.log;
      EXPECT_TRUE(names_beginning("saved.bin.").empty());
      EXPECT_EQ(read_file(path("saved.bin")), earlier);
      EXPECT_EQ(mode_of(path("saved.bin")), 0640u);
    }
  }
}

// The database is still an output like the others: naming an input or
// another output refuses the line and touches nothing.
TEST_F(DatabaseRun, DatabaseNamingAnInputOrAnotherOutputIsRefused) {
  const std::string reference = read_file(path("ref.fa"));
  ASSERT_EQ(::symlink("ref.fa", path("link.fa").c_str()), 0);
  toolkit_test::write_file(path("run.log"), "earlier log\n");
  const std::pair<const char*, const char*> cases[] = {
      {"-d ref.fa -D ref.fa", "error: output file ref.fa is also an input !\n"},
      {"-d ref.fa -D link.fa", "error: output file link.fa is also an input !\n"},
      {"-d ref.fa -D run.log -log run.log", "error: output file run.log is named twice !\n"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.log.ends_with(message)) << outcome.log;
    EXPECT_EQ(read_file(path("ref.fa")), reference);
    EXPECT_EQ(read_file(path("run.log")), "earlier log\n");
    EXPECT_TRUE(names_beginning("ref.fa.").empty());
    EXPECT_TRUE(names_beginning("run.log.").empty());
  }
}

}  // namespace

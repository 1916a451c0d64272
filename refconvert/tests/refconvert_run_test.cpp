// Runs the built refconvert program on fixtures and compares what it writes
// (converted reference, count file, standard output and error, exit status)
// with the expected files beside this test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(TOOLKIT_BIN_DIR) / "refconvert";
const fs::path kTestDir = TOOLKIT_TEST_DIR;

// The whole file, which must be there.
std::string read_file(const fs::path& path) {
  EXPECT_TRUE(std::ifstream(path).good()) << "cannot read " << path;
  return toolkit_test::read_file(path.string());
}

using ProgramRun = toolkit_test::RunResult;

// Each test works in a fresh directory of its own, since refconvert writes
// its outputs next to its input.
class RefconvertRun : public ::testing::Test {
 protected:
  fs::path copy_fixture(const std::string& name) {
    const fs::path copy = dir_ / name;
    fs::copy_file(kTestDir / "fixtures" / name, copy);
    return copy;
  }

  ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> command{kProgram.string()};
    command.insert(command.end(), args.begin(), args.end());
    ProgramRun run = toolkit_test::run_program(command);
    EXPECT_NE(run.status, -1) << "refconvert did not exit normally";
    return run;
  }

  toolkit_test::ScratchDir scratch_{"refconvert_test"};
  fs::path dir_ = scratch_.dir();
};

struct ModeCase {
  std::vector<std::string> words;
  std::string expected;  // the expected files' mode name
  std::string announcement;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.expected; }

class RefconvertModes : public RefconvertRun, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RefconvertModes, WriteTheExpectedReferenceCountAndEcho) {
  const ModeCase& c = GetParam();
  const fs::path fasta = copy_fixture("multi_record.fa");
  std::vector<std::string> args{fasta.string()};
  args.insert(args.end(), c.words.begin(), c.words.end());

  const ProgramRun result = run(args);

  EXPECT_EQ(result.status, 0);
  const fs::path expected = kTestDir / "expected";
  EXPECT_EQ(read_file(fasta.string() + ".bin"),
            read_file(expected / ("multi_record." + c.expected + ".bin")));
  EXPECT_EQ(read_file(fasta.string() + ".N"), read_file(expected / "multi_record.N"));
  EXPECT_EQ(result.out, read_file(expected / ("multi_record." + c.expected + ".stdout")));
  EXPECT_EQ(result.err, c.announcement);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, RefconvertModes,
    ::testing::Values(ModeCase{{"ctot"}, "ctot", "Converting C->T\n"},
                      ModeCase{{"cx"}, "ctot", "Converting C->T\n"},
                      ModeCase{{"gtoa"}, "gtoa", "Converting G->A\n"},
                      ModeCase{{"cpg", "ctot"}, "cpg_ctot", "CpG conversion...\nConverting C->T\n"},
                      ModeCase{
                          {"cpg", "gtoa"}, "cpg_gtoa", "CpG conversion...\nConverting G->A\n"}),
    [](const auto& info) {
      std::string name;
      for (const std::string& word : info.param.words) name += (name.empty() ? "" : "_") + word;
      return name;
    });

TEST_F(RefconvertRun, CountMatchesTheSequenceOfALargerReference) {
  const fs::path fasta = dir_ / "reference.fa";
  fs::copy_file(fs::path(TOOLKIT_SOURCE_DIR) / "examples" / "reference.fa", fasta);
  std::ifstream in(fasta);
  std::size_t sequence_characters = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with('>')) sequence_characters += line.size();
  ASSERT_GT(sequence_characters, 10000u);

  const ProgramRun result = run({fasta.string(), "cpg", "gtoa"});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::file_size(fasta.string() + ".bin"), sequence_characters);
  EXPECT_EQ(read_file(fasta.string() + ".N"), std::to_string(sequence_characters) + "\n");
}

TEST_F(RefconvertRun, NoArgumentPrintsTheUsage) {
  const ProgramRun result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Filter file out of ambiguos bases..\nCommand Line: Filter file_name..\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(RefconvertRun, MissingInputEndsWithStatus1) {
  const std::string fasta = (dir_ / "absent.fa").string();
  const ProgramRun result = run({fasta, "ctot"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "File " + fasta + " Cannot be opened ....");
  EXPECT_FALSE(fs::exists(fasta + ".N"));
  EXPECT_FALSE(fs::exists(fasta + ".bin"));
}

TEST_F(RefconvertRun, UnopenableOutputEndsWithStatus1) {
  const fs::path fasta = copy_fixture("multi_record.fa");
  fs::create_directory(fasta.string() + ".N");
  const ProgramRun result = run({fasta.string(), "ctot"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "File " + fasta.string() + ".N Cannot be opened ....");
}

TEST_F(RefconvertRun, UnopenableBinaryOutputRemovesTheCountFile) {
  const fs::path fasta = copy_fixture("multi_record.fa");
  fs::create_directory(fasta.string() + ".bin");
  const ProgramRun result = run({fasta.string(), "ctot"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "File " + fasta.string() + ".bin Cannot be opened ....");
  EXPECT_FALSE(fs::exists(fasta.string() + ".N"));
  EXPECT_TRUE(fs::is_directory(fasta.string() + ".bin"));
}

// A refused mode word touches no file: outputs of an earlier run keep their
// bytes, and a new input gets no output at all.
TEST_F(RefconvertRun, BadOrMissingModeWordEndsWithStatus100AndTouchesNoFile) {
  const fs::path fasta = copy_fixture("multi_record.fa");
  const std::string earlier_bin = "earlier converted reference";
  const std::string earlier_count = "27\n";
  toolkit_test::write_file(fasta.string() + ".bin", earlier_bin);
  toolkit_test::write_file(fasta.string() + ".N", earlier_count);
  const fs::path fresh = dir_ / "fresh.fa";
  fs::copy_file(fasta, fresh);
  const std::vector<std::vector<std::string>> bad_words = {
      {}, {"x"}, {"cpg"}, {"cpg", "cx"}, {"cpg", "x"}, {"Ctot"}, {""}, {"tcot"}};
  for (const auto& words : bad_words) {
    std::string shown = "(no mode)";
    if (!words.empty()) {
      shown.clear();
      for (const std::string& word : words) shown += "'" + word + "' ";
    }
    for (const fs::path& input : {fasta, fresh}) {
      SCOPED_TRACE(shown + input.filename().string());
      std::vector<std::string> args{input.string()};
      args.insert(args.end(), words.begin(), words.end());
      const ProgramRun result = run(args);
      EXPECT_EQ(result.status, 100);
      EXPECT_EQ(result.out, "Bad option...\n");
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(read_file(fasta.string() + ".bin"), earlier_bin) << shown;
    EXPECT_EQ(read_file(fasta.string() + ".N"), earlier_count) << shown;
    EXPECT_FALSE(fs::exists(fresh.string() + ".bin")) << shown;
    EXPECT_FALSE(fs::exists(fresh.string() + ".N")) << shown;
  }
}

TEST_F(RefconvertRun, FailedWriteReportsAndRemovesTheOutputs) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const fs::path fasta = copy_fixture("multi_record.fa");
  const std::string bin = fasta.string() + ".bin";
  fs::create_symlink("/dev/full", bin);

  const ProgramRun result = run({fasta.string(), "ctot"});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Converting C->T\nCannot write " + bin + ": " + std::strerror(ENOSPC) + "\n");
  EXPECT_FALSE(fs::exists(fasta.string() + ".N"));
  // The link was there before the run: only files the run created go.
  EXPECT_TRUE(fs::is_symlink(bin));
}

TEST_F(RefconvertRun, FailedReadKeepsAFifoNamedAsAnOutput) {
  // A folder opens but cannot be read: the run fails after its outputs.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  const std::string bin = folder.string() + ".bin";
  ASSERT_EQ(mkfifo(bin.c_str(), 0600), 0);
  const int held = open(bin.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const ProgramRun result = run({folder.string(), "ctot"});
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Cannot read " + folder.string()), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(folder.string() + ".N"));
  EXPECT_TRUE(fs::is_fifo(bin));
}

}  // namespace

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
#include <functional>
#include <map>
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

  // Runs refconvert with `args`, in `dir` when one is given.
  ProgramRun run(const std::vector<std::string>& args, const std::string& dir = "") {
    std::vector<std::string> command{kProgram.string()};
    command.insert(command.end(), args.begin(), args.end());
    ProgramRun run = toolkit_test::run_program(command, dir);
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
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  // The first read of the input fails: the run fails after its outputs.
  const fs::path fasta = copy_fixture("multi_record.fa");
  const std::string bin = fasta.string() + ".bin";
  ASSERT_EQ(mkfifo(bin.c_str(), 0600), 0);
  const int held = open(bin.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const ProgramRun result =
      toolkit_test::run_with_read_error({kProgram.string(), fasta.string(), "ctot"}, fasta, 1);
  close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Cannot read " + fasta.string()), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(fasta.string() + ".N"));
  EXPECT_TRUE(fs::is_fifo(bin));
}

// A read error at any read of the input ends the run with the message and
// status 1, its outputs removed, and standard output holding whole
// converted lines only (a line cut short by the error is not one); or,
// when the failed read did not matter, the run writes what a clean run
// writes.
TEST_F(RefconvertRun, EveryReadOfTheInputMayFail) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  // Some 60 kB in two records: the input is read in a dozen or so pieces,
  // and lines straddle the pieces.
  std::string fasta;
  for (int record = 0; record < 2; ++record) {
    fasta += ">chr" + std::to_string(record + 1) + " test\n";
    for (int line = 0; line < 500; ++line)
      fasta += "ACGTTGCAacgtNNcgCGatgcATGCCGTAacgttgcaGCATcgcgTTAAccggTATAGCG" +
               std::to_string(line % 7) + "\n";
  }
  const std::string input = (dir_ / "r.fa").string();
  toolkit_test::write_file(input, fasta);
  const std::vector<std::string> args = {kProgram.string(), input, "ctot"};
  const ProgramRun clean = run({input, "ctot"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string bin = read_file(input + ".bin"), count = read_file(input + ".N");
  const int reads = toolkit_test::reads_of_file(args, input);
  ASSERT_GT(reads, 10);
  int failed = 0;
  for (int n = 1; n <= reads; ++n) {
    fs::remove(input + ".bin");
    fs::remove(input + ".N");
    const ProgramRun r = toolkit_test::run_with_read_error(args, input, n);
    ASSERT_NE(r.status, -1) << "read " << n;
    if (r.status == 0) {
      EXPECT_EQ(r.out, clean.out) << "read " << n;
      EXPECT_EQ(read_file(input + ".bin"), bin) << "read " << n;
      EXPECT_EQ(read_file(input + ".N"), count) << "read " << n;
      continue;
    }
    ++failed;
    EXPECT_EQ(r.status, 1) << "read " << n;
    EXPECT_EQ(r.err, "Converting C->T\nCannot read " + input + ": Input/output error\n")
        << "read " << n;
    EXPECT_EQ(clean.out.compare(0, r.out.size(), r.out), 0) << "read " << n;
    EXPECT_FALSE(fs::exists(input + ".bin")) << "read " << n;
    EXPECT_FALSE(fs::exists(input + ".N")) << "read " << n;
  }
  EXPECT_GT(failed, 0);
}

// A folder given as the FASTA file is refused before its outputs are made
// or emptied: those of an earlier run keep their bytes.
TEST_F(RefconvertRun, AFolderAsInputTouchesNoOutput) {
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  toolkit_test::write_file(folder.string() + ".bin", "earlier bases");
  toolkit_test::write_file(folder.string() + ".N", "13\n");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"ctot"}, {"cpg", "gtoa"}}) {
    std::vector<std::string> args{folder.string()};
    args.insert(args.end(), words.begin(), words.end());
    const ProgramRun result = run(args);
    EXPECT_EQ(result.status, 1) << words[0];
    EXPECT_EQ(result.out, "") << words[0];
    EXPECT_EQ(result.err, "Cannot read " + folder.string() + ": Is a directory\n") << words[0];
    EXPECT_EQ(read_file(folder.string() + ".bin"), "earlier bases") << words[0];
    EXPECT_EQ(read_file(folder.string() + ".N"), "13\n") << words[0];
  }
  fs::remove(folder.string() + ".bin");
  fs::remove(folder.string() + ".N");
  EXPECT_EQ(run({folder.string(), "ctot"}).status, 1);
  EXPECT_FALSE(fs::exists(folder.string() + ".bin"));
  EXPECT_FALSE(fs::exists(folder.string() + ".N"));
}

// Every entry under `dir` (links not followed): its kind and its bytes or
// link target, so that a run that must touch nothing can be checked.
std::map<std::string, std::string> folder_state(const fs::path& dir) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink())
      state[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      state[name] = "file " + read_file(entry.path());
    else
      state[name] = "other";
  }
  return state;
}

struct OneFileCase {
  std::string label;
  std::string input;  // the FASTA name as given, inside the run's folder
  // Puts the outputs' links in place; the FASTA is dir/r.fa, dir/sub exists.
  std::function<void(const fs::path& dir)> arrange;
};

void PrintTo(const OneFileCase& c, std::ostream* os) { *os << c.label; }

class RefconvertOutputsOfOneFile : public RefconvertRun,
                                   public ::testing::WithParamInterface<OneFileCase> {};

// The count line written into the converted reference would replace its
// first bases: outputs that name one file end the run with status 1 and a
// message before any output is opened, and every file stays as it was.
TEST_P(RefconvertOutputsOfOneFile, AreRefusedBeforeAnyFileIsTouched) {
  const OneFileCase& c = GetParam();
  copy_fixture("multi_record.fa");
  fs::rename(dir_ / "multi_record.fa", dir_ / "r.fa");
  fs::create_directory(dir_ / "sub");
  c.arrange(dir_);
  const auto before = folder_state(dir_);

  const ProgramRun result = run({c.input, "ctot"}, dir_.string());

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "error: output files " + c.input + ".N and " + c.input + ".bin are one file !\n");
  EXPECT_EQ(folder_state(dir_), before);
}

void make_link(const std::string& target, const fs::path& name) {
  fs::create_symlink(target, name);
}

INSTANTIATE_TEST_SUITE_P(
    LinkedOrHardLinked, RefconvertOutputsOfOneFile,
    ::testing::Values(
        OneFileCase{"CountLinksToBin", "r.fa",
                    [](const fs::path& d) {
                      toolkit_test::write_file((d / "r.fa.bin").string(), "earlier bases");
                      make_link("r.fa.bin", d / "r.fa.N");
                    }},
        OneFileCase{"BinLinksToCount", "r.fa",
                    [](const fs::path& d) {
                      toolkit_test::write_file((d / "r.fa.N").string(), "27\n");
                      make_link("r.fa.N", d / "r.fa.bin");
                    }},
        OneFileCase{"CountHardLinkOfBin", "r.fa",
                    [](const fs::path& d) {
                      toolkit_test::write_file((d / "r.fa.bin").string(), "earlier bases");
                      fs::create_hard_link(d / "r.fa.bin", d / "r.fa.N");
                    }},
        OneFileCase{"CountLinksToBinNotYetMade", "r.fa",
                    [](const fs::path& d) { make_link("r.fa.bin", d / "r.fa.N"); }},
        OneFileCase{"BinLinksToCountNotYetMade", "r.fa",
                    [](const fs::path& d) { make_link("r.fa.N", d / "r.fa.bin"); }},
        OneFileCase{"DotSlashInputCountLinksToBinNotYetMade", "./r.fa",
                    [](const fs::path& d) { make_link("./r.fa.bin", d / "r.fa.N"); }},
        OneFileCase{"RoundaboutInputBinLinksToCountNotYetMade", "sub/../r.fa",
                    [](const fs::path& d) { make_link("sub/../r.fa.N", d / "r.fa.bin"); }},
        OneFileCase{"CountLinksByFullPathToBinNotYetMade", "./r.fa",
                    [](const fs::path& d) { make_link((d / "r.fa.bin").string(), d / "r.fa.N"); }},
        OneFileCase{"BothLinkToOneFileNotYetMade", "r.fa",
                    [](const fs::path& d) {
                      make_link("sub/shared", d / "r.fa.N");
                      make_link("sub/shared", d / "r.fa.bin");
                    }}),
    [](const auto& info) { return info.param.label; });

// Two outputs that share a device on purpose are no clash.
TEST_F(RefconvertRun, OutputsLinkedToTheNullDeviceAreAllowed) {
  const fs::path fasta = copy_fixture("multi_record.fa");
  fs::create_symlink("/dev/null", fasta.string() + ".N");
  fs::create_symlink("/dev/null", fasta.string() + ".bin");
  const ProgramRun result = run({fasta.string(), "ctot"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, read_file(kTestDir / "expected" / "multi_record.ctot.stdout"));
}

struct BrokenPipeCase {
  std::string label;
  // Puts earlier outputs in place (or none) beside dir/r.fa.
  std::function<void(const fs::path& dir)> arrange;
  // Checks the outputs the failed run leaves.
  std::function<void(const fs::path& dir)> check;
};

void PrintTo(const BrokenPipeCase& c, std::ostream* os) { *os << c.label; }

class RefconvertBrokenPipe : public RefconvertRun,
                             public ::testing::WithParamInterface<BrokenPipeCase> {};

// Standard output into a pipe whose reader leaves after 10 bytes: the run
// ends with status 1 and a message instead of being killed by SIGPIPE, and
// its outputs go as after any failed write.
TEST_P(RefconvertBrokenPipe, EndsTheRunAndRemovesItsOutputs) {
  const BrokenPipeCase& c = GetParam();
  // Some 300 kB of bases echoed: far more than a pipe holds.
  std::string fasta = ">chr1\n";
  for (int line = 0; line < 5000; ++line)
    fasta += "ACGTTGCAacgtNNcgCGatgcATGCCGTAacgttgcaGCATcgcgTTAAccggTATAGCGC\n";
  toolkit_test::write_file((dir_ / "r.fa").string(), fasta);
  c.arrange(dir_);

  const toolkit_test::RunResult ended = toolkit_test::run_shell(
      "{ " + kProgram.string() +
          " r.fa ctot 2>stderr.txt; echo $? >status.txt; } | head -c 10 >/dev/null",
      dir_.string());

  ASSERT_EQ(ended.status, 0);
  // 141 would be a run ended by SIGPIPE.
  EXPECT_EQ(read_file(dir_ / "status.txt"), "1\n");
  EXPECT_EQ(
      read_file(dir_ / "stderr.txt"),
      std::string("Converting C->T\nCannot write standard output: ") + std::strerror(EPIPE) + "\n");
  c.check(dir_);
}

INSTANTIATE_TEST_SUITE_P(
    EarlierOutputs, RefconvertBrokenPipe,
    ::testing::Values(BrokenPipeCase{"None", [](const fs::path&) {},
                                     [](const fs::path& d) {
                                       EXPECT_FALSE(fs::exists(d / "r.fa.bin"));
                                       EXPECT_FALSE(fs::exists(d / "r.fa.N"));
                                     }},
                      // Emptied by the run's opening, they go like files it made.
                      BrokenPipeCase{"RegularFiles",
                                     [](const fs::path& d) {
                                       toolkit_test::write_file((d / "r.fa.bin").string(),
                                                                "earlier bases");
                                       toolkit_test::write_file((d / "r.fa.N").string(), "13\n");
                                     },
                                     [](const fs::path& d) {
                                       EXPECT_FALSE(fs::exists(d / "r.fa.bin"));
                                       EXPECT_FALSE(fs::exists(d / "r.fa.N"));
                                     }},
                      // Links the run did not make stay.
                      BrokenPipeCase{"LinksToFilesElsewhere",
                                     [](const fs::path& d) {
                                       fs::create_directory(d / "elsewhere");
                                       toolkit_test::write_file((d / "elsewhere/bin").string(),
                                                                "earlier bases");
                                       toolkit_test::write_file((d / "elsewhere/count").string(),
                                                                "13\n");
                                       fs::create_symlink("elsewhere/bin", d / "r.fa.bin");
                                       fs::create_symlink("elsewhere/count", d / "r.fa.N");
                                     },
                                     [](const fs::path& d) {
                                       EXPECT_TRUE(fs::is_symlink(d / "r.fa.bin"));
                                       EXPECT_TRUE(fs::is_symlink(d / "r.fa.N"));
                                     }}),
    [](const auto& info) { return info.param.label; });

}  // namespace

// Runs the built vorn with -program pairing on small SAM inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/pairing/pair_worker.hpp"
#include "vorn/pairing/pairing_main.hpp"
#include "vorn/pairing/pairing_settings.hpp"

namespace {

namespace fs = std::filesystem;

using toolkit_test::read_file;
using toolkit_test::write_file;

struct ToolRun {
  int status;
  std::string err;
};

class PairingProgram : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    write_file(path(name), text);
  }
  // Runs vorn -program pairing with the arguments; standard output goes to
  // the file "stdout", standard error is returned.
  ToolRun pairing(const std::string& args) const {
    const toolkit_test::RunResult run = toolkit_test::run_shell(
        TOOLKIT_BIN_DIR "/vorn -program pairing " + args + " > stdout", dir_.string());
    return {run.status, run.err};
  }
  void generate(const std::string& args) const {
    ASSERT_EQ(toolkit_test::run_shell(
                  "python3 " TOOLKIT_SOURCE_DIR "/tools/gen_paired_sam.py " + args, dir_.string())
                  .status,
              0);
  }
  toolkit_test::ScratchDir scratch_{"vorn_pairing"};
  fs::path dir_ = scratch_.dir();
};

std::string sam(const std::string& name, int flag, const std::string& ref, int pos) {
  return name + "\t" + std::to_string(flag) + "\t" + ref + "\t" + std::to_string(pos) +
         "\t255\t50M\t*\t0\t0\tACGT\tIIII\tHI:i:1\tIH:i:1\n";
}

const char* const kHeader =
    "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\tM5:0f\n";
const char* const kPairingHeader =
    "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@PG\tID:VORN\tVN:0.00\tCL:\"PAIRING\"\n";

TEST_F(PairingProgram, OneFileRunWritesClassesAndStatistics) {
  write("in.sam", std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("b_F3", 0, "chr1", 10) +
                      sam("a_R3", 16, "chr1", 300) + sam("c_F3", 0, "chr2", 5) +
                      sam("c_R3", 16, "chr1", 9));
  ToolRun r = pairing(
      "-sam1 in.sam -pe_type 0 -unique_pair 1 -unique_single 1 -unique_pair_out 2 -o out_ -log log");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("out_UNIQUE_PAIR")),
            std::string(kPairingHeader) +
                "a_\t163\tchr1\t100\t255\t50M\t=\t300\t251\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n"
                "a_\t83\tchr1\t300\t255\t50M\t=\t100\t-251\tACGT\tIIII\tXS:A:-\tHI:i:1\tIH:i:1\n");
  EXPECT_EQ(read_file(path("out_UNIQUE_SINGLE")),
            std::string(kPairingHeader) +
                "b_F3\t0\tchr1\t10\t255\t50M\t*\t0\t0\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n");
  EXPECT_FALSE(fs::exists(path("out_UNIQUE_PAIR_OUT")));  // switch 2 opens nothing, but is counted
  const std::string log = read_file(path("log"));
  EXPECT_NE(log.find("UNIQUE_PAIR                    :1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("UNIQUE_SINGLE                  :1\n"), std::string::npos);
  EXPECT_NE(log.find("UNIQUE_PAIR_OUT                :2\n"), std::string::npos);
  EXPECT_NE(log.find("Library size                   :251\nDev.standard                   :0\n"),
            std::string::npos);
  EXPECT_NE(log.find("\nGUI:R1:1 0 0 0 0 0 1 0 2 0 0 0 251 0\n\n"), std::string::npos);
  EXPECT_NE(log.find("  200 -   299\t||||||||||||||||||||||||||||||||||||||||| 1 paired-end\n"),
            std::string::npos);
  EXPECT_NE(log.find("\nGUI:G1:99 0 199 0 299 1 399 0 "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 10), "\nGUI:END\n\n");
  EXPECT_NE(r.err.find("ALL in ONE file !!\nIt requires more time and RAM!\n"), std::string::npos);
}

TEST_F(PairingProgram, EmptyInputPrintsZeroStatistics) {
  write("in.sam", kHeader);
  ToolRun r = pairing("-sam1 in.sam -default_output -log log");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(path("log"));
  EXPECT_NE(log.find("Library size                   :0\nDev.standard                   :0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GUI:R1:0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"), std::string::npos);
}

TEST_F(PairingProgram, ThreadCountsAndInputLayoutsGiveTheSameFiles) {
  generate("--pairs 3000 --seed 5 --out both.sam --split f3.sam r3.sam");
  const std::string classes =
      "-unique_pair 1 -not_unique_pair 1 -unique_single 1 -not_unique_single 1 -unique_pair_out 1 "
      "-one_not_unique_pair_out 1 -both_not_unique_pair_out 1 -discarded_pair 1 -unique_wrong_d 1 -pe_type 0 ";
  ASSERT_EQ(pairing("-sam1 both.sam -block 500 -cpu 1 -o one_ -log one.log " + classes).status, 0);
  ASSERT_EQ(pairing("-sam1 both.sam -block 500 -cpu 4 -o four_ -log four.log " + classes).status,
            0);
  ASSERT_EQ(
      pairing("-sam1 f3.sam -sam2 r3.sam -block 100000 -cpu 3 -o two_ -log two.log " + classes)
          .status,
      0);
  ASSERT_EQ(pairing("-sam1 both.sam -block 100000 -cpu 1 -o big_ -log big.log " + classes).status,
            0);
  auto statistics = [&](const std::string& log) {
    const std::string text = read_file(path(log));
    return text.substr(text.find("\nStatistics:"));
  };
  for (const char* c : {"UNIQUE_PAIR", "NOT_UNIQUE_PAIR", "UNIQUE_SINGLE", "UNIQUE_PAIR_OUT",
                        "ONE_NOT_UNIQUE_PAIR_OUT"}) {
    SCOPED_TRACE(c);
    const std::string one = read_file(path(std::string("one_") + c));
    EXPECT_GT(one.size(), 200u);
    EXPECT_EQ(read_file(path(std::string("four_") + c)), one);
    // One block in both layouts: the groups come in key order either way.
    EXPECT_EQ(read_file(path(std::string("two_") + c)), read_file(path(std::string("big_") + c)));
  }
  EXPECT_EQ(statistics("four.log"), statistics("one.log"));
  EXPECT_EQ(statistics("two.log"), statistics("big.log"));
  EXPECT_NE(statistics("one.log").find("Library size                   :301"), std::string::npos)
      << statistics("one.log");
}

// A mapper's SAM marks every line of a read but its primary one with FLAG
// 0x100. The tool reads only the strand and unmapped bits of FLAG, so those
// marks change none of its output files nor its statistics.
TEST_F(PairingProgram, SecondaryLinesPairAsWithoutTheirMark) {
  generate("--pairs 3000 --seed 7 --out plain.sam");
  std::istringstream in(read_file(path("plain.sam")));
  std::string marked, previous;
  size_t secondary = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '@') {
      const size_t name_end = line.find('\t'), flag_end = line.find('\t', name_end + 1);
      const std::string name = line.substr(0, name_end);
      if (name == previous) {
        const int flag = std::stoi(line.substr(name_end + 1, flag_end - name_end - 1));
        line = name + "\t" + std::to_string(flag | 256) + line.substr(flag_end);
        ++secondary;
      }
      previous = name;
    }
    marked += line + "\n";
  }
  ASSERT_GT(secondary, 100u);
  write("marked.sam", marked);
  const std::string classes =
      "-unique_pair 1 -not_unique_pair 1 -unique_single 1 -not_unique_single 1 -unique_pair_out 1 "
      "-one_not_unique_pair_out 1 -both_not_unique_pair_out 1 -discarded_pair 1 -unique_wrong_d 1 -pe_type 0 ";
  ASSERT_EQ(pairing("-sam1 plain.sam -o plain_ -log plain.log " + classes).status, 0);
  ASSERT_EQ(pairing("-sam1 marked.sam -o marked_ -log marked.log " + classes).status, 0);
  for (const char* c : {"UNIQUE_PAIR", "NOT_UNIQUE_PAIR", "UNIQUE_SINGLE", "NOT_UNIQUE_SINGLE",
                        "UNIQUE_PAIR_OUT", "ONE_NOT_UNIQUE_PAIR_OUT", "BOTH_NOT_UNIQUE_PAIR_OUT",
                        "DISCARDED_PAIR", "UNIQUE_WRONG_D"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(read_file(path(std::string("marked_") + c)),
              read_file(path(std::string("plain_") + c)));
  }
  EXPECT_GT(read_file(path("plain_NOT_UNIQUE_PAIR")).size(), 200u);
  const std::string plain_log = read_file(path("plain.log")),
                    marked_log = read_file(path("marked.log"));
  EXPECT_EQ(marked_log.substr(marked_log.find("\nStatistics:")),
            plain_log.substr(plain_log.find("\nStatistics:")));
}

// Read pairs placed by vorn itself, one end per file, come back as unique
// pairs at their true distance (the fragment length plus one), the same for
// every thread count.
TEST_F(PairingProgram, PairsMappedByVornAreFoundAtTheirTrueDistance) {
  const std::string vorn = TOOLKIT_BIN_DIR "/vorn";
  auto run = [&](const std::string& command) {
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + command).c_str()), 0) << command;
  };
  run("python3 " TOOLKIT_SOURCE_DIR
      "/tools/gen_data.py reference --length 100000 --chroms 2 --seed 9 --out ref.fa");
  generate("--pairs 400 --seed 2 --reference ref.fa --fastq f3.fq r3.fq --truth truth.tsv");
  run(vorn + " -d ref.fa -fastq f3.fq -sam -o f3.sam -log f3.log");
  run(vorn + " -d ref.fa -fastq r3.fq -sam -o r3.sam -log r3.log");
  for (const char* cpu : {"1", "4"}) {
    ToolRun r = pairing(
        std::string(
            "-sam1 f3.sam -sam2 r3.sam -pe_type 0 -range 0 1000 10000 -default_output -cpu ") +
        cpu + " -o c" + cpu + "_ -log c" + cpu + ".log");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(read_file(path("c4_UNIQUE_PAIR")), read_file(path("c1_UNIQUE_PAIR")));
  std::map<std::string, long> truth;
  std::ifstream in(path("truth.tsv"));
  std::string name, ref;
  long start, fragment;
  while (in >> name >> ref >> start >> fragment) truth[name] = fragment + 1;
  std::istringstream lines(read_file(path("c1_UNIQUE_PAIR")));
  std::string line;
  size_t right = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '@') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    ASSERT_GE(f.size(), 11u);
    const long tlen = std::stol(f[8]);
    if (tlen > 0 && truth[f[0].substr(0, f[0].size() - 1)] == tlen) ++right;  // QNAME p<N>_
  }
  EXPECT_GE(right, truth.size() * 98 / 100);
}

TEST_F(PairingProgram, AppendWritesTheHeaderOnce) {
  write("in.sam",
        std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("a_R3", 16, "chr1", 300));
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(pairing("-sam1 in.sam -pe_type 0 -unique_pair 1 -append").status, 0);
  const std::string text = read_file(path("UNIQUE_PAIR"));
  EXPECT_EQ(text.find("@HD"), 0u);
  EXPECT_EQ(text.find("@HD", 1), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 4);
}

TEST_F(PairingProgram, HeaderFileAndStandardOutput) {
  write("in.sam",
        std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("a_R3", 16, "chr1", 300));
  ASSERT_EQ(pairing("-sam1 in.sam -pe_type 0 -unique_pair 1 -no_header -stdout -o p_").status, 0);
  EXPECT_EQ(read_file(path("p_HEADER")), kPairingHeader);
  EXPECT_EQ(read_file(path("stdout")).rfind("a_\t163\t", 0), 0u);
  EXPECT_FALSE(fs::exists(path("p_UNIQUE_PAIR")));
}

TEST_F(PairingProgram, RefusedCommandLines) {
  write("in.sam", kHeader);
  write("keep", "precious\n");
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"-sam1 in.sam -log keep -bogus", "Parameter -bogus not recognized !\n"},
      {"-sam1 in.sam -unique_pair 1 -cpu 0",
       "error: -cpu takes a number of threads from 1 to 128 !\n"},
      {"-sam1 in.sam -unique_pair 1 -cpu 129",
       "error: -cpu takes a number of threads from 1 to 128 !\n"},
      {"-sam1 in.sam -unique_pair 1 -range 0 -5 10",
       "error: -range distances must not be negative !\n"},
      {"-sam1 in.sam -range 0 100", "error: missing -range value !!\n"},
      {"-sam1 in.sam",
       "\n\nError: please select the pairing output or add -default_output parameter for default sets\n\n"},
      {"-sam1 missing.sam -unique_pair 1", "error: can't open file missing.sam\n"},
      {"-sam1 in.sam -sam2 missing.sam -unique_pair 1", "error: can't open file missing.sam\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = pairing(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  EXPECT_EQ(read_file(path("keep")), "precious\n");  // a refused line creates no file

  write("notag.sam", std::string(kHeader) + sam("read1", 0, "chr1", 1));
  ToolRun r = pairing("-sam1 notag.sam -unique_pair 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: (read1) read tag not found !!\n"), std::string::npos) << r.err;
  write("blank.sam", std::string(kHeader) + "r1 F3\t0\tchr1\t1\t255\t50M\t*\t0\t0\tA\tI\n");
  r = pairing("-sam1 blank.sam -unique_pair 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: tag non recognized (r1)\n"), std::string::npos) << r.err;
}

// The log naming a class file or the header file (by the same name,
// another name or a link) would cut their lines: the line is refused before
// anything is opened and the file keeps its bytes. Apart, or sharing a
// device, they run.
TEST_F(PairingProgram, OutputsNamingOneFileAreRefused) {
  write("in.sam", std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("b_F3", 0, "chr1", 10) +
                      sam("a_R3", 16, "chr1", 300));
  fs::create_directory(path("sub"));
  fs::create_symlink("one_UNIQUE_SINGLE", path("link.log"));
  struct Case {
    const char* outputs;
    const char* kept;  // the file that holds "kept" before the run
    const char* message;
  };
  const Case cases[] = {
      {"-o one_ -default_output -log one_UNIQUE_PAIR", "one_UNIQUE_PAIR",
       "error: output file one_UNIQUE_PAIR is named twice !\n"},
      {"-log one_UNIQUE_PAIR -o one_ -default_output -append", "one_UNIQUE_PAIR",
       "error: output file one_UNIQUE_PAIR is named twice !\n"},
      {"-o one_ -unique_pair 1 -no_header -log one_HEADER", "one_HEADER",
       "error: output file one_HEADER is named twice !\n"},
      {"-o one_ -default_output -log link.log", "one_UNIQUE_SINGLE",
       "error: output files link.log and one_UNIQUE_SINGLE are one file !\n"},
      {"-o sub/ -default_output -log sub/../sub/UNIQUE_PAIR", "",
       "error: output files sub/../sub/UNIQUE_PAIR and sub/UNIQUE_PAIR are one file !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs);
    if (*c.kept) write(c.kept, "kept\n");
    const ToolRun r = pairing(std::string("-sam1 in.sam -pe_type 0 ") + c.outputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    if (*c.kept) {
      EXPECT_EQ(read_file(path(c.kept)), "kept\n");
    }
  }
  EXPECT_TRUE(fs::is_empty(path("sub")));

  ToolRun r = pairing("-sam1 in.sam -pe_type 0 -o apart_ -default_output -log apart.log");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(path("apart_UNIQUE_PAIR")).find("\na_\t163\tchr1\t100\t"), std::string::npos);
  EXPECT_EQ(read_file(path("apart.log")).substr(read_file(path("apart.log")).size() - 10),
            "\nGUI:END\n\n");
  // A class file that is a link to /dev/null shares it with the log.
  fs::create_symlink("/dev/null", path("null_UNIQUE_PAIR"));
  r = pairing("-sam1 in.sam -pe_type 0 -o null_ -default_output -log /dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(path("null_UNIQUE_PAIR")));
  EXPECT_NE(read_file(path("null_UNIQUE_SINGLE")).find("\nb_F3\t0\tchr1\t10\t"), std::string::npos);
}

// A run that fails on its input removes the class files it created (they
// would hold a header and look like an empty result); a class file that an
// -append run found in place stays, and so does a FIFO named as one.
TEST_F(PairingProgram, FailedRunRemovesTheClassFilesItCreated) {
  write("notag.sam", std::string(kHeader) + sam("read1", 0, "chr1", 1));
  for (const char* layout : {"", "-cpu 3 "}) {
    ToolRun r = pairing(std::string(layout) + "-sam1 notag.sam -default_output -no_header -o c_");
    EXPECT_EQ(r.status, 1) << layout;
    EXPECT_NE(r.err.find("read tag not found"), std::string::npos) << r.err;
    for (const char* name : {"c_UNIQUE_PAIR", "c_UNIQUE_SINGLE", "c_HEADER"})
      EXPECT_FALSE(fs::exists(path(name))) << layout << name;
  }
  write("k_UNIQUE_PAIR", "kept\n");
  ToolRun appended = pairing("-sam1 notag.sam -default_output -append -o k_");
  EXPECT_EQ(appended.status, 1);
  EXPECT_EQ(read_file(path("k_UNIQUE_PAIR")), "kept\n");
  EXPECT_FALSE(fs::exists(path("k_UNIQUE_SINGLE")));
  for (const char* mode : {"", "-append "}) {
    ASSERT_EQ(::mkfifo(path("f_UNIQUE_SINGLE").c_str(), 0600), 0);
    const int held = ::open(path("f_UNIQUE_SINGLE").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ToolRun piped = pairing(std::string(mode) + "-sam1 notag.sam -default_output -o f_");
    ::close(held);
    EXPECT_EQ(piped.status, 1) << mode;
    EXPECT_TRUE(fs::is_fifo(path("f_UNIQUE_SINGLE"))) << mode;
    EXPECT_FALSE(fs::exists(path("f_UNIQUE_PAIR"))) << mode;
    fs::remove(path("f_UNIQUE_SINGLE"));
  }
}

// A -ref file or SAM input that cannot be opened, or is a folder, refuses
// the line before any output is opened: the log, the header file and the
// class files keep their bytes, and the messages come in the run's order
// (the command-line echo first where the run writes it) on standard error.
TEST_F(PairingProgram, MissingInputsLeaveExistingOutputsAlone) {
  write("in.sam",
        std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("a_R3", 16, "chr1", 300));
  const std::string outputs = " -unique_pair 1 -no_header -o k_ -log keep.log";
  const std::string echo = "Running:\n\n" TOOLKIT_BIN_DIR "/vorn -program pairing ";
  const std::pair<std::string, std::string> cases[] = {
      {"-sam1 missing.sam", "error: can't open file missing.sam\n"},
      {"-sam1 in.sam -sam2 missing.sam", "error: can't open file missing.sam\n"},
      {"-sam1 in.sam -ref missing.fa",
       echo + "-sam1 in.sam -ref missing.fa" + outputs + " \n\nmissing.fa file not found\n"},
      // No SAM input at all (the -ref file is there).
      {"-ref in.sam", echo + "-ref in.sam" + outputs + " \n\nerror: can't find file \n"},
      {"-sam1 folder", "error: can't read file folder (Is a directory)\n"},
      {"-sam1 in.sam -sam2 folder", "error: can't read file folder (Is a directory)\n"},
      {"-sam1 in.sam -ref folder", echo + "-sam1 in.sam -ref folder" + outputs +
                                       " \n\nerror: can't read file folder (Is a directory)\n"},
  };
  fs::create_directory(path("folder"));
  for (const auto& [inputs, message] : cases) {
    SCOPED_TRACE(inputs);
    for (const char* name : {"keep.log", "k_HEADER", "k_UNIQUE_PAIR"}) write(name, "old\n");
    ToolRun r = pairing(inputs + outputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    for (const char* name : {"keep.log", "k_HEADER", "k_UNIQUE_PAIR"})
      EXPECT_EQ(read_file(path(name)), "old\n") << name;
  }
}

// A run that fails once its outputs are open removes the class files it
// created or emptied, so that no half-written class passes for a result;
// with -append a class file that was there keeps what it held.
TEST_F(PairingProgram, FailedRunRemovesTheFilesItWroteAndKeepsThoseItAppendedTo) {
  write("notag.sam", std::string(kHeader) + sam("read1", 0, "chr1", 1));
  for (const char* append : {"", " -append"}) {
    SCOPED_TRACE(append);
    write("k_UNIQUE_PAIR", "old\n");
    ToolRun r = pairing(std::string("-sam1 notag.sam -default_output -no_header -o k_") + append);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read tag not found"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(path("k_UNIQUE_PAIR")), *append != '\0');
    if (*append != '\0') {
      EXPECT_EQ(read_file(path("k_UNIQUE_PAIR")), "old\n");
    }
    EXPECT_FALSE(fs::exists(path("k_UNIQUE_SINGLE")));
  }
}

// A read with n alignments on each end: every combination is a correct pair
// of orientation type 0.
std::string many_alignments(size_t n) {
  std::string text = kHeader;
  for (size_t i = 0; i < n; ++i) text += sam("x_F3", 0, "chr1", static_cast<int>(100 + i));
  for (size_t i = 0; i < n; ++i) text += sam("x_R3", 16, "chr1", static_cast<int>(4000 + i));
  return text;
}

// Combinations of a class that is not written are counted without lines.
TEST_F(PairingProgram, ManyAlignmentsOfOneReadAreCountedForClassesNotWritten) {
  const size_t n = 3000;
  write("in.sam", many_alignments(n));
  ToolRun r = pairing("-sam1 in.sam -pe_type 0 -default_output -o out_ -log log");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(path("log"));
  EXPECT_NE(log.find("NOT_UNIQUE_PAIR                :" + std::to_string(n * n) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(path("out_UNIQUE_PAIR")), kPairingHeader);
  EXPECT_FALSE(fs::exists(path("out_NOT_UNIQUE_PAIR")));
}

// Beyond the bound on the lines one read may hold, the run fails with a
// message naming the read, and leaves no class file behind.
TEST_F(PairingProgram, TooManyWrittenCombinationsOfOneReadFailNamingIt) {
  size_t n = 1;
  while (n * n <= vorn::kMaxGroupPairLines) ++n;
  write("in.sam", many_alignments(n));
  ToolRun r = pairing("-sam1 in.sam -pe_type 0 -not_unique_pair 1 -o out_ -log log");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("\nerror: too many alignment combinations for read x_F3 (" +
                              std::to_string(n) + " x " + std::to_string(n) + ")\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(path("out_NOT_UNIQUE_PAIR")));
  // Just below the bound the lines are written.
  n = 1;
  while ((n + 1) * (n + 1) <= vorn::kMaxGroupPairLines) ++n;
  write("in.sam", many_alignments(n));
  r = pairing("-sam1 in.sam -pe_type 0 -not_unique_pair 1 -o out_ -log log");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(path("out_NOT_UNIQUE_PAIR"));
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), 2 * n * n + 4);
}

// A very wide -range prints a bounded number of histogram rows and says so.
TEST_F(PairingProgram, WideRangeBoundsTheHistogramRows) {
  write("in.sam",
        std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("a_R3", 16, "chr1", 300));
  const int range_max = 100 * (vorn::kMaxHistogramRows * 5);
  ToolRun r = pairing("-sam1 in.sam -pe_type 0 -unique_pair 1 -range 0 " +
                      std::to_string(range_max) + " " + std::to_string(range_max) + " -log log");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(path("log"));
  size_t rows = 0;
  for (size_t at = log.find("\t|"); at != std::string::npos; at = log.find("\t|", at + 1)) ++rows;
  EXPECT_EQ(rows, static_cast<size_t>(vorn::kMaxHistogramRows) + 1);  // with the "Range" title row
  EXPECT_NE(log.find("  200 -   299\t||||||||||||||||||||||||||||||||||||||||| 1 paired-end\n"),
            std::string::npos);
  EXPECT_NE(log.find("warning: only the first " + std::to_string(vorn::kMaxHistogramRows) +
                     " ranges of the length distribution are shown (up to " +
                     std::to_string(100 * vorn::kMaxHistogramRows - 1) + ")\n\nGUI:G1:"),
            std::string::npos);
  const std::string gui = log.substr(log.find("GUI:G1:"));
  const std::string gui_line = gui.substr(0, gui.find('\n'));
  EXPECT_EQ(static_cast<size_t>(std::count(gui_line.begin(), gui_line.end(), ' ')),
            2u * vorn::kMaxHistogramRows);
}

TEST_F(PairingProgram, UsageAndHelp) {
  ToolRun r = pairing("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("vorn_pairing v2.11 - 15/09/2011\n\n", 0), 0u);
  EXPECT_NE(
      r.err.find("-discarded_pair             (int)         (1) save or (0) don't save file \n"),
      std::string::npos);
  r = pairing("-o -help");  // the value of -o is met again as -help
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("vorn_pairing v2.11", 0), 0u);
}

// A -ref file that cannot be opened ends the run with its message and a
// failing status.
TEST_F(PairingProgram, MissingReferenceEndsTheRun) {
  write("in.sam",
        std::string(kHeader) + sam("a_F3", 0, "chr1", 100) + sam("a_R3", 16, "chr1", 300));
  ToolRun r = pairing("-sam1 in.sam -unique_pair 1 -ref missing.fa -o out_");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.fa file not found\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out_UNIQUE_PAIR")));
}

// Two runs with different settings in one process: each writes the class
// files and statistics that the program writes alone with the same options.
TEST_F(PairingProgram, TwoRunsInOneProcessKeepTheirOwnSettings) {
  generate("--pairs 3000 --seed 7 --out both.sam");
  const std::string runs[] = {
      "-pe_type 0 -range 0 300 5000 -unique_pair 1 -discarded_pair 1 -cpu 3",
      "-pe_type 2 -range 100 2000 100000 -default_output -cpu 1 -block 500"};
  auto in_process = [&](const std::string& options, const std::string& prefix) {
    std::vector<std::string> words = {TOOLKIT_BIN_DIR "/vorn", "-program", "pairing", "-sam1",
                                      path("both.sam")};
    std::istringstream in(options + " -o " + path(prefix) + " -log " + path(prefix + "log"));
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = vorn::pairing_main(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return status;
  };
  ASSERT_EQ(in_process(runs[0], "a_"), 0);
  ASSERT_EQ(in_process(runs[1], "b_"), 0);
  // The statistics and the length distribution carry no timing.
  auto statistics = [](const std::string& log) { return log.substr(log.find("\nStatistics:")); };
  EXPECT_NE(statistics(read_file(path("a_log"))), statistics(read_file(path("b_log"))));
  const char* prefixes[] = {"a_", "b_"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(runs[i]);
    ToolRun r = pairing("-sam1 both.sam " + runs[i] + " -o alone_ -log alone_log");
    ASSERT_EQ(r.status, 0) << r.err;
    int files = 0;
    for (int c = 0; c < vorn::kPairClassCount; ++c) {
      const std::string name = vorn::pair_class_name(c);
      ASSERT_EQ(fs::exists(path(prefixes[i] + name)), fs::exists(path("alone_" + name))) << name;
      if (!fs::exists(path("alone_" + name))) continue;
      ++files;
      EXPECT_EQ(read_file(path(prefixes[i] + name)), read_file(path("alone_" + name))) << name;
      fs::remove(path("alone_" + name));
    }
    EXPECT_GE(files, 2);
    EXPECT_EQ(statistics(read_file(path(std::string(prefixes[i]) + "log"))),
              statistics(read_file(path("alone_log"))));
  }
}

// n pairs of ends 301 bases apart on chr1, then `singles` ends without a
// mate.
std::string pairs_and_singles(int n, int singles) {
  std::string text = kHeader;
  // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
  for (int i = 0; i < n; ++i) {
    const std::string name = std::string("p").append(std::to_string(i));
    text += sam(name + "_F3", 0, "chr1", 100 + i);
    text += sam(name + "_R3", 16, "chr1", 400 + i);
  }
  for (int i = 0; i < singles; ++i)
    text += sam(std::string("s").append(std::to_string(i)).append("_F3"), 0, "chr1", 900);
  return text;
}

// An output that is a pipe whose reader reads a little and leaves: the
// run ends with its message and status 1 instead of waiting for a reader
// that will never come back (the deadline only stops a hang). A class file
// of 1500 pairs and a log with 10,000 histogram rows are both more than a
// pipe holds.
TEST_F(PairingProgram, OutputPipeWhoseReaderLeavesEndsTheRun) {
  write("in.sam", pairs_and_singles(1500, 0));
  struct Case {
    const char* pipe;
    const char* options;
  } cases[] = {
      {"pipe_UNIQUE_PAIR", "-o pipe_ -log log"},
      {"pipe", "-range 0 1000000 1000000 -o out_ -log pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(::mkfifo(path(c.pipe).c_str(), 0600), 0);
    const toolkit_test::RunResult r = toolkit_test::run_shell(
        std::string("(timeout 60 head -c 100 ") + c.pipe +
            " > got 2> /dev/null &) ; timeout 60 " TOOLKIT_BIN_DIR
            "/vorn -program pairing -sam1 in.sam -pe_type 0 -unique_pair 1 " +
            c.options,
        dir_.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(
        r.err.ends_with(std::string("error: can't write file ") + c.pipe + " (Broken pipe)\n"))
        << r.err;
    EXPECT_EQ(read_file(path("got")).size(), 100u);
    EXPECT_TRUE(fs::is_fifo(path(c.pipe)));
    EXPECT_FALSE(fs::exists(path("out_UNIQUE_PAIR")));
    fs::remove(path(c.pipe));
  }
}

// A read that fails part-way through an input is no end of it. The read
// fails at each read of the SAM inputs and of the -ref file in turn, in
// both input layouts and with -append: the run either ends with a message
// naming the file and the reason and status 1, having removed the class and
// header files it made and kept what an appended class file held, or, where
// the read did not matter, writes what a clean run writes.
TEST_F(PairingProgram, ReadErrorInAnInputEndsTheRun) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  // More than one read buffer per input, so that reads fail inside lines too.
  std::string first = kHeader, second = kHeader;
  for (int i = 0; i < 150; ++i) {
    const std::string name = std::string("p").append(std::to_string(i));
    first += sam(name + "_F3", 0, "chr1", 100 + i);
    second += sam(name + "_R3", 16, "chr1", 400 + i);
  }
  first += sam("s_F3", 0, "chr2", 50);  // a single end
  write("f3.sam", first);
  write("r3.sam", second);
  write("both.sam", first + second.substr(std::string(kHeader).size()));
  write("ref.fa",
        ">chr1 first\n" + std::string(60, 'A') + "\n" + std::string(60, 'C') + "\n>chr2\nACGT\n");
  const std::vector<std::string> classes = {"k_UNIQUE_PAIR", "k_UNIQUE_SINGLE", "k_HEADER"};
  struct Layout {
    std::vector<std::string> inputs;
    bool append;
    std::vector<std::string> files;  // the inputs the run reads
  };
  const Layout layouts[] = {
      {{"-sam1", "f3.sam", "-sam2", "r3.sam"}, false, {"f3.sam", "r3.sam", "ref.fa"}},
      {{"-sam1", "both.sam"}, false, {"both.sam", "ref.fa"}},
      {{"-sam1", "f3.sam", "-sam2", "r3.sam"}, true, {"f3.sam", "r3.sam", "ref.fa"}},
  };
  for (const Layout& layout : layouts) {
    std::vector<std::string> args = {TOOLKIT_BIN_DIR "/vorn", "-program", "pairing"};
    args.insert(args.end(), layout.inputs.begin(), layout.inputs.end());
    for (const char* word : {"-ref", "ref.fa", "-pe_type", "0", "-default_output", "-no_header",
                             "-o", "k_", "-log", "run.log"})
      args.push_back(word);
    if (layout.append) args.push_back("-append");
    auto prepare = [&] {
      for (const std::string& name : classes) fs::remove(path(name));
      fs::remove(path("run.log"));
      if (layout.append) write("k_UNIQUE_PAIR", "old\n");
    };
    auto statistics = [&] {
      const std::string log = read_file(path("run.log"));
      const size_t at = log.find("\nStatistics:");
      return at == std::string::npos ? log : log.substr(at);
    };
    prepare();
    const toolkit_test::RunResult clean = toolkit_test::run_program(args, dir_.string());
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::map<std::string, std::string> clean_files;
    for (const std::string& name : classes) clean_files[name] = read_file(path(name));
    const std::string clean_statistics = statistics();
    ASSERT_GT(clean_files["k_UNIQUE_PAIR"].size(), 150 * 100u);
    for (const std::string& file : layout.files) {
      const int reads = toolkit_test::reads_of_file(args, file, dir_.string());
      ASSERT_GE(reads, 2) << file;
      int failed = 0;
      for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE(args[3] + (layout.append ? " -append, " : ", ") + file + ", read " +
                     std::to_string(n) + " of " + std::to_string(reads));
        prepare();
        const toolkit_test::RunResult r =
            toolkit_test::run_with_read_error(args, file, n, dir_.string());
        ASSERT_NE(r.status, -1) << "ended by a signal";
        if (r.status == 0) {
          EXPECT_EQ(r.out, clean.out);
          for (const std::string& name : classes)
            EXPECT_EQ(read_file(path(name)), clean_files[name]) << name;
          EXPECT_EQ(statistics(), clean_statistics);
          continue;
        }
        ++failed;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("error: can't read file " + file + " (Input/output error)\n"))
            << r.err;
        EXPECT_EQ(fs::exists(path("k_UNIQUE_PAIR")), layout.append);
        if (layout.append) {
          EXPECT_EQ(read_file(path("k_UNIQUE_PAIR")), "old\n");
        }
        EXPECT_FALSE(fs::exists(path("k_UNIQUE_SINGLE")));
        EXPECT_FALSE(fs::exists(path("k_HEADER")));
      }
      // The first read of every file brings its text.
      EXPECT_GE(failed, 1) << file;
    }
  }
}

// The lines of the first input are copied into blocks with pread(), which
// the table above leaves alone: a failed pread ends the run the same way.
TEST_F(PairingProgram, FailedLineCopyOfTheFirstInputEndsTheRun) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const toolkit_test::LeakCheckOff leak_check_off;
  write("in.sam", pairs_and_singles(20, 2));
  write("f3.sam", std::string(kHeader) + sam("p1_F3", 0, "chr1", 100));
  write("r3.sam", std::string(kHeader) + sam("p1_R3", 16, "chr1", 400));
  const std::pair<const char*, std::string> cases[] = {{"-sam1 in.sam", "in.sam"},
                                                       {"-sam1 f3.sam -sam2 r3.sam", "f3.sam"}};
  for (const auto& [layout, first] : cases) {
    SCOPED_TRACE(layout);
    // The first pread() of the first input fails.
    std::istringstream words("strace -f -qq -o /dev/null -P " + first +
                             " -e trace=pread64 -e inject=pread64:error=EIO:when=1 " +
                             TOOLKIT_BIN_DIR "/vorn -program pairing " + layout +
                             " -pe_type 0 -default_output -o k_");
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    const toolkit_test::RunResult r = toolkit_test::run_program(args, dir_.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("error: can't read file " + first + " (Input/output error)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(path("k_UNIQUE_PAIR")));
    EXPECT_FALSE(fs::exists(path("k_UNIQUE_SINGLE")));
  }
}

// A failed -append run leaves the class files it appended to as they were
// before it: a class file that fails every write (a private device node)
// ends the run, during the run (many singles) or when the files are closed
// (two singles), and the existing UNIQUE_PAIR keeps its old bytes.
TEST_F(PairingProgram, FailedAppendRunCutsTheFilesItAppendedToBack) {
  if (::mknod(path("UNIQUE_SINGLE").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "a device node needs root";
  for (int singles : {300, 2}) {
    SCOPED_TRACE(singles);
    write("in.sam", pairs_and_singles(600, singles));
    write("UNIQUE_PAIR", "old line\n");
    ToolRun r = pairing("-sam1 in.sam -pe_type 0 -default_output -append -o ./ -no_header");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.ends_with("error: can't write file ./UNIQUE_SINGLE (No space left on device)\n"))
        << r.err;
    EXPECT_EQ(read_file(path("UNIQUE_PAIR")), "old line\n");
    EXPECT_FALSE(fs::exists(path("HEADER")));
  }
  // A complete -append run keeps what it added.
  fs::remove(path("UNIQUE_SINGLE"));
  ASSERT_EQ(pairing("-sam1 in.sam -pe_type 0 -default_output -append").status, 0);
  const std::string text = read_file(path("UNIQUE_PAIR"));
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 2 * 600);
}

// A log that cannot be written fails the run: its statistics and histogram
// are lost otherwise. The class file the run created goes with it.
TEST_F(PairingProgram, LogThatCannotBeWrittenFailsTheRun) {
  if (::mknod(path("full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "a device node needs root";
  write("in.sam", pairs_and_singles(10, 0));
  ToolRun r = pairing("-sam1 in.sam -pe_type 0 -unique_pair 1 -o out_ -log full");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("error: can't write file full (No space left on device)\n")) << r.err;
  EXPECT_FALSE(fs::exists(path("out_UNIQUE_PAIR")));
}

// Every numeric option takes one whole number of its range; anything else
// ends the run before an output is opened, and a refused command line
// leaves an existing log and class file alone.
TEST_F(PairingProgram, RefusedValuesLeaveExistingOutputsAlone) {
  write("in.sam", pairs_and_singles(10, 2));
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"-range abc def ghi", "error: wrong -range value abc !!\n"},
      {"-range 0 5x 100", "error: wrong -range value 5x !!\n"},
      {"-range 0 100 99999999999", "error: wrong -range value 99999999999 !!\n"},
      {"-range 0 100 -1", "error: -range distances must not be negative !\n"},
      {"-range 500 100 1000",
       "error: the -range maximum distance must not be below the minimum !\n"},
      {"-block abc", "error: wrong -block value abc !!\n"},
      {"-block -5", "error: wrong -block value -5 !!\n"},
      {"-block -stdout", "error: wrong -block value -stdout !!\n"},
      {"-cpu two", "error: wrong -cpu value two !!\n"},
      {"-cpu 4x", "error: wrong -cpu value 4x !!\n"},
      {"-cpu 200", "error: -cpu takes a number of threads from 1 to 128 !\n"},
      {"-pe_type one", "error: wrong -pe_type value one !!\n"},
      {"-lib_type 1.0", "error: wrong -lib_type value 1.0 !!\n"},
      {"-not_unique_pair yes", "error: wrong -not_unique_pair value yes !!\n"},
      {"-discarded_pair 4294967297", "error: wrong -discarded_pair value 4294967297 !!\n"},
      {"-bogus", "Parameter -bogus not recognized !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    write("keep.log", "old log\n");
    write("k_UNIQUE_PAIR", "old pair\n");
    ToolRun r =
        pairing(std::string("-sam1 in.sam -unique_pair 1 -o k_ -log keep.log ") + c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(path("keep.log")), "old log\n");
    EXPECT_EQ(read_file(path("k_UNIQUE_PAIR")), "old pair\n");
  }
  // No class selected: refused before the log is opened.
  ToolRun r = pairing("-sam1 in.sam -log keep.log");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\n\nError: please select the pairing output or add -default_output parameter for "
            "default sets\n\n");
  EXPECT_EQ(read_file(path("keep.log")), "old log\n");
  // Values of the options' ranges stay accepted.
  const char* const good[] = {
      "-block 0",   "-block 5000000000", "-range 0 0 0", "-range 150 450 1000", "-cpu 128",
      "-pe_type 2", "-pe_type 7",        "-lib_type 0",  "-unique_single 2"};
  for (const char* options : good) {
    SCOPED_TRACE(options);
    r = pairing(std::string("-sam1 in.sam -unique_pair 1 -o g_ -log g.log ") + options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(path("g.log")).ends_with("\nGUI:END\n\n"));
  }
}

}  // namespace

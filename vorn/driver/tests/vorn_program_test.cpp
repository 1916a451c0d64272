// The built vorn program, run as a subprocess.
#include <gtest/gtest.h>
#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using toolkit_test::read_file;

using Outcome = toolkit_test::RunResult;

// Runs vorn with `arguments` (shell words) in a scratch directory.
class VornProgram : public ::testing::Test {
 protected:
  Outcome run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // ref.fa of 5000 bases and reads.fq of `count` reads of 50 bases cut from
  // it.
  void generate_reads(int count) {
    const std::string tools = "python3 " + std::string(TOOLKIT_SOURCE_DIR) + "/tools/gen_data.py";
    const std::string generate = "cd '" + dir_ + "' && " + tools +
                                 " reference --length 5000 --seed 1 --out ref.fa && " + tools +
                                 " reads --reference ref.fa --count " + std::to_string(count) +
                                 " --length 50 --seed 3 --out reads.fq";
    ASSERT_EQ(std::system(generate.c_str()), 0);
  }
  // Makes the FIFO "pipe" afresh; returns the shell words that start its
  // reader, which takes the first 100 bytes and leaves.
  std::string pipe_whose_reader_leaves() {
    ::unlink(path("pipe").c_str());
    EXPECT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    return "head -c 100 pipe >/dev/null & ";
  }
  // Runs the shell line `command` after `reader` (shell words that start a
  // reader in the background), its output and errors into stdout.txt and
  // stderr.txt; the exit status as the shell gives it ("1\n").
  std::string status_of(const std::string& reader, const std::string& command) {
    const toolkit_test::RunResult ended = toolkit_test::run_shell(
        reader + command + " >stdout.txt 2>stderr.txt; echo $? >status.txt; wait", dir_);
    EXPECT_EQ(ended.status, 0);
    return read_file(path("status.txt"));
  }

  toolkit_test::ScratchDir scratch_{"vorn_program"};
  std::string dir_ = scratch_.dir();
};

TEST_F(VornProgram, NoArgumentPrintsTheUsage) {
  Outcome outcome = run("");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  std::string expected =
      read_file(std::string(TOOLKIT_SOURCE_DIR) + "/vorn/driver/tests/usage_expected.txt");
  EXPECT_EQ(outcome.err, expected);

  // The banner, the example and the sections.
  EXPECT_EQ(outcome.err.rfind("Version 2.11 - may 2013\n\nexample: vorn -fid 90 -csfastq "
                              "file.fastq -d chr3.fa -sam -p 1111111001111111\n",
                              0),
            0u);
  std::string dashes(82, '-');
  for (const char* title : {"PROGRAMS SELECTION", "READS FILE SETTING", "CLEANING SEQUENCING DATA",
                            "REFERENCE FASTA FILE AS INPUT", "REFERENCE DATABASE SETTING",
                            "PARAMETERS THAT COULD AFFECT MAPPING", "OUTPUT PARAMETERS:",
                            "MAIN SETTING", "SPLICED ALIGNMENT", "NGS BISULFITE MAPPING"}) {
    EXPECT_NE(outcome.err.find(dashes + "\n" + title + "\n" + dashes + "\n"), std::string::npos)
        << title;
  }
  for (const char* with_default : {"[-fid] <int>               : minimum percent identity [90]",
                                   "[-overlap] <int>           : largest overlap of the two "
                                   "parts [8]",
                                   "[-i_score] <float>         : minimum intron score [2]"}) {
    EXPECT_NE(outcome.err.find(with_default), std::string::npos) << with_default;
  }
}

TEST_F(VornProgram, HelpPrintsTheSameUsage) {
  Outcome bare = run("");
  Outcome help = run("-help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, bare.err);
}

TEST_F(VornProgram, LogFileHoldsTheRunningHeaderWithoutThePassword) {
  generate_reads(20);
  const std::string warning =
      "warning: (about -no_pst_auto) VORN will not produce PST. Expecially using gap "
      "alignment could be a time problem.\n"
      "         Alternatively you can use -pst parameter\n";
  const std::string bin = std::string(TOOLKIT_BIN_DIR) + "/vorn";
  Outcome outcome =
      run("-no_pst_auto -log run.log -password s3cret -fid 80 -d ref.fa -fastq reads.fq");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Written before -log was met: on the standard error stream.
  EXPECT_EQ(outcome.err.rfind(warning, 0), 0u) << outcome.err;
  std::string log = read_file(path("run.log"));
  EXPECT_EQ(log.rfind("RUNNING:\n\n" + bin +
                          " -no_pst_auto -log run.log -password **** -fid 80 -d ref.fa -fastq "
                          "reads.fq \n\n",
                      0),
            0u)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);

  // A refused line (no reads) opens no log: the header goes with the
  // refusal to the standard error stream, the password hidden there too.
  outcome = run("-no_pst_auto -log refused.log -password s3cret -fid 80");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, warning + "RUNNING:\n\n" + bin +
                             " -no_pst_auto -log refused.log -password **** -fid 80 \n\n"
                             "fasta file or csfasta file for queries ?\n");
  EXPECT_NE(access(path("refused.log").c_str(), F_OK), 0);
}

TEST_F(VornProgram, FailedRunRemovesTheResultsFileItCreated) {
  Outcome outcome = run("-o results.sam -sam");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(access(path("results.sam").c_str(), F_OK), 0);
  EXPECT_EQ(outcome.out, "");
}

// A reads file cut inside its last record ends the run with status 1 after
// three blocks were mapped: the SAM file the run created is removed rather
// than left looking complete, while a FIFO named by -o stays.
TEST_F(VornProgram, TruncatedReadsLeaveNoResultsFile) {
  const std::string generate =
      "cd '" + dir_ + "' && python3 " + std::string(TOOLKIT_SOURCE_DIR) +
      "/tools/gen_data.py reference --length 20000 --seed 1 --out ref.fa && python3 " +
      std::string(TOOLKIT_SOURCE_DIR) +
      "/tools/gen_data.py reads --reference ref.fa --count 2000 --length 50 --seed 3 "
      "--out whole.fq";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const std::string whole = read_file(path("whole.fq"));
  std::ofstream(path("cut.fq")) << whole.substr(0, whole.size() - 30);
  const std::string options =
      "-d ref.fa -fastq cut.fq -sam -no_quality_check -max_seed_hits 100 "
      "-max_best_hits 10 -block 500 ";
  Outcome cut = run(options + "-o results.sam -not_aligned");
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_NE(access(path("results.sam").c_str(), F_OK), 0);
  // Nor do the temporary read files or the not-aligned reads stay.
  const std::string listing = "cd '" + dir_ + "' && ls > listing.txt";
  ASSERT_EQ(std::system(listing.c_str()), 0);
  EXPECT_EQ(read_file(path("listing.txt")),
            "cut.fq\nlisting.txt\nref.fa\nstderr.txt\nstdout.txt\nwhole.fq\n");
  Outcome complete =
      run("-d ref.fa -fastq whole.fq -sam -no_quality_check -block 500 -o results.sam");
  EXPECT_EQ(complete.status, 0) << complete.err;
  EXPECT_NE(read_file(path("results.sam")).find("\tchr"), std::string::npos);

  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // Held open at both ends: the run's SAM lines wait in the pipe (a few
  // reads only, well under its capacity).
  const int held = ::open(path("pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  std::ofstream(path("few.fq")) << whole.substr(0, whole.find("\n@", 2000) + 20);
  Outcome piped = run("-d ref.fa -fastq few.fq -sam -no_quality_check -o pipe");
  ::close(held);
  EXPECT_EQ(piped.status, 1) << piped.err;
  struct stat st {};
  ASSERT_EQ(::lstat(path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(VornProgram, RefusedLineLeavesEveryFileAsItWas) {
  const std::string reference = ">chr1\nACGTACGTACGTACGTACGT\n";
  for (const char* name : {"ref.fa", "log.txt", "info.txt"}) {
    std::ofstream(path(name)) << reference;
  }
  Outcome outcome = run("-no_pst_auto -d ref.fa -o ref.fa -log log.txt -info_read info.txt -bogus");
  EXPECT_EQ(outcome.status, 1);
  for (const char* name : {"ref.fa", "log.txt", "info.txt"}) {
    EXPECT_EQ(read_file(path(name)), reference) << name;
  }
  // The messages of the line reach the standard error stream in order.
  EXPECT_EQ(outcome.err,
            "warning: (about -no_pst_auto) VORN will not produce PST. Expecially using gap "
            "alignment could be a time problem.\n"
            "         Alternatively you can use -pst parameter\n"
            "Parameter -bogus not recognized !\n");
}

// A line refused for its options, for an input that is not there (or
// cannot be read as a database), for a folder given as an input file, or
// for a read set that the read-set check refuses (an empty reads file, no
// read the loaders keep, a FASTA file given as FASTQ) leaves the results,
// the log and the -info_read file it names byte for byte as they were and
// creates no focus-check file: every such check runs before any output is
// opened, with or without the quality check. The messages are those of the
// run, in the same order, on the standard error stream: the "RUNNING:"
// header, what the run wrote before the check (the PST tables, "Loading
// database ....", the reads skipped as too short) and the refusal; a
// weight matrix is read with the options, before the header.
TEST_F(VornProgram, RefusedLineLeavesTheFilesItNamesAsTheyWere) {
  generate_reads(50);
  ASSERT_EQ(run("-d ref.fa -D small.bin -query_size 60").status, 0);
  ASSERT_TRUE(std::filesystem::create_directory(path("folder")));
  toolkit_test::write_file(path("empty.fq"), "");
  toolkit_test::write_file(path("reads.fa"), ">r1\nACGTTGCAAGGCTTACGATCCGATTAGCA\n");
  std::string short_reads;
  for (const char* name : {"s1", "s2", "s3"})
    short_reads += std::string("@") + name + "\nACGTACGTAC\n+\nIIIIIIIIII\n";
  toolkit_test::write_file(path("short.fq"), short_reads);
  // A record whose qualities stop short, after two sound reads.
  const std::string reads = read_file(path("reads.fq"));
  const std::size_t third = reads.find("\n@r3\n") + 1;
  toolkit_test::write_file(
      path("damaged.fq"),
      reads.substr(0, third) + "@bad\nACGTACGTACGTACGTACGTACGT\n+\nIII\n" + reads.substr(third));
  const std::string pst = "PST processing ( 1 cores used )\nPST 4 DIM: 65536 ...\n";
  const std::string too_short =
      "s1 is too short ! (10 bases)\ns2 is too short ! (10 bases)\ns3 is too short ! (10 bases)\n";
  const std::string no_read = "Fatal error: input format file problem !\n";
  const std::string splicing = "\n\nSPLICING SETTINGS:\n\n";
  struct Case {
    std::string arguments;
    std::string before;  // what the log gets between the header and the message
    std::string message;
    bool header = true;  // false: refused before the "RUNNING:" header
  };
  const Case cases[] = {
      {"-d ref.fa -fastq reads.fq -gff", "",
       "error: -gff writes spliced hits only: use it with -spliced, or choose -sam or the text "
       "output !\n"},
      {"-d ref.fa -fastq reads.fq -bisulfite -spliced default", "",
       "error: -spliced does not map bisulfite reads: a -bisulfite -spliced run would write no "
       "alignment !\n"},
      {"-server -fastq reads.fq", "", "error: -server needs a reference to index (-d) !\n"},
      {"-d ref.fa -fastq reads.fq -spliced rna -fle 5 -overlap 8", "",
       "Warning: -overlap setting conflits with -fle parameter.\nplease sets -overlap <= to "
       "-fle\n\n"},
      {"-d ref.fa -fastq missing.fq", "", "error: can't open reads file missing.fq !\n"},
      {"-d ref.fa -sam", "", "fasta file or csfasta file for queries ?\n"},
      {"-d ref.fa -fastq reads.fq -qual missing.qual", "",
       "warning: can't open quality csfasta file missing.qual !\n"},
      {"-d ref.fa -fastq reads.fq -pst missing.pst 5", "", "PST file  not found\n"},
      {"-d missing.fa -fastq reads.fq", pst,
       "error: can't open database fasta file missing.fa !\n"},
      {"-d missing.fa -D new.bin", pst, "error: can't open database fasta file missing.fa !\n"},
      {"-R missing.bin -fastq reads.fq", pst, "can't open missing.bin file for reading !\n"},
      {"-R small.bin -fastq reads.fq", pst + "Loading database ....\n",
       "error: database file small.bin was built with 72-byte separators; these settings need "
       "1012 (lower -query_size or -gap_band, or build the database again) !\n"},
      {"-d ref.fa -fastq empty.fq", "", no_read},
      {"-d ref.fa -fastq empty.fq -no_quality_check", "", no_read},
      {"-R small.bin -query_size 60 -fastq empty.fq", "", no_read},
      {"-d ref.fa -fastq short.fq", too_short, no_read},
      {"-d ref.fa -fastq reads.fa", "",
       "error: FASTQ file not coherent !!!\n\nRead: >r1\nSequ.:\nQual.:"},
      {"-d ref.fa -fastq damaged.fq", "",
       "error: FASTQ file not coherent !!!\n\nRead: bad\nSequ.:ACGTACGTACGTACGTACGTACGT\nQual.:III"},
      {"-d ref.fa -csfasta reads.fa -qual empty.fq", "",
       "error: no quality record for read r1 in the quality file !\n"},
      {"-d ref.fa -fastq folder", "", "error: can't read reads file folder (Is a directory) !\n"},
      {"-d ref.fa -fastq folder -no_quality_check", "",
       "error: can't read reads file folder (Is a directory) !\n"},
      {"-d ref.fa -csfastq folder", "", "error: can't read reads file folder (Is a directory) !\n"},
      {"-d ref.fa -fasta folder", "", "error: can't read reads file folder (Is a directory) !\n"},
      {"-d ref.fa -csfasta reads.fa -qual folder", "",
       "error: can't read quality csfasta file folder (Is a directory) !\n"},
      {"-d folder -fastq reads.fq", pst,
       "error: can't read database fasta file folder (Is a directory) !\n"},
      {"-d folder -D new.bin", pst,
       "error: can't read database fasta file folder (Is a directory) !\n"},
      {"-server -d folder", pst,
       "error: can't read database fasta file folder (Is a directory) !\n"},
      // A cleaning run prints the read-set report before it opens the adaptors.
      {"-d folder -fastq reads.fq -cleaned_ends 10", "",
       "error: can't read database fasta file folder (Is a directory) !\n", false},
      {"-R folder -fastq reads.fq", pst,
       "error: can't read database file folder (Is a directory) !\n"},
      {"-d ref.fa -fastq reads.fq -pst folder 5", "",
       "error: can't read PST file folder (Is a directory) !\n"},
      {"-d ref.fa -fastq reads.fq -spliced matrix folder", "",
       splicing + "error: can't read weight matrix file folder (Is a directory) !\n", false},
      {"-d ref.fa -fastq reads.fq -spliced learning2 folder", "",
       splicing + "error: can't read weight matrix file folder (Is a directory) !\n", false},
  };
  const std::string outputs = " -o results.sam -log run.log -info_read info.txt -focus_check fc.fq";
  const std::string bin = std::string(TOOLKIT_BIN_DIR) + "/vorn";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const char* name : {"results.sam", "run.log", "info.txt"})
      toolkit_test::write_file(path(name), std::string("earlier ") + name + "\n");
    Outcome outcome = run(c.arguments + outputs);
    EXPECT_EQ(outcome.status, 1);
    const std::string header = "RUNNING:\n\n" + bin + " " + c.arguments + outputs + " \n\n";
    EXPECT_TRUE(outcome.err.ends_with((c.header ? header : "") + c.before + c.message))
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
    for (const char* name : {"results.sam", "run.log", "info.txt"})
      EXPECT_EQ(read_file(path(name)), std::string("earlier ") + name + "\n") << name;
    for (const char* name : {"fc.fq", "new.bin"}) EXPECT_NE(access(path(name).c_str(), F_OK), 0);
  }
}

// Damaged reads are found before any output is opened: the files of an
// earlier run keep their bytes. A run that fails after it has opened its
// outputs removes the files it created or emptied, so that nothing half
// written passes for a result, but never a link it wrote through.
TEST_F(VornProgram, FailedRunRemovesOnlyTheFilesItWrote) {
  generate_reads(300);
  const std::string whole = read_file(path("reads.fq"));
  toolkit_test::write_file(path("cut.fq"), whole.substr(0, whole.size() - 30));
  for (const char* name : {"results.sam", "info.txt"})
    toolkit_test::write_file(path(name), "earlier\n");
  Outcome outcome =
      run("-d ref.fa -fastq cut.fq -sam -no_quality_check -o results.sam -info_read info.txt "
          "-focus_check fc.fq");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("error: FASTQ file not coherent !!!"), std::string::npos)
      << outcome.err;
  for (const char* name : {"results.sam", "info.txt"})
    EXPECT_EQ(read_file(path(name)), "earlier\n") << name;
  EXPECT_NE(access(path("fc.fq").c_str(), F_OK), 0);

  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
  ASSERT_EQ(::symlink("/dev/full", path("full").c_str()), 0);
  outcome =
      run("-d ref.fa -fastq reads.fq -sam -no_quality_check -o full -info_read info.txt "
          "-focus_check fc.fq");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("error: the results could not be written completely !"),
            std::string::npos)
      << outcome.err;
  for (const char* name : {"info.txt", "fc.fq"})
    EXPECT_NE(access(path(name).c_str(), F_OK), 0) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(path("full")));
}

TEST_F(VornProgram, HelpKeepsTheMessagesBeforeItAndOpensNoFile) {
  Outcome outcome = run("-no_pst_auto -o out.sam -help");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err.rfind("warning: (about -no_pst_auto)", 0), 0u);
  EXPECT_NE(outcome.err.find("Version 2.11 - may 2013"), std::string::npos);
  EXPECT_NE(access(path("out.sam").c_str(), F_OK), 0);
}

TEST_F(VornProgram, PasswordIsNeverEchoed) {
  Outcome outcome = run("-password=s3cret");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Parameter -password**** not recognized !\n");
  outcome = run("-password s3cret -passwordXs3cret");
  EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos) << outcome.err;
}

TEST_F(VornProgram, FatalErrorsFailTheProcess) {
  const std::pair<const char*, const char*> cases[] = {
      {"-cpu 65", "The number of threads is limited to 64\n"},
      {"-unknown", "Parameter -unknown not recognized !\n"},
      {"-program genotype x.sam -ref ref.fa", "error: Parameter -ref not recognized !\n"},
  };
  for (const auto& [arguments, message] : cases) {
    Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 1) << arguments;
    EXPECT_EQ(outcome.err, message) << arguments;
  }
}

// A pipe named by -o or -log whose reader leaves after 100 bytes: the
// run's next write to it fails, and the run ends with status 1 and a
// message instead of waiting for good or being killed by SIGPIPE. Two words
// of 100000 digits, which the chain ignores, put 200 kB into the "RUNNING:"
// header of the log and into the "@PG" line of the results: more than a
// pipe holds.
TEST_F(VornProgram, PipeWhoseReaderLeavesEndsTheRun) {
  generate_reads(50);
  const std::string run_line = "filler=$(printf '%0100000d' 0); timeout 60 " +
                               std::string(TOOLKIT_BIN_DIR) +
                               "/vorn -d ref.fa -fastq reads.fq -sam -no_quality_check "
                               "$filler $filler ";
  // The same run into regular files succeeds.
  ASSERT_EQ(status_of("", run_line + "-o out.sam -log run.log"), "0\n");
  EXPECT_GT(read_file(path("out.sam")).size(), 200000u);
  EXPECT_GT(read_file(path("run.log")).size(), 200000u);
  const std::pair<const char*, const char*> cases[] = {
      {"-o", "error: the results could not be written completely !\n"},
      {"-log", "error: can't write file pipe\n"},
  };
  for (const auto& [option, message] : cases) {
    SCOPED_TRACE(option);
    // 141 would be a run ended by SIGPIPE; 124 one still waiting when the
    // deadline came.
    EXPECT_EQ(status_of(pipe_whose_reader_leaves(), run_line + option + " pipe"), "1\n");
    const std::string err = read_file(path("stderr.txt"));
    EXPECT_TRUE(err.ends_with(message)) << err;
  }
}

// The reads kept for -not_aligned, -aligned or -info_read wait in temporary
// read files while the run maps. Results into a pipe whose reader leaves
// end the run at the block whose results could not be written (the log
// shows no statistics), with status 1 and a message, and the temporary
// read files and the run's other outputs removed.
TEST_F(VornProgram, ResultsPipeWhoseReaderLeavesRemovesTheTemporaryReadFiles) {
  generate_reads(3000);
  // Each block of 1000 reads writes about 150 kB of SAM lines: more than a
  // pipe holds.
  const std::string run_line = "timeout 60 " + std::string(TOOLKIT_BIN_DIR) +
                               "/vorn -d ref.fa -fastq reads.fq -sam -no_quality_check "
                               "-block 1000 -log run.log -o pipe ";
  const std::pair<const char*, const char*> cases[] = {
      {"-not_aligned", "reads.fq.NA.fastq"},
      {"-aligned", "reads.fq.A.fastq"},
      {"-info_read info.txt", "info.txt"},
  };
  for (const auto& [option, kept_reads] : cases) {
    SCOPED_TRACE(option);
    EXPECT_EQ(status_of(pipe_whose_reader_leaves(), run_line + option), "1\n");
    const std::string err = read_file(path("stderr.txt"));
    EXPECT_TRUE(err.ends_with("error: the results could not be written completely !\n")) << err;
    const std::string log = read_file(path("run.log"));
    EXPECT_NE(log.find("RUNNING:"), std::string::npos) << log;
    EXPECT_EQ(log.find("STATISTICS:"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(path(kept_reads)));
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    EXPECT_TRUE(std::filesystem::is_fifo(path("pipe")));
  }
}

// A run ended by SIGINT, SIGTERM or SIGHUP removes the temporary read files
// it made and ends by the signal (the shell's 128 + its number): the
// signal comes once the block's reads are kept, as its results are written,
// or as the not-aligned reads file is opened. The signal is sent by strace
// when the program makes that call.
TEST_F(VornProgram, InterruptedRunRemovesItsTemporaryReadFiles) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  generate_reads(100);
  const std::string line = std::string(TOOLKIT_BIN_DIR) +
                           "/vorn -d ref.fa -fastq reads.fq -sam -no_quality_check -tmp_path _kept "
                           "-o out.sam -not_aligned ";
  // Where strace sends the signal, which, and its number.
  const struct Case {
    const char* point;
    const char* name;
    int number;
  } cases[] = {
      {"-P out.sam -e trace=write -e inject=write:signal=%s:when=1", "INT", 2},
      {"-P reads.fq.NA.fastq -e trace=openat -e inject=openat:signal=%s", "TERM", 15},
      {"-P out.sam -e trace=write -e inject=write:signal=%s:when=1", "HUP", 1},
  };
  for (const Case& c : cases) {
    std::string tracing = c.point;
    tracing.replace(tracing.find("%s"), 2, c.name);
    SCOPED_TRACE(tracing);
    // strace finds a file's writes by its full name, which a file that is
    // there already gives it.
    toolkit_test::write_file(path("out.sam"), "");
    const toolkit_test::RunResult ended = toolkit_test::run_shell(
        "strace -f -qq -o /dev/null " + tracing + " " + line + ">stdout.txt 2>stderr.txt", dir_);
    EXPECT_EQ(ended.status, 128 + c.number) << read_file(path("stderr.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// A number that is not one whole number (or decimal number) inside the
// option's range ends the run with status 1 before any file is opened: the
// -o and -log files that were there stay as they were.
TEST_F(VornProgram, BadNumbersAreRefusedBeforeAnyFileIsOpened) {
  const std::pair<const char*, const char*> cases[] = {
      {"-fid 999999999999", "error: -fid must be from 0 to 100 !\n"},
      {"-fid abc", "error: -fid value abc is not a whole number !\n"},
      {"-fid 101", "error: -fid must be from 0 to 100 !\n"},
      {"-fid 85abc", "error: -fid value 85abc is not a whole number !\n"},
      {"-fid 8.5", "error: -fid value 8.5 is not a whole number !\n"},
      {"-fid ''", "error: -fid value  is not a whole number !\n"},
      {"-fid ' 80'", "error: -fid value  80 is not a whole number !\n"},
      {"-cpu abc", "error: -cpu value abc is not a whole number !\n"},
      {"-cpu 4x", "error: -cpu value 4x is not a whole number !\n"},
      {"-cpu 999999999999", "The number of threads is limited to 64\n"},
      {"-cpu 99999999999999999999",
       "error: -cpu value 99999999999999999999 is not a whole number !\n"},
      {"-check_block 0x10", "error: -check_block value 0x10 is not a whole number !\n"},
      {"-auto_seeds_limit -1", "error: -auto_seeds_limit must be from 0 to 2147483647 !\n"},
      {"-max_combinations 1e3", "error: -max_combinations value 1e3 is not a whole number !\n"},
      {"-combinations_offset -2", "error: -combinations_offset must be from 0 to 2147483647 !\n"},
      {"-seeds_step 0", "error: -seeds_step must be from 1 to 2147483647 !\n"},
      {"-logo abc", "error: -logo value abc is not a whole number !\n"},
      {"-reads_confirming_SP -1", "error: -reads_confirming_SP must be from 0 to 2147483647 !\n"},
      {"-sites_confirming_IC nan", "error: -sites_confirming_IC value nan is not a number !\n"},
      {"-sites_confirming_IC 1e999", "error: -sites_confirming_IC value 1e999 is not a number !\n"},
      {"-spliced_hits -3", "error: -spliced_hits must be from 0 to 2147483647 !\n"},
      {"-trans 2147483648", "error: -trans must be from -2147483648 to 2147483647 !\n"},
      {"-i_score abc", "error: -i_score value abc is not a number !\n"},
      {"-i_score 1e39", "error: -i_score must be from -3.40282e+38 to 3.40282e+38 !\n"},
      {"-sensitivity 1..5", "error: -sensitivity value 1..5 is not a number !\n"},
      {"-e -0.5", "error: -e must be from 0 to 3.40282e+38 !\n"},
      {"-e 0x10", "error: -e value 0x10 is not a number !\n"},
      {"-e 1e", "error: -e value 1e is not a number !\n"},
      {"-i_score 0x1p-3", "error: -i_score value 0x1p-3 is not a number !\n"},
      {"-i_score -inf", "error: -i_score value -inf is not a number !\n"},
      {"-sensitivity 0X1", "error: -sensitivity value 0X1 is not a number !\n"},
      {"-sensitivity 1.2.3", "error: -sensitivity value 1.2.3 is not a number !\n"},
      {"-sites_confirming_IC +0x10", "error: -sites_confirming_IC value +0x10 is not a number !\n"},
      {"-sites_confirming_IC .", "error: -sites_confirming_IC value . is not a number !\n"},
      {"-anchor -1", "error: -anchor must be from 0 to 2147483647 !\n"},
      {"-Ns_percent 101", "error: -Ns_percent must be from 0 to 100 !\n"},
      {"-report -1", "error: -report must be from 0 to 4294967295 !\n"},
      {"-report 4294967296", "error: -report must be from 0 to 4294967295 !\n"},
      {"-overlap x", "error: -overlap value x is not a whole number !\n"},
      {"-max_distance -1", "error: -max_distance must be from 0 to 2147483647 !\n"},
      {"-tolerance 3x", "error: -tolerance value 3x is not a whole number !\n"},
      {"-percent_anchor 101", "error: -percent_anchor must be from 0 to 100 !\n"},
      {"-percent_tolerance -1", "error: -percent_tolerance must be from 0 to 100 !\n"},
      {"-trim 0 15", "error: -trim must be from 1 to 2147483647 !\n"},
      {"-trim 10 -15", "error: -trim must be from 0 to 2147483647 !\n"},
      {"-trim 10 q", "error: -trim value q is not a whole number !\n"},
      {"-max_trim_len -1", "error: -max_trim_len must be from 0 to 4294967295 !\n"},
      {"-trim_mode one", "error: -trim_mode value one is not a whole number !\n"},
      {"-cleaned_ends x", "error: -cleaned_ends value x is not a whole number !\n"},
      {"-cleaned_3end 99999999999", "error: -cleaned_3end must be from 0 to 2147483647 !\n"},
      {"-cleaned_5end 1.5", "error: -cleaned_5end value 1.5 is not a whole number !\n"},
      {"-cleaned_end abc", "error: -cleaned_end value abc is not a whole number !\n"},
      {"-flc x", "error: -flc value x is not a whole number !\n"},
      {"-pst t.pst x", "error: -pst value x is not a whole number !\n"},
      {"-pst_word_range a 5", "error: -pst_word_range value a is not a whole number !\n"},
      {"-pst_word_range 3 b", "error: -pst_word_range value b is not a whole number !\n"},
      {"-fle x", "error: -fle value x is not a whole number !\n"},
      {"-trim_avg x", "error: -trim_avg value x is not a whole number !\n"},
      {"-block 1e5", "error: -block value 1e5 is not a whole number !\n"},
      {"-gap 4294967296", "error: -gap must be from -2147483648 to 4294967295 !\n"},
      {"-gap x", "error: -gap value x is not a whole number !\n"},
      {"-cs_error -1", "error: -cs_error must be from 0 to 4294967295 !\n"},
      {"-cs_check x", "error: -cs_check value x is not a whole number !\n"},
      {"-match x", "error: -match value x is not a whole number !\n"},
      {"-match 4294967296", "error: -match must be from -2147483648 to 4294967295 !\n"},
      {"-S x", "error: -S value x is not a whole number !\n"},
      {"-max_best_hits x", "error: -max_best_hits value x is not a whole number !\n"},
      {"-max_seed_hits 99999999999", "error: -max_seed_hits must be from 1 to 2000000000 !\n"},
      {"-query_size x", "error: -query_size value x is not a whole number !\n"},
      {"-g x", "error: -g value x is not a whole number !\n"},
      {"-ext_limit x", "error: -ext_limit value x is not a whole number !\n"},
      {"-int_limit 1x", "error: -int_limit value 1x is not a whole number !\n"},
      {"-diag x", "error: -diag value x is not a whole number !\n"},
      {"-open_gap x", "error: -open_gap value x is not a whole number !\n"},
      {"-spliced 178 x",
       "\n\nSPLICING SETTINGS:\n\nerror: -spliced value x is not a whole number !\n"},
      {"-spliced x 10",
       "\n\nSPLICING SETTINGS:\n\nerror: -spliced value x is not a whole number !\n"},
      {"-spliced learning1 x",
       "\n\nSPLICING SETTINGS:\n\nerror: -spliced learning1 value x is not a whole number !\n"},
  };
  const std::string kept = "kept\n";
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    toolkit_test::write_file(path("out.sam"), kept);
    toolkit_test::write_file(path("run.log"), kept);
    Outcome outcome =
        run(std::string("-o out.sam -log run.log -d ref.fa -fastq r.fq ") + arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, message);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_file(path("out.sam")), kept);
    EXPECT_EQ(read_file(path("run.log")), kept);
  }
}

// Two outputs of a run naming one file (by the same name, another name, a
// link or a name the run derives) would cut each other's lines: the line is
// refused before any file is opened and the file keeps its bytes. Apart,
// named twice by one option, or sharing a device, they run.
TEST_F(VornProgram, OutputsNamingOneFileAreRefused) {
  generate_reads(200);
  ASSERT_EQ(::symlink("one.sam", path("link.log").c_str()), 0);
  const std::string map = "-d ref.fa -fastq reads.fq -sam ";
  struct Case {
    const char* outputs;
    const char* kept;  // the file that holds "kept" before the run
    const char* message;
  };
  const Case cases[] = {
      {"-o one.sam -log one.sam", "one.sam", "error: output file one.sam is named twice !\n"},
      {"-o one.sam -focus_check one.sam", "one.sam",
       "error: output file one.sam is named twice !\n"},
      {"-o one.sam -info_read ./one.sam", "one.sam",
       "error: output files one.sam and ./one.sam are one file !\n"},
      {"-o one.sam -log link.log", "one.sam",
       "error: output files one.sam and link.log are one file !\n"},
      {"-log link.log -not_aligned -na_file one.sam", "one.sam",
       "error: output files link.log and one.sam are one file !\n"},
      {"-o reads.fq.NA.fastq -not_aligned", "reads.fq.NA.fastq",
       "error: output file reads.fq.NA.fastq is named twice !\n"},
      {"-aligned -a_file one.fq -not_aligned -na_file one.fq", "one.fq",
       "error: output file one.fq is named twice !\n"},
      {"-D one.db -info_read one.db", "one.db", "error: output file one.db is named twice !\n"},
      {"-spliced default -o SPLICING_SITE.info3", "SPLICING_SITE.info3",
       "error: output file SPLICING_SITE.info3 is named twice !\n"},
      {"-spliced learning1 2 -log WEIGHT_MATRIX.1", "WEIGHT_MATRIX.1",
       "error: output file WEIGHT_MATRIX.1 is named twice !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs);
    toolkit_test::write_file(path(c.kept), "kept\n");
    Outcome outcome = run(map + c.outputs);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.ends_with(c.message)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(read_file(path(c.kept)), "kept\n");
  }

  Outcome outcome = run(map + "-o apart.sam -log apart.log -focus_check apart.fq -not_aligned");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Focus-check records take the place of the SAM lines.
  EXPECT_EQ(read_file(path("apart.sam")).rfind("@HD\tVN:1.0\tSO:unsorted\n", 0), 0u);
  EXPECT_NE(read_file(path("apart.fq")).find(" *[chr1 "), std::string::npos);
  EXPECT_NE(read_file(path("apart.log")).find("\nGUI:END\n"), std::string::npos);
  outcome = run(map + "-o again.sam -o again.sam");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(read_file(path("again.sam")).find("\tchr"), std::string::npos);
  outcome = run(map + "-o /dev/null -log /dev/null -info_read /dev/null");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Bisulfite workers run no spliced search: the run is refused instead of
// ending as a success without a single alignment.
TEST_F(VornProgram, BisulfiteSplicedRunIsRefused) {
  Outcome outcome = run("-bisulfite -spliced default -d ref.fa -fastq reads.fq");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(
      outcome.err.find(
          "error: -spliced does not map bisulfite reads: a -bisulfite -spliced run would write "
          "no alignment !\n"),
      std::string::npos)
      << outcome.err;
}

// Every file the mapper reads, each with a small run that reads it: the
// reference (of a mapping run, of a -D run and the adaptors of a cleaning
// run), the reads in each of their forms with the colour-space .qual file,
// the reads of a run whose quality check reads its blocks again (more than
// the stream's buffer, so that each pass reads the file anew), the -R
// database, the -pst table and the -spliced weight matrix.
struct ReadErrorCase {
  const char* label;
  const char* file;       // the input whose reads fail, one at a time
  const char* kind;       // how the message names the file
  const char* arguments;  // the run
  const char* result;     // the file the run writes
};

// A case's name in gtest's messages.
void PrintTo(const ReadErrorCase& c, std::ostream* out) { *out << c.label; }

class VornReadError : public VornProgram, public ::testing::WithParamInterface<ReadErrorCase> {
 protected:
  // The inputs the run names, made from ref.fa and reads.fq of
  // generate_reads.
  void make_inputs(const std::string& arguments) {
    const std::string tools =
        "cd '" + dir_ + "' && python3 " + std::string(TOOLKIT_SOURCE_DIR) + "/tools/gen_data.py ";
    auto uses = [&arguments](const char* name) {
      return arguments.find(name) != std::string::npos;
    };
    generate_reads(40);
    if (uses("reads.fa")) {
      std::istringstream fastq(read_file(path("reads.fq")));
      std::string fasta;
      for (std::string name, bases, plus, qualities;
           std::getline(fastq, name) && std::getline(fastq, bases) && std::getline(fastq, plus) &&
           std::getline(fastq, qualities);)
        fasta.append(">").append(name, 1).append("\n").append(bases).append("\n");
      toolkit_test::write_file(path("reads.fa"), fasta);
    }
    if (uses("reads.cs")) {
      ASSERT_EQ(std::system((tools + "reads --reference ref.fa --count 40 --length 50 --seed 4 "
                                     "--format csfasta --qual reads.qual --out reads.csfasta")
                                .c_str()),
                0);
      // The same reads as colour-space FASTQ: the primer base and the
      // colours, and a quality character for each (0 for the primer).
      std::istringstream colours(read_file(path("reads.csfasta")));
      std::istringstream values(read_file(path("reads.qual")));
      std::string fastq;
      for (std::string name, text, quality_name, quality;
           std::getline(colours, name) && std::getline(colours, text) &&
           std::getline(values, quality_name) && std::getline(values, quality);) {
        std::istringstream numbers(quality);
        std::string characters = "!";
        for (int value; numbers >> value;) characters.push_back(static_cast<char>(33 + value));
        fastq.append("@").append(name, 1).append("\n").append(text).append("\n+\n");
        fastq.append(characters).append("\n");
      }
      toolkit_test::write_file(path("reads.csfastq"), fastq);
    }
    if (uses("long.fq")) {
      // 4000 reads with long names: more than the reads stream's buffer of
      // 1 MiB.
      ASSERT_EQ(std::system((tools + "reads --reference ref.fa --count 4000 --length 50 --seed 5 "
                                     "--out long.fq")
                                .c_str()),
                0);
      std::istringstream fastq(read_file(path("long.fq")));
      std::string padded;
      for (std::string line; std::getline(fastq, line);) {
        padded.append(line);
        if (line.starts_with('@')) padded.append(" ").append(250, 'x');
        padded.append("\n");
      }
      toolkit_test::write_file(path("long.fq"), padded);
    }
    if (uses("adaptors.fa")) {
      ASSERT_EQ(std::system((tools + "adaptor-reads --count 40 --length 60 --seed 5 "
                                     "--adaptors-out adaptors.fa --out adaptor_reads.fq "
                                     "--truth adaptor_truth.tsv")
                                .c_str()),
                0);
    }
    if (uses("small.db")) {
      ASSERT_EQ(run("-d ref.fa -D small.db").status, 0);
    }
    if (uses("table.pst")) {
      std::string table(4096, '\0');  // the table of 3-base words
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i * 7 % 13);
      toolkit_test::write_file(path("table.pst"), table);
    }
    if (uses("weights.bin")) {
      std::string weights;  // a score for each of the 256 intron codes
      for (int code = 0; code < 256; ++code) {
        const float score = code % 5 == 0 ? 3.0f : 0.5f;
        weights.append(reinterpret_cast<const char*>(&score), sizeof score);
      }
      toolkit_test::write_file(path("weights.bin"), weights);
    }
  }
};

// A read error at any read of the file, one read at a time: the run ends
// with status 1 and the message that names the file and the reason, and
// leaves no result file behind; or the failed read was one that does not
// matter (the stream's look at the end of the file, which it makes again),
// and the run writes the same result as without the error. Never status 0
// with a result cut short or a file taken as empty, never a signal.
TEST_P(VornReadError, EndsTheRunOrChangesNothing) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const ReadErrorCase& c = GetParam();
  make_inputs(c.arguments);
  std::vector<std::string> args = {std::string(TOOLKIT_BIN_DIR) + "/vorn"};
  std::istringstream words(c.arguments);
  for (std::string word; words >> word;) args.push_back(word);
  const toolkit_test::RunResult clean = toolkit_test::run_program(args, dir_);
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string expected = read_file(path(c.result));
  const int reads = toolkit_test::reads_of_file(args, c.file, dir_);
  ASSERT_GT(reads, 0);
  const std::string message =
      std::string("error: can't read ") + c.kind + " " + c.file + " (Input/output error) !\n";
  int failed = 0;
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    std::filesystem::remove(path(c.result));
    const toolkit_test::RunResult outcome =
        toolkit_test::run_with_read_error(args, c.file, n, dir_);
    if (outcome.status == 0) {
      EXPECT_EQ(read_file(path(c.result)), expected);
      continue;
    }
    ++failed;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.ends_with(message)) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(path(c.result)));
  }
  // The last read of the file matters in every one of these runs.
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VornReadError,
    ::testing::Values(
        ReadErrorCase{"Reference", "ref.fa", "database fasta file",
                      "-d ref.fa -fastq reads.fq -sam -o out.sam", "out.sam"},
        ReadErrorCase{"ReferenceOfADatabase", "ref.fa", "database fasta file",
                      "-d ref.fa -D new.db", "new.db"},
        ReadErrorCase{"AdaptorsOfACleaningRun", "adaptors.fa", "database fasta file",
                      "-d adaptors.fa -fastq adaptor_reads.fq -cleaned_ends 10 -o out.fq",
                      "out.fq"},
        ReadErrorCase{"Fastq", "reads.fq", "reads file",
                      "-d ref.fa -fastq reads.fq -sam -o out.sam", "out.sam"},
        ReadErrorCase{"FastqWithoutQualityCheck", "reads.fq", "reads file",
                      "-d ref.fa -fastq reads.fq -sam -no_quality_check -o out.sam", "out.sam"},
        ReadErrorCase{"FastqReadAgainByTheQualityCheck", "long.fq", "reads file",
                      "-d ref.fa -fastq long.fq -sam -check_block 1000 -o out.sam", "out.sam"},
        ReadErrorCase{"Fasta", "reads.fa", "reads file",
                      "-d ref.fa -fasta reads.fa -sam -o out.sam", "out.sam"},
        ReadErrorCase{"ColourFasta", "reads.csfasta", "reads file",
                      "-d ref.fa -csfasta reads.csfasta -qual reads.qual -sam -o out.sam",
                      "out.sam"},
        ReadErrorCase{"ColourQualities", "reads.qual", "quality csfasta file",
                      "-d ref.fa -csfasta reads.csfasta -qual reads.qual -sam -o out.sam",
                      "out.sam"},
        ReadErrorCase{"ColourFastq", "reads.csfastq", "reads file",
                      "-d ref.fa -csfastq reads.csfastq -sam -o out.sam", "out.sam"},
        ReadErrorCase{"Database", "small.db", "database file",
                      "-R small.db -fastq reads.fq -sam -o out.sam", "out.sam"},
        ReadErrorCase{"PstTable", "table.pst", "PST file",
                      "-d ref.fa -fastq reads.fq -sam -pst table.pst 5 -o out.sam", "out.sam"},
        ReadErrorCase{"WeightMatrix", "weights.bin", "weight matrix file",
                      "-d ref.fa -fastq reads.fq -spliced matrix weights.bin -o out.txt",
                      "out.txt"}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return info.param.label; });

}  // namespace

// Inputs that cannot be read, as the built program meets them: a failed
// read of a reference (FASTA, 2bit, or a file of a reference folder), of
// the reads, of the qualities, of the preference file or of the alignments
// that the census reads again ends the run with one message that names the
// file and the reason, and a failing status, whatever the thread count; it
// is never taken for the end of the file. A folder given where a file is
// read is refused before any output is made.
//
// The tracer that fails a read counts the reads of each thread apart, and
// tulk reads every reference on its main thread before a worker reads it,
// so a table over the reads of a run fails the main thread's reads; the
// workers' reads are failed through a small program that scans a reference
// with the streams advanced by worker threads (stream_probe.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

using toolkit_test::read_file;
using toolkit_test::RunResult;
using toolkit_test::write_file;
using tulktest::Scratch;

namespace {

namespace fs = std::filesystem;

// Every entry below dir (relative to it) with its kind and a file's bytes;
// "(none)" when dir does not exist.
std::string snapshot(const std::string& dir) {
  if (!fs::exists(dir)) return "(none)";
  std::vector<std::string> lines;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(entry.path(), dir).string();
    if (entry.is_regular_file())
      line += ": " + read_file(entry.path().string());
    else if (entry.is_directory())
      line += "/";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += line + "\n";
  return listing;
}

std::string tulkFailure(const std::string& path, const std::string& reason) {
  return "\n[-- Error --] Failed to read \"" + path + "\": " + reason + ".\n\n";
}

// The reads of file that each thread of a run makes, the main thread's
// first: the tracer counts each thread's reads apart, so the n-th read
// fails in every thread that makes n reads, and nowhere beyond the most.
std::vector<int> readsByThread(const std::vector<std::string>& words, const std::string& file,
                               const std::string& dir) {
  const std::string log = dir + "/reads.trace";
  std::vector<std::string> line = {"strace", "-f", "-qq", "-o",         log,
                                   "-P",     file, "-e",  "trace=read", "--"};
  line.insert(line.end(), words.begin(), words.end());
  toolkit_test::run_program(line, dir);
  std::istringstream text(read_file(log));
  fs::remove(log);
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (std::string entry; std::getline(text, entry);) {
    if (entry.find("read(") == std::string::npos || entry.find("resumed>") != std::string::npos)
      continue;
    const std::string pid = entry.substr(0, entry.find(' '));
    if (counts[pid]++ == 0) order.push_back(pid);
  }
  std::vector<int> reads;
  for (const std::string& pid : order) reads.push_back(counts[pid]);
  return reads;
}

int most(const std::vector<int>& counts) {
  return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
}

// Bases from a fixed linear congruential sequence.
std::string randomBases(size_t n, uint32_t seed) {
  std::string bases(n, 'A');
  for (char& b : bases) {
    seed = seed * 1664525u + 1013904223u;
    b = "ACGT"[seed >> 30];
  }
  return bases;
}

std::string reverseComplement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& b : out) b = b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : 'A';
  return out;
}

// count reads of length colours from the reference, every other one from
// its reverse strand, as csfasta (primer T) and quality files.
void writeReads(const Scratch& s, const std::string& reference, int count, int length) {
  std::string reads, qualities;
  uint32_t seed = 7;
  for (int r = 0; r < count; ++r) {
    seed = seed * 1664525u + 1013904223u;
    const size_t at = (seed >> 8) % (reference.size() - static_cast<size_t>(length));
    std::string bases = reference.substr(at, static_cast<size_t>(length));
    if (r % 2) bases = reverseComplement(bases);
    std::string colours = "T";
    char previous = 'T';
    for (char b : bases) {
      auto code = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
      colours += static_cast<char>('0' + (code(previous) ^ code(b)));
      previous = b;
    }
    reads += ">r" + std::to_string(r + 1) + "\n" + colours + "\n";
    qualities += ">r" + std::to_string(r + 1) + "\n";
    for (int k = 0; k < length; ++k)
      qualities += std::to_string(10 + (k * 7 + r) % 26) + (k + 1 < length ? " " : "\n");
  }
  s.write("reads.csfasta", reads);
  s.write("reads.qual", qualities);
}

// Forty reads of 50 colours from a reference of 3,000 bases; the reference
// also as a 2bit file of six contigs, and as a folder of two FASTA files.
struct SmallRun {
  Scratch scratch{"tulk_read_errors"};

  SmallRun() {
    const std::string bases = randomBases(3000, 61);
    std::string fasta = ">chr1\n";
    for (size_t k = 0; k < bases.size(); k += 60) fasta += bases.substr(k, 60) + "\n";
    scratch.write("ref.fa", fasta);
    writeReads(scratch, bases, 40, 50);
    std::vector<std::pair<std::string, std::string>> contigs;
    for (size_t k = 0; k < 6; ++k)
      contigs.push_back({"chr" + std::to_string(k + 1), bases.substr(k * 500, 500)});
    tulktest::writeTwoBit(scratch.path("ref.2bit"), contigs);
    fs::create_directories(scratch.path("refs"));
    scratch.write("refs/a.fa", ">first\n" + bases.substr(0, 1500) + "\n");
    scratch.write("refs/b.fa", ">second\n" + bases.substr(1500) + "\n");
  }
  std::string dir() const { return scratch.dir(); }
  std::string path(const std::string& rel) const { return scratch.path(rel); }
};

// What a run is given and which of its files fails.
struct Input {
  const char* label;
  std::vector<std::string> args;  // after the program's name and -p
  const char* file;               // the file whose reads fail, below the scratch directory
  bool census = false;            // a census-only run over out/alignments.txt of a clean run
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {
      {"FastaReference", {"-r", "ref.fa", "-c", "reads.csfasta", "-q", "reads.qual"}, "ref.fa"},
      {"TwoBitReference",
       {"-r", "ref.2bit", "-c", "reads.csfasta", "-q", "reads.qual"},
       "ref.2bit"},
      {"FileOfAReferenceFolder",
       {"-r", "refs", "-c", "reads.csfasta", "-q", "reads.qual"},
       "refs/b.fa"},
      {"Reads", {"-r", "ref.fa", "-c", "reads.csfasta", "-q", "reads.qual"}, "reads.csfasta"},
      {"ReadsWithoutFilter",
       {"-r", "ref.fa", "-c", "reads.csfasta", "-q", "reads.qual", "-F", "n"},
       "reads.csfasta"},
      {"Qualities", {"-r", "ref.fa", "-c", "reads.csfasta", "-q", "reads.qual"}, "reads.qual"},
      {"PreferenceFile", {}, "tulk.pref"},
      {"CensusAlignments",
       {"-U", "-r", "ref.fa", "-c", "reads.csfasta"},
       "out/alignments.txt",
       true},
  };
  return list;
}

// The preference file of the PreferenceFile input: every file and a trim of
// 5 come from it, so that a run that lost some of its lines would differ.
std::string preferences(const std::string& threads) {
  const std::vector<std::string> values = {
      "15",         "ref.fa", "true",  "false", "reads.csfasta",
      "reads.qual", "5",      "true",  "0",     "out",
      "3",          "4",      "true",  "0",     "0",
      "64",         threads,  "1",     "1",     "0",
      "1",          "false",  "false", "false"};
  std::string text;
  for (size_t k = 0; k < values.size(); ++k)
    text += std::string(k == 0 ? "preference version    :" : "setting               :") +
            values[k] + "\n";
  return text;
}

struct Case {
  size_t input;
  const char* threads;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << inputs()[c.input].label << ", " << c.threads << " thread(s)";
}

class ReadErrorRun : public testing::TestWithParam<Case> {};

// Whether err is the report of a failed read of the file: tulk's own for
// the files it reads itself, seqlib's for a 2bit file.
bool namesTheFailedRead(const Input& input, const std::string& err, const SmallRun& run) {
  if (std::string(input.file) != "ref.2bit")
    return err == tulkFailure(input.file, "Input/output error");
  const std::string head = "Input/output error\nError reading ";
  const std::string tail = " bytes from " + fs::canonical(run.path(input.file)).string() + "\n";
  if (err == head + "the index of ref.2bit\n") return true;
  if (err.size() <= head.size() + tail.size() || err.compare(0, head.size(), head) != 0 ||
      err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string count = err.substr(head.size(), err.size() - head.size() - tail.size());
  return count.find_first_not_of("0123456789") == std::string::npos;
}

TEST_P(ReadErrorRun, AFailedReadEndsTheRunNamingTheFileOrChangesNothing) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const toolkit_test::LeakCheckOff leak_check_off;
  const Input& input = inputs()[GetParam().input];
  const std::string threads = GetParam().threads;
  SmallRun run;
  std::vector<std::string> words = {tulktest::tulkProgram(), "-p"};
  words.insert(words.end(), input.args.begin(), input.args.end());
  if (std::string(input.file) == "tulk.pref")
    run.scratch.write("tulk.pref", preferences(threads));
  else  // one sensitivity level: every level reads the reference alike
    words.insert(words.end(), {"-R", "64", "-T", threads, "-i", "n", "-d", "out"});
  const std::string out = run.path("out");
  std::string alignments;
  if (input.census) {
    const RunResult aligned =
        toolkit_test::run_program({tulktest::tulkProgram(), "-p", "-R", "64", "-r", "ref.fa", "-c",
                                   "reads.csfasta", "-q", "reads.qual", "-d", "out"},
                                  run.dir());
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    alignments = read_file(out + "/alignments.txt");
    ASSERT_FALSE(alignments.empty());
  }
  // Each run starts from the same state: no output folder, or one holding
  // only the alignments of the clean run.
  auto reset = [&] {
    fs::remove_all(out);
    if (!input.census) return;
    fs::create_directories(out);
    write_file(out + "/alignments.txt", alignments);
  };
  reset();
  const RunResult clean = toolkit_test::run_program(words, run.dir());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string cleanOutputs = snapshot(out);
  ASSERT_NE(cleanOutputs.find(input.census ? "census/" : "alignments.txt: r"), std::string::npos)
      << cleanOutputs;

  reset();
  const std::string file = fs::canonical(run.path(input.file)).string();
  const int reads = most(readsByThread(words, file, run.dir()));
  ASSERT_GT(reads, 0);
  int failed = 0;
  for (int n = 1; n <= reads; ++n) {
    reset();
    const RunResult result = toolkit_test::run_with_read_error(words, file, n, run.dir());
    ASSERT_NE(result.status, -1) << "read " << n << ": a signal ended the run\n" << result.err;
    if (result.status == 0) {
      EXPECT_EQ(snapshot(out), cleanOutputs) << "read " << n << " failed unnoticed";
      continue;
    }
    ++failed;
    EXPECT_EQ(result.status, std::string(input.file) == "ref.2bit" ? 255 : 1) << "read " << n;
    EXPECT_TRUE(namesTheFailedRead(input, result.err, run)) << "read " << n << ": " << result.err;
  }
  EXPECT_GT(failed, 0) << reads << " reads";
}

std::vector<Case> cases() {
  std::vector<Case> list;
  for (size_t k = 0; k < inputs().size(); ++k)
    for (const char* threads : {"1", "4"})
      if (!inputs()[k].census || std::string(threads) == "1")  // the census has no workers
        list.push_back({k, threads});
  return list;
}

INSTANTIATE_TEST_SUITE_P(EachInput, ReadErrorRun, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(inputs()[info.param.input].label) + "_T" +
                                  info.param.threads;
                         });

// An earlier run's output folder (with its alignments unless told not to).
void writeEarlierOutput(const std::string& out, bool alignments = true) {
  fs::create_directories(out + "/stats");
  fs::create_directories(out + "/census/unique");
  write_file(out + "/warnings.log", "earlier warnings\n");
  write_file(out + "/stats/readsAligned.csv", "earlier counts\n");
  write_file(out + "/census/unique/earlier.txt", "earlier census\n");
  if (alignments) write_file(out + "/alignments.txt", "earlier alignments\n");
}

// A folder where the run reads a file: refused before any output is made,
// so an earlier run's output folder keeps every file as it was, and a
// missing one is not made.
TEST(FolderInput, AFolderGivenForAFileIsRefusedBeforeAnyOutput) {
  struct FolderCase {
    const char* label;
    const char* folder;  // made in the working folder
    std::vector<std::string> args;
    const char* work;  // the working folder, below the scratch directory
    bool census = false;
  };
  const std::vector<std::string> files = {"-r", "ref.fa",    "-c", "reads.csfasta",
                                          "-q", "reads.qual"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), files.begin(), files.end());
    return args;  // later options override the earlier ones
  };
  const std::vector<FolderCase> cases = {
      {"reads", "folder.csfasta", with({"-c", "folder.csfasta"}), ""},
      {"qualities", "folder.qual", with({"-q", "folder.qual"}), ""},
      {"reads in census mode", "folder.csfasta", with({"-U", "-c", "folder.csfasta"}), ""},
      {"preference file named by -f",
       "prefs",
       {"-f", "prefs", "-r", "ref.fa", "-c", "reads.csfasta", "-q", "reads.qual"},
       ""},
      {"tulk.pref",
       "tulk.pref",
       {"-r", "../ref.fa", "-c", "../reads.csfasta", "-q", "../reads.qual"},
       "work"},
      {"alignments in census mode", "out/alignments.txt", with({"-U"}), "", true},
  };
  SmallRun run;
  for (const FolderCase& c : cases) {
    for (const bool earlierRun : {false, true}) {
      if (c.census && !earlierRun) continue;  // the census reads an earlier run's folder
      const std::string work = run.path(c.work);
      fs::remove_all(run.path("work"));
      fs::create_directories(work);
      const std::string out = work + "/out";
      fs::remove_all(out);
      if (earlierRun) writeEarlierOutput(out, !c.census);
      fs::create_directories(work + "/" + c.folder);
      const std::string before = snapshot(out);
      std::vector<std::string> words = {tulktest::tulkProgram(), "-p"};
      words.insert(words.end(), c.args.begin(), c.args.end());
      words.insert(words.end(), {"-R", "64", "-d", "out"});
      const RunResult result = toolkit_test::run_program(words, work);
      const std::string what = std::string(c.label) + (earlierRun ? ", earlier run" : "");
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(result.err, tulkFailure(c.folder, "Is a directory")) << what;
      EXPECT_EQ(snapshot(out), before) << what;
      fs::remove_all(work + "/" + c.folder);
    }
  }
}

// An input that does not open, or a reference folder without reference
// files: refused with its reader's message before any output is made.
TEST(MissingInput, AnInputThatDoesNotOpenIsRefusedBeforeAnyOutput) {
  struct MissingCase {
    std::vector<std::string> args;  // override the run's files
    int status;
    std::string err;
  };
  auto box = [](const std::string& text) { return "\n[-- Error --] " + text + "\n\n"; };
  const std::vector<MissingCase> cases = {
      {{"-c", "nowhere.csfasta"}, 1, box("Failed to open nowhere.csfasta.")},
      {{"-q", "nowhere.qual"}, 1, box("Failed to open nowhere.qual.")},
      {{"-q", "nowhere.qual", "-F", "n"}, 1, box("Failed to open: nowhere.qual")},
      {{"-r", "nowhere.fa"}, 1, box("Chromosome file \"nowhere.fa\" not found.")},
      {{"-r", "nowhere.2bit"}, 255, "Can't open nowhere.2bit to read: No such file or directory\n"},
      {{"-r", "empty"}, 1, box("No reference files found in \"empty\".")},
      {{"-r", "refs", "-U", "-d", "nowhere"}, 1, box("Failed to open nowhere/alignments.txt")},
  };
  SmallRun run;
  fs::create_directories(run.path("empty"));
  const std::string out = run.path("out");
  for (const MissingCase& c : cases) {
    for (const bool earlierRun : {false, true}) {
      fs::remove_all(out);
      if (earlierRun) writeEarlierOutput(out);
      const std::string before = snapshot(out);
      std::vector<std::string> words = {
          tulktest::tulkProgram(), "-p", "-R",         "64", "-r", "ref.fa", "-c",
          "reads.csfasta",         "-q", "reads.qual", "-d", "out"};
      words.insert(words.end(), c.args.begin(), c.args.end());
      const RunResult result = toolkit_test::run_program(words, run.dir());
      const std::string what = c.args[1] + (earlierRun ? ", earlier run" : "");
      EXPECT_EQ(result.status, c.status) << what;
      EXPECT_EQ(result.err, c.err) << what;
      EXPECT_EQ(snapshot(out), before) << what;
    }
  }
}

// A reference folder whose listing fails part-way is no smaller catalogue:
// the run ends naming the folder, before any output is made when the first
// listing fails.
TEST(FolderInput, AReferenceFolderThatCannotBeListedEndsTheRun) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const toolkit_test::LeakCheckOff leak_check_off;
  SmallRun run;
  const std::vector<std::string> words = {
      tulktest::tulkProgram(), "-p", "-R",         "64", "-r", "refs", "-c",
      "reads.csfasta",         "-q", "reads.qual", "-d", "out"};
  const RunResult clean = toolkit_test::run_program(words, run.dir());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string cleanOutputs = snapshot(run.path("out"));
  const std::string folder = fs::canonical(run.path("refs")).string();
  int failed = 0;
  // The folder is listed twice (the output checks, the catalogue), each
  // listing in two calls or more.
  for (int n = 1; n <= 6; ++n) {
    fs::remove_all(run.path("out"));
    std::vector<std::string> line = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-P",
                                     folder,
                                     "-e",
                                     "trace=getdents64",
                                     "-e",
                                     "inject=getdents64:error=EIO:when=" + std::to_string(n),
                                     "--"};
    line.insert(line.end(), words.begin(), words.end());
    const RunResult result = toolkit_test::run_program(line, run.dir());
    ASSERT_NE(result.status, -1) << "listing call " << n;
    if (result.status == 0) {
      EXPECT_EQ(snapshot(run.path("out")), cleanOutputs) << "listing call " << n;
      continue;
    }
    ++failed;
    EXPECT_EQ(result.status, 1) << "listing call " << n;
    EXPECT_EQ(result.err, tulkFailure("refs", "Input/output error")) << "listing call " << n;
    if (n == 1) {
      EXPECT_EQ(snapshot(run.path("out")), "(none)");
    }
  }
  EXPECT_GE(failed, 2);
}

// The console of the menu: a failed read ends the run naming it, as the
// end of its input does with its own message; it is never taken for an
// answer or for the end of the input.
TEST(ConsoleInput, AFailedReadOfTheConsoleEndsTheRunNamingIt) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const toolkit_test::LeakCheckOff leak_check_off;
  SmallRun run;
  const std::string answers = run.scratch.write("answers", "b\n");
  const std::string command = "'" + tulktest::tulkProgram() +
                              "' -R 64 -r ref.fa -c reads.csfasta -q reads.qual -d out < answers";
  const RunResult clean = toolkit_test::run_shell("exec " + command, run.dir());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string cleanOutputs = snapshot(run.path("out"));
  int failed = 0;
  for (int n = 1; n <= 3; ++n) {
    fs::remove_all(run.path("out"));
    const RunResult result = toolkit_test::run_shell(
        "exec strace -f -qq -o /dev/null -P '" + fs::canonical(answers).string() +
            "' -e trace=read -e inject=read:error=EIO:when=" + std::to_string(n) + " " + command,
        run.dir());
    ASSERT_NE(result.status, -1) << "read " << n;
    if (result.status == 0) {
      EXPECT_EQ(snapshot(run.path("out")), cleanOutputs) << "read " << n;
      continue;
    }
    ++failed;
    EXPECT_EQ(result.status, 1) << "read " << n;
    EXPECT_EQ(result.err, tulkFailure("standard input", "Input/output error")) << "read " << n;
  }
  EXPECT_GT(failed, 0);
}

// The worker threads' reads of a reference: a failure ends the run once,
// with the report of the file and the reason, after the other workers have
// ended, and at least one read that only a worker makes fails so.
struct ProbeCase {
  const char* reference;
  unsigned workers;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.reference << ", " << c.workers << " worker(s)";
}

class WorkerReadError : public testing::TestWithParam<ProbeCase> {};

TEST_P(WorkerReadError, AFailedReadOnAWorkerEndsTheRunOnceNamingTheFile) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  const toolkit_test::LeakCheckOff leak_check_off;
  const ProbeCase& c = GetParam();
  Scratch scratch("tulk_worker_reads");
  // A FASTA file of some 40 kilobytes, so that a worker's stream reads it
  // in several pieces after the piece that its opening read on the main
  // thread; a 2bit file of sixteen contigs of 4 kilobytes each, whose
  // stream reads each contig anew.
  const std::string bases = randomBases(256000, 71);
  std::string fasta = ">one\n";
  for (size_t k = 0; k < 40000; k += 60) fasta += bases.substr(k, 60) + "\n";
  scratch.write("ref.fa", fasta);
  std::vector<std::pair<std::string, std::string>> contigs;
  for (size_t k = 0; k < 16; ++k)
    contigs.push_back({"chr" + std::to_string(k + 1), bases.substr(k * 16000, 16000)});
  tulktest::writeTwoBit(scratch.path("ref.2bit"), contigs);
  const std::vector<std::string> words = {TULK_STREAM_PROBE, c.reference, "30",
                                          std::to_string(c.workers)};
  const RunResult clean = toolkit_test::run_program(words, scratch.dir());
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_NE(clean.out.find(" windows, sum "), std::string::npos);
  const std::string file = fs::canonical(scratch.path(c.reference)).string();
  const bool twoBit = std::string(c.reference) == "ref.2bit";
  const std::vector<int> reads = readsByThread(words, file, scratch.dir());
  ASSERT_GT(reads.size(), 1u) << "the workers read nothing";
  int failed = 0, failedOnWorkersOnly = 0;
  for (int n = 1; n <= most(reads); ++n) {
    const RunResult result = toolkit_test::run_with_read_error(words, file, n, scratch.dir());
    ASSERT_NE(result.status, -1) << "read " << n << ": a signal ended the run\n" << result.err;
    if (result.status == 0) {
      EXPECT_EQ(result.out, clean.out) << "read " << n << " failed unnoticed";
      continue;
    }
    ++failed;
    if (n > reads[0]) ++failedOnWorkersOnly;
    if (twoBit) {
      EXPECT_EQ(result.status, 255) << "read " << n;
      EXPECT_EQ(result.err.rfind("Input/output error\nError reading ", 0), 0u)
          << "read " << n << ": " << result.err;
      EXPECT_NE(result.err.find(" from " + file + "\n"), std::string::npos)
          << "read " << n << ": " << result.err;
      EXPECT_EQ(result.err.find("Input/output error", 1), std::string::npos)
          << "read " << n << ", reported more than once: " << result.err;
    } else {
      EXPECT_EQ(result.status, 1) << "read " << n;
      EXPECT_EQ(result.err, tulkFailure(c.reference, "Input/output error")) << "read " << n;
    }
  }
  EXPECT_GT(failedOnWorkersOnly, 0)
      << failed << " runs failed; the main thread read " << reads[0] << " times";
}

INSTANTIATE_TEST_SUITE_P(EachReference, WorkerReadError,
                         testing::Values(ProbeCase{"ref.fa", 1}, ProbeCase{"ref.fa", 4},
                                         ProbeCase{"ref.2bit", 1}, ProbeCase{"ref.2bit", 4}),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                           return std::string(std::string(info.param.reference) == "ref.fa"
                                                  ? "Fasta"
                                                  : "TwoBit") +
                                  "_Workers" + std::to_string(info.param.workers);
                         });

}  // namespace

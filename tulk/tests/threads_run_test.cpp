// The thread count as the built program takes it: a worker's memory does not
// grow with the number of workers, the most threads a run may have write
// what one thread writes, a count the descriptors of the process cannot
// hold is refused before any output is made, and a damaged reference that
// the workers meet ends the run as it does with one thread. The memory is
// measured (the peak resident size of the run), never the time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.hpp"

using toolkit_test::read_file;
using tulktest::runIn;
using tulktest::RunResult;
using tulktest::Scratch;

namespace {

struct Measured {
  int status;  // -1 when a signal ended the program
  long peakKb;
};

// Runs the program in dir with its output and error output in files there,
// and gives its exit status and its peak resident size.
Measured runMeasured(const std::vector<std::string>& args, const std::string& dir,
                     const std::string& label) {
  const std::string out = dir + "/" + label + ".out", err = dir + "/" + label + ".err";
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 ||
        dup2(e, 2) < 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

uint32_t wordAt(const std::string& bytes, size_t at) {
  uint32_t word = 0;
  for (size_t k = 4; k-- > 0;) word = word << 8 | static_cast<unsigned char>(bytes.at(at + k));
  return word;
}

void setWordAt(std::string& bytes, size_t at, uint32_t word) {
  for (size_t k = 0; k < 4; ++k) bytes.at(at + k) = static_cast<char>(word >> (8 * k) & 0xff);
}

// Where a record of a 2bit file (written in this machine's byte order)
// keeps its parts.
struct TwoBitRecord {
  size_t size;        // the base count
  size_t nBlocks;     // the N-block count
  size_t maskBlocks;  // the mask-block count
  size_t packed;      // the first packed byte
};

TwoBitRecord twoBitRecord(const std::string& bytes, uint32_t record) {
  size_t at = 16;
  for (uint32_t r = 0; r < record; ++r) at += 1 + static_cast<unsigned char>(bytes.at(at)) + 4;
  const size_t start = wordAt(bytes, at + 1 + static_cast<unsigned char>(bytes.at(at)));
  const size_t nBlocks = start + 4;
  const size_t maskBlocks = nBlocks + 4 + 8 * size_t(wordAt(bytes, nBlocks));
  return {start, nBlocks, maskBlocks, maskBlocks + 4 + 8 * size_t(wordAt(bytes, maskBlocks)) + 4};
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Forty reads of 50 colours from a reference of 3,000 bases, generated in a
// scratch directory that also takes the runs' output.
struct SmallRun {
  Scratch scratch;
  std::string reference = "ref.fa";  // the reference the runs are given

  SmallRun() {
    const std::string gen = tulktest::generator(), d = scratch.dir();
    EXPECT_EQ(
        std::system((gen + " reference --length 3000 --seed 41 --out " + d + "/ref.fa " + "&& " +
                     gen + " reads --reference " + d + "/ref.fa --count 40" +
                     " --length 50 --seed 42 --format csfasta --both-strands --out " + d +
                     "/reads.csfasta --qual " + d + "/reads.qual --truth " + d + "/reads.truth")
                        .c_str()),
        0);
  }
  // The program's words for a run without the menu that writes into out.
  std::vector<std::string> args(const std::string& out, const std::string& threads,
                                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> words = {tulktest::tulkProgram(), "-p", "-R", "64", "-T", threads};
    words.insert(words.end(),
                 {"-r", reference, "-c", "reads.csfasta", "-q", "reads.qual", "-d", out});
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
  // Runs the program through the shell after the given limit command.
  RunResult runLimited(const std::string& limit, const std::vector<std::string>& words) const {
    std::string line = limit + " && exec";
    for (const std::string& w : words) line += " '" + w + "'";
    return runIn(scratch.dir(), line);
  }
  std::string file(const std::string& rel) const { return read_file(scratch.path(rel)); }
};

}  // namespace

TEST(ThreadCount, TheMostThreadsTakeMemoryByWorkerAndWriteTheOneThreadOutput) {
  SmallRun run;
  // One level that cuts every read into 21 parts, each with a table: any
  // list a worker held for every other worker would count 21 x 1024 x 1024
  // entries of some bytes each, hundreds of megabytes, where a worker's own
  // share of this small run (its thread, its reference stream and its keys)
  // takes some tens of kilobytes, some more in a sanitizer build.
  const std::vector<std::string> level = {"-i", "n", "-s", "20", "-t", "20"};
  const std::string dir = run.scratch.dir();
  const Measured one = runMeasured(run.args("one", "1", level), dir, "one");
  ASSERT_EQ(one.status, 0) << run.file("one.err");
  const Measured most = runMeasured(run.args("most", "1024", level), dir, "most");
  ASSERT_EQ(most.status, 0) << run.file("most.err");
  constexpr long kWorkerKb = 192;
  EXPECT_LE(most.peakKb, one.peakKb + 1024 * kWorkerKb)
      << "1 thread: " << one.peakKb << " kB, 1024 threads: " << most.peakKb << " kB";
  EXPECT_FALSE(run.file("one/alignments.txt").empty());
  for (const char* output : {"alignments.txt", "stats/readsAligned.csv", "stats/errorProfile.csv"})
    EXPECT_EQ(run.file(std::string("most/") + output), run.file(std::string("one/") + output))
        << output;
}

TEST(ThreadCount, ADescriptorLimitIsRaisedForTheWorkersOrTheCountRefused) {
  SmallRun run;
  ASSERT_EQ(run.runLimited("true", run.args("one", "1")).status, 0);
  // A soft limit below the workers' streams is raised up to the hard one.
  RunResult raised = run.runLimited("ulimit -S -n 64", run.args("raised", "100"));
  ASSERT_EQ(raised.status, 0) << raised.err;
  EXPECT_EQ(run.file("raised/alignments.txt"), run.file("one/alignments.txt"));
  // A hard limit of 64 holds 48 workers beside the run's own descriptors;
  // one of 16 or less holds none, whatever the count. Neither makes a
  // folder or a settings file.
  struct Refusal {
    const char* limit;
    const char* threads;
    std::string message;
  };
  auto tooLow = [](const std::string& limit) {
    return "The open-file limit (" + limit +
           ") is too low for any run: a run needs at least 17 descriptors.";
  };
  const std::vector<Refusal> refusals = {
      {"ulimit -n 64", "100", "Threads must be between 1 and 48 (100 given)."},
      {"ulimit -n 16", "1", tooLow("16")},
      {"ulimit -n 10", "1", tooLow("10")},
      {"ulimit -n 10", "4", tooLow("10")},
      {"ulimit -S -n 10 && ulimit -H -n 12", "100", tooLow("12")},
  };
  for (const Refusal& refusal : refusals) {
    RunResult refused = run.runLimited(refusal.limit, run.args("refused", refusal.threads));
    EXPECT_EQ(refused.status, 1) << refusal.limit << ", " << refusal.threads << " threads";
    EXPECT_EQ(refused.err, "\n[-- Error --] " + refusal.message + "\n\n")
        << refusal.limit << ", " << refusal.threads << " threads";
    EXPECT_FALSE(exists(run.scratch.path("refused"))) << refusal.limit;
    EXPECT_FALSE(exists(run.scratch.path("tulk.pref"))) << refusal.limit;
  }
  RunResult fits = run.runLimited("ulimit -n 64", run.args("fits", "48"));
  ASSERT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(run.file("fits/alignments.txt"), run.file("one/alignments.txt"));
}

TEST(ThreadCount, AWorkerMeetingADamagedReferenceEndsTheRunAsOneThreadDoes) {
  SmallRun run;
  // The reference as three contigs of 1,000 bases in a 2bit file; the
  // third holds an N block and a masked stretch, so that its record has a
  // block of each kind. The catalogue reads only the base counts, so the
  // damage below is met by the workers of the scan.
  std::string bases;
  for (const std::string& line : tulktest::readLines(run.scratch.path("ref.fa")))
    if (!line.empty() && line[0] != '>') bases += line;
  ASSERT_EQ(bases.size(), 3000u);
  std::string third = bases.substr(2000);
  third.replace(100, 4, "NNNN");
  for (size_t k = 500; k < 520; ++k) third[k] = static_cast<char>(std::tolower(third[k]));
  run.reference = "ref.2bit";
  const std::string twoBit = run.scratch.path(run.reference);
  tulktest::writeTwoBit(
      twoBit,
      {{"chr1", bases.substr(0, 1000)}, {"chr2", bases.substr(1000, 1000)}, {"chr3", third}});
  const std::string sound = read_file(twoBit);
  const TwoBitRecord record = twoBitRecord(sound, 2);
  ASSERT_EQ(wordAt(sound, record.size), 1000u);
  ASSERT_EQ(wordAt(sound, record.nBlocks), 1u);
  ASSERT_EQ(wordAt(sound, record.maskBlocks), 1u);
  const std::string tooManyBlocks =
      "chr3 in ref.2bit has 402653184 blocks in 1000 bases: the file is damaged\n";
  struct Damage {
    const char* what;
    std::string bytes;
    std::string message;  // what one thread writes to the error output
  };
  std::vector<Damage> damages = {
      {"N-block count", sound, tooManyBlocks},
      {"mask-block count", sound, tooManyBlocks},
      {"bases cut off", sound.substr(0, record.packed + 100), "End of file reading 250 bytes\n"}};
  setWordAt(damages[0].bytes, record.nBlocks, 0x18000000);
  setWordAt(damages[1].bytes, record.maskBlocks, 0x18000000);
  for (const Damage& damage : damages) {
    toolkit_test::write_file(twoBit, damage.bytes);
    for (const char* threads : {"1", "2", "4", "8", "8", "16"}) {
      const RunResult result = run.runLimited("true", run.args("out", threads));
      EXPECT_EQ(result.status, 255) << damage.what << ", " << threads << " threads";
      EXPECT_EQ(result.err, damage.message) << damage.what << ", " << threads << " threads";
    }
  }
}

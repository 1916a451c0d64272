// tulk run end to end on generated SOLiD reads with known truth: true
// positions, thread-count and node invariance, 2bit against FASTA, the
// census against the truth, census mode on a hand-made alignments file,
// and the run's messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

using toolkit_test::read_file;
using tulktest::readLines;
using tulktest::runIn;
using tulktest::RunResult;
using tulktest::Scratch;

namespace {

// Must equal the trim tulk applies when no -x is given: reads of 50 colours come out as the 47
// that the messages and the error profile show. readTruth and the census expectation both rely on
// it.
constexpr int kTrim = 3;

// Empty fields between two separators are kept, but one after the last separator is lost: "a\t\tb"
// gives three fields and "a\t" gives one. An empty line gives no fields at all, and the callers
// index the result without checking its size.
std::vector<std::string> split(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

// Reads a FASTA file's records (name = first word) for the 2bit copy.
std::vector<std::pair<std::string, std::string>> readFasta(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> records;
  for (const std::string& line : readLines(path)) {
    if (line.empty()) continue;
    // A sequence line is added to the latest record, so the file has to open with a '>' line;
    // back() on an empty vector is undefined.
    if (line[0] == '>')
      records.push_back({line.substr(1), ""});
    else
      records.back().second += line;
  }
  return records;
}

void writeTwoBitCopy(const std::string& fasta, const std::string& path) {
  tulktest::writeTwoBit(path, readFasta(fasta));
}

// Where a read truly belongs, in the coordinates of the alignments file, so that the two can be
// compared directly.
struct Truth {
  std::string chrom;
  long position;  // 0-based start of the matching window
  char strand;
};

std::map<std::string, Truth> readTruth(const std::string& path) {
  std::map<std::string, Truth> truth;
  for (const std::string& line : readLines(path)) {
    auto f = split(line);
    char strand = f[3][0];
    // The file counts from 1, the alignments from 0. On the reverse strand the trimmed colours lie
    // at the low end of the window, so its start moves up by kTrim: position 101 becomes 100 on
    // '+' and 103 on '-'. A repeated read name would keep only its last entry.
    truth[f[0]] = {f[1], std::stol(f[2]) - 1 + (strand == '-' ? kTrim : 0), strand};
  }
  return truth;
}

// Both are fractions of all reads in the truth. A read that was not placed counts in neither, so
// they need not add up to 1.
struct Accuracy {
  double atTruth, wrong;
};

// Contig numbers are those of the single reference file, named chr1, chr2, ...
Accuracy accuracy(const std::string& alignments, const std::map<std::string, Truth>& truth) {
  // A read may have several alignment lines. All its placements are collected, and it counts as
  // right if one of them is the true one.
  std::map<std::string, std::set<std::string>> placed;
  for (const std::string& line : readLines(alignments)) {
    auto f = split(line);
    // Field 3 is the contig number from 0, field 4 the position and field 5 the strand. Contig 0
    // at 12 on '+' becomes "chr1:12+", the same form as the key built from the truth below.
    placed[f[0]].insert("chr" + std::to_string(std::stoi(f[3]) + 1) + ":" + f[4] +
                        f[5].substr(0, 1));
  }
  int right = 0, wrong = 0;
  for (const auto& [tag, t] : truth) {
    auto it = placed.find(tag);
    if (it == placed.end()) continue;
    if (it->second.count(t.chrom + ":" + std::to_string(t.position) + t.strand))
      ++right;
    else
      ++wrong;
  }
  // The cast comes before the division, which would otherwise be done in whole numbers and give 0
  // for nearly every result. The truth must not be empty.
  return {double(right) / truth.size(), double(wrong) / truth.size()};
}

// The generated reference and reads are made once and shared by the tests, which only read them.
// Each test runs in a scratch directory of its own, because gtest builds a new fixture object per
// test, so output directories of the same name in two tests do not meet.
class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    data = new Scratch;
    const std::string gen = tulktest::generator();
    const std::string d = data->dir();
    // The reference comes first because the reads are drawn from it. The fixed seeds give every
    // test run the same data, which the accuracy limits below depend on.
    ASSERT_EQ(
        std::system((gen + " reference --length 120000 --chroms 2 --seed 31 --out " + d + "/ref.fa")
                        .c_str()),
        0);
    for (const char* kind : {"plain", "bis"}) {
      // The first letter of the kind picks the seed and whether --bisulfite is passed. The whole
      // word is the stem of the file names, from which tulk() later finds the colours and
      // qualities.
      std::string cmd = gen + " reads --reference " + d +
                        "/ref.fa --count 500 --length 50 --seed " + (kind[0] == 'p' ? "32" : "33") +
                        " --format csfasta --colour-error-rate 0.02 --both-strands" +
                        (kind[0] == 'b' ? " --bisulfite" : "") + " --out " + d + "/" + kind +
                        ".csfasta --qual " + d + "/" + kind + ".qual --truth " + d + "/" + kind +
                        ".truth";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The 2bit file is built from the FASTA records themselves, so the two references differ in
    // format only.
    writeTwoBitCopy(d + "/ref.fa", d + "/ref.2bit");
  }
  static void TearDownTestSuite() {
    delete data;
    data = nullptr;
  }

  // Runs tulk without the menu in the scratch directory; the output goes
  // into out.
  RunResult tulk(const std::string& kind, const std::string& out, const std::string& extra,
                 const std::string& reference = "ref.fa") {
    const std::string d = data->dir();
    // The reference is looked up in the shared data, while out is relative to this test's scratch
    // directory. The extra options go last, so a test can add any setting without repeating the
    // common ones.
    return runIn(scratch.dir(), tulktest::tulkProgram() + " -p -r " + d + "/" + reference + " -c " +
                                    d + "/" + kind + ".csfasta -q " + d + "/" + kind + ".qual -d " +
                                    out + " -R 64 " + extra);
  }
  std::string file(const std::string& rel) { return read_file(scratch.path(rel)); }

  static Scratch* data;
  Scratch scratch;
};

Scratch* EndToEnd::data = nullptr;

}  // namespace

TEST_F(EndToEnd, PlainAndBisulfiteReadsAlignAtTheirTruePositions) {
  RunResult plain = tulk("plain", "plain", "-T 2");
  ASSERT_EQ(plain.status, 0) << plain.err;
  Accuracy a = accuracy(scratch.path("plain/alignments.txt"), readTruth(data->path("plain.truth")));
  // Of 500 reads at least 485 must be at their true place and at most 5 elsewhere; up to 15 may go
  // unplaced.
  EXPECT_GE(a.atTruth, 0.97);
  EXPECT_LE(a.wrong, 0.01);
  EXPECT_NE(plain.out.find("   Read length: 50\n   Read length (trimmed): 47\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("Completed with 0 warnings.\n"), std::string::npos);

  RunResult bis = tulk("bis", "bis", "-T 2 -v 2");
  ASSERT_EQ(bis.status, 0) << bis.err;
  Accuracy b = accuracy(scratch.path("bis/alignments.txt"), readTruth(data->path("bis.truth")));
  EXPECT_GE(b.atTruth, 0.97);
  EXPECT_LE(b.wrong, 0.01);
  // Plain alignment does not explain converted reads.
  RunResult bisAsPlain = tulk("bis", "bisplain", "-T 2 -s 1 -t 1");
  ASSERT_EQ(bisAsPlain.status, 0);
  // Fewer than 250 of the 500 reads may reach their true place. The low -s 1 -t 1 of this run
  // leaves little room for converted bases to pass as mismatches.
  EXPECT_LT(
      accuracy(scratch.path("bisplain/alignments.txt"), readTruth(data->path("bis.truth"))).atTruth,
      0.5);

  auto stats = readLines(scratch.path("plain/stats/readsAligned.csv"));
  // Seven lines are a header, five mismatch counts and a total, which puts the default tolerance
  // at 4.
  ASSERT_EQ(stats.size(), 7u);  // header, tolerance + 1 lines, total
  EXPECT_EQ(stats[0], "Mismatches, Unambiguous, Ambiguous, Total, Considered");
  EXPECT_EQ(stats[6].substr(0, 6), "Total,");
  EXPECT_EQ(stats[6].substr(stats[6].rfind(',')), ",500");
  // One line for each colour left after trimming, 50 - 3.
  EXPECT_EQ(readLines(scratch.path("plain/stats/errorProfile.csv")).size(), 47u);
  EXPECT_EQ(file("plain/index/files.csv"), "0,\"ref.fa\"\n");
  EXPECT_EQ(file("plain/index/contigs/ref.fa.csv"), "0,\"chr1\"\n1,\"chr2\"\n");
}

TEST_F(EndToEnd, OneAndFourThreadsWriteTheSameAlignments) {
  for (const std::string extra : {"", "-v 2 -h y -g y", "-v 1 -m 2 -a 1"}) {
    // Bisulfite settings need the converted reads; the other settings take the plain ones.
    const std::string kind = extra.find("-v 2") != std::string::npos ? "bis" : "plain";
    // Both directories are used again in each pass, so the files have to be compared before the
    // next pass overwrites them.
    ASSERT_EQ(tulk(kind, "t1", "-T 1 " + extra).status, 0);
    ASSERT_EQ(tulk(kind, "t4", "-T 4 " + extra).status, 0);
    std::string one = file("t1/alignments.txt");
    // Without this, two runs that aligned nothing would pass as equal.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, file("t4/alignments.txt")) << extra;
    EXPECT_EQ(file("t1/stats/readsAligned.csv"), file("t4/stats/readsAligned.csv")) << extra;
  }
}

TEST_F(EndToEnd, SensitivityAboveToleranceAcceptsLevelMismatchesAtEachLevel) {
  // The tolerance only widens the last level when it exceeds the
  // sensitivity, so -t 1 below -s 2 aligns as -t 2 does.
  RunResult above = tulk("plain", "above", "-T 2 -s 2 -t 1");
  ASSERT_EQ(above.status, 0) << above.err;
  ASSERT_EQ(tulk("plain", "equal", "-T 2 -s 2 -t 2").status, 0);
  const std::string alignments = file("above/alignments.txt");
  EXPECT_EQ(alignments, file("equal/alignments.txt"));
  int most = 0;
  for (const std::string& line : readLines(scratch.path("above/alignments.txt")))
    most = std::max(most, std::stoi(split(line)[6]));
  // Exactly 2, since a run held to its -t 1 would stop at 1 and a maximum alone would not show it.
  EXPECT_EQ(most, 2);
  // The statistics count the reads of every mismatch count found.
  auto stats = readLines(scratch.path("above/stats/readsAligned.csv"));
  ASSERT_EQ(stats.size(), 5u);  // header, mismatches 0 to 2, total
  EXPECT_EQ(stats[3].substr(0, 2), "2,");
  // A mismatch line ends in a comma, its last column being empty. The search starts before that
  // comma and so cuts out the Total column: "2,30,4,34," gives ",34,". The value ",0," would mean
  // that no read was found with two mismatches.
  EXPECT_NE(stats[3].substr(stats[3].rfind(',', stats[3].size() - 2)), ",0,");
  EXPECT_EQ(file("above/stats/readsAligned.csv"), file("equal/stats/readsAligned.csv"));
}

TEST_F(EndToEnd, TwoNodesTogetherGiveTheAlignmentsOfOne) {
  ASSERT_EQ(tulk("plain", "one", "-T 2").status, 0);
  // Both nodes write into one directory and are told apart by the node number in their file names.
  RunResult first = tulk("plain", "two", "-T 2 -N 2 -n 1");
  RunResult second = tulk("plain", "two", "-T 3 -N 2 -n 2");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("   Node reads:   250\n"), std::string::npos);
  // The parts are joined without sorting. Node 1 must therefore take the first half of the reads,
  // and each node must write its reads in input order whatever its thread count.
  EXPECT_EQ(file("two/alignments1.txt") + file("two/alignments2.txt"), file("one/alignments.txt"));
  EXPECT_TRUE(read_file(scratch.path("two/stats/readsAligned2.csv")).size() > 0);
}

TEST_F(EndToEnd, TwoBitAndFastaReferencesGiveTheSameAlignments) {
  for (const std::string extra : {"-o y", "-o n", "-v 2 -o y"}) {
    const std::string kind = extra.find("-v 2") != std::string::npos ? "bis" : "plain";
    ASSERT_EQ(tulk(kind, "fa", "-T 2 " + extra).status, 0);
    RunResult tb = tulk(kind, "tb", "-T 2 " + extra, "ref.2bit");
    ASSERT_EQ(tb.status, 0) << tb.err;
    // The files can be compared byte for byte although the references have different names,
    // because an alignment line holds file and contig numbers instead of names.
    EXPECT_EQ(file("fa/alignments.txt"), file("tb/alignments.txt")) << extra;
  }
}

TEST_F(EndToEnd, CensusCoverageMatchesTheTruth) {
  const std::string gen = tulktest::generator();
  const std::string d = scratch.dir();
  ASSERT_EQ(
      std::system((gen + " reference --length 4000 --seed 41 --out " + d + "/small.fa").c_str()),
      0);
  ASSERT_EQ(std::system((gen + " reads --reference " + d +
                         "/small.fa --count 60 --length 30 --seed 42 --format csfasta " +
                         "--both-strands --out " + d + "/small.csfasta --qual " + d +
                         "/small.qual --truth " + d + "/small.truth")
                            .c_str()),
            0);
  RunResult r = runIn(
      d, tulktest::tulkProgram() +
             " -p -r small.fa -c small.csfasta -q small.qual -d census -R 64 -o n -u y -s 0 -t 0");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int> expected[2] = {std::vector<int>(4000, 0), std::vector<int>(4000, 0)};
  // readTruth has already moved reverse windows past the trim, so on either strand a read covers
  // the 27 positions from t.position upwards. The 60 reads add 1620 counts in all, index 0 holding
  // the forward strand and index 1 the reverse.
  for (const auto& [tag, t] : readTruth(d + "/small.truth"))
    for (int i = 0; i < 30 - kTrim; ++i)
      ++expected[t.strand == '-'][static_cast<size_t>(t.position + i)];
  for (int strand = 0; strand < 2; ++strand) {
    auto lines =
        readLines(d + "/census/census/unique/small.fa/contig0" + (strand ? "-" : "+") + ".txt");
    ASSERT_EQ(lines.size(), 4000u);
    std::vector<int> seen;
    for (const std::string& l : lines) seen.push_back(std::stoi(l));
    // Equality at all 4000 positions needs every read to be placed uniquely and at its truth, as
    // ambiguous reads are counted in a separate directory.
    EXPECT_EQ(seen, expected[strand]) << strand;
  }
  EXPECT_NE(r.out.find("Computing census"), std::string::npos);
}

TEST_F(EndToEnd, CensusModeCountsConversionsAndSkipsRecordsOutsideTheCatalogue) {
  const std::string d = scratch.dir();
  scratch.write("ref.fa", ">a\nACGTACGTAC\n>b\nCCCC\n");
  // With -x 0 this one read sets the read length to 5, which the sequences in the alignments file
  // have to match.
  scratch.write("reads.csfasta", ">r\nT01230\n");
  // Census mode takes its records from an alignments file already in the output directory, so the
  // test has to create both.
  mkdir((d + "/out").c_str(), 0755);
  // Reads of 5 colours, none trimmed. b is the file's last contig, so r4's
  // window at 2 wraps onto the start of a.
  scratch.write("out/alignments.txt",
                "r1\t.\t0\t0\t1\t+\t0\tcGTAc\n"
                "r2\t@\t0\t0\t1\t+\t0\tTgtac\n"
                "r3\t.\t0\t0\t4\t-\t0\tgTacg\n"
                "r4\t.\t0\t1\t2\t+\t0\tTTacg\n"
                "bad1\t.\t1\t0\t0\t+\t0\tacgta\n"
                "bad2\t.\t0\t9\t0\t+\t0\tacgta\n"
                "bad3\t.\t0\t0\t0\t+\t0\tacg\n");
  RunResult r = runIn(
      d, tulktest::tulkProgram() + " -p -U -r ref.fa -c reads.csfasta -x 0 -d out -v 2 -R 64");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Completed in "), std::string::npos);
  // bad1 names file 1 where only file 0 exists, bad2 names contig 9 of a file with two, and bad3
  // has three letters instead of five.
  EXPECT_NE(
      read_file(d + "/out/warnings.log").find("3 record(s) of out/alignments.txt were skipped"),
      std::string::npos);
  auto cov = readLines(d + "/out/census/unique/ref.fa/contig0+.txt");
  ASSERT_EQ(cov.size(), 10u);
  EXPECT_EQ(cov[0], "1");  // r4 wrapped from contig 1 onto positions 0..2
  // Position 1 is covered by r1, whose window is 1 to 5, and by the wrapped end of r4.
  EXPECT_EQ(cov[1], "2");
  EXPECT_EQ(cov[5], "1");
  // r2 has the same window as r1, but the '@' in its second field sends it to the ambiguous
  // counts.
  EXPECT_EQ(readLines(d + "/out/census/ambiguous/ref.fa/contig0+.txt")[1], "1");
  auto bis = readLines(d + "/out/census/bisulfite/unique/ref.fa/contig0+.txt");
  ASSERT_EQ(bis.size(), 10u);
  EXPECT_EQ(bis[1], "2\t0");  // 'c' at position 1 unconverted in r1 and in r4's wrapped end
  // Each line gives unconverted, then converted. The last letter of r1, a 'c', falls on position
  // 5.
  EXPECT_EQ(bis[5], "1\t0");
  EXPECT_EQ(readLines(d + "/out/census/bisulfite/ambiguous/ref.fa/contig0+.txt")[1],
            "0\t1");  // r2: T converted
  // r3 on the reverse strand: its letters run from the window's end, and a
  // converted C of that strand shows as 'T', an unconverted one as 'c'.
  auto rev = readLines(d + "/out/census/bisulfite/unique/ref.fa/contig0-.txt");
  ASSERT_EQ(rev.size(), 10u);
  // The window of r3 is 4 to 8, and its letter i falls on 8 - i: 'T' on 7, 'c' on 5 and the last
  // 'g' on 4, which counts in neither column.
  EXPECT_EQ(rev[4], "0\t0");
  EXPECT_EQ(rev[5], "1\t0");
  EXPECT_EQ(rev[7], "0\t1");
  auto b = readLines(d + "/out/census/bisulfite/unique/ref.fa/contig1+.txt");
  // The first two letters of r4, both 'T', fall on positions 2 and 3 of b; the other three have
  // wrapped onto a.
  EXPECT_EQ(b, (std::vector<std::string>{"0\t0", "0\t0", "0\t1", "0\t1"}));
}

TEST_F(EndToEnd, MessagesOfTheRun) {
  // This run is here to create the directory that the second one warns about.
  ASSERT_EQ(tulk("plain", "again", "").status, 0);
  RunResult second = tulk("plain", "again", "");
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");  // without the menu warnings reach only the log
  EXPECT_NE(second.out.find("Completed with 1 warning (see warnings.log).\n"), std::string::npos);
  EXPECT_EQ(file("again/warnings.log"),
            "[-- Warning 1 --] Directory \"again\" already exists.\n"
            "                  Output files in this directory will be overwritten.\n\n");

  // Trimming all 50 colours would leave nothing to align.
  RunResult trim = tulk("plain", "trim", "-x 50");
  EXPECT_EQ(trim.status, 1);
  EXPECT_NE(trim.err.find("[-- Error --] Cannot trim 50 from 50 color reads"), std::string::npos);
  RunResult threads = tulk("plain", "threads", "-T 0");
  EXPECT_EQ(threads.status, 1);
  EXPECT_NE(threads.err.find("Threads must be between 1 and 1024 (0 given)."), std::string::npos);
  // A quality file cut after 5 of the 500 reads stops the run instead of
  // aligning 5 reads and reporting success.
  const auto quals = readLines(data->path("plain.qual"));
  scratch.write("cut.qual", [&] {
    std::string s;
    // A record is a name line and a line of values, so ten lines make five reads.
    for (size_t i = 0; i < 10; ++i) s += quals[i] + "\n";
    return s;
  }());
  RunResult cut =
      runIn(scratch.dir(), tulktest::tulkProgram() + " -p -r " + data->path("ref.fa") + " -c " +
                               data->path("plain.csfasta") + " -q cut.qual -d cut -R 64");
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("[-- Error --] cut.qual ends after 5 quality records but "),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(cut.out.find("Completed"), std::string::npos);
  RunResult missing = runIn(
      scratch.dir(), tulktest::tulkProgram() + " -p -r nowhere.fa -c nowhere.csfasta -q x -d o");
  EXPECT_EQ(missing.status, 1);
  // Neither input exists, and the message has to name the colour file.
  EXPECT_NE(missing.err.find("Failed to open nowhere.csfasta."), std::string::npos);
}

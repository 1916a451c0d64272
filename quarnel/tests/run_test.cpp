// End-to-end runs of the quarnel program on generated reduced-representation
// bisulfite reads with known truth.
#include "quarnel/driver.h"
#include "quarnel/param.h"
#include "quarnel/reads.h"
#include "quarnel/refseq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

// TOOLKIT_BIN_DIR and TOOLKIT_SOURCE_DIR are macros the build has to define as strings. Objects in
// one source file are initialised from top to bottom, so kBin must stay above kQuarnel, which is
// built from it.
const std::string kBin = TOOLKIT_BIN_DIR;
const std::string kQuarnel = kBin + "/quarnel";
const std::string kGen = std::string("python3 ") + TOOLKIT_SOURCE_DIR + "/tools/gen_data.py";

using toolkit_test::read_file;
using toolkit_test::write_file;

// getline yields no extra item after a final newline, so "a\nb\n" gives two lines and an empty
// text gives none. The tests rely on this when they compare line counts with read counts. A
// carriage return stays in the line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Empty columns in the middle are kept, so "a\t\tb" gives three fields and the column numbers stay
// right. A tab at the very end adds no field: "a\t" gives one.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// Sorting drops the order of the records, so two runs compare equal if they hold the same lines
// with the same repeats. Tests that care about order compare raw bytes or unsorted lines instead.
std::vector<std::string> sorted_lines(const std::string& path) {
  std::vector<std::string> l = lines(read_file(path));
  std::sort(l.begin(), l.end());
  return l;
}

// F_OK asks for existence alone, not for read permission. access follows links, so a link whose
// target is gone counts as absent.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

using Result = toolkit_test::RunResult;

// Shared inputs, made once: a reference and single-end and paired reads.
class QuarnelRun : public ::testing::Test {
 protected:
  // Static because the whole suite shares one directory, which also means that files left by one
  // test are visible to the next. Tests that check that a file is absent need a name no other run
  // creates, or must delete it first.
  static std::unique_ptr<toolkit_test::ScratchDir> scratch;
  static std::string dir;

  // The seeds are fixed, so each run of the suite works on the same data. Later expectations
  // repeat these numbers: 1500 single reads, 1000 pairs, and 60000 bases over 2 chromosomes, which
  // is the 30000 each in the SAM header. Change them together.
  static void SetUpTestSuite() {
    scratch = std::make_unique<toolkit_test::ScratchDir>("quarnel_run");
    dir = scratch->dir();
    sh(kGen + " reference --length 60000 --chroms 2 --n-runs 2 --seed 41 --out ref.fa");
    sh(kGen +
       " rrbs --reference ref.fa --count 1500 --length 36 --seed 42 --mismatch-rate 0.005"
       " --out se.fq --truth se.tsv");
    sh(kGen +
       " rrbs --reference ref.fa --count 1000 --length 40 --seed 43 --paired"
       " --out a.fq --out-b b.fq --truth pe.tsv");
  }
  static void TearDownTestSuite() { scratch.reset(); }

  // Runs in the scratch directory, hence the bare file names in the commands. Only the exit status
  // is handed back; the command's output is dropped.
  static int sh(const std::string& cmd) { return toolkit_test::run_shell(cmd, dir).status; }

  // The program text is pasted in front of the arguments and goes through a shell. A caller can
  // therefore put a setting before it, as in "umask 077 && .../quarnel", or a PATH assignment, and
  // quotes inside args are resolved by the shell.
  static Result quarnel(const std::string& args, const std::string& program = kQuarnel) {
    return toolkit_test::run_shell(program + " " + args, dir);
  }

  static std::string path(const std::string& name) { return dir + "/" + name; }

  // Shares of reads placed at their true start and placed elsewhere, from
  // the first record of each read (QLF or SAM).
  static std::pair<double, double> accuracy(const std::string& truth_file,
                                            const std::string& out_file) {
    // Maps a read name to its chromosome and position. Both are kept as text and compared as text,
    // so the truth file and the output must write a position in the same way.
    std::map<std::string, std::pair<std::string, std::string>> truth;
    for (const std::string& l : lines(read_file(path(truth_file)))) {
      const std::vector<std::string> f = fields(l);
      truth[f[0]] = {f[1], f[2]};
    }
    // Holds an entry only for reads that were given a place; the value tells whether it was the
    // true one. A read with no entry counts as neither right nor wrong.
    std::map<std::string, bool> placed;
    for (const std::string& l : lines(read_file(path(out_file)))) {
      if (l.empty() || l[0] == '@') continue;
      const std::vector<std::string> f = fields(l);
      // The first placed record of a name decides. Later ones, such as the second mate of a pair,
      // are ignored.
      if (placed.count(f[0])) continue;
      std::string chrom, pos;
      // The two formats are told apart by the second column: SAM has the numeric FLAG there, while
      // a column with any other character is taken as QLF.
      if (f[1].find_first_not_of("0123456789") == std::string::npos) {  // SAM
        // FLAG bit 4 marks an unmapped record. It is skipped before the name is entered, so a
        // later mapped record of the same name can still count.
        if (std::stoi(f[1]) & 4) continue;
        chrom = f[2];
        pos = f[3];
        // First line of a pair is mate a; for a reverse pair it is
        // the rightmost mate, at its own position.
      } else {
        // Chromosome and position are columns 4 and 5 from zero, so a line with fewer than six
        // columns carries no place and the read stays unplaced.
        if (f.size() < 6) continue;
        chrom = f[4];
        pos = f[5];
      }
      placed[f[0]] = truth[f[0]] == std::pair{chrom, pos};
    }
    // Both shares are taken of all reads in the truth file, not of the placed ones, so unplaced
    // reads lower the first share without raising the second. With 1500 reads, 1470 right and 3
    // wrong give 0.98 and 0.002.
    size_t right = 0;
    for (const auto& [name, ok] : placed) right += ok;
    return {double(right) / double(truth.size()),
            double(placed.size() - right) / double(truth.size())};
  }
};
std::unique_ptr<toolkit_test::ScratchDir> QuarnelRun::scratch;
std::string QuarnelRun::dir;

// Runs the worker threads in this process on batches of 97 reads, so that
// many batches pass between the threads.
struct InProcess {
  std::vector<std::string> lines;  // sorted
  // Counts pairs in a paired run and reads in a single-end run.
  uint32_t aligned;
  std::string bytes;  // the output as written
};

// Drives the aligner through its global state, so everything an earlier call left behind has to be
// set again here: parameters, reference, file names, streams and counters. The order matters as
// well: the reference is loaded before its index is built, and the query files are open before
// CheckQueries looks at them. Calls must not overlap, since they share these globals and one
// output file.
InProcess align_in_process(const std::string& dir, bool paired, int threads) {
  using namespace quarnel;
  param = Param();
  param.num_procs = threads;
  param.single_end = paired ? 0 : 1;
  param.out_format = 1;
  std::ifstream db(dir + "/ref.fa");
  ref = RefSeq();
  ref.Run_ConvertBinseq(db);
  ref.CreateIndex();
  query_a_file = dir + (paired ? "/a.fq" : "/se.fq");
  query_b_file = paired ? dir + "/b.fq" : "";
  out_align_file = dir + "/in_process.sam";
  fin_a.open(query_a_file);
  if (paired) fin_b.open(query_b_file);
  fout = fopen(out_align_file.c_str(), "w");
  // A SAM run has a single output, so there is no stream for unpaired hits.
  fout_unpair = nullptr;
  read_a.batch_size = read_b.batch_size = 97;
  read_a.InitialIndex();
  read_b.InitialIndex();
  // The counters are globals that would otherwise carry over from the previous call, and the tests
  // compare them between thread counts.
  n_aligned = n_aligned_pairs = n_aligned_a = n_aligned_b = 0;
  std::string error;
  EXPECT_TRUE(CheckQueries(paired, error)) << error;
  testing::internal::CaptureStdout();
  const bool ok = paired ? Do_PairAlign(error) : Do_SingleAlign(error);
  const std::string progress = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok) << error;
  // Each batch reports one progress line. At 97 reads a batch, 1500 reads make 16 batches and 1000
  // pairs make 11, so a count above 10 shows that the small batch size took effect in both modes.
  EXPECT_GT(std::count(progress.begin(), progress.end(), '\n'), 10);
  fin_a.close();
  fin_b.close();
  // The file is read back below, so it must be closed first to flush what is still buffered. The
  // result is checked because a failed write may show up only at this point.
  EXPECT_EQ(fclose(fout), 0);
  fout = nullptr;
  read_a.Release();
  read_b.Release();
  ref.ReleaseIndex();
  // Reads the file at once, because the next call opens the same name for writing and cuts it to
  // nothing.
  return {sorted_lines(out_align_file), paired ? n_aligned_pairs : n_aligned,
          read_file(out_align_file)};
}

TEST_F(QuarnelRun, ManyBatchesGiveTheSameLinesWhateverTheThreadCount) {
  for (bool paired : {false, true}) {
    const InProcess one = align_in_process(dir, paired, 1);
    const InProcess four = align_in_process(dir, paired, 4);
    // One SAM line a read, aligned or not: 1500 single reads, and 1000 pairs with two lines each.
    // There are no header lines to count, since the alignment functions called here do not write
    // them.
    EXPECT_EQ(one.lines.size(), paired ? 2000u : 1500u);
    EXPECT_EQ(one.lines, four.lines) << (paired ? "paired" : "single");
    EXPECT_EQ(one.aligned, four.aligned);
    // The equalities above would also hold if nothing aligned, so a floor is set: more than 970 of
    // 1000 pairs, or 1450 of 1500 reads.
    EXPECT_GT(one.aligned, paired ? 970u : 1450u);
  }
}

TEST_F(QuarnelRun, ManyBatchesAreWrittenInInputOrder) {
  for (bool paired : {false, true}) {
    const InProcess one = align_in_process(dir, paired, 1);
    // With one thread as the reference, the larger counts give batches the chance to finish out of
    // turn.
    for (int threads : {2, 4, 7}) {
      const InProcess more = align_in_process(dir, paired, threads);
      // Compared inside EXPECT_TRUE, so a failure prints the short label below and not two whole
      // files.
      EXPECT_TRUE(one.bytes == more.bytes)
          << (paired ? "paired, " : "single, ") << threads << " threads";
    }
    // Input order: the records follow the reads of the query file.
    std::vector<std::string> names;
    // A name is added only when it differs from the one before, so the two lines of a pair count
    // once. If the lines of a read were torn apart by another read, its name would be added twice
    // and the total would exceed the number of reads.
    for (const std::string& l : lines(one.bytes))
      if (names.empty() || names.back() != fields(l)[0]) names.push_back(fields(l)[0]);
    EXPECT_EQ(names.size(), paired ? 1000u : 1500u);
  }
}

// More reads than one batch of 50,000 in the files themselves.
TEST_F(QuarnelRun, EveryThreadCountWritesTheBytesOfOneThread) {
  // 80 copies of each file, read names made unique: 120,000 single reads
  // and 80,000 pairs.
  ASSERT_EQ(
      sh("for m in se a b; do for k in $(seq 1 80); do awk -v k=$k 'NR%4==1{sub(/^@/, \"@c\" k \"_\")} "
         "{print}' $m.fq; done > big_$m.fq; done"),
      0);
  // At 50,000 reads a batch, 120,000 reads make three batches, the last with 20,000. The number in
  // a progress line is the running total, hence 50000, 100000 and 120000 below.
  Result r = quarnel("-a big_se.fq -d ref.fa -o big1.sam -p 1");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a big_se.fq -d ref.fa -o big4.sam -p 4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("big1.sam")) == read_file(path("big4.sam")));
  // Four header lines, then one record for each read.
  EXPECT_EQ(lines(read_file(path("big4.sam"))).size(), 4u + 120000u);
  // Progress lines in input order, one a batch.
  EXPECT_NE(r.out.find("50000 reads finished. "), std::string::npos);
  EXPECT_LT(r.out.find("50000 reads finished. "), r.out.find("100000 reads finished. "));
  EXPECT_LT(r.out.find("100000 reads finished. "), r.out.find("120000 reads finished. "));

  r = quarnel("-a big_a.fq -b big_b.fq -d ref.fa -o bigp1.qlf -2 bigp1_un.qlf -p 1");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a big_a.fq -b big_b.fq -d ref.fa -o bigp4.qlf -2 bigp4_un.qlf -p 4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("bigp1.qlf")) == read_file(path("bigp4.qlf")));
  EXPECT_TRUE(read_file(path("bigp1_un.qlf")) == read_file(path("bigp4_un.qlf")));
  // Two lines a pair. Pairs without a joint hit go to the -2 file, so the bound asks for more than
  // 75,000 of the 80,000 pairs and not for all.
  EXPECT_GT(lines(read_file(path("bigp4.qlf"))).size(), 2u * 75000u);
}

TEST_F(QuarnelRun, SingleEndQlfAndSamAreRightAndThreadCountInvariant) {
  for (const char* ext : {"qlf", "sam"}) {
    // The ending of the output name selects the format. The se1 files of both rounds stay in the
    // directory and are read again after the loop.
    const std::string one = std::string("se1.") + ext, four = std::string("se4.") + ext;
    Result r = quarnel("-a se.fq -d ref.fa -o " + one + " -p 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Single read alignment(1 threads)"), std::string::npos);
    r = quarnel("-a se.fq -d ref.fa -o " + four + " -p 4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(path(one)), sorted_lines(path(four))) << ext;
    const auto [right, wrong] = accuracy("se.tsv", one);
    // Of 1500 reads, more than 1455 must be at their true place and at most 7 may be at a wrong
    // one. The two limits are separate because a read may also be left unplaced.
    EXPECT_GT(right, 0.97) << ext;
    EXPECT_LT(wrong, 0.005) << ext;
  }
  const std::vector<std::string> sam = lines(read_file(path("se1.sam")));
  ASSERT_GE(sam.size(), 4u);
  EXPECT_EQ(sam[0], "@HD\tVN:1.0");
  EXPECT_EQ(sam[1], "@SQ\tSN:chr1\tLN:30000");
  EXPECT_EQ(sam[2], "@SQ\tSN:chr2\tLN:30000");
  EXPECT_EQ(sam[3], "@PG\tID:QUARNEL_1.19");
  // QLF has no header, so the line count equals the read count.
  EXPECT_EQ(lines(read_file(path("se1.qlf"))).size(), 1500u);
}

TEST_F(QuarnelRun, PairedQlfAndSamAreRightAndThreadCountInvariant) {
  Result r = quarnel("-a a.fq -b b.fq -d ref.fa -o pe1.qlf -2 pe1_un.qlf -p 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Pair-end alignment(1 threads)"), std::string::npos);
  r = quarnel("-a a.fq -b b.fq -d ref.fa -o pe4.qlf -2 pe4_un.qlf -p 4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_lines(path("pe1.qlf")), sorted_lines(path("pe4.qlf")));
  EXPECT_EQ(sorted_lines(path("pe1_un.qlf")), sorted_lines(path("pe4_un.qlf")));
  EXPECT_GT(accuracy("pe.tsv", "pe1.qlf").first, 0.97);

  r = quarnel("-a a.fq -b b.fq -d ref.fa -o pe1.sam -p 1");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a a.fq -b b.fq -d ref.fa -o pe4.sam -p 4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_lines(path("pe1.sam")), sorted_lines(path("pe4.sam")));
  // The pairs' SAM run was given no -2 name and must not make up a second file.
  EXPECT_FALSE(exists(path("pe1_un.sam")));
  // Every pair line is a proper pair: FLAG 99/147 or 83/163.
  size_t proper = 0, records = 0;
  for (const std::string& l : lines(read_file(path("pe1.sam")))) {
    if (l[0] == '@') continue;
    ++records;
    const int flag = std::stoi(fields(l)[1]);
    // The flags add up from bits: 99 is 1+2+32+64 and 147 is 1+2+16+128, a forward first mate with
    // its reverse second mate. 83 and 163 are the same with the strands swapped. All four hold bit
    // 2, proper pair.
    proper += flag == 99 || flag == 147 || flag == 83 || flag == 163;
  }
  EXPECT_EQ(records, 2000u);
  // A share and not a total, since mates without a pair are written to the same file with other
  // flags.
  EXPECT_GT(double(proper) / double(records), 0.97);
  EXPECT_NE(r.out.find("pairs:       "), std::string::npos);
}

TEST_F(QuarnelRun, FastaAndBamQueries) {
  // The same reads as FASTA (default qualities) and as BAM.
  ASSERT_EQ(sh("awk 'NR%4==1{print \">\" substr($0,2)} NR%4==2{print}' se.fq > se.fa"), 0);
  // Turns each four-line FASTQ record into one unaligned SAM line (FLAG 4, no position), keeping
  // name and bases until the quality line arrives. The body is also saved without its header, as
  // the next step rewrites it.
  ASSERT_EQ(
      sh("awk 'NR%4==1{n=substr($0,2)} NR%4==2{s=$0} NR%4==0{print n \"\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\t\" s "
         "\"\\t\" $0}' se.fq > se_body.sam && (printf '@HD\\tVN:1.0\\n'; cat se_body.sam) > se_q.sam && "
         "samtools view -b -o se.bam se_q.sam"),
      0);
  // Column 11 holds the qualities; "*" means that none are stored. This gives the BAM counterpart
  // of the FASTA file.
  ASSERT_EQ(
      sh("(printf '@HD\\tVN:1.0\\n'; awk -F'\\t' -v OFS='\\t' '{$11=\"*\"; print}' se_body.sam) > "
         "se_noq.sam && samtools view -b -o se_noq.bam se_noq.sam"),
      0);

  Result r = quarnel("-a se.fq -d ref.fa -o from_fq.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a se.bam -d ref.fa -o from_bam.sam -p 3");
  ASSERT_EQ(r.status, 0) << r.err;
  // Names, bases and qualities are the same in both inputs, so the results must match. Lines are
  // sorted, which leaves the order of records out of this check.
  EXPECT_EQ(sorted_lines(path("from_fq.sam")), sorted_lines(path("from_bam.sam")));

  r = quarnel("-a se.fa -d ref.fa -o from_fa.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a se_noq.bam -d ref.fa -o from_noq.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> fa = sorted_lines(path("from_fa.sam")),
                                 noq = sorted_lines(path("from_noq.sam"));
  EXPECT_EQ(fa, noq);
  ASSERT_GT(fa.size(), 10u);
  // Columns 9 and 10 from zero are the bases and the qualities. Reads that came without qualities
  // get 'I' (Phred 40) for each base, so a read of 36 bases shows 36 of them. The size check above
  // keeps index 5 in range.
  EXPECT_EQ(fields(fa[5])[10], std::string(fields(fa[5])[9].size(), 'I'));

  // Paired BAM queries: one file a mate.
  ASSERT_EQ(
      sh("for m in a b; do awk 'NR%4==1{n=substr($0,2)} NR%4==2{s=$0} NR%4==0{print n "
         "\"\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\t\" s \"\\t\" $0}' $m.fq > $m.sam && samtools view -b -o $m.bam "
         "$m.sam; done"),
      0);
  // Each BAM reader takes every other record: write each mate twice.
  ASSERT_EQ(
      sh("for m in a b; do (printf '@HD\\tVN:1.0\\n'; awk '{print; print}' $m.sam) > $m.2.sam && "
         "samtools view -b -o $m.2.bam $m.2.sam; done"),
      0);
  r = quarnel("-a a.fq -b b.fq -d ref.fa -o pe_fq.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a a.2.bam -b b.2.bam -d ref.fa -o pe_bam.sam -p 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // If the duplicated records were not halved again by the readers, the BAM run would have more
  // lines than the FASTQ run, or mates matched to the wrong partner.
  EXPECT_EQ(sorted_lines(path("pe_fq.sam")), sorted_lines(path("pe_bam.sam")));
}

TEST_F(QuarnelRun, FastaReadsMayRunOverSeveralLines) {
  // The same reads with their bases on one line, and wrapped after every
  // 10 bases with a blank header word and Windows line ends in between.
  ASSERT_EQ(sh("awk 'NR%4==1{print \">\" substr($0,2)} NR%4==2{print}' se.fq > one_line.fa"), 0);
  ASSERT_EQ(
      sh("awk 'NR%4==1{printf \">%s extra words\\r\\n\", substr($0,2)} NR%4==2{for (i = 1; i <= "
         "length($0); i += 10) printf \"%s\\r\\n\", substr($0, i, 10)}' se.fq > wrapped.fa"),
      0);
  Result r = quarnel("-a one_line.fa -d ref.fa -o one_line.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  r = quarnel("-a wrapped.fa -d ref.fa -o wrapped.sam -p 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> one = lines(read_file(path("one_line.sam"))),
                                 wrapped = lines(read_file(path("wrapped.sam")));
  // Compared unsorted, so the two-thread run must also keep the order. Any leftover carriage
  // return or header word would show up in the name or base columns.
  EXPECT_EQ(one, wrapped);
  EXPECT_GT(accuracy("se.tsv", "wrapped.sam").first, 0.97);

  // -B counts records, not lines.
  r = quarnel("-a wrapped.fa -d ref.fa -o wrapped_from.sam -B 1001");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> from = lines(read_file(path("wrapped_from.sam")));
  // Starting at record 1001 leaves 500 of 1500, after four header lines. A wrapped 36-base read
  // takes five lines (a header and 10, 10, 10 and 6 bases), so counting lines would start at a far
  // earlier read.
  ASSERT_EQ(from.size(), 4u + 500u);
  // Index 4 is the first record behind the header, and 4 + 1000 is record 1001 of the full run.
  EXPECT_EQ(from[4], one[4 + 1000]);
}

TEST_F(QuarnelRun, BamOutputGoesThroughTheScriptBesideTheProgram) {
  Result r = quarnel("-a se.fq -d ref.fa -o se_ref.sam");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sh("mkdir -p sub"), 0);
  // The output name has a directory part that must resolve from the current directory, which is
  // why sub is made first. The result lands in the scratch directory itself.
  r = quarnel("-a se.fq -d ref.fa -o sub/../se_out.bam -p 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // BGZF magic, and the same records as the SAM run.
  const std::string bam = read_file(path("se_out.bam"));
  ASSERT_GT(bam.size(), 4u);
  EXPECT_EQ(bam.substr(0, 2), "\x1f\x8b");
  // -h keeps the header for the comparison. --no-PG stops samtools from adding a @PG line of its
  // own, which the SAM run would not have.
  ASSERT_EQ(sh("samtools view --no-PG -h se_out.bam > se_out_back.sam"), 0);
  EXPECT_EQ(sorted_lines(path("se_ref.sam")), sorted_lines(path("se_out_back.sam")));
}

// The BAM output takes the mode every other output gets (0666 less the
// umask), the mode of a SAM output of the same run.
TEST_F(QuarnelRun, BamOutputTakesTheModeOfASamOutput) {
  ASSERT_EQ(sh("head -n 400 se.fq > mode.fq"), 0);
  // The mask 07777 drops the file type bits and keeps the permissions with the set-id and sticky
  // bits. Changing it to 0777 would let a stray set-id bit pass.
  auto mode_of = [](const std::string& file) {
    struct stat status {};
    EXPECT_EQ(::stat(path(file).c_str(), &status), 0) << file;
    return status.st_mode & 07777;
  };
  for (const mode_t mask : {022, 027, 077}) {
    // Writes the mask as three octal digits for the shell: 027 gives 0, 2 and 7, so "umask 027 &&
    // ". std::to_string on the whole value would print the decimal 23.
    const std::string umask = "umask " + std::to_string(mask >> 6 & 7) +
                              std::to_string(mask >> 3 & 7) + std::to_string(mask & 7) + " && ";
    SCOPED_TRACE(umask);
    // An existing file keeps its mode, so the files of the previous round must go or the new umask
    // would have no effect.
    ASSERT_EQ(sh("rm -f mode.sam mode.bam"), 0);
    Result r = quarnel("-a mode.fq -d ref.fa -o mode.sam", umask + kQuarnel);
    ASSERT_EQ(r.status, 0) << r.err;
    r = quarnel("-a mode.fq -d ref.fa -o mode.bam", umask + kQuarnel);
    ASSERT_EQ(r.status, 0) << r.err;
    // For example, 0666 less 027 is 0640, and less 077 it is 0600.
    EXPECT_EQ(mode_of("mode.sam"), 0666 & ~mask);
    EXPECT_EQ(mode_of("mode.bam"), mode_of("mode.sam"));
  }
}

// An output that was there keeps its mode, a new one gets 0666 less the
// umask: the same for a SAM and a BAM output.
TEST_F(QuarnelRun, ExistingOutputKeepsItsModeInEitherFormat) {
  ASSERT_EQ(sh("head -n 400 se.fq > kept.fq"), 0);
  struct Case {
    const char* umask;
    mode_t earlier;  // 0: no file before the run
    mode_t expected;
  };
  const Case cases[] = {
      {"022", 0, 0644}, {"022", 0600, 0600}, {"022", 0640, 0640}, {"077", 0664, 0664}};
  for (const char* format : {"sam", "bam"}) {
    for (const Case& c : cases) {
      const std::string out = std::string("kept.") + format;
      std::ostringstream trace;
      trace << out << " umask " << c.umask << " earlier mode " << std::oct << c.earlier;
      SCOPED_TRACE(trace.str());
      // Clears the file of the previous case, so that a case with earlier mode 0 really starts
      // without one.
      ASSERT_EQ(sh("rm -f " + out), 0);
      if (c.earlier != 0) {
        write_file(path(out), "earlier output\n");
        // Set explicitly, because the mode a newly written file gets depends on the umask of the
        // test process. The last case has 0664 under umask 077: the mode must survive although a
        // new file would get 0600.
        ASSERT_EQ(::chmod(path(out).c_str(), c.earlier), 0);
      }
      const Result r = quarnel("-a kept.fq -d ref.fa -o " + out,
                               "umask " + std::string(c.umask) + " && " + kQuarnel);
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat status {};
      ASSERT_EQ(::stat(path(out).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.expected);
      // Written by this run: SAM text or BGZF blocks.
      EXPECT_EQ(read_file(path(out)).substr(0, 3),
                format == std::string("sam") ? "@HD" : "\x1f\x8b\x08");
    }
  }
}

TEST_F(QuarnelRun, MissingOrFailingScriptFailsTheRun) {
  // A copy of the program with no script beside it; a working script in
  // the current directory and on the search path must not be used.
  ASSERT_EQ(sh("mkdir -p alone ok_dir && cp " + kQuarnel + " alone/quarnel && cp " + kBin +
               "/bamify.sh ok_dir/ && cp " + kBin + "/bamify.sh ./bamify.sh"),
            0);
  // ok_dir is put first on the search path and another copy lies in the current directory, so a
  // lookup by bare name would succeed. Only a lookup beside the program fails, as expected here.
  Result r = quarnel("-a se.fq -d ref.fa -o lost.bam", "PATH=$PWD/ok_dir:$PATH alone/quarnel");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bamify.sh"), std::string::npos);
  EXPECT_FALSE(exists(path("lost.bam")));

  ASSERT_EQ(
      sh("mkdir -p failing && cp " + kQuarnel +
         " failing/quarnel && printf '#!/bin/sh\\n[ \"$1\" = --check ] && exit 0\\nexit 3\\n' > "
         "failing/bamify.sh && chmod +x "
         "failing/bamify.sh"),
      0);
  r = quarnel("-a se.fq -d ref.fa -o failed.bam", "failing/quarnel");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed"), std::string::npos);
  // The output of a failed conversion must not be left behind, where it could pass for a result.
  EXPECT_FALSE(exists(path("failed.bam")));
}

TEST_F(QuarnelRun, InputErrorsFailTheRun) {
  // At four lines a record this gives 10 reads for mate a and 12 for mate b.
  ASSERT_EQ(sh("head -n 40 a.fq > a10.fq && head -n 48 b.fq > b12.fq"), 0);
  Result r = quarnel("-a a10.fq -b b12.fq -d ref.fa -o uneven.sam");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("different numbers of reads"), std::string::npos);
  EXPECT_FALSE(exists(path("uneven.sam")));

  // The second record is broken: every record is checked.
  ASSERT_EQ(sh("head -n 8 se.fq > bad.fq && sed -i '8s/.$//' bad.fq"), 0);
  r = quarnel("-a bad.fq -d ref.fa -o bad.qlf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fatal error: fq format, sequence length not equal to quality length\n");

  ASSERT_EQ(sh("printf 'plain text\\n' > junk.txt"), 0);
  r = quarnel("-a junk.txt -d ref.fa -o junk.qlf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fatal error: unrecognizable format of reads file.\n"), std::string::npos);

  r = quarnel("-a se.fq -d missing.fa -o x.qlf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fatal error: failed to open ref file\n");

  // A failed write fails the run; a device given as output is not removed.
  r = quarnel("-a se.fq -d ref.fa -o /dev/full");
  // /dev/full opens normally and fails each write for lack of space, so the error appears only
  // once output is flushed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fatal error: failed to write file: /dev/full\n");
  EXPECT_TRUE(exists("/dev/full"));

  r = quarnel("-a se.fq -d ref.fa -o /nonexistent/dir/x.qlf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed to open file: /nonexistent/dir/x.qlf\n");
}

TEST_F(QuarnelRun, OptionLimits) {
  // The usage text goes to standard output and the status is 1 even for -h. The last entry gives
  // -a as the final argument, without the value it needs.
  for (const char* bad :
       {"-s 1", "-s 17", "-v 21", "-v -1", "-w 0", "-w 1001", "-p 0", "-p 1025", "-h", "-a"}) {
    const Result r = quarnel(std::string("-d ref.fa ") + bad);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("Usage:\tquarnel [options]\n"), std::string::npos) << bad;
  }
  Result r = quarnel("-s 10 -h");
  // The usage shows the current seed size as the default. Options take effect from left to right,
  // so -s 10 is already stored when -h prints.
  EXPECT_NE(r.out.find("seed size, default=10. \n"), std::string::npos);
  r = quarnel("-k 5 -a se.fq");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("unknown option: 5\n"), std::string::npos);

  std::string adapters;
  // Adds eleven adapters of seven letters, the last letter running through A, B, C and D. Together
  // with the three-letter ACG in front, twelve are given.
  for (int i = 0; i < 11; ++i) adapters += " -A ACGTAC" + std::string(1, char('A' + i % 4));
  r = quarnel("-a se.fq -d ref.fa -o adapters.qlf -A ACG" + adapters);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("adapter sequence10: "), std::string::npos);
  EXPECT_EQ(r.out.find("adapter sequence11: "), std::string::npos);
  // The short adapter is left out without failing the run. The newline in the pattern matters:
  // without it, the longer adapters, which also begin with ACG, would match.
  EXPECT_EQ(r.out.find(": ACG\n"), std::string::npos);
}

TEST_F(QuarnelRun, OutOfRangeValuesPrintTheUsage) {
  const char* bad[] = {"-r 3", "-r -1",     "-q -1",    "-q 41",    "-f -1",
                       "-D -", "-D C-CG-G", "-D C-CNG", "-D c-cgg", "-D C-CGGAAAAAAAAAAAAAAAA"};
  // This loop must come before the one with accepted values: those runs create range_check.qlf in
  // the shared directory, and the check that it is absent would then fail.
  for (const char* option : bad) {
    const Result r = quarnel(std::string("-a se.fq -d ref.fa -o range_check.qlf ") + option);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.out.find("Usage:\tquarnel [options]\n"), std::string::npos) << option;
    EXPECT_FALSE(exists(path("range_check.qlf"))) << option;
  }
  // The limits themselves are accepted.
  for (const char* good :
       {"-r 0", "-r 2", "-q 0", "-q 40", "-f 0", "-D -CCGG", "-D CCGG-", "-D G-AATTC"}) {
    // -E 50 ends the run at read 50 and keeps these repeated runs short; only the acceptance of
    // the value is tested.
    const Result r = quarnel(std::string("-a se.fq -d ref.fa -o range_check.qlf -E 50 ") + good);
    EXPECT_EQ(r.status, 0) << good << r.err;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << good;
  }
  // A site without its cut mark keeps its own message.
  const Result r = quarnel("-a se.fq -d ref.fa -o range_check.qlf -D CCGG");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Digestion position not marked, use '-' to mark. example: 'C-CGG'\n"),
            std::string::npos);
}

TEST_F(QuarnelRun, NumberOptionsRefuseWhatIsNotANumberInTheirRange) {
  // Each row would once have been read as some other number (a word
  // without digits as 0, junk dropped, a big number wrapped to 32 bits) or
  // kept though it means nothing.
  const char* bad[] = {
      "-x 999999999999", "-x abc",         "-x -1",         "-x 500x",       "-x ''",
      "-x 20",           "-m 50 -x 40",    "-m abc",        "-m -5",         "-m 99999999999",
      "-m 600",          "-s 12abc",       "-s 4294967308", "-v 2x",         "-v 4294967298",
      "-w 10x",          "-w 4294967396",  "-q 2.5",        "-q 4294967298", "-f abc",
      "-f 5x",           "-f -1",          "-r abc",        "-r 1x",         "-B abc",
      "-B 4294967296",   "-B 99999999999", "-E -1",         "-E abc",        "-E 4294967296",
      "-p 2x",           "-p 4294967298",  "-p ' 2'",
  };
  // The large values are chosen to look valid after wrapping to 32 bits: 4294967308 is 2^32 + 12,
  // a possible seed size of 12. Other rows are proper numbers that clash with each other, such as
  // -m 50 with -x 40, or -x 20 with the default minimum of 28.
  for (const char* option : bad) {
    // The earlier result shows whether the output was opened: opening it for writing would empty
    // it. A refused option has to stop the run before that point.
    write_file(path("kept.qlf"), "an earlier result\n");
    std::remove(path("refused_un.qlf").c_str());
    const Result r =
        quarnel(std::string("-a a.fq -b b.fq -d ref.fa -o kept.qlf -2 refused_un.qlf ") + option);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.out.find("Usage:\tquarnel [options]\n"), std::string::npos) << option;
    EXPECT_EQ(r.out.find("Pair-end alignment"), std::string::npos) << option;
    EXPECT_EQ(read_file(path("kept.qlf")), "an earlier result\n") << option;
    EXPECT_FALSE(exists(path("refused_un.qlf"))) << option;
  }
}

TEST_F(QuarnelRun, NumberOptionsKeepEveryValueTheyAccept) {
  struct Case {
    const char* options;
    const char* echoed;  // the settings echo shows the value as given
  };
  const Case good[] = {
      {"-x 2147483647", "min fragment size:28\tmax fragemt size:2147483647\n"},
      {"-m 40 -x 40", "min fragment size:40\tmax fragemt size:40\n"},
      {"-x 40 -m 0", "min fragment size:0\tmax fragemt size:40\n"},
      {"-v 20 -w 1000 -f 2147483647",
       "max mismatches: 20\tmax multi-hits: 1000\tmax Ns: 2147483647"},
      {"-B -3", "start from read #1\tend at read #50\n"},
      {"-B 0", "start from read #1\tend at read #50\n"},
      {"-B 4294967295", "start from read #4294967295\tend at read #50\n"},
      {"-E 0", "start from read #1\tend at read #0\n"},
      {"-E 4294967295 -B 990", "start from read #990\tend at read #4294967295\n"},
      {"-q +40 -p 1", "quality cutoff: 40\t"},
  };
  // The tested options come after -E 50, and the last use of an option wins, so the rows with
  // their own -E replace the 50. A start below 1 is raised to 1, as for -3 and 0. A start beyond
  // the end is no error: the run takes no reads and exits with 0.
  for (const Case& c : good) {
    const Result r = quarnel(std::string("-a a.fq -b b.fq -d ref.fa -o accepted.qlf -2 "
                                         "accepted_un.qlf -E 50 ") +
                             c.options);
    EXPECT_EQ(r.status, 0) << c.options << r.err;
    EXPECT_NE(r.out.find(c.echoed), std::string::npos) << c.options << "\n" << r.out;
    EXPECT_TRUE(exists(path("accepted.qlf"))) << c.options;
  }
}

TEST_F(QuarnelRun, AnUnnamedOutputIsReportedByTheOptionThatNamesIt) {
  struct Case {
    const char* options;
    const char* error;
    const char* not_made;  // the output that was named must not be left behind
  };
  const Case cases[] = {
      {"-a a.fq -b b.fq -o no_unpair.qlf",
       "failed to open file: no file named for the unpaired hits (-2)\n", "no_unpair.qlf"},
      {"-a a.fq -b b.fq -2 no_main_un.qlf", "failed to open file: no output file named (-o)\n",
       "no_main_un.qlf"},
      {"-a se.fq", "failed to open file: no output file named (-o)\n", ""},
  };
  for (const Case& c : cases) {
    const Result r = quarnel(std::string("-d ref.fa ") + c.options);
    EXPECT_EQ(r.status, 1) << c.options;
    EXPECT_EQ(r.err, c.error) << c.options;
    // An empty name means that the case named no output, so there is no file to look for.
    if (*c.not_made) {
      EXPECT_FALSE(exists(path(c.not_made))) << c.options;
    }
  }
  // A paired SAM run puts the mates without a pair in its one output.
  const Result r = quarnel("-a a.fq -b b.fq -d ref.fa -o no_unpair.sam -E 20");
  EXPECT_EQ(r.status, 0) << r.err;
}

// The -o and -2 files of a paired QLF run naming one file (by the same
// name, another name or a link) would cut each other's lines: the run is
// refused before anything is opened and the file keeps its bytes. Apart, or
// sharing a device, they run.
TEST_F(QuarnelRun, TwoOutputsNamingOneFileAreRefused) {
  // The link may point at a file that does not exist yet; -f replaces a link from an earlier run.
  ASSERT_EQ(sh("ln -sf twice_target.qlf twice_link.qlf"), 0);
  struct Case {
    const char* outputs;
    const char* kept;  // the file that holds "kept" before the run
    const char* error;
  };
  const Case cases[] = {
      {"-o twice.qlf -2 twice.qlf", "twice.qlf", "error: output file twice.qlf is named twice !\n"},
      {"-o twice.qlf -2 ./twice.qlf", "twice.qlf",
       "error: output files twice.qlf and ./twice.qlf are one file !\n"},
      {"-o twice_target.qlf -2 twice_link.qlf", "twice_target.qlf",
       "error: output files twice_target.qlf and twice_link.qlf are one file !\n"},
      {"-o twice_link.qlf -2 twice_target.qlf", "twice_target.qlf",
       "error: output files twice_link.qlf and twice_target.qlf are one file !\n"},
  };
  for (const Case& c : cases) {
    // Run before each case, as the file must exist and hold known bytes for the comparison after
    // the refusal.
    write_file(path(c.kept), "kept\n");
    const Result r = quarnel(std::string("-a a.fq -b b.fq -d ref.fa ") + c.outputs);
    EXPECT_EQ(r.status, 1) << c.outputs;
    // The message depends on the names: two equal spellings are reported as one name given twice,
    // while different spellings or a link are reported with both names.
    EXPECT_EQ(r.err, c.error) << c.outputs;
    EXPECT_EQ(read_file(path(c.kept)), "kept\n") << c.outputs;
  }
  // Not yet there, both names are refused as well, and nothing is made.
  ASSERT_EQ(sh("rm -f twice_target.qlf"), 0);
  // The link now points at nothing, so there is no file on disk to compare. The names must be
  // matched through the place the link leads to.
  Result r = quarnel("-a a.fq -b b.fq -d ref.fa -o twice_link.qlf -2 twice_target.qlf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: output files twice_link.qlf and twice_target.qlf are one file !\n");
  EXPECT_FALSE(exists(path("twice_target.qlf")));

  r = quarnel("-a a.fq -b b.fq -d ref.fa -o apart.qlf -2 apart_un.qlf");
  ASSERT_EQ(r.status, 0) << r.err;
  // Every pair is in one of the two files, none cut short.
  std::set<std::string> names;
  for (const char* file : {"apart.qlf", "apart_un.qlf"})
    for (const std::string& l : lines(read_file(path(file)))) {
      EXPECT_GE(fields(l).size(), 4u) << l;
      names.insert(fields(l)[0]);
    }
  // The set merges repeats, so the two lines of a pair count once, as does a name found in both
  // files. Exactly 1000 means that no pair was lost.
  EXPECT_EQ(names.size(), 1000u);
  r = quarnel("-a a.fq -b b.fq -d ref.fa -o /dev/null -2 /dev/null");
  // The refusal covers files that would be overwritten; a device such as /dev/null may be shared.
  EXPECT_EQ(r.status, 0) << r.err;
  // A SAM run writes no -2 file: the name it shares is no second output.
  r = quarnel("-a a.fq -b b.fq -d ref.fa -o one.sam -2 one.sam");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(QuarnelRun, ReadRangeAndTotals) {
  // Reads 1001..1500: the share is of the 500 reads taken.
  Result r = quarnel("-a se.fq -d ref.fa -o range.qlf -B 1001 -p 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> l = lines(read_file(path("range.qlf")));
  ASSERT_EQ(l.size(), 500u);
  EXPECT_NE(r.out.find("500 reads finished. "), std::string::npos);
  const size_t at = r.out.find("Total number of aligned reads: ");
  ASSERT_NE(at, std::string::npos);
  // 31 is the length of the label searched for above, including its final space, and stoul stops
  // at the blank after the number.
  const unsigned aligned = unsigned(std::stoul(r.out.substr(at + 31)));
  EXPECT_GT(aligned, 485u);
  // The share is printed with two significant digits, so 486 of 500 shows as 97% and 498 of 500 as
  // 1e+02%. find returns npos for a text that is absent, so the sum equals 4 * npos (with unsigned
  // wrap-around) if none of the four is there. A single hit at position 900 makes it 900 + 3 *
  // npos, which differs.
  EXPECT_NE(r.out.find(" (97%)\n", at) + r.out.find(" (98%)\n", at) + r.out.find(" (99%)\n", at) +
                r.out.find(" (1e+02%)\n", at),
            4 * std::string::npos);

  r = quarnel("-a se.fq -d ref.fa -o none.qlf -E 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("none.qlf")), "");
  // With no reads taken, the share is given as 0% and the run still succeeds.
  EXPECT_NE(r.out.find("Total number of aligned reads: 0 (0%)\n"), std::string::npos);
}

}  // namespace

// Runs the built vorn with -program genotype on small SAM inputs in the
// aligner's form, and on generated ones with known variants and methylation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/genotype/genotype_run.hpp"

namespace {

namespace fs = std::filesystem;

using toolkit_test::read_file;
using toolkit_test::write_file;

using ToolRun = toolkit_test::RunResult;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) f.push_back(field);
  return f;
}

class GenotypeProgram : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    write_file(path(name), text);
  }
  ToolRun vorn(const std::string& args) const {
    return toolkit_test::run_shell(TOOLKIT_BIN_DIR "/vorn " + args, dir_.string());
  }
  ToolRun genotype(const std::string& args) const { return vorn("-program genotype " + args); }
  void generate(const std::string& args) const {
    ASSERT_EQ(toolkit_test::run_shell("python3 " TOOLKIT_SOURCE_DIR "/tools/gen_data.py " + args,
                                      dir_.string())
                  .status,
              0);
  }
  // A reference whose first sequence is all A, and reads of C over it:
  // every position becomes a call (about 130 kB of result lines); the many
  // short sequences after it give a log of about 100 kB. Both are more than
  // a pipe holds.
  void write_large_run() const {
    std::string reference = ">chrA\n" + std::string(6000, 'A') + "\n";
    // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
    for (int i = 0; i < 10000; ++i)
      reference.append(">s").append(std::to_string(100000 + i)).append("\nA\n");
    write("ref.fa", reference);
    std::string reads;
    for (int start = 1; start + 100 <= 6001; start += 50) reads += sam_line(start);
    write("in.sam", reads);
  }
  static std::string sam_line(int start) {
    // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
    return std::string("r")
        .append(std::to_string(start))
        .append("\t0\tchrA\t")
        .append(std::to_string(start))
        .append("\t255\t100M\t*\t0\t0\t")
        .append(100, 'C')
        .append("\t")
        .append(100, 'I')
        .append("\tHI:i:1\tIH:i:1\n");
  }
  // The command line is refused with `message` on standard error and
  // status 1, and the existing out.txt and run.log keep their bytes.
  void expect_refused_keeping_outputs(const std::string& args, const std::string& message) const {
    SCOPED_TRACE(args);
    write("out.txt", "old result\n");
    write("run.log", "old log\n");
    const ToolRun r = genotype(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(toolkit_test::read_file(path("out.txt")), "old result\n");
    EXPECT_EQ(toolkit_test::read_file(path("run.log")), "old log\n");
  }
  toolkit_test::ScratchDir scratch_{"vorn_genotype"};
  fs::path dir_ = scratch_.dir();
};

std::string sam(const std::string& name, int pos, const std::string& cigar, const std::string& seq,
                const std::string& qual, const std::string& tags = "HI:i:1\tIH:i:1") {
  return name + "\t0\tchrA\t" + std::to_string(pos) + "\t255\t" + cigar + "\t*\t0\t0\t" + seq +
         "\t" + qual + "\t" + tags + "\n";
}

// chrA: ACGTTGCAACGTTGCAACGTTGCAACGTTGCA
const char* const kReference = ">chrA test\nACGTTGCAACGTTGCA\nACGTTGCAACGTTGCA\n";

std::string snp_sam() {
  const std::string q20(20, 'I');
  // Appended: "r" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  const auto read = [](int i) { return std::string("r").append(std::to_string(i)); };
  std::string s = "@HD\tVN:1.0\n@SQ\tSN:chrA\tLN:32\n";
  for (int i = 1; i <= 6; ++i) s += sam(read(i), 1, "20M", "ACGTTGCAACGTTGCAACGT", q20);
  for (int i = 7; i <= 10; ++i) s += sam(read(i), 1, "20M", "ACGTGGCAACGTTGCAACGT", q20);
  for (int i = 11; i <= 13; ++i) s += sam(read(i), 1, "10M2D10M", "ACGTTGCAACTGCAACGTTG", q20);
  for (int i = 14; i <= 15; ++i)
    s += sam(read(i), 1, "15M2I5M", "ACGTTGCAACGTTGCAAAACGT", std::string(22, 'I'));
  s += sam("r16", 21, "10M", "TGAAACGTTG", "*");  // no qualities: 25 per base in both scans
  s += "u1\t0\tchrZ\t1\t255\t5M\t*\t0\t0\tAAAAA\tIIIII\n";
  return s;
}

TEST_F(GenotypeProgram, SnpAndInDelLines) {
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o calls.txt -log run.log -cov");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("calls.txt")),
            "chrA\t5\tT\t0\t0\t4\t11\tGT\n"
            "chrA\t11\tG\t0\t0\t12\t0\t-G\t\t3/GT;\n"
            "chrA\t16\tA\t15\t0\t0\t0\t*A\t2/AA;\n"
            "chrA\t23\tC\t1\t0\t0\t0\tA\n");
  const std::string log = read_file(path("run.log"));
  EXPECT_EQ(
      log.rfind(
          "Running:\n\n" TOOLKIT_BIN_DIR "/vorn -program genotype -sam in.sam -d ref.fa -c 1 100 "
          "-o calls.txt -log run.log -cov \n\nchrA 32\n\nAnalysis of reference variants ...\n\n\n"
          "Analysis of reference confirmations ...\n\n"
          "Consider minimun coverage of: 1\nConsider maximum coverage of: 100\n\n\nSaving data ....\n",
          0),
      0u)
      << log;
  EXPECT_NE(log.find("\nRESULTS INFO:\n\n"
                     "Putative SNPs or IN/DEL passing filters:              4\n"
                     "Putative SNPs or IN/DEL not passing filters:          0\n"
                     "Putative insertions:                                  1\n"
                     "Putative deletions:                                   1\n"
                     "Evidences filtered by low quality or 'N':             0\n"),
            std::string::npos)
      << log;
  const std::string bars(40, '|');
  // Coverage of the rows: 1 (position 23), 15 (5 and 11, whose 3 deletion
  // reads count with its 12 bases) and 16 (16: 15 bases, one inserted text).
  EXPECT_NE(log.find("    1\t|" + std::string(20, '|') + " 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   15\t|" + bars + " 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   16\t|" + std::string(20, '|') + " 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   14\t|\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with("\nAll done.\n\n")) << log;
  EXPECT_EQ(r.out, "");
  // Coverage file: every position whose depth lies inside -c.
  const std::string cov = read_file(path("calls.txt.cov"));
  EXPECT_EQ(cov.substr(0, cov.find('\n', cov.find('\n') + 1) + 1),
            "chrA\t1\t15\t40\nchrA\t2\t15\t40\n");
  EXPECT_NE(cov.find("chrA\t25\t1\t25\n"), std::string::npos) << cov;
  EXPECT_NE(cov.find("chrA\t30\t1\t25\n"), std::string::npos) << cov;
  EXPECT_EQ(cov.find("chrA\t31\t"), std::string::npos) << cov;
}

TEST_F(GenotypeProgram, MethylationLines) {
  write("ref.fa", ">chrB\nAACGTTACGTTA\n");
  std::string s = "@HD\tVN:1.0\n";
  auto line = [](const std::string& name, int flag, const std::string& seq, const char* strand) {
    return name + "\t" + std::to_string(flag) + "\tchrB\t1\t255\t12M\t*\t0\t0\t" + seq +
           "\tIIIIIIIIIIII\tHI:i:1\tIH:i:1\tZS:Z:" + strand + "\n";
  };
  for (int i = 0; i < 3; ++i) s += line("p", 0, "AACGTTATGTTA", "++");
  s += line("p", 0, "AATGTTATGTTA", "++");
  for (int i = 0; i < 2; ++i) s += line("m", 16, "AACGTTACGTTA", "-+");
  for (int i = 0; i < 2; ++i) s += line("m", 16, "AACATTACATTA", "-+");
  write("in.sam", s);
  ToolRun r = genotype("-bisulfite -sam in.sam -d ref.fa -c 1 20");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "chrB\t3\tC\t0/0\t3/4\t0/0\t1/0\t0.75\tM\n"
            "chrB\t4\tG\t0/2\t0/0\t4/2\t0/0\t0.50\tU\n"
            "chrB\t8\tC\t0/0\t0/4\t0/0\t4/0\t0.00\tU\n"
            "chrB\t9\tG\t0/2\t0/0\t4/2\t0/0\t0.50\tU\n");
  EXPECT_NE(r.err.find("Putative Cs passing filter:                     4\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Mean methylation level:                         0.437500\n"),
            std::string::npos)
      << r.err;
  // With -allele the two allele fields follow, empty here.
  write("alleles.txt", "chrB\t6\n");
  r = genotype("-bisulfite -sam in.sam -d ref.fa -c 1 20 -allele alleles.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "chrB\t3\tC\t0/0\t3/4\t0/0\t1/0\t0.75\tM\t6/T/3;\t6/T/1;\n");
  EXPECT_EQ(r.err.rfind("Reading allele positions ...\n", 0), 0u);
}

TEST_F(GenotypeProgram, UsageAndFailures) {
  ToolRun r = genotype("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out.rfind("\nvorn_genotype v2.11 - 10/2012\n\nThis program does the genotype analysis", 0),
      0u);
  EXPECT_TRUE(r.out.ends_with(
      "The Cs methylated in the (-) strand must be intended as Gs in the reference genome.\n\n"));
  EXPECT_EQ(genotype("-q -help").out, r.out);
  write("ref.fa", kReference);
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-sam in.sam -ref ref.fa", "error: Parameter -ref not recognized !\n"},
      {"-hits -1", "error: Parameter -1 not recognized !\n"},
      {"-d ref.fa -cov", "error: -cov requires the setting of -o parameter\n"},
      {"-allele none.txt", "can't open none.txt\n"},
      {"-d ref.fa -sam", "error: missing value for parameter -sam !\n"},
      {"-c 1 20000000", "error: -c values must be from 0 to 10000000 !\n"},
      {"-d ref.fa -o /no/such/dir/x", "error: can't open file /no/such/dir/x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun f = genotype(c.args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, c.message);
  }
  // Failures after the command-line echo.
  r = genotype("-sam none.sam -d ref.fa");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("chrA 32\nerror: can't find file none.sam\n")) << r.err;
  r = genotype("-sam none.sam");
  EXPECT_TRUE(r.err.ends_with(" \n\nerror: reference file not found\n")) << r.err;
  r = genotype("-d none.fa");
  EXPECT_TRUE(r.err.ends_with(" \n\nnone.fa file not found\n")) << r.err;
  // A mapper option on the tool's command line is not the tool's.
  r = vorn("-cpu 4 -program genotype -d ref.fa");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Parameter -cpu not recognized !\n");
  // No SAM input at all runs every phase.
  r = genotype("-d ref.fa -c 1 10");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.err.ends_with("Putative SNPs or IN/DEL passing filters:              0\n"
                      "Putative SNPs or IN/DEL not passing filters:          0\n"
                      "Putative insertions:                                  0\n"
                      "Putative deletions:                                   0\n"
                      "Evidences filtered by low quality or 'N':             0\n\nAll done.\n\n"))
      << r.err;
}

// A write that fails removes the coverage file the run created, never the
// device node named by -o (a private node made in the test's folder).
TEST_F(GenotypeProgram, FailedWriteRemovesOnlyTheFilesTheRunCreated) {
  if (::mknod(path("full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "a device node needs root";
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o full -cov");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: can't write file full"), std::string::npos) << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat(path("full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(fs::exists(path("full.cov")));
}

// A CIGAR operation longer than the read or than the sequence makes its line
// malformed: the line is reported as a short line is, and the calls are those
// of the input without it.
TEST_F(GenotypeProgram, CigarOperationsLongerThanReadOrSequenceAreMalformed) {
  write("ref.fa", kReference);
  write("clean.sam", snp_sam());
  ToolRun clean = genotype("-sam clean.sam -d ref.fa -c 1 100 -o clean.txt");
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string q10(10, 'I');
  const std::string cigars[] = {"1M4000000000I1M", "5M11I",   "2M20S", "11M",
                                "4M4000000000D6M", "5M33N5M", "3=11X"};
  for (const std::string& cigar : cigars) {
    SCOPED_TRACE(cigar);
    write("in.sam", snp_sam() + sam("bad", 3, cigar, "ACGTAGCAAC", q10));
    ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o calls.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("calls.txt")), read_file(path("clean.txt")));
    const std::string report =
        "SAM format line error:\nField 0: [bad]\nField 1: [0]\nField 2: [chrA]\nField 3: [3]\n"
        "Field 4: [255]\nField 5: [" +
        cigar + "]\n";
    size_t reports = 0;
    for (size_t at = r.err.find(report); at != std::string::npos; at = r.err.find(report, at + 1))
      ++reports;
    EXPECT_EQ(reports, 2u) << r.err;  // once in each scan
  }
}

// With no evidence at any position the automatic coverage estimate is 0,
// with a warning, not 0 / 0.
TEST_F(GenotypeProgram, NoEvidenceEstimatesCoverageZero) {
  write("in.sam", snp_sam());
  write("empty.fa", "");
  write("other.fa", ">chrB\nACGTACGTAC\n");
  for (const char* reference : {"empty.fa", "other.fa"}) {
    SCOPED_TRACE(reference);
    ToolRun r = genotype(std::string("-sam in.sam -d ") + reference + " -o calls.txt -log run.log");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(path("run.log"));
    EXPECT_NE(
        log.find(
            "\nCoverage analysis ...\n\nwarning: no position has evidence, the estimated coverage is 0\n"
            "Estimated Cov. : 0.00\nEstimated S.D. : 0.00\n\n"
            "Consider minimun coverage of: 0\nConsider maximum coverage of: 0\n\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("nan"), std::string::npos) << log;
    EXPECT_EQ(read_file(path("calls.txt")), "");
  }
}

TEST_F(GenotypeProgram, ProgressLinesEveryHundredThousandLines) {
  write("ref.fa", kReference);
  std::string lines;
  for (int i = 0; i < 250000; ++i) lines += "@CO\tx\n";
  write("in.sam", lines);
  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 10 -log run.log");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(path("run.log"));
  size_t count = 0;
  for (size_t at = log.find("processing ... "); at != std::string::npos;
       at = log.find("processing ... ", at + 1))
    ++count;
  EXPECT_EQ(count, 4u) << log;  // two per scan
  EXPECT_NE(log.find("processing ... 40 %        "), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\nAll done.\n\n"));
}

// Generated reads with known SNPs and in-dels: every homozygous SNP,
// insertion and deletion is called with its allele, and no call lies
// elsewhere.
TEST_F(GenotypeProgram, GeneratedVariantsAreCalled) {
  generate("reference --length 30000 --chroms 2 --seed 21 --out ref.fa");
  generate(
      "variant-sam --reference ref.fa --count 9000 --length 100 --seed 22 --snp-rate 0.002 "
      "--indel-rate 0.0005 --out in.sam --truth truth.tsv");
  ToolRun r = genotype("-sam in.sam -d ref.fa -o calls.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::pair<std::string, long>, std::vector<std::string>> truth;
  std::stringstream t(read_file(path("truth.tsv")));
  for (std::string line; std::getline(t, line);) {
    auto f = fields_of(line);
    truth[{f[0], std::stol(f[1])}] = f;
  }
  std::stringstream c(read_file(path("calls.txt")));
  size_t snps_found = 0, insertions_found = 0, deletions_found = 0, calls = 0;
  for (std::string line; std::getline(c, line); ++calls) {
    auto f = fields_of(line);
    auto it = truth.find({f[0], std::stol(f[1])});
    ASSERT_NE(it, truth.end()) << "call without a variant: " << line;
    const auto& v = it->second;
    if (v[2] == "SNP") {
      EXPECT_EQ(f[7], v[4]) << line;  // homozygous: the variant letter alone
      ++snps_found;
    } else if (v[2] == "INS") {
      ASSERT_GE(f.size(), 9u) << line;
      EXPECT_NE(f[8].find("/" + v[4] + ";"), std::string::npos) << line;
      ++insertions_found;
    } else {
      ASSERT_GE(f.size(), 10u) << line;
      EXPECT_NE(f[9].find("/" + v[3] + ";"), std::string::npos) << line;
      ++deletions_found;
    }
  }
  size_t snps = 0, insertions = 0, deletions = 0;
  for (const auto& [key, v] : truth) {
    snps += v[2] == "SNP";
    insertions += v[2] == "INS";
    deletions += v[2] == "DEL";
  }
  EXPECT_GT(snps, 40u);
  EXPECT_GT(deletions, 3u);
  EXPECT_EQ(snps_found, snps);
  EXPECT_EQ(insertions_found, insertions);
  EXPECT_EQ(deletions_found, deletions);
}

// Generated bisulfite reads with known CpG levels: the called levels agree
// with the truth within the binomial error of their coverage.
// The same kind of reads placed by vorn itself: every SNP is called, and
// the calls that match no variant all lie next to a true in-del (reads
// that end near an in-del are placed with mismatches there).
TEST_F(GenotypeProgram, VariantsOfReadsMappedByVornAreCalled) {
  generate("reference --length 30000 --chroms 2 --seed 21 --out ref.fa");
  generate(
      "variant-sam --reference ref.fa --count 9000 --length 100 --seed 22 --snp-rate 0.002 "
      "--indel-rate 0.0005 --out truth.sam --truth truth.tsv");
  // The reads as sequenced: reverse-strand lines turned back.
  {
    std::stringstream in(read_file(path("truth.sam")));
    std::ofstream out(path("reads.fq"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '@') continue;
      auto f = fields_of(line);
      std::string seq = f[9], qual = f[10];
      if (std::stoi(f[1]) & 16) {
        std::reverse(seq.begin(), seq.end());
        for (char& b : seq)
          b = b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : b == 'T' ? 'A' : b;
        std::reverse(qual.begin(), qual.end());
      }
      out << "@" << f[0] << "\n" << seq << "\n+\n" << qual << "\n";
    }
  }
  ToolRun m = vorn("-d ref.fa -fastq reads.fq -sam -o in.sam -log map.log");
  ASSERT_EQ(m.status, 0) << m.err;
  ToolRun r = genotype("-sam in.sam -d ref.fa -o calls.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::pair<std::string, long>, std::string> truth;
  std::map<std::string, std::vector<long>> indels;
  std::stringstream t(read_file(path("truth.tsv")));
  for (std::string line; std::getline(t, line);) {
    auto f = fields_of(line);
    truth[{f[0], std::stol(f[1])}] = f[2];
    if (f[2] != "SNP") indels[f[0]].push_back(std::stol(f[1]));
  }
  std::stringstream c(read_file(path("calls.txt")));
  size_t snps_found = 0;
  for (std::string line; std::getline(c, line);) {
    auto f = fields_of(line);
    const long pos = std::stol(f[1]);
    auto it = truth.find({f[0], pos});
    if (it != truth.end()) {
      snps_found += it->second == "SNP";
      continue;
    }
    bool near_indel = false;
    for (long at : indels[f[0]]) near_indel = near_indel || std::labs(at - pos) < 60;
    EXPECT_TRUE(near_indel) << "call without a variant nearby: " << line;
  }
  size_t snps = 0;
  for (const auto& [key, kind] : truth) snps += kind == "SNP";
  EXPECT_GT(snps, 40u);
  EXPECT_EQ(snps_found, snps);
}

// The mapper marks every line of a read but its primary one with FLAG 0x100.
// The tool weighs lines by IH:i and takes the strand from ZS:Z, never from
// FLAG: reads mapped by vorn on a reference with repeats (many reads with
// two lines or more) give the same calls with and without those marks.
TEST_F(GenotypeProgram, SecondaryLinesOfMappedReadsCountAsWithoutTheirMark) {
  generate(
      "reference --length 60000 --chroms 2 --seed 41 --repeat 300 --copies 20 --duplicate 2000 --out ref.fa");
  generate(
      "reads --reference ref.fa --count 4000 --length 100 --seed 42 --format fastq --both-strands "
      "--mismatch-rate 0.01 --out plain.fq");
  generate(
      "reads --reference ref.fa --count 4000 --length 100 --seed 43 --format fastq --both-strands "
      "--bisulfite --methylation 0.7 --mismatch-rate 0.005 --out bisulfite.fq");
  struct Case {
    const char* what;
    const char* mapping;
    const char* calling;
  };
  const Case cases[] = {
      {"plain, lines of up to 3 hits", "-fastq plain.fq", "-hits 3 -c 1 1000"},
      {"bisulfite", "-fastq bisulfite.fq -bisulfite", "-bisulfite -c 1 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun m = vorn(
        std::string("-d ref.fa -sam -pst_word_range 4 4 -trim 2 10 -o marked.sam -log map.log ") +
        c.mapping);
    ASSERT_EQ(m.status, 0) << m.err;
    // The same file with FLAG 0x100 taken off every line.
    std::stringstream in(read_file(path("marked.sam")));
    std::string cleared;
    size_t marked = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '@') {
        auto f = fields_of(line);
        const int flag = std::stoi(f[1]);
        marked += (flag & 256) != 0;
        line =
            f[0] + "\t" + std::to_string(flag & ~256) + line.substr(f[0].size() + 1 + f[1].size());
      }
      cleared += line + "\n";
    }
    ASSERT_GT(marked, 400u);
    write("cleared.sam", cleared);
    for (const char* input : {"marked", "cleared"}) {
      ToolRun r = genotype(std::string("-sam ") + input + ".sam -d ref.fa -o " + input + ".calls " +
                           c.calling);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string calls = read_file(path("marked.calls"));
    EXPECT_GT(std::count(calls.begin(), calls.end(), '\n'), 20);
    EXPECT_EQ(calls, read_file(path("cleared.calls")));
  }
}

TEST_F(GenotypeProgram, GeneratedMethylationLevelsMatchTheTruth) {
  generate("reference --length 20000 --seed 31 --out ref.fa");
  generate(
      "bisulfite-sam --reference ref.fa --count 16000 --length 50 --seed 32 --out in.sam --truth levels.tsv");
  ToolRun r = genotype("-bisulfite -sam in.sam -d ref.fa -o calls.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::tuple<std::string, long, char>, double> levels;
  std::stringstream t(read_file(path("levels.tsv")));
  for (std::string line; std::getline(t, line);) {
    auto f = fields_of(line);
    levels[{f[0], std::stol(f[1]), f[2][0]}] = std::stod(f[3]);
  }
  std::stringstream c(read_file(path("calls.txt")));
  size_t cpg = 0, inside = 0, others = 0, others_low = 0;
  double z2 = 0;
  for (std::string line; std::getline(c, line);) {
    auto f = fields_of(line);
    const char ref = f[2][0];
    if (ref != 'C' && ref != 'G') continue;
    const bool minus = ref == 'G';
    const long pos = std::stol(f[1]) - 1;
    auto pair = [](const std::string& field, bool second) {
      return std::stod(second ? field.substr(field.find('/') + 1)
                              : field.substr(0, field.find('/')));
    };
    // The converted and the kept counts of the cytosine's own strand.
    const double kept = minus ? pair(f[5], true) : pair(f[4], false);
    const double converted = minus ? pair(f[3], true) : pair(f[6], false);
    const double n = kept + converted;
    if (n < 10) continue;
    const double level = std::stod(f[7]);
    auto it = levels.find({f[0], pos, minus ? '-' : '+'});
    if (it == levels.end()) {
      ++others;  // never methylated: only sequencing errors keep a C
      others_low += level <= 0.1;
      continue;
    }
    const double p = it->second;
    const double sigma = std::sqrt(std::max(p * (1 - p), 0.02) / n);
    ++cpg;
    inside += std::fabs(level - p) <= 3 * sigma + 0.005;
    z2 += (level - p) * (level - p) / (sigma * sigma);
  }
  ASSERT_GT(cpg, 300u);
  ASSERT_GT(others, 1000u);
  EXPECT_GE(static_cast<double>(inside) / cpg, 0.98) << inside << " of " << cpg;
  EXPECT_LT(z2 / cpg, 1.5);
  EXPECT_GE(static_cast<double>(others_low) / others, 0.99);
}

// Two runs with different thresholds in one process, their stages
// interleaved: each writes the calls and summary that the program writes
// for the same options.
TEST_F(GenotypeProgram, TwoRunsInOneProcessKeepTheirOwnSettings) {
  generate("reference --length 30000 --chroms 2 --seed 21 --out ref.fa");
  generate(
      "variant-sam --reference ref.fa --count 9000 --length 100 --seed 22 --snp-rate 0.002 "
      "--indel-rate 0.0005 --het 0.5 --out in.sam --truth truth.tsv");
  struct Run {
    const char* options;
    double f;
    int32_t q;
    std::string name;
    std::unique_ptr<vorn::GenotypeContext> context;
  };
  Run runs[] = {{"-f 0.1", 0.1, 9, "low", nullptr}, {"-f 0.6 -q 30", 0.6, 30, "high", nullptr}};
  for (Run& run : runs) {
    vorn::GenotypeSettings s;
    s.sam_paths = {path("in.sam")};
    s.reference_path = path("ref.fa");
    s.reference_frequency = run.f;
    s.min_base_quality = run.q;
    s.output_path = path(run.name + ".txt");
    s.output_to_file = true;
    run.context = std::make_unique<vorn::GenotypeContext>(s);
    run.context->streams.output = std::fopen(s.output_path.c_str(), "w+b");
    run.context->streams.log.stream = std::fopen(path(run.name + ".log").c_str(), "w+b");
    run.context->streams.log.path = path(run.name + ".log");
    run.context->streams.log.to_file = true;
    ASSERT_NE(run.context->streams.output, nullptr);
    ASSERT_NE(run.context->streams.log.stream, nullptr);
  }
  for (Run& run : runs) {
    EXPECT_FALSE(vorn::load_genotype_inputs(*run.context).has_value());
    EXPECT_FALSE(vorn::collect_genotype_evidence(*run.context).has_value());
  }
  for (Run& run : runs) EXPECT_FALSE(vorn::write_genotype_results(*run.context).has_value());
  // The log from the coverage model on carries no timing.
  auto results_log = [](const std::string& log) {
    return log.substr(log.find("\nAnalysis of reference confirmations"));
  };
  const std::string low = read_file(path("low.txt")), high = read_file(path("high.txt"));
  EXPECT_NE(low, high);
  EXPECT_NE(low, "");
  for (Run& run : runs) {
    SCOPED_TRACE(run.options);
    ToolRun r = genotype(std::string("-sam in.sam -d ref.fa ") + run.options +
                         " -o alone.txt -log alone.log");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path(run.name + ".txt")), read_file(path("alone.txt")));
    const std::string log = read_file(path(run.name + ".log")),
                      alone = read_file(path("alone.log"));
    EXPECT_EQ(results_log(log), results_log(alone));
    EXPECT_TRUE(log.ends_with("\nAll done.\n\n")) << log;
  }
}

// A line of the -allele file without its tab ends the run with the format
// message on standard error and a failing status.
TEST_F(GenotypeProgram, MalformedAlleleLineEndsTheRun) {
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  for (const char* bad : {"chrA 5\n", "chrA\t5\n\n"}) {
    SCOPED_TRACE(bad);
    write("alleles.txt", bad);
    ToolRun r = genotype("-bisulfite -allele alleles.txt -sam in.sam -d ref.fa");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Reading allele positions ...\n"
              "Wrong input: the format should be (chromosome_name<tab>position of polimorphism\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------- outputs

// An output that is a pipe whose reader reads a little and leaves: the
// run ends with its message and status 1 instead of waiting for a reader
// that will never come back (the deadline only stops a hang).
TEST_F(GenotypeProgram, OutputPipeWhoseReaderLeavesEndsTheRun) {
  write_large_run();
  for (const char* option : {"-o", "-log"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ToolRun r = toolkit_test::run_shell(
        std::string("(timeout 60 head -c 100 pipe > got 2> /dev/null &) ; timeout 60 ") +
            TOOLKIT_BIN_DIR "/vorn -program genotype -sam in.sam -d ref.fa -c 1 100 " +
            (std::string(option) == "-o" ? "-o pipe -log run.log" : "-o calls.txt -log pipe"),
        dir_.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("error: can't write file pipe (Broken pipe)\n")) << r.err;
    EXPECT_EQ(read_file(path("got")).size(), 100u);
    EXPECT_TRUE(fs::is_fifo(path("pipe")));
    EXPECT_FALSE(fs::exists(path("calls.txt")));
    fs::remove(path("pipe"));
  }
}

// A log that cannot be written fails the run: its summary and histogram
// are lost otherwise.
TEST_F(GenotypeProgram, LogThatCannotBeWrittenFailsTheRun) {
  if (::mknod(path("full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0)
    GTEST_SKIP() << "a device node needs root";
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o calls.txt -log full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: can't write file full (No space left on device)\n");
  EXPECT_FALSE(fs::exists(path("calls.txt")));
}

// The files a command line names are opened only once the whole line is
// accepted: a refused line leaves existing outputs as they were, and its
// message goes to standard error.
TEST_F(GenotypeProgram, RefusedCommandLineLeavesExistingOutputsAlone) {
  write("ref.fa", kReference);
  fs::create_directory(path("folder"));
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-o out.txt -log run.log -no_such_option",
       "error: Parameter -no_such_option not recognized !\n"},
      {"-log run.log -cov -d ref.fa", "error: -cov requires the setting of -o parameter\n"},
      {"-o out.txt -log run.log -d", "error: missing value for parameter -d !\n"},
      {"-log run.log -o out.txt -hits -2", "error: Parameter -2 not recognized !\n"},
      // The allele file is read with the command line.
      {"-o out.txt -log run.log -allele folder -d ref.fa",
       "error: can't read file folder (Is a directory)\n"},
  };
  for (const Case& c : cases) expect_refused_keeping_outputs(c.args, c.message);
  // Only the last of two -o options is written.
  write("first.txt", "old result\n");
  ToolRun r = genotype("-d ref.fa -c 1 10 -o first.txt -o second.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("first.txt")), "old result\n");
  EXPECT_TRUE(fs::exists(path("second.txt")));
}

// A reference or SAM input that is not given, not there or a folder refuses
// the line before any output is opened: the results, coverage and log files
// keep their bytes, and the messages the run wrote before the refusal (the
// command-line echo, the reference's sequences) come with it, in order, on
// standard error.
TEST_F(GenotypeProgram, MissingInputsLeaveExistingOutputsAlone) {
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  const std::pair<const char*, const char*> cases[] = {
      {"-sam none.sam -d ref.fa", "chrA 32\nerror: can't find file none.sam\n"},
      {"-sam in.sam", "error: reference file not found\n"},
      {"-sam in.sam -d none.fa", "none.fa file not found\n"},
      {"-sam folder -d ref.fa", "chrA 32\nerror: can't read file folder (Is a directory)\n"},
      {"-sam in.sam -sam folder -d ref.fa",
       "chrA 32\nerror: can't read file folder (Is a directory)\n"},
      {"-sam in.sam -d folder", "error: can't read file folder (Is a directory)\n"},
  };
  fs::create_directory(path("folder"));
  for (const auto& [inputs, message] : cases) {
    write("out.txt.cov", "old coverage\n");
    const std::string args = std::string(inputs) + " -o out.txt -log run.log -cov";
    expect_refused_keeping_outputs(
        args, "Running:\n\n" TOOLKIT_BIN_DIR "/vorn -program genotype " + args + " \n\n" + message);
    EXPECT_EQ(read_file(path("out.txt.cov")), "old coverage\n");
  }
}

// A read that fails part-way through an input is no end of it. The read
// fails at each read of the reference, of each SAM input and of the allele
// file in turn: the run either ends with a message naming the file and the
// reason, status 1 and no result or coverage file left, or, where the read
// did not matter, writes what a clean run writes.
TEST_F(GenotypeProgram, ReadErrorInAnInputEndsTheRun) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot trace here";
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  // More than one read buffer, so that reads fail inside lines too.
  std::string more;
  for (int i = 0; i < 120; ++i)
    more += sam(std::string("m").append(std::to_string(i)), 3, "20M", "GTTGGAACGTTGCAACGTTG",
                std::string(20, 'I'));
  write("more.sam", more);
  write("alleles.txt", "chrA\t5\nchrA\t9\n");
  std::vector<std::string> args = {TOOLKIT_BIN_DIR "/vorn"};
  std::istringstream words(
      "-program genotype -allele alleles.txt -sam in.sam -sam more.sam -d ref.fa -c 1 200 "
      "-o out.txt -cov -log run.log");
  for (std::string word; words >> word;) args.push_back(word);
  const std::vector<std::string> outputs = {"out.txt", "out.txt.cov", "run.log"};
  const ToolRun clean = toolkit_test::run_program(args, dir_.string());
  ASSERT_EQ(clean.status, 0) << clean.err;
  std::map<std::string, std::string> clean_files;
  for (const std::string& name : outputs) clean_files[name] = read_file(path(name));
  ASSERT_NE(clean_files["out.txt"], "");
  for (const std::string file : {"ref.fa", "in.sam", "more.sam", "alleles.txt"}) {
    const int reads = toolkit_test::reads_of_file(args, file, dir_.string());
    ASSERT_GE(reads, 2) << file;
    int failed = 0;
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(file + ", read " + std::to_string(n) + " of " + std::to_string(reads));
      for (const std::string& name : outputs) fs::remove(path(name));
      const ToolRun r = toolkit_test::run_with_read_error(args, file, n, dir_.string());
      ASSERT_NE(r.status, -1) << "ended by a signal";
      if (r.status == 0) {
        EXPECT_EQ(r.out, clean.out);
        EXPECT_EQ(r.err, clean.err);
        for (const std::string& name : outputs) EXPECT_EQ(read_file(path(name)), clean_files[name]);
        continue;
      }
      ++failed;
      EXPECT_EQ(r.status, 1);
      // On standard error before the log is open, in the log after.
      const std::string message = "error: can't read file " + file + " (Input/output error)\n";
      EXPECT_TRUE(r.err.ends_with(message) || read_file(path("run.log")).ends_with(message))
          << r.err;
      EXPECT_FALSE(fs::exists(path("out.txt")));
      EXPECT_FALSE(fs::exists(path("out.txt.cov")));
    }
    // The first read of every file brings its text.
    EXPECT_GE(failed, 1) << file;
  }
}

// A run that fails once its outputs are open removes the files it created
// or emptied (a coverage file of an earlier run among them), never a link
// it wrote through.
TEST_F(GenotypeProgram, FailedRunRemovesTheFilesItWroteButNoLink) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  ASSERT_EQ(::symlink("/dev/full", path("full").c_str()), 0);
  write("full.cov", "old coverage\n");
  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o full -cov");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: can't write file full (No space left on device)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("full.cov")));
  EXPECT_TRUE(fs::is_symlink(path("full")));
}

// Two of the log, the results and the coverage file naming one file (by
// the same name, another name or a link) would cut each other's lines: the
// line is refused before anything is opened and the file keeps its bytes.
// Apart, or sharing a device, they run.
TEST_F(GenotypeProgram, OutputsNamingOneFileAreRefused) {
  write("ref.fa", kReference);
  write("in.sam", snp_sam());
  ASSERT_EQ(::symlink("run.log", path("link.txt").c_str()), 0);
  struct Case {
    const char* outputs;
    const char* kept;  // the file that holds "kept" before the run
    const char* message;
  };
  const Case cases[] = {
      {"-o out.txt -log out.txt", "out.txt", "error: output file out.txt is named twice !\n"},
      {"-log run.log -o link.txt", "run.log",
       "error: output files run.log and link.txt are one file !\n"},
      {"-o out.txt -cov -log out.txt.cov", "out.txt.cov",
       "error: output file out.txt.cov is named twice !\n"},
      {"-o out.txt -cov -log ./out.txt.cov", "out.txt.cov",
       "error: output files ./out.txt.cov and out.txt.cov are one file !\n"},
      {"-o new.txt -log ./new.txt", "",
       "error: output files ./new.txt and new.txt are one file !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs);
    if (*c.kept) write(c.kept, "kept\n");
    const ToolRun r = genotype(std::string("-sam in.sam -d ref.fa -c 1 100 ") + c.outputs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    if (*c.kept) {
      EXPECT_EQ(read_file(path(c.kept)), "kept\n");
    }
  }
  EXPECT_FALSE(fs::exists(path("new.txt")));

  ToolRun r = genotype("-sam in.sam -d ref.fa -c 1 100 -o apart.txt -cov -log apart.log");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("apart.txt")).rfind("chrA\t5\tT\t", 0), 0u);
  EXPECT_EQ(read_file(path("apart.txt.cov")).rfind("chrA\t1\t15\t40\n", 0), 0u);
  EXPECT_TRUE(read_file(path("apart.log")).ends_with("\nAll done.\n\n"));
  r = genotype("-sam in.sam -d ref.fa -c 1 100 -o /dev/null -log /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Every numeric option takes one whole number of its range; anything else
// ends the run before an output is opened.
TEST_F(GenotypeProgram, NumericOptionsRefuseWhatIsNoNumberOfTheirRange) {
  write("ref.fa", kReference);
  struct Case {
    const char* option;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"-hits", "abc", "error: wrong value abc for parameter -hits !\n"},
      {"-hits", "2x", "error: wrong value 2x for parameter -hits !\n"},
      {"-hits", "99999999999", "error: wrong value 99999999999 for parameter -hits !\n"},
      {"-hits", "-sam", "error: wrong value -sam for parameter -hits !\n"},
      {"-flank", "five", "error: wrong value five for parameter -flank !\n"},
      {"-flank", "-3", "error: Parameter -3 not recognized !\n"},
      {"-f", "abc", "error: wrong value abc for parameter -f !\n"},
      {"-f", "1.5", "error: wrong value 1.5 for parameter -f !\n"},
      {"-f", "-0.1", "error: wrong value -0.1 for parameter -f !\n"},
      {"-f", "nan", "error: wrong value nan for parameter -f !\n"},
      {"-p", "0.5.", "error: wrong value 0.5. for parameter -p !\n"},
      {"-f", "0x0.8p0", "error: wrong value 0x0.8p0 for parameter -f !\n"},
      {"-p", "0x1", "error: wrong value 0x1 for parameter -p !\n"},
      {"-p", "2", "error: wrong value 2 for parameter -p !\n"},
      {"-p", "-0.5", "error: Parameter -0.5 not recognized !\n"},
      {"-q", "ten", "error: wrong value ten for parameter -q !\n"},
      {"-q", "99999999999", "error: wrong value 99999999999 for parameter -q !\n"},
      {"-c", "abc 5", "error: -c values must be from 0 to 10000000 !\n"},
      {"-c", "1 5x", "error: -c values must be from 0 to 10000000 !\n"},
      {"-c", "-1 5", "error: Parameter -1 not recognized !\n"},
      {"-c", "10 5", "error: the second -c value must not be below the first !\n"},
  };
  for (const Case& c : cases)
    expect_refused_keeping_outputs(
        std::string("-d ref.fa -o out.txt -log run.log ") + c.option + " " + c.value, c.message);
  // Values of the options' ranges stay accepted.
  const char* const good[] = {"-hits 0", "-hits 3", "-flank 0", "-f 0",  "-f 1",
                              "-f 1e-3", "-p 0",    "-p 1",     "-q -5", "-q 40",
                              "-c 0 0",  "-c 4 4",  "-c 0 100"};
  for (const char* args : good) {
    SCOPED_TRACE(args);
    ToolRun r = genotype(std::string("-d ref.fa ") + args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nAll done.\n\n")) << r.err;
  }
  ToolRun r = genotype("-d ref.fa -c 4 4");
  EXPECT_NE(r.err.find("Consider minimun coverage of: 4\nConsider maximum coverage of: 4\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

// Spliced runs of the built vorn program on generated data: reads across
// GT..AG introns (SAM and GFF reports, the splice-site report, the weight
// matrix of a learning run read back by a later run) and reads with a
// deletion, an insertion and an inversion under -spliced dna.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"
#include "vorn/core/tests/core_test_support.hpp"

namespace {

using toolkit_test::read_file;
using toolkit_test::write_file;

using vorn::testing_support::pseudo_random_bases;
using vorn::testing_support::reverse_complement;
using vorn::testing_support::sane_sam_line;
using vorn::testing_support::split;

// The half-open range makes end - start the intron length. The 0-based start is also the 1-based
// position of the last base before the intron, which the SAM check relies on.
struct Intron {
  std::size_t start;  // 0-based first intron base
  std::size_t end;    // 0-based first base after the intron
};

class SplicedProgram : public ::testing::Test {
 protected:
  int run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments).status;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) { write_file(path(name), text); }
  static std::string fasta(const std::string& bases) {
    std::string text = ">chr1\n";
    for (std::size_t i = 0; i < bases.size(); i += 60) text += bases.substr(i, 60) + "\n";
    return text;
  }
  // Every base gets the quality character 'I', which is 40 in the Phred+33 scale.
  static std::string fastq(const std::string& name, const std::string& read) {
    return "@" + name + "\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
  }
  // A reference with three GT..AG introns of 150, 200 and 250 bases and 20
  // reads of 60 bases across each, split 25 to 35 bases before the intron.
  void write_intron_data() {
    reference_.clear();
    // The introns lie at 800 to 950, 1750 to 1950 and 2750 to 3000, each between stretches of 800
    // bases. Fixed seeds, different for each stretch, make the same reference on every run.
    for (int k = 0; k < 3; ++k) {
      reference_ += pseudo_random_bases(800, 10 + k);
      const std::size_t start = reference_.size();
      reference_ += "GT" + pseudo_random_bases(146 + 50 * k, 20 + k) + "AG";
      introns_.push_back({start, reference_.size()});
    }
    reference_ += pseudo_random_bases(800, 30);
    write("ref.fa", fasta(reference_));
    std::string reads;
    // The running number in the read name encodes where the read came from: number / 20 is the
    // intron and number % 20 is i. Changing the loops or the 20 breaks the decoding in
    // SamLinesSpanTheIntronsExactly.
    int n = 0;
    for (const Intron& intron : introns_)
      for (int i = 0; i < 20; ++i) {
        // i % 11 moves the split through 25 to 35, so the shorter side of a 60-base read still has
        // 25 bases.
        const std::size_t before = 25 + i % 11;
        // Appended: "r" + std::string draws a false -Wrestrict from GCC 12 at -O3.
        reads += fastq(std::string("r").append(std::to_string(n++)),
                       reference_.substr(intron.start - before, before) +
                           reference_.substr(intron.end, 60 - before));
      }
    write("reads.fq", reads);
  }
  // Returns the hit lines in file order, without SAM headers ('@'), GFF comments ('#') and empty
  // lines.
  std::vector<std::string> records(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path(name)));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '@' && line[0] != '#') lines.push_back(line);
    return lines;
  }

  // Must stay declared before dir_, which is initialised from it; members are initialised in
  // declaration order.
  toolkit_test::ScratchDir scratch_{"vorn_spliced"};
  std::string dir_ = scratch_.dir();
  std::string reference_;
  std::vector<Intron> introns_;
};

TEST_F(SplicedProgram, SamLinesSpanTheIntronsExactly) {
  write_intron_data();
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -sam -spliced default -o out.sam"), 0)
      << read_file(path("stdout.txt"));
  const std::vector<std::string> lines = records("out.sam");
  // One line for each of the 3 * 20 reads.
  ASSERT_EQ(lines.size(), 60u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(sane_sam_line(line + "\n"));
    const std::vector<std::string> f = split(line, '\t');
    // Read r33, for example, crosses intron 1 (33 / 20) with i = 13, so it was split after 25 + 13
    // % 11 = 27 bases.
    const int read = std::stoi(f[0].substr(1));
    const Intron& intron = introns_[static_cast<std::size_t>(read / 20)];
    const std::size_t before = 25 + read % 20 % 11;
    // POS is 1-based; the first part ends at the base before the intron.
    const std::size_t first_part = std::stoul(f[5]);
    // For r0, cut from 0-based base 775, POS is 776 and the first part has 25 bases: 776 + 25 - 1
    // = 800, the intron's start. stoul reads only the digits before the first M of the CIGAR, here
    // 25M150N35M.
    EXPECT_EQ(std::stoul(f[3]) + first_part - 1, intron.start) << line;
    EXPECT_EQ(f[5], std::to_string(first_part) + "M" + std::to_string(intron.end - intron.start) +
                        "N" + std::to_string(60 - first_part) + "M")
        << line;
    // The shared bases around the site may shift the split, not the intron.
    EXPECT_LE(first_part > before ? first_part - before : before - first_part, 4u) << line;
    // The intron counts neither as mismatch nor as edit, so MD covers all 60 bases and NM is 0.
    // The score 10 is that of GT..AG in the default table.
    EXPECT_NE(line.find("\tMD:Z:60\tNM:i:0\tX2:Z:[GT..AG]\tX3:f:10.0000\t"), std::string::npos)
        << line;
  }
  // The digit in the report's name goes with spliced_mode: default sets mode 3, while learning1
  // sets mode 1 and writes SPLICING_SITE.info1.
  const std::string report = read_file(path("SPLICING_SITE.info3"));
  EXPECT_EQ(report.rfind("Statistics:\n\nPOSITION                         :0\n"
                         "CLASS TYPE                       :GT..AG\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("CONFIRMED SITES                  :3.00\n"), std::string::npos) << report;
}

TEST_F(SplicedProgram, GffPairsShareTheirId) {
  write_intron_data();
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -gff -spliced default -o out.gff"), 0);
  const std::vector<std::string> lines = records("out.gff");
  // Each of the 60 reads gives two lines, one for each side of its intron, and the loop steps
  // through them in pairs.
  ASSERT_EQ(lines.size(), 120u);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::vector<std::string> one = split(lines[i], '\t'), two = split(lines[i + 1], '\t');
    ASSERT_EQ(one.size(), 9u);
    ASSERT_EQ(two.size(), 9u);
    EXPECT_EQ(one[2], "match");
    // The text before the first ';' is the attribute that ties the two lines of a pair together.
    EXPECT_EQ(one[8].substr(0, one[8].find(';')), two[8].substr(0, two[8].find(';')));
    EXPECT_NE(one[8].find("I_type=\"GT..AG\";I_score=10.0000;"), std::string::npos) << lines[i];
    EXPECT_NE(two[8].find("I_type=\"GT..AG\";e=0.0000;Hits=1;"), std::string::npos) << lines[i + 1];
    // GFF positions are 1-based and inclusive, so the bases strictly between the parts are the
    // intron: 951 - 800 - 1 = 150. An intron's 20 reads fill 40 lines, so i / 40 is its number,
    // provided the hits come in read order.
    EXPECT_EQ(std::stoul(two[3]) - std::stoul(one[4]) - 1, 150u + 50 * (i / 40)) << lines[i];
  }
}

TEST_F(SplicedProgram, LearnedWeightMatrixIsReadBack) {
  write_intron_data();
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -sam -spliced learning1 2 -o learn.sam"), 0);
  const std::string matrix = read_file(path("WEIGHT_MATRIX.1"));
  ASSERT_EQ(matrix.size(), 256u * 4);
  float learned[256];
  // Copied rather than cast, as the string's bytes need not be aligned for float.
  std::memcpy(learned, matrix.data(), sizeof learned);
  // GT..AG, the class of every true site, weighs most.
  for (int code = 0; code < 256; ++code) {
    if (code == 178) continue;
    EXPECT_LT(learned[code], learned[178]) << code;
  }
  EXPECT_NE(read_file(path("SPLICING_SITE.info1")).find("CLASS TYPE                       :GT..AG"),
            std::string::npos);

  // A later run scores its introns with the learned table.
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -sam -spliced matrix WEIGHT_MATRIX.1 -o out.sam"), 0);
  const std::vector<std::string> lines = records("out.sam");
  // Without this check an empty output would pass, since the loop below would compare nothing.
  ASSERT_FALSE(lines.empty());
  char expected[64];
  // All introns in the data are GT..AG, so every line must carry the learned weight of code 178,
  // printed with four decimals as in the SAM field.
  std::snprintf(expected, sizeof expected, "\tX3:f:%.4f\t", static_cast<double>(learned[178]));
  for (const std::string& line : lines) EXPECT_NE(line.find(expected), std::string::npos) << line;
  // -spliced learning2 reads the same file.
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -sam -spliced learning2 WEIGHT_MATRIX.1 -o learn2.sam"),
            0);
  // A learning2 run also writes a table of its own, under the suffix 2, so the file it read keeps
  // its name.
  EXPECT_EQ(read_file(path("WEIGHT_MATRIX.2")).size(), 256u * 4);
}

TEST_F(SplicedProgram, WeightMatrixLargerThanItsTableIsRefused) {
  write_intron_data();
  // 1025 bytes are still sized as a table of 2 bases, which takes 256 * 4 = 1024, so one byte is
  // left over and the run must stop instead of ignoring it.
  write("big.matrix", std::string(1025, '\0'));  // one byte more than a table of 2 bases a side
  EXPECT_EQ(run("-d ref.fa -fastq reads.fq -sam -spliced matrix big.matrix -o out.sam"), 1);
  EXPECT_NE(
      (read_file(path("stdout.txt")) + read_file(path("stderr.txt"))).find("larger than a table"),
      std::string::npos);
}

TEST_F(SplicedProgram, DnaRunsReportDeletionInsertionInversion) {
  reference_ = pseudo_random_bases(6000, 41);
  write("ref.fa", fasta(reference_));
  struct Case {
    const char* name;
    std::string read;
    const char* type;
    const char* first;   // reference start and end of part 1
    const char* second;  // of part 2
  };
  // Reference positions are 1-based and inclusive: substr(970, 30) is 971 to 1000. The deletion
  // read skips the 100 bases from 1001 to 1100. The insertion read has 10 extra bases between
  // parts that touch at 3000 and 3001. The inversion read carries its second part
  // reverse-complemented, yet the report gives that part in forward coordinates, 5101 to 5130.
  const Case cases[] = {
      {"del", reference_.substr(970, 30) + reference_.substr(1100, 30), "[_DEL_]", "971\t1000",
       "1101\t1130"},
      {"ins", reference_.substr(2970, 30) + "ACGTTGCAAC" + reference_.substr(3000, 30), "[_INS_]",
       "2971\t3000", "3001\t3030"},
      {"inv", reference_.substr(4970, 30) + reverse_complement(reference_.substr(5100, 30)),
       "[INV_2]", "4971\t5000", "5101\t5130"},
  };
  for (const Case& c : cases) {
    write(std::string(c.name) + ".fq", fastq(std::string(c.name) + "0", c.read));
    ASSERT_EQ(run(std::string("-d ref.fa -fastq ") + c.name + ".fq -gff -spliced dna -o out.gff"),
              0)
        << c.name;
    const std::vector<std::string> lines = records("out.gff");
    bool found = false;
    // Steps by one line, not two, so a pair is found wherever it starts. Writing i + 1 < size
    // keeps the bound right for an empty report, where size - 1 would wrap.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& one = lines[i];
      const std::string& two = lines[i + 1];
      if (one.find("Type=\"" + std::string(c.type) + "\"") == std::string::npos) continue;
      // Both parts must match on neighbouring lines; the e= attribute belongs to the second line
      // of a pair.
      if (one.find(std::string("\tspliced\t") + c.first + "\t") != std::string::npos &&
          two.find(std::string("\tspliced\t") + c.second + "\t") != std::string::npos &&
          two.find(";e=") != std::string::npos)
        found = true;
    }
    EXPECT_TRUE(found) << c.name << "\n" << read_file(path("out.gff"));
  }
}

}  // namespace

// End-to-end mapping runs of the built vorn on small generated fixtures:
// SAM lines and text blocks compared literally, statistics, the
// not-aligned file, a reads-only quality report, the auto-setting lines,
// and the same SAM whatever the thread count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

using Outcome = toolkit_test::RunResult;

std::string changed(std::string bases, const std::vector<int>& positions) {
  for (int p : positions) bases[p] = bases[p] == 'A' ? 'C' : 'A';
  return bases;
}

class MappingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    chr_a_ = pseudo_random_bases(1000, 31);
    chr_b_ = pseudo_random_bases(800, 32);
    write("ref.fa", ">chrA first\n" + chr_a_.substr(0, 500) + "\n" + chr_a_.substr(500) +
                        "\n>chrB\n" + chr_b_ + "\n");
  }

  void write(const std::string& name, const std::string& text) {
    write_file(dir_ + "/" + name, text);
  }
  Outcome run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments);
  }
  std::string file(const std::string& name) { return read_file(dir_ + "/" + name); }
  // reads.fq: 20 reads of 60 bases of chrA, every quality 'I'.
  void write_quality_fastq() {
    std::string fastq;
    for (int k = 0; k < 20; ++k) {
      const std::string bases = chr_a_.substr(static_cast<std::size_t>(20 + 40 * k), 60);
      fastq += "@q" + std::to_string(k) + "\n" + bases + "\n+\n" + std::string(60, 'I') + "\n";
    }
    write("reads.fq", fastq);
  }
  // The SAM lines without the header.
  static std::vector<std::string> records(const std::string& sam) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < sam.size()) {
      const std::size_t end = sam.find('\n', start);
      const std::string line = sam.substr(start, end - start + 1);
      if (line[0] != '@') lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  toolkit_test::ScratchDir scratch_{"vorn_mapping"};
  std::string dir_ = scratch_.dir(), chr_a_, chr_b_;
};

TEST_F(MappingRun, SamLinesOfPlainReverseGappedAndRejectedReads) {
  const std::string plus = chr_a_.substr(100, 60);
  const std::string minus_ref = chr_b_.substr(200, 60);
  const std::string deleted = chr_a_.substr(300, 30) + chr_a_.substr(332, 30);
  const std::string just_enough = changed(chr_a_.substr(600, 60), {30, 31, 40, 41, 50, 51});
  const std::string too_few = changed(chr_a_.substr(700, 60), {30, 31, 40, 41, 50, 51, 55});
  write("reads.fa", ">p1\n" + plus + "\n>m1\n" + reverse_complement(minus_ref) + "\n>d1\n" +
                        deleted + "\n>id_ok\n" + just_enough + "\n>id_low\n" + too_few + "\n");
  const Outcome o = run(
      "-p 1111110111 -d ref.fa -fasta reads.fa -sam -g 3 -pst_word_range 4 4 -fid 90 -not_aligned");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("@PG")),
            "@HD\tVN:1.0\tSO:unsorted\n@SQ\tSN:chrA\tLN:1000\n@SQ\tSN:chrB\tLN:800\n");
  EXPECT_NE(o.out.find("@PG\tID:VORN\tVN:2.11\tCL:\""), std::string::npos);
  const std::vector<std::string> lines = records(o.out);
  const std::vector<std::string> expected = {
      "p1\t0\tchrA\t101\t60\t60M\t*\t0\t0\t" + plus + "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:1\n",
      "m1\t16\tchrB\t201\t60\t60M\t*\t0\t0\t" + minus_ref + "\t*\tX1:Z:60_1\tHI:i:1\tIH:i:1\n",
      "d1\t0\tchrA\t301\t58\t30M2D30M\t*\t0\t0\t" + deleted + "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:1\n",
      "id_ok\t0\tchrA\t601\t54\t60M\t*\t0\t0\t" + just_enough + "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:1\n",
  };
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_TRUE(sane_sam_line(line));
  EXPECT_NE(o.err.find("Reads aligned: 4 / 5 (80.00 %)\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\nTotal Alignments: 4\n"), std::string::npos);
  EXPECT_NE(o.err.find(" 1 alignment:      4\n"), std::string::npos);
  EXPECT_NE(o.err.find("\nGUI:R1:0 4 5 80.00 4\n\n\nGUI:END\n\n"), std::string::npos);
  EXPECT_EQ(file("reads.fa.NA.fa"), ">id_low\n" + too_few + "\n");
  // No temporary read file is left behind.
  EXPECT_NE(std::system(("ls '" + dir_ + "' | grep -q tmp").c_str()), 0);
}

TEST_F(MappingRun, GappedRunKeepsASubstitutionAndPlacesSmallInDels) {
  // A substituted base at column c whose new base, with the two after it,
  // also matches diagonal d of the reference: a chance run beside the read's
  // own diagonal, which must not turn the one mismatch into two gaps.
  const int s = 100;
  int c = -1, d = 0;
  for (int col = 40; col < 60 && c < 0; ++col)
    for (int delta : {1, 2, 3, -1, -2, -3}) {
      const char base = chr_a_[s + col + delta];
      if (base != chr_a_[s + col] && chr_a_[s + col + 1] == chr_a_[s + col + 1 + delta] &&
          chr_a_[s + col + 2] == chr_a_[s + col + 2 + delta]) {
        c = col;
        d = delta;
        break;
      }
    }
  ASSERT_GE(c, 0);
  std::string snp = chr_a_.substr(s, 100);
  snp[c] = chr_a_[s + c + d];
  // One base deleted after 50 (reference 351 skipped), and two bases that
  // match neither neighbour inserted after 90.
  ASSERT_NE(chr_a_[350], chr_a_[351]);
  const std::string deleted = chr_a_.substr(300, 50) + chr_a_.substr(351, 50);
  char x = 'A';
  for (char b : {'T', 'G', 'C'})
    if (x == chr_a_[689] || x == chr_a_[690]) x = b;
  const std::string inserted = chr_a_.substr(600, 90) + std::string(2, x) + chr_a_.substr(690, 8);
  write("reads.fa", ">snp\n" + snp + "\n>del\n" + deleted + "\n>ins\n" + inserted + "\n");
  const Outcome o = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam -g 3 -j -pst_word_range 4 4");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> expected = {
      "snp\t0\tchrA\t101\t99\t100M\t*\t0\t0\t" + snp + "\t*\tX1:Z:1_100\tHI:i:1\tIH:i:1\n",
      "del\t0\tchrA\t301\t99\t50M1D50M\t*\t0\t0\t" + deleted + "\t*\tX1:Z:1_100\tHI:i:1\tIH:i:1\n",
      "ins\t0\tchrA\t601\t96\t90M2I8M\t*\t0\t0\t" + inserted + "\t*\tX1:Z:1_100\tHI:i:1\tIH:i:1\n",
  };
  EXPECT_EQ(records(o.out), expected) << "substitution at " << c << ", diagonal " << d;
}

TEST_F(MappingRun, RepeatedReadGetsTwoLinesUnlessUniq) {
  const std::string unit = pseudo_random_bases(60, 77);
  write("ref.fa", ">chrA\n" + chr_a_.substr(0, 200) + unit + chr_a_.substr(200, 300) + unit +
                      chr_a_.substr(500, 100) + "\n");
  write("reads.fa", ">rep\n" + unit + "\n>one\n" + chr_a_.substr(250, 50) + "\n");
  const Outcome both = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam");
  ASSERT_EQ(both.status, 0) << both.err;
  const std::vector<std::string> lines = records(both.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "rep\t0\tchrA\t201\t60\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:2\n");
  EXPECT_EQ(lines[1],
            "rep\t256\tchrA\t561\t60\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:1_60\tHI:i:2\tIH:i:2\n");
  EXPECT_NE(both.err.find(" 2 alignments:     1\n"), std::string::npos);
  const Outcome uniq = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam -uniq");
  ASSERT_EQ(uniq.status, 0) << uniq.err;
  ASSERT_EQ(records(uniq.out).size(), 1u);
  EXPECT_EQ(records(uniq.out)[0].substr(0, 4), "one\t");
  EXPECT_NE(uniq.err.find("Reads aligned: 1 / 2 (50.00 %)\n"), std::string::npos);
}

// A read with a weaker hit written before its best one: the best line is
// the read's primary line, the weaker one carries FLAG 0x100, on both
// strands; order, HI, IH and scores stay as written.
TEST_F(MappingRun, BestLineOfAReadIsItsPrimaryLineWhereverItIsWritten) {
  const std::string unit = pseudo_random_bases(60, 77);
  write("ref.fa", ">chrA\n" + chr_a_.substr(0, 200) + changed(unit, {30}) +
                      chr_a_.substr(200, 300) + unit + chr_a_.substr(500, 100) + "\n");
  write("reads.fa", ">fw\n" + unit + "\n>rv\n" + reverse_complement(unit) + "\n");
  const Outcome o = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> expected = {
      "fw\t256\tchrA\t201\t59\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:2\n",
      "fw\t0\tchrA\t561\t60\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:1_60\tHI:i:2\tIH:i:2\n",
      "rv\t272\tchrA\t201\t59\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:60_1\tHI:i:1\tIH:i:2\n",
      "rv\t16\tchrA\t561\t60\t60M\t*\t0\t0\t" + unit + "\t*\tX1:Z:60_1\tHI:i:2\tIH:i:2\n",
  };
  EXPECT_EQ(records(o.out), expected);
  for (const std::string& line : records(o.out)) EXPECT_TRUE(sane_sam_line(line));
}

TEST_F(MappingRun, FocusCheckRecordsLeadAFocusedRunToTheirRegion) {
  const std::string unit = pseudo_random_bases(60, 77);
  write("ref.fa", ">chrA\n" + chr_a_.substr(0, 200) + unit + chr_a_.substr(200, 300) + unit +
                      chr_a_.substr(500, 100) + "\n");
  write("reads.fa", ">rep\n" + unit + "\n");
  const Outcome check = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam -focus_check fc.fa");
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_TRUE(records(check.out).empty());
  EXPECT_EQ(file("fc.fa"), ">rep *[chrA 201]\n" + unit + "\n>rep *[chrA 561]\n" + unit + "\n");
  // The first record alone, and a read without coordinates.
  write("focus.fa", ">rep *[chrA 201]\n" + unit + "\n>plain\n" + chr_a_.substr(300, 60) + "\n");
  const Outcome focused =
      run("-p 1111110111 -d ref.fa -fasta focus.fa -sam -focus -max_distance 100");
  ASSERT_EQ(focused.status, 0) << focused.err;
  const std::vector<std::string> lines = records(focused.out);
  ASSERT_EQ(lines.size(), 1u) << focused.out;
  EXPECT_EQ(lines[0], "rep *[chrA 201]\t0\tchrA\t201\t60\t60M\t*\t0\t0\t" + unit +
                          "\t*\tX1:Z:1_60\tHI:i:1\tIH:i:1\n");
}

TEST_F(MappingRun, ColourSpaceReadsDecodeIntoBases) {
  auto colour = [](char a, char b) {
    const std::string order = "ACGT";
    return static_cast<char>('0' +
                             (static_cast<int>(order.find(a)) ^ static_cast<int>(order.find(b))));
  };
  auto csfasta = [&](const std::string& bases) {
    std::string text = "T";
    text += colour('T', bases[0]);
    for (std::size_t i = 0; i + 1 < bases.size(); ++i) text += colour(bases[i], bases[i + 1]);
    return text;
  };
  const std::string plus = chr_a_.substr(100, 51);
  const std::string minus = chr_b_.substr(300, 51);
  std::string with_error = csfasta(plus);
  with_error[30] = with_error[30] == '0' ? '1' : '0';  // one colour misread
  write("reads.csfasta", ">c1\n" + csfasta(plus) + "\n>c2\n" + csfasta(reverse_complement(minus)) +
                             "\n>c3\n" + with_error + "\n");
  std::string qualities;
  for (int k = 0; k < 51; ++k) qualities += k == 0 ? "30" : " 30";
  write("reads.qual", ">c1\n" + qualities + "\n>c2\n" + qualities + "\n>c3\n" + qualities + "\n");
  const Outcome o = run("-p 1111110111 -d ref.fa -csfasta reads.csfasta -qual reads.qual -sam");
  ASSERT_EQ(o.status, 0) << o.err;
  std::string decoded_error = plus;
  decoded_error[29] = 'N';
  const std::string qual(51, '?');
  const std::vector<std::string> expected = {
      "c1\t0\tchrA\t101\t51\t51M\t*\t0\t0\t" + plus + "\t" + qual +
          "\tX1:Z:1_51_S1E50A30L50_T3Q30_BS1\tHI:i:1\tIH:i:1\n",
      "c2\t16\tchrB\t301\t51\t51M\t*\t0\t0\t" + minus + "\t" + qual + "\tX1:Z:51_1_S1E50A30L50_T" +
          std::string(1, colour('T', reverse_complement(minus)[0])) + "Q30_BS1\tHI:i:1\tIH:i:1\n",
      "c3\t0\tchrA\t101\t50\t51M\t*\t0\t0\t" + decoded_error + "\t" + qual +
          "\tX1:Z:1_51_S1E50A30L50_T3Q30_BS1\tHI:i:1\tIH:i:1\n",
  };
  EXPECT_EQ(records(o.out), expected);
  for (const std::string& line : records(o.out)) EXPECT_TRUE(sane_sam_line(line));
}

// Colour reads with a quality per colour that changes along the read, under
// the default tuning (whose trials align the block held in memory again and
// again), with the trimming fixed and with every tuned limit fixed (no
// trials): each base's quality is the mean of the qualities of the colours
// on either side of it, taken once.
TEST_F(MappingRun, ColourQualitiesBecomeBaseQualitiesOnceUnderTuning) {
  auto colour = [](char a, char b) {
    const std::string order = "ACGT";
    return static_cast<char>('0' +
                             (static_cast<int>(order.find(a)) ^ static_cast<int>(order.find(b))));
  };
  std::string csfasta, qual;
  std::vector<std::string> expected;
  for (int r = 0; r < 6; ++r) {
    const std::string bases = chr_a_.substr(static_cast<std::size_t>(60 + 130 * r), 51);
    std::string text = "T";
    text += colour('T', bases[0]);
    for (std::size_t i = 0; i + 1 < bases.size(); ++i) text += colour(bases[i], bases[i + 1]);
    // One value for the first colour, then one per colour of the read.
    std::vector<int> values;
    for (int k = 0; k < 51; ++k) values.push_back(26 + (7 * k + 5 * r) % 15);
    std::string line;
    // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
    for (int v : values) line.append(line.empty() ? "" : " ").append(std::to_string(v));
    csfasta += ">c" + std::to_string(r) + "\n" + text + "\n";
    qual += ">c" + std::to_string(r) + "\n" + line + "\n";
    // Base qualities of the 50 colours after the first: the first and last
    // base keep their one colour's value, the others the mean of two.
    const std::vector<int> colours(values.begin() + 1, values.end());
    std::string quality;
    quality += static_cast<char>(colours[0] + 33);
    for (std::size_t k = 1; k < colours.size(); ++k)
      quality += static_cast<char>((colours[k - 1] + colours[k]) / 2 + 33);
    quality += static_cast<char>(colours.back() + 33);
    expected.push_back(quality);
  }
  write("reads.csfasta", csfasta);
  write("reads.qual", qual);
  auto qualities = [&](const std::string& options) {
    const Outcome o =
        run("-p 1111110111 -d ref.fa -csfasta reads.csfasta -qual reads.qual -sam" + options);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> found;
    for (const std::string& line : records(o.out)) {
      std::size_t at = 0;
      for (int column = 0; column < 10; ++column) at = line.find('\t', at) + 1;
      found.push_back(line.substr(at, line.find('\t', at) - at));
    }
    return found;
  };
  const std::vector<std::string> tuned = qualities("");
  EXPECT_EQ(tuned, expected);
  EXPECT_EQ(qualities(" -trim 2 10"), expected);
  EXPECT_EQ(qualities(" -trim 2 10 -max_seed_hits 10 -max_best_hits 10"), expected);
}

TEST_F(MappingRun, TextBlockOfAPlainHit) {
  const std::string plus = chr_a_.substr(100, 60);
  write("reads.fa", ">p1\n" + plus + "\n");
  const Outcome o = run("-p 1111110111 -d ref.fa -fasta reads.fa");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            ">\nQuery:        p1\nSubj:         chrA\nScore:        60\nAligned:      60 bp\n"
            "Identities:   (60/60) bp\nGaps:         0\nStrand:       +/+\n\n"
            "Q:            1   " +
                plus + "   60\n" + std::string(18, ' ') + std::string(60, '|') +
                "\nS:          101   " + plus + "   160\n\nQual: \n\n");
}

TEST_F(MappingRun, EmptyReadSetShowsZeroPercentages) {
  write("reads.fa", "");
  const Outcome o = run("-p 1111110111 -d ref.fa -fasta reads.fa -sam");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("Reads aligned: 0 / 0 (0.00 %)\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\nGUI:R1:0 0 0 0.00 0\n"), std::string::npos);
}

TEST_F(MappingRun, FastqRunTunesItsTrimmingAndWritesTheQualities) {
  write_quality_fastq();
  const Outcome o = run("-p 1111110111 -d ref.fa -fastq reads.fq -sam");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("\nQuality checking ...\n\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("* Selected block: Av.q.:40.00 Block:0\n\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Maximize mapping: -trim 2 10 -max_trim_len 20  [Reads Aligned: 100.0%] "
                       "[Aligned B./Reads: 59.0] [Filtered: 0.0%]\n"),
            std::string::npos);
  EXPECT_NE(o.err.find("Aborting quality check: unable to analize reads quality !!!\n\n"),
            std::string::npos);
  EXPECT_NE(o.err.find("\nThe best setting seems to be:\n\n-trim "), std::string::npos);
  EXPECT_NE(o.err.find("Meaning of the fields for each block of loaded sequences:\n\n"),
            std::string::npos);
  const std::vector<std::string> lines = records(o.out);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "q0\t0\tchrA\t21\t60\t60M\t*\t0\t0\t" + chr_a_.substr(20, 60) + "\t" +
                          std::string(60, 'I') + "\tX1:Z:1_60_S1E60A40L60\tHI:i:1\tIH:i:1\n");
  for (const std::string& line : lines) EXPECT_TRUE(sane_sam_line(line));
}

// The search for the best-quality block writes its closing line on standard
// error even when the log goes to a file.
TEST_F(MappingRun, SelectedBlockLineStaysOnStandardErrorWithALogFile) {
  write_quality_fastq();
  const Outcome o = run("-p 1111110111 -d ref.fa -fastq reads.fq -sam -log run.log");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "* Selected block: Av.q.:40.00 Block:0\n\n");
  const std::string log = file("run.log");
  EXPECT_NE(log.find("\nQuality checking ...\n\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Selected block"), std::string::npos) << log;
}

// Trials on a block read again from the file (blocks of 6 reads): the last
// 15 bases of every other read have quality 22, so thresholds up to 22 keep
// every read whole and 25 cuts them. Trials that load the same block as an
// earlier trial (10, 15, 20 and 19, and the other windows) take that trial's
// figures; every trial line must still be what aligning the block gives,
// at any thread count.
TEST_F(MappingRun, TrimmingTrialsOfTheSameBlockGiveTheSameFigures) {
  std::string fastq;
  for (int k = 0; k < 20; ++k) {
    const std::string bases = chr_a_.substr(static_cast<std::size_t>(20 + 40 * k), 60);
    const std::string quality =
        k % 2 == 0 ? std::string(45, 'I') + std::string(15, '7') : std::string(60, 'I');
    fastq += "@q" + std::to_string(k) + "\n" + bases + "\n+\n" + quality + "\n";
  }
  write("reads.fq", fastq);
  std::string expected;
  auto line = [&](int window, int quality, const char* bases) {
    expected += "Maximize mapping: -trim " + std::to_string(window) + " " +
                std::to_string(quality) +
                " -max_trim_len 20  [Reads Aligned: 100.0%] [Aligned B./Reads: " + bases +
                "] [Filtered: 0.0%]\n";
  };
  for (int window : {2, 4, 6}) {
    for (int quality : {10, 15, 20}) line(window, quality, "59.0");
    line(window, 25, "51.5");
    line(window, 19, "59.0");
  }
  for (int quality : {10, 4, 6}) line(8, quality, "59.0");
  std::string sam;
  for (const char* cpu : {"1", "3"}) {
    const Outcome o =
        run(std::string("-p 1111110111 -d ref.fa -fastq reads.fq -sam -check_block 6 -cpu ") + cpu);
    ASSERT_EQ(o.status, 0) << o.err;
    std::string trials;
    for (std::size_t at = o.err.find("Maximize mapping:"); at != std::string::npos;
         at = o.err.find("Maximize mapping:", at + 1))
      trials += o.err.substr(at, o.err.find('\n', at) - at + 1);
    EXPECT_EQ(trials, expected) << "-cpu " << cpu;
    EXPECT_NE(o.err.find("\nThe best setting seems to be:\n\n-trim 8 6 -max_trim_len 20 "),
              std::string::npos);
    const std::vector<std::string> lines = records(o.out);
    ASSERT_EQ(lines.size(), 20u);
    std::string joined;
    for (const std::string& l : lines) joined += l;
    if (sam.empty()) sam = joined;
    EXPECT_EQ(joined, sam) << "-cpu " << cpu;
  }
}

TEST_F(MappingRun, ReadsOnlyRunPrintsTheQualityReport) {
  write("reads.fq", "@a\nACGTACGTACGTACGTACGT\n+\nIIIIIIIIIIIIIIIIIIII\n");
  const Outcome o = run("-fastq reads.fq");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("   Bases quality distribution (1 reads):\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("   Reads length distribution (1 reads):\n"), std::string::npos);
  EXPECT_NE(o.err.find("Reads aligned: 0 / 0 (0.00 %)\n"), std::string::npos);
}

TEST_F(MappingRun, GffWithoutSplicedSearchIsRefused) {
  write("reads.fa", ">p1\nACGTACGTACGTACGTACGTACG\n");
  const Outcome o = run("-p 1111110111 -d ref.fa -fasta reads.fa -gff");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("error: -gff writes spliced hits only"), std::string::npos) << o.err;
}

TEST_F(MappingRun, ThreadCountDoesNotChangeTheSam) {
  // Reads of both strands, some identical, some from the repeated stretch.
  std::string fasta;
  const std::string repeat = chr_b_.substr(400, 80);
  write("ref.fa", ">chrA\n" + chr_a_ + repeat + "\n>chrB\n" + chr_b_ + "\n");
  for (int k = 0; k < 300; ++k) {
    const bool from_a = k % 3 != 0;
    const std::string& source = from_a ? chr_a_ : chr_b_;
    const std::size_t start = static_cast<std::size_t>((k * 37) % (source.size() - 70));
    std::string bases = source.substr(start, 50 + k % 20);
    if (k % 2 == 1) bases = reverse_complement(bases);
    if (k % 5 == 0) bases = changed(bases, {10, 25});
    fasta += ">r" + std::to_string(k) + "\n" + bases + "\n";
    if (k % 7 == 0) fasta += ">dup" + std::to_string(k) + "\n" + bases + "\n";
  }
  write("reads.fa", fasta);
  const Outcome one =
      run("-p 1111110111 -d ref.fa -fasta reads.fa -sam -g 2 -pst_word_range 4 4 -cpu 1");
  const Outcome four =
      run("-p 1111110111 -d ref.fa -fasta reads.fa -sam -g 2 -pst_word_range 4 4 -cpu 4");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  const std::vector<std::string> lines = records(one.out);
  EXPECT_GT(lines.size(), 300u);
  EXPECT_EQ(lines, records(four.out));
  // Lines follow the input order of the reads.
  std::string previous;
  int read_index = -1;
  for (const std::string& line : lines) {
    const std::string name = line.substr(0, line.find('\t'));
    if (name == previous) continue;
    previous = name;
    const int index = std::stoi(name.substr(name[0] == 'r' ? 1 : 3));
    EXPECT_GE(index, read_index) << name;
    read_index = index;
  }
}

}  // namespace

// The last phase of an unfocused search screens each list ahead of its
// extensions; a focused search whose region holds the whole sequence walks
// the same lists entry by entry. Both must find the same hits in the same
// order and count the same saturated lists and full hit lists. The reads:
// windows of a unit repeated ten times (more hits than the hit list holds),
// reads whose only whole seed word is their last one (a substitution every
// six bases before it), and plain reads; half of each reverse-complemented.
TEST_F(MappingRun, ScreenedAheadScanAgreesWithTheFocusedScan) {
  const std::string unit = pseudo_random_bases(120, 41);
  std::string chr;
  for (int copy = 0; copy < 10; ++copy) chr += pseudo_random_bases(300, 50 + copy) + unit;
  chr += pseudo_random_bases(300, 60);
  write("ref.fa", ">chrA\n" + chr + "\n");
  std::vector<int> breaks;
  for (int i = 3; i < 64; i += 6) breaks.push_back(i);
  breaks.push_back(
      66);  // the default pattern spans 13 bases: words 0 to 66 each hold a substitution
  std::string fasta;
  for (int k = 0; k < 240; ++k) {
    std::string bases = chr.substr(static_cast<std::size_t>((k * 211) % (chr.size() - 80)), 80);
    if (k % 3 == 0) bases = unit.substr(static_cast<std::size_t>(k % 20), 80);
    if (k % 3 == 1) bases = changed(bases, breaks);
    if (k % 2 == 1) bases = reverse_complement(bases);
    fasta += ">r" + std::to_string(k) + " *[chrA 1]\n" + bases + "\n";
  }
  write("reads.fa", fasta);
  const std::string options =
      "-d ref.fa -fasta reads.fa -sam -pst_word_range 4 4 -max_seed_hits 3 -max_best_hits 4 -cpu 1";
  const Outcome plain = run(options);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_log = plain.err;
  const Outcome focused = run(options + " -focus -max_distance 100000");
  ASSERT_EQ(focused.status, 0) << focused.err;
  const std::vector<std::string> lines = records(plain.out);
  EXPECT_GT(lines.size(), 400u);
  EXPECT_EQ(lines, records(focused.out));
  // The block line up to its time: reads, aligned share, hits per read,
  // saturated seed lists and full hit lists.
  auto block_line = [](const std::string& log) {
    const std::size_t at = log.find("GUI:S2:");
    if (at == std::string::npos) return std::string();
    const std::size_t end = log.find('(', at);
    return log.substr(at, end - at);
  };
  EXPECT_NE(block_line(plain_log), "");
  EXPECT_EQ(block_line(plain_log), block_line(focused.err));
  EXPECT_EQ(plain_log.substr(plain_log.find("Reads with:")),
            focused.err.substr(focused.err.find("Reads with:")));
}

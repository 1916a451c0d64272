// End-to-end runs on generated reads of a reference with repeats, so that
// many reads have several SAM lines: each read has exactly one primary line
// (the first of its best score), which samtools flagstat counts as one
// primary record per read with a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

using toolkit_test::read_file;

class PrimaryLinesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string generator = "python3 " TOOLKIT_SOURCE_DIR "/tools/gen_data.py ";
    ASSERT_EQ(
        shell(
            generator +
            "reference --length 120000 --chroms 2 --seed 3 --repeat 300 --copies 20 --duplicate 2000 "
            "--out ref.fa"),
        0);
    ASSERT_EQ(
        shell(
            generator +
            "reads --reference ref.fa --count 1500 --length 100 --seed 4 --format fastq --both-strands "
            "--mismatch-rate 0.02 --out plain.fq"),
        0);
    ASSERT_EQ(
        shell(
            generator +
            "reads --reference ref.fa --count 1500 --length 100 --seed 5 --format fastq --both-strands "
            "--bisulfite --methylation 0.7 --mismatch-rate 0.005 --out bisulfite.fq"),
        0);
  }

  int shell(const std::string& command) { return toolkit_test::run_shell(command, dir_).status; }
  int vorn(const std::string& arguments) {
    return shell(std::string(TOOLKIT_BIN_DIR) + "/vorn " + arguments + " 2>vorn.err");
  }
  std::string file(const std::string& name) const { return read_file(dir_ + "/" + name); }

  // samtools flagstat's count of the given kind ("primary", "secondary").
  long flagstat(const std::string& sam, const std::string& kind) {
    if (shell("samtools flagstat '" + sam + "' > '" + sam + ".flagstat'") != 0) return -1;
    std::smatch m;
    const std::string text = file(sam + ".flagstat");
    if (!std::regex_search(text, m, std::regex("(^|\n)([0-9]+) \\+ [0-9]+ " + kind + "\n")))
      return -1;
    return std::stol(m[2]);
  }

  // Checks the SAM lines of every read: exactly one without FLAG 0x100, the
  // first line of the read's best score (MAPQ: the score, below the cap
  // here). Returns the number of reads with a line.
  std::size_t check_primary_lines(const std::string& sam, std::size_t& records) {
    std::map<std::string, std::vector<std::pair<int, int>>>
        reads;  // name -> (score, flag) per line
    std::istringstream in(file(sam));
    std::string line;
    records = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '@') continue;
      std::vector<std::string> f;
      std::istringstream columns(line);
      for (std::string field; std::getline(columns, field, '\t');) f.push_back(field);
      EXPECT_GE(f.size(), 11u) << line;
      if (f.size() < 11) continue;
      reads[f[0]].push_back({std::stoi(f[4]), std::stoi(f[1])});
      ++records;
    }
    std::size_t wrong = 0;
    std::string example;
    for (const auto& [name, lines] : reads) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].first > lines[best].first) best = i;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const int flag = lines[i].second;
        if ((flag & ~(16 | 256)) == 0 && ((flag & 256) == 0) == (i == best)) continue;
        if (wrong++ == 0)
          example = name + " line " + std::to_string(i + 1) + " FLAG " + std::to_string(flag);
      }
    }
    EXPECT_EQ(wrong, 0u) << "first: " << example;
    return reads.size();
  }

  void expect_one_primary_record_per_read(const std::string& sam) {
    std::size_t records = 0;
    const std::size_t reads = check_primary_lines(sam, records);
    ASSERT_GT(reads, 1000u);
    // Enough reads with several lines for the counts to tell.
    EXPECT_GT(records, reads + reads / 10);
    EXPECT_EQ(flagstat(sam, "primary"), static_cast<long>(reads));
    EXPECT_EQ(flagstat(sam, "secondary"), static_cast<long>(records - reads));
  }

  toolkit_test::ScratchDir scratch_{"vorn_primary_lines"};
  std::string dir_ = scratch_.dir();
};

TEST_F(PrimaryLinesRun, PlainReads) {
  ASSERT_EQ(
      vorn(
          "-d ref.fa -fastq plain.fq -sam -cpu 2 -g 3 -j -pst_word_range 4 4 -trim 2 10 -o plain.sam"),
      0)
      << file("vorn.err");
  expect_one_primary_record_per_read("plain.sam");
}

TEST_F(PrimaryLinesRun, BisulfiteReads) {
  ASSERT_EQ(
      vorn("-d ref.fa -fastq bisulfite.fq -sam -bisulfite -cpu 2 -pst_word_range 4 4 -trim 2 10 "
           "-o bisulfite.sam"),
      0)
      << file("vorn.err");
  expect_one_primary_record_per_read("bisulfite.sam");
}

}  // namespace

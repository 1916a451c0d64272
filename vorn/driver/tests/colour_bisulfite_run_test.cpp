// -bisulfite runs of the built program on generated colour-space bisulfite
// reads (both strands, CpG cytosines methylated, colour errors) with their
// true positions and strands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"

namespace {

using toolkit_test::read_file;

struct Truth {
  std::string reference;
  long position;  // 1-based leftmost
  bool minus;
};

class ColourBisulfiteRun : public ::testing::Test {
 protected:
  static constexpr int kReads = 400;

  void SetUp() override {
    const std::string gen = "python3 " TOOLKIT_SOURCE_DIR "/tools/gen_data.py ";
    const std::string command =
        "cd '" + dir_ + "' && " + gen +
        "reference --length 300000 --chroms 2 --seed 71 --out ref.fa && " + gen +
        "reads --reference ref.fa --count " + std::to_string(kReads) +
        " --length 50 --seed 72 --format csfasta --bisulfite --methylation 1.0 --both-strands"
        " --colour-error-rate 0.03 --out reads.csfasta --qual reads.qual --truth truth.tsv";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream truth(read_file(path("truth.tsv")));
    std::string line;
    while (std::getline(truth, line)) {
      std::istringstream fields(line);
      std::string name, reference, strand;
      long position = 0;
      fields >> name >> reference >> position >> strand;
      truth_[name] = Truth{reference, position, strand == "-"};
    }
    ASSERT_EQ(truth_.size(), static_cast<std::size_t>(kReads));
    std::istringstream fasta(read_file(path("ref.fa")));
    std::string name;
    while (std::getline(fasta, line)) {
      if (!line.empty() && line[0] == '>')
        name = line.substr(1);
      else
        reference_[name] += line;
    }
  }

  int run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments).status;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The best-scoring line of each read (the first of equal ones), split
  // into its fields, by name.
  std::map<std::string, std::vector<std::string>> best_lines(const std::string& name) {
    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream in(read_file(path(name)));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '@') continue;
      std::vector<std::string> fields;
      std::istringstream columns(line);
      std::string field;
      while (std::getline(columns, field, '\t')) fields.push_back(field);
      auto found = lines.find(fields[0]);
      if (found == lines.end() || std::stoi(fields[4]) > std::stoi(found->second[4]))
        lines[fields[0]] = fields;
    }
    return lines;
  }

  // The lines after the header.
  std::string alignment_lines(const std::string& name) {
    std::istringstream in(read_file(path(name)));
    std::string line, out;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '@') out += line + "\n";
    return out;
  }

  static std::string strand_tag(const std::vector<std::string>& fields) {
    for (std::size_t i = 11; i < fields.size(); ++i)
      if (fields[i].rfind("ZS:Z:", 0) == 0) return fields[i].substr(5);
    return "";
  }

  bool at_truth(const std::string& read, const std::vector<std::string>& f) const {
    const Truth& truth = truth_.at(read);
    const bool minus = (std::stoi(f[1]) & 16) != 0;
    return f[2] == truth.reference && std::labs(std::stol(f[3]) - truth.position) <= 3 &&
           minus == truth.minus && strand_tag(f) == (truth.minus ? "-+" : "++");
  }

  // The reference bases under a line, converted as its strand's copy.
  std::string converted_reference(const std::vector<std::string>& f, std::size_t length) const {
    const std::string& sequence = reference_.at(f[2]);
    const std::size_t start = static_cast<std::size_t>(std::stol(f[3]) - 1);
    std::string bases = start < sequence.size() ? sequence.substr(start, length) : "";
    const bool minus = (std::stoi(f[1]) & 16) != 0;
    for (char& b : bases)
      if (b == (minus ? 'G' : 'C')) b = minus ? 'A' : 'T';
    return bases;
  }

  toolkit_test::ScratchDir scratch_{"vorn_colour_bisulfite_run"};
  std::string dir_ = scratch_.dir();
  std::map<std::string, Truth> truth_;
  std::map<std::string, std::string> reference_;
};

const char* const kOptions =
    " -csfasta reads.csfasta -qual reads.qual -sam -bisulfite -S 3 -trim 2 10 -max_trim_len 20 -max_seed_hits 10"
    " -max_best_hits 10";

// With 3 % colour errors most reads carry one or more; they are placed as
// reads without errors are, on their true position and strand.
TEST_F(ColourBisulfiteRun, ReadsWithColourErrorsLandOnTheirTruePositionsAndStrands) {
  ASSERT_EQ(run(std::string("-d ref.fa -cpu 2 -o two.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  const auto lines = best_lines("two.sam");
  int right = 0, wrong = 0;
  for (const auto& [read, fields] : lines) (at_truth(read, fields) ? right : wrong) += 1;
  EXPECT_GE(right, kReads * 93 / 100);
  EXPECT_LE(wrong, kReads * 2 / 100);
}

// SEQ holds the read's bases: the bases its colours decode to, the colour
// errors left out as far as the reference shows them; converted as the
// reference copy, they are nearly all the reference's bases.
TEST_F(ColourBisulfiteRun, SeqHoldsTheReadsBases) {
  ASSERT_EQ(run(std::string("-d ref.fa -o seq.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  std::size_t lines = 0, bases = 0, agreeing = 0;
  for (const auto& [read, f] : best_lines("seq.sam")) {
    const std::string& seq = f[9];
    ASSERT_EQ(seq.find_first_not_of("ACGTN"), std::string::npos) << read << " " << seq;
    if (!at_truth(read, f) || f[5] != std::to_string(seq.size()) + "M") continue;
    const bool minus = (std::stoi(f[1]) & 16) != 0;
    const std::string reference = converted_reference(f, seq.size());
    ++lines;
    for (std::size_t i = 0; i < seq.size() && i < reference.size(); ++i) {
      const char b = seq[i] == (minus ? 'G' : 'C') ? (minus ? 'A' : 'T') : seq[i];
      ++bases;
      agreeing += b == reference[i];
    }
  }
  EXPECT_GE(lines, static_cast<std::size_t>(kReads * 85 / 100));
  EXPECT_GE(agreeing, bases * 96 / 100);
}

// A read whose colours equal an earlier read's but whose first colour
// differs (an error there) is decoded from another first base: it is
// searched on its own, whether or not a thread range holds both.
TEST_F(ColourBisulfiteRun, SameColoursAfterAnotherFirstColourAreSearchedAsTheirOwnRead) {
  std::ifstream colours(path("reads.csfasta")), qualities(path("reads.qual"));
  std::string name, text, quality_name, quality;
  ASSERT_TRUE(std::getline(colours, name) && std::getline(colours, text));
  ASSERT_TRUE(std::getline(qualities, quality_name) && std::getline(qualities, quality));
  text[1] = static_cast<char>('0' + ((text[1] - '0') ^ 2));
  std::ofstream(path("reads.csfasta"), std::ios::app) << ">again\n" << text << "\n";
  std::ofstream(path("reads.qual"), std::ios::app) << ">again\n" << quality << "\n";
  ASSERT_EQ(run(std::string("-d ref.fa -cpu 1 -o one.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  ASSERT_EQ(run(std::string("-d ref.fa -cpu 4 -o four.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  const std::string one = alignment_lines("one.sam");
  ASSERT_NE(one.find("again\t"), std::string::npos);
  EXPECT_EQ(one, alignment_lines("four.sam"));
}

}  // namespace

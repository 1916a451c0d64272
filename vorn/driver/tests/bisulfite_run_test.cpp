// -bisulfite runs of the built program on generated directional bisulfite
// reads of both strands (CpG cytosines methylated at a known rate, every
// other cytosine converted), with their true positions and strands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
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

std::string reverse_complement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

class BisulfiteRun : public ::testing::Test {
 protected:
  static constexpr int kReads = 400;
  static constexpr int kLength = 100;

  void SetUp() override { write_inputs(); }

  int run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments).status;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A reference of two sequences and directional reads of both strands.
  // `cpg_dense`: a CpG after about every fifth base of the reference.
  void write_inputs(double methylation = 0.7, bool cpg_dense = false) {
    truth_.clear();
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::string> sequences(2);
    std::ofstream fasta(path("ref.fa"));
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 9000 + 3000 * s; ++i) {
        sequences[s].push_back("ACGT"[random() % 4]);
        if (cpg_dense && random() % 5 == 0) sequences[s] += "CG";
      }
      fasta << ">chr" << s + 1 << "\n";
      for (std::size_t i = 0; i < sequences[s].size(); i += 70)
        fasta << sequences[s].substr(i, 70) << "\n";
    }
    std::ofstream reads(path("reads.fq"));
    for (int r = 0; r < kReads; ++r) {
      const int s = static_cast<int>(random() % 2);
      const long start = static_cast<long>(random() % (sequences[s].size() - kLength));
      const bool minus = r % 2 == 1;
      std::string fragment = sequences[s].substr(static_cast<std::size_t>(start), kLength);
      if (minus) fragment = reverse_complement(fragment);
      // Cytosines of CpG stay with the methylation rate; the rest convert.
      std::string read = fragment;
      for (int i = 0; i < kLength; ++i) {
        if (fragment[i] != 'C') continue;
        const bool cpg = i + 1 < kLength && fragment[i + 1] == 'G';
        if (!(cpg && unit(random) < methylation)) read[i] = 'T';
      }
      const std::string name = "read" + std::to_string(r);
      reads << "@" << name << "\n" << read << "\n+\n" << std::string(kLength, 'I') << "\n";
      truth_[name] = Truth{"chr" + std::to_string(s + 1), start + 1, minus};
    }
  }

  // Every SAM line of each read, split into its fields, by name.
  std::map<std::string, std::vector<std::vector<std::string>>> all_lines(const std::string& name) {
    std::map<std::string, std::vector<std::vector<std::string>>> lines;
    std::istringstream in(read_file(path(name)));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '@') continue;
      std::vector<std::string> fields;
      std::istringstream columns(line);
      std::string field;
      while (std::getline(columns, field, '\t')) fields.push_back(field);
      lines[fields[0]].push_back(fields);
    }
    return lines;
  }

  // The first SAM line of each read, by name.
  std::map<std::string, std::vector<std::string>> first_lines(const std::string& name) {
    std::map<std::string, std::vector<std::string>> lines;
    for (auto& [read, read_lines] : all_lines(name)) lines[read] = std::move(read_lines.front());
    return lines;
  }

  static std::string strand_tag(const std::vector<std::string>& fields) {
    for (std::size_t i = 11; i < fields.size(); ++i)
      if (fields[i].rfind("ZS:Z:", 0) == 0) return fields[i].substr(5);
    return "";
  }

  // Reads of the first SAM lines of `name` at their true position, strand and ZS tag.
  int reads_at_their_truth(const std::string& name) {
    const auto lines = first_lines(name);
    int right = 0;
    for (const auto& [read, truth] : truth_) {
      const auto found = lines.find(read);
      if (found == lines.end()) continue;
      const std::vector<std::string>& f = found->second;
      const bool minus = (std::stoi(f[1]) & 16) != 0;
      const long position = std::stol(f[3]);
      if (f[2] == truth.reference && std::labs(position - truth.position) <= 3 &&
          minus == truth.minus && strand_tag(f) == (truth.minus ? "-+" : "++"))
        ++right;
    }
    return right;
  }

  toolkit_test::ScratchDir scratch_{"vorn_bisulfite_run"};
  std::string dir_ = scratch_.dir();
  std::map<std::string, Truth> truth_;
};

const char* const kOptions =
    " -fastq reads.fq -sam -bisulfite -trim 2 10 -max_seed_hits 10 -max_best_hits 10 -pst_word_range 4 4";

TEST_F(BisulfiteRun, ReadsLandOnTheirTruePositionsAndStrands) {
  ASSERT_EQ(run(std::string("-d ref.fa -cpu 3 -o three.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  EXPECT_GE(reads_at_their_truth("three.sam"), kReads * 98 / 100);
  // The same alignments whatever the thread count.
  ASSERT_EQ(run(std::string("-d ref.fa -cpu 1 -o one.sam") + kOptions), 0);
  const std::string one = read_file(path("one.sam")), three = read_file(path("three.sam"));
  EXPECT_EQ(one.substr(one.find("\nread")), three.substr(three.find("\nread")));
}

// -focus does not change the search of a bisulfite run: the reads (whose
// names carry no focus coordinates) are searched converted as without it.
TEST_F(BisulfiteRun, FocusKeepsTheBisulfiteSearch) {
  ASSERT_EQ(run(std::string("-d ref.fa -o plain.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  ASSERT_EQ(run(std::string("-d ref.fa -focus -o focus.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  EXPECT_GE(reads_at_their_truth("focus.sam"), kReads * 98 / 100);
  const std::string plain = read_file(path("plain.sam")), focus = read_file(path("focus.sam"));
  ASSERT_NE(focus.find("\nread"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.find("\nread")), focus.substr(focus.find("\nread")));
}

// With the hit limits left to the quality-check trials, the trials map the
// first block several times: each time from the reads as loaded.
TEST_F(BisulfiteRun, TrialsMapTheReadsAsLoaded) {
  ASSERT_EQ(run("-d ref.fa -fastq reads.fq -sam -bisulfite -trim 2 10 -o tuned.sam"), 0)
      << read_file(path("stderr.txt"));
  EXPECT_GE(reads_at_their_truth("tuned.sam"), kReads * 98 / 100);
}

TEST_F(BisulfiteRun, StrandOptionsKeepTheirStrandsOnly) {
  ASSERT_EQ(run(std::string("-d ref.fa -S 3 -o forward.sam") + kOptions), 0);
  ASSERT_EQ(run(std::string("-d ref.fa -S 4 -o reverse.sam") + kOptions), 0);
  std::map<std::string, int> forward_tags, reverse_tags;
  for (const auto& [name, f] : first_lines("forward.sam")) ++forward_tags[strand_tag(f)];
  for (const auto& [name, f] : first_lines("reverse.sam")) ++reverse_tags[strand_tag(f)];
  // -S 3: the C-to-T searches, whose hits tag ++ and -+.
  EXPECT_GE(forward_tags["++"] + forward_tags["-+"], kReads * 98 / 100);
  EXPECT_EQ(forward_tags["+-"] + forward_tags["--"], 0);
  // -S 4: the G-to-A searches only; nothing of the C-to-T strands is written.
  EXPECT_EQ(reverse_tags["++"] + reverse_tags["-+"], 0);
}

// A read's other conversion aligns too, at the same place, with the
// mismatches of the first conversion: that weaker claim of the other strand
// is no hit, so no read has two lines of different conversions over the
// same stretch of a sequence unless they score the same; -b keeps one line
// per read.
TEST_F(BisulfiteRun, OtherConversionAtTheSamePlaceGivesNoSecondLine) {
  ASSERT_EQ(run(std::string("-d ref.fa -o all.sam") + kOptions), 0)
      << read_file(path("stderr.txt"));
  std::map<std::string, std::vector<std::vector<std::string>>> lines = all_lines("all.sam");
  EXPECT_GE(lines.size(), static_cast<std::size_t>(kReads * 98 / 100));
  std::size_t total = 0;
  for (const auto& [name, read_lines] : lines) {
    total += read_lines.size();
    for (const auto& a : read_lines) {
      for (const auto& b : read_lines) {
        if (a[2] != b[2] || strand_tag(a).substr(0, 1) == strand_tag(b).substr(0, 1)) continue;
        const long a_start = std::stol(a[3]), b_start = std::stol(b[3]);
        if (a_start < b_start + kLength && b_start < a_start + kLength) {
          EXPECT_EQ(a[4], b[4]) << name;
        }
      }
    }
  }
  // The reference holds no repeats: one line for nearly every read.
  EXPECT_LE(total, static_cast<std::size_t>(kReads * 102 / 100));
  ASSERT_EQ(run(std::string("-d ref.fa -b -o best.sam") + kOptions), 0);
  lines = all_lines("best.sam");
  EXPECT_GE(lines.size(), static_cast<std::size_t>(kReads * 98 / 100));
  for (const auto& [name, read_lines] : lines) EXPECT_EQ(read_lines.size(), 1u) << name;
}

// The default pipeline on generated directional reads (CpG cytosines
// methylated with probability 0.8, every other cytosine converted): the
// mapping, then the methylation calls of the genotype tool. The mean level
// called at cytosines outside CpG is near 0 and at CpG cytosines near 0.8.
TEST_F(BisulfiteRun, DefaultMappingGivesTheMethylationLevelsOfTheReads) {
  const std::string generate =
      "cd '" + dir_ + "' && python3 " TOOLKIT_SOURCE_DIR "/tools/gen_data.py ";
  ASSERT_EQ(
      std::system((generate + "reference --length 50000 --seed 21 --out levels_ref.fa").c_str()),
      0);
  ASSERT_EQ(
      std::system(
          (generate +
           "reads --reference levels_ref.fa --count 800 --length 100 --seed 22 --format fastq "
           "--bisulfite --methylation 0.8 --both-strands --out levels.fq")
              .c_str()),
      0);
  ASSERT_EQ(run("-d levels_ref.fa -fastq levels.fq -sam -bisulfite -o levels.sam"), 0)
      << read_file(path("stderr.txt"));
  ASSERT_EQ(run("-program genotype -bisulfite -sam levels.sam -d levels_ref.fa -o calls.txt"), 0)
      << read_file(path("stderr.txt"));
  // The reference sequences, by name.
  std::map<std::string, std::string> sequences;
  {
    std::istringstream in(read_file(path("levels_ref.fa")));
    std::string line, name;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '>')
        name = line.substr(1, line.find_first_of(" \t") - 1);
      else
        sequences[name] += line;
    }
  }
  // A call line: sequence, 1-based position, reference base, four counts,
  // the level (-1 when none), the status.
  double cpg_sum = 0, other_sum = 0;
  int cpg = 0, other = 0;
  std::istringstream calls(read_file(path("calls.txt")));
  std::string line;
  while (std::getline(calls, line)) {
    std::vector<std::string> f;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) f.push_back(field);
    ASSERT_GE(f.size(), 9u) << line;
    const char base = f[2][0];
    const double level = std::stod(f[7]);
    if ((base != 'C' && base != 'G') || level < 0) continue;
    const std::string& bases = sequences.at(f[0]);
    const std::size_t at = std::stoul(f[1]) - 1;
    const bool in_cpg = base == 'C' ? at + 1 < bases.size() && bases[at + 1] == 'G'
                                    : at > 0 && bases[at - 1] == 'C';
    (in_cpg ? cpg_sum : other_sum) += level;
    ++(in_cpg ? cpg : other);
  }
  ASSERT_GT(cpg, 500);
  ASSERT_GT(other, 2000);
  EXPECT_LE(other_sum / other, 0.05);
  EXPECT_NEAR(cpg_sum / cpg, 0.8, 0.05);
}

// Combination seeds: the index holds each converted position with its
// unconverted code as well, and the reads are searched as loaded and
// flipped, with no conversion of their own.
TEST_F(BisulfiteRun, CombinationSeedsPlaceReadsOnTheirTruePositionsAndStrands) {
  const std::string options = std::string(kOptions) + " -max_combinations 4";
  ASSERT_EQ(run("-d ref.fa -cpu 3 -o three.sam" + options), 0) << read_file(path("stderr.txt"));
  EXPECT_GE(reads_at_their_truth("three.sam"), kReads * 98 / 100);
  ASSERT_EQ(run("-d ref.fa -cpu 1 -o one.sam" + options), 0);
  const std::string one = read_file(path("one.sam")), three = read_file(path("three.sam"));
  EXPECT_EQ(one.substr(one.find("\nread")), three.substr(three.find("\nread")));
  // A methylated CpG (read C against the converted position) is no
  // mismatch: the true line of a read without substitutions scores its length.
  int full_scores = 0;
  for (const auto& [name, f] : first_lines("three.sam"))
    full_scores += f[4] == std::to_string(kLength);
  EXPECT_GE(full_scores, kReads * 98 / 100);
}

// Combination seeds without gaps on a CpG-dense reference, every CpG
// methylated: a read C facing a converted reference c counts as a match,
// so every read is placed at its true position and strand.
TEST_F(BisulfiteRun, CombinationSeedsWithoutGapsPlaceMethylatedReads) {
  write_inputs(1.0, true);
  ASSERT_EQ(run("-d ref.fa -g 0 -fid 90 -cpu 2 -o ungapped.sam" + std::string(kOptions) +
                " -max_combinations 64"),
            0)
      << read_file(path("stderr.txt"));
  EXPECT_EQ(reads_at_their_truth("ungapped.sam"), kReads);
}

// -S 3 and -S 4 with combination seeds keep both strands of their pair.
TEST_F(BisulfiteRun, CombinationSeedStrandOptionsKeepTheirTwoStrands) {
  const std::string options = std::string(kOptions) + " -max_combinations 2";
  ASSERT_EQ(run("-d ref.fa -S 3 -o forward.sam" + options), 0) << read_file(path("stderr.txt"));
  ASSERT_EQ(run("-d ref.fa -S 4 -o reverse.sam" + options), 0);
  std::map<std::string, int> forward_tags, reverse_tags;
  for (const auto& [name, f] : first_lines("forward.sam")) ++forward_tags[strand_tag(f)];
  for (const auto& [name, f] : first_lines("reverse.sam")) ++reverse_tags[strand_tag(f)];
  EXPECT_GE(reads_at_their_truth("forward.sam"), kReads * 98 / 100);
  EXPECT_GT(forward_tags["++"], kReads / 4);
  EXPECT_GT(forward_tags["-+"], kReads / 4);
  EXPECT_EQ(forward_tags["+-"] + forward_tags["--"], 0);
  EXPECT_EQ(reverse_tags["++"] + reverse_tags["-+"], 0);
}

}  // namespace

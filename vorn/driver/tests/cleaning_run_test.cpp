// Adaptor-cleaning runs of the built program: generated reads of random
// inserts with a known adaptor at a known place (running past the read's
// end, inside the read, or reverse complemented; some with a substitution)
// are mapped against the adaptor FASTA, and each mode's cleaned output must
// be exactly the reads cut at their true adaptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"

namespace {

using toolkit_test::read_file;

struct AdaptorRead {
  std::string name, sequence, quality;
  long first = 0, last = 0;  // 1-based read positions of the adaptor; 0 without one
};

// A cleaning mode: its option, the shortest piece kept (0 for the mask).
struct Mode {
  const char* option;
  long shortest;
};

const Mode kModes[] = {
    {"-cleaned_mask", 0},    {"-cleaned_ends 12", 12}, {"-cleaned_ends 25", 25},
    {"-cleaned_end 12", 12}, {"-cleaned_3end 12", 12}, {"-cleaned_5end 12", 12},
};

class CleaningRun : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  int run(const std::string& arguments) {
    return vorn::testing_support::run_vorn(dir_, arguments).status;
  }

  void generate(const std::string& extra) {
    const std::string command = "cd '" + dir_ +
                                "' && python3 " TOOLKIT_SOURCE_DIR
                                "/tools/gen_data.py adaptor-reads --count 300 --length 60 " +
                                extra +
                                " --adaptors-out adaptors.fa --out reads.fq --truth truth.tsv";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream fastq(read_file(path("reads.fq"))), truth(read_file(path("truth.tsv")));
    std::string header, sequence, plus, quality, line;
    while (std::getline(fastq, header) && std::getline(fastq, sequence) &&
           std::getline(fastq, plus) && std::getline(fastq, quality)) {
      ASSERT_TRUE(std::getline(truth, line));
      AdaptorRead read{header.substr(1), sequence, quality};
      std::istringstream fields(line);
      std::string name;
      fields >> name >> read.first >> read.last;
      ASSERT_EQ(name, read.name);
      reads_.push_back(read);
    }
    ASSERT_EQ(reads_.size(), 300u);
  }

  // The expected FASTQ records (the plain worker's form): reads without
  // adaptor whole; the others cut, the adaptor masked with N, or split
  // into NAME/1 and NAME/2.
  std::string expected_fastq(const std::string& option, long shortest) const {
    std::string out;
    for (const AdaptorRead& r : reads_) {
      auto record = [&](const std::string& suffix, std::string seq, std::string qual) {
        out += "@" + r.name + suffix + "\n" + seq + "\n+\n" + qual + "\n";
      };
      if (r.first == 0) {
        record("", r.sequence, r.quality);
        continue;
      }
      const std::size_t before = static_cast<std::size_t>(r.first - 1),
                        after = static_cast<std::size_t>(r.last);
      const std::string five = r.sequence.substr(0, before), three = r.sequence.substr(after);
      const std::string five_q = r.quality.substr(0, before), three_q = r.quality.substr(after);
      const long five_n = static_cast<long>(five.size()), three_n = static_cast<long>(three.size());
      if (option == "-cleaned_mask") {
        record("", five + std::string(after - before, 'N') + three, r.quality);
      } else if (option.rfind("-cleaned_ends", 0) == 0) {
        if (five_n >= shortest) record("/1", five, five_q);
        if (three_n >= shortest) record("/2", three, three_q);
      } else {
        const bool keep_five = option.rfind("-cleaned_3end", 0) == 0 ||
                               (option.rfind("-cleaned_end ", 0) == 0 && five_n >= three_n);
        if ((keep_five ? five_n : three_n) >= shortest)
          record("", keep_five ? five : three, keep_five ? five_q : three_q);
      }
    }
    return out;
  }

  // The expected FASTA records (the bisulfite worker's form): no record
  // for a read without adaptor, 'X' over the adaptor, pieces NAME_A and NAME_B.
  std::string expected_fasta(const std::string& option, long shortest) const {
    std::string out;
    for (const AdaptorRead& r : reads_) {
      if (r.first == 0) continue;
      auto record = [&](const std::string& suffix, const std::string& seq) {
        out += ">" + r.name + suffix + "\n" + seq + "\n\n";
      };
      const std::size_t before = static_cast<std::size_t>(r.first - 1),
                        after = static_cast<std::size_t>(r.last);
      const std::string five = r.sequence.substr(0, before), three = r.sequence.substr(after);
      const long five_n = static_cast<long>(five.size()), three_n = static_cast<long>(three.size());
      if (option == "-cleaned_mask") {
        record("", five + std::string(after - before, 'X') + three);
      } else if (option.rfind("-cleaned_ends", 0) == 0) {
        if (five_n >= shortest) record("_A", five);
        if (three_n >= shortest) record("_B", three);
      } else {
        const bool keep_five = option.rfind("-cleaned_3end", 0) == 0 ||
                               (option.rfind("-cleaned_end ", 0) == 0 && five_n >= three_n);
        if ((keep_five ? five_n : three_n) >= shortest) record("", keep_five ? five : three);
      }
    }
    return out;
  }

  long reads_with_adaptor() const {
    long n = 0;
    for (const AdaptorRead& r : reads_) n += r.first != 0;
    return n;
  }

  toolkit_test::ScratchDir scratch_{"vorn_cleaning_run"};
  std::string dir_ = scratch_.dir();
  std::vector<AdaptorRead> reads_;
};

// The fixture holds every layout the cut must handle.
TEST_F(CleaningRun, FixtureHoldsEveryAdaptorLayout) {
  generate("--seed 5");
  int none = 0, past_end = 0, inside = 0;
  for (const AdaptorRead& r : reads_) {
    if (r.first == 0)
      ++none;
    else if (r.last == 60)
      ++past_end;
    else
      ++inside;
  }
  EXPECT_GT(none, 20);
  EXPECT_GT(past_end, 50);
  EXPECT_GT(inside, 50);
  EXPECT_NE(read_file(path("truth.tsv")).find("\t-\n"), std::string::npos);
}

TEST_F(CleaningRun, PlainReadsAreCutAtTheirAdaptorInEveryMode) {
  generate("--seed 5");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    ASSERT_EQ(
        run(std::string("-d adaptors.fa -fastq reads.fq -cpu 3 -o cleaned.fq ") + mode.option), 0)
        << read_file(path("stderr.txt"));
    EXPECT_EQ(read_file(path("cleaned.fq")), expected_fastq(mode.option, mode.shortest));
  }
  // One thread writes the same records; the mask writes every read with
  // an adaptor, counted as cleaned, and the others whole, as unchanged.
  ASSERT_EQ(run("-d adaptors.fa -fastq reads.fq -cpu 1 -o one.fq -log run.log -cleaned_mask"), 0);
  EXPECT_EQ(read_file(path("one.fq")), expected_fastq("-cleaned_mask", 0));
  const std::string log = read_file(path("run.log"));
  const long with = reads_with_adaptor();
  EXPECT_NE(log.find("Cleaned             : " + std::to_string(with) + " / 300"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Not changed         : " + std::to_string(300 - with) + " / 300"),
            std::string::npos)
      << log;
}

// Adaptor records that go on past the adaptor (a construct with flanking
// bases) give the local hit reference bases beside the adaptor to extend
// over: the insert's chance matches (one base in four) must not carry the
// cut far into the insert. Most cuts fall exactly on the adaptor (three in
// four at best: a chance match right beside it cannot be told from it); the
// rest a base or two off, where the insert's bases happen to equal the
// flank's.
TEST_F(CleaningRun, FlankedAdaptorsCutAtTheAdaptorStart) {
  generate("--seed 5");
  std::istringstream fasta(read_file(path("adaptors.fa")));
  std::string header, adaptor, flanked;
  uint32_t x = 2024;
  auto flank = [&x] {
    std::string bases;
    for (int i = 0; i < 30; ++i) {
      x = x * 1664525u + 1013904223u;
      bases.push_back("ACGT"[(x >> 24) & 3]);
    }
    return bases;
  };
  while (std::getline(fasta, header) && std::getline(fasta, adaptor)) {
    // The flank after the adaptor is drawn first, then the one before it,
    // in statements of their own: the operands of one expression may be
    // evaluated in any order, and compilers differ in it.
    const std::string after = flank();
    const std::string before = flank();
    flanked += header + "\n" + before + adaptor + after + "\n";
  }
  std::ofstream(path("flanked.fa")) << flanked;
  ASSERT_EQ(run("-d flanked.fa -fastq reads.fq -cpu 2 -o masked.fq -cleaned_mask"), 0)
      << read_file(path("stderr.txt"));
  std::istringstream masked(read_file(path("masked.fq")));
  std::string name, sequence, plus, quality;
  long with = 0, cut = 0, exact = 0, close = 0;
  for (const AdaptorRead& r : reads_) {
    ASSERT_TRUE(std::getline(masked, name) && std::getline(masked, sequence) &&
                std::getline(masked, plus) && std::getline(masked, quality));
    ASSERT_EQ(name, "@" + r.name);
    if (r.first == 0) continue;
    ++with;
    // The masked span against the adaptor's. (Some short read-through
    // adaptors find no seed in the longer records and stay unmasked.)
    const std::size_t first = sequence.find('N'), last = sequence.rfind('N');
    if (first == std::string::npos) continue;
    ++cut;
    const long early = r.first - 1 - static_cast<long>(first),
               late = static_cast<long>(last) + 1 - r.last;
    exact += early == 0 && late == 0;
    close += early >= 0 && early <= 3 && late >= 0 && late <= 3;
  }
  EXPECT_GE(cut * 100, with * 85) << cut << " of " << with;
  EXPECT_GE(exact * 100, cut * 65) << exact << " of " << cut;
  EXPECT_GE(close * 100, cut * 95) << close << " of " << cut;
}

// Bisulfite reads (converted inserts) are written as FASTA pieces of the
// read as loaded; -cleaned_all adds the reads without adaptor.
TEST_F(CleaningRun, BisulfiteReadsAreCutAtTheirAdaptorInEveryMode) {
  generate("--seed 6 --bisulfite");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.option);
    ASSERT_EQ(
        run(std::string("-d adaptors.fa -fastq reads.fq -bisulfite -fid 90 -cpu 3 -o cleaned.fa ") +
            mode.option),
        0)
        << read_file(path("stderr.txt"));
    EXPECT_EQ(read_file(path("cleaned.fa")), expected_fasta(mode.option, mode.shortest));
  }
  ASSERT_EQ(
      run("-d adaptors.fa -fastq reads.fq -bisulfite -fid 90 -o all.fa -cleaned_end 12 -cleaned_all"),
      0);
  const std::string all = read_file(path("all.fa"));
  for (const AdaptorRead& r : reads_) {
    if (r.first != 0) continue;
    EXPECT_NE(all.find(">" + r.name + "\n" + r.sequence + "\n\n"), std::string::npos) << r.name;
  }
}

}  // namespace

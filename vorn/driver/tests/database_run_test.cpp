// -D then -R runs of the built program against a FASTA run of the same reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "testsupport/test_support.hpp"
#include "vorn/driver/tests/vorn_run.hpp"

namespace {

using toolkit_test::read_file;

struct Outcome {
  int status;
  std::string log;
};

class DatabaseRun : public ::testing::Test {
 protected:
  void SetUp() override { write_inputs(); }

  Outcome run(const std::string& arguments) {
    const toolkit_test::RunResult run = vorn::testing_support::run_vorn(dir_, arguments);
    return Outcome{run.status, run.err};
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Two random sequences and 300 reads of 70 bases from both strands, a few
  // with one changed base.
  void write_inputs() {
    std::mt19937 random(77);
    std::string sequences[2];
    std::ofstream fasta(path("ref.fa"));
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 6000 + 1000 * s; ++i) sequences[s].push_back("ACGT"[random() % 4]);
      fasta << ">chr" << s + 1 << "\n";
      for (std::size_t i = 0; i < sequences[s].size(); i += 60)
        fasta << sequences[s].substr(i, 60) << "\n";
    }
    std::ofstream reads(path("reads.fq"));
    for (int r = 0; r < 300; ++r) {
      const std::string& source = sequences[r % 2];
      std::string read = source.substr(random() % (source.size() - 70), 70);
      if (r % 3 == 0) read[random() % 70] = 'A';
      if (r % 2 == 1) {
        std::string reverse(read.rbegin(), read.rend());
        for (char& c : reverse) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
        read = reverse;
      }
      reads << "@read" << r << "\n" << read << "\n+\n" << std::string(70, 'I') << "\n";
    }
  }

  // The SAM text but its program line, which holds the command line.
  std::string sam_without_program_line(const std::string& name) {
    std::string text = read_file(path(name)), kept;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      if (text.compare(at, 3, "@PG") != 0) kept += text.substr(at, end - at);
      at = end;
    }
    return kept;
  }

  toolkit_test::ScratchDir scratch_{"vorn_database_run"};
  std::string dir_ = scratch_.dir();
};

TEST_F(DatabaseRun, SavedThenLoadedDatabaseGivesTheSameSamAsTheFasta) {
  const std::string common =
      " -fastq reads.fq -sam -p 1111011111 -max_seed_hits 20 -max_best_hits 20 -cpu 2";
  ASSERT_EQ(run("-d ref.fa" + common + " -o fasta.sam").status, 0);
  const Outcome saved = run("-d ref.fa -p 1111011111 -D saved.bin -cpu 2");
  ASSERT_EQ(saved.status, 0) << saved.log;
  EXPECT_NE(saved.log.find("Saving Database .....\n"), std::string::npos);
  EXPECT_NE(saved.log.find("Database Memory: "), std::string::npos);
  EXPECT_EQ(saved.log.find("STATISTICS"), std::string::npos);
  const Outcome loaded = run("-R saved.bin" + common + " -o database.sam");
  ASSERT_EQ(loaded.status, 0) << loaded.log;
  EXPECT_NE(loaded.log.find("Loading database ....\n"), std::string::npos);
  const std::string fasta_sam = sam_without_program_line("fasta.sam");
  EXPECT_NE(fasta_sam.find("\tchr2\t"), std::string::npos);
  EXPECT_EQ(sam_without_program_line("database.sam"), fasta_sam);
}

TEST_F(DatabaseRun, DamagedOrMissingDatabaseFailsTheRun) {
  ASSERT_EQ(run("-d ref.fa -p 1111011111 -D saved.bin").status, 0);
  const std::string bytes = read_file(path("saved.bin"));
  std::ofstream(path("short.bin"), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  Outcome outcome = run("-R short.bin -fastq reads.fq -sam -o out.sam");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("error: database file short.bin is damaged or not a database file: "),
            std::string::npos)
      << outcome.log;
  outcome = run("-R missing.bin -fastq reads.fq -sam -o out.sam");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.log.find("can't open missing.bin file for reading !\n"), std::string::npos)
      << outcome.log;
}

}  // namespace

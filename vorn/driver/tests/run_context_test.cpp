// Two mapping runs in one process, each in a context of its own (its own
// index and records): neither run sees the other's settings, index or
// reads, so each writes what the program writes with its settings alone.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/core/tests/core_test_support.hpp"
#include "vorn/driver/command_line.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/run_paths.hpp"
#include "vorn/driver/tests/vorn_run.hpp"

namespace vorn {
namespace {

using testing_support::pseudo_random_bases;
using testing_support::reverse_complement;

// A run's own index and records, and the context over them.
struct OwnRun {
  std::unique_ptr<MapperIndex> index = std::make_unique<MapperIndex>();
  std::unique_ptr<RunRecords> records = make_run_records();
  RunContext run{*index, *records};
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// The SAM text without its @PG line (it names the program's path).
std::string without_program_line(const std::string& sam) {
  std::string kept;
  std::istringstream in(sam);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("@PG", 0) != 0) kept += line + "\n";
  return kept;
}

TEST(RunContexts, TwoRunsInOneProcessEachMapAsTheProgramDoes) {
  toolkit_test::ScratchDir scratch("vorn_run_contexts");
  const std::string dir = scratch.dir();
  // Two references of their own; reads of each, a third of them reversed,
  // with one or two substitutions.
  const std::string first = pseudo_random_bases(3000, 71), second = pseudo_random_bases(2500, 72);
  scratch.write("first.fa", ">one\n" + first + "\n");
  scratch.write("second.fa",
                ">two\n" + second.substr(0, 1200) + "\n>three\n" + second.substr(1200) + "\n");
  auto reads = [](const std::string& reference, int count, int length) {
    std::string fastq;
    for (int k = 0; k < count; ++k) {
      std::string bases =
          reference.substr(static_cast<std::size_t>(37 * k % (reference.size() - length)),
                           static_cast<std::size_t>(length));
      bases[static_cast<std::size_t>(k % length)] =
          bases[static_cast<std::size_t>(k % length)] == 'A' ? 'C' : 'A';
      if (k % 4 == 1)
        bases[static_cast<std::size_t>(length / 2)] =
            bases[static_cast<std::size_t>(length / 2)] == 'G' ? 'T' : 'G';
      if (k % 3 == 2) bases = reverse_complement(bases);
      fastq += "@r" + std::to_string(k) + "\n" + bases + "\n+\n" +
               std::string(static_cast<std::size_t>(length), 'I') + "\n";
    }
    return fastq;
  };
  scratch.write("first.fq", reads(first, 60, 50));
  scratch.write("second.fq", reads(second, 50, 70));

  // Settings that differ in everything the runs share code for: the seed,
  // the gap band, the identity, the hit limits, the output form, the threads.
  const std::string first_options =
      "-d " + dir + "/first.fa -fastq " + dir +
      "/first.fq -sam -g 0 -fid 90 -p 1111110111 -max_best_hits 3 -cpu 1";
  const std::string second_options =
      "-d " + dir + "/second.fa -fastq " + dir +
      "/second.fq -sam -g 3 -fid 80 -max_best_hits 10 -trim 2 10 -cpu 3";

  OwnRun one, two;
  // Both runs' settings are read and completed before either maps: the
  // second's settings and tables must leave the first's as they were.
  auto prepare = [](OwnRun& own, const std::string& options) {
    const std::vector<std::string> args = words("vorn " + options);
    ASSERT_EQ(run_option_chain(own.run.run_settings, args), ChainResult::kRun);
    complete_settings(own.run, args);
    apply_deferred_streams();  // as run_paths does once the inputs are checked
  };
  prepare(one, first_options);
  prepare(two, second_options);
  EXPECT_EQ(one.run.run_settings.gap_band, 0);
  EXPECT_EQ(two.run.run_settings.gap_band, 3);
  EXPECT_EQ(one.run.run_settings.seed_weight, 9u);
  EXPECT_EQ(two.run.run_settings.seed_weight, 12u);

  // Each maps in turn, its results and log in files of its own.
  auto map = [&](OwnRun& own, const std::string& name) {
    open_results_file(dir + "/" + name + ".sam");
    open_log_file(dir + "/" + name + ".log");
    EXPECT_EQ(run_paths(own.run), 0);
  };
  map(one, "one");
  map(two, "two");

  // The program with each set of settings alone.
  EXPECT_EQ(
      testing_support::run_vorn(dir, first_options + " -o " + dir + "/one.program.sam").status, 0);
  EXPECT_EQ(
      testing_support::run_vorn(dir, second_options + " -o " + dir + "/two.program.sam").status, 0);
  const std::string one_sam = toolkit_test::read_file(dir + "/one.sam");
  const std::string two_sam = toolkit_test::read_file(dir + "/two.sam");
  EXPECT_NE(one_sam.find("\tone\t"), std::string::npos) << one_sam;
  EXPECT_NE(two_sam.find("\tthree\t"), std::string::npos) << two_sam;
  EXPECT_EQ(without_program_line(one_sam),
            without_program_line(toolkit_test::read_file(dir + "/one.program.sam")));
  EXPECT_EQ(without_program_line(two_sam),
            without_program_line(toolkit_test::read_file(dir + "/two.program.sam")));
  // The two indexes are the runs' own.
  EXPECT_NE(one.index->reference_database.total_length, two.index->reference_database.total_length);
}

}  // namespace
}  // namespace vorn

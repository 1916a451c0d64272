// The bucket stage of a genome larger than one pass scans the genome once
// per group of ranges, turning each group's counts into slots as it goes;
// a batch too large for the radix sort is sorted by comparisons. Real
// genomes reach either only at tens of megabases, so the build here runs
// in-process with both limits lowered: the index and the progress lines
// must be those of the ordinary build.
#include <gtest/gtest.h>

#include <sstream>

#include "peko/pekodex/anchor.hpp"
#include "test_support.hpp"

namespace pekodex_test {
namespace {

TEST(BucketPasses, ManySmallPassesAndComparisonSortedBatchesGiveTheSameIndex) {
  const std::vector<std::string> sequences = {
      make_genome(61, {.length = 9000,
                       .n_runs = 3,
                       .a_runs = 6,
                       .duplicates = 2,
                       .duplicate_length = 700,
                       .copies = 3,
                       .tandem_runs = 4}),
      make_genome(62, {.length = 4000, .a_runs = 3, .final_a_run = 30})};
  for (int conversion : {1, 2}) {
    ScratchDir plain_dir, small_dir;
    std::ostringstream plain_log, small_log;
    uint64_t passes = 0;
    build_in_process(
        plain_dir.dir(), sequences, conversion, plain_log, [](pekodex::Anchor&) {},
        [](const pekodex::Anchor&) {});
    const auto refs = build_in_process(
        small_dir.dir(), sequences, conversion, small_log,
        [](pekodex::Anchor& anchor) {
          anchor.pass_positions = 500;
          anchor.radix_batch_limit = 3;
        },
        [&passes](const pekodex::Anchor& anchor) { passes = anchor.bucket_passes; });
    EXPECT_LT(10u, passes) << "conversion " << conversion;
    EXPECT_EQ("", compare_with_oracle(small_dir.path("out"), oracle_index(refs, conversion, 16)))
        << "conversion " << conversion;
    // The paths of the references differ; every other line agrees.
    std::string plain = plain_log.str(), small = small_log.str();
    for (std::string* log : {&plain, &small}) {
      const std::string& dir = log == &plain ? plain_dir.dir() : small_dir.dir();
      for (size_t at; (at = log->find(dir)) != std::string::npos;) log->erase(at, dir.size());
    }
    EXPECT_EQ(plain, small) << "conversion " << conversion;
  }
}

}  // namespace
}  // namespace pekodex_test

// Groups of suffixes that stay equal past the depth limit wait in a queue
// and are sorted in waves before their batch is written. Real genomes reach
// the limits only with repeats of hundreds of kilobases, so the build here
// runs in-process with both limits lowered to one level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>

#include "peko/pekodex/anchor.hpp"
#include "test_support.hpp"

namespace pekodex_test {
namespace {

// Four copies of a segment that starts with a run of twenty A: two copies
// continue alike, the other two otherwise, so partitions at a deep level
// leave parts of two suffixes that the depth limit defers.
std::string genome_with_deep_groups() {
  std::mt19937_64 rng(11);
  const std::string segment = std::string(20, 'A') + "T" + random_bases(rng, 300);
  const std::string follow_1 = random_bases(rng, 80), follow_2 = random_bases(rng, 80);
  std::string g;
  for (int copy = 0; copy < 4; ++copy)
    g += random_bases(rng, 150) + "C" + segment + (copy < 2 ? follow_1 : follow_2);
  return g + random_bases(rng, 100);
}

// Whether a progress line of the bucket stage counts deferred groups.
bool some_group_deferred(const std::string& log) {
  const std::string label = "not_sorted size = ";
  for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1))
    if (log.compare(at + label.size(), 2, "0\n") != 0) return true;
  return false;
}

TEST(DeferredGroups, AreSortedInWavesInBothStages) {
  for (int conversion : {1, 2}) {
    ScratchDir dir;
    std::ostringstream log;
    const auto refs = build_in_process(
        dir.dir(), {genome_with_deep_groups()}, conversion, log,
        [](pekodex::Anchor& anchor) {
          anchor.first_entry_depth_limit = 1;
          anchor.depth_limit_start = 1;
        },
        [](const pekodex::Anchor& anchor) { EXPECT_TRUE(anchor.not_sorted.empty()); });
    EXPECT_TRUE(some_group_deferred(log.str())) << log.str();
    EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, conversion, 16)));
  }
}

}  // namespace
}  // namespace pekodex_test

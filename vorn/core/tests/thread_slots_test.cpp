#include "vorn/core/thread_slots.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace vorn {
namespace {

// The set of extended starts against a plain set: inserts report whether a
// start is new, across growth of the table, emptying and refilling, with
// keys that collide in their low bits.
TEST(StartSet, AgreesWithAnOrderedSetAcrossGrowthAndClears) {
  StartSet starts;
  std::set<uint64_t> expected;
  std::mt19937_64 random(3);
  for (int round = 0; round < 6; ++round) {
    const int inserts = round % 2 == 0 ? 40 : 3000;
    for (int i = 0; i < inserts; ++i) {
      // Few distinct keys, so that repeats are common; some far apart.
      const uint64_t key = (random() % 700) << (round == 3 ? 32 : 0);
      const bool fresh = expected.insert(key).second;
      ASSERT_EQ(starts.insert(key), fresh) << "round " << round << " key " << key;
    }
    EXPECT_EQ(starts.size(), expected.size());
    starts.clear();
    expected.clear();
    EXPECT_EQ(starts.size(), 0u);
    EXPECT_TRUE(starts.insert(12345));
    EXPECT_FALSE(starts.insert(12345));
    expected.insert(12345);
  }
}

}  // namespace
}  // namespace vorn

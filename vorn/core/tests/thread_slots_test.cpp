#include "vorn/core/thread_slots.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "vorn/core/core_context.hpp"

namespace vorn {
namespace {

// Records of a run of the test's own.
struct OwnRecords {
  RunSettings run_settings;
  RunState run_state;
  RunStatistics run_statistics;
  CodeTables code_tables;
  ReferenceDatabase reference_database;
  PstTables pst_tables;
  WorkerLookup worker_lookup;
  ReadBlock read_block;
  ThreadSlots thread_slots;
  SpliceTables splice_tables;
  CoreContext context() {
    return CoreContext{{run_settings, run_state, run_statistics, code_tables, reference_database,
                        pst_tables, worker_lookup, read_block},
                       thread_slots,
                       splice_tables};
  }
};

// A slot allocated for a worker of a run carries the worker's index and
// reaches the worker's splice state in the run's tables, sized for the run's
// settings; releasing it gives its buffers back and keeps both.
TEST(ThreadSlotAllocation, SlotCarriesItsIndexAndSpliceState) {
  const auto records = std::make_unique<OwnRecords>();
  records->run_settings.max_best_hits = 4;
  records->run_settings.query_size = 100;
  records->run_settings.gap_band = 2;
  allocate_thread_slot(records->context(), 3, 5);
  ThreadSlot& slot = records->thread_slots.slot[3];
  EXPECT_EQ(slot.index, 3);
  EXPECT_EQ(slot.splice, &records->splice_tables.thread[3]);
  EXPECT_EQ(slot.hit_score.size(), 5u);
  EXPECT_EQ(slot.span_plus.size(), 6u);
  EXPECT_EQ(slot.row_capacity, 100u + 3 * 2 + 4);
  EXPECT_EQ(records->thread_slots.slot[2].splice, nullptr);  // another worker's slot is untouched
  EXPECT_TRUE(records->thread_slots.slot[2].hit_score.empty());

  slot.hit_count = 2;
  release_thread_slot(slot);
  EXPECT_TRUE(slot.hit_score.empty());
  EXPECT_EQ(slot.hit_count, 0);
  EXPECT_EQ(slot.index, 3);
  EXPECT_EQ(slot.splice, &records->splice_tables.thread[3]);
}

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

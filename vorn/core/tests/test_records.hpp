// The records the core's and the driver's tests work on: the index layer's
// test records, the workers' per-thread slots and the splice tables, and
// the core context over them.
#pragma once

#include "vorn/core/core_context.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {

inline ThreadSlots thread_slots;
inline SpliceTables splice_tables;

inline CoreContext test_core_context() {
  return CoreContext{{test_index_context()}, thread_slots, splice_tables};
}

}  // namespace vorn

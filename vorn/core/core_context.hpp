// The records the alignment core works on for one mapping run.
//
// A CoreContext is the run's IndexContext (settings, reference, index,
// block of reads) together with the workers' per-thread slots and the
// splice tables. Core functions that work for one worker take that
// worker's own ThreadSlot besides the context; the context itself is
// shared by every worker of the run, which only read what it names
// outside their own slot while they run.
#pragma once

#include "vorn/core/splice_tables.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

struct CoreContext : IndexContext {
  ThreadSlots& thread_slots;
  SpliceTables& splice_tables;
};

// Allocates the run's slot t for worker t (thread_slots.hpp): the slot
// carries its index t and reaches the worker's splice state, entry t of the
// run's splice tables.
void allocate_thread_slot(const CoreContext& context, int t, std::size_t reference_entries);

}  // namespace vorn

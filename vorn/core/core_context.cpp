/*
 * Wires up one worker's slot, then delegates to the settings-based overload.
 */
#include "vorn/core/core_context.hpp"

namespace vorn {

void allocate_thread_slot(const CoreContext& context, int t, std::size_t reference_entries) {
  // Writable despite the const context, because thread_slots is a reference member.
  ThreadSlot& slot = context.thread_slots.slot[t];
  slot.index = t;
  slot.splice = &context.splice_tables.thread[t];
  allocate_thread_slot(slot, context.run_settings, reference_entries);
}

}  // namespace vorn

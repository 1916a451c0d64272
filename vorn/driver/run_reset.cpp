/*
 * Returns the process-wide state to a clean start between runs or jobs: first the settings, then
 * the shared read block, then the slots of the worker threads.
 */
#include "vorn/driver/run_reset.hpp"

#include <algorithm>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

void reset_settings() {
  reset_run_settings();
  reset_read_block(read_block);
  // The workers' per-thread texts and counts of the run.
  for (int t = 0; t < std::clamp(run_settings.cpu, 1, kMaxThreads); ++t) {
    // The clamp keeps t inside the slot table whatever cpu holds: 0 still clears slot 0, and 1000
    // stops at kMaxThreads.
    ThreadSlot& slot = thread_slots.slot[t];
    slot.aligned_reads = 0;
    slot.output_text.clear();
    slot.spliced_text.clear();
    slot.focus_check_text.clear();
    slot.focus_check_qual_text.clear();
    slot.alignment_scratch.clear();
    slot.gap_marks_subject.clear();
    slot.gap_marks_query.clear();
    slot.deferred_reports.clear();
  }
}

}  // namespace vorn

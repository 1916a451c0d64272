// The reset at the end of a run and after every server job.
#pragma once

namespace vorn {

// Restores the settings whose reset value differs from "kept"
// (reset_run_settings), sets weight_total and first_call_done to 0 and
// empties the read block (reset_read_block) and the workers' per-thread
// texts and aligned-read counts. Runs in the main thread while no worker
// runs. (The driver's block sums live only within its call.)
void reset_settings();

}  // namespace vorn

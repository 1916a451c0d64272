// Standard output as peko_bw and pekoconv keep it: it holds their counters,
// an output like their result files.
#pragma once

namespace peko_common {

// A standard output that the caller closed must not lend its descriptor to
// a file that the run opens, which would then take the counters: it is
// held by /dev/null opened for reading, so that writing to it still fails.
void hold_closed_standard_output();

}  // namespace peko_common

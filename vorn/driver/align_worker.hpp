// The base-space alignment worker: the thread routine that aligns one range
// of reads of the current block.
//
// For each read it codes the spaced seed words of both strands, looks them
// up in the seed index, screens every indexed position with the short-word
// pair scores, extends the surviving candidates (vorn/core/extension.hpp),
// filters the hit list (local-alignment containment, -uniq) and reports the
// read and the identical reads chained to it (vorn/core/sam_report.hpp).
//
// A worker writes only its own thread slot and the read block entries of
// its own range; it never writes a stream. A condition that must end the
// run is recorded in the slot (failed, failure_text) for the driver. It
// reads the run's records through the run's context, and takes its slot
// from it once (slot `thread` of the range).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct CoreContext;

// The argument of a worker thread: its slot and its read range [first, end).
struct WorkerRange {
  int32_t thread = 0;
  int32_t first = 0;
  int32_t end = 0;
};

// Aligns the reads of the range.
void align_worker(const CoreContext& context, const WorkerRange& range);

// The same for focused runs (-focus): each read is searched only within
// -max_distance of the reference position that its name carries from a
// -focus_check run ("<name> *[<reference> <position>]"); a read without
// such a mark is skipped.
void align_worker_focus(const CoreContext& context, const WorkerRange& range);

struct ThreadSlot;

// The local-alignment filter of a read's hit list: per reference sequence
// and strand, a hit contained in a kept hit is switched off (hit_active 0)
// and a hit that starts or ends with a kept one but reaches further takes
// its place. Returns the number of hits to report.
int32_t filter_local_hits(ThreadSlot& slot);

// Bisulfite runs: a hit on one converted copy of a reference sequence
// (`names` ending " (+)" or " (-)") whose span overlaps a strictly
// better-scoring hit of the same read on the other copy of that sequence is
// the same alignment claimed for the other strand, and leaves the hit list
// (with its strings; the hits after it move up). Returns the hits left.
int32_t drop_other_conversion_hits(ThreadSlot& slot, const std::vector<std::string>& names);

}  // namespace vorn

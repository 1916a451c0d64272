// Junction collection of spliced RNA reads: pairs a read's partial hits into
// intron candidates typed by their intron-type code, keeps the best split
// positions, and counts the read's junctions into the thread's splice-site
// statistics (site counts, score buffers, logo counts).
//
// One search per spliced mode:
//   1 (-spliced learning1): pairs whose gap exceeds the site bases, every
//     split position where the bases before the donor and acceptor agree
//     (and the last one), no scores, no half junctions;
//   2 (-spliced learning2): scored split positions; a read with more than
//     one junction in a reference sequence yields nothing;
//   3 (other RNA forms): scored, parts in either order, half junctions.
//
// The junction key of a site is "code ref:donor:acceptor" (decimal code,
// reference index of the first part, donor and acceptor coordinates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct CoreContext;
struct ThreadSlot;

// Runs the search of `mode` for `read` with the slot's hits and splice state
// and counts its junctions once for the read and once for every identical
// read chained to it through `links` below `end_read`.
void collect_junctions(const CoreContext& context, int mode, ThreadSlot& slot, int read,
                       int end_read, const std::vector<uint32_t>& links);

inline void collect_junctions_mode1(const CoreContext& context, ThreadSlot& slot, int read,
                                    int end_read, const std::vector<uint32_t>& links) {
  collect_junctions(context, 1, slot, read, end_read, links);
}
inline void collect_junctions_mode2(const CoreContext& context, ThreadSlot& slot, int read,
                                    int end_read, const std::vector<uint32_t>& links) {
  collect_junctions(context, 2, slot, read, end_read, links);
}
inline void collect_junctions_mode3(const CoreContext& context, ThreadSlot& slot, int read,
                                    int end_read, const std::vector<uint32_t>& links) {
  collect_junctions(context, 3, slot, read, end_read, links);
}

// The junction key of a site.
std::string junction_key(uint32_t code, uint32_t ref_index, double donor, double acceptor);

}  // namespace vorn

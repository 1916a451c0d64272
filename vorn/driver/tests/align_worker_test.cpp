// The local-alignment filter of the worker on hand-made hit lists.
#include <gtest/gtest.h>

#include <vector>

#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/align_worker.hpp"

namespace vorn {
namespace {

struct Span {
  char strand;
  uint32_t sequence;
  uint32_t start;
  uint32_t end;
};

// Runs the filter over the spans as a hit list; returns hit_active per hit
// and the count to report.
std::pair<std::vector<int32_t>, int32_t> filter(const std::vector<Span>& spans) {
  ThreadSlot slot;
  slot.hit_active.assign(spans.size() + 1, 1);
  slot.hit_ref_start.assign(spans.size() + 1, 0);
  slot.hit_ref_end.assign(spans.size() + 1, 0);
  slot.hit_ref_index.assign(spans.size() + 1, 0);
  slot.hit_strand.assign(spans.size() + 1, 0);
  slot.span_plus.assign(4, SpanRecord{});
  slot.span_minus.assign(4, SpanRecord{});
  for (std::size_t j = 0; j < spans.size(); ++j) {
    slot.hit_strand[j] = spans[j].strand;
    slot.hit_ref_index[j] = spans[j].sequence;
    slot.hit_ref_start[j] = spans[j].start;
    slot.hit_ref_end[j] = spans[j].end;
  }
  slot.hit_count = static_cast<int32_t>(spans.size());
  const int32_t kept = filter_local_hits(slot);
  return {std::vector<int32_t>(slot.hit_active.begin(), slot.hit_active.begin() + static_cast<long>(spans.size())), kept};
}

TEST(LocalHitFilter, ContainedHitsAreSwitchedOffAndLongerOnesTakeOver) {
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::vector<int32_t> active;
    int32_t kept;
  };
  const Case cases[] = {
      {"inside the first", {{'+', 1, 100, 200}, {'+', 1, 120, 180}}, {1, 0}, 1},
      {"same start, reaches further", {{'+', 1, 100, 200}, {'+', 1, 100, 250}}, {0, 1}, 1},
      {"same end, starts earlier", {{'+', 1, 100, 200}, {'+', 1, 50, 200}}, {0, 1}, 1},
      {"overlapping", {{'+', 1, 100, 200}, {'+', 1, 150, 260}}, {1, 1}, 2},
      {"other strand", {{'+', 1, 100, 200}, {'-', 1, 120, 180}}, {1, 1}, 2},
      {"other sequence", {{'+', 1, 100, 200}, {'+', 3, 120, 180}}, {1, 1}, 2},
  };
  for (const Case& c : cases) {
    const auto [active, kept] = filter(c.spans);
    EXPECT_EQ(active, c.active) << c.what;
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace vorn

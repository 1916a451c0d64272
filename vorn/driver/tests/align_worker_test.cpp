// The hit-list filters of the worker on hand-made hit lists: the
// local-alignment filter and the other-conversion filter of bisulfite runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/align_worker.hpp"

namespace vorn {
namespace {

// Checks two hit-list filters, each through a helper that lays a few hits out in a fresh
// ThreadSlot, calls the filter and returns what is left. filter() runs filter_local_hits and reads
// the outcome from the hit_active flags, by each hit's place in the input. drop() runs
// drop_other_conversion_hits and reads the survivors from the front of the slot's lists, up to the
// hit_count left there. Both tests walk a table of named cases and compare the survivors and the
// returned count.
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
  // Every hit starts active, so a 0 in the result can only come from the filter.
  slot.hit_active.assign(spans.size() + 1, 1);
  slot.hit_ref_start.assign(spans.size() + 1, 0);
  slot.hit_ref_end.assign(spans.size() + 1, 0);
  slot.hit_ref_index.assign(spans.size() + 1, 0);
  slot.hit_strand.assign(spans.size() + 1, 0);
  // Four records a strand leave room for sequence indices 0 to 3; the cases use 1 and 3.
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
  // The spare last entry is cut off, so the flags compare one to one with the spans.
  return {std::vector<int32_t>(slot.hit_active.begin(),
                               slot.hit_active.begin() + static_cast<long>(spans.size())),
          kept};
}

TEST(LocalHitFilter, ContainedHitsAreSwitchedOffAndLongerOnesTakeOver) {
  struct Case {
    const char* what;
    std::vector<Span> spans;
    std::vector<int32_t> active;
    int32_t kept;
  };
  // A shared edge still counts as containment: 100-250 covers 100-200, so the earlier hit goes off
  // and the later one stays. 150-260 only overlaps 100-200, so both stay.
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

// A hit of a bisulfite run: the reference entry (its name in kCopies),
// its span and score.
struct ConvertedHit {
  uint32_t entry;
  uint32_t start;
  // The last base, inclusive: 100-199 shares one base with 199-298 and none with 200-299.
  uint32_t end;
  uint32_t score;
};

// The entries of a bisulfite reference: each sequence's two converted
// copies, separators between them.
const std::vector<std::string> kCopies = {"", "chr1 (+)",  "", "chr1 (-)",
                                          "", "chr10 (+)", "", "chr10 (-)"};

// Runs the filter over the hits; returns the kept hits by their SAM
// strings (each hit's string names its place in the given list) and the
// count returned.
std::pair<std::vector<std::string>, int32_t> drop(const std::vector<ConvertedHit>& hits) {
  ThreadSlot slot;
  const std::size_t room = hits.size() + 2;
  slot.hit_active.assign(room, 1);
  slot.hit_ref_start.assign(room, 0);
  slot.hit_ref_end.assign(room, 0);
  slot.hit_ref_index.assign(room, 0);
  slot.hit_score.assign(room, 0);
  slot.hit_strand.assign(room, '+');
  for (auto* list : {&slot.hit_query_start, &slot.hit_query_end, &slot.hit_read_length})
    list->assign(room, 0);
  // These lists are only sized and zeroed; no check below reads them.
  for (auto* list : {&slot.hit_gaps, &slot.hit_aligned_length, &slot.hit_identities,
                     &slot.hit_read_index, &slot.hit_spliced_used})
    list->assign(room, 0);
  for (std::size_t j = 0; j < hits.size(); ++j) {
    slot.hit_ref_index[j] = hits[j].entry;
    slot.hit_ref_start[j] = hits[j].start;
    slot.hit_ref_end[j] = hits[j].end;
    slot.hit_score[j] = hits[j].score;
    // The query start doubles as the hit's identity: it still gives the place in the input after
    // the hit has moved to another slot entry.
    slot.hit_query_start[j] = static_cast<uint32_t>(j);
    slot.hit_sam_middle.append("hit" + std::to_string(j));
    slot.hit_cigar.append("cigar" + std::to_string(j));
  }
  slot.hit_count = static_cast<int32_t>(hits.size());
  const int32_t left = drop_other_conversion_hits(slot, kCopies);
  std::vector<std::string> kept;
  // The string lists must shrink with the count; leftover strings would pair with the wrong hits
  // if more were appended.
  EXPECT_EQ(slot.hit_sam_middle.size(), static_cast<std::size_t>(slot.hit_count));
  EXPECT_EQ(slot.hit_cigar.size(), static_cast<std::size_t>(slot.hit_count));
  for (int32_t j = 0; j < slot.hit_count; ++j) {
    const std::size_t at = static_cast<std::size_t>(j);
    const std::string number = std::to_string(slot.hit_query_start[at]);
    // The hit's fields and strings moved together.
    EXPECT_EQ(slot.hit_sam_middle[at], "hit" + number);
    EXPECT_EQ(slot.hit_cigar[at], "cigar" + number);
    // The original is looked up through the carried number. In the repeat case the third survivor
    // carries 4, so its score must be the 92 of hits[4].
    EXPECT_EQ(slot.hit_score[at], hits[slot.hit_query_start[at]].score);
    EXPECT_EQ(slot.hit_ref_start[at], hits[slot.hit_query_start[at]].start);
    kept.push_back(slot.hit_sam_middle[at]);
  }
  EXPECT_EQ(left, slot.hit_count);
  return {kept, left};
}

TEST(OtherConversionFilter, AWeakerHitOverlappingTheOtherCopysBetterHitLeaves) {
  struct Case {
    const char* what;
    std::vector<ConvertedHit> hits;
    std::vector<std::string> kept;
  };
  // A hit leaves only when the other copy of its own sequence has an overlapping hit with a higher
  // score; a tie keeps both. In the repeat case hit0 (88) loses to hit1 (100) and hit3 (90) to
  // hit2 (100), while hit4 stays because entry 5 belongs to chr10. That name begins with chr1, so
  // the whole sequence name has to be compared.
  const Case cases[] = {
      {"weaker first, overlapping", {{3, 120, 219, 90}, {1, 118, 217, 100}}, {"hit1"}},
      {"better first, overlapping", {{1, 118, 217, 100}, {3, 130, 229, 85}}, {"hit0"}},
      {"touching by one base", {{1, 100, 199, 100}, {3, 199, 298, 80}}, {"hit0"}},
      {"different loci", {{1, 100, 199, 100}, {3, 5000, 5099, 80}}, {"hit0", "hit1"}},
      {"adjacent, not overlapping", {{1, 100, 199, 100}, {3, 200, 299, 80}}, {"hit0", "hit1"}},
      {"equal scores", {{1, 100, 199, 95}, {3, 100, 199, 95}}, {"hit0", "hit1"}},
      {"same copy", {{1, 100, 199, 100}, {1, 110, 209, 80}}, {"hit0", "hit1"}},
      {"other sequence's copy", {{1, 100, 199, 100}, {7, 100, 199, 80}}, {"hit0", "hit1"}},
      {"a repeat keeps its lines",
       {{3, 40, 139, 88},
        {1, 42, 141, 100},
        {1, 900, 999, 100},
        {3, 903, 1002, 90},
        {5, 40, 139, 92}},
       {"hit1", "hit2", "hit4"}},
  };
  for (const Case& c : cases) {
    const auto [kept, left] = drop(c.hits);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(left, static_cast<int32_t>(c.kept.size())) << c.what;
  }
}

}  // namespace
}  // namespace vorn

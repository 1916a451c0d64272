// The pairing tool's per-thread work: classifying the alignments of one
// read-name group (a read and, when loaded in the same block, its mate),
// building the SAM lines of every class and filing them into the slot's
// per-class texts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorn/pairing/pair_records.hpp"
#include "vorn/pairing/pairing_settings.hpp"

namespace vorn {

struct PairThreadSlot {
  // The read-name group handed to the thread: the read and its mate's entry.
  std::map<std::string, ReadPairRecord> group;
  std::string first_tag, second_tag;

  // Candidate lines of the current group (without their endings).
  std::vector<std::string> pair_first_lines, pair_second_lines;
  std::vector<std::string> wrong_distance_first_lines, wrong_distance_second_lines;
  std::vector<std::string> wrong_strand_first_lines, wrong_strand_second_lines;
  std::vector<std::string> single_lines;
  std::string unique_out_text;  // finished lines
  std::vector<std::string> one_not_unique_out_first_lines, one_not_unique_out_second_lines;
  std::vector<std::string> both_not_unique_out_first_lines, both_not_unique_out_second_lines;
  std::vector<std::string> discarded_first_lines, discarded_second_lines;

  // Event counters of the current group.
  int32_t pair_count = 0, wrong_distance_count = 0, wrong_strand_count = 0, single_count = 0;
  int32_t unique_out_count = 0, one_not_unique_out_count = 0, both_not_unique_out_count = 0;
  int32_t discarded = 0;
  int32_t other_reference_count = 0;
  std::map<uint32_t, int32_t> out_first_counts, out_second_counts;
  std::map<uint32_t, int32_t> discarded_first_counts, discarded_second_counts;
  std::vector<uint32_t> group_insert_lengths;

  // Insert lengths of the groups with exactly one correct pair handled by
  // this slot since the last merge, in group order.
  std::vector<uint32_t> insert_sample;

  // Lines waiting for the next flush, and events since the last merge.
  std::array<std::string, kPairClassCount> class_text;
  std::array<int64_t, kPairClassCount> class_count{};

  // The message of the first group this slot could not pair (too many
  // combinations); empty while every group went through.
  std::string failure;
};

// Bounds on one read-name group: the combinations of an alignment of the
// read with one of its mate that are classified, and the combinations whose
// two lines are held for a class that is written. A group beyond either
// fails the run with a message naming the read.
inline constexpr uint64_t kMaxGroupCombinations = 100000000;
inline constexpr uint64_t kMaxGroupPairLines = 100000;

// The mate's read name for a read name: the text before the first
// occurrence of first_tag followed by second_tag (or the other way round
// when only second_tag occurs). An empty second_tag leaves the name as it is.
std::string mate_name_of(const std::string& name, const std::string& first_tag,
                         const std::string& second_tag);

// Classifies the group in `slot` and files its lines: the routine of one
// worker for one group. Lines are built only for the classes that are
// written. Ends with write_pair_lines and reset_pair_thread. A group beyond
// the bounds above files nothing and sets the slot's failure.
void pairing_worker(PairThreadSlot& slot, const PairingSettings& settings);

// Moves the slot's candidate lines into its class texts with their endings
// and adds its events to its class counts.
void write_pair_lines(PairThreadSlot& slot, const PairingSettings& settings);

// Clears the slot's group, candidate lists and counters (not its class texts
// and class counts).
void reset_pair_thread(PairThreadSlot& slot);

}  // namespace vorn

// The pairing tool's settings, output classes and run totals.
//
// The tool (vorn -program pairing) groups the alignments of the two ends of
// each read name, sorts every combination of them into classes by
// reference, orientation and distance, and writes each selected class as SAM
// lines to a file of its own, with insert-length statistics.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vorn/common/tool_log.hpp"

namespace vorn {

// The twelve output classes, in the order their files are opened and flushed.
enum PairClass : int {
  UNIQUE_PAIR,
  NOT_UNIQUE_PAIR,
  UNIQUE_SINGLE,
  NOT_UNIQUE_SINGLE,
  UNIQUE_WRONG_S,
  NOT_UNIQUE_WRONG_S,
  UNIQUE_WRONG_D,
  NOT_UNIQUE_WRONG_D,
  UNIQUE_PAIR_OUT,
  ONE_NOT_UNIQUE_PAIR_OUT,
  BOTH_NOT_UNIQUE_PAIR_OUT,
  DISCARDED_PAIR,
};
inline constexpr int kPairClassCount = 12;

// The class's name: the file name after the prefix and the option without
// its dash, lower-cased.
const char* pair_class_name(int pair_class);

// Most thread slots a batch can use.
inline constexpr int kPairThreadSlots = 128;

struct PairingSettings {
  std::string first_input;            // -sam1
  std::string second_input;           // -sam2
  int32_t sam_input = 0;              // an input was named
  int32_t one_file_mode = 0;          // both ends are read from the first input
  std::string output_prefix;          // -o, put verbatim in front of every output file name
  int32_t append = 0;                 // -append
  int32_t to_stdout = 0;              // -stdout
  int32_t header_to_file = 0;         // -no_header: the header goes to "%sHEADER" only
  int64_t block_size = 1000000;       // -block: alignment lines gathered per block
  int32_t range_min = 0;              // Estimated_Min_Distance
  int32_t range_max = 10000;          // Estimated_Max_Distance
  int32_t range_tolerated = 1000000;  // Tolerated_Max_distance
  int32_t pe_type = 1;                // 0 ---> <---, 1 ---> ---> or <--- <---, 2 <--- --->
  int32_t lib_type = 1;               // 1 directed library, 0 not directed
  std::string first_tag = "R3";
  std::string second_tag = "F3";
  std::string reference_path;                           // -ref
  std::array<int32_t, kPairClassCount> class_switch{};  // a class is written when exactly 1
};

struct PairRunTotals {
  std::array<int64_t, kPairClassCount> class_total{};
  std::vector<uint32_t> insert_lengths;  // at most kMaxInsertSamples
  double insert_length_sum = 0;
  std::vector<int32_t> length_histogram;  // one bin per 100 bases
  int32_t histogram_peak = 0;
};

inline constexpr size_t kMaxInsertSamples = 10000000;
// Most rows of the printed length distribution (100 bases each).
inline constexpr int kMaxHistogramRows = 10000;

// The tool's log: standard error, or the -log file, which is closed and
// opened again for appending after every progress or statistics line.
using PairingLog = ToolLog;

}  // namespace vorn

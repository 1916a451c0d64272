// The genotype tool's option values, fixed once the command line is read,
// and its three output streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vorn/common/tool_log.hpp"

namespace vorn {

struct GenotypeSettings {
  std::vector<std::string> sam_paths;      // -sam, in command-line order
  std::string reference_path;              // -d
  std::set<std::string> allele_positions;  // -allele: "name position" as written in the file
  bool allele_input = false;
  bool bisulfite = false;
  int32_t quality_offset = 33;         // -phred64 sets 64
  int32_t min_base_quality = 9;        // -q
  double reference_frequency = 0.1;    // -f
  uint32_t min_coverage = 0;           // -c, first value
  uint32_t max_coverage = 0;           // -c, second value
  double coverage_probability = 0.01;  // -p
  int32_t hits_limit = 1;              // -hits; 2 by default with -bisulfite
  bool hits_given = false;
  bool hits_filter = false;     // IH:i is compared with hits_limit (-hits or -flank)
  int32_t flank = 0;            // -flank
  bool write_coverage = false;  // -cov
  std::string output_path;      // -o
  bool output_to_file = false;
  std::string log_path;  // -log
  bool log_to_file = false;
};

// Largest maximum coverage the tables are sized for (-c).
constexpr uint32_t kCoverageLimit = 10000000;

// The tool's log: standard error, or the -log file.
using GenotypeLog = ToolLog;

struct GenotypeStreams {
  GenotypeLog log;                // command-line echo, progress, messages, summary
  std::FILE* output = stdout;     // result lines
  std::FILE* coverage = nullptr;  // -cov lines
  std::string coverage_path;
};

}  // namespace vorn

// Reduces aligner output (SAM or ".mapping", sorted by read id) to the reads
// with exactly one distinct alignment, written as the unique file.
#pragma once

#include <string>
#include <vector>

namespace sorv {

class uniquify_mapfile {
 public:
  // args: {command, file} reads the file (stdin_only 0); {command} reads
  // standard input. Writes the unique file on standard output.
  uniquify_mapfile(const std::vector<std::string>& args, int stdin_only);
};

}  // namespace sorv

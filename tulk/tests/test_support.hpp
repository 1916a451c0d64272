// Shared helpers of tulk's tests: a private scratch directory, file
// reading and writing, running the built program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/test_support.hpp"

extern "C" {
#include "common.h"
#include "fileio.h"
#include "twoBit.h"
}

namespace tulktest {

using Scratch = toolkit_test::ScratchDir;
using toolkit_test::read_file;
using toolkit_test::RunResult;

inline std::vector<std::string> readLines(const std::string& path) {
  std::istringstream in(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a shell command in dir with its output and error captured.
inline RunResult runIn(const std::string& dir, const std::string& command) {
  return toolkit_test::run_shell(command, dir);
}

// Writes the named sequences as a 2bit file with seqlib's writer (only the
// tests that link seqlib call it).
inline void writeTwoBit(const std::string& path,
                        std::vector<std::pair<std::string, std::string>> contigs) {
  struct twoBit* list = nullptr;
  for (auto& [name, seq] : contigs) {
    struct dnaSeq d = {};
    d.name = name.data();
    d.dna = seq.data();
    d.size = static_cast<int>(seq.size());
    slAddHead(&list, twoBitFromDnaSeq(&d, 1));
  }
  slReverse(&list);
  FILE* f = mustOpen(path.c_str(), "wb");
  twoBitWriteHeader(list, f);
  for (struct twoBit* tb = list; tb; tb = tb->next) twoBitWriteOne(tb, f);
  carefulClose(&f);
  twoBitFreeList(&list);
}

inline std::string tulkProgram() { return std::string(TOOLKIT_BIN_DIR) + "/tulk"; }
inline std::string generator() {
  return std::string("python3 '") + TOOLKIT_SOURCE_DIR + "/tools/gen_data.py'";
}

}  // namespace tulktest

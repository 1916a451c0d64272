// Small helpers of the sorv tests: files with given contents in scratch
// directories, and the standard output of a piece of code.
#pragma once

#include <gtest/gtest.h>

#include "testsupport/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorv_test {

// A file with `contents` (its name ending in `suffix`) in a scratch
// directory of its own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& contents, const std::string& suffix = "")
      : path_(dir_.write("file" + suffix, contents)) {}
  const std::string& path() const { return path_; }

 private:
  toolkit_test::ScratchDir dir_{"sorv"};
  std::string path_;
};

inline std::string capture_stdout(const std::function<void()>& run) {
  std::cout.flush();
  ::testing::internal::CaptureStdout();
  run();
  std::cout.flush();
  return ::testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace sorv_test

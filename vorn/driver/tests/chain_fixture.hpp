// Shared fixture of the command-line tests: fresh records for every test
// and the log captured in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/driver/command_line.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/driver/spliced_option.hpp"
#include "vorn/driver/tests/test_run_context.hpp"

namespace vorn {

inline std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words{"vorn"};
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

inline void reset_records() {
  close_output_streams();
  if (output_streams.info_read_file != nullptr) std::fclose(output_streams.info_read_file);
  if (run_settings.focus_check_file != nullptr) std::fclose(run_settings.focus_check_file);
  if (run_settings.focus_check_qual_file != nullptr)
    std::fclose(run_settings.focus_check_qual_file);
  if (spliced_option_scores.weight_matrix_file != nullptr)
    std::fclose(spliced_option_scores.weight_matrix_file);
  run_settings = RunSettings{};
  run_state = RunState{};
  run_statistics = RunStatistics{};
  output_streams = OutputStreams{};
  spliced_option_scores = SplicedOptionScores{};
  server_password.clear();
}

class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    output_streams.log_stream = log_;
  }
  void TearDown() override {
    output_streams.log_stream = stderr;
    std::fclose(log_);
    reset_records();
  }
  std::string log() const {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, log_)) > 0;) text.append(buffer, n);
    std::fseek(log_, 0, SEEK_END);
    return text;
  }
  // The chain, then what an accepted line does with its noted files and log
  // texts.
  ChainResult parse(const std::string& line) {
    ChainResult result = run_option_chain(run_settings, split_words(line));
    apply_deferred_streams();
    return result;
  }

  std::FILE* log_ = nullptr;
};

// For death tests: the log is the standard error stream.
class FreshRecords : public ::testing::Test {
 protected:
  void SetUp() override { reset_records(); }
  void TearDown() override { reset_records(); }
};

}  // namespace vorn

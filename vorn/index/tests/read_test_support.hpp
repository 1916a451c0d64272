// Shared set-up of the read loader and quality report tests: fresh settings
// and read block, the reads (and .qual) file from a text or a fixture, and
// the log captured in a file so that messages can be compared literally,
// also those of a run that ends in a fatal error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "testsupport/test_support.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn::testing {

// A file with `content` in a scratch directory of its own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& content = "") : path_(dir_.write("file", content)) {}
  const std::string& path() const { return path_; }

 private:
  toolkit_test::ScratchDir dir_{"vorn_reads"};
  std::string path_;
};

using toolkit_test::read_file;

inline std::string fixture_text(const std::string& name) {
  return read_file(std::string(TOOLKIT_TEST_DIR) + "/tests/fixtures/" + name);
}

class ReadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings = RunSettings{};
    read_block = ReadBlock{};
    log_ = std::make_unique<TempFile>();
    output_streams.log_stream = std::fopen(log_->path().c_str(), "w+b");
    ASSERT_NE(output_streams.log_stream, nullptr);
  }

  void TearDown() override {
    std::fclose(output_streams.log_stream);
    output_streams.log_stream = stderr;
    if (read_block.reads_file != nullptr) std::fclose(read_block.reads_file);
    if (read_block.qual_file != nullptr) std::fclose(read_block.qual_file);
    read_block = ReadBlock{};
  }

  // Opens the reads file as main does: the look-ahead holds its first
  // character.
  void open_reads(const std::string& content) {
    reads_ = std::make_unique<TempFile>(content);
    read_block.reads_file = std::fopen(reads_->path().c_str(), "rb");
    ASSERT_NE(read_block.reads_file, nullptr);
    rewind_to_first_char(test_index_context(), read_block.reads_file, read_block.last_char);
  }

  void open_qual(const std::string& content) {
    qual_ = std::make_unique<TempFile>(content);
    read_block.qual_file = std::fopen(qual_->path().c_str(), "rb");
    ASSERT_NE(read_block.qual_file, nullptr);
    rewind_to_first_char(test_index_context(), read_block.qual_file, read_block.qual_last_char);
  }

  // Everything written on the log so far.
  std::string log() {
    std::fflush(output_streams.log_stream);
    return read_file(log_->path());
  }

  // Runs `action`, whose failure must end the run as the program ends it
  // (status 1), and returns what it wrote on the log.
  std::string fatal_log(const std::function<void()>& action) {
    std::fflush(output_streams.log_stream);
    EXPECT_EXIT(ending_run_on_failure(action), ::testing::ExitedWithCode(1), "");
    return read_file(log_->path());
  }

  // Loads slot 0 with `loader` and expects a consumed record.
  void load_one(ReadLoader loader) { ASSERT_TRUE(loader(test_index_context(), 0)); }

  std::string sequence(uint32_t slot = 0) const { return read_block.sequences[slot].data(); }
  std::string converted(uint32_t slot = 0) const {
    return read_block.converted_sequences[slot].data();
  }
  // The quality cells of a slot, concatenated.
  std::string cells(uint32_t slot = 0) const {
    std::string text;
    const std::vector<char>& record = read_block.quality_records[slot];
    for (std::size_t k = 0; k < record.size() / kQualityCellSize; ++k)
      text += quality_cell(record, k);
    return text;
  }

 private:
  std::unique_ptr<TempFile> log_;
  std::unique_ptr<TempFile> reads_;
  std::unique_ptr<TempFile> qual_;
};

}  // namespace vorn::testing

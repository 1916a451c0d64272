// Shared set-up of the index tests: fresh settings and reference records,
// the log and results streams caught in temporary files, FASTA text in a
// temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn::testing_support {

inline std::string read_whole(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

inline std::FILE* temporary_file_with(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// Sets the seed pattern, its weight and the seed offsets.
inline void use_seed_pattern(const std::string& pattern) {
  run_settings.seed_pattern = pattern;
  uint32_t weight = 0;
  for (char c : pattern) weight += c == '1';
  run_settings.seed_weight = weight;
  run_state.seed_word_mask = static_cast<int32_t>((1u << (2 * weight)) - 1);
  parse_seed_pattern(run_settings, code_tables, static_cast<int>(weight));
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings = RunSettings{};
    run_state = RunState{};
    reference_database = ReferenceDatabase{};
    log_ = std::tmpfile();
    results_ = std::tmpfile();
    output_streams.log_stream = log_;
    output_streams.output_stream = results_;
    init_base_code_tables(code_tables);
    init_complement_table(code_tables);
    use_seed_pattern(run_settings.seed_pattern);
  }
  void TearDown() override {
    output_streams.log_stream = stderr;
    output_streams.output_stream = stdout;
    std::fclose(log_);
    std::fclose(results_);
    for (std::FILE* f : fasta_files_) std::fclose(f);
    reference_database = ReferenceDatabase{};
  }
  std::string log() { return read_whole(log_); }
  std::string results() { return read_whole(results_); }

  std::FILE* fasta(const std::string& text) {
    fasta_files_.push_back(temporary_file_with(text));
    return fasta_files_.back();
  }
  // Sizes the buffer for the file and loads every sequence of it.
  void load_all(std::FILE* file, bool combinations = false) {
    prepare_reference_buffer(test_index_context(), file);
    while ((combinations ? load_reference_combinations(test_index_context(), file)
                         : load_reference(test_index_context(), file)) > 0) {
    }
  }
  // The used part of the buffer from `offset` on, `length` bytes.
  std::string buffer_text(uint64_t offset, uint64_t length) const {
    const auto* bytes = reference_database.sequence.data() + offset;
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }

  std::FILE* log_ = nullptr;
  std::FILE* results_ = nullptr;
  std::vector<std::FILE*> fasta_files_;
};

}  // namespace vorn::testing_support

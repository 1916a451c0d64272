// Shared set-up of the alignment core tests: fresh settings, a small
// reference loaded by the reference loader (separators, entries and closing
// sentinel as in a run), reads placed straight into the read block, one
// allocated thread slot, and a SAM line checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/extension.hpp"
#include "vorn/core/sam_report.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/core/tests/test_records.hpp"

namespace vorn::testing_support {

// A deterministic base text with no runs longer than three equal bases.
inline std::string pseudo_random_bases(std::size_t n, uint32_t seed) {
  std::string text;
  uint32_t x = seed * 2654435761u + 12345u;
  while (text.size() < n) {
    x = x * 1664525u + 1013904223u;
    const char base = "ACGT"[(x >> 24) & 3];
    const std::size_t k = text.size();
    if (k >= 3 && text[k - 1] == base && text[k - 2] == base && text[k - 3] == base) continue;
    text.push_back(base);
  }
  return text;
}

inline std::string reverse_complement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      default: c = 'N';
    }
  }
  return out;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// The checks every SAM line of the mapper must pass: 11 mandatory fields,
// FLAG 0 or 16 (256 or 272 on a line that is not the read's primary one), a
// numeric POS, MAPQ at most 254, a CIGAR whose read length (M, I, S) equals
// SEQ's, N only between M runs, QUAL "*" or as long as SEQ, and well-formed
// tags.
inline ::testing::AssertionResult sane_sam_line(const std::string& line) {
  if (line.empty() || line.back() != '\n')
    return ::testing::AssertionFailure() << "no line end: " << line;
  const std::vector<std::string> f = split(line.substr(0, line.size() - 1), '\t');
  if (f.size() < 11) return ::testing::AssertionFailure() << "fewer than 11 fields: " << line;
  if (f[0].empty() || f[0].find(' ') != std::string::npos)
    return ::testing::AssertionFailure() << "bad QNAME: " << line;
  if (f[1] != "0" && f[1] != "16" && f[1] != "256" && f[1] != "272")
    return ::testing::AssertionFailure() << "bad FLAG: " << line;
  if (!std::regex_match(f[3], std::regex("[1-9][0-9]*")))
    return ::testing::AssertionFailure() << "bad POS: " << line;
  if (!std::regex_match(f[4], std::regex("[0-9]+")) || std::stoi(f[4]) > 254)
    return ::testing::AssertionFailure() << "bad MAPQ: " << line;
  if (!std::regex_match(f[5], std::regex("([0-9]+[MIDNS])+")))
    return ::testing::AssertionFailure() << "bad CIGAR: " << line;
  // Read length counts M, I and S; an intron (N) stands only between M runs.
  std::size_t read_length = 0;
  std::vector<char> ops;
  std::smatch m;
  std::string cigar = f[5];
  while (std::regex_search(cigar, m, std::regex("([0-9]+)([MIDNS])"))) {
    const char op = m[2].str()[0];
    if (op == 'M' || op == 'I' || op == 'S') read_length += std::stoul(m[1]);
    ops.push_back(op);
    cigar = m.suffix();
  }
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i] == 'N' && (i == 0 || i + 1 == ops.size() || ops[i - 1] != 'M' || ops[i + 1] != 'M'))
      return ::testing::AssertionFailure() << "N not between M runs: " << line;
  if (read_length != f[9].size())
    return ::testing::AssertionFailure()
           << "CIGAR length " << read_length << " != SEQ length " << f[9].size() << ": " << line;
  if (f[10] != "*" && f[10].size() != f[9].size())
    return ::testing::AssertionFailure() << "QUAL length differs from SEQ: " << line;
  for (std::size_t i = 11; i < f.size(); ++i)
    if (!std::regex_match(f[i], std::regex("[A-Za-z][A-Za-z0-9]:(i:-?[0-9]+|A:.|Z:[ -~]*|f:.*)")))
      return ::testing::AssertionFailure() << "bad tag '" << f[i] << "': " << line;
  return ::testing::AssertionSuccess();
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings = RunSettings{};
    run_state = RunState{};
    reference_database = ReferenceDatabase{};
    read_block = ReadBlock{};
    run_settings.query_size = 400;
    run_settings.ext_limit = 5;  // the mapping default outside local mode
    run_settings.trim_enabled = 0;
    run_settings.cs_out = 0;  // base-space reads
    log_ = std::tmpfile();
    results_ = std::tmpfile();
    output_streams.log_stream = log_;
    output_streams.output_stream = results_;
    init_base_code_tables(code_tables);
    init_complement_table(code_tables);
  }
  void TearDown() override {
    output_streams.log_stream = stderr;
    output_streams.output_stream = stdout;
    std::fclose(log_);
    std::fclose(results_);
    release_thread_slot(thread_slots.slot[0]);
    reference_database = ReferenceDatabase{};
    read_block = ReadBlock{};
  }

  // Loads the FASTA text as a run does and allocates slot 0.
  void load_reference_text(const std::string& fasta) {
    std::FILE* file = std::tmpfile();
    std::fwrite(fasta.data(), 1, fasta.size(), file);
    std::rewind(file);
    prepare_reference_buffer(test_index_context(), file);
    while (load_reference(test_index_context(), file) > 0) {
    }
    std::fclose(file);
    append_closing_sentinel(test_index_context());
    fill_position_buckets(reference_database);
    allocate_thread_slot(context(), 0, reference_database.offsets.size());
  }
  // Offset of the first base of sequence k (0-based among the named ones).
  uint64_t sequence_start(int k) {
    int seen = 0;
    for (std::size_t i = 0; i < reference_database.names.size(); ++i)
      if (!reference_database.names[i].empty() && seen++ == k) return reference_database.offsets[i];
    ADD_FAILURE() << "no sequence " << k;
    return 0;
  }

  // Puts a read into slot `slot` of the read block (qualities optional, one
  // value per base).
  void put_read(uint32_t slot, const std::string& name, const std::string& bases,
                const std::vector<int8_t>& qualities = {}) {
    ReadBlock& rb = read_block;
    grow_read_slots(rb, slot);
    rb.names[slot] = name;
    rb.sequences[slot].assign(bases.begin(), bases.end());
    rb.sequences[slot].resize(bases.size() + 64, 0);
    rb.converted_sequences[slot] = rb.sequences[slot];
    rb.lengths[slot] = static_cast<uint32_t>(bases.size());
    rb.read_flags[slot] = 0;
    rb.quality_records[slot] = quality_record_cells(qualities.data(), qualities.size());
  }
  // Reverse-complements the stored read in place, as the minus-strand
  // search does.
  void flip_read(uint32_t slot) {
    ReadBlock& rb = read_block;
    const std::string bases(rb.sequences[slot].data(), rb.lengths[slot]);
    const std::string flipped = reverse_complement(bases);
    std::copy(flipped.begin(), flipped.end(), rb.sequences[slot].begin());
    rb.read_flags[slot] ^= 1;
  }
  // Extends read `slot` at sequence 0's base `position` (0-based).
  void extend_at(uint32_t slot, int64_t position, int strand = 0, int sequence = 0) {
    extend_hit(context(), this->slot(), static_cast<int>(slot), 1, strand, 0,
               static_cast<uint64_t>(static_cast<int64_t>(sequence_start(sequence)) + position),
               read_block.lengths[slot]);
  }
  ThreadSlot& slot() { return thread_slots.slot[0]; }
  // The records the tests work on: the process's own, set up above.
  static CoreContext context() { return test_core_context(); }
  // An extension context of default settings over the test's records, for
  // composing a laid-out hit's texts.
  ExtensionContext records_context() {
    ExtensionContext cx;
    cx.read_block = &read_block;
    cx.reference_database = &reference_database;
    cx.code_tables = &code_tables;
    return cx;
  }
  // Reports read `read` and returns the text it added.
  std::string report(int read) {
    ThreadSlot& s = slot();
    s.output_text.clear();
    s.spliced_state = s.hit_count;
    report_hits(context(), slot(), read);
    return s.output_text;
  }

  std::FILE* log_ = nullptr;
  std::FILE* results_ = nullptr;
};

}  // namespace vorn::testing_support

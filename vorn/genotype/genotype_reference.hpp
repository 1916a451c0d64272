// The genotype tool's reference tables, loaded from its FASTA (-d).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn/genotype/genotype_settings.hpp"

namespace vorn {

struct ReferenceSequence {
  std::string name;
  std::string letters;  // as written in the FASTA, case kept, no blanks or line ends
  int32_t length = 0;
  // With -cov only: bases counted per position (saturating at 65535) and
  // their running mean quality, cell p - 1 for position p.
  std::vector<uint16_t> coverage_depth;
  std::vector<uint8_t> coverage_quality;
};

struct ReferenceTables {
  // Sequences in the order of the evidence keys: by name followed by a blank,
  // byte-wise (so "chr1" comes before "chr10").
  std::vector<ReferenceSequence> sequences;
  std::unordered_map<std::string, int32_t> index_of;  // name -> index into sequences
  // Indices into sequences in byte-wise name order (the coverage file's order).
  std::vector<int32_t> name_order;

  // The sequence of a SAM RNAME, or -1.
  int32_t find(const std::string& name) const {
    auto it = index_of.find(name);
    return it == index_of.end() ? -1 : it->second;
  }
};

// The tool's message for an input that cannot be read: a folder (EISDIR)
// or a read that failed part-way through.
std::string read_failure_message(const std::string& path, int error);

// Reads the FASTA at `path` into `tables`, writing "name length" for every
// record to `log`. A record that repeats an earlier name replaces it. With
// `coverage_tables` the -cov cells are allocated. Returns false with the
// message for the log in `error` ("%s file not found" when the file cannot
// be opened, read_failure_message for a folder or a failed read, or a
// sequence too long to index); no record after a failed read is logged.
bool load_genotype_reference(const std::string& path, ReferenceTables& tables, bool coverage_tables,
                             GenotypeLog& log, std::string& error);

}  // namespace vorn

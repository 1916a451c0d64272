// Reads the genotype tool's reference FASTA.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "fileguard/file_guard.hpp"
#include "vorn/common/input_files.hpp"
#include "vorn/genotype/genotype_reference.hpp"

namespace vorn {

namespace {

bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string read_failure_message(const std::string& path, int error) {
  return "error: can't read file " + path + " (" + std::strerror(error) + ")\n";
}

bool load_genotype_reference(const std::string& path, ReferenceTables& tables, bool coverage_tables,
                             GenotypeLog& log, std::string& error) {
  // A folder opens like a file and fails only at its first read.
  if (fileguard::is_directory(path)) {
    error = read_failure_message(path, EISDIR);
    return false;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    error = path + " file not found\n";
    return false;
  }
  // Every byte comes through next(): a failed read ends the reading as the
  // end of the file does.
  CheckedChars input{in};
  auto next = [&input] { return input.next(); };
  std::vector<ReferenceSequence> records;
  std::unordered_map<std::string, size_t> seen;
  int c = next();
  while (c != EOF && c != '>') c = next();
  while (c == '>') {
    // Header: the name runs to the first blank, carriage return or line feed.
    std::string name;
    c = next();
    while (c != EOF && c != ' ' && c != '\r' && c != '\n') {
      name.push_back(static_cast<char>(c));
      c = next();
    }
    while (c != EOF && c != '\n') c = next();
    if (c == EOF) break;
    c = next();
    if (c == EOF || c == '>') continue;  // a header without sequence makes no entry
    ReferenceSequence record;
    record.name = name;
    while (c != EOF && c != '>') {
      if (!is_separator(c)) record.letters.push_back(static_cast<char>(c));
      c = next();
    }
    if (input.error != 0) break;  // the record is cut short: it is not logged
    if (record.letters.size() > INT32_MAX) {
      std::fclose(in);
      error = "error: sequence " + name + " is too long\n";
      return false;
    }
    record.length = static_cast<int32_t>(record.letters.size());
    log.write("%s %d\n", record.name.c_str(), record.length);
    if (coverage_tables) {
      record.coverage_depth.assign(static_cast<size_t>(record.length), 0);
      record.coverage_quality.assign(static_cast<size_t>(record.length), 0);
    }
    record.letters.shrink_to_fit();
    auto it = seen.find(name);
    if (it != seen.end()) {
      records[it->second] = std::move(record);
    } else {
      seen.emplace(name, records.size());
      records.push_back(std::move(record));
    }
  }
  std::fclose(in);
  if (input.error != 0) {
    error = read_failure_message(path, input.error);
    return false;
  }

  // Evidence keys are "name position": a name sorts as if followed by a blank.
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return records[a].name + ' ' < records[b].name + ' '; });
  tables.sequences.clear();
  tables.index_of.clear();
  for (size_t i : order) {
    tables.index_of.emplace(records[i].name, static_cast<int32_t>(tables.sequences.size()));
    tables.sequences.push_back(std::move(records[i]));
  }
  tables.name_order.resize(tables.sequences.size());
  std::iota(tables.name_order.begin(), tables.name_order.end(), 0);
  std::sort(tables.name_order.begin(), tables.name_order.end(), [&](int32_t a, int32_t b) {
    return tables.sequences[a].name < tables.sequences[b].name;
  });
  return true;
}

}  // namespace vorn

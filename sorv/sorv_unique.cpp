/*
 * Reads alignment lines one by one and writes a read's record only when its alignments all agree.
 * Each line goes through inputparse, and the loop holds just the record of the current read, so it
 * needs lines with the same id to be adjacent. A read is settled when the next id appears, and the
 * last one after the loop.
 */
#include "sorv/sorv_unique.hpp"

#include "sorv/sorv_util.hpp"

#include <cstring>
#include <fstream>
#include <iostream>

namespace sorv {

namespace {

// Byte order with bytes taken as unsigned, a proper prefix first.
bool sorts_before(const std::string& a, const std::string& b) {
  // "r1" and "r10" agree on the two shared bytes, so length decides and "r1" comes first.
  const std::string::size_type n = std::min(a.size(), b.size());
  const int c = std::memcmp(a.data(), b.data(), n);
  return c != 0 ? c < 0 : a.size() < b.size();
}

void write_record(const std::vector<std::string>& record) {
  std::string line;
  for (const std::string& field : record) {
    if (!line.empty()) line += ' ';
    line += field;
  }
  write_output_line(line);
}

void filter(std::istream& in, const std::string& name, std::string kind) {
  std::vector<std::string> held;
  bool unique = false;
  std::string line;
  while (read_line(in, line, name)) {
    inputparse parsed(line, kind);
    if (parsed.skip) continue;
    if (held.empty()) {
      // The format found on the first alignment is kept, so later lines skip detection.
      kind = parsed.type;
      held = std::move(parsed.fields);
      unique = true;
      continue;
    }
    if (parsed.read_id == held[0]) {
      // An exact repeat leaves the read unique; a differing record rules it out until the next id.
      if (parsed.fields != held) unique = false;
      continue;
    }
    if (sorts_before(parsed.read_id, held[0]))
      UNIQUE_help(
          "Error: Unique requires the file be sorted by read id,try: sort -k1,1 mapfile | ./sorv unique");
    if (unique) write_record(held);
    held = std::move(parsed.fields);
    unique = true;
  }
  if (!held.empty() && unique) write_record(held);
}

}  // namespace

uniquify_mapfile::uniquify_mapfile(const std::vector<std::string>& args, int stdin_only) {
  if (args.size() == 1) {
    filter(std::cin, "standard input", "unknown");
    return;
  }
  if (stdin_only != 0 || args.size() != 2) UNIQUE_help("Error: Uniquify used incorrectly");
  std::vector<std::string> pieces;
  strtok(args[1], ".", pieces);
  if (pieces.empty() || (pieces.back() != "mapping" && pieces.back() != "sam"))
    UNIQUE_help("Error: Unrecognized File Extension! (.sam or .mapping required)");
  std::ifstream in;
  open_input(in, args[1]);
  filter(in, args[1], pieces.back());
}

}  // namespace sorv

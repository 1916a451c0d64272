#include "sorv/sorv_call.hpp"

#include "sorv/sorv_blocks.hpp"
#include "sorv/sorv_util.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace sorv {

namespace {

constexpr int C = 1;
constexpr int T = 3;

bool is_base(int code) { return code >= 0 && code <= 3; }

// Genomic coordinate of read index i of a read of the given length: index
// files run in read orientation.
int genomic_position(int position, const std::string& strand, std::size_t length, std::size_t i) {
  if (strand == "-") return position + static_cast<int>(length) - 1 - static_cast<int>(i);
  return position + static_cast<int>(i);
}

// Where the driver is in its index file, for the messages that refuse it.
struct index_place {
  const std::string& path;
  long number = 0;  // 1-based line number
};

[[noreturn]] void refuse_line(const index_place& at, const std::string& what) {
  std::cerr << "Error: line " << at.number << " of the index file " << at.path << ' ' << what
            << std::endl;
  std::exit(1);
}

// A row of a rate table with no value at all was never filled: a table read
// from a file that does not name that cell. Calls from it would be
// meaningless, so the run stops at the first line that needs it.
const std::vector<double>& filled(const std::vector<double>& row, const index_place& at,
                                  std::size_t i, int q) {
  if (std::all_of(row.begin(), row.end(), [](double v) { return v == 0; }))
    refuse_line(at, "needs the rate tables at read position " + std::to_string(i) +
                        ", quality bin " + std::to_string(q) + ", which they do not cover");
  return row;
}

// The frame of both drivers: a manager with the prior settings, every
// line of the index file parsed and handed to each_read, and the pending
// blocks scored at the end. Blocks are scored as the positions move on, so
// a line placed before the line above it would score its positions twice:
// such a file is refused.
template <typename Manager, typename Parser, typename EachRead>
void run_driver(const std::string& index_path, bool use_prior, float mean, float variance,
                EachRead each_read) {
  Manager manager;
  manager.supply_priors(use_prior, mean, variance);
  std::ifstream in;
  open_input(in, index_path);
  std::string line;
  index_place at{index_path};
  int previous = 0;
  while (read_line(in, line, index_path)) {
    ++at.number;
    const Parser read(line, 4);
    if (at.number > 1 && read.position < previous)
      refuse_line(at, "is at position " + std::to_string(read.position) + ", before position " +
                          std::to_string(previous) +
                          " of the line above: the index file must be sorted by position");
    previous = read.position;
    each_read(read, at, manager);
  }
  manager.release();
}

}  // namespace

void call_sequence_methylation(const std::string& index_path, const sequence_table& table1,
                               const sequence_table& table2, bool use_prior, float mean,
                               float variance) {
  run_driver<manage_seq_blocks, seqparse>(
      index_path, use_prior, mean, variance,
      [&](const seqparse& read, const index_place& at, manage_seq_blocks& manager) {
        if (!read.clean) return;
        const std::size_t length = read.read_codes.size();
        for (std::size_t i = 0; i < read.reference_codes.size(); ++i) {
          if (read.reference_codes[i] != C) continue;
          const int q = read.quality_bins[i];
          // Positions and bins beyond the tables carry no evidence.
          if (!in_rate_tables(i, q)) continue;
          const int r = read.read_codes[i];
          manager.add(genomic_position(read.position, read.strand, length, i), read.strand,
                      filled(table1[i][q], at, i, q)[r], filled(table2[i][q], at, i, q)[r]);
        }
        manager.reduce();
      });
}

void call_color_methylation(const std::string& index_path, const color_table& table1,
                            const color_table& table2, bool use_prior, float mean, float variance) {
  run_driver<manage_color_blocks, colorparse>(
      index_path, use_prior, mean, variance,
      [&](const colorparse& read, const index_place& at, manage_color_blocks& manager) {
        const std::vector<int>& ref = read.reference_codes;
        const std::vector<int>& col = read.read_colors;
        const std::vector<int>& q = read.quality_bins;
        const std::size_t n = col.size();
        // A run of C's at the read's start has no colour entering it.
        std::size_t i = 0;
        while (i < n && ref[i] == C) ++i;
        while (i + 2 < n) {
          if (ref[i + 1] != C) {
            ++i;
            continue;
          }
          const std::size_t s = i + 1;
          std::size_t v = 0;
          while (s + v < n && ref[s + v] == C) ++v;
          if (s + v >= n) break;
          const std::size_t leave = s + v;
          // Every colour of the run needs a cell in the tables; a run with
          // one outside them gives no evidence at all, so the block's rows
          // stay one entry per read.
          bool fits = is_base(ref[s - 1]) && is_base(ref[leave]);
          for (std::size_t k = s; k <= leave && fits; ++k)
            fits = in_rate_tables(k, q[k]) && is_base(col[k]);
          if (fits) {
            const int t = genomic_position(read.position, read.strand, n, s);
            const int length = static_cast<int>(v);
            auto cell = [&](const color_table& table, std::size_t k, int neighbour, int side) {
              return filled(table[k][q[k]][neighbour][side], at, k, q[k])[col[k]];
            };
            manager.add(0, t, length, read.strand, cell(table1, s, ref[s - 1], 0),
                        cell(table2, s, ref[s - 1], 0));
            for (std::size_t k = s + 1; k < leave; ++k)
              manager.add(static_cast<int>(k - s), t, length, read.strand, cell(table1, k, C, 0),
                          cell(table1, k, T, 0));
            manager.add(length, t, length, read.strand, cell(table1, leave, ref[leave], 1),
                        cell(table2, leave, ref[leave], 1));
            manager.reduce();
          }
          i = leave;
        }
      });
}

}  // namespace sorv

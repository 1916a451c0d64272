/*
 * Builds two tables of probabilities, control for methylated cytosines and treatment for converted
 * ones, from defaults, a table file or index files. An innermost row has four cells, one per read
 * base or colour, and is chosen by read position and quality bin, for colours also by neighbouring
 * base and side. The counting paths shape the tables, add counts line by line and finish with
 * add_prior(), which turns counts into probabilities and so has to come last. Printing writes the
 * line form that readin() takes.
 */
#include "sorv/sorv_rates.hpp"

#include "sorv/sorv_util.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace sorv {

namespace {

// These serve both as cell numbers within a row and as the codes that parsed reference bases are
// compared with.
constexpr int C = 1;
constexpr int T = 3;

// The sum has to be above 0, or the division gives NaN; callers add positive weights first.
void normalise(std::vector<double>& row) {
  double sum = 0;
  for (double v : row) sum += v;
  for (double& v : row) v /= sum;
}

// Gives a table the full shape; keep_values leaves what is there, otherwise
// every cell becomes 0.
void shape(sequence_table& table, bool keep_values) {
  // resize() leaves existing cells as they are, so it is the clearing that brings every cell to 0.
  if (!keep_values) table.clear();
  table.resize(kRatePositions);
  for (auto& bins : table) {
    bins.resize(kRateBins);
    for (auto& row : bins) row.resize(4, 0.0);
  }
}

// The indexes are position, quality bin, neighbouring base, side (0 before the site, 1 after it)
// and colour.
void shape(color_table& table, bool keep_values) {
  if (!keep_values) table.clear();
  table.resize(kRatePositions);
  for (auto& bins : table) {
    bins.resize(kRateBins);
    for (auto& neighbours : bins) {
      neighbours.resize(4);
      for (auto& sides : neighbours) {
        sides.resize(2);
        for (auto& row : sides) row.resize(4, 0.0);
      }
    }
  }
}

// Calls visit(row, neighbour) for every innermost row of a table.
template <typename Visit>
void for_each_row(sequence_table& table, Visit visit) {
  // A base table has no neighbour; passing 0 lets add_prior() use one visit signature for both
  // kinds of table.
  for (auto& bins : table)
    for (auto& row : bins) visit(row, 0);
}

template <typename Visit>
void for_each_row(color_table& table, Visit visit) {
  for (auto& bins : table)
    for (auto& neighbours : bins)
      for (int k = 0; k < 4; ++k)
        for (auto& row : neighbours[k]) visit(row, k);
}

// The prior of every row: `expected` more on the cell of the row's expected
// base or colour (cell_of(neighbour)), `each` more on every cell, then the
// row is normalised.
template <typename Table, typename CellOf>
void add_prior(Table& table, CellOf cell_of, double expected, double each) {
  // With expected 3 on cell 1 and each 1, the row {0, 6, 0, 0} becomes {1, 10, 1, 1}, then 10/13
  // in cell 1 and 1/13 in the others.
  for_each_row(table, [&](std::vector<double>& row, int neighbour) {
    row[cell_of(neighbour)] += expected;
    for (double& v : row) v += each;
    normalise(row);
  });
}

int control_base(int) { return C; }
int treatment_base(int) { return T; }
int control_colour(int neighbour) { return base_to_color(neighbour, C); }
int treatment_colour(int neighbour) { return base_to_color(neighbour, T); }

// Reads every line of an index file; a file that cannot be opened stops.
template <typename Each>
void for_each_line(const std::string& path, Each each) {
  std::ifstream in;
  open_input(in, path);
  std::string line;
  while (read_line(in, line, path)) each(line);
}

[[noreturn]] void bad_table_line(const std::string& path, long number) {
  std::cerr << "Error: line " << number << " of the rate table " << path
            << " is not a rate table line" << std::endl;
  std::exit(1);
}

// Reads a rate table file: each line names its cell by `indexes` leading
// numbers, then a word, four control values, a word, four treatment values.
template <typename Cell>
void read_table_file(const std::string& path, std::size_t indexes, Cell cell) {
  long number = 0;
  std::vector<std::string> fields;
  for_each_line(path, [&](const std::string& line) {
    ++number;
    strtok(line, " ", fields);
    // Two indexes need at least 12 fields and four need at least 14; further fields are ignored.
    if (fields.size() < indexes + 10) bad_table_line(path, number);
    std::vector<int> at;
    for (std::size_t i = 0; i < indexes; ++i)
      at.push_back(field_to_int(fields[i], "rate table index"));
    // cell() tests the indexes and points these at the control and treatment rows to fill, or
    // returns false.
    std::vector<double>* rows[2] = {nullptr, nullptr};
    if (!cell(at, rows)) bad_table_line(path, number);
    // With two indexes the control values are fields 3 to 6 and the treatment values 8 to 11; the
    // step of 5 passes over the word between them. Values are stored as read, without normalising.
    for (int t = 0; t < 2; ++t)
      for (int x = 0; x < 4; ++x)
        (*rows[t])[x] = field_to_double(fields[indexes + 1 + t * 5 + x], "rate table value");
  });
}

void print_rows(std::ostream& out, const std::vector<double>& control,
                const std::vector<double>& treatment) {
  out << "control:";
  // Values take the stream's precision, six significant digits by default, so a table printed and
  // read back is rounded.
  for (double v : control) out << ' ' << v;
  out << " treatment:";
  for (double v : treatment) out << ' ' << v;
  out << '\n';
  out.flush();
}

}  // namespace

void sequence_rates::use_defaults() {
  shape(control, false);
  shape(treatment, false);
  // At m = 0 the expected cell becomes (1240 + 3) / 1252, about 0.993, and the others 3/1252. m /
  // 3 is an integer division, so d grows by 1 every three positions.
  for (int m = 0; m < kRatePositions; ++m) {
    const double c = 1240 - m;
    const double d = m / 3 + 3;
    for (int j = 0; j < kRateBins; ++j) {
      control[m][j][C] += c;
      treatment[m][j][T] += c;
      for (int b = 0; b < 4; ++b) {
        control[m][j][b] += d;
        treatment[m][j][b] += d;
      }
      normalise(control[m][j]);
      normalise(treatment[m][j]);
    }
  }
}

void sequence_rates::readin(const std::string& path) {
  shape(control, false);
  shape(treatment, false);
  read_table_file(path, 2, [&](const std::vector<int>& at, std::vector<double>* rows[2]) {
    if (!in_rate_tables(at[0], at[1]) || at[0] < 0) return false;
    rows[0] = &control[at[0]][at[1]];
    rows[1] = &treatment[at[0]][at[1]];
    return true;
  });
}

void sequence_rates::infer_from_file(const std::string& path) {
  shape(control, false);
  shape(treatment, false);
  for_each_line(path, [&](const std::string& line) {
    const seqparse read(line, 4);
    for (std::size_t p = 0; p < read.read_codes.size(); ++p) {
      const int q = read.quality_bins[p];
      const int r = read.reference_codes[p];
      const int s = read.read_codes[p];
      // Bisulfite changes how a cytosine reads, so error is measured at the other bases and
      // carried over to the expected cells.
      if (r == C || !in_rate_tables(p, q)) continue;
      if (s == r) {
        control[p][q][C] += 3;
        treatment[p][q][T] += 3;
        continue;
      }
      // A mismatch adds 1 to three cells where a match adds 3 to one, so both weigh the same in a
      // row: cells 0, 2 and 3 of control, and 0, 1 and 2 of treatment.
      for (int b = 0; b < 4; ++b) {
        if (b != C) control[p][q][b] += 1;
        if (b != T) treatment[p][q][b] += 1;
      }
    }
  });
  add_prior(control, control_base, 3, 1);
  add_prior(treatment, treatment_base, 3, 1);
}

void sequence_rates::calculate(const std::string& control_path, const std::string& treatment_path) {
  shape(control, true);
  shape(treatment, true);
  // The pairs hold pointers, so counts land in the member tables, each file feeding its own table.
  for (auto [path, table] :
       {std::pair{&control_path, &control}, std::pair{&treatment_path, &treatment}}) {
    // The table is captured by name: a structured binding cannot be
    // captured by every compiler the project builds with.
    for_each_line(*path, [&, rates = table](const std::string& line) {
      const seqparse read(line, 4);
      for (std::size_t p = 0; p < read.read_codes.size(); ++p) {
        // A read N at a cytosine has no cell of its own.
        if (read.reference_codes[p] == C && read.read_codes[p] < 4 &&
            in_rate_tables(p, read.quality_bins[p]))
          (*rates)[p][read.quality_bins[p]][read.read_codes[p]] += 1;
      }
    });
  }
  // Only the expected cell gets weight: 8 C and 1 T in a control row give 0.9 and 0.1, and a row
  // without counts gives 1 for C and 0 elsewhere.
  add_prior(control, control_base, 1, 0);
  add_prior(treatment, treatment_base, 1, 0);
}

void sequence_rates::printout(std::ostream& out) {
  for (std::size_t i = 0; i < control.size(); ++i)
    for (std::size_t j = 0; j < control[i].size(); ++j) {
      out << i << ' ' << j << ' ';
      print_rows(out, control[i][j], treatment[i][j]);
    }
}

void sequence_rates::printout() {
  printout(std::cout);
  check_output();
}

// Tells whether two adjacent reference bases give this colour, in either order. Cytosine next to
// another base has no case, because infer_from_file() leaves out sites with a cytosine in or
// beside them. A colour outside 0 to 3 ends the process.
bool legal(int a, int b, int colour) {
  if (colour < 0 || colour > 3) {
    std::cerr << "Error: Contact Developers " << std::endl;
    std::exit(1);
  }
  if (a > b) std::swap(a, b);
  switch (colour) {
    case 0: return a == b;
    case 1: return a == 2 && b == 3;
    case 2: return a == 0 && b == 2;
    default: return a == 0 && b == 3;
  }
}

// The neighbour that gives this colour beside C, whose code is 1: colour 2 gives 2 ^ 1 = 3, a T.
int control_transition(int code) { return code >= 0 && code <= 3 ? code ^ 1 : 4; }

// The same beside T, whose code is 3: colour 2 gives 2 ^ 3 = 1, a C.
int treatment_transition(int code) { return code >= 0 && code <= 3 ? code ^ 3 : 4; }

void color_rates::use_defaults() {
  shape(control, false);
  shape(treatment, false);
  for (int m = 0; m < kRatePositions; ++m) {
    // At m = 0 the expected colour gets (372 + 3) / 384, about 0.977. The division by 3.0 makes d
    // grow at every position.
    const double c = 372 - m;
    const double d = m / 3.0 + 3;
    for (auto* table : {&control, &treatment}) {
      // The address shows which table is in hand, and so which base the expected colour is worked
      // out from.
      const int base = table == &control ? C : T;
      for (auto& neighbours : (*table)[m])
        for (int k = 0; k < 4; ++k)
          for (auto& row : neighbours[k]) {
            row[base_to_color(k, base)] += c;
            for (double& v : row) v += d;
            normalise(row);
          }
    }
  }
}

void color_rates::readin(const std::string& path) {
  shape(control, false);
  shape(treatment, false);
  read_table_file(path, 4, [&](const std::vector<int>& at, std::vector<double>* rows[2]) {
    if (at[0] < 0 || !in_rate_tables(at[0], at[1]) || at[2] < 0 || at[2] > 3 || at[3] < 0 ||
        at[3] > 1)
      return false;
    rows[0] = &control[at[0]][at[1]][at[2]][at[3]];
    rows[1] = &treatment[at[0]][at[1]][at[2]][at[3]];
    return true;
  });
}

void color_rates::infer_from_file(const std::string& path) {
  shape(control, true);
  shape(treatment, true);
  // Counts one colour of a site: 3 where it is the expected colour when it
  // fits the reference, else 1 in each cell where it is not expected.
  auto count = [&](std::size_t e, int b, int side, int before, int after, int x) {
    // Both may be 4 for a colour outside 0 to 3, but legal() ends the process on such a colour
    // before they are used as indexes.
    const int kc = control_transition(x);
    const int kt = treatment_transition(x);
    if (legal(before, after, x)) {
      control[e][b][kc][side][x] += 3;
      treatment[e][b][kt][side][x] += 3;
      return;
    }
    // The colour does not fit the reference, so it counts as seen beside each neighbour that would
    // not give it: for x = 2, control rows 0, 1 and 2 gain 1 in cell 2.
    for (int i = 0; i < 4; ++i) {
      if (i != kc) control[e][b][i][side][x] += 1;
      if (i != kt) treatment[e][b][i][side][x] += 1;
    }
  };
  for_each_line(path, [&](const std::string& line) {
    const colorparse read(line, 4);
    const std::vector<int>& ref = read.reference_codes;
    const std::size_t n = read.read_colors.size();
    // n > 2 is tested first because n - 2 is unsigned and would wrap for a shorter read. With n =
    // 5, e runs from 1 to 3, which keeps e - 1 and e + 1 inside the read.
    for (std::size_t e = 1; n > 2 && e <= n - 2; ++e) {
      // A cytosine in the site or beside it would let methylation change the colours, so such
      // sites cannot measure error alone.
      if (ref[e] == C || ref[e - 1] == C || ref[e + 1] == C) continue;
      const int b = read.quality_bins[e];
      if (!in_rate_tables(e, b)) continue;
      count(e, b, 0, ref[e - 1], ref[e], read.read_colors[e]);
      count(e, b, 1, ref[e], ref[e + 1], read.read_colors[e + 1]);
    }
  });
  // The expected colour gets no extra weight, so a row without counts becomes 0.25 in each cell.
  add_prior(control, control_colour, 0, 1);
  add_prior(treatment, treatment_colour, 0, 1);
}

void color_rates::calculate(const std::string& control_path, const std::string& treatment_path) {
  shape(control, true);
  shape(treatment, true);
  for (auto [path, table] :
       {std::pair{&control_path, &control}, std::pair{&treatment_path, &treatment}}) {
    // A neighbour N has no cell; such a colour is left out. The table is
    // captured by name: a structured binding cannot be captured by every
    // compiler the project builds with.
    auto add = [&, rates = table](std::size_t i, int bin, int neighbour, int side, int colour) {
      if (in_rate_tables(i, bin) && neighbour >= 0 && neighbour <= 3 && colour >= 0 && colour <= 3)
        (*rates)[i][bin][neighbour][side][colour] += 1;
    };
    for_each_line(*path, [&](const std::string& line) {
      const colorparse read(line, 4);
      const std::vector<int>& ref = read.reference_codes;
      const std::vector<int>& col = read.read_colors;
      const std::vector<int>& q = read.quality_bins;
      const std::size_t n = col.size();
      for (std::size_t e = 1; n > 2 && e <= n - 2; ++e) {
        if (ref[e] != C) continue;
        // A cytosine takes part in two colours, one with the base before it and one with the base
        // after it; each is filed under its own position and quality bin.
        add(e, q[e], ref[e - 1], 0, col[e]);
        add(e + 1, q[e + 1], ref[e + 1], 1, col[e + 1]);
      }
    });
  }
  // A row without counts gives its expected colour 31/34, about 0.91; the weight of 30 fades as
  // real counts grow.
  add_prior(control, control_colour, 30, 1);
  add_prior(treatment, treatment_colour, 30, 1);
}

void color_rates::printout(std::ostream& out) {
  for (std::size_t i = 0; i < control.size(); ++i)
    for (std::size_t j = 0; j < control[i].size(); ++j)
      for (std::size_t k = 0; k < control[i][j].size(); ++k)
        for (std::size_t l = 0; l < control[i][j][k].size(); ++l) {
          // The indexes stand in the order in which readin() takes them.
          out << i << ' ' << j << ' ' << k << ' ' << l << ' ';
          print_rows(out, control[i][j][k][l], treatment[i][j][k][l]);
        }
}

void color_rates::printout() {
  printout(std::cout);
  check_output();
}

}  // namespace sorv

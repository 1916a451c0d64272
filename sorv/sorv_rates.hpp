// Error-rate tables: the probability of what a read shows at a reference
// cytosine, by read position and quality bin, for a cytosine that stayed C
// (`control`) and one converted to T (`treatment`). Base space and colour
// space.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sorv {

constexpr int kRatePositions = 124;
constexpr int kRateBins = 30;

// control[position][bin][base]
using sequence_table = std::vector<std::vector<std::vector<double>>>;
// control[position][bin][neighbour base][side][colour]
using color_table = std::vector<std::vector<std::vector<std::vector<std::vector<double>>>>>;

class sequence_rates {
 public:
  sequence_table control;
  sequence_table treatment;

  void use_defaults();
  void readin(const std::string& path);
  void infer_from_file(const std::string& path);
  void calculate(const std::string& control_path, const std::string& treatment_path);
  void printout(std::ostream& out);
  void printout();
};

class color_rates {
 public:
  color_table control;
  color_table treatment;

  void use_defaults();
  void readin(const std::string& path);
  void infer_from_file(const std::string& path);
  void calculate(const std::string& control_path, const std::string& treatment_path);
  void printout(std::ostream& out);
  void printout();
};

// Whether the colour fits reference bases a and b in the converted alphabet
// (no C); a colour outside 0 to 3 stops the process.
bool legal(int a, int b, int colour);
// The neighbour base next to which a retained C shows the colour (XOR 1).
int control_transition(int code);
// The neighbour base next to which a converted C shows the colour (XOR 3).
int treatment_transition(int code);

// Whether a read position and quality bin have a row in the tables.
inline bool in_rate_tables(std::size_t position, int bin) {
  return position < static_cast<std::size_t>(kRatePositions) && bin >= 0 && bin < kRateBins;
}

}  // namespace sorv

// A slow, obviously correct model of the index file set: a naive suffix
// sort of the converted genome and the files derived from it row by row.
#pragma once

#include <cstdint>
#include <map>
#include <array>
#include <utility>
#include <string>
#include <vector>

namespace pekodex_test {

struct OracleReference {
  std::string name;
  std::string path;      // as written in the list file
  std::string sequence;  // the sequence bytes, line ends removed
};

struct OracleIndex {
  // File name within the output directory (e.g. "CT.bwt", "ta.ta") to bytes;
  // ".seeds" is kept apart in `seeds` (sp, ep for every 12-mer code).
  std::map<std::string, std::string> files;
  // The seed interval of a 12-mer code: a backward search over the model's
  // rows; a 12-mer that does not occur keeps the first empty interval met.
  std::pair<uint64_t, uint64_t> seed(uint32_t code) const;
  // Number of 12-mers that occur in the genome.
  uint64_t occurring_codes = 0;

  // Search state: first rows of each code, occurrences up to each row, and
  // the interval after the last eight bases of every code (with whether
  // it is still open).
  std::array<uint64_t, 5> first_row{};
  std::vector<std::array<uint32_t, 4>> occ;
  struct Partial {
    uint64_t sp, ep;
    bool open;
  };
  std::vector<Partial> last_eight;
  bool extend(uint32_t code, int from, int to, uint64_t& sp, uint64_t& ep) const;
};

OracleIndex oracle_index(const std::vector<OracleReference>& references, int conversion,
                         uint64_t step);

}  // namespace pekodex_test

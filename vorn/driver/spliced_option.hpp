// The -spliced option: its word selects the intron-type scores of a spliced
// run (a built-in table, the user's code-score pairs, a weight-matrix file,
// a learning mode or the structural-variant mode).
//
// The scores are kept here as the option read them; the spliced alignment
// builds its tables from them. An intron-type code holds
// `splice_site_bases` bases on each side of an intron, 2 bits a base
// (A 0, C 1, G 2, T 3), the donor half high.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {

struct RunSettings;

struct SplicedOptionScores {
  int32_t bases = 0;                 // splice_site_bases the tables were sized for
  std::vector<float> intron_scores;  // 4^(2 x bases) entries
  std::vector<float> listed_codes;   // 1.0 for each code that was given a score
  // The -spliced learning2 file, left open for the splice-site statistics.
  std::FILE* weight_matrix_file = nullptr;
};

extern SplicedOptionScores spliced_option_scores;

// Number of intron-type codes for `bases` bases on each side: 4^(2 x bases).
uint64_t intron_code_count(int32_t bases);

// Text of an intron-type code with `bases` bases a side: donor letters, "..",
// acceptor letters (178 with 2 bases is "GT..AG").
std::string spell_intron_type(uint64_t code, int32_t bases);

// splice_site_bases for a weight-matrix file of `size` bytes.
int32_t weight_matrix_bases(uint64_t size);

// Acts on "-spliced" at args[pos]: sets the spliced settings in
// run_settings, fills spliced_option_scores, writes the splice settings on
// the log and returns the chain position (moved over the words that the
// option skips).
size_t parse_spliced_option(RunSettings& run_settings, const std::vector<std::string>& args,
                            size_t pos);

}  // namespace vorn

// The ".chr" information file: sizes, base counts, sampling parameters and
// the reference table, one value or record a line.
#include "peko/pekodex/anchor.hpp"

#include <sstream>

namespace pekodex {

void Anchor::output_info() {
  std::ostringstream text;
  text << genome_length << "\n"
       << ta_size << "\n"
       << full_binary_total << "\n"
       << full_size << "\n"
       << reference_count << "\n"
       << base_counts[0] << " " << base_counts[1] << " " << base_counts[2] << " " << base_counts[3]
       << "\n"
       << primary_row << "\n"
       << STEP << "\n"
       << marked_total << "\n";
  for (const auto& [index, name] : ref_names) text << index << "\t" << name << "\n";
  for (const std::string& path : names) text << path << "\n";
  for (uint32_t length : ref_lengths) text << length << "\n";
  for (uint32_t start : ref_starts) text << start << "\n";
  chr_out.put_text(text.str());
}

}  // namespace pekodex

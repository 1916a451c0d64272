/*
 * Turns the mode words into a direction and a CpG flag, testing "cpg" first because its first
 * letter would otherwise select the plain C->T mode.
 */
#include "refconvert/command_line.hpp"

namespace refconvert {

std::optional<Mode> parse_mode(std::span<const std::string_view> words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "cpg") {
    if (words.size() < 2) return std::nullopt;
    if (words[1] == "ctot") return Mode{Direction::CTOT, true};
    if (words[1] == "gtoa") return Mode{Direction::GTOA, true};
    return std::nullopt;
  }
  if (words[0].starts_with('c')) return Mode{Direction::CTOT, false};
  if (words[0].starts_with('g')) return Mode{Direction::GTOA, false};
  return std::nullopt;
}

}  // namespace refconvert

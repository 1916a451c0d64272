// The mode words of refconvert's command line.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "refconvert/conversion.hpp"

namespace refconvert {

// The words after the FASTA file name: "cpg" followed by "ctot" or "gtoa",
// or one word whose first letter is 'c' (C->T) or 'g' (G->A). Anything else,
// a missing word included, is a bad option.
std::optional<Mode> parse_mode(std::span<const std::string_view> words);

}  // namespace refconvert

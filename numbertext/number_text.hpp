// Numbers taken from outside (command-line options, settings files): the
// whole text must be one number of the expected kind and range.
//
// The C conversions (strtol, atoi, strtod) stop at the first character they
// cannot use and wrap or saturate on overflow, so "abc" reads as 0, "12x" as
// 12 and "999999999999" as whatever the cast leaves of it. These functions
// refuse all of those: each returns nothing unless the whole text is a
// number that lies in [low, high]. Every program reports a refusal in its
// own words.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace numbertext {

// A decimal integer: an optional sign, then digits only. No blanks, no
// other base, nothing after the digits.
std::optional<int64_t> integer_in(std::string_view text,
                                  int64_t low = std::numeric_limits<int64_t>::min(),
                                  int64_t high = std::numeric_limits<int64_t>::max());

// A finite number in decimal notation ("0.5", "-2", ".5", "5.", "1e-3",
// "+2E+4"), with nothing around it; hexadecimal ("0x10"), "nan" and "inf"
// are refused.
std::optional<double> decimal_in(std::string_view text,
                                 double low = std::numeric_limits<double>::lowest(),
                                 double high = std::numeric_limits<double>::max());

}  // namespace numbertext

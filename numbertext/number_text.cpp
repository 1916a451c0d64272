#include "numbertext/number_text.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace numbertext {

std::optional<int64_t> integer_in(std::string_view text, int64_t low, int64_t high) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the magnitude of
  // every int64_t, the minimum included.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> decimal_in(std::string_view text, double low, double high) {
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  // strtod would skip leading blanks; a value with them is refused.
  if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
    return std::nullopt;
  const std::string copy(text);  // strtod needs the terminator
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // An overflow gives an infinity; an underflow gives a value near zero,
  // which is kept.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace numbertext

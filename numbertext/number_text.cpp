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

namespace {

// Decimal notation and nothing else: an optional sign, digits with at most
// one point (a digit on at least one side of it), then an optional exponent,
// "e" or "E" with an optional sign and at least one digit. strtod takes more
// than that: leading blanks, hexadecimal ("0x10", "0x1p-3"), "inf" and "nan".
bool in_decimal_notation(std::string_view text) {
  size_t at = 0;
  auto skip_sign = [&] {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  };
  auto skip_digits = [&] {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  skip_sign();
  size_t mantissa_digits = skip_digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa_digits += skip_digits();
  }
  if (mantissa_digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    skip_sign();
    if (skip_digits() == 0) return false;
  }
  return at == text.size();
}

}  // namespace

std::optional<double> decimal_in(std::string_view text, double low, double high) {
  if (!in_decimal_notation(text)) return std::nullopt;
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

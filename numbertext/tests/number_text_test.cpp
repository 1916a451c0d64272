/*
 * Checks both number readers against tables of texts, each paired with the value expected or with
 * nothing where the text must be refused. One table covers integers and one covers decimals, with
 * further checks for the caller's own limits. The tables lean towards the edges: the ends of the
 * 64-bit range, overflow and underflow, and spellings that the C conversions would accept.
 */
#include "numbertext/number_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using numbertext::decimal_in;
using numbertext::integer_in;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(NumberText, IntegersAreTakenOnlyWhenTheWholeTextIsOne) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // The reader accumulates negatively, so the text of kMin fits, while the same digits without the
  // minus have no positive counterpart and are refused. For a last digit 9 after
  // -922337203685477580 the limit is (kMin + 9) / 10 = -922337203685477579, so that text is
  // refused before the multiplication could overflow.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-13", -13},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"--5", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing text in the report; the quotes make blanks and an empty text visible.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(integer_in(c.text), c.value);
  }
}

TEST(NumberText, IntegersOutsideTheRangeAreRefused) {
  // Both ends of the range belong to it.
  EXPECT_EQ(integer_in("0", 0, 100), 0);
  EXPECT_EQ(integer_in("100", 0, 100), 100);
  EXPECT_EQ(integer_in("101", 0, 100), std::nullopt);
  EXPECT_EQ(integer_in("-1", 0, 100), std::nullopt);
  // The value fits 64 bits, so it is the caller's limit that refuses it and not the overflow
  // check.
  EXPECT_EQ(integer_in("999999999999", 0, std::numeric_limits<int32_t>::max()), std::nullopt);
}

TEST(NumberText, DecimalsAreFiniteAndWhole) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // 1e-400 is below the smallest double and reads as exactly 0, which is kept, while 1e999 becomes
  // an infinity and is refused. Hexadecimal, "inf" and "nan" are stopped by the notation check
  // before strtod sees them.
  const Case cases[] = {
      {"0.5", 0.5},
      {"-2", -2.0},
      {"1e-3", 0.001},
      {".25", 0.25},
      {"3.", 3.0},
      {"+1.5", 1.5},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0.5x", std::nullopt},
      {" 0.5", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1e999", std::nullopt},
      {".", std::nullopt},
      // Decimal notation in every written form is taken.
      {"5", 5.0},
      {"-0.5", -0.5},
      {"5.", 5.0},
      {"+2E+4", 20000.0},
      {"-.5e1", -5.0},
      {"007.50", 7.5},
      {"1E0", 1.0},
      // Hexadecimal and the other words strtod takes are refused.
      {"0x10", std::nullopt},
      {"0X10", std::nullopt},
      {"-0x10", std::nullopt},
      {"+0x1p-3", std::nullopt},
      {"0x1p-3", std::nullopt},
      {"0x.8", std::nullopt},
      {"INF", std::nullopt},
      {"+infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"-nan", std::nullopt},
      {"nan(1)", std::nullopt},
      // Incomplete or doubled parts.
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {".e1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+.", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1..5", std::nullopt},
      {"1e2e3", std::nullopt},
      {"1e2.5", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1e--2", std::nullopt},
      {"1,5", std::nullopt},
      {"0.5 ", std::nullopt},
      {"\t1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(decimal_in(c.text), c.value);
  }
  // The upper limit itself is accepted; a value just outside either end is not.
  EXPECT_EQ(decimal_in("1.0", 0.0, 1.0), 1.0);
  EXPECT_EQ(decimal_in("1.01", 0.0, 1.0), std::nullopt);
  EXPECT_EQ(decimal_in("-0.01", 0.0, 1.0), std::nullopt);
}

}  // namespace

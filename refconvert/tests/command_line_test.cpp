/*
 * Checks parse_mode against one table of accepted word lists and one of refused lists.
 */
#include "refconvert/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace refconvert {
namespace {

// The span views the parameter, which lives until parse_mode has returned; the Mode it returns
// holds no view of the words.
std::optional<Mode> parse(std::vector<std::string_view> words) { return parse_mode(words); }

TEST(ModeWords, SelectTheDirectionAndTheCpgRule) {
  struct Case {
    std::vector<std::string_view> words;
    Direction direction;
    bool cpg;
  };
  // In the plain modes only the first letter counts, and words after it are ignored.
  const Case cases[] = {
      {{"ctot"}, Direction::CTOT, false},       {{"c"}, Direction::CTOT, false},
      {{"cx"}, Direction::CTOT, false},         {{"gtoa"}, Direction::GTOA, false},
      {{"g"}, Direction::GTOA, false},          {{"ctot", "extra"}, Direction::CTOT, false},
      {{"cpg", "ctot"}, Direction::CTOT, true}, {{"cpg", "gtoa"}, Direction::GTOA, true},
  };
  for (const Case& c : cases) {
    const std::optional<Mode> mode = parse(c.words);
    ASSERT_TRUE(mode.has_value()) << c.words[0];
    EXPECT_EQ(mode->direction, c.direction) << c.words[0];
    EXPECT_EQ(mode->CPG, c.cpg) << c.words[0];
  }
}

TEST(ModeWords, AnythingElseIsABadOption) {
  // First letters match in lower case only, and after "cpg" the direction must be spelled out:
  // "cx" is accepted alone but not there.
  const std::vector<std::vector<std::string_view>> bad = {
      {}, {""}, {"x"}, {"C"}, {"G"}, {"cpg"}, {"cpg", "cx"}, {"cpg", "CTOT"}, {"cpg", ""},
  };
  for (const auto& words : bad)
    EXPECT_FALSE(parse(words).has_value()) << (words.empty() ? "(none)" : words[0]);
}

}  // namespace
}  // namespace refconvert

// Wildcard matching: '*' and '?', case-insensitive, with backtracking.
#include <gtest/gtest.h>

#include "common.h"

namespace {

// Runs wildMatch over a table of patterns, texts and expected results, one parameterized test for
// each row. The rows cover empty strings, letter case, stars that match nothing and stars that
// must be extended.
struct WildCase
{
    const char *pattern;
    const char *text;
    bool matches;
};

class WildMatch : public ::testing::TestWithParam<WildCase>
{
};

TEST_P(WildMatch, Matches)
{
    const WildCase &c = GetParam();
    // Any nonzero result counts as a match.
    EXPECT_EQ(wildMatch(c.pattern, c.text) != 0, c.matches) << c.pattern << " vs " << c.text;
}

// A pattern must cover the whole text: "chr?" fails on "chr10" because the 0 is left over, and
// "*.fa" fails on "reads.fa.gz" until a final star takes ".gz".
INSTANTIATE_TEST_SUITE_P(
    Cases, WildMatch,
    ::testing::Values(WildCase{"*.2BIT", "ref.2bit", true}, WildCase{"a?c", "abc", true},
                      WildCase{"a?c", "ac", false}, WildCase{"*", "", true}, WildCase{"", "", true},
                      WildCase{"", "a", false},
                      // A run after a star is retried further on.
                      WildCase{"*ab", "abab", true}, WildCase{"*ab", "aba", false},
                      WildCase{"a*b*c", "aXbYbZc", true}, WildCase{"a*b*c", "aXbYbZ", false},
                      WildCase{"*?", "", false}, WildCase{"?*", "x", true},
                      WildCase{"**a", "bba", true}, WildCase{"*a*", "BAB", true},
                      WildCase{"chr?", "chr10", false}, WildCase{"chr*", "CHR10", true},
                      WildCase{"*.fa", "reads.fa.gz", false},
                      WildCase{"*.fa*", "reads.fa.gz", true}));

}  // namespace

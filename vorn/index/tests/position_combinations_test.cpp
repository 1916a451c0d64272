#include "vorn/index/position_combinations.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vorn/index/code_tables.hpp"

namespace vorn {
namespace {

std::string list_to_text(CodeTables& code_tables, long count, int n, int length, int mode,
                         int verbose, long* counted) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  *counted = list_position_combinations(code_tables, count, n, length, mode, verbose, out);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(PositionCombinations, ListsEverySymmetricSetInOdometerOrder) {
  // Four positions in a window of length 5: the mirror sum is 8, so the
  // first half (a < b) stays below 4 and the sets are {a, b, 8-b, 8-a}.
  CodeTables code_tables;
  long counted = 0;
  const std::string text = list_to_text(code_tables, 100, 4, 5, 0, 0, &counted);
  EXPECT_EQ(counted, 3);
  EXPECT_EQ(text,
            "1\tOO---OO-\n"
            "2\tO-O-O-O-\n"
            "3\t-OO-OO--\n");
}

TEST(PositionCombinations, EverySetIsSymmetricAndIncreasing) {
  CodeTables code_tables;
  long counted = 0;
  list_to_text(code_tables, 1000, 5, 12, 0, 0, &counted);
  ASSERT_GT(counted, 10);
  // Step again from the start and check each set as it comes.
  list_to_text(code_tables, 1, 5, 12, 0, 0, &counted);
  int seen = 1;
  do {
    const int8_t* pos = code_tables.seed_positions;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(pos[i] + pos[4 - i], 12 - 1 + 5) << "set " << seen;
      if (i > 0) {
        EXPECT_LT(pos[i - 1], pos[i]) << "set " << seen;
      }
    }
    ++seen;
  } while (next_position_combination(code_tables, 5, 12));
}

TEST(PositionCombinations, ModesAndLimits) {
  CodeTables code_tables;
  long counted = 0;
  // The count stops the listing; verbose 1 prints every set twice.
  EXPECT_EQ(list_to_text(code_tables, 2, 4, 5, 0, 1, &counted),
            "1\tOO---OO-\n1\tOO---OO-\n2\tO-O-O-O-\n2\tO-O-O-O-\n");
  EXPECT_EQ(counted, 2);
  // The mirror of position 1 is n + length - 2, so mode 1 never finds a
  // set ending at n + length - 1 and counts nothing; other modes count
  // nothing either.
  EXPECT_EQ(list_to_text(code_tables, 10, 4, 5, 1, 1, &counted), "");
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(list_to_text(code_tables, 10, 4, 5, 7, 1, &counted), "");
  EXPECT_EQ(counted, 0);
  // Sizes that do not fit the positions' bytes list nothing.
  EXPECT_EQ(list_to_text(code_tables, 10, 0, 5, 0, 0, &counted), "");
  EXPECT_EQ(list_to_text(code_tables, 10, 4, 200, 0, 0, &counted), "");
  EXPECT_EQ(next_position_combination(code_tables, 4, 200), 0);
  // One position: it is its own mirror, so the middle (3 of 1..5, the
  // mirror of 1 being 5) is the only set.
  EXPECT_EQ(list_to_text(code_tables, 10, 1, 6, 0, 0, &counted), "1\t--O---\n");
}

}  // namespace
}  // namespace vorn

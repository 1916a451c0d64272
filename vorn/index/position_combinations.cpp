#include "vorn/index/position_combinations.hpp"

#include <string>

#include "vorn/index/code_tables.hpp"

namespace vorn {

namespace {

// Positions are 1-based and must fit the signed bytes of seed_positions;
// the mirror of position 1 is the farthest one, length + n - 2.
bool combination_fits(int n, int length) {
  return n >= 1 && n <= kMaxSeedPatternLength && length >= 1 &&
         length - 1 + n <= kMaxSeedPatternLength;
}

int first_half_size(int n) { return n / 2; }

// The middle position of an odd set is its own mirror: it sits on the
// middle of the window (rounded down when the window has no middle base).
int middle_position(int n, int length) { return (length - 1 + n) / 2; }

// Highest value the last position of the first half may take: it must stay
// below its mirror (even n), or below the middle position (odd n).
int last_first_half_limit(int n, int length) {
  const int mirror_sum = length - 1 + n;
  return (n % 2 == 0) ? (mirror_sum - 1) / 2 : middle_position(n, length) - 1;
}

void write_mirror(int8_t* pos, int n, int length) {
  const int mirror_sum = length - 1 + n;
  for (int i = 1; i <= n / 2; ++i) pos[n - i] = static_cast<int8_t>(mirror_sum - pos[i - 1]);
  if (n % 2 == 1) pos[n / 2] = static_cast<int8_t>(middle_position(n, length));
  pos[n] = 0;
}

}  // namespace

int next_position_combination(CodeTables& code_tables, int n, int length) {
  if (!combination_fits(n, length)) return 0;
  int8_t* pos = code_tables.seed_positions;
  const int half = first_half_size(n);
  const int top = last_first_half_limit(n, length);
  // Limit of position i (0-based in the first half): room must remain for
  // the positions after it, one apart.
  auto limit = [&](int i) { return top - (half - 1 - i); };
  int moving = half - 1;
  while (moving >= 0 && pos[moving] >= limit(moving)) --moving;
  if (moving < 0) return 0;
  ++pos[moving];
  for (int i = moving + 1; i < half; ++i) pos[i] = static_cast<int8_t>(pos[i - 1] + 1);
  write_mirror(pos, n, length);
  return 1;
}

long list_position_combinations(CodeTables& code_tables, long count, int n, int length, int mode,
                                int verbose, FILE* out) {
  if (!combination_fits(n, length) || first_half_size(n) > last_first_half_limit(n, length))
    return 0;
  int8_t* pos = code_tables.seed_positions;
  // The first set: position 1 and the rest of the first half packed behind
  // it, with its mirror; the stepping function gives the sets after it.
  for (int i = 0; i < first_half_size(n); ++i) pos[i] = static_cast<int8_t>(i + 1);
  write_mirror(pos, n, length);

  const int text_length = n + length - 1;
  long counted = 0;
  for (bool have_set = true; have_set && counted < count;
       have_set = next_position_combination(code_tables, n, length) != 0) {
    const bool counts = mode == 0 || (mode == 1 && pos[n - 1] == n + length - 1);
    if (!counts) continue;
    ++counted;
    std::string text(static_cast<size_t>(text_length), '-');
    for (int i = 0; i < n; ++i) text[static_cast<size_t>(pos[i] - 1)] = 'O';
    const int times = mode == 0 ? (verbose == 1 ? 2 : 1) : (verbose == 1 ? 1 : 0);
    for (int t = 0; t < times; ++t) std::fprintf(out, "%ld\t%s\n", counted, text.c_str());
  }
  return counted;
}

}  // namespace vorn

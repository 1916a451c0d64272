// A stand-alone listing of candidate symmetric seed patterns.
//
// No mapping run uses it: it is a design aid that enumerates sets of n
// pattern positions laid out symmetrically around the middle of a window,
// so that a seed pattern reads the same from both ends. It works in
// the seed_positions of the code tables it is given, with 1-based
// positions.
#pragma once

#include <cstdio>

namespace vorn {

struct CodeTables;

// Steps code_tables.seed_positions[0..n-1] to the next symmetric set.
// The first half of the positions (n/2 of them) advances like an
// odometer: its last position moves up by one while it stays within its
// limit; otherwise the rightmost position that can still move moves up and
// the ones after it follow one apart. The second half is then rewritten as
// the mirror image of the first: position n+1-i becomes
// (length - 1 + n) - position i; the middle position of an odd set sits on
// the middle of the window. Returns 1 with a new set, 0 when no
// position can move (or when n and length leave no room at all).
int next_position_combination(CodeTables& code_tables, int n, int length);

// Starts from the tightest set (position 1 and the rest of the first half
// packed behind it) and lists up to `count` sets, each as
// "%d\t%s\n": the running number and a text of '-' with 'O' at every
// position. Mode 0: every set counts and is printed (twice with verbose 1).
// Mode 1: only sets whose last position is n + length - 1 count, printed
// only with verbose 1. Any other mode counts nothing. Stops after `count`
// counted sets or when the stepping function finds no further set.
// Returns the number of sets counted.
long list_position_combinations(CodeTables& code_tables, long count, int n, int length, int mode,
                                int verbose, FILE* out = stdout);

}  // namespace vorn

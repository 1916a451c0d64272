// Runs back up: the lower library includes the upper one's header.
#include "low/low.hpp"
#include "high/high.hpp"
int low_value() { return 1; }

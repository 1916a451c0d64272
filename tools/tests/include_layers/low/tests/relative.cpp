// A test of the lower library reaching the upper one by a relative path.
#include "../low.hpp"
#include "../../high/high.hpp"

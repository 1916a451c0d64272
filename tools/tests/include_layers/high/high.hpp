// The upper library's header: includes the lower one, which it links.
#include "low/low.hpp"
int high_value();

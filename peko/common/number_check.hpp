// The check that pekodex, peko_bw and pekoconv make of every number they
// take from outside (an option value, a field of an index or result file):
// the whole text must be one decimal integer inside the range that its
// meaning allows. Each program reports a refusal with its own failure: the
// caller passes a function that makes it, and checked_integer throws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "numbertext/number_text.hpp"

namespace peko_common {

// The number that `text` holds when it lies in [low, high]; otherwise
// throws what make_failure() returns.
template <class MakeFailure>
int64_t checked_integer(std::string_view text, int64_t low, int64_t high,
                        MakeFailure&& make_failure) {
  const std::optional<int64_t> value = numbertext::integer_in(text, low, high);
  if (!value) throw make_failure();
  return *value;
}

// The family's words for a refused option value, given what the value is
// ("the value of option -K"):
// ERROR: the value of option -K must be a whole number from 0 to 2147483647, not "abc"
std::string option_refusal(std::string_view subject, std::string_view text, int64_t low,
                           int64_t high);
// The same for option -letter, whose value is "the value of option -<letter>".
std::string option_refusal(char letter, std::string_view text, int64_t low, int64_t high);

}  // namespace peko_common

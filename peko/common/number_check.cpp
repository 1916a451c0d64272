/*
 * Words the refusal in one place, so both overloads give the same sentence.
 */
#include "peko/common/number_check.hpp"

namespace peko_common {

std::string option_refusal(std::string_view subject, std::string_view text, int64_t low,
                           int64_t high) {
  return "ERROR: " + std::string(subject) + " must be a whole number from " + std::to_string(low) +
         " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"";
}

std::string option_refusal(char letter, std::string_view text, int64_t low, int64_t high) {
  // std::string comes first so that + appends the letter; a bare literal plus a char would offset
  // the pointer.
  return option_refusal(std::string("the value of option -") + letter, text, low, high);
}

}  // namespace peko_common

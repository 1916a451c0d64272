/*
 * Defines the namespace-wide settings, state and statistics records, starting at their defaults.
 */
#include "vorn/common/run_settings.hpp"

namespace vorn {

RunSettings run_settings;
RunState run_state;
RunStatistics run_statistics;

}  // namespace vorn

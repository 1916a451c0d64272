#include "vorn/driver/run_reset.hpp"

#include "vorn/common/run_settings.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

void reset_settings() {
  reset_run_settings();
  reset_read_block();
}

}  // namespace vorn

#include "vorn/core/core_context.hpp"

namespace vorn {

CoreContext process_core_context() { return CoreContext{{process_index_context()}, thread_slots, splice_tables}; }

}  // namespace vorn

// The run context the driver's unit tests work on: the core's test records
// over an index of the test program's own.
#pragma once

#include "vorn/core/tests/test_records.hpp"
#include "vorn/driver/run_context.hpp"

namespace vorn {

inline MapperIndex test_mapper_index;

inline RunContext test_run_context() {
  return RunContext(test_mapper_index, run_settings, run_state, run_statistics, code_tables,
                    read_block, thread_slots, splice_tables);
}

}  // namespace vorn

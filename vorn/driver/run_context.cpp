/*
 * Builds both views from the context's own members, the core view nesting the index view, so the
 * two layers work on the same records.
 */
#include "vorn/driver/run_context.hpp"

namespace vorn {

IndexContext RunContext::index_context() const {
  return IndexContext{run_settings,       run_state,  run_statistics, code_tables,
                      reference_database, pst_tables, worker_lookup,  read_block};
}

CoreContext RunContext::core_context() const {
  return CoreContext{{index_context()}, thread_slots, splice_tables};
}

std::unique_ptr<RunRecords> make_run_records() { return std::make_unique<RunRecords>(); }

}  // namespace vorn

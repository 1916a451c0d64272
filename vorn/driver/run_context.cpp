#include "vorn/driver/run_context.hpp"

namespace vorn {

IndexContext RunContext::index_context() const {
  return IndexContext{run_settings,       run_state,  run_statistics, code_tables,
                      reference_database, pst_tables, worker_lookup,  read_block};
}

CoreContext RunContext::core_context() const { return CoreContext{{index_context()}, thread_slots, splice_tables}; }

MapperIndex& process_mapper_index() {
  static MapperIndex index{reference_database, pst_tables, worker_lookup};
  return index;
}

RunContext process_run_context() {
  return RunContext(process_mapper_index(), run_settings, run_state, run_statistics, code_tables, read_block,
                    thread_slots, splice_tables);
}

}  // namespace vorn

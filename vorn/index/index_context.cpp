/*
 * Bundles references to the namespace-level records, copying none.
 */
#include "vorn/index/index_context.hpp"

namespace vorn {

IndexContext process_index_context() {
  // Initialisers must follow the member order of IndexContext.
  return IndexContext{run_settings,       run_state,   run_statistics, code_tables,
                      reference_database, pst_tables,  worker_lookup,  read_block};
}

}  // namespace vorn

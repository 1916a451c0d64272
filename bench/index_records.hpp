// The records of one run that the index-layer benchmark drivers work on,
// and the index context over them.
#pragma once

#include "vorn/index/index_context.hpp"

namespace bench {

struct IndexRecords {
  vorn::RunSettings run_settings;
  vorn::RunState run_state;
  vorn::RunStatistics run_statistics;
  vorn::CodeTables code_tables;
  vorn::ReferenceDatabase reference_database;
  vorn::PstTables pst_tables;
  vorn::WorkerLookup worker_lookup;
  vorn::ReadBlock read_block;
  vorn::IndexContext context() {
    return vorn::IndexContext{run_settings,       run_state,  run_statistics, code_tables,
                              reference_database, pst_tables, worker_lookup,  read_block};
  }
};

}  // namespace bench

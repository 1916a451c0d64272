// The records the index layer's tests work on: one set for the whole test
// program, named as the records (each test sets what it needs and its
// fixture resets it), and the index context over them. The program itself
// keeps no such records: each run owns its own.
#pragma once

#include "vorn/index/index_context.hpp"

namespace vorn {

inline RunSettings run_settings;
inline RunState run_state;
inline RunStatistics run_statistics;
inline CodeTables code_tables;
inline ReferenceDatabase reference_database;
inline PstTables pst_tables;
inline WorkerLookup worker_lookup;
inline ReadBlock read_block;

inline IndexContext test_index_context() {
  return IndexContext{run_settings,       run_state,  run_statistics, code_tables,
                      reference_database, pst_tables, worker_lookup,  read_block};
}

}  // namespace vorn

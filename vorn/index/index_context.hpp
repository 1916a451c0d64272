// The records the index layer works on for one mapping run.
//
// An IndexContext names, by reference, the records of one run that the
// index build, the reads loaders and the seed lookups read and fill: the
// settings (read only: the command line or a server job fixed them before
// the run), the run's bookkeeping and totals, the code tables of the run's
// read kind, the reference and its seed index, the short-word pair score
// tables, the workers' lookup tables and the block of reads. The run (or
// server job) that owns the records builds the context and hands it down;
// the index layer keeps no record of its own.
#pragma once

#include "vorn/common/run_settings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/pst_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

namespace vorn {

struct IndexContext {
  const RunSettings& run_settings;
  RunState& run_state;
  RunStatistics& run_statistics;
  CodeTables& code_tables;
  ReferenceDatabase& reference_database;
  PstTables& pst_tables;
  WorkerLookup& worker_lookup;
  ReadBlock& read_block;
};

}  // namespace vorn

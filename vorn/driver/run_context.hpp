// The records of one mapping run, named as the records.
//
// A run has two parts. The mapper index (MapperIndex) is what a server
// builds once and every job only reads: the reference and its seed index,
// the short-word pair score tables and the workers' lookup tables. The
// per-run part is everything else: the settings (the driver writes them:
// command line, auto-tuning), the run's bookkeeping and totals, the code
// tables of the run's read kind (a server serves base and colour jobs),
// the block of reads, the workers' per-thread slots and the splice tables.
// A RunContext names both parts; its index members view the MapperIndex it
// is built over, so a server job can have a per-run part of its own over
// the server's one index.
//
// The driver reaches every record as a member of the RunContext the main
// routine (or the server) hands down, and gives the index layer and the
// core the views index_context() and core_context() of the same records.
#pragma once

#include <memory>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/pst_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

namespace vorn {

// The shareable part: built once (by a file run for itself, by a server
// for all its jobs), then read.
struct MapperIndex {
  ReferenceDatabase reference_database;
  PstTables pst_tables;
  WorkerLookup worker_lookup;
};

// The per-run part: what one run (or one server job) owns alone. Large
// (the per-thread slots and splice state of every possible worker): made
// on the heap (make_run_records).
struct RunRecords {
  RunSettings run_settings;
  RunState run_state;
  RunStatistics run_statistics;
  CodeTables code_tables;
  ReadBlock read_block;
  ThreadSlots thread_slots;
  SpliceTables splice_tables;
};

// One run (a file run, or one server job): its own records and the index
// it reads. A server job gets a per-run part of its own over the server's
// MapperIndex.
struct RunContext {
  RunContext(MapperIndex& mapper_index, RunSettings& run_settings, RunState& run_state,
             RunStatistics& run_statistics, CodeTables& code_tables, ReadBlock& read_block,
             ThreadSlots& thread_slots, SpliceTables& splice_tables)
      : mapper_index(mapper_index),
        run_settings(run_settings),
        run_state(run_state),
        run_statistics(run_statistics),
        code_tables(code_tables),
        read_block(read_block),
        thread_slots(thread_slots),
        splice_tables(splice_tables),
        reference_database(mapper_index.reference_database),
        pst_tables(mapper_index.pst_tables),
        worker_lookup(mapper_index.worker_lookup) {}
  RunContext(MapperIndex& mapper_index, RunRecords& records)
      : RunContext(mapper_index, records.run_settings, records.run_state, records.run_statistics,
                   records.code_tables, records.read_block, records.thread_slots,
                   records.splice_tables) {}

  // The shared index the run reads.
  MapperIndex& mapper_index;

  // The per-run part.
  RunSettings& run_settings;
  RunState& run_state;
  RunStatistics& run_statistics;
  CodeTables& code_tables;
  ReadBlock& read_block;
  ThreadSlots& thread_slots;
  SpliceTables& splice_tables;

  // The records of the shared index, by their own names.
  ReferenceDatabase& reference_database;
  PstTables& pst_tables;
  WorkerLookup& worker_lookup;

  // The views the index layer and the core take.
  IndexContext index_context() const;
  CoreContext core_context() const;
};

// A run's own records, each at its starting value.
std::unique_ptr<RunRecords> make_run_records();

}  // namespace vorn

// The block engine that file runs and server jobs share.
//
// Reads come in blocks from a source: the reads file with its loaders, or a
// server job's parser. The engine takes them read by read (filtered reads
// are counted, reads too long for the query size are skipped with a warning,
// identical reads are chained), splits the block into consecutive ranges,
// one per worker, has the source run the workers over them, and hands their
// output back to the source thread by thread, so that it follows the input
// order whatever the thread count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn/driver/align_worker.hpp"
#include "vorn/driver/run_context.hpp"

namespace vorn {

struct ThreadSlot;
class BlockEngine;

// Where a block's reads come from, how its workers run and where their
// output goes.
class BlockSource {
 public:
  virtual ~BlockSource() = default;

  // The steps of one block, in the order BlockEngine::run takes them.
  // Loads the next block to align; false when the reads are done.
  virtual bool next_block(BlockEngine& engine) = 0;
  // Readies the loaded block and aligns it; returns the workers it used.
  virtual int32_t align_block(BlockEngine& engine) = 0;
  // After the workers, before their output is written.
  virtual void block_aligned() {}
  // After the output: whether another block follows.
  virtual bool block_written() = 0;

  // What BlockEngine::load asks of the source.

  // Reads the next read into `slot`; false when the reads are done.
  virtual bool next_read(uint32_t slot) = 0;
  // Called once when next_read found no more reads.
  virtual void reads_ended() {}
  // Called for every read next_read gave, kept or not.
  virtual void read_loaded() {}
  // After a filtered read: whether the block stops loading there.
  virtual bool stop_after_filtered() { return false; }
  // The warning for a read too long for the query size, or nullptr when the
  // source keeps such reads.
  virtual const char* long_read_warning() const = 0;
  // Runs one worker per range and joins them.
  virtual void run_workers(std::vector<WorkerRange>& ranges) = 0;
  // The output of one worker's slot, in thread order, between the two calls
  // around the block.
  virtual void begin_output() {}
  virtual void write_output(ThreadSlot& slot) = 0;
  virtual void end_output() {}
};

class BlockEngine {
 public:
  // An engine over the read block, settings and worker slots of `run`.
  explicit BlockEngine(RunContext& run) : run_(run) {}

  // The block loop: block after block, the source's reads are loaded,
  // aligned and written in input order.
  void run(BlockSource& source);

  // Loads reads into the block until `limit` are kept or the source ends.
  // False when no read was kept; the block's size is then left as it was.
  bool load(BlockSource& source, uint32_t limit);
  // Readies the loaded block and the first `slots` worker slots for a pass
  // of the workers.
  void start(int slots);
  // Aligns the block with `block_cpu` workers over consecutive ranges. The
  // block's first read takes the index after the reads the first
  // `counted_slots` slots have done.
  void align(BlockSource& source, int32_t block_cpu, int counted_slots);
  // Logs each worker's log text and hands its output to the source, in
  // thread order; the slots' output texts are emptied.
  void write(BlockSource& source, int32_t block_cpu);

  // Reads of the last loaded block that joined a chain of identical reads.
  int32_t redundant() const { return redundant_; }
  void forget_redundant() { redundant_ = 0; }
  // Room for `reads` reads in the chain table.
  void reserve(std::size_t reads);
  // Forgets the chains of the block (the reads they point into are gone).
  void clear_chains() { sequence_slots_.clear(); }

 private:
  RunContext& run_;
  std::unordered_map<std::string_view, uint32_t> sequence_slots_;
  int32_t redundant_ = 0;
};

// The sums of an aligned block that a run logs after its own prefix.
struct BlockFigures {
  int64_t loaded = 0;           // reads done so far
  int32_t redundant = 0;        // reads of the block that joined a chain
  uint32_t reads = 1;           // distinct reads of the block (not 0)
  int64_t aligned = 0;          // aligned reads of the block
  double alignments = 0;        // alignments the block reported
  int64_t seed_saturation = 0;  // half the sum of the workers' seed-list percentages
  int64_t hits_saturated = 0;   // reads that filled the hit list
  double seconds = 0;           // time the block took
};
// The line: the shares of the block's reads aligned, with saturated seed
// lists and with full hit lists, and the alignments per aligned read; spliced
// runs show the count of aligned reads rather than their share.
std::string block_figures_text(const BlockFigures& figures, bool spliced);

}  // namespace vorn

/*
 * Drives a block of reads through loading, alignment and output, with the source supplying the
 * reads, the threads and the destination. The loop in run calls only the source's steps and write;
 * load, start and align are there for the source to call on the engine it is handed. They depend
 * on that order: load sets block_reads, start copies it to distinct_reads, and align splits that
 * count into ranges. All of them work on the read block and worker slots of the one run context.
 */
#include "vorn/driver/block_engine.hpp"

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/mapping_driver.hpp"
#include "vorn/index/read_loaders.hpp"

namespace vorn {

void BlockEngine::run(BlockSource& source) {
  while (source.next_block(*this)) {
    const int32_t workers = source.align_block(*this);
    source.block_aligned();
    write(source, workers);
    if (!source.block_written()) break;
  }
}

bool BlockEngine::load(BlockSource& source, uint32_t limit) {
  ReadBlock& rb = run_.read_block;
  const RunSettings& s = run_.run_settings;
  rb.read_count = 0;
  rb.distinct_reads = 0;
  rb.duplicate_links.clear();
  // The keys are string views, so the table is emptied before new reads take over the slots.
  sequence_slots_.clear();
  redundant_ = 0;
  while (rb.read_count < limit) {
    // The slot is claimed only by the increment at the end of the loop, so a filtered or overlong
    // read is overwritten by the next one and does not count towards the limit. A chained
    // duplicate does count.
    const uint32_t slot = rb.read_count;
    if (!source.next_read(slot)) {
      source.reads_ended();
      break;
    }
    source.read_loaded();
    if (rb.read_accepted == 0) {
      ++run_.run_statistics.filtered_reads;
      if (source.stop_after_filtered()) break;
      continue;
    }
    if (static_cast<int64_t>(rb.lengths[slot]) + 2 * s.gap_band > s.query_size) {
      const char* warning = source.long_read_warning();
      if (warning != nullptr) {
        log_text(warning);
        continue;
      }
    }
    if (link_identical_read(s, rb, sequence_slots_, slot, s.redundancy_check == 1)) ++redundant_;
    ++rb.read_count;
  }
  if (rb.read_count == 0) return false;
  rb.block_reads = rb.read_count;
  return true;
}

void BlockEngine::reserve(std::size_t reads) {
  run_.read_block.duplicate_links.reserve(reads);
  if (run_.run_settings.redundancy_check == 1) sequence_slots_.reserve(reads);
}

void BlockEngine::start(int slots) {
  ReadBlock& rb = run_.read_block;
  rb.read_count = 0;
  // load left distinct_reads at 0; taking it from block_reads lets the same loaded block be
  // started again for another pass.
  rb.distinct_reads = rb.block_reads;
  for (int t = 0; t < slots; ++t) clear_block_state(run_.thread_slots.slot[t]);
  rb.duplicate_handled.assign(rb.block_reads, 0);
}

void BlockEngine::align(BlockSource& source, int32_t block_cpu, int counted_slots) {
  ReadBlock& rb = run_.read_block;
  uint32_t first_index = 0;
  for (int t = 0; t < counted_slots; ++t)
    first_index += static_cast<uint32_t>(run_.thread_slots.slot[t].reads_done);
  // With 100 reads done and 50 in the block, the marks must reach 150 entries; they only grow, so
  // earlier marks survive.
  rb.first_read_index = first_index;
  // Run marks of a later reference part count on top of the first part's.
  if (rb.run_marks.size() < first_index + rb.distinct_reads)
    rb.run_marks.resize(first_index + rb.distinct_reads, 0);

  std::vector<WorkerRange> ranges(static_cast<std::size_t>(block_cpu));
  // The last range takes the remainder: 10 reads over 4 workers give [0,2), [2,4), [4,6) and
  // [6,10). With fewer reads than workers, per is 0 and the last worker gets them all. block_cpu
  // must not be 0.
  const int32_t per = static_cast<int32_t>(rb.distinct_reads) / block_cpu;
  for (int32_t t = 0; t < block_cpu; ++t) {
    ranges[static_cast<std::size_t>(t)] = WorkerRange{
        t, t * per, t + 1 == block_cpu ? static_cast<int32_t>(rb.distinct_reads) : (t + 1) * per};
  }
  source.run_workers(ranges);
}

void BlockEngine::write(BlockSource& source, int32_t block_cpu) {
  source.begin_output();
  for (int t = 0; t < block_cpu; ++t) {
    ThreadSlot& slot = run_.thread_slots.slot[t];
    if (!slot.log_text.empty()) log_text(slot.log_text);
    source.write_output(slot);
    slot.output_text.clear();
    slot.focus_check_text.clear();
    slot.focus_check_qual_text.clear();
  }
  source.end_output();
}

std::string block_figures_text(const BlockFigures& f, bool spliced) {
  const uint64_t reads = f.reads;
  const double ratio = f.aligned == 0 ? 0 : f.alignments / static_cast<double>(f.aligned);
  // Already a sum of percentages, so it is not scaled by 100 as the counts below are. The
  // divisions truncate: 3 full hit lists in 40 reads show as 7%.
  const unsigned seed_share =
      static_cast<unsigned>(static_cast<uint64_t>(f.seed_saturation) / reads);
  const unsigned hits_share =
      static_cast<unsigned>(static_cast<uint64_t>(f.hits_saturated) * 100 / reads);
  if (spliced) {
    return format_text("   %d   %5d   %d   %.2f   %d%c   %d%c   ( %.2f s )\n",
                       static_cast<int>(f.loaded), f.redundant, static_cast<int>(f.aligned), ratio,
                       seed_share, '%', hits_share, '%', f.seconds);
  }
  const unsigned aligned_share =
      static_cast<unsigned>(static_cast<uint64_t>(f.aligned) * 100 / reads);
  return format_text("   %d   %5d   %d%c   %.2f   %d%c   %d%c   ( %.2f s )\n",
                     static_cast<int>(f.loaded), f.redundant, aligned_share, '%', ratio, seed_share,
                     '%', hits_share, '%', f.seconds);
}

}  // namespace vorn

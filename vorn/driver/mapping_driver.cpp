/*
 * Runs one mapping call over one reference: it prepares the index, then feeds blocks of reads to
 * the block engine and writes and counts what the workers return. MappingRun is the engine's
 * BlockSource, so the engine calls back into it to load a block, align it and report on it. While
 * auto_tuning is 1 the same loop runs trials: a check block is aligned repeatedly, check_trial
 * changes one setting at a time, and end_trials puts the reads back to their start for the real
 * run. The reads, marks, thread slots and settings live in the RunContext and outlast the call,
 * and so does quality_search.
 */
#include "vorn/driver/mapping_driver.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/core/splice_statistics.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/align_worker.hpp"
#include "vorn/driver/block_engine.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/read_quality_report.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

namespace vorn {

namespace {

// The quality-check block search keeps its state for the whole run, so a
// later call of a multi-part reference reuses the chosen block.
struct QualityBlockSearch {
  // Sum of the reads' average qualities in the best block so far; it starts at 0, so the first
  // block with a positive sum wins.
  uint64_t best_quality_sum = 0;
  // File offsets where the best block begins. They point at the look-ahead character, as
  // look_ahead_offset gives them, and restart_trial seeks to both.
  int64_t best_reads_offset = 0;
  int64_t best_qual_offset = 0;
  uint64_t improvements = 0;
  // Counts the blocks that were no better, over the whole search: an improvement does not set it
  // back to 0.
  uint64_t non_improving = 0;
  bool done = false;
};
QualityBlockSearch quality_search;

// Offset of the look-ahead character of a file, from which a reader seeks
// back and reads that character again.
int64_t look_ahead_offset(std::FILE* file) {
  // With no file the offset is 0, so the callers need no test for a missing quality file.
  if (file == nullptr) return 0;
  const long position = std::ftell(file);
  // The look-ahead character is already consumed, so the position is one past it: ftell 501 gives
  // 500. Position 0, position 1 and a failed ftell (-1) all give the start of the file.
  return position <= 1 ? 0 : position - 1;
}

// Expects an offset made by look_ahead_offset. The character is read again after the seek, so that
// look_ahead and the file position agree as they did when the offset was taken.
void seek_look_ahead(const IndexContext& context, std::FILE* file, int64_t offset,
                     int32_t& look_ahead) {
  if (file == nullptr) return;
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  look_ahead = read_look_ahead(context, file);
  if (look_ahead == EOF) look_ahead = -1;
}

// Bisulfite runs always take the bisulfite search, -focus or not: the
// focused search has no converted strand searches.
void run_worker(const CoreContext& context, const WorkerRange& range) {
  if (context.run_settings.focus == 1 && context.run_settings.bisulfite == 0) {
    align_worker_focus(context, range);
  } else {
    align_worker(context, range);
  }
}

// A worker thread's range and what it raised: no exception leaves the
// thread, the driver throws it again once every worker has been joined.
struct WorkerThread {
  // The pointers are borrowed from run_workers and must stay valid until the join. Only the worker
  // writes `raised`, and the driver reads it after the join, so it needs no lock.
  const CoreContext* context = nullptr;
  const WorkerRange* range = nullptr;
  std::exception_ptr raised;
};

void* worker_entry(void* argument) {
  WorkerThread& thread = *static_cast<WorkerThread*>(argument);
  try {
    run_worker(*thread.context, *thread.range);
  } catch (...) {
    // An exception that left a thread's start routine would terminate the whole process, so it is
    // stored for the joining thread instead.
    thread.raised = std::current_exception();
  }
  return nullptr;
}

// Starts one worker per range and joins them in range order. A thread that
// cannot be started ends the run once the started ones have been joined; a
// failure a worker raised is thrown again here, the first range's first.
void run_workers(const CoreContext& context, std::vector<WorkerRange>& ranges) {
  // A single range runs on the calling thread. No thread is created, and an exception goes
  // straight to the caller.
  if (ranges.size() == 1) {
    run_worker(context, ranges[0]);
    return;
  }
  // Both vectors get their full size before the first thread starts, because each thread holds a
  // pointer to its element and growth would move the elements.
  std::vector<pthread_t> handles(ranges.size());
  std::vector<WorkerThread> threads(ranges.size());
  std::size_t started = 0;
  int error = 0;
  for (; started < ranges.size(); ++started) {
    threads[started].context = &context;
    threads[started].range = &ranges[started];
    error = pthread_create(&handles[started], nullptr, worker_entry, &threads[started]);
    // `started` now holds the number of running threads, which is also the index of the one that
    // failed: the join below and the error message both use it.
    if (error != 0) break;
  }
  // The join comes before any throw or fatal: the workers still use `threads` and `ranges`, which
  // must not go away under them.
  for (std::size_t t = 0; t < started; ++t) pthread_join(handles[t], nullptr);
  if (error != 0)
    fatal("error: can't start worker thread %d (%s) !\n", static_cast<int>(started),
          std::strerror(error));
  // Range order decides which failure is reported when several workers raised one; the others are
  // dropped.
  for (const WorkerThread& thread : threads)
    if (thread.raised) std::rethrow_exception(thread.raised);
}

void write_results(const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), output_streams.output_stream);
}

// A null file is accepted and ignored, so callers can pass an optional output without testing it.
void write_to(std::FILE* file, const std::string& text) {
  if (file == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), file);
}

void print_field_legend(const RunSettings& run_settings) {
  // The same test on spliced_mode picks the form of block_figures_text in block_written, so the
  // legend and the figures line have to change together.
  const bool learning = run_settings.spliced_mode == 1;
  std::string text =
      "Meaning of the fields for each block of loaded sequences:\n\n(1)  Status of analysis\n"
      "(2)  Estimated seconds to end / Global estimated second\n";
  if (learning) {
    text +=
        "(3) Running threads\n(4) Number of loaded Reads\n(5) Number of redundant reads\n"
        "(6) Number of selected reads\n(7) Ratio of (Alignments / Reads aligned)\n"
        "(8) Percentage of seed words that saturates the seed words buffer\n"
        "(9) Percentage of reads that saturates the Best Hits buffer\n(10) Execution time\n\n";
  } else {
    text +=
        "(3)  Running threads\n(4)  Number of loaded Reads\n(5)  Number of redundant reads\n"
        "(6)  Percentage of aligned reads\n(7)  Ratio of (Alignments / Reads aligned)\n"
        "(8)  Percentage of seed words that saturates the seed words buffer\n"
        "(9)  Percentage of reads that saturates the Best Hits buffer\n(10) Execution time\n\n";
  }
  log_text(text);
}

// The qualities of a colour read's record become those of the decoded
// bases: base k between colours k - 1 and k takes their mean, the first and
// the last base the quality of their one colour.
void colour_qualities_to_bases(ReadBlock& rb, uint32_t slot) {
  // A read of n colours has n + 1 bases. Colours 20, 30, 10 become bases 20, 25, 20, 10: the ends
  // are copied, and each inner base takes the whole-number mean of its two neighbours.
  const uint32_t n = rb.lengths[slot];
  std::vector<char>& record = rb.quality_records[slot];
  // The record needs room for n + 1 cells. An empty read or a shorter record is left as it is.
  if (n == 0 || record.size() < (static_cast<std::size_t>(n) + 1) * kQualityCellSize) return;
  std::vector<int8_t> colours(n);
  for (uint32_t k = 0; k < n; ++k)
    colours[k] = static_cast<int8_t>(std::atoi(quality_cell(record, k)));
  std::vector<int8_t> bases(static_cast<std::size_t>(n) + 1);
  bases[0] = colours[0];
  for (uint32_t k = 1; k < n; ++k)
    bases[k] = static_cast<int8_t>((colours[k - 1] + colours[k]) / 2);
  // With a single colour the first base takes its quality and the second gets 0.
  bases[n] = n == 1 ? 0 : colours[n - 1];
  std::vector<char> converted = quality_record_cells(bases.data(), bases.size());
  // The record only grows here. When it is longer than the converted cells, the bytes after them
  // stay as they were.
  if (converted.size() > record.size()) record.resize(converted.size(), 0);
  std::copy(converted.begin(), converted.end(), record.begin());
}

// `restart` means restart_trial has already reset the block and the totals. `end_trials` is only a
// request: block_written then calls the method of that name.
enum class AfterBlock { next_block, restart, end_trials };

// A 128-bit digest of byte strings, each taken with its length.
class Digest {
 public:
  void add(const void* data, std::size_t size) {
    // The length goes in first, so that "ab" then "c" and "a" then "bc" give different digests.
    // Eleven bytes add three words: the length 11, one full word, and a tail with the last 3 bytes
    // padded by zeros.
    add_word(size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      // Copied rather than read through a cast pointer, since the bytes may not be aligned for a
      // 64-bit load.
      std::memcpy(&word, bytes + i, 8);
      add_word(word);
    }
    uint64_t tail = 0;
    // The test also keeps memcpy from being called for an empty vector, whose data pointer may be
    // null.
    if (size > i) std::memcpy(&tail, bytes + i, size - i);
    add_word(tail);
  }
  void add(const std::string& text) { add(text.data(), text.size()); }
  template <class T>
  void add(const std::vector<T>& values) {
    // Takes the raw bytes of the elements, so T must be a plain type without padding or pointers;
    // otherwise equal values could give different digests.
    add(values.data(), values.size() * sizeof(T));
  }
  void add_word(uint64_t word) {
    // Each word changes both halves, and the result depends on the order of the words. The
    // arithmetic is unsigned and wraps by design.
    first_ = (std::rotl(first_ ^ word, 29) + second_) * 0x9E3779B97F4A7C15ull;
    second_ = (second_ + word) * 0xC2B2AE3D27D4EB4Full;
    second_ ^= second_ >> 31;
  }
  bool operator==(const Digest&) const = default;

 private:
  uint64_t first_ = 0x243F6A8885A308D3ull;
  uint64_t second_ = 0x13198A2E03707344ull;
};

// What an aligned trial leaves for the checks after it: the run marks and
// the per-thread counters and log texts. Aligning a block is deterministic,
// so a later trial whose loaded block and alignment settings are the same
// (the thresholds of the trimming search often keep or cut every read alike)
// takes these instead of aligning the block again.
struct TrialOutcome {
  // The digest trial_key gave before the block was aligned, since aligning changes the marks and
  // counters that go into it.
  Digest key;
  int32_t block_cpu = 1;
  uint32_t first_read_index = 0;
  std::vector<uint8_t> run_marks;
  // One entry for each allocated slot, in slot order. The counters are the values after the trial,
  // not what the trial added.
  struct Slot {
    int32_t reported_count = 0;
    int32_t reads_done = 0;
    int32_t aligned_reads = 0;
    double aligned_bases = 0;
    int64_t seed_saturation = 0;
    int32_t hits_saturated_reads = 0;
    std::string log_text;
  };
  std::vector<Slot> slots;
};

// One call of the driver: the reads file feeds the block engine.
class MappingRun : private BlockSource {
 public:
  // Keeps a reference to the context, which must outlive this object.
  explicit MappingRun(RunContext& run) : run_(run) {}
  int run();

 private:
  bool next_block(BlockEngine& engine) override;
  int32_t align_block(BlockEngine& engine) override;
  void block_aligned() override;
  bool block_written() override;
  // loader_ is null until load_block sets it, so this may be called only while a block is being
  // loaded.
  bool next_read(uint32_t slot) override { return loader_(run_.index_context(), slot); }
  void reads_ended() override;
  // Adds up the figure by which search_quality_block compares blocks; load_block sets it back to 0
  // before each block read from file.
  void read_loaded() override { block_quality_sum_ += rb_.read_avg_quality; }
  // True during trials once the filtered reads reach five blocks: with a check block of 1000
  // reads, at 5000 filtered ones. It bounds a trial whose trimming rejects nearly every read.
  bool stop_after_filtered() override {
    return run_.run_state.auto_tuning == 1 &&
           run_.run_statistics.filtered_reads >= 5 * s_.block_size;
  }
  const char* long_read_warning() const override;
  void run_workers(std::vector<WorkerRange>& ranges) override;
  void write_output(ThreadSlot& slot) override;
  void allocate_slots();
  void release_slots();
  bool load_block();
  void prepare_block();
  void write_temporary_files();
  void align_block();
  bool trial_outcome_reusable() const;
  Digest trial_key() const;
  void align_trial_block();
  AfterBlock check_trial();
  AfterBlock search_quality_block();
  AfterBlock local_margin_trial(uint64_t aligned, uint64_t unaligned);
  AfterBlock trimming_trial(uint64_t aligned, uint64_t unaligned);
  void restart_trial(bool seek);
  void end_trials();
  void empty_block();
  void restore_run_marks();

  // Must stay the first member: s_, rb_ and engine_ are initialised from it, and members are
  // initialised in the order of declaration.
  RunContext& run_;
  RunSettings& s_ = run_.run_settings;
  std::vector<uint8_t> run_marks_;  // the marks of the run when the call began
  ReadBlock& rb_ = run_.read_block;
  // Number of thread slots allocated for this call; every loop over the slots stays below it.
  int slots_ = 1;
  double loading_time_ = 0;
  double aligning_time_ = 0;
  double running_time_ = 0;
  double estimate_ = 0;
  double block_time_ = 0;
  uint64_t block_quality_sum_ = 0;
  // Where the loaded block began in the reads file; it goes into quality_search if the block turns
  // out to be the best.
  int64_t block_reads_offset_ = 0;
  int64_t block_qual_offset_ = 0;
  // Threads that aligned the latest block, from 1 to slots_. Only the slots below it hold that
  // block's saturation counts and aligned bases.
  int32_t block_cpu_ = 1;
  int64_t hits_buffer_count_ = 0;
  int64_t seed_saturation_sum_ = 0;
  // Whether the colour qualities of the loaded block are base qualities
  // already: a block held in memory is aligned again by every trial.
  bool qualities_converted_ = false;
  BlockEngine engine_{run_};
  ReadLoader loader_ = nullptr;

  // Auto-setting trials.
  int32_t saved_block_size_ = 0;
  // Score of an earlier trial, with 0 for none yet. The local search stores a percentage here and
  // the trimming search aligned bases per read, so it has to be 0 when one hands over to the
  // other.
  double previous_score_ = 0;
  double best_local_percentage_ = 0;
  int32_t best_int_limit_ = 0;
  int32_t best_ext_limit_ = 0;
  double best_trim_score_ = 0;
  int32_t best_trim_window_ = 2;
  int32_t best_trim_quality_ = 10;
  // Change of the trimming quality from trial to trial: 5 in the coarse climb, then -1 and 1 in
  // the fine search around its top.
  int32_t step_ = 5;
  // 0 in the coarse climb, 1 while the fine search goes down, 2 while it goes up.
  int32_t phase_ = 0;
  std::vector<TrialOutcome> trial_outcomes_;
};

void MappingRun::allocate_slots() {
  // A cpu setting below 1 still gives one slot, and one above kMaxThreads is cut to that limit.
  slots_ = std::clamp(s_.cpu, 1, kMaxThreads);
  const std::size_t entries = run_.reference_database.offsets.size();
  for (int t = 0; t < slots_; ++t) {
    allocate_thread_slot(run_.core_context(), t, entries);
    run_.thread_slots.slot[t].reference_end_bound = run_.reference_database.total_length + 100;
    run_.thread_slots.slot[t].reported_count = 0;
  }
}

void MappingRun::release_slots() {
  for (int t = 0; t < slots_; ++t) {
    ThreadSlot& slot = run_.thread_slots.slot[t];
    // Both totals are copied out before release_thread_slot and put back after it.
    const int32_t reported = slot.reported_count;
    const int32_t unchanged = slot.unchanged_reads;
    release_thread_slot(slot);
    // The run paths read these totals after the last call.
    slot.reported_count = reported;
    slot.unchanged_reads = unchanged;
  }
}

// The marks the trials of a later call leave are not the run's: that call
// starts again from the marks the earlier calls left.
void MappingRun::restore_run_marks() {
  // In the first call the marks are emptied, and prepare_block adds zeros for the block again. In
  // a later call they already have their entries, so the snapshot from the start of the call is
  // put back.
  if (run_.run_state.first_call_done == 0) {
    rb_.run_marks.clear();
  } else {
    rb_.run_marks = run_marks_;
  }
}

void MappingRun::empty_block() {
  restore_run_marks();
  // A block held in memory keeps its reads and duplicate chains, because the next trial aligns the
  // same block; only the marks are reset.
  if (rb_.reads_in_memory == 1) return;
  rb_.duplicate_links.clear();
  rb_.sequence_index.clear();
  rb_.duplicate_handled.clear();
  engine_.clear_chains();
  clear_read_slots(rb_);
}

// Loads the next block; false when the reads are done.
bool MappingRun::load_block() {
  if (rb_.reads_in_memory == 1) {
    // The block held in memory is aligned again from the reads as loaded.
    for (uint32_t i = 0; i < rb_.block_reads; ++i) {
      // A nonzero flag marks a read that is stored turned round. Turning it again restores the
      // loaded text and clears the flag; colours and double-encoded reads are reversed without
      // being complemented.
      if (rb_.read_flags[i] == 0) continue;
      char* bases = rb_.sequences[i].data();
      std::reverse(bases, bases + rb_.lengths[i]);
      if (s_.colour_input == 0 && s_.double_encoded == 0)
        for (uint32_t k = 0; k < rb_.lengths[i]; ++k)
          bases[k] = static_cast<char>(run_.code_tables.complement[static_cast<uint8_t>(bases[k])]);
      rb_.read_flags[i] = 0;
    }
    return rb_.block_reads > 0;
  }
  loader_ = read_loader_for_run(s_);
  qualities_converted_ = false;
  // The look-ahead character has been read already, so position 1 still counts as the start of the
  // file.
  rb_.at_file_start = rb_.reads_file != nullptr && std::ftell(rb_.reads_file) <= 1 ? 1 : 0;
  timer_b(0);
  block_quality_sum_ = 0;
  // Both offsets have to be taken before the engine reads on, since they mark the start of this
  // block.
  block_reads_offset_ = look_ahead_offset(rb_.reads_file);
  block_qual_offset_ = look_ahead_offset(rb_.qual_file);
  // Room for a whole block up front (a very large block grows as it loads),
  // so that the per-slot lists and the sequence table do not regrow read by read.
  const std::size_t expected = static_cast<std::size_t>(std::clamp(s_.block_size, 1, 1 << 20));
  reserve_read_slots(rb_, expected);
  engine_.reserve(expected);
  if (!engine_.load(*this, static_cast<uint32_t>(std::max(s_.block_size, 1)))) return false;
  timer_b(1);
  loading_time_ += run_progress.clock_b_elapsed;
  // Starts the clock again for the aligning time, which block_aligned reads.
  timer_b(0);
  // The block began at the start of the file and reached its end, so it holds the whole input.
  // From here on load_block works from memory and the files are not sought or read again.
  if (rb_.at_file_start == 1 && rb_.last_char == 0) rb_.reads_in_memory = 1;
  return true;
}

void MappingRun::reads_ended() {
  if (run_.run_state.auto_tuning == 1) {
    // The search ends at the next comparison. The last read's average
    // is already in the sum, so it is not added a second time.
    quality_search.non_improving = 20;
    // With non_improving past 19 and the best sum equal to this block's, search_quality_block
    // takes its last branch, which ends the search. The 1 makes its message show block 0.
    quality_search.improvements = 1;
    quality_search.best_quality_sum = block_quality_sum_;
  }
}

const char* MappingRun::long_read_warning() const {
  // The two texts differ only in the case of their first letter.
  return rb_.qual_file == nullptr && s_.fastq_input == 0 && s_.colour_space == 0
             ? "Warning: Skipping sequence ... Increase max_query_size parameter !!!\n"
             : "warning: Skipping sequence ... Increase max_query_size parameter !!!\n";
}

void MappingRun::run_workers(std::vector<WorkerRange>& ranges) {
  // The qualified name is needed: inside the class the member run_workers hides the free function.
  vorn::run_workers(run_.core_context(), ranges);
}

void MappingRun::write_output(ThreadSlot& slot) {
  // A trial's alignments are dropped, because the same reads are aligned and written again once
  // the tuning is over.
  if (run_.run_state.auto_tuning == 0) write_results(slot.output_text);
  if (s_.focus_check == 1) {
    write_to(s_.focus_check_file, slot.focus_check_text);
    if (s_.colour_space == 1 && s_.fastq_input == 0)
      write_to(s_.focus_check_qual_file, slot.focus_check_qual_text);
  }
}

bool temporary_files_for_block(const RunContext& run) {
  // Trials write none, as the files are opened for appending and the reads of a check block would
  // land in them twice.
  return temporary_read_files_wanted(run.run_settings) && run.run_state.auto_tuning == 0;
}

void MappingRun::write_temporary_files() {
  const bool qualities = s_.has_qualities == 1;
  struct Target {
    const char* ending;
    std::FILE* file;
  };
  // The order is fixed: the writes below use index 0 for names, 1 for sequences and 2 for
  // qualities. Without qualities the third file is not opened.
  Target targets[] = {{kTemporaryNameEnding, nullptr},
                      {kTemporarySequenceEnding, nullptr},
                      {kTemporaryQualitiesEnding, nullptr}};
  const int count = qualities ? 3 : 2;
  for (int k = 0; k < count; ++k) {
    const std::string name = temporary_read_file_name(run_.index_context(), targets[k].ending);
    // A failed run removes them with its other files (the first block
    // creates them), and so does SIGINT, SIGTERM or SIGHUP: a file of this
    // run's name that this run did not make is left alone.
    struct stat there {};
    // Has to be asked before the open, which creates the file. lstat does not follow links, so
    // even a link to nowhere counts as already there.
    const bool made_here = ::lstat(name.c_str(), &there) != 0;
    targets[k].file = fileguard::open_output_file(name, "ab");
    if (targets[k].file == nullptr) fatal("can't open file %s!\n", name.c_str());
    if (made_here) fileguard::note_temporary_file(name);
  }
  for (uint32_t i = 0; i < rb_.block_reads; ++i) {
    if (qualities) {
      std::fprintf(targets[0].file, "%s\n", rb_.name_texts[i].c_str());
      std::fprintf(targets[1].file, "%s\n", rb_.sequence_texts[i].c_str());
      std::fprintf(targets[2].file, "%s\n", rb_.quality_texts[i].c_str());
    } else {
      std::fprintf(targets[0].file, "%s\n", rb_.names[i].c_str());
      // The stored length bounds the write; the sequence buffer may be longer than the read.
      std::fwrite(rb_.sequences[i].data(), 1, rb_.lengths[i], targets[1].file);
      std::fputc('\n', targets[1].file);
    }
  }
  for (int k = 0; k < count; ++k) {
    // Output is buffered, so a full disk may show up only when fclose flushes the rest; both
    // results have to be checked.
    if (std::ferror(targets[k].file) != 0 || std::fclose(targets[k].file) != 0)
      fatal("error: can't write temporary read file %s !\n",
            temporary_read_file_name(run_.index_context(), targets[k].ending).c_str());
  }
}

void MappingRun::prepare_block() {
  engine_.start(slots_);
  if (run_.run_state.first_call_done == 0) {
    // Adds one zero mark for each read of the block. Later calls go through the same reads and add
    // their hits to the existing marks, so nothing grows then.
    rb_.run_marks.resize(rb_.run_marks.size() + rb_.block_reads, 0);
    if (temporary_files_for_block(run_)) write_temporary_files();
    // Converting a record a second time would average values that are already averages, so a block
    // aligned by several trials is converted once.
    if (s_.cs_out == 1 && s_.colour_space == 1 && s_.has_qualities == 1 && !qualities_converted_)
      for (uint32_t i = 0; i < rb_.block_reads; ++i) colour_qualities_to_bases(rb_, i);
    qualities_converted_ = true;
  }
}

void MappingRun::align_block() {
  RunState& state = run_.run_state;
  state.max_threads_used = std::max(state.max_threads_used, s_.cpu);
  // No more threads than distinct reads, but at least one: 8 threads for 3 distinct reads give 3,
  // and for 0 reads give 1.
  block_cpu_ = std::min<int64_t>(s_.cpu, rb_.distinct_reads) > 0
                   ? static_cast<int32_t>(std::min<int64_t>(s_.cpu, rb_.distinct_reads))
                   : 1;
  block_cpu_ = std::min(block_cpu_, slots_);
  // The last argument covers the slots that earlier blocks used too, not only those of this block.
  engine_.align(*this, block_cpu_, std::min(state.max_threads_used, slots_));
}

// Trials of plain runs only: spliced, focused and cleaning runs and the
// focus-check file have worker output beyond the counters kept.
bool MappingRun::trial_outcome_reusable() const {
  return s_.spliced_mode == 0 && s_.focus == 0 && s_.focus_check == 0 && s_.cleaning == 0;
}

// The loaded block, the settings the trials change other than the trimming
// (which acts through the block) and the counters the workers add to.
Digest MappingRun::trial_key() const {
  Digest key;
  key.add_word(static_cast<uint64_t>(s_.max_seed_hits));
  key.add_word(static_cast<uint64_t>(s_.max_best_hits));
  key.add_word(static_cast<uint64_t>(s_.int_limit));
  key.add_word(static_cast<uint64_t>(s_.ext_limit));
  key.add_word(static_cast<uint64_t>(s_.local_limits_given));
  key.add_word(rb_.block_reads);
  key.add_word(rb_.distinct_reads);
  key.add_word(rb_.first_read_index);
  // This and the slots' counters belong to the key because a reused outcome overwrites the
  // counters with kept totals, which are right only if the trial began from the same values.
  key.add_word(static_cast<uint64_t>(run_.run_state.max_threads_used));
  key.add(rb_.run_marks);
  for (int t = 0; t < slots_; ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    key.add_word(static_cast<uint64_t>(slot.reads_done));
    key.add_word(static_cast<uint64_t>(slot.reported_count));
    key.add_word(static_cast<uint64_t>(slot.aligned_reads));
  }
  for (uint32_t i = 0; i < rb_.block_reads; ++i) {
    // The lists may be shorter than the block. A missing entry adds a word of all ones, which
    // keeps it apart from an entry that is present but empty.
    auto add_slot = [&](const auto& list) {
      if (i < list.size())
        key.add(list[i]);
      else
        key.add_word(~uint64_t{0});
    };
    add_slot(rb_.sequences);
    add_slot(rb_.converted_sequences);
    add_slot(rb_.names);
    add_slot(rb_.quality_records);
    add_slot(rb_.name_texts);
    add_slot(rb_.sequence_texts);
    add_slot(rb_.quality_texts);
    key.add_word(i < rb_.lengths.size() ? rb_.lengths[i] : ~uint64_t{0});
    key.add_word(i < rb_.read_flags.size() ? rb_.read_flags[i] : ~uint64_t{0});
    key.add_word(i < rb_.duplicate_links.size() ? rb_.duplicate_links[i] : ~uint64_t{0});
  }
  return key;
}

void MappingRun::align_trial_block() {
  if (!trial_outcome_reusable()) {
    align_block();
    return;
  }
  // Taken before aligning, which changes the marks, the counters and possibly the direction of the
  // stored reads.
  const Digest key = trial_key();
  for (const TrialOutcome& outcome : trial_outcomes_) {
    // Equal digests are taken as equal inputs; the inputs themselves are not kept.
    if (!(outcome.key == key)) continue;
    // align_block makes the same update; the outcome does not hold this value, so it is repeated
    // here.
    run_.run_state.max_threads_used = std::max(run_.run_state.max_threads_used, s_.cpu);
    // Set before the loop, which uses it to tell the slots this block used from the idle ones.
    block_cpu_ = outcome.block_cpu;
    rb_.first_read_index = outcome.first_read_index;
    rb_.run_marks = outcome.run_marks;
    for (int t = 0; t < slots_; ++t) {
      ThreadSlot& slot = run_.thread_slots.slot[t];
      const TrialOutcome::Slot& kept = outcome.slots[static_cast<std::size_t>(t)];
      slot.reported_count = kept.reported_count;
      slot.reads_done = kept.reads_done;
      slot.aligned_reads = kept.aligned_reads;
      // The figures below describe one block, and block_written reads them only for the slots
      // below block_cpu_. The three above are running totals, which every slot needs.
      if (t >= block_cpu_) continue;
      slot.aligned_bases = kept.aligned_bases;
      slot.seed_saturation = kept.seed_saturation;
      slot.hits_saturated_reads = kept.hits_saturated_reads;
      slot.log_text = kept.log_text;
    }
    return;
  }
  align_block();
  TrialOutcome outcome;
  outcome.key = key;
  outcome.block_cpu = block_cpu_;
  outcome.first_read_index = rb_.first_read_index;
  outcome.run_marks = rb_.run_marks;
  for (int t = 0; t < slots_; ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    outcome.slots.push_back(TrialOutcome::Slot{
        slot.reported_count, slot.reads_done, slot.aligned_reads, slot.aligned_bases,
        slot.seed_saturation, slot.hits_saturated_reads, slot.log_text});
  }
  trial_outcomes_.push_back(std::move(outcome));
}

int MappingRun::run() {
  allocate_slots();
  run_.run_state.seed_last_offset =
      seed_last_offset(run_.code_tables, static_cast<int>(s_.seed_weight));
  timer_b(0);
  // In other database modes the index in the context is used as it stands. Where the reads are
  // colours, the reference has to be converted before the index is built from it.
  if (s_.database_mode == 0) {
    const bool combinations = s_.max_combinations >= 2;
    if (s_.colour_input == 1) {
      log_text("Creating color space ...\n\n");
      if (combinations)
        reference_to_colour_combinations(run_.index_context());
      else
        reference_to_colour(run_.index_context());
    }
    log_text("Ref. sequences analysis ...\n");
    if (combinations)
      build_index_combinations(run_.index_context());
    else
      build_index(run_.index_context());
  }
  timer_b(1);
  // Set a second time because the total length may have changed since allocate_slots, when the
  // index was not built yet.
  for (int t = 0; t < slots_; ++t)
    run_.thread_slots.slot[t].reference_end_bound = run_.reference_database.total_length + 100;
  // The SAM program line has to be written before the first alignment.
  if (s_.output_mode == 2 && s_.cleaning == 0) {
    std::fprintf(output_streams.output_stream, "@PG\tID:VORN\tVN:%s\tCL:\"%s\"\n",
                 Constants::program_version, s_.command_line.c_str());
  }
  run_.run_statistics.filtered_reads = 0;
  // The run marks of the reads outlive the call: a later part of the
  // reference adds its hits to them.
  run_marks_ = rb_.run_marks;
  if (rb_.reads_in_memory == 0) clear_read_slots(rb_);
  rb_.run_marks = run_marks_;
  loading_time_ = aligning_time_ = 0;

  // Auto-setting start.
  if (s_.trim_enabled == 1 && s_.has_qualities == 1 && s_.trim_auto == 1) {
    run_.run_state.auto_tuning = 1;
    s_.trim_window = 2;
    s_.trim_quality = 10;
    log_text("\nQuality checking ...\n\n");
    // The real size is kept for end_trials, while the trials load only blocks of check_block
    // reads.
    saved_block_size_ = s_.block_size;
    s_.block_size = s_.check_block;
  }
  // Unless both buffer sizes were given, trials look for them. With trim_auto at 1 the block size
  // is not saved here: after the branch above, a second save would store check_block as if it were
  // the real size.
  if (!(s_.max_seed_hits_given == 1 && s_.max_best_hits_given == 1)) {
    if (s_.trim_auto == 0) {
      saved_block_size_ = s_.block_size;
      s_.block_size = s_.check_block;
    }
    run_.run_state.auto_tuning = 1;
  }
  // When trials run, the legend is printed by end_trials instead, just before the first real
  // block.
  if (run_.run_state.auto_tuning == 0) print_field_legend(s_);

  timer_a(0);
  // The whole loop over the blocks runs inside this call, through the overrides of this class.
  engine_.run(*this);

  log_printf("\nLoading Reads Time:\t%.2f s\nAligning Time:\t\t%.2f s\n\n", loading_time_,
             aligning_time_);
  if (s_.spliced_mode > 0) write_splice_statistics(s_, run_.splice_tables);
  release_slots();
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  for (auto& record : rb_.quality_records) std::vector<char>().swap(record);
  if (rb_.reads_in_memory == 0) rb_.quality_records.clear();
  run_.run_state.first_call_done = 1;
  return 0;
}

// The next block to align: a trial without reads ends the trials, and the
// search for the quality-check block loads blocks without aligning them.
bool MappingRun::next_block(BlockEngine&) {
  while (true) {
    if (!load_block()) {
      if (run_.run_state.auto_tuning == 1) {
        // A trial without reads has nothing to tune on.
        end_trials();
        continue;
      }
      return false;
    }
    // The loop goes on until the search is done. The last restart seeks to the best block, which
    // the next pass loads and hands over to be aligned.
    if (run_.run_state.auto_tuning == 1 && s_.has_qualities == 1 && !quality_search.done) {
      if (search_quality_block() == AfterBlock::restart) continue;
    }
    return true;
  }
}

int32_t MappingRun::align_block(BlockEngine&) {
  prepare_block();
  if (run_.run_state.auto_tuning == 1)
    align_trial_block();
  else
    align_block();
  return block_cpu_;
}

// The progress line goes before the workers' output.
void MappingRun::block_aligned() {
  timer_a(1);
  const double file_position =
      rb_.reads_file != nullptr ? static_cast<double>(std::ftell(rb_.reads_file)) : 0;
  // A look-ahead of 0 means the input is at its end; the percentage is then 0, which selects the
  // "done" line below instead of a division.
  run_progress.percent_done =
      rb_.last_char == 0 ? 0 : file_position / run_progress.input_size * 100.0;
  if (run_progress.percent_done != 0) {
    running_time_ += run_progress.clock_a_elapsed;
    // Time so far scaled to the whole input: 30 seconds at 25 percent give an estimate of 120, of
    // which 90 remain.
    estimate_ = running_time_ * 100.0 / run_progress.percent_done;
    if (run_.run_state.auto_tuning == 0)
      log_text(gui_mapping_progress_line(static_cast<int>(run_progress.percent_done),
                                         estimate_ - running_time_, estimate_));
  } else if (run_.run_state.auto_tuning == 0) {
    log_text(gui_mapping_done_line(estimate_));
  }
  timer_a(0);
  timer_b(1);
  // Seconds since the clock was last started, either after the block was loaded or, for a block
  // held in memory, by the previous block_written.
  block_time_ = run_progress.clock_b_elapsed;
}

// The block's figures, then the trials' checks; false when the run's reads
// are done.
bool MappingRun::block_written() {
  hits_buffer_count_ = 0;
  seed_saturation_sum_ = 0;
  // The saturation counts belong to this block, so only its own slots are read. The totals in the
  // next loop also take slots that only earlier blocks used: if one block ran on 8 threads and
  // this one on 3, all 8 still hold counts.
  for (int t = 0; t < block_cpu_; ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    hits_buffer_count_ += slot.hits_saturated_reads;
    seed_saturation_sum_ += static_cast<int32_t>(slot.seed_saturation);
  }
  seed_saturation_sum_ /= 2;
  int64_t aligned = 0, loaded = 0, reported = 0;
  for (int t = 0; t < std::min(run_.run_state.max_threads_used, slots_); ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    aligned += slot.aligned_reads;
    loaded += slot.reads_done;
    reported += slot.reported_count;
  }
  // weight_total holds the alignments reported up to the previous block, so the difference is this
  // block's share: 1500 before and 2100 now give 600.
  const double weight_before = run_.run_statistics.weight_total;
  run_.run_statistics.weight_total = static_cast<double>(reported);
  const double alignments = run_.run_statistics.weight_total - weight_before;
  if (rb_.distinct_reads > 0 && run_.run_state.auto_tuning == 0) {
    BlockFigures figures;
    figures.loaded = loaded;
    figures.redundant = engine_.redundant();
    figures.reads = rb_.distinct_reads;
    figures.aligned = aligned;
    figures.alignments = alignments;
    figures.seed_saturation = seed_saturation_sum_;
    figures.hits_saturated = hits_buffer_count_;
    figures.seconds = block_time_;
    log_text(format_text("%d", s_.cpu) + block_figures_text(figures, s_.spliced_mode == 1));
  }
  reopen_log();
  end_run_on_failed_writes();
  aligning_time_ += block_time_;
  timer_b(0);
  if (run_.run_state.auto_tuning == 0) {
    // Marks the settings as settled, so that a later call of the same run starts no trials for the
    // buffer sizes or the local limits.
    s_.max_seed_hits_given = 1;
    s_.max_best_hits_given = 1;
    s_.local_limits_given = 1;
    // Goes on while the file has more reads. A block held in memory is the whole input, so one
    // real pass over it is enough.
    return rb_.last_char != 0 && rb_.reads_in_memory == 0;
  }
  if (check_trial() == AfterBlock::end_trials) end_trials();
  // True after a trial in either case: a restart needs another block, and after the last trial the
  // real run is still to come.
  return true;
}

// Compares the block with the best one so far; the block is not aligned.
AfterBlock MappingRun::search_quality_block() {
  QualityBlockSearch& q = quality_search;
  // Used only in the messages, where 1 avoids dividing by zero. The comparison takes the sums, so
  // a block with fewer reads has to make up for them in quality.
  const double distinct = rb_.read_count == 0 ? 1.0 : static_cast<double>(rb_.read_count);
  if (block_quality_sum_ > q.best_quality_sum) {
    q.best_quality_sum = block_quality_sum_;
    q.best_reads_offset = block_reads_offset_;
    q.best_qual_offset = block_qual_offset_;
    if (rb_.read_count > 0)
      std::fprintf(
          stderr, "* Searching best block for quality checking: Av.q.:%.2f Block:%d -CHANGED-\n",
          static_cast<double>(block_quality_sum_) / distinct, static_cast<int>(q.improvements));
    ++q.improvements;
  } else if (q.non_improving <= 19) {
    if (rb_.read_count > 0)
      std::fprintf(stderr, "* Searching best block for quality checking: Av.q.:%.2f\n",
                   static_cast<double>(block_quality_sum_) / distinct);
    ++q.non_improving;
  } else {
    if (rb_.read_count > 0)
      std::fprintf(stderr, "* Selected block: Av.q.:%.2f Block:%d\n\n",
                   static_cast<double>(q.best_quality_sum) / distinct,
                   static_cast<int>(q.improvements) - 1);
    q.done = true;
  }
  // While the search goes on, the files stay where they are and the next block is read. Once it is
  // done, they go back to the start of the best block.
  restart_trial(q.done);
  return AfterBlock::restart;
}

AfterBlock MappingRun::check_trial() {
  const uint32_t distinct = rb_.distinct_reads == 0 ? 1 : rb_.distinct_reads;
  // The seed figure is a whole-number average for each distinct read, the hits figure a
  // percentage. Both buffers are settled before any score is compared, because a buffer that fills
  // up would distort the scores.
  const int64_t seed_share = seed_saturation_sum_ / distinct;
  const int64_t hits_share = hits_buffer_count_ * 100 / distinct;
  if (s_.max_seed_hits_given == 0 && seed_share > s_.sensitivity_level) {
    log_printf("* Minimize Seed Buffer: -max_seed_hits %d ( SEED BUFFER:%d%c ) -- CHANGED --\n",
               s_.max_seed_hits, static_cast<int>(seed_share), '%');
    // Grows by half each time, as 100, 150, 225, until the share is no longer above the
    // sensitivity level. The logged line shows the size just tried, not the new one.
    s_.max_seed_hits += s_.max_seed_hits / 2;
    restart_trial(true);
    return AfterBlock::restart;
  }
  if (s_.max_best_hits_given == 0 && hits_share > s_.sensitivity_level) {
    log_printf("* Minimize Hits Buffer: -max_best_hits %d ( HITS BUFFER:%d%c ) -- CHANGED --\n",
               s_.max_best_hits, static_cast<int>(hits_share), '%');
    s_.max_best_hits += s_.max_best_hits / 2;
    // The hit lists are sized from max_best_hits, so they have to follow the new value before the
    // next trial fills them.
    for (int t = 0; t < slots_; ++t) resize_hit_list(run_.thread_slots.slot[t], s_);
    restart_trial(true);
    return AfterBlock::restart;
  }
  uint64_t aligned = 0, unaligned = 0;
  for (uint8_t mark : rb_.run_marks) (mark != 0 ? aligned : unaligned) += 1;
  run_.run_statistics.aligned_reads = static_cast<double>(aligned);
  run_.run_statistics.unaligned_reads = static_cast<double>(unaligned);
  if (s_.local_alignment == 1 && s_.local_limits_given == 0)
    return local_margin_trial(aligned, unaligned);
  // Only an automatic trimming search has anything left to try.
  if (s_.trim_auto != 1) return AfterBlock::end_trials;
  return trimming_trial(aligned, unaligned);
}

double aligned_bases_total(const ThreadSlots& thread_slots, int threads) {
  double total = 0;
  for (int t = 0; t < threads; ++t) total += thread_slots.slot[t].aligned_bases;
  return total;
}

// Walks int_limit up to 5 for each ext_limit up to 4, going back to int_limit 2 whenever ext_limit
// rises, and settles on the pair with the highest percentage of aligned reads.
AfterBlock MappingRun::local_margin_trial(uint64_t a, uint64_t n) {
  const double f = run_.run_statistics.filtered_reads;
  // Filtered reads count in the total. With 80 aligned, 15 unaligned and 5 filtered, the search
  // compares 80.0 percent, while the log shows 84.2, which leaves the filtered ones out.
  const double all = static_cast<double>(a + n) + f;
  const double percentage = a == 0 ? 0 : 100.0 * static_cast<double>(a) / all;
  const double bases = a == 0 ? 0 : aligned_bases_total(run_.thread_slots, block_cpu_);
  const double shown_aligned =
      a + n == 0 ? 0 : 100.0 * static_cast<double>(a) / static_cast<double>(a + n);
  const double shown_bases = all == 0 ? 0 : bases / all;
  auto line = [&](bool changed) {
    log_printf(
        "Maximize local Alignment: -int_limit %d -ext_limit %d [Reads Aligned: %.1f%c] [Aligned B./Reads: %.1f]%s\n",
        s_.int_limit, s_.ext_limit, shown_aligned, '%', shown_bases,
        changed ? " -- CHANGED --" : "");
  };
  // A previous score of 0 means that there is nothing to compare with yet. On a tie with the best,
  // the pair tried last is kept.
  if (percentage >= previous_score_ || previous_score_ == 0) {
    if (percentage >= best_local_percentage_) {
      line(true);
      best_local_percentage_ = percentage;
      best_int_limit_ = s_.int_limit;
      best_ext_limit_ = s_.ext_limit;
    } else {
      line(false);
    }
    s_.int_limit += 1;
    if (s_.int_limit <= 5) {
      previous_score_ = percentage;
    } else if (s_.ext_limit <= 3) {
      s_.ext_limit += 1;
      s_.int_limit = 2;
      previous_score_ = percentage;
    } else {
      // Every pair has been tried. The best one is put back and counts as given, so that after one
      // more trial check_trial goes on to the trimming or ends the trials.
      s_.local_limits_given = 1;
      s_.int_limit = best_int_limit_;
      s_.ext_limit = best_ext_limit_;
      previous_score_ = 0;
    }
    // Going back makes the next trial read the same block, without which the percentages could not
    // be compared.
    restart_trial(quality_search.done || s_.has_qualities == 0);
    return AfterBlock::restart;
  }
  // The trial was worse. previous_score_ keeps the higher value, so the next pair is measured
  // against that and not against this one.
  line(false);
  if (s_.ext_limit > 3) {
    s_.local_limits_given = 1;
    s_.int_limit = best_int_limit_;
    s_.ext_limit = best_ext_limit_;
    if (s_.trim_auto != 1) return AfterBlock::end_trials;
    // The trimming search that comes next starts with no score of its own.
    previous_score_ = 0;
  } else if (s_.int_limit <= 5) {
    s_.int_limit += 1;
  } else {
    s_.ext_limit += 1;
    s_.int_limit = 2;
  }
  restart_trial(quality_search.done || s_.has_qualities == 0);
  return AfterBlock::restart;
}

AfterBlock MappingRun::trimming_trial(uint64_t a, uint64_t n) {
  const double f = run_.run_statistics.filtered_reads;
  const double all = static_cast<double>(a + n) + f;
  // Aligned bases for each read, filtered ones included, so that trimming which throws reads away
  // gains nothing: 45000 bases over 900 loaded and 100 filtered reads give 45.
  const double score =
      a == 0 || all == 0 ? 0 : aligned_bases_total(run_.thread_slots, block_cpu_) / all;
  // On a tie the later setting wins. end_trials takes these values, whatever setting the search
  // stops at.
  if (score >= best_trim_score_) {
    best_trim_score_ = score;
    best_trim_window_ = s_.trim_window;
    best_trim_quality_ = s_.trim_quality;
  }
  if (s_.trim_mode_1_test == 1) {
    // Prints one score for each length, from the current max_trim_len down to one above the length
    // of the seed pattern, and then ends the process here with status 0.
    if (s_.max_trim_len <= s_.seed_pattern.size()) std::exit(0);
    std::fprintf(stderr, "%d\t%f\n", static_cast<int>(s_.max_trim_len), score);
    s_.max_trim_len -= 1;
    previous_score_ = score;
    restart_trial(true);
    return AfterBlock::restart;
  }
  log_printf(
      "Maximize mapping: -trim %d %d -max_trim_len %d  [Reads Aligned: %.1f%c] [Aligned B./Reads: %.1f] [Filtered: %.1f%c]\n",
      s_.trim_window, s_.trim_quality, static_cast<int>(s_.max_trim_len),
      a + n == 0 ? 0.0 : 100.0 * static_cast<double>(a) / static_cast<double>(a + n), '%', score,
      all == 0 ? 0.0 : 100.0 * f / all, '%');
  // With a trim_mode set there is no search over window and quality; this one trial was enough.
  if (s_.trim_mode != 0) return AfterBlock::end_trials;
  auto next_window = [&]() {
    // The windows are 2, 4, 6 and 8, each started afresh at quality 10 with the coarse step; after
    // 8 the search is over.
    if (s_.trim_window == 8) return AfterBlock::end_trials;
    s_.trim_window += 2;
    s_.trim_quality = 10;
    phase_ = 0;
    step_ = 5;
    previous_score_ = 0;
    restart_trial(true);
    return AfterBlock::restart;
  };
  auto climb_stopped = [&]() {
    log_text("Aborting quality check: unable to analize reads quality !!!\n\n");
    previous_score_ = score;
    // trim_quality is above 100 here, but end_trials replaces it by the best value found, so it
    // does not reach the real run.
    return AfterBlock::end_trials;
  };
  // Still improving: go on in the same direction, by 5 in the climb or by 1 in the fine search.
  if (s_.trim_window <= 7 && score > previous_score_) {
    s_.trim_quality += step_;
    if (s_.trim_quality > 100) return climb_stopped();
    previous_score_ = score;
    restart_trial(true);
    return AfterBlock::restart;
  }
  // An equal score in the coarse climb is a plateau and is crossed in steps of 5. A score of 0 is
  // not, and leads to the next window.
  if (score == previous_score_ && score != 0 && step_ == 5) {
    s_.trim_quality += 5;
    // The threshold never climbs past the quality range.
    if (s_.trim_quality > 100) return climb_stopped();
    restart_trial(true);
    return AfterBlock::restart;
  }
  // The score fell. If 15 was the best and 20 was worse, phase 1 tries 20 - 6 = 14 and goes on
  // down while that helps; if 14 is worse as well, phase 2 tries 14 + 1 + 1 = 16 and goes up. A
  // further fall moves on to the next window.
  if (score != previous_score_) {
    if (phase_ == 0) {
      phase_ = 1;
      s_.trim_quality -= step_ + 1;
      step_ = -1;
    } else if (phase_ == 1) {
      phase_ = 2;
      s_.trim_quality = s_.trim_quality - step_ + 1;
      step_ = 1;
    } else {
      return next_window();
    }
    restart_trial(true);
    return AfterBlock::restart;
  }
  return next_window();
}

// Clears what a trial left so that the next one starts from the same state. `seek` also goes back
// to the chosen block; without it, reading goes on with the next block.
void MappingRun::restart_trial(bool seek) {
  empty_block();
  for (int t = 0; t < slots_; ++t) {
    run_.thread_slots.slot[t].reads_done = 0;
    run_.thread_slots.slot[t].reported_count = 0;
  }
  rb_.first_read_index = 0;
  // The trial's totals start again (weight_total among them).
  run_.run_statistics = RunStatistics{};
  rb_.read_count = 0;
  rb_.distinct_reads = 0;
  if (seek && rb_.reads_in_memory == 0) {
    // Both files have to move together, or reads and qualities would no longer belong to each
    // other.
    seek_look_ahead(run_.index_context(), rb_.reads_file, quality_search.best_reads_offset,
                    rb_.last_char);
    seek_look_ahead(run_.index_context(), rb_.qual_file, quality_search.best_qual_offset,
                    rb_.qual_last_char);
    run_progress.percent_done = 0;
  }
  engine_.forget_redundant();
}

void MappingRun::end_trials() {
  previous_score_ = 0;
  loading_time_ = aligning_time_ = running_time_ = 0;
  timer_b(0);
  // Back from check_block to the size of the real run, before its first block is loaded.
  s_.block_size = saved_block_size_ > 0 ? saved_block_size_ : s_.block_size;
  for (int t = 0; t < slots_; ++t) {
    ThreadSlot& slot = run_.thread_slots.slot[t];
    slot.reads_done = 0;
    slot.reported_count = 0;
    slot.hit_weight = 0;
    slot.aligned_bases = 0;
  }
  // The run's totals start from nothing after the trials.
  run_.run_statistics = RunStatistics{};
  rb_.first_read_index = 0;
  empty_block();
  if (rb_.reads_in_memory == 0) {
    // The trials may have begun in the middle of the file; the real run has to start with the
    // first read.
    if (rb_.reads_file != nullptr)
      rewind_to_first_char(run_.index_context(), rb_.reads_file, rb_.last_char);
    if (rb_.qual_file != nullptr)
      rewind_to_first_char(run_.index_context(), rb_.qual_file, rb_.qual_last_char);
  }
  run_progress.percent_done = 0;
  // From here on output is written and load_block's blocks count as the run's own.
  run_.run_state.auto_tuning = 0;
  s_.local_limits_given = 1;
  // The search may have stopped at a setting worse than its best one, so the best is put in place
  // before it is logged and used.
  if (s_.trim_auto == 1) {
    s_.trim_window = best_trim_window_;
    s_.trim_quality = best_trim_quality_;
  }
  if (s_.has_qualities == 1) {
    log_printf(
        "\nThe best setting seems to be:\n\n-trim %d %d -max_trim_len %d -max_seed_hits %d -max_best_hits %d ",
        s_.trim_window, s_.trim_quality, static_cast<int>(s_.max_trim_len), s_.max_seed_hits,
        s_.max_best_hits);
  } else {
    log_printf("\nThe best setting seems to be:\n\n-max_seed_hits %d -max_best_hits %d ",
               s_.max_seed_hits, s_.max_best_hits);
  }
  if (s_.local_alignment == 1) {
    log_printf("-int_limit %d -ext_limit %d\n\n", s_.int_limit, s_.ext_limit);
  } else {
    log_text("\n\n");
  }
  if (s_.trim_auto == 1 && s_.has_qualities == 1 && rb_.reads_in_memory == 0) {
    report_read_quality(run_.index_context());
    // Set back to 0 once more after the quality report, so that the real run counts its alignments
    // from nothing.
    for (int t = 0; t < slots_; ++t) run_.thread_slots.slot[t].reported_count = 0;
  }
  print_field_legend(s_);
}

}  // namespace

bool temporary_read_files_wanted(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  return s.save_not_aligned == 1 || s.info_read == 1 || s.save_aligned == 1;
}

// Each call gets a MappingRun of its own. What has to last from one part of the reference to the
// next is kept in the context, such as the run marks and first_call_done.
int run_mapping(RunContext& run) {
  MappingRun mapping(run);
  return mapping.run();
}

namespace {

// Colour-space bisulfite reads are decoded into bases from their first base
// (which the primer and the first colour give) before they are converted:
// two reads of the same colours but another first base are searched and
// reported differently. Other reads are searched as their stored text.
bool same_first_base(const RunSettings& run_settings, const ReadBlock& rb, uint32_t a, uint32_t b) {
  if (run_settings.bisulfite != 1 || run_settings.colour_input != 1) return true;
  const std::vector<char>& first = rb.converted_sequences[a];
  const std::vector<char>& second = rb.converted_sequences[b];
  // A read without a converted sequence counts as having first base 0, so two such reads match.
  return (first.empty() ? 0 : first[0]) == (second.empty() ? 0 : second[0]);
}

}  // namespace

bool link_identical_read(const RunSettings& run_settings, ReadBlock& rb,
                         std::unordered_map<std::string_view, uint32_t>& last_of_sequence,
                         uint32_t slot, bool check) {
  // Reads have to be passed in slot order, so that this entry lands at index `slot`. A link to
  // itself marks the end of a chain: if slots 0, 2 and 5 are identical, the links become 2, 5 and
  // 5.
  rb.duplicate_links.push_back(slot);
  // An unchecked read stays a chain of its own and is not entered in the map, so no later read can
  // be linked to it.
  if (!check) return false;
  // The map keeps a view and not a copy, so the sequence's buffer must stay in place and unchanged
  // for as long as the map is in use.
  const std::string_view key(rb.sequences[slot].data(), rb.lengths[slot]);
  auto [it, inserted] = last_of_sequence.try_emplace(key, slot);
  if (inserted) return false;
  if (!same_first_base(run_settings, rb, it->second, slot)) {
    // Searched from another first base: a chain of its own.
    it->second = slot;
    return false;
  }
  // The former last read now points to this one, and the map remembers this one as the last. True
  // tells the caller that the read repeats an earlier one.
  rb.duplicate_links[it->second] = slot;
  it->second = slot;
  return true;
}

}  // namespace vorn

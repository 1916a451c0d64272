/*
 * Takes a run from its settings to closed output files. run_paths refuses unusable option mixes,
 * opens the reads and the reference, then saves a database, maps against a saved one, or maps a
 * reference chunk by chunk; the last two can turn into a server instead. Afterwards
 * final_statistics turns the per-read marks in the read block into totals and, on request, into
 * files of aligned and not-aligned reads. Order matters: the checks come before
 * apply_deferred_streams, and result text is written only after it.
 */
#include "vorn/driver/run_paths.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/input_files.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/command_line.hpp"
#include "vorn/driver/job_server.hpp"
#include "vorn/driver/mapping_driver.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/database_file.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/pst_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/read_quality_report.hpp"
#include "vorn/index/reference.hpp"

namespace vorn {

namespace {

// Runs that would write nothing useful end with a clear message instead.
void refuse_pointless_runs(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  // Either spliced flag is enough to let GFF output through.
  if (s.output_mode == 1 && s.spliced_mode == 0 && s.spliced_run == 0)
    fatal(
        "error: -gff writes spliced hits only: use it with -spliced, or choose -sam or the text output !\n");
  if (s.server_mode == 1 && s.reference_given == 0)
    fatal("error: -server needs a reference to index (-d) !\n");
  // The bisulfite workers run no spliced search and report nothing in
  // spliced runs: such a run would end as a success with no alignment.
  if (s.bisulfite == 1 && (s.spliced_mode > 0 || s.spliced_run == 1))
    fatal(
        "error: -spliced does not map bisulfite reads: a -bisulfite -spliced run would write no alignment !\n");
}

// The aligned or not-aligned read file of the run.
struct ReadFiles {
  // Both handles stay null when the run does not save this kind of read; write_read and
  // close_read_files take that as nothing to do.
  std::FILE* reads = nullptr;
  // Set only when the qualities go to a file of their own, that is, when read_file_names returns
  // two names.
  std::FILE* qualities = nullptr;
  // Kept for the error message of close_read_files, since a stream cannot tell its own name.
  std::string reads_name;
};

// Callers use the handle without a null test, so a failed open has to end here.
std::FILE* create_read_file(const std::string& name) {
  std::FILE* file = fileguard::open_output_file(name, "wb");
  if (file == nullptr) fatal("can't open %s for writing !!!\n", name.c_str());
  return file;
}

ReadFiles open_read_files(const RunSettings& run_settings, const std::string& given,
                          const char* kind) {
  ReadFiles files;
  const std::vector<std::string> names = read_file_names(run_settings, given, kind);
  files.reads_name = names[0];
  // The vector holds the reads name first and, for colour reads with separate qualities, the
  // quality name second.
  if (names.size() > 1) files.qualities = create_read_file(names[1]);
  files.reads = create_read_file(files.reads_name);
  return files;
}

void close_read_files(ReadFiles& files) {
  for (std::FILE* file : {files.reads, files.qualities}) {
    if (file == nullptr) continue;
    // The error flag has to be sampled before fclose, after which the stream may not be touched.
    // fclose then reports a failure of the last flush, so an early and a late write error both end
    // the run.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
      fatal("error: can't write %s !\n", files.reads_name.c_str());
  }
  // Clears the handles, so that a second call would find nothing to close.
  files = ReadFiles{};
}

void write_read(const RunSettings& run_settings, ReadFiles& files, const std::string& name,
                const std::string& sequence, const std::string& quality) {
  const RunSettings& s = run_settings;
  // Null when the run did not ask for this kind of read; final_statistics passes reads on without
  // testing the settings itself.
  if (files.reads == nullptr) return;
  // This is the same test as fastq_form in read_file_names, so the record layout agrees with the
  // file's ending. Change both together.
  if (s.has_qualities == 1 && (s.colour_space == 0 || s.fastq_input == 1)) {
    std::fprintf(files.reads, "@%s\n%s\n+%s\n%s\n", name.c_str(), sequence.c_str(), name.c_str(),
                 quality.c_str());
  } else if (s.has_qualities == 1 && files.qualities != nullptr) {
    // Both records carry the same name and are written in the same order, so the two files stay
    // parallel.
    std::fprintf(files.reads, ">%s\n%s\n", name.c_str(), sequence.c_str());
    std::fprintf(files.qualities, ">%s\n%s\n", name.c_str(), quality.c_str());
  } else {
    std::fprintf(files.reads, ">%s\n%s\n", name.c_str(), sequence.c_str());
  }
}

// The next line of a temporary read file; a read error raises a RunFailure
// naming the file.
bool read_line(std::FILE* file, const std::string& name, std::string& line) {
  // Cleared before the null test, so without a file, or at its end, the caller gets an empty
  // string and not the line of the previous read.
  line.clear();
  if (file == nullptr) return false;
  int c;
  bool any = false;
  while ((c = read_input_char(file, "temporary read file", name)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // An empty line still counts as a line: a lone newline gives true with empty text. A last line
  // without a newline is returned too; false means there was no file or no character left.
  return any;
}

void open_reads(RunContext& run) {
  RunSettings& s = run.run_settings;
  ReadBlock& rb = run.read_block;
  if (!s.reads_path.empty()) {
    rb.reads_file = std::fopen(s.reads_path.c_str(), "rb");
    if (rb.reads_file == nullptr)
      fatal("error: can't open reads file %s !\n", s.reads_path.c_str());
    refuse_directory_input(kReadsFileKind, s.reads_path);
    // The loaders read the file a character at a time; a large stream buffer
    // keeps the reads from the system few. The buffer is static: the stream
    // may outlive every other object.
    static char reads_buffer[1 << 20];
    // setvbuf is valid only before any other operation on the stream, so it has to stay ahead of
    // the seek.
    std::setvbuf(rb.reads_file, reads_buffer, _IOFBF, sizeof reads_buffer);
    std::fseek(rb.reads_file, 0, SEEK_END);
    const long size = std::ftell(rb.reads_file);
    // ftell gives -1 on failure and 0 for an empty file; both become 1, so input_size is always
    // positive.
    run_progress.input_size = size > 0 ? static_cast<double>(size) : 1.0;
    run_progress.percent_done = 0;
    // The size probe left the stream at its end, so it has to be repositioned before a loader
    // reads from it.
    rewind_to_first_char(run.index_context(), rb.reads_file, rb.last_char);
    rb.reads_base_name = reads_base_name(s.reads_path);
  } else if (s.database_mode != 1 && s.server_mode == 0) {
    // Only a run that saves a database or acts as a server may go without a reads file.
    fatal("fasta file or csfasta file for queries ?\n");
  }
  if (!s.qual_path.empty()) {
    rb.qual_file = std::fopen(s.qual_path.c_str(), "rb");
    if (rb.qual_file == nullptr)
      fatal("warning: can't open quality csfasta file %s !\n", s.qual_path.c_str());
    refuse_directory_input(kQualFileKind, s.qual_path);
    rewind_to_first_char(run.index_context(), rb.qual_file, rb.qual_last_char);
  }
}

// -D: loads the whole reference, converts it for colour-space reads, builds
// the index and saves it. False when the reference held no sequence.
bool save_database(RunContext& run, std::FILE* reference) {
  RunSettings& s = run.run_settings;
  ReferenceDatabase& db = run.reference_database;
  s.chunk_capacity = static_cast<int64_t>(prepare_reference_buffer(run.index_context(), reference));
  run.read_block.read_count = 0;
  run.run_state.longest_chunk = 0;
  const bool combinations = s.max_combinations > 1;
  // Loads until a call brings nothing more; longest_chunk keeps the largest total_length seen on
  // the way.
  while ((combinations ? load_reference_combinations(run.index_context(), reference)
                       : load_reference(run.index_context(), reference)) > 0)
    run.run_state.longest_chunk = std::max<uint64_t>(run.run_state.longest_chunk, db.total_length);
  // Nothing was saved in this case, and run_paths goes on to the final statistics as it would
  // after mapping.
  if (db.offsets.empty()) return false;
  // The sentinel closes the reference, so it comes after the last load and before the colour
  // conversion and the indexing, which work on the finished text.
  append_closing_sentinel(run.index_context());
  if (s.colour_input == 1) {
    log_text("Creating color space ...\n");
    if (combinations)
      reference_to_colour_combinations(run.index_context());
    else
      reference_to_colour(run.index_context());
  }
  log_text("Ref. sequences analysis ...\n");
  build_and_save_database(run.index_context());
  return true;
}

// -R: loads the rest of the saved reference and index and maps against
// them.
void map_database(RunContext& run, DatabaseLoad& database) {
  ReferenceDatabase& db = run.reference_database;
  run.read_block.read_count = 0;
  // finish() has to run first: the lengths and offsets taken from the reference below are complete
  // only after it.
  store_database_settings(database.finish(), run.run_settings);
  run.run_state.longest_chunk = db.total_length;
  db.offset_count = static_cast<uint32_t>(db.offsets.size());
  // A server serves the saved reference and index as loaded (a colour
  // database holds colours already) and never returns.
  if (run.run_settings.server_mode == 1) {
    log_text("Indexing DataBase ...\n");
    serve_clients(run);
  }
  run_mapping(run);
}

// Loads the reference chunk by chunk and maps every chunk.
void map_reference(RunContext& run, std::FILE* reference) {
  RunSettings& s = run.run_settings;
  ReferenceDatabase& db = run.reference_database;
  s.chunk_capacity = static_cast<int64_t>(prepare_reference_buffer(run.index_context(), reference));
  const bool combinations = s.max_combinations > 1;
  bool more = true;
  while (more) {
    // The read count and longest_chunk belong to one chunk, so they start again on every pass.
    run.read_block.read_count = 0;
    run.run_state.longest_chunk = 0;
    more = false;
    int64_t loaded = 0;
    // Fills one chunk. The loop ends with more still false when the reference is used up, or with
    // more set once the capacity is reached. With a capacity of 1000 and total lengths of 600 and
    // then 1100 after two loads, it stops after the second, maps that chunk and comes back for the
    // rest.
    while ((loaded = combinations ? load_reference_combinations(run.index_context(), reference)
                                  : load_reference(run.index_context(), reference)) > 0) {
      run.run_state.longest_chunk =
          std::max<uint64_t>(run.run_state.longest_chunk, db.total_length);
      if (static_cast<int64_t>(db.total_length) >= s.chunk_capacity) {
        more = true;
        break;
      }
    }
    // A pass that leaves no sequence ends the mapping here, before the sentinel or run_mapping
    // would meet an empty reference.
    if (db.offsets.empty()) return;
    append_closing_sentinel(run.index_context());
    // The server indexes the whole reference once and never returns.
    if (s.server_mode == 1) {
      build_server_index(run);
      serve_clients(run);
    }
    run_mapping(run);
    // The chunk is released only when another pass will refill the buffer; the last one stays
    // loaded.
    if (more) release_reference_chunk(run.reference_database);
  }
}

void final_statistics(RunContext& run) {
  const RunSettings& s = run.run_settings;
  RunStatistics& st = run.run_statistics;
  ReadBlock& rb = run.read_block;
  log_text("\nSTATISTICS:");
  for (int32_t& k : st.alignment_histogram) k = 0;
  const bool temporary = temporary_read_files_wanted(s);
  const bool qualities = s.has_qualities == 1;
  std::FILE* names = nullptr;
  std::FILE* sequences = nullptr;
  std::FILE* quality_lines = nullptr;
  ReadFiles aligned_files, not_aligned_files;
  // Opened before any mark is looked at, so a requested file exists even if no read ends up in it.
  if (s.save_not_aligned == 1) not_aligned_files = open_read_files(s, s.not_aligned_path, "NA");
  if (s.save_aligned == 1) aligned_files = open_read_files(s, s.aligned_path, "A");
  const std::string name_file = temporary_read_file_name(run.index_context(), kTemporaryNameEnding);
  const std::string sequence_file =
      temporary_read_file_name(run.index_context(), kTemporarySequenceEnding);
  const std::string quality_file =
      temporary_read_file_name(run.index_context(), kTemporaryQualitiesEnding);
  // The temporary files are needed only to get back the text of the reads; without marks there is
  // nothing to look up.
  if (temporary && !rb.run_marks.empty()) {
    names = std::fopen(name_file.c_str(), "rb");
    if (names == nullptr) fatal("can't open file %s !\n", name_file.c_str());
    sequences = std::fopen(sequence_file.c_str(), "rb");
    if (sequences == nullptr) fatal("can't open file %s !\n", sequence_file.c_str());
    if (qualities) {
      quality_lines = std::fopen(quality_file.c_str(), "rb");
      if (quality_lines == nullptr) fatal("can't open file %s!\n", quality_file.c_str());
    }
  }
  std::string name, sequence, quality;
  // The temporary files run in step with the marks: line i of each belongs to run_marks[i]. Each
  // pass therefore reads one line from every file, even when the read will not be saved; skipping
  // one would shift all later names and sequences.
  for (std::size_t i = 0; i < rb.run_marks.size(); ++i) {
    if (names != nullptr) {
      read_line(names, name_file, name);
      read_line(sequences, sequence_file, sequence);
      // Without qualities this stream is null, and read_line leaves the text empty.
      read_line(quality_lines, quality_file, quality);
    }
    const uint8_t h = rb.run_marks[i];
    if (h > 0) {
      st.aligned_reads += 1;
      // Marks 1 to 19 have a bin each and larger ones share the top bin: 7 counts in bin 7, while
      // 20 and 45 both count in the top one.
      st.alignment_histogram[h <= 19 ? h : kAlignmentHistogramTop] += 1;
      if (names != nullptr) write_read(s, aligned_files, name, sequence, quality);
    } else {
      st.unaligned_reads += 1;
      if (names != nullptr) write_read(s, not_aligned_files, name, sequence, quality);
    }
  }
  // Closed before the removal below, because some platforms refuse to delete an open file.
  for (std::FILE* file : {names, sequences, quality_lines})
    if (file != nullptr) std::fclose(file);
  if (temporary) {
    std::remove(temporary_read_file_name(run.index_context(), kTemporaryNameEnding).c_str());
    std::remove(temporary_read_file_name(run.index_context(), kTemporarySequenceEnding).c_str());
    if (qualities)
      std::remove(temporary_read_file_name(run.index_context(), kTemporaryQualitiesEnding).c_str());
    // All three names are passed on, including the qualities name that was not removed above when
    // the run has none.
    for (const char* ending :
         {kTemporaryNameEnding, kTemporarySequenceEnding, kTemporaryQualitiesEnding})
      fileguard::forget_temporary_file(temporary_read_file_name(run.index_context(), ending));
  }
  // Closing before the totals are printed lets a failed write end the run before it reports any
  // result.
  close_read_files(not_aligned_files);
  close_read_files(aligned_files);

  const double all = st.aligned_reads + st.unaligned_reads;
  if (s.cleaning == 1) {
    double unchanged = 0;
    // The bound keeps the index inside the slot array when more threads are asked for than it
    // holds.
    for (int t = 0; t < std::min(s.cpu, kMaxThreads); ++t)
      unchanged += run.thread_slots.slot[t].unchanged_reads;
    const double filtered = st.filtered_reads;
    const double seen = all + filtered;
    // In a cleaning run a read is cleaned (counted as aligned), unchanged or discarded, so the
    // discarded ones are what remains: of 100 reads with 30 cleaned and 60 unchanged, 10 were
    // discarded. Filtered reads are not in that 100; with 25 of them, seen is 125 and their share
    // is 20 percent.
    const double discarded = all - (st.aligned_reads + unchanged);
    // The zero test keeps a run without reads from dividing by zero.
    auto share = [](double part, double whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; };
    log_printf("\nFiltered by quality : %d / %.0f (%.0f %c)\n", st.filtered_reads, seen,
               share(filtered, seen), '%');
    log_printf("Cleaned             : %.0f / %.0f (%.2f %c)\n", st.aligned_reads, all,
               share(st.aligned_reads, all), '%');
    log_printf("Discarded by size   : %.0f / %.0f (%.2f %c)\n", discarded, all,
               share(discarded, all), '%');
    log_printf("Not changed         : %.0f / %.0f (%.2f %c)\n\n", unchanged, all,
               share(unchanged, all), '%');
    // A cleaning run ends here, without the alignment histogram and the gui lines.
    return;
  }
  log_printf("\nReads filtered by quality: %d\n", st.filtered_reads);
  log_printf("Reads aligned: %.0f / %.0f (%.2f %c)\n\n", st.aligned_reads, all,
             all == 0 ? 0.0 : 100.0 * st.aligned_reads / all, '%');
  log_text(gui_histogram_line(st));
  std::string text = "Reads with:\n";
  text += format_text("%2d alignment:      %d\n", 1, st.alignment_histogram[1]);
  // Stops short of the top bin, which gets its own line because it gathers every larger count.
  for (int k = 2; k < kAlignmentHistogramTop; ++k)
    text += format_text("%2d alignments:     %d\n", k, st.alignment_histogram[k]);
  text += format_text(">=20 alignments:   %d\n", st.alignment_histogram[kAlignmentHistogramTop]);
  // Set to zero before summing the slots the run used. This counts reported alignments, whereas
  // the histogram counts reads.
  st.total_alignments = 0;
  for (int t = 0; t < std::min(run.run_state.max_threads_used, kMaxThreads); ++t)
    st.total_alignments += run.thread_slots.slot[t].reported_count;
  text += format_text("\nTotal Alignments: %d\n", st.total_alignments);
  log_text(text);
  // Has to follow the sum above, since it is built from the same statistics record.
  log_text(gui_summary_line(st));
  log_text(gui_end_line());
}

}  // namespace

// Returns the reads name first and, only for colour reads with separate qualities, the quality
// name second. With reads file "r.fa", kind "A" and no given name, the results are "r.fa.A.fastq"
// in the FASTQ form, "r.fa.A.csfasta" plus "r.fa.A.qual" for the pair, and "r.fa.A.fa" for plain
// base reads.
std::vector<std::string> read_file_names(const RunSettings& run_settings, const std::string& given,
                                         const char* kind) {
  const RunSettings& s = run_settings;
  const bool fastq_form = s.has_qualities == 1 && (s.colour_space == 0 || s.fastq_input == 1);
  const std::string base = s.reads_path;
  if (fastq_form) return {given.empty() ? base + "." + kind + ".fastq" : given};
  if (s.colour_space == 1 && s.has_qualities == 1) {
    // Here a given name is a stem and gets both endings: "out" becomes "out.csfasta" and
    // "out.qual". In the other forms it is used exactly as given.
    const std::string stem = given.empty() ? base + "." + kind : given;
    return {stem + ".csfasta", stem + ".qual"};
  }
  if (s.colour_space == 1) return {given.empty() ? base + "." + kind + ".csfasta" : given};
  return {given.empty() ? base + "." + kind + ".fa" : given};
}

int run_paths(RunContext& run) {
  RunSettings& s = run.run_settings;
  // Every check that can refuse the line runs before any output is opened:
  // its message follows the log texts before it, on the log stream as it
  // stands, and every file stays as it was.
  refuse_pointless_runs(s);
  open_reads(run);
  // Without qualities there is nothing to trim by, so both switches are forced off before the
  // mapping reads them.
  if (s.has_qualities == 0) {
    s.trim_enabled = 0;
    s.trim_auto = 0;
  } else if (s.trim_auto != 1 || s.reference_given == 0) {
    // A reads-only run has no quality-check trials to show the report in.
    report_read_quality(run.index_context());
  } else if (s.database_mode != 1 && s.server_mode == 0) {
    // The quality check prints the report once it has chosen the trimming,
    // after the outputs are opened; the read set it would refuse is refused
    // here, before them, with the report's own messages.
    check_read_set(run.index_context());
  }
  if (s.pst_auto == 1) build_pst_tables(run.index_context(), s.pst_min, s.pst_max);
  std::FILE* reference = nullptr;
  std::unique_ptr<DatabaseLoad> database;
  if (s.reference_given != 0 && s.database_mode == 2) {
    // Loading is split in two: the constructor runs here, before the outputs are opened, and
    // map_database calls finish() after that.
    database = std::make_unique<DatabaseLoad>(run.index_context());
  } else if (s.reference_given != 0) {
    reference = std::fopen(s.reference_path.c_str(), "rb");
    if (reference == nullptr)
      fatal("error: can't open database fasta file %s !\n", s.reference_path.c_str());
    refuse_directory_input(kReferenceFileKind, s.reference_path);
  }
  // The line is accepted: the files it names are opened now.
  apply_deferred_streams();

  // A SAM file must have its @HD line first, so it is written before run_mapping adds the @PG
  // line.
  if (s.output_mode == 2 && s.cleaning == 0)
    std::fputs("@HD\tVN:1.0\tSO:unsorted\n", output_streams.output_stream);
  // Cleared only when a database was really saved. A reads-only run takes none of the branches
  // below and still gets its statistics.
  bool statistics = true;
  if (database != nullptr) {
    map_database(run, *database);
  } else if (reference != nullptr && s.database_mode == 1) {
    // A saved database ends the run without statistics.
    statistics = !save_database(run, reference);
    std::fclose(reference);
  } else if (reference != nullptr) {
    map_reference(run, reference);
    std::fclose(reference);
  }
  if (statistics) final_statistics(run);
  ReadBlock& rb = run.read_block;
  // The loop goes over the addresses of the handles, so that the members themselves are set to
  // null once closed.
  for (std::FILE** file : {&rb.reads_file, &rb.qual_file}) {
    if (*file != nullptr) std::fclose(*file);
    *file = nullptr;
  }
  for (std::FILE** file : {&s.focus_check_file, &s.focus_check_qual_file}) {
    if (*file == nullptr) continue;
    // As in close_read_files, the error flag is read while the stream is still open, and the
    // result of fclose covers the last flush.
    const bool failed = std::ferror(*file) != 0;
    if (std::fclose(*file) != 0 || failed)
      fatal("error: can't write the focus-check file %s !\n", s.focus_check_path.c_str());
    *file = nullptr;
  }
  // The result stream is flushed and its error flag read while it is still open.
  // close_output_streams stands first in the test below, so the streams are closed even when a
  // write has already failed.
  const bool results_failed = std::fflush(output_streams.output_stream) != 0 ||
                              std::ferror(output_streams.output_stream) != 0;
  if (!close_output_streams() || results_failed)
    fatal_on(stderr, "error: the results could not be written completely !\n");
  return 0;
}

}  // namespace vorn

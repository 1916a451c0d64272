// The mapper's run records.
//
// Every setting of a run lives in one record, RunSettings, whose fields
// start at their static defaults; values derived from the settings and the
// run's own bookkeeping sit in RunState, and the run totals in
// RunStatistics. The command line fills the settings (command_line.hpp); a
// server job starts from a copy of the server's settings and its header
// overwrites a subset.
//
// Each run (a file run, or one server job) owns its own `run_settings`,
// `run_state` and `run_statistics` (the driver's RunContext) and hands them
// down: the index layer, the core and the worker threads get the settings
// as a const record; the main thread writes them only between blocks.
//
// Texts that older releases kept in fixed buffers are held in std::string
// here; the room of those buffers is kept as `k...Room` constants (room
// including the terminating NUL) and the command line refuses longer values,
// so files and peers that rely on the old bounds still hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorn {

// Room of the fixed text fields (characters + terminating NUL).
inline constexpr int kDatabasePathRoom = 1000;
inline constexpr int kSeedPatternRoom = 128;
inline constexpr int kPstPathRoom = 1024;
inline constexpr int kReadFilePathRoom = 10000;  // aligned_path, not_aligned_path, tmp_path

struct Constants {
  static constexpr const char* program_version = "2.11";
  static constexpr const char* release_date = "may 2013";
};

struct RunSettings {
  // Reads and their format.
  std::string reads_path;             // -fasta, -fastq, -csfasta, -csfastq; empty = none
  std::string qual_path;              // -qual: quality file of colour-space FASTA reads
  int32_t fastq_input = 0;            // reads are FASTQ records
  uint32_t colour_input = 0;          // reads are colour digits
  int32_t colour_space = 0;           // colour-space run
  int32_t has_qualities = 0;          // reads carry qualities
  int32_t no_qual = 0;                // qualities are not used or reported
  int32_t quality_offset = 33;        // offset of FASTQ quality characters
  uint32_t first_cs_quality = 1;      // leading values of a .qual record that are not qualities
  int32_t solexa = 0;                 // a server job's reads are in the Solexa layout
  int32_t job_low_quality = 8;        // job read quality below which a value counts as low
  int32_t job_low_quality_count = 5;  // most low qualities a job read may have
  int32_t double_encoded = 0;         // double-encoded colour reads and reference
  int64_t query_size = 1000;          // longest read accepted; sizes every per-read buffer
  int64_t ns_percent = 10;            // reads with a larger percentage of N are skipped
  int32_t block_size = 100000;        // reads loaded per block
  int32_t check_block = 100000;       // reads per block in the quality-check phase
  int32_t read_len = 0;               // read by the workers

  // Reference, seeds and index.
  std::string reference_path;            // -d: reference FASTA
  int32_t reference_given = 0;           // a reference or a database was named
  std::string database_path = "db.bin";  // -D, -R (room kDatabasePathRoom)
  int32_t database_mode = 0;             // 0 map FASTA, 1 build and save database, 2 read database
  std::string seed_pattern = "1111110111111";  // spaced seed of '1' and '0' (room kSeedPatternRoom)
  uint32_t seed_weight = 12;                   // number of '1' in seed_pattern
  int32_t low_complexity_filter = 1;           // seed-word filter of the index build
  int32_t seeds_step = 1;                      // only every n-th reference position is indexed
  int32_t auto_seeds_limit = 30;               // standard errors allowed above the mean list size
  int32_t auto_seeds_limit_on = 0;             // the limit above is in force
  int32_t seed_list_cap = 2147483647;          // positions kept per seed key
  int32_t max_combinations = 0;                // 2 or more selects combination seeds
  int32_t combinations_offset = 0;             // first combination used
  int32_t only_c_context = 0;                  // index only words holding a converted C or G
  int64_t chunk_capacity = 4290;  // reference bytes per loaded chunk (scaled by 1e6 later)
  int32_t bisulfite = 0;          // bisulfite mapping

  // Short-word pair score tables (PST).
  std::string pst_path;              // -pst file (room kPstPathRoom)
  int32_t pst_from_file = 0;         // read the PST from pst_path
  int32_t pst_threshold = 0;         // threshold given with the file
  int32_t pst_threshold_given = 0;   // the workers take pst_threshold
  int32_t pst_auto = 1;              // build the PST tables at start
  int32_t pst_min = 2;               // smallest PST word length
  int32_t pst_max = 7;               // largest PST word length
  int32_t pst_word_range_given = 0;  // keeps pst_min, pst_max from being derived

  // Alignment.
  int32_t min_identity = 70;        // minimum percent identity of an alignment
  int32_t min_length = 16;          // minimum alignment length when fle_enabled
  int32_t fle_enabled = 0;          // min_length replaces the identity-derived length
  int32_t gap_band = 0;             // half-width of the gapped band; 0 = ungapped
  uint32_t gap_penalty = 1;         // penalty per gap
  uint32_t match_score = 1;         // score of a matching base
  int32_t open_gap = 2;             // gap opening penalty
  int32_t diag = 4;                 // shortest diagonal run not taken as background
  int32_t cs_check = 3;             // colour consistency check length
  uint32_t cs_error = 0;            // penalty for a colour sequencing error
  uint32_t cs_out = 1;              // colour-space offset of one position
  int32_t local_alignment = 0;      // local alignment search
  int32_t ext_limit = 1;            // outer margin rule of local alignments
  int32_t int_limit = 2;            // inner margin rule of local alignments
  int32_t local_limits_given = 0;   // the two limits are not auto-tuned
  int32_t gap_sensitive = 0;        // always run the gapped analysis
  int32_t best_hits_only = 0;       // report only the best hits
  int32_t uniq = 0;                 // report only reads with one alignment
  int32_t max_best_hits = 10;       // hits kept per read; auto-tuned
  int32_t max_best_hits_given = 0;  // max_best_hits is not auto-tuned
  int32_t max_seed_hits = 10;       // seed positions examined per seed word; auto-tuned
  int32_t max_seed_hits_given = 0;  // max_seed_hits is not auto-tuned
  int32_t sensitivity_small = 1;    // 0 raises sensitivity for repetitive/small local alignments
  int32_t sensitivity_level = 5;    // seed-buffer saturation limit of the auto-tuning
  int32_t skip_plus_strand = 0;     // 1 = the plus strand is not mapped
  int32_t map_minus_strand = 1;     // 1 = the minus strand is mapped
  int32_t bisulfite_strands = 0;    // 0 all four, 1 the two forward, 2 the two reverse strands

  // Spliced alignment.
  int32_t spliced_mode = 0;               // 0 off; 1 learning1; 2 learning2; 3 other -spliced forms
  int32_t spliced_run = 0;                // a spliced run was asked for
  int32_t spliced_dna = 0;                // structural-variant recognition
  int32_t splice_site_bases = 6;          // bases on each side of an intron in an intron-type code
  float i_score = 0.1f;                   // minimum intron score
  float e_value = 0.5f;                   // maximum E value of a spliced alignment
  int32_t anchor = 25;                    // minimal length of a part touching a splice site
  int32_t tolerance = 14;                 // not-matched bases tolerated in a spliced alignment
  int32_t percent_anchor = 0;             // anchor as a percentage of the read length
  int32_t percent_tolerance = 0;          // tolerance as a percentage of the read length
  int32_t percent_limits = 0;             // -tolerance, -percent_anchor or -percent_tolerance given
  int32_t overlap = 10;                   // largest overlap of the two parts
  int32_t max_distance = 100000;          // longest intron
  uint32_t report_sites = 10000;          // best splice sites reported
  int32_t logo_range = 8;                 // half-width of the base-frequency logo
  int32_t logo_enabled = 1;               // logo analysis on
  int32_t spliced_hits = 0;               // spliced hits reported per read
  int32_t spliced_uniq = 0;               // unique spliced reads only
  int32_t spliced_best_only = 0;          // best spliced hits only
  int32_t trans = 0;                      // read by the spliced searches
  int32_t reads_confirming_sp = 2;        // read by the splice-site statistics
  double sites_confirming_ic = 2.0;       // read by the splice-site statistics
  int32_t focus_check = 0;                // candidate spliced reads are saved
  std::string focus_check_path;           // where they are saved
  std::FILE* focus_check_file = nullptr;  // the opened focus-check file
  std::FILE* focus_check_qual_file = nullptr;  // its .qual companion in colour-space runs
  int32_t focus = 0;                           // focused spliced mapping
  int32_t redundancy_check = 1;                // redundant-read optimisation on
  int64_t redundancy = 1;                      // redundancy optimisation of the focused worker

  // Trimming, filtering and adaptor cleaning.
  int32_t trim_enabled = 1;          // quality trimming of reads
  int32_t trim_window = 10;          // trimming window
  int32_t trim_quality = 15;         // trimming quality threshold
  int32_t trim_auto = 1;             // window and threshold tuned in the quality-check phase
  uint32_t max_trim_len = 20;        // window length of trim mode 1
  int32_t trim_mode = 0;             // 0 threshold trimming, 1 best-quality window
  int32_t trim_mode_1_test = 0;      // read by the auto-tuning
  int32_t trim_avg = 9;              // reads whose average quality is lower are filtered
  int32_t original = 0;              // aligned and not-aligned reads are written untrimmed
  int32_t cleaning = 0;              // adaptor cleaning run
  int32_t cleaning_mode = 0;         // 2 mask, 1 both ends, 0 one piece
  int32_t cleaning_min_length = 12;  // shortest cleaned piece kept
  int32_t cleaned_end_side = 0;      // 1 keep the 5' piece, 2 keep the 3' piece, 0 the longer
  int32_t cleaned_all = 0;           // reads without adaptor are output too

  // Output and run.
  uint32_t output_mode = 0;      // 0 text blocks, 1 GFF, 2 SAM
  int32_t bowtie_sam = 0;        // SAM lines carry XS:A
  int32_t info_gff = 0;          // mismatch and gap positions in the GFF note
  int32_t seq_gff = 0;           // read sequence in GFF lines
  int32_t save_aligned = 0;      // write the aligned reads to a file
  int32_t save_not_aligned = 0;  // write the reads without alignment to a file
  std::string aligned_path;      // -a_file (room kReadFilePathRoom)
  std::string not_aligned_path;  // -na_file (room kReadFilePathRoom)
  std::string tmp_path;          // -tmp_path: text inside the temporary read file names
  int32_t info_read = 0;         // reads kept in temporary read files during the run
  int32_t cpu = 1;               // worker threads, 1..64
  int32_t cpu_requested = 1;     // thread count of the command line
  int32_t server_mode = 0;       // build the index and serve jobs
  std::string command_line;      // every argument followed by one blank ("@PG CL:"),
                                 // with the -password value shown as ****
};

struct RunState {
  int32_t run_id = 0;  // run identifier from the inputs and settings; server CHECKSUM replaces it
  int32_t seed_word_mask = 0;    // 4^seed_weight - 1
  int32_t auto_tuning = 0;       // 1 while the driver runs its quality-check phase
  uint64_t longest_chunk = 0;    // largest reference length loaded in one chunk
  int32_t seed_last_offset = 0;  // offset of the last '1' of the seed pattern
  int32_t first_call_done = 0;   // 1 once the first run_mapping call of the run returned
  int32_t max_threads_used = 0;  // largest thread count used by a block of the run
  // The index build's seed-list cap and -auto_seeds_limit: the run's first
  // build takes them from the settings (seed_limits_taken 1), a count phase
  // that restarts raises them, and the later builds of the run (the next
  // reference chunks) start from the raised values.
  int32_t seed_list_cap = 0;
  int32_t auto_seeds_limit = 0;
  int32_t seed_limits_taken = 0;
};

inline constexpr int kAlignmentHistogramSize = 50;
inline constexpr int kAlignmentHistogramTop = 20;  // index for 20 alignments and more

struct RunStatistics {
  double aligned_reads = 0;    // reads with at least one alignment (cleaning: cleaned reads)
  double unaligned_reads = 0;  // reads without alignment
  int32_t filtered_reads = 0;  // reads rejected by the quality filter
  int32_t alignment_histogram[kAlignmentHistogramSize] = {};  // 1..19, [20] for 20 and more
  int32_t total_alignments = 0;
  double weight_total = 0;  // alignments reported so far in the run
};

// The most worker threads a mapping run may use (size of the per-thread slots).
inline constexpr int kMaxThreads = 64;

// Bounds of the settings that size tables and buffers, the same for the
// command line and for a server job's keys.
// The longest read (-query_size, MAX_QUERY_SIZE): every per-read buffer of
// the workers is sized from it.
inline constexpr int64_t kMaxQuerySize = 100000;
// The gap band (-g, dna_user_gap): the band tables of the extension.
inline constexpr int32_t kMaxGapBand = 499;
// Hits kept per read (-max_best_hits, MAX_BEST_HITS): the per-thread hit
// lists (and four times as many spliced candidates) are sized from it, and
// the auto-tuning raises it.
inline constexpr int32_t kMaxBestHits = 100000;
// Seed positions examined per seed word (-max_seed_hits, MAX_SEED_HITS);
// also the per-key cap of the index.
inline constexpr int32_t kMaxSeedHits = 2000000000;

}  // namespace vorn

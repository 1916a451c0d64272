#include "vorn/driver/command_line.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "numbertext/number_text.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/splice_statistics.hpp"
#include "vorn/core/splice_tables.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/run_paths.hpp"
#include "vorn/driver/spliced_option.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/pst_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/genotype/genotype_main.hpp"
#include "vorn/pairing/pairing_main.hpp"

namespace vorn {

std::string server_password;

namespace {

// Limits of values that would otherwise overrun tables or loop (the gap
// band, read length and hit limits are in run_settings.hpp, shared with the
// server's job keys).
// Reads per block: each read takes a slot of the block.
constexpr int32_t kMaxBlockReads = 100000000;
// Half-width of the splice-site logo: four tables of 4^(2 x bases) x 4 x
// logo_range counters per thread.
constexpr int32_t kMaxLogoRange = 1000;
// The seed index has 4^weight keys, held in 32-bit words.
constexpr uint32_t kMaxSeedWeight = 15;
// The quality acceptance limit of the read block, part of the run id text.
constexpr int kQualAcceptLimit = 5;

// The position of the chain over the argument vector and the readers of
// the current option's values.
class Chain {
 public:
  Chain(RunSettings& run_settings, const std::vector<std::string>& args)
      : run_settings(run_settings), args_(args) {}

  bool done() const { return pos_ >= args_.size(); }
  const std::string& word() const { return args_[pos_]; }
  bool has(size_t k) const { return pos_ + k < args_.size(); }
  // The k-th word after the option; a missing one is fatal.
  const std::string& value(size_t k) const {
    if (!has(k)) fatal("error: missing %s value !!\n", word().c_str());
    return args_[pos_ + k];
  }
  // The same, refused when it does not fit a name of `room` characters
  // with its terminator.
  const std::string& text(size_t k, int room) const {
    const std::string& v = value(k);
    if (v.size() > static_cast<size_t>(room - 1))
      fatal("error: %s value is too long (at most %d characters) !\n", word().c_str(), room - 1);
    return v;
  }
  // The readers of numbers: every number of the command line is read
  // through option_integer or option_decimal, which refuse a word that is
  // not one whole number (or decimal number) inside [low, high].
  int64_t integer(size_t k, int64_t low = std::numeric_limits<int64_t>::min(),
                  int64_t high = std::numeric_limits<int64_t>::max()) const {
    return option_integer(word(), value(k), low, high);
  }
  int32_t int32(size_t k, int32_t low = std::numeric_limits<int32_t>::min(),
                int32_t high = std::numeric_limits<int32_t>::max()) const {
    return static_cast<int32_t>(integer(k, low, high));
  }
  uint32_t uint32(size_t k, uint32_t low = 0,
                  uint32_t high = std::numeric_limits<uint32_t>::max()) const {
    return static_cast<uint32_t>(integer(k, low, high));
  }
  // A number kept in the 32 bits of an unsigned field: a negative one is
  // taken as the field would hold it (-1 as 4294967295).
  uint32_t low_32(size_t k) const {
    return static_cast<uint32_t>(
        integer(k, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max()));
  }
  double decimal(size_t k, double low = std::numeric_limits<double>::lowest(),
                 double high = std::numeric_limits<double>::max()) const {
    return option_decimal(word(), value(k), low, high);
  }

  void skip(size_t k) { pos_ += k; }
  void next() { ++pos_; }
  size_t position() const { return pos_; }
  void set_position(size_t pos) { pos_ = pos; }
  const std::vector<std::string>& args() const { return args_; }

  RunSettings& run_settings;  // the settings the options set
  bool stop = false;          // -help: the program ends after the usage

 private:
  const std::vector<std::string>& args_;
  size_t pos_ = 1;
};

int32_t truncated_to_low_32(double x) {
  // Truncated toward zero to 64 bits (clamped: the conversion of an
  // out-of-range double is undefined), then the low 32 bits.
  int64_t whole;
  if (std::isnan(x))
    whole = 0;
  else if (x >= 9.2e18)
    whole = std::numeric_limits<int64_t>::max();
  else if (x <= -9.2e18)
    whole = std::numeric_limits<int64_t>::min();
  else
    whole = static_cast<int64_t>(x);
  return static_cast<int32_t>(static_cast<uint32_t>(whole));
}

void neighbour_tool(Chain& c) {
  if (!c.has(1)) return;
  const std::string& tool = c.value(1);
  c.skip(1);
  // The genotype and pairing tools take the whole argument vector and end
  // the process after them.
  if (tool == "pairing" || tool == "genotype") {
    std::vector<char*> argv;
    for (const std::string& word : c.args()) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    std::exit(tool == "pairing" ? pairing_main(argc, argv.data(), c.run_settings.cpu)
                                : genotype_main(argc, argv.data()));
  }
}

void set_cleaning(RunSettings& run_settings, int32_t mode, int32_t side,
                  const Chain* min_length_from) {
  RunSettings& s = run_settings;
  s.cleaning = 1;
  s.cleaning_mode = mode;
  if (side >= 0) s.cleaned_end_side = side;
  if (min_length_from != nullptr) s.cleaning_min_length = min_length_from->int32(1, 0);
}

void set_strands(RunSettings& run_settings, const std::string& word) {
  RunSettings& s = run_settings;
  if (word == "0") {
    s.skip_plus_strand = 0;
    s.map_minus_strand = 0;
  } else if (word == "1") {
    s.skip_plus_strand = 1;
    s.map_minus_strand = 1;
  } else if (word == "2") {
    s.skip_plus_strand = 0;
    s.map_minus_strand = 1;
  } else if (word == "3") {
    s.skip_plus_strand = 0;
    s.map_minus_strand = 0;
    s.bisulfite_strands = 1;
  } else if (word == "4") {
    s.skip_plus_strand = 1;
    s.map_minus_strand = 1;
    s.bisulfite_strands = 2;
  }
}

void set_pst_word_range(const Chain& c) {
  RunSettings& s = c.run_settings;
  // Any whole numbers are taken: one outside its range is forced into it,
  // with a warning.
  int64_t pst_min = c.integer(1);
  int64_t pst_max = c.integer(2);
  if (pst_min < 2 || pst_min > 7) {
    log_text("warning: (about -pst_word_range) PST_MIN must be ( >=2 && <=7) ... forced to 2\n");
    pst_min = 2;
  }
  if (pst_max < pst_min || pst_max > 7) {
    log_text(
        "warning: (about -pst_word_range) PST_MAX must be ( >=PST_MIN && <=7) ... forced to 7\n");
    pst_max = 7;
  }
  s.pst_min = static_cast<int32_t>(pst_min);
  s.pst_max = static_cast<int32_t>(pst_max);
  s.pst_word_range_given = 1;
}

void open_info_read(RunSettings& run_settings, const std::string& path) {
  run_settings.info_read = 1;
  open_info_read_file(path);
}

struct OptionEntry {
  const char* name;
  void (*act)(Chain&);
};

// The option chain, in its order. An entry that skips moves the position
// onto its last value.
const OptionEntry kOptionChain[] = {
    {"-program", neighbour_tool},
    {"-check_block",
     [](Chain& c) {
       c.run_settings.check_block = c.int32(1, 1, kMaxBlockReads);
       c.skip(1);
     }},
    {"-auto_seeds_limit",
     [](Chain& c) {
       c.run_settings.auto_seeds_limit = c.int32(1, 0);
       c.run_settings.auto_seeds_limit_on = 1;
       c.skip(1);
     }},
    {"-max_combinations",
     [](Chain& c) {
       c.run_settings.max_combinations = c.int32(1, 0);
       c.skip(1);
     }},
    {"-combinations_offset",
     [](Chain& c) {
       c.run_settings.combinations_offset = c.int32(1, 0);
       c.skip(1);
     }},
    {"-seeds_step",
     [](Chain& c) {
       c.run_settings.seeds_step = c.int32(1, 1);
       c.skip(1);
     }},
    {"-focus_check",
     [](Chain& c) {
       c.run_settings.focus_check_path = c.value(1);
       c.run_settings.focus_check = 1;
       c.skip(1);
     }},
    {"-focus", [](Chain& c) { c.run_settings.focus = 1; }},
    {"-bowtie_sam", [](Chain& c) { c.run_settings.bowtie_sam = 1; }},
    {"-double_encoded", [](Chain& c) { c.run_settings.double_encoded = 1; }},
    {"-phred33", [](Chain& c) { c.run_settings.quality_offset = 33; }},
    {"-phred64", [](Chain& c) { c.run_settings.quality_offset = 64; }},
    {"-logo",
     [](Chain& c) {
       c.run_settings.logo_enabled = 1;
       if (c.integer(1) < 2) fatal("LOGO_R must be >= 2. suggested value 6\n");
       c.run_settings.logo_range = c.int32(1, 2, kMaxLogoRange);
       c.skip(1);
     }},
    {"-reads_confirming_SP",
     [](Chain& c) {
       c.run_settings.reads_confirming_sp = c.int32(1, 0);
       c.skip(1);
     }},
    {"-sites_confirming_IC",
     [](Chain& c) {
       c.run_settings.sites_confirming_ic =
           static_cast<uint32_t>(truncated_to_low_32(c.decimal(1)));
       c.skip(1);
     }},
    {"-spliced_hits",
     [](Chain& c) {
       c.run_settings.spliced_hits = c.int32(1, 0);
       c.skip(1);
     }},
    {"-trans",
     [](Chain& c) {
       c.run_settings.trans = c.int32(1);
       c.skip(1);
     }},
    {"-i_score",
     [](Chain& c) {
       c.run_settings.i_score = static_cast<float>(
           c.decimal(1, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()));
       c.skip(1);
     }},
    {"-sensitivity",
     [](Chain& c) {
       double x = c.decimal(1);
       c.run_settings.sensitivity_level = x == 0 ? 10 : x == 1 ? 5 : x == 2 ? 2 : x == 3 ? 1 : 2;
       c.skip(1);
     }},
    {"-e",
     [](Chain& c) {
       c.run_settings.e_value =
           static_cast<float>(c.decimal(1, 0, std::numeric_limits<float>::max()));
       c.skip(1);
     }},
    {"-anchor",
     [](Chain& c) {
       c.run_settings.anchor = c.int32(1, 0);
       c.skip(1);
     }},
    {"-Ns_percent",
     [](Chain& c) {
       c.run_settings.ns_percent = c.integer(1, 0, 100);
       c.skip(1);
     }},
    {"-report",
     [](Chain& c) {
       c.run_settings.report_sites = c.uint32(1);
       c.skip(1);
     }},
    {"-spliced",
     [](Chain& c) {
       c.set_position(parse_spliced_option(c.run_settings, c.args(), c.position()));
     }},
    {"-overlap",
     [](Chain& c) {
       c.run_settings.overlap = c.int32(1, 0, kMaxQuerySize);
       c.skip(1);
     }},
    {"-max_distance",
     [](Chain& c) {
       c.run_settings.max_distance = c.int32(1, 0);
       c.skip(1);
     }},
    {"-tolerance",
     [](Chain& c) {
       c.run_settings.tolerance = c.int32(1, 0);
       c.run_settings.percent_limits = 1;
       c.skip(1);
     }},
    {"-percent_anchor",
     [](Chain& c) {
       c.run_settings.percent_anchor = c.int32(1, 0, 100);
       c.run_settings.percent_limits = 1;
       c.skip(1);
     }},
    {"-percent_tolerance",
     [](Chain& c) {
       c.run_settings.percent_tolerance = c.int32(1, 0, 100);
       c.run_settings.percent_limits = 1;
       c.skip(1);
     }},
    {"-trim",
     [](Chain& c) {
       c.run_settings.trim_enabled = 1;
       // The window's mean divides by its width.
       c.run_settings.trim_window = c.int32(1, 1);
       c.run_settings.trim_quality = c.int32(2, 0);
       c.run_settings.trim_auto = 0;
       c.skip(2);
     }},
    {"-max_trim_len",
     [](Chain& c) {
       c.run_settings.max_trim_len = c.uint32(1);
       c.skip(1);
     }},
    {"-trim_mode",
     [](Chain& c) {
       c.run_settings.trim_mode = c.integer(1) == 1 ? 1 : 0;
       c.skip(1);
     }},
    {"-trim_mode_1_test",
     [](Chain& c) {
       c.run_settings.trim_mode_1_test = 1;
       c.run_settings.trim_mode = 1;
     }},
    {"-cpu",
     [](Chain& c) {
       if (c.integer(1) > kMaxThreads)
         fatal("The number of threads is limited to %d\n", kMaxThreads);
       c.run_settings.cpu = c.int32(1, 0, kMaxThreads);
     }},
    {"-cleaned_mask", [](Chain& c) { set_cleaning(c.run_settings, 2, -1, nullptr); }},
    {"-cleaned_ends", [](Chain& c) { set_cleaning(c.run_settings, 1, -1, &c); }},
    {"-cleaned_3end", [](Chain& c) { set_cleaning(c.run_settings, 0, 1, &c); }},
    {"-cleaned_5end", [](Chain& c) { set_cleaning(c.run_settings, 0, 2, &c); }},
    {"-cleaned_end", [](Chain& c) { set_cleaning(c.run_settings, 0, -1, &c); }},
    {"-cleaned_all", [](Chain& c) { c.run_settings.cleaned_all = 1; }},
    {"-no_qual", [](Chain& c) { c.run_settings.no_qual = 1; }},
    {"-num_qual", [](Chain&) {}},
    {"-uniq", [](Chain& c) { c.run_settings.uniq = 1; }},
    {"-flc", [](Chain& c) { c.run_settings.low_complexity_filter = c.int32(1, 0); }},
    {"-pst",
     [](Chain& c) {
       c.run_settings.pst_path = c.text(1, kPstPathRoom);
       c.run_settings.pst_threshold = c.int32(2, 0);
       c.run_settings.pst_from_file = 1;
       c.run_settings.pst_threshold_given = 1;
       c.run_settings.pst_auto = 0;
     }},
    {"-no_pst_auto",
     [](Chain& c) {
       c.run_settings.pst_auto = 0;
       log_text(
           "warning: (about -no_pst_auto) VORN will not produce PST. Expecially using gap "
           "alignment could be a time problem.\n");
       log_text("         Alternatively you can use -pst parameter\n");
     }},
    {"-no_quality_check",
     [](Chain& c) {
       c.run_settings.trim_enabled = 0;
       c.run_settings.trim_avg = 0;
       c.run_settings.trim_auto = 0;
       log_text(
           "\n\nwarning: using -no_quality_check VORN not filter low quality reads. Expecially "
           "using SOLiD reads you could loss data.\n\n");
     }},
    {"-no_trim_auto",
     [](Chain& c) {
       c.run_settings.trim_enabled = 0;
       c.run_settings.trim_auto = 0;
       log_text(
           "\n\nwarning: Using -no_trim_auto VORN not checks quality in order to find best "
           "settings.\n          Expecially using SOLiD reads you could loss data.\n\n");
     }},
    {"-pst_word_range", [](Chain& c) { set_pst_word_range(c); }},
    {"-auto", [](Chain&) {}},
    {"-fle",
     [](Chain& c) {
       c.run_settings.fle_enabled = 1;
       c.run_settings.min_length = c.int32(1, 0);
     }},
    {"-fid", [](Chain& c) { c.run_settings.min_identity = c.int32(1, 0, 100); }},
    {"-M", [](Chain&) {}},
    {"-solidCS",
     [](Chain& c) {
       c.run_settings.colour_space = 1;
       c.run_settings.colour_input = 1;
     }},
    {"-original", [](Chain& c) { c.run_settings.original = 1; }},
    {"-cs_out", [](Chain& c) { c.run_settings.cs_out = 0; }},
    {"-qual",
     [](Chain& c) {
       if (!c.has(1)) return;
       c.run_settings.qual_path = c.value(1);
       c.run_settings.has_qualities = 1;
       c.skip(1);
     }},
    {"-trim_avg",
     [](Chain& c) {
       if (!c.has(1)) return;
       c.run_settings.trim_avg = c.int32(1, 0);
       c.run_settings.has_qualities = 1;
       c.skip(1);
     }},
    {"-1st_cs", [](Chain& c) { c.run_settings.first_cs_quality = 0; }},
    {"-repeat", [](Chain& c) { c.run_settings.redundancy_check = 0; }},
    {"-redundancy", [](Chain& c) { c.run_settings.redundancy = 0; }},
    {"-csfastq",
     [](Chain& c) {
       c.run_settings.reads_path = c.value(1);
       c.run_settings.colour_space = 1;
       c.run_settings.fastq_input = 1;
       c.run_settings.has_qualities = 1;
       c.run_settings.colour_input = 1;
     }},
    {"-fastq",
     [](Chain& c) {
       c.run_settings.reads_path = c.value(1);
       c.run_settings.fastq_input = 1;
       c.run_settings.has_qualities = 1;
       c.run_settings.colour_input = 0;
     }},
    {"-block", [](Chain& c) { c.run_settings.block_size = c.int32(1, 1, kMaxBlockReads); }},
    {"-check_block", [](Chain& c) { c.run_settings.check_block = c.int32(1, 1, kMaxBlockReads); }},
    {"-b", [](Chain& c) { c.run_settings.best_hits_only = 1; }},
    {"-gap",
     [](Chain& c) {
       c.run_settings.gap_penalty = c.low_32(1);
       c.skip(1);
     }},
    {"-read_len", [](Chain& c) { c.run_settings.read_len = 1; }},
    {"-cs_error",
     [](Chain& c) {
       c.run_settings.cs_error = c.uint32(1);
       c.skip(1);
     }},
    {"-cs_check", [](Chain& c) { c.run_settings.cs_check = c.int32(1, 1, kMaxQuerySize); }},
    // A negative score is taken as the field would hold it; -match does not
    // skip its value, so the chain then refuses that value as a word.
    {"-match", [](Chain& c) { c.run_settings.match_score = c.low_32(1); }},
    {"-p", [](Chain& c) { c.run_settings.seed_pattern = c.text(1, kSeedPatternRoom); }},
    {"-o",
     [](Chain& c) {
       open_results_file(c.text(1, kStreamPathRoom));
       c.skip(1);
     }},
    {"-log",
     [](Chain& c) {
       open_log_file(c.text(1, kStreamPathRoom));
       c.skip(1);
     }},
    {"-j", [](Chain& c) { c.run_settings.gap_sensitive = 1; }},
    {"-S",
     [](Chain& c) {
       // The strand choice is one of the words 0 to 4; another whole number
       // (the usage's 5 among them) changes nothing.
       c.integer(1);
       set_strands(c.run_settings, c.value(1));
       c.skip(1);
     }},
    {"-info_read", [](Chain& c) { open_info_read(c.run_settings, c.value(1)); }},
    {"-max_best_hits",
     [](Chain& c) {
       c.run_settings.max_best_hits = c.int32(1, 1, kMaxBestHits);
       c.run_settings.max_best_hits_given = 1;
     }},
    {"-max_seed_hits",
     [](Chain& c) {
       c.run_settings.max_seed_hits = c.int32(1, 1, kMaxSeedHits);
       c.run_settings.seed_list_cap = c.run_settings.max_seed_hits;
       c.run_settings.max_seed_hits_given = 1;
     }},
    {"-query_size", [](Chain& c) { c.run_settings.query_size = c.integer(1, 1, kMaxQuerySize); }},
    {"-g", [](Chain& c) { c.run_settings.gap_band = c.int32(1, 0, kMaxGapBand); }},
    {"-fasta",
     [](Chain& c) {
       c.run_settings.reads_path = c.value(1);
       c.run_settings.trim_avg = 0;
       c.run_settings.has_qualities = 0;
     }},
    {"-a_file", [](Chain& c) { c.run_settings.aligned_path = c.text(1, kReadFilePathRoom); }},
    {"-na_file", [](Chain& c) { c.run_settings.not_aligned_path = c.text(1, kReadFilePathRoom); }},
    {"-tmp_path", [](Chain& c) { c.run_settings.tmp_path = c.text(1, kReadFilePathRoom); }},
    {"-fasta", [](Chain& c) { c.run_settings.reads_path = c.value(1); }},
    {"-csfasta",
     [](Chain& c) {
       c.run_settings.reads_path = c.value(1);
       c.run_settings.colour_space = 1;
       c.run_settings.colour_input = 1;
     }},
    {"-d",
     [](Chain& c) {
       c.run_settings.reference_path = c.value(1);
       c.run_settings.reference_given = 1;
     }},
    {"-D",
     [](Chain& c) {
       c.run_settings.database_path = c.text(1, kDatabasePathRoom);
       c.run_settings.database_mode = 1;
     }},
    {"-R",
     [](Chain& c) {
       c.run_settings.database_path = c.text(1, kDatabasePathRoom);
       c.run_settings.reference_given = 1;
       c.run_settings.database_mode = 2;
     }},
    {"-gff", [](Chain& c) { c.run_settings.output_mode = 1; }},
    {"-sam", [](Chain& c) { c.run_settings.output_mode = 2; }},
    {"-s", [](Chain& c) { c.run_settings.sensitivity_small = 0; }},
    {"-seq_gff", [](Chain& c) { c.run_settings.seq_gff = 1; }},
    {"-l", [](Chain& c) { c.run_settings.local_alignment = 1; }},
    {"-aligned", [](Chain& c) { c.run_settings.save_aligned = 1; }},
    {"-not_aligned", [](Chain& c) { c.run_settings.save_not_aligned = 1; }},
    {"-ext_limit",
     [](Chain& c) {
       if (!c.has(1)) fatal("error: missing ext_limit value !!\n");
       c.run_settings.ext_limit = c.int32(1, 0);
       c.run_settings.local_limits_given = 1;
     }},
    {"-int_limit",
     [](Chain& c) {
       if (!c.has(1)) fatal("error: missing int_limit value !!\n");
       c.run_settings.int_limit = c.int32(1, 0);
       c.run_settings.local_limits_given = 1;
     }},
    {"-diag",
     [](Chain& c) {
       if (!c.has(1)) fatal("error: missing Diagonal length value !!\n");
       c.run_settings.diag = c.int32(1, 1, kMaxQuerySize);
     }},
    {"-open_gap",
     [](Chain& c) {
       if (c.integer(1) < 0) fatal("error: -open_gap must not be negative !\n");
       c.run_settings.open_gap = c.int32(1, 0);
     }},
    {"-info_gff", [](Chain& c) { c.run_settings.info_gff = 1; }},
    {"-server", [](Chain& c) { c.run_settings.server_mode = 1; }},
    {"-password",
     [](Chain& c) {
       server_password = c.text(1, kPasswordRoom);
       c.skip(1);
     }},
    {"-bisulfite", [](Chain& c) { c.run_settings.bisulfite = 1; }},
    {"-only_c_context", [](Chain& c) { c.run_settings.only_c_context = 1; }},
    {"-help",
     [](Chain& c) {
       drop_deferred_streams();
       print_usage();
       c.stop = true;
     }},
};

static_assert(std::size(kOptionChain) == 107, "the option chain has 107 entries");

}  // namespace

int64_t option_integer(const std::string& option, const std::string& word, int64_t low,
                       int64_t high) {
  const std::optional<int64_t> number = numbertext::integer_in(word);
  if (!number)
    fatal("error: %s value %s is not a whole number !\n", shown_word(option).c_str(),
          shown_word(word).c_str());
  if (*number < low || *number > high)
    fatal("error: %s must be from %lld to %lld !\n", shown_word(option).c_str(),
          static_cast<long long>(low), static_cast<long long>(high));
  return *number;
}

double option_decimal(const std::string& option, const std::string& word, double low, double high) {
  const std::optional<double> number = numbertext::decimal_in(word);
  if (!number)
    fatal("error: %s value %s is not a number !\n", shown_word(option).c_str(),
          shown_word(word).c_str());
  if (*number < low || *number > high)
    fatal("error: %s must be from %g to %g !\n", shown_word(option).c_str(), low, high);
  return *number;
}

ChainResult run_option_chain(RunSettings& run_settings, const std::vector<std::string>& args) {
  // The -o, -log and -info_read files are opened once the line is accepted
  // (complete_settings), so that a refused line leaves every file as it was.
  defer_stream_setup();
  Chain chain(run_settings, args);
  for (; !chain.done(); chain.next()) {
    bool matched = false;
    for (const OptionEntry& entry : kOptionChain) {
      if (chain.done()) break;
      if (chain.word() != entry.name) continue;
      matched = true;
      entry.act(chain);
      if (chain.stop) return ChainResult::kStop;
    }
    if (!matched && !chain.done() && !chain.word().empty() && chain.word()[0] == '-')
      fatal("Parameter %s not recognized !\n", shown_word(chain.word()).c_str());
  }
  return ChainResult::kRun;
}

}  // namespace vorn

namespace vorn {

std::string shown_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    bool secret = i > 0 && args[i - 1] == "-password";
    line += secret ? std::string("****") : shown_word(args[i]);
    line += ' ';
  }
  return line;
}

int32_t run_id_of(const std::string& text) {
  uint32_t sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int32_t c = static_cast<signed char>(text[i]);
    uint32_t product = static_cast<uint32_t>(c) * static_cast<uint32_t>(i + 1);
    // |product| of a 32-bit value, wrapping as the product does.
    sum += static_cast<int32_t>(product) < 0 ? 0u - product : product;
  }
  return static_cast<int32_t>(sum);
}

std::string run_id_settings_text(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  auto n = [](auto value) { return std::to_string(value); };
  return n(s.chunk_capacity) + n(s.seed_weight) + n(s.low_complexity_filter) + "0" +
         n(s.pst_threshold) + "0" + n(s.best_hits_only) + s.seed_pattern + n(s.gap_band) +
         n(s.min_identity) + "0" + "0" + n(s.match_score) + n(s.gap_penalty) + "0" +
         n(s.ext_limit) + n(s.local_alignment) + n(s.info_gff) + n(s.colour_input) + n(s.trim_avg) +
         n(kQualAcceptLimit) + s.qual_path + n(s.reference_given) + n(s.database_mode) +
         n(s.cleaning) + n(s.cleaning_mode) + n(s.cleaned_all) + n(s.pst_from_file);
}

std::string reads_base_name(const std::string& reads_path) {
  size_t cut = reads_path.find_last_of("/\\");
  return cut == std::string::npos ? reads_path : reads_path.substr(cut + 1);
}

namespace {

std::FILE* create_focus_check_file(const std::string& path) {
  std::FILE* file = fileguard::open_output_file(path, "wb");
  if (file == nullptr) fatal("error: can't open file %s\n", shown_word(path).c_str());
  return file;
}

std::vector<std::string> focus_check_file_names(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  if (s.fastq_input == 1 || s.colour_space != 1) return {s.focus_check_path};
  return {s.focus_check_path + ".csfasta", s.focus_check_path + ".qual"};
}

// Every file the run will write, in the order the options name them: the
// -o, -log and -info_read files (an option given twice with one name counts
// once), the database, the focus-check files, the aligned and not-aligned
// read files, the temporary read files and the splice-site statistics.
std::vector<std::string> run_output_files(RunContext& run) {
  const RunSettings& s = run.run_settings;
  std::vector<std::string> outputs;
  std::vector<OutputStreams::DeferredStep> opened;
  for (const OutputStreams::DeferredStep& step : output_streams.deferred_steps) {
    if (step.kind == OutputStreams::DeferredStep::log_text ||
        step.kind == OutputStreams::DeferredStep::file_action)
      continue;
    const bool again = std::any_of(opened.begin(), opened.end(), [&step](const auto& earlier) {
      return earlier.kind == step.kind && earlier.text == step.text;
    });
    if (again) continue;
    opened.push_back(step);
    outputs.push_back(step.text);
  }
  if (s.database_mode == 1) outputs.push_back(s.database_path);
  auto add = [&outputs](const std::vector<std::string>& names) {
    outputs.insert(outputs.end(), names.begin(), names.end());
  };
  if (s.focus_check == 1) add(focus_check_file_names(s));
  if (s.save_not_aligned == 1) add(read_file_names(s, s.not_aligned_path, "NA"));
  if (s.save_aligned == 1) add(read_file_names(s, s.aligned_path, "A"));
  if (!s.reads_path.empty()) {
    run.read_block.reads_base_name = reads_base_name(s.reads_path);
    for (const char* ending :
         {kTemporaryNameEnding, kTemporarySequenceEnding, kTemporaryQualitiesEnding})
      outputs.push_back(temporary_read_file_name(run.index_context(), ending));
  }
  add(splice_statistics_file_names(s));
  return outputs;
}

// Before any file is opened, every file the run will write is compared with
// every file it reads (a match would empty an input) and with the other
// outputs (two streams written into one file cut each other's lines).
void refuse_outputs_naming_taken_files(RunContext& run) {
  const RunSettings& s = run.run_settings;
  std::vector<std::string> inputs = {s.reads_path, s.qual_path, s.reference_path};
  if (s.database_mode == 2) inputs.push_back(s.database_path);
  if (s.pst_from_file == 1) inputs.push_back(s.pst_path);
  const std::vector<std::string> outputs = run_output_files(run);
  if (const auto same = fileguard::output_naming_input(outputs, inputs))
    fatal("error: output file %s is also an input !\n", shown_word(*same).c_str());
  if (auto clash = fileguard::outputs_naming_one_file(outputs)) {
    clash->first = shown_word(clash->first);
    clash->second = shown_word(clash->second);
    fatal("%s", fileguard::outputs_naming_one_file_message(*clash).c_str());
  }
}

void check_seed_pattern(RunSettings& run_settings) {
  RunSettings& s = run_settings;
  s.seed_weight = 0;
  for (char ch : s.seed_pattern) {
    if (ch == '1') ++s.seed_weight;
  }
  for (char ch : s.seed_pattern) {
    if (ch != '1' && ch != '0')
      fatal("-p error: Wrong seed pattern. '%c' is not recognized\n\n", ch);
  }
  // A weight of 0 leaves no seed word; above 15 the 4^weight keys of the
  // index no longer fit its 32-bit keys.
  if (s.seed_weight == 0 || s.seed_weight > kMaxSeedWeight)
    fatal("-p error: Wrong seed pattern. It must hold from 1 to %u '1'\n\n", kMaxSeedWeight);
}

void complete_spliced_settings(RunContext& run) {
  RunSettings& s = run.run_settings;
  const int32_t pattern_length = static_cast<int32_t>(s.seed_pattern.size());
  if (static_cast<uint32_t>(s.overlap) >= static_cast<uint32_t>(pattern_length))
    s.overlap = pattern_length - 1;
  if (s.fle_enabled == 0) {
    s.fle_enabled = 1;
    s.min_length = pattern_length + 1;
  }
  if (s.percent_limits != 1) s.tolerance = pattern_length;
  if (s.colour_space == 1) init_base_code_table(run.code_tables);
  // With percent limits every thread's tolerance starts at `tolerance`; in
  // colour-space runs the splice base codes are filled; then the E-value,
  // site-score and work tables are built (the spliced alignment owns these
  // tables and builds them from the settings completed here).
  if (s.uniq == 1) {
    s.uniq = 0;
    s.spliced_uniq = 1;
  }
  if (s.best_hits_only == 1) {
    s.best_hits_only = 0;
    s.spliced_best_only = 1;
  }
  if (s.spliced_hits == 0) s.spliced_hits = s.max_best_hits;
  if (s.overlap > s.min_length)
    fatal(
        "Warning: -overlap setting conflits with -fle parameter.\nplease sets -overlap <= to "
        "-fle\n\n");
  build_splice_tables(s, run.splice_tables, spliced_option_scores.intron_scores,
                      spliced_option_scores.listed_codes, s.splice_site_bases);
}

}  // namespace

void complete_cleaning_settings(RunSettings& run_settings, bool margins_given) {
  RunSettings& s = run_settings;
  // The reads are written back as loaded, untrimmed.
  s.original = 1;
  s.trim_enabled = 0;
  s.trim_auto = 0;
  s.pst_auto = 0;
  // An adaptor covers only part of a read (the insert before it, often
  // the read's end): its hit is a local alignment accepted on its length,
  // as -l and -fle would ask. The margins are not tuned by the trials,
  // which count no cleaned read.
  s.local_alignment = 1;
  // The outer margin of global runs (which the raise below would give
  // without the local mode): it carries the hit over a substituted adaptor
  // base and over the mismatch pairs of converted bisulfite adaptors. The
  // extension trims its cleaning hits back to their best-scoring ends.
  if (!margins_given && s.ext_limit == 1) s.ext_limit = 5;
  if (s.fle_enabled == 0) {
    s.fle_enabled = 1;
    s.min_length = static_cast<int32_t>(s.seed_pattern.size()) + 1;
  }
  s.local_limits_given = 1;
}

void complete_settings(RunContext& run, const std::vector<std::string>& args) {
  RunSettings& s = run.run_settings;
  if (s.cpu < 1) s.cpu = 1;
  s.cpu_requested = s.cpu;
  // A cleaning run is a local run: the raise of the outer margin for
  // global runs below does not touch it (a given -ext_limit 1 stays 1).
  if (s.cleaning == 1) complete_cleaning_settings(s, s.local_limits_given == 1);
  if (s.local_alignment == 0 && s.ext_limit == 1) s.ext_limit = 5;
  if (s.bisulfite == 1 && s.colour_input == 1) s.original = 1;
  if (s.no_qual == 1) s.has_qualities = 0;
  if (s.colour_input == 0) s.cs_out = 0;
  check_seed_pattern(s);
  // Colour-space FASTA reads take their qualities from the -qual file.
  // Without one every read has the average quality 0, and the quality filter
  // would drop every read: the line is refused unless that filter is off.
  if (s.colour_space == 1 && s.colour_input == 1 && s.fastq_input == 0 && !s.reads_path.empty() &&
      s.qual_path.empty() && s.trim_avg > 0)
    fatal("error: -csfasta needs -qual (or -no_quality_check to map reads without qualities) !\n");
  refuse_outputs_naming_taken_files(run);
  // A pipe whose reader has gone makes a write fail (instead of killing
  // the process), so the run ends through its checks: a message, status 1
  // and the files it created, its temporary read files among them, removed.
  std::signal(SIGPIPE, SIG_IGN);
  // The -o, -log and -info_read files stay noted, and the steps below on
  // the run's files are noted with them: run_paths opens them once it has
  // checked the run's inputs.
  if (s.focus_check == 1) {
    defer_file_action([&s] {
      const std::vector<std::string> names = focus_check_file_names(s);
      s.focus_check_file = create_focus_check_file(names[0]);
      if (names.size() > 1) s.focus_check_qual_file = create_focus_check_file(names[1]);
    });
  }

  // The temporary read files are named from the reads file's base name and
  // the process id; files of those names left by an earlier process with
  // the same id are removed.
  run.read_block.reads_base_name = reads_base_name(s.reads_path);
  if (!s.reads_path.empty()) {
    defer_file_action([&run] {
      for (const char* ending :
           {kTemporaryNameEnding, kTemporarySequenceEnding, kTemporaryQualitiesEnding})
        std::remove(temporary_read_file_name(run.index_context(), ending).c_str());
    });
  }

  s.command_line = shown_command_line(args);
  log_text("RUNNING:\n\n" + s.command_line + "\n\n");

  run.run_state.run_id = run_id_of(s.reads_path + s.reference_path + run_id_settings_text(s));

  // The per-thread reported counts and job buffers start cleared (they are
  // static); the driver clears them again per run.

  if (s.pst_word_range_given == 0) {
    int32_t range = s.gap_band == 0 ? 4 : s.gap_band == 1 ? 6 : 7;
    s.pst_min = range;
    s.pst_max = range;
  }
  s.chunk_capacity *= 1000000;

  // Seed offsets from the pattern (an empty run-mark list comes with the
  // read block).
  parse_seed_pattern(s, run.code_tables, static_cast<int>(s.seed_weight));

  if (s.spliced_mode > 0) complete_spliced_settings(run);

  run.run_state.seed_word_mask = 0;
  for (uint32_t i = 0; i < s.seed_weight; ++i)
    run.run_state.seed_word_mask = run.run_state.seed_word_mask * 4 + 3;

  if (s.colour_input != 0) {
    init_colour_code_tables(run.code_tables);
  } else {
    init_base_code_tables(run.code_tables);
    init_complement_table(run.code_tables);
  }
  load_pst(run.index_context());
}

}  // namespace vorn

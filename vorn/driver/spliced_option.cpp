#include "vorn/driver/spliced_option.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "vorn/driver/command_line.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/splice_tables.hpp"

namespace vorn {

SplicedOptionScores spliced_option_scores;

namespace {

// The largest bases-a-side a table may be sized for (a weight-matrix file of
// 4^15 floats); learning1 is held to the same bound.
constexpr int32_t kMaxSpliceSiteBases = 7;

struct CodeScore {
  uint32_t code;
  int score;
};
constexpr CodeScore kDefaultScores[] = {{178, 10}, {113, 10}, {146, 5},
                                        {121, 5},  {49, 2},   {179, 2}};
constexpr CodeScore kFallbackScores[] = {{178, 3}, {113, 3}, {146, 2}, {121, 2}, {49, 1}, {179, 1}};

// Sizes both tables for `bases`; a table that cannot be allocated stays
// empty after its memory-problem message, and the run goes on.
void allocate_table(std::vector<float>& table, uint64_t count, const char* name) {
  table.clear();
  try {
    table.assign(count, 0.0f);
  } catch (const std::bad_alloc&) {
    table = std::vector<float>();
    log_printf("%s: memory problem !\n\n", name);
  }
}

void size_tables(int32_t bases) {
  SplicedOptionScores& tables = spliced_option_scores;
  tables.bases = bases;
  allocate_table(tables.intron_scores, intron_code_count(bases), "CC_SP");
  allocate_table(tables.listed_codes, intron_code_count(bases), "CCC_SP");
}

void set_score(uint64_t code, float score) {
  if (code < spliced_option_scores.intron_scores.size())
    spliced_option_scores.intron_scores[code] = score;
  if (code < spliced_option_scores.listed_codes.size())
    spliced_option_scores.listed_codes[code] = 1.0f;
}

// Reads a weight-matrix file: the size rule gives splice_site_bases, the
// tables are sized for it and the file's floats fill the intron scores (a
// file shorter than the table leaves the rest 0; a longer one is refused).
// A file that opens but cannot be read (a directory, a read error) is
// refused, with the system's reason: its scores would silently stay 0.
void read_weight_matrix(RunSettings& run_settings, std::FILE* file, const std::string& name) {
  auto refuse = [&name](int error) {
    fatal("error: can't read weight matrix file %s (%s) !\n", shown_word(name).c_str(),
          std::strerror(error));
  };
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) refuse(errno);
  if (S_ISDIR(info.st_mode)) refuse(EISDIR);
  if (!S_ISREG(info.st_mode))
    fatal("error: can't read weight matrix file %s !\n", shown_word(name).c_str());
  uint64_t size = static_cast<uint64_t>(info.st_size);
  run_settings.splice_site_bases = weight_matrix_bases(size);
  size_tables(run_settings.splice_site_bases);
  std::vector<float>& scores = spliced_option_scores.intron_scores;
  // A file holds one 4-byte score per intron class; a longer one is not a
  // table of this size and is refused rather than read in part.
  if (size > scores.size() * sizeof(float))
    fatal("error: weight matrix file %s is larger than a table of %d bases a side (%llu bytes) !\n",
          shown_word(name).c_str(), static_cast<int>(run_settings.splice_site_bases),
          static_cast<unsigned long long>(scores.size() * sizeof(float)));
  std::fread(scores.data(), sizeof(float), scores.size(), file);
  if (std::ferror(file)) refuse(errno);
}

// Opens a weight-matrix file "rb". A file that is there but cannot be
// opened (no permission, ...) is refused rather than taken as missing.
std::FILE* open_weight_matrix(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr && errno != ENOENT && errno != ENOTDIR)
    fatal("error: can't read weight matrix file %s !\n", shown_word(name).c_str());
  return file;
}

void print_code_list_and_stop(const RunSettings& run_settings) {
  log_text(
      "Please selects the INTRON TYPE CODE and sets the score \n"
      "for each cis splice site (both strands):\n\n");
  log_text(
      "Example for canonical and not canonical cis splice sites:\n\n"
      "-spliced 178 10 113 10 146 5 121 5 49 2 179 2.\n\n");
  log_text(
      "Where, canonical splice sites have score 10 and two types \n"
      "of not canonical splice sites have score 5 and 2 respectively\n\n");
  log_text(
      "If this setting is good for you, please add: '-spliced default' to the command line to "
      "obtain the default settings\n\n");
  uint64_t count = intron_code_count(run_settings.splice_site_bases);
  for (uint64_t code = 0; code < count; ++code)
    log_printf("INTRON TYPE: %s      %d\n",
               spell_intron_type(code, run_settings.splice_site_bases).c_str(),
               static_cast<int>(code));
  end_process_failed();
}

void default_table() {
  for (const CodeScore& entry : kDefaultScores) set_score(entry.code, entry.score);
  for (size_t i = 0; i < std::size(kDefaultScores); ++i) {
    const CodeScore& entry = kDefaultScores[i];
    log_printf("INTRON TYPE: %s score:%d\n%s", spell_intron_type(entry.code, 2).c_str(),
               entry.score, i + 1 == std::size(kDefaultScores) ? "\n" : "");
  }
}

void fallback_table(RunSettings& run_settings) {
  log_text("weight matrix file not found !\nList of cis splice sites:\n\n");
  for (size_t i = 0; i < std::size(kFallbackScores); ++i) {
    const CodeScore& entry = kFallbackScores[i];
    log_printf("%s score:%d\n%s", spell_intron_type(entry.code, 2).c_str(), entry.score,
               i + 1 == std::size(kFallbackScores) ? "\n" : "");
  }
  run_settings.splice_site_bases = 2;
  size_tables(2);
  for (const CodeScore& entry : kFallbackScores) set_score(entry.code, entry.score);
}

// Code-score pairs after -spliced; the chain meets their words again.
void read_code_score_pairs(RunSettings& run_settings, const std::vector<std::string>& args,
                           size_t pos) {
  uint64_t count = intron_code_count(run_settings.splice_site_bases);
  while (pos + 2 < args.size() && args[pos + 1][0] != '-') {
    const int64_t code = option_integer("-spliced", args[pos + 1]);
    const int score = static_cast<int32_t>(option_integer("-spliced", args[pos + 2],
                                                          std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
    if (code < 0 || static_cast<uint64_t>(code) >= count)
      fatal("error: -spliced: intron type code %lld is out of range (0 .. %llu) !\n",
            static_cast<long long>(code), static_cast<unsigned long long>(count - 1));
    log_printf(
        "INTRON TYPE: %s      CODE:%d\tSCORE:%d\n",
        spell_intron_type(static_cast<uint64_t>(code), run_settings.splice_site_bases).c_str(),
        static_cast<int>(code), score);
    set_score(static_cast<uint64_t>(code), static_cast<float>(score));
    pos += 2;
  }
}

}  // namespace

uint64_t intron_code_count(int32_t bases) { return splice_code_count(bases); }

std::string spell_intron_type(uint64_t code, int32_t bases) {
  return intron_type_text_n(bases, code);
}

int32_t weight_matrix_bases(uint64_t size) {
  int32_t k = 15;
  for (int32_t e = 1; e <= 15; ++e) {
    if (size <= uint64_t{1} << (2 * (e + 1))) {
      k = e;
      break;
    }
  }
  return k / 2;
}

size_t parse_spliced_option(RunSettings& run_settings, const std::vector<std::string>& args,
                            size_t pos) {
  RunSettings& s = run_settings;
  s.spliced_mode = 3;
  s.pst_auto = 0;
  s.spliced_run = 1;
  s.splice_site_bases = 2;
  size_tables(2);
  log_text("\n\nSPLICING SETTINGS:\n\n");

  const bool has_next = pos + 1 < args.size();
  const std::string next = has_next ? args[pos + 1] : std::string();
  if (next == "rna" || next == "default") {
    ++pos;
    default_table();
  } else if (next == "dna") {
    ++pos;
    s.spliced_dna = 1;
    s.i_score = 0;
    log_text("Enabling insertions / Deletion / inversions recognition .... \n\n");
  } else if (next == "learning1") {
    if (pos + 2 >= args.size()) fatal("error: missing learning1 value !!\n");
    const int64_t bases = option_integer("-spliced learning1", args[pos + 2]);
    if (bases < 1 || bases > kMaxSpliceSiteBases)
      fatal("error: -spliced learning1: the bases of a splice site must be from 1 to %d !\n",
            kMaxSpliceSiteBases);
    pos += 2;
    s.spliced_mode = 1;
    s.splice_site_bases = static_cast<int32_t>(bases);
    size_tables(s.splice_site_bases);
  } else if (next == "learning2") {
    ++pos;
    s.spliced_mode = 2;
    std::FILE* file = pos + 1 < args.size() ? open_weight_matrix(args[pos + 1]) : nullptr;
    if (file == nullptr) fatal("weight matrix file not found !\n");
    read_weight_matrix(s, file, args[pos + 1]);
    if (spliced_option_scores.weight_matrix_file != nullptr)
      std::fclose(spliced_option_scores.weight_matrix_file);
    spliced_option_scores.weight_matrix_file = file;
  } else if (next == "matrix") {
    ++pos;
    s.spliced_mode = 3;
    s.spliced_run = 1;
    std::FILE* file = nullptr;
    std::string name = "WEIGHT_MATRIX";
    if (pos + 1 < args.size()) {
      file = open_weight_matrix(args[pos + 1]);
      if (file != nullptr) name = args[pos + 1];
      // Only read: a file the run may read but not write is taken too.
      if (file == nullptr) file = std::fopen("WEIGHT_MATRIX", "rb");
      if (file == nullptr) fallback_table(s);
    } else {
      file = open_weight_matrix("WEIGHT_MATRIX");
      if (file == nullptr) fatal("weight matrix file not found !\n");
    }
    if (file != nullptr) {
      read_weight_matrix(s, file, name);
      std::fclose(file);
    }
  } else if (!has_next || next[0] == '-' || pos + 2 == args.size()) {
    print_code_list_and_stop(s);
  } else {
    read_code_score_pairs(s, args, pos);
  }
  log_text("\n");
  s.local_alignment = 1;
  return pos;
}

}  // namespace vorn

// genotype_main: options and streams, reference, the two scans, the coverage
// model, the calls and their output, the summary and the histogram.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/line_fields.hpp"
#include "vorn/genotype/calls.hpp"
#include "vorn/genotype/evidence.hpp"
#include "vorn/genotype/genotype_main.hpp"
#include "vorn/genotype/genotype_reference.hpp"
#include "vorn/genotype/genotype_settings.hpp"
#include "vorn/genotype/sam_scan.hpp"

namespace vorn {

GenotypeSettings genotype_settings;
GenotypeStreams genotype_streams;

void genotype_log_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(genotype_streams.log, format, args);
  va_end(args);
}

void reopen_genotype_log() {
  if (!genotype_settings.log_to_file) return;
  std::fclose(genotype_streams.log);
  genotype_streams.log = std::fopen(genotype_settings.log_path.c_str(), "a+b");
  if (genotype_streams.log == nullptr) {
    genotype_streams.log = stderr;
    genotype_settings.log_to_file = false;
    std::fprintf(stderr, "warning: can't reopen log file %s, logging to standard error\n",
                 genotype_settings.log_path.c_str());
  }
}

void genotype_fatal(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(nullptr);
  std::exit(1);
}

namespace {

GenotypeSettings& S() { return genotype_settings; }
std::FILE* log_stream() { return genotype_streams.log; }

// Limits of the names the tool accepts.
constexpr size_t kInputPathRoom = 50000;   // -sam, -d
constexpr size_t kOutputPathRoom = 1000;   // -o, -log

[[noreturn]] void output_failed(const std::string& path) {
  const int error = errno;
  std::fprintf(stderr, "error: can't write file %s (%s)\n", path.c_str(), std::strerror(error));
  fileguard::remove_created_files();
  std::exit(1);
}

// Command-line parsing: each word is tested against every option in turn;
// an option that consumes a value leaves the index on it, so the following
// tests of the same round look at the value word.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool at(const char* option) const { return i_ < argc_ && std::strcmp(argv_[i_], option) == 0; }
  // The word `ahead` places after the current one; a missing word is fatal.
  const char* word(int ahead) const {
    if (i_ + ahead >= argc_)
      genotype_fatal(log_stream(), "error: missing value for parameter %s !\n", argv_[i_]);
    return argv_[i_ + ahead];
  }
  std::string path(size_t room) {
    const char* option = argv_[i_];
    const char* value = word(1);
    if (std::strlen(value) >= room)
      genotype_fatal(log_stream(), "error: the value of %s is too long (at most %zu characters) !\n", option,
                     room - 1);
    ++i_;
    return value;
  }
  int i_ = 1;
  int argc_;
  char** argv_;
};

int32_t int_value(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

uint32_t coverage_value(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  if (v < 0 || v > kCoverageLimit)
    genotype_fatal(log_stream(), "error: -c values must be from 0 to %u !\n", kCoverageLimit);
  return static_cast<uint32_t>(v);
}

void read_allele_file(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) genotype_fatal(stderr, "can't open %s\n", path.c_str());
  std::fputs("Reading allele positions ...\n", stderr);
  while (read_allele_line(in) == 1)
    S().allele_positions.insert(line_fields.fields[0] + " " + line_fields.fields[1]);
  std::fclose(in);
  S().allele_input = true;
}

std::FILE* open_output(const std::string& path, std::FILE* report_to) {
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  if (f == nullptr) genotype_fatal(report_to, "error: can't open file %s\n", path.c_str());
  return f;
}

// The files the command line reads and writes, taken from it before any
// option acts: an output that names an input is refused before anything is
// opened.
void refuse_output_naming_input(int argc, char** argv) {
  std::vector<std::string> inputs, outputs;
  bool coverage = false;
  std::string output;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (word == "-sam" || word == "-allele" || word == "-d") inputs.push_back(value);
    if (word == "-o") output = value;
    if (word == "-o" || word == "-log") outputs.push_back(value);
    if (word == "-cov") coverage = true;
  }
  if (coverage && !output.empty()) outputs.push_back(output + ".cov");
  if (const auto same = fileguard::output_naming_input(outputs, inputs))
    genotype_fatal(stderr, "%s", fileguard::output_is_input_message(*same).c_str());
}

// Returns false when the usage was printed and the tool should return.
bool parse_options(int argc, char** argv) {
  Arguments a(argc, argv);
  for (; a.i_ < argc; ++a.i_) {
    bool matched = false;
    if (a.at("-program")) { ++a.i_; matched = true; }
    if (a.at("-hits")) {
      S().hits_limit = int_value(a.word(1));
      S().hits_given = S().hits_filter = true;
      matched = true;
    }
    if (a.at("-sam")) { S().sam_paths.push_back(a.path(kInputPathRoom)); matched = true; }
    if (a.at("-allele")) { read_allele_file(a.path(kInputPathRoom)); matched = true; }
    if (a.at("-d")) { S().reference_path = a.path(kInputPathRoom); matched = true; }
    if (a.at("-flank")) {
      S().flank = int_value(a.word(1));
      S().hits_filter = true;
      matched = true;
    }
    if (a.at("-phred64")) { S().quality_offset = 64; matched = true; }
    if (a.at("-bisulfite")) { S().bisulfite = true; matched = true; }
    if (a.at("-o")) {
      S().output_path = a.path(kOutputPathRoom);
      if (S().output_to_file) std::fclose(genotype_streams.output);
      genotype_streams.output = open_output(S().output_path, log_stream());
      fileguard::note_created_file(S().output_path);
      S().output_to_file = true;
      matched = true;
    }
    if (a.at("-log")) {
      S().log_path = a.path(kOutputPathRoom);
      if (S().log_to_file) std::fclose(genotype_streams.log);
      S().log_to_file = false;
      genotype_streams.log = stderr;
      genotype_streams.log = open_output(S().log_path, stderr);
      S().log_to_file = true;
      matched = true;
    }
    if (a.at("-cov")) { S().write_coverage = true; matched = true; }
    if (a.at("-f")) {
      S().reference_frequency = std::strtod(a.word(1), nullptr);
      ++a.i_;
      matched = true;
    }
    if (a.at("-c")) {
      S().min_coverage = coverage_value(a.word(1));
      S().max_coverage = coverage_value(a.word(2));
      matched = true;
    }
    if (a.at("-p")) { S().coverage_probability = std::strtod(a.word(1), nullptr); matched = true; }
    if (a.at("-q")) {
      const char* value = a.word(1);
      ++a.i_;
      matched = true;
      if (std::strcmp(value, "-help") == 0) {
        print_genotype_usage();
        return false;
      }
      S().min_base_quality = int_value(value);
    }
    if (a.at("-help")) {
      print_genotype_usage();
      return false;
    }
    if (!matched && a.i_ < argc && argv[a.i_][0] == '-')
      genotype_fatal(log_stream(), "error: Parameter %s not recognized !\n", argv[a.i_]);
  }
  return true;
}

// ------------------------------------------------------------------ output

struct OutputRun {
  CoverageModel model;
  CallTally tally;
};

void write_deleted_letters(std::FILE* out, const ReferenceSequence& ref, int64_t p, int32_t length) {
  // Deletions are recorded only when they lie inside the sequence; the
  // bound is kept here all the same.
  const int64_t end = std::min<int64_t>(p + length - 1, ref.length);
  for (int64_t i = p; i <= end; ++i) std::fputc(ref.letters[static_cast<size_t>(i - 1)], out);
}

void write_calls(OutputRun& run) {
  const GenotypeSettings& s = S();
  std::FILE* out = genotype_streams.output;
  genotype_log_printf("\nSaving data ....\n");
  evidence_map.for_each([&](int32_t seq, int64_t p, const PositionEvidence& e) {
    const ReferenceSequence& ref = genotype_reference.sequences[seq];
    const EvidenceExtras& x = evidence_map.extras_of(e);
    CallCounts counts = make_call_counts(e, s.bisulfite);
    RankedAlleles ranked = rank_alleles(counts, s.bisulfite);
    apply_frequency_threshold(ranked, counts.evidence_total, s.reference_frequency);
    const char letter = reference_letter(e.reference_base);
    CallDecision decision = decide_call(ranked, counts, letter, s.bisulfite, s.reference_frequency);
    double coverage = 0;
    if (gate_call(decision.decision_count, counts, x.inserted_sequences.size(), s.bisulfite, s.reference_frequency,
                  run.model, run.tally, coverage) != GateResult::kReport)
      return;
    const long position = static_cast<long>(p);
    if (!s.bisulfite) {
      const double total = counts.evidence_total;
      if (decision.variant_first) {
        if (static_cast<double>(ranked.second_count) / total >= s.reference_frequency)
          decision.text += allele_letter(ranked.second);
      } else if (static_cast<double>(ranked.first_count) / total >= s.reference_frequency) {
        decision.text += allele_letter(ranked.first);
      }
      std::fprintf(out, "%s\t%ld\t%c\t%.0f\t%.0f\t%.0f\t%.0f\t%s", ref.name.c_str(), position, letter,
                   counts.a_plus, counts.c_plus, counts.g_plus, counts.t_plus, decision.text.c_str());
      if (!x.inserted_sequences.empty() || !x.deletion_lengths.empty()) {
        std::fputc('\t', out);
        for (const auto& [text, count] : x.inserted_sequences) std::fprintf(out, "%d/%s;", count, text.c_str());
      }
      if (!x.deletion_lengths.empty()) {
        std::fputc('\t', out);
        for (const auto& [length, count] : x.deletion_lengths) {
          std::fprintf(out, "%d/", count);
          write_deleted_letters(out, ref, p, length);
          std::fputc(';', out);
        }
      }
      std::fputc('\n', out);
    } else {
      if (!decision.text.empty()) {
        const double level = methylation_level(letter, counts);
        const char upper = letter >= 'a' ? static_cast<char>(letter - 0x20) : letter;
        if ((upper == 'C' || upper == 'G') && level != -1) {
          run.tally.level_sum += level;
          run.tally.level_count += 1;
        }
        std::fprintf(out, "%s\t%ld\t%c\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.2f\t%s", ref.name.c_str(),
                     position, letter, counts.a_plus, counts.a_minus, counts.c_plus, counts.c_minus, counts.g_plus,
                     counts.g_minus, counts.t_plus, counts.t_minus, level, decision.text.c_str());
        if (s.allele_input) {
          std::fputc('\t', out);
          for (const auto& [key, count] : x.methylated_alleles) std::fprintf(out, "%s/%ld;", key.c_str(), static_cast<long>(count));
          std::fputc('\t', out);
          for (const auto& [key, count] : x.unmethylated_alleles) std::fprintf(out, "%s/%ld;", key.c_str(), static_cast<long>(count));
        }
        std::fputc('\n', out);
      }
      if (ranked.first == kStrandAmbiguous) ++run.tally.strand_ambiguity;
      else if (decision.solved) ++run.tally.solved_ambiguity;
    }
    ++run.model.histogram[static_cast<size_t>(coverage)];
    ++run.tally.reported;
    if (counts.deletions > 0) ++run.tally.with_deletion;
    if (counts.insertion_sum > 0) ++run.tally.with_insertion;
  });
  if (std::ferror(out)) output_failed(s.output_to_file ? s.output_path : "(standard output)");
}

void write_coverage_file(const CoverageModel& model) {
  std::FILE* out = genotype_streams.coverage;
  for (int32_t index : genotype_reference.name_order) {
    const ReferenceSequence& ref = genotype_reference.sequences[index];
    for (int32_t i = 1; i <= ref.length; ++i) {
      const uint32_t d = ref.coverage_depth[static_cast<size_t>(i - 1)];
      if (model.min_coverage <= d && d <= model.max_coverage)
        std::fprintf(out, "%s\t%d\t%d\t%d\n", ref.name.c_str(), i, static_cast<int>(d),
                     static_cast<int>(ref.coverage_quality[static_cast<size_t>(i - 1)]));
    }
  }
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    genotype_streams.coverage = nullptr;
    output_failed(genotype_streams.coverage_path);
  }
  genotype_streams.coverage = nullptr;
}

void write_summary(const CallTally& t) {
  genotype_log_printf("\nRESULTS INFO:\n\n");
  const long not_passing = static_cast<long>(t.over_maximum + t.low_frequency);
  if (!S().bisulfite) {
    genotype_log_printf("Putative SNPs or IN/DEL passing filters:              %ld\n", static_cast<long>(t.reported));
    genotype_log_printf("Putative SNPs or IN/DEL not passing filters:          %ld\n", not_passing);
    genotype_log_printf("Putative insertions:                                  %ld\n", static_cast<long>(t.with_insertion));
    genotype_log_printf("Putative deletions:                                   %ld\n", static_cast<long>(t.with_deletion));
    genotype_log_printf("Evidences filtered by low quality or 'N':             %ld\n", static_cast<long>(filtered_evidence));
    return;
  }
  genotype_log_printf("Putative Cs passing filter:                     %ld\n", static_cast<long>(t.reported));
  genotype_log_printf("Putative Cs (strand ambiguity):                 %ld\n", static_cast<long>(t.strand_ambiguity));
  genotype_log_printf("Putative Cs solved with strand ambiguity:       %ld\n", static_cast<long>(t.solved_ambiguity));
  genotype_log_printf("Putative Cs not passing filter:                 %ld\n", not_passing);
  genotype_log_printf("Putative insertions:                            %ld\n", static_cast<long>(t.with_insertion));
  genotype_log_printf("Putative deletions:                             %ld\n", static_cast<long>(t.with_deletion));
  genotype_log_printf("Evidences filtered by low quality or 'N':       %ld\n\n", static_cast<long>(filtered_evidence));
  genotype_log_printf("Mean methylation level:                         %.6f\n", t.level_sum / t.level_count);
}

void write_histogram(const CoverageModel& model) {
  uint64_t peak = 0;
  for (uint64_t n : model.histogram) peak = std::max(peak, n);
  if (peak == 0) return;
  genotype_log_printf("\n\nEvidences confirming results (X: number of evidences / Y: number of results )\n\n");
  genotype_log_printf("     \t----------------------------------------------> Y\n");
  // The rows run up to the maximum coverage included: positions at the
  // maximum are reported too.
  for (uint64_t x = model.min_coverage; x <= model.max_coverage; ++x) {
    const uint64_t n = model.histogram[x];
    if (n == 0) {
      genotype_log_printf("%5d\t|\n", static_cast<int>(x));
      continue;
    }
    genotype_log_printf("%5d\t|", static_cast<int>(x));
    const std::string bars(static_cast<size_t>(n * 40 / peak), '|');
    genotype_log_printf("%s %lu\n", bars.c_str(), static_cast<unsigned long>(n));
  }
}

void close_result_file() {
  std::FILE* out = genotype_streams.output;
  const char* name = S().output_to_file ? S().output_path.c_str() : "(standard output)";
  const bool failed = std::ferror(out) != 0;
  const int closed = S().output_to_file ? std::fclose(out) : std::fflush(out);
  if (closed != 0 || failed) output_failed(name);
  genotype_streams.output = stdout;
}

}  // namespace

int genotype_main(int argc, char** argv) {
  genotype_streams = GenotypeStreams{};
  genotype_settings = GenotypeSettings{};
  if (argc == 3) {
    print_genotype_usage();
    return 0;
  }
  refuse_output_naming_input(argc, argv);
  if (!parse_options(argc, argv)) return 0;
  GenotypeSettings& s = S();
  if (s.bisulfite && !s.hits_given) s.hits_limit = 2;
  if (s.write_coverage) {
    if (s.output_path.empty()) genotype_fatal(log_stream(), "error: -cov requires the setting of -o parameter\n");
    genotype_streams.coverage_path = s.output_path + ".cov";
    genotype_streams.coverage = open_output(genotype_streams.coverage_path, log_stream());
    fileguard::note_created_file(genotype_streams.coverage_path);
  }
  genotype_log_printf("Running:\n\n");
  for (int i = 0; i < argc; ++i) genotype_log_printf("%s ", argv[i]);
  genotype_log_printf("\n\n");

  if (s.reference_path.empty()) genotype_fatal(log_stream(), "error: reference file not found\n");
  load_genotype_reference(s.reference_path, genotype_reference, s.write_coverage);

  double sam_total_bytes = 0;
  for (const std::string& path : s.sam_paths) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) genotype_fatal(log_stream(), "error: can't find file %s\n", path.c_str());
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    sam_total_bytes += size > 0 ? static_cast<double>(size) : 0.0;
    std::fclose(in);
  }

  genotype_log_printf("\nAnalysis of reference variants ...\n\n");
  evidence_map.reset(genotype_reference);
  filtered_evidence = 0;
  ScanState state;
  run_sam_scan(s, genotype_reference, sam_total_bytes, state, [&](const FieldList& fields, ScanState& st) {
    evaluate_variants(fields, s, genotype_reference, st, evidence_map);
  });

  genotype_log_printf("\nAnalysis of reference confirmations ...\n\n");
  state.current_read_key.clear();
  state.previous_read_key.clear();
  run_sam_scan(s, genotype_reference, sam_total_bytes, state, [&](const FieldList& fields, ScanState& st) {
    evaluate_confirmations(fields, s, genotype_reference, st, evidence_map);
  });

  OutputRun run;
  run.model.min_coverage = s.min_coverage;
  run.model.max_coverage = s.max_coverage;
  run.model.probability = s.coverage_probability;
  const bool estimated = s.min_coverage == 0 && s.max_coverage == 0;
  if (estimated) estimate_coverage_range(evidence_map, s.bisulfite, run.model);
  build_coverage_weights(run.model, estimated);

  write_calls(run);
  if (s.write_coverage) write_coverage_file(run.model);
  write_summary(run.tally);
  write_histogram(run.model);

  genotype_log_printf("\nAll done.\n\n");
  close_result_file();
  if (s.log_to_file) {
    std::fclose(genotype_streams.log);
    genotype_streams.log = stderr;
  }
  genotype_reference = ReferenceTables{};
  evidence_map = EvidenceMap{};
  return 0;
}

}  // namespace vorn

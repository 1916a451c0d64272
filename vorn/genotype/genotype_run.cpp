// genotype_main: options and streams, reference, the two scans, the coverage
// model, the calls and their output, the summary and the histogram.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "numbertext/number_text.hpp"
#include "vorn/common/line_fields.hpp"
#include "vorn/genotype/calls.hpp"
#include "vorn/genotype/evidence.hpp"
#include "vorn/genotype/genotype_main.hpp"
#include "vorn/genotype/genotype_reference.hpp"
#include "vorn/genotype/genotype_run.hpp"
#include "vorn/genotype/genotype_settings.hpp"
#include "vorn/genotype/sam_scan.hpp"

namespace vorn {

namespace {

// Writes the message to `stream` and ends the process with status 1.
[[noreturn]] __attribute__((format(printf, 2, 3))) void genotype_fatal(std::FILE* stream,
                                                                       const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(nullptr);
  std::exit(1);
}

[[noreturn]] void end_run(const GenotypeFailure& failure) {
  std::fputs(failure.message.c_str(), failure.stream);
  if (failure.remove_outputs) fileguard::remove_created_files();
  std::fflush(nullptr);
  std::exit(1);
}

GenotypeFailure output_failed(const std::string& path, int error = errno) {
  return {stderr, "error: can't write file " + path + " (" + std::strerror(error) + ")\n", true};
}

// Limits of the names the tool accepts.
constexpr size_t kInputPathRoom = 50000;  // -sam, -d
constexpr size_t kOutputPathRoom = 1000;  // -o, -log

// Command-line parsing: each word is tested against every option in turn;
// an option that consumes a value leaves the index on it, so the following
// tests of the same round look at the value word. Options only fill
// `settings`: no file is written before the whole line is accepted, so a
// refusal goes to standard error.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool at(const char* option) const { return i_ < argc_ && std::strcmp(argv_[i_], option) == 0; }
  // The word `ahead` places after the current one; a missing word is fatal.
  const char* word(int ahead) const {
    if (i_ + ahead >= argc_)
      genotype_fatal(stderr, "error: missing value for parameter %s !\n", argv_[i_]);
    return argv_[i_ + ahead];
  }
  std::string path(size_t room) {
    const char* option = argv_[i_];
    const char* value = word(1);
    if (std::strlen(value) >= room)
      genotype_fatal(stderr, "error: the value of %s is too long (at most %zu characters) !\n",
                     option, room - 1);
    ++i_;
    return value;
  }
  // The number `ahead` words after the current option: the whole word must
  // be a number from `low` to `high`, else the run ends before any file is
  // opened. An option whose value stays in place meets a value word that
  // begins with "-" again as a parameter of its own, so a negative number
  // there is refused as the unrecognised parameter it is; any other refusal
  // gets `message`, or the tool's message for a wrong value.
  template <typename Number>
  Number number(int ahead, Number low, Number high, bool left_in_place,
                const std::string& message = "") const {
    const char* option = argv_[i_];
    const char* text = word(ahead);
    bool is_number = false;
    if constexpr (std::is_integral_v<Number>) {
      if (auto v = numbertext::integer_in(text, low, high)) return static_cast<Number>(*v);
      is_number = numbertext::integer_in(text).has_value();
    } else {
      if (auto v = numbertext::decimal_in(text, low, high)) return *v;
      is_number = numbertext::decimal_in(text).has_value();
    }
    if (left_in_place && text[0] == '-' && is_number)
      genotype_fatal(stderr, "error: Parameter %s not recognized !\n", text);
    if (!message.empty()) genotype_fatal(stderr, "%s", message.c_str());
    genotype_fatal(stderr, "error: wrong value %s for parameter %s !\n", text, option);
  }
  int i_ = 1;
  int argc_;
  char** argv_;
};

void read_allele_file(const std::string& path, GenotypeSettings& s) {
  // A folder opens like a file and fails only at its first read.
  if (fileguard::is_directory(path))
    genotype_fatal(stderr, "%s", read_failure_message(path, EISDIR).c_str());
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) genotype_fatal(stderr, "can't open %s\n", path.c_str());
  std::fputs("Reading allele positions ...\n", stderr);
  LineFields lines;
  int got;
  while ((got = read_allele_line(in, lines)) == 1)
    s.allele_positions.insert(lines.fields[0] + " " + lines.fields[1]);
  if (got < 0)
    genotype_fatal(
        stderr,
        "Wrong input: the format should be (chromosome_name<tab>position of polimorphism\n");
  if (lines.read_error != 0)
    genotype_fatal(stderr, "%s", read_failure_message(path, lines.read_error).c_str());
  std::fclose(in);
  s.allele_input = true;
}

// Opens a result file for writing only: a pipe named as an output then
// breaks when its reader goes, instead of filling up for good.
std::FILE* open_output(const std::string& path, std::FILE* report_to) {
  std::FILE* f = fileguard::open_output_file(path, "wb");
  if (f == nullptr) end_run({report_to, "error: can't open file " + path + "\n", true});
  return f;
}

// The coverage file written beside the -o file with -cov.
std::string coverage_file_name(const std::string& output_path) { return output_path + ".cov"; }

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
  if (coverage && !output.empty()) outputs.push_back(coverage_file_name(output));
  if (const auto same = fileguard::output_naming_input(outputs, inputs))
    genotype_fatal(stderr, "%s", fileguard::output_is_input_message(*same).c_str());
}

// The log, the results and their coverage file must be apart: two streams
// written into one file would cut each other's lines short.
void refuse_outputs_naming_one_file(const GenotypeSettings& s) {
  const std::vector<std::string> outputs = {
      s.log_to_file ? s.log_path : "", s.output_to_file ? s.output_path : "",
      s.write_coverage ? coverage_file_name(s.output_path) : ""};
  if (const auto clash = fileguard::outputs_naming_one_file(outputs))
    genotype_fatal(stderr, "%s", fileguard::outputs_naming_one_file_message(*clash).c_str());
}

// Returns false when the usage was printed and the tool should return.
bool parse_options(int argc, char** argv, GenotypeSettings& s) {
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  Arguments a(argc, argv);
  for (; a.i_ < argc; ++a.i_) {
    bool matched = false;
    if (a.at("-program")) {
      ++a.i_;
      matched = true;
    }
    if (a.at("-hits")) {
      s.hits_limit = a.number<int32_t>(1, 0, kMost, true);
      s.hits_given = s.hits_filter = true;
      matched = true;
    }
    if (a.at("-sam")) {
      s.sam_paths.push_back(a.path(kInputPathRoom));
      matched = true;
    }
    if (a.at("-allele")) {
      read_allele_file(a.path(kInputPathRoom), s);
      matched = true;
    }
    if (a.at("-d")) {
      s.reference_path = a.path(kInputPathRoom);
      matched = true;
    }
    if (a.at("-flank")) {
      s.flank = a.number<int32_t>(1, 0, kMost, true);
      s.hits_filter = true;
      matched = true;
    }
    if (a.at("-phred64")) {
      s.quality_offset = 64;
      matched = true;
    }
    if (a.at("-bisulfite")) {
      s.bisulfite = true;
      matched = true;
    }
    if (a.at("-o")) {
      s.output_path = a.path(kOutputPathRoom);
      s.output_to_file = true;
      matched = true;
    }
    if (a.at("-log")) {
      s.log_path = a.path(kOutputPathRoom);
      s.log_to_file = true;
      matched = true;
    }
    if (a.at("-cov")) {
      s.write_coverage = true;
      matched = true;
    }
    if (a.at("-f")) {
      s.reference_frequency = a.number<double>(1, 0.0, 1.0, false);
      ++a.i_;
      matched = true;
    }
    if (a.at("-c")) {
      char message[64];
      std::snprintf(message, sizeof message, "error: -c values must be from 0 to %u !\n",
                    kCoverageLimit);
      s.min_coverage = a.number<uint32_t>(1, 0, kCoverageLimit, true, message);
      s.max_coverage = a.number<uint32_t>(2, 0, kCoverageLimit, true, message);
      if (s.max_coverage < s.min_coverage)
        genotype_fatal(stderr, "error: the second -c value must not be below the first !\n");
      matched = true;
    }
    if (a.at("-p")) {
      s.coverage_probability = a.number<double>(1, 0.0, 1.0, true);
      matched = true;
    }
    if (a.at("-q")) {
      const char* value = a.word(1);
      matched = true;
      if (std::strcmp(value, "-help") == 0) {
        print_genotype_usage();
        return false;
      }
      s.min_base_quality = a.number<int32_t>(1, kLeast, kMost, false);
      ++a.i_;
    }
    if (a.at("-help")) {
      print_genotype_usage();
      return false;
    }
    if (!matched && a.i_ < argc && argv[a.i_][0] == '-')
      genotype_fatal(stderr, "error: Parameter %s not recognized !\n", argv[a.i_]);
  }
  return true;
}

// ------------------------------------------------------------------ output

struct OutputRun {
  CoverageModel model;
  CallTally tally;
};

void write_deleted_letters(std::FILE* out, const ReferenceSequence& ref, int64_t p,
                           int32_t length) {
  // Deletions are recorded only when they lie inside the sequence; the
  // bound is kept here all the same.
  const int64_t end = std::min<int64_t>(p + length - 1, ref.length);
  for (int64_t i = p; i <= end; ++i) std::fputc(ref.letters[static_cast<size_t>(i - 1)], out);
}

std::optional<GenotypeFailure> write_calls(GenotypeContext& context, OutputRun& run) {
  const GenotypeSettings& s = context.settings;
  std::FILE* out = context.streams.output;
  context.streams.log.write("\nSaving data ....\n");
  context.evidence.for_each([&](int32_t seq, int64_t p, const PositionEvidence& e) {
    const ReferenceSequence& ref = context.reference.sequences[seq];
    const EvidenceExtras& x = context.evidence.extras_of(e);
    CallCounts counts = make_call_counts(e, s.bisulfite);
    RankedAlleles ranked = rank_alleles(counts, s.bisulfite);
    apply_frequency_threshold(ranked, counts.evidence_total, s.reference_frequency);
    const char letter = reference_letter(e.reference_base);
    CallDecision decision = decide_call(ranked, counts, letter, s.bisulfite, s.reference_frequency);
    double coverage = 0;
    if (gate_call(decision.decision_count, counts, x.inserted_sequences.size(), s.bisulfite,
                  s.reference_frequency, run.model, run.tally, coverage) != GateResult::kReport)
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
      std::fprintf(out, "%s\t%ld\t%c\t%.0f\t%.0f\t%.0f\t%.0f\t%s", ref.name.c_str(), position,
                   letter, counts.a_plus, counts.c_plus, counts.g_plus, counts.t_plus,
                   decision.text.c_str());
      if (!x.inserted_sequences.empty() || !x.deletion_lengths.empty()) {
        std::fputc('\t', out);
        for (const auto& [text, count] : x.inserted_sequences)
          std::fprintf(out, "%d/%s;", count, text.c_str());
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
        std::fprintf(out, "%s\t%ld\t%c\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.2f\t%s",
                     ref.name.c_str(), position, letter, counts.a_plus, counts.a_minus,
                     counts.c_plus, counts.c_minus, counts.g_plus, counts.g_minus, counts.t_plus,
                     counts.t_minus, level, decision.text.c_str());
        if (s.allele_input) {
          std::fputc('\t', out);
          for (const auto& [key, count] : x.methylated_alleles)
            std::fprintf(out, "%s/%ld;", key.c_str(), static_cast<long>(count));
          std::fputc('\t', out);
          for (const auto& [key, count] : x.unmethylated_alleles)
            std::fprintf(out, "%s/%ld;", key.c_str(), static_cast<long>(count));
        }
        std::fputc('\n', out);
      }
      if (ranked.first == kStrandAmbiguous)
        ++run.tally.strand_ambiguity;
      else if (decision.solved)
        ++run.tally.solved_ambiguity;
    }
    ++run.model.histogram[static_cast<size_t>(coverage)];
    ++run.tally.reported;
    if (counts.deletions > 0) ++run.tally.with_deletion;
    if (counts.insertion_sum > 0) ++run.tally.with_insertion;
  });
  if (std::ferror(out))
    return output_failed(s.output_to_file ? s.output_path : "(standard output)");
  return std::nullopt;
}

std::optional<GenotypeFailure> write_coverage_file(GenotypeContext& context,
                                                   const CoverageModel& model) {
  GenotypeStreams& streams = context.streams;
  std::FILE* out = streams.coverage;
  for (int32_t index : context.reference.name_order) {
    const ReferenceSequence& ref = context.reference.sequences[index];
    for (int32_t i = 1; i <= ref.length; ++i) {
      const uint32_t d = ref.coverage_depth[static_cast<size_t>(i - 1)];
      if (model.min_coverage <= d && d <= model.max_coverage)
        std::fprintf(out, "%s\t%d\t%d\t%d\n", ref.name.c_str(), i, static_cast<int>(d),
                     static_cast<int>(ref.coverage_quality[static_cast<size_t>(i - 1)]));
    }
  }
  const bool failed = std::ferror(out) != 0;
  streams.coverage = nullptr;
  if (std::fclose(out) != 0 || failed) return output_failed(streams.coverage_path);
  return std::nullopt;
}

void write_summary(GenotypeContext& context, const CallTally& t) {
  GenotypeLog& log = context.streams.log;
  const long filtered = static_cast<long>(context.evidence.filtered_evidence);
  log.write("\nRESULTS INFO:\n\n");
  const long not_passing = static_cast<long>(t.over_maximum + t.low_frequency);
  if (!context.settings.bisulfite) {
    log.write("Putative SNPs or IN/DEL passing filters:              %ld\n",
              static_cast<long>(t.reported));
    log.write("Putative SNPs or IN/DEL not passing filters:          %ld\n", not_passing);
    log.write("Putative insertions:                                  %ld\n",
              static_cast<long>(t.with_insertion));
    log.write("Putative deletions:                                   %ld\n",
              static_cast<long>(t.with_deletion));
    log.write("Evidences filtered by low quality or 'N':             %ld\n", filtered);
    return;
  }
  log.write("Putative Cs passing filter:                     %ld\n", static_cast<long>(t.reported));
  log.write("Putative Cs (strand ambiguity):                 %ld\n",
            static_cast<long>(t.strand_ambiguity));
  log.write("Putative Cs solved with strand ambiguity:       %ld\n",
            static_cast<long>(t.solved_ambiguity));
  log.write("Putative Cs not passing filter:                 %ld\n", not_passing);
  log.write("Putative insertions:                            %ld\n",
            static_cast<long>(t.with_insertion));
  log.write("Putative deletions:                             %ld\n",
            static_cast<long>(t.with_deletion));
  log.write("Evidences filtered by low quality or 'N':       %ld\n\n", filtered);
  log.write("Mean methylation level:                         %.6f\n", t.level_sum / t.level_count);
}

void write_histogram(GenotypeLog& log, const CoverageModel& model) {
  uint64_t peak = 0;
  for (uint64_t n : model.histogram) peak = std::max(peak, n);
  if (peak == 0) return;
  log.write(
      "\n\nEvidences confirming results (X: number of evidences / Y: number of results )\n\n");
  log.write("     \t----------------------------------------------> Y\n");
  // The rows run up to the maximum coverage included: positions at the
  // maximum are reported too.
  for (uint64_t x = model.min_coverage; x <= model.max_coverage; ++x) {
    const uint64_t n = model.histogram[x];
    if (n == 0) {
      log.write("%5d\t|\n", static_cast<int>(x));
      continue;
    }
    log.write("%5d\t|", static_cast<int>(x));
    const std::string bars(static_cast<size_t>(n * 40 / peak), '|');
    log.write("%s %lu\n", bars.c_str(), static_cast<unsigned long>(n));
  }
}

std::optional<GenotypeFailure> close_result_file(GenotypeContext& context) {
  const GenotypeSettings& s = context.settings;
  std::FILE* out = context.streams.output;
  const char* name = s.output_to_file ? s.output_path.c_str() : "(standard output)";
  const bool failed = std::ferror(out) != 0;
  const int closed = s.output_to_file ? std::fclose(out) : std::fflush(out);
  context.streams.output = stdout;
  if (closed != 0 || failed) return output_failed(name);
  return std::nullopt;
}

}  // namespace

std::optional<GenotypeFailure> load_genotype_inputs(GenotypeContext& run) {
  const GenotypeSettings& s = run.settings;
  GenotypeLog& log = run.streams.log;
  std::string error;
  if (s.reference_path.empty())
    return GenotypeFailure{log.stream, "error: reference file not found\n"};
  if (!load_genotype_reference(s.reference_path, run.reference, s.write_coverage, log, error))
    return GenotypeFailure{log.stream, error};

  run.sam_total_bytes = 0;
  for (const std::string& path : s.sam_paths) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return GenotypeFailure{log.stream, "error: can't find file " + path + "\n"};
    // A folder opens like a file and would fail only in the first scan,
    // with the outputs open. A regular file is measured without a read.
    struct stat st {};
    const bool known = ::fstat(fileno(in), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      std::fclose(in);
      return GenotypeFailure{log.stream, read_failure_message(path, EISDIR)};
    }
    long size = 0;
    if (known && S_ISREG(st.st_mode)) {
      size = static_cast<long>(st.st_size);
    } else {
      std::fseek(in, 0, SEEK_END);
      size = std::ftell(in);
    }
    run.sam_total_bytes += size > 0 ? static_cast<double>(size) : 0.0;
    std::fclose(in);
  }
  return std::nullopt;
}

std::optional<GenotypeFailure> collect_genotype_evidence(GenotypeContext& run) {
  const GenotypeSettings& s = run.settings;
  GenotypeLog& log = run.streams.log;
  std::string error;
  const double sam_total_bytes = run.sam_total_bytes;

  try {
    log.write("\nAnalysis of reference variants ...\n\n");
    run.evidence.reset(run.reference);
    run.scan = ScanState{};
    if (!run_sam_scan(
            s, run.reference, sam_total_bytes, run.scan, log,
            [&](const FieldList& fields, ScanState& st) {
              evaluate_variants(fields, s, run.reference, st, run.evidence);
            },
            error))
      return GenotypeFailure{log.stream, error, true};

    log.write("\nAnalysis of reference confirmations ...\n\n");
    run.scan.current_read_key.clear();
    run.scan.previous_read_key.clear();
    if (!run_sam_scan(
            s, run.reference, sam_total_bytes, run.scan, log,
            [&](const FieldList& fields, ScanState& st) {
              evaluate_confirmations(fields, s, run.reference, st, run.evidence);
            },
            error))
      return GenotypeFailure{log.stream, error, true};
  } catch (const EvidenceOverflow&) {
    return GenotypeFailure{stderr, "error: memory problem\n"};
  }
  return std::nullopt;
}

std::optional<GenotypeFailure> write_genotype_results(GenotypeContext& context) {
  const GenotypeSettings& s = context.settings;
  GenotypeLog& log = context.streams.log;
  OutputRun run;
  run.model.min_coverage = s.min_coverage;
  run.model.max_coverage = s.max_coverage;
  run.model.probability = s.coverage_probability;
  const bool estimated = s.min_coverage == 0 && s.max_coverage == 0;
  if (estimated) estimate_coverage_range(context.evidence, s.bisulfite, run.model, log);
  if (!build_coverage_weights(run.model, estimated, log)) {
    char message[128];
    std::snprintf(message, sizeof message, "error: maximum coverage %u is above the limit of %u\n",
                  run.model.max_coverage, kCoverageLimit);
    return GenotypeFailure{log.stream, message};
  }

  if (auto failure = write_calls(context, run)) return failure;
  if (s.write_coverage)
    if (auto failure = write_coverage_file(context, run.model)) return failure;
  write_summary(context, run.tally);
  write_histogram(log, run.model);

  log.write("\nAll done.\n\n");
  if (auto failure = close_result_file(context)) return failure;
  if (!log.close()) return output_failed(log.failed_name, log.error);
  return std::nullopt;
}

int genotype_main(int argc, char** argv) {
  if (argc == 3) {
    print_genotype_usage();
    return 0;
  }
  refuse_output_naming_input(argc, argv);
  GenotypeSettings parsed;
  if (!parse_options(argc, argv, parsed)) return 0;
  if (parsed.bisulfite && !parsed.hits_given) parsed.hits_limit = 2;
  if (parsed.write_coverage && parsed.output_path.empty())
    genotype_fatal(stderr, "error: -cov requires the setting of -o parameter\n");
  refuse_outputs_naming_one_file(parsed);
  GenotypeContext run(parsed);
  const GenotypeSettings& s = run.settings;
  GenotypeStreams& out = run.streams;
  // A pipe whose reader has gone makes a write fail (instead of killing
  // the process), so the run ends through its checks: a message, status 1
  // and its partial outputs undone.
  std::signal(SIGPIPE, SIG_IGN);
  // The reference and the SAM inputs must be there before any output is
  // opened, so that a line refused for them leaves every file as it was:
  // the log lines up to that check are kept, and go to the log once the
  // outputs are open, or with the refusal to the standard error stream.
  char* kept_text = nullptr;
  std::size_t kept_size = 0;
  std::FILE* kept = ::open_memstream(&kept_text, &kept_size);
  if (kept == nullptr) genotype_fatal(stderr, "error: memory problem\n");
  out.log.stream = kept;
  out.log.write("Running:\n\n");
  for (int i = 0; i < argc; ++i) out.log.write("%s ", argv[i]);
  out.log.write("\n\n");
  std::optional<GenotypeFailure> refused = load_genotype_inputs(run);
  out.log.stream = stderr;
  const bool kept_whole = std::fclose(kept) == 0;
  const std::string kept_log(kept_text != nullptr ? kept_text : "", kept_size);
  std::free(kept_text);
  if (refused) {
    std::fwrite(kept_log.data(), 1, kept_log.size(), stderr);
    if (refused->stream == kept) refused->stream = stderr;
    end_run(*refused);
  }
  if (!kept_whole) genotype_fatal(stderr, "error: memory problem\n");

  // The outputs: the log first, so that a failure to open the others is
  // written there.
  if (s.log_to_file && !out.log.open(s.log_path))
    genotype_fatal(stderr, "error: can't open file %s\n", s.log_path.c_str());
  if (s.output_to_file) out.output = open_output(s.output_path, out.log.stream);
  if (s.write_coverage) {
    out.coverage_path = coverage_file_name(s.output_path);
    out.coverage = open_output(out.coverage_path, out.log.stream);
  }
  out.log.write("%s", kept_log.c_str());

  if (auto failure = collect_genotype_evidence(run)) end_run(*failure);
  if (auto failure = write_genotype_results(run)) end_run(*failure);
  return 0;
}

}  // namespace vorn

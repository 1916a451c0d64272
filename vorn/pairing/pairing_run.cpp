// pairing_main: options, header and class files, the indexing scan of the
// first input, blocks of read-name groups, worker threads, statistics.
//
// Groups are classified by worker threads, each taking a contiguous run of a
// block's groups into its own slot; the slots are written out in slot order,
// so the class files, the statistics and the insert-length figures are the
// same for every thread count (those of a one-thread run).
#include <sys/stat.h>
#include <sys/time.h>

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
#include <system_error>
#include <unistd.h>

#include "fileguard/file_guard.hpp"
#include "numbertext/number_text.hpp"
#include "vorn/common/line_fields.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/common/worker_threads.hpp"
#include "vorn/pairing/pair_records.hpp"
#include "vorn/pairing/pair_worker.hpp"
#include "vorn/pairing/pairing_main.hpp"
#include "vorn/pairing/pairing_settings.hpp"

namespace vorn {

namespace {

const char* const kClassNames[kPairClassCount] = {"UNIQUE_PAIR",
                                                  "NOT_UNIQUE_PAIR",
                                                  "UNIQUE_SINGLE",
                                                  "NOT_UNIQUE_SINGLE",
                                                  "UNIQUE_WRONG_S",
                                                  "NOT_UNIQUE_WRONG_S",
                                                  "UNIQUE_WRONG_D",
                                                  "NOT_UNIQUE_WRONG_D",
                                                  "UNIQUE_PAIR_OUT",
                                                  "ONE_NOT_UNIQUE_PAIR_OUT",
                                                  "BOTH_NOT_UNIQUE_PAIR_OUT",
                                                  "DISCARDED_PAIR"};

// The tool's own start/stop timer and the running total of its laps.
struct PairingTimer {
  double start = 0;
  double total = 0;
  static double now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
  }
  void restart() { start = now(); }
  void add_lap() { total += now() - start; }
};

// One run of the tool: its settings, fixed once the command line and the
// inputs are read, and everything the run builds. pairing_main makes one per
// run; worker threads each take one slot of it.
struct PairingContext {
  explicit PairingContext(const PairingSettings& s, int32_t threads)
      : settings(s), cpu(threads), slots(static_cast<size_t>(threads)) {}
  const PairingSettings settings;
  const int32_t cpu;        // -cpu: thread slots of a batch
  double input_size = 1.0;  // bytes of the input the progress lines measure
  PairRunTotals totals;
  // SN field (with its "SN:" prefix) -> LN field (with "LN:") of the inputs'
  // "@SQ" lines, in key order.
  std::map<std::string, std::string> sq_lines;
  // Reference sequence lengths of -ref; no output depends on them.
  std::map<std::string, int32_t> pairing_reference_lengths;
  PairingLog pairing_log;
  // Class outputs of the run; the files this run created are removed when
  // the run fails.
  std::array<std::FILE*, kPairClassCount> class_files{};
  std::string header_text;
  PairingTimer timer;
  std::vector<PairThreadSlot> slots;
  PairBlock pair_block;
  LineFields line_fields;
};

// A class file that an -append run found in place as a regular file, with
// its size and identity then and the stream the run writes it through.
struct AppendedFile {
  std::string path;
  off_t kept_size;
  dev_t device;
  ino_t inode;
  std::FILE* stream;  // null once the run has closed it
};

// The class files the run in progress appends to. Process-wide, as the
// created-file list of fileguard is: a failure ends the run from wherever
// it is met.
std::vector<AppendedFile>& appended_files() {
  static auto* files = new std::vector<AppendedFile>();
  return *files;
}

// Undoes what a failed run wrote: every file it appended to is cut back to
// its size before the run (its stream closed first, so that nothing left
// in a buffer lands after the cut), and the files it created are removed.
// A path that names another file by now is left alone.
void abandon_outputs() {
  for (AppendedFile& f : appended_files()) {
    if (f.stream != nullptr) std::fclose(f.stream);
    f.stream = nullptr;
    struct stat now {};
    if (::stat(f.path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == f.device &&
        now.st_ino == f.inode && now.st_size > f.kept_size)
      static_cast<void>(::truncate(f.path.c_str(), f.kept_size));
  }
  appended_files().clear();
  fileguard::remove_created_files();
}

// A fatal condition of the tool: the message on `stream` and exit status 1,
// after the outputs of the run are undone (a partial class file would pass
// for a complete result).
[[noreturn]] __attribute__((format(printf, 2, 3))) void pairing_fatal(std::FILE* stream,
                                                                      const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fflush(stream);
  abandon_outputs();
  std::exit(1);
}

void write_checked(std::FILE* out, const std::string& text, const std::string& name) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    const int error = errno;
    pairing_fatal(stderr, "error: can't write file %s (%s)\n", name.c_str(), std::strerror(error));
  }
}

// An input that cannot be read, a folder (EISDIR) or a read that failed
// part-way through, ends the run as every fatal condition does.
[[noreturn]] void read_failed(std::FILE* stream, const std::string& path, int error) {
  pairing_fatal(stream, "error: can't read file %s (%s)\n", path.c_str(), std::strerror(error));
}

// Ends the run, removing the class files it created, when a slot could not
// pair one of its groups; slots hold groups in input order.
void stop_on_group_failure(PairingContext& c, int used_slots) {
  for (int t = 0; t < used_slots; ++t) {
    const std::string& failure = c.slots[t].failure;
    if (failure.empty()) continue;
    pairing_fatal(stderr, "%s", failure.c_str());
  }
}

}  // namespace

const char* pair_class_name(int pair_class) { return kClassNames[pair_class]; }

bool pair_read_name(const std::string& qname, const std::string& first_tag,
                    const std::string& second_tag, std::string& name, bool& is_first) {
  size_t at = qname.find(first_tag);
  is_first = at != std::string::npos;
  if (!is_first) at = qname.find(second_tag);
  if (at == std::string::npos) return false;
  name.assign(qname, 0, at);
  return true;
}

namespace {

// ---------------------------------------------------------------- options

struct OptionValues {
  std::vector<std::string>
      sam_files;  // -sam1 / -sam2 in command-line order, scanned after the line
  std::string log_path;
};

// Every file the run will write (-log, the class files, HEADER) is compared
// with the inputs before any is opened, and with each other: the log
// written into a class file would cut its lines short.
void refuse_taken_output_files(const PairingSettings& s, const OptionValues& values) {
  std::vector<std::string> outputs = {values.log_path};
  if (!s.to_stdout) {
    for (int c = 0; c < kPairClassCount; ++c)
      if (s.class_switch[c] == 1) outputs.push_back(s.output_prefix + kClassNames[c]);
  }
  if (s.header_to_file) outputs.push_back(s.output_prefix + "HEADER");
  const std::vector<std::string> inputs = {s.first_input, s.second_input, s.reference_path};
  if (const auto same = fileguard::output_naming_input(outputs, inputs))
    pairing_fatal(stderr, "%s", fileguard::output_is_input_message(*same).c_str());
  if (const auto clash = fileguard::outputs_naming_one_file(outputs))
    pairing_fatal(stderr, "%s", fileguard::outputs_naming_one_file_message(*clash).c_str());
}

// A number of the command line: the whole word must be an integer from
// `low` to `high`, else the run ends, before any file is opened.
int64_t option_number(const char* option, const char* word, int64_t low, int64_t high) {
  const std::optional<int64_t> value = numbertext::integer_in(word, low, high);
  if (!value) pairing_fatal(stderr, "error: wrong %s value %s !!\n", option, word);
  return *value;
}

// Reads the "@SQ" lines of an input's header: the SN and LN fields of every
// "@SQ" line, whatever other fields it has, until the first alignment line.
void scan_sam_header(PairingContext& c, const std::string& path) {
  // A folder opens like a file and fails only at its first read.
  if (fileguard::is_directory(path)) read_failed(c.pairing_log.stream, path, EISDIR);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr)
    pairing_fatal(c.pairing_log.stream, "error: can't open file %s\n", path.c_str());
  while (read_sam_line(in, c.line_fields)) {
    const FieldList& f = c.line_fields.fields;
    if (f[0].empty() || f[0][0] != '@') break;
    if (f[0] != "@SQ") continue;
    const std::string *sn = nullptr, *ln = nullptr;
    for (size_t i = 1; i < f.size(); ++i) {
      if (f[i].compare(0, 3, "SN:") == 0 && sn == nullptr) sn = &f[i];
      if (f[i].compare(0, 3, "LN:") == 0 && ln == nullptr) ln = &f[i];
    }
    if (sn != nullptr && ln != nullptr) c.sq_lines[*sn] = *ln;
  }
  if (c.line_fields.read_error != 0)
    read_failed(c.pairing_log.stream, path, c.line_fields.read_error);
  std::fclose(in);
}

// Reads the options in their fixed order; returns false when the usage was
// printed (-help), and the run ends.
bool read_options(int argc, char** argv, PairingSettings& s, int32_t& cpu, OptionValues& values) {
  struct Option {
    const char* name;
    int count;
  };
  static const Option kOptions[] = {{"-program", 1},
                                    {"-sam1", 1},
                                    {"-sam2", 1},
                                    {"-no_header", 0},
                                    {"-append", 0},
                                    {"-block", 1},
                                    {"-stdout", 0},
                                    {"-range", 3},
                                    {"-pe_type", 1},
                                    {"-tags", 2},
                                    {"-ref", 1},
                                    {"-lib_type", 1},
                                    {"-log", 1},
                                    {"-cpu", 1},
                                    {"-o", 1},
                                    {"-default_output", 0},
                                    {"-unique_pair", 1},
                                    {"-not_unique_pair", 1},
                                    {"-unique_wrong_s", 1},
                                    {"-not_unique_wrong_s", 1},
                                    {"-unique_wrong_d", 1},
                                    {"-not_unique_wrong_d", 1},
                                    {"-unique_single", 1},
                                    {"-not_unique_single", 1},
                                    {"-unique_pair_out", 1},
                                    {"-one_not_unique_pair_out", 1},
                                    {"-both_not_unique_pair_out", 1},
                                    {"-discarded_pair", 1},
                                    {"-a", 1},
                                    {"-w", 1},
                                    {"-n", 1},
                                    {"-help", 0}};
  // Class options in table order -> PairClass.
  static const PairClass kClassOfOption[12] = {UNIQUE_PAIR,
                                               NOT_UNIQUE_PAIR,
                                               UNIQUE_WRONG_S,
                                               NOT_UNIQUE_WRONG_S,
                                               UNIQUE_WRONG_D,
                                               NOT_UNIQUE_WRONG_D,
                                               UNIQUE_SINGLE,
                                               NOT_UNIQUE_SINGLE,
                                               UNIQUE_PAIR_OUT,
                                               ONE_NOT_UNIQUE_PAIR_OUT,
                                               BOTH_NOT_UNIQUE_PAIR_OUT,
                                               DISCARDED_PAIR};
  constexpr int64_t kLeast32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMost32 = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMost64 = std::numeric_limits<int64_t>::max();
  int pos = 1;
  while (pos < argc) {
    int cur = pos;
    bool matched = false;
    for (int o = 0; o < static_cast<int>(std::size(kOptions)); ++o) {
      const Option& opt = kOptions[o];
      if (std::strcmp(argv[cur], opt.name) != 0) continue;
      matched = true;
      if (cur + opt.count >= argc) pairing_fatal(stderr, "error: missing %s value !!\n", opt.name);
      const std::string name = opt.name;
      auto v = [&](int k) { return std::string(argv[cur + k]); };
      // The k-th value as a 32-bit integer; what it means is checked once
      // the whole line is read.
      auto int_value = [&](int k) {
        return static_cast<int32_t>(option_number(opt.name, argv[cur + k], kLeast32, kMost32));
      };
      if (name == "-sam1" || name == "-sam2") {
        (name == "-sam1" ? s.first_input : s.second_input) = v(1);
        s.sam_input = 1;
        values.sam_files.push_back(v(1));
      } else if (name == "-no_header") {
        s.header_to_file = 1;
      } else if (name == "-append") {
        s.append = 1;
      } else if (name == "-block") {
        s.block_size = option_number(opt.name, argv[cur + 1], 0, kMost64);
      } else if (name == "-stdout") {
        s.to_stdout = 1;
      } else if (name == "-range") {
        s.range_min = int_value(1);
        s.range_max = int_value(2);
        s.range_tolerated = int_value(3);
      } else if (name == "-pe_type") {
        s.pe_type = int_value(1);
      } else if (name == "-tags") {
        s.first_tag = v(1);
        s.second_tag = v(2);
      } else if (name == "-ref") {
        s.reference_path = v(1);
      } else if (name == "-lib_type") {
        s.lib_type = int_value(1);
      } else if (name == "-log") {
        values.log_path = v(1);
      } else if (name == "-cpu") {
        cpu = int_value(1);
      } else if (name == "-o") {
        s.output_prefix = v(1);
      } else if (name == "-default_output") {
        s.class_switch.fill(0);
        s.class_switch[UNIQUE_PAIR] = 1;
        s.class_switch[UNIQUE_SINGLE] = 1;
      } else if (o >= 16 && o < 28) {
        s.class_switch[kClassOfOption[o - 16]] = int_value(1);
      } else if (name == "-help") {
        print_pairing_usage();
        return false;
      }
      cur += opt.count;  // the comparison goes on with the last value taken
    }
    if (!matched && argv[pos][0] == '-')
      pairing_fatal(stderr, "Parameter %s not recognized !\n", argv[pos]);
    pos = cur + 1;
  }
  return true;
}

// ---------------------------------------------------------------- output

void flush_class_text(PairingContext& run, int c, std::string& text) {
  const PairingSettings& s = run.settings;
  if (s.to_stdout)
    write_checked(stdout, text, "(standard output)");
  else
    write_checked(run.class_files[c], text, s.output_prefix + kClassNames[c]);
  text.clear();
}

bool file_is_empty(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) != 0 || st.st_size == 0;
}

// Opens the selected class files, for writing only: a pipe named as one
// then breaks when its reader goes, instead of filling up for good.
void open_class_outputs(PairingContext& run) {
  const PairingSettings& s = run.settings;
  auto& class_files = run.class_files;
  if (s.to_stdout) {
    write_checked(stdout, run.header_text, "(standard output)");
    return;
  }
  for (int c = 0; c < kPairClassCount; ++c) {
    if (s.class_switch[c] != 1) continue;
    const std::string path = s.output_prefix + kClassNames[c];
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // A file that was there and is appended to is not noted as created: a
    // failed run cuts it back to what it held instead.
    class_files[c] = fileguard::open_output_file(path, s.append ? "ab" : "wb");
    if (class_files[c] == nullptr) {
      const int error = errno;
      pairing_fatal(stderr, "error: can't create file %s (%s)\n", path.c_str(),
                    std::strerror(error));
    }
    if (s.append && existed && S_ISREG(before.st_mode))
      appended_files().push_back(
          {path, before.st_size, before.st_dev, before.st_ino, class_files[c]});
    // An appended file gets the header only when it is new or empty.
    if (!s.append || file_is_empty(class_files[c]))
      write_checked(class_files[c], run.header_text, path);
  }
}

void close_class_outputs(PairingContext& run) {
  const PairingSettings& s = run.settings;
  auto& class_files = run.class_files;
  if (s.to_stdout) {
    if (std::fflush(stdout) != 0)
      pairing_fatal(stderr, "error: can't write file (standard output)\n");
    return;
  }
  for (int c = 0; c < kPairClassCount; ++c) {
    if (class_files[c] == nullptr) continue;
    std::FILE* const stream = class_files[c];
    class_files[c] = nullptr;
    const int result = std::fclose(stream);
    const int error = errno;
    for (AppendedFile& f : appended_files())
      if (f.stream == stream) f.stream = nullptr;
    if (result != 0)
      pairing_fatal(stderr, "error: can't write file %s (%s)\n",
                    (s.output_prefix + kClassNames[c]).c_str(), std::strerror(error));
  }
}

// Writes the class texts of slots 0 .. n - 1, class by class, slot by slot.
void flush_pair_outputs(PairingContext& run, int n) {
  for (int c = 0; c < kPairClassCount; ++c) {
    if (run.settings.class_switch[c] != 1) continue;
    for (int t = 0; t < n; ++t) flush_class_text(run, c, run.slots[t].class_text[c]);
  }
}

// Adds the slot's class counts to the run totals and its insert-length
// sample to the run's figures, then clears them.
void add_pair_statistics(PairThreadSlot& slot, PairRunTotals& totals) {
  for (int c = 0; c < kPairClassCount; ++c) {
    totals.class_total[c] += slot.class_count[c];
    slot.class_count[c] = 0;
  }
  slot.other_reference_count = 0;
  for (uint32_t length : slot.insert_sample) {
    if (totals.insert_lengths.size() < kMaxInsertSamples) {
      totals.insert_lengths.push_back(length);
      totals.insert_length_sum += static_cast<double>(length);
    }
    const size_t bin = length / 100;
    if (bin >= totals.length_histogram.size()) continue;
    const int32_t count = ++totals.length_histogram[bin];
    if (count > totals.histogram_peak) totals.histogram_peak = count;
  }
  slot.insert_sample.clear();
}

}  // namespace

std::string pairing_statistics_text(const PairRunTotals& t) {
  const size_t n = t.insert_lengths.size();
  double mean = 0, deviation = 0;
  if (n > 0) {
    mean = t.insert_length_sum / static_cast<double>(n);
    double squares = 0;
    for (uint32_t length : t.insert_lengths) squares += (mean - length) * (mean - length);
    deviation = std::sqrt(squares / static_cast<double>(n));
  }
  const auto& c = t.class_total;
  const long long v[12] = {c[UNIQUE_PAIR],
                           c[NOT_UNIQUE_PAIR],
                           c[UNIQUE_WRONG_D],
                           c[UNIQUE_WRONG_S],
                           c[NOT_UNIQUE_WRONG_D],
                           c[NOT_UNIQUE_WRONG_S],
                           c[UNIQUE_SINGLE],
                           c[NOT_UNIQUE_SINGLE],
                           c[UNIQUE_PAIR_OUT],
                           c[ONE_NOT_UNIQUE_PAIR_OUT],
                           c[BOTH_NOT_UNIQUE_PAIR_OUT],
                           c[DISCARDED_PAIR]};
  char buf[2048];
  std::snprintf(
      buf, sizeof buf,
      "\nStatistics:\n\nUNIQUE_PAIR                    :%lld\nNOT_UNIQUE_PAIR                :%lld\n"
      "UNIQUE_WRONG_D                 :%lld\nUNIQUE_WRONG_S                 :%lld\n"
      "NOT_UNIQUE_WRONG_D             :%lld\nNOT_UNIQUE_WRONG_S             :%lld\n"
      "UNIQUE_SINGLE                  :%lld\nNOT_UNIQUE_SINGLE              :%lld\n"
      "UNIQUE_PAIR_OUT                :%lld\nONE_NOT_UNIQUE_PAIR_OUT        :%lld\n"
      "BOTH_NOT_UNIQUE_PAIR_OUT       :%lld\nDISCARDED_PAIR                 :%lld\n\n"
      "Library size                   :%.0f\nDev.standard                   :%.0f\n\n",
      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], mean, deviation);
  std::string text = buf;
  std::snprintf(
      buf, sizeof buf,
      "\nGUI:R1:%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %.0f %.0f\n\n", v[0],
      v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], mean, deviation);
  return text + buf;
}

std::string pairing_histogram_text(const PairingSettings& s, const PairRunTotals& t) {
  std::string text = "Length distribution (only using unique paired-end):\n\n    Range    \t|\n";
  std::string gui = "\nGUI:G1:";
  char buf[128];
  // A very wide -range would print millions of rows: the rows stop after
  // kMaxHistogramRows, with a line that says so.
  const int first_row = s.range_min / 100;
  const int end_row = s.range_max / 100;
  const bool cut = end_row - first_row > kMaxHistogramRows;
  const int shown_end = cut ? first_row + kMaxHistogramRows : end_row;
  for (int j = first_row; j < shown_end; ++j) {
    const int lo = 100 * j;
    const int32_t c =
        static_cast<size_t>(j) < t.length_histogram.size() ? t.length_histogram[j] : 0;
    if (c == 0) {
      std::snprintf(buf, sizeof buf, "%5d - %5d\t|\n", lo, lo + 99);
      text += buf;
    } else {
      std::snprintf(buf, sizeof buf, "%5d - %5d\t|", lo, lo + 99);
      text += buf;
      text.append(static_cast<size_t>(static_cast<int64_t>(c) * 40 / t.histogram_peak), '|');
      if (c == t.histogram_peak) {
        std::snprintf(buf, sizeof buf, " %d paired-end\n", c);
        text += buf;
      } else {
        text += '\n';
      }
    }
    std::snprintf(buf, sizeof buf, "%d %d ", lo + 99, c);
    gui += buf;
  }
  if (cut) {
    std::snprintf(
        buf, sizeof buf,
        "warning: only the first %d ranges of the length distribution are shown (up to %d)\n",
        kMaxHistogramRows, 100 * shown_end - 1);
    text += buf;
  }
  return text + gui;
}

namespace {

// ---------------------------------------------------------------- blocks

class PairingRun {
 public:
  explicit PairingRun(PairingContext& context) : c_(context), s_(context.settings) {}
  void run();

 private:
  using OffsetIndex = std::map<std::string, std::vector<uint64_t>>;

  void index_first_input();
  void copy_name_lines(OffsetIndex& index, const std::string& name, int64_t& lines);
  void copy_line_at(uint64_t offset);
  void close_block();
  void process_groups();
  void progress_after_batch(int used_slots);
  void one_file_blocks();
  void two_file_blocks();

  PairingContext& c_;
  const PairingSettings& s_;
  PairingTimer& timer = c_.timer;
  bool one_file_mode_ = s_.one_file_mode != 0;  // also set when the first input holds both ends
  static constexpr size_t kWindowSize = size_t{1} << 20;
  std::FILE* first_ = nullptr;
  std::vector<char> window_;
  uint64_t window_start_ = 0;
  std::FILE* second_ = nullptr;
  OffsetIndex first_tag_index_, second_tag_index_;
  std::vector<std::string> name_order_;
  std::string block_text_;
  int64_t processed_ = 0, total_ = 0, last_report_ = 0;
};

void PairingRun::index_first_input() {
  std::string name, previous;
  bool is_first = false;
  int64_t counted = 0;
  int64_t next_mark = s_.block_size;
  timer.restart();
  LineFields& lines = c_.line_fields;
  count_line_offsets(first_, lines);
  while (read_sam_line(first_, lines)) {
    const FieldList& f = lines.fields;
    if (f.size() < 11) continue;
    if (counted >= next_mark && next_mark > 0) {
      next_mark += s_.block_size;
      timer.add_lap();
      const double p = static_cast<double>(lines.counted_offset) / c_.input_size * 100;
      const double e = p > 0 ? timer.total * 100 / p : 0;
      c_.pairing_log.write("indexing ... %d %%        %.0f / %.0f s\n", static_cast<int>(p),
                           e - timer.total, e);
      c_.pairing_log.reopen();
      timer.restart();
    }
    ++counted;
    if (!pair_read_name(f[0], s_.first_tag, s_.second_tag, name, is_first)) {
      pairing_fatal(stderr, "error: (%s) read tag not found !!\n", f[0].c_str());
    }
    (is_first ? first_tag_index_ : second_tag_index_)[name].push_back(
        static_cast<uint64_t>(lines.line_start_offset));
    if (name_order_.empty() || name != previous) {
      name_order_.push_back(name);
      previous = name;
    }
  }
  if (lines.read_error != 0) read_failed(stderr, s_.first_input, lines.read_error);
}

// Copies the line of the first input that starts at `offset` into the
// block text, with its line feed (added when the file's last line lacks
// one); NUL bytes are dropped, as the line readers drop them. The file is
// read through a window of 1 MiB, so the lines of one name, which lie near
// each other, are found again without a read per line.
void PairingRun::copy_line_at(uint64_t offset) {
  for (;;) {
    if (offset < window_start_ || offset >= window_start_ + window_.size()) {
      window_.resize(kWindowSize);
      const ssize_t got =
          pread(fileno(first_), window_.data(), kWindowSize, static_cast<off_t>(offset));
      if (got < 0) read_failed(stderr, s_.first_input, errno);
      window_.resize(static_cast<size_t>(got));
      window_start_ = offset;
      if (got == 0) {
        block_text_.push_back('\n');  // the end of the file ends the line
        return;
      }
    }
    const char* p = window_.data() + (offset - window_start_);
    const char* end = window_.data() + window_.size();
    const char* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = newline != nullptr ? newline + 1 : end;
    for (const char* q = p; q < stop; ++q) {
      if (*q != '\0') block_text_.push_back(*q);
    }
    if (newline != nullptr) return;
    offset += static_cast<uint64_t>(stop - p);  // the line goes on past the window
  }
}

void PairingRun::copy_name_lines(OffsetIndex& index, const std::string& name, int64_t& lines) {
  const auto it = index.find(name);
  if (it == index.end()) return;
  for (uint64_t offset : it->second) copy_line_at(offset);
  lines += static_cast<int64_t>(it->second.size());
  index.erase(it);
}

// Classifies the groups of the block. The first group goes alone (the
// progress test after it may flush it); the others are shared out in
// contiguous runs over the thread slots, so that writing the slots in slot
// order writes the groups in key order.
void PairingRun::process_groups() {
  std::vector<std::map<std::string, ReadPairRecord>> groups;
  while (!c_.pair_block.empty()) {
    std::map<std::string, ReadPairRecord> group;
    auto first = c_.pair_block.extract(c_.pair_block.begin());
    const std::string& key = first.key();
    std::string mate;
    size_t at = key.find(s_.first_tag);
    if (at != std::string::npos) {
      mate = key.substr(0, at) + s_.second_tag;
    } else if ((at = key.find(s_.second_tag)) != std::string::npos) {
      mate = key.substr(0, at) + s_.first_tag;
    } else {
      pairing_fatal(stderr, "Error: tag non recognized (%s)\n", key.c_str());
    }
    group.insert(std::move(first));
    auto mate_it = c_.pair_block.find(mate);
    if (mate_it != c_.pair_block.end()) group.insert(c_.pair_block.extract(mate_it));
    groups.push_back(std::move(group));
  }
  if (groups.empty()) return;

  c_.slots[0].group = std::move(groups[0]);
  pairing_worker(c_.slots[0], s_);
  stop_on_group_failure(c_, 1);
  add_pair_statistics(c_.slots[0], c_.totals);
  progress_after_batch(1);

  const size_t rest = groups.size() - 1;
  if (rest > 0) {
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(c_.cpu), rest));
    auto range_of = [&](int t) {
      return 1 + rest * static_cast<size_t>(t) / static_cast<size_t>(workers);
    };
    try {
      run_fork_join(workers, [&](int t) {
        for (size_t g = range_of(t); g < range_of(t + 1); ++g) {
          PairThreadSlot& slot = c_.slots[static_cast<size_t>(t)];
          slot.group = std::move(groups[g]);
          pairing_worker(slot, s_);
        }
      });
    } catch (const std::system_error& e) {
      pairing_fatal(stderr, "error: can't start a worker thread (%s)\n", e.what());
    }
    stop_on_group_failure(c_, workers);
    for (int t = 0; t < workers; ++t) add_pair_statistics(c_.slots[t], c_.totals);
  }
}

void PairingRun::progress_after_batch(int used_slots) {
  if (total_ <= 0 || processed_ <= 0) return;
  if (one_file_mode_) {
    if (!(last_report_ < processed_ * 200 / total_)) return;
    flush_pair_outputs(c_, used_slots);
    timer.add_lap();
    const double p = static_cast<double>(processed_) * 200 / static_cast<double>(total_);
    last_report_ = static_cast<int64_t>(p);
    c_.pairing_log.write(
        "ANALYZED ALIGNMENTS:%.0f [%d cpu used] [processed ... %.0f%%  -  %.2f s to end]\n",
        static_cast<double>(processed_), c_.cpu, std::min(p, 100.0),
        static_cast<double>(total_ - 2 * processed_) * timer.total /
            static_cast<double>(processed_));
  } else {
    if (!(last_report_ < processed_ * 100 / total_)) return;
    flush_pair_outputs(c_, used_slots);
    last_report_ =
        static_cast<int64_t>(static_cast<double>(processed_) * 100 / static_cast<double>(total_));
    const double f = static_cast<double>(ftello(second_)) / c_.input_size * 100;
    timer.add_lap();
    const double e = f > 0 ? timer.total * 100 / f : 0;
    timer.restart();
    c_.pairing_log.write(
        "ANALYZED ALIGNMENTS:%.0f [%d cpu used] [processed ... %li%%  -  %.2f s / %.2f s to end]\n",
        static_cast<double>(processed_), c_.cpu, static_cast<long>(f), e - timer.total, e);
  }
  c_.pairing_log.reopen();
}

void PairingRun::close_block() {
  timer.restart();
  std::string text;
  text.swap(block_text_);
  c_.line_fields.text_cursor = text.c_str();
  load_pairing_block(c_.line_fields, c_.pair_block);
  process_groups();
  flush_pair_outputs(c_, c_.cpu);
  for (int t = 0; t < c_.cpu; ++t) add_pair_statistics(c_.slots[t], c_.totals);
  if (!one_file_mode_) timer.restart();
}

void PairingRun::one_file_blocks() {
  int64_t counter = 0;
  for (size_t i = 0; i < name_order_.size(); ++i) {
    ++processed_;
    copy_name_lines(first_tag_index_, name_order_[i], counter);
    copy_name_lines(second_tag_index_, name_order_[i], counter);
    if (counter >= s_.block_size || i + 1 == name_order_.size()) {
      close_block();
      counter = 0;
    }
  }
}

void PairingRun::two_file_blocks() {
  second_ = std::fopen(s_.second_input.c_str(), "rb");
  if (second_ == nullptr)
    pairing_fatal(c_.pairing_log.stream, "%s not found\n", s_.second_input.c_str());
  struct stat st;
  c_.input_size = fstat(fileno(second_), &st) == 0 ? static_cast<double>(st.st_size) : 1.0;
  int64_t counter = 0;
  std::string current, name;
  bool have_current = false, is_first = false;
  std::string held;  // a line whose new name closes the current group
  auto joined = [](const FieldList& f, std::string& text) {
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) text += '\t';
      text += f[i];
    }
    text += '\n';
  };
  auto group_end = [&](bool at_end) {
    copy_name_lines(first_tag_index_, current, counter);
    copy_name_lines(second_tag_index_, current, counter);
    if (counter >= s_.block_size || at_end) {
      close_block();
      counter = 0;
    }
  };
  while (read_sam_line(second_, c_.line_fields)) {
    ++counter;
    const FieldList& f = c_.line_fields.fields;
    if (f.size() < 11) continue;
    if (!pair_read_name(f[0], s_.first_tag, s_.second_tag, name, is_first)) {
      pairing_fatal(stderr, "error: (%s) read tag not found !!\n", f[0].c_str());
    }
    if (!have_current || name == current) {
      have_current = true;
      current = name;
      joined(f, block_text_);
      ++processed_;
      continue;
    }
    // A new name closes the group of the current one (which may parse a
    // block over the line record); the line is then taken up again as the first
    // line of the new name.
    held.clear();
    joined(f, held);
    group_end(false);
    current = name;
    ++counter;
    block_text_ += held;
    ++processed_;
  }
  if (c_.line_fields.read_error != 0)
    read_failed(stderr, s_.second_input, c_.line_fields.read_error);
  if (have_current) group_end(true);

  // The names of the first input that never occurred in the second.
  c_.pairing_log.write("\nUNPAIRED SINGLE ENDs - %d reads ...\n",
                       static_cast<int>(first_tag_index_.size() + second_tag_index_.size()));
  total_ = static_cast<int64_t>(first_tag_index_.size() + second_tag_index_.size());
  processed_ = 0;
  timer.total = 0;
  timer.restart();
  counter = 0;
  for (OffsetIndex* index : {&first_tag_index_, &second_tag_index_}) {
    for (const auto& [sweep_name, offsets] : *index) {
      counter += static_cast<int64_t>(offsets.size());
      for (uint64_t offset : offsets) {
        copy_line_at(offset);
        ++counter;
      }
      ++processed_;
      if (counter > s_.block_size) {
        close_block();
        counter = 0;
      }
    }
    index->clear();
  }
  if (!block_text_.empty()) close_block();
  std::fclose(second_);
  second_ = nullptr;
}

void PairingRun::run() {
  const PairingSettings& s = s_;
  first_ = std::fopen(s.first_input.c_str(), "rb");
  if (first_ == nullptr)
    pairing_fatal(c_.pairing_log.stream, "error: can't find file %s\n", s.first_input.c_str());
  struct stat st;
  c_.input_size = fstat(fileno(first_), &st) == 0 ? static_cast<double>(st.st_size) : 1.0;
  if (c_.input_size <= 0) c_.input_size = 1.0;
  index_first_input();
  c_.line_fields.counted_stream = nullptr;

  if (!first_tag_index_.empty() && !second_tag_index_.empty()) {
    one_file_mode_ = true;
    std::fputs("ALL in ONE file !!\nIt requires more time and RAM!\n", stderr);
  }
  std::fputs("processing ...\n\n", stderr);
  std::fclose(first_);
  first_ = std::fopen(s.first_input.c_str(), "rb");
  if (first_ == nullptr)
    pairing_fatal(c_.pairing_log.stream, "error: can't find file %s\n", s.first_input.c_str());
  timer.restart();
  timer.total = 0;
  total_ = one_file_mode_
               ? static_cast<int64_t>(name_order_.size())
               : static_cast<int64_t>(first_tag_index_.size() + second_tag_index_.size());
  if (one_file_mode_)
    one_file_blocks();
  else
    two_file_blocks();
  std::fclose(first_);
}

// The command-line echo that opens the log.
void write_running_header(PairingLog& log, int argc, char** argv) {
  log.write("Running:\n\n");
  for (int i = 0; i < argc; ++i) log.write("%s ", argv[i]);
  log.write("\n\n");
}

bool can_read(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::fclose(in);
  return true;
}

// The -ref file and the SAM inputs the run reads after its command-line
// echo, checked in the order the run meets them: one that cannot be opened
// or read ends the run here, with the echo and the message the run would
// write there, before any output is opened. The -ref file is read here
// whole: no output depends on it.
void refuse_missing_inputs(PairingContext& run, int argc, char** argv) {
  const PairingSettings& s = run.settings;
  if (!s.reference_path.empty()) {
    int read_error = EISDIR;  // a folder opens like a file and fails only at its first read
    if (fileguard::is_directory(s.reference_path) ||
        !load_reference_lengths(s.reference_path, run.pairing_reference_lengths, &read_error)) {
      write_running_header(run.pairing_log, argc, argv);
      if (read_error != 0) read_failed(run.pairing_log.stream, s.reference_path, read_error);
      pairing_fatal(run.pairing_log.stream, "%s file not found\n", s.reference_path.c_str());
    }
  }
  for (const std::string* input : {&s.second_input, &s.first_input}) {
    if ((input == &s.second_input && s.one_file_mode) || can_read(*input)) continue;
    write_running_header(run.pairing_log, argc, argv);
    pairing_fatal(run.pairing_log.stream, "error: can't find file %s\n", input->c_str());
  }
}

}  // namespace

int pairing_main(int argc, char** argv, int32_t mapper_cpu) {
  if (argc == 3) {
    print_pairing_usage();
    return 0;
  }
  PairingSettings s;
  // A -cpu given to vorn before -program counts unless the tool's own -cpu follows.
  int32_t cpu = mapper_cpu;
  OptionValues values;
  if (!read_options(argc, argv, s, cpu, values)) return 0;
  if (cpu < 1 || cpu > kPairThreadSlots) {
    pairing_fatal(stderr, "error: -cpu takes a number of threads from 1 to %d !\n",
                  kPairThreadSlots);
  }
  if (s.range_min < 0 || s.range_max < 0 || s.range_tolerated < 0)
    pairing_fatal(stderr, "error: -range distances must not be negative !\n");
  if (s.range_max < s.range_min)
    pairing_fatal(stderr, "error: the -range maximum distance must not be below the minimum !\n");
  if (std::all_of(s.class_switch.begin(), s.class_switch.end(), [](int32_t v) { return v == 0; })) {
    pairing_fatal(
        stderr,
        "\n\nError: please select the pairing output or add -default_output parameter for default sets\n\n");
  }

  refuse_taken_output_files(s, values);
  // A pipe whose reader has gone makes a write fail (instead of killing
  // the process), so the run ends through its checks: a message, status 1
  // and its partial outputs undone.
  std::signal(SIGPIPE, SIG_IGN);

  if (s.first_input.empty()) {
    s.first_input.swap(s.second_input);
    s.one_file_mode = 1;
  } else if (s.second_input.empty()) {
    s.one_file_mode = 1;
  }
  PairingContext run(s, cpu);
  appended_files().clear();
  // The inputs are read or checked before any file is opened: a line
  // refused for one leaves every file as it was, its messages on the
  // standard error stream.
  for (const std::string& path : values.sam_files) scan_sam_header(run, path);
  refuse_missing_inputs(run, argc, argv);
  // Files are opened only once the whole command line and its inputs are
  // accepted.
  if (!values.log_path.empty() && !run.pairing_log.open(values.log_path))
    pairing_fatal(stderr, "error: can't open file %s\n", values.log_path.c_str());
  const PairingSettings& settings = run.settings;
  write_running_header(run.pairing_log, argc, argv);

  std::string& header_text = run.header_text;
  header_text = "@HD\tVN:1.0\tSO:unsorted\n";
  for (const auto& [sn, ln] : run.sq_lines) header_text += "@SQ\t" + sn + "\t" + ln + "\n";
  header_text += "@PG\tID:VORN\tVN:0.00\tCL:\"PAIRING\"\n";
  if (settings.header_to_file) {
    const std::string path = settings.output_prefix + "HEADER";
    std::FILE* header = fileguard::open_output_file(path, "wb");
    if (header == nullptr)
      pairing_fatal(stderr, "error: can't create file %s (%s)\n", path.c_str(),
                    std::strerror(errno));
    write_checked(header, header_text, path);
    if (std::fclose(header) != 0)
      pairing_fatal(stderr, "error: can't write file %s\n", path.c_str());
    header_text.clear();
  }
  // Insert lengths within the estimated range fall in bins 0 .. range_max / 100.
  run.totals.length_histogram.assign(static_cast<size_t>(settings.range_max) / 100 + 10, 0);
  open_class_outputs(run);

  for (PairThreadSlot& slot : run.slots) {
    reset_pair_thread(slot);
    slot.first_tag = settings.first_tag;
    slot.second_tag = settings.second_tag;
    slot.class_count.fill(0);
    slot.insert_sample.clear();
    slot.failure.clear();
  }
  if (!settings.one_file_mode) {
    std::FILE* check = std::fopen(settings.second_input.c_str(), "rb");
    if (check == nullptr)
      pairing_fatal(run.pairing_log.stream, "error: can't find file %s\n",
                    settings.second_input.c_str());
    std::fclose(check);
  }
  PairingRun(run).run();

  PairingLog& out = run.pairing_log;
  out.write("%s", pairing_statistics_text(run.totals).c_str());
  out.reopen();
  out.write("%s", pairing_histogram_text(settings, run.totals).c_str());
  out.reopen();
  out.write("\n\n");
  out.write("\nGUI:END\n\n");
  if (!out.close())
    pairing_fatal(stderr, "error: can't write file %s (%s)\n", out.failed_name.c_str(),
                  std::strerror(out.error));
  close_class_outputs(run);
  appended_files().clear();  // the run is complete: its appended lines stay
  return 0;
}

}  // namespace vorn

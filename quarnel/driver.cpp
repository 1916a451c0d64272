#include "quarnel/driver.h"

#include "fileguard/file_guard.hpp"
#include "numbertext/number_text.hpp"
#include "quarnel/param.h"
#include "quarnel/reads.h"
#include "quarnel/refseq.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarnel {

std::string query_a_file, query_b_file, ref_file, out_align_file, out_align_file_unpair;
std::ifstream fin_db, fin_a, fin_b;
FILE *fout = nullptr, *fout_unpair = nullptr;
uint32_t n_aligned = 0, n_aligned_pairs = 0, n_aligned_a = 0, n_aligned_b = 0;
time_t time_begin = 0, time_last = 0;

namespace {

const char* const kScript = "bamify.sh";

// A failed run leaves no output file behind that could pass for a result:
// the files it created as regular files are removed (never a device such as
// /dev/null or a pipe given as the output).
[[noreturn]] void fail_run(const std::string& message) {
  fputs(message.c_str(), stderr);
  fflush(stdout);
  for (FILE** f : {&fout, &fout_unpair}) {
    if (*f) fclose(*f);
    *f = nullptr;
  }
  fileguard::remove_created_files();
  exit(1);
}

// A site the reference can hold: bases A, C, G and T around one cut mark,
// short enough that every converted variant of its two halves is listed.
bool site_is_sound(const std::string& site) {
  const size_t letters = site.size() - 1;
  return std::count(site.begin(), site.end(), '-') == 1 && letters >= 1 &&
         letters <= MAX_SITE_LETTERS && site.find_first_not_of("ACGT-") == std::string::npos;
}

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

int output_format(const std::string& name) {
  if (ends_with(name, ".sam")) return 1;
  if (ends_with(name, ".bam")) return 2;
  return 0;
}

// The mates without a pair have a file of their own (-2) only in a paired
// QLF run.
bool writes_unpaired_file() { return !query_b_file.empty() && output_format(out_align_file) == 0; }

// What is missing when an output the run writes has no name: the -o file,
// and in a paired QLF run the -2 file of the mates without a pair.
const char* unnamed_output() {
  if (out_align_file.empty()) return "no output file named (-o)";
  if (writes_unpaired_file() && out_align_file_unpair.empty())
    return "no file named for the unpaired hits (-2)";
  return nullptr;
}

// Opens an output without emptying it yet (empty_output does that once
// every output of the run is open), so that an output that cannot be
// opened leaves the files of an earlier run as they were. It is opened for
// appending, which fileguard notes only when this call makes the file: a
// failed run removes it. Once emptied, what is appended starts the file.
FILE* open_output(const std::string& name) {
  FILE* f = fileguard::open_output_file(name, "ab");
  if (!f) fail_run("failed to open file: " + name + "\n");
  return f;
}

// Empties an opened output (a regular file; a device or a pipe is written
// as it is), which from then on a failed run removes.
void empty_output(FILE* f, const std::string& name) {
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fileno(f), 0) != 0)
    fail_run("failed to open file: " + name + "\n");
  fileguard::note_created_file(name);
}

void close_output(FILE*& f, const std::string& name) {
  const bool failed = ferror(f) != 0;
  const int rc = fclose(f);
  f = nullptr;
  if (failed || rc != 0) {
    fail_run("fatal error: failed to write file: " + name + "\n");
  }
}

void open_input(std::ifstream& in, const std::string& name) {
  in.open(name, std::ios::in | std::ios::binary);
  if (!in.is_open()) fail_run("failed to open file: " + name + "\n");
}

std::string percentage(uint32_t count, uint32_t taken) {
  std::ostringstream s;
  s.precision(2);
  s << (taken ? 100.0 * count / taken : 0.0);
  return s.str();
}

void write_sam_header() {
  std::string text = "@HD\tVN:1.0\n";
  for (int k = 0; k < ref.num_seq; ++k) {
    const RefTitle& t = ref.title[2 * size_t(k)];
    text += "@SQ\tSN:" + t.name + "\tLN:" + std::to_string(t.size) + "\n";
  }
  text += std::string("@PG\tID:QUARNEL_") + version + "\n";
  shared.output_error.clear();
  write_text(fout, text, out_align_file);
}

void check_run(bool ok, const std::string& error) {
  if (!shared.output_error.empty())
    fail_run("fatal error: failed to write file: " + shared.output_error + "\n");
  if (!ok) fail_run(error);
  if (!shared.input_error.empty()) fail_run(shared.input_error);
}

void RunProcess() {
  param.out_format = output_format(out_align_file);
  std::cout << "digestion site: " << param.digest_site.substr(0, size_t(param.digest_pos)) << '-'
            << param.digest_site.substr(size_t(param.digest_pos)) << '\n';
  std::cout << "max mismatches: " << param.max_snp_num << "\tmax multi-hits: " << param.max_num_hits
            << "\tmax Ns: " << param.max_ns << "\tseed size: " << param.seed_size << '\n';
  std::cout << "quality cutoff: " << int(param.qual_threshold) << "\tbase quality char: '"
            << param.zero_qual << "'\n";
  std::cout << "min fragment size:" << param.min_insert << "\tmax fragemt size:" << param.max_insert
            << '\n';
  std::cout << "start from read #" << param.read_start << "\tend at read #" << param.read_end
            << '\n';
  for (int i = 0; i < param.n_adapter; ++i)
    std::cout << "adapter sequence" << i + 1 << ": " << param.adapters[i] << '\n';
  std::cout.flush();
  if (query_a_file.empty()) fail_run("missing query file(s)\n");

  std::string error;
  if (!query_b_file.empty()) {
    std::cout << "Pair-end alignment(" << param.num_procs << " threads)\n";
    std::cout << "Query: " << query_a_file << "  " << query_b_file << "  Reference: " << ref_file
              << "  Output: " << out_align_file << "  " << out_align_file_unpair << '\n';
    std::cout.flush();
    open_input(fin_a, query_a_file);
    open_input(fin_b, query_b_file);
    // A query that cannot be read refuses the run before the outputs are
    // opened: earlier results keep their bytes.
    if (!CheckQueries(true, error)) fail_run(error);
    fout = open_output(out_align_file);
    if (param.out_format == 0) fout_unpair = open_output(out_align_file_unpair);
    empty_output(fout, out_align_file);
    if (fout_unpair)
      empty_output(fout_unpair, out_align_file_unpair);
    else
      write_sam_header();
    n_aligned_pairs = n_aligned_a = n_aligned_b = 0;
    read_a.InitialIndex();
    read_b.InitialIndex();
    const bool ok = Do_PairAlign(error);
    check_run(ok, error);
    fin_a.close();
    fin_b.close();
    if (fout_unpair) close_output(fout_unpair, out_align_file_unpair);
    close_output(fout, out_align_file);
    read_a.Release();
    read_b.Release();
  } else {
    std::cout << "Single read alignment(" << param.num_procs << " threads)\n";
    std::cout << "Query: " << query_a_file << "  Reference: " << ref_file
              << "  Output: " << out_align_file << '\n';
    std::cout.flush();
    open_input(fin_a, query_a_file);
    if (!CheckQueries(false, error)) fail_run(error);
    fout = open_output(out_align_file);
    empty_output(fout, out_align_file);
    if (param.out_format != 0) write_sam_header();
    n_aligned = 0;
    read_a.InitialIndex();
    const bool ok = Do_SingleAlign(error);
    check_run(ok, error);
    fin_a.close();
    close_output(fout, out_align_file);
    read_a.Release();
  }

  // Shares of the reads (or pairs) taken from each file.
  const uint32_t taken_a = read_a.read_index - (param.read_start - 1);
  const uint32_t taken_b = read_b.read_index - (param.read_start - 1);
  if (query_b_file.empty()) {
    std::cout << "Total number of aligned reads: " << n_aligned << " ("
              << percentage(n_aligned, taken_a) << "%)\n";
  } else {
    std::cout << "Total number of aligned reads: \n";
    std::cout << "pairs:       " << n_aligned_pairs << " (" << percentage(n_aligned_pairs, taken_a)
              << "%)\n";
    std::cout << "single a:    " << n_aligned_a << " (" << percentage(n_aligned_a, taken_a)
              << "%)\n";
    std::cout << "single b:    " << n_aligned_b << " (" << percentage(n_aligned_b, taken_b)
              << "%)\n";
  }
  std::cout << "Done.\n";
  std::cout << "Finished at " << Curr_Time();
  std::cout << "Total time consumed:  " << Cal_AllTime() << " secs\n";
  std::cout.flush();
}

}  // namespace

void Initial_Time() { time_begin = time_last = time(nullptr); }

int64_t Cal_AllTime() { return int64_t(time(nullptr) - time_begin); }

int64_t Cal_StepTime() {
  const time_t now = time(nullptr);
  const int64_t d = int64_t(now - time_last);
  time_last = now;
  return d;
}

std::string Curr_Time() {
  const time_t now = time(nullptr);
  return ctime(&now);
}

void usage() {
  std::cout
      << "Usage:\tquarnel [options]\n"
      << "       -a  <str>   query a file, FASTA/FASTQ/BAM format\n"
      << "       -d  <str>   reference sequences file, FASTA format\n"
      << "       -o  <str>   output alignment file, QLF/SAM/BAM format\n"
      << "       -s  <int>   seed size, default=" << param.seed_size << ". \n"
      << "       -v  <int>   maximum number of mismatches allowed on a read, <=" << MAXSNPS
      << ". default=" << param.max_snp_num << "bp.\n"
      << "       -w  <int>   maximum number of equal best hits to count, <=" << MAXHITS << "\n"
      << "       -q  <int>   quality threshold in trimming, 0-40, default="
      << int(param.qual_threshold) << "\n"
      << "       -z  <char>  initial quality, default=" << param.zero_qual
      << " [Illumina is using '@', Sanger Institute is using '!']\n"
      << "       -f  <int>   filter low-quality reads containing >n Ns, default=" << param.max_ns
      << "\n"
      << "       -r  [0,1,2] how to report repeat hits, 0=none; 1=random one; 2=all, default="
      << param.report_repeat_hits << "\n"
      << "       -A  <str>   3-end adapter sequence, default=none\n"
      << "       -R          print corresponding reference sequences in SAM output, default=off\n"
      << "       -B  <int>   start from the nth read or read pair, default: 1\n"
      << "       -E  <int>   end at the nth read or read pair, default: 4,294,967,295\n"
      << "       -D  <str>   restriction enzyme digestion sites, digestion position marked by '-', "
         "default: 'C-CGG'\n"
      << "       -p  <int>   number of processors to use, default=" << param.num_procs << "\n"
      << "\n  Options for pair-end alignment:\n"
      << "       -b  <str>   query b file\n"
      << "       -m  <int>   minimal insert size allowed, default=" << param.min_insert << "\n"
      << "       -x  <int>   maximal insert size allowed, default=" << param.max_insert << "\n"
      << "       -2  <str>   output file of unpaired alignment hits\n"
      << "       -h          help\n\n"
      << std::endl;
  exit(1);
}

namespace {

// The value of a number option: the whole word one decimal integer in
// [low, high]. Text, trailing junk, overflow and values outside the range
// print the usage text (status 1), which shows each option's limits; the
// setting keeps its earlier value.
int64_t number_value(const char* value, int64_t low, int64_t high) {
  const std::optional<int64_t> number = numbertext::integer_in(value, low, high);
  if (!number) usage();
  return *number;
}

}  // namespace

int mGetOptions(int argc, char** argv) {
  if (argc <= 1 || argv[1][0] != '-') return 1;
  int i = 1;
  while (i < argc) {
    const char opt = argv[i][1];
    if (strchr("abdo2svwqzfrABEDpmx", opt) && opt != '\0') {
      if (i + 1 >= argc) usage();  // an option that takes a value is the last word
      const char* value = argv[i + 1];
      switch (opt) {
        case 'a': query_a_file = value; break;
        case 'b':
          query_b_file = value;
          param.single_end = 0;
          break;
        case 'd': ref_file = value; break;
        case 'o': out_align_file = value; break;
        case '2': out_align_file_unpair = value; break;
        case 's': param.SetSeedSize(int(number_value(value, MIN_SEED, MAX_SEED))); break;
        case 'v': param.max_snp_num = int(number_value(value, 0, MAXSNPS)); break;
        case 'w': param.max_num_hits = int(number_value(value, 1, MAXHITS)); break;
        case 'q': param.qual_threshold = uint8_t(number_value(value, 0, MAX_QUAL_THRESHOLD)); break;
        case 'z': param.zero_qual = value[0]; break;
        case 'f': param.max_ns = int(number_value(value, 0, INT32_MAX)); break;
        case 'r': param.report_repeat_hits = int(number_value(value, 0, 2)); break;
        case 'A':
          if (strlen(value) >= 4) {
            if (param.n_adapter < MAX_ADAPTERS)
              param.adapters[param.n_adapter++] = value;
            else
              fprintf(stderr, "warning: at most %d adapters are kept, %s ignored\n", MAX_ADAPTERS,
                      value);
          }
          break;
        case 'B': {
          // A read number; a start below the first read starts at read 1.
          const int64_t start = number_value(value, INT32_MIN, UINT32_MAX);
          param.read_start = start < 1 ? 1u : uint32_t(start);
          break;
        }
        case 'E': param.read_end = uint32_t(number_value(value, 0, UINT32_MAX)); break;
        case 'D':
          param.SetDigestionSite(value);
          if (!site_is_sound(value)) usage();
          break;
        case 'p': param.num_procs = int(number_value(value, 1, MAX_PROCS)); break;
        case 'm': param.min_insert = int(number_value(value, 0, INT32_MAX)); break;
        case 'x': param.max_insert = int(number_value(value, 0, INT32_MAX)); break;
        default: break;
      }
      i += 2;
    } else {
      if (opt == 'h' || opt == '?') usage();
      if (opt == 'R') param.out_ref = 1;
      i += 1;
    }
    if (i < argc && argv[i][0] != '-') return i;
  }
  // The insert window is known only when every option has been read: -x
  // and -m may come in either order.
  if (param.max_insert < param.min_insert) usage();
  return argc;
}

std::string program_directory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    if (size_t(n) < path.size()) {
      path.resize(size_t(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.rfind('/') + 1);
}

namespace {

// Runs the script with one argument word and waits for it: its exit status,
// or -1 with a message in `error` when it cannot start or is lost.
int run_script(const std::string& script, const std::string& arg, std::string& error) {
  std::string arg0 = script, arg1 = arg;
  char* args[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, script.c_str(), nullptr, nullptr, args, environ);
  if (rc != 0) {
    error = "fatal error: cannot start " + script + ": " + strerror(rc) + "\n";
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      error = "fatal error: lost the BAM conversion script " + script + "\n";
      return -1;
    }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string missing_script_message(const std::string& script) {
  return "fatal error: cannot run the BAM conversion script " + script + "\n";
}

}  // namespace

bool check_bamify(const std::string& dir, std::string& error) {
  const std::string script = dir + kScript;
  if (dir.empty() || access(script.c_str(), X_OK) != 0) {
    error = missing_script_message(script);
    return false;
  }
  // The script says itself what it lacks (samtools, for one).
  const int status = run_script(script, "--check", error);
  if (status < 0) return false;
  if (status != 0) {
    error = missing_script_message(script);
    return false;
  }
  return true;
}

bool run_bamify(const std::string& dir, const std::string& out_path, std::string& error) {
  const std::string script = dir + kScript;
  if (dir.empty() || access(script.c_str(), X_OK) != 0) {
    error = missing_script_message(script);
    return false;
  }
  const int status = run_script(script, out_path, error);
  if (status < 0) return false;
  if (status != 0) {
    error = "fatal error: " + script + " failed on " + out_path + "\n";
    return false;
  }
  return true;
}

int quarnel_main(int argc, char** argv) {
  std::cout << "\nQUARNEL v" << version << std::endl;
  if (argc <= 1) usage();
  Initial_Time();
  std::cout << "Start at:  " << Curr_Time() << std::endl;
  const int next = mGetOptions(argc, argv);
  if (next < argc) {
    std::cout << "unknown option: " << argv[next] << std::endl;
    return 1;
  }

  // An output the run needs but no option named could only fail after the
  // reference is loaded, with a message that names no file. A run without
  // -a keeps its own message, which comes first.
  if (!query_a_file.empty()) {
    if (const char* missing = unnamed_output()) {
      fprintf(stderr, "failed to open file: %s\n", missing);
      return 1;
    }
  }

  // An output that names an input would empty it before it is read.
  if (const auto same = fileguard::output_naming_input({out_align_file, out_align_file_unpair},
                                                       {query_a_file, query_b_file, ref_file})) {
    fputs(fileguard::output_is_input_message(*same).c_str(), stderr);
    return 1;
  }

  // The unpaired mates written into the -o file would cut its lines short.
  if (const auto clash = fileguard::outputs_naming_one_file(
          {out_align_file, writes_unpaired_file() ? out_align_file_unpair : std::string()})) {
    fputs(fileguard::outputs_naming_one_file_message(*clash).c_str(), stderr);
    return 1;
  }

  // A folder given for an input is refused before anything is read or
  // written (opening one succeeds; only its first read fails), and so is a
  // folder given for an output, whose open would fail once the other
  // output had been emptied.
  for (const std::string* input : {&ref_file, &query_a_file, &query_b_file})
    if (!input->empty() && fileguard::is_directory(*input)) {
      fputs(read_error_message(*input, EISDIR).c_str(), stderr);
      return 1;
    }
  const std::string unpaired_output = writes_unpaired_file() ? out_align_file_unpair : "";
  for (const std::string& output : {out_align_file, unpaired_output})
    if (!output.empty() && fileguard::is_directory(output)) {
      fprintf(stderr, "failed to open file: %s\n", output.c_str());
      return 1;
    }

  // The BAM step must be able to run (its script there, and what the
  // script needs) before hours of alignment.
  const std::string dir = program_directory();
  if (output_format(out_align_file) == 2) {
    std::string error;
    if (!check_bamify(dir, error)) {
      fputs(error.c_str(), stderr);
      return 1;
    }
  }

  fin_db.open(ref_file, std::ios::in | std::ios::binary);
  if (ref_file.empty() || !fin_db.is_open()) {
    fputs("fatal error: failed to open ref file\n", stderr);
    return 1;
  }
  // A read error of the reference ends the run; it is never its end.
  fin_db.exceptions(std::ios::badbit);
  bool loaded = false;
  try {
    loaded = ref.Run_ConvertBinseq(fin_db);
  } catch (const std::ios_base::failure& e) {
    fputs(read_error_message(ref_file, stream_error_number(e)).c_str(), stderr);
    return 1;
  }
  if (!loaded) usage();
  fin_db.close();
  std::cout << "Load in " << ref.num_seq << " db seqs, total size " << ref.total_size << " bp. "
            << Cal_AllTime() << " secs passed" << std::endl;
  ref.CreateIndex();
  std::cout << "Create seed table. " << Cal_AllTime() << " secs passed\ttotal " << param.digest_site
            << " sites:" << ref.num_sites << std::endl;

  RunProcess();

  if (param.out_format == 2) {
    char* resolved = realpath(out_align_file.c_str(), nullptr);
    std::string error;
    if (!resolved) {
      error = "fatal error: cannot resolve the output path " + out_align_file + "\n";
    } else {
      const std::string abs = resolved;
      free(resolved);
      run_bamify(dir, abs, error);
    }
    if (!error.empty()) {
      fputs(error.c_str(), stderr);
      fileguard::remove_created_files();
      return 1;
    }
  }
  ref.ReleaseIndex();
  return 0;
}

}  // namespace quarnel

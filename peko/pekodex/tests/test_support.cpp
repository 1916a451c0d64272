/*
 * Generates deterministic genomes, writes them as FASTA references with a list file, builds their
 * index and checks the result byte for byte against the model. A build runs either as a child
 * process or inside the test, where the settings of the builder can be changed between its
 * construction and its run. Tests of rebuilding take snapshots of whole index folders and compare
 * them before and after a run. Files are tied together by relative names, so the folder a program
 * runs in matters. Helpers that prepare a scene throw on failure, while the comparison returns its
 * finding as text.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace pekodex_test {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) { return fs::exists(path); }

// The order of a directory iterator is unspecified; sorting makes the result comparable between
// runs.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_pekodex(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> command{std::string(TOOLKIT_BIN_DIR) + "/pekodex"};
  command.insert(command.end(), args.begin(), args.end());
  return toolkit_test::run_program(command, dir);
}

std::string fasta_text(const std::string& header, const std::string& sequence,
                       const FastaLayout& layout) {
  const std::string eol = layout.crlf ? "\r\n" : "\n";
  std::string text = header + eol;
  // The step is the line length, so that must be above zero. With 130 bases and lines of 60 the
  // pieces are 60, 60 and 10; the last one gets its line end only when final_newline is set.
  for (size_t i = 0; i < sequence.size(); i += layout.line_length) {
    text += sequence.substr(i, layout.line_length);
    if (i + layout.line_length < sequence.size() || layout.final_newline) text += eol;
  }
  return text;
}

std::string make_genome(uint64_t seed, const GenomeShape& shape) {
  std::mt19937_64 rng(seed);
  // Takes the remainder of the raw engine output, which the standard fixes for a given seed,
  // unlike the library distributions. Every call advances the generator, so adding, dropping or
  // reordering draws changes the genome that a seed gives. n must not be zero.
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const size_t n = shape.length;
  std::string g(n, 'A');
  for (char& c : g) c = "ACGT"[pick(4)];
  // A start from which `length` bases fit. A length of n or more starts at 0, which also keeps
  // pick from dividing by zero.
  auto place = [&](size_t length) { return length >= n ? size_t{0} : pick(n - length); };
  for (int i = 0; i < shape.tandem_runs; ++i) {
    const size_t period = i % 2 == 0 ? 3 : 32;
    const size_t length = std::min(n, 300 + pick(600));
    const size_t at = place(length);
    // The first `period` bases stay as the unit and each later base copies the one a period
    // earlier, so the unit spreads through the run in one pass.
    for (size_t k = period; k < length; ++k) g[at + k] = g[at + k - period];
  }
  for (int i = 0; i < shape.duplicates; ++i) {
    const size_t length = std::min(n / 4, shape.duplicate_length);
    const size_t from = place(length);
    // The original counts as the first copy: 4 copies mean 3 writes. Targets are random and may
    // overlap the source, which is why the segment is read again for each write.
    for (int c = 1; c < shape.copies; ++c) {
      const size_t to = place(length);
      std::string segment = g.substr(from, length);
      g.replace(to, length, segment);
    }
  }
  for (int i = 0; i < shape.n_runs; ++i) {
    const size_t length = std::min(n, 1 + pick(300));
    const char symbol = "NnX"[pick(3)];
    std::fill_n(g.begin() + static_cast<long>(place(length)), length, symbol);
  }
  // The last length lies between 12 and 211. It is drawn even when no A run is asked for, so it is
  // part of the random sequence of every genome.
  const size_t a_lengths[] = {11, 12, 13, 12 + pick(200)};
  for (int i = 0; i < shape.a_runs; ++i) {
    const size_t length = std::min(n, a_lengths[i % 4]);
    const size_t at = place(length);
    std::fill_n(g.begin() + static_cast<long>(at), length, 'A');
    if (at + length < n) g[at + length] = "CGT"[pick(3)];  // the run ends there
  }
  for (size_t k = 0; k < n; ++k)
    if (pick(10) == 0) g[k] = static_cast<char>(std::tolower(g[k]));
  const size_t tail = std::min(n, shape.final_a_run);
  std::fill_n(g.end() - static_cast<long>(tail), tail, 'A');
  // Stops the final run from being longer than asked. With a final_a_run of 0 it keeps the genome
  // from ending in A at all.
  if (tail < n && std::toupper(g[n - tail - 1]) == 'A') g[n - tail - 1] = 'C';
  return g;
}

std::vector<OracleReference> write_references(const std::string& dir,
                                              const std::vector<std::string>& sequences,
                                              const FastaLayout& layout) {
  std::vector<OracleReference> refs;
  std::string list;
  for (size_t i = 0; i < sequences.size(); ++i) {
    // The path stays relative to `dir`, so a program reading the list has to run there;
    // build_in_process rewrites both for that reason.
    OracleReference ref{"seq" + std::to_string(i + 1), "ref" + std::to_string(i + 1) + ".fa",
                        sequences[i]};
    write_file(dir + "/" + ref.path,
               fasta_text(">" + ref.name + " generated sequence", ref.sequence, layout));
    list += ref.path + "\n";
    refs.push_back(ref);
  }
  write_file(dir + "/list", list);
  return refs;
}

std::string random_bases(std::mt19937_64& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

std::vector<OracleReference> build_in_process(
    const std::string& dir, const std::vector<std::string>& sequences, int conversion,
    std::ostream& log, const std::function<void(pekodex::Anchor&)>& adjust,
    const std::function<void(const pekodex::Anchor&)>& inspect) {
  auto refs = write_references(dir, sequences);
  std::string list;
  // This process does not change into `dir`, so the paths are prefixed, in the references and in
  // the list alike, and the list is written over.
  for (auto& ref : refs) list += (ref.path = dir + "/" + ref.path) + "\n";
  write_file(dir + "/list", list);
  fs::create_directory(dir + "/out");
  std::vector<std::string> args{
      "pekodex", "-r", dir + "/list", "-P", dir + "/out", "-G", std::to_string(conversion)};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not be changed or resized from here
  // on.
  for (auto& a : args) argv.push_back(a.data());
  pekodex::Anchor anchor(static_cast<int>(argv.size()), argv.data(), log);
  adjust(anchor);
  anchor.pekodext();
  inspect(anchor);
  return refs;
}

std::string compare_with_oracle(const std::string& dir, const OracleIndex& oracle) {
  std::string seeds_name;
  for (const auto& [name, bytes] : oracle.files) {
    const std::string actual = read_file(dir + "/" + name);
    if (actual == bytes) continue;
    size_t at = 0;
    while (at < actual.size() && at < bytes.size() && actual[at] == bytes[at]) ++at;
    return name + ": " + std::to_string(actual.size()) + " bytes, expected " +
           std::to_string(bytes.size()) + "; first difference at byte " + std::to_string(at);
  }
  // The model holds one conversion; the presence of CT.chr tells which, and so which seed table to
  // read.
  const std::string prefix = oracle.files.count("CT.chr") ? "CT" : "GA";
  const std::string path = dir + "/" + prefix + ".seeds";
  std::ifstream in(path, std::ios::binary);
  // The chunk size is a multiple of the 8-byte entry, so no entry of a full chunk is split between
  // two reads.
  std::vector<unsigned char> chunk(1 << 20);
  const uint32_t codes = 1u << 24;
  uint32_t code = 0;
  uint64_t occurring = 0;
  while (code < codes) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    for (size_t k = 0; k + 8 <= got && code < codes; k += 8, ++code) {
      // Both bounds are stored with the high byte first: 00 00 01 02 reads as 258.
      const uint32_t sp = (uint32_t{chunk[k]} << 24) | (uint32_t{chunk[k + 1]} << 16) |
                          (uint32_t{chunk[k + 2]} << 8) | chunk[k + 3];
      const uint32_t ep = (uint32_t{chunk[k + 4]} << 24) | (uint32_t{chunk[k + 5]} << 16) |
                          (uint32_t{chunk[k + 6]} << 8) | chunk[k + 7];
      const auto [want_sp, want_ep] = oracle.seed(code);
      if (sp != want_sp || ep != want_ep)
        return prefix + ".seeds: code " + std::to_string(code) + " holds " + std::to_string(sp) +
               ".." + std::to_string(ep) + ", expected " + std::to_string(want_sp) + ".." +
               std::to_string(want_ep);
      // A code that does not occur has sp above ep, an empty interval.
      if (sp <= ep) ++occurring;
    }
  }
  // A short table leaves `code` below 2^24; a long one still has a byte to peek at after the last
  // entry.
  if (code != codes || in.peek() != EOF) return path + " does not hold 2^24 entries";
  // Every entry has matched the model by now, so a different count means that the model's
  // intervals and its own tally disagree.
  if (occurring != oracle.occurring_codes) return "the model misses a 12-mer";
  return "";
}

std::map<std::string, std::string> folder_snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  // Read a piece at a time: the seed tables are 128 MiB each.
  std::vector<char> piece(1 << 20);
  for (const std::string& name : list_dir(dir)) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    uint64_t size = 0;
    size_t hash = 0;
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      const size_t got = static_cast<size_t>(in.gcount());
      if (got == 0) break;
      size += got;
      // Chaining makes the order of the pieces count. std::hash promises equal values only within
      // one execution, so snapshots must not be stored or compared across processes.
      hash = hash * 1000003 ^ std::hash<std::string_view>{}(std::string_view(piece.data(), got));
    }
    files[name] = std::to_string(size) + " bytes, hash " + std::to_string(hash);
  }
  return files;
}

// Links avoid copying the large tables but share their bytes: a build that wrote into a file in
// place would change `dir` too. Both folders must be on one file system.
void link_folder(const std::string& dir, const std::string& copy) {
  if (::mkdir(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + copy);
  for (const std::string& name : list_dir(dir))
    if (::link((dir + "/" + name).c_str(), (copy + "/" + name).c_str()) != 0)
      throw std::runtime_error("cannot link " + name + " into " + copy);
}

bool holds_temporary_file(const std::string& dir) {
  for (const std::string& name : list_dir(dir))
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
  return false;
}

RebuildScene::RebuildScene(const std::string& label, const std::vector<std::string>& a,
                           const std::vector<std::string>& b)
    : dir(label) {
  for (const auto& [genome, sequences, index] :
       {std::tuple{"a", &a, "earlier"}, std::tuple{"b", &b, "wanted"}}) {
    fs::create_directory(dir.path(genome));
    fs::create_directory(dir.path(index));
    write_references(dir.path(genome), *sequences);
    const RunResult run =
        run_pekodex({"-r", "list", "-P", std::string("../") + index, "-G", "1"}, dir.path(genome));
    if (run.status != 0) throw std::runtime_error("the build of " + label + " failed: " + run.out);
  }
  earlier = folder_snapshot(dir.path("earlier"));
  wanted = folder_snapshot(dir.path("wanted"));
  // Equal snapshots would leave a test unable to tell a kept index from a replaced one.
  if (earlier.size() != 12 || earlier == wanted)
    throw std::runtime_error("the two indexes of " + label + " are not apart");
}

Ending run_with_output(const std::vector<std::string>& args, const std::string& dir, int out) {
  // A memory file, unlike a pipe, cannot fill up and block the child, so it can be read after the
  // child has ended.
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  if (err < 0) throw std::runtime_error("cannot make a file for standard error");
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The leak check of a sanitizer build cannot run under strace: it would
  // fail the run at its end and write to standard error.
  std::optional<toolkit_test::LeakCheckOff> leak_check_off;
  if (args[0] == "strace") leak_check_off.emplace();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // A signal that the test's own process ignores is not passed on.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      std::signal(signal_number, SIG_DFL);
    const int in = ::open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the new descriptor, so standard error survives the exec
    // although `err` itself does not. Any setup failure ends the child with status 127, as a
    // failed exec does.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    // Closing comes after /dev/null is opened, since open takes the lowest free number and could
    // otherwise land on 1.
    if (out == kClosedOutput ? ::close(1) != 0 : ::dup2(out, 1) < 0) ::_exit(127);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  Ending ending;
  int status = 0;
  // The failed fork is tested first: waitpid with -1 would wait for any child.
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    ::close(err);
    throw std::runtime_error("cannot run " + args[0]);
  }
  if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  char buffer[4096];
  ssize_t got;
  // The child wrote through the same open file, so the shared offset is no longer at the start;
  // pread takes its own offset and reads from 0.
  for (off_t at = 0; (got = ::pread(err, buffer, sizeof buffer, at)) > 0; at += got)
    ending.err.append(buffer, static_cast<size_t>(got));
  ::close(err);
  return ending;
}

}  // namespace pekodex_test

// Helpers of the pekodex tests: scratch directories, files, running the
// built program, deterministic genomes and the comparison of an index
// directory with the model of index_oracle.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index_oracle.hpp"
#include "testsupport/test_support.hpp"
#include "peko/pekodex/anchor.hpp"

namespace pekodex_test {

using toolkit_test::read_file;
using toolkit_test::RunResult;
using toolkit_test::ScratchDir;
using toolkit_test::write_file;

bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names

// Runs build/bin/pekodex with the arguments, in `dir`.
RunResult run_pekodex(const std::vector<std::string>& args, const std::string& dir);

struct FastaLayout {
  size_t line_length = 60;
  bool crlf = false;
  bool final_newline = true;
};
std::string fasta_text(const std::string& header, const std::string& sequence,
                       const FastaLayout& layout = {});

struct GenomeShape {
  size_t length = 5000;
  int n_runs = 0;      // runs of 1..300 non-bases (N, n, X)
  int a_runs = 0;      // runs of A of 11, 12, 13 or up to 200 bases
  int duplicates = 0;  // segments copied elsewhere
  size_t duplicate_length = 0;
  int copies = 2;          // instances of each duplicated segment
  int tandem_runs = 0;     // short units (period 3 or 32) repeated over 300-900 bases
  size_t final_a_run = 0;  // the genome ends with this many A
};
// A deterministic genome; lower-case letters sprinkled in.
std::string make_genome(uint64_t seed, const GenomeShape& shape);

// Writes each sequence to a FASTA file of its own in dir and a list file
// "list" naming them; returns the references as the model sees them.
std::vector<OracleReference> write_references(const std::string& dir,
                                              const std::vector<std::string>& sequences,
                                              const FastaLayout& layout = {});

// Random bases from the generator.
std::string random_bases(std::mt19937_64& rng, size_t n);

// Writes the sequences as references listed by full path, builds their
// index into dir/out in this process with `adjust` applied to the settings
// first and `inspect` called after the build; returns the references as
// the model sees them.
std::vector<OracleReference> build_in_process(
    const std::string& dir, const std::vector<std::string>& sequences, int conversion,
    std::ostream& log, const std::function<void(pekodex::Anchor&)>& adjust,
    const std::function<void(const pekodex::Anchor&)>& inspect);

// Compares every file of one conversion in dir with the model; returns a
// description of the first difference, empty when all agree.
std::string compare_with_oracle(const std::string& dir, const OracleIndex& oracle);

// Every file of a directory: its size and a hash of its bytes.
std::map<std::string, std::string> folder_snapshot(const std::string& dir);
// Makes `copy` (which must not exist) a directory of hard links to every
// file of `dir`: a build that replaces a file there leaves `dir` as it was.
void link_folder(const std::string& dir, const std::string& copy);
// True when a name in the directory ends with ".tmp".
bool holds_temporary_file(const std::string& dir);

// A scratch directory for builds that replace an index: the references of
// genome `a` in "a" and of genome `b` (one sequence a file) in "b", each
// with its list file "list"; the "CT" index of `a` built into "earlier"
// and that of `b` into "wanted", and the snapshots of both. A build of "b"
// into a copy of "earlier" (link_folder) must leave either of the two.
struct RebuildScene {
  RebuildScene(const std::string& label, const std::vector<std::string>& a,
               const std::vector<std::string>& b);
  ScratchDir dir;
  std::map<std::string, std::string> earlier, wanted;
};

// How a program ended.
struct Ending {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string err;  // its standard error
};
constexpr int kClosedOutput = -1;
// Runs args[0] (looked up in PATH) with the rest as its arguments in `dir`,
// standard input from /dev/null, standard output on descriptor `out`
// (kClosedOutput: closed) and standard error captured. A run under strace
// has the leak check of a sanitizer build turned off.
Ending run_with_output(const std::vector<std::string>& args, const std::string& dir, int out);

}  // namespace pekodex_test

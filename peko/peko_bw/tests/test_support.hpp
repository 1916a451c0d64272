// Helpers of the peko_bw tests: scratch directories, running the built
// programs, and one small generated reference whose BWT index pekodex
// builds once per test program and every test shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "peko/peko_bw/anchor.hpp"

namespace peko_bw_test {

using toolkit_test::read_file;
using toolkit_test::RunResult;
using toolkit_test::ScratchDir;
using toolkit_test::write_file;

std::vector<std::string> split_lines(const std::string& text);
std::vector<std::string> split_words(const std::string& line);

// Runs build/bin/<program> with the arguments, in dir.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir);

std::string reverse_complement(const std::string& seq);
// A bisulfite read of the original top strand at pos (C read as T, except
// the C of a CpG), or of the original bottom strand covering the same
// bases (the converted reverse complement).
std::string top_read(const std::string& genome, uint64_t pos, uint64_t length);
std::string bottom_read(const std::string& genome, uint64_t pos, uint64_t length);
// A random read of plain bases that lies nowhere in the genome.
std::string junk_read(uint64_t seed, uint64_t length);

// The test reference: two references, "chr1" (3000 bases: a 40-base N run
// at 1500 and the bases 200..299 copied to 2600..2699) and "chr2" (2500
// bases), concatenated in the index as one genome of 5500 bases.
struct TestReference {
  std::vector<std::string> names{"chr1", "chr2"};
  std::vector<std::string> sequences;
  std::string genome;  // the references run together
  uint64_t start_of(size_t ref) const { return ref == 0 ? 0 : sequences[0].size(); }
};
const TestReference& test_reference();

// The directory of the shared index (both conversions, sampling step 16).
const std::string& shared_index_dir();
// A directory with the "CT" conversion alone, sampling step 1.
const std::string& step_one_index_dir();

// Genomes other than the test reference, with the same reference names:
// kSameCounts has the same reference lengths and base counts (N among
// them), but bases in other places; the other two have a
// shorter chr2 (2490 bases, which gives every index file but ".chr" the
// size of the shared index's, and 2000 bases).
enum class OtherGenome { kSameCounts, kTenBasesShorter, kMuchShorter };
const TestReference& other_genome(OtherGenome which);
// Their indexes (step 16): both conversions of kSameCounts, "CT" alone of
// the others.
const std::string& other_genome_index_dir(OtherGenome which);

// Anchors loaded from the shared index, built once; tests may change their
// settings but must put them back.
peko_bw::Anchor& shared_index1();
peko_bw::Anchor& shared_index2();
// An Anchor of index 1 loaded from dir.
std::unique_ptr<peko_bw::Anchor> load_index1(const std::string& dir,
                                             const std::vector<std::string>& options = {});

}  // namespace peko_bw_test

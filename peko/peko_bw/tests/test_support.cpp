/*
 * Makes the data that the aligner tests run on and keeps it for reuse. Bases come from fixed
 * random seeds, are written as FASTA files, indexed by pekodex and loaded as Anchor objects. Each
 * stage is a function-local static that calls the stage before it, so asking for a shared anchor
 * is enough to set off the whole chain, and no order of calls is needed. The read makers cut their
 * reads from the same genome string, so expected positions are known exactly.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace peko_bw_test {

namespace fs = std::filesystem;

// A line end at the end of the text adds no empty last line, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  std::vector<std::string> command{std::string(TOOLKIT_BIN_DIR) + "/" + program};
  command.insert(command.end(), args.begin(), args.end());
  return toolkit_test::run_program(command, dir);
}

std::string reverse_complement(const std::string& seq) {
  std::string out(seq.rbegin(), seq.rend());
  // Anything but an upper-case A, C, G or T, N included, becomes N.
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

namespace {
std::string convert(const std::string& strand) {
  std::string out = strand;
  // The last base has no right neighbour here, so a final C is converted even where the genome
  // goes on with G. For example ACGTCC becomes ACGTTT: only the C before G stays.
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == 'C' && !(i + 1 < out.size() && out[i + 1] == 'G')) out[i] = 'T';
  return out;
}
}  // namespace

std::string top_read(const std::string& genome, uint64_t pos, uint64_t length) {
  return convert(genome.substr(pos, length));
}

std::string bottom_read(const std::string& genome, uint64_t pos, uint64_t length) {
  // The order matters: complementing first lets the bottom strand's own C bases be converted.
  // Genome ACGG gives CCGT, then TCGT.
  return convert(reverse_complement(genome.substr(pos, length)));
}

std::string junk_read(uint64_t seed, uint64_t length) {
  // The read depends on the seed alone, so a failing test can be repeated with the same read.
  std::mt19937_64 rng(seed * 7919 + 17);
  std::string read;
  for (uint64_t i = 0; i < length; ++i) read += "ACGT"[rng() & 3];
  return read;
}

const TestReference& test_reference() {
  static const TestReference reference = [] {
    TestReference r;
    std::mt19937_64 rng(20261217);
    auto random_bases = [&](size_t n) {
      std::string s;
      for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() & 3];
      return s;
    };
    // Both sequences draw from one generator, so another length for chr1 would change the bases of
    // chr2 too.
    std::string chr1 = random_bases(3000), chr2 = random_bases(2500);
    chr1.replace(1500, 40, std::string(40, 'N'));
    // The copied bases lie clear of the N run, so a read from inside them has two exact
    // placements.
    chr1.replace(2600, 100, chr1.substr(200, 100));
    r.sequences = {chr1, chr2};
    r.genome = chr1 + chr2;
    return r;
  }();
  return reference;
}

namespace {

// CTest runs every test in a process of its own: the indexes are built once
// into the build tree and reused, under a lock so that parallel tests wait
// for the one that builds. "complete" marks a finished build.
std::string build_index(const std::string& name, const std::vector<int>& conversions,
                        const std::string& step, const TestReference& ref = test_reference()) {
  // Bump the version when the test reference changes.
  const std::string root = std::string(TOOLKIT_BIN_DIR) + "/../peko/peko_bw/test-indexes-v1";
  fs::create_directories(root);
  const std::string dir = root + "/" + name;
  // The lock file lies beside the index directories, not in one, because a rebuild deletes its
  // whole directory.
  const int lock = ::open((root + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + root);
  struct Unlock {
    int fd;
    // Closing the descriptor gives up the lock on every way out, the early return and the
    // exceptions included.
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (fs::exists(dir + "/complete")) return dir;
  // Without the mark, whatever is here was left by a build that did not finish.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string list;
  for (size_t i = 0; i < ref.names.size(); ++i) {
    const std::string path = dir + "/" + ref.names[i] + ".fa";
    std::string text = ">" + ref.names[i] + "\n";
    // The last line may be shorter: 2500 bases give 41 lines of 60 and one of 40.
    for (size_t p = 0; p < ref.sequences[i].size(); p += 60)
      text += ref.sequences[i].substr(p, 60) + "\n";
    write_file(path, text);
    list += path + "\n";
  }
  write_file(dir + "/list", list);
  for (int conversion : conversions) {
    RunResult run = run_program(
        "pekodex", {"-r", "list", "-P", dir, "-G", std::to_string(conversion), "-S", step}, dir);
    if (run.status != 0) throw std::runtime_error("pekodex failed: " + run.out + run.err);
  }
  // Written last, after every pekodex run has succeeded; any earlier and a failed build would be
  // reused.
  write_file(dir + "/complete", "");
  return dir;
}

}  // namespace

const std::string& shared_index_dir() {
  static const std::string dir = build_index("shared", {1, 2}, "16");
  return dir;
}

const std::string& step_one_index_dir() {
  static const std::string dir = build_index("step1", {1}, "1");
  return dir;
}

const TestReference& other_genome(OtherGenome which) {
  static const std::array<TestReference, 3> genomes = [] {
    std::array<TestReference, 3> made;
    const TestReference& ref = test_reference();
    // The same bases in other places: pairs of positions of each reference
    // exchange their bases, and then the N run of chr1 changes places with
    // the 40 bases 200 on.
    TestReference& swapped = made[static_cast<int>(OtherGenome::kSameCounts)];
    swapped = ref;
    std::mt19937_64 rng(7);
    for (std::string& seq : swapped.sequences) {
      // Both positions lie in the same sequence, so its length and base counts hold. The order in
      // which the two draws are evaluated does not matter, as a swap is symmetric.
      for (int k = 0; k < 200; ++k) std::swap(seq[rng() % seq.size()], seq[rng() % seq.size()]);
    }
    std::string& chr1 = swapped.sequences[0];
    for (size_t i = 0; i < 40; ++i) std::swap(chr1[1500 + i], chr1[1700 + i]);
    // chr2 shorter by 10 bases (every file of the same size) and by 500.
    made[static_cast<int>(OtherGenome::kTenBasesShorter)] = ref;
    made[static_cast<int>(OtherGenome::kTenBasesShorter)].sequences[1].resize(2490);
    made[static_cast<int>(OtherGenome::kMuchShorter)] = ref;
    made[static_cast<int>(OtherGenome::kMuchShorter)].sequences[1].resize(2000);
    // The copies still carry the test reference's genome, so it is joined again after the edits.
    for (TestReference& r : made) r.genome = r.sequences[0] + r.sequences[1];
    return made;
  }();
  return genomes[static_cast<int>(which)];
}

const std::string& other_genome_index_dir(OtherGenome which) {
  // The first call builds all three indexes, whichever one is asked for.
  static const std::array<std::string, 3> dirs = {
      build_index("same_counts", {1, 2}, "16", other_genome(OtherGenome::kSameCounts)),
      build_index("ten_shorter", {1}, "16", other_genome(OtherGenome::kTenBasesShorter)),
      build_index("much_shorter", {1}, "16", other_genome(OtherGenome::kMuchShorter))};
  return dirs[static_cast<int>(which)];
}

namespace {
// The pointers refer into the strings of args, which must stay alive and unchanged while the
// result is used. The closing null is not part of the argument count.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::unique_ptr<peko_bw::Anchor> load(const std::string& dir, uint16_t id,
                                      const std::vector<std::string>& options) {
  // Constructed during the first load, before any shared anchor is complete, so it is destroyed
  // after them.
  static ScratchDir outputs;
  std::vector<std::string> args{
      "peko_bw", "-P", dir, "-s", "unused", "-o", outputs.path("out" + std::to_string(id))};
  args.insert(args.end(), options.begin(), options.end());
  auto argv = argv_of(args);
  return std::make_unique<peko_bw::Anchor>(static_cast<int>(args.size()), argv.data(), id);
}
}  // namespace

std::unique_ptr<peko_bw::Anchor> load_index1(const std::string& dir,
                                             const std::vector<std::string>& options) {
  return load(dir, 1, options);
}

peko_bw::Anchor& shared_index1() {
  static std::unique_ptr<peko_bw::Anchor> index = load(shared_index_dir(), 1, {});
  return *index;
}

peko_bw::Anchor& shared_index2() {
  static std::unique_ptr<peko_bw::Anchor> index = load(shared_index_dir(), 2, {});
  return *index;
}

}  // namespace peko_bw_test

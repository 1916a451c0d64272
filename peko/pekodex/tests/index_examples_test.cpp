// Small index builds checked literally (file sizes, plane bytes, the seed
// table of a 12-base genome) and tiny genomes at the edges of the layout
// against the model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

// Builds the index of some sequences into dir/"out" with the given options.
class SmallIndex : public ::testing::Test {
 protected:
  // Writes the references and their list, runs pekodex and returns the references in the form the
  // model takes. A failed run is recorded with EXPECT, since ASSERT cannot be used in a function
  // that returns a value, so the caller goes on after it.
  std::vector<OracleReference> build(const std::vector<std::string>& sequences,
                                     const std::vector<std::string>& options,
                                     const FastaLayout& layout = {}) {
    auto refs = write_references(dir.dir(), sequences, layout);
    ::mkdir((dir.path("out")).c_str(), 0755);
    std::vector<std::string> args{"-r", "list", "-P", "out"};
    args.insert(args.end(), options.begin(), options.end());
    last_run = run_pekodex(args, dir.dir());
    EXPECT_EQ(0, last_run.status) << last_run.out;
    return refs;
  }
  std::string out(const std::string& name) const { return read_file(dir.path("out/" + name)); }
  // A line counts only once its line end is seen; text after the last line end is dropped.
  std::vector<std::string> chr_lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::string text = out(prefix + ".chr"), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  ScratchDir dir;
  RunResult last_run{};
};

TEST_F(SmallIndex, HundredBaseGenomeHasTheDocumentedFileSizes) {
  build({make_genome(100, {.length = 100})}, {"-G", "1"});
  // With 100 bases there are 101 rows. CT.bwt has 200/64+1 = 4 words and one more, 5 * 8 = 40
  // bytes, and the two flag files 5 * 4 = 20. CT.no has 100/64+1 = 2 blocks of 8 bytes. The
  // positions 0, 16, ... 96 are the 7 sampled ones, 28 bytes in CT.pos_ind. The seed table has
  // 2^24 codes of 8 bytes whatever the genome.
  const std::pair<const char*, size_t> sizes[] = {
      {"CT.bwt", 40},        {"CT.ns", 20},    {"CT.bwt_marked", 20},  {"CT.no", 16},
      {"CT.pos_num_occ", 4}, {"CT.nosqr", 16}, {"CT.pos_num_sqr", 4},  {"CT.pos_ind", 28},
      {"ta.ta", 16},         {"cg.cg", 16},    {"CT.seeds", 134217728}};
  for (const auto& [name, size] : sizes) EXPECT_EQ(size, out(name).size()) << name;
  const std::vector<std::string> lines = chr_lines("CT");
  ASSERT_GE(lines.size(), 5u);
  // Genome length, words of a one-bit plane, twice the length, words at two bits a base, and the
  // number of references.
  EXPECT_EQ((std::vector<std::string>{"100", "2", "200", "4", "1"}),
            std::vector<std::string>(lines.begin(), lines.begin() + 5));
}

// A genome shorter than the default step of 16 is built with a step of at
// most its length.
TEST_F(SmallIndex, AcgtPlanesHoldTheBasesAsRead) {
  auto refs = build({"ACGT"}, {"-G", "1", "-S", "4"});
  // The first base is the top bit. In ta.ta C and T are set, 0101 or 0x50; in cg.cg C and G are,
  // 0110 or 0x60. C stays apart from T here although -G 1 merges them in the text. The explicit
  // length keeps the zero bytes, at which the literal would otherwise end.
  EXPECT_EQ(std::string("\x50\0\0\0\0\0\0\0", 8), out("ta.ta"));
  EXPECT_EQ(std::string("\x60\0\0\0\0\0\0\0", 8), out("cg.cg"));
  EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, 1, 4)));
}

TEST_F(SmallIndex, TwelveBaseGenomeSeedsOnlyItself) {
  // There is no C in it, so the CT conversion leaves it as it is and its code can be computed from
  // the plain letters. Twelve bases hold exactly one 12-mer.
  const std::string genome = "AGTTGAGGTATG";
  build({genome}, {"-G", "1", "-S", "8"});
  uint32_t own = 0;
  for (char c : genome) own = (own << 2) | static_cast<uint32_t>(std::string("ACGT").find(c));
  // The seventh line of the information file is the row of the suffix that starts at position 0,
  // here the whole genome and so the only row of its one 12-mer.
  const uint32_t primary = static_cast<uint32_t>(std::stoul(chr_lines("CT").at(6)));
  const std::string seeds = out("CT.seeds");
  ASSERT_EQ(size_t{8} << 24, seeds.size());
  // The table stores each number with its high byte first.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v = (v << 8) | static_cast<unsigned char>(seeds[at + b]);
    return v;
  };
  size_t occurring = 0;
  for (size_t code = 0; code < (size_t{1} << 24); ++code) {
    const uint32_t sp = u32(8 * code), ep = u32(8 * code + 4);
    // A code that does not occur is stored with its first row above its last, so this test picks
    // out the occurring ones.
    if (sp <= ep) {
      ++occurring;
      EXPECT_EQ(own, code);
      EXPECT_EQ(primary, sp);
      EXPECT_EQ(primary, ep);
    }
  }
  // Without this count a table of nothing but empty intervals would pass the loop.
  EXPECT_EQ(1u, occurring);
}

// 4096 bases make 4097 rows, so the last row stands alone in a second superblock: 2 * 16 = 32
// bytes. The blocks number 4096/64+1 = 65.
TEST_F(SmallIndex, SuperblockBoundaryAddsOneEntryAndOneBlock) {
  auto refs = build({make_genome(4096, {.length = 4096, .n_runs = 2, .a_runs = 3})}, {"-G", "2"});
  EXPECT_EQ(32u, out("GA.nosqr").size());
  EXPECT_EQ(65u * 8, out("GA.no").size());
  EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, 2, 16)));
}

TEST_F(SmallIndex, CarriageReturnsAndAMissingLastLineEndChangeNothing) {
  const std::vector<std::string> genome{make_genome(7, {.length = 900, .n_runs = 2, .a_runs = 4}),
                                        "ACGTTGCA"};
  auto refs = build(genome, {"-G", "1"}, {.line_length = 50, .crlf = true, .final_newline = false});
  // The model gets the sequences without line ends, so a carriage return taken for a base would
  // shift the lengths and every later position.
  EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, 1, 16)));
}

TEST_F(SmallIndex, LastListEntryWithoutLineEndAndSlashedDirectoryAreTaken) {
  auto refs = write_references(dir.dir(), {"ACGTACGTTT", "GGGCCCAAAT"});
  write_file(dir.path("list"), "ref1.fa\nref2.fa");
  ASSERT_EQ(0, ::mkdir((dir.path("out")).c_str(), 0755));
  const RunResult run = run_pekodex({"-r", "list", "-G", "2", "-h", "-P", "out/"}, dir.dir());
  ASSERT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.out.find("USAGE: pekodex"));  // -h does not stop the run
  EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, 2, 16)));
}

struct TinyGenome {
  const char* name;
  std::string sequence;
  int conversion;
};
void PrintTo(const TinyGenome& c, std::ostream* os) { *os << c.name; }

class TinyGenomeIndex : public SmallIndex, public ::testing::WithParamInterface<TinyGenome> {};

// The step is lowered with the genome because one shorter than the step is refused: "T" is built
// with 1, "ACAC" with 4, the longer ones with 16.
TEST_P(TinyGenomeIndex, MatchesTheModel) {
  const TinyGenome& g = GetParam();
  // The default step of 16, or the largest power of two not above a
  // shorter genome's length.
  int step = 16;
  while (static_cast<size_t>(step) > g.sequence.size()) step /= 2;
  auto refs = build({g.sequence}, {"-G", std::to_string(g.conversion), "-S", std::to_string(step)});
  EXPECT_EQ("", compare_with_oracle(dir.path("out"), oracle_index(refs, g.conversion, step)));
}

// In the two runs the 12-mer of As occurs at positions 0 and 13, a seed interval of two rows. The
// fifty Ns get the code of A and differ from it only by their flags. The last genome has 31 bases,
// so its 32 rows fill one BWT word exactly.
INSTANTIATE_TEST_SUITE_P(
    Pekodex, TinyGenomeIndex,
    ::testing::Values(TinyGenome{"single_base", "T", 1}, TinyGenome{"all_first_entry", "AA", 1},
                      TinyGenome{"alternating", "ACAC", 2},
                      TinyGenome{"two_runs_of_twelve",
                                 std::string(12, 'A') + "C" + std::string(12, 'A') + "G", 1},
                      TinyGenome{"only_non_bases", std::string(50, 'N'), 1},
                      TinyGenome{"one_bwt_word", "ACGTTGCAACGTAGCTAGCTTTGACCAGTAC", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A genome shorter than the sampling step (as the build adjusts it) makes
// an index that the mapper refuses: the build is refused before any file is
// made. One base more, as long as the step, and both conversions build an
// index that the mapper loads.
struct ShortGenome {
  const char* name;
  std::vector<std::string> sequences;
  std::vector<std::string> step;  // the -S option, if any
  // The sequences of a case must add up to one base less than this; the test checks that before it
  // builds.
  uint64_t used_step;             // the step as the build adjusts it
};
void PrintTo(const ShortGenome& c, std::ostream* os) { *os << c.name; }

class ShortGenomeRefused : public SmallIndex, public ::testing::WithParamInterface<ShortGenome> {
 protected:
  // Leaves the status to the caller, as it serves both the refused and the accepted builds. It
  // does not make "out", which must exist already.
  RunResult build_short(const std::vector<std::string>& sequences, const char* conversion) {
    write_references(dir.dir(), sequences);
    std::vector<std::string> args{"-r", "list", "-P", "out", "-G", conversion};
    args.insert(args.end(), GetParam().step.begin(), GetParam().step.end());
    return run_pekodex(args, dir.dir());
  }
};

TEST_P(ShortGenomeRefused, BeforeAnyFileIsMadeWhileOneAsLongAsTheStepIsLoaded) {
  const ShortGenome& c = GetParam();
  ASSERT_EQ(0, ::mkdir(dir.path("out").c_str(), 0755));
  uint64_t length = 0;
  for (const std::string& sequence : c.sequences) length += sequence.size();
  ASSERT_EQ(c.used_step - 1, length);
  // Only the end of the output is compared, as other lines, such as the step, come before the
  // error.
  const std::string end = "ERROR: the genome length " + std::to_string(length) +
                          " is shorter than the sampling step " + std::to_string(c.used_step) +
                          "\n";
  for (const char* conversion : {"1", "2"}) {
    const RunResult run = build_short(c.sequences, conversion);
    EXPECT_EQ(1, run.status) << conversion;
    // The size is tested first because the subtraction would wrap around on a shorter output.
    EXPECT_TRUE(run.out.size() >= end.size() &&
                run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << run.out;
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(list_dir(dir.path("out")).empty());
  }

  std::vector<std::string> longer = c.sequences;
  // One base on the last reference brings the total up to the step, for example from 7 + 8 = 15 to
  // 16. It is the sum over the references that counts, not the length of each.
  longer.back() += "C";
  // Both builds go into the same directory, since the mapper needs the CT and the GA files
  // together.
  for (const char* conversion : {"1", "2"}) {
    const RunResult run = build_short(longer, conversion);
    ASSERT_EQ(0, run.status) << run.out;
  }
  // The read serves only to make the mapper load the index and finish; how it maps is not checked.
  write_file(dir.path("reads"), "ACGT 0 0\n");
  const RunResult mapped = toolkit_test::run_program(
      {std::string(TOOLKIT_BIN_DIR) + "/peko_bw", "-P", "out", "-s", "reads", "-o", "result"},
      dir.dir());
  EXPECT_EQ(0, mapped.status) << mapped.out;
  EXPECT_NE(std::string::npos, mapped.out.find("map_reads is done")) << mapped.out;
}

INSTANTIATE_TEST_SUITE_P(
    Pekodex, ShortGenomeRefused,
    ::testing::Values(
        ShortGenome{"one_base_short_of_the_default_step", {"ACGTACGTACGTACG"}, {}, 16},
        ShortGenome{"two_references_together_short_of_the_step", {"ACGTACG", "TTGCAACG"}, {}, 16},
        ShortGenome{"one_base_step_two", {"G"}, {"-S", "2"}, 2},
        ShortGenome{"odd_step_made_even", {"ACGTA"}, {"-S", "7"}, 6},
        ShortGenome{"step_over_32_made_32", {"ACGTACGTACGTACGTACGTACGTACGTACG"}, {"-S", "40"}, 32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pekodex_test

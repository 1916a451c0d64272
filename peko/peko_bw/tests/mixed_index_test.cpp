// An index directory whose files come from two genomes is refused with a
// message that names two files that disagree: a build stopped while its
// files took their names one by one (the files before the stop new, the
// others old), a file copied in from another index, the two conversions
// built from different references. The files of one build load and map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

namespace fs = std::filesystem;

// The files of each run in the order in which pekodex names them.
const std::vector<std::string> kCtRun = {
    "CT.bwt",         "CT.no",          "CT.nosqr",      "CT.seeds", "CT.ns", "CT.pos_ind",
    "CT.pos_num_sqr", "CT.pos_num_occ", "CT.bwt_marked", "CT.chr",   "ta.ta", "cg.cg"};
const std::vector<std::string> kGaRun = {
    "GA.bwt",     "GA.no",          "GA.nosqr",       "GA.seeds",      "GA.ns",
    "GA.pos_ind", "GA.pos_num_sqr", "GA.pos_num_occ", "GA.bwt_marked", "GA.chr"};

struct Mix {
  std::string name;
  OtherGenome genome;
  std::vector<std::string> files;  // taken from the other genome's index
  // The refusal, "DIR" standing for the index directory; empty when the
  // index is whole and maps.
  std::string message;
};
void PrintTo(const Mix& m, std::ostream* os) { *os << m.name; }

std::string disagree(const std::string& file, const std::string& with) {
  return "\nERROR: DIR/" + file + " does not agree with DIR/" + with + "\n";
}

// The rows that ".no" and ".nosqr" count: those of ".bwt" but the primary
// row of ".chr".
std::string rows(const std::string& conversion) {
  return conversion + ".bwt and DIR/" + conversion + ".chr";
}

std::vector<std::string> first(const std::vector<std::string>& run, size_t n) {
  return {run.begin(), run.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<Mix> mixes() {
  const std::string planes = "ta.ta and DIR/cg.cg";
  const OtherGenome other = OtherGenome::kSameCounts;
  std::vector<Mix> m = {
      // One file copied from an index of the same size.
      {"ct_bwt", other, {"CT.bwt"}, disagree("CT.bwt", "CT.chr")},
      {"ct_no", other, {"CT.no"}, disagree("CT.no", rows("CT"))},
      {"ct_nosqr", other, {"CT.nosqr"}, disagree("CT.nosqr", rows("CT"))},
      {"ct_seeds", other, {"CT.seeds"}, disagree("CT.seeds", "CT.bwt")},
      {"ct_ns", other, {"CT.ns"}, disagree("GA.ns", "CT.ns")},
      {"ct_pos_ind", other, {"CT.pos_ind"}, disagree("CT.pos_ind", "CT.chr")},
      {"ct_pos_num_sqr", other, {"CT.pos_num_sqr"}, disagree("CT.pos_num_sqr", "CT.bwt_marked")},
      {"ct_pos_num_occ", other, {"CT.pos_num_occ"}, disagree("CT.pos_num_occ", "CT.bwt_marked")},
      {"ct_bwt_marked", other, {"CT.bwt_marked"}, disagree("CT.pos_num_occ", "CT.bwt_marked")},
      {"ct_chr", other, {"CT.chr"}, disagree("CT.bwt", "CT.chr")},
      {"ta", other, {"ta.ta"}, disagree("CT.chr", planes)},
      {"cg", other, {"cg.cg"}, disagree("CT.chr", planes)},
      {"ga_bwt", other, {"GA.bwt"}, disagree("GA.no", rows("GA"))},
      {"ga_no", other, {"GA.no"}, disagree("GA.no", rows("GA"))},
      {"ga_nosqr", other, {"GA.nosqr"}, disagree("GA.nosqr", rows("GA"))},
      {"ga_seeds", other, {"GA.seeds"}, disagree("GA.seeds", "GA.bwt")},
      {"ga_ns", other, {"GA.ns"}, disagree("GA.ns", "CT.ns")},
      {"ga_pos_ind", other, {"GA.pos_ind"}, disagree("GA.pos_ind", "GA.chr")},
      {"ga_pos_num_sqr", other, {"GA.pos_num_sqr"}, disagree("GA.pos_num_sqr", "GA.bwt_marked")},
      {"ga_pos_num_occ", other, {"GA.pos_num_occ"}, disagree("GA.pos_num_occ", "GA.bwt_marked")},
      {"ga_bwt_marked", other, {"GA.bwt_marked"}, disagree("GA.pos_num_occ", "GA.bwt_marked")},
      {"ga_chr", other, {"GA.chr"}, disagree("GA.no", rows("GA"))},
      // A BWT of a genome ten bases shorter has the same size; one of a
      // genome 500 bases shorter has not.
      {"ct_bwt_ten_bases_shorter",
       OtherGenome::kTenBasesShorter,
       {"CT.bwt"},
       disagree("CT.bwt", "CT.chr")},
      {"ct_bwt_much_shorter",
       OtherGenome::kMuchShorter,
       {"CT.bwt"},
       "\nERROR: Unexpected size of DIR/CT.bwt: 1264 bytes, 1384 expected\n"},
      // One conversion built from the other genome, the other not.
      {"ct_run_of_other_genome", other, kCtRun, disagree("GA.bwt", planes)},
      {"ga_run_of_other_genome", other, kGaRun, disagree("GA.bwt", planes)},
      // The other genome's index whole.
      {"whole_index_of_other_genome", other, {}, ""},
  };
  m.back().files = kCtRun;
  m.back().files.insert(m.back().files.end(), kGaRun.begin(), kGaRun.end());
  // A build stopped before its n-th file took its name.
  // The old ".chr" names a primary row that the new BWT does not hold.
  std::vector<std::string> ct_stops(9, disagree("CT.bwt", "CT.chr"));
  ct_stops.push_back(disagree("CT.bwt", planes));
  ct_stops.push_back(disagree("CT.chr", planes));
  for (size_t n = 1; n <= ct_stops.size(); ++n)
    m.push_back({"ct_run_stopped_at_file_" + std::to_string(n + 1), other, first(kCtRun, n),
                 ct_stops[n - 1]});
  std::vector<std::string> ga_stops(7, disagree("GA.no", rows("GA")));
  ga_stops.push_back(disagree("GA.pos_num_occ", "GA.bwt_marked"));
  ga_stops.push_back(disagree("GA.no", rows("GA")));
  for (size_t n = 1; n <= ga_stops.size(); ++n)
    m.push_back({"ga_run_stopped_at_file_" + std::to_string(n + 1), other, first(kGaRun, n),
                 ga_stops[n - 1]});
  return m;
}

class PekoBwMixedIndex : public ::testing::TestWithParam<Mix> {};

TEST_P(PekoBwMixedIndex, IsRefusedUnlessWhole) {
  const Mix& mix = GetParam();
  ScratchDir dir("mixed_index");
  const std::string idx = dir.path("index");
  fs::create_directories(idx);
  for (const std::vector<std::string>* run : {&kCtRun, &kGaRun}) {
    for (const std::string& name : *run) {
      const bool other = std::find(mix.files.begin(), mix.files.end(), name) != mix.files.end();
      fs::create_symlink(
          (other ? other_genome_index_dir(mix.genome) : shared_index_dir()) + "/" + name,
          idx + "/" + name);
    }
  }
  // Reads of chr2, which none of the genomes has twice.
  const std::string& genome =
      mix.message.empty() ? other_genome(mix.genome).genome : test_reference().genome;
  std::string reads;
  for (uint64_t k = 0; k < 20; ++k) reads += top_read(genome, 3100 + 100 * k, 50) + " 0 0\n";
  write_file(dir.path("reads"), reads);
  const RunResult run = run_program("peko_bw", {"-P", idx, "-s", "reads", "-o", "out"}, dir.dir());
  if (mix.message.empty()) {
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("Mapped uniquely: 20\nUnmapped: 0\nAmbiguous: 0\nmap_reads is done\n", run.out);
    return;
  }
  std::string message = mix.message;
  for (size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, idx);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(message, run.out);
  EXPECT_FALSE(fs::exists(dir.path("out")));
}

INSTANTIATE_TEST_SUITE_P(Files, PekoBwMixedIndex, ::testing::ValuesIn(mixes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace peko_bw_test

// Classification of one read-name group, through the worker of slot 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vorn/common/line_fields.hpp"
#include "vorn/pairing/pair_records.hpp"
#include "vorn/pairing/pair_worker.hpp"
#include "vorn/pairing/pairing_settings.hpp"

namespace vorn {
namespace {

std::string sam(const std::string& name, int flag, const std::string& ref, int pos,
                const std::string& cigar = "50M") {
  return name + "\t" + std::to_string(flag) + "\t" + ref + "\t" + std::to_string(pos) + "\t255\t" +
         cigar + "\t*\t0\t0\tACGT\tIIII\n";
}

struct Settings {
  int pe_type = 0, lib_type = 1, range_min = 0, range_max = 10000, range_tolerated = 1000000;
};

// Runs the worker of slot 0 on the group made of `lines`; returns a summary
// "CLASS:lines/count ..." of every class that received text or counts.
// Every class is written unless `written` names the ones that are.
std::string classify(const std::string& lines, const Settings& settings,
                     PairThreadSlot** slot_out = nullptr,
                     const std::vector<PairClass>* written = nullptr) {
  PairingSettings s;
  s.pe_type = settings.pe_type;
  s.lib_type = settings.lib_type;
  s.range_min = settings.range_min;
  s.range_max = settings.range_max;
  s.range_tolerated = settings.range_tolerated;
  s.class_switch.fill(written == nullptr ? 1 : 0);
  if (written != nullptr)
    for (PairClass c : *written) s.class_switch[c] = 1;
  static PairThreadSlot slot;  // kept for the callers that look into it
  slot = PairThreadSlot{};
  slot.first_tag = s.first_tag;
  slot.second_tag = s.second_tag;
  PairBlock block;
  LineFields fields;
  fields.text_cursor = lines.c_str();
  load_pairing_block(fields, block);
  slot.group.swap(block);
  pairing_worker(slot, s);
  std::ostringstream summary;
  for (int c = 0; c < kPairClassCount; ++c) {
    const std::string& text = slot.class_text[c];
    const long lines_written = std::count(text.begin(), text.end(), '\n');
    if (lines_written == 0 && slot.class_count[c] == 0) continue;
    summary << pair_class_name(c) << ":" << lines_written << "/" << slot.class_count[c] << " ";
  }
  if (slot_out != nullptr) *slot_out = &slot;
  return summary.str();
}

TEST(PairClassification, Rules) {
  const std::string f_fwd_100 = sam("x_F3", 0, "chr1", 100),
                    f_rev_100 = sam("x_F3", 16, "chr1", 100);
  // One case a row, as laid out by hand: the formatter would spread each
  // row that is wider than the column limit over a line per field.
  // clang-format off
  const std::string r_rev_300 = sam("x_R3", 16, "chr1", 300), r_fwd_300 = sam("x_R3", 0, "chr1", 300);
  struct Case {
    const char* what;
    std::string lines;
    Settings settings;
    std::string expected;
  } cases[] = {
      {"type 0, facing ends", f_fwd_100 + r_rev_300, {0}, "UNIQUE_PAIR:2/1 "},
      {"type 0, beyond the estimated range", f_fwd_100 + r_rev_300, {0, 1, 0, 200}, "UNIQUE_WRONG_D:2/1 "},
      {"type 0, exactly the largest distance", f_fwd_100 + r_rev_300, {0, 1, 0, 251}, "UNIQUE_PAIR:2/1 "},
      {"type 0, one more than the largest distance", f_fwd_100 + r_rev_300, {0, 1, 0, 250}, "UNIQUE_WRONG_D:2/1 "},
      {"type 0, beyond the tolerated distance", f_fwd_100 + r_rev_300, {0, 1, 0, 200, 250}, "DISCARDED_PAIR:2/2 "},
      {"type 0, ends facing away", f_rev_100 + r_fwd_300, {0}, "DISCARDED_PAIR:2/2 "},
      {"type 0, both forward", f_fwd_100 + r_fwd_300, {0}, "UNIQUE_WRONG_S:2/1 "},
      {"type 2, ends facing away", f_rev_100 + r_fwd_300, {2}, "UNIQUE_PAIR:2/1 "},
      {"type 1 directed, F3 before R3 forward", f_fwd_100 + r_fwd_300, {1, 1}, ""},
      {"type 1 not directed", f_fwd_100 + r_fwd_300, {1, 0}, "UNIQUE_PAIR:2/1 "},
      {"type 1 directed, R3 before F3 forward", sam("x_F3", 0, "chr1", 300) + sam("x_R3", 0, "chr1", 100), {1, 1},
       "UNIQUE_PAIR:2/1 "},
      {"type 1, opposite strands", f_fwd_100 + r_rev_300, {1, 1}, "UNIQUE_WRONG_S:2/1 "},
      {"other references", f_fwd_100 + sam("x_R3", 16, "chr2", 300), {0}, "UNIQUE_PAIR_OUT:2/2 "},
      {"references differing in case", f_fwd_100 + sam("x_R3", 16, "Chr1", 300), {0}, "UNIQUE_PAIR_OUT:2/2 "},
      {"mate missing", f_fwd_100, {0}, "UNIQUE_SINGLE:1/1 "},
      {"mate missing, two alignments", f_fwd_100 + sam("x_F3", 0, "chr2", 7), {0}, "NOT_UNIQUE_SINGLE:2/2 "},
      {"two correct pairs", f_fwd_100 + sam("x_F3", 0, "chr1", 120) + r_rev_300, {0}, "NOT_UNIQUE_PAIR:4/2 "},
      {"one pair hides the other candidates", f_fwd_100 + f_rev_100 + r_rev_300, {0}, "UNIQUE_PAIR:2/1 "},
      {"one end on two references, one unique",
       f_fwd_100 + sam("x_F3", 0, "chr2", 100) + sam("x_R3", 16, "chr3", 300), {0},
       "ONE_NOT_UNIQUE_PAIR_OUT:3/3 "},
      {"both ends not unique, other references",
       f_fwd_100 + sam("x_F3", 0, "chr2", 100) + sam("x_R3", 16, "chr3", 300) + sam("x_R3", 16, "chr4", 300), {0},
       "BOTH_NOT_UNIQUE_PAIR_OUT:4/4 "},
      {"unknown orientation type", f_fwd_100 + r_rev_300, {7}, ""},
      {"spliced left end", sam("x_F3", 0, "chr1", 100, "10M1000N40M") + sam("x_R3", 16, "chr1", 1300), {0},
       "UNIQUE_PAIR:2/1 "},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(classify(c.lines, c.settings), c.expected) << c.what;
}

TEST(PairClassification, PairLinesOfTheExample) {
  PairThreadSlot* slot = nullptr;
  classify(sam("x_F3", 0, "chr1", 100) + sam("x_R3", 16, "chr1", 300), {0}, &slot);
  EXPECT_EQ(slot->class_text[UNIQUE_PAIR],
            "x_\t163\tchr1\t100\t255\t50M\t=\t300\t251\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n"
            "x_\t83\tchr1\t300\t255\t50M\t=\t100\t-251\tACGT\tIIII\tXS:A:-\tHI:i:1\tIH:i:1\n");
  EXPECT_EQ(slot->insert_sample, std::vector<uint32_t>{251});
}

TEST(PairClassification, LinesOfEveryKind) {
  PairThreadSlot* slot = nullptr;
  // Wrong strand keeps each end's own name; type 1 replaces RNEXT by "*".
  classify(sam("x_F3", 0, "chr1", 100) + sam("x_R3", 16, "chr1", 300), {1, 1}, &slot);
  EXPECT_EQ(slot->class_text[UNIQUE_WRONG_S],
            "x_F3\t161\tchr1\t100\t255\t50M\t*\t300\t251\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n"
            "x_R3\t81\tchr1\t300\t255\t50M\t*\t100\t-251\tACGT\tIIII\tXS:A:-\tHI:i:1\tIH:i:1\n");
  // Discarded lines carry HI and IH of the end's alignments before XS.
  classify(sam("x_F3", 16, "chr1", 100) + sam("x_F3", 0, "chr9", 5) + sam("x_R3", 0, "chr1", 300),
           {0}, &slot);
  EXPECT_EQ(slot->class_text[DISCARDED_PAIR],
            "x_F3\t16\tchr1\t100\t255\t50M\t*\t0\t0\tACGT\tIIII\tHI:i:1\tIH:i:2\tXS:A:-\n"
            "x_R3\t0\tchr1\t300\t255\t50M\t*\t0\t0\tACGT\tIIII\tHI:i:1\tIH:i:1\tXS:A:+\n");
  EXPECT_EQ(slot->class_text[ONE_NOT_UNIQUE_PAIR_OUT],
            "x_F3\t0\tchr9\t5\t255\t50M\t*\t0\t0\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n"
            "x_R3\t0\tchr1\t300\t255\t50M\t*\t0\t0\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:1\n");
  // Two correct pairs: both lines of pair i get HI i and IH 2.
  classify(sam("x_F3", 0, "chr1", 100) + sam("x_F3", 0, "chr1", 120) + sam("x_R3", 16, "chr1", 300),
           {0}, &slot);
  const std::string& text = slot->class_text[NOT_UNIQUE_PAIR];
  EXPECT_NE(
      text.find("x_\t163\tchr1\t100\t255\t50M\t=\t300\t251\tACGT\tIIII\tXS:A:+\tHI:i:1\tIH:i:2\n"),
      std::string::npos);
  EXPECT_NE(
      text.find("x_\t163\tchr1\t120\t255\t50M\t=\t300\t231\tACGT\tIIII\tXS:A:+\tHI:i:2\tIH:i:2\n"),
      std::string::npos);
  EXPECT_TRUE(slot->insert_sample.empty());  // only groups with one correct pair are sampled
}

TEST(PairClassification, RejectedPairKeepsAnEarlierDistance) {
  PairThreadSlot* slot = nullptr;
  // Mate alignment 0 forms an accepted pair (D 251); mate alignment 1 a
  // candidate that the directed test rejects.
  const std::string summary = classify(
      sam("x_F3", 16, "chr1", 100) + sam("x_R3", 16, "chr1", 300) + sam("x_R3", 16, "chr1", 20),
      {1, 1}, &slot);
  EXPECT_EQ(summary, "UNIQUE_PAIR:2/1 ");
  EXPECT_EQ(slot->insert_sample, std::vector<uint32_t>{251});
}

// The lines of a kind are built only when its class is written; its
// combinations are counted either way.
TEST(PairClassification, LinesAreBuiltOnlyForWrittenClasses) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += sam("x_F3", 0, "chr1", 100 + i);
  for (int i = 0; i < 40; ++i) lines += sam("x_R3", 16, "chr1", 400 + i);
  PairThreadSlot* slot = nullptr;
  const std::vector<PairClass> unique_only = {UNIQUE_PAIR};
  EXPECT_EQ(classify(lines, {0}, &slot, &unique_only), "NOT_UNIQUE_PAIR:0/1600 ");
  EXPECT_EQ(slot->pair_first_lines.capacity(), 0u);
  EXPECT_EQ(slot->pair_second_lines.capacity(), 0u);
  EXPECT_TRUE(slot->failure.empty());
  const std::vector<PairClass> not_unique = {NOT_UNIQUE_PAIR};
  EXPECT_EQ(classify(lines, {0}, &slot, &not_unique), "NOT_UNIQUE_PAIR:3200/1600 ");
  // Wrong-distance pairs beside one correct pair are never written.
  std::string beside = sam("x_F3", 0, "chr1", 100) + sam("x_R3", 16, "chr1", 300);
  for (int i = 0; i < 40; ++i) beside += sam("x_R3", 16, "chr1", 20000 + i);
  EXPECT_EQ(classify(beside, {0}, &slot), "UNIQUE_PAIR:2/1 ");
  EXPECT_EQ(slot->wrong_distance_first_lines.capacity(), 0u);
}

// A group beyond the bound on held lines files nothing and names its read.
TEST(PairClassification, GroupBeyondTheBoundFails) {
  size_t n = 1;
  while (n * n <= kMaxGroupPairLines) ++n;
  std::string lines;
  for (size_t i = 0; i < n; ++i) lines += sam("x_F3", 0, "chr1", static_cast<int>(100 + i));
  for (size_t i = 0; i < n; ++i) lines += sam("x_R3", 16, "chr1", static_cast<int>(1000 + i));
  PairThreadSlot* slot = nullptr;
  EXPECT_EQ(classify(lines, {0}, &slot), "");
  EXPECT_EQ(slot->failure, "error: too many alignment combinations for read x_F3 (" +
                               std::to_string(n) + " x " + std::to_string(n) + ")\n");
  EXPECT_EQ(slot->pair_first_lines.capacity(), 0u);
  EXPECT_TRUE(slot->group.empty());
}

TEST(PairClassification, MateNames) {
  struct Case {
    const char* name;
    const char* first_tag;
    const char* second_tag;
    const char* mate;
  } cases[] = {{"x_F3", "R3", "F3", "x_R3"},
               {"x_R3", "R3", "F3", "x_F3"},
               {"x_R3_extra", "R3", "F3", "x_F3"},
               {"x_F3_R3", "R3", "F3", "x_F3_F3"},
               {"x_R3", "R3", "", "x_R3"}};
  for (const Case& c : cases)
    EXPECT_EQ(mate_name_of(c.name, c.first_tag, c.second_tag), c.mate) << c.name;
}

}  // namespace
}  // namespace vorn

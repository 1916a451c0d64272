// The FASTA loader without qualities (load_read_plain), the colour decoder,
// reverse_text and the choice of loader for a run.
#include <string>
#include <vector>

#include "vorn/index/tests/read_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing::ReadInputTest;

// Feeds short FASTA texts to the loader and compares the name, sequence and length that each load
// leaves in the global read_block. A load that returns true has taken a record, but only
// read_accepted tells whether the read was kept; false means the input is used up. Tests change
// run_settings after SetUp and before open_reads. The seed pattern "111" makes a read of two bases
// too short. The colour decoder, the text reversal and the loader choice are called directly.
class FastaLoaderTest : public ReadInputTest {
 protected:
  void SetUp() override {
    ReadInputTest::SetUp();
    run_settings.seed_pattern = "111";
  }
};

struct FastaRead {
  const char* name;
  const char* sequence;
};

struct FastaCase {
  const char* label;
  const char* input;
  std::vector<FastaRead> reads;
};

// In the first case acgt is raised while n and xyz keep their case, and blanks, tabs and line ends
// are dropped.
TEST_F(FastaLoaderTest, Records) {
  const std::vector<FastaCase> cases = {
      {"several lines, case and other characters",
       ">r1 first\nacgtn\nAC GT\t\n\nxyz\n>r2\nGG GGG\n",
       {{"r1 first", "ACGTnACGTxyz"}, {"r2", "GGGGG"}}},
      {"CRLF line ends",
       ">r1\r\nACGT\r\nACGT\r\n>r2\r\nCCC\r\n",
       {{"r1", "ACGTACGT"}, {"r2", "CCC"}}},
      {"a '>' anywhere starts a record",
       "junk>r1\nACGT>r2\nTTTT",
       {{"r1", "ACGT"}, {"r2", "TTTT"}}},
      {"blanks before the name are skipped", ">  \tr1\nACGT\n", {{"r1", "ACGT"}}},
  };
  for (const FastaCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework sets the fixture up once per test, not once per case, so the loop restarts it
    // by hand.
    TearDown();
    SetUp();
    open_reads(c.input);
    for (uint32_t slot = 0; slot < c.reads.size(); ++slot) {
      ASSERT_TRUE(load_read_plain(test_index_context(), slot));
      EXPECT_EQ(read_block.read_accepted, 1);
      EXPECT_EQ(read_block.names[slot], c.reads[slot].name);
      EXPECT_EQ(sequence(slot), c.reads[slot].sequence);
      EXPECT_EQ(read_block.lengths[slot], std::string(c.reads[slot].sequence).size());
    }
    EXPECT_FALSE(load_read_plain(test_index_context(), static_cast<uint32_t>(c.reads.size())));
    EXPECT_EQ(read_block.last_char, 0);
    EXPECT_EQ(log(), "");
  }
}

TEST_F(FastaLoaderTest, BisulfiteRunsKeepACopy) {
  run_settings.bisulfite = 1;
  open_reads(">r1\nacgtACGT\n");
  load_one(load_read_plain);
  EXPECT_EQ(converted(), "ACGTACGT");
}

TEST_F(FastaLoaderTest, ShortReadIsSkippedWithAWarning) {
  open_reads(">s\nAC\n>r\nACGT\n");
  ASSERT_TRUE(load_read_plain(test_index_context(), 0));
  EXPECT_EQ(read_block.read_accepted, 0);
  EXPECT_EQ(read_block.skipped_reads, 1);
  EXPECT_TRUE(read_block.names.empty());
  EXPECT_EQ(log(), "s is too short ! (2 bases)\n");
  // The skipped read did not fill slot 0, so the next load uses the same slot.
  ASSERT_TRUE(load_read_plain(test_index_context(), 0));
  EXPECT_EQ(read_block.read_accepted, 1);
  EXPECT_EQ(sequence(), "ACGT");
}

TEST_F(FastaLoaderTest, AnOverlongReadStopsTheRun) {
  run_settings.query_size = 4;
  open_reads(">r\nACGTA\n>l\nACGTACG\n");
  ASSERT_TRUE(load_read_plain(test_index_context(), 0));  // query_size + 1 bases still fit
  EXPECT_EQ(
      fatal_log([] { load_read_plain(test_index_context(), 0); }),
      "Fatal error: query sequences are much longer.You must increase -query_size parameter !\n");
}

struct DecodeCase {
  const char* colours;
  char primer;
  // Primer and first colour give the first base: T with 1 is G. Then 2 turns G into A and 3 turns
  // A into T, so "23" becomes "GAT", one character longer than the colours.
  char first_colour;
  const char* bases;
};

TEST(ColourToBase, DecodesInPlace) {
  const std::vector<DecodeCase> cases = {
      {"23", 'T', '1', "GAT"},   {"0123", 'A', '0', "AACTA"},
      {"2.1", 'C', '3', "GANN"},  // a missing colour makes every later base N
      {"15", 'G', '0', "GTN"},    // only the digits 0 to 3 are colours
      {"01", 'N', '0', "NNN"},    // no primer base
  };
  for (const DecodeCase& c : cases) {
    char buffer[16] = {};
    // At most 14 characters are copied, which leaves room in the zeroed buffer for the extra base
    // and the end of the string.
    std::string(c.colours).copy(buffer, sizeof buffer - 2);
    colour_to_base(buffer, c.primer, c.first_colour);
    EXPECT_STREQ(buffer, c.bases) << c.colours << " from " << c.primer << c.first_colour;
  }
  char empty[4] = {};
  colour_to_base(empty, 'T', '1');
  EXPECT_STREQ(empty, "");
}

TEST(ReverseText, SwapsFromBothEnds) {
  char odd[] = "ABCDE";
  reverse_text(odd, 5);
  EXPECT_STREQ(odd, "EDCBA");
  char prefix[] = "ABCDE";
  // Only the first four characters are swapped, so E keeps its place.
  reverse_text(prefix, 4);
  EXPECT_STREQ(prefix, "DCBAE");
}

TEST_F(FastaLoaderTest, TheRunSettingsChooseTheLoader) {
  EXPECT_EQ(read_loader_for_run(run_settings), &load_read_plain);
  run_settings.fastq_input = 1;
  EXPECT_EQ(read_loader_for_run(run_settings), &load_read);
  // While fastq_input is set, the colour settings do not change the choice; they count once it is
  // cleared.
  run_settings.colour_space = 1;
  run_settings.colour_input = 1;
  EXPECT_EQ(read_loader_for_run(run_settings), &load_read);
  run_settings.fastq_input = 0;
  EXPECT_EQ(read_loader_for_run(run_settings), &load_csfasta_read);
  run_settings.colour_input = 0;
  EXPECT_EQ(read_loader_for_run(run_settings), &load_read_with_qual);
}

}  // namespace
}  // namespace vorn

// The colour-space FASTA loaders: load_csfasta_read (colours kept, numeric
// .qual records) and load_read_with_qual (colours decoded into bases), and
// the .qual record reader they share.
#include <functional>
#include <string>
#include <vector>

#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/tests/read_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing::ReadInputTest;

// Gives the tests colour-space settings on top of the shared read fixture. Tests of
// load_read_with_qual then set colour_input back to 0, since that loader stores bases. The tests
// that run a list of cases call TearDown and SetUp themselves to start each case afresh.
class ColourFastaTest : public ReadInputTest {
 protected:
  void SetUp() override {
    // The base class goes first, so that the values below are the ones that stand.
    ReadInputTest::SetUp();
    run_settings.colour_input = 1;
    run_settings.colour_space = 1;
    // Sets the shortest read that is kept to three characters, so T01 is too short for both
    // loaders.
    run_settings.seed_pattern = "111";
    // Trimming and the average filter start switched off; a case that needs one turns it on in its
    // settings.
    run_settings.trim_enabled = 0;
    run_settings.trim_avg = 0;
  }
};

// A null pointer means that no .qual file is opened. An empty string is different: it opens a file
// without records, in which the read is then missing.
constexpr const char* kNoQualFile = nullptr;

struct CsfastaCase {
  const char* label;
  const char* reads;
  const char* qual;  // kNoQualFile: no .qual file
  // Runs after SetUp and before the files are opened, so it can override the fixture's values.
  std::function<void()> settings;
  // Number of loads, each into slot 0, so the expected values below describe the last record read.
  int load;
  // The value after the last load and not a total: the CRLF case loads two good records and
  // expects 1.
  int accepted;
  // The stored name carries the primer, the first colour and that colour's quality, as in "r1
  // T0Q20". Null means the read was not accepted, and its contents are not compared.
  const char* name;
  // The colours without the primer and first colour, which sequence_text still shows.
  const char* sequence;
  const char* cells;
  const char* sequence_text;
  const char* quality_text;
  const char* log;
};

// Does nothing, but gives the cases something to call: calling an empty std::function would throw.
void defaults() {}

TEST_F(ColourFastaTest, CsfastaRecords) {
  const std::vector<CsfastaCase> cases = {
      {"primer, first colour and its quality", "# title > not a record\n>r1\nT0123\n",
       "# title\n>r1\n20 21 22 23\n", defaults, 1, 1, "r1 T0Q20", "123", "21 22 23 ", "T0123",
       "20 21 22 23 ", ""},
      {"-original keeps the texts as read", ">r1\nT0123\n", ">r1\n20 21 22 23\n",
       [] { run_settings.original = 1; }, 1, 1, "r1 T0Q20", "123", "21 22 23 ", "T0123",
       "20 21 22 23", ""},
      {"later letters are ignored, digits 4-9 are missing colours", "> r2\nT01A72\n",
       ">r2\n5 6 7 8\n", defaults, 1, 1, "r2 T0Q5", "1.2", "6 7 8 ", "T01.2", "5 6 7 8 ", ""},
      {".qual records of other reads are passed over", ">r3\nT0123\n",
       ">x\n1 1 1 1\n>r3\n30 30 30 30\n", defaults, 1, 1, "r3 T0Q30", "123", "30 30 30 ", "T0123",
       "30 30 30 30 ", ""},
      {"CRLF line ends", ">r1\r\nT0123\r\n>r2\r\nG0000\r\n", ">r1\r\n1 2 3 4\r\n>r2\r\n9 9 9 9\r\n",
       defaults, 2, 1, "r2 G0Q9", "000", "9 9 9 ", "G0000", "9 9 9 9 ", ""},
      {"an N primer has no first colour", ">n\nN0123\n", ">n\n1 2 3 4\n", defaults, 1, 1, "n N0Q0",
       "0123", "1 2 3 4 ", "N0123", "1 2 3 4 ", ""},
      {"no .qual file: average 0, kept when trim_avg is 0", ">r1\nT0123\n", kNoQualFile, defaults,
       1, 1, "r1 T0Q0", "123", "", "T0123", "0 ", ""},
      {"no .qual file: filtered by trim_avg", ">r1\nT0123\n", kNoQualFile,
       [] { run_settings.trim_avg = 9; }, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ""},
      {"a read shorter than the seed pattern is skipped", ">s\nT01\n", ">s\n1 2\n", defaults, 1, 0,
       nullptr, nullptr, nullptr, nullptr, nullptr, "s is too short ! (1 bases)\n"},
      {"a read of query_size colours is kept with a warning", ">l\nT0123\n", ">l\n1 2 3 4\n",
       [] { run_settings.query_size = 3; }, 1, 1, "l T0Q1", "123", "2 3 4 ", "T0123", "1 2 3 4 ",
       "Warning: read l has length: 3 > max_query_size. You should increase max_query_size "
       "parameter !\n\n"},
      {"trimmed read: unknown primer in the texts", ">t\nT00123\n", ">t\n40 0 40 40 40\n",
       [] {
         // With a window of 1 and a limit of 15, the colour of quality 0 after the first colour is
         // cut. Colours 2 to 4 remain, which the name reports as S2E4 with average 40 and length
         // 3.
         run_settings.trim_enabled = 1;
         run_settings.trim_window = 1;
         run_settings.trim_quality = 15;
         run_settings.max_trim_len = 2;
       },
       1, 1, "t S2E4A40L3 T0Q40", "123", "40 40 40 ", "N123", "40 40 40 ", ""},
  };
  for (const CsfastaCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The first TearDown pairs with the SetUp that the test framework ran, and its final TearDown
    // pairs with the last SetUp here, so the calls stay balanced.
    TearDown();
    SetUp();
    c.settings();
    open_reads(c.reads);
    if (c.qual != kNoQualFile) open_qual(c.qual);
    for (int k = 0; k < c.load; ++k) ASSERT_TRUE(load_csfasta_read(test_index_context(), 0));
    EXPECT_EQ(read_block.read_accepted, c.accepted);
    EXPECT_EQ(log(), c.log);
    // Skipped reads are still checked for their count and log text above; only their contents are
    // left out.
    if (c.name == nullptr) continue;
    EXPECT_EQ(read_block.names[0], c.name);
    EXPECT_EQ(sequence(), c.sequence);
    EXPECT_EQ(cells(), c.cells);
    EXPECT_EQ(read_block.sequence_texts[0], c.sequence_text);
    EXPECT_EQ(read_block.quality_texts[0], c.quality_text);
  }
}

// The bisulfite copy holds the read's bases, as the colour FASTQ loader's
// does: decoded from the primer base and the first colour, one more than
// the colours kept (the reports show them as the read's SEQ).
TEST_F(ColourFastaTest, CsfastaBisulfiteCopyHoldsTheDecodedBases) {
  run_settings.bisulfite = 1;
  open_reads(">r1\nT0123\n");
  open_qual(">r1\n20 21 22 23\n");
  load_one(load_csfasta_read);
  // From primer T, colour 0 keeps T, 1 leads to G, 2 to A and 3 to T. The first of these bases
  // comes from the first colour, which the kept colours 123 lack.
  EXPECT_EQ(converted(), "TGAT");
}

TEST_F(ColourFastaTest, CsfastaEndOfFileRewinds) {
  // The last line has no line end, and r2 must load all the same.
  open_reads(">r1\nT0123\n>r2\nT0123");
  ASSERT_TRUE(load_csfasta_read(test_index_context(), 0));
  ASSERT_TRUE(load_csfasta_read(test_index_context(), 1));
  EXPECT_FALSE(load_csfasta_read(test_index_context(), 2));
  // The cleared last_char goes with the rewind: the next load begins again at r1. Its quality is 0
  // because no .qual file is open.
  EXPECT_EQ(read_block.last_char, 0);
  ASSERT_TRUE(load_csfasta_read(test_index_context(), 0));
  EXPECT_EQ(read_block.names[0], "r1 T0Q0");
}

struct DecodedCase {
  const char* label;
  const char* reads;
  const char* qual;
  std::function<void()> settings;
  int accepted;
  // Compared for filtered reads too, since this loader stores the bases before read_accepted says
  // whether they count.
  const char* bases;
};

TEST_F(ColourFastaTest, DecodedColourRecords) {
  // In T01G01 the letter G replaces the current base, so the colours after it give G and T, and
  // the result is TGGT. Averages of 4 and 5 lie on either side of the quality limit, which itself
  // passes. T0123.0128 has 2 missing colours among 9 and is filtered; with ns_percent at 20, 1
  // among 9 (11 percent) is kept.
  const std::vector<DecodedCase> cases = {
      {"decoded from the primer base", ">r1\nT0123\n", ">r1\n30 30 30 30\n", defaults, 1, "TGAT"},
      {"a letter restarts the chain", ">r1\nT01G01\n", kNoQualFile, defaults, 1, "TGGT"},
      {"average below the limit: filtered, still stored", ">r1\nT0123\n", ">r1\n4 4 4 4\n",
       defaults, 0, "TGAT"},
      {"average at the limit is kept", ">r1\nT0123\n", ">r1\n5 5 5 5\n", defaults, 1, "TGAT"},
      {"no .qual file: no quality filter", ">r1\nT0123\n", kNoQualFile, defaults, 1, "TGAT"},
      {"-1st_cs: every value is a quality", ">r1\nT0123\n", ">r1\n30 30 30 30\n",
       [] { run_settings.first_cs_quality = 0; }, 1, "TGAT"},
      {"missing colours above the N share: filtered, still stored", ">m\nT0123.0128\n", kNoQualFile,
       defaults, 0, "TGAT.TGA."},
      {"missing colours within the N share are kept", ">m\nT0123.0123\n", kNoQualFile,
       [] { run_settings.ns_percent = 20; }, 1, "TGAT.TGAT"},
  };
  for (const DecodedCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // Set before the case's own settings, so a case could still change it.
    run_settings.colour_input = 0;
    c.settings();
    open_reads(c.reads);
    if (c.qual != kNoQualFile) open_qual(c.qual);
    load_one(load_read_with_qual);
    EXPECT_EQ(read_block.read_accepted, c.accepted);
    // The expected name is the text between '>' and the first line end; this loader adds no primer
    // or quality to it.
    EXPECT_EQ(read_block.names[0],
              std::string(c.reads).substr(1, std::string(c.reads).find('\n') - 1));
    EXPECT_EQ(sequence(), c.bases);
    EXPECT_EQ(read_block.lengths[0], std::string(c.bases).size());
  }
}

TEST_F(ColourFastaTest, DecodedShortReadIsSkipped) {
  run_settings.colour_input = 0;
  open_reads(">s\nT01\n>r\nT0123\n");
  // A skipped read still returns true, as a record was consumed; read_accepted tells the caller to
  // use the slot again. The next load therefore goes to slot 0 too.
  ASSERT_TRUE(load_read_with_qual(test_index_context(), 0));
  EXPECT_EQ(read_block.read_accepted, 0);
  // The same T01 counts 2 bases here and 1 in load_csfasta_read, because decoding keeps the base
  // of the first colour.
  EXPECT_EQ(log(), "s is too short ! (2 bases)\n");
  ASSERT_TRUE(load_read_with_qual(test_index_context(), 0));
  EXPECT_EQ(read_block.read_accepted, 1);
  EXPECT_FALSE(load_read_with_qual(test_index_context(), 1));
}

// .qual faults stop the run with a message that names the read.
struct QualFaultCase {
  const char* label;
  ReadLoader loader;
  const char* reads;
  const char* qual;
  // The expected text counts the first colour as well, so T0123 has 4 colours and needs 4 values.
  std::string log;
};

TEST_F(ColourFastaTest, QualityFileFaultsStopTheRun) {
  const std::vector<QualFaultCase> cases = {
      {"csfasta: no record for the read", load_csfasta_read, ">r1\nT0123\n", ">x\n1 2 3 4\n",
       "error: no quality record for read r1 in the quality file !\n"},
      {"csfasta: fewer values than colours", load_csfasta_read, ">r1\nT0123\n", ">r1\n1 2 3\n",
       "error: quality file not coherent !!!\n\nRead: r1\nColours: 4\nQualities: 3\n"},
      {"csfasta: more values than colours", load_csfasta_read, ">r1\nT0123\n", ">r1\n1 2 3 4 5\n",
       "error: quality file not coherent !!!\n\nRead: r1\nColours: 4\nQualities: 5\n"},
      {"decoded: no record for the read", load_read_with_qual, ">r1\nT0123\n", "",
       "error: no quality record for read r1 in the quality file !\n"},
      {"decoded: fewer values than colours", load_read_with_qual, ">r1\nT0123\n", ">r1\n1 2\n",
       "error: quality file not coherent !!!\n\nRead: r1\nColours: 4\nQualities: 2\n"},
  };
  for (const QualFaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // The loader under test decides the setting: load_read_with_qual works on decoded bases,
    // load_csfasta_read on colours.
    if (c.loader == load_read_with_qual) run_settings.colour_input = 0;
    open_reads(c.reads);
    open_qual(c.qual);
    ReadLoader loader = c.loader;
    EXPECT_EQ(fatal_log([loader] { loader(test_index_context(), 0); }), c.log);
  }
}

TEST_F(ColourFastaTest, MissingQualityRecordIsReportedToTheCaller) {
  open_reads(">r1\nT0123\n");
  open_qual(">x\n1 2 3 4\n");
  const RunFailure failure = raised_failure([] { load_csfasta_read(test_index_context(), 0); });
  EXPECT_EQ(failure.stream(), FailureStream::log);
  EXPECT_EQ(failure.message(), "error: no quality record for read r1 in the quality file !\n");
  // Raising the failure writes nothing by itself; the message reaches the log when the caller
  // handles it.
  EXPECT_EQ(log(), "");
}

TEST_F(ColourFastaTest, OverlongColourReadStopsTheRun) {
  // Five colours remain after the first one, against a query_size of 3, and that ends the run. A
  // read of exactly 3 is kept with a warning, as CsfastaRecords shows.
  run_settings.query_size = 3;
  open_reads(">l\nT012345\n");
  EXPECT_EQ(
      fatal_log([] { load_csfasta_read(test_index_context(), 0); }),
      "Fatal error: query sequences are much longer. You must increase MAX_QUERY_SIZE parameter !\n");
}

// The .qual reader on its own: tokens, caps and the first colour's value.
struct QualRecordCase {
  const char* label;
  const char* qual;
  uint32_t leading;  // first_cs_quality
  uint32_t average;
  const char* values;
  // Stays -1 when no value was set aside for the first colour.
  int first_colour;
};

TEST_F(ColourFastaTest, QualRecordValues) {
  // The value set aside does not count in the average: 7 10 20 gives (10 + 20) / 2 = 15, but 37 /
  // 3 = 12 when no value is set aside. Limits apply before averaging: 0, 99 and 40 give 139 / 3 =
  // 46. Fractions are dropped.
  const std::vector<QualRecordCase> cases = {
      {"first value goes to the first colour", ">r\n7 10 20\n", 1, 15, "10 20 ", 7},
      {"no leading value", ">r\n7 10 20\n", 0, 12, "7 10 20 ", -1},
      {"negative values are 0, large ones 99", ">r\n-3 -5 150 40\n", 1, 46, "0 99 40 ", 0},
      {"runs of blanks and tabs separate tokens", ">r\n9 \t 10  20 \n", 1, 15, "10 20 ", 9},
      {"record without values", ">r\n>s\n1 2\n", 1, 0, "", -1},
  };
  for (const QualRecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // Preset so that a record which sets no first value can be told from one that sets 0.
    read_block.first_colour_quality = -1;
    run_settings.first_cs_quality = c.leading;
    open_qual(c.qual);
    EXPECT_EQ(read_qual_record(test_index_context(), "r"), c.average);
    EXPECT_EQ(read_block.read_avg_quality, c.average);
    std::string values;
    for (int8_t v : read_block.qualities) values += std::to_string(v) + " ";
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(read_block.first_colour_quality, c.first_colour);
  }
}

TEST_F(ColourFastaTest, QualRecordMissingLeavesTheAverage) {
  open_qual(">a\n1 2 3\n");
  read_block.read_avg_quality = 17;
  // A missing record has a return value of its own, distinct from the 0 of a record without
  // values, and the earlier average of 17 stays in place.
  EXPECT_EQ(read_qual_record(test_index_context(), "b"), kNoQualityRecord);
  EXPECT_EQ(read_block.read_avg_quality, 17u);
}

}  // namespace
}  // namespace vorn

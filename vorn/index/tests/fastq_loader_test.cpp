// The FASTQ loader (load_read): base-space and colour-space records,
// filters, coherence errors, end of file and line ends.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vorn/common/tests/raised_failure.hpp"
#include "vorn/index/tests/read_test_support.hpp"
#include "vorn/index/tests/test_records.hpp"

namespace vorn {
namespace {

using testing::ReadInputTest;

// Loads short FASTQ texts record by record and checks the result in the global read_block, the log
// and the failure that ends a run. A load has three outcomes: true with read_accepted 1 for a kept
// read, true with 0 for a skipped one, and false at the end of the file; an incoherent record
// raises a failure instead. SetUp asks for at least four bases through the seed pattern and turns
// trimming and the average filter off, so a test that needs them sets them after SetUp. Table
// tests restart the fixture for each case.
class FastqLoaderTest : public ReadInputTest {
 protected:
  void SetUp() override {
    ReadInputTest::SetUp();
    run_settings.fastq_input = 1;
    run_settings.seed_pattern = "1111";
    run_settings.trim_enabled = 0;
    run_settings.trim_avg = 0;
  }
};

// What the n-th load of a file leaves in slot 0.
struct FastqCase {
  const char* label;
  std::string input;
  // Runs after SetUp and before the file is opened, so it overrides the defaults of the fixture
  // for this case alone.
  std::function<void()> settings;
  int load;  // which load to check (1 = the first record)
  int accepted;
  // A null pointer here or in the text fields below means that the field is not checked, as for
  // skipped reads, which have no slot content to compare.
  const char* name;
  const char* sequence;
  // The quality values as decimal text, each followed by a blank. For a colour read the first
  // colour has no cell, because its quality goes into the name: "!!567" gives Q0 in the name and
  // the cells "20 21 22 ".
  const char* cells;
  const char* sequence_text;
  const char* quality_text;
  // The mean is cut to a whole number: with offset 64, "hhhhB" holds four times 40 and one 2, so
  // 162 / 5 gives 32. It is compared only for accepted reads.
  unsigned average;
  std::string log;
};

void base_space() {}
// The primer and the first colour are taken off a colour read, so "T0123" leaves the three colours
// "123". The seed pattern is cut to three places to match, since the four of SetUp would ask for
// more than such a read has.
void colour_space() {
  run_settings.colour_input = 1;
  run_settings.colour_space = 1;
  run_settings.seed_pattern = "111";
}

// The count must not be negative: the cast would turn it into a huge size. For n_rich_record this
// means that ns may not exceed length.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A record of `length` bases with `ns` N bases at its start, qualities 'I'.
std::string n_rich_record(int length, int ns) {
  // The N bases are part of the length, not added to it: a call with 40 and 5 gives 5 N and 35 A,
  // which is 12.5 % N and is printed as 5/40 in the warning.
  return "@r\n" + repeat('N', ns) + repeat('A', length - ns) + "\n+\n" + repeat('I', length) + "\n";
}

TEST_F(FastqLoaderTest, RecordsFiltersAndColourSpace) {
  // The clamping case shows how values and text belong together. With offset 64, '!' (33) would be
  // -31 and becomes 0, and \xc8 (200) would be 136 and becomes 99. The stored quality text is
  // rebuilt from the clamped values, so it starts with '@' (64 + 0) and \xa3 (64 + 99). The
  // average is (0 + 99 + 40 + 40) / 4 = 44. In the trimmed colour case the cut drops the first
  // stored colour, of quality 0, and the sequence text then starts with N in place of the primer.
  const std::vector<FastqCase> cases = {
      {"lower case is raised, blanks and tabs are skipped, N counts",
       "@r1 first read\nac gt\tNacgtACGTACGT\n+\nIIIIIIIIIIIIIIIII\n", base_space, 1, 1,
       "r1 first read", "ACGTNACGTACGTACGT", "40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 ",
       "ACGTNACGTACGTACGT", "IIIIIIIIIIIIIIIII", 40, ""},
      {"phred 64", "@r\nACGTA\n+\nhhhhB\n", [] { run_settings.quality_offset = 64; }, 1, 1, "r",
       "ACGTA", "40 40 40 40 2 ", "ACGTA", "hhhhB", 32, ""},
      {"a value below the offset is 0, above 99 is 99", "@r\nACGT\n+\n!\xc8hh\n",
       [] { run_settings.quality_offset = 64; }, 1, 1, "r", "ACGT", "0 99 40 40 ", "ACGT",
       "@\xa3hh", 44, ""},
      {"CRLF line ends", "@r1\r\nACGTA\r\n+\r\nIIIII\r\n@r2\r\nGGGGG\r\n+\r\n#####\r\n", base_space,
       2, 1, "r2", "GGGGG", "2 2 2 2 2 ", "GGGGG", "#####", 2, ""},
      {"extra quality characters are ignored, a quality '@' starts no read",
       "@r1\nACGTA\n+\nIIIII@r9\nTTTT\n+\nIIII\n@r2\nCCCCC\n+\nIIIII\n", base_space, 2, 1, "r2",
       "CCCCC", "40 40 40 40 40 ", "CCCCC", "IIIII", 40, ""},
      {"a read shorter than the seed pattern is skipped", "@s\nACG\n+\nIII\n", base_space, 1, 0,
       nullptr, nullptr, nullptr, nullptr, nullptr, 0, "s is too short ! (3 bases)\n"},
      {"10 % N is kept", n_rich_record(40, 4), base_space, 1, 1, "r", nullptr, nullptr, nullptr,
       nullptr, 40, ""},
      {"12 % N is skipped", n_rich_record(40, 5), base_space, 1, 0, nullptr, nullptr, nullptr,
       nullptr, nullptr, 0,
       "r has to much Ns ( 5/40 bases) you can adjust \"-Ns_percent\" parameter to higher value\n"},
      {"a read of query_size bases is skipped as too long",
       "@l\n" + repeat('A', 20) + "\n+\n" + repeat('I', 20) + "\n",
       [] { run_settings.query_size = 20; }, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
       "l is too long ! (20 bases  > max_query_size). You should increase the -query_size parameter !\n\n"},
      {"a read of query_size + 1 bases is skipped as too long",
       "@l\n" + repeat('A', 21) + "\n+\n" + repeat('I', 21) + "\n",
       [] { run_settings.query_size = 20; }, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
       "l is too long ! (21 bases  > max_query_size). You should increase the -query_size parameter !\n\n"},
      {"an average below trim_avg is filtered without a word", "@q\nACGTA\n+\n#####\n",
       [] { run_settings.trim_avg = 3; }, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 2, ""},
      {"after 100 skipped reads no warning is printed", "@s\nACG\n+\nIII\n",
       [] { read_block.skipped_reads = 100; }, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
       ""},
      {"colour: primer base, first colour and its quality", "@c1\nT0123\n+\n!!567\n", colour_space,
       1, 1, "c1 T0Q0", "123", "20 21 22 ", "T0123", "!!567", 21, ""},
      {"colour: an N primer has no first colour", "@c2\nN0123\n+\n!5678\n",
       [] {
         colour_space();
         run_settings.ns_percent = 100;
       },
       1, 1, "c2 N0Q0", "0123", "20 21 22 23 ", "N0123", "!5678", 21, ""},
      {"colour: later letters are colours, digits 4-9 are missing colours",
       "@c3\nt01A7\n+\n!+III\n", colour_space, 1, 1, "c3 T0Q10", "1A.", "40 40 40 ", "T01A.",
       "!+III", 40, ""},
      {"colour bisulfite: the converted copy holds the decoded bases", "@b\nG2301\n+\n!!III\n",
       [] {
         colour_space();
         run_settings.bisulfite = 1;
       },
       1, 1, "b G2Q0", "301", "40 40 40 ", "G2301", "!!III", 40, ""},
      {"colour bisulfite, trimmed: decoded from the whole read, then cut",
       "@b1\nT00123\n+\n!I!III\n",
       [] {
         colour_space();
         run_settings.bisulfite = 1;
         run_settings.trim_enabled = 1;
         run_settings.trim_window = 1;
         run_settings.trim_quality = 15;
         run_settings.max_trim_len = 2;
       },
       1, 1, "b1 S2E4A40L3 T0Q40", "123", "40 40 40 ", "N123", "!III", 40, ""},
  };
  for (const FastqCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // This must follow SetUp, which writes the seed pattern and the trim settings again and would
    // undo the choices of the case.
    c.settings();
    open_reads(c.input);
    // All loads go to slot 0, so a case with load 2 checks the second record after it has replaced
    // the first.
    for (int k = 0; k < c.load; ++k) ASSERT_TRUE(load_read(test_index_context(), 0));
    EXPECT_EQ(read_block.read_accepted, c.accepted);
    EXPECT_EQ(log(), c.log);
    if (c.accepted == 1) {
      EXPECT_EQ(read_block.read_avg_quality, c.average);
    }
    if (c.name != nullptr) {
      EXPECT_EQ(read_block.names[0], c.name);
    }
    if (c.sequence != nullptr) {
      EXPECT_EQ(sequence(), c.sequence);
      // The length counts the stored sequence only, so for a colour read it leaves out the primer
      // and the first colour.
      EXPECT_EQ(read_block.lengths[0], std::string(c.sequence).size());
      EXPECT_EQ(read_block.read_flags[0], 0);
    }
    if (c.cells != nullptr) {
      EXPECT_EQ(cells(), c.cells);
    }
    // A case that gives sequence_text must give name and quality_text too, as all three are
    // compared here without a further null test.
    if (c.sequence_text != nullptr) {
      EXPECT_EQ(read_block.name_texts[0], c.name);
      EXPECT_EQ(read_block.sequence_texts[0], c.sequence_text);
      EXPECT_EQ(read_block.quality_texts[0], c.quality_text);
    }
  }
}

TEST_F(FastqLoaderTest, SkippedReadsAreCountedAndLeaveTheSlotUntouched) {
  open_reads("@s1\nACG\n+\nIII\n@s2\nAC\n+\nII\n@r\nACGTA\n+\nIIIII\n");
  ASSERT_TRUE(load_read(test_index_context(), 0));
  ASSERT_TRUE(load_read(test_index_context(), 0));
  EXPECT_EQ(read_block.skipped_reads, 2);
  // Two loads have returned true, yet no slot was created: a skipped read must not add a name.
  EXPECT_TRUE(read_block.names.empty());
  ASSERT_TRUE(load_read(test_index_context(), 0));
  EXPECT_EQ(read_block.read_accepted, 1);
  EXPECT_EQ(sequence(), "ACGTA");
}

// Adaptor-trimmed files hold records whose sequence and quality lines are
// empty: such a record is dropped as too short and the next one is kept.
TEST_F(FastqLoaderTest, AnEmptyRecordDoesNotSwallowTheNextOne) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"\n", base_space}, {"\r\n", base_space}, {"\n", colour_space}};
  for (const auto& [end, settings] : cases) {
    TearDown();
    SetUp();
    // The settings come before the trace text, which reads colour_input to label the case, and
    // before the choice of read3 below.
    settings();
    SCOPED_TRACE(std::string(end == std::string("\n") ? "LF" : "CRLF") +
                 (run_settings.colour_input ? " colour" : ""));
    const std::string e = end;
    const std::string read3 = run_settings.colour_input == 1 ? "T0123" : "ACGTA";
    const std::string qual3 = "IIIII";
    // Each record still has its four line ends; r2 merely has nothing between them on the sequence
    // and quality lines. A loader that skipped blank lines while looking for the sequence would
    // run on into r3.
    open_reads("@r1" + e + read3 + e + "+" + e + qual3 + e + "@r2" + e + e + "+" + e + e + "@r3" +
               e + read3 + e + "+" + e + qual3 + e);
    ASSERT_TRUE(load_read(test_index_context(), 0));
    EXPECT_EQ(read_block.read_accepted, 1);
    ASSERT_TRUE(load_read(test_index_context(), 1));
    EXPECT_EQ(read_block.read_accepted, 0);
    EXPECT_EQ(read_block.skipped_reads, 1);
    // Slot 1 is asked for again because r2 was dropped, so r3 takes the place right after r1.
    ASSERT_TRUE(load_read(test_index_context(), 1));
    EXPECT_EQ(read_block.read_accepted, 1);
    // Only the first two characters are compared, since a colour read has its primer, first colour
    // and quality added to the name, here "r3 T0Q40".
    EXPECT_EQ(read_block.names[1].substr(0, 2), "r3");
    EXPECT_EQ(sequence(1), sequence(0));
    EXPECT_EQ(log(), "r2 is too short ! (0 bases)\n");
    EXPECT_FALSE(load_read(test_index_context(), 2));
  }
}

TEST_F(FastqLoaderTest, TheSequenceBufferIsPaddedWithZeros) {
  run_settings.gap_band = 3;
  open_reads("@r\nACGTA\n+\nIIIII\n");
  load_one(load_read);
  const std::vector<char>& buffer = read_block.sequences[0];
  // The smallest size is 5 bases, 1 end byte, twice the gap band of 3 and the 4 places of the seed
  // pattern: 16 bytes. The loop below then checks every byte from index 5 to the real end, which
  // may lie further on.
  ASSERT_GE(buffer.size(), 5u + 1 + 2 * 3 + run_settings.seed_pattern.size());
  for (std::size_t k = 5; k < buffer.size(); ++k) EXPECT_EQ(buffer[k], 0) << k;
}

TEST_F(FastqLoaderTest, EndOfFileRewindsToTheFirstRecord) {
  // The last record has no line end, so the end of the file is met right after its quality text;
  // the read must still be kept.
  open_reads("@r1\nACGTA\n+\nIIIII\n@r2\nCCCCC\n+\nIIIII");
  ASSERT_TRUE(load_read(test_index_context(), 0));
  ASSERT_TRUE(load_read(test_index_context(), 1));
  EXPECT_EQ(sequence(1), "CCCCC");
  EXPECT_FALSE(load_read(test_index_context(), 2));
  EXPECT_EQ(read_block.last_char, 0);
  EXPECT_EQ(std::ftell(read_block.reads_file), 0);
  // No call to reopen the file is needed: the load that returned false has already moved it back
  // to the start.
  ASSERT_TRUE(load_read(test_index_context(), 0));
  EXPECT_EQ(read_block.names[0], "r1");
}

// The end of a run empties the block and the loaders' state; the next run
// reads the file from its start as if nothing had been loaded.
TEST_F(FastqLoaderTest, ResetEmptiesTheBlockAndTheLoaderState) {
  run_settings.info_read = 1;
  read_block.reads_base_name = "reads.fq";
  // The short first read makes skipped_reads 1, and the lines after the loads give the other
  // counters values other than 0, so the checks after the reset can tell a cleared field from one
  // that was never set.
  open_reads("@s\nAC\n+\nII\n@r1\nACGTA\n+\nIIIII\n@r2\nCCCCC\n+\nIIIII\n");
  ASSERT_TRUE(load_read(test_index_context(), 0));
  ASSERT_TRUE(load_read(test_index_context(), 0));
  ASSERT_TRUE(load_read(test_index_context(), 1));
  read_block.run_marks.assign(2, 3);
  read_block.block_reads = read_block.read_count = 2;
  read_block.first_read_index = 5;
  read_block.distinct_reads = 2;

  reset_read_block(read_block);
  // A reference, not a copy, so the checks after the second reset see the current state as well.
  const ReadBlock& rb = read_block;
  EXPECT_TRUE(rb.names.empty());
  EXPECT_TRUE(rb.sequences.empty());
  EXPECT_TRUE(rb.quality_records.empty());
  EXPECT_TRUE(rb.name_texts.empty());
  EXPECT_TRUE(rb.run_marks.empty());
  EXPECT_TRUE(rb.qualities.empty());
  EXPECT_TRUE(rb.parsed.name.empty());
  EXPECT_TRUE(rb.parsed.sequence.empty());
  EXPECT_EQ(rb.skipped_reads, 0);
  EXPECT_EQ(rb.last_char, 0);
  // The four counters are added up, so one that was left over is enough to make the check fail.
  EXPECT_EQ(rb.block_reads + rb.read_count + rb.distinct_reads + rb.first_read_index, 0u);
  EXPECT_EQ(rb.at_file_start, 1);
  // The base name and the open file outlive the reset, because the next run reads the same input
  // again.
  EXPECT_EQ(rb.reads_base_name, "reads.fq");
  ASSERT_NE(rb.reads_file, nullptr);

  // An empty block resets the same way.
  reset_read_block(read_block);
  EXPECT_EQ(rb.at_file_start, 1);
}

TEST(TemporaryReadFiles, NamesCarryTheProcessId) {
  // This test has no fixture, so it saves the global state itself. It uses only EXPECT checks,
  // which do not leave the test when they fail, so the lines that restore the state are still
  // reached.
  ReadBlock saved_block = read_block;
  std::string saved_tmp = run_settings.tmp_path;
  read_block.reads_base_name = "reads.fq";
  run_settings.tmp_path = ".run";
  const std::string pid = std::to_string(getpid());
  // The name is built from the base name "reads.fq", the path setting ".run", an underscore with
  // the process id, and the ending. Two processes running at once on the same reads therefore get
  // different names.
  EXPECT_EQ(temporary_read_file_name(test_index_context(), kTemporaryNameEnding),
            "reads.fq.run_" + pid + "_name.tmp");
  EXPECT_EQ(temporary_read_file_name(test_index_context(), kTemporarySequenceEnding),
            "reads.fq.run_" + pid + "_sequence.tmp");
  EXPECT_EQ(temporary_read_file_name(test_index_context(), kTemporaryQualitiesEnding),
            "reads.fq.run_" + pid + "_qualities.tmp");
  read_block = saved_block;
  run_settings.tmp_path = saved_tmp;
}

TEST_F(FastqLoaderTest, ReusedSlotsAreReplaced) {
  open_reads("@long\nACGTACGTAC\n+\nIIIIIIIIII\n@short\nGGGGG\n+\nIIIII\n");
  ASSERT_TRUE(load_read(test_index_context(), 0));
  // The second read is shorter than the first, 5 bases after 10, so remains of the old sequence or
  // of its quality cells would show up in the comparisons below.
  ASSERT_TRUE(load_read(test_index_context(), 0));
  ASSERT_EQ(read_block.names.size(), 1u);
  EXPECT_EQ(read_block.names[0], "short");
  EXPECT_EQ(sequence(), "GGGGG");
  EXPECT_EQ(cells(), "40 40 40 40 40 ");
}

// Records that stop the run: the log text must match exactly.
struct FatalCase {
  const char* label;
  std::string input;
  int good_records;  // records that load before the fatal one
  std::string log;
};

TEST_F(FastqLoaderTest, IncoherentRecordsStopTheRun) {
  // A fault after a complete record is reported by the next load, not by the one that takes the
  // record, which is why the stray text cases have one good record. The NUL case passes its length
  // of 22 (18 characters of text and 4 NUL bytes), because a plain literal would end at the first
  // NUL. Of the 150 characters of the long stray line only 100 are shown.
  const std::vector<FatalCase> cases = {
      {"quality line shorter than the sequence", "@r1\nACGTACGT\n+\nIIII\n@r2\nACGT\n+\nIIII\n", 0,
       "error: FASTQ file not coherent !!!\n\nRead: r1\nSequ.:ACGTACGT\nQual.:IIII"},
      {"truncated last record", testing::fixture_text("fastq_truncated_last_record.fq"), 1,
       "error: FASTQ file not coherent !!!\n\nRead: r2\nSequ.:ACGTACGTAC\nQual.:IIIII"},
      {"record cut after its sequence", "@r1\nACGT\n", 0,
       "error: FASTQ file not coherent !!!\n\nRead: r1\nSequ.:ACGT\nQual.:"},
      {"record cut after its name", "@r1\n", 0,
       "error: FASTQ file not coherent !!!\n\nRead: r1\nSequ.:\nQual.:"},
      // Text after the last record that no record takes: the first line of
      // it is shown as the read.
      {"a stray line after the last record", "@r1\nACGTA\n+\nIIIII\ngarbage\n", 1,
       "error: FASTQ file not coherent !!!\n\nRead: garbage\nSequ.:\nQual.:"},
      {"a stray line without a line end", "@r1\nACGTA\n+\nIIIII\n\n  ACGT", 1,
       "error: FASTQ file not coherent !!!\n\nRead: ACGT\nSequ.:\nQual.:"},
      {"a record that lost its '@' line", "@r1\nACGTA\n+\nIIIII\nACGTA\n+\nIIIII\n", 1,
       "error: FASTQ file not coherent !!!\n\nRead: ACGTA\nSequ.:\nQual.:"},
      {"NUL bytes after the last record", std::string("@r1\nACGTA\n+\nIIIII\n\0\0\0\0", 22), 1,
       "error: FASTQ file not coherent !!!\n\nRead: \nSequ.:\nQual.:"},
      {"a FASTA file", ">r1\nACGTA\n", 0,
       "error: FASTQ file not coherent !!!\n\nRead: >r1\nSequ.:\nQual.:"},
      {"a long stray line is shown in part", "@r1\nACGTA\n+\nIIIII\n" + repeat('x', 150), 1,
       "error: FASTQ file not coherent !!!\n\nRead: " + repeat('x', 100) + "\nSequ.:\nQual.:"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    open_reads(c.input);
    for (int k = 0; k < c.good_records; ++k) ASSERT_TRUE(load_read(test_index_context(), 0));
    // The failing load runs inside the lambda, so that fatal_log can return the text and the loop
    // can go on to the next case.
    EXPECT_EQ(fatal_log([] { load_read(test_index_context(), 0); }), c.log);
  }
}

// A file that ends after a complete record, with or without a final line
// end or with blank trailing lines, loads every record and then ends.
TEST_F(FastqLoaderTest, CompleteLastRecordEndsTheFile) {
  const std::string records = "@r1\nACGTA\n+\nIIIII\n@r2\nCCCCC\n+\nIIIII";
  // The records end without a line end, so the first tail tests a file that stops at the last
  // quality character. Blanks, tabs and line ends may follow; other text after the last record
  // stops the run, as the test above shows.
  for (const std::string& tail : {std::string(""), std::string("\n"), std::string("\r\n"),
                                  std::string("\n\n\n"), std::string("\n  \t\n\r\n ")}) {
    SCOPED_TRACE(::testing::PrintToString(tail));
    TearDown();
    SetUp();
    open_reads(records + tail);
    ASSERT_TRUE(load_read(test_index_context(), 0));
    ASSERT_TRUE(load_read(test_index_context(), 1));
    EXPECT_EQ(sequence(1), "CCCCC");
    EXPECT_FALSE(load_read(test_index_context(), 2));
    EXPECT_EQ(read_block.last_char, 0);
    // The next pass reads the file again from its first record.
    ASSERT_TRUE(load_read(test_index_context(), 0));
    EXPECT_EQ(read_block.names[0], "r1");
  }
}

// The loader hands the fault back to its caller and writes nothing of it:
// the caller decides how the run ends.
TEST_F(FastqLoaderTest, IncoherentRecordIsReportedToTheCaller) {
  open_reads("@r0\nACGT\n+\nIIII\n@r1\nACGTACGT\n+\nIIII\n");
  ASSERT_TRUE(load_read(test_index_context(), 0));
  // The load aims at slot 1, so the check of names[0] at the end shows that the failure did not
  // disturb the read already kept in slot 0.
  const RunFailure failure = raised_failure([] { load_read(test_index_context(), 1); });
  EXPECT_EQ(failure.stream(), FailureStream::log);
  EXPECT_EQ(failure.message(),
            "error: FASTQ file not coherent !!!\n\nRead: r1\nSequ.:ACGTACGT\nQual.:IIII");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(read_block.names[0], "r0");
}

TEST_F(FastqLoaderTest, AReadTwoBasesOverQuerySizeStopsTheRun) {
  run_settings.query_size = 20;
  // This is the upper step of the length limits: with query_size 20, reads of 20 and 21 bases are
  // skipped with a warning, while 22 ends the run. The FASTA loader differs, as it still accepts
  // query_size + 1 bases.
  open_reads("@l\n" + repeat('A', 22) + "\n+\n" + repeat('I', 22) + "\n");
  EXPECT_EQ(
      fatal_log([] { load_read(test_index_context(), 0); }),
      "Fatal error: query sequences are much longer.You must increase MAX_QUERY_SIZE parameter !\n");
}

// Every cell of a quality record holds "%d " of its value (clamped to
// -9..99), and the value reads back from it; the spare cell reads as 0.
TEST(QualityCells, HoldTheValueTextAndReadBack) {
  std::vector<int8_t> values;
  for (int v = -9; v <= 99; ++v) values.push_back(static_cast<int8_t>(v));
  // Both extra values fit in int8_t but lie outside the range of the cells, so -20 must be stored
  // as -9 and 120 as 99.
  values.push_back(-20);
  values.push_back(120);
  const std::vector<char> record = quality_record_cells(values.data(), values.size());
  // One cell more than there are values: 111 values need 112 cells, the last being the spare one.
  ASSERT_EQ(record.size(), (values.size() + 1) * kQualityCellSize);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The type is named because the values are int8_t and the limits int, and std::clamp needs one
    // common type. The clamp keeps the text of a cell to three characters at most, such as "-9 "
    // or "99 ".
    const int expected = std::clamp<int>(values[k], -9, 99);
    EXPECT_EQ(std::string(quality_cell(record, k)), std::to_string(expected) + " ")
        << "value " << int{values[k]};
    EXPECT_EQ(quality_cell_value(quality_cell(record, k)), expected) << "value " << int{values[k]};
  }
  EXPECT_STREQ(quality_cell(record, values.size()), "");
  // An empty cell reads as 0, the same as a stored 0, so the value alone does not mark the end of
  // a record.
  EXPECT_EQ(quality_cell_value(quality_cell(record, values.size())), 0);
}

}  // namespace
}  // namespace vorn

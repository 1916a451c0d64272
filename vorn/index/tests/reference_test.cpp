/*
 * Checks how FASTA text becomes one byte buffer with parallel lists of names and offsets, in which
 * separators and sequences take turns as entries. The tests work on global settings and one global
 * reference database, which the loader fills and the later steps change in place. The order is to
 * size and allocate the buffer, load until nothing is left, append the closing sentinel, and then
 * fill the position buckets or convert to colours. Some tests skip the loader and write the buffer
 * themselves to reach a single step. Expected offsets and sizes follow from the short separators
 * that the fixture sets up.
 */
#include "vorn/index/reference.hpp"
#include "vorn/index/tests/test_records.hpp"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "index_test_support.hpp"

namespace vorn {
namespace {

using testing_support::IndexTest;

// Small separators keep the expected layouts readable: with a query size of
// 1, no gap band and the pattern "11" every separator is 3 zero bytes, and
// the buffer starts after the query size's 1 zero byte.
class ReferenceLayout : public IndexTest {
 protected:
  // The base set-up has to run first, so that it cannot replace the two values set here.
  void SetUp() override {
    IndexTest::SetUp();
    run_settings.query_size = 1;
    testing_support::use_seed_pattern("11");
  }
  // Built from a count because a literal with zero bytes would end at the first of them.
  static std::string zeros(size_t n) { return std::string(n, '\0'); }
  const std::string kTwoSequences = ">s1 first\nacgtN\n>s2\nGG\n";
};

// The first separator starts at 1 and s1 at 4. Its five bases end at 9, where the next separator
// starts, so s2 begins at 12 and the text ends at 14. Separators have empty names, and the name of
// a sequence stops at the first blank.
TEST_F(ReferenceLayout, PlainFileGivesSeparatorAndSequenceEntries) {
  load_all(fasta(kTwoSequences));
  const ReferenceDatabase& db = reference_database;
  EXPECT_EQ(db.names, (std::vector<std::string>{"", "s1", "", "s2"}));
  EXPECT_EQ(db.offsets, (std::vector<uint64_t>{1, 4, 9, 12}));
  EXPECT_EQ(db.position_bucket, (std::vector<uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(db.sequence_entries, 4);
  EXPECT_EQ(db.total_length, 14u);
  EXPECT_EQ(buffer_text(0, 14), zeros(4) + "ACGTN" + zeros(3) + "GG");
  EXPECT_EQ(log(), "Adding to db: s1\t5 b\nAdding to db: s2\t2 b\n");
  EXPECT_EQ(results(), "");
}

TEST_F(ReferenceLayout, SamOutputGetsSequenceHeaderLines) {
  run_settings.output_mode = 2;
  load_all(fasta(kTwoSequences));
  EXPECT_EQ(results(), "@SQ\tSN:s1\tLN:5\n@SQ\tSN:s2\tLN:2\n");
}

TEST_F(ReferenceLayout, CleaningRunsWriteNoHeaderOrLogLines) {
  run_settings.output_mode = 2;
  run_settings.cleaning = 1;
  load_all(fasta(kTwoSequences));
  EXPECT_EQ(results(), "");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(reference_database.names.size(), 4u);
}

// Each sequence gives four entries: separator, forward copy with C turned to T, separator, second
// copy with G turned to A. The second copy keeps the forward order and is not reversed, so ACGTN
// gives ATGTN and ACATN.
TEST_F(ReferenceLayout, BisulfiteRunAddsConvertedCopies) {
  run_settings.bisulfite = 1;
  load_all(fasta(kTwoSequences));
  const ReferenceDatabase& db = reference_database;
  EXPECT_EQ(db.names,
            (std::vector<std::string>{"", "s1 (+)", "", "s1 (-)", "", "s2 (+)", "", "s2 (-)"}));
  EXPECT_EQ(db.offsets, (std::vector<uint64_t>{1, 4, 9, 12, 17, 20, 22, 25}));
  EXPECT_EQ(db.sequence_entries, 8);
  EXPECT_EQ(buffer_text(0, db.total_length),
            zeros(4) + "ATGTN" + zeros(3) + "ACATN" + zeros(3) + "GG" + zeros(3) + "AA");
  // The log names the file's sequences with their forward lengths.
  EXPECT_EQ(log(), "Adding to db: s1\t5 b\nAdding to db: s2\t2 b\n");
}

TEST_F(ReferenceLayout, BisulfiteCopyFoldsEveryLowerCaseLetter) {
  run_settings.bisulfite = 1;
  load_all(fasta(">s\nacgtnxG\n"));
  // The forward sequence keeps letters other than acgt as read; its copy
  // folds them to upper case before G becomes A.
  EXPECT_EQ(buffer_text(4, 7), "ATGTnxG");
  // The copy starts at 4 + 7 + 3 = 14, after the forward sequence and a separator.
  EXPECT_EQ(buffer_text(14, 7), "ACATNXA");
}

// Lower case marks a converted position and the letter tells its surroundings: the C before G
// becomes c, the C before A becomes t. In the second copy, at 4 + 5 + 3 = 12, the G after C
// becomes g.
TEST_F(ReferenceLayout, CombinationRunMarksConvertedPositions) {
  run_settings.bisulfite = 1;
  load_all(fasta(">c\nACGCA\n"), /*combinations=*/true);
  EXPECT_EQ(buffer_text(4, 5), "AcGtA");
  EXPECT_EQ(buffer_text(12, 5), "ACgCA");
}

// Text before the first record is skipped, and blanks, tabs and line ends inside a sequence are
// dropped. Only a, c, g and t are raised to upper case, so the n stays as read.
TEST_F(ReferenceLayout, CharactersOtherThanAcgtAreStoredUnchanged) {
  load_all(fasta("junk before\n>x\tdesc\r\nac gt\tn-*R\r\nxy\n"));
  EXPECT_EQ(reference_database.names[1], "x");
  EXPECT_EQ(buffer_text(4, reference_database.total_length - 4), "ACGTn-*Rxy");
}

// The length in the warning is the whole pattern with its 0, not its twelve 1s. The sequence is
// still stored, and its empty name looks the same as that of its separator.
TEST_F(ReferenceLayout, EmptyNameAndShortSequenceWarning) {
  testing_support::use_seed_pattern("1111110111111");
  run_settings.query_size = 1;
  load_all(fasta(">\nACGT\n"));
  EXPECT_EQ(reference_database.names, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(log(), "Adding to db: \t4 b\nwarning: sequence < seed pattern length (13 bases)\n");
}

TEST_F(ReferenceLayout, EndOfFileRewindsAndFileWithoutRecordsGivesNothing) {
  std::FILE* file = fasta(">a\nAC\n");
  prepare_reference_buffer(test_index_context(), file);
  EXPECT_GT(load_reference(test_index_context(), file), 0);
  // A caller can load the same file again after this, as both the position and the stored
  // lookahead are back at their start values.
  EXPECT_EQ(load_reference(test_index_context(), file), 0);  // meets the end, rewinds
  EXPECT_EQ(reference_database.reader_lookahead, 0);
  EXPECT_EQ(std::ftell(file), 0);
  // Drops the entries of the first file, so the count of names below speaks for the second file
  // alone.
  reference_database = ReferenceDatabase{};
  std::FILE* empty = fasta("no records here\n");
  prepare_reference_buffer(test_index_context(), empty);
  EXPECT_EQ(load_reference(test_index_context(), empty), 0);
  EXPECT_EQ(reference_database.names.size(), 0u);
}

// The bases are ACGT, GG and TT, 8 in all, and the blank line neither counts nor ends the record.
// The size allows four separators more than there are sequences: 8 + 6 x 3 = 26 bytes.
TEST_F(ReferenceLayout, ScanCountsRecordsByTheLoadersRule) {
  // A '>' inside a sequence line starts a record for the scan and the loader alike.
  std::FILE* file = fasta(">a\nACGT>b c\nGG\n\nTT\n");
  const ReferenceScan scan = scan_reference(file);
  EXPECT_EQ(scan.sequences, 2u);
  EXPECT_EQ(scan.bases, 8u);
  // The second reading must begin at the first byte, wherever the scan left the file.
  std::rewind(file);
  const uint64_t size = prepare_reference_buffer(test_index_context(), file);
  EXPECT_EQ(size, 8u + (2 + 4) * 3u);
  while (load_reference(test_index_context(), file) > 0) {
  }
  append_closing_sentinel(test_index_context());
  EXPECT_EQ(reference_database.names, (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_LE(reference_database.total_length, size);
}

TEST_F(ReferenceLayout, RandomTextAlwaysFitsTheBufferTheScanSized) {
  // Bytes drawn mostly from FASTA's own characters, '>' and line ends
  // included, so records start anywhere in a line.
  const std::string alphabet = ">>\n\n\r \tACGTacgtNn-*z";
  // The fixed seed and plain remainders give the same texts on every platform, so a failing round
  // can be repeated.
  std::mt19937 random(13);
  for (int bisulfite : {0, 1}) {
    run_settings.bisulfite = bisulfite;
    for (int round = 0; round < 50; ++round) {
      std::string text;
      // Sizes run from 0 to 399, so empty files can occur too.
      const int size = static_cast<int>(random() % 400);
      for (int i = 0; i < size; ++i)
        text.push_back(random() % 50 == 0 ? static_cast<char>(random() % 256)
                                          : alphabet[random() % alphabet.size()]);
      reference_database = ReferenceDatabase{};
      load_all(fasta(text), round % 2 == 1);
      append_closing_sentinel(test_index_context());
      // Checked after the sentinel, because its bytes must fit into the scanned size as well.
      ASSERT_LE(reference_database.total_length, reference_database.sequence.size()) << round;
      ASSERT_EQ(reference_database.names.size(), reference_database.offsets.size());
    }
  }
}

// Two sequences with 10 bases need 10 + 6 x 3 = 28 bytes, and the converted copies double this to
// 56.
TEST_F(ReferenceLayout, BisulfiteBufferIsTwiceAsLarge) {
  run_settings.bisulfite = 1;
  EXPECT_EQ(reference_buffer_size(run_settings, ReferenceScan{2, 10}), 2u * (10 + 6 * 3));
}

// The sequences end at 14. The closing entry starts one byte later at 15, and the length grows by
// 3 to 17. offset_count is 4 although there are five names, so it is the index of the closing
// entry.
TEST_F(ReferenceLayout, ClosingSentinelEndsTheEntries) {
  load_all(fasta(kTwoSequences));
  append_closing_sentinel(test_index_context());
  const ReferenceDatabase& db = reference_database;
  EXPECT_EQ(db.offset_count, 4u);
  EXPECT_EQ(db.offsets.back(), 15u);
  EXPECT_EQ(db.total_length, 17u);
  EXPECT_EQ(db.names.size(), 5u);
  EXPECT_EQ(db.position_bucket.size(), 5u);
}

TEST_F(ReferenceLayout, SequenceThatDoesNotFitStopsTheRun) {
  std::FILE* file = fasta(">a\nACGTACGTACGT\n");
  // Allocated by hand with 8 bytes, since a buffer sized by the scan would hold the 12 bases.
  ASSERT_TRUE(allocate_reference_buffer(reference_database, 8));
  // The exit check matches only what the child process writes to standard error, so the log has to
  // go there.
  output_streams.log_stream = stderr;
  EXPECT_EXIT(ending_run_on_failure([file] { return load_reference(test_index_context(), file); }),
              ::testing::ExitedWithCode(1),
              "error: reference sequence a does not fit in the reference buffer !");
}

// Each pair of neighbours gives one colour, so ACGT becomes 1 for AC, 3 for CG and 1 for GT, and
// an N spoils both pairs it belongs to. In combination runs the pair cG takes the colour of TG and
// Cg that of CA, both 1 instead of 3, while Tc and gT keep the colours of TC and GT.
TEST_F(ReferenceLayout, ColourConversion) {
  struct Case {
    const char* bases;
    int bisulfite;
    bool combinations;
    // A string and not a pointer, because some expected colours are zero bytes.
    std::string colours;
  };
  const std::vector<Case> cases = {
      {"ACGT", 0, false, "131"},
      {"ACNGT", 0, false, "1NN1"},
      {"acgt", 0, false, std::string(3, '\0')},  // lower case has no colour in plain runs
      {"AcGt", 1, false, "131"},
      {"AyzT", 1, false, "333"},
      {"A{T", 1, false, std::string(2, '\0')},  // accepted, but no colour for the pair
      {"ANT", 1, false, "NN"},
      {"TcGA", 1, false, "232"},
      {"TcGA", 1, true, "212"},
      {"ACgT", 1, true, "111"},
  };
  for (const Case& c : cases) {
    run_settings.bisulfite = c.bisulfite;
    run_settings.cs_out = 1;
    const std::string text = c.bases;
    ASSERT_TRUE(allocate_reference_buffer(reference_database, text.size() + 2));
    // Written past the loader, which would change the case of some letters before the conversion
    // sees them.
    std::copy(text.begin(), text.end(), reference_database.sequence.begin());
    reference_database.total_length = text.size();
    c.combinations ? reference_to_colour_combinations(test_index_context())
                   : reference_to_colour(test_index_context());
    EXPECT_EQ(reference_database.total_length, text.size() - 1) << c.bases;
    EXPECT_EQ(buffer_text(0, reference_database.total_length), c.colours) << c.bases;
    ASSERT_GE(reference_database.base_sequence.size(), text.size());
    EXPECT_EQ(
        std::string(reference_database.base_sequence.begin(),
                    reference_database.base_sequence.begin() + static_cast<long>(text.size())),
        text);
  }
  // Runs on what the last case left in the database. Without cs_out the bases kept by that case
  // must be gone afterwards.
  run_settings.cs_out = 0;
  reference_to_colour(test_index_context());
  EXPECT_TRUE(reference_database.base_sequence.empty());
  EXPECT_EQ(code_tables.colour_row_pointers[static_cast<unsigned char>('C')],
            code_tables.colour_pair_table[6]);
}

// A bucket leads past its positions and not to their entry: position 0 lies in entry 0 but gets 2,
// whose offset is 50, and position 99 gets 3, whose offset is 100. A search for the entry
// therefore has to go down from the bucket's value.
TEST_F(ReferenceLayout, PositionBuckets) {
  reference_database.offsets = {0, 10, 50, 100, 101};
  reference_database.total_length = 100;
  fill_position_buckets(reference_database);
  EXPECT_EQ(reference_database.bucket_count, 5u);
  EXPECT_EQ(reference_database.position_bucket, (std::vector<uint64_t>{2, 2, 3, 3, 3}));
  EXPECT_EQ(position_bucket_of(reference_database, 0), 2u);
  EXPECT_EQ(position_bucket_of(reference_database, 99), 3u);
}

TEST_F(ReferenceLayout, ReleaseEmptiesTheChunkAndZeroesTheBuffer) {
  run_settings.bisulfite = 1;
  run_settings.colour_input = 1;
  load_all(fasta(kTwoSequences));
  append_closing_sentinel(test_index_context());
  fill_position_buckets(reference_database);
  // Taken before the conversion shrinks the buffer, as the release must bring back this full size.
  const uint64_t capacity = reference_database.sequence.size();
  reference_to_colour(test_index_context());  // replaces the buffer by a smaller one
  release_reference_chunk(reference_database);
  const ReferenceDatabase& db = reference_database;
  EXPECT_TRUE(db.names.empty());
  EXPECT_TRUE(db.offsets.empty());
  EXPECT_TRUE(db.position_bucket.empty());
  EXPECT_TRUE(db.base_sequence.empty());
  EXPECT_EQ(db.total_length, 0u);
  EXPECT_EQ(db.sequence_entries, 0);
  ASSERT_EQ(db.sequence.size(), capacity);
  // A fatal check stops at the first byte that is not zero instead of reporting each one.
  for (uint8_t byte : db.sequence) ASSERT_EQ(byte, 0);
}

}  // namespace
}  // namespace vorn

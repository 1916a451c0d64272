// The cleaning output: reads with a known adaptor hit cut in each mode, in
// the FASTQ form of the plain worker and the FASTA form of the focused and
// bisulfite workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/cleaning_output.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/core/tests/test_records.hpp"

namespace vorn {
namespace {

// Every test works on the process-wide settings, run state, read block and slot 0. It loads reads
// with set_reads, sets the hit and the mode, calls a writer and compares the slot's output_text.
class CleaningOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings = RunSettings{};
    run_state = RunState{};
    run_settings.cleaning = 1;
    run_settings.has_qualities = 1;
    allocate_thread_slot(test_core_context(), 0, 4);
    // The slot array outlives a single test, so text and counts are zeroed here; otherwise one
    // test's output could show up in the next.
    thread_slots.slot[0].output_text.clear();
    thread_slots.slot[0].aligned_reads = 0;
    thread_slots.slot[0].unchanged_reads = 0;
  }
  void TearDown() override {
    release_thread_slot(thread_slots.slot[0]);
    read_block = ReadBlock{};
  }

  // Reads of the block: each (name, text, quality) with its buffer as loaded.
  void set_reads(const std::vector<std::vector<std::string>>& reads) {
    ReadBlock& rb = read_block;
    rb = ReadBlock{};
    for (const auto& read : reads) {
      rb.names.push_back(read[0]);
      rb.sequence_texts.push_back(read[1]);
      rb.quality_texts.push_back(read[2]);
      std::vector<char> buffer(read[1].begin(), read[1].end());
      // Eight zero bytes follow the bases; lengths below holds the count without them.
      buffer.resize(read[1].size() + 8, 0);
      rb.sequences.push_back(buffer);
      rb.lengths.push_back(static_cast<uint32_t>(read[1].size()));
      rb.read_flags.push_back(0);
      // names already holds this read, so size() - 1 is its own index: a read starts linked to
      // itself, and a test builds a chain by overwriting the link.
      rb.duplicate_links.push_back(static_cast<uint32_t>(rb.names.size() - 1));
      rb.duplicate_handled.push_back(0);
      rb.run_marks.push_back(0);
    }
  }
  // One adaptor hit at read positions s..e (1-based).
  void set_hit(uint32_t s, uint32_t e, char strand) {
    ThreadSlot& slot = thread_slots.slot[0];
    slot.hit_found = 1;
    slot.hit_count = 1;
    slot.hit_query_start[0] = s;
    slot.hit_query_end[0] = e;
    slot.hit_strand[0] = strand;
  }
  // In mode 0, side 0 keeps the piece before the adaptor and side 2 the piece after it; modes 1
  // and 2 are tested with side 0 only.
  void set_mode(int mode, int side, int shortest) {
    run_settings.cleaning_mode = mode;
    run_settings.cleaned_end_side = side;
    run_settings.cleaning_min_length = shortest;
  }
  std::string& output() { return thread_slots.slot[0].output_text; }
};

// 50 bases: 20 before the adaptor (positions 21-35), 15 after.
const std::string kBefore = "ACGTACGTACGTACGTACGA";
const std::string kAdaptor = "GGGGGCCCCCTTTTT";
const std::string kAfter = "CATGCATGCATGCAT";
const std::string kRead = kBefore + kAdaptor + kAfter;
// Each part has its own quality letter, so qualities cut at a different place than the bases
// change the expected text.
const std::string kQuality = std::string(20, 'A') + std::string(15, 'B') + std::string(15, 'C');

TEST_F(CleaningOutput, FastqFormCutsEachMode) {
  struct Case {
    int mode, side, shortest;
    std::string expected;
    int pieces;
  };
  // Mode 1 writes both pieces as /1 and /2 and drops one below the minimum: the 15-base tail
  // passes 10 but not 16. Mode 2 masks the adaptor with N and ignores the minimum, as 99 does not
  // stop a 50-base read. Mode 0 writes one piece, or nothing if it is too short.
  const std::vector<Case> cases = {
      {1, 0, 10,
       "@r1/1\n" + kBefore + "\n+\n" + std::string(20, 'A') + "\n@r1/2\n" + kAfter + "\n+\n" +
           std::string(15, 'C') + "\n",
       2},
      {1, 0, 16, "@r1/1\n" + kBefore + "\n+\n" + std::string(20, 'A') + "\n", 1},
      {2, 0, 99, "@r1\n" + kBefore + std::string(15, 'N') + kAfter + "\n+\n" + kQuality + "\n", 1},
      {0, 0, 10, "@r1\n" + kBefore + "\n+\n" + std::string(20, 'A') + "\n", 1},
      {0, 2, 10, "@r1\n" + kAfter + "\n+\n" + std::string(15, 'C') + "\n", 1},
      {0, 2, 16, "", 0},
  };
  for (const Case& c : cases) {
    // The name is written only up to its first blank, so "r1 sample 7" becomes "r1"; r3 below
    // checks the same for a tab.
    set_reads({{"r1 sample 7", kRead, kQuality}});
    set_hit(21, 35, '+');
    set_mode(c.mode, c.side, c.shortest);
    output().clear();
    thread_slots.slot[0].aligned_reads = 0;
    write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
    EXPECT_EQ(output(), c.expected) << c.mode << " " << c.side << " " << c.shortest;
    // aligned_reads counts written pieces, so a read cut in two adds 2, while its run mark is just
    // 1.
    EXPECT_EQ(thread_slots.slot[0].aligned_reads, c.pieces);
    EXPECT_EQ(read_block.run_marks[0], c.pieces > 0 ? 1 : 0);
  }
}

TEST_F(CleaningOutput, FastqFormOfAMinusHitCutsInLoadedCoordinates) {
  // A '-' hit at 1..15 of the flipped read covers 36..50 of the loaded one.
  set_reads({{"r2", kRead, kQuality}});
  read_block.read_flags[0] = 1;
  set_hit(1, 15, '-');
  // With a minimum of 1 the missing /2 record means that the piece after position 50 is empty, not
  // merely short.
  set_mode(1, 0, 1);
  write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
  EXPECT_EQ(output(), "@r2/1\n" + kRead.substr(0, 35) + "\n+\n" + kQuality.substr(0, 35) + "\n");
}

TEST_F(CleaningOutput, FastqFormWritesAReadWithoutAdaptorWhole) {
  set_reads({{"r3\tx", kRead, kQuality}});
  // Without set_hit the newly allocated slot holds no hit. The read is then written whole and
  // counted in unchanged_reads, and its run mark stays 0.
  set_mode(0, 0, 10);
  write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
  EXPECT_EQ(output(), "@r3\n" + kRead + "\n+\n" + kQuality + "\n");
  EXPECT_EQ(thread_slots.slot[0].unchanged_reads, 1);
  EXPECT_EQ(read_block.run_marks[0], 0);
}

TEST_F(CleaningOutput, FastqFormGivesAColourPieceItsPrimer) {
  run_settings.colour_input = 1;
  run_settings.fastq_input = 1;
  // Primer base and 20 colours; adaptor at read positions 6..10.
  const std::string text = "T01230123012301230123";
  const std::string quality = "!" + std::string(20, 'I');
  set_reads({{"c1", text, quality}});
  // set_reads stored 21, the text with its primer; the length has to count the 20 colours alone.
  read_block.lengths[0] = 20;
  set_hit(6, 10, '+');
  set_mode(0, 2, 5);
  write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
  // The primer sits at text index 0, so colour 10 is at index 10 and the kept piece starts at 11,
  // ten colours long. The primer T belongs to the first colour only, so the piece gets N with
  // quality '!' in its place.
  EXPECT_EQ(output(), "@c1\nN" + text.substr(11) + "\n+\n!" + quality.substr(11) + "\n");
}

TEST_F(CleaningOutput, NothingIsWrittenDuringTheTrials) {
  set_reads({{"r4", kRead, kQuality}});
  set_hit(21, 35, '+');
  set_mode(2, 0, 1);
  // A hit and the masking mode would otherwise give output, so the empty text is due to this flag
  // alone.
  run_state.auto_tuning = 1;
  write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
  write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 0, 1);
  EXPECT_EQ(output(), "");
  // Once the trials are over the output comes, whether or not the local
  // limits were set.
  run_state.auto_tuning = 0;
  run_settings.local_limits_given = 0;
  write_cleaned_fastq(test_index_context(), thread_slots.slot[0], 0);
  EXPECT_NE(output(), "");
}

TEST_F(CleaningOutput, FastaFormCutsEachModeForTheWholeChain) {
  struct Case {
    int mode;
    std::string expected;
  };
  // Unlike the FASTQ form, this one masks with X, names the pieces _A and _B, and ends each record
  // with an empty line.
  const std::vector<Case> cases = {
      {2, ">r5\n" + kBefore + std::string(15, 'X') + kAfter + "\n\n>r5b\n" + kBefore +
              std::string(15, 'X') + kAfter + "\n\n"},
      {1, ">r5_A\n" + kBefore + "\n\n>r5_B\n" + kAfter + "\n\n>r5b_A\n" + kBefore + "\n\n>r5b_B\n" +
              kAfter + "\n\n"},
      {0, ">r5\n" + kBefore + "\n\n>r5b\n" + kBefore + "\n\n"},
  };
  for (const Case& c : cases) {
    set_reads({{"r5", kRead, ""}, {"r5b", kRead, ""}});
    // Read 0 now leads to read 1, which still links to itself; one call for read 0 must write
    // both.
    read_block.duplicate_links[0] = 1;
    // The buffer as the last (flipped) search left it.
    std::string flipped(kRead.rbegin(), kRead.rend());
    for (char& b : flipped) b = b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : 'A';
    std::copy(flipped.begin(), flipped.end(), read_block.sequences[0].begin());
    read_block.read_flags[0] = 1;
    // The '+' hit stays at 21..35 although the flag marks the buffer as flipped: mirroring follows
    // the hit's strand, and the output must still be in loaded orientation.
    set_hit(21, 35, '+');
    set_mode(c.mode, 0, 10);
    output().clear();
    write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 0, 2);
    EXPECT_EQ(output(), c.expected) << c.mode;
    // Read 1 is never passed to the writer itself, so its mark and the 255 below show that the
    // chain was followed.
    EXPECT_EQ(read_block.run_marks[1], 1);
    EXPECT_EQ(read_block.duplicate_handled[1], 255);
  }
}

TEST_F(CleaningOutput, FastaFormWritesReadsWithoutAdaptorOnlyUnderCleanedAll) {
  set_reads({{"r6", kRead, ""}, {"short", "ACGT", ""}});
  set_mode(0, 0, 10);
  write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 0, 2);
  // The second read has 4 bases against a minimum of 10, so it stays out even when cleaned_all is
  // set below.
  write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 1, 2);
  EXPECT_EQ(output(), "");
  run_settings.cleaned_all = 1;
  write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 0, 2);
  write_cleaned_fasta(test_index_context(), thread_slots.slot[0], 1, 2);
  EXPECT_EQ(output(), ">r6\n" + kRead + "\n\n");
  EXPECT_EQ(read_block.run_marks[0], 0);
}

TEST(CleanedPieces, MinusHitsAreMirroredOntoTheLoadedRead) {
  // Positions are mirrored as 50 + 1 - 15 = 36 and 50 + 1 - 1 = 50. Pieces are 0-based with an
  // exclusive end, so the adaptor is [35, 50) and nothing is left after it.
  const CleanedPieces p = fasta_pieces(1, 15, true, 50);
  EXPECT_EQ(p.five_prime.first, 0);
  EXPECT_EQ(p.five_prime.end, 35);
  EXPECT_EQ(p.three_prime.size(), 0);
  EXPECT_EQ(p.adaptor.size(), 15);
}

}  // namespace
}  // namespace vorn

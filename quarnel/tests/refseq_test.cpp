#include "quarnel/refseq.h"

#include "test_util.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

using namespace testing_util;

class RefSeqTest : public ::testing::Test {
 protected:
  void SetUp() override { param = Param(); }
  RefSeq r;
};

TEST_F(RefSeqTest, BothStrandsArePackedWithPadding) {
  const std::string seq = "ACGTTGCAACGGTACCATGA";  // 20 bases
  load(r, ">s1 some description\n" + seq.substr(0, 12) + "\n" + seq.substr(12) + "\n");
  ASSERT_EQ(r.num_seq, 1);
  ASSERT_EQ(r.num_bfa, 2u);
  EXPECT_EQ(r.title[0].name, "s1");
  EXPECT_EQ(r.title[1].name, "s1");
  EXPECT_EQ(r.title[0].size, 20u);
  EXPECT_EQ(r.bfa[0].n, 4u);
  EXPECT_EQ(r.title[0].rsize, 64u);
  EXPECT_EQ(r.total_size, 20u);
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(base_at(r.bfa[0], p), seq[p]) << p;
    std::string comp(1, seq[p]);
    rc_seq(comp);
    EXPECT_EQ(base_at(r.bfa[1], 64 - 1 - p), comp[0]) << p;
  }
  // The padding reads as N: A forward, T (complement code 3) at the
  // start of the reverse entry.
  EXPECT_EQ(base_at(r.bfa[0], 20), 'A');
  EXPECT_EQ(base_at(r.bfa[1], 0), 'T');
  EXPECT_EQ(param.num_chr, 1);
  EXPECT_EQ(param.seeds_per_site, 6);
}

TEST_F(RefSeqTest, SitesOverlapAndAreFoundInLowerCase) {
  load(r, ">a\nCCGGG\n>b\nccggccgg\n", false);
  EXPECT_EQ(r.num_sites, 3u);
  EXPECT_EQ(r.frag_starts[0], (std::vector<uint32_t>{1}));
  EXPECT_EQ(r.frag_starts[1], (std::vector<uint32_t>{1, 5}));

  RefSeq g;
  ASSERT_TRUE(param.TrySetDigestionSite("G-CGC"));
  load(g, ">c\nGCGCGC\n", false);
  EXPECT_EQ(g.num_sites, 2u);

  RefSeq lower;
  ASSERT_TRUE(param.TrySetDigestionSite("c-cgg"));
  load(lower, ">d\nCCGGAAAA\n", false);
  EXPECT_EQ(lower.num_sites, 0u);
}

TEST_F(RefSeqTest, SeedsBehindASite) {
  // Site at 0: forward seeds from the cut on, no room for reverse seeds.
  const std::string seq = "CCGG" + random_dna(60, 1);
  load(r, ">s\n" + seq + "\n", false);
  ASSERT_EQ(r.site_seeds.size(), 6u);
  EXPECT_EQ(r.site_seeds[0][0], (std::vector<uint32_t>{1}));
  EXPECT_EQ(r.site_seeds[1][0], (std::vector<uint32_t>{13}));
  EXPECT_EQ(r.site_seeds[4][0], (std::vector<uint32_t>{49}));
  EXPECT_TRUE(r.site_seeds[5][0].empty());  // 61 + 12 runs past 64
  EXPECT_TRUE(r.site_seeds[0][1].empty());

  // Site near the end: reverse seeds only; a window of 12 ending at the
  // site's fill-in end (position 64 + 3), counted on the reverse entry.
  RefSeq e;
  load(e, ">t\n" + random_dna(64, 2) + "CCGGA\n", false);
  const uint32_t R = e.title[1].rsize;
  EXPECT_TRUE(e.site_seeds[0][0].empty());
  ASSERT_EQ(e.site_seeds[0][1].size(), 1u);
  EXPECT_EQ(e.site_seeds[0][1][0], R - 12 - (64 + 3 - 12));
  EXPECT_EQ(e.frag_starts[0], (std::vector<uint32_t>{65}));

  // Shorter than a seed: no forward seed at all.
  RefSeq s;
  load(s, ">u\nCCGGAAA\n", false);
  EXPECT_TRUE(s.site_seeds[0][0].empty());
}

TEST_F(RefSeqTest, RecordWithoutSequenceIsSkippedAndLaterRecordsLoad) {
  testing::internal::CaptureStderr();
  load(r, ">one\nACGTACGT\n>empty\n>three\nGGGGCCCC\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: reference record empty holds no sequence, skipped\n");
  ASSERT_EQ(r.num_seq, 2);
  EXPECT_EQ(r.title[2].name, "three");
  EXPECT_EQ(r.total_size, 16u);
}

TEST_F(RefSeqTest, TooManySequencesAreRefused) {
  std::string fasta;
  for (int i = 0; i <= MAX_REF_SEQS; ++i) fasta += ">s\nA\n";
  std::istringstream in(fasta);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(r.Run_ConvertBinseq(in));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 32768"), std::string::npos);
}

TEST_F(RefSeqTest, UnmaskedBlocks) {
  struct Case {
    std::string seq;
    size_t forward_blocks;
  };
  const std::string run29(29, 'A'), run30(30, 'C');
  const Case cases[] = {
      {run29, 0},
      {run30, 1},
      {run30 + "NNNN" + run30, 1},
      {run30 + "NNNNN" + run30, 2},
      {"NN" + run30 + "RR" + run29, 1},  // R does not end a run
  };
  for (const Case& c : cases) {
    RefSeq x;
    load(x, ">s\n" + c.seq + "\n", false);
    ASSERT_EQ(x.blocks.size(), 2 * c.forward_blocks) << c.seq;
  }
  RefSeq x;
  load(x, ">s\nNN" + run30 + "NNNN" + run30 + "\n", false);
  const uint32_t R = x.title[0].rsize;
  EXPECT_EQ(x.blocks[0].start, 2u);
  EXPECT_EQ(x.blocks[0].end, 66u);
  EXPECT_EQ(x.blocks[1].id, 1u);
  EXPECT_EQ(x.blocks[1].start, R - 66);
  EXPECT_EQ(x.blocks[1].end, R - 2);
}

TEST_F(RefSeqTest, FragmentsOfHits) {
  // Sites at 100, 300 and 500 of a 700-base sequence: fragments start at
  // 101, 301, 501 and end at the filled-in site ends 303, 503.
  std::string seq = random_dna(700, 3);
  for (size_t f : {100, 300, 500}) seq.replace(f, 4, "CCGG");
  load(r, ">s\n" + seq + "\n", false);
  ASSERT_EQ(r.frag_starts[0], (std::vector<uint32_t>{101, 301, 501}));
  struct Case {
    uint32_t entry, pos, len, start, length;
  };
  const Case cases[] = {
      {0, 101, 36, 102, 202},  // at the first site
      {0, 150, 36, 102, 202},  // between first and second
      {1, 267, 36, 102, 202},  // reverse read ending at the second site's end
      {0, 301, 36, 302, 202},
      {0, 280, 36, 102, 402},  // crossing a site: the next end that reaches it
      {0, 501, 36, 502, 199},  // behind the last site: runs to the sequence end
      {0, 600, 50, 502, 199},
      {1, 20, 36, 1, 103},  // before the first site: from the sequence start
  };
  for (const Case& c : cases) {
    const auto [start, length] = r.CCGG_seglen(c.entry, c.pos, c.len);
    EXPECT_EQ(start, c.start) << c.pos;
    EXPECT_EQ(length, c.length) << c.pos;
  }
}

TEST_F(RefSeqTest, IndexHoldsTheSeedsOfEachSlot) {
  const std::string seq = random_dna(100, 4) + "CCGG" + random_dna(100, 5);
  load(r, ">s\n" + seq + "\n");
  EXPECT_EQ(r.index_size, 531441u);
  // The first forward seed behind the site, at 101.
  const uint32_t b = param.SeedBucket(extract_seed(r.bfa[0].s.data(), 101));
  bool found = false;
  for (uint32_t i = 0; i < r.BucketSize(b); ++i)
    found |= r.Bucket(b)[i].tag == 0 && r.Bucket(b)[i].pos == 101;
  EXPECT_TRUE(found);
  // Six seeds a strand; no far-side seeds in a single-end run.
  EXPECT_EQ(r.index_loc.size(), 12u);

  RefSeq paired;
  param.single_end = 0;
  load(paired, ">s\n" + seq + "\n");
  EXPECT_EQ(paired.index_loc.size(), 24u);
  size_t far = 0;
  for (const KmerLoc& l : paired.index_loc) far += (l.tag & FAR_SIDE) != 0;
  EXPECT_EQ(far, 12u);
}

}  // namespace
}  // namespace quarnel

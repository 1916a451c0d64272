#include "quarnel/single_align.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel {
namespace {

using namespace testing_util;

const char* const kAdapter = "AGATCGGAAGAGCACA";

class TrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param = Param();
    s = std::make_unique<SingleAlign>();
    s->cur_read = &read;
  }
  void set_read(const std::string& seq, char q = 'I') {
    read.seq = seq;
    read.qual.assign(seq.size(), q);
  }
  ReadInf read;
  std::unique_ptr<SingleAlign> s;
};

TEST_F(TrimTest, AdapterIsCutBehindAFillInEnd) {
  param.adapters[param.n_adapter++] = kAdapter;
  const std::string body = random_dna(37, 11);
  set_read(body + "TCG" + std::string(kAdapter, 10));
  EXPECT_EQ(s->TrimAdapter(), 1);
  EXPECT_EQ(read.seq, body + "TCG");
  EXPECT_EQ(read.qual.size(), 40u);
  EXPECT_EQ(s->raw_len, 50);

  // Without an end motif in front, position 40 does not qualify.
  set_read(body + "AAA" + std::string(kAdapter, 10));
  EXPECT_EQ(s->TrimAdapter(), 0);
  EXPECT_EQ(read.seq.size(), 50u);
}

TEST_F(TrimTest, AdapterSearchWindow) {
  param.adapters[param.n_adapter++] = kAdapter;
  // An adapter at position 11 (below the seed size) is never looked for.
  set_read(random_dna(8, 12) + "CCG" + std::string(kAdapter, 16));
  EXPECT_EQ(s->TrimAdapter(), 0);

  // Six bases from pos to the end: one mismatch in total is allowed...
  const std::string body = random_dna(41, 13);
  set_read(body + "CCG" + "AGATCC");
  EXPECT_EQ(s->TrimAdapter(), 1);
  EXPECT_EQ(read.seq.size(), 44u);
  // ...but not two (one in the adapter, one in the end motif: TAG is
  // two letters from every C->T variant of CCG).
  set_read(body + "TAG" + "AGATCC");
  EXPECT_EQ(s->TrimAdapter(), 0);
  // Five bases from pos to the end are never compared.
  set_read(body + "CCG" + "AGATC");
  EXPECT_EQ(s->TrimAdapter(), 0);

  // A four-letter adapter allows no mismatch at all.
  param.adapters[0] = "AGAT";
  set_read(body + "CCG" + "AGATCC");
  EXPECT_EQ(s->TrimAdapter(), 1);
  set_read(body + "CCG" + "AGTTCC");
  EXPECT_EQ(s->TrimAdapter(), 0);
}

TEST_F(TrimTest, GaEndMotifsOnlyInPairedRuns) {
  param.adapters[param.n_adapter++] = kAdapter;
  const std::string read_text = random_dna(37, 14) + "CCA" + std::string(kAdapter, 10);
  // CCA is one letter from CCG and none from the G->A motif CCA: with two
  // mismatches in the ten adapter letters only the latter is close enough.
  std::string damaged = read_text;
  damaged[41] = damaged[41] == 'A' ? 'C' : 'A';
  damaged[43] = damaged[43] == 'A' ? 'C' : 'A';
  set_read(damaged);
  EXPECT_EQ(s->TrimAdapter(), 0);
  param.single_end = 0;
  set_read(damaged);
  EXPECT_EQ(s->TrimAdapter(), 1);
  EXPECT_EQ(read.seq.size(), 40u);
}

TEST_F(TrimTest, LowQualityTail) {
  const char good = 'I', bad = '#';  // '#' is '!' + 2: not above the threshold
  set_read(random_dna(30, 15), bad);
  EXPECT_EQ(s->TrimLowQual(), 0);

  struct Case {
    size_t window;  // start of the only good window of three
    int kept;       // 1 kept, 0 rejected
  };
  for (const Case c : {Case{10, 0}, Case{11, 1}, Case{20, 1}}) {
    set_read(random_dna(30, 16), bad);
    read.qual.replace(c.window, 3, 3, good);
    EXPECT_EQ(s->TrimLowQual(), c.kept) << c.window;
    if (c.kept) {
      EXPECT_EQ(read.seq.size(), c.window + 3);
      EXPECT_EQ(read.qual.size(), c.window + 3);
    }
  }

  // Good single bases or pairs behind the 3'-most good window still go.
  set_read(random_dna(30, 17), good);
  read.qual[25] = read.qual[28] = bad;
  EXPECT_EQ(s->TrimLowQual(), 1);
  EXPECT_EQ(read.seq.size(), 25u);
}

TEST_F(TrimTest, FiltersAndMismatchAllowance) {
  param.min_read_size = 20;
  set_read(random_dna(19, 18));
  EXPECT_EQ(s->FilterReads(), 1);
  set_read(random_dna(20, 18));
  EXPECT_EQ(s->FilterReads(), 0);
  param.min_read_size = 12;

  std::string five = random_dna(36, 19);
  five.replace(20, 5, "NNNRY");
  set_read(five);
  EXPECT_EQ(s->CountNs(), 5);
  EXPECT_EQ(s->FilterReads(), 0);
  five[30] = 'n';
  set_read(five);
  EXPECT_EQ(s->FilterReads(), 1);

  // max_snp_num 2, raw length 36: the allowance after trimming to length
  // (seed 8, so that a read of 12 keeps its last good window).
  param.SetSeedSize(8);
  for (auto [len, allowed] : {std::pair{36, 2}, {25, 2}, {24, 1}, {12, 0}}) {
    set_read(random_dna(36, 20), '#');
    read.qual.replace(size_t(len) - 3, 3, 3, 'I');
    ASSERT_EQ(s->FilterReads(), 0) << len;
    EXPECT_EQ(int(read.seq.size()), len);
    EXPECT_EQ(s->read_max_snp, allowed) << len;
  }
}

TEST_F(TrimTest, StrandFlagsFromTheFirstBases) {
  struct Case {
    const char* start;
    int single, paired;
  };
  const Case cases[] = {
      {"TGG", 1, 1}, {"CGG", 1, 3}, {"CAG", 3, 2}, {"ACG", 3, 3}, {"CAA", 3, 2},
  };
  for (const Case& c : cases) {
    for (int single : {1, 0}) {
      param.single_end = single;
      set_read(c.start + random_dna(30, 21));
      s->set_RRBS_start();
      EXPECT_EQ(s->rrbs_flag, single ? c.single : c.paired) << c.start << " single " << single;
    }
  }
}

}  // namespace
}  // namespace quarnel

/*
 * Aligns reads cut from a generated reference, and converted as bisulfite treatment would, then
 * compares the text records with exact positions, flags and mismatch counts. AlignTest makes the
 * sequence, build loads it into r, and run_single or run_pair imports one batch, runs it and
 * returns the records. Edits to seq must come before build, which turns it into FASTA text at
 * once, while report settings in the global param change between runs on the same loaded
 * reference. Expected coordinates are 1-based, so offset 101 is written as 102.
 */
#include "quarnel/pair_align.h"
#include "quarnel/single_align.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace quarnel {
namespace {

using namespace testing_util;

// A separator at the end adds no empty last field, and empty text gives no fields. Two records
// that each end in a newline therefore give exactly two lines, which the size checks rely on.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) { return split(text, '\n'); }

ReadInf make_read(const std::string& seq, uint32_t no = 0, const std::string& name = "r") {
  return ReadInf{no, name, seq, std::string(seq.size(), 'I')};
}

// One sequence "s": random bases with sites at 100 and 304, so the fragment
// [101, 307) is 206 bases long after the fill-in.
class AlignTest : public ::testing::Test {
 protected:
  // param is shared by the tests, so without this reset a changed out_format or max_num_hits would
  // carry over into the next test.
  void SetUp() override {
    param = Param();
    seq = random_dna(100, 31) + "CCGG" + random_dna(200, 32) + "CCGG" + random_dna(100, 33);
  }
  void build(bool paired, const std::string& fasta = "") {
    param.single_end = paired ? 0 : 1;
    load(r, fasta.empty() ? ">s\n" + seq + "\n" : fasta);
  }
  std::string run_single(const std::vector<ReadInf>& reads) {
    auto s = std::make_unique<SingleAlign>();
    s->ImportBatchReads(uint32_t(reads.size()), reads);
    s->Do_Batch(r);
    return s->out_text;
  }
  std::string top(size_t from, size_t len) const { return convert(seq.substr(from, len)); }
  // Takes the top strand bases [end - len, end), reverse complements them and converts last.
  // Converting first would change the Cs of the top strand, which are the Gs of this one.
  // bottom_end(307, 36) covers [271, 307), hence position 272 in the records.
  std::string bottom_end(size_t end, size_t len) const {
    std::string b = seq.substr(end - len, len);
    rc_seq(b);
    return convert(b);
  }
  std::string seq;
  RefSeq r;
};

TEST_F(AlignTest, TopAndBottomStrandReadsInQlfAndSam) {
  build(false);
  const std::string t = top(101, 36), b = bottom_end(307, 36);
  std::vector<std::string> f = split(lines_of(run_single({make_read(t, 0, "t")}))[0], '\t');
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[1], t);
  EXPECT_EQ(f[3], "UM");
  EXPECT_EQ(f[4], "s");
  EXPECT_EQ(f[5], "102");
  EXPECT_EQ(f[6], "++");
  EXPECT_EQ(f[7], "0");
  EXPECT_EQ(f[8], seq.substr(101, 36));
  EXPECT_EQ(f[9], "0");
  // Hits per mismatch level, starting at level 0: one exact hit, none with one or two mismatches.
  EXPECT_EQ(f[10], "1:0:0");

  f = split(lines_of(run_single({make_read(b, 0, "b")}))[0], '\t');
  std::string shown = b;
  rc_seq(shown);
  EXPECT_EQ(f[1], shown);
  EXPECT_EQ(f[5], "272");
  EXPECT_EQ(f[6], "-+");

  param.out_format = 1;
  param.out_ref = 1;
  EXPECT_EQ(run_single({make_read(t, 0, "t")}),
            "t\t0\ts\t102\t255\t36M\t*\t0\t0\t" + t + "\t" + std::string(36, 'I') +
                "\tNM:i:0\tXR:Z:" + seq.substr(101, 36) + "\tZP:i:102\tZL:i:206\tZS:Z:++\n");
  EXPECT_EQ(run_single({make_read(b, 0, "b")}),
            "b\t16\ts\t272\t255\t36M\t*\t0\t0\t" + shown + "\t" + std::string(36, 'I') +
                "\tNM:i:0\tXR:Z:" + seq.substr(271, 36) + "\tZP:i:102\tZL:i:206\tZS:Z:-+\n");
}

TEST_F(AlignTest, BisulfiteMismatchRules) {
  // Reference N inside the fragment, at 120.
  seq[120] = 'N';
  build(false);
  std::string t = top(101, 36);
  auto level_of = [&](const std::string& read) {
    const std::vector<std::string> f = split(lines_of(run_single({make_read(read)}))[0], '\t');
    return f.size() > 9 ? f[9] : f[3];
  };
  t[19] = 'C';  // against the reference N
  EXPECT_EQ(level_of(t), "1");
  t[19] = 'N';  // a read N costs nothing
  EXPECT_EQ(level_of(t), "0");
  // A where the reference has G counts; T where it has C does not.
  std::string g = t;
  size_t at = seq.find('G', 125);
  ASSERT_LT(at, 137u);
  g[at - 101] = 'A';
  EXPECT_EQ(level_of(g), "1");
  std::string c = top(101, 36);
  // An A over the reference N costs nothing although a C does, so the N compares like an A.
  c[19] = 'A';
  size_t cpos = seq.find('C', 125);
  ASSERT_LT(cpos, 137u);
  c[cpos - 101] = 'C';  // keep the reference C unconverted
  EXPECT_EQ(level_of(c), "0");
}

TEST_F(AlignTest, LongReadsHaveEveryBaseCompared) {
  build(false);
  std::string t = top(101, 120);
  EXPECT_EQ(split(run_single({make_read(t)}), '\t')[9], "0");
  // Index 119 is reference offset 220. The new base differs from the reference in each case and is
  // never a T, which over a C would pass as converted.
  t[119] = seq[220] == 'A' ? 'G' : 'A';
  EXPECT_EQ(split(run_single({make_read(t)}), '\t')[9], "1");
}

TEST_F(AlignTest, HitBehindTheLastSiteRunsToTheSequenceEnd) {
  const std::string short_seq = random_dna(100, 34) + "CCGG" + random_dna(40, 35);
  build(false, ">e\n" + short_seq + "\n");
  param.out_format = 1;
  // No second site follows the one at 100, so the fragment runs from 101 to the end of the 144
  // bases: 43, with no fill-in added.
  const std::string t = convert(short_seq.substr(101, 36));
  const std::string out = run_single({make_read(t)});
  EXPECT_NE(out.find("\tZP:i:102\tZL:i:43\tZS:Z:++"), std::string::npos) << out;
  // A read running past the sequence end is no hit.
  const std::string longer = convert(short_seq.substr(101)) + "ACGTACGTAC";
  EXPECT_EQ(split(run_single({make_read(longer)}), '\t')[1], "4");
}

TEST_F(AlignTest, FragmentSizeFilterOfSingleEndHits) {
  // The gap is the distance between the two sites and the fill-in adds 2, so the fragments are 27
  // and 28 bases long, one on each side of the limit. The read of 24 bases fits inside both, so
  // its length does not decide.
  for (auto [gap, kept] : {std::pair{25, false}, {26, true}}) {
    const std::string s2 =
        random_dna(60, 36) + "CCGG" + random_dna(size_t(gap) - 4, 37) + "CCGG" + random_dna(60, 38);
    RefSeq x;
    param.single_end = 1;
    load(x, ">f\n" + s2 + "\n");
    auto s = std::make_unique<SingleAlign>();
    std::vector<ReadInf> reads{make_read(convert(s2.substr(61, 24)))};
    s->ImportBatchReads(1, reads);
    s->Do_Batch(x);
    EXPECT_EQ(split(lines_of(s->out_text)[0], '\t')[3], kept ? "UM" : "NM") << gap + 2;
  }
}

TEST_F(AlignTest, SeedsOfAShortRead) {
  build(false);
  auto s = std::make_unique<SingleAlign>();
  ReadInf read = make_read(top(101, 30));
  // The search steps are called directly, so cur_read is set by hand and read must outlive them.
  // FilterReads returns 0 for a read that is kept.
  s->cur_read = &read;
  ASSERT_EQ(s->FilterReads(), 0);
  EXPECT_EQ(s->read_max_snp, 2);
  EXPECT_EQ(s->BeginSearch(), 2);
  EXPECT_EQ(s->rc_seed_offset, 6);
}

TEST_F(AlignTest, RepeatedHitsByReportMode) {
  const std::string fasta = ">s1\n" + seq + "\n>s2\n" + seq + "\n";
  build(false, fasta);
  const ReadInf read = make_read(top(101, 36));
  param.report_repeat_hits = 2;
  std::vector<std::string> l = lines_of(run_single({read}));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(split(l[0], '\t')[4], "s1");
  EXPECT_EQ(split(l[1], '\t')[4], "s2");
  EXPECT_EQ(split(l[0], '\t')[3], "MA");
  EXPECT_EQ(split(l[0], '\t')[10], "2:0:0");
  param.out_format = 1;
  l = lines_of(run_single({read}));
  EXPECT_EQ(split(l[0], '\t')[1], "256");
  // Mode 2 writes each of the hits, mode 1 a single one and mode 0 none.
  param.report_repeat_hits = 1;
  l = lines_of(run_single({read}));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(split(l[0], '\t')[1], "256");
  param.report_repeat_hits = 0;
  EXPECT_EQ(run_single({read}), "");

  // As many best hits as counted: one record, placed at the first hit of
  // the level reported (also when that level is not 0).
  param.report_repeat_hits = 2;
  // Reaching the limit is enough, not only passing it: two hits now give OF instead of MA.
  param.max_num_hits = 2;
  param.out_format = 0;
  l = lines_of(run_single({read}));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(split(l[0], '\t')[3], "OF");
  std::string one_off = top(101, 36);
  one_off[30] = one_off[30] == 'A' ? 'G' : 'A';
  l = lines_of(run_single({make_read(one_off)}));
  ASSERT_EQ(l.size(), 1u);
  const std::vector<std::string> f = split(l[0], '\t');
  EXPECT_EQ(f[3], "OF");
  EXPECT_EQ(f[5], "102");
  EXPECT_EQ(f[9], "1");
  EXPECT_EQ(f[10], "0:2:0");
}

TEST_F(AlignTest, FilteredReadRecords) {
  build(false);
  ReadInf bad = make_read(top(101, 36));
  // '!' is Phred 0, which fails the quality filter. SAM flag 516 is 512 for that failure plus 4
  // for unmapped.
  bad.qual.assign(36, '!');
  EXPECT_EQ(run_single({bad}), "r\t" + bad.seq + "\t" + bad.qual + "\tQC\n");
  param.out_format = 1;
  EXPECT_EQ(run_single({bad}), "r\t516\t*\t0\t0\t*\t*\t0\t0\t" + bad.seq + "\t" + bad.qual + "\n");
  param.report_repeat_hits = 0;
  EXPECT_EQ(run_single({bad}), "");
}

class PairTest : public AlignTest {
 protected:
  // Joins paired and unpaired records, so callers need not know where one went. Pass keep to read
  // the counters after the run.
  std::string run_pair(const ReadInf& a, const ReadInf& b, PairAlign* keep = nullptr) {
    auto p = std::make_unique<PairAlign>();
    PairAlign& pa = keep ? *keep : *p;
    pa.ImportBatchReads(1, {a}, {b});
    pa.Do_Batch(r);
    return pa.out_text + pa.unpair_text;
  }
};

TEST_F(PairTest, TopStrandPair) {
  build(true);
  const std::string frag = top(101, 206);
  // Mate b is read from the far end of the converted fragment, so conversion comes before the
  // reverse complement. It covers fragment offsets 156 to 205, and its leftmost base is at 101 +
  // 156 + 1 = 258.
  std::string mate_b = frag.substr(156);
  rc_seq(mate_b);
  const ReadInf a = make_read(frag.substr(0, 50), 0, "p"), b = make_read(mate_b, 0, "p");
  param.out_format = 1;
  const std::vector<std::string> l = lines_of(run_pair(a, b));
  ASSERT_EQ(l.size(), 2u);
  const std::vector<std::string> fa = split(l[0], '\t'), fb = split(l[1], '\t');
  EXPECT_EQ(fa[1], "99");
  EXPECT_EQ(fa[3], "102");
  EXPECT_EQ(fa[7], "258");
  EXPECT_EQ(fa[8], "206");
  EXPECT_EQ(fb[1], "147");
  EXPECT_EQ(fb[3], "258");
  EXPECT_EQ(fb[8], "206");
  std::string shown_b = mate_b;
  rc_seq(shown_b);
  EXPECT_EQ(fb[9], shown_b);
  EXPECT_EQ(fa.back(), "ZS:Z:++");
  EXPECT_EQ(fb.back(), "ZS:Z:+-");
  EXPECT_EQ(fb[fb.size() - 3], "ZP:i:102");

  // Mate b with a mismatch: a pair of total level 1.
  std::string damaged = mate_b;
  // An A in mate b may stand for a reference G whose partner C was converted, so a G there could
  // match; a C is a mismatch either way.
  damaged[40] = damaged[40] == 'A' ? 'C' : 'A';
  param.out_format = 0;
  const std::vector<std::string> q = lines_of(run_pair(a, make_read(damaged, 0, "p")));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(split(q[0], '\t')[9], "0");
  EXPECT_EQ(split(q[1], '\t')[9], "1");
  EXPECT_EQ(split(q[1], '\t')[7], "206");
}

TEST_F(PairTest, BottomStrandPair) {
  build(true);
  const std::string frag = bottom_end(307, 206);
  // The bottom strand runs backwards on the reference, so mate a covers [257, 307) and mate b
  // [101, 151).
  std::string mate_b = frag.substr(156);
  rc_seq(mate_b);
  param.out_format = 1;
  const std::vector<std::string> l =
      lines_of(run_pair(make_read(frag.substr(0, 50), 0, "p"), make_read(mate_b, 0, "p")));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(split(l[0], '\t')[1], "147");  // mate a, rightmost, reverse
  EXPECT_EQ(split(l[0], '\t')[3], "258");
  EXPECT_EQ(split(l[1], '\t')[1], "99");
  EXPECT_EQ(split(l[1], '\t')[3], "102");
}

TEST_F(PairTest, FilteredMateAndCounters) {
  build(true);
  const std::string frag = top(101, 206);
  ReadInf a = make_read(frag.substr(0, 50), 0, "p");
  ReadInf b = make_read(std::string(50, 'A'), 0, "p");
  b.qual.assign(50, '!');
  param.out_format = 1;
  auto pa = std::make_unique<PairAlign>();
  const std::vector<std::string> l = lines_of(run_pair(a, b, pa.get()));
  ASSERT_EQ(l.size(), 2u);
  // 9 is paired plus mate unmapped; 517 is paired, unmapped and failed filter. Mate b still
  // carries the place of mate a in its mate fields.
  EXPECT_EQ(split(l[0], '\t')[1], "9");
  EXPECT_EQ(split(l[0], '\t')[6], "*");
  EXPECT_EQ(split(l[1], '\t')[1], "517");
  EXPECT_EQ(split(l[1], '\t')[6], "s");
  EXPECT_EQ(split(l[1], '\t')[7], "102");
  EXPECT_EQ(pa->num_aligned_a, 1);
  EXPECT_EQ(pa->num_aligned_b, 0);
  EXPECT_EQ(pa->num_aligned_pairs, 0);

  // QLF runs put unpaired mates into the unpaired text.
  param.out_format = 0;
  auto qa = std::make_unique<PairAlign>();
  qa->ImportBatchReads(1, {a}, {b});
  qa->Do_Batch(r);
  EXPECT_EQ(qa->out_text, "");
  EXPECT_EQ(lines_of(qa->unpair_text).size(), 2u);
}

}  // namespace
}  // namespace quarnel

// Paired-end alignment: both mates searched level by level and paired on
// the same entry within the insert-size window.
#pragma once

#include "quarnel/single_align.h"

namespace quarnel {

struct PairHit {
  uint8_t orient;  // 0: mate a as read, mate b reverse complemented; 1: the other way
  uint8_t snp_a, snp_b;
  Hit hit_a, hit_b;
  int insert;
};

constexpr int PAIR_LEVELS = 2 * MAXSNPS + 2;

class PairAlign {
 public:
  PairAlign();

  SingleAlign align_a, align_b;
  uint32_t num_pairs = 0;
  int num_aligned_pairs = 0;
  int num_aligned_a = 0;
  int num_aligned_b = 0;
  std::string out_text;
  std::string unpair_text;
  int pair_count[PAIR_LEVELS] = {};
  PairHit pairs[PAIR_LEVELS][SLOTS];
  int tried[LEVELS][LEVELS] = {};

  void SetFlag();
  void ImportFileFormat(int format_a, int format_b);
  void ImportBatchReads(uint32_t count, const std::vector<ReadInf>& reads_a,
                        const std::vector<ReadInf>& reads_b);
  void TakeBatchReads(uint32_t count, std::vector<ReadInf>& slots_a, std::vector<ReadInf>& slots_b);
  void Do_Batch(RefSeq& ref);
  int RunAlign(RefSeq& ref);
  int GetPairs(int la, int lb);
  void StringAlignPair(RefSeq& ref, std::string& out);
  void StringAlignUnpair(int filtered_a, int filtered_b, RefSeq& ref, std::string& out);
  void s_OutHitPair(const PairHit& ph, int n, RefSeq& ref, std::string& out);
  void s_OutHitUnpair(int mate, int set, int mate_set, int n, int level, Hit hit, int mate_n,
                      Hit mate_hit, RefSeq& ref, std::string& out);

 private:
  void PairOrientation(int orient, int la, int lb, int t);
};

}  // namespace quarnel

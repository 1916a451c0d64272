// Single-end alignment of batches of reads near digestion sites.
#pragma once

#include "quarnel/param.h"
#include "quarnel/refseq.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {

// One read of a batch.
struct ReadInf {
  uint32_t read_no = 0;  // 0-based number of the read (or pair) in its file
  std::string name;
  std::string seq;
  std::string qual;
};

// One alignment: entry of ref.bfa (2k forward, 2k+1 reverse complement of
// sequence k) and the 0-based forward position of the read's leftmost base.
struct Hit {
  uint32_t chr;
  uint32_t loc;
};

// Seed k of a read: its first base, the packed word holding it and the
// right shift that brings it down from that word and the next. 16 bits, as
// reads longer than 255 bases are handled.
struct SeedSlot {
  uint16_t start;
  uint16_t word;
  uint16_t shift;
};

constexpr int LEVELS = MAXSNPS + 1;
constexpr int SLOTS = MAXHITS + 1;

class SingleAlign {
 public:
  SingleAlign();

  int file_format = 0;
  ReadInf* cur_read = nullptr;
  uint32_t num_reads = 0;
  std::vector<ReadInf> reads;
  int num_aligned = 0;

  // Sixteen copies of the read's codes and masks, copy j shifted right by j
  // bases; each copy is `n_words` words (an even number).
  uint32_t n_words = 0;
  std::vector<uint32_t> read_codes, read_masks, rc_codes, rc_masks;

  SeedSlot seed_slots[LEVELS];
  uint32_t seed_bucket[LEVELS] = {};
  uint32_t rc_seed_bucket[LEVELS] = {};
  Hit hits[LEVELS][SLOTS];
  Hit rc_hits[LEVELS][SLOTS];
  int n_hits[LEVELS] = {};
  int n_rc_hits[LEVELS] = {};
  char mate_flag = 'a';
  std::string out_text;
  int cur_max_snp = 0;
  int rc_seed_offset = 0;
  // (sequence, forward start) of the current read's recorded hits, kept
  // sorted; a read has few, so a flat array beats a tree.
  std::vector<uint64_t> seen_pos;
  bool search_done = false;  // a level-0 store filled up: no further lookups
  int rrbs_flag = 0;
  int raw_len = 0;
  int read_max_snp = 0;
  uint32_t frag_start = 0;
  uint32_t frag_len = 0;
  int num_seeds = 0;

  void ImportFileFormat(int format) { file_format = format; }
  void SetFlag(char flag) { mate_flag = flag; }
  void ImportBatchReads(uint32_t count, const std::vector<ReadInf>& batch);
  // Takes the batch by exchanging read slots with the reader, which gets
  // this aligner's previous slots to refill: no read is copied.
  void TakeBatchReads(uint32_t count, std::vector<ReadInf>& slots);
  void Do_Batch(RefSeq& ref);
  int RunAlign(RefSeq& ref);
  void ConvertBinaySeq();
  // Prepares the search of the current read: clears the hits, encodes the
  // read and sets the per-read limits. Returns the number of seeds.
  int BeginSearch();
  // Looks up seed k of the read and of its reverse complement, then SnpAlign.
  void SearchSeed(RefSeq& ref, int k);
  void SnpAlign(RefSeq& ref, int k);
  void StringAlign(RefSeq& ref, std::string& out);
  void ClearHits();
  void SortHits(int level);
  void SortHits4PE(int level);
  void Fix_Unpaired_Short_Fragment(RefSeq& ref);
  static bool HitComp(const Hit& a, const Hit& b);
  static bool HitComp1(const Hit& a, const Hit& b);

  // Read preparation.
  int FilterReads();
  int TrimAdapter();
  int TrimLowQual();
  int CountNs() const;
  void set_RRBS_start();

  // Records.
  void s_OutHit(int set, int n, unsigned char level, const Hit* hit, int insert, RefSeq& ref,
                std::string& out);
  // Lowest level 0..read_max_snp holding a hit, or -1.
  int BestLevel() const;
  // A reproducible choice among t equal hits of the current read, the same
  // whatever thread aligns it.
  uint32_t Pick(uint32_t t, uint32_t salt) const;
  // Bisulfite-aware mismatch count of the read (own orientation or reverse
  // complement) at start a of a packed strand, stopping early above `limit`.
  int CountMismatches(const uint32_t* strand, uint32_t a, bool rc, int limit) const;

  // Records a start; false when it was recorded already.
  bool MarkSeen(uint64_t key);

 private:
  void SearchOrientation(RefSeq& ref, int k, bool rc);
};

// Room for the records of a batch (about one record a read), reserved so
// that the batch text is not moved as it grows.
size_t batch_text_size(const std::vector<ReadInf>& reads, uint32_t count);

// The forward-strand reference bases under a hit, as letters.
std::string reference_excerpt(const RefSeq& ref, const Hit& hit, size_t len);

}  // namespace quarnel

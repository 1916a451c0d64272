// The packed reference on both strands, its digestion sites and the seed
// index of the bases next to them.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace quarnel {

// One packed strand: 16 bases a word, two bits a base, the first base in
// bits 31-30. `s` holds n words plus two zero words, so a comparison that
// starts inside the strand never reads past the array.
struct OneBfa {
  uint32_t n = 0;
  std::vector<uint32_t> s;
};

struct RefTitle {
  std::string name;
  uint32_t size = 0;   // sequence length
  uint32_t rsize = 0;  // padded length, 16 * n
};

struct Block {
  uint32_t id, start, end;
};

struct KmerLoc {
  uint32_t tag;  // bits 0-15 entry, 16-23 seed slot, bit 24 far side of a site
  uint32_t pos;  // seed start in the entry's own coordinates
};

constexpr uint32_t FAR_SIDE = 0x1000000;
constexpr int MAX_SEEDS_PER_SITE = 50;

class RefSeq {
 public:
  int num_seq = 0;
  uint64_t total_size = 0;
  std::vector<OneBfa> bfa;
  uint32_t index_size = 0;
  // Seed table in one array: bucket b holds loc[start[b] .. start[b+1]).
  std::vector<uint32_t> index_start;
  std::vector<KmerLoc> index_loc;
  std::vector<RefTitle> title;
  uint32_t num_bfa = 0;
  std::string seq_name;
  std::string seq_text;
  uint32_t seq_len = 0;
  std::vector<Block> blocks;
  std::vector<std::vector<std::vector<uint32_t>>> site_seeds;  // [slot][entry][k]
  std::vector<std::vector<uint32_t>> frag_starts;              // per sequence
  uint32_t num_sites = 0;

  // Loads every record. Returns false (message printed) when the reference
  // holds more sequences than entry indexes can address.
  bool Run_ConvertBinseq(std::istream& in);
  // Next record with sequence letters; records without any are skipped with
  // a warning. Returns the length, 0 at the end of the input.
  uint32_t LoadNextSeq(std::istream& in);
  void BinSeq(OneBfa& out);
  void cBinSeq(OneBfa& out);
  void UnmaskRegion();
  void find_CCGG();
  void CreateIndex();
  void ReleaseIndex();
  // The digestion fragment holding [pos, pos+len) of sequence e/2:
  // (1-based start, length).
  std::pair<uint32_t, uint32_t> CCGG_seglen(uint32_t e, uint32_t pos, uint32_t len) const;

  uint32_t BucketSize(uint32_t b) const { return index_start[b + 1] - index_start[b]; }
  const KmerLoc* Bucket(uint32_t b) const { return index_loc.data() + index_start[b]; }

 private:
  std::string pending_header;  // header line met at the end of the last record
  bool has_pending_header = false;
  uint32_t SeedAt(const OneBfa& strand, uint32_t a) const;
};

extern RefSeq ref;

// The seed of seed_size bases starting at position a of a packed strand.
uint32_t extract_seed(const uint32_t* s, uint32_t a);

}  // namespace quarnel

// Run settings of quarnel and the lookup tables derived from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {

constexpr int MAXSNPS = 20;             // highest mismatch allowance; levels 0..MAXSNPS
constexpr int MAXHITS = 1000;           // highest max_num_hits
constexpr int MAX_ADAPTERS = 10;        // adapter slots
constexpr int MAX_REF_SEQS = 32768;     // entry indexes (two per sequence) fit 16 bits
constexpr int MIN_SEED = 2;             // at most 50 seeds a site: 80 / seed_size <= 50
constexpr int MAX_SEED = 16;            // a seed word is two 8-base halves
constexpr int MAX_PROCS = 1024;         // each worker holds an aligner of some 2 MiB
constexpr int MAX_QUAL_THRESHOLD = 40;  // -q: quality units above the zero character
constexpr int MAX_SITE_LETTERS = 19;    // expand_motif varies at most 19 letters of a half

extern const char* version;
extern const char chain_flag[3];

// 256-entry character tables indexed by the unsigned character code.
extern const uint8_t* alphabet;      // A0 C1 G2 T3, anything else 0
extern const uint8_t* reg_alphabet;  // 3 for ACGT (either case), else 0
extern const uint8_t* rev_alphabet;  // code of the complement, anything else 3
extern const char* rev_char;         // complement letter, case kept; else 'N'
extern const uint8_t* n_char;        // A0 C1 G2 T3, anything else 4
extern const uint8_t* nrev_char;     // complement code, anything else 4

class Param {
 public:
  Param();

  int num_procs = 1;
  int single_end = 1;
  int max_dbseq_size = 16777216;
  int append_dbseq_size = 16777216;
  int max_ns = 5;
  char zero_qual = '!';
  uint8_t qual_threshold = 2;
  uint8_t default_qual = 40;
  int min_insert = 28;
  int max_insert = 500;
  int seed_size = 12;
  uint32_t seed_bits = 0xffffff;
  int min_read_size = 12;
  int max_snp_num = 2;
  int max_num_hits = 1000;
  int report_repeat_hits = 1;
  std::string adapters[MAX_ADAPTERS];
  int n_adapter = 0;
  std::string useful_nt = "ACGTacgt";
  std::string nx_nt = "NXnx";
  std::vector<uint16_t> seed_code;  // 65536 entries
  int out_format = 0;               // 0 QLF, 1 SAM, 2 BAM
  int num_chr = 0;
  int seeds_per_site = 0;
  uint32_t read_start = 1;
  uint32_t read_end = 4294967295u;
  int out_ref = 0;
  // 1 where two characters count as a mismatch; 256 wide so any byte is a
  // valid index.
  uint8_t mismatch_table[256][256];
  std::string digest_site;
  int digest_pos = 1;
  std::vector<std::string> frag_start_ct;
  std::vector<std::string> frag_start_ga;
  std::vector<std::string> frag_end_ct;
  std::vector<std::string> frag_end_ga;

  void SetSeedSize(int s);
  // Returns false (after printing the message) for a site without '-'.
  bool TrySetDigestionSite(const char* site);
  // As above, but a site without '-' ends the program with status 1.
  void SetDigestionSite(const char* site);
  void BuildMismatchTable();

  // Bucket of a seed word (seed_size packed bases in the low bits).
  uint32_t SeedBucket(uint32_t word) const {
    return seed_code[word & 0xFFFF] + uint32_t(seed_code[word >> 16]) * 6561u;
  }
};

extern Param param;

void expand_motif(std::vector<std::string>& out, const std::string& motif, char from, char to);
void rc_seq(std::string& s);

}  // namespace quarnel

// peko_bw: maps single and paired bisulfite reads against the two converted
// BWT indexes that pekodex writes ("CT": C read as T, "GA": G read as A).
// One Anchor holds every run setting plus one loaded index with its lookup
// tables. The work is spread over these files: command line and loading
// (anchor.cpp), FM-index queries (fm_index.cpp), read encoding
// (read_encoding.cpp), bit-plane verification and backward-search steps
// (verification.cpp), hit evaluation and the first-bits mismatch search
// (hit_evaluation.cpp), the single-read and pair drivers (mapping.cpp) and
// the read loop with its result lines (read_loop.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace peko_bw {

// A fatal condition: the message goes to standard output (standard error
// when `to_stderr`), optionally preceded by the usage text, and the program
// ends with status 1.
class PekoFailure : public std::runtime_error {
 public:
  explicit PekoFailure(const std::string& message, bool show_usage = false, bool to_stderr = false)
      : std::runtime_error(message), show_usage(show_usage), to_stderr(to_stderr) {}
  bool show_usage;
  bool to_stderr;
};

// A read error, or a folder where a file is due: throws PekoFailure
// "ERROR: cannot read <name>: <reason>".
[[noreturn]] void read_failure(const std::string& name, int error);

constexpr uint32_t MAX_MISM = 1000000;

// The mapping result of one read (one mate of a pair).
struct Mates {
  uint16_t hits = 0;
  int64_t pos = 0;  // start in the concatenated genome, 0-based
  char strand = '+';
  uint32_t mism = MAX_MISM;
  bool hit_a_rich = false;
  void reset() { *this = Mates(); }
};

// Run counters printed at the end of a run.
struct Stat {
  uint64_t unique = 0;
  uint64_t ambiguous = 0;
  uint64_t unmapped = 0;
  uint64_t diff_chrom = 0;
  uint64_t wrong_insert = 0;
  uint64_t wrong_orientation = 0;
  uint64_t broken_unmapped = 0;
  uint64_t broken_ambiguous = 0;
  uint64_t both_unmapped = 0;
  uint64_t first_a_rich = 0;
};

// A result file whose every write, flush and close is checked; a failure
// throws PekoFailure naming the file.
class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  void open(const std::string& path);  // creates or truncates
  bool is_open() const { return file_ != nullptr; }
  void write_line(const std::string& line);  // appends "\n" and flushes
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// A read as the searches see it: bit planes (ta: C or T, cg: C or G, ns: N)
// and 2-bit code words, stored from the read's end (word 0 holds the last
// 64 bases of a plane, the last 32 bases of a code list).
struct PlaneView {
  const uint64_t* ta;
  const uint64_t* cg;
  const uint64_t* ns;
};

struct EncodedRead {
  std::vector<uint64_t> ta, cg, ns;  // '+' planes
  std::vector<uint64_t> codes;       // forward codes in the index's alphabet
  std::vector<uint64_t> rc_codes;    // reverse-complement codes
  int n_count = 0;
};

void usage();
// Throws PekoFailure, to standard error, when a write to standard output
// has failed.
void check_standard_output();
// The program: returns the exit status.
int run_peko_bw(int argc, char** argv);

// The low b bits of x in reverse order, right-aligned (1 <= b <= 64).
uint64_t Reverse(uint64_t x, int32_t b);
// `count` (<= 64) bits of a multi-word bit string that begins `shift` bits
// above the string's lowest bit (word 0 holds the lowest 64 bits); bits
// beyond the string read as 0.
uint64_t extract_bits(const std::vector<uint64_t>& words, uint64_t shift, uint64_t count);

class Anchor {
 public:
  // Fixed settings.
  static constexpr uint64_t word_bits = 64;
  static constexpr uint64_t block_log = 6;
  static constexpr uint64_t superblock_log = 12;
  static constexpr uint64_t byte_bits = 8;
  static constexpr uint64_t byte_mask = 255;
  static constexpr uint64_t word_bytes_log = 3;
  static constexpr uint64_t chunk_words = uint64_t{1} << 24;
  static constexpr uint64_t pop_bits = 24;
  static constexpr uint64_t pop_size = uint64_t{1} << 24;
  static constexpr int64_t min_read_len = 32;
  static constexpr uint64_t word_bases = 32;
  static constexpr uint64_t word_bases_log = 5;
  static constexpr uint64_t table_seed_len = 12;
  static constexpr uint64_t table_seed_mask = (uint64_t{1} << 24) - 1;
  static constexpr uint64_t max_verified_rows = 1000;

  // Parses the command line, opens the outputs (index 1) and loads one
  // converted index; throws PekoFailure on every error.
  Anchor(int argc, char** argv, uint16_t id);
  ~Anchor();
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  int parse_options(int argc, char** argv);
  void init_params(int64_t read_length);
  void space_release();

  // --- loading (anchor.cpp)
  void make_mask();
  void make_mask_opp();
  void input_info();
  void check_index();
  void read_pos_sqr();
  void read_pos_occ();
  void read_pos_index();
  void read_num_occ();
  void read_num_occ_sqr();
  void read_seeds();
  void read_genome(size_t file, std::vector<uint64_t>& dest);
  void read_bwt_genome();
  // The BWT range of the suffixes that begin with the 12-base key k; a
  // range that names rows outside the BWT throws (damaged seed table).
  void retreive_seed(uint64_t k, uint64_t& sp, uint64_t& ep) const {
    uint64_t entry;
    std::memcpy(&entry, seed_bytes + 8 * k, 8);
    if constexpr (std::endian::native == std::endian::little) entry = __builtin_bswap64(entry);
    sp = entry >> 32;
    ep = entry & 0xFFFFFFFFull;
    if (sp <= ep && (sp == 0 || ep > genome_len)) damaged_seed_table();
  }
  [[noreturn]] void damaged_seed_table() const;
  uint64_t nsb() const { return (ta_size + 63) / 64; }
  // The distance of two sampled text positions: the largest power of two
  // not above STEP.
  uint64_t step_span() const { return uint64_t{1} << (std::bit_width(STEP) - 1); }

  // --- the files of the index belong together (index_check.cpp)
  // Each throws PekoFailure "<file> does not agree with <other>".
  [[noreturn]] void disagree(const std::string& file, const std::string& with) const;
  // The block and super-block counts against the rows of the BWT and the
  // sampled-row flags they count.
  void check_counts() const;
  // The sampled positions against the genome length and the step; notes
  // the N flags of the sampled positions in sampled_ns.
  void check_sampled_positions();
  // Walks through the BWT from sampled rows spread over it: every position
  // reached is sampled or not as the step says, with its position in
  // ".pos_ind"; the 12-mer read has its range in the seed table; and, when
  // `planes` (the index holding "ta.ta" and "cg.cg") is given, every code
  // read is that of the genome planes converted.
  void check_walks(const Anchor* planes) const;
  // The base counts of ".chr" against the genome planes of `planes`
  // converted, and the walks against those planes.
  void check_planes(const Anchor& planes) const;

  // --- FM-index queries (fm_index.cpp)
  uint64_t Occ(uint64_t c, const uint64_t* r) const;
  uint64_t occ(uint64_t c, uint64_t r) const { return Occ(c, &r); }
  // One backward-search step; false when the range becomes empty. Counts
  // that lead outside the BWT can only come from a damaged index.
  bool step(uint64_t c, uint64_t& sp, uint64_t& ep) const {
    sp = char_start[c] + occ(c, sp - 1);
    ep = char_start[c] + occ(c, ep) - 1;
    if (sp > genome_len + 1 || ep > genome_len) damaged_counts();
    return sp <= ep;
  }
  [[noreturn]] void damaged_counts() const;
  void exact_match(uint64_t pattern, uint64_t& sp, uint64_t& ep, int32_t n, int64_t& pos,
                   uint64_t& out_sp, uint64_t& out_ep) const;
  void exact_match_seed(uint64_t pattern, uint64_t& sp, uint64_t& ep, int32_t n,
                        int64_t& pos) const;
  void lf_map(uint64_t& r) const;
  uint64_t get_bwt_char(const uint64_t* r) const;
  uint64_t get_bwt_lmer(uint64_t w, uint64_t b, uint64_t c) const;
  uint64_t pos_Occ(const uint64_t& r) const;
  uint64_t get_pos_lmer(const uint64_t& w, uint64_t b) const;
  uint64_t get_marked_char(const uint64_t* r) const;
  uint64_t get_ns_lmer(uint64_t r) const;
  // Text position of row r minus d (negative when d reaches before the
  // genome's start).
  int64_t find_gen_pos(uint64_t r, int64_t d) const;
  uint64_t count_word(uint64_t x, uint64_t c) const {
    return base_count[x & 0xFFFF][c] + base_count[(x >> 16) & 0xFFFF][c] +
           base_count[(x >> 32) & 0xFFFF][c] + base_count[x >> 48][c];
  }

  // --- read encoding (read_encoding.cpp)
  int convert_lmer_ta_cg(const std::string& read, EncodedRead& out, uint32_t L) const;
  void revcompl_lmer_ta_cg(const std::vector<uint64_t>& ta, const std::vector<uint64_t>& cg,
                           const std::vector<uint64_t>& ns, uint32_t L,
                           std::vector<uint64_t>& out_ta, std::vector<uint64_t>& out_cg,
                           std::vector<uint64_t>& out_ns) const;
  static void read_rev_complement(std::string& text, uint64_t L);

  // --- verification and backward-search steps (verification.cpp)
  // L bits of a genome plane starting at p, in the read-plane layout.
  void convert_gen_mer(const std::vector<uint64_t>& plane, std::vector<uint64_t>& out, int64_t p,
                       uint64_t L, const Anchor& index1) const;
  bool c_to_t_rule(bool strand) const { return strand != a_rich; }
  // Adds the cg-plane mismatches of the rule in force to mask and returns
  // the number of set bits; stops (exceeded) once the count passes
  // non_bs_mism.
  int cg_match(uint64_t L, int64_t p, PlaneView read, std::vector<uint64_t>& mask, bool strand,
               bool& exceeded, const Anchor& index1) const;
  // Adds the ta-plane differences and the read's N bits to mask; count
  // receives its set bits.
  void ta_match(uint64_t L, int64_t p, PlaneView read, std::vector<uint64_t>& mask, uint64_t& count,
                const Anchor& index1) const;
  // Both comparisons; false when the candidate is rejected.
  bool verify(uint64_t L, int64_t p, PlaneView read, bool strand, uint64_t& count,
              const Anchor& index1) const;
  void align_linear(uint64_t codes, uint64_t& sp, uint64_t& ep, int64_t L, int64_t& rem) const;
  void align_linear(std::vector<uint64_t> codes, uint64_t& sp, uint64_t& ep, int64_t L,
                    int64_t& rem, uint64_t start_bits) const;
  void align_linear_seed(std::vector<uint64_t> codes, uint64_t& sp, uint64_t& ep, int64_t L,
                         int64_t& rem, uint64_t start_bits) const;
  void fill_ta_rest(std::vector<uint64_t>& codes, std::vector<int64_t>& counts, size_t& next,
                    int64_t& window_count, uint64_t& window, size_t words) const;
  // The substitution variants of base k (0: the last base) of a two-word
  // code string; returns their number (0 or 2).
  int get_all_backtrace(const std::array<uint64_t, 2>& codes,
                        std::array<std::array<uint64_t, 2>, 2>& variants, uint64_t k,
                        bool strand) const;

  // --- hit evaluation (hit_evaluation.cpp)
  void update_singles(Mates& mates, char strand, int64_t pos, uint32_t mism, bool& stop,
                      bool stop_at_one) const;
  // True when a read of L bases starting at p lies inside one reference.
  bool inside_reference(int64_t p, uint64_t L) const;
  void map_pos(uint64_t sp, uint64_t ep, PlaneView read, uint64_t L, bool strand, bool& stop,
               int64_t rem, Mates& mates, bool stop_at_one, const Anchor& index1) const;
  void map_pos_mism(const std::vector<uint64_t>& codes, PlaneView read, uint64_t L,
                    size_t plane_words, bool strand, bool& stop, Mates& mates, bool stop_at_one,
                    const Anchor& index1) const;
  // Reference index of a genome position and the position in it.
  size_t reference_of(int64_t pos) const;

  // settings
  uint16_t index_id = 0;
  std::string output_file;
  std::string reads_file;
  std::string reads_file2;
  std::string index_dir;
  std::string paired = "0";
  int64_t min_insert = 100;
  int64_t max_insert = 300;
  int32_t non_bs_mism = 0;
  int32_t first_bits_mism = 0;
  int32_t allow_c_to_t = 0;
  bool a_rich = false;
  bool four_strands = false;
  uint64_t max_seeds = 10;
  int32_t long_interval = 64;
  int32_t long_interval_log = 5;
  uint64_t seed_interval = 32;
  uint64_t seed_interval_log = 4;
  uint64_t first_bits_len = 32;
  ResultFile out_results;
  ResultFile out_single_mates;
  // Opens the result files; called once the index is loaded and the reads
  // files are open, so that a refused run leaves earlier results untouched.
  void open_results();

  // index
  uint64_t genome_len = 0;
  uint64_t ta_size = 0;
  uint64_t full_binary_total = 0;
  uint64_t bwt_words = 0;
  uint32_t num_chrom = 0;
  uint64_t primary_row = 0;
  uint64_t primary_block = 0;
  uint64_t STEP = 0;
  uint32_t num_marked = 0;
  std::array<uint64_t, 4> base_totals{};
  std::array<uint64_t, 5> char_start{};
  std::map<uint32_t, std::string> chrom_names;
  std::vector<std::string> chrom_files;
  std::vector<uint64_t> chrom_sizes;
  std::vector<uint64_t> chrom_starts;
  std::vector<uint64_t> bwt_genome;
  std::array<std::vector<uint16_t>, 4> num_occ;
  std::vector<std::array<uint32_t, 4>> num_occ_sqr;
  std::vector<uint64_t> ns_genome;
  std::vector<uint64_t> bwt_marked;
  std::vector<uint32_t> pos_indices;
  std::vector<uint16_t> pos_num_occ;
  std::vector<uint32_t> pos_num_sqr;
  // The seed table is used in place: the ".seeds" file is mapped into
  // memory read-only and its big-endian entries decoded on lookup.
  const unsigned char* seed_bytes = nullptr;
  size_t seed_map_size = 0;
  std::vector<uint64_t> ta_genome;
  std::vector<uint64_t> cg_genome;
  // The N flag of each sampled position, by position / step_span(): both
  // conversions flag a position alike (check_index_pair).
  std::vector<bool> sampled_ns;

  // lookup tables
  std::array<uint64_t, 65> mask{};
  std::array<uint64_t, 64> one_bit{};
  std::array<uint64_t, 64> one_bit_off{};
  std::vector<std::array<uint16_t, 4>> base_count;

  // index files, in the order in which they are opened
  enum FileId {
    kBwt,
    kNo,
    kNosqr,
    kTa,
    kCg,
    kNs,
    kPosInd,
    kPosNumSqr,
    kPosNumOcc,
    kChr,
    kBwtMarked,
    kSeeds,
    kFileCount
  };
  std::array<std::string, kFileCount> file_names;
  std::array<std::FILE*, kFileCount> files{};
  std::array<uint64_t, kFileCount> file_sizes{};
};

// The two indexes of the directory come from one genome: the same
// references, base counts that fit the genome planes and as many rows
// flagged for N (index_check.cpp).
void check_index_pair(const Anchor& index1, const Anchor& index2);

// Read loop, result lines and counters (read_loop.cpp).
void map_reads(Anchor& index1, Anchor& index2);
void print_singles(const Anchor& index1, ResultFile& out, uint64_t id, const std::string& read,
                   uint64_t first_number, uint64_t second_number, const Mates& mates, uint64_t L);

// Drivers (mapping.cpp).
void pair_reads_singles(const std::string& read, int64_t L, Mates& mates, Anchor& index1,
                        Anchor& index2);
void pair_reads(uint64_t id, const std::string& read1, Stat& stat, int64_t L1, uint64_t first1,
                uint64_t second1, const std::string& read2, int64_t L2, uint64_t first2,
                uint64_t second2, Anchor& index1, Anchor& index2);
// Classifies a pair, counts it and writes its pair line or the lines of
// its unique mates.
void print_pairs(Anchor& index1, uint64_t id, const std::string& read1, int64_t L1, uint64_t first1,
                 uint64_t second1, const Mates& mates1, const std::string& read2, int64_t L2,
                 uint64_t first2, uint64_t second2, const Mates& mates2, Stat& stat);

}  // namespace peko_bw

#include "vorn/index/pst_tables.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <bit>
#include <cstdio>
#include <new>
#include <vector>

#include "vorn/common/input_files.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/worker_threads.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

namespace {

constexpr const char* kPstFileKind = "PST file";

constexpr int kMaxWordBits = 2 * kPstLongestWordLength;

// Helper tables of the pair score, built once.
struct PairScoreTables {
  // Even bits of a 14-bit value gathered into 7 consecutive bits.
  std::array<uint8_t, 1u << kMaxWordBits> gather_even{};
  // best[L][a][b]: the largest popcount(a below t) + popcount(b from t on)
  // over the break points t = 0 .. L - 1, for L-bit match masks a and b.
  std::vector<uint8_t> best[kPstLongestWordLength + 1];
};

const PairScoreTables& pair_score_tables() {
  static const PairScoreTables tables = [] {
    PairScoreTables t;
    for (uint32_t x = 0; x < t.gather_even.size(); ++x) {
      uint8_t gathered = 0;
      for (int p = 0; p < kPstLongestWordLength; ++p)
        gathered |= static_cast<uint8_t>(((x >> (2 * p)) & 1u) << p);
      t.gather_even[x] = gathered;
    }
    for (int length = 1; length <= kPstLongestWordLength; ++length) {
      const uint32_t masks = 1u << length;
      t.best[length].assign(masks * masks, 0);
      for (uint32_t a = 0; a < masks; ++a) {
        for (uint32_t b = 0; b < masks; ++b) {
          int best = 0;
          for (int cut = 0; cut < length; ++cut) {
            const uint32_t low = (1u << cut) - 1;
            best = std::max(best, std::popcount(a & low) + std::popcount(b & ~low & (masks - 1)));
          }
          t.best[length][a * masks + b] = static_cast<uint8_t>(best);
        }
      }
    }
    return t;
  }();
  return tables;
}

// Bit p set where base p of the two words is equal (over `length` bases).
inline uint32_t match_mask(const PairScoreTables& t, uint32_t a, uint32_t b, int length) {
  const uint32_t x = a ^ b;
  const uint32_t differs = (x | (x >> 1)) & 0x1555u;
  return t.gather_even[~differs & 0x1555u] & ((1u << length) - 1);
}

uint32_t table_size(int word_length) {
  return static_cast<uint32_t>(times_power_of_four(4, 2 * word_length));
}

// The pair score compares bases only for equality, so renaming the four
// bases the same way in both words keeps it: score(u, v) = score(r(u), r(v))
// for each of the 24 renamings r. Every word v has one renaming that gives
// its bases the names 0, 1, 2, ... in order of first appearance (base 0 of
// the word first, the unused names after them in increasing order); the
// words that renaming keeps as they are are the canonical words (715 of the
// 16,384 words of 7 bases). The build scores the rows (v fixed, u running)
// of the canonical words once; every other row is its canonical row read
// through the renaming, row_v[u] = row_c[r(u)], which costs a few table
// lookups an entry instead of the thirteen shifted comparisons.
struct CanonicalRows {
  int word_length = 0;
  uint32_t words = 0;                     // 4^L
  std::vector<uint32_t> canonical_words;  // in increasing order
  std::vector<uint32_t> row_of_word;      // per word v: its canonical row
  std::vector<uint8_t> renaming_of_word;  // per word v: the renaming that makes it canonical
  // Per renaming: the renamed value of every byte of four bases.
  std::vector<std::array<uint8_t, 256>> renamed_bytes;
  std::vector<uint8_t> rows;  // canonical rows, `words` entries each
};

// Names of the bases of v in order of first appearance; returns the
// renaming as four 2-bit names packed into a byte (name of base b at 2b).
uint8_t first_appearance_renaming(uint32_t v, int word_length) {
  int name[4] = {-1, -1, -1, -1};
  int next = 0;
  for (int p = 0; p < word_length; ++p) {
    const uint32_t base = (v >> (2 * p)) & 3u;
    if (name[base] < 0) name[base] = next++;
  }
  for (int& n : name)
    if (n < 0) n = next++;
  return static_cast<uint8_t>(name[0] | name[1] << 2 | name[2] << 4 | name[3] << 6);
}

uint32_t rename_word(const CanonicalRows& rows, uint32_t renaming_index, uint32_t word) {
  const std::array<uint8_t, 256>& bytes = rows.renamed_bytes[renaming_index];
  uint32_t renamed = 0;
  for (int shift = 0; shift < 2 * rows.word_length; shift += 8)
    renamed |= uint32_t{bytes[(word >> shift) & 255u]} << shift;
  return renamed & (rows.words - 1);
}

// The renamings, the canonical word of every word and the scored canonical
// rows of one word length; the rows are scored by `cores` threads, each on
// its own rows.
void prepare_canonical_rows(CanonicalRows& rows, int word_length, int cores) {
  rows = CanonicalRows{};
  rows.word_length = word_length;
  rows.words = uint32_t{1} << (2 * word_length);
  std::vector<uint8_t> renamings;  // the packed renamings met so far
  std::vector<int> renaming_index(256, -1);
  rows.row_of_word.assign(rows.words, 0);
  rows.renaming_of_word.assign(rows.words, 0);
  std::vector<uint32_t> canonical_of_word(rows.words);
  for (uint32_t v = 0; v < rows.words; ++v) {
    const uint8_t packed = first_appearance_renaming(v, word_length);
    if (renaming_index[packed] < 0) {
      renaming_index[packed] = static_cast<int>(renamings.size());
      renamings.push_back(packed);
      std::array<uint8_t, 256> bytes{};
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t renamed = 0;
        for (int p = 0; p < 4; ++p)
          renamed |= ((packed >> (2 * ((b >> (2 * p)) & 3u))) & 3u) << (2 * p);
        bytes[b] = static_cast<uint8_t>(renamed);
      }
      rows.renamed_bytes.push_back(bytes);
    }
    rows.renaming_of_word[v] = static_cast<uint8_t>(renaming_index[packed]);
    canonical_of_word[v] = rename_word(rows, rows.renaming_of_word[v], v);
    if (canonical_of_word[v] == v) rows.canonical_words.push_back(v);
  }
  // Canonical words are increasing, so a binary search finds each one's row.
  for (uint32_t v = 0; v < rows.words; ++v)
    rows.row_of_word[v] =
        static_cast<uint32_t>(std::lower_bound(rows.canonical_words.begin(),
                                               rows.canonical_words.end(), canonical_of_word[v]) -
                              rows.canonical_words.begin());
  const size_t count = rows.canonical_words.size();
  rows.rows.resize(count * rows.words);
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(cores), count));
  run_fork_join(threads, [&rows, count, threads, word_length](int t) {
    for (size_t r = count * static_cast<size_t>(t) / static_cast<size_t>(threads);
         r < count * static_cast<size_t>(t + 1) / static_cast<size_t>(threads); ++r) {
      uint8_t* row = rows.rows.data() + r * rows.words;
      const uint32_t high = rows.canonical_words[r] << (2 * word_length);
      for (uint32_t u = 0; u < rows.words; ++u) row[u] = pst_pair_score(high | u, word_length);
    }
  });
}

// Entries [first, end) of the table through the canonical rows.
void fill_range_from_rows(const CanonicalRows& rows, uint8_t* table, uint32_t first, uint32_t end) {
  const int bits = 2 * rows.word_length;
  for (uint32_t i = first; i < end;) {
    const uint32_t v = i >> bits;
    const uint32_t row_end = std::min<uint64_t>(end, (uint64_t{v} + 1) << bits);
    const uint8_t* row = rows.rows.data() + size_t{rows.row_of_word[v]} * rows.words;
    const uint32_t renaming = rows.renaming_of_word[v];
    const std::array<uint8_t, 256>& bytes = rows.renamed_bytes[renaming];
    // u runs through blocks of 256 words that share their bases from 4 on.
    for (uint32_t u = i & (rows.words - 1); i < row_end;) {
      const uint32_t block_end = std::min<uint32_t>(row_end - i, 256 - (u & 255u));
      const uint32_t high = rename_word(rows, renaming, u & ~255u) & ~255u;
      uint8_t* out = table + i;
      // (Words of fewer than 4 bases: the renamed padding bases are masked off.)
      const uint32_t mask = rows.words - 1;
      for (uint32_t k = 0; k < block_end; ++k) out[k] = row[(high | bytes[(u + k) & 255u]) & mask];
      i += block_end;
      u += block_end;
    }
  }
}

// The table's entries are left as they are: every builder writes each of them.
// The spare bytes after them are zero.
IndexArray<uint8_t>& allocate_table(PstTables& pst_tables, int word_length, uint32_t size,
                                    const char* failure) {
  IndexArray<uint8_t>& table = pst_tables.tables[word_length];
  try {
    IndexArray<uint8_t>().swap(table);
    table.resize(size + kPstSpareBytes);
  } catch (const std::bad_alloc&) {
    raise_failure("%s", failure);
  }
  std::fill(table.begin() + size, table.end(), 0);
  pst_tables.table_sizes[word_length] = size;
  return table;
}

}  // namespace

uint64_t times_power_of_four(uint64_t a, int n) {
  for (int i = 1; i < n; ++i) a *= 4;
  return a;
}

uint8_t pst_pair_score(uint32_t index, int word_length) {
  const PairScoreTables& t = pair_score_tables();
  const int bits = 2 * word_length;
  const uint32_t u = index & ((1u << bits) - 1);
  const uint32_t v = index >> bits;
  const uint32_t same = match_mask(t, u, v, word_length);
  const uint32_t masks = 1u << word_length;
  const std::vector<uint8_t>& best = t.best[word_length];
  int score = std::popcount(same);
  for (int shift = 1; shift < word_length; ++shift) {
    const uint32_t kept = (1u << (word_length - shift)) - 1;  // positions p with p + shift < L
    const uint32_t u_ahead = match_mask(t, u >> (2 * shift), v, word_length) & kept;
    const uint32_t v_ahead = match_mask(t, u, v >> (2 * shift), word_length) & kept;
    score = std::max<int>(score, best[same * masks + u_ahead]);
    score = std::max<int>(score, best[same * masks + v_ahead]);
  }
  return static_cast<uint8_t>(score);
}

uint8_t pst_dinucleotide_score(uint32_t index, int word_length) {
  const int bits = 2 * word_length;
  const uint32_t u = index & ((1u << bits) - 1);
  const uint32_t v = index >> bits;
  int u_counts[16] = {};
  int v_counts[16] = {};
  for (int p = 0; p + 1 < word_length; ++p) {
    ++u_counts[(u >> (2 * p)) & 15];
    ++v_counts[(v >> (2 * p)) & 15];
  }
  int score = 0;
  for (int d = 0; d < 16; ++d)
    if (u_counts[d] > 0 && v_counts[d] > 0) score += u_counts[d] + v_counts[d];
  return static_cast<uint8_t>(score);
}

void fill_pst_range(PstTables& pst_tables, const PstRange& range) {
  uint8_t* table = pst_tables.tables[range.word_length].data();
  for (uint32_t i = range.first; i < range.end; ++i)
    table[i] = pst_pair_score(i, static_cast<int>(range.word_length));
}

void build_pst_table(PstTables& pst_tables, int word_length) {
  const uint32_t size = table_size(word_length);
  allocate_table(pst_tables, word_length, size,
                 "RAM problems ... try to check the kernel buffers\n");
  fill_pst_range(pst_tables, PstRange{static_cast<uint32_t>(word_length), 0, size});
}

std::vector<PstRange> pst_worker_ranges(int word_length, int cores) {
  const uint32_t size = table_size(word_length);
  const uint32_t step = std::max<uint32_t>(1, size / static_cast<uint32_t>(cores));
  std::vector<PstRange> ranges;
  for (int k = 0; k < cores; ++k) {
    const uint64_t first = static_cast<uint64_t>(k) * step;
    if (first >= size) break;
    ranges.push_back(PstRange{
        static_cast<uint32_t>(word_length), static_cast<uint32_t>(first),
        k == cores - 1 ? size : static_cast<uint32_t>(std::min<uint64_t>(first + step, size))});
  }
  return ranges;
}

void build_pst_tables(const IndexContext& context, int shortest, int longest) {
  PstTables& pst_tables = context.pst_tables;
  shortest = std::max(shortest, 1);
  longest = std::min(longest, kPstLongestWordLength);
  const int cores = std::clamp(context.run_settings.cpu, 1, kPstMaxThreads);
  // The canonical rows of the table being built, shared read-only by the
  // workers of one word length.
  CanonicalRows building_rows;
  pair_score_tables();  // built once, before the threads share it
  log_printf("PST processing ( %d cores used )\n", cores);
  for (int length = shortest; length <= longest; ++length) {
    const uint32_t size = table_size(length);
    allocate_table(pst_tables, length, size, "RAM problems ... try to check the kernel buffers\n");
    log_printf("PST %d DIM: %d ...\n", length, static_cast<int>(size));
    const std::vector<PstRange> pst_ranges = pst_worker_ranges(length, cores);
    prepare_canonical_rows(building_rows, length, cores);
    uint8_t* table = pst_tables.tables[length].data();
    run_fork_join(static_cast<int>(pst_ranges.size()), [&](int slot) {
      const PstRange& range = pst_ranges[slot];
      fill_range_from_rows(building_rows, table, range.first, range.end);
    });
  }
  pst_tables.longest_length = static_cast<uint32_t>(longest);
  pst_tables.shortest_length = static_cast<uint32_t>(shortest);
}

int pst_word_length_of_size(uint64_t size) {
  for (int length = 2; length <= kPstLongestWordLength; ++length)
    if (size == times_power_of_four(4, 2 * length)) return length;
  return -1;
}

void load_pst(const IndexContext& context) {
  const RunSettings& settings = context.run_settings;
  PstTables& pst_tables = context.pst_tables;
  if (!settings.pst_from_file) {
    const int length = static_cast<int>(pst_tables.longest_length);
    if (length == 0) return;
    if (length > kPstLongestWordLength)
      raise_failure("PST word length %d is not supported (at most %d)\n", length,
                    kPstLongestWordLength);
    const uint32_t size = table_size(length);
    IndexArray<uint8_t>& table = allocate_table(
        pst_tables, length, size, "RAM problems ... try to check the kernel buffers\n");
    for (uint32_t i = 0; i < size; ++i) table[i] = pst_dinucleotide_score(i, length);
    return;
  }
  refuse_directory_input(kPstFileKind, settings.pst_path);
  std::FILE* file = std::fopen(settings.pst_path.c_str(), "rb");
  if (file == nullptr) raise_failure("PST file  not found\n");
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::rewind(file);
  const int length = size < 0 ? -1 : pst_word_length_of_size(static_cast<uint64_t>(size));
  if (length < 0) {
    std::fclose(file);
    raise_failure(
        "PST file %s: its size (%ld bytes) is not 4^(2L) bytes for a word length L from 2 to 7\n",
        settings.pst_path.c_str(), size);
  }
  IndexArray<uint8_t>& table = pst_tables.tables[length];
  try {
    IndexArray<uint8_t>().swap(table);
    table.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    raise_failure("RAM problems ... please try to check the kernel buffers\n");
  }
  const size_t read = std::fread(table.data(), 1, table.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) raise_read_failure(kPstFileKind, settings.pst_path, error);
  if (read != table.size()) raise_failure("PST file %s: read error\n", settings.pst_path.c_str());
  pst_tables.table_sizes[length] = static_cast<uint32_t>(size);
  pst_tables.longest_length = static_cast<uint32_t>(length);
  pst_tables.shortest_length = static_cast<uint32_t>(length);
}

}  // namespace vorn

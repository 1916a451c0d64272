// The PSTs: precomputed score tables for pairs of short words.
//
// For a word length L (2 to 7) a PST holds one byte for every ordered pair
// (u, v) of L-base words, 4^(2L) entries, so that the alignment workers can
// score a short stretch by one lookup. Entry i of a pair has 4L bits: base p
// of u is the two bits at 2p (u's first base lowest), base p of v the two
// bits at 2L + 2p; bases are A 0, C 1, G 2, T 3.
//
// The pair score is the largest number of matching positions over all ways
// to align the two words with one gap (shift s at break point t, either word
// shifted). The tables are built at start-up by up to 16 threads, each
// filling its own range of the table, or one table is read from a -pst file
// (raw bytes, entry i at byte i). They are read-only afterwards.
//
// A run's `pst_tables` belong to its index (a server's are shared by its jobs).
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/index/reference.hpp"

namespace vorn {

struct IndexContext;

inline constexpr int kPstLongestWordLength = 7;
inline constexpr int kPstMaxThreads = 16;
// Spare bytes after each built table.
inline constexpr uint32_t kPstSpareBytes = 100;

struct PstTables {
  // Per word length: the table (4^(2L) entries plus spare bytes), empty where none exists.
  // The index arrays' storage: not cleared when sized (the build writes every entry) and
  // offered huge pages.
  IndexArray<uint8_t> tables[kPstLongestWordLength + 1];
  uint32_t table_sizes[kPstLongestWordLength + 1] = {};
  uint32_t longest_length = 0;   // the length the workers start from
  uint32_t shortest_length = 0;  // the workers go down to this length
};

// The argument of one PST worker: entries [first, end) of the table of one
// word length (the build keeps its workers' ranges).
struct PstRange {
  uint32_t word_length = 0;
  uint32_t first = 0;
  uint32_t end = 0;
};

// a x 4^(n - 1) for n >= 2, a for n < 2.
uint64_t times_power_of_four(uint64_t a, int n);

// The pair score and the dinucleotide score of entry `index` of the table
// of word length L.
uint8_t pst_pair_score(uint32_t index, int word_length);
uint8_t pst_dinucleotide_score(uint32_t index, int word_length);

// Fills entries [first, end) of the range's table with the pair score.
void fill_pst_range(PstTables& pst_tables, const PstRange& range);
// Builds the whole table of one word length in the calling thread.
void build_pst_table(PstTables& pst_tables, int word_length);

// The ranges of the build's workers for the table of one word length on
// `cores` threads: equal shares, the last one taking the rest.
std::vector<PstRange> pst_worker_ranges(int word_length, int cores);

// Builds the tables of every word length from shortest to longest with up
// to 16 threads (run_settings.cpu) and sets the two length fields.
void build_pst_tables(const IndexContext& context, int shortest, int longest);

// The word length of a PST file of `size` bytes: L when the size is
// 4^(2L) with L from 2 to 7, otherwise -1.
int pst_word_length_of_size(uint64_t size);

// With a -pst file: reads it into the table of its word length and sets both
// length fields to it. Without one: builds the dinucleotide table of
// longest_length when that is set, and otherwise does nothing. A file that
// is missing, of a wrong size or unreadable raises a RunFailure.
void load_pst(const IndexContext& context);

}  // namespace vorn

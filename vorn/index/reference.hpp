// The reference buffer: the whole reference genome in one character buffer,
// every sequence preceded by a separator of zero bytes, with a list of
// entries (name, start offset) that maps a buffer position back to its
// sequence; and the seed index built over it (seed_index.hpp).
//
// A FASTA reference is read one sequence per call. Bisulfite runs add a
// converted copy of every sequence (C to T on the forward copy, G to A on the
// reverse one); combination-seed runs mark the converted positions in lower
// case so the index build can enumerate their alternatives. Colour-space runs
// convert the loaded buffer to colour digits before the index is built.
//
// The process-wide instance is `reference_database`. Loading, conversion and
// release run in the main thread while no worker runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {

// The argument of one index worker: the positions [start, end) of its chunk.
struct IndexChunkRange {
  uint32_t thread_slot = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t top_key = 0;  // K - 1, the poly-T word
};

struct ReferenceDatabase {
  // The concatenated reference (colour digits after a colour conversion).
  // Its size is the buffer's capacity; the first total_length bytes are used.
  std::vector<uint8_t> sequence;
  // After a colour conversion with cs_out 1: the base text it replaced.
  std::vector<uint8_t> base_sequence;
  uint64_t total_length = 0;
  // Size of the buffer as main allocated it, restored when a chunk is released.
  uint64_t buffer_capacity = 0;
  std::vector<std::string> names;     // one per entry; separators have empty names
  std::vector<uint64_t> offsets;      // start offset of each entry
  std::vector<uint64_t> position_bucket;  // position lookup table (fill_position_buckets)
  int32_t sequence_entries = 0;       // entries made by the loader so far
  int64_t reader_lookahead = 0;       // last character read; -1 after end of file
  bool more_sequences_noted = false;  // "adding more sequences" written for this reference
  uint32_t offset_count = 0;          // offsets after loading (set by main)
  uint32_t bucket_count = 0;          // offsets when the lookup table was filled

  // Seed index (seed_index.hpp). Key k owns the key_counts[k] entries of
  // key_positions and key_flags that start at key_starts[k]; a position is
  // key_flags x 2^32 + key_positions, in increasing order per key.
  std::vector<uint32_t> key_counts;
  std::vector<uint64_t> key_starts;
  std::vector<uint32_t> key_positions;
  std::vector<uint8_t> key_flags;

  // Per thread slot: the chunk of an index worker and its result lists.
  std::vector<IndexChunkRange> chunk_ranges;
  std::vector<std::vector<uint32_t>> chunk_key_lists;
  std::vector<std::vector<uint64_t>> chunk_position_lists;
};

extern ReferenceDatabase reference_database;

// Bytes of zero before every sequence: query_size + gap_band + seed_weight.
uint64_t separator_length();

// What the pre-scan of a FASTA reference counts, with the loader's own
// record rule: every '>' starts a record whose header runs to the end of its
// line; bases are the other characters but blanks, tabs, CR and LF.
struct ReferenceScan {
  uint64_t sequences = 0;
  uint64_t bases = 0;
};
ReferenceScan scan_reference(std::FILE* file);

// Buffer size for a scanned reference: bases + (sequences + 4) separators,
// twice that in bisulfite runs.
uint64_t reference_buffer_size(const ReferenceScan& scan);

// Pre-scans the open reference file, allocates the zero-filled buffer for
// it, rewinds the file and starts the buffer after query_size zero bytes.
// Returns the buffer's size (the chunk capacity). A failed allocation is
// fatal ("RAM problems ... please checks kernel buffers.").
uint64_t prepare_reference_buffer(std::FILE* file);

// Allocates a zero-filled buffer of `size` bytes and forgets any loaded text.
// Returns false when the memory is not there.
bool allocate_reference_buffer(uint64_t size);

// Reads the next sequence of the file into the buffer; returns total_length
// afterwards, or 0 when no sequence is left (the file is then rewound).
// A sequence that does not fit the buffer stops the run with a message.
int64_t load_reference(std::FILE* file);
// The same for combination-seed runs (different marks on the bisulfite copies).
int64_t load_reference_combinations(std::FILE* file);

// After the last sequence: the closing sentinel offset (total_length + 1),
// one more separator and one more empty name. Sets offset_count to the
// number of offsets before the sentinel.
void append_closing_sentinel();

// Converts the loaded buffer to colour digits (colour j from bases j and
// j + 1); with cs_out 1 the base text is kept as base_sequence.
int reference_to_colour();
int reference_to_colour_combinations();

// Fills position_bucket from the offsets (the start of the entry search of a
// position) and sets bucket_count.
void fill_position_buckets();

// Bucket of a position: where the search over the offsets starts.
inline uint64_t position_bucket_of(uint64_t position) {
  const ReferenceDatabase& db = reference_database;
  if (db.total_length == 0 || db.bucket_count == 0) return 0;
  const uint64_t bucket = static_cast<uint64_t>(
      static_cast<double>(db.bucket_count) * static_cast<double>(position) / static_cast<double>(db.total_length));
  return bucket < db.position_bucket.size() ? db.position_bucket[bucket] : 0;
}

// Forgets the loaded chunk: names, offsets, lookup table; the buffer is
// zeroed (back at its full capacity) so the next chunk's separators are zero.
void release_reference_chunk();

}  // namespace vorn

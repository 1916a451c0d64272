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
// A run's `reference_database` belongs to its index (a server's is shared by
// its jobs). Loading, conversion and release run in the main thread while no
// worker runs.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

struct IndexContext;
struct RunSettings;

// The allocator of the seed index's large arrays: elements are left
// uninitialised by resize (the builder writes every one of them, from its
// worker threads, so that the pages are first touched in parallel), and
// arrays of 4 MiB and more are aligned to 2 MiB and offered huge pages,
// which spares the random accesses of the build most of their page-table
// misses.
template <class T>
struct IndexArrayAllocator {
  using value_type = T;
  IndexArrayAllocator() = default;
  template <class U>
  IndexArrayAllocator(const IndexArrayAllocator<U>&) noexcept {}
  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t n) noexcept;
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const IndexArrayAllocator<U>&) const noexcept {
    return true;
  }
};

void* allocate_index_array(std::size_t bytes);
void release_index_array(void* p, std::size_t bytes) noexcept;

template <class T>
T* IndexArrayAllocator<T>::allocate(std::size_t n) {
  return static_cast<T*>(allocate_index_array(n * sizeof(T)));
}
template <class T>
void IndexArrayAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
  release_index_array(p, n * sizeof(T));
}

template <class T>
using IndexArray = std::vector<T, IndexArrayAllocator<T>>;

// One index worker's slot: its chunk, the positions [start, end), and the
// lists it fills. Each record starts a cache line of its own, so that the
// workers growing their lists never write to a line that another worker's
// slot shares.
struct alignas(64) IndexChunkRange {
  uint32_t thread_slot = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t top_key = 0;  // K - 1, the poly-T word
  // The accepted words of the chunk and (fill workers only) the position of
  // each, grouped by key bucket (the top bits of the key): bucket b holds
  // entries chunk_bucket_starts[b] to chunk_bucket_starts[b + 1] - 1,
  // for one key in position order and, when sort_within_buckets and the
  // positions are wanted, ordered by the next bits of the key
  // (seed_index.cpp).
  // The long lists are index arrays: sized without clearing and offered
  // huge pages, as the workers write every entry they use.
  IndexArray<uint32_t> chunk_key_list;
  IndexArray<uint64_t> chunk_position_list;
  std::vector<uint64_t> chunk_bucket_starts;
  bool sort_within_buckets = true;
  // The words as the worker found them, before the grouping.
  IndexArray<uint32_t> found_keys;
  IndexArray<uint64_t> found_positions;
  bool out_of_memory = false;  // the lists could not grow: the build stops after the join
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
  std::vector<std::string> names;         // one per entry; separators have empty names
  std::vector<uint64_t> offsets;          // start offset of each entry
  std::vector<uint64_t> position_bucket;  // position lookup table (fill_position_buckets)
  int32_t sequence_entries = 0;           // entries made by the loader so far
  int64_t reader_lookahead = 0;           // last character read; -1 after end of file
  bool more_sequences_noted = false;      // "adding more sequences" written for this reference
  uint32_t offset_count = 0;              // offsets after loading (set by main)
  uint32_t bucket_count = 0;              // offsets when the lookup table was filled

  // Seed index (seed_index.hpp). Key k owns the key_counts[k] entries of
  // key_positions and key_flags that start at key_starts[k]; a position is
  // key_flags x 2^32 + key_positions, in increasing order per key.
  IndexArray<uint32_t> key_counts;
  IndexArray<uint64_t> key_starts;
  IndexArray<uint32_t> key_positions;
  IndexArray<uint8_t> key_flags;

  // Per thread slot: the chunk of an index worker and its result lists
  // (released at the end of each build).
  std::vector<IndexChunkRange> chunk_ranges;
};

// The reference file as the messages about it name it.
inline constexpr const char* kReferenceFileKind = "database fasta file";

// Bytes of zero before every sequence: query_size + gap_band + seed_weight.
uint64_t separator_length(const RunSettings& run_settings);

// What the pre-scan of a FASTA reference counts, with the loader's own
// record rule: every '>' starts a record whose header runs to the end of its
// line; bases are the other characters but blanks, tabs, CR and LF. A read
// error ends the scan with the stream's error flag set.
struct ReferenceScan {
  uint64_t sequences = 0;
  uint64_t bases = 0;
};
ReferenceScan scan_reference(std::FILE* file);

// Buffer size for a scanned reference: bases + (sequences + 4) separators,
// twice that in bisulfite runs.
uint64_t reference_buffer_size(const RunSettings& run_settings, const ReferenceScan& scan);

// Pre-scans the open reference file, allocates the zero-filled buffer for
// it, rewinds the file and starts the buffer after query_size zero bytes.
// Returns the buffer's size (the chunk capacity). A failed allocation
// raises a RunFailure ("RAM problems ... please checks kernel buffers."), and
// so does a read error of the file (run_settings.reference_path is the name
// the message gives).
uint64_t prepare_reference_buffer(const IndexContext& context, std::FILE* file);

// Allocates a zero-filled buffer of `size` bytes and forgets any loaded text.
// Returns false when the memory is not there.
bool allocate_reference_buffer(ReferenceDatabase& reference_database, uint64_t size);

// Reads the next sequence of the file into the buffer; returns total_length
// afterwards, or 0 when no sequence is left (the file is then rewound).
// A sequence that does not fit the buffer raises a RunFailure, and so does a
// read error: it never passes for the end of the file.
int64_t load_reference(const IndexContext& context, std::FILE* file);
// The same for combination-seed runs (different marks on the bisulfite copies).
int64_t load_reference_combinations(const IndexContext& context, std::FILE* file);

// After the last sequence: the closing sentinel offset (total_length + 1),
// one more separator and one more empty name. Sets offset_count to the
// number of offsets before the sentinel.
void append_closing_sentinel(const IndexContext& context);

// Converts the loaded buffer to colour digits (colour j from bases j and
// j + 1); with cs_out 1 the base text is kept as base_sequence.
int reference_to_colour(const IndexContext& context);
int reference_to_colour_combinations(const IndexContext& context);

// Fills position_bucket from the offsets (the start of the entry search of a
// position) and sets bucket_count.
void fill_position_buckets(ReferenceDatabase& reference_database);

// Bucket of a position: where the search over the offsets starts.
inline uint64_t position_bucket_of(const ReferenceDatabase& reference_database, uint64_t position) {
  const ReferenceDatabase& db = reference_database;
  if (db.total_length == 0 || db.bucket_count == 0) return 0;
  const uint64_t bucket =
      static_cast<uint64_t>(static_cast<double>(db.bucket_count) * static_cast<double>(position) /
                            static_cast<double>(db.total_length));
  return bucket < db.position_bucket.size() ? db.position_bucket[bucket] : 0;
}

// Forgets the loaded chunk: names, offsets, lookup table; the buffer is
// zeroed (back at its full capacity) so the next chunk's separators are zero.
void release_reference_chunk(ReferenceDatabase& reference_database);

}  // namespace vorn

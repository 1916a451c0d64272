// The database file: a reference and its seed index saved once (-D) and
// loaded by later runs (-R) in place of the FASTA file.
//
// Layout, every integer little-endian and unaligned, no header of its own:
//   u32 seed weight; i32 pattern length P; P pattern characters;
//   u32 entry count N; N entries (name, NUL, u64 offset), the closing
//   sentinel entry included; u64 text length T; T bytes of reference text
//   (the base text in colour-space runs); then, for keys 0 to 4^weight - 1,
//   u32 count n, n u32 positions (low 32 bits), n flag bytes (bits 32-39).
//
// The loader trusts nothing of the file: every field is checked against the
// file's size and against the fields before it, and a damaged or short file
// raises a RunFailure with a message naming the fault. A read error, or a
// folder given as the file, raises "error: can't read database file <path>
// (<reason>) !".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vorn/index/index_context.hpp"

namespace vorn {

// Builds the index of the loaded reference (10,000,000-position chunks, no
// restarts) and writes run_settings.database_path. The file is written under
// a temporary name beside it and renamed into place once complete
// (fileguard::ReplacementFile), so a database of that name keeps its bytes
// until then. A failed write raises a RunFailure; the temporary file goes.
// Returns 0.
int build_and_save_database(const IndexContext& context);

// What a database file fixes for the run that loads it: the seed pattern
// and weight its index was built with, and the size of the reference
// buffer it was loaded into (the chunk capacity). The settings are read
// only for the index layer: the caller stores these in them
// (store_database_settings).
struct DatabaseSettings {
  uint32_t seed_weight = 0;
  std::string seed_pattern;
  int64_t chunk_capacity = 0;
};

// Replaces the seed offsets, the seed word mask, the entries, the reference
// text and the index by the file's and returns the file's seed pattern and
// weight and the chunk capacity. A file that cannot be read or fails a check
// raises a RunFailure.
DatabaseSettings load_database(const IndexContext& context);

// load_database in two parts, so that a run checks its database before it
// opens any output. The constructor releases the current index, opens the
// file, writes "Loading database ....\n" to the log and reads the seed
// pattern and the entry list, refusing a file that cannot be read and
// settings that do not fit the file's separators; finish() reads the rest
// (writing the "@SQ" lines of a SAM run first) and returns what
// load_database returns.
class DatabaseLoad {
 public:
  explicit DatabaseLoad(const IndexContext& context);
  ~DatabaseLoad();
  DatabaseLoad(const DatabaseLoad&) = delete;
  DatabaseLoad& operator=(const DatabaseLoad&) = delete;
  DatabaseSettings finish();

 private:
  struct Header;
  IndexContext context_;
  std::unique_ptr<Header> header_;
};

// Stores what load_database returned in the run's settings.
void store_database_settings(const DatabaseSettings& loaded, RunSettings& run_settings);

// "Database Memory" figure in units of 2^20 bytes.
uint64_t database_memory_units(uint64_t text_length, uint64_t threads, uint64_t keys);

// Longest entry name the loader accepts.
inline constexpr std::size_t kDatabaseNameRoom = 10023;

}  // namespace vorn

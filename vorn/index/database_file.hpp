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
// raises a RunFailure with a message naming the fault.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Builds the index of the loaded reference (10,000,000-position chunks, no
// restarts) and writes run_settings.database_path. A failed write raises a
// RunFailure; the partial file, noted as created by this run, goes when the
// run ends. Returns 0.
int build_and_save_database();

// Replaces the seed pattern and weight, the seed offsets, the entries, the
// reference text and the index by the file's. Returns 0; a file that cannot
// be read or fails a check raises a RunFailure.
int load_database();

// "Database Memory" figure in units of 2^20 bytes.
uint64_t database_memory_units(uint64_t text_length, uint64_t threads, uint64_t keys);

// Longest entry name the loader accepts.
inline constexpr std::size_t kDatabaseNameRoom = 10023;

}  // namespace vorn

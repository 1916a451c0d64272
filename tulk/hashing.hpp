// Read-part hashing: at every sensitivity level the reads of the round that
// have no match yet are cut into level + 1 parts and each part is hashed
// into that part's table. The worker threads compute the keys of the reads
// they own and then each places the keys of its own range of slots, so one
// set of tables (two with G->A conversions) serves all the scan's workers.
#pragma once

#include <cstdint>
#include <vector>

#include "tulk/codes.hpp"

namespace tulk {

class ChromosomeStream;

// One part's table: the entries of slot k are entries[start[k] .. start[k + 1]).
// keys[j] is entry j's key before it was reduced to a slot, so that the scan
// passes over entries that only share the slot without touching them.
// occupied holds one bit per slot, set when the slot has entries: most
// window keys find an empty slot, and the bits answer that from a cache
// where the slot starts would have to come from memory.
struct HashTable {
  uint32_t slots = 0;
  std::vector<uint32_t> start;
  std::vector<HashEntry> entries;
  std::vector<uint32_t> keys;
  std::vector<uint64_t> occupied;

  bool isOccupied(uint32_t key) const { return (occupied[key >> 6] >> (key & 63)) & 1; }

  const HashEntry* begin(uint32_t key) const { return entries.data() + start[key]; }
  const HashEntry* end(uint32_t key) const { return entries.data() + start[key + 1]; }
};

struct HashTableSet {
  std::vector<HashTable> ct;  // C/T keys (the only ones outside bisulfite mode)
  std::vector<HashTable> ga;  // G/A keys, bisulfite mode with G->A allowed
};

extern HashTableSet gHashTables;
extern std::vector<uint32_t> gMaxHashes;  // slots per part of the current level

bool readActive(uint32_t read);

// The slot of a key: the key is mixed and scaled into [0, slots) by a
// multiplication, which costs less than a division in the scan.
inline uint32_t slotOf(uint32_t fullKey, uint32_t slots) {
  return static_cast<uint32_t>((static_cast<uint64_t>(fullKey * 0x9e3779b1u) * slots) >> 32);
}

// Key functions; results wrap in 32 bits and are reduced modulo slots.
// kFullKey as the slot count gives the key itself (as good as unreduced).
constexpr uint32_t kFullKey = 0xffffffffu;
uint32_t hashReadContiguous(uint8_t firstBase, const uint8_t* codes, uint32_t start, uint32_t count,
                            uint32_t slots);
uint32_t hashGenomeContiguous(const uint8_t* bases, const uint8_t* colors, uint32_t start,
                              uint32_t count, uint32_t slots);
uint32_t hashPerBaseBisulfite(uint8_t r, uint8_t t, uint8_t base, uint32_t j);
uint32_t hashReadBisulfite(uint8_t r, uint8_t t, uint8_t startBase, const uint8_t* codes,
                           uint32_t start, uint32_t count, uint32_t slots);
uint32_t hashGenomeBisulfite(uint8_t r, uint8_t t, const uint8_t* bases, uint32_t start,
                             uint32_t count, uint32_t slots);
uint32_t hashGenomeBisulfiteSimple(uint8_t r, uint8_t t, const uint8_t* bases, uint32_t start,
                                   uint32_t count, uint32_t slots);

void hash(uint32_t level, bool heterogeneous);
void createHashTables(uint32_t level, bool heterogeneous, bool ga);
void destroyHashArrays();

}  // namespace tulk

#include "tulk/hashing.hpp"

#include <algorithm>

#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/workers.hpp"

namespace tulk {

HashTableSet gHashTables;
std::vector<uint32_t> gMaxHashes;

bool readActive(uint32_t read) { return gBestMatchCounter[read] == 0; }

namespace {

// Symbols of positions start .. start + count - 1 (at most 16), two bits
// each from the lowest up; position 0 is the first base, position p > 0 the
// colour symbolAt(p).
template <typename SymbolAt>
uint32_t contiguousKey(uint8_t firstBase, uint32_t start, uint32_t count, uint32_t slots,
                       SymbolAt symbolAt) {
  uint32_t n = std::min<uint32_t>(count, gMaxHashCharacters);
  uint32_t key = 0;
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t p = start + j;
    if (p == 0)
      key = firstBase;
    else
      key += static_cast<uint32_t>(symbolAt(p)) << (2 * j);
  }
  return key % slots;
}

}  // namespace

uint32_t hashReadContiguous(uint8_t firstBase, const uint8_t* codes, uint32_t start, uint32_t count,
                            uint32_t slots) {
  return contiguousKey(firstBase, start, count, slots,
                       [codes](uint32_t p) { return codes[p + 1]; });
}

uint32_t hashGenomeContiguous(const uint8_t* bases, const uint8_t* colors, uint32_t start,
                              uint32_t count, uint32_t slots) {
  return contiguousKey(bases[0], start, count, slots,
                       [colors](uint32_t p) { return colors[p - 1]; });
}

uint32_t hashPerBaseBisulfite(uint8_t r, uint8_t t, uint8_t base, uint32_t j) {
  uint32_t cls = (base == r || base == t) ? 2u : base / 2u;
  return uniqueHashesBisulfite[j] * cls;
}

uint32_t hashReadBisulfite(uint8_t r, uint8_t t, uint8_t startBase, const uint8_t* codes,
                           uint32_t start, uint32_t count, uint32_t slots) {
  uint32_t n = std::min<uint32_t>(count, gMaxHashCharactersBisulfite);
  uint8_t base = colorSpaceTable[startBase][codes[1]];
  for (uint32_t p = 1; p <= start; ++p) base = colorSpaceTable[base][codes[p + 1]];
  uint32_t key = 0;
  for (uint32_t j = 0; j < n; ++j) {
    if (j > 0) base = colorSpaceTable[base][codes[start + j + 1]];
    key += hashPerBaseBisulfite(r, t, base, j);
  }
  return key % slots;
}

uint32_t hashGenomeBisulfite(uint8_t r, uint8_t t, const uint8_t* bases, uint32_t start,
                             uint32_t count, uint32_t slots) {
  uint32_t n = std::min<uint32_t>(count, gMaxHashCharactersBisulfite);
  uint32_t key = 0;
  for (uint32_t j = 0; j < n; ++j) key += hashPerBaseBisulfite(r, t, bases[start + j], j);
  return key % slots;
}

uint32_t hashGenomeBisulfiteSimple(uint8_t r, uint8_t t, const uint8_t* bases, uint32_t start,
                                   uint32_t count, uint32_t slots) {
  auto conv = [&](uint8_t b) { return b == r ? t : b; };
  uint32_t n = std::min<uint32_t>(count, gMaxHashCharacters);
  uint32_t key = 0;
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t p = start + j;
    if (p == 0)
      key = conv(bases[0]);
    else
      key += static_cast<uint32_t>(colorSpaceTable[conv(bases[p - 1])][conv(bases[p])]) << (2 * j);
  }
  return key % slots;
}

namespace {

// A key of a read part, before it is reduced to a slot.
struct KeyedRead {
  uint32_t fullKey;
  uint32_t read;
};

// Worker w's keys: for every part, the keys of the reads it owns, in the
// order of their slots (and, within a slot, of the reads). A placing worker
// finds the keys of its slot range in every owner's list by a binary
// search, so no worker holds a list per worker.
using KeyLists = std::vector<std::vector<KeyedRead>>;  // [part]

// The slot range placed by each worker: the parts of SplitterByParts over
// the slots.
struct SlotRanges {
  uint32_t base, extra;
  SlotRanges(uint32_t slots, uint32_t n) : base(slots / n), extra(slots % n) {}
  uint32_t begin(uint32_t w) const { return w < extra ? w * (base + 1) : w * base + extra; }
  uint32_t end(uint32_t w) const { return begin(w) + (w < extra ? base + 1 : base); }
};

// Computes the keys of every active read that worker w owns (read indices
// congruent to w modulo the worker count).
void hashOwnReads(unsigned w, unsigned workers, uint32_t level, bool heterogeneous, bool ga,
                  const std::vector<HashTable>& tables, KeyLists& lists) {
  const uint32_t L = gReadLength;
  SplitterByParts parts(level + 1, L);
  const uint8_t r = ga ? 2 : 1, t = ga ? 0 : 3;
  lists.assign(level + 1, std::vector<KeyedRead>());
  auto add = [&](uint32_t i, uint32_t fullKey, uint32_t read) {
    lists[i].push_back({fullKey, read});
  };
  for (uint32_t read = w; read < gRoundReads; read += workers) {
    if (w == 0 && read % 256 == 0)
      gProgressBar.setProgress(static_cast<double>(read) / gRoundReads);
    if (!readActive(read)) continue;
    const uint8_t* codes = readCodes(read);
    for (uint32_t i = 0; i <= level; ++i) {
      uint32_t start = static_cast<uint32_t>(parts.start(i)),
               size = static_cast<uint32_t>(parts.size(i));
      if (!heterogeneous) {
        add(i,
            hashReadContiguous(colorSpaceTable[codes[0]][codes[1]], codes, start, size, kFullKey),
            read);
      } else if (i == 0) {
        add(i, hashReadBisulfite(r, t, codes[0], codes, start, size, kFullKey), read);
      } else {
        for (uint8_t s = 0; s < 4; ++s)
          add(i, hashReadBisulfite(r, t, s, codes, start, size, kFullKey), read);
      }
    }
  }
  for (uint32_t i = 0; i <= level; ++i) {
    const uint32_t slots = tables[i].slots;
    std::stable_sort(lists[i].begin(), lists[i].end(),
                     [slots](const KeyedRead& a, const KeyedRead& b) {
                       return slotOf(a.fullKey, slots) < slotOf(b.fullKey, slots);
                     });
  }
}

// The keys of one owner's list whose slots lie in [lo, hi).
std::pair<const KeyedRead*, const KeyedRead*> keysInSlots(const std::vector<KeyedRead>& list,
                                                          uint32_t slots, uint32_t lo,
                                                          uint32_t hi) {
  auto below = [slots](uint32_t bound) {
    return [slots, bound](const KeyedRead& k) { return slotOf(k.fullKey, slots) < bound; };
  };
  const KeyedRead* first = list.data();
  const KeyedRead* begin = std::partition_point(first, first + list.size(), below(lo));
  return {begin, std::partition_point(begin, first + list.size(), below(hi))};
}

// Worker w places every key of its slot range into the tables: it counts
// the range's slots, lays them out after the entries of the slots before
// it, and fills them. Within a slot the entries follow the owning workers
// and, for each, the read order; the scan does not depend on that order.
void placeKeys(unsigned w, unsigned workers, std::vector<HashTable>& tables,
               const std::vector<KeyLists>& lists) {
  const uint32_t L = gReadLength;
  for (uint32_t i = 0; i < tables.size(); ++i) {
    HashTable& table = tables[i];
    const SlotRanges ranges(table.slots, workers);
    const uint32_t lo = ranges.begin(w), hi = ranges.end(w);
    // The owners' shares are looked up again for the second sweep rather
    // than kept, which would take a pair of pointers per worker.
    uint64_t at = 0;
    std::vector<uint32_t> cursor(hi - lo, 0);
    for (const KeyLists& owner : lists) {
      const auto [begin, end] = keysInSlots(owner[i], table.slots, lo, hi);
      at += static_cast<uint64_t>(begin - owner[i].data());
      for (const KeyedRead* k = begin; k != end; ++k)
        ++cursor[slotOf(k->fullKey, table.slots) - lo];
    }
    for (uint32_t slot = lo; slot < hi; ++slot) {
      const uint32_t count = cursor[slot - lo];
      table.start[slot] = static_cast<uint32_t>(at);
      cursor[slot - lo] = static_cast<uint32_t>(at);
      at += count;
    }
    for (const KeyLists& owner : lists) {
      const auto [begin, end] = keysInSlots(owner[i], table.slots, lo, hi);
      for (const KeyedRead* k = begin; k != end; ++k) {
        const uint32_t e = cursor[slotOf(k->fullKey, table.slots) - lo]++;
        table.keys[e] = k->fullKey;
        table.entries[e].readIndex = k->read;
        table.entries[e].sequence.encode(readCodes(k->read), static_cast<int>(L + 1));
      }
    }
  }
}

}  // namespace

void createHashTables(uint32_t level, bool heterogeneous, bool ga) {
  const unsigned workers = gParameters.threads;
  std::vector<HashTable>& tables = ga ? gHashTables.ga : gHashTables.ct;
  tables.assign(level + 1, HashTable());
  for (uint32_t i = 0; i <= level; ++i) tables[i].slots = gMaxHashes[i];
  const bool showGA = bisulfiteGAMode();
  gProgressBar.initialize(
      showGA ? (ga ? "         Preparing to hash (G/A) " : "         Preparing to hash (C/T) ")
             : "         Preparing to hash  ");
  std::vector<KeyLists> lists(workers);
  runWorkers(workers, [&](unsigned w) {
    hashOwnReads(w, workers, level, heterogeneous, ga, tables, lists[w]);
  });
  gProgressBar.destroy();
  gProgressBar.initialize(showGA ? (ga ? "         Hashing (G/A) " : "         Hashing (C/T) ")
                                 : "         Hashing  ");
  for (uint32_t i = 0; i <= level; ++i) {
    size_t total = 0;
    for (const KeyLists& l : lists) total += l[i].size();
    tables[i].start.resize(static_cast<size_t>(tables[i].slots) + 1);
    tables[i].start.back() = static_cast<uint32_t>(total);
    tables[i].entries.resize(total);
    tables[i].keys.resize(total);
  }
  runWorkers(workers, [&](unsigned w) { placeKeys(w, workers, tables, lists); });
  for (HashTable& t : tables) t.occupied.assign((static_cast<size_t>(t.slots) + 63) / 64, 0);
  runWorkers(workers, [&](unsigned w) {
    for (HashTable& t : tables) {
      SlotRanges words(static_cast<uint32_t>(t.occupied.size()), workers);
      for (uint32_t word = words.begin(w); word < words.end(w); ++word) {
        const uint32_t first = word * 64, last = std::min<uint32_t>(first + 64, t.slots);
        uint64_t bits = 0;
        for (uint32_t slot = first; slot < last; ++slot)
          if (t.start[slot] != t.start[slot + 1]) bits |= uint64_t(1) << (slot - first);
        t.occupied[word] = bits;
      }
    }
  });
  gProgressBar.destroy();
}

void destroyHashArrays() {
  std::vector<HashTable>().swap(gHashTables.ct);
  std::vector<HashTable>().swap(gHashTables.ga);
}

void hash(uint32_t level, bool heterogeneous) {
  // The workers hash the reads they own and together build one set of
  // tables (two with G->A conversions) that every scan worker reads.
  const unsigned sets = bisulfiteGAMode() ? 2 : 1;
  for (unsigned set = 0; set < sets; ++set) createHashTables(level, heterogeneous, set == 1);
}

}  // namespace tulk

#include "tulk/hashing.hpp"

#include <algorithm>

#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"

namespace tulk {

HashTableSet gHashTables;
std::vector<uint32_t> gMaxHashes;

bool readActive(uint32_t read) { return gBestMatchCounter[read] == 0; }

namespace {

// Symbols of positions start .. start + count - 1 (at most 16), two bits
// each from the lowest up; position 0 is the first base, position p > 0 the
// colour symbolAt(p).
template <typename SymbolAt>
uint32_t contiguousKey(uint8_t firstBase, uint32_t start, uint32_t count, uint32_t slots, SymbolAt symbolAt)
{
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

uint32_t hashReadContiguous(uint8_t firstBase, const uint8_t *codes, uint32_t start, uint32_t count,
                            uint32_t slots)
{
    return contiguousKey(firstBase, start, count, slots, [codes](uint32_t p) { return codes[p + 1]; });
}

uint32_t hashGenomeContiguous(const uint8_t *bases, const uint8_t *colors, uint32_t start, uint32_t count,
                              uint32_t slots)
{
    return contiguousKey(bases[0], start, count, slots, [colors](uint32_t p) { return colors[p - 1]; });
}

uint32_t hashPerBaseBisulfite(uint8_t r, uint8_t t, uint8_t base, uint32_t j)
{
    uint32_t cls = (base == r || base == t) ? 2u : base / 2u;
    return uniqueHashesBisulfite[j] * cls;
}

uint32_t hashReadBisulfite(uint8_t r, uint8_t t, uint8_t startBase, const uint8_t *codes, uint32_t start,
                           uint32_t count, uint32_t slots)
{
    uint32_t n = std::min<uint32_t>(count, gMaxHashCharactersBisulfite);
    uint8_t base = colorSpaceTable[startBase][codes[1]];
    for (uint32_t p = 1; p <= start; ++p)
        base = colorSpaceTable[base][codes[p + 1]];
    uint32_t key = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (j > 0)
            base = colorSpaceTable[base][codes[start + j + 1]];
        key += hashPerBaseBisulfite(r, t, base, j);
    }
    return key % slots;
}

uint32_t hashGenomeBisulfite(uint8_t r, uint8_t t, const uint8_t *bases, uint32_t start, uint32_t count,
                             uint32_t slots)
{
    uint32_t n = std::min<uint32_t>(count, gMaxHashCharactersBisulfite);
    uint32_t key = 0;
    for (uint32_t j = 0; j < n; ++j)
        key += hashPerBaseBisulfite(r, t, bases[start + j], j);
    return key % slots;
}

uint32_t hashGenomeBisulfiteSimple(uint8_t r, uint8_t t, const uint8_t *bases, uint32_t start,
                                   uint32_t count, uint32_t slots)
{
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

// Calls add(part, key) for every key of every active read.
template <typename Add>
void hashReads(uint32_t level, bool heterogeneous, bool ga, Add add)
{
    const uint32_t L = gReadLength;
    SplitterByParts parts(level + 1, L);
    const uint8_t r = ga ? 2 : 1, t = ga ? 0 : 3;
    for (uint32_t read = 0; read < gRoundReads; ++read) {
        if (read % 256 == 0)
            gProgressBar.setProgress(static_cast<double>(read) / gRoundReads);
        if (!readActive(read))
            continue;
        const uint8_t *codes = readCodes(read);
        for (uint32_t i = 0; i <= level; ++i) {
            uint32_t start = static_cast<uint32_t>(parts.start(i)), size = static_cast<uint32_t>(parts.size(i));
            const uint32_t slots = kFullKey;
            if (!heterogeneous) {
                add(i, hashReadContiguous(colorSpaceTable[codes[0]][codes[1]], codes, start, size, slots), read);
            } else if (i == 0) {
                add(i, hashReadBisulfite(r, t, codes[0], codes, start, size, slots), read);
            } else {
                for (uint8_t s = 0; s < 4; ++s)
                    add(i, hashReadBisulfite(r, t, s, codes, start, size, slots), read);
            }
        }
    }
}

}  // namespace

void createHashTables(uint32_t level, bool heterogeneous, bool ga)
{
    std::vector<HashTable> &tables = ga ? gHashTables.ga : gHashTables.ct;
    tables.assign(level + 1, HashTable());
    for (uint32_t i = 0; i <= level; ++i) {
        tables[i].slots = gMaxHashes[i];
        tables[i].start.assign(static_cast<size_t>(gMaxHashes[i]) + 2, 0);
    }
    const bool showGA = bisulfiteGAMode();
    gProgressBar.initialize(showGA ? (ga ? "         Preparing to hash (G/A) " : "         Preparing to hash (C/T) ")
                                       : "         Preparing to hash  ");
    hashReads(level, heterogeneous, ga, [&](uint32_t i, uint32_t fullKey, uint32_t) {
        ++tables[i].start[slotOf(fullKey, tables[i].slots) + 2];
    });
    // start[k + 2] held the count of slot k; after the sums start[k + 1] is
    // where slot k's entries begin and the fill pass moves it to the end.
    for (HashTable &t : tables) {
        for (size_t k = 2; k < t.start.size(); ++k)
            t.start[k] += t.start[k - 1];
        t.entries.resize(t.start.back());
        t.keys.resize(t.start.back());
    }
    gProgressBar.destroy();
    gProgressBar.initialize(showGA ? (ga ? "         Hashing (G/A) " : "         Hashing (C/T) ") : "         Hashing  ");
    const uint32_t L = gReadLength;
    hashReads(level, heterogeneous, ga, [&](uint32_t i, uint32_t fullKey, uint32_t read) {
        const uint32_t at = tables[i].start[slotOf(fullKey, tables[i].slots) + 1]++;
        tables[i].keys[at] = fullKey;
        HashEntry &e = tables[i].entries[at];
        e.readIndex = read;
        e.sequence.encode(readCodes(read), static_cast<int>(L + 1));
    });
    for (HashTable &t : tables)
        t.start.pop_back();
    gProgressBar.destroy();
}

void destroyHashArrays()
{
    std::vector<HashTable>().swap(gHashTables.ct);
    std::vector<HashTable>().swap(gHashTables.ga);
}

void hash(uint32_t level, bool heterogeneous)
{
    // One set of tables holds every active read; the scan's workers share it.
    const unsigned sets = bisulfiteGAMode() ? 2 : 1;
    for (unsigned set = 0; set < sets; ++set)
        createHashTables(level, heterogeneous, set == 1);
}

}  // namespace tulk

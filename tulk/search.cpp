#include "tulk/search.hpp"

#include <pthread.h>

#include <memory>

#include "tulk/console.hpp"
#include "tulk/hashing.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/reference.hpp"
#include "tulk/verify.hpp"
#include "tulk/workers.hpp"

namespace tulk {

uint64_t gnReadsFound = 0;
uint64_t gnReadsFoundAmb = 0;
std::vector<uint64_t> gTotalReadsFound;
std::vector<uint64_t> gTotalReadsFoundAmb;
uint64_t gRandomSeed = 0;
uint64_t gRoundFirstRead = 0;

namespace {

pthread_mutex_t nReadsFound_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t nReadsFoundAmb_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gCurrentTotalPositionsMin_mutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t gCurrentTotalPositionsMin = 0;
unsigned gCurrentTotalPositionsMinThread = 0;

struct Lock {
    pthread_mutex_t &m;
    explicit Lock(pthread_mutex_t &mutex) : m(mutex) { pthread_mutex_lock(&m); }
    ~Lock() { pthread_mutex_unlock(&m); }
};

void countAmbiguous(int errors, int delta)
{
    Lock lock(nReadsFoundAmb_mutex);
    gnReadsFoundAmb += static_cast<uint64_t>(delta);
    gTotalReadsFoundAmb[static_cast<size_t>(errors)] += static_cast<uint64_t>(delta);
}

uint64_t splitmix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The random draws of one read depend only on the run's seed, the read and
// how many matches it has seen, whatever worker owns it.
uint32_t randomDraw(uint32_t read, uint32_t counter, uint32_t which)
{
    uint64_t x = splitmix(gRandomSeed ^ splitmix((gRoundFirstRead + read) * 4 + which));
    return static_cast<uint32_t>(splitmix(x + counter) >> 33);
}

bool sameWindow(const Match &m, uint32_t file, uint32_t contig, uint32_t position, bool reverse)
{
    return m.position == position && m.contig == contig && m.file == file && m.reverse == reverse;
}

void searchPosition(const ChromosomeStream &stream, uint32_t file, bool reverse, bool heterogeneous,
                    bool conversion, uint32_t level, unsigned worker, uint64_t contigSerial, uint8_t *buf)
{
    const ParameterList &par = gParameters;
    const bool useGA = conversion != reverse;
    const std::vector<HashTable> &tables = useGA ? gHashTables[worker].ga : gHashTables[worker].ct;
    const uint8_t r = useGA ? 2 : 1, t = useGA ? 0 : 3;
    const uint32_t L = gReadLength;
    SplitterByParts parts(level + 1, L);
    const uint32_t contig = stream.getContig(), position = stream.getContigPosition();
    const Window window{stream.bases(reverse), stream.colors(reverse), L};
    // The encoded window is needed only once a read is found in a slot.
    EncodedSequence reference;
    bool referenceEncoded = false;
    const bool bisulfite = bisulfiteMode();
    const bool homogeneous = bisulfite && !heterogeneous;
    uint32_t allowed = level;
    if (level == par.sensitivity && par.sensitivity < par.tolerance && !homogeneous)
        allowed = par.tolerance;
    std::vector<uint64_t> &lastPos = lastMatchedPos(reverse, conversion);
    const uint64_t mark = (contigSerial << 32) | (static_cast<uint64_t>(position) + 1);
    const uint32_t m = par.maxAmbiguousMatches;

    // The keys of all parts first, with their slots fetched ahead: the slot
    // lookups are the scan's cache misses, and this lets them overlap.
    uint32_t fullKeys[kMaxSymbols + 1], keys[kMaxSymbols + 1];  // level <= 96
    for (uint32_t i = 0; i <= level; ++i) {
        const uint32_t start = static_cast<uint32_t>(parts.start(i)), size = static_cast<uint32_t>(parts.size(i));
        if (!bisulfite)
            fullKeys[i] = hashGenomeContiguous(window.bases, window.colors, start, size, kFullKey);
        else if (homogeneous)
            fullKeys[i] = hashGenomeBisulfiteSimple(r, t, window.bases, start, size, kFullKey);
        else
            fullKeys[i] = hashGenomeBisulfite(r, t, window.bases, start, size, kFullKey);
        keys[i] = slotOf(fullKeys[i], tables[i].slots);
        __builtin_prefetch(&tables[i].start[keys[i]]);
    }
    for (uint32_t i = 0; i <= level; ++i) {
        const HashTable &table = tables[i];
        const uint32_t fullKey = fullKeys[i], key = keys[i];
        for (uint32_t at = table.start[key], end = table.start[key + 1]; at < end; ++at) {
            if (table.keys[at] != fullKey)
                continue;
            const HashEntry *e = &table.entries[at];
            const uint32_t read = e->readIndex;
            if (lastPos[read] >= mark)
                continue;
            lastPos[read] = mark;
            if (!referenceEncoded) {
                reference.encode(window.bases, static_cast<int>(L));
                referenceEncoded = true;
            }
            const uint32_t counter = gBestMatchCounter[read];
            uint32_t slot = 0;
            if (counter > 0) {
                slot = counter - 1;
                if (m != 0)
                    slot %= m;
            }
            if (counter > 0) {
                const Match &last = gBestMatches[read][slot];
                // The same sequence as the read's last match, elsewhere: the
                // verification would give the same result.
                if ((last.reverse == last.conversion) == (reverse == conversion) &&
                    reference == gBestMatchReference[read] && !sameWindow(last, file, contig, position, last.reverse)) {
                    if (counter == 1)
                        countAmbiguous(gErrorMaps[read].getErrors(), 1);
                    MatchVariant variant = gBestMatchVariants[read][slot];
                    addMatch(read, file, contig, position, reverse, conversion, reference, variant.sequence,
                             variant.map);
                    continue;
                }
            }
            ErrorMap map;
            int errors = bisulfite ? checkReadBisulfite(window, reverse, conversion, e->sequence, readQualities(read),
                                                        static_cast<int>(allowed), buf, map)
                                   : checkRead(window, e->sequence, static_cast<int>(allowed), map);
            if (errors > static_cast<int>(allowed))
                continue;
            if (par.variantMode == 1)
                findVariants(window, e->sequence, buf, par.maxVariantLength);
            else if (par.variantMode == 0)
                std::copy(window.bases, window.bases + L, buf);
            EncodedSequence readBases;
            readBases.encode(buf, static_cast<int>(L));
            ErrorMap variantMap;
            if (par.variantMode != 0)
                for (uint32_t k = 0; k < L; ++k)
                    if (buf[k] != window.bases[k])
                        variantMap.setError(static_cast<int>(k));
            if (counter == 0) {
                {
                    Lock lock(nReadsFound_mutex);
                    ++gnReadsFound;
                    ++gTotalReadsFound[static_cast<size_t>(errors)];
                }
                addMatch(read, file, contig, position, reverse, conversion, reference, readBases, variantMap);
                gErrorMaps[read] = map;
            } else if (map == gErrorMaps[read]) {
                Match &last = gBestMatches[read][slot];
                if (sameWindow(last, file, contig, position, reverse) &&
                    gBestMatchVariants[read][slot].map.getErrors() == 0 && variantMap.getErrors() == 0) {
                    if (reverse)
                        last.conversion = 1;
                    continue;
                }
                if (counter == 1)
                    countAmbiguous(errors, 1);
                addMatch(read, file, contig, position, reverse, conversion, reference, readBases, variantMap);
            } else if (betterMatch(read, map, errors)) {
                const int old = gErrorMaps[read].getErrors();
                if (old != errors) {
                    Lock lock(nReadsFound_mutex);
                    --gTotalReadsFound[static_cast<size_t>(old)];
                    ++gTotalReadsFound[static_cast<size_t>(errors)];
                }
                if (counter > 1)
                    countAmbiguous(old, -1);
                removeMatches(read);
                addMatch(read, file, contig, position, reverse, conversion, reference, readBases, variantMap);
                gErrorMaps[read] = map;
            }
        }
    }
}

void clearLastMatched(unsigned worker)
{
    const uint32_t threads = gParameters.threads;
    const bool ga = bisulfiteGAMode();
    for (uint32_t read = worker; read < gRoundReads; read += threads) {
        gLastMatchedPosPP[read] = 0;
        gLastMatchedPosMM[read] = 0;
        if (ga) {
            gLastMatchedPosMP[read] = 0;
            gLastMatchedPosPM[read] = 0;
        }
    }
}

void searchThread(unsigned worker, uint32_t level, bool heterogeneous)
{
    const bool ga = bisulfiteGAMode();
    std::vector<uint8_t> buf(gReadLength);
    uint64_t windows = 0;
    // Marks of an earlier level are cleared once; within the scan every
    // contig gets a higher serial number (see gLastMatchedPosPP).
    clearLastMatched(worker);
    uint64_t contigSerial = 0;
    for (uint32_t f = 0; f < gChromosomeFiles.size(); ++f) {
        ChromosomeFile &file = gChromosomeFiles[f];
        std::unique_ptr<ChromosomeStream> stream;
        if (file.is2Bit())
            stream = std::make_unique<ChromosomeStream2Bit>();
        else
            stream = std::make_unique<ChromosomeStreamFasta>();
        bool more = stream->open(file.getFilePath().c_str(), gReadLength, gParameters);
        uint32_t previousContig = more ? stream->getContig() : 0;
        ++contigSerial;
        while (more) {
            if (stream->getContig() != previousContig) {
                ++contigSerial;
                previousContig = stream->getContig();
            }
            searchPosition(*stream, f, false, heterogeneous, false, level, worker, contigSerial, buf.data());
            if (ga)
                searchPosition(*stream, f, false, heterogeneous, true, level, worker, contigSerial, buf.data());
            searchPosition(*stream, f, true, heterogeneous, true, level, worker, contigSerial, buf.data());
            if (ga)
                searchPosition(*stream, f, true, heterogeneous, false, level, worker, contigSerial, buf.data());
            if (++windows % 64 == 0) {
                Lock lock(gCurrentTotalPositionsMin_mutex);
                if (gCurrentTotalPositionsMinThread == worker || windows < gCurrentTotalPositionsMin) {
                    gCurrentTotalPositionsMin = windows;
                    gCurrentTotalPositionsMinThread = worker;
                    if (gnReferenceSubstrings > 0)
                        gProgressBar.setProgress(static_cast<double>(windows) / gnReferenceSubstrings);
                }
            }
            more = stream->advance();
        }
        if (worker == 0) {
            file.skippedSequences = stream->getSkippedSequences();
            file.skippedWindows = stream->getSkippedWindows();
            file.invalidCharacters = stream->getInvalidCharacters();
        }
        stream->close();
    }
    destroyHashArrays(worker);
}

}  // namespace

std::vector<uint64_t> &lastMatchedPos(bool reverse, bool conversion)
{
    if (reverse)
        return conversion ? gLastMatchedPosMM : gLastMatchedPosMP;
    return conversion ? gLastMatchedPosPM : gLastMatchedPosPP;
}

void initMutexes()
{
    pthread_mutex_init(&nReadsFound_mutex, nullptr);
    pthread_mutex_init(&nReadsFoundAmb_mutex, nullptr);
}

void destroyMutexes()
{
    pthread_mutex_destroy(&nReadsFound_mutex);
    pthread_mutex_destroy(&nReadsFoundAmb_mutex);
}

void resetSearchCounters(uint32_t tolerance)
{
    gnReadsFound = gnReadsFoundAmb = 0;
    gTotalReadsFound.assign(tolerance + 1, 0);
    gTotalReadsFoundAmb.assign(tolerance + 1, 0);
    gCurrentTotalPositionsMin = 0;
    gCurrentTotalPositionsMinThread = 0;
}

void search(uint32_t level, bool heterogeneous)
{
    gProgressBar.initialize("         Searching ");
    runWorkers(gParameters.threads, [&](unsigned w) { searchThread(w, level, heterogeneous); });
    gProgressBar.destroy();
}

void addMatch(uint32_t read, uint32_t file, uint32_t contig, uint32_t position, bool reverse, bool conversion,
              const EncodedSequence &reference, const EncodedSequence &readBases, const ErrorMap &variantMap)
{
    Match match;
    match.reverse = reverse;
    match.conversion = conversion;
    match.file = file;
    match.contig = contig;
    match.position = position;
    MatchVariant variant{readBases, variantMap};
    gBestMatchReference[read] = reference;
    const uint32_t m = gParameters.maxAmbiguousMatches;
    uint32_t &counter = gBestMatchCounter[read];
    std::vector<Match> &matches = gBestMatches[read];
    std::vector<MatchVariant> &variants = gBestMatchVariants[read];
    if (m == 0 || matches.size() < m) {
        matches.push_back(match);
        variants.push_back(variant);
    } else if (gParameters.ambiguousMatchMode == 0) {
        matches[counter % m] = match;
        variants[counter % m] = variant;
    } else if (randomDraw(read, counter, 0) % (counter + 1) < m) {
        uint32_t slot = randomDraw(read, counter, 1) % m;
        matches[slot] = match;
        variants[slot] = variant;
    }
    ++counter;
}

float matchProbability(const ErrorMap &map, uint32_t read)
{
    const uint8_t *q = readQualities(read);
    float p = 1;
    for (uint32_t k = 0; k < gReadLength; ++k) {
        float e = errorProbabilityByQuality[q[k]];
        p *= map.isError(static_cast<int>(k)) ? e : 1 - e;
    }
    return p;
}

bool betterMatch(uint32_t read, const ErrorMap &map, int errors)
{
    int best = gErrorMaps[read].getErrors();
    if (gParameters.iterative && errors != best)
        return errors < best;
    return matchProbability(gErrorMaps[read], read) < matchProbability(map, read);
}

void removeMatches(uint32_t read)
{
    gBestMatches[read].clear();
    gBestMatchVariants[read].clear();
    gBestMatchCounter[read] = 0;
}

}  // namespace tulk

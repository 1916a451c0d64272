#include "tulk/search.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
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

// The counters one worker changes while it applies the matches of its own
// reads; added to the run's counters after the workers have joined (the
// arithmetic wraps, so a count that goes down adds correctly).
struct Counts {
  uint64_t found = 0, ambiguous = 0;
  std::vector<uint64_t> byErrors, ambiguousByErrors;

  explicit Counts(size_t entries) : byErrors(entries, 0), ambiguousByErrors(entries, 0) {}
  void countAmbiguous(int errors, int delta) {
    ambiguous += static_cast<uint64_t>(delta);
    ambiguousByErrors[static_cast<size_t>(errors)] += static_cast<uint64_t>(delta);
  }
  void addToRun() const {
    gnReadsFound += found;
    gnReadsFoundAmb += ambiguous;
    for (size_t k = 0; k < byErrors.size(); ++k) {
      gTotalReadsFound[k] += byErrors[k];
      gTotalReadsFoundAmb[k] += ambiguousByErrors[k];
    }
  }
};

uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The random draws of one read depend only on the run's seed, the read and
// how many matches it has seen, whatever worker owns it.
uint32_t randomDraw(uint32_t read, uint32_t counter, uint32_t which) {
  uint64_t x = splitmix(gRandomSeed ^ splitmix((gRoundFirstRead + read) * 4 + which));
  return static_cast<uint32_t>(splitmix(x + counter) >> 33);
}

bool sameWindow(const Match& m, uint32_t file, uint32_t contig, uint32_t position, bool reverse) {
  return m.position == position && m.contig == contig && m.file == file && m.reverse == reverse;
}

// A read that verified at a window: everything the match policy needs.
struct Candidate {
  uint32_t read;
  uint64_t order;  // window number in the scan of the file, times 4, plus the call
  uint32_t contig, position;
  bool reverse, conversion;
  int errors;
  ErrorMap map, variantMap;
  EncodedSequence reference, readBases;
};

// Marks a part whose slot holds no entry (a table has fewer slots).
constexpr uint32_t kEmptySlot = 0xffffffffu;

// Looks the window's parts up and verifies every read found, once per read.
void verifyPosition(const ChromosomeStream& stream, bool reverse, bool heterogeneous,
                    bool conversion, uint32_t level, uint64_t order, uint8_t* buf,
                    std::vector<uint32_t>& examined, std::vector<Candidate>& out) {
  const ParameterList& par = gParameters;
  const bool useGA = conversion != reverse;
  const std::vector<HashTable>& tables = useGA ? gHashTables.ga : gHashTables.ct;
  const uint8_t r = useGA ? 2 : 1, t = useGA ? 0 : 3;
  const uint32_t L = gReadLength;
  SplitterByParts parts(level + 1, L);
  const Window window{stream.bases(reverse), stream.colors(reverse), L};
  const bool bisulfite = bisulfiteMode();
  const bool homogeneous = bisulfite && !heterogeneous;
  uint32_t allowed = level;
  if (level == par.sensitivity && par.sensitivity < par.tolerance && !homogeneous)
    allowed = par.tolerance;

  // The keys of all parts first, with their slots fetched ahead: the slot
  // lookups are the scan's cache misses, and this lets them overlap.
  uint32_t fullKeys[kMaxSymbols + 1], keys[kMaxSymbols + 1];  // level <= 96
  for (uint32_t i = 0; i <= level; ++i) {
    const uint32_t start = static_cast<uint32_t>(parts.start(i)),
                   size = static_cast<uint32_t>(parts.size(i));
    if (!bisulfite)
      fullKeys[i] = hashGenomeContiguous(window.bases, window.colors, start, size, kFullKey);
    else if (homogeneous)
      fullKeys[i] = hashGenomeBisulfiteSimple(r, t, window.bases, start, size, kFullKey);
    else
      fullKeys[i] = hashGenomeBisulfite(r, t, window.bases, start, size, kFullKey);
    keys[i] = slotOf(fullKeys[i], tables[i].slots);
    if (tables[i].isOccupied(keys[i]))
      __builtin_prefetch(&tables[i].start[keys[i]]);
    else
      keys[i] = kEmptySlot;
  }
  examined.clear();
  for (uint32_t i = 0; i <= level; ++i) {
    const HashTable& table = tables[i];
    const uint32_t fullKey = fullKeys[i], key = keys[i];
    if (key == kEmptySlot) continue;
    for (uint32_t at = table.start[key], end = table.start[key + 1]; at < end; ++at) {
      if (table.keys[at] != fullKey) continue;
      const HashEntry* e = &table.entries[at];
      const uint32_t read = e->readIndex;
      if (std::find(examined.begin(), examined.end(), read) != examined.end()) continue;
      examined.push_back(read);
      ErrorMap map;
      int errors =
          bisulfite ? checkReadBisulfite(window, reverse, conversion, e->sequence,
                                         readQualities(read), static_cast<int>(allowed), buf, map)
                    : checkRead(window, e->sequence, static_cast<int>(allowed), map);
      if (errors > static_cast<int>(allowed)) continue;
      if (par.variantMode == 1)
        findVariants(window, e->sequence, buf, par.maxVariantLength);
      else if (par.variantMode == 0)
        std::copy(window.bases, window.bases + L, buf);
      Candidate c;
      c.read = read;
      c.order = order;
      c.contig = stream.getContig();
      c.position = stream.getContigPosition();
      c.reverse = reverse;
      c.conversion = conversion;
      c.errors = errors;
      c.map = map;
      if (par.variantMode != 0)
        for (uint32_t k = 0; k < L; ++k)
          if (buf[k] != window.bases[k]) c.variantMap.setError(static_cast<int>(k));
      c.reference.encode(window.bases, static_cast<int>(L));
      c.readBases.encode(buf, static_cast<int>(L));
      out.push_back(c);
    }
  }
}

// The match policy: one verified window of one read, in scan order.
void applyCandidate(const Candidate& c, uint32_t file, Counts& counts) {
  const uint32_t read = c.read;
  const uint32_t counter = gBestMatchCounter[read];
  const uint32_t m = gParameters.maxAmbiguousMatches;
  uint32_t slot = 0;
  if (counter > 0) {
    slot = counter - 1;
    if (m != 0) slot %= m;
  }
  if (counter == 0) {
    ++counts.found;
    ++counts.byErrors[static_cast<size_t>(c.errors)];
    addMatch(read, file, c.contig, c.position, c.reverse, c.conversion, c.reference, c.readBases,
             c.variantMap);
    gErrorMaps[read] = c.map;
  } else if (c.map == gErrorMaps[read]) {
    Match& last = gBestMatches[read][slot];
    if (sameWindow(last, file, c.contig, c.position, c.reverse) &&
        gBestMatchVariants[read][slot].map.getErrors() == 0 && c.variantMap.getErrors() == 0) {
      if (c.reverse) last.conversion = 1;
      return;
    }
    if (counter == 1) counts.countAmbiguous(c.errors, 1);
    addMatch(read, file, c.contig, c.position, c.reverse, c.conversion, c.reference, c.readBases,
             c.variantMap);
  } else if (betterMatch(read, c.map, c.errors)) {
    const int old = gErrorMaps[read].getErrors();
    if (old != c.errors) {
      --counts.byErrors[static_cast<size_t>(old)];
      ++counts.byErrors[static_cast<size_t>(c.errors)];
    }
    if (counter > 1) counts.countAmbiguous(old, -1);
    removeMatches(read);
    addMatch(read, file, c.contig, c.position, c.reverse, c.conversion, c.reference, c.readBases,
             c.variantMap);
    gErrorMaps[read] = c.map;
  }
}

// Windows are claimed by the workers in blocks; a scan goes in chunks, after
// each of which every worker applies the verified windows of the reads it
// owns (read indices congruent to its number), read by read in scan order,
// so the result is that of one worker scanning alone.
constexpr uint64_t kBlockWindows = 4096;
constexpr uint64_t kChunkWindows = 1u << 20;

// Each worker leaves its verified windows for their owners listed by owner:
// each owner then finds its share of every worker's list by a binary
// search, so no worker holds a list per worker and a worker's memory does
// not grow with their number.
struct WorkerScan {
  std::unique_ptr<ChromosomeStream> stream;
  bool more = false;
  uint64_t window = 0;  // number of the stream's current window
  std::vector<Candidate> found;
  // owner << 32 | index in found, sorted (2^32 windows would not fit in memory)
  std::vector<uint64_t> byOwner;
  std::vector<uint32_t> examined;
  std::vector<uint8_t> buf;

  void listByOwner(unsigned workers) {
    byOwner.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i)
      byOwner[i] = uint64_t(found[i].read % workers) << 32 | i;
    std::sort(byOwner.begin(), byOwner.end());
  }
};

// Moves owner w's verified windows out of every worker's list, in the
// order in which one worker scanning alone would have met them.
std::vector<Candidate> takeOwn(std::vector<WorkerScan>& scans, unsigned w) {
  std::vector<Candidate> own;
  for (WorkerScan& s : scans) {
    auto first = std::lower_bound(s.byOwner.begin(), s.byOwner.end(), uint64_t(w) << 32);
    auto last = std::lower_bound(first, s.byOwner.end(), uint64_t(w + 1) << 32);
    for (auto at = first; at != last; ++at) own.push_back(std::move(s.found[*at & 0xffffffffu]));
  }
  std::sort(own.begin(), own.end(), [](const Candidate& a, const Candidate& b) {
    return a.read != b.read ? a.read < b.read : a.order < b.order;
  });
  return own;
}

void scanFile(uint32_t f, uint32_t level, bool heterogeneous, uint64_t& windowsDone) {
  ChromosomeFile& file = gChromosomeFiles[f];
  const unsigned threads = gParameters.threads;
  const bool ga = bisulfiteGAMode();
  std::vector<WorkerScan> scans(threads);
  for (WorkerScan& s : scans) {
    if (file.is2Bit())
      s.stream = std::make_unique<ChromosomeStream2Bit>();
    else
      s.stream = std::make_unique<ChromosomeStreamFasta>();
    s.more = s.stream->open(file.getFilePath().c_str(), gReadLength, gParameters);
    s.buf.assign(gReadLength, 0);
  }
  std::vector<Counts> counts(threads, Counts(gTotalReadsFound.size()));
  std::atomic<uint64_t> nextBlock{0};
  for (uint64_t chunkEnd = kChunkWindows; scans[0].more; chunkEnd += kChunkWindows) {
    const uint64_t before = scans[0].window;
    nextBlock = (chunkEnd - kChunkWindows) / kBlockWindows;
    runWorkers(threads, [&](unsigned w) {
      WorkerScan& s = scans[w];
      s.found.clear();
      // A worker claims the next unclaimed block whenever it has passed
      // its own; blocks are claimed in increasing order, so the block
      // claimed never lies behind the worker's stream.
      uint64_t mine = nextBlock++;
      auto own = [&](uint64_t window) {
        while (window / kBlockWindows > mine) mine = nextBlock++;
        return window / kBlockWindows == mine;
      };
      // The first window of the next chunk is always built: its block
      // is claimed afresh.
      auto build = [&](uint64_t window) { return window >= chunkEnd || own(window); };
      for (; s.more && s.window < chunkEnd;
           ++s.window, s.more = s.stream->advance(build(s.window))) {
        if (!own(s.window)) continue;
        const uint64_t order = s.window * 4;
        verifyPosition(*s.stream, false, heterogeneous, false, level, order, s.buf.data(),
                       s.examined, s.found);
        if (ga)
          verifyPosition(*s.stream, false, heterogeneous, true, level, order + 1, s.buf.data(),
                         s.examined, s.found);
        verifyPosition(*s.stream, true, heterogeneous, true, level, order + 2, s.buf.data(),
                       s.examined, s.found);
        if (ga)
          verifyPosition(*s.stream, true, heterogeneous, false, level, order + 3, s.buf.data(),
                         s.examined, s.found);
      }
      s.listByOwner(threads);
    });
    runWorkers(threads, [&](unsigned w) {
      for (const Candidate& c : takeOwn(scans, w)) applyCandidate(c, f, counts[w]);
    });
    windowsDone += scans[0].window - before;
    if (gnReferenceSubstrings > 0)
      gProgressBar.setProgress(static_cast<double>(windowsDone) / gnReferenceSubstrings);
  }
  for (const Counts& c : counts) c.addToRun();
  file.skippedSequences = scans[0].stream->getSkippedSequences();
  file.skippedWindows = scans[0].stream->getSkippedWindows();
  file.invalidCharacters = scans[0].stream->getInvalidCharacters();
  for (WorkerScan& s : scans) s.stream->close();
}

}  // namespace

void resetSearchCounters(uint32_t tolerance) {
  gnReadsFound = gnReadsFoundAmb = 0;
  gTotalReadsFound.assign(tolerance + 1, 0);
  gTotalReadsFoundAmb.assign(tolerance + 1, 0);
}

void search(uint32_t level, bool heterogeneous) {
  gProgressBar.initialize("         Searching ");
  uint64_t windowsDone = 0;
  for (uint32_t f = 0; f < gChromosomeFiles.size(); ++f)
    scanFile(f, level, heterogeneous, windowsDone);
  destroyHashArrays();
  gProgressBar.destroy();
}

void addMatch(uint32_t read, uint32_t file, uint32_t contig, uint32_t position, bool reverse,
              bool conversion, const EncodedSequence& reference, const EncodedSequence& readBases,
              const ErrorMap& variantMap) {
  Match match;
  match.reverse = reverse;
  match.conversion = conversion;
  match.file = file;
  match.contig = contig;
  match.position = position;
  MatchVariant variant{readBases, variantMap};
  gBestMatchReference[read] = reference;
  const uint32_t m = gParameters.maxAmbiguousMatches;
  uint32_t& counter = gBestMatchCounter[read];
  std::vector<Match>& matches = gBestMatches[read];
  std::vector<MatchVariant>& variants = gBestMatchVariants[read];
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

float matchProbability(const ErrorMap& map, uint32_t read) {
  const uint8_t* q = readQualities(read);
  float p = 1;
  for (uint32_t k = 0; k < gReadLength; ++k) {
    float e = errorProbabilityByQuality[q[k]];
    p *= map.isError(static_cast<int>(k)) ? e : 1 - e;
  }
  return p;
}

bool betterMatch(uint32_t read, const ErrorMap& map, int errors) {
  int best = gErrorMaps[read].getErrors();
  if (gParameters.iterative && errors != best) return errors < best;
  return matchProbability(gErrorMaps[read], read) < matchProbability(map, read);
}

void removeMatches(uint32_t read) {
  gBestMatches[read].clear();
  gBestMatchVariants[read].clear();
  gBestMatchCounter[read] = 0;
}

}  // namespace tulk

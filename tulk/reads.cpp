#include "tulk/reads.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reference.hpp"
#include "tulk/workers.hpp"

namespace tulk {

uint32_t gReadLength = 0;
uint32_t gRoundReads = 0;
std::vector<uint8_t> gReads;
std::vector<uint8_t> gQualities;
std::vector<std::string> gTags;
std::vector<std::vector<Match>> gBestMatches;
std::vector<std::vector<MatchVariant>> gBestMatchVariants;
std::vector<ErrorMap> gErrorMaps;
std::vector<EncodedSequence> gBestMatchReference;
std::vector<uint32_t> gBestMatchCounter;

namespace {

long long fragmentFilePos = 0;
long long qualityFilePos = 0;

// One line of the file at path without its line end (and a carriage return
// before it); false at the end of the file. A failed read ends the run.
bool readLine(FILE* f, std::string& line, const char* path) {
  static char* buffer = nullptr;  // the read files are read on the main thread only
  static size_t capacity = 0;
  ssize_t n = getline(&buffer, &capacity, f);
  // The line before a failed read may be cut short: the error counts first.
  if (std::ferror(f)) readFailed(path, errno);
  if (n < 0) {
    line.clear();
    return false;
  }
  if (n > 0 && buffer[n - 1] == '\n') --n;
  if (n > 0 && buffer[n - 1] == '\r') --n;
  line.assign(buffer, static_cast<size_t>(n));
  return true;
}

long long fileSize(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

FILE* openReadFile(const char* path, const char* failure) {
  FILE* f = std::fopen(path, "r");
  if (!f) die(failure, path);
  return f;
}

void requireMatchingRecord(const std::string& tag, const char* qualityPath,
                           const std::string& readTag) {
  if (tag != readTag)
    die("Quality record \"%s\" of %s does not match read \"%s\" of %s.", tag.c_str(), qualityPath,
        readTag.c_str(), gParameters.colorFile);
}

// Every kept colour needs its quality: a short line is an error, never 0.
void requireQualityValues(size_t values, const std::string& tag, const char* qualityPath) {
  if (values < gReadLength)
    die("Quality record \"%s\" of %s holds %zu values for %u colours.", tag.c_str(), qualityPath,
        values, gReadLength);
}

// A read file read through a large buffer of its own: lines are handed out
// as views into the buffer, and the offset of the next unread byte is known,
// so that a later round starts there.
class RecordFile {
 public:
  RecordFile(const char* path, const char* failure, long long start = 0)
      : f(openReadFile(path, failure)), path(path) {
    if (start != 0 && fseeko(f, start, SEEK_SET) != 0) readFailed(path, errno);
    base = start;
  }
  ~RecordFile() { std::fclose(f); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Passes over comment lines (starting with '#'); true when a header
  // line follows.
  bool header() {
    for (;;) {
      if (pos == end && !fill()) return false;
      if (buffer[pos] != '#') return buffer[pos] == '>';
      std::string_view comment;
      line(comment);
    }
  }
  // One line without its line end (and a carriage return before it),
  // valid until the next call; false at the end of the file.
  bool line(std::string_view& out) {
    size_t scanned = pos;
    for (;;) {
      const void* nl = std::memchr(buffer.data() + scanned, '\n', end - scanned);
      if (nl) {
        const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buffer.data());
        out = finish(stop, stop + 1);
        return true;
      }
      scanned = end - pos;
      if (!fill()) {
        if (pos == end) {
          out = std::string_view();
          return false;
        }
        out = finish(end, end);
        return true;
      }
      scanned += pos;
    }
  }
  // The tag of a header line: from after its first character up to the
  // first blank, comma or carriage return.
  std::string tag() {
    std::string_view text;
    line(text);
    size_t stop = 1;
    while (stop < text.size() && text[stop] != ' ' && text[stop] != '\t' && text[stop] != ',' &&
           text[stop] != '\r')
      ++stop;
    return stop > 1 ? std::string(text.substr(1, stop - 1)) : std::string();
  }
  // The offset in the file of the next unread byte.
  long long position() const { return base + static_cast<long long>(pos); }

 private:
  // Moves the unread bytes to the front and reads more after them; false
  // at the end of the file. A failed read ends the run.
  bool fill() {
    if (pos > 0) {
      std::memmove(buffer.data(), buffer.data() + pos, end - pos);
      base += static_cast<long long>(pos);
      end -= pos;
      pos = 0;
    }
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t n = std::fread(buffer.data() + end, 1, buffer.size() - end, f);
    if (n < buffer.size() - end && std::ferror(f)) readFailed(path, errno);
    end += n;
    return n > 0;
  }
  std::string_view finish(size_t stop, size_t next) {
    size_t length = stop - pos;
    if (length > 0 && buffer[pos + length - 1] == '\r') --length;
    std::string_view out(buffer.data() + pos, length);
    pos = next;
    return out;
  }

  FILE* f;
  const char* path;
  std::vector<char> buffer = std::vector<char>(size_t(1) << 20);
  size_t pos = 0, end = 0;
  long long base = 0;  // the file offset of buffer[0]
};

// Lines kept one after another in one buffer, each ended by a NUL.
struct LineStore {
  std::string text;
  std::vector<size_t> starts;

  void clear() {
    text.clear();
    starts.clear();
  }
  void add(std::string_view line) {
    starts.push_back(text.size());
    text += line;
    text.push_back('\0');
  }
  size_t size() const { return starts.size(); }
  const char* line(size_t i) const { return text.c_str() + starts[i]; }
  std::string_view view(size_t i) const {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    return std::string_view(text).substr(starts[i], end - starts[i] - 1);
  }
};

// Records gathered in file order before their quality lines are parsed.
constexpr size_t kBatchRecords = size_t(1) << 16;

// What a worker found in a record's colour line.
enum ColorLine : uint8_t { kColorsRead, kTooFewColors, kBadColor };

// The records of a batch, parsed by the worker threads: parsing is the
// costly part of reading the read files, and what a record gets depends on
// its own lines alone, so the thread count changes nothing. The checks that
// stop a run are then made on the main thread in file order.
struct RecordBatch {
  LineStore qualityLines;
  LineStore colorLines;            // when loading
  std::vector<uint8_t> colorRead;  // when loading: the colour line was there
  std::vector<size_t> valueCounts;
  std::vector<uint8_t> dropped;
  std::vector<uint8_t> clamped;  // when loading: gReadLength values a record, 0..100
  std::vector<uint8_t> codes;    // when loading: primer and colours, gReadLength + 1 a record
  std::vector<ColorLine> colorStatus;

  void clear() {
    qualityLines.clear();
    colorLines.clear();
    colorRead.clear();
  }
  size_t size() const { return qualityLines.size(); }

  void parse(bool load) {
    const size_t n = size();
    const uint32_t L = gReadLength;
    valueCounts.assign(n, 0);
    dropped.assign(n, 0);
    if (load) {
      clamped.resize(n * L);
      codes.resize(n * (L + 1));
      colorStatus.resize(n);
    }
    if (n == 0) return;
    constexpr size_t kLeastPerWorker = 1024;
    const unsigned workers =
        static_cast<unsigned>(std::clamp<size_t>((n + kLeastPerWorker - 1) / kLeastPerWorker, 1,
                                                 std::max<uint32_t>(1, gParameters.threads)));
    SplitterByParts split(workers, n);
    runWorkers(workers, [&](unsigned w) {
      std::vector<long> values;
      const size_t first = split.start(w), end = first + split.size(w);
      for (size_t i = first; i < end; ++i) {
        parseQualities(qualityLines.line(i), values);
        valueCounts[i] = values.size();
        dropped[i] = readDropped(values, L);
        if (!load) continue;
        if (values.size() >= L)
          for (uint32_t j = 0; j < L; ++j)
            clamped[i * L + j] = static_cast<uint8_t>(std::clamp<long>(values[j], 0, 100));
        colorStatus[i] = convertColors(i);
      }
    });
  }

 private:
  ColorLine convertColors(size_t i) {
    const uint32_t L = gReadLength;
    const std::string_view line = colorLines.view(i);
    uint8_t* out = &codes[i * (L + 1)];
    if (!colorRead[i] || line.empty()) return kTooFewColors;
    out[0] = baseValue(line[0]);
    for (uint32_t j = 1; j <= L; ++j) {
      if (j >= line.size()) return kTooFewColors;
      const char ch = line[j];
      if (ch < '0' || ch > '3') return kBadColor;
      out[j] = static_cast<uint8_t>(ch - '0');
    }
    return kColorsRead;
  }
};

}  // namespace

// Decimal numbers separated by white space, as strtol reads them (a value
// beyond the range of long holds at its limit); the list ends at the first
// text that is not a number.
void parseQualities(const std::string& line, std::vector<long>& values) {
  parseQualities(line.c_str(), values);
}

void parseQualities(const char* p, std::vector<long>& values) {
  values.clear();
  for (;;) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (*digits < '0' || *digits > '9') break;
    unsigned long magnitude = 0;
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    for (p = digits; *p >= '0' && *p <= '9'; ++p)
      magnitude = magnitude > (limit - static_cast<unsigned long>(*p - '0')) / 10
                      ? limit
                      : magnitude * 10 + static_cast<unsigned long>(*p - '0');
    values.push_back(negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude));
  }
}

bool readDropped(const std::vector<long>& values, uint32_t readLength) {
  const ParameterList& par = gParameters;
  if (!par.filter) return false;
  long long sum = 0;
  size_t n = std::min<size_t>(values.size(), readLength);
  for (size_t i = 0; i < n; ++i) {
    if (values[i] < 0) return true;
    sum += values[i];
  }
  return par.minQuality != 0 && sum < static_cast<long long>(par.minQuality) * readLength;
}

uint32_t determineReadLength(const char* colorPath) {
  FILE* f = openReadFile(colorPath, "Failed to open %s.");
  std::string line;
  bool header = false;
  long length = -1;
  while (readLine(f, line, colorPath)) {
    if (!header) {
      header = !line.empty() && line[0] == '>';
      continue;
    }
    if (!line.empty()) {
      length = static_cast<long>(line.size()) - 1;
      break;
    }
  }
  std::fclose(f);
  if (length < 0) die("%s is not fasta formatted.", colorPath);
  if (length > 96)
    die("Maximum read length is %d (read length in %s is %d).", 96, colorPath,
        static_cast<int>(length));
  return static_cast<uint32_t>(length);
}

uint64_t countReads(const char* colorPath) {
  FILE* f = openReadFile(colorPath, "Failed to open %s.");
  double total = static_cast<double>(std::max(1LL, fileSize(colorPath)));
  gProgressBar.initialize("   Counting reads ");
  uint64_t reads = 0;
  long long bytes = 0;
  std::string line;
  const bool lower = gParameters.useLowerCase;
  while (readLine(f, line, colorPath)) {
    bytes += static_cast<long long>(line.size()) + 1;
    if (line.empty() || line[0] != '>') continue;
    uint64_t number = reads++;
    if (reads % 256 == 0) gProgressBar.setProgress(bytes / total);
    bool ok = readLine(f, line, colorPath);
    bytes += static_cast<long long>(line.size()) + 1;
    ok = ok && line.size() > gReadLength && validChar(line[0], lower);
    for (uint32_t i = 1; ok && i <= gReadLength; ++i) ok = line[i] >= '0' && line[i] <= '3';
    if (!ok)
      die("Read %llu of %s holds a character other than a primer base and colours 0 to 3.\n"
          "Filter the reads with the -F option or with the readsieve script.",
          static_cast<unsigned long long>(number), colorPath);
  }
  gProgressBar.destroy();
  std::fclose(f);
  return reads;
}

uint64_t filterReads(const char* qualityPath, uint64_t& dropped) {
  const char* colorPath = gParameters.colorFile;
  RecordFile f(qualityPath, "Failed to open %s.");
  if (!f.header()) die("Reading: %s.", qualityPath);
  RecordFile colors(colorPath, "Failed to open %s.");
  gProgressBar.initialize("   Filtering reads ");
  double total = static_cast<double>(std::max(1LL, fileSize(qualityPath)));
  uint64_t usable = 0;
  dropped = 0;
  std::string_view line;
  RecordBatch batch;
  std::vector<std::string> tags;
  std::vector<std::pair<size_t, long long>>
      progress;  // (record in batch, quality file offset after it)
  // The count comes from the quality file, so every record must be that
  // of the read in the same place of the colour file. A record that breaks
  // this ends the batch; its message waits until the records before it
  // have been checked, so the first fault in the files is the one reported.
  uint64_t record = 0;
  for (bool more = true; more;) {
    batch.clear();
    tags.clear();
    progress.clear();
    std::function<void()> failure;
    while (batch.size() < kBatchRecords) {
      const bool quality = f.header(), color = colors.header();
      if (!quality && !color) {
        more = false;
        break;
      }
      if (!quality) {
        failure = [=] {
          die("%s ends after %llu quality records but %s holds more reads.", qualityPath,
              static_cast<unsigned long long>(record), colorPath);
        };
        break;
      }
      if (!color) {
        failure = [=] {
          die("%s holds more quality records than the %llu reads of %s.", qualityPath,
              static_cast<unsigned long long>(record), colorPath);
        };
        break;
      }
      std::string tag = f.tag();
      const std::string colorTag = colors.tag();
      colors.line(line);
      if (tag != colorTag) {
        failure = [=] { requireMatchingRecord(tag, qualityPath, colorTag); };
        break;
      }
      f.line(line);
      batch.qualityLines.add(line);
      tags.push_back(std::move(tag));
      if (++record % 256 == 0) progress.emplace_back(batch.size() - 1, f.position());
    }
    batch.parse(false);
    size_t next = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      requireQualityValues(batch.valueCounts[i], tags[i], qualityPath);
      if (batch.dropped[i])
        ++dropped;
      else
        ++usable;
      if (next < progress.size() && progress[next].first == i)
        gProgressBar.setProgress(static_cast<double>(progress[next++].second) / total);
    }
    if (failure) failure();
  }
  gProgressBar.destroy();
  return usable;
}

void createReadArrays() {
  size_t n = gRoundReads;
  gReads.assign(n * (gReadLength + 1), 0);
  gQualities.assign(n * gReadLength, 0);
  gTags.assign(n, std::string());
  gBestMatches.assign(n, {});
  gBestMatchVariants.assign(n, {});
  gErrorMaps.assign(n, ErrorMap());
  gBestMatchReference.assign(n, EncodedSequence());
  gBestMatchCounter.assign(n, 0);
}

void destroyReadArrays() {
  // A million reads' match lists and tags freed one after another hold up
  // the run between rounds: the worker threads free them, each a share.
  const unsigned workers = std::max<uint32_t>(1, gParameters.threads);
  if (gBestMatches.size() >= workers)
    runWorkers(workers, [workers](unsigned w) {
      for (size_t r = w; r < gBestMatches.size(); r += workers) {
        std::vector<Match>().swap(gBestMatches[r]);
        std::vector<MatchVariant>().swap(gBestMatchVariants[r]);
        std::string().swap(gTags[r]);
      }
    });
  for (auto* v : {&gReads, &gQualities}) std::vector<uint8_t>().swap(*v);
  std::vector<std::string>().swap(gTags);
  std::vector<std::vector<Match>>().swap(gBestMatches);
  std::vector<std::vector<MatchVariant>>().swap(gBestMatchVariants);
  std::vector<ErrorMap>().swap(gErrorMaps);
  std::vector<EncodedSequence>().swap(gBestMatchReference);
  std::vector<uint32_t>().swap(gBestMatchCounter);
}

void resetReadPositions() { fragmentFilePos = qualityFilePos = 0; }

void loadReads(uint64_t skip) {
  const ParameterList& par = gParameters;
  RecordFile colors(par.colorFile, "Failed to open %s", fragmentFilePos);
  RecordFile quals(par.qualityFile, "Failed to open: %s", qualityFilePos);
  if (!colors.header()) die("Reading: %s.", par.colorFile);
  if (!quals.header()) die("Reading: %s.", par.qualityFile);
  gProgressBar.initialize("      Loading reads ");
  const uint32_t L = gReadLength;
  std::string_view line;
  RecordBatch batch;
  std::vector<std::string> tags;
  uint64_t setAside = 0;
  uint32_t taken = 0;
  while (taken < gRoundReads) {
    // Every record read is taken, set aside or dropped, so a batch no
    // larger than the reads still wanted never reads past the round: the
    // next round starts where this one stopped. A record that breaks the
    // files ends the batch and is reported after the records before it.
    const uint64_t wanted = (gRoundReads - taken) + (skip - setAside);
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kBatchRecords, wanted));
    batch.clear();
    tags.clear();
    std::function<void()> failure;
    while (batch.size() < size) {
      if (!colors.header()) {
        failure = [&] { die("%s not fasta formatted.", par.colorFile); };
        break;
      }
      std::string tag = colors.tag();
      if (!quals.header()) {
        failure = [&] { die("%s not fasta formatted.", par.qualityFile); };
        break;
      }
      const std::string qualityTag = quals.tag();
      if (qualityTag != tag) {
        failure = [=] { requireMatchingRecord(qualityTag, gParameters.qualityFile, tag); };
        break;
      }
      quals.line(line);
      batch.qualityLines.add(line);
      batch.colorRead.push_back(colors.line(line));
      batch.colorLines.add(line);
      tags.push_back(std::move(tag));
    }
    batch.parse(true);
    for (size_t r = 0; r < batch.size(); ++r) {
      requireQualityValues(batch.valueCounts[r], tags[r], par.qualityFile);
      if (batch.dropped[r] || setAside < skip) {
        if (!batch.dropped[r]) ++setAside;
        continue;
      }
      if (batch.colorStatus[r] == kTooFewColors)
        die("Not enough colors in read \"%s\"", tags[r].c_str());
      if (batch.colorStatus[r] == kBadColor)
        die("Bad character csfasta, read \"%s.\"", tags[r].c_str());
      std::memcpy(&gReads[static_cast<size_t>(taken) * (L + 1)], &batch.codes[r * (L + 1)], L + 1);
      std::memcpy(&gQualities[static_cast<size_t>(taken) * L], &batch.clamped[r * L], L);
      gTags[taken] = std::move(tags[r]);
      ++taken;
      if (taken % 256 == 0) gProgressBar.setProgress(static_cast<double>(taken) / gRoundReads);
    }
    if (failure) failure();
  }
  fragmentFilePos = colors.position();
  qualityFilePos = quals.position();
  gProgressBar.destroy();
}

uint32_t perBinBytes(bool ga) { return ga ? 24 : 12; }

uint32_t perReadBytes(uint64_t substrings, uint32_t level) {
  const ParameterList& par = gParameters;
  float x = static_cast<float>(substrings) * 1e-7f;
  if (par.maxAmbiguousMatches != 0 && x > static_cast<float>(par.maxAmbiguousMatches))
    x = static_cast<float>(par.maxAmbiguousMatches - 1);
  float c = 1, d = 2;
  if (bisulfiteMode()) {
    c = par.bisulfiteGA ? 8 : 4;
    d = par.bisulfiteGA ? 4 : 2;
  }
  const float L = static_cast<float>(gReadLength);
  float v = 32.0f + (8.0f * x * 0.1f);
  v += 12.0f;
  v += 28.0f * c * static_cast<float>(level + 1);
  v += L;
  v += 1.0f;
  v += 8.0f;
  v += L;
  v += 8.0f;
  v += 12.0f;
  v += 4.0f * d;
  v += 4.0f;
  v += 24.0f;
  uint32_t first = static_cast<uint32_t>(v);
  return static_cast<uint32_t>(static_cast<float>(first) + (60.0f + 36.0f * x * 0.1f));
}

// The worker threads build and share one set of tables, so the budget for
// tables is that of one set whatever the thread count (a set per worker
// would divide it, and a fuller table costs the scan more lookups).
constexpr uint64_t kTableSets = 1;

uint64_t maxHashIdeal(uint64_t substrings, uint32_t level, uint32_t parts, uint64_t usedSlots) {
  const ParameterList& par = gParameters;
  uint64_t bin = perBinBytes(par.bisulfiteGA);
  uint64_t budget = static_cast<uint64_t>(par.targetRam) << 20;
  uint64_t used = kTableSets * usedSlots * bin;
  uint64_t free = budget > used ? budget - used : 0;
  uint64_t ideal = free / (bin * parts + perReadBytes(substrings, level)) / kTableSets;
  return std::min<uint64_t>(ideal, 4294967295u);
}

uint64_t computeMaxHashes(uint32_t level, bool heterogeneous, std::vector<uint32_t>& sizes) {
  const uint32_t parts = level + 1;
  sizes.assign(parts, 0);
  SplitterByParts split(parts, gReadLength);
  uint64_t ideal = maxHashIdeal(gnReferenceSubstrings, level, parts, 0);
  uint64_t given = 0;
  for (int i = static_cast<int>(parts) - 1; i >= 0; --i) {
    uint64_t partSize = std::min<uint64_t>(split.size(static_cast<uint64_t>(i)), 64);
    uint64_t keys = heterogeneous ? uniqueHashesBisulfite[partSize] : uniqueHashes[partSize];
    uint64_t size;
    if (ideal > keys) {
      size = keys;
      given += size;
      ideal = maxHashIdeal(gnReferenceSubstrings, level, static_cast<uint32_t>(i), given);
    } else {
      size = ideal;
      given += size;
    }
    // A table needs at least one slot.
    sizes[static_cast<size_t>(i)] = static_cast<uint32_t>(std::max<uint64_t>(size, 1));
  }
  uint64_t total = 0;
  for (uint32_t s : sizes) total += s;
  return total;
}

uint64_t computeReadsPerRound() {
  const ParameterList& par = gParameters;
  uint32_t first = par.iterative ? 0 : par.sensitivity;
  uint64_t best = UINT64_MAX;
  std::vector<uint32_t> sizes;
  for (uint32_t level = first; level <= par.sensitivity; ++level) {
    uint64_t slots = computeMaxHashes(level, bisulfiteMode(), sizes);
    uint64_t hashMB = (slots >> 20) * perBinBytes(par.bisulfiteGA) * kTableSets;
    double reads = 0;
    if (hashMB < par.targetRam)
      reads = static_cast<double>(par.targetRam - hashMB) /
              (perReadBytes(gnReferenceSubstrings, level) / 1048576.0);
    best = std::min<uint64_t>(best, static_cast<uint64_t>(reads));
  }
  if (best == 0)
    die("Target RAM usage of %u MB is too small to hold one round of reads.", par.targetRam);
  return best;
}

}  // namespace tulk

/*
 * Turns a text file of alignments into per-position count files, holding counters for only a
 * limited stretch of the reference at a time. score hands the global catalogue and settings to
 * writeScores, which cuts the catalogue into rounds of segments, reads the whole alignments file
 * again in each round, and passes the valid records to recordMatch. That adds a record's bases to
 * whichever segments of the round they fall in, and writeBuffers then writes the counters out. The
 * segments live for one round. startedFiles lasts across rounds, so that a contig cut by a round
 * boundary still ends up in one file.
 */
#include "tulk/census.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tulk/console.hpp"
#include "tulk/output.hpp"
#include "tulk/reads.hpp"

namespace tulk {

namespace {

const char* const kCategoryName[2] = {"unique", "ambiguous"};

// Categories: unique forward, unique reverse, ambiguous forward, ambiguous reverse.
int category(bool ambiguous, bool second) { return (ambiguous ? 2 : 0) + (second ? 1 : 0); }

// Only capitals have an index. Lower-case letters, which MatchVariant::getVariantBase uses for
// bases without an error, give -1 and so are not counted as variants.
int baseIndex(char letter) {
  switch (letter) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// Splits a line into whitespace-separated fields.
size_t splitFields(char* line, char** fields, size_t max) {
  // strtok_r writes terminators into the line, so the fields point into the caller's buffer and
  // last only until the next line is read. Runs of separators count as one, so there are no empty
  // fields.
  size_t n = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(line, " \t\r\n", &save); tok && n < max;
       tok = strtok_r(nullptr, " \t\r\n", &save))
    fields[n++] = tok;
  return n;
}

// Accepts a whole decimal number only. strtoull would wrap "-5" to a huge value, hence the sign
// check, and errno reports overflow. On failure value keeps what it had.
bool parseNumber(const char* text, uint64_t& value) {
  if (!*text) return false;
  char* end;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || errno || text[0] == '-') return false;
  value = v;
  return true;
}

}  // namespace

// Each position has four 32-bit counters for coverage (16 bytes), plus sixteen for variants (64)
// in mode 1 or eight for bisulfite (32) in mode 2. Ten MiB of the target are held back: a target
// of 1034 in mode 1 gives 1024 MiB / 80 = 13421772 positions. The result is at least 1, because
// writeScores divides by it.
uint64_t censusPositionsPerRound(const ParameterList& settings) {
  uint64_t bytesPerPosition = settings.variantMode == 1 ? 80 : settings.variantMode == 2 ? 48 : 16;
  uint64_t ram = settings.targetRam > 10 ? settings.targetRam - 10 : 1;
  return std::max<uint64_t>(1, (ram << 20) / bytesPerPosition);
}

// Counts the digits of the highest contig index, as numbering starts at 0: for 250 contigs,
// log10(249) is about 2.4, which gives 3. The logarithm of 0 is avoided by the early return.
int contigNumberWidth(uint32_t contigs) {
  if (contigs <= 1) return 1;
  return static_cast<int>(std::log(static_cast<double>(contigs - 1)) / 2.302585092994046) + 1;
}

// Needs segments sorted by file and contig. A contig has at most one segment in a round, since
// cutting a contig ends the round. The pointer holds only until segments changes.
ScoreWriter::Segment* ScoreWriter::findSegment(uint32_t file, uint32_t contig) {
  // Segments are in catalogue order: a binary search finds the contig.
  size_t lo = 0, hi = segments.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const Segment& s = segments[mid];
    if (s.file < file || (s.file == file && s.contig < contig))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < segments.size() && segments[lo].file == file && segments[lo].contig == contig)
    return &segments[lo];
  return nullptr;
}

// Walks the match in ascending reference positions and counts the bases that fall into the current
// round. The caller must have checked file, contig, position and the length of bases.
void ScoreWriter::recordMatch(uint32_t file, uint32_t contig, uint32_t position, bool reverse,
                              bool conversion, bool ambiguous, const std::string& bases) {
  const uint32_t L = gReadLength;
  const ChromosomeFile& cf = (*files)[file];
  const uint32_t mode = settings->variantMode;
  for (uint32_t i = 0; i < L; ++i) {
    uint32_t c = contig;
    uint64_t p = static_cast<uint64_t>(position) + i;
    // A match that runs over the end goes on at the start of contig 0 of the same file. With a
    // single contig of length 100, ten bases from position 95 count at 95 to 99 and then 0 to 4.
    if (p >= cf.getContigLength(c)) {
      p -= cf.getContigLength(c);
      c = 0;
      if (p >= cf.getContigLength(0)) continue;
    }
    Segment* s = findSegment(file, c);
    // A match may straddle a round boundary. The bases left out here are counted in the round that
    // holds their positions, as the same record is read again there.
    if (!s || p < s->first || p >= s->end) continue;
    const size_t at = p - s->first;
    const int cat = category(ambiguous, reverse);
    ++s->coverage[cat][at];
    s->coverageFlag[cat] = true;
    // Reverse matches take their letters from the far end: with L = 5, the lowest position gets
    // bases[4].
    const char letter = bases[reverse ? L - 1 - i : i];
    if (mode == 1) {
      int b = baseIndex(letter);
      if (b >= 0) {
        ++s->variants[cat][at * 4 + static_cast<size_t>(b)];
        s->variantFlag[cat] = true;
      }
    } else if (mode == 2) {
      int converted = -1;
      // A capital T or A is a converted base and a lower-case c or g an unconverted one; which
      // pair applies depends on whether the read lies on the conversion strand. Other letters say
      // nothing about conversion.
      if (reverse == conversion)
        converted = letter == 'T' ? 1 : letter == 'c' ? 0 : -1;
      else
        converted = letter == 'A' ? 1 : letter == 'g' ? 0 : -1;
      if (converted >= 0) {
        // Filed under the conversion strand, while coverage above is filed under the strand of the
        // match. The two differ when reverse and conversion do.
        const int bcat = category(ambiguous, conversion);
        ++s->bisulfite[bcat][at * 2 + static_cast<size_t>(converted)];
        s->bisulfiteFlag[bcat] = true;
      }
    }
  }
}

void ScoreWriter::writeBuffers(const std::string& out) {
  const uint32_t mode = settings->variantMode;
  makeDirectory(out);  // census mode does not create it beforehand
  makeDirectory(out + "/census");
  const char* const kinds[3] = {"", "/variants", "/bisulfite"};
  for (uint32_t k = 0; k < 3; ++k) {
    // Coverage is written in every mode, the other two kinds only in their own.
    if (k != 0 && k != mode) continue;
    std::string base = out + "/census" + kinds[k];
    makeDirectory(base);
    for (const char* cat : kCategoryName) {
      makeDirectory(base + "/" + cat);
      for (const Segment& s : segments)
        makeDirectory(base + "/" + cat + "/" + (*files)[s.file].getFileName());
    }
  }
  std::printf("      Writing files ([reference file]:[contig]:[strand])\n\n");
  std::fflush(stdout);

  struct Kind {
    const char* dir;        // below census/
    const char* barSuffix;  // end of the bar label
    size_t perPosition;
  };
  // Indexed by k like kinds above. perPosition must agree with the factors by which writeScores
  // sizes the counters.
  const Kind fileKinds[3] = {
      {"", " ", 1}, {"variants/", " variants ", 4}, {"bisulfite/", " bisulfite ", 2}};
  for (Segment& s : segments) {
    const ChromosomeFile& cf = (*files)[s.file];
    char number[32];
    std::snprintf(number, sizeof number, "%0*u", contigNumberWidth(cf.getContigs()), s.contig);
    for (int k = 0; k < 3; ++k) {
      if ((k == 1 && mode != 1) || (k == 2 && mode != 2)) continue;
      for (int cat = 0; cat < 4; ++cat) {
        const std::vector<uint32_t>& counts = k == 0   ? s.coverage[cat]
                                              : k == 1 ? s.variants[cat]
                                                       : s.bisulfite[cat];
        const bool flag = k == 0   ? s.coverageFlag[cat]
                          : k == 1 ? s.variantFlag[cat]
                                   : s.bisulfiteFlag[cat];
        // Undoes category(): the remainder is the strand and the quotient the kind, so 3 is
        // ambiguous reverse.
        const char strand = cat % 2 ? '-' : '+';
        std::string path = out + "/census/" + fileKinds[k].dir + kCategoryName[cat / 2] + "/" +
                           cf.getFileName() + "/contig" + number + strand + ".txt";
        // A contig shared between rounds keeps one file: the first
        // round with counts for it starts the file, with zero lines
        // for the positions of earlier rounds, and later rounds append.
        const bool started = s.split && startedFiles.count(path);
        if (!flag && !started) continue;
        // The file is opened for appending, so one left by an earlier run has to go first or its
        // lines would stay in front.
        if (!started) std::remove(path.c_str());
        FILE* f = std::fopen(path.c_str(), "a");
        if (!f) die("Can't open \"%s\" for writing", path.c_str());
        if (!started && s.split) {
          // Line p + 1 must hold position p. A segment that starts at 1000 therefore needs 1000
          // zero lines before its own counts.
          for (uint32_t p = 0; p < s.first; ++p)
            std::fputs(fileKinds[k].perPosition == 1   ? "0\n"
                       : fileKinds[k].perPosition == 2 ? "0\t0\n"
                                                       : "0\t0\t0\t0\n",
                       f);
          startedFiles.insert(path);
        }
        char label[128];
        // The label counts files and contigs from 1, whereas the contig number in the file name
        // starts at 0.
        std::snprintf(label, sizeof label, "         %d:%d:%c %s%s", static_cast<int>(s.file + 1),
                      static_cast<int>(s.contig + 1), strand, cat / 2 ? "Ambiguous" : "Unique",
                      fileKinds[k].barSuffix);
        gProgressBar.initialize(label);
        const size_t positions = s.end - s.first;
        const size_t per = fileKinds[k].perPosition;
        for (size_t p = 0; p < positions; ++p) {
          const uint32_t* v = &counts[p * per];
          if (per == 1)
            std::fprintf(f, "%u\n", v[0]);
          else if (per == 2)
            std::fprintf(f, "%u\t%u\n", v[0], v[1]);
          else
            std::fprintf(f, "%u\t%u\t%u\t%u\n", v[0], v[1], v[2], v[3]);
          if (p % 65536 == 0) gProgressBar.setProgress(static_cast<double>(p) / positions);
        }
        gProgressBar.destroy();
        // The error flag must be read before fclose ends the stream. fclose can fail as well, when
        // it writes out the last buffered lines.
        bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed) die("Failed to write \"%s\".", path.c_str());
      }
    }
  }
}

void ScoreWriter::writeScores(const std::vector<ChromosomeFile>& catalogue,
                              const std::string& outputDirectory, const std::string& alignments,
                              const ParameterList& par, uint64_t budget) {
  files = &catalogue;
  settings = &par;
  uint64_t totalPositions = 0;
  for (const ChromosomeFile& f : catalogue) totalPositions += f.size();
  // Rounded up, so 250 positions at a budget of 100 make 3 rounds. The number is only shown; the
  // loop below ends when the catalogue is used up.
  const uint64_t rounds = std::max<uint64_t>(1, (totalPositions + budget - 1) / budget);
  struct stat st;
  const double fileBytes =
      stat(alignments.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 1;
  const uint32_t mode = par.variantMode;
  const uint32_t L = gReadLength;

  // The next position to be covered. It carries over from round to round, which is how a cut
  // contig is resumed.
  uint32_t file = 0, contig = 0, position = 0;
  auto nextContig = [&]() {
    position = 0;
    if (++contig >= catalogue[file].getContigs()) {
      contig = 0;
      ++file;
    }
  };
  while (file < catalogue.size() && contig >= catalogue[file].getContigs()) ++file;
  uint64_t skipped = 0, firstSkippedLine = 0;
  startedFiles.clear();
  for (uint64_t round = 0; file < catalogue.size(); ++round) {
    segments.clear();
    uint64_t left = budget;
    while (file < catalogue.size()) {
      const uint32_t length = catalogue[file].getContigLength(contig);
      const uint64_t rest = length - position;
      Segment s;
      s.file = file;
      s.contig = contig;
      s.first = position;
      // The rest of the contig fits with room to spare; otherwise the segment takes what is left
      // of the budget. With a budget of 100 and contigs of 60 and 70, round one holds the first
      // contig and [0, 40) of the second, round two holds [40, 70).
      if (rest < left || (rest == left && rest == 0)) {
        s.end = length;
        left -= rest;
      } else {
        s.end = position + static_cast<uint32_t>(left);
        left = 0;
      }
      // True for every piece of a cut contig, the first as well as the last, since writeBuffers
      // must share one file among them.
      s.split = s.first > 0 || s.end < length;
      segments.push_back(std::move(s));
      if (segments.back().end == length)
        nextContig();
      else
        position = segments.back().end;
      if (left == 0) break;
    }
    for (Segment& s : segments) {
      const size_t n = s.end - s.first;
      for (int cat = 0; cat < 4; ++cat) {
        s.coverage[cat].assign(n, 0);
        if (mode == 1) s.variants[cat].assign(n * 4, 0);
        if (mode == 2) s.bisulfite[cat].assign(n * 2, 0);
      }
    }
    // Opened anew each round, so the run time grows with rounds times the size of this file.
    FILE* in = std::fopen(alignments.c_str(), "r");
    if (!in) die("Failed to open %s", alignments.c_str());
    std::printf("   Round %d / %d\n\n", static_cast<int>(round + 1), static_cast<int>(rounds));
    std::fflush(stdout);
    gProgressBar.initialize("      Computing ");
    char* line = nullptr;
    size_t capacity = 0;
    uint64_t lineNumber = 0;
    for (;;) {
      // A failed read is no end of the alignments (and the line before it
      // may be cut short): the census would miss what follows.
      const ssize_t got = getline(&line, &capacity, in);
      if (std::ferror(in)) readFailed(alignments, errno);
      if (got == -1) break;
      ++lineNumber;
      if (lineNumber % 4096 == 0)
        gProgressBar.setProgress(static_cast<double>(ftello(in)) / fileBytes);
      char* fields[9];
      // Room for nine fields although a record has eight: a line with more yields 9 and is
      // rejected instead of passing as cut off.
      size_t n = splitFields(line, fields, 9);
      if (n == 0) continue;
      uint64_t f = 0, c = 0, pos = 0;
      // The order matters: the field count is checked before the fields are used, and f and c
      // before they index the catalogue. The length check keeps recordMatch inside the bases.
      bool ok = n == 8 && parseNumber(fields[2], f) && parseNumber(fields[3], c) &&
                parseNumber(fields[4], pos) && f < catalogue.size() &&
                c < catalogue[f].getContigs() &&
                pos < catalogue[f].getContigLength(static_cast<uint32_t>(c)) &&
                std::strlen(fields[7]) == L && (fields[5][0] == '+' || fields[5][0] == '-');
      if (!ok) {
        // Later rounds meet the same bad lines again, so only the first one counts them.
        if (round == 0 && skipped++ == 0) firstSkippedLine = lineNumber;
        continue;
      }
      const char* strand = fields[5];
      const bool reverse = strand[0] == '-';
      // With bisulfiteGA the second strand character gives the conversion strand: "+-" is a
      // forward match with reverse conversion. Otherwise both strands are the same.
      const bool conversion = par.bisulfiteGA ? strand[1] == '-' : reverse;
      recordMatch(static_cast<uint32_t>(f), static_cast<uint32_t>(c), static_cast<uint32_t>(pos),
                  reverse, conversion, fields[1][0] == '@', fields[7]);
    }
    std::free(line);
    gProgressBar.destroy();
    if (round == 0 && skipped > 0)
      warn(
          "%llu record(s) of %s were skipped: they lie outside the reference\n"
          "catalogue or do not hold %u bases (the first on line %llu).",
          static_cast<unsigned long long>(skipped), alignments.c_str(), L,
          static_cast<unsigned long long>(firstSkippedLine));
    writeBuffers(outputDirectory);
    segments.clear();
    std::fclose(in);
  }
}

// Works on global state: the catalogue, the settings and gReadLength must be set before the call.
void score(const std::string& alignmentsPath) {
  printHeader("Computing census");
  ScoreWriter writer;
  writer.writeScores(gChromosomeFiles, gParameters.outputDirectory, alignmentsPath, gParameters,
                     censusPositionsPerRound(gParameters));
}

}  // namespace tulk

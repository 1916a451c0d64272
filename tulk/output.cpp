/*
 * Builds the paths of a run's output files and writes the alignments, the ID tables and the
 * statistics. The driver asks for the paths first, to compare them with the inputs before anything
 * is written. After each round it appends that round's matches and then adds its errors to
 * gErrorCounts, both before the round's read arrays are destroyed. writeStats comes after the last
 * round and divides those sums by the number of aligned reads. A file that cannot be opened,
 * written or closed ends the run through die.
 */
#include "tulk/output.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "tulk/console.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/reference.hpp"
#include "tulk/workers.hpp"

namespace tulk {

// One sum per read position, kept across rounds. The driver sizes it to gReadLength after
// trimming, which has to happen before addErrors or writeStats index it.
std::vector<uint64_t> gErrorCounts;

namespace {

FILE* openForWriting(const std::string& path, const char* mode) {
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) die("Can't open \"%s\" for writing", path.c_str());
  return f;
}

// The error flag has to be read before fclose, which ends the stream. fclose also flushes what is
// still buffered, so a full disk may show only in its result.
void closeWritten(FILE* f, const std::string& path) {
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) die("Failed to write \"%s\".", path.c_str());
}

// Keeps nodes that share an output directory from writing the same file: node 3 of 4 writes
// alignments3.txt, a single node alignments.txt.
std::string nodeSuffix() {
  return gParameters.totalNodes >= 2 ? std::to_string(gParameters.thisNode) : std::string();
}

}  // namespace

// The result of mkdir is ignored because the directory may be there from an earlier run; any other
// failure shows when a file inside it is opened.
void makeDirectory(const std::string& path) { mkdir(path.c_str(), gFileMode); }

std::string alignmentsPath() {
  return std::string(gParameters.outputDirectory) + "/alignments" + nodeSuffix() + ".txt";
}

// The alignments path must stay first: in census-only runs the driver erases the first entry,
// since that file is then an input. The other names repeat those built in writeIDFiles and
// writeStats and must change together with them.
std::vector<std::string> fixedOutputPaths() {
  const std::string out = gParameters.outputDirectory;
  return {alignmentsPath(), out + "/warnings.log", out + "/index/files.csv",
          out + "/stats/readsAligned" + nodeSuffix() + ".csv",
          out + "/stats/errorProfile" + nodeSuffix() + ".csv"};
}

std::string contigNamesPath(const std::string& referenceFileName) {
  return std::string(gParameters.outputDirectory) + "/index/contigs/" + referenceFileName + ".csv";
}

std::vector<std::string> outputPaths(const std::vector<std::string>& referenceFiles) {
  std::vector<std::string> paths = fixedOutputPaths();
  for (const std::string& reference : referenceFiles)
    paths.push_back(contigNamesPath(fileNameOf(reference)));
  return paths;
}

// Census files have no entry in outputPaths, so the driver refuses any input that lies under these
// folders instead of comparing names.
std::vector<std::string> filledOutputDirectories() {
  const std::string out = gParameters.outputDirectory;
  return {out + "/census", out + "/index/contigs"};
}

namespace {

// Appends the alignment lines of reads first .. first + count - 1 to text,
// one line a kept match, as tag, ambiguity mark, file, contig, position,
// strand, colour errors and the read's bases (lower case where they agree
// with the reference).
void formatBestMatches(uint32_t first, uint32_t count, std::string& text) {
  const ParameterList& par = gParameters;
  const uint32_t L = gReadLength;
  const uint32_t m = par.maxAmbiguousMatches;
  const bool twoStrandCharacters = bisulfiteGAMode();
  std::string bases(L, ' ');
  // Room for any 64-bit number with its sign (20 characters). to_chars adds no NUL, so the length
  // comes from the pointer it returns.
  char number[24];
  auto appendNumber = [&](long long v) {
    text.append(number,
                static_cast<size_t>(std::to_chars(number, number + sizeof number, v).ptr - number));
  };
  for (uint32_t read = first; read < first + count; ++read) {
    const std::vector<Match>& matches = gBestMatches[read];
    const uint32_t counter = gBestMatchCounter[read];
    const int errors = gErrorMaps[read].getErrors();
    // With more matches counted than the m kept, output starts at slot counter % m and wraps: m =
    // 3 and counter = 5 visit slots 2, 0, 1. For slots filled in turn that is oldest first.
    // Testing m != 0 keeps the modulo valid.
    const bool rotate = par.ambiguousMatchMode == 0 && m != 0 && counter > m;
    for (size_t j = 0; j < matches.size(); ++j) {
      size_t slot = rotate ? (j + counter) % m : j;
      const Match& match = matches[slot];
      const MatchVariant& variant = gBestMatchVariants[read][slot];
      for (uint32_t k = 0; k < L; ++k) bases[k] = variant.getVariantBase(static_cast<int>(k));
      // Text fields end at a NUL, as printed strings do.
      text.append(gTags[read].c_str());
      text += '\t';
      // The mark follows the number of matches counted, not kept, so a read can show '@' on a
      // single line.
      text += counter > 1 ? '@' : '.';
      text += '\t';
      appendNumber(match.file);
      text += '\t';
      appendNumber(match.contig);
      text += '\t';
      appendNumber(match.position);
      text += '\t';
      text += match.reverse ? '-' : '+';
      if (twoStrandCharacters) text += match.conversion ? '-' : '+';
      text += '\t';
      appendNumber(errors);
      text += '\t';
      text.append(bases.c_str());
      text += '\n';
    }
  }
}

}  // namespace

// The worker threads format the lines of a block of reads, each a share of
// it, and this thread writes the shares in read order.
void writeBestMatches(const std::string& path) {
  // Append mode gathers the rounds in one file; the driver removes an earlier run's file before
  // the first round is written.
  FILE* f = openForWriting(path, "a");
  gProgressBar.initialize("      Writing alignments ");
  // Bounds the text held in memory at once. 150000 reads go out as blocks of 65536, 65536 and
  // 18928.
  constexpr uint32_t kBlockReads = 1u << 16;
  const unsigned workers = std::max<uint32_t>(1, gParameters.threads);
  std::vector<std::string> texts(workers);
  for (uint32_t first = 0; first < gRoundReads; first += kBlockReads) {
    const uint32_t count = std::min(kBlockReads, gRoundReads - first);
    SplitterByParts split(workers, count);
    runWorkers(workers, [&](unsigned w) {
      texts[w].clear();
      formatBestMatches(first + static_cast<uint32_t>(split.start(w)),
                        static_cast<uint32_t>(split.size(w)), texts[w]);
    });
    for (uint32_t read = first; read < first + count; read += 256)
      gProgressBar.setProgress(static_cast<double>(read) / gRoundReads);
    // Shares are contiguous and ascending, so writing them by worker number gives read order. A
    // failed fwrite leaves the stream's error flag set, which closeWritten checks.
    for (const std::string& text : texts) std::fwrite(text.data(), 1, text.size(), f);
  }
  gProgressBar.destroy();
  closeWritten(f, path);
}

void writeIDFiles() {
  const std::string out = gParameters.outputDirectory;
  makeDirectory(out + "/index");
  makeDirectory(out + "/index/contigs");
  std::string filesPath = out + "/index/files.csv";
  FILE* files = openForWriting(filesPath, "w");
  gProgressBar.initialize("   Writing ID files");
  uint64_t written = 0;
  for (size_t i = 0; i < gChromosomeFiles.size(); ++i) {
    const ChromosomeFile& file = gChromosomeFiles[i];
    std::fprintf(files, "%zu,\"%s\"\n", i, file.getFileName().c_str());
    std::string contigsPath = contigNamesPath(file.getFileName());
    FILE* contigs = openForWriting(contigsPath, "w");
    for (uint32_t c = 0; c < file.getContigs(); ++c) {
      std::fprintf(contigs, "%u,\"%s\"\n", c, file.getContigName(c).c_str());
      // The count runs over the contigs of all files, to match gnContigs as the total.
      if (++written % 256 == 0 && gnContigs > 0)
        gProgressBar.setProgress(static_cast<double>(written) / gnContigs);
    }
    closeWritten(contigs, contigsPath);
  }
  gProgressBar.destroy();
  closeWritten(files, filesPath);
}

void writeStats(const std::vector<uint64_t>& found, const std::vector<uint64_t>& ambiguous,
                uint64_t nodeReads) {
  const std::string dir = std::string(gParameters.outputDirectory) + "/stats";
  makeDirectory(dir);
  const std::string suffix = nodeSuffix();
  std::string alignedPath = dir + "/readsAligned" + suffix + ".csv";
  FILE* f = openForWriting(alignedPath, "w");
  std::fprintf(f, "Mismatches, Unambiguous, Ambiguous, Total, Considered\n");
  uint64_t sumU = 0, sumA = 0, sumF = 0;
  for (size_t k = 0; k < found.size(); ++k) {
    // Both vectors are indexed by mismatches and need the same length, and ambiguous[k] may not
    // exceed found[k], or the unsigned difference wraps. With 90 found and 15 ambiguous at k = 0
    // the line is "0,75,15,90,"; its last column stays empty because only the total line has a
    // considered count.
    uint64_t u = found[k] - ambiguous[k];
    std::fprintf(f, "%zu,%llu,%llu,%llu,\n", k, static_cast<unsigned long long>(u),
                 static_cast<unsigned long long>(ambiguous[k]),
                 static_cast<unsigned long long>(found[k]));
    sumU += u;
    sumA += ambiguous[k];
    sumF += found[k];
  }
  std::fprintf(f, "Total,%llu,%llu,%llu,%llu\n", static_cast<unsigned long long>(sumU),
               static_cast<unsigned long long>(sumA), static_cast<unsigned long long>(sumF),
               static_cast<unsigned long long>(nodeReads));
  closeWritten(f, alignedPath);

  // With no read aligned the shares have no value; they are written as 0.
  std::string profilePath = dir + "/errorProfile" + suffix + ".csv";
  FILE* p = openForWriting(profilePath, "w");
  for (uint32_t j = 0; j < gReadLength; ++j) {
    std::ostringstream value;
    // The share of aligned reads with an error at position j: 30 errors over 120 reads give 0.25.
    // The stream's default format drops trailing zeros.
    value << (sumF ? static_cast<float>(gErrorCounts[j]) / static_cast<float>(sumF) : 0.0f);
    std::fprintf(p, "%s\n", value.str().c_str());
  }
  closeWritten(p, profilePath);
}

void addErrors() {
  gProgressBar.initialize("      Computing error frequencies ");
  // Each worker counts the errors of a share of the reads; the sums do
  // not depend on how the reads are shared.
  const unsigned workers = std::max<uint32_t>(1, gParameters.threads);
  // A separate vector for each worker lets them count without locks; the sums are merged into
  // gErrorCounts on the calling thread afterwards.
  std::vector<std::vector<uint64_t>> counts(workers, std::vector<uint64_t>(gReadLength, 0));
  SplitterByParts split(workers, gRoundReads);
  runWorkers(workers, [&](unsigned w) {
    std::vector<uint64_t>& own = counts[w];
    const uint64_t first = split.start(w), end = first + split.size(w);
    for (uint64_t read = first; read < end; ++read) {
      const ErrorMap& map = gErrorMaps[read];
      for (uint32_t j = 0; j < gReadLength; ++j)
        if (map.isError(static_cast<int>(j))) ++own[j];
    }
  });
  for (uint32_t read = 0; read < gRoundReads; read += 256)
    gProgressBar.setProgress(static_cast<double>(read) / gRoundReads);
  for (const std::vector<uint64_t>& own : counts)
    for (uint32_t j = 0; j < gReadLength; ++j) gErrorCounts[j] += own[j];
  gProgressBar.destroy();
}

}  // namespace tulk

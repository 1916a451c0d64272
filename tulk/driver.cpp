#include "tulk/driver.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "tulk/census.hpp"
#include "tulk/console.hpp"
#include "tulk/hashing.hpp"
#include "tulk/output.hpp"
#include "tulk/parameters.hpp"
#include "tulk/reads.hpp"
#include "tulk/reference.hpp"
#include "tulk/search.hpp"

namespace tulk {

const char* const gVersion = "2.2";

namespace {

time_t gStartTime = 0;

float elapsed() { return static_cast<float>(std::difftime(std::time(nullptr), gStartTime)); }

// No file the run writes may be one it reads: the reads, the qualities and
// the references (in census-only runs the alignments are read, not written).
// Nor may two files it writes be one file through a link already in the
// output directory: the later would overwrite the earlier.
void refuseOutputsNamingOtherFiles() {
  const ParameterList& par = gParameters;
  std::vector<std::string> inputs = {par.referencePath, par.colorFile, par.qualityFile};
  const std::vector<std::string> references = listReferenceFiles(par.referencePath);
  inputs.insert(inputs.end(), references.begin(), references.end());
  std::vector<std::string> outputs = outputPaths(references);
  if (par.censusOnly) outputs.erase(outputs.begin());
  std::optional<std::string> same = fileguard::output_naming_input(outputs, inputs);
  for (const std::string& dir : filledOutputDirectories())
    for (const std::string& input : inputs)
      if (!same && !input.empty() && fileguard::lies_under(input, dir)) same = input;
  if (same) die("Output file \"%s\" is also an input.", same->c_str());
  if (par.censusOnly) return;  // only the census and the warning log are written
  if (std::optional<fileguard::OutputClash> clash = fileguard::outputs_naming_one_file(outputs))
    die("Output files \"%s\" and \"%s\" are one file.", clash->first.c_str(),
        clash->second.c_str());
}

// Every file the run reads is looked at before any output is made, in the
// order in which the run reads them, so that a refused run leaves an
// earlier run's files as they were: a folder given for a file is refused
// (a reference folder is a catalogue of reference files), and a file that
// does not open gets the message of its reader.
void refuseUnreadableInputs(const std::string& alignments) {
  const ParameterList& par = gParameters;
  auto opens = [](const std::string& path) {
    if (fileguard::is_directory(path)) readFailed(path, EISDIR);
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
  };
  if (!opens(par.colorFile)) die("Failed to open %s.", par.colorFile);
  if (!par.censusOnly && !opens(par.qualityFile)) {
    if (par.filter) die("Failed to open %s.", par.qualityFile);
    die("Failed to open: %s", par.qualityFile);
  }
  refuseUnreadableReferences(par.referencePath);
  if (par.censusOnly && !opens(alignments)) die("Failed to open %s", alignments.c_str());
}

void prepareOutputDirectory() {
  const ParameterList& par = gParameters;
  if (mkdir(par.outputDirectory, gFileMode) == 0) return;
  struct stat st;
  if (errno != EEXIST || stat(par.outputDirectory, &st) != 0 || !S_ISDIR(st.st_mode))
    die("Could not create directory \"%s\".", par.outputDirectory);
  if (par.noMenu) {
    warn("Directory \"%s\" already exists.\nOutput files in this directory will be overwritten.",
         par.outputDirectory);
  } else if (par.totalNodes == 1) {
    std::string answer;
    do {
      std::printf(
          "\nDirectory \"%s\" already exists.\nOverwrite output files in this directory (y/n)?\n",
          par.outputDirectory);
      std::fflush(stdout);
      if (!std::getline(std::cin, answer)) consoleEnded();
    } while (answer != "y" && answer != "n");
    std::printf("\n");
    if (answer == "n") {
      std::fflush(stdout);
      std::exit(0);
    }
  }
}

// Every worker of the scan holds the reference file open, so a run needs a
// descriptor per worker beside its own few. The soft limit is raised as far
// as the hard one allows; a thread count that the limit still cannot hold
// is refused like any other number out of range, before any output is made,
// and a limit that leaves no room even for one worker is named as such.
void claimDescriptorsForWorkers() {
  constexpr rlim_t kOwnDescriptors = 16;  // standard streams, read files, the log
  const rlim_t needed = rlim_t(gParameters.threads) + kOwnDescriptors;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= needed)
    return;
  const rlim_t raised = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
  if (raised > limit.rlim_cur) {
    struct rlimit wanted = {raised, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &wanted) == 0) limit.rlim_cur = raised;
  }
  if (limit.rlim_cur >= needed) return;
  if (limit.rlim_cur <= kOwnDescriptors)
    die("The open-file limit (%llu) is too low for any run: a run needs at least %llu descriptors.",
        static_cast<unsigned long long>(limit.rlim_cur),
        static_cast<unsigned long long>(kOwnDescriptors + 1));
  gParameters.checkRanges(static_cast<uint32_t>(limit.rlim_cur - kOwnDescriptors));
}

// Runs one sensitivity level; true when every read of the round is aligned.
bool align(uint32_t level, bool heterogeneous, uint64_t& previous) {
  const ParameterList& par = gParameters;
  computeMaxHashes(level, heterogeneous, gMaxHashes);
  // A table much larger than the keys it will hold only spreads the
  // lookups of the scan over more memory; the slots found for a window
  // decide nothing but which reads are verified, so the output is the same.
  // The workers share one set of tables: it gets the slots of all of them.
  const uint64_t active = gRoundReads - gnReadsFound;
  const uint64_t keysPerRead = heterogeneous ? 4 : 1;
  const uint64_t enough = std::max<uint64_t>(1024, 8 * active * keysPerRead);
  for (uint32_t& slots : gMaxHashes)
    slots = static_cast<uint32_t>(
        std::min<uint64_t>({uint64_t(slots) * par.threads, enough, 0xffffffffu}));
  gnReadsFoundAmb = 0;
  std::printf("      Sensitivity %d", static_cast<int>(level));
  if (bisulfiteMode() && par.bisulfiteIterative)
    std::printf(heterogeneous ? " (heterogeneous)" : " (homogeneous)");
  if (par.iterative && gnReadsFound > 0)
    std::printf(" (%d reads remaining)", static_cast<int>(gRoundReads - gnReadsFound));
  std::printf(":\n\n");
  std::fflush(stdout);
  hash(level, heterogeneous);
  search(level, heterogeneous);
  std::printf("         %d reads aligned (%d ambiguously).\n",
              static_cast<int>(gnReadsFound - previous), static_cast<int>(gnReadsFoundAmb));
  std::printf("         %s elapsed.\n\n", formatTime(elapsed()).c_str());
  std::fflush(stdout);
  previous = gnReadsFound;
  return gnReadsFound == gRoundReads;
}

void warnAboutReferences() {
  for (const ChromosomeFile& f : gChromosomeFiles) {
    if (f.skippedSequences)
      warn("%d contig(s) of %s\nare shorter than read length.",
           static_cast<int>(f.skippedSequences), f.getFileName().c_str());
    if (f.skippedWindows)
      warn("%d substrings of %s ignored\ndue to %d character(s) other than [ACGT%s].",
           static_cast<int>(f.skippedWindows), f.getFileName().c_str(),
           static_cast<int>(f.invalidCharacters), gParameters.useLowerCase ? "acgt" : "");
  }
}

}  // namespace

int runTulk(int argc, char** argv) {
  ParameterList& par = gParameters;
  std::printf("\n[---- TULK version %s ----]\n\n", gVersion);
  par.setDefaults();
  par.load("tulk.pref", true);
  par.getCommandLineOptions(argc, argv);
  par.checkRanges();
  if (par.noMenu) {
    par.displayParameters();
    std::printf("\n");
  } else {
    par.prompt("tulk.pref");
  }
  if (!par.requiredFilesSpecified())
    die("The reference, the color space file, the quality file and the output directory are required.");
  if (!par.censusOnly) claimDescriptorsForWorkers();
  gProgressBar.setSilent(par.noMenu);
  if (par.censusOnly) {
    par.thisNode = 1;
    par.totalNodes = 1;
  }
  if (bisulfiteMode() && par.bisulfiteIterative) par.iterative = true;
  gStartTime = std::time(nullptr);
  std::srand(static_cast<unsigned>(gStartTime));
  gRandomSeed = static_cast<uint64_t>(gStartTime);

  refuseUnreadableInputs(alignmentsPath());
  refuseOutputsNamingOtherFiles();
  if (!par.censusOnly) prepareOutputDirectory();
  if (par.variantMode == 1) {
    if (par.sensitivity == 0)
      warn(
          "Variant mode is \"Short variants\" but sensitivity is less than 1.\nNo variants will be found.");
    else if (par.tolerance < 2)
      warn(
          "Variant mode is \"Short variants\" but tolerance is less than 2.\nNo variants will be found.");
  }

  printHeader("Analyzing files");
  gReadLength = determineReadLength(par.colorFile);
  std::printf("   Read length: %d\n", static_cast<int>(gReadLength));
  if (par.trim > gReadLength - 1 || gReadLength == 0)
    die("Cannot trim %d from %d color reads", static_cast<int>(par.trim),
        static_cast<int>(gReadLength));
  if (par.trim) {
    gReadLength -= par.trim;
    std::printf("   Read length (trimmed): %d\n", static_cast<int>(gReadLength));
  }
  if (gReadLength > static_cast<uint32_t>(kMaxTrimmedReadLength))
    die("Maximum read length after trimming is %d (read length in %s is %d).",
        kMaxTrimmedReadLength, par.colorFile, static_cast<int>(gReadLength));
  gErrorCounts.assign(gReadLength, 0);
  const std::string alignments = alignmentsPath();

  uint64_t dropped = 0;
  uint64_t usable = par.filter && !par.censusOnly ? filterReads(par.qualityFile, dropped)
                                                  : countReads(par.colorFile);
  SplitterByParts nodes(par.totalNodes, usable);
  const uint64_t nodeFirst = nodes.start(par.thisNode - 1);
  const uint64_t nodeReads = nodes.size(par.thisNode - 1);
  std::printf("   Total reads:  %d\n", static_cast<int>(usable + dropped));
  if (par.filter && !par.censusOnly) std::printf("   Usable reads: %d\n", static_cast<int>(usable));
  if (par.totalNodes > 1) std::printf("   Node reads:   %d\n\n", static_cast<int>(nodeReads));
  std::fflush(stdout);

  openChromosomeFiles(par.referencePath, gReadLength);
  if (par.censusOnly) {
    score(alignments);
    closeChromosomeFiles();
    std::printf("Completed in %s.\n", formatTime(elapsed()).c_str());
    return 0;
  }

  if (par.thisNode == 1) writeIDFiles();
  printHeader("Aligning");
  const uint64_t perRound = computeReadsPerRound();
  // A sensitivity above the tolerance accepts level mismatches at each
  // level, so the histograms reach the larger of the two.
  resetSearchCounters(std::max(par.tolerance, par.sensitivity));
  resetReadPositions();
  SplitterByPartSize rounds(perRound, nodeReads);
  if (rounds.parts == 0) {
    // No read for this node: the alignments file is still started afresh.
    std::remove(alignments.c_str());
    FILE* f = std::fopen(alignments.c_str(), "w");
    if (!f || std::fclose(f) != 0) die("Can't open \"%s\" for writing", alignments.c_str());
  }
  for (uint64_t k = 0; k < rounds.parts; ++k) {
    gRoundReads = static_cast<uint32_t>(rounds.size(k));
    gRoundFirstRead = rounds.start(k);
    std::printf("\n   Round %d / %d (%d reads):\n\n", static_cast<int>(k + 1),
                static_cast<int>(rounds.parts), static_cast<int>(gRoundReads));
    std::fflush(stdout);
    createReadArrays();
    loadReads(k == 0 ? nodeFirst : 0);
    gnReadsFound = 0;
    uint64_t previous = 0;
    for (uint32_t level = par.iterative ? 0 : par.sensitivity; level <= par.sensitivity; ++level) {
      bool done = false;
      if (!(bisulfiteMode() && !par.bisulfiteIterative)) done = align(level, false, previous);
      if (!done && bisulfiteMode()) done = align(level, true, previous);
      if (done) break;
    }
    if (k == 0) std::remove(alignments.c_str());
    writeBestMatches(alignments);
    addErrors();
    destroyReadArrays();
  }

  warnAboutReferences();
  writeStats(gTotalReadsFound, gTotalReadsFoundAmb, nodeReads);
  destroyHashArrays();
  gMaxHashes.clear();
  if (par.computeCensus && par.totalNodes == 1) score(alignments);
  closeChromosomeFiles();
  const unsigned warnings = warningCount();
  if (par.thisNode == 1) closeWarningLog();
  std::printf("\nCompleted with %d warning%s%s.\n", static_cast<int>(warnings),
              warnings == 1 ? "" : "s", warnings ? " (see warnings.log)" : "");
  std::printf("Total time: %s\n\n", formatTime(elapsed()).c_str());
  return 0;
}

}  // namespace tulk

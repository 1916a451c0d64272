/*
 * Gathers the settings of a run in one global object and writes them back to a preference file.
 * The constructor sets defaults, load reads a preference file, getCommandLineOptions applies
 * options, and prompt runs the menu; each overwrites what is there, so whichever runs later wins.
 * Numbers from files and options are only parsed when read, and checkRanges tests their ranges
 * afterwards, so it belongs after the last source. The menu tests a number as it is typed. load
 * and save share one fixed field order, so a new setting has to take the same place in both and in
 * the label list.
 */
#include "tulk/parameters.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>

#include "numbertext/number_text.hpp"
#include "tulk/console.hpp"

namespace tulk {

// Constructed with the defaults before main begins, so a run that finds no preference file still
// starts from a full set of values.
ParameterList gParameters;

namespace {

// Upper limit shared by the RAM target and the node counts.
constexpr uint32_t kMaxLarge = 10000000;

// In the order in which save writes its values, since save steps through this list with a running
// index. load ignores the wording and cuts each line at its first colon, so a label may be
// reworded but must keep its colon as the last character and hold no other.
const char* const kLabels[] = {
    "preference version    :", "reference             :", "circular              :",
    "use lower case        :", "color space file      :", "quality file          :",
    "trim                  :", "filter                :", "min quality           :",
    "output directory      :", "mismatch sensitivity  :", "mismatch tolerance    :",
    "iterative tolerance   :", "max ambiguous matches :", "ambiguous match mode  :",
    "target RAM usage (MB) :", "threads               :", "total nodes           :",
    "this node             :", "variant mode          :", "max variant length    :",
    "bisulfite iterative   :", "bisulfite GA          :", "compute census        :",
};

// A number setting: its name in messages and the range the menu accepts.
struct NumberSetting {
  // A pointer to member, so that one table serves the parser, the range check and the messages. It
  // is null only for the version line, which has no field in ParameterList.
  uint32_t ParameterList::*member;
  const char* name;
  uint32_t min, max;
};

// The menu passes its ranges to promptInt as separate arguments, so a changed limit has to be
// changed there too. The ambiguous match limit stops at 2147483647 because the menu prints numbers
// as signed int, and a larger one would show as negative. The 96 is also the longest read that
// determineReadLength accepts.
const NumberSetting kNumberSettings[] = {
    {&ParameterList::trim, "Trim", 0, 96},
    {&ParameterList::minQuality, "Minimum average read quality", 0, 100},
    {&ParameterList::sensitivity, "Mismatch sensitivity", 0, 96},
    {&ParameterList::tolerance, "Tolerance", 0, 96},
    {&ParameterList::maxAmbiguousMatches, "Maximum ambiguous matches", 0, 2147483647u},
    {&ParameterList::ambiguousMatchMode, "Ambiguous match mode", 0, 1},
    {&ParameterList::targetRam, "Target RAM usage (MB)", 64, kMaxLarge},
    {&ParameterList::threads, "Threads", 1, kMaxThreads},
    {&ParameterList::totalNodes, "Total nodes", 1, kMaxLarge},
    // At most the total nodes once every source of settings has been read.
    {&ParameterList::thisNode, "This node", 1, kMaxLarge},
    {&ParameterList::variantMode, "Variant mode", 0, 2},
    {&ParameterList::maxVariantLength, "Maximum variant length", 1, 96},
};

// The first line of a preference file.
const NumberSetting kVersionSetting = {nullptr, "Preference version", 0,
                                       std::numeric_limits<uint32_t>::max()};

// Finds the row by comparing member pointers, so the order of the table doesn't matter here.
const NumberSetting& settingOf(uint32_t ParameterList::*member) {
  for (const NumberSetting& s : kNumberSettings)
    if (s.member == member) return s;
  // Reached when load or the option parser names a number field that has no row in the table;
  // adding such a field means adding its row first.
  die("No number setting for this member.");
}

// The whole text as a decimal number inside [min, max]; nothing for text,
// junk before or after the digits, a negative number or an overflow.
std::optional<uint32_t> numberIn(std::string_view text, uint32_t min, uint32_t max) {
  // The result is a signed 64-bit number, wide enough for every uint32_t limit, so the cast below
  // loses nothing.
  const std::optional<int64_t> v = numbertext::integer_in(text, min, max);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// A number from the command line or a preference file (where says which
// file, or is empty): anything but a whole 32-bit number stops the run
// with the setting's range message. The range itself is checked by
// checkRanges once every source has been read, since a later source may
// override an earlier one.
uint32_t settingNumber(const NumberSetting& s, const char* text, const std::string& where) {
  // The full 32-bit range is accepted here on purpose: "-x 200" passes although Trim ends at 96,
  // and stops the run in checkRanges only if no later source replaces it.
  const std::optional<uint32_t> v = numberIn(text, 0, std::numeric_limits<uint32_t>::max());
  if (!v)
    die("%s must be between %u and %u (%s given%s).", s.name, s.min, s.max, text, where.c_str());
  return *v;
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }
// The spelling used in the preference file. load takes exactly "true" as true and any other text
// as false, so these words are part of the file format, while those of yesNo are only for the
// screen.
const char* trueFalse(bool b) { return b ? "true" : "false"; }
const char* required(const char* s) { return *s ? s : "(REQUIRED)"; }

// A console line; the end of the input ends the run, since the menu could
// otherwise ask for ever.
std::string readConsoleLine() {
  std::string line;
  if (!std::getline(std::cin, line)) consoleEnded();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Leaves room for the closing NUL in a field of kPathSize (1024) bytes; the rest of a longer
  // line is dropped.
  if (line.size() > 1023) line.resize(1023);
  return line;
}

// The lines of a preference file, read one at a time. A failed read (a
// folder's first read fails too) ends the run: it is no end of the file,
// which would leave the later settings at their earlier values.
class PreferenceLines {
 public:
  // The file is left null when it can't be opened, and next doesn't test for that, so the caller
  // must look at file first. The path is kept as a pointer and must outlive the object.
  explicit PreferenceLines(const char* p) : file(std::fopen(p, "r")), path(p) {}
  ~PreferenceLines() {
    std::free(buffer);
    if (file) std::fclose(file);
  }
  // The object owns the stream and the line buffer; a copy would close and free them a second
  // time.
  PreferenceLines(const PreferenceLines&) = delete;
  PreferenceLines& operator=(const PreferenceLines&) = delete;

  // The next line without its line end; false at the end of the file.
  bool next(std::string& line) {
    // getline allocates the buffer on the first call, which is why it starts as null with capacity
    // 0, and then reuses or enlarges it for later lines.
    const ssize_t n = getline(&buffer, &capacity, file);
    // getline returns -1 for an error as well as for the end of the file, so the error has to be
    // ruled out before a negative count is taken as the end.
    if (std::ferror(file)) readFailed(path, errno);
    if (n < 0) return false;
    line.assign(buffer, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  FILE* const file;

 private:
  const char* path;
  char* buffer = nullptr;
  size_t capacity = 0;
};

}  // namespace

// The longest path is 1023 characters, since the copy includes the closing NUL. The field must be
// an array of kPathSize bytes, because only the pointer arrives here.
void setPath(char* field, const std::string& value) {
  if (value.size() >= static_cast<size_t>(kPathSize))
    die("Path is too long (at most %d characters): \"%s\".", kPathSize - 1, value.c_str());
  std::memcpy(field, value.c_str(), value.size() + 1);
}

// censusOnly and noMenu are set here because setDefaults leaves them alone. They are not stored in
// preference files either: only the options -U and -p turn them on.
ParameterList::ParameterList() {
  censusOnly = false;
  noMenu = false;
  setDefaults();
}

// The starting tolerance of 4 is not below the sensitivity of 3, a relation the menu also keeps. A
// maximum of 0 ambiguous matches means no limit, and the first byte set to 0 is enough to empty a
// path.
void ParameterList::setDefaults() {
  referencePath[0] = 0;
  circular = true;
  useLowerCase = false;
  colorFile[0] = 0;
  qualityFile[0] = 0;
  trim = 3;
  filter = true;
  minQuality = 0;
  outputDirectory[0] = 0;
  sensitivity = 3;
  tolerance = 4;
  iterative = true;
  ambiguousMatchMode = 0;
  maxAmbiguousMatches = 0;
  targetRam = 1000;
  threads = 1;
  totalNodes = 1;
  thisNode = 1;
  variantMode = 0;
  maxVariantLength = 1;
  bisulfiteIterative = false;
  bisulfiteGA = false;
  computeCensus = false;
}

// Reads values purely by line position. With missingIsQuiet an absent file changes nothing;
// without it the run stops. A file that ends early leaves the remaining settings as they were.
void ParameterList::load(const char* path, bool missingIsQuiet) {
  PreferenceLines in(path);
  if (!in.file) {
    if (missingIsQuiet) return;
    die("Could not load \"%s\".", path);
  }
  std::string line;
  auto value = [&](std::string& out) {
    if (!in.next(line)) return false;
    // Only the first colon separates label from value, so a path that itself holds a colon stays
    // whole. A line without one counts as an empty value.
    size_t colon = line.find(':');
    out = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    return true;
  };
  // Completes the message of settingNumber, for example: Trim must be between 0 and 96 (abc given
  // in "my.prefs").
  const std::string where = std::string(" in \"") + path + "\"";
  std::string v;
  if (!value(v)) return;
  const uint32_t version = settingNumber(kVersionSetting, v.c_str(), where);
  // The version is judged before any field is assigned, so a refused file leaves all settings
  // untouched.
  if (version < 14) {
    if (missingIsQuiet)
      std::printf("Preference file is from an old version and will be overwritten.");
    else
      std::printf("\"%s\" is from an old version and will not be loaded.", path);
    std::fflush(stdout);
    return;
  }
  auto number = [&](uint32_t ParameterList::*member) {
    // Applies the number only when the line exists; text that is not a number ends the run inside
    // settingNumber.
    if (value(v)) this->*member = settingNumber(settingOf(member), v.c_str(), where);
  };
  auto flag = [&](bool& field) {
    if (value(v)) field = v == "true";
  };
  auto text = [&](char* field) {
    if (value(v)) setPath(field, v);
  };
  // These calls must follow the order of save exactly: one added, dropped or moved shifts every
  // later value onto the wrong field.
  text(referencePath);
  flag(circular);
  flag(useLowerCase);
  text(colorFile);
  text(qualityFile);
  number(&ParameterList::trim);
  // Version 14 files have no filter line. Reading one from them would take the min quality line as
  // the filter and put each later field one line off, so the filter keeps its earlier value
  // instead.
  if (version > 14) flag(filter);
  number(&ParameterList::minQuality);
  text(outputDirectory);
  number(&ParameterList::sensitivity);
  number(&ParameterList::tolerance);
  flag(iterative);
  number(&ParameterList::maxAmbiguousMatches);
  number(&ParameterList::ambiguousMatchMode);
  number(&ParameterList::targetRam);
  number(&ParameterList::threads);
  number(&ParameterList::totalNodes);
  number(&ParameterList::thisNode);
  number(&ParameterList::variantMode);
  number(&ParameterList::maxVariantLength);
  flag(bisulfiteIterative);
  flag(bisulfiteGA);
  flag(computeCensus);
}

// A failure is reported but doesn't end the run, since the settings in memory remain usable.
void ParameterList::save(const char* path) const {
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::fprintf(stderr, "Could not save the preferences to \"%s\".\n", path);
    return;
  }
  int i = 0;
  // Each call uses up one label, so the calls below have to match kLabels in number and order.
  auto num = [&](uint32_t v) { std::fprintf(f, "%s%u\n", kLabels[i++], v); };
  auto str = [&](const char* s) { std::fprintf(f, "%s%s\n", kLabels[i++], s); };
  auto flg = [&](bool b) { str(trueFalse(b)); };
  // Comes first so that load knows the layout before it reads any other line.
  num(kPreferenceVersion);
  str(referencePath);
  flg(circular);
  flg(useLowerCase);
  str(colorFile);
  str(qualityFile);
  num(trim);
  flg(filter);
  num(minQuality);
  str(outputDirectory);
  num(sensitivity);
  num(tolerance);
  flg(iterative);
  num(maxAmbiguousMatches);
  num(ambiguousMatchMode);
  num(targetRam);
  num(threads);
  num(totalNodes);
  num(thisNode);
  num(variantMode);
  num(maxVariantLength);
  flg(bisulfiteIterative);
  flg(bisulfiteGA);
  flg(computeCensus);
  // Asked before fclose, after which the stream may no longer be used. fclose writes out what is
  // still buffered, so its own result counts as well.
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    std::fprintf(stderr, "Could not save the preferences to \"%s\".\n", path);
}

// Applies options from left to right over the current settings, so a repeated option keeps its
// last value. Some letters differ from the menu: here -f loads a preference file and -F sets the
// filter, while the menu takes both for the filter.
void ParameterList::getCommandLineOptions(int argc, char** argv) {
  // Starts getopt at the first argument, and opterr at 0 silences its own messages, because the
  // default case below reports errors through die.
  optind = 1;
  opterr = 0;
  bool first = true;
  int c;
  auto number = [&](uint32_t ParameterList::*member) {
    this->*member = settingNumber(settingOf(member), optarg, "");
  };
  while ((c = getopt(argc, argv,
                     "a:c:d:e:f:F:g:h:i:l:m:n:N:o:O:pPq:r:R:s:t:T:u:Uv:V:w:W:x:X:y:Y:")) != -1) {
    // Options without an argument, such as -p and -U, leave optarg null, hence the test before the
    // first character is read. Any argument starting with a small 'y' means yes; everything else
    // means no.
    bool yes = optarg && optarg[0] == 'y';
    switch (c) {
      case 'r': setPath(referencePath, optarg); break;
      case 'o':
      case 'O': circular = yes; break;
      case 'w':
      case 'W': useLowerCase = yes; break;
      case 'c': setPath(colorFile, optarg); break;
      case 'q': setPath(qualityFile, optarg); break;
      case 'x':
      case 'X': number(&ParameterList::trim); break;
      case 'F': filter = yes; break;
      case 'y':
      case 'Y': number(&ParameterList::minQuality); break;
      case 'd': setPath(outputDirectory, optarg); break;
      case 's': number(&ParameterList::sensitivity); break;
      case 't': number(&ParameterList::tolerance); break;
      case 'i': iterative = yes; break;
      case 'm': number(&ParameterList::maxAmbiguousMatches); break;
      case 'a': number(&ParameterList::ambiguousMatchMode); break;
      case 'R': number(&ParameterList::targetRam); break;
      case 'T': number(&ParameterList::threads); break;
      case 'N': number(&ParameterList::totalNodes); break;
      case 'n': number(&ParameterList::thisNode); break;
      case 'v':
      case 'V': number(&ParameterList::variantMode); break;
      case 'l': number(&ParameterList::maxVariantLength); break;
      case 'h': bisulfiteIterative = yes; break;
      case 'g': bisulfiteGA = yes; break;
      case 'u': computeCensus = yes; break;
      case 'U': censusOnly = true; break;
      case 'p':
      case 'P': noMenu = true; break;
      case 'f':
        load(optarg, false);
        // A preference file sets nearly every field and would wipe out options given before it, so
        // -f is refused unless it leads.
        if (!first) die("-f must be first option specified.");
        break;
      default: {
        // getopt returns '?' both for an unknown letter and for a missing argument, and leaves the
        // letter concerned in optopt.
        int letter = c == '?' || c == ':' ? optopt : c;
        if (std::isprint(letter)) die("Error reading option \"-%c\".", letter);
        die("Unknown option character `\\x%x'.", static_cast<unsigned>(letter));
      }
    }
    first = false;
  }
}

// Goes through the table in order and stops at the first number out of range.
void ParameterList::checkRanges(uint32_t threadCeiling) const {
  for (const NumberSetting& s : kNumberSettings) {
    const uint32_t value = this->*s.member;
    uint32_t max = s.max;
    // The upper limit is another setting, so it can't stand in the table. Total nodes has an
    // earlier row and has passed its own check by now. With 4 nodes in total, node 5 is refused.
    if (s.member == &ParameterList::thisNode) max = totalNodes;
    // The lower limit wins: 64 threads with a ceiling of 16 end in "Threads must be between 1 and
    // 16 (64 given)."
    if (s.member == &ParameterList::threads) max = std::min(max, threadCeiling);
    if (!checkInt(value, s.min, max))
      die("%s must be between %u and %u (%u given).", s.name, s.min, max, value);
  }
}

bool ParameterList::requiredFilesSpecified() const {
  // A census-only run does without a quality file. The menu offers and accepts 'b' only when this
  // holds.
  return referencePath[0] && colorFile[0] && outputDirectory[0] && (qualityFile[0] || censusOnly);
}

bool ParameterList::checkFile(const char* path, bool emptyAllowed) {
  if (emptyAllowed && !*path) return true;
  // Opening for reading tests existence and permission at once. On Linux a directory opens this
  // way too, which lets the reference be a folder.
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

const char* ParameterList::getAmbiguousMatchModeString() const {
  switch (ambiguousMatchMode) {
    case 0: return "last";
    case 1: return "random";
    default: return "(invalid)";
  }
}

const char* ParameterList::getVariantModeString() const {
  switch (variantMode) {
    case 2: return "bisulfite";
    case 1: return "short variants";
    default: return "none";
  }
}

// Asks until the answer is empty, which keeps the current value, or matches one of the two words
// exactly, including case.
void ParameterList::promptBool(bool& flag, const char* text, const char* yes, const char* no) {
  for (;;) {
    std::printf("%s [%s]:\n", text, flag ? yes : no);
    std::string line = readConsoleLine();
    std::printf("\n");
    if (line.empty()) return;
    if (line == yes || line == no) {
      flag = line == yes;
      return;
    }
  }
}

void ParameterList::promptInt(uint32_t& value, const char* text, uint32_t min, uint32_t max) {
  for (;;) {
    std::printf("%s [%d]:\n", text, static_cast<int>(value));
    std::string line = readConsoleLine();
    std::printf("\n");
    if (line.empty()) return;
    // Unlike settingNumber, this applies the real range at once and asks again on a bad entry
    // instead of ending the run.
    if (const std::optional<uint32_t> v = numberIn(line, min, max)) {
      value = *v;
      return;
    }
  }
}

// Returns whether the field was changed. The size must be that of the array behind field, because
// the line is copied with its NUL.
bool ParameterList::promptFile(char* field, size_t size, const char* text, bool mustExist,
                               bool emptyAllowed) {
  std::string line;
  for (;;) {
    std::printf("%s [%s]:\n", text, optionalString(field));
    line = readConsoleLine();
    std::printf("\n");
    if (line.size() >= size) {
      std::printf("Path is too long (at most %d characters).\n\n", static_cast<int>(size) - 1);
      continue;
    }
    // With mustExist, an empty line is accepted only if the path already in the field can be
    // opened; otherwise the question is repeated.
    if (!mustExist || checkFile(line.c_str(), false) || (line.empty() && checkFile(field, false)))
      break;
  }
  // An empty answer keeps the current path, unless empty is itself a permitted value, in which
  // case it clears the field below.
  if (line.empty() && !emptyAllowed) return false;
  std::memcpy(field, line.c_str(), line.size() + 1);
  return true;
}

void ParameterList::promptNew() {
  promptFile(referencePath, kPathSize, "Reference file or directory", true, false);
  promptFile(colorFile, kPathSize, "Color space file", true, false);
  setPath(outputDirectory, colorFile);
  promptFile(qualityFile, kPathSize, "Quality file", true, false);
  promptInt(sensitivity, "Mismatch sensitivity", 0, 96);
  // Tolerance isn't asked for here; making it equal gives the smallest value that is not below the
  // sensitivity.
  tolerance = sensitivity;
  promptInt(targetRam, "Target RAM usage (MB)", 64, 10000000);
  promptInt(threads, "Threads", 1, kMaxThreads);
}

void ParameterList::displayParameters() const {
  // Census mode hides the settings that the menu then ignores, such as threads, nodes and the
  // quality file.
  const bool census = censusOnly;
  std::printf("\n[---------- Current options %s--------]\n\n", census ? "(census mode) " : "--");
  std::printf(" [r] Reference file(s)        %s\n", required(referencePath));
  if (!census) {
    std::printf("     [o] Circular             %s\n", yesNo(circular));
    std::printf("     [w] Use lower case       %s\n", yesNo(useLowerCase));
  }
  std::printf("\n [c] Color space file         %s\n", required(colorFile));
  if (!census) std::printf("     [q] Quality file         %s\n", required(qualityFile));
  std::printf("     [x] Trim                 %d\n", static_cast<int>(trim));
  std::printf("     [F] Filter               %s\n", yesNo(filter));
  if (!census && filter)
    std::printf("         [y] Min avg qual     %d\n", static_cast<int>(minQuality));
  std::printf("\n [d] Output directory         %s\n", required(outputDirectory));
  if (!census) {
    std::printf("\n [s] Mismatch sensitivity     %d\n", static_cast<int>(sensitivity));
    std::printf("     [t] Tolerance            %d\n", static_cast<int>(tolerance));
    std::printf("     [i] Iterative            %s\n", yesNo(iterative));
    std::printf("\n [m] Max. amb. alignments     %d%s\n", static_cast<int>(maxAmbiguousMatches),
                maxAmbiguousMatches == 0 ? " (infinite)" : "");
    // A choice between matches only matters when their number is limited, so the mode is hidden at
    // 0, and the menu ignores 'a' then as well.
    if (maxAmbiguousMatches != 0)
      std::printf("     [a] Amb. selection mode  %s\n", getAmbiguousMatchModeString());
  }
  std::printf("\n [R] Target RAM usage (MB)    %d\n", static_cast<int>(targetRam));
  if (!census) {
    std::printf("\n [T] Threads                  %d\n", static_cast<int>(threads));
    std::printf("\n [N] Total nodes              %d\n", static_cast<int>(totalNodes));
    if (totalNodes > 1)
      std::printf("     [n] This node            %d\n", static_cast<int>(thisNode));
  }
  std::printf("\n [v] Variant mode             %s\n", getVariantModeString());
  if (variantMode == 1 && !census)
    std::printf("     [l] Max variant length   %d\n", static_cast<int>(maxVariantLength));
  if (variantMode == 2) {
    if (!census) std::printf("     [h] Homogeneous filter   %s\n", yesNo(bisulfiteIterative));
    std::printf("     [g] Allow G->A           %s\n", yesNo(bisulfiteGA));
  }
  if (!census) {
    std::printf("\n");
    if (totalNodes == 1) std::printf(" [u] Compute census           %s\n", yesNo(computeCensus));
  }
  std::printf("\n");
}

// Shows the settings, handles one letter and repeats until the user begins or exits. Returning
// means that the required paths are set; exiting ends the whole program from here.
void ParameterList::prompt(const char* prefPath) {
  bool acted = false;
  for (;;) {
    displayParameters();
    if (acted) std::printf("Options saved.\n");
    std::printf("Enter %soption letter to change or 'e' to exit:\n",
                requiredFilesSpecified() ? "'b' to begin or " : "");
    std::string line = readConsoleLine();
    std::printf("\n");
    // Only the first character counts, and an empty line becomes 0, which matches no case. Case
    // matters for r/R, t/T and n/N, which choose different settings.
    char key = line.empty() ? 0 : line[0];
    const bool census = censusOnly;
    bool begin = false;
    switch (key) {
      case 'b':
      case 'B': begin = requiredFilesSpecified(); break;
      case 'e':
      // Nothing is lost by leaving without a save, since each earlier choice was saved at the end
      // of its own pass.
      case 'E': std::fflush(stdout); std::exit(0);
      case 'r':
        promptFile(referencePath, kPathSize, "Reference file or directory", true, false);
        break;
      case 'o':
      case 'O':
        if (!census) promptBool(circular, "Circular? (y/n)", "y", "n");
        break;
      case 'w':
      case 'W':
        if (!census) promptBool(useLowerCase, "Use lower case nucleotides? (y/n)", "y", "n");
        break;
      case 'c':
      case 'C': promptFile(colorFile, kPathSize, "Color space file", true, false); break;
      case 'q':
        if (!census) promptFile(qualityFile, kPathSize, "Quality file", true, false);
        break;
      case 'x': promptInt(trim, "Trim", 0, 96); break;
      case 'f':
      case 'F': promptBool(filter, "Filter? (y/n)", "y", "n"); break;
      case 'y':
      case 'Y':
        if (!census && filter) promptInt(minQuality, "Minimum average read quality", 0, 100);
        break;
      case 'd': promptFile(outputDirectory, kPathSize, "Output directory", false, false); break;
      case 's':
      case 'S':
        if (!census) {
          promptInt(sensitivity, "Mismatch sensitivity", 0, 96);
          // Keeps the sensitivity at or below the tolerance, with the value just typed winning.
          // From 3 and 4, typing 6 here raises the tolerance to 6, while typing 2 under 't' lowers
          // the sensitivity to 2.
          if (tolerance < sensitivity) tolerance = sensitivity;
        }
        break;
      case 't':
        if (!census) {
          promptInt(tolerance, "Tolerance", 0, 96);
          if (sensitivity > tolerance) sensitivity = tolerance;
        }
        break;
      case 'i':
        if (!census) promptBool(iterative, "Iterative sensitivity? (y/n)", "y", "n");
        break;
      case 'm':
        if (!census)
          promptInt(maxAmbiguousMatches, "Maximum ambiguous matches (0 for infinite)", 0,
                    2147483647u);
        break;
      case 'a':
        if (!census && maxAmbiguousMatches != 0)
          promptInt(ambiguousMatchMode, "Ambiguous match mode:\n [0] last\n [1] random\n\n", 0, 1);
        break;
      case 'R': promptInt(targetRam, "Target RAM usage (MB)", 64, kMaxLarge); break;
      case 'T':
        if (!census) promptInt(threads, "Threads", 1, kMaxThreads);
        break;
      case 'N':
        if (!census) {
          promptInt(totalNodes, "Total nodes", 1, kMaxLarge);
          // Keeps this node within the total: going from 8 nodes to 4 turns node 6 into node 4.
          if (thisNode > totalNodes) thisNode = totalNodes;
          // The census belongs to single-node runs, and the list shows [u] only for those, so a
          // setting left on would be hidden.
          if (totalNodes > 1) computeCensus = false;
        }
        break;
      case 'n':
        if (!census && totalNodes >= 2) {
          promptInt(thisNode, "This node", 1, kMaxLarge);
          // Here the total gives way instead: entering node 6 of 4 raises the total to 6.
          if (totalNodes < thisNode) totalNodes = thisNode;
        }
        break;
      case 'v':
      case 'V':
        promptInt(variantMode, "Variant mode:\n [0] none\n [1] short variants\n [2] bisulfite\n\n",
                  0, 2);
        break;
      case 'l':
        if (!census && variantMode == 1)
          promptInt(maxVariantLength, "Maximum variant length", 1, 96);
        break;
      case 'h':
        if (!census && variantMode == 2)
          promptBool(bisulfiteIterative, "Align homogeneously converted reads first? (y/n)", "y",
                     "n");
        break;
      case 'g':
        if (!census && variantMode == 2)
          promptBool(bisulfiteGA, "Allow G->A substitutions? (y/n)", "y", "n");
        break;
      case 'u':
        if (!census) promptBool(computeCensus, "Compute census scores? (y/n)", "y", "n");
        break;
      default: break;
    }
    // Runs after every pass, 'b' and unknown letters included, so the file holds the settings the
    // run begins with.
    save(prefPath);
    acted = true;
    if (begin) break;
  }
  std::printf("\n");
}

}  // namespace tulk

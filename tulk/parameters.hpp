// Every setting of a run: defaults, the preference file, the command line
// and the interactive menu. gParameters is read-only once the run starts.
#pragma once

#include <cstdint>
#include <string>

namespace tulk {

constexpr int kPathSize = 1024;
constexpr uint32_t kPreferenceVersion = 15;
// The most worker threads a run may ask for. Every worker has a thread and
// an open stream of the reference of its own, and every fork-join step of
// the run starts them all afresh: beyond this many a run spends its time
// starting threads, and a count of millions cannot be given at all.
constexpr uint32_t kMaxThreads = 1024;

struct ParameterList {
  char referencePath[kPathSize];
  bool circular;
  bool useLowerCase;
  char colorFile[kPathSize];
  char qualityFile[kPathSize];
  uint32_t trim;
  bool filter;
  uint32_t minQuality;
  char outputDirectory[kPathSize];
  uint32_t sensitivity;
  uint32_t tolerance;
  bool iterative;
  uint32_t ambiguousMatchMode;
  uint32_t maxAmbiguousMatches;
  uint32_t targetRam;
  uint32_t threads;
  uint32_t totalNodes;
  uint32_t thisNode;
  uint32_t variantMode;
  uint32_t maxVariantLength;
  bool bisulfiteIterative;
  bool bisulfiteGA;
  bool computeCensus;
  bool censusOnly;
  bool noMenu;

  ParameterList();
  void setDefaults();
  void load(const char* path, bool missingIsQuiet);
  void save(const char* path) const;
  void getCommandLineOptions(int argc, char** argv);
  // Stops the run when a number lies outside the range the menu accepts;
  // the threads are further held to threadCeiling (what the machine gives).
  void checkRanges(uint32_t threadCeiling = kMaxThreads) const;
  void prompt(const char* prefPath);
  void displayParameters() const;
  bool requiredFilesSpecified() const;

  static bool checkFile(const char* path, bool emptyAllowed);
  static bool checkInt(uint32_t v, uint32_t min, uint32_t max) { return min <= v && v <= max; }
  const char* getAmbiguousMatchModeString() const;
  const char* getVariantModeString() const;
  static const char* optionalString(const char* s) { return *s ? s : "(none)"; }

  void promptBool(bool& flag, const char* text, const char* yes, const char* no);
  void promptInt(uint32_t& value, const char* text, uint32_t min, uint32_t max);
  bool promptFile(char* field, size_t size, const char* text, bool mustExist, bool emptyAllowed);
  void promptNew();
};

extern ParameterList gParameters;

inline bool bisulfiteMode() { return gParameters.variantMode == 2; }
inline bool bisulfiteGAMode() { return bisulfiteMode() && gParameters.bisulfiteGA; }

// Copies a path into a settings field, stopping the run when it is too long.
void setPath(char* field, const std::string& value);

}  // namespace tulk

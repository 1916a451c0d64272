// One run of the genotype tool. genotype_main reads the command line into
// the run's settings, opens its streams, and then hands the run to the two
// stages below; everything a run builds lives in its own context, so runs
// with different settings can share a process.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "vorn/genotype/evidence.hpp"
#include "vorn/genotype/genotype_reference.hpp"
#include "vorn/genotype/genotype_settings.hpp"
#include "vorn/genotype/sam_scan.hpp"

namespace vorn {

struct GenotypeContext {
  explicit GenotypeContext(const GenotypeSettings& s) : settings(s) {}
  const GenotypeSettings settings;
  GenotypeStreams streams;
  ReferenceTables reference;
  EvidenceMap evidence;
  ScanState scan;
  double sam_total_bytes = 0;  // the sizes of the SAM inputs, for the progress lines
};

// A condition that ends a run: its message, the stream it is written to, and
// whether the files the run created are removed.
struct GenotypeFailure {
  std::FILE* stream = stderr;
  std::string message;
  bool remove_outputs = false;
};

// Loads the reference (writing a log line per sequence) and measures the
// SAM inputs: a reference or SAM file that is not given, not there or a
// folder, and a reference whose read fails, fail here, before genotype_main
// opens any output.
std::optional<GenotypeFailure> load_genotype_inputs(GenotypeContext& run);

// After load_genotype_inputs: runs the variant and confirmation scans over
// the SAM inputs, writing their log lines. A SAM input that cannot be opened
// or read by then fails the run, which removes the outputs it made.
std::optional<GenotypeFailure> collect_genotype_evidence(GenotypeContext& run);

// Builds the coverage model and writes the calls, the -cov file, the summary
// and the histogram; closes the result and coverage files (and the -log
// file) at the end.
std::optional<GenotypeFailure> write_genotype_results(GenotypeContext& run);

}  // namespace vorn

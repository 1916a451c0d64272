// The genotype tool's scans over its SAM inputs: line decoding (CIGAR, tags,
// qualities, base weight, same-read detection) and the two evaluators.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vorn/common/line_fields.hpp"
#include "vorn/genotype/evidence.hpp"
#include "vorn/genotype/genotype_reference.hpp"
#include "vorn/genotype/genotype_settings.hpp"

namespace vorn {

// The decoded layout of one alignment line. Offsets along the read count the
// bases of SEQ; offsets along the reference count from POS.
struct AlignmentLayout {
  int64_t position = 0;                         // POS
  std::vector<uint32_t> deletion_read_bounds;   // per D: read offset, offset + length
  std::vector<uint32_t> insertion_read_bounds;  // per I: first inserted base, after the last
  std::vector<uint32_t> deletion_ref_starts;    // per D: reference offset of the first deleted base
  std::vector<uint32_t> insertion_ref_starts;   // per I: reference offset of the base after it
  std::vector<uint32_t> match_read_starts;      // per M, = or X block
  std::vector<uint32_t> match_read_ends;
  std::vector<uint32_t> match_ref_starts;
  std::vector<uint32_t> match_ref_ends;
  uint32_t last_match_end = 0;               // read offset after the last aligned block
  uint32_t longest_read_operation = 0;       // longest M, =, X, I or S (saturated at 2^32 - 1)
  uint32_t longest_reference_operation = 0;  // longest D or N (saturated at 2^32 - 1)
  std::vector<uint32_t> qualities;           // one per QUAL character (or per SEQ base)
  int32_t hits = 1;                          // IH:i, at least 1
};

// Values carried from line to line during a scan.
struct ScanState {
  AlignmentLayout layout;
  int32_t sequence = -1;          // the line's reference sequence
  bool minus_strand = false;      // bisulfite strand from ZS:Z; plus at the start of every file
  float base_weight = 1.0f;       // 1 / hits
  std::string current_read_key;   // QNAME RNAME POS
  std::string previous_read_key;  // of the last hits-2 line
  bool same_read = false;
  bool same_read_mode = false;            // bisulfite mode and IH:i:2
  std::map<int64_t, char> block_alleles;  // -allele: allele positions of the current block
  LineFields line_fields;                 // the line being read
};

// Quality given to every base of a line whose QUAL is "*".
constexpr uint32_t kMissingQuality = 25;

// Reads the CIGAR text into the layout's block lists: M, = and X consume
// read and reference; I and S the read only; D and N the reference only; H
// and P neither. A letter that is no operation is kept as part of the next
// length text; a missing length is 0. The longest operation along the read
// and the longest gap along the reference are kept for the length check.
void decode_cigar(const std::string& cigar, AlignmentLayout& layout);

// Decodes the SAM line held in `fields`. Returns false when the line is
// skipped: fewer than 11 fields, an RNAME that is no sequence of the
// reference (or one of length 0), an IH:i above the -hits limit, or a CIGAR
// operation longer than SEQ (M, =, X, I, S) or than the reference sequence
// (D, N). A line of the last kind is malformed and is reported on the
// standard error stream as a short line is.
bool decode_alignment_line(const FieldList& fields, const GenotypeSettings& settings,
                           const ReferenceTables& reference, ScanState& state);

// Flank distances of read offset u: from the first aligned base and to the
// last one.
inline int64_t five_distance(const AlignmentLayout& l, uint32_t u) {
  return static_cast<int64_t>(u) - static_cast<int64_t>(l.match_read_starts[0]);
}
inline int64_t three_distance(const AlignmentLayout& l, uint32_t u) {
  return static_cast<int64_t>(l.last_match_end) - 1 - static_cast<int64_t>(u);
}

inline char upper_base(char c) {
  return static_cast<unsigned char>(c) >= 'a' ? static_cast<char>(c - 0x20) : c;
}

// The two evaluators of a decoded line.
void evaluate_variants(const FieldList& fields, const GenotypeSettings& settings,
                       ReferenceTables& reference, ScanState& state, EvidenceMap& evidence);
void evaluate_confirmations(const FieldList& fields, const GenotypeSettings& settings,
                            const ReferenceTables& reference, ScanState& state,
                            EvidenceMap& evidence);

// One scan over every SAM input with the evaluator, writing the progress
// lines to `log`. `state` starts each file on the plus strand. Returns false
// with the message for the log in `error` when an input cannot be opened or
// a read of it fails.
using LineEvaluator = std::function<void(const FieldList&, ScanState&)>;
bool run_sam_scan(const GenotypeSettings& settings, const ReferenceTables& reference,
                  double sam_total_bytes, ScanState& state, GenotypeLog& log,
                  const LineEvaluator& evaluate, std::string& error);

}  // namespace vorn

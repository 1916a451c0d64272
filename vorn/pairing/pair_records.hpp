// Read-pair records: one block of SAM alignment lines, parsed into a map from
// read key to the alignments of that key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vorn/common/line_fields.hpp"

namespace vorn {

// The alignments of one read key, element i of every vector describing the
// i-th alignment line of the key in block order.
struct ReadPairRecord {
  std::vector<std::string> reference_names;  // RNAME
  std::vector<std::string> tail_fields;      // "\tSEQ\tQUAL" and the kept optional fields
  std::vector<int32_t> starts;               // POS
  std::vector<int32_t> ends;                 // POS + the M lengths
  std::vector<uint8_t> reverse;              // FLAG & 16
  std::vector<std::string> middle_fields;    // "\tRNAME\tPOS\tMAPQ\tCIGAR\tRNEXT" as read
  std::vector<uint8_t> spliced;              // N lengths after the first M add up to more than 0
  std::vector<int32_t> unspliced_start;
  std::vector<int32_t> unspliced_end;
  std::vector<int32_t> shifted_start;  // POS + N lengths
  std::vector<int32_t> shifted_end;    // POS + N lengths + M lengths

  size_t size() const { return starts.size(); }
};

// Read key -> its alignments, in byte order of the keys.
using PairBlock = std::map<std::string, ReadPairRecord>;

// What the pairing tool takes from a CIGAR: the M lengths (the first M and
// every later one) and the N lengths after the first M. Other operations and
// an N before the first M are ignored, so deletions do not move the end.
struct CigarSpan {
  int64_t m_length = 0;
  int64_t n_length = 0;
};
CigarSpan cigar_span(const std::string& cigar);

// The read key of a QNAME: its text up to the first blank.
std::string read_key_of(const std::string& qname);

// Appends the alignment line whose fields are `f` to `record`.
void add_alignment(const FieldList& f, ReadPairRecord& record);

// Splits the line at lf.text_cursor into lf.fields and moves the cursor past
// it. Returns 1 when the line ended with a newline (or was empty at one), 0
// when it ended at the text's terminating NUL.
int split_alignment_line(LineFields& lf);

// Reads every line from lf.text_cursor into `block`; lines of fewer than 11
// fields and unmapped alignments (FLAG & 4) are left out.
void load_pairing_block(LineFields& lf, PairBlock& block);

// Fills `lengths` (sequence name -> length) from a FASTA file. Returns false
// when the file cannot be opened, or when a read of it fails: then the read's
// errno goes to `read_error` (when given), which is 0 otherwise.
bool load_reference_lengths(const std::string& path, std::map<std::string, int32_t>& lengths,
                            int* read_error = nullptr);

}  // namespace vorn

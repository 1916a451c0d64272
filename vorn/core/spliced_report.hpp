// Reports of spliced reads.
//
// report_spliced_hits writes the junction candidates of an RNA read as GFF
// pairs (two "match" lines with one ID), spliced SAM lines (part 1's CIGAR,
// the intron as N, part 2's CIGAR; MD:Z and NM:i over both parts, X2:Z the
// intron type, X3:f its score, X4:f the E value; the first line of the
// read's best total is its primary line, the others carry FLAG 0x100) or
// text blocks.
// report_variant_hits writes the candidates of -spliced dna as deletions,
// insertions, inversions or partial alignments ("spliced" GFF lines or text
// blocks).
//
// GFF and SAM lines go to the report_lines of the slot's splice state
// without their end: the worker completes each with the read's spliced hit
// total ("Hits=%d;\n" or "\tIH:i:%d\n"). Text blocks go to the slot's
// spliced_text.
#pragma once

#include <cstdint>
#include <string>

#include "vorn/common/run_settings.hpp"

namespace vorn {

struct CoreContext;
struct ThreadSlot;

// Both report read `read` from the slot's hits and splice state; the lines
// name the worker by the slot's index.
void report_spliced_hits(const CoreContext& context, ThreadSlot& slot, int read);
void report_variant_hits(const CoreContext& context, ThreadSlot& slot, int read);

// Completes the read's collected lines with its hit total and moves them to
// the slot's output (with the text blocks).
void emit_spliced_lines(const RunSettings& run_settings, ThreadSlot& slot);

// The MD:Z text of reference and read rows ('-' for gaps, '?' an unknown
// colour that counts as a match) and their NM count, for rows that follow
// each other on the read (the parts of a spliced line): match runs are
// merged across the parts.
struct MismatchText {
  std::string md;
  int64_t edits = 0;
  int64_t run = 0;
  bool after_deletion = false;
  void add(const std::string& ref_row, const std::string& read_row);
  std::string finish();
};

}  // namespace vorn

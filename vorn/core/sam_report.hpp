// The report of a read's non-spliced hits: one SAM line per hit (the first
// of the best score is the read's primary line, the others carry FLAG
// 0x100), a text alignment block per hit, or, in runs that save candidate
// reads for a later focused run, one focus-check record per hit.
//
// The report appends to the calling thread's output strings only; the
// driver writes them in thread order after the join. A stored hit is never
// changed by its report.
#pragma once

#include <cstdint>
#include <string>

#include "vorn/core/thread_slots.hpp"
#include "vorn/index/index_context.hpp"

namespace vorn {

// Highest MAPQ written: SAM keeps 255 for "not available". The score itself
// is shown unchanged in the text report.
inline constexpr uint32_t kMaxMapq = 254;

// FLAG bit of every SAM line of a read but its primary line.
inline constexpr int kSecondaryFlag = 0x100;

// Adds kSecondaryFlag to the FLAG (second field) of the SAM line that
// begins at `line_start` of `text`.
void add_secondary_flag(std::string& text, std::size_t line_start);

// Reports the hits of read `read` from the slot's hit list (the caller
// stored the hit total in spliced_state and calls only with hit_found set).
void report_hits(const IndexContext& context, ThreadSlot& slot, int read);

// Appends the focus-check record of read `read` (the read as loaded, headed
// "*[<reference> <ref_start>]") to the slot's focus-check texts: a FASTQ
// record for FASTQ input, else a FASTA record, with a second record holding
// the qualities in colour-space runs.
void append_focus_check_record(const IndexContext& context, ThreadSlot& slot, int read,
                               const std::string& ref_name, int64_t ref_start);

// The read name and the X1 suffix of a stored name: with trimming on, a
// well-formed trim mark " S<n>E<n>A<n>L<n>" at the end of the name becomes
// the suffix and is cut from the name.
struct ReadNameParts {
  std::string qname;
  std::string suffix;  // empty when the name carries no mark
};
ReadNameParts split_trim_mark(const std::string& stored_name, bool trimming);

// The marks of a colour-space read's stored name: the trim mark (with
// qualities) and the primer mark " <primer base><first colour>Q<quality>"
// (or " N0Q0"). The X1 suffix joins them with '_'. A name without a
// well-formed primer mark has no suffix (primer 0).
struct ColourNameParts {
  std::string qname;
  std::string suffix;
  char primer = 0;
  char first_colour = 0;
  int first_quality = 0;
  int trim_start = 1;  // the trim mark's start, 1 without one
};
ColourNameParts split_colour_marks(const std::string& stored_name, bool qualities);

}  // namespace vorn

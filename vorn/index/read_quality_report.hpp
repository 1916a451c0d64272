// The read-set quality report: four text histograms of the first block of
// reads (base qualities, per-read average qualities, the average quality at
// each read position and the read lengths), printed on the log.
//
// The reads are loaded with the run's own loaders, so trimming and filters
// apply exactly as in the mapping run. Afterwards the read block is empty
// and the reads and quality files stand at their first character again, so
// the run that follows starts from the first read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct IndexContext;

// Loads up to run_settings.block_size accepted reads and prints the four
// histograms on the log. No read counted raises a RunFailure ("Fatal error:
// input format file problem !").
void report_read_quality(const IndexContext& context);

// The check of the read set that a run with the automatic trimming search
// makes before it opens any output, in place of the report (which the
// search prints once it has chosen the trimming): refuses, as the report
// does and with its messages and warnings, a reads file in which no read
// could be counted whatever the trimming, or with a damaged record among
// the first block's; and a read error of the reads or .qual file. Writes
// nothing otherwise: the reads and .qual files stand at their first
// character again and the run's read block is untouched.
void check_read_set(const IndexContext& context);

// One histogram's text: the title line, a rule, one row per bin from
// `first` up to (not including) `end`, labelled with the bin number plus
// `label_offset`, with a 30-column bar scaled to the largest value of the
// histogram, the rule again and an empty line. With `show_values` each row
// also shows its value after the bar.
std::string histogram_text(const std::string& title, const std::vector<uint64_t>& values,
                           std::size_t first, std::size_t end, int label_offset, bool show_values);

}  // namespace vorn

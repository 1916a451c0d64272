// Decoding of SAM alignment lines and the scan frame over all inputs.
#include "vorn/genotype/sam_scan.hpp"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

// Decimal value of the leading digits of `text` (0 when there are none),
// saturated at 2^31 - 1.
int64_t leading_number(const char* text) {
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Clamping after each digit, not at the end, keeps value at most 2147483647 before the next
    // multiplication, so no digit string can overflow the 64-bit sum. "12x4" gives 12, because the
    // loop stops at the first non-digit.
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return value;
}

// A tag value that may be signed, as strtol reads it, within int32.
int32_t tag_number(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double now_seconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace

// Keeps two running offsets, read and ref, and files each operation at their values. For
// 5S10M2I3M1D4M the aligned blocks take read offsets 5-15, 17-20 and 20-24 and reference offsets
// 0-10, 10-13 and 14-18, end excluded. The insertion gets read bounds 15 and 17 at reference
// offset 10, the deletion starts at reference offset 13, and last_match_end is 24. The match lists
// stay parallel, while each bounds list holds two entries for one entry of its ref_starts list.
void decode_cigar(const std::string& cigar, AlignmentLayout& l) {
  l.deletion_read_bounds.clear();
  l.insertion_read_bounds.clear();
  l.deletion_ref_starts.clear();
  l.insertion_ref_starts.clear();
  l.match_read_starts.clear();
  l.match_read_ends.clear();
  l.match_ref_starts.clear();
  l.match_ref_ends.clear();
  l.last_match_end = 0;
  l.longest_read_operation = 0;
  l.longest_reference_operation = 0;
  uint64_t read = 0, ref = 0;
  uint64_t pending = 0;
  bool in_number = true;  // still reading the leading digits of the pending length
  for (char c : cigar) {
    const bool op = std::strchr("MIDNSHP=X", c) != nullptr && c != '\0';
    if (!op) {
      if (in_number && c >= '0' && c <= '9') {
        pending = pending * 10 + static_cast<uint64_t>(c - '0');
        if (pending > UINT32_MAX) pending = UINT32_MAX;
      } else {
        // From here to the next operation letter further digits are ignored, so "12a3M" is read as
        // 12M, not as 123M or 3M. A CIGAR of "*" ends here too and leaves the lists empty.
        in_number = false;
      }
      continue;
    }
    const uint64_t n = pending;
    pending = 0;
    in_number = true;
    // Offsets are kept within 32 bits; an alignment that long reaches past
    // every sequence and is not evaluated there.
    auto clamp = [](uint64_t v) { return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v); };
    if (std::strchr("MIS=X", c) != nullptr)
      l.longest_read_operation = std::max(l.longest_read_operation, clamp(n));
    if (c == 'D' || c == 'N')
      l.longest_reference_operation = std::max(l.longest_reference_operation, clamp(n));
    switch (c) {
      case 'M':
      case '=':
      case 'X':
        l.match_read_starts.push_back(clamp(read));
        l.match_ref_starts.push_back(clamp(ref));
        read += n;
        ref += n;
        l.match_read_ends.push_back(clamp(read));
        l.match_ref_ends.push_back(clamp(ref));
        l.last_match_end = clamp(read);
        break;
      case 'I':
        l.insertion_read_bounds.push_back(clamp(read));
        l.insertion_ref_starts.push_back(clamp(ref));
        read += n;
        l.insertion_read_bounds.push_back(clamp(read));
        break;
      case 'D':
        l.deletion_read_bounds.push_back(clamp(read));
        l.deletion_ref_starts.push_back(clamp(ref));
        // The second bound is no place in the read, since a deletion consumes no bases. Its
        // distance from the first carries the deleted length to evaluate_variants, and read itself
        // does not move.
        l.deletion_read_bounds.push_back(clamp(read + n));
        ref += n;
        break;
      case 'N': ref += n; break;
      case 'S': read += n; break;
      default: break;  // H and P
    }
  }
}

bool decode_alignment_line(const FieldList& fields, const GenotypeSettings& settings,
                           const ReferenceTables& reference, ScanState& state) {
  if (fields.size() < 11) return false;
  state.sequence = reference.find(fields[2]);
  if (state.sequence < 0 || reference.sequences[state.sequence].length == 0) return false;
  AlignmentLayout& l = state.layout;
  l.position = leading_number(fields[3].c_str());
  decode_cigar(fields[5], l);
  // An operation longer than the read or the sequence cannot be walked: the
  // line is malformed. A SEQ of "*" gives no read length to check against.
  const std::string& seq = fields[9];
  // Single operations are compared, not their sum: 60M60M can pass with a SEQ of 100 bases, and
  // for_each_aligned_base then stops at the end of SEQ.
  if ((seq != "*" && l.longest_read_operation > seq.size()) ||
      static_cast<int64_t>(l.longest_reference_operation) >
          reference.sequences[state.sequence].length) {
    report_sam_line(fields);
    return false;
  }

  // Reset because the layout still holds the value of the line before. Without hits_filter the tag
  // is not read and hits stays 1, so the line has full weight and same-read mode cannot start.
  l.hits = 1;
  if (settings.bisulfite || settings.hits_filter) {
    for (size_t i = 11; i < fields.size(); ++i) {
      const std::string& field = fields[i];
      if (settings.bisulfite) {
        if (field.find("ZS:Z:++") != std::string::npos ||
            field.find("ZS:Z:+-") != std::string::npos)
          state.minus_strand = false;
        else if (field.find("ZS:Z:-+") != std::string::npos ||
                 field.find("ZS:Z:--") != std::string::npos)
          state.minus_strand = true;
      }
      if (settings.hits_filter && field.find("IH:i:") != std::string::npos) {
        l.hits = field.size() > 5 ? tag_number(field.c_str() + 5) : 0;
        if (l.hits < 1) l.hits = 1;  // a hit count below 1 makes no sense as a weight
        if (l.hits > settings.hits_limit) return false;
        if (!settings.bisulfite) break;
      }
    }
  }

  const std::string& qual = fields[10];
  l.qualities.clear();
  // A QUAL of fewer than two characters, which takes in "*", counts as absent. Filling in one
  // value per SEQ base keeps the qualities as long as SEQ, so they do not cut the walk over the
  // bases short.
  if (qual.size() >= 2) {
    l.qualities.reserve(qual.size());
    for (char c : qual) {
      const int32_t q =
          static_cast<int32_t>(static_cast<unsigned char>(c)) - settings.quality_offset;
      l.qualities.push_back(q < 0 ? 0u : static_cast<uint32_t>(q));
    }
  } else {
    l.qualities.assign(fields[9].size(), kMissingQuality);
  }

  state.base_weight = 1.0f / static_cast<float>(l.hits);

  state.current_read_key.assign(fields[0]).append(" ").append(fields[2]).append(" ").append(
      fields[3]);
  state.same_read = false;
  state.same_read_mode = false;
  if (settings.bisulfite && l.hits == 2) {
    // The old key is compared before it is overwritten, so the first of two lines with the same
    // QNAME, RNAME and POS gets same_read false and the second true. Lines with another hit count
    // do not touch previous_read_key and may stand between the two. Both lines are in same-read
    // mode, which keeps them out of the strand counts.
    state.same_read = state.previous_read_key == state.current_read_key;
    state.previous_read_key = state.current_read_key;
    state.same_read_mode = true;
  }
  return true;
}

namespace {

// Walks the aligned bases of every block of the line that lie inside the
// sequence and inside SEQ and its qualities: f(u, p, read base, reference
// base, quality), bases upper-cased. With -allele the block's allele
// positions are gathered at the start of every block.
template <typename F>
void for_each_aligned_base(const FieldList& fields, const GenotypeSettings& settings,
                           const ReferenceSequence& ref, ScanState& state, F&& f) {
  const AlignmentLayout& l = state.layout;
  const std::string& seq = fields[9];
  const size_t usable = std::min(seq.size(), l.qualities.size());
  for (size_t i = 0; i < l.match_read_starts.size(); ++i) {
    // Turns a read offset into a 1-based reference position for the whole block. With POS 100 and
    // 5S10M2I3M the first block has shift 95, so read offset 5 lands on 100; the last has 100 + 10
    // - 17 = 93, so read offset 17 lands on 110. It can be negative, hence the signed type.
    const int64_t shift = l.position + static_cast<int64_t>(l.match_ref_starts[i]) -
                          static_cast<int64_t>(l.match_read_starts[i]);
    const uint32_t start = l.match_read_starts[i];
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(l.match_read_ends[i], usable));
    // The alleles need a pass of their own ahead of the calls to f, because a base early in the
    // block is also linked with alleles that follow it. Clearing the map per block keeps links
    // from reaching across a gap of the same read.
    if (settings.allele_input) {
      state.block_alleles.clear();
      std::string key;
      for (uint32_t u = start; u < end; ++u) {
        const int64_t p = shift + u;
        if (p < 1 || p > ref.length) continue;
        key.assign(ref.name).append(" ").append(std::to_string(p));
        if (settings.allele_positions.count(key) != 0) state.block_alleles[p] = upper_base(seq[u]);
      }
    }
    for (uint32_t u = start; u < end; ++u) {
      const int64_t p = shift + u;
      if (p < 1 || p > ref.length) continue;
      f(u, p, upper_base(seq[u]), upper_base(ref.letters[static_cast<size_t>(p - 1)]),
        l.qualities[u]);
    }
  }
}

// Needs at least one aligned block, as five_distance reads the first entry of match_read_starts.
// With blocks from read offset 5 to 24 and a flank of 3, offsets 8 to 20 pass. Even a flank of 0
// turns away bases outside the first and last aligned ones, because their distance is negative.
bool inside_flanks(const AlignmentLayout& l, uint32_t u, int32_t flank) {
  return five_distance(l, u) >= flank && three_distance(l, u) >= flank;
}

void record_coverage(ReferenceSequence& ref, int64_t p, uint32_t q, bool write_coverage) {
  if (!write_coverage) return;
  uint16_t& depth = ref.coverage_depth[static_cast<size_t>(p - 1)];
  uint8_t& mean = ref.coverage_quality[static_cast<size_t>(p - 1)];
  if (depth == UINT16_MAX) return;  // saturated: the mean stays that of the first 65535 bases
  // Running mean without a stored sum: at depth 1 with mean 30, a quality of 40 gives (1 * 30 +
  // 40) / 2 = 35. The depth is raised last because the formula needs the count without this base.
  const double value = (static_cast<double>(depth) * mean + q) / (depth + 1.0);
  mean = static_cast<uint8_t>(value > 255 ? 255 : value);
  ++depth;
}

void link_alleles(std::map<std::string, int64_t>& links, const std::map<int64_t, char>& alleles) {
  char key[48];
  for (const auto& [position, base] : alleles) {
    std::snprintf(key, sizeof key, "%ld/%c", static_cast<long>(position), base);
    ++links[key];
  }
}

// Letters other than A, C, G and T give a null pointer, so callers test is_nucleotide before they
// dereference the result. SNP mode passes minus as false and uses the plus counts alone.
float* strand_count(PositionEvidence& e, char base, bool minus) {
  switch (base) {
    case 'A': return minus ? &e.a_minus : &e.a_plus;
    case 'C': return minus ? &e.c_minus : &e.c_plus;
    case 'G': return minus ? &e.g_minus : &e.g_plus;
    case 'T': return minus ? &e.t_minus : &e.t_plus;
    default: return nullptr;
  }
}

bool is_nucleotide(char b) { return b == 'A' || b == 'C' || b == 'G' || b == 'T'; }

}  // namespace

// Opens entries in the evidence map, which evaluate_confirmations only looks up, so a position has
// to be opened here before its matching bases can be counted. Coverage is recorded in this
// evaluator alone, for matching bases as well, so running both over the same input does not count
// a base twice.
void evaluate_variants(const FieldList& fields, const GenotypeSettings& settings,
                       ReferenceTables& reference, ScanState& state, EvidenceMap& evidence) {
  ReferenceSequence& ref = reference.sequences[state.sequence];
  const AlignmentLayout& l = state.layout;
  const int32_t seq_index = state.sequence;
  auto record_event = [&](PositionEvidence& e, int64_t p, char r, uint32_t q) {
    e.reference_base = r;
    record_coverage(ref, p, q, settings.write_coverage);
  };

  for_each_aligned_base(
      fields, settings, ref, state, [&](uint32_t u, int64_t p, char b, char r, uint32_t q) {
        // Called for its effect of giving a covered C or G an entry even when no read differs
        // there: methylation shows in bases that match the reference, and evaluate_confirmations
        // skips positions without an entry.
        if (settings.bisulfite && (r == 'C' || r == 'G')) evidence.at(seq_index, p);
        if (b == r) {
          record_coverage(ref, p, q, settings.write_coverage);
          return;
        }
        if (!inside_flanks(l, u, settings.flank)) return;
        if (q < static_cast<uint32_t>(std::max(settings.min_base_quality, 0))) return;
        if (!settings.bisulfite) {
          if (!is_nucleotide(b)) return;
          PositionEvidence& e = evidence.at(seq_index, p);
          *strand_count(e, b, false) += state.base_weight;
          record_event(e, p, r, q);
          return;
        }
        // The first line of a pair only opens the entry. The second adds a whole 1, not its weight
        // of one half, so a read placed twice counts once as ambiguous.
        if (state.same_read_mode) {
          PositionEvidence& e = evidence.at(seq_index, p);
          if (state.same_read) e.strand_ambiguous += 1.0f;
          record_event(e, p, r, q);
          return;
        }
        if (!is_nucleotide(b)) return;
        PositionEvidence& e = evidence.at(seq_index, p);
        *strand_count(e, b, state.minus_strand) += state.base_weight;
        // In bisulfite data an unmethylated C is read as T on the plus strand and shows as G to A
        // on the minus strand. evaluate_confirmations links the counterpart, a C or G that stayed
        // as it was, as methylated.
        if (settings.allele_input && ((!state.minus_strand && b == 'T' && r == 'C') ||
                                      (state.minus_strand && b == 'A' && r == 'G')))
          link_alleles(evidence.extras(e).unmethylated_alleles, state.block_alleles);
        record_event(e, p, r, q);
      });

  // In-dels need the flank distances of the first aligned base.
  if (l.match_read_starts.empty() || l.hits != 1) return;
  const std::string& seq = fields[9];
  const uint32_t min_q = static_cast<uint32_t>(std::max(settings.min_base_quality, 0));

  // Lines with more than one hit have left above, so base_weight is 1 from here on.
  for (size_t k = 0; k < l.deletion_ref_starts.size(); ++k) {
    const uint32_t s = l.deletion_read_bounds[2 * k];
    const int64_t n = static_cast<int64_t>(l.deletion_read_bounds[2 * k + 1]) - s;
    const int64_t p = l.position + l.deletion_ref_starts[k];
    if (!inside_flanks(l, s, settings.flank)) continue;
    // The whole deleted stretch must lie inside the sequence.
    if (p < 1 || n < 1 || p + n - 1 > ref.length) continue;
    // A deletion is filed once, at its first deleted base, with its length kept in
    // deletion_lengths: POS 100 and reference offset 13 give position 113, and the positions
    // behind it get no entry from it.
    PositionEvidence& e = evidence.at(seq_index, p);
    e.deletions += state.base_weight;
    e.reference_base = ref.letters[static_cast<size_t>(p - 1)];
    int32_t& count = evidence.extras(e).deletion_lengths[static_cast<int32_t>(n)];
    count = static_cast<int32_t>(static_cast<float>(count) + state.base_weight);
  }

  for (size_t k = 0; k < l.insertion_ref_starts.size(); ++k) {
    const uint32_t s = l.insertion_read_bounds[2 * k];
    const uint32_t e_end = l.insertion_read_bounds[2 * k + 1];
    const int64_t p = l.position + l.insertion_ref_starts[k];
    if (p < 1 || p > ref.length) continue;
    const char rb = upper_base(ref.letters[static_cast<size_t>(p - 1)]);
    std::string inserted;
    // Only the inserted bases that SEQ holds are walked.
    const uint32_t walk_end =
        static_cast<uint32_t>(std::min<size_t>(e_end, std::min(seq.size(), l.qualities.size())));
    for (uint32_t u = s; u < walk_end; ++u) {
      if (!inside_flanks(l, u, settings.flank)) continue;
      const char b = upper_base(seq[u]);
      const uint32_t q = l.qualities[u];
      if (is_nucleotide(b) && q >= min_q) {
        PositionEvidence& e = evidence.at(seq_index, p);
        // The count goes to the letter of the first inserted base, so an insertion raises one
        // counter once however long it is. The further bases only extend the text.
        if (u == s) {
          float* count = b == 'A'   ? &e.insert_a
                         : b == 'C' ? &e.insert_c
                         : b == 'G' ? &e.insert_g
                                    : &e.insert_t;
          *count += state.base_weight;
          e.reference_base = rb;
          record_coverage(ref, p, q, settings.write_coverage);
        }
        inserted.push_back(b);
      } else {
        ++evidence.filtered_evidence;
      }
    }
    // The inserted text is filed when the last inserted base lies inside the flanks.
    if (e_end > s && inside_flanks(l, e_end - 1, settings.flank) && !inserted.empty()) {
      PositionEvidence& e = evidence.at(seq_index, p);
      ++evidence.extras(e).inserted_sequences[inserted];
    }
  }
}

void evaluate_confirmations(const FieldList& fields, const GenotypeSettings& settings,
                            const ReferenceTables& reference, ScanState& state,
                            EvidenceMap& evidence) {
  const ReferenceSequence& ref = reference.sequences[state.sequence];
  const AlignmentLayout& l = state.layout;
  const uint32_t min_q = static_cast<uint32_t>(std::max(settings.min_base_quality, 0));
  for_each_aligned_base(
      fields, settings, ref, state, [&](uint32_t u, int64_t p, char b, char r, uint32_t q) {
        if (b != r) return;
        PositionEvidence* e = evidence.find(state.sequence, p);
        if (e == nullptr) return;
        if (!inside_flanks(l, u, settings.flank)) return;
        // Set before the quality test, so an entry opened merely because the position is a C or G
        // learns its reference base even when its matching bases are of low quality.
        e->reference_base = r;
        if (q < min_q) return;
        if (!settings.bisulfite) {
          if (is_nucleotide(r)) *strand_count(*e, r, false) += state.base_weight;
          return;
        }
        if (state.same_read_mode) {
          if (state.same_read) e->strand_ambiguous += 1.0f;
          return;
        }
        if (!is_nucleotide(r)) return;
        *strand_count(*e, r, state.minus_strand) += state.base_weight;
        if (settings.allele_input &&
            ((!state.minus_strand && r == 'C') || (state.minus_strand && r == 'G')))
          link_alleles(evidence.extras(*e).methylated_alleles, state.block_alleles);
      });
}

bool run_sam_scan(const GenotypeSettings& settings, const ReferenceTables& reference,
                  double sam_total_bytes, ScanState& state, GenotypeLog& log,
                  const LineEvaluator& evaluate, std::string& error) {
  double lap_total = 0;
  double lap_start = now_seconds();
  int64_t line_counter = 0;
  int64_t progress_threshold = 0;
  double done_bytes = 0;
  for (size_t file_index = 0; file_index < settings.sam_paths.size(); ++file_index) {
    const std::string& path = settings.sam_paths[file_index];
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
      error = "error: can't find file " + path + "\n";
      return false;
    }
    state.minus_strand = false;
    LineFields& lines = state.line_fields;
    count_line_offsets(in, lines);  // read start to end: no stream position asked per line
    while (read_sam_line(in, lines) == 1) {
      if (decode_alignment_line(lines.fields, settings, reference, state))
        evaluate(lines.fields, state);
      if (line_counter == progress_threshold) {
        const double percent =
            (static_cast<double>(std::ftell(in)) + done_bytes) / sam_total_bytes * 100.0;
        lap_total += now_seconds() - lap_start;
        // At 25 percent after 30 s the estimate is 120 s in total, and the log line shows 90 s to
        // go. lap_start is taken again after the log is written, so logging time is left out.
        const double estimate = lap_total * 100.0 / percent;
        if (line_counter != 0)
          log.write("processing ... %d %c        %.0f / %.0f s (%d)\n", static_cast<int>(percent),
                    '%', estimate - lap_total, estimate, static_cast<int>(file_index));
        log.reopen();
        progress_threshold = line_counter + 100000;
        lap_start = now_seconds();
      }
      ++line_counter;
    }
    if (lines.read_error != 0) {
      std::fclose(in);
      error = read_failure_message(path, lines.read_error);
      return false;
    }
    done_bytes += static_cast<double>(std::ftell(in));
    std::fclose(in);
  }
  return true;
}

}  // namespace vorn

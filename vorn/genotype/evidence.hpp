// Per-position evidence of the genotype tool's two scans.
//
// The evidence of a position lives in a fixed-size record; the rarely used
// maps (inserted texts, deleted lengths, allele links) live in a side table
// and are allocated only for positions that have them. The records are found
// through a page table per reference sequence, so the walk in sequence and
// position order needs no key text and no ordered map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorn/genotype/genotype_reference.hpp"

namespace vorn {

struct EvidenceExtras {
  std::map<std::string, int32_t> inserted_sequences;    // inserted text -> insertions
  std::map<int32_t, int32_t> deletion_lengths;          // deleted length -> deletions
  std::map<std::string, int64_t> unmethylated_alleles;  // "position/base" -> reads
  std::map<std::string, int64_t> methylated_alleles;
};

struct PositionEvidence {
  float a_plus = 0, c_plus = 0, g_plus = 0, t_plus = 0;
  float a_minus = 0, c_minus = 0, g_minus = 0, t_minus = 0;
  float deletions = 0;
  float insert_a = 0, insert_c = 0, insert_g = 0, insert_t = 0;
  float strand_ambiguous = 0;
  uint32_t extras = 0;      // 1 + index into the side table; 0 when there is none
  char reference_base = 0;  // set when an event is recorded here
};

// Thrown by EvidenceMap::at when no record index is left for a new entry.
struct EvidenceOverflow : std::runtime_error {
  EvidenceOverflow() : std::runtime_error("evidence records exhausted") {}
};

class EvidenceMap {
 public:
  int64_t filtered_evidence = 0;  // inserted bases dropped for their quality or letter

  // Prepares one page table per sequence of `reference` (in its key order),
  // with no entry and no filtered base.
  void reset(const ReferenceTables& reference);

  // The entry of position p (1..length) of sequence `seq`, created when
  // missing (EvidenceOverflow when there is no room for one more).
  PositionEvidence& at(int32_t seq, int64_t p);
  // The entry, or nullptr when there is none.
  PositionEvidence* find(int32_t seq, int64_t p);
  const PositionEvidence* find(int32_t seq, int64_t p) const;

  // The maps of an entry, created when missing; `extras_of` of an entry
  // without maps returns an empty set.
  EvidenceExtras& extras(PositionEvidence& entry);
  const EvidenceExtras& extras_of(const PositionEvidence& entry) const;

  size_t size() const { return count_; }
  size_t extras_count() const { return extras_.size(); }
  // Bytes held by the records, the page tables and the side table headers.
  size_t footprint() const;

  // Calls f(seq, position, entry) for every entry in sequence order, then
  // position order.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t s = 0; s < pages_.size(); ++s)
      for (size_t g = 0; g < pages_[s].size(); ++g) {
        const uint32_t* page = pages_[s][g].get();
        if (page == nullptr) continue;
        for (uint32_t k = 0; k < kPageSize; ++k)
          if (page[k] != 0)
            f(static_cast<int32_t>(s), static_cast<int64_t>(g) * kPageSize + k,
              record(page[k] - 1));
      }
  }

 private:
  static constexpr uint32_t kPageShift = 12;
  static constexpr uint32_t kPageSize = 1u << kPageShift;
  static constexpr uint32_t kChunkShift = 16;
  static constexpr uint32_t kChunkSize = 1u << kChunkShift;

  PositionEvidence& record(uint32_t i) const {
    return chunks_[i >> kChunkShift][i & (kChunkSize - 1)];
  }

  std::vector<std::vector<std::unique_ptr<uint32_t[]>>>
      pages_;  // [sequence][page] -> slot: 1 + record index
  std::vector<std::unique_ptr<PositionEvidence[]>> chunks_;
  size_t count_ = 0;
  size_t page_count_ = 0;
  std::vector<std::unique_ptr<EvidenceExtras>> extras_;
};

}  // namespace vorn

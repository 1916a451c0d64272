// The evidence records and their page tables.
#include "vorn/genotype/evidence.hpp"

namespace vorn {

// Stores evidence sparsely: at() allocates a page of 4096 slots and a record on first use, while
// find() only looks. Records and extras sit behind owning pointers, so references to them survive
// growth but not reset(). reset() must come before any lookup because it sizes the page tables;
// the extra page makes room for position `length` itself, so a length of 4096 gets pages 0 and 1.
void EvidenceMap::reset(const ReferenceTables& reference) {
  pages_.clear();
  chunks_.clear();
  extras_.clear();
  count_ = 0;
  page_count_ = 0;
  filtered_evidence = 0;
  pages_.resize(reference.sequences.size());
  for (size_t s = 0; s < reference.sequences.size(); ++s)
    pages_[s].resize((static_cast<size_t>(reference.sequences[s].length) >> kPageShift) + 1);
}

PositionEvidence& EvidenceMap::at(int32_t seq, int64_t p) {
  std::unique_ptr<uint32_t[]>& page = pages_[seq][static_cast<size_t>(p) >> kPageShift];
  if (!page) {
    page = std::make_unique<uint32_t[]>(kPageSize);  // zeroed
    ++page_count_;
  }
  uint32_t& slot = page[static_cast<size_t>(p) & (kPageSize - 1)];
  if (slot == 0) {
    // Slots hold the index plus one in 32 bits, zero meaning empty. Throwing here leaves the slot
    // and count_ unchanged.
    if (count_ >= UINT32_MAX - 1) throw EvidenceOverflow();
    const uint32_t index = static_cast<uint32_t>(count_);
    // Indexes are handed out in sequence, so a new chunk is due at each multiple of 65536,
    // starting with 0.
    if ((index & (kChunkSize - 1)) == 0)
      chunks_.push_back(std::make_unique<PositionEvidence[]>(kChunkSize));
    ++count_;
    slot = index + 1;
  }
  return record(slot - 1);
}

PositionEvidence* EvidenceMap::find(int32_t seq, int64_t p) {
  return const_cast<PositionEvidence*>(static_cast<const EvidenceMap*>(this)->find(seq, p));
}

const PositionEvidence* EvidenceMap::find(int32_t seq, int64_t p) const {
  const uint32_t* page = pages_[seq][static_cast<size_t>(p) >> kPageShift].get();
  if (page == nullptr) return nullptr;
  const uint32_t slot = page[static_cast<size_t>(p) & (kPageSize - 1)];
  return slot == 0 ? nullptr : &record(slot - 1);
}

EvidenceExtras& EvidenceMap::extras(PositionEvidence& entry) {
  if (entry.extras == 0) {
    extras_.push_back(std::make_unique<EvidenceExtras>());
    // Taken after the push, so the first entry stores 1 and 0 still means no maps.
    entry.extras = static_cast<uint32_t>(extras_.size());
  }
  return *extras_[entry.extras - 1];
}

const EvidenceExtras& EvidenceMap::extras_of(const PositionEvidence& entry) const {
  static const EvidenceExtras empty;
  return entry.extras == 0 ? empty : *extras_[entry.extras - 1];
}

size_t EvidenceMap::footprint() const {
  size_t pages = 0;
  for (const auto& s : pages_) pages += s.size() * sizeof(std::unique_ptr<uint32_t[]>);
  return chunks_.size() * kChunkSize * sizeof(PositionEvidence) +
         page_count_ * kPageSize * sizeof(uint32_t) + pages +
         extras_.size() * (sizeof(EvidenceExtras) + sizeof(void*));
}

}  // namespace vorn

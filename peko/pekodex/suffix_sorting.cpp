// Suffix sorting outside the first entry: the suffixes are spread over the
// 2^24 buckets of their first twelve bases, gathered into ranges and
// sub-buckets of bounded size, and every sub-bucket is sorted in memory by
// a multikey quicksort whose keys are 32-base components read from the
// packed genome. Groups still equal at a large depth wait in a queue and
// are finished in waves with a growing depth limit.
#include "peko/pekodex/anchor.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

namespace pekodex {

void Anchor::collect_ranges(uint32_t first, uint32_t last, uint32_t shift,
                            std::vector<std::pair<uint32_t, uint32_t>>& out_ranges,
                            std::vector<uint32_t>& sums, std::span<const uint32_t> counts) const {
  if (genome_length <= (uint64_t{1} << shift)) {
    uint64_t sum = 0;
    for (uint64_t c = first; c <= last; ++c) sum += counts[c];
    out_ranges.emplace_back(first, last);
    sums.push_back(static_cast<uint32_t>(sum));
    return;
  }
  if (first > last) return;
  const uint32_t threshold = static_cast<uint32_t>(genome_length >> shift);
  uint32_t start = first;
  uint32_t sum = 0;
  for (uint64_t c = first; c <= last; ++c) {
    if (sum >= threshold) {
      out_ranges.emplace_back(start, static_cast<uint32_t>(c - 1));
      sums.push_back(sum);
      start = static_cast<uint32_t>(c);
      sum = 0;
    }
    sum += counts[c];
  }
  if (sum > 0) {
    out_ranges.emplace_back(start, last);
    sums.push_back(sum);
  }
}

std::vector<uint32_t> Anchor::slot_offsets(std::span<const uint32_t> counts, uint32_t first,
                                           uint32_t last) {
  std::vector<uint32_t> offsets(uint64_t{last} - first + 1);
  uint32_t sum = 0;
  for (uint64_t k = first; k <= last; ++k) {
    offsets[k - first] = sum;
    sum += counts[k];
  }
  return offsets;
}

// first_code and last_code are dense codes.
void Anchor::collect_bucket_indices(uint32_t first_code, uint32_t last_code, uint32_t total) {
  bucket_indices.resize(total);
  if (total == 0) return;
  // The counts of the pass's codes are no longer needed: they turn in place
  // into the slot where each code's next suffix goes.
  while (lmer_counts[first_code] == 0) ++first_code;
  while (lmer_counts[last_code] == 0) --last_code;
  uint32_t* slots = &lmer_counts[first_code];
  const uint32_t span = last_code - first_code;
  uint32_t sum = 0;
  for (uint64_t k = 0; k <= span; ++k) sum += std::exchange(slots[k], sum);
  uint32_t* out = bucket_indices.data();
  scan_positions([&](uint64_t p, uint32_t code) {
    const uint32_t slot = dense_code(code) - first_code;
    if (slot <= span) out[slots[slot]++] = static_cast<uint32_t>(p);
  });
}

void Anchor::collect_subbuckets(const std::vector<uint32_t>& sizes) {
  subbuckets.clear();
  subbucket_sizes.clear();
  uint32_t start = 0;
  for (uint32_t size : sizes) {
    subbuckets.emplace_back(start, start + size - 1);  // unused when size is 0
    subbucket_sizes.push_back(size);
    start += size;
  }
}

void Anchor::init_comp_indices(uint32_t first, uint32_t n) {
  components.assign(n, 0);
  comp_indices.resize(n);
  comp_rest.assign(n, comp_bases);
  comp_levels.assign(n, 0);
  constexpr uint32_t kAhead = 16;
  for (uint32_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(&full_genome[bucket_indices[first + k + kAhead] >> 5]);
    uint64_t rest;
    components[k] = get_component(bucket_indices[first + k], 64, 0, rest);
    comp_rest[k] = static_cast<uint32_t>(rest);
    comp_indices[k] = k;
  }
}

namespace {

// Three-way split of places [first, last] of `order` around the key of the
// middle element: afterwards keys below the pivot come first, then the
// keys equal to it, then the greater ones. `count` receives the number of
// keys not above the pivot; the result is the place of the first equal key.
template <class Key>
size_t partition_by_key(LargeVector<uint64_t>& order, size_t first, size_t last, uint32_t& count,
                        Key key) {
  const auto pivot = key(order[first + (last - first + 1) / 2]);
  size_t i = first;
  size_t j = last + 1;  // exclusive
  for (;;) {
    while (i < j && key(order[i]) <= pivot) ++i;
    while (i < j && key(order[j - 1]) > pivot) --j;
    if (i >= j) break;
    std::swap(order[i], order[j - 1]);
    ++i;
    --j;
  }
  count = static_cast<uint32_t>(i - first);
  // Gather the pivot's equals at the back of the front part.
  size_t low = first;
  size_t high = i;  // exclusive
  while (low < high) {
    if (key(order[low]) != pivot) {
      ++low;
    } else if (key(order[high - 1]) == pivot) {
      --high;
    } else {
      std::swap(order[low], order[high - 1]);
      ++low;
      --high;
    }
  }
  return low;
}

}  // namespace

size_t Anchor::partition_multikeys(size_t first, size_t last, uint32_t& count) {
  return partition_by_key(comp_indices, first, last, count,
                          [this](uint64_t x) { return components[x]; });
}

size_t Anchor::partition_multikeys(const std::vector<uint32_t>& keys, size_t first, size_t last,
                                   uint32_t& count) {
  return partition_by_key(comp_indices, first, last, count,
                          [&keys](uint64_t x) { return keys[x]; });
}

bool Anchor::suffix_less(uint64_t p, uint64_t q, uint64_t level) {
  // While both suffixes still hold 32 bases at a level, their components
  // are read straight from the packed words with fixed shifts. Once they
  // agree on rank_level components, the sampled ranks order them.
  const uint64_t full_levels = (genome_length - std::max(p, q)) / 32;
  if (level >= rank_level && full_levels > level) return rank_less(p, q);
  const uint64_t word_p = (2 * p) >> 6, shift_p = (2 * p) & 63;
  const uint64_t word_q = (2 * q) >> 6, shift_q = (2 * q) & 63;
  uint64_t l = level;
  for (; l < full_levels; ++l) {
    if (l == rank_level) return rank_less(p, q);
    const uint64_t key_p = whole_component(word_p + l, shift_p);
    const uint64_t key_q = whole_component(word_q + l, shift_q);
    if (key_p != key_q) return key_p < key_q;
  }
  for (;; ++l) {
    uint64_t rest_p, rest_q;
    const uint64_t key_p = get_component(p, 64, l, rest_p);
    const uint64_t key_q = get_component(q, 64, l, rest_q);
    if (key_p != key_q) return key_p < key_q;
    // Equal keys: a suffix that ends inside the component is a prefix of
    // the other one.
    if (rest_p < comp_bases || rest_q < comp_bases) return rest_p < rest_q;
  }
}

void Anchor::quick_multikeys(uint32_t level, size_t first, size_t last, uint32_t offset,
                             uint32_t limit) {
  // The parts of a partition are disjoint, so an explicit stack replaces
  // the recursion: a long exact repeat descends one level per component
  // and would otherwise nest that deep.
  struct Frame {
    size_t first, last;
    uint32_t level, limit;
  };
  std::vector<Frame> stack{{first, last, level, limit}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.first >= f.last) continue;
    if (f.level >= rank_level) {
      // Every member agrees on the first sample_period bases.
      sort_by_ranks(f.first, f.last, offset);
      continue;
    }
    if (f.level >= f.limit) {
      not_sorted.push_back({f.first, f.last, f.level, offset});
      continue;
    }
    // Two members below the limit can never be deferred, nor can any group
    // when the ranks take over before the depth limit: small groups are
    // compared directly instead of one partition per level.
    const size_t members = f.last - f.first + 1;
    if (members == 2 || (members <= kDirectGroup && depth_limit >= rank_level)) {
      for (size_t i = f.first + 1; i <= f.last; ++i) {
        const uint64_t x = comp_indices[i];
        const uint64_t p = bucket_indices[offset + x];
        size_t j = i;
        for (; j > f.first && suffix_less(p, bucket_indices[offset + comp_indices[j - 1]], f.level);
             --j)
          comp_indices[j] = comp_indices[j - 1];
        comp_indices[j] = x;
      }
      continue;
    }
    uint32_t count;
    const size_t e = partition_multikeys(f.first, f.last, count);
    const size_t equal_last = f.first + count - 1;
    size_t equal_first = e;
    update_end_of_suffix(equal_first, equal_last);
    uint32_t b = f.level + 1;
    update_component(equal_first, equal_last, b, offset);
    if (f.first + count <= f.last) stack.push_back({f.first + count, f.last, f.level, depth_limit});
    if (equal_first < equal_last) stack.push_back({equal_first, equal_last, b, b + depth_limit});
    if (e > f.first) stack.push_back({f.first, e - 1, f.level, depth_limit});
  }
}

void Anchor::sort_batch(uint32_t n, uint32_t offset) {
  // The first components of a batch are mostly distinct: the batch is
  // sorted on them directly, and only members with equal first components
  // go on to the multikey sort, each group as the sort's own partition
  // would pass it on.
  order_by_first_components(n);
  for (size_t a = 0; a < n;) {
    const uint64_t key = components[comp_indices[a]];
    size_t b = a + 1;
    while (b < n && components[comp_indices[b]] == key) ++b;
    if (b - a > 1) {
      size_t equal_first = a;
      const size_t equal_last = b - 1;
      update_end_of_suffix(equal_first, equal_last);
      uint32_t level = 1;
      update_component(equal_first, equal_last, level, offset);
      if (equal_first < equal_last)
        quick_multikeys(level, equal_first, equal_last, offset, level + depth_limit);
    }
    a = b;
  }
}

void Anchor::order_by_first_components(uint32_t n) {
  if (n < 2) return;
  constexpr uint64_t kIndexBits = kLmerBits;
  if (n > std::min(radix_batch_limit, uint64_t{1} << kIndexBits)) {
    std::stable_sort(comp_indices.begin(), comp_indices.begin() + n,
                     [this](uint64_t x, uint64_t y) { return components[x] < components[y]; });
    return;
  }
  // A least significant digit first radix sort. The batch comes in the
  // order of its 12-mers, the leading bits of the components: each member
  // is keyed by the rest of its component above its place in the batch,
  // sorted on that a byte at a time, and a last pass takes the members of
  // each 12-mer back to its run. Equal components keep their place order.
  static_assert(kLmerBits % 8 == 0, "the rest of a component is whole bytes");
  constexpr int kRestBytes = (64 - static_cast<int>(kLmerBits)) / 8;
  radix_keys.resize(n);
  radix_spare.resize(n);
  run_of.resize(n);
  run_next.clear();
  std::array<std::array<uint32_t, 256>, kRestBytes> counts{};
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t key = (components[k] << kIndexBits) | k;
    radix_keys[k] = key;
    for (int d = 0; d < kRestBytes; ++d) ++counts[d][(key >> (kIndexBits + 8 * d)) & 0xFF];
    if (k == 0 || (components[k] >> (64 - kLmerBits)) != (components[k - 1] >> (64 - kLmerBits)))
      run_next.push_back(k);
    run_of[k] = static_cast<uint32_t>(run_next.size() - 1);
  }
  uint64_t* from = radix_keys.data();
  uint64_t* to = radix_spare.data();
  for (int d = 0; d < kRestBytes; ++d) {
    const int shift = static_cast<int>(kIndexBits) + 8 * d;
    std::array<uint32_t, 256>& slots = counts[d];
    if (slots[(from[0] >> shift) & 0xFF] == n) continue;  // one value: nothing moves
    uint32_t sum = 0;
    for (uint32_t& slot : slots) sum += std::exchange(slot, sum);
    for (uint32_t k = 0; k < n; ++k) to[slots[(from[k] >> shift) & 0xFF]++] = from[k];
    std::swap(from, to);
  }
  const uint64_t index_mask = (uint64_t{1} << kIndexBits) - 1;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t member = from[k] & index_mask;
    comp_indices[run_next[run_of[member]]++] = member;
  }
}

void Anchor::update_end_of_suffix(size_t& first, size_t last) {
  if (first >= last) return;
  auto begin = comp_indices.begin() + static_cast<ptrdiff_t>(first);
  auto end = comp_indices.begin() + static_cast<ptrdiff_t>(last) + 1;
  auto ending = [this](uint64_t x) { return comp_rest[x] < comp_bases; };
  if (std::none_of(begin, end, ending)) return;
  auto split = std::stable_partition(begin, end, ending);
  const size_t i = static_cast<size_t>(split - begin);
  if (i == 0) return;
  // Of two members that end, the shorter one is a prefix of the other.
  std::sort(begin, split, [this](uint64_t x, uint64_t y) { return comp_rest[x] < comp_rest[y]; });
  first += i;
}

void Anchor::update_component(size_t first, size_t last, uint32_t& level, uint32_t offset) {
  if (first >= last) return;
  const uint32_t b = level;
  uint32_t lowest = UINT32_MAX;
  for (size_t k = first; k <= last; ++k) {
    const uint64_t x = comp_indices[k];
    if (comp_levels[x] <= b) {
      const uint64_t p = bucket_indices[offset + x];
      const uint64_t h = components[x];
      uint64_t l = b;
      // Cross every following component equal to this one in one sweep,
      // up to the level from which the sampled ranks take over.
      while (l < rank_level && p + 32 * l < genome_length) {
        uint64_t rest;
        const uint64_t o = get_component(p, 64, l, rest);
        if (o != h || rest < comp_bases) break;
        ++l;
      }
      comp_levels[x] = static_cast<uint32_t>(l);
    }
    lowest = std::min(lowest, comp_levels[x]);
  }
  level = lowest;
  for (size_t k = first; k <= last; ++k) {
    const uint64_t x = comp_indices[k];
    if (comp_levels[x] == lowest) {
      uint64_t rest;
      components[x] = get_component(bucket_indices[offset + x], 64, lowest, rest);
      comp_rest[x] = static_cast<uint32_t>(rest);
    }
  }
}

void Anchor::sort_deferred_groups() {
  while (!not_sorted.empty()) {
    const size_t wave = not_sorted.size();
    for (size_t k = 0; k < wave; ++k) {
      const DeferredGroup g = not_sorted.front();
      not_sorted.pop_front();
      quick_multikeys(g.level, g.first, g.last, g.offset, depth_limit);
    }
    depth_limit += std::min<uint32_t>(depth_limit + 10000, static_cast<uint32_t>(full_size));
  }
}

void Anchor::sort_buckets() {
  depth_limit = depth_limit_start;
  not_sorted.clear();
  ranges.clear();
  range_sums.clear();
  collect_ranges(1, kDenseCodes - 1, range_shift, ranges, range_sums, lmer_counts);
  // One genome scan collects several consecutive ranges while their
  // positions together stay within a sixteenth of the genome length, or
  // within pass_positions when that is more, so that a small genome is
  // scanned only once.
  const uint64_t pass_limit =
      std::max<uint64_t>(genome_length / 16, std::min<uint64_t>(genome_length, pass_positions));
  size_t pass_start = 0, pass_end = 0;
  uint64_t pass_base = 0;
  std::vector<std::vector<uint32_t>> pass_sizes;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i == pass_end) {
      uint64_t total = range_sums[i];
      pass_start = i;
      pass_end = i + 1;
      while (pass_end < ranges.size() && total + range_sums[pass_end] <= pass_limit)
        total += range_sums[pass_end++];
      // The sub-buckets of the pass's ranges come from the counts, which
      // the collection then turns into slots.
      pass_sizes.assign(pass_end - pass_start, {});
      for (size_t r = pass_start; r < pass_end; ++r) {
        std::vector<std::pair<uint32_t, uint32_t>> local_ranges;
        collect_ranges(ranges[r].first, ranges[r].second, subbucket_shift, local_ranges,
                       pass_sizes[r - pass_start], lmer_counts);
      }
      collect_bucket_indices(ranges[i].first, ranges[pass_end - 1].second,
                             static_cast<uint32_t>(total));
      pass_base = 0;
      ++bucket_passes;
    }
    collect_subbuckets(pass_sizes[i - pass_start]);
    for (size_t j = 0; j < subbuckets.size(); ++j) {
      const uint32_t n = subbucket_sizes[j];
      const uint32_t offset = static_cast<uint32_t>(pass_base + subbuckets[j].first);
      init_comp_indices(offset, n);
      if (n > 1) sort_batch(n, offset);
      depth_limit = 2 * depth_limit;
      log << "quick_multikeys for j= " << j << " of " << subbuckets.size() << ", i = " << i
          << " of " << ranges.size() << ", not_sorted size = " << not_sorted.size() << std::endl;
      sort_deferred_groups();
      depth_limit = depth_limit_start;
      update_bwt(offset);
    }
    pass_base += range_sums[i];
  }
  log << "Sorting is complete" << std::endl;
}

}  // namespace pekodex

// The first entry: the suffixes whose first twelve converted bases are all
// A. They start inside runs of A (or N, or G under the G-to-A conversion),
// so they are ordered by their A length, the number of bases to the end of
// their run, and only suffixes with equal A lengths are compared, starting
// at the component after the run.
#include "peko/pekodex/anchor.hpp"

#include <algorithm>
#include <iostream>

namespace pekodex {

uint32_t Anchor::a_run_end(uint64_t p) const {
  // Every position whose 12-mer is all A lies in a recorded run.
  auto it = std::lower_bound(ends_ranges_of_As.begin(), ends_ranges_of_As.end(), p);
  return *it;
}

void Anchor::quick_multikeys(const std::vector<uint32_t>& keys, size_t first, size_t last) {
  std::vector<std::pair<size_t, size_t>> stack{{first, last}};
  while (!stack.empty()) {
    const auto [f, l] = stack.back();
    stack.pop_back();
    if (f >= l) continue;
    uint32_t count;
    const size_t e = partition_multikeys(keys, f, l, count);
    if (f + count <= l) stack.emplace_back(f + count, l);
    if (e > f) stack.emplace_back(f, e - 1);
  }
}

void Anchor::collect_indices_first_eos(uint32_t& count_eos) {
  bucket_indices.clear();
  alengths.clear();
  comp_indices.clear();
  count_eos = 0;
  LargeVector<uint32_t> positions;
  log << "Starting collect_indices_first_eos mask.size = " << mask.size() << std::endl;
  // A length never exceeds max_a_run, which shift_ht_lengths brings below
  // 2^24 bins.
  scan_positions([&](uint64_t p, uint32_t code) {
    if (code != 0) return;
    const uint32_t e = a_run_end(p);
    const uint32_t alength = static_cast<uint32_t>(e - p);
    if (e == genome_length) {
      alengths.push_back(alength);
      positions.push_back(static_cast<uint32_t>(p));
      ++count_eos;
    } else {
      ++alength_counts[alength >> shift_ht_lengths];
    }
  });
  if (count_eos > 0) {
    bucket_indices = std::move(positions);
    comp_indices.resize(count_eos);
    for (uint32_t j = 0; j < count_eos; ++j) comp_indices[j] = j;
  }
}

void Anchor::collect_bucket_indices_first(uint32_t first_bin, uint32_t last_bin, uint32_t total) {
  bucket_indices.assign(total, 0);
  comp_indices.resize(total);
  for (uint32_t k = 0; k < total; ++k) comp_indices[k] = k;
  alengths.assign(total, 0);
  if (total == 0) return;
  std::vector<uint32_t> offsets = slot_offsets(alength_counts, first_bin, last_bin);
  scan_positions([&](uint64_t p, uint32_t code) {
    if (code != 0) return;
    const uint32_t e = a_run_end(p);
    if (e == genome_length) return;
    const uint32_t alength = static_cast<uint32_t>(e - p);
    const uint32_t bin = alength >> shift_ht_lengths;
    if (bin < first_bin || bin > last_bin) return;
    const uint32_t slot = offsets[bin - first_bin]++;
    bucket_indices[slot] = static_cast<uint32_t>(p);
    alengths[slot] = alength;
  });
}

void Anchor::sort_first_entry() {
  log << "SORT_FIRST_ENTRY: starting, max length of range As = " << max_a_run << std::endl;
  uint32_t count_eos;
  collect_indices_first_eos(count_eos);
  log << "collect_indices_first_eos is done count_eos = " << count_eos << std::endl;
  // Runs of A up to the genome end: the shorter one is a prefix of the
  // longer, so they go out nearest the end first.
  if (count_eos > 0) {
    quick_multikeys(alengths, 0, count_eos - 1);
    update_bwt(0);
  }
  log << "sort_first_entry: total EOS suffixes = " << count_eos << std::endl;

  std::vector<std::pair<uint32_t, uint32_t>> bin_ranges;
  std::vector<uint32_t> bin_sums;
  collect_ranges(0, static_cast<uint32_t>(alength_counts.size() - 1), first_entry_shift, bin_ranges,
                 bin_sums, alength_counts);
  log << "total_ranges for first entry = " << bin_ranges.size() << std::endl;

  // Longer runs of A sort first, so the ranges go from the highest bins down.
  for (size_t r = bin_ranges.size(); r-- > 0;) {
    const uint32_t total = bin_sums[r];
    collect_bucket_indices_first(bin_ranges[r].first, bin_ranges[r].second, total);
    log << "collect_bucket_indices_first completed for i = " << r << ", and total_sum = " << total
        << std::endl;
    if (total > 1) {
      quick_multikeys(alengths, 0, total - 1);
      std::reverse(comp_indices.begin(), comp_indices.end());
    }
    components.assign(total, 0);
    comp_rest.assign(total, comp_bases);
    comp_levels.assign(total, 0);
    // Suffixes of equal A length agree on their run and are compared from
    // the component that holds the first base after it.
    for (size_t g = 0; g < total;) {
      const uint32_t a = alengths[comp_indices[g]];
      size_t h = g;
      while (h + 1 < total && alengths[comp_indices[h + 1]] == a) ++h;
      if (h > g) {
        const uint32_t level = static_cast<uint32_t>((2 * uint64_t{a}) >> 6);
        for (size_t k = g; k <= h; ++k) {
          const uint64_t x = comp_indices[k];
          uint64_t rest;
          components[x] = get_component(bucket_indices[x], 64, level, rest);
          comp_rest[x] = static_cast<uint32_t>(rest);
          comp_levels[x] = level;
        }
        quick_multikeys(level, g, h, 0, depth_limit + level);
      }
      g = h + 1;
    }
    // Groups deferred at this depth are finished before the batch is written.
    const uint32_t saved_limit = depth_limit;
    sort_deferred_groups();
    depth_limit = saved_limit;
    update_bwt(0);
    log << "sort_first_entry: update_bwt i = " << r << " of " << bin_ranges.size() << std::endl;
  }
}

}  // namespace pekodex

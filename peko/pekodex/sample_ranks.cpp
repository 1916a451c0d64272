// Ranks of a sparse sample of suffixes, used to order suffixes that share a
// long prefix without comparing that prefix.
//
// The sample holds every position whose remainder modulo sample_period lies
// in a cover set D with the property that every difference modulo the
// period is a difference of two members of D. For two suffixes p and q that
// agree on at least sample_period bases there is thus a shift s below the
// period with p + s and q + s both in the sample; the first s bases of p
// and q are equal, so p and q are ordered as p + s and q + s, whose ranks
// are known. The set used is {0 .. k-1} together with the multiples of k,
// k being the square root of the period: 2k - 1 members.
//
// The ranks are computed once, when the sort first meets a group that is
// still equal after sample_period bases: the sample suffixes are sorted by
// their first sample_period bases, then groups still equal are refined by
// prefix doubling: suffixes equal on h bases are ordered by the ranks of
// the suffixes h further on, which belong to the sample as h is a multiple
// of the period. Each round doubles h, so a repeat of length R costs
// log2(R / sample_period) rounds over its own members only.
#include "peko/pekodex/anchor.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace pekodex {

namespace {

uint32_t cover_root(uint32_t period) { return uint32_t{1} << (std::bit_width(period) / 2); }

// Sorts n words in place, most significant byte first: the words are
// spread over the 256 parts of their byte, then each part is sorted on the
// next byte, down to parts small enough for a comparison sort. Far fewer
// comparisons than one sort of the whole, and no second array.
void sort_words(uint64_t* words, size_t n, int shift = 56) {
  if (n <= 64 || shift < 0) {
    std::sort(words, words + n);
    return;
  }
  std::array<size_t, 257> start{};
  for (size_t k = 0; k < n; ++k) ++start[((words[k] >> shift) & 0xFF) + 1];
  for (size_t part = 0; part < 256; ++part) start[part + 1] += start[part];
  std::array<size_t, 256> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (size_t part = 0; part < 256; ++part) {
    // Each word taken out of place is carried along its cycle until one
    // that belongs here comes back.
    while (next[part] < start[part + 1]) {
      uint64_t word = words[next[part]];
      for (size_t to = (word >> shift) & 0xFF; to != part; to = (word >> shift) & 0xFF)
        std::swap(word, words[next[to]++]);
      words[next[part]++] = word;
    }
  }
  for (size_t part = 0; part < 256; ++part)
    sort_words(words + start[part], start[part + 1] - start[part], shift - 8);
}

}  // namespace

uint32_t Anchor::choose_sample_period(uint64_t genome_length) {
  // A shorter period leaves fewer components to compare before the ranks
  // take over, but samples more suffixes: while the ranks are computed
  // each sample holds 12 bytes. The shortest period whose sample stays
  // within a quarter byte a base (at least 64 MiB) is taken.
  const uint64_t budget = std::max<uint64_t>(uint64_t{64} << 20, genome_length / 4);
  uint32_t period = 256;
  for (; period < (1u << 16); period *= 2) {
    const uint64_t k = cover_root(period);
    const uint64_t members = k + period / k - 1;
    if (12 * (genome_length / period + 1) * members <= budget) break;
  }
  return period;
}

void Anchor::make_cover() {
  const uint32_t v = sample_period;
  const uint32_t k = cover_root(v);
  cover_members.clear();
  for (uint32_t r = 0; r < k; ++r) cover_members.push_back(r);
  for (uint32_t j = 1; j * k < v; ++j) cover_members.push_back(j * k);
  std::sort(cover_members.begin(), cover_members.end());
  cover_members.erase(std::unique(cover_members.begin(), cover_members.end()), cover_members.end());
  cover_slot.assign(v, kNotInCover);
  for (uint32_t m = 0; m < cover_members.size(); ++m) cover_slot[cover_members[m]] = m;
  // For a difference d = k a + b (0 <= a, b < k): x = k - b and
  // y = k (a + 1) are both members and y - x = d modulo v.
  cover_start.assign(v, 0);
  for (uint32_t d = 0; d < v; ++d) cover_start[d] = k - d % k;
  rank_level = v / comp_bases;
  period_shift = static_cast<uint32_t>(std::countr_zero(v));
}

uint64_t Anchor::sample_position(uint64_t id) const {
  const uint64_t members = cover_members.size();
  return (id / members) * sample_period + cover_members[id % members];
}

int Anchor::compare_sample_prefixes(uint64_t p, uint64_t q) const {
  // Bases past the genome end read as A; of two prefixes equal that way
  // the shorter one (cut at the period) is a prefix of the other. While
  // both hold whole components they are read straight from the words.
  const uint64_t full_levels =
      std::min<uint64_t>((genome_length - std::max(p, q)) / 32, rank_level);
  const uint64_t word_p = (2 * p) >> 6, shift_p = (2 * p) & 63;
  const uint64_t word_q = (2 * q) >> 6, shift_q = (2 * q) & 63;
  uint64_t start = 0;
  for (; start < full_levels; ++start) {
    const uint64_t key_p = whole_component(word_p + start, shift_p);
    const uint64_t key_q = whole_component(word_q + start, shift_q);
    if (key_p != key_q) return key_p < key_q ? -1 : 1;
  }
  for (uint64_t l = start; l < rank_level; ++l) {
    uint64_t rest_p, rest_q;
    const uint64_t key_p = get_component(p, 64, l, rest_p);
    const uint64_t key_q = get_component(q, 64, l, rest_q);
    if (key_p != key_q) return key_p < key_q ? -1 : 1;
    if (rest_p < comp_bases || rest_q < comp_bases) break;
  }
  const uint64_t length_p = std::min<uint64_t>(genome_length - p, sample_period);
  const uint64_t length_q = std::min<uint64_t>(genome_length - q, sample_period);
  return length_p < length_q ? -1 : length_p > length_q ? 1 : 0;
}

void Anchor::rank_samples() {
  if (!sample_ranks.empty() || genome_length == 0) return;
  const uint64_t members = cover_members.size();
  const uint64_t ids = (genome_length + sample_period - 1) / sample_period * members;
  LargeVector<uint32_t> order;
  // Where a run of equal leading bases starts: samples of different runs
  // differ without a comparison.
  std::vector<bool> run_start;
  {
    // Sort by the leading bases of each sample packed with its id in one
    // word, then finish runs of equal leading bases on the whole period.
    const int id_bits = std::bit_width(ids);
    const uint64_t id_mask = (uint64_t{1} << id_bits) - 1;
    LargeVector<uint64_t> packed;
    packed.reserve(ids);
    for (uint64_t id = 0, start = 0; start < genome_length; start += sample_period)
      for (const uint32_t member : cover_members) {
        const uint64_t p = start + member;
        if (p < genome_length) {
          uint64_t rest;
          packed.push_back((get_component(p, 64, 0, rest) & ~id_mask) | id);
        }
        ++id;
      }
    sort_words(packed.data(), packed.size());
    order.resize(packed.size());
    for (size_t k = 0; k < packed.size(); ++k)
      order[k] = static_cast<uint32_t>(packed[k] & id_mask);
    run_start.assign(packed.size(), false);
    for (size_t a = 0; a < packed.size();) {
      run_start[a] = true;
      size_t b = a + 1;
      while (b < packed.size() && (packed[b] & ~id_mask) == (packed[a] & ~id_mask)) ++b;
      if (b - a > 1)
        std::sort(order.begin() + static_cast<ptrdiff_t>(a),
                  order.begin() + static_cast<ptrdiff_t>(b), [this](uint32_t x, uint32_t y) {
                    return compare_sample_prefixes(sample_position(x), sample_position(y)) < 0;
                  });
      a = b;
    }
  }
  // A rank is 1 + the place of the last member of the suffix's group, so
  // ranks only ever split and stay consistent with the final order; 0 is
  // the empty suffix.
  sample_ranks.assign(ids, 0);
  std::vector<std::pair<uint32_t, uint32_t>> groups, next_groups;
  for (size_t a = 0; a < order.size();) {
    size_t b = a + 1;
    while (b < order.size() && !run_start[b] &&
           compare_sample_prefixes(sample_position(order[a]), sample_position(order[b])) == 0)
      ++b;
    for (size_t k = a; k < b; ++k) sample_ranks[order[k]] = static_cast<uint32_t>(b);
    if (b - a > 1) groups.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    a = b;
  }
  std::vector<std::pair<uint32_t, uint32_t>> keyed;
  for (uint64_t h = sample_period; !groups.empty(); h *= 2) {
    const uint64_t step = h / sample_period * members;
    next_groups.clear();
    for (const auto& [a, b] : groups) {
      keyed.clear();
      for (size_t k = a; k < b; ++k) {
        const uint32_t id = order[k];
        const bool inside = sample_position(id) + h < genome_length;
        keyed.emplace_back(inside ? sample_ranks[id + step] : 0, id);
      }
      std::sort(keyed.begin(), keyed.end());
      for (size_t s = 0; s < keyed.size();) {
        size_t t = s + 1;
        while (t < keyed.size() && keyed[t].first == keyed[s].first) ++t;
        for (size_t k = s; k < t; ++k) {
          order[a + k] = keyed[k].second;
          sample_ranks[keyed[k].second] = static_cast<uint32_t>(a + t);
        }
        if (t - s > 1)
          next_groups.emplace_back(static_cast<uint32_t>(a + s), static_cast<uint32_t>(a + t));
        s = t;
      }
    }
    groups.swap(next_groups);
  }
}

void Anchor::sort_by_ranks(size_t first, size_t last, uint32_t offset) {
  rank_samples();
  auto begin = comp_indices.begin() + static_cast<ptrdiff_t>(first);
  auto end = comp_indices.begin() + static_cast<ptrdiff_t>(last) + 1;
  std::sort(begin, end, [this, offset](uint64_t x, uint64_t y) {
    return rank_less(bucket_indices[offset + x], bucket_indices[offset + y]);
  });
}

}  // namespace pekodex

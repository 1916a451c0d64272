/*
 * Finds where each read of a batch fits the reference and appends the resulting records to one
 * text buffer. Seeds of the read select index buckets, each candidate start is verified on packed
 * words, and accepted hits are stored by mismatch count and read orientation. StringAlign then
 * reports from the lowest level that holds a hit. All steps share cur_read and the hit stores, so
 * one object works on one read at a time. BeginSearch has to run before SearchSeed, since it
 * empties the stores and encodes the read, and read_max_snp and rrbs_flag must be set by then.
 */
#include "quarnel/single_align.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quarnel {

SingleAlign::SingleAlign() {
  // Hit stores and counters have MAXSNPS + 1 levels and are indexed by mismatch count, so a larger
  // limit would index past them.
  if (param.max_snp_num > MAXSNPS) {
    fputs("fatal error, set smaller max_snp_num. (<=MAXSNPS)\n", stderr);
    exit(1);
  }
  for (int k = 0; k < LEVELS; ++k) {
    const int start = k * param.seed_size;
    seed_slots[k].start = uint16_t(start);
    seed_slots[k].word = uint16_t(start / 16);
    // The shift treats two neighbouring words as one 64-bit value: with 12-base seeds, seed 1
    // covers bases 12 to 23, ends after 48 bits and needs a shift of 16.
    seed_slots[k].shift = uint16_t(64 - 2 * ((start % 16) + param.seed_size));
  }
}

// Copies the first count reads and leaves the caller's batch as it was; the batch must hold at
// least count reads.
void SingleAlign::ImportBatchReads(uint32_t count, const std::vector<ReadInf>& batch) {
  num_reads = count;
  reads.assign(batch.begin(), batch.begin() + count);
}

size_t batch_text_size(const std::vector<ReadInf>& reads, uint32_t count) {
  // About one record a read: the read twice (sequence and qualities, or
  // the reference excerpt) and the names and fields around them.
  size_t need = 0;
  // A 100-base read with a 20-character name adds 300 + 40 + 96 = 436 bytes. This is an estimate,
  // and the text can still grow beyond it.
  for (uint32_t i = 0; i < count; ++i)
    need += 3 * reads[i].seq.size() + 2 * reads[i].name.size() + 96;
  return need;
}

void SingleAlign::TakeBatchReads(uint32_t count, std::vector<ReadInf>& slots) {
  num_reads = count;
  reads.swap(slots);
  // The slots handed back may be fewer than those received, as on the first batch, so they are
  // extended to the same number. Slots past num_reads may hold old reads, which is why loops stop
  // at num_reads.
  if (slots.size() < reads.size()) slots.resize(reads.size());
}

void SingleAlign::Do_Batch(RefSeq& ref) {
  out_text.clear();
  out_text.reserve(batch_text_size(reads, num_reads));
  for (uint32_t i = 0; i < num_reads; ++i) {
    cur_read = &reads[i];
    if (FilterReads()) {
      // A count of -1 marks the read as filtered, which s_OutHit tells apart from 0, a read that
      // was searched without a hit.
      if (param.report_repeat_hits != 0) s_OutHit(0, -1, 0, nullptr, 0, ref, out_text);
      continue;
    }
    // Counts reads with a stored hit, even if StringAlign then writes nothing because the hit is
    // not unique.
    if (RunAlign(ref)) ++num_aligned;
    StringAlign(ref, out_text);
  }
}

namespace {

// Packs `len` codes and masks produced by `at(i)` into copy 0, then makes
// copies 1..15 by shifting one base further right each time.
template <typename At>
void encode(std::vector<uint32_t>& codes, std::vector<uint32_t>& masks, uint32_t n_words,
            size_t len, At at) {
  codes.assign(16 * size_t(n_words), 0);
  masks.assign(16 * size_t(n_words), 0);
  for (size_t i = 0; i < len; ++i) {
    const auto [code, mask] = at(i);
    const uint32_t shift = 30 - 2 * uint32_t(i % 16);
    codes[i / 16] |= uint32_t(code) << shift;
    masks[i / 16] |= uint32_t(mask) << shift;
  }
  // Having all 16 alignments ready lets CountMismatches compare at any start without shifting
  // reference words. Positions outside the read keep a zero mask and so never count as mismatches.
  for (uint32_t j = 1; j < 16; ++j) {
    const uint32_t *pc = &codes[(j - 1) * n_words], *pm = &masks[(j - 1) * n_words];
    uint32_t *c = &codes[j * n_words], *m = &masks[j * n_words];
    c[0] = pc[0] >> 2;
    m[0] = pm[0] >> 2;
    for (uint32_t i = 1; i < n_words; ++i) {
      // The last base of the previous word moves into the top two bits of this one.
      c[i] = (pc[i - 1] << 30) | (pc[i] >> 2);
      m[i] = (pm[i - 1] << 30) | (pm[i] >> 2);
    }
  }
}

}  // namespace

void SingleAlign::ConvertBinaySeq() {
  const std::string& seq = cur_read->seq;
  const size_t len = seq.size();
  // Words for a read shifted by up to 15 bases, plus one for seed
  // extraction across a word end, rounded up to whole 64-bit chunks.
  n_words = uint32_t((len + 15 + 15) / 16 + 1);
  // A 100-base read needs 130 / 16 + 1 = 9 words, made 10 because CountMismatches loads words in
  // pairs.
  n_words += n_words & 1;
  encode(read_codes, read_masks, n_words, len, [&](size_t i) {
    const unsigned char c = (unsigned char)seq[i];
    return std::pair{alphabet[c], reg_alphabet[c]};
  });
  encode(rc_codes, rc_masks, n_words, len, [&](size_t i) {
    const unsigned char c = (unsigned char)seq[len - 1 - i];
    return std::pair{rev_alphabet[c], reg_alphabet[c]};
  });
}

// The result is exact only up to limit; above it the count may be partial and means no more than
// "too many".
int SingleAlign::CountMismatches(const uint32_t* strand, uint32_t a, bool rc, int limit) const {
  const uint32_t j = a % 16;
  const uint32_t* g = strand + a / 16;
  const uint32_t* r = (rc ? rc_codes : read_codes).data() + size_t(j) * n_words;
  const uint32_t* w = (rc ? rc_masks : read_masks).data() + size_t(j) * n_words;
  const size_t len = cur_read->seq.size();
  // For a = 35 and 100 bases, copy 3 is compared from word 2 on, over (3 + 100 + 31) / 32 = 4
  // chunks.
  const uint32_t chunks = uint32_t((j + len + 31) / 32);
  auto chunk = [&](uint32_t c) {
    const uint64_t gg = (uint64_t(g[2 * c]) << 32) | g[2 * c + 1];
    const uint64_t rr = (uint64_t(r[2 * c]) << 32) | r[2 * c + 1];
    const uint64_t ww = (uint64_t(w[2 * c]) << 32) | w[2 * c + 1];
    // Where the reference code is 01, the read's high bit is cleared first, so read codes 01 and
    // 11 both match. The other reference codes need equality, so reference 11 against read 01 is
    // still a mismatch.
    const uint64_t x = ((((gg | 0x5555555555555555ull) | (~gg << 1)) & rr) ^ gg) & ww;
    // Folding both bits of a base into the lower one makes a base count once even if both bits
    // differ.
    return __builtin_popcountll((x | (x >> 1)) & 0x5555555555555555ull);
  };
  // The middle chunk first: it rejects most false candidates on its own.
  const uint32_t mid = chunks / 2;
  int m = chunk(mid);
  for (uint32_t c = 0; c < chunks && m <= limit; ++c)
    if (c != mid) m += chunk(c);
  return m;
}

int SingleAlign::BeginSearch() {
  ClearHits();
  search_done = false;
  const int len = int(cur_read->seq.size());
  // Mismatches can spoil at most one disjoint seed each, so read_max_snp + 1 seeds leave one
  // intact. Short reads get fewer: 30 bases hold two 12-base seeds, and a read shorter than a seed
  // gets none and finds nothing.
  num_seeds = std::min(read_max_snp + 1, len / param.seed_size);
  ConvertBinaySeq();
  cur_max_snp = read_max_snp;
  // Moves the reverse complement's seeds so that the last full one ends at the read's end: 50
  // bases with 12-base seeds give offset 2 and starts 2, 14, 26 and 38.
  rc_seed_offset = len % param.seed_size;
  return num_seeds;
}

void SingleAlign::SearchSeed(RefSeq& ref, int k) {
  const uint32_t start = seed_slots[k].start;
  seed_bucket[k] = param.SeedBucket(extract_seed(read_codes.data(), start));
  rc_seed_bucket[k] =
      param.SeedBucket(extract_seed(rc_codes.data(), start + uint32_t(rc_seed_offset)));
  SnpAlign(ref, k);
}

int SingleAlign::RunAlign(RefSeq& ref) {
  BeginSearch();
  for (int k = 0; k < num_seeds; ++k) SearchSeed(ref, k);
  for (int l = 0; l <= read_max_snp; ++l)
    if (n_hits[l] + n_rc_hits[l] > 0) return 1;
  return 0;
}

void SingleAlign::SnpAlign(RefSeq& ref, int k) {
  if (rrbs_flag & 1) SearchOrientation(ref, k, false);
  // The reverse complement is looked up only in paired runs, the only ones for which CreateIndex
  // stores far-side seeds.
  if (param.single_end == 0 && (rrbs_flag & 2)) SearchOrientation(ref, k, true);
}

void SingleAlign::SearchOrientation(RefSeq& ref, int k, bool rc) {
  if (search_done) return;
  const long len = long(cur_read->seq.size());
  uint32_t want_slot;
  uint32_t start = seed_slots[k].start;
  if (rc) {
    // Far-side slots are counted back from the site, so the read's last seed is slot 0. With 50
    // bases and 12-base seeds, k = 3 wants slot 0 and k = 0 wants slot 3.
    want_slot = (FAR_SIDE >> 16) | uint32_t(len / param.seed_size - k - 1);
    start += uint32_t(rc_seed_offset);
  } else {
    want_slot = uint32_t(k);
  }
  const uint32_t bucket = rc ? rc_seed_bucket[k] : seed_bucket[k];
  const KmerLoc* loc = ref.Bucket(bucket);
  const uint32_t count = ref.BucketSize(bucket);
  Hit(*store)[SLOTS] = rc ? rc_hits : hits;
  int* n_store = rc ? n_rc_hits : n_hits;
  for (uint32_t i = 0; i < count; ++i) {
    // A seed closer to the strand start than its offset in the read would make the unsigned
    // subtraction below wrap.
    if ((loc[i].tag >> 16) != want_slot || loc[i].pos < start) continue;
    const uint32_t entry = loc[i].tag & 0xFFFF;
    const uint32_t a = loc[i].pos - start;
    const RefTitle& t = ref.title[entry];
    // Forward start; a window past either end of the sequence is no hit
    // (checked first, so the comparison stays inside the packed strand).
    const long fa = (entry & 1) ? long(t.rsize) - len - long(a) : long(a);
    // For a reverse entry with padded length 160, a 50-base read at a = 100 starts at forward
    // position 10.
    if (fa < 0 || fa + len > long(t.size)) continue;
    const int m = CountMismatches(ref.bfa[entry].s.data(), a, rc, cur_max_snp);
    if (m > cur_max_snp) continue;
    // Several seeds can lead to the same start. The key leaves out strand and orientation, so the
    // first one found there is kept and later ones are dropped.
    if (!MarkSeen((uint64_t(entry / 2) << 32) | uint64_t(fa))) continue;
    if (!rc && param.single_end == 1) {
      const auto [fs, fl] = ref.CCGG_seglen(entry, uint32_t(fa), uint32_t(len));
      frag_start = fs;
      frag_len = fl;
      // Both limits are inclusive. Paired runs skip this test here; Fix_Unpaired_Short_Fragment
      // can apply it to their stored hits later.
      if (long(fl) < param.min_insert || long(fl) > param.max_insert) continue;
    }
    store[m][n_store[m]++] = Hit{entry, uint32_t(fa)};
    if (n_hits[m] + n_rc_hits[m] >= param.max_num_hits) {
      if (m == 0) {
        search_done = true;
        return;
      }
      // A full level cannot be improved by equal or worse hits, so only better ones are accepted
      // from here on. With a cap of 5, the fifth hit at two mismatches lowers the limit to one.
      cur_max_snp = m - 1;
    }
  }
}

bool SingleAlign::MarkSeen(uint64_t key) {
  // Inserting at the lower bound keeps the array sorted, which the next binary search relies on.
  const auto at = std::lower_bound(seen_pos.begin(), seen_pos.end(), key);
  if (at != seen_pos.end() && *at == key) return false;
  seen_pos.insert(at, key);
  return true;
}

int SingleAlign::BestLevel() const {
  for (int l = 0; l <= read_max_snp; ++l)
    if (n_hits[l] + n_rc_hits[l] > 0) return l;
  return -1;
}

// The choice depends only on the read number, mate and salt, so repeated calls agree. t must not
// be zero, as it is the divisor.
uint32_t SingleAlign::Pick(uint32_t t, uint32_t salt) const {
  // splitmix64 of the read number, the mate and the caller's salt.
  uint64_t z = (uint64_t(cur_read->read_no) << 8) ^ (uint64_t(uint8_t(mate_flag)) << 1) ^
               (uint64_t(salt) << 40);
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return uint32_t(z % t);
}

void SingleAlign::StringAlign(RefSeq& ref, std::string& out) {
  int L = BestLevel();
  const int T = L < 0 ? 0 : n_hits[L] + n_rc_hits[L];
  if (L < 0) L = read_max_snp + 1;
  switch (param.report_repeat_hits) {
    case 0:
      // In this mode reads with no hit or several equally good ones get no record.
      if (T == 1) {
        if (n_hits[L] == 1)
          s_OutHit(0, 1, uint8_t(L), &hits[L][0], 0, ref, out);
        else
          s_OutHit(1, 1, uint8_t(L), &rc_hits[L][0], 0, ref, out);
      }
      break;
    case 1:
      if (T > 0) {
        // The index runs over own-orientation hits first, then reverse complement ones: with 2 and
        // 3 hits, a pick of 3 is rc_hits[L][1].
        const int i = int(Pick(uint32_t(T), 0));
        if (i < n_hits[L])
          s_OutHit(0, T, uint8_t(L), &hits[L][i], 0, ref, out);
        else
          s_OutHit(1, T, uint8_t(L), &rc_hits[L][i - n_hits[L]], 0, ref, out);
      } else {
        s_OutHit(0, 0, uint8_t(L), nullptr, 0, ref, out);
      }
      break;
    case 2:
      if (T == 0) {
        s_OutHit(0, 0, 0, nullptr, 0, ref, out);
      } else if (T >= param.max_num_hits) {
        // One record for the whole level, placed at its first hit.
        if (n_hits[L] > 0)
          s_OutHit(0, T, uint8_t(L), &hits[L][0], 0, ref, out);
        else
          s_OutHit(1, T, uint8_t(L), &rc_hits[L][0], 0, ref, out);
      } else {
        // Sorting makes the record order independent of which seed found a hit first.
        SortHits(L);
        for (int i = 0; i < n_hits[L]; ++i) s_OutHit(0, T, uint8_t(L), &hits[L][i], 0, ref, out);
        for (int i = 0; i < n_rc_hits[L]; ++i)
          s_OutHit(1, T, uint8_t(L), &rc_hits[L][i], 0, ref, out);
      }
      break;
    default: break;
  }
}

void SingleAlign::ClearHits() {
  // Clears up to the global limit, not read_max_snp, so no counts survive from a read with a
  // higher limit. Old hits stay in the arrays but lie beyond the counts.
  for (int l = 0; l <= param.max_snp_num; ++l) n_hits[l] = n_rc_hits[l] = 0;
  seen_pos.clear();
}

bool SingleAlign::HitComp(const Hit& a, const Hit& b) {
  // Halving the entry puts both strands of a sequence together, so hits are ordered by forward
  // position.
  if (a.chr / 2 != b.chr / 2) return a.chr / 2 < b.chr / 2;
  return a.loc < b.loc;
}

bool SingleAlign::HitComp1(const Hit& a, const Hit& b) { return a.chr < b.chr; }

void SingleAlign::SortHits(int level) {
  std::sort(hits[level], hits[level] + n_hits[level], HitComp);
  std::sort(rc_hits[level], rc_hits[level] + n_rc_hits[level], HitComp);
}

void SingleAlign::SortHits4PE(int level) {
  // Sorted by entry, then position, so pairing output does not depend on
  // the order the seeds found the hits in.
  std::sort(hits[level], hits[level] + n_hits[level], [](const Hit& a, const Hit& b) {
    // Unlike HitComp, this keeps the two strands of a sequence in separate runs.
    return a.chr != b.chr ? a.chr < b.chr : a.loc < b.loc;
  });
  std::sort(rc_hits[level], rc_hits[level] + n_rc_hits[level], [](const Hit& a, const Hit& b) {
    return a.chr != b.chr ? a.chr < b.chr : a.loc < b.loc;
  });
}

void SingleAlign::Fix_Unpaired_Short_Fragment(RefSeq& ref) {
  const uint32_t len = uint32_t(cur_read->seq.size());
  auto keep = [&](const Hit& h) {
    const auto [fs, fl] = ref.CCGG_seglen(h.chr, h.loc, len);
    (void)fs;
    return long(fl) >= param.min_insert && long(fl) <= param.max_insert;
  };
  for (int l = 0; l <= read_max_snp; ++l) {
    // Kept hits move to the front in their old order, and the lowered count cuts off the rest.
    n_hits[l] = int(std::stable_partition(hits[l], hits[l] + n_hits[l], keep) - hits[l]);
    n_rc_hits[l] =
        int(std::stable_partition(rc_hits[l], rc_hits[l] + n_rc_hits[l], keep) - rc_hits[l]);
    // Stops at the first level with a surviving hit, the one BestLevel will return; worse levels
    // stay unfiltered.
    if (n_hits[l] + n_rc_hits[l] > 0) break;
  }
}

}  // namespace quarnel

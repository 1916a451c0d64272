/*
 * Aligns batches of read pairs and appends the resulting records to text buffers. A batch is
 * loaded first, then Do_Batch filters both mates of each pair and searches them together; pairs
 * that fit the insert window are written jointly, and other reads go through the unpaired path.
 * Both paths read the hit lists and cur_read left in align_a and align_b, so each pair must be
 * written out before the next one is searched. The output buffers are cleared when a batch starts,
 * while the aligned counters keep adding up across batches.
 */
#include "quarnel/pair_align.h"

#include "quarnel/records.h"

#include <algorithm>

namespace quarnel {

PairAlign::PairAlign() { SetFlag(); }

void PairAlign::SetFlag() {
  align_a.SetFlag('a');
  align_b.SetFlag('b');
}

void PairAlign::ImportFileFormat(int format_a, int format_b) {
  align_a.ImportFileFormat(format_a);
  align_b.ImportFileFormat(format_b);
}

// Mates are matched by index: reads_a[i] and reads_b[i] form pair i, which is why one count serves
// both sides.
void PairAlign::ImportBatchReads(uint32_t count, const std::vector<ReadInf>& reads_a,
                                 const std::vector<ReadInf>& reads_b) {
  align_a.ImportBatchReads(count, reads_a);
  align_b.ImportBatchReads(count, reads_b);
  num_pairs = count;
}

void PairAlign::TakeBatchReads(uint32_t count, std::vector<ReadInf>& slots_a,
                               std::vector<ReadInf>& slots_b) {
  align_a.TakeBatchReads(count, slots_a);
  align_b.TakeBatchReads(count, slots_b);
  num_pairs = count;
}

namespace {

bool has_hits(const SingleAlign& s) {
  for (int l = 0; l <= param.max_snp_num; ++l)
    if (s.n_hits[l] + s.n_rc_hits[l] > 0) return true;
  return false;
}

}  // namespace

void PairAlign::Do_Batch(RefSeq& ref) {
  out_text.clear();
  unpair_text.clear();
  out_text.reserve(batch_text_size(align_a.reads, num_pairs) +
                   batch_text_size(align_b.reads, num_pairs));
  for (uint32_t i = 0; i < num_pairs; ++i) {
    align_a.cur_read = &align_a.reads[i];
    align_b.cur_read = &align_b.reads[i];
    const int filtered_a = align_a.FilterReads();
    const int filtered_b = align_b.FilterReads();
    // When both mates pass the filter but no pair fits, control falls through to the unpaired
    // output, which reuses the hits RunAlign has just collected. A mate whose partner was filtered
    // is searched alone instead.
    if (!filtered_a && !filtered_b) {
      if (RunAlign(ref)) {
        ++num_aligned_pairs;
        StringAlignPair(ref, out_text);
        continue;
      }
    } else {
      if (!filtered_a) align_a.RunAlign(ref);
      if (!filtered_b) align_b.RunAlign(ref);
    }
    // The filter test comes first because a filtered read was never searched, so the hit counts do
    // not describe it. Reads of a written pair do not get here, so these counters cover unpaired
    // reads only.
    if (!filtered_a && has_hits(align_a)) ++num_aligned_a;
    if (!filtered_b && has_hits(align_b)) ++num_aligned_b;
    StringAlignUnpair(filtered_a, filtered_b, ref, param.out_format == 0 ? unpair_text : out_text);
  }
}

// Returns the level sum of the first match plus one, so 0 can mean that no pair was found. It
// stops at the first level combination that yields a pair, leaving exactly one non-zero entry in
// pair_count.
int PairAlign::RunAlign(RefSeq& ref) {
  const int max_snp = param.max_snp_num;
  // Only the counters are reset; entries in pairs beyond the count are leftovers from earlier
  // reads.
  std::fill(pair_count, pair_count + 2 * max_snp + 1, 0);
  for (int i = 0; i <= max_snp; ++i) std::fill(tried[i], tried[i] + max_snp + 1, 0);
  const int na = align_a.BeginSearch();
  const int nb = align_b.BeginSearch();
  const int n = std::max(na, nb);
  int done_a = -1, done_b = -1;
  // Each new level is paired with the levels the other mate has finished. Round 0 tries (0,0);
  // round 1 tries (1,0), then (0,1) and (1,1). A mate with fewer rounds drops out while the other
  // continues.
  for (int k = 0; k < n; ++k) {
    if (k < na) {
      align_a.SearchSeed(ref, k);
      align_a.SortHits4PE(k);
      for (int lb = 0; lb <= done_b; ++lb)
        if (GetPairs(k, lb)) return k + lb + 1;
      done_a = k;
    }
    if (k < nb) {
      align_b.SearchSeed(ref, k);
      align_b.SortHits4PE(k);
      for (int la = 0; la <= done_a; ++la)
        if (GetPairs(la, k)) return la + k + 1;
      done_b = k;
    }
  }
  for (int l = std::max(done_a, 0); l <= align_a.read_max_snp; ++l) align_a.SortHits4PE(l);
  for (int l = std::max(done_b, 0); l <= align_b.read_max_snp; ++l) align_b.SortHits4PE(l);
  // Takes the combinations not yet tried in order of rising sum. With max_snp 2 and t 3, la 0 is
  // skipped because lb would be 3, and (1,2) is the first candidate.
  for (int t = 0; t <= 2 * max_snp; ++t)
    for (int la = 0; la <= max_snp; ++la) {
      const int lb = t - la;
      if (lb < 0 || lb > max_snp || tried[la][lb]) continue;
      if (GetPairs(la, lb)) return t + 1;
    }
  return 0;
}

void PairAlign::PairOrientation(int orient, int la, int lb, int t) {
  const Hit* A = orient == 0 ? align_a.hits[la] : align_a.rc_hits[la];
  const int nA = orient == 0 ? align_a.n_hits[la] : align_a.n_rc_hits[la];
  const Hit* B = orient == 0 ? align_b.rc_hits[lb] : align_b.hits[lb];
  const int nB = orient == 0 ? align_b.n_rc_hits[lb] : align_b.n_hits[lb];
  const long len_a = long(align_a.cur_read->seq.size()), len_b = long(align_b.cur_read->seq.size());
  int j0 = 0;
  // j0 stops at the first B hit on A's entry and stays there while j scans ahead, so several A
  // hits on one entry each see all of its B hits.
  for (int i = 0; i < nA; ++i) {
    while (j0 < nB && B[j0].chr < A[i].chr) ++j0;
    for (int j = j0; j < nB && B[j].chr == A[i].chr; ++j) {
      // The fragment runs from the mate shown forward to the other's end.
      const bool even = A[i].chr % 2 == 0;
      // Signed arithmetic lets mates in the wrong order give a negative length. On an even entry
      // with orient 0, A at 100 and a 50-base B at 250 give 200; with the positions swapped the
      // result is -100.
      long insert;
      if (orient == 0)
        insert = even ? long(B[j].loc) + len_b - long(A[i].loc)
                      : long(A[i].loc) + len_a - long(B[j].loc);
      else
        insert = even ? long(A[i].loc) + len_a - long(B[j].loc)
                      : long(B[j].loc) + len_b - long(A[i].loc);
      // Both limits are inclusive.
      if (insert < param.min_insert || insert > param.max_insert) continue;
      pairs[t][pair_count[t]++] =
          PairHit{uint8_t(orient), uint8_t(la), uint8_t(lb), A[i], B[j], int(insert)};
      // The test follows the write, so the caller must enter with room for one more pair, and
      // max_num_hits must not exceed SLOTS.
      if (pair_count[t] >= param.max_num_hits) return;
    }
  }
}

int PairAlign::GetPairs(int la, int lb) {
  const int t = la + lb;
  tried[la][lb] = 1;
  // The merge needs both lists in entry order; a seed found later may have
  // added to a level sorted before.
  align_a.SortHits4PE(la);
  align_b.SortHits4PE(lb);
  PairOrientation(0, la, lb, t);
  // A full list must skip the second orientation, which would store another pair before checking
  // the limit.
  if (pair_count[t] >= param.max_num_hits) return 1;
  PairOrientation(1, la, lb, t);
  return pair_count[t] > 0 ? 1 : 0;
}

// A unique pair is written whatever the repeat setting. Among repeats, setting 1 writes one picked
// pair, 2 writes them all and 0 writes none, although Do_Batch has already counted the pair as
// aligned.
void PairAlign::StringAlignPair(RefSeq& ref, std::string& out) {
  int t = 0;
  while (t <= 2 * param.max_snp_num && pair_count[t] == 0) ++t;
  if (t > 2 * param.max_snp_num) return;
  const int c = pair_count[t];
  if (c == 1) {
    s_OutHitPair(pairs[t][0], 1, ref, out);
    return;
  }
  if (param.report_repeat_hits == 1)
    s_OutHitPair(pairs[t][align_a.Pick(uint32_t(c), 1)], c, ref, out);
  else if (param.report_repeat_hits == 2)
    for (int i = 0; i < c; ++i) s_OutHitPair(pairs[t][i], c, ref, out);
}

void PairAlign::StringAlignUnpair(int filtered_a, int filtered_b, RefSeq& ref, std::string& out) {
  struct Choice {
    int n = 0, level = 0, set = 0;
    Hit hit{0, 0};
  } choice[2];
  SingleAlign* mates[2] = {&align_a, &align_b};
  const int filtered[2] = {filtered_a, filtered_b};
  // Both choices are settled before anything is written, because each record also carries the
  // other mate's position. Here n is -1 for a filtered read, 0 for one without hits, and otherwise
  // the number of hits at its best level.
  for (int m = 0; m < 2; ++m) {
    SingleAlign& s = *mates[m];
    if (filtered[m]) {
      choice[m].n = -1;
      continue;
    }
    s.Fix_Unpaired_Short_Fragment(ref);
    const int L = s.BestLevel();
    if (L < 0) continue;
    const int T = s.n_hits[L] + s.n_rc_hits[L];
    choice[m].n = T;
    choice[m].level = L;
    // One index runs over hits followed by rc_hits: with 3 and 2 of them, r = 4 selects
    // rc_hits[1].
    const int r = int(s.Pick(uint32_t(T), 2));
    if (r < s.n_hits[L]) {
      choice[m].hit = s.hits[L][r];
    } else {
      choice[m].hit = s.rc_hits[L][r - s.n_hits[L]];
      choice[m].set = 1;
    }
  }
  for (int m = 0; m < 2; ++m) {
    const Choice &me = choice[m], &other = choice[1 - m];
    auto one = [&](int set, int n, int level, Hit hit) {
      s_OutHitUnpair(m, set, other.set, n, level, hit, other.n, other.hit, ref, out);
    };
    // Setting 0 writes unique hits only, so filtered and unaligned reads leave no record; 1 and 2
    // do write one for them. Under 2, every record of this mate names the same picked hit of the
    // other.
    switch (param.report_repeat_hits) {
      case 0:
        if (me.n == 1) one(me.set, me.n, me.level, me.hit);
        break;
      case 1: one(me.set, me.n, me.level, me.hit); break;
      case 2:
        if (me.n <= 0) {
          one(me.set, me.n, me.level, me.hit);
        } else {
          const SingleAlign& s = *mates[m];
          for (int i = 0; i < s.n_hits[me.level]; ++i) one(0, me.n, me.level, s.hits[me.level][i]);
          for (int i = 0; i < s.n_rc_hits[me.level]; ++i)
            one(1, me.n, me.level, s.rc_hits[me.level][i]);
        }
        break;
      default: break;
    }
  }
}

void PairAlign::s_OutHitPair(const PairHit& ph, int n, RefSeq& ref, std::string& out) {
  if (param.out_format == 0) {
    align_a.s_OutHit(ph.orient, n, ph.snp_a, &ph.hit_a, ph.insert, ref, out);
    align_b.s_OutHit(ph.orient ^ 1, n, ph.snp_b, &ph.hit_b, ph.insert, ref, out);
    return;
  }
  const Hit &a = ph.hit_a, &b = ph.hit_b;
  const bool b_right = b.loc >= a.loc;
  auto mate_line = [&](SingleAlign& s, const Hit& me, const Hit& other, int set, int level,
                       bool first) {
    // These are sums of SAM flag bits: 67 is 1+2+64 and 131 is 1+2+128, with 256 added for
    // repeats.
    int flag = (first ? 67 : 131) + (n > 1 ? 256 : 0);
    long zp;
    bool flip = false;
    // The mates share an entry but have opposite sets, so exactly one is flipped. The unflipped
    // one marks its partner as reversed (32), the flipped one marks itself (16), and both take zp
    // from the unflipped mate's 1-based start.
    if (set == int(me.chr % 2)) {
      flag += 32;
      zp = long(me.loc) + 1;
    } else {
      flag += 16;
      flip = true;
      zp = long(other.loc) + 1;
    }
    const ReadInf& r = *s.cur_read;
    const Shown shown = shown_read(r, flip);
    line(out, r.name, '\t', flag, '\t', ref.title[me.chr].name, '\t', unsigned(me.loc + 1),
         "\t255\t", long(r.seq.size()), "M\t=\t", unsigned(other.loc + 1), '\t', ph.insert, '\t',
         shown.seq, '\t', shown.qual, "\tNM:i:", level);
    sam_tail(out, ref, me, r.seq.size(), zp, ph.insert, chain_flag[me.chr % 2], chain_flag[set]);
  };
  mate_line(align_a, a, b, ph.orient, ph.snp_a, b_right);
  mate_line(align_b, b, a, ph.orient ^ 1, ph.snp_b, !b_right);
}

void PairAlign::s_OutHitUnpair(int mate, int set, int mate_set, int n, int level, Hit hit,
                               int mate_n, Hit mate_hit, RefSeq& ref, std::string& out) {
  SingleAlign& s = mate == 0 ? align_a : align_b;
  if (param.out_format == 0) {
    // The pointer refers to this call's own copy of hit and is valid only until the call returns.
    s.s_OutHit(set, n, uint8_t(level), n > 0 ? &hit : nullptr, 0, ref, out);
    return;
  }
  const ReadInf& r = *s.cur_read;
  const bool mate_flip = mate_n > 0 && int(mate_hit.chr % 2) != mate_set;
  if (n <= 0) {
    // 5 is 1+4, paired and unmapped; 517 adds 512 for a read that failed the filter. A further 8
    // is added below when the mate has no hit either.
    int flag = n == 0 ? 5 : 517;
    if (mate_n > 0) {
      flag += mate_flip ? 32 : 0;
      line(out, r.name, '\t', flag, "\t*\t0\t0\t*\t", ref.title[mate_hit.chr].name, '\t',
           unsigned(mate_hit.loc + 1), "\t0\t", r.seq, '\t', r.qual, '\n');
    } else {
      line(out, r.name, '\t', flag + 8, "\t*\t0\t0\t*\t*\t0\t0\t", r.seq, '\t', r.qual, '\n');
    }
    return;
  }
  const bool flip = int(hit.chr % 2) != set;
  int flag = 1 + (n > 1 ? 256 : 0) + (flip ? 16 : 0);
  const Shown shown = shown_read(r, flip);
  const size_t len = r.seq.size();
  if (mate_n > 0) {
    flag += mate_flip ? 32 : 0;
    line(out, r.name, '\t', flag, '\t', ref.title[hit.chr].name, '\t', unsigned(hit.loc + 1),
         "\t255\t", long(len), "M\t", ref.title[mate_hit.chr].name, '\t',
         unsigned(mate_hit.loc + 1), "\t0\t", shown.seq, '\t', shown.qual, "\tNM:i:", level);
  } else {
    line(out, r.name, '\t', flag + 8, '\t', ref.title[hit.chr].name, '\t', unsigned(hit.loc + 1),
         "\t255\t", long(len), "M\t*\t0\t0\t", shown.seq, '\t', shown.qual, "\tNM:i:", level);
  }
  // There is no insert without a pair, so the start and length passed to sam_tail come from
  // CCGG_seglen for this single hit.
  const auto [fs, fl] = ref.CCGG_seglen(hit.chr, hit.loc, uint32_t(len));
  sam_tail(out, ref, hit, len, long(fs), long(fl), chain_flag[hit.chr % 2], chain_flag[set]);
}

}  // namespace quarnel

// Read preparation: adapter and low-quality trimming, filters, the
// per-read mismatch allowance and the strands a read may come from.
#include "quarnel/single_align.h"

#include <algorithm>

namespace quarnel {

namespace {

int mismatches(const std::string& a, size_t a_from, const std::string& b, size_t b_from,
               size_t count) {
  int m = 0;
  for (size_t i = 0; i < count; ++i)
    m += param.mismatch_table[(unsigned char)a[a_from + i]][(unsigned char)b[b_from + i]];
  return m;
}

}  // namespace

// Tries the adapters in order and cuts at the first position that fits, returning 1, or 0 with the
// read unchanged. raw_len keeps the length before the cut, which FilterReads divides by.
int SingleAlign::TrimAdapter() {
  std::string& seq = cur_read->seq;
  raw_len = int(seq.size());
  const size_t len = seq.size();
  for (int ai = 0; ai < param.n_adapter; ++ai) {
    const std::string& A = param.adapters[ai];
    for (size_t pos = size_t(param.seed_size); pos + 5 < len; ++pos) {
      const size_t window = std::min({size_t(15), A.size(), len - pos});
      int m = 0, c = 0;
      for (size_t i = 0; i < window; ++i) {
        m += param.mismatch_table[(unsigned char)A[i]][(unsigned char)seq[pos + i]];
        // A fifth mismatch settles it: at most 14 letters are counted by then, and 5 * 5 exceeds
        // that.
        if (m > 4) break;
        ++c;
      }
      if (5 * m > c) continue;
      // The fill-in end of the fragment must sit just before the adapter.
      auto ends_with_motif = [&](const std::vector<std::string>& motifs) {
        for (const std::string& M : motifs) {
          if (M.size() > pos) continue;
          // Mismatches in the motif share the adapter's allowance, but its letters do not raise c:
          // with c = 6, one mismatch in total passes (5 <= 6) and two do not (10 > 6).
          if (5 * (m + mismatches(M, 0, seq, pos - M.size(), M.size())) <= c) return true;
        }
        return false;
      };
      if (ends_with_motif(param.frag_end_ct) ||
          (param.single_end == 0 && ends_with_motif(param.frag_end_ga))) {
        seq.erase(pos);
        cur_read->qual.erase(std::min(pos, cur_read->qual.size()));
        return 1;
      }
    }
  }
  return 0;
}

int SingleAlign::TrimLowQual() {
  std::string& qual = cur_read->qual;
  const int limit = (unsigned char)param.zero_qual + int(param.qual_threshold);
  auto good = [&](size_t i) { return int((unsigned char)qual[i]) > limit; };
  // Walks from the last window of three towards the start; fewer than three qualities leave no
  // window and give 0.
  for (size_t s = qual.size() < 3 ? 0 : qual.size() - 2; s-- > 0;) {
    if (good(s) && good(s + 1) && good(s + 2)) {
      // With a seed size of 12, s = 10 is refused and s = 11 keeps 14 bases.
      if (long(s) < param.seed_size - 1) return 0;
      qual.erase(s + 3);
      cur_read->seq.erase(std::min(s + 3, cur_read->seq.size()));
      return 1;
    }
  }
  return 0;
}

int SingleAlign::CountNs() const {
  int n = 0;
  for (char c : cur_read->seq)
    if (reg_alphabet[(unsigned char)c] == 0) ++n;
  return n;
}

void SingleAlign::set_RRBS_start() {
  const std::string& seq = cur_read->seq;
  const size_t n = param.digest_site.size() - size_t(param.digest_pos);
  auto starts_with_one_of = [&](const std::vector<std::string>& motifs) {
    for (const std::string& M : motifs)
      if (seq.size() >= n && seq.compare(0, n, M) == 0) return true;
    return false;
  };
  rrbs_flag = 0;
  if (starts_with_one_of(param.frag_start_ct)) rrbs_flag |= 1;
  if (param.single_end == 0 && starts_with_one_of(param.frag_start_ga)) rrbs_flag |= 2;
  // A read that matches no motif gets both bits, even in a single-end run.
  if (rrbs_flag == 0) rrbs_flag = 3;
}

int SingleAlign::FilterReads() {
  TrimAdapter();
  if (!TrimLowQual()) return 1;
  const int len = int(cur_read->seq.size());
  if (len < param.min_read_size) return 1;
  if (CountNs() > param.max_ns) return 1;
  // Integer division scales the allowance: with max_snp_num 2 and raw_len 36, 25 bases give 3 * 24
  // / 36 = 2 and 24 bases give 3 * 23 / 36 = 1.
  read_max_snp = (param.max_snp_num + 1) * (len - 1) / raw_len;
  set_RRBS_start();
  return 0;
}

}  // namespace quarnel

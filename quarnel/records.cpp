// QLF lines and single-end SAM lines.
#include "quarnel/records.h"

#include <algorithm>

namespace quarnel {

Shown shown_read(const ReadInf& read, bool flip) {
  Shown s{read.seq, read.qual};
  if (flip) {
    rc_seq(s.seq);
    std::reverse(s.qual.begin(), s.qual.end());
  }
  return s;
}

// Clearing the low bit of the entry selects the forward strand, so the letters run in forward
// order for hits on either strand.
std::string reference_excerpt(const RefSeq& ref, const Hit& hit, size_t len) {
  const std::vector<uint32_t>& s = ref.bfa[hit.chr & ~1u].s;
  std::string text(len, 'A');
  for (size_t i = 0; i < len; ++i) {
    const size_t p = size_t(hit.loc) + i;
    // Base p sits in word p / 16 with the first base in the top bits; p = 18 reads word 1 shifted
    // right by 26.
    text[i] = param.useful_nt[(s[p / 16] >> (30 - 2 * (p % 16))) & 3];
  }
  return text;
}

void sam_tail(std::string& out, const RefSeq& ref, const Hit& hit, size_t len, long zp, long zl,
              char s1, char s2) {
  if (param.out_ref) line(out, "\tXR:Z:", reference_excerpt(ref, hit, len));
  line(out, "\tZP:i:", zp, "\tZL:i:", zl, "\tZS:Z:", s1, s2, '\n');
}

void SingleAlign::s_OutHit(int set, int n, unsigned char level, const Hit* hit, int insert,
                           RefSeq& ref, std::string& out) {
  const ReadInf& r = *cur_read;
  // Text is flipped when exactly one of entry and read orientation is reversed; a reversed read on
  // a reverse entry already reads forward, as the two reversals cancel.
  const bool flip = hit && int(hit->chr % 2) != set;
  const Shown shown = shown_read(r, flip);
  const size_t len = r.seq.size();
  const char s1 = hit ? chain_flag[hit->chr % 2] : '+', s2 = chain_flag[set & 1];

  if (param.out_format == 0) {
    line(out, r.name, '\t', shown.seq, '\t', shown.qual, '\t');
    if (n < 0 || !hit) {
      line(out, n < 0 ? "QC" : "NM", '\n');
      return;
    }
    // The single hit is tested first, so n = 1 gives UM even if the cap is 1; reaching the cap
    // gives OF.
    line(out, n == 1 ? "UM" : n < param.max_num_hits ? "MA" : "OF");
    line(out, '\t', ref.title[hit->chr].name, '\t', unsigned(hit->loc + 1), '\t', s1, s2, '\t',
         insert, '\t', reference_excerpt(ref, *hit, len), '\t', int(level), '\t');
    for (int l = 0; l <= read_max_snp; ++l)
      line(out, n_hits[l] + n_rc_hits[l], l < read_max_snp ? ":" : "");
    line(out, '\n');
    return;
  }

  // Without a hit the read is written as it came, unflipped; 516 is unmapped (4) plus failed
  // filter (512).
  if (n <= 0 || !hit) {
    line(out, r.name, '\t', n < 0 ? 516 : 4, "\t*\t0\t0\t*\t*\t0\t0\t", r.seq, '\t', r.qual, '\n');
    return;
  }
  // Three equal hits shown flipped give 256 + 16 = 272.
  const int flag = (n == 1 ? 0 : 256) | (flip ? 16 : 0);
  line(out, r.name, '\t', flag, '\t', ref.title[hit->chr].name, '\t', unsigned(hit->loc + 1),
       "\t255\t", long(len), "M\t*\t0\t0\t", shown.seq, '\t', shown.qual, "\tNM:i:", int(level));
  const auto [fs, fl] = ref.CCGG_seglen(hit->chr, hit->loc, uint32_t(len));
  sam_tail(out, ref, *hit, len, long(fs), long(fl), s1, s2);
}

}  // namespace quarnel

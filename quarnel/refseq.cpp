#include "quarnel/refseq.h"

#include "quarnel/param.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quarnel {

RefSeq ref;

namespace {

// Reads one line into `line` without a length limit; false at the end.
bool next_line(std::istream& in, std::string& line) { return bool(std::getline(in, line)); }

size_t first_non_blank(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && isspace((unsigned char)line[i])) ++i;
  return i;
}

}  // namespace

bool RefSeq::Run_ConvertBinseq(std::istream& in) {
  param.seeds_per_site = 80 / param.seed_size;
  num_bfa = 0;
  total_size = 0;
  num_seq = 0;
  site_seeds.assign(size_t(param.seeds_per_site), {});
  while (LoadNextSeq(in)) {
    if (num_seq >= MAX_REF_SEQS) {
      fprintf(stderr, "fatal error: the reference holds more than %d sequences\n", MAX_REF_SEQS);
      return false;
    }
    RefTitle t;
    t.name = seq_name;
    t.size = seq_len;
    t.rsize = 16 * (((seq_len + 15) / 16) + 2);
    title.push_back(t);
    bfa.emplace_back();
    BinSeq(bfa.back());
    UnmaskRegion();
    ++num_bfa;
    ++num_seq;
    total_size += seq_len;
    title.push_back(t);
    bfa.emplace_back();
    cBinSeq(bfa.back());
    ++num_bfa;
    find_CCGG();
  }
  param.num_chr = num_seq;
  seq_text.clear();
  seq_text.shrink_to_fit();
  return true;
}

uint32_t RefSeq::LoadNextSeq(std::istream& in) {
  std::string line;
  for (;;) {
    // The header line: kept from the previous record's end, or the next
    // line whose first non-blank character is '>'.
    bool header = has_pending_header;
    if (header) {
      line = pending_header;
      has_pending_header = false;
    }
    while (!header && next_line(in, line)) {
      const size_t i = first_non_blank(line);
      header = i < line.size() && line[i] == '>';
      if (header) line.erase(0, i + 1);
    }
    if (!header) return 0;
    const size_t b = first_non_blank(line);
    size_t e = b;
    while (e < line.size() && !isspace((unsigned char)line[e])) ++e;
    seq_name = line.substr(b, e - b);
    seq_text.clear();
    // Sequence lines up to the next header; white space inside is dropped.
    while (next_line(in, line)) {
      const size_t i = first_non_blank(line);
      if (i < line.size() && line[i] == '>') {
        pending_header = line.substr(i + 1);
        has_pending_header = true;
        break;
      }
      for (size_t k = i; k < line.size(); ++k)
        if (!isspace((unsigned char)line[k])) seq_text.push_back(line[k]);
    }
    if (seq_text.size() > 0xFFFFFF00u) {
      fprintf(stderr, "warning: reference record %s is longer than 4 Gbases, skipped\n",
              seq_name.c_str());
      continue;
    }
    seq_len = uint32_t(seq_text.size());
    if (seq_len > 0) return seq_len;
    fprintf(stderr, "warning: reference record %s holds no sequence, skipped\n", seq_name.c_str());
  }
}

void RefSeq::BinSeq(OneBfa& out) {
  out.n = ((seq_len + 15) / 16) + 2;
  seq_text.resize(16 * size_t(out.n), 'N');
  out.s.assign(out.n + 2, 0);
  for (uint32_t i = 0; i < out.n; ++i) {
    uint32_t w = 0;
    for (uint32_t j = 0; j < 16; ++j) w = (w << 2) | alphabet[(unsigned char)seq_text[16 * i + j]];
    out.s[i] = w;
  }
}

void RefSeq::cBinSeq(OneBfa& out) {
  out.n = ((seq_len + 15) / 16) + 2;
  seq_text.resize(16 * size_t(out.n), 'N');
  out.s.assign(out.n + 2, 0);
  const size_t total = 16 * size_t(out.n);
  for (uint32_t i = 0; i < out.n; ++i) {
    uint32_t w = 0;
    for (uint32_t j = 0; j < 16; ++j)
      w = (w << 2) | rev_alphabet[(unsigned char)seq_text[total - 1 - 16 * i - j]];
    out.s[i] = w;
  }
}

void RefSeq::UnmaskRegion() {
  const uint32_t f = num_bfa, R = title[f].rsize;
  const std::string &useful = param.useful_nt, &nx = param.nx_nt;
  // The previous block of this entry, if any, is the last forward block.
  long last_fwd = -1;
  uint32_t a = 0;
  while (a < seq_len) {
    size_t start = seq_text.find_first_of(useful, a);
    if (start == std::string::npos || start >= seq_len) break;
    size_t end = seq_text.find_first_of(nx, start);
    if (end == std::string::npos || end > seq_len) end = seq_len;
    a = uint32_t(end);
    if (end - start < 30) continue;
    if (last_fwd >= 0 && blocks[size_t(last_fwd)].end + 4 >= start) {
      blocks[size_t(last_fwd)].end = uint32_t(end);
      blocks[size_t(last_fwd) + 1].start = R - uint32_t(end);
    } else {
      last_fwd = long(blocks.size());
      blocks.push_back({f, uint32_t(start), uint32_t(end)});
      blocks.push_back({f + 1, R - uint32_t(end), R - uint32_t(start)});
    }
  }
}

void RefSeq::find_CCGG() {
  const int N = param.seeds_per_site;
  const long L = long(param.digest_site.size()), p = param.digest_pos, s = param.seed_size;
  const long len = long(seq_len);
  const uint32_t R = title[num_bfa - 1].rsize;
  std::vector<std::vector<uint32_t>> fwd(static_cast<size_t>(N)), rev(static_cast<size_t>(N));
  std::vector<uint32_t> starts;

  for (long i = 0; i < len; ++i)
    seq_text[size_t(i)] = char(toupper((unsigned char)seq_text[size_t(i)]));
  const std::string& site = param.digest_site;
  if (!site.empty()) {
    size_t f = seq_text.find(site, 0);
    // Only whole sites count: a site of other letters than ACGT could
    // otherwise match into the N padding behind the sequence.
    while (f != std::string::npos && long(f) + L <= len) {
      ++num_sites;
      // Every site opens a fragment, also one too close to the end for
      // a seed, so that hits behind it find their fragment.
      starts.push_back(uint32_t(long(f) + p));
      long g = long(f) + p;
      for (int i = 0; i < N && g + s <= len; ++i, g += s) fwd[size_t(i)].push_back(uint32_t(g));
      long m = long(f) + L - p - s;
      for (int i = 0; i < N && m >= 0; ++i, m -= s)
        rev[size_t(i)].push_back(uint32_t(long(R) - s - m));
      f = seq_text.find(site, f + 1);
    }
  }
  for (int i = 0; i < N; ++i) {
    site_seeds[size_t(i)].push_back(std::move(fwd[size_t(i)]));
    site_seeds[size_t(i)].push_back(std::move(rev[size_t(i)]));
  }
  frag_starts.push_back(std::move(starts));
}

uint32_t extract_seed(const uint32_t* s, uint32_t a) {
  const uint32_t w0 = s[a / 16], w1 = s[a / 16 + 1];
  const uint32_t k = 2 * (a % 16);
  const uint32_t window = k ? (w0 << k) | (w1 >> (32 - k)) : w0;
  return (window >> (32 - 2 * param.seed_size)) & param.seed_bits;
}

uint32_t RefSeq::SeedAt(const OneBfa& strand, uint32_t a) const {
  return param.SeedBucket(extract_seed(strand.s.data(), a));
}

void RefSeq::CreateIndex() {
  const int N = int(site_seeds.size());
  const uint32_t s = uint32_t(param.seed_size);
  index_size = 1;
  for (int i = 0; i < param.seed_size; ++i) index_size *= 3;
  index_start.assign(size_t(index_size) + 1, 0);

  // Walks every seed in the fixed order: slot, entry, the entry's own
  // seeds, then (paired runs) the far-side seeds taken from the twin list.
  auto sweep = [&](auto&& visit) {
    for (int i = 0; i < N; ++i)
      for (uint32_t e = 0; e < num_bfa; ++e) {
        const OneBfa& strand = bfa[e];
        for (uint32_t pos : site_seeds[size_t(i)][e])
          visit(SeedAt(strand, pos), KmerLoc{e | (uint32_t(i) << 16), pos});
        if (param.single_end == 0)
          for (uint32_t q : site_seeds[size_t(i)][e ^ 1u]) {
            const uint32_t pos = title[e].rsize - s - q;
            visit(SeedAt(strand, pos), KmerLoc{e | (uint32_t(i) << 16) | FAR_SIDE, pos});
          }
      }
  };
  sweep([&](uint32_t b, const KmerLoc&) { ++index_start[b + 1]; });
  for (uint32_t b = 0; b < index_size; ++b) index_start[b + 1] += index_start[b];
  index_loc.resize(index_start[index_size]);
  std::vector<uint32_t> fill(index_start.begin(), index_start.end() - 1);
  sweep([&](uint32_t b, const KmerLoc& loc) { index_loc[fill[b]++] = loc; });
  site_seeds.clear();
  site_seeds.shrink_to_fit();
}

void RefSeq::ReleaseIndex() {
  index_start.clear();
  index_start.shrink_to_fit();
  index_loc.clear();
  index_loc.shrink_to_fit();
}

std::pair<uint32_t, uint32_t> RefSeq::CCGG_seglen(uint32_t e, uint32_t pos, uint32_t len) const {
  const std::vector<uint32_t>& v = frag_starts[e / 2];
  const long E = long(param.digest_site.size()) - 2L * param.digest_pos;
  const long size = long(title[e].size);
  // The fragment opens at the greatest site start not above pos (the
  // sequence start when there is none) and closes at the first filled-in
  // site end, after that start, that reaches the hit's end (the sequence
  // end when there is none).
  auto it = std::upper_bound(v.begin(), v.end(), pos);
  const long start = it == v.begin() ? 0 : long(*(it - 1));
  long end = size;
  for (; it != v.end(); ++it)
    if (long(*it) + E >= long(pos) + long(len)) {
      end = long(*it) + E;
      break;
    }
  return {uint32_t(start + 1), uint32_t(end - start)};
}

}  // namespace quarnel

/*
 * Compares a colour-space read, a primer code followed by colours, with a reference window and
 * counts the colours that disagree. The three checks clear the error map, mark the tolerated
 * mismatches and stop once the maximum is exceeded. The bisulfite checks also write the bases they
 * settle on into buf; findVariants fills buf for plain reads, without an error map, by looking for
 * nearby mismatches that cancel out. A window needs at least one base, and a read one code more
 * than the window has bases.
 */
#include "tulk/verify.hpp"

namespace tulk {

namespace {

// Counts an error at pos; true when the count now exceeds the maximum.
struct ErrorCounter {
  ErrorMap& map;
  int maxErrors;
  int errors = 0;

  bool add(int pos) {
    // The error that passes the limit is counted but not mapped, so a failed check returns
    // maxErrors + 1.
    if (++errors > maxErrors) return true;
    map.setError(pos);
    return false;
  }
};

}  // namespace

int checkRead(const Window& w, const EncodedSequence& read, int maxErrors, ErrorMap& map) {
  map.clearErrors();
  ErrorCounter err{map, maxErrors};
  const int L = static_cast<int>(w.length);
  if (colorSpaceTable[read.decode(0)][read.decode(1)] != w.bases[0] && err.add(0))
    return err.errors;
  // Colour j + 1 joins bases j - 1 and j and is filed under position j: a wrong colour 6 marks
  // position 5.
  for (int j = 1; j < L; ++j)
    if (read.decode(j + 1) != w.colors[j - 1] && err.add(j)) return err.errors;
  return err.errors;
}

// Carries two decodings through each run of convertible reference bases, cur and its partner alt;
// the first base after the run decides between them. An early return leaves buf partly written.
int checkReadBisulfite(const Window& w, bool reverse, bool conversion, const EncodedSequence& read,
                       const uint8_t* q, int maxErrors, uint8_t* buf, ErrorMap& map) {
  // Equal flags select C read as T (1, 3), unequal ones G read as A (2, 0).
  const uint8_t r = reverse == conversion ? 1 : 2;
  const uint8_t t = reverse == conversion ? 3 : 0;
  const int L = static_cast<int>(w.length);
  const uint8_t* g = w.bases;
  const uint8_t primer = read.decode(0);
  auto c = [&](int k) { return read.decode(k); };
  map.clearErrors();
  ErrorCounter err{map, maxErrors};

  // buf[k] from buf[k - 1] (the primer before position 0).
  auto forward = [&](int from, int to) {
    for (int k = from; k <= to; ++k)
      buf[k] = colorSpaceTable[k == 0 ? primer : buf[k - 1]][c(k + 1)];
  };
  auto fillRun = [&](int runStart, int to, bool broken) {
    if (broken) {
      buf[runStart] = t;
      forward(runStart + 1, to);
    } else {
      forward(runStart, to);
    }
  };
  // buf[k] from buf[k + 1], down to runStart; the base decoded at flip is
  // replaced by its partner before the ones below it are decoded.
  auto backward = [&](int from, int runStart, int flip) {
    for (int k = from; k >= runStart; --k) {
      buf[k] = colorSpaceTable[buf[k + 1]][c(k + 2)];
      if (k == flip) buf[k] = bisulfiteComplement[buf[k]];
    }
  };

  uint8_t cur = r, alt = t;
  bool broken = false;
  int runStart = 0, minQual = 0, minPos = 0;
  const uint8_t read0 = colorSpaceTable[primer][c(1)];
  if (g[0] == r) {
    if (read0 == r || read0 == t) {
      cur = read0;
      alt = bisulfiteComplement[cur];
      minQual = q[0];
    } else {
      if (err.add(0)) return err.errors;
      broken = true;
    }
  } else {
    buf[0] = g[0];
    if (read0 != g[0] && err.add(0)) return err.errors;
  }
  for (int j = 1; j < L; ++j) {
    const bool prevRun = g[j - 1] == r;
    if (g[j] == r) {
      if (prevRun) {
        if (!broken && q[j] < minQual) {
          minQual = q[j];
          minPos = j;
        }
        cur = colorSpaceTable[cur][c(j + 1)];
        alt = colorSpaceTable[alt][c(j + 1)];
      } else {
        cur = colorSpaceTable[g[j - 1]][c(j + 1)];
        alt = bisulfiteComplement[cur];
        runStart = j;
        minQual = q[j];
        minPos = j;
        broken = false;
      }
      // A colour leading to neither r nor t cuts the run. The part before it must be filled with
      // the old broken flag; from j on, both bases are possible again.
      if (cur != r && cur != t) {
        if (err.add(j)) return err.errors;
        if (runStart < j) {
          fillRun(runStart, j - 1, broken);
          runStart = j;
        }
        broken = true;
        cur = r;
        alt = t;
      }
      continue;
    }
    buf[j] = g[j];
    if (!prevRun) {
      if (c(j + 1) != w.colors[j - 1] && err.add(j)) return err.errors;
      continue;
    }
    cur = colorSpaceTable[cur][c(j + 1)];
    alt = colorSpaceTable[alt][c(j + 1)];
    if (broken) {
      // After a break the starting base is unknown, so either decoding fits without a further
      // error.
      if (g[j] == cur || g[j] == alt) {
        backward(j - 1, runStart, -1);
      } else {
        if (err.add(j)) return err.errors;
        fillRun(runStart, j - 1, true);
      }
    } else if (cur == g[j]) {
      backward(j - 1, runStart, -1);
    } else if (alt == g[j]) {
      // One wrong colour inside the run swaps cur and alt, so the error goes to the lowest
      // quality, the earliest on a tie. For a run at 2 to 5 with minPos 3, bases 5 to 3 are
      // decoded back from g[6] and base 2 is flipped.
      if (q[j] < minQual) minPos = j;
      if (err.add(minPos)) return err.errors;
      backward(j - 1, runStart, minPos - 1);
    } else {
      if (err.add(j)) return err.errors;
      forward(runStart, j - 1);
    }
  }
  // No base follows this run to settle it, so it is decoded from its left end.
  if (g[L - 1] == r) fillRun(runStart, L - 1, broken);
  return err.errors;
}

void findVariants(const Window& w, const EncodedSequence& read, uint8_t* buf,
                  uint32_t maxVariantLength) {
  const int L = static_cast<int>(w.length);
  const uint8_t primer = read.decode(0);
  auto e = [&](int i) { return i == 0 ? colorSpaceTable[primer][w.bases[0]] : w.colors[i - 1]; };
  int i = 0;
  while (i < L) {
    if (read.decode(i + 1) == e(i)) {
      buf[i] = w.bases[i];
      ++i;
      continue;
    }
    const int pos = i;
    uint8_t accRef = 0, accRead = 0;
    for (int k = pos; k < L; ++k) {
      accRef = colorSpaceTable[accRef][e(k)];
      accRead = colorSpaceTable[accRead][read.decode(k + 1)];
      // Equal sums mean read and reference share base k again, so only pos to k - 1 differ.
      // Colours 3, 1 against 1, 3 both add up to 2: one substituted base.
      if (accRef == accRead) {
        const uint8_t before = pos == 0 ? primer : w.bases[pos - 1];
        uint8_t d = 0;
        for (int m = pos; m < k; ++m) {
          d = colorSpaceTable[d][read.decode(m + 1)];
          buf[m] = colorSpaceTable[before][d];
        }
        buf[k] = w.bases[k];
        i = k + 1;
        break;
      }
      // Without a match within maxVariantLength changed bases, pos counts as a lone colour error
      // and the search restarts one position later.
      if (k == L - 1 || static_cast<uint32_t>(k - pos + 1) > maxVariantLength) {
        buf[pos] = w.bases[pos];
        i = pos + 1;
        break;
      }
    }
  }
}

int checkReadBisulfiteSimple(const Window& w, bool reverse, bool conversion,
                             const EncodedSequence& read, int maxErrors, uint8_t* buf,
                             ErrorMap& map) {
  const uint8_t r = reverse == conversion ? 1 : 2;
  const uint8_t t = reverse == conversion ? 3 : 0;
  const int L = static_cast<int>(w.length);
  // The colours must come from these converted bases, since w.colors describes the unconverted
  // window.
  for (int k = 0; k < L; ++k) buf[k] = w.bases[k] == r ? t : w.bases[k];
  map.clearErrors();
  ErrorCounter err{map, maxErrors};
  if (colorSpaceTable[read.decode(0)][read.decode(1)] != buf[0] && err.add(0)) return err.errors;
  for (int j = 1; j < L; ++j)
    if (read.decode(j + 1) != colorSpaceTable[buf[j - 1]][buf[j]] && err.add(j)) return err.errors;
  return err.errors;
}

}  // namespace tulk

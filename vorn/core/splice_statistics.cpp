/*
 * Turns the junction counts of the mapping threads into per-class statistics, a weight matrix for
 * the learning modes and a readable site report. write_splice_statistics first sums the workers'
 * counts into thread 0 and splits sites into confirmed and unconfirmed, then derives strand
 * balance, intronic similarity and a score per class. ClassLogo turns the base counts around the
 * sites into shares and a consensus, which serve both the similarity and the drawing. The tables
 * are changed in place and the ranking zeroes scores as it uses them, so the matrix has to be
 * written before the report. Nothing here locks, so the workers must have finished.
 */
#include "vorn/core/splice_statistics.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/splice_tables.hpp"

namespace vorn {

// Reads the code as 2 * bases digits of two bits, reverses them and replaces each digit d by 3 -
// d. With bases 2, code 178 (digits 2 3 0 2) becomes 113 (digits 1 3 0 1), and applying it again
// gives 178 back.
uint64_t complement_class(uint64_t code, int32_t bases) {
  uint64_t out = 0;
  for (int32_t i = 0; i < 2 * bases; ++i) {
    out = out << 2 | (3 - (code & 3));
    code >>= 2;
  }
  return out;
}

namespace {

// Writes `text` to `name` through a temporary file made anew beside it and
// renamed into place once complete, so that a failed write never leaves a
// file that looks complete. A file already there keeps its mode, a link is
// followed, and a device or FIFO is written in place.
bool write_whole_file(const std::string& name, const std::string& text) {
  fileguard::ReplacementFile file;
  if (!file.open(name)) return false;
  // commit is reached only after the full text went out, so a short write leaves the replacement
  // uncommitted.
  return std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size() && file.commit();
}

bool is_learning_mode(int32_t mode) { return mode == 1 || mode == 2; }

bool site_report_wanted(const RunSettings& s) { return s.report_sites != 0 && s.spliced_dna != 1; }

// The directory is put in front unchanged, so it must bring its own trailing separator.
std::string weight_matrix_file_name(int32_t mode, const std::string& directory) {
  return directory + format_text("WEIGHT_MATRIX.%d", mode);
}

std::string site_report_file_name(int32_t mode, const std::string& directory) {
  return directory + format_text("SPLICING_SITE.info%d", mode);
}

float ratio_of(double part, double whole) {
  return whole == 0 ? 0.f : static_cast<float>(part / whole);
}

// The base logo of one class: column shares and consensus.
struct ClassLogo {
  int32_t range = 0;
  std::vector<float> share[4];   // per base and column
  std::vector<float> consensus;  // share of the consensus base, 0 for an empty column
  std::vector<int> base;         // consensus base, -1 for an empty column

  // `threads`: the workers whose logo counts are summed.
  ClassLogo(const SpliceTables& splice_tables, int threads, uint64_t code, int32_t L) : range(L) {
    // Columns 0 to 2L - 1 surround the donor and 2L to 4L - 1 the acceptor, as the junction
    // counting lays them out; the intron side is L to 3L - 1.
    const std::size_t columns = 4 * static_cast<std::size_t>(L);
    const std::size_t first = static_cast<std::size_t>(code) * columns;
    for (auto& s : share) s.assign(columns, 0);
    consensus.assign(columns, 0);
    base.assign(columns, -1);
    for (std::size_t p = 0; p < columns; ++p) {
      float count[4] = {0, 0, 0, 0};
      for (int t = 0; t < threads; ++t)
        for (int b = 0; b < 4; ++b) {
          const std::vector<float>& table = splice_tables.thread[t].logo_counts[b];
          // A thread without logo tables, or with shorter ones, simply adds nothing.
          if (first + p < table.size()) count[b] += table[first + p];
        }
      float total = count[0] + count[1] + count[2] + count[3];
      const bool empty = total == 0;
      // Dividing by 1 gives an empty column zero shares instead of NaN; its base stays -1.
      if (empty) total = 1;
      for (int b = 0; b < 4; ++b) share[b][p] = count[b] / total;
      if (empty) continue;
      int best = 0;
      // On equal shares the earlier base in the order A, C, G, T wins.
      for (int b = 1; b < 4; ++b)
        if (share[b][p] > share[best][p]) best = b;
      base[p] = best;
      consensus[p] = share[best][p];
    }
  }

  // Text of the four rows, the picture and the consensus line; the
  // separators are drawn in the rows and, when `marked`, in the consensus
  // line (blanks otherwise).
  std::string text(bool marked) const {
    const std::size_t columns = 4 * static_cast<std::size_t>(range);
    const std::size_t L = static_cast<std::size_t>(range);
    auto separator = [&](std::size_t p, bool drawn) -> std::string {
      // The separators stand at the two exon-intron borders, and the wider one in the middle parts
      // the donor side from the acceptor side.
      if (p == L || p == 3 * L) return drawn ? " |  " : "    ";
      if (p == 2 * L) return drawn ? " ------  " : "         ";
      return "";
    };
    std::string out;
    const char* labels[4] = {"A  ", "C  ", "G  ", "T  "};
    for (int b = 0; b < 4; ++b) {
      out += labels[b];
      for (std::size_t p = 0; p < columns; ++p)
        out += separator(p, true) + format_text("%.2f ", share[b][p]);
      out += '\n';
    }
    // Each column is 5 characters wide; the 20 extra hold the 3-character label and separators of
    // 4, 9 and 4, so the last column ends exactly at the line's end.
    std::vector<std::string> lines(10, std::string(20 * L + 20, ' '));
    for (std::size_t p = 0; p < columns; ++p) {
      // Adds the separators already passed, to line the picture up with the rows: with L 10,
      // column 20 starts at 3 + 100 + 13 = 116.
      const std::size_t x = 3 + 5 * p + (p >= 3 * L ? 17 : p >= 2 * L ? 13 : p >= L ? 4 : 0);
      const int h = std::clamp(static_cast<int>(10 * consensus[p]), 0, 10);
      for (int line = 10 - h; line <= 9; ++line)
        lines[static_cast<std::size_t>(line)].replace(x, 5, "|||||");
      if (h < 10) lines[static_cast<std::size_t>(9 - h)].replace(x, 5, "_____");
    }
    for (const std::string& line : lines) out += line + "\n";
    out += "   ";
    for (std::size_t p = 0; p < columns; ++p) {
      out += separator(p, marked);
      if (base[p] < 0 || consensus[p] == 0) {
        out += "  ?  ";
      } else {
        // Upper case needs a share of at least 0.6.
        const char letter = (consensus[p] < 0.6f ? "acgt" : "ACGT")[base[p]];
        out += std::string("  ") + letter + "  ";
      }
    }
    out += "\n\n";
    return out;
  }

  char letter(int64_t p) const {
    if (p < 0 || p >= static_cast<int64_t>(base.size()) || base[static_cast<std::size_t>(p)] < 0)
      return '?';
    return "ACGT"[base[static_cast<std::size_t>(p)]];
  }
  float share_at(int64_t p) const {
    if (p < 0 || p >= static_cast<int64_t>(consensus.size())) return 0;
    return consensus[static_cast<std::size_t>(p)];
  }
  // The 2b letters of the site key at shift s.
  std::string site_key(int64_t s, int32_t b) const {
    // Takes the first b and the last b intron columns, moved by s. With range 10, b 2 and s 0
    // these are columns 10, 11, 28 and 29; columns outside the logo give '?'.
    std::string key;
    for (int64_t p = range + s; p < range + s + b; ++p) key += letter(p);
    for (int64_t p = 3 * range - b + s; p < 3 * range + s; ++p) key += letter(p);
    return key;
  }
};

// Adds the class's logo cells of threads 1.. into thread 0 (and clears
// them, so that a later analysis does not add them twice).
void merge_class_logo(SpliceTables& splice_tables, int threads, uint64_t code, int32_t L) {
  const std::size_t columns = 4 * static_cast<std::size_t>(L);
  const std::size_t first = static_cast<std::size_t>(code) * columns;
  // Moving the counts leaves the sum over the threads as it was, so a ClassLogo built afterwards
  // still describes the same reads.
  for (int t = 1; t < threads; ++t)
    for (int b = 0; b < 4; ++b) {
      std::vector<float>& from = splice_tables.thread[t].logo_counts[b];
      std::vector<float>& into = splice_tables.thread[0].logo_counts[b];
      for (std::size_t p = first; p < first + columns && p < from.size() && p < into.size(); ++p) {
        into[p] += from[p];
        from[p] = 0;
      }
    }
}

std::string class_block(const SpliceTables& splice_tables, uint64_t i, int64_t place, float score,
                        double confirmed_total, bool indented) {
  const SpliceTables& st = splice_tables;
  const double X = st.confirmed_site_count[i], XX = st.unconfirmed_site_count[i];
  const double C = st.confirmed_read_count[i], c = st.unconfirmed_read_count[i];
  const std::string type = intron_type_text_n(st.bases, i);
  const char* tab = indented ? "\t" : "";
  std::string out;
  out +=
      format_text("%sPOSITION                         :%lld\n", tab, static_cast<long long>(place));
  out += format_text("%sCLASS TYPE                       :%s\n", tab, type.c_str());
  out += format_text("%s%c OF CONFIRMED SITES (LOCAL)     :%.2f %c\n", tab, '%',
                     100.0 * ratio_of(X, X + XX), '%');
  out += format_text("%s%c OF READS into CONFIRMED SITES  :%.2f %c\n", tab, '%',
                     100.0 * ratio_of(C, C + c), '%');
  out += format_text("%sCONFIRMED SITES                  :%.2f\n", tab, X);
  out += format_text("%s%c OF CONFIRMED SITES (GLOBAL)    :%.2f %c\n", tab, '%',
                     100.0 * ratio_of(X, confirmed_total), '%');
  // listed_codes holds the similarity at this point, and the site score buffer of thread 0 the sum
  // over the threads; both are filled in before the blocks are written.
  out += format_text("%sINTRONIC SIMILARITY              :%.2f\n", tab,
                     static_cast<double>(st.listed_codes[i]));
  out += format_text("%sREADS WEIGHT                     :%.2f\n", tab,
                     static_cast<double>(st.thread[0].site_score_buffers[i]));
  out += format_text("%s(+/-)                            :%.2f\n", tab,
                     static_cast<double>(st.strand_balance[i]));
  out +=
      format_text("%sGLOBAL SCORE                     :%.2f\n\n", tab, static_cast<double>(score));
  return out;
}

}  // namespace

// Uses the same conditions and name builders as the writer, so a new output file has to be added
// in both places.
std::vector<std::string> splice_statistics_file_names(const RunSettings& run_settings,
                                                      const std::string& directory) {
  const int32_t mode = run_settings.spliced_mode;
  std::vector<std::string> names;
  if (mode <= 0) return names;
  if (is_learning_mode(mode)) names.push_back(weight_matrix_file_name(mode, directory));
  if (site_report_wanted(run_settings)) names.push_back(site_report_file_name(mode, directory));
  return names;
}

void write_splice_statistics(const RunSettings& run_settings, SpliceTables& splice_tables,
                             const std::string& directory) {
  const RunSettings& s = run_settings;
  SpliceTables& st = splice_tables;
  const int32_t b = st.bases;
  const uint64_t N = std::max<uint64_t>(splice_code_count(b), 4);
  const int32_t L = std::max(s.logo_range, 0);
  // The clamp keeps the thread index within the fixed number of slots, whatever cpu is set to.
  const int threads = std::clamp(s.cpu, 1, kMaxThreads);
  const int mode = s.spliced_mode;
  // Without tables for the full code range nothing is computed or written.
  if (st.intron_scores.size() < N || st.thread[0].site_score_buffers.size() < N) return;
  log_text("Matrix analysis\n");
  if (mode == 3)
    for (uint64_t i = 0; i < N; ++i) st.confirmed_read_count[i] = st.intron_scores[i] = 0;

  // Merge the threads' site counts and class them.
  std::map<std::string, int32_t>& sites = st.thread[0].site_counts;
  // Summed before the threshold is applied: a site seen twice by one thread and three times by
  // another counts as five reads.
  for (int t = 1; t < threads; ++t)
    for (const auto& [key, count] : st.thread[t].site_counts) sites[key] += count;
  for (const auto& [key, count] : sites) {
    // The parse stops at the blank after the code, which is the first field of the junction key.
    const uint64_t code = std::strtoull(key.c_str(), nullptr, 10);
    if (code >= N) continue;
    // Strictly more reads are needed: with reads_confirming_sp 2, a site is confirmed from its
    // third read on.
    if (count > s.reads_confirming_sp) {
      st.confirmed_read_count[code] += static_cast<float>(count);
      st.confirmed_site_count[code] += 1;
    } else {
      st.unconfirmed_read_count[code] += static_cast<float>(count);
      st.unconfirmed_site_count[code] += 1;
    }
  }
  // Emptied after use, so that a second analysis does not add the same sites again.
  for (int t = 0; t < threads; ++t) st.thread[t].site_counts.clear();
  for (int t = 1; t < threads; ++t)
    for (uint64_t k = 0; k < N; ++k) {
      st.thread[0].site_score_buffers[k] += st.thread[t].site_score_buffers[k];
      st.thread[t].site_score_buffers[k] = 0;
    }

  // Strand balance.
  std::fill(st.class_done.begin(), st.class_done.end(), 0);
  double confirmed_total = 0;
  for (uint64_t i = 0; i < N; ++i) {
    if (st.class_done[i]) continue;
    const uint64_t r = complement_class(i, b);
    auto mean = [&](uint64_t k) {
      return st.confirmed_site_count[k] == 0
                 ? 0.0
                 : double{st.confirmed_read_count[k]} / st.confirmed_site_count[k];
    };
    // Compares the mean reads per confirmed site of a class and its reverse complement: means 4
    // and 8 give 0.5, and a side without confirmed sites gives 0.
    const double x = mean(i), y = mean(r);
    const float balance = x + y == 0 ? 0.f : static_cast<float>(std::min(x, y) / std::max(x, y));
    st.strand_balance[i] = st.strand_balance[r] = balance;
    if (st.confirmed_site_count[i] + st.confirmed_site_count[r] > 0 && !st.class_done[r])
      confirmed_total += st.confirmed_site_count[i] + st.confirmed_site_count[r];
    st.class_done[i] = st.class_done[r] = 1;
  }

  // Intronic similarity and global score.
  for (uint64_t i = 0; i < N; ++i) {
    float similarity = 0;
    // L must exceed b, or no intron column would remain and the divisor below would not be
    // positive.
    if (L > b && !st.thread[0].logo_counts[0].empty()) {
      const ClassLogo logo(st, threads, i, L);
      double sum = 0;
      // Leaves out the b bases at each intron end that define the class. With L 10 and b 2,
      // columns 12 to 27 are averaged, 16 in number, which equals 2 * (L - b).
      for (int32_t p = L + b; p <= 3 * L - b - 1; ++p)
        sum += logo.consensus[static_cast<std::size_t>(p)];
      similarity = static_cast<float>(sum / (2.0 * (L - b)));
    }
    st.listed_codes[i] = similarity;
    const uint64_t r = complement_class(i, b);
    // The site minimum is met by the class and its complement together, but the class needs
    // confirmed reads of its own: 120 reads at similarity 0.4 score 48.
    st.intron_scores[i] =
        (st.confirmed_site_count[i] + st.confirmed_site_count[r] >= s.sites_confirming_ic &&
         st.confirmed_read_count[i] > 0)
            ? st.confirmed_read_count[i] * similarity
            : 0.f;
  }

  if (is_learning_mode(mode)) {
    const std::string name = weight_matrix_file_name(mode, directory);
    // The scores are saved as raw floats in the machine's own byte order, N of them in code order
    // without a header.
    const std::string bytes(reinterpret_cast<const char*>(st.intron_scores.data()),
                            N * sizeof(float));
    if (!write_whole_file(name, bytes))
      log_printf("can't open file %s for writing.\n", "WEIGHT_MATRIX");
  }
  if (!site_report_wanted(s)) return;

  uint32_t report_sites = s.report_sites;
  if (mode == 3 && report_sites > 2000) report_sites = 2000;
  if (report_sites > N) report_sites = static_cast<uint32_t>(N);
  const bool logo_on = s.logo_enabled == 1 && !st.thread[0].logo_counts[0].empty() && L > 0;
  std::string report = "Statistics:\n\n";
  log_text("Statistics:\n");

  if (mode == 3) {
    for (uint32_t place = 0; place < report_sites; ++place) {
      // Each place takes the highest score left. Classes that tie share the place, and zeroing
      // their scores below lets the next place find the following value.
      float m = st.intron_scores[0];
      for (uint64_t i = 1; i < N; ++i)
        if (st.intron_scores[i] > m) m = st.intron_scores[i];
      if (m == 0) continue;
      for (uint64_t i = 0; i < N; ++i) {
        if (st.intron_scores[i] != m) continue;
        report += class_block(st, i, place, m, confirmed_total, false);
        st.intron_scores[i] = 0;
        if (logo_on) {
          merge_class_logo(st, threads, i, L);
          report += ClassLogo(st, threads, i, L).text(true);
        }
      }
    }
  } else {
    // The score is the key, so of classes with equal scores only the one with the highest code
    // stays in the ranking.
    std::map<float, uint64_t> ranked;
    for (uint64_t i = 0; i < N; ++i) ranked[st.intron_scores[i]] = i;
    std::vector<std::string> remembered;
    int64_t place = 0;
    // The heading is dropped here because the first class's text brings it. That class is always
    // written in full, as nothing is remembered yet for it to repeat.
    report.clear();
    bool first = true;
    for (auto it = ranked.rbegin(); it != ranked.rend(); ++it, ++place) {
      const float g = it->first;
      const uint64_t i = it->second;
      std::fprintf(stderr, "%.2f\t%d\n", static_cast<double>(g), static_cast<int>(i));
      std::string text = first ? "Statistics:\n\n" : "";
      first = false;
      text += class_block(st, i, place, g, confirmed_total, true);
      st.intron_scores[i] = 0;
      bool echoed = false;
      if (logo_on) {
        merge_class_logo(st, threads, i, L);
        const ClassLogo logo(st, threads, i, L);
        text += logo.text(false);
        // Slides the class's consensus to see whether its site letters match a class already
        // listed, which suggests the same introns split at a shifted place.
        for (int64_t shift = -L; shift < L; ++shift) {
          const std::string key = logo.site_key(shift, b);
          for (const std::string& k : remembered) {
            if (k != key) continue;
            // A match only counts when the two outermost columns at each intron end have a
            // consensus share of at least 0.1.
            if (logo.share_at(L + shift) < 0.1f || logo.share_at(L + shift + 1) < 0.1f ||
                logo.share_at(3 * L + shift - 2) < 0.1f || logo.share_at(3 * L + shift - 1) < 0.1f)
              continue;
            report += format_text("%d %s %c%c-%c%c\n", static_cast<int>(shift), k.c_str(),
                                  logo.letter(L + shift), logo.letter(L + shift + 1),
                                  logo.letter(3 * L + shift - 2), logo.letter(3 * L + shift - 1));
            echoed = true;
          }
        }
        // Only classes written in full are remembered; one that echoes an earlier class leaves
        // just its short lines in the report.
        if (!echoed) remembered.push_back(logo.site_key(0, b));
      }
      if (!echoed) report += text;
    }
  }
  if (!write_whole_file(site_report_file_name(mode, directory), report))
    log_text("can't open sars.info\n");
}

}  // namespace vorn

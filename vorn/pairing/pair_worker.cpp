/*
 * Pairs the alignments of one read with those of its mate and writes SAM lines sorted into
 * classes. pairing_worker takes the group held in its slot, judges every same-reference
 * combination with classify, first to count the kinds and then to build the lines of those that
 * will be written. write_pair_lines moves the finished lines into the text of their class, and
 * reset_pair_thread readies the slot for the next group. Class texts, class counts, the
 * insert-length sample and the first failure stay in the slot from group to group.
 */
#include "vorn/pairing/pair_worker.hpp"

#include <cstdio>

namespace vorn {

// The name is cut where the tag starts and the other tag is put there, so text behind the tag is
// lost: with tags "/1" and "/2", "r7/1" becomes "r7/2". The second tag is tried only if the first
// is not found, and a name with neither comes back unchanged.
std::string mate_name_of(const std::string& name, const std::string& first_tag,
                         const std::string& second_tag) {
  size_t at = name.find(first_tag);
  if (at != std::string::npos) {
    if (second_tag.empty()) return name;
    return name.substr(0, at) + second_tag;
  }
  at = name.find(second_tag);
  if (at != std::string::npos) return name.substr(0, at) + first_tag;
  return name;
}

namespace {

// kNone and kDiscarded differ: a discarded combination is counted and its alignments are written
// to a class of their own, while kNone leaves no trace in the counts.
enum class Kind { kNone, kCorrect, kWrongDistance, kWrongStrand, kDiscarded };

// One alignment as the rules see it.
struct Interval {
  // Taken from 32-bit positions but held in 64 bits, so the sums and differences in classify
  // cannot overflow.
  int64_t start, end;
  bool reverse;
};

// The distance is used only for the three kinds that become pair lines.
struct Verdict {
  Kind kind = Kind::kNone;
  int64_t distance = 0;
};

// The rules of the configured orientation type for one same-reference
// combination of the first read's alignment (f) and the mate's (m).
// first_has_tag and mate_has_tag say whether the two names hold first_tag.
Verdict classify(const PairingSettings& s, const Interval& f, const Interval& m, bool first_has_tag,
                 bool mate_has_tag) {
  const int64_t Sf = f.start, Ef = f.end, Sm = m.start, Em = m.end;
  const bool Tf = f.reverse, Tm = m.reverse;
  // fm allows the order first read then mate, mf the reverse; overlapping ends can satisfy both.
  // For f = 100 to 150 and m = 300 to 350, fm holds, mf does not (301 < 150 fails), and dfm is 350
  // - 100 + 1 = 251.
  const bool fm = Sf + 1 < Em;
  const bool mf = Sm + 1 < Ef;
  const int64_t dfm = Em - Sf + 1;
  const int64_t dmf = Ef - Sm + 1;
  // The lower bound is compared with d - 1 and the upper with d: a range of 200 to 300 accepts
  // distances 201 to 300.
  auto in_range = [&](int64_t d) { return s.range_min <= d - 1 && d <= s.range_max; };
  const bool directed = s.pe_type == 1 && s.lib_type == 1;
  // Directed tests (strand of the mate's alignment): on the forward strand
  // the end named with first_tag must come first, on the reverse strand last.
  auto rejected_a = [&] { return directed && ((!Tm && !first_has_tag) || (Tm && !mate_has_tag)); };
  // The mirror of rejected_a for the order mate then first read. On the forward strand the mate
  // must then hold first_tag, so a first read that holds it is refused.
  auto rejected_b = [&] { return directed && ((!Tm && first_has_tag) || (Tm && mate_has_tag)); };
  // Sets d even when it returns false. With f = 500 to 550 and m = 100 to 150 the first try gives
  // -349, so the other order is used: 550 - 100 + 1 = 451. A distance of 0 is not retried and
  // fails.
  auto fallback_distance = [&](int64_t& d) {
    d = Em - Sf + 1;
    if (d < 0) d = Ef - Sm + 1;
    return d >= 1 && d <= s.range_tolerated;
  };
  int64_t d = 0;
  switch (s.pe_type) {
    // Type 0 wants the left end forward and the right end reverse. Correct orders are tried before
    // any fault is named, because overlapping ends may fail one order and pass the other.
    case 0:
      if (fm && in_range(dfm) && !Tf && Tm) return {Kind::kCorrect, dfm};
      if (mf && in_range(dmf) && !Tm && Tf) return {Kind::kCorrect, dmf};
      if (fm && in_range(dfm) && Tf && Tm) return {Kind::kWrongStrand, dfm};
      if (mf && in_range(dmf) && Tf && Tm) return {Kind::kWrongStrand, dmf};
      // From here on the distance only has to lie within range_tolerated, so this test must
      // precede the remaining verdicts.
      if (!fallback_distance(d)) return {Kind::kDiscarded, d};
      if (Tf == Tm) return {Kind::kWrongStrand, d};
      // Only ends that do not overlap count as a wrong distance. With a range of 100 to 300 and
      // 1000 tolerated, a forward 100 to 150 and a reverse 600 to 650 give 551: too far to be
      // correct, but kept as kWrongDistance.
      if (fm && !Tf && Ef <= Sm) return {Kind::kWrongDistance, d};
      if (!fm && mf && !Tm && Em <= Sf) return {Kind::kWrongDistance, d};
      return {Kind::kDiscarded, d};
    // Type 2 wants the left end reverse and the right end forward. Once the strands are known to
    // differ, only overlap decides between a wrong distance and a discard.
    case 2:
      if (fm && in_range(dfm) && Tf && !Tm) return {Kind::kCorrect, dfm};
      if (mf && in_range(dmf) && Tm && !Tf) return {Kind::kCorrect, dmf};
      if (fm && in_range(dfm) && !Tf && !Tm) return {Kind::kWrongStrand, dfm};
      if (mf && in_range(dmf) && !Tf && !Tm) return {Kind::kWrongStrand, dmf};
      if (!fallback_distance(d)) return {Kind::kDiscarded, d};
      if (Tf == Tm) return {Kind::kWrongStrand, d};
      if (fm) return {Ef <= Sm ? Kind::kWrongDistance : Kind::kDiscarded, d};
      if (mf) return {Em <= Sf ? Kind::kWrongDistance : Kind::kDiscarded, d};
      return {Kind::kDiscarded, d};
    // Type 1 wants both ends on one strand. A refusal by the directed test ends the matter with
    // kNone: the other order is not tried, and the combination is not counted as a fault either.
    case 1:
      if (fm && in_range(dfm) && Tf == Tm)
        return rejected_a() ? Verdict{} : Verdict{Kind::kCorrect, dfm};
      if (mf && in_range(dmf) && Tf == Tm)
        return rejected_b() ? Verdict{} : Verdict{Kind::kCorrect, dmf};
      if (!fallback_distance(d)) return {Kind::kDiscarded, d};
      if (Tf != Tm) return {Kind::kWrongStrand, d};
      if (fm) {
        if (Ef > Sm) return {Kind::kDiscarded, d};
        return rejected_a() ? Verdict{} : Verdict{Kind::kWrongDistance, d};
      }
      if (mf) {
        if (Em > Sf) return {Kind::kDiscarded, d};
        return rejected_b() ? Verdict{} : Verdict{Kind::kWrongDistance, d};
      }
      return {Kind::kDiscarded, d};
    // An unknown type yields kNone for every combination.
    default: return {};
  }
}

// The spliced adjustment: the left alignment (smaller start), when spliced
// and ending (shifted) before the right one starts, is moved right by its N
// length, so the pair distance leaves the skipped length out.
void adjust_spliced(Interval& f, const ReadPairRecord& fr, size_t j, Interval& m,
                    const ReadPairRecord& mr, size_t k) {
  // With equal starts neither alignment is the left one, so nothing is moved.
  if (f.start == m.start) return;
  if (f.start < m.start) {
    // POS 100 with 10M200N20M shifts to 300 to 330. Against a mate at 400 to 450 the distance
    // becomes 151 instead of 351. A mate starting at 250 lies inside the skipped part, and the
    // alignment stays where it was. Only the local copies move; the output still prints the loaded
    // positions.
    if (fr.spliced[j] && fr.shifted_end[j] < m.start)
      f = {fr.shifted_start[j], fr.shifted_end[j], f.reverse};
  } else {
    if (mr.spliced[k] && mr.shifted_end[k] < f.start)
      m = {mr.shifted_start[k], mr.shifted_end[k], m.reverse};
  }
}

const char* xs_text(bool reverse) { return reverse ? "\tXS:A:-" : "\tXS:A:+"; }

// The head text with its last column (RNEXT) replaced.
std::string head_with_rnext(const std::string& head, const char* rnext) {
  // The head holds five columns, each led by a tab, so a last tab is there to be found even when
  // RNEXT is empty.
  const size_t tab = head.rfind('\t');
  return head.substr(0, tab + 1) + rnext;
}

// A line of one alignment that carries no mate information.
std::string unpaired_line(const std::string& name, const ReadPairRecord& r, size_t i) {
  // FLAG is built anew from the strand alone, and the position and length of the mate become 0.
  // The line has no newline and no XS text yet; callers add what their class needs.
  std::string line = name;
  line += r.reverse[i] ? "\t16" : "\t0";
  line += r.middle_fields[i];
  line += "\t0\t0";
  line += r.tail_fields[i];
  return line;
}

// Apart from pair_name and the flag, these are references into the group and the settings, so the
// context must not be used after the group is cleared.
struct PairLineContext {
  const PairingSettings& settings;
  const std::string& first_name;
  const std::string& mate_name;
  const ReadPairRecord& first;
  const ReadPairRecord& mate;
  bool first_has_tag;  // the first read's name holds first_tag
  std::string pair_name;
};

// The two lines of a correct, wrong-distance or wrong-strand pair.
void build_pair_lines(const PairLineContext& c, Kind kind, size_t j, size_t k, int64_t distance,
                      std::vector<std::string>& first_lines, std::vector<std::string>& mate_lines) {
  // In SAM flags 65 is paired plus first segment and 129 paired plus last segment; 67 and 131 add
  // the properly paired bit, which wrong-distance pairs get too. The end whose name holds
  // first_tag is the first segment, whichever end came first in the group.
  const bool wrong_strand = kind == Kind::kWrongStrand;
  const int first_segment = wrong_strand ? 65 : 67;
  const int last_segment = wrong_strand ? 129 : 131;
  const int first_role = c.first_has_tag ? first_segment : last_segment;
  const int mate_role = c.first_has_tag ? last_segment : first_segment;
  const int32_t first_start = c.first.starts[j];
  const int32_t mate_start = c.mate.starts[k];
  // Positive on the end whose loaded start is smaller; the mate's on a tie.
  const bool first_positive = first_start < mate_start;
  auto one = [&](const std::string& own_name, const ReadPairRecord& r, size_t i, int role,
                 int32_t other_start, bool positive) {
    char number[64];
    // Wrong-strand ends keep their own names, while both lines of the other kinds share the name
    // without its tag.
    std::string line = wrong_strand ? own_name : c.pair_name;
    // A correct type 0 pair with the first segment forward gets 67 + 32 = 99 and 131 + 16 = 147.
    std::snprintf(number, sizeof number, "\t%d", (r.reverse[i] ? 16 : 32) + role);
    line += number;
    if (!wrong_strand)
      line += head_with_rnext(r.middle_fields[i], "=");
    else if (c.settings.pe_type == 0)
      line += r.middle_fields[i];
    else
      line += head_with_rnext(r.middle_fields[i], "*");
    std::snprintf(number, sizeof number, "\t%d\t%lld", other_start,
                  static_cast<long long>(positive ? distance : -distance));
    line += number;
    line += r.tail_fields[i];
    line += xs_text(r.reverse[i]);
    return line;
  };
  // Both lists grow together, so line i of one belongs to line i of the other. file_pairs relies
  // on this.
  first_lines.push_back(one(c.first_name, c.first, j, first_role, mate_start, first_positive));
  mate_lines.push_back(one(c.mate_name, c.mate, k, mate_role, first_start, !first_positive));
}

// Files a pair of lists: line i of the first list, then line i of the
// second, each ended with its 1-based index and the list's length.
void file_pairs(std::string& text, const std::vector<std::string>& first,
                const std::vector<std::string>& second) {
  // The second list must be as long as the first. With two pairs, both lines of the first one end
  // in HI:i:1 and IH:i:2.
  const size_t n = first.size();
  char ending[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(ending, sizeof ending, "\tHI:i:%zu\tIH:i:%zu\n", i + 1, n);
    text += first[i];
    text += ending;
    text += second[i];
    text += ending;
  }
}

void file_list(std::string& text, const std::vector<std::string>& lines) {
  // The index runs within this list alone, so two lists filed one after the other each start again
  // at 1.
  const size_t n = lines.size();
  char ending[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(ending, sizeof ending, "\tHI:i:%zu\tIH:i:%zu\n", i + 1, n);
    text += lines[i];
    text += ending;
  }
}

// Leaves the group unfiled and keeps the first failure of the slot.
void fail_group(PairThreadSlot& slot, const std::string& name, size_t first_alignments,
                size_t mate_alignments) {
  // A non-empty text marks an earlier failure, which later ones do not replace.
  if (slot.failure.empty()) {
    char counts[64];
    std::snprintf(counts, sizeof counts, " (%zu x %zu)\n", first_alignments, mate_alignments);
    slot.failure = "error: too many alignment combinations for read " + name + counts;
  }
  // Must come last: the name refers to a key of slot.group, which the reset clears.
  reset_pair_thread(slot);
}

}  // namespace

void write_pair_lines(PairThreadSlot& slot, const PairingSettings& settings) {
  // A switch controls only the text. The class counts grow whether or not the class is written, so
  // they still describe the whole input.
  const auto& on = settings.class_switch;
  // The lists hold the lines of a kind only when its class is written; the
  // count says which class it is.
  auto pairs = [&](PairClass unique, PairClass not_unique, const std::vector<std::string>& first,
                   const std::vector<std::string>& second, int32_t count) {
    if (count == 0) return;
    const PairClass c = count == 1 ? unique : not_unique;
    if (on[c] == 1) file_pairs(slot.class_text[c], first, second);
    slot.class_count[c] += count;
    slot.other_reference_count = 0;
  };
  // Nothing else of the group is filed or counted after this return, not even its discarded or
  // other-reference alignments.
  if (slot.pair_count == 1) {
    pairs(UNIQUE_PAIR, NOT_UNIQUE_PAIR, slot.pair_first_lines, slot.pair_second_lines,
          slot.pair_count);
    return;  // a unique correct pair stands alone
  }
  // The count is now 0, which files nothing, or at least 2, which goes to the not-unique class.
  pairs(UNIQUE_PAIR, NOT_UNIQUE_PAIR, slot.pair_first_lines, slot.pair_second_lines,
        slot.pair_count);
  pairs(UNIQUE_WRONG_D, NOT_UNIQUE_WRONG_D, slot.wrong_distance_first_lines,
        slot.wrong_distance_second_lines, slot.wrong_distance_count);
  pairs(UNIQUE_WRONG_S, NOT_UNIQUE_WRONG_S, slot.wrong_strand_first_lines,
        slot.wrong_strand_second_lines, slot.wrong_strand_count);
  if (!slot.single_lines.empty()) {
    const PairClass c = slot.single_lines.size() == 1 ? UNIQUE_SINGLE : NOT_UNIQUE_SINGLE;
    if (on[c] == 1) file_list(slot.class_text[c], slot.single_lines);
    slot.class_count[c] += slot.single_count;
    slot.other_reference_count = 0;
  }
  // This text already carries its HI and IH tags and newlines, so it is appended as it stands.
  if (on[UNIQUE_PAIR_OUT] == 1) slot.class_text[UNIQUE_PAIR_OUT] += slot.unique_out_text;
  slot.class_count[UNIQUE_PAIR_OUT] += slot.unique_out_count;
  // The two not-unique pair-out classes are filed like the others: every line
  // of the first read's list, then every line of the mate's list.
  auto pairs_out = [&](PairClass c, const std::vector<std::string>& first,
                       const std::vector<std::string>& second, int32_t count) {
    if (on[c] == 1) {
      file_list(slot.class_text[c], first);
      file_list(slot.class_text[c], second);
    }
    slot.class_count[c] += count;
  };
  // pairing_worker fills at most one of these two classes for a group. Their counts are numbers of
  // lines, not of combinations.
  pairs_out(ONE_NOT_UNIQUE_PAIR_OUT, slot.one_not_unique_out_first_lines,
            slot.one_not_unique_out_second_lines, slot.one_not_unique_out_count);
  pairs_out(BOTH_NOT_UNIQUE_PAIR_OUT, slot.both_not_unique_out_first_lines,
            slot.both_not_unique_out_second_lines, slot.both_not_unique_out_count);
  // slot.discarded counts combinations, the class count lines. One alignment discarded against
  // three mates gives 3 combinations but 1 + 3 = 4 lines.
  if (slot.discarded != 0) {
    if (on[DISCARDED_PAIR] == 1) {
      for (const auto* list : {&slot.discarded_first_lines, &slot.discarded_second_lines}) {
        for (const std::string& line : *list) {
          slot.class_text[DISCARDED_PAIR] += line;
          slot.class_text[DISCARDED_PAIR] += '\n';
        }
      }
    }
    slot.class_count[DISCARDED_PAIR] += static_cast<int64_t>(slot.discarded_first_lines.size() +
                                                             slot.discarded_second_lines.size());
  }
}

// Clears what belongs to one group. The class texts and counts, insert_sample and failure are left
// alone because they gather over many groups.
void reset_pair_thread(PairThreadSlot& slot) {
  slot.single_count = slot.wrong_strand_count = slot.wrong_distance_count = slot.pair_count = 0;
  slot.other_reference_count = slot.unique_out_count = slot.one_not_unique_out_count = 0;
  slot.both_not_unique_out_count = slot.discarded = 0;
  for (auto* list :
       {&slot.pair_first_lines, &slot.pair_second_lines, &slot.wrong_distance_first_lines,
        &slot.wrong_distance_second_lines, &slot.wrong_strand_first_lines,
        &slot.wrong_strand_second_lines, &slot.single_lines, &slot.one_not_unique_out_first_lines,
        &slot.one_not_unique_out_second_lines, &slot.both_not_unique_out_first_lines,
        &slot.both_not_unique_out_second_lines, &slot.discarded_first_lines,
        &slot.discarded_second_lines}) {
    list->clear();
  }
  slot.unique_out_text.clear();
  slot.out_first_counts.clear();
  slot.out_second_counts.clear();
  slot.discarded_first_counts.clear();
  slot.discarded_second_counts.clear();
  // Ends the life of every name and record taken from the group by reference.
  slot.group.clear();
}

// The group must not be empty, since its first entry is read at once. That entry is the first
// read; the mate is looked up by name, and other entries play no part.
void pairing_worker(PairThreadSlot& slot, const PairingSettings& s) {
  const auto first_it = slot.group.begin();
  const std::string& first_name = first_it->first;
  const ReadPairRecord& first = first_it->second;
  const size_t F = first.size();
  const auto mate_it = slot.group.find(mate_name_of(first_name, slot.first_tag, slot.second_tag));

  if (mate_it == slot.group.end()) {
    // Unpaired end: every alignment of the read is a single line.
    for (size_t j = 0; j < F; ++j) {
      slot.single_lines.push_back(unpaired_line(first_name, first, j) + xs_text(first.reverse[j]));
      ++slot.single_count;
    }
  } else {
    const std::string& mate_name = mate_it->first;
    const ReadPairRecord& mate = mate_it->second;
    const size_t M = mate.size();
    slot.out_first_counts.clear();
    slot.out_second_counts.clear();
    slot.discarded_first_counts.clear();
    slot.discarded_second_counts.clear();
    // The reset does not clear this list, and a group that fails for too many lines leaves its
    // distances here. Without this step they would join those of the next pair.
    slot.group_insert_lengths.clear();
    slot.other_reference_count = slot.discarded = slot.pair_count = 0;
    slot.wrong_distance_count = slot.wrong_strand_count = 0;

    const bool first_has_tag = first_name.find(slot.first_tag) != std::string::npos;
    const bool mate_has_tag = mate_name.find(slot.first_tag) != std::string::npos;
    // The shared pair name drops as many characters from the end as the tag has: "r7/1" with tag
    // "/1" gives "r7". A name no longer than its tag gives an empty one.
    const size_t cut = first_has_tag ? slot.first_tag.size() : slot.second_tag.size();
    PairLineContext c{s,
                      first_name,
                      mate_name,
                      first,
                      mate,
                      first_has_tag,
                      first_name.substr(0, first_name.size() > cut ? first_name.size() - cut : 0)};

    // Checked before the loops, whose work grows with the product; a group over the limit leaves
    // only the failure text.
    if (static_cast<uint64_t>(F) * M > kMaxGroupCombinations) {
      fail_group(slot, first_name, F, M);
      return;
    }
    // Both passes below call this, and it depends only on the records and settings, so the lines
    // built later match the counts taken first.
    auto verdict_of = [&](size_t j, size_t k) {
      Interval f{first.starts[j], first.ends[j], first.reverse[j] != 0};
      Interval m{mate.starts[k], mate.ends[k], mate.reverse[k] != 0};
      adjust_spliced(f, first, j, m, mate, k);
      return classify(s, f, m, first_has_tag, mate_has_tag);
    };

    // First the kinds of every combination are counted; the class of each
    // kind follows from its count.
    for (size_t j = 0; j < F; ++j) {
      // -1 means no correct pair yet. A correct distance is at least 3, because its order test
      // demands an end more than 1 past the start. Each alignment of the first read gives at most
      // one length, that of its last correct mate.
      int64_t pair_distance = -1;
      for (size_t k = 0; k < M; ++k) {
        // Positions on different references cannot be compared, so no verdict is asked for. Both
        // indexes are noted, to give each such alignment one line later however many combinations
        // it is in.
        if (first.reference_names[j] != mate.reference_names[k]) {
          ++slot.out_first_counts[static_cast<uint32_t>(j)];
          ++slot.out_second_counts[static_cast<uint32_t>(k)];
          ++slot.other_reference_count;
          continue;
        }
        const Verdict v = verdict_of(j, k);
        switch (v.kind) {
          case Kind::kCorrect:
            // A rejected candidate leaves the distance of an earlier accepted
            // pair of this alignment in place.
            pair_distance = v.distance;
            ++slot.pair_count;
            break;
          case Kind::kWrongDistance: ++slot.wrong_distance_count; break;
          case Kind::kWrongStrand: ++slot.wrong_strand_count; break;
          case Kind::kDiscarded:
            ++slot.discarded;
            // Keyed by alignment, so one that is discarded against several mates is still written
            // once.
            ++slot.discarded_first_counts[static_cast<uint32_t>(j)];
            ++slot.discarded_second_counts[static_cast<uint32_t>(k)];
            break;
          case Kind::kNone: break;
        }
      }
      if (pair_distance != -1)
        slot.group_insert_lengths.push_back(static_cast<uint32_t>(pair_distance));
    }

    // Then the lines of the kinds whose class is written. A unique correct
    // pair stands alone, so the other kinds are written only without one.
    const auto& on = s.class_switch;
    auto written = [&](int32_t count, PairClass unique, PairClass not_unique, bool allowed) {
      // The choice between unique and not unique must stay the same as in write_pair_lines, or
      // lines would be built for one class and looked for in another.
      return allowed && count > 0 && on[count == 1 ? unique : not_unique] == 1;
    };
    const bool pairs_written = written(slot.pair_count, UNIQUE_PAIR, NOT_UNIQUE_PAIR, true);
    const bool wrong_distance_written = written(slot.wrong_distance_count, UNIQUE_WRONG_D,
                                                NOT_UNIQUE_WRONG_D, slot.pair_count != 1);
    const bool wrong_strand_written =
        written(slot.wrong_strand_count, UNIQUE_WRONG_S, NOT_UNIQUE_WRONG_S, slot.pair_count != 1);
    // Counts the pairs of lines about to be held in memory. Kinds whose class is off add nothing,
    // so a group with many unwritten combinations still passes the limit.
    const uint64_t held =
        static_cast<uint64_t>(pairs_written ? slot.pair_count : 0) +
        static_cast<uint64_t>(wrong_distance_written ? slot.wrong_distance_count : 0) +
        static_cast<uint64_t>(wrong_strand_written ? slot.wrong_strand_count : 0);
    if (held > kMaxGroupPairLines) {
      fail_group(slot, first_name, F, M);
      return;
    }
    // With nothing to write, held is 0 and the whole second pass is skipped.
    for (size_t j = 0; held > 0 && j < F; ++j) {
      for (size_t k = 0; k < M; ++k) {
        if (first.reference_names[j] != mate.reference_names[k]) continue;
        const Verdict v = verdict_of(j, k);
        if (v.kind == Kind::kCorrect && pairs_written)
          build_pair_lines(c, v.kind, j, k, v.distance, slot.pair_first_lines,
                           slot.pair_second_lines);
        else if (v.kind == Kind::kWrongDistance && wrong_distance_written)
          build_pair_lines(c, v.kind, j, k, v.distance, slot.wrong_distance_first_lines,
                           slot.wrong_distance_second_lines);
        else if (v.kind == Kind::kWrongStrand && wrong_strand_written)
          build_pair_lines(c, v.kind, j, k, v.distance, slot.wrong_strand_first_lines,
                           slot.wrong_strand_second_lines);
      }
    }

    // Insert-length sample of groups with exactly one correct pair; merged
    // into the run's figures in group order after the join.
    if (slot.pair_count == 1) {
      // One correct pair belongs to one alignment of the first read, so exactly one length is
      // added here.
      slot.insert_sample.insert(slot.insert_sample.end(), slot.group_insert_lengths.begin(),
                                slot.group_insert_lengths.end());
    }
    slot.group_insert_lengths.clear();

    // Pairs out: alignments combined with a mate alignment on another reference.
    if (slot.other_reference_count != 0) {
      slot.other_reference_count = 0;
      // The only combination is across references, so each end gives one line and the count
      // becomes 2.
      if (F == 1 && M == 1) {
        // The pairs hold references, so neither the names nor the records are copied.
        for (const auto& [name, record] :
             {std::pair<const std::string&, const ReadPairRecord&>{first_name, first},
              std::pair<const std::string&, const ReadPairRecord&>{mate_name, mate}}) {
          slot.unique_out_text += unpaired_line(name, record, 0);
          slot.unique_out_text += xs_text(record.reverse[0]);
          slot.unique_out_text += "\tHI:i:1\tIH:i:1\n";
          ++slot.unique_out_count;
        }
      } else {
        // Both ends having one alignment was handled above, so this means exactly one end is
        // unique. With one alignment on chr1 against mates on chr1, chr2 and chr2, the lists get 1
        // and 2 lines and the count is 3.
        const bool one = F == 1 || M == 1;
        auto& first_lines =
            one ? slot.one_not_unique_out_first_lines : slot.both_not_unique_out_first_lines;
        auto& mate_lines =
            one ? slot.one_not_unique_out_second_lines : slot.both_not_unique_out_second_lines;
        int32_t& count = one ? slot.one_not_unique_out_count : slot.both_not_unique_out_count;
        for (size_t j = 0; j < F; ++j) {
          // An alignment that shares its reference with every alignment of the other end has no
          // entry and gets no line.
          if (!slot.out_first_counts.count(static_cast<uint32_t>(j))) continue;
          first_lines.push_back(unpaired_line(first_name, first, j) + xs_text(first.reverse[j]));
          ++count;
        }
        for (size_t k = 0; k < M; ++k) {
          if (!slot.out_second_counts.count(static_cast<uint32_t>(k))) continue;
          mate_lines.push_back(unpaired_line(mate_name, mate, k) + xs_text(mate.reverse[k]));
          ++count;
        }
      }
    }

    // Discarded alignments carry their own HI and IH (index among all the
    // alignments of their end) before the XS text.
    if (slot.discarded != 0) {
      auto discarded_lines = [&](const std::string& name, const ReadPairRecord& r, size_t n,
                                 const std::map<uint32_t, int32_t>& counts,
                                 std::vector<std::string>& out) {
        char tags[64];
        for (size_t i = 0; i < n; ++i) {
          const auto it = counts.find(static_cast<uint32_t>(i));
          if (it == counts.end() || it->second == 0) continue;
          // The third of four alignments gets HI:i:3 and IH:i:4 even if the others are not
          // discarded. The newline is added when the class text is written.
          std::snprintf(tags, sizeof tags, "\tHI:i:%zu\tIH:i:%zu", i + 1, n);
          out.push_back(unpaired_line(name, r, i) + tags + xs_text(r.reverse[i]));
        }
      };
      discarded_lines(first_name, first, F, slot.discarded_first_counts,
                      slot.discarded_first_lines);
      discarded_lines(mate_name, mate, M, slot.discarded_second_counts,
                      slot.discarded_second_lines);
    }
  }
  // Writing has to come before the reset, which empties the lists and the group.
  write_pair_lines(slot, s);
  reset_pair_thread(slot);
}

}  // namespace vorn

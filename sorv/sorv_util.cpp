/*
 * Turns text lines into typed records and ends the process with status 1 when a line, a number or
 * a stream cannot be used. The parsers split with strtok, then take numbers through field_to_int
 * or field_to_double, so malformed text stops the run instead of becoming a value. inputparse
 * reduces two aligner formats to six fields, which uniqueparse reads back from the space-separated
 * form; seqparse and colorparse decode index lines into parallel vectors, one entry per read
 * position.
 */
#include "sorv/sorv_util.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <limits>
#include <optional>

#include "fileguard/file_guard.hpp"
#include "numbertext/number_text.hpp"

namespace sorv {

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

// The refusal of a number taken from outside, with the command's usage line
// when there is one.
[[noreturn]] void refuse_number(const std::string& text, const char* what, const std::string& kind,
                                const char* usage) {
  stop("Error: " + std::string(what) + " is not " + kind + ": " + text +
       (usage ? "\n" + std::string(usage) : std::string()));
}

// A colour quality divided by the bin width, truncated toward zero; values
// far outside any table come out as a bin no table has.
int colour_bin(double quality, int bin_width) {
  const double bin = quality / bin_width;
  // Converting a double outside the range of int is undefined, so large values are replaced before
  // the cast. The negated test also catches a NaN, which fails both comparisons.
  if (!(bin > -1e6 && bin < 1e6)) return bin > 0 ? 1000000 : -1000000;
  return static_cast<int>(bin);
}

// Splits an index-file line, has it checked, and takes the fields both
// forms share.
void split_index_line(const std::string& line, std::vector<std::string>& split, std::string& strand,
                      std::string& reference, int& position) {
  strtok(line, " ", split);
  // The check has to come before the indexing below, which takes for granted that the fields
  // exist.
  check_index_file(split);
  strand = split[4];
  reference = split[2];
  position = field_to_int(split[3], "index file position");
}

}  // namespace

// Runs of delimiters count as one, so " a  b " split on a space gives "a" and "b". The text must
// not be an element of out, because out is cleared first.
void strtok(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  out.clear();
  std::string::size_type start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::string::size_type end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(delimiters, end);
  }
}

int swap(char base) {
  switch (base) {
    case 'A':
    case 'a': return 0;
    case 'C':
    case 'c': return 1;
    case 'G':
    case 'g': return 2;
    case 'T':
    case 't': return 3;
    case 'N':
    case 'n': return 4;
    default:
      std::cerr << "Error: non-standard sequence character (" << base << ") supplied. "
                << std::endl;
      std::exit(1);
  }
}

int base_to_color(int a, int b) {
  // Equality is tested first, so N next to N gives 0 while N next to a real base gives 1. For real
  // bases, C (1) and T (3) give 1 XOR 3 = 2.
  if (a == b) return 0;
  if (a < 0 || a > 3 || b < 0 || b > 3) return 1;
  return a ^ b;
}

std::string flag_strand(const std::string& flag) {
  if (flag == "0" || flag == "256") return "+";
  if (flag == "16" || flag == "272") return "-";
  return "";
}

std::string sam_strand(const std::string& flag) {
  const std::string strand = flag_strand(flag);
  if (strand.empty()) UNIQUE_help("Incorrect file format (.sam expected)");
  return strand;
}

std::string int_to_string(int n) { return std::to_string(n); }

// Bytes from 0x80 up are negative here and sort before ASCII: 0xC3 is -61, ahead of 'A' at 65. An
// order that takes bytes as unsigned puts them last.
bool lex_smaller(const std::string& a, const std::string& b) {
  const std::string::size_type n = std::min(a.size(), b.size());
  for (std::string::size_type i = 0; i < n; ++i) {
    const signed char x = static_cast<signed char>(a[i]);
    const signed char y = static_cast<signed char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

int field_to_int(const std::string& text, const char* what, int low, int high) {
  if (const std::optional<int64_t> value = numbertext::integer_in(text, low, high))
    return static_cast<int>(*value);
  // Only the wording depends on this: a narrowed range is spelled out, as in "from 0 to
  // 2147483647" for SAM POS.
  const bool whole_int =
      low == std::numeric_limits<int>::min() && high == std::numeric_limits<int>::max();
  refuse_number(text, what,
                whole_int
                    ? "a whole number"
                    : "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
                nullptr);
}

double field_to_double(const std::string& text, const char* what, double low, double high,
                       const char* usage) {
  if (const std::optional<double> value = numbertext::decimal_in(text, low, high)) return *value;
  refuse_number(text, what, "a number", usage);
}

namespace {

[[noreturn]] void cannot_read(const std::string& name, int error_number) {
  stop("Error: cannot read " + name + ": " + std::strerror(error_number));
}

}  // namespace

void open_input(std::ifstream& in, const std::string& path) {
  // A folder opens, and only its first read fails.
  if (fileguard::is_directory(path)) cannot_read(path, EISDIR);
  in.open(path);
  if (!in.is_open()) stop("cannot open " + path);
}

bool read_line(std::istream& in, std::string& line, const std::string& name) {
  // The file buffer reports a failed read() by an exception that carries
  // its errno; the stream passes it on only when told to.
  if (!(in.exceptions() & std::ios::badbit)) in.exceptions(in.exceptions() | std::ios::badbit);
  try {
    // A last line without a newline still counts as read. Reaching the end sets failbit but not
    // badbit, so it throws nothing and falls through to the return of false.
    if (std::getline(in, line)) return true;
  } catch (const std::ios_base::failure& e) {
    const std::error_code& code = e.code();
    // An error code from the iostream category is not an errno: its value 1 would be reported as a
    // permission error. Such codes, and zero, become EIO.
    const bool has_errno =
        code.category() == std::generic_category() || code.category() == std::system_category();
    cannot_read(name, has_errno && code.value() != 0 ? code.value() : EIO);
  }
  if (in.bad()) cannot_read(name, EIO);
  return false;
}

void check_output() {
  if (!std::cout) stop("Error: cannot write standard output");
}

void write_output_line(const std::string& line) {
  std::cout << line << '\n';
  // Buffered output can seem to succeed until it is really written, so the flush must come before
  // the check.
  std::cout.flush();
  check_output();
}

// With "unknown" the format is worked out from the line itself and left in type for the caller to
// pass on with later lines. When skip is set, fields and read_id stay empty, so callers must test
// skip first.
inputparse::inputparse(const std::string& line, const std::string& given_type) {
  std::string used = given_type;
  std::vector<std::string> split;
  if (given_type == "unknown") {
    strtok(line, "\t", split);
    // A strand sign in the sixth column marks the mapping format; SAM is considered only after
    // this fails.
    if (split.size() >= 6 && (split[5] == "+" || split[5] == "-")) {
      // The size test goes first, so split[0] exists when its first character is read. Short lines
      // are passed over only while the format is unknown; later they are format errors.
      used = "mapping";
    } else if (split.size() <= 3 || split[0][0] == '@') {
      skip = true;
    } else if (split.size() <= 10 || flag_strand(split[1]).empty()) {
      ERROR_input_parse();
    } else {
      used = "sam";
    }
    type = used;
  }
  if (line.empty() || line[0] == '@' || skip) {
    skip = true;
    return;
  }
  strtok(line, "\t", split);
  type = used;
  if (used == "mapping") {
    if (split.size() < 6) ERROR_input_parse();
    read_id = split[0];
    // The fifth column is dropped and the last one is taken as the qualities. The position stays
    // text here and is checked as a number when uniqueparse reads it.
    fields = {split[0], split[1], split[2], split[3], split[5], split.back()};
  } else if (used == "sam") {
    if (split.size() < 11) ERROR_input_parse();
    read_id = split[0];
    const std::string& seq = split[9];
    // QUAL is the eleventh field; the optional tags after it are not
    // qualities.
    std::string qual = split[10];
    // Later code needs one quality per base. Too few become "*", meaning none; from too many, the
    // first and the last size - 1 are kept, so "abcdef" for four bases becomes "adef".
    if (qual.size() < seq.size())
      qual = "*";
    else if (qual.size() > seq.size())
      qual = qual.substr(0, 1) + qual.substr(qual.size() - (seq.size() - 1));
    const std::string strand = sam_strand(split[1]);
    // POS is 0 to 2^31 - 1 in SAM; the 0-based position is one less.
    const int pos = field_to_int(split[3], "SAM POS", 0, std::numeric_limits<int>::max());
    // This order is the one uniqueparse reads back. POS 1 becomes position 0, and POS 0 becomes
    // -1.
    fields = {split[0], seq, split[2], int_to_string(pos - 1), strand, qual};
  } else {
    std::cerr << "Error: THIS FILE TYPE IS NOT SUPPORTED (.mapping or .sam required) " << std::endl;
    std::exit(1);
  }
}

uniqueparse::uniqueparse(const std::string& line) {
  std::vector<std::string> split;
  strtok(line, " ", split);
  // A blank line leaves every member at its default, so an empty read_id tells the caller there
  // was no record.
  if (split.empty()) return;
  if (split.size() != 6) INDEX_help("Unique file is corrupted");
  read_id = split[0];
  read = split[1];
  reference = split[2];
  position = field_to_int(split[3], "unique file position");
  strand = split[4];
  qualities = split[5];
}

seqparse::seqparse(const std::string& line, int bin_width) {
  std::vector<std::string> split;
  split_index_line(line, split, strand, reference, position);
  const std::string& read = split[1];
  const std::string& qualities = split[5];
  const std::string& bases = split[6];
  const bool no_qualities = qualities[0] == '*';
  quality_bins.reserve(read.size());
  reference_codes.reserve(read.size());
  read_codes.reserve(read.size());
  // The read's length drives the loop, so the reference bases, and the qualities unless they are
  // "*", must be at least as long. An N in the read clears clean, but its codes are still stored
  // to keep the vectors aligned.
  for (std::string::size_type i = 0; i < read.size(); ++i) {
    if (read[i] == 'N' || read[i] == 'n') clean = false;
    read_codes.push_back(swap(read[i]));
    reference_codes.push_back(swap(bases[i]));
    // The raw character code is divided, with no offset taken off: '5' is 53, which at width 4
    // falls in bin 13. Reads without qualities get bin 10 throughout.
    quality_bins.push_back(no_qualities ? 10 : static_cast<signed char>(qualities[i]) / bin_width);
  }
}

colorparse::colorparse(const std::string& line, int bin_width) {
  std::vector<std::string> split;
  split_index_line(line, split, strand, reference, position);
  const std::string& read = split[1];
  const std::string& bases = split[6];
  // The primer is a base, not a colour; the placeholder 4 keeps read_colors in step with the other
  // two vectors.
  read_colors.push_back(4);
  for (std::string::size_type i = 1; i < read.size(); ++i) read_colors.push_back(read[i] - '0');
  std::vector<std::string> tokens;
  strtok(split[5], ",", tokens);
  const bool no_qualities = tokens[0] == "*";
  for (std::string::size_type i = 0; i < read.size(); ++i) {
    // With "*" the token list has a single entry, so tokens[i] must not be touched; the
    // conditional sees to that.
    quality_bins.push_back(
        no_qualities ? 10 : colour_bin(field_to_double(tokens[i], "colour quality"), bin_width));
    reference_codes.push_back(swap(bases[i]));
  }
}

}  // namespace sorv

/*
 * Turns a block of SAM text into alignments grouped by read key, and reads sequence lengths from a
 * FASTA file. load_pairing_block drives the parsing: it splits one line at a time at the cursor in
 * LineFields, drops what cannot be paired, and appends the rest to the record of its key. Columns
 * that are written out again are stored as ready text with leading tabs, while positions and
 * strand are stored as numbers for the pairing rules.
 */
#include "vorn/pairing/pair_records.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vorn/common/input_files.hpp"

namespace vorn {

// Walks the text as number and letter pairs. "10M200N20M3D4M" gives m_length 34 and n_length 200;
// "*" has no digits and gives zero for both.
CigarSpan cigar_span(const std::string& cigar) {
  CigarSpan span;
  bool seen_m = false;
  size_t i = 0;
  const size_t n = cigar.size();
  while (i < n) {
    if (!std::isdigit(static_cast<unsigned char>(cigar[i]))) {
      ++i;
      continue;
    }
    int64_t length = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(cigar[i]))) {
      // Digits past the limit are consumed but not added, so a very long number cannot overflow
      // the 64-bit length.
      if (length < (int64_t{1} << 40)) length = length * 10 + (cigar[i] - '0');
      ++i;
    }
    if (i == n) break;  // digits without an operation
    const char op = cigar[i++];
    if (op == 'M') {
      span.m_length += length;
      seen_m = true;
    } else if (op == 'N' && seen_m) {
      span.n_length += length;
    }
  }
  return span;
}

std::string read_key_of(const std::string& qname) {
  const size_t blank = qname.find(' ');
  return blank == std::string::npos ? qname : qname.substr(0, blank);
}

namespace {

// Text without a leading number gives 0. Larger values keep their low 32 bits, so 4294967295
// becomes -1.
int32_t as_int32(const std::string& text) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

// These tags are dropped because the pairing output appends its own HI, IH and XS, and a line
// would otherwise carry them twice.
bool kept_optional_field(const std::string& field) {
  return field.find("HI:i") == std::string::npos && field.find("IH:i") == std::string::npos &&
         field.find("XS:A") == std::string::npos;
}

}  // namespace

// Needs at least 11 fields. Each vector gets one element per call, which keeps index i the same
// alignment in all of them. POS 100 with 10M200N20M gives end 130, shifted start 300 and shifted
// end 330.
void add_alignment(const FieldList& f, ReadPairRecord& record) {
  const int32_t pos = as_int32(f[3]);
  const CigarSpan span = cigar_span(f[5]);
  const int32_t end = static_cast<int32_t>(pos + span.m_length);
  const int32_t shifted = static_cast<int32_t>(pos + span.n_length);
  record.reference_names.push_back(f[2]);
  record.starts.push_back(pos);
  record.ends.push_back(end);
  record.spliced.push_back(span.n_length > 0 ? 1 : 0);
  record.unspliced_start.push_back(pos);
  record.unspliced_end.push_back(end);
  record.shifted_start.push_back(shifted);
  record.shifted_end.push_back(static_cast<int32_t>(shifted + span.m_length));
  record.reverse.push_back((as_int32(f[1]) & 16) != 0 ? 1 : 0);
  std::string middle;
  for (int i = 2; i <= 6; ++i) {
    middle += '\t';
    middle += f[i];
  }
  record.middle_fields.push_back(std::move(middle));
  std::string tail = "\t" + f[9] + "\t" + f[10];
  for (size_t i = 11; i < f.size(); ++i) {
    if (!kept_optional_field(f[i])) continue;
    tail += '\t';
    tail += f[i];
  }
  record.tail_fields.push_back(std::move(tail));
}

int split_alignment_line(LineFields& lf) {
  lf.fields.clear();
  std::string* field = &lf.fields.add();
  const char* p = lf.text_cursor;
  int ended_with_newline = 1;
  if (*p != '\n' && *p != '\0') {
    for (;;) {
      const char c = *p++;
      if (c == '\n') break;
      if (c == '\0') {
        ended_with_newline = 0;
        break;
      }
      if (c == '\t') {
        field = &lf.fields.add();
      } else {
        field->push_back(c);
      }
    }
  } else if (*p == '\0') {
    ended_with_newline = 0;
  }
  // After a non-empty line that ended at the NUL the cursor is already past it, so the caller must
  // stop on a return of 0.
  lf.text_cursor = p;
  ++lf.line_count;
  check_sam_line(lf.fields);
  // An empty line: take its newline.
  if (lf.fields[0].empty() && lf.fields.size() == 1 && *lf.text_cursor == '\n') ++lf.text_cursor;
  return ended_with_newline;
}

void load_pairing_block(LineFields& lf, PairBlock& block) {
  for (;;) {
    const int more = split_alignment_line(lf);
    const FieldList& f = lf.fields;
    // The field count is tested before FLAG is read. It also drops the empty last line of a text
    // that ends with a newline.
    if (f.size() >= 11 && (as_int32(f[1]) & 4) == 0) add_alignment(f, block[read_key_of(f[0])]);
    if (more == 0) break;
  }
}

bool load_reference_lengths(const std::string& path, std::map<std::string, int32_t>& lengths,
                            int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  // Every byte comes through next(): a failed read is no end of the file.
  CheckedChars input{in};
  auto next = [&input] { return input.next(); };
  std::string name;
  int64_t length = 0;
  bool in_record = false;
  int c;
  auto close_record = [&] {
    // A repeated name keeps its last length, and text before the first '>' is not stored.
    if (in_record) lengths[name] = static_cast<int32_t>(length);
  };
  while ((c = next()) != EOF) {
    if (c == '>') {
      close_record();
      name.clear();
      length = 0;
      in_record = true;
      while ((c = next()) != EOF && c != ' ' && c != '\r' && c != '\n')
        name.push_back(static_cast<char>(c));
      while (c != EOF && c != '\n') c = next();
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n') ++length;
  }
  // Checked before the last record is closed, so a sequence cut off by a failed read gets no
  // length; records closed earlier stay in the map.
  if (input.error != 0) {
    std::fclose(in);
    if (read_error != nullptr) *read_error = input.error;
    return false;
  }
  close_record();
  std::fclose(in);
  return true;
}

}  // namespace vorn

#include "vorn/common/line_fields.hpp"

#include <cerrno>
#include <cstdlib>

namespace vorn {

bool is_sam_header_field(const std::string& field) {
  for (const char* tag : {"@HD", "@SQ", "@RG", "@PG", "@CO"}) {
    if (field.find(tag) != std::string::npos) return true;
  }
  return false;
}

void check_sam_line(const FieldList& fields) {
  if (fields.size() >= 11 || fields[0].empty() || is_sam_header_field(fields[0])) return;
  report_sam_line(fields);
}

void report_sam_line(const FieldList& fields) {
  std::fputs("SAM format line error:\n", stderr);
  for (size_t i = 0; i < fields.size(); ++i)
    std::fprintf(stderr, "Field %d: [%s]\n", static_cast<int>(i), fields[i].c_str());
}

namespace {

// Splits the next line into `lf`. Returns 1 for a line (the last one may
// lack its line feed), 0 when the stream has nothing more or a read failed
// (its errno then in lf.read_error).
int split_stream_line(std::FILE* in, LineFields& lf) {
  lf.read_error = 0;
  lf.fields.clear();
  std::string* field = &lf.fields.add();
  const bool counted = in == lf.counted_stream;
  if (!counted) lf.counted_stream = nullptr;
  lf.line_start_offset = counted ? lf.counted_offset : ftello(in);
  int64_t length = 0;
  for (;;) {
    const int c = getc_unlocked(in);
    if (c == EOF) {
      // A failed read is no end of the input: the caller ends the run.
      if (std::ferror(in)) {
        lf.read_error = errno != 0 ? errno : EIO;
        return 0;
      }
      if (length == 0) return 0;
      break;  // a last line without its line feed
    }
    ++length;
    if (c == '\n') break;
    if (c == '\t') {
      field = &lf.fields.add();
    } else if (c != '\0') {
      field->push_back(static_cast<char>(c));
    }
  }
  if (counted) lf.counted_offset += length;
  ++lf.line_count;
  return 1;
}

}  // namespace

void count_line_offsets(std::FILE* in, LineFields& lf) {
  lf.counted_stream = in;
  lf.counted_offset = ftello(in);
}

int read_sam_line(std::FILE* in, LineFields& lf) {
  if (split_stream_line(in, lf) == 0) return 0;
  check_sam_line(lf.fields);
  return 1;
}

int read_allele_line(std::FILE* in, LineFields& lf) {
  if (split_stream_line(in, lf) == 0) return 0;
  return lf.fields.size() < 2 ? -1 : 1;
}

}  // namespace vorn

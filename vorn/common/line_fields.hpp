// Tab-separated line readers shared by the genotype and pairing tools.
//
// Each reader splits the next line of a stream at its tabs into a record
// the caller owns (one per reading run), from which the caller takes fields
// by index (field 2 of a SAM line is RNAME). A record is read by one thread
// at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {

// The fields of the last line read. The strings keep their capacity from
// line to line, so reading a line allocates only for fields longer than any
// seen before at that index.
class FieldList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string& operator[](size_t i) const { return items_[i]; }
  std::string& operator[](size_t i) { return items_[i]; }
  const std::string& back() const { return items_[size_ - 1]; }
  std::string& back() { return items_[size_ - 1]; }
  const std::string* begin() const { return items_.data(); }
  const std::string* end() const { return items_.data() + size_; }
  void clear() { size_ = 0; }
  // Appends an empty field and returns it.
  std::string& add() {
    if (size_ == items_.size()) items_.emplace_back();
    std::string& field = items_[size_++];
    field.clear();
    return field;
  }

 private:
  std::vector<std::string> items_;
  size_t size_ = 0;
};

struct LineFields {
  FieldList fields;                   // fields of the last line; field 0 before the first tab
  int32_t line_count = 0;             // lines read so far; never reset
  int64_t line_start_offset = 0;      // stream position where the last line read began
  const char* text_cursor = nullptr;  // read position of the pairing tool's block splitter
  // A stream read from start to end without seeks may have its line offsets
  // counted here instead of asked of the stream for every line.
  std::FILE* counted_stream = nullptr;
  int64_t counted_offset = 0;
  // The errno of the read that failed in the last call of a stream reader
  // below, 0 when it met no failure: a reader that returns 0 has reached
  // the end of the stream only while this is 0.
  int read_error = 0;
};

// True when the field holds one of the SAM header tags "@HD", "@SQ", "@RG",
// "@PG" or "@CO" anywhere in it.
bool is_sam_header_field(const std::string& field);

// Reports a SAM line that cannot be used on the standard error stream:
// "SAM format line error:" and one "Field %d: [%s]" line per field.
void report_sam_line(const FieldList& fields);

// The SAM check made when a line is complete: a line of fewer than 11 fields
// whose first field is not empty and holds no header tag is reported on the
// standard error stream ("SAM format line error:" and one "Field %d: [%s]"
// line per field). The line is still returned to the caller.
void check_sam_line(const FieldList& fields);

// Counts the line offsets of `in` in `lf` from its current position on, as
// long as it is read only through the readers below without seeks; any
// other stream given to a reader with `lf` ends the counting.
void count_line_offsets(std::FILE* in, LineFields& lf);

// Reads the next SAM line of `in` into `lf`. Returns 1 when a line was read,
// 0 at the end of the stream or on a read error, which leaves its errno in
// `lf.read_error` (the part of a line read before it is dropped). A last
// line without a line feed is returned like the others. NUL bytes are
// dropped.
int read_sam_line(std::FILE* in, LineFields& lf);

// Reads the next line of an allele-position file (name, tab, position) into
// `lf`. Returns 1 for a line, 0 at the end of the stream or on a read error
// (as read_sam_line), and -1 for a line of fewer than two fields, which the
// caller reports.
int read_allele_line(std::FILE* in, LineFields& lf);

}  // namespace vorn

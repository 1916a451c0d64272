// Checked, buffered output files whose integers are written most
// significant byte first, whatever the machine's byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pekodex {

// A fatal condition of an index build: the message is printed on standard
// output (when not empty), optionally followed by the usage text, and the
// program ends with a failing status.
class BuildFailure : public std::runtime_error {
 public:
  explicit BuildFailure(const std::string& message, bool show_usage = false)
      : std::runtime_error(message), show_usage_(show_usage) {}
  bool show_usage() const { return show_usage_; }

 private:
  bool show_usage_;
};

// Byte-order helpers: two, four or eight bytes, most significant first.
inline void usi_to_char(uint16_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value);
}
inline void ui_to_char(uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}
inline void uli_to_char(uint64_t value, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
}
uint16_t char_to_usi(const unsigned char* in);
uint32_t char_to_ui(const unsigned char* in);
uint64_t char_to_uli(const unsigned char* in);

// One output file. Every failure (open, write, close) throws BuildFailure
// naming the file, so a run never ends looking successful with a short file.
//
// The file is written under a temporary name beside its final one (the
// final name, a dot, the process id and ".tmp"; created anew, never
// opened over an existing file) and takes its final name only in commit(),
// when the whole build has succeeded: until then a file of that name from
// an earlier build keeps its bytes, and a failed run removes only the
// temporary file; so do SIGINT, SIGTERM and SIGHUP, which then end the
// process (a kill that cannot be caught leaves it). The new file gets the
// mode of the file it replaces. A final name that is a symbolic link is
// followed, so the link stays and the file it names is replaced (or made,
// when the link names no file yet). Where the final name is no regular
// file (a FIFO, a device), the output is written to it directly, as
// nothing can replace it.
class IndexOutput {
 public:
  IndexOutput() = default;
  ~IndexOutput();
  IndexOutput(const IndexOutput&) = delete;
  IndexOutput& operator=(const IndexOutput&) = delete;

  void open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  // The final name, which messages give.
  const std::string& path() const { return path_; }
  // The file being written: the temporary file until commit().
  const std::string& written_path() const { return written_path_; }

  // Called once per value of tables with millions of entries: inlined.
  void put_u16(uint16_t value) {
    reserve(2);
    usi_to_char(value, &buffer_[used_]);
    used_ += 2;
  }
  void put_u32(uint32_t value) {
    reserve(4);
    ui_to_char(value, &buffer_[used_]);
    used_ += 4;
  }
  void put_u64(uint64_t value) {
    reserve(8);
    uli_to_char(value, &buffer_[used_]);
    used_ += 8;
  }
  void put_text(const std::string& text);

  void close();   // flushes and checks; does nothing when not open
  void commit();  // after close(): the file takes its final name
  // Before the first commit() of a build: removes the file that commit()
  // will replace, so that until then no file of that name is there. Does
  // nothing for a file written in place.
  void withdraw_earlier();
  void abandon();  // closes without checks and removes the temporary file

 private:
  void reserve(size_t bytes) {
    if (used_ + bytes > buffer_.size()) flush_buffer();
  }
  void flush_buffer();
  [[noreturn]] void fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string path_;          // as given to open()
  std::string target_path_;   // what commit() replaces: path_, links followed
  std::string written_path_;  // the temporary file, or path_ when written in place
  std::vector<unsigned char> buffer_;
  size_t used_ = 0;
};

}  // namespace pekodex

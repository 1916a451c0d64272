// Reading input files: a read error is never taken for the end of a file,
// and a folder given where a file is expected is refused before any output
// is opened.
//
// The mapper's refusals are RunFailures on the log, in the words of the mapper's
// other messages about its files: "error: can't read <kind> <path>
// (<reason>) !\n", where <kind> names the file as the other messages do
// ("reads file", "database fasta file", ...) and <reason> is the system's
// text for the error of the failed read ("Is a directory" for a folder).
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace vorn {

// Raises the RunFailure of a failed read of `path`; `error` is the errno of
// the failed call.
[[noreturn]] void raise_read_failure(const char* kind, const std::string& path, int error);

// Refuses a folder named as the input `path` (an empty path names no file).
void refuse_directory_input(const char* kind, const std::string& path);

// The next character of a stream that is read a character at a time, as
// getc_unlocked gives it: EOF only at the true end of the file. A failed
// read raises the RunFailure of raise_read_failure, with the errno of the
// failed read.
inline int read_input_char(std::FILE* file, const char* kind, const std::string& path) {
  const int c = getc_unlocked(file);
  if (c == EOF && std::ferror(file)) [[unlikely]]
    raise_read_failure(kind, path, errno);
  return c;
}

// For a stream read with fread: raises the RunFailure of a failed read when
// the stream's error flag is set (errno still holding the failed call's
// error).
inline void check_input_stream(std::FILE* file, const char* kind, const std::string& path) {
  if (std::ferror(file)) [[unlikely]]
    raise_read_failure(kind, path, errno);
}

// A stream read a character at a time by a tool that reports its failures
// in its own words: the first failed read ends the reading as the end of
// the file does and keeps its errno in `error` (0 while no read failed);
// every call after it meets the end.
struct CheckedChars {
  std::FILE* file;
  int error = 0;
  int next() {
    if (error != 0) return EOF;
    const int c = getc_unlocked(file);
    if (c == EOF && std::ferror(file)) [[unlikely]]
      error = errno != 0 ? errno : EIO;
    return c;
  }
};

}  // namespace vorn

// The log of the genotype and pairing tools: standard error, or a file named
// on the command line that is closed and opened again for appending after
// progress lines, so that a reader of the file sees every line written so
// far.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

struct ToolLog {
  std::FILE* stream = stderr;
  std::string path;      // the log file
  bool to_file = false;  // the stream is the file at `path`

  // printf to the log.
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // With a log file: closes it and opens it again for appending. When it
  // cannot be opened again the log goes on on standard error, with a
  // warning there.
  void reopen();
};

}  // namespace vorn

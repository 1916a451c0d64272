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
  std::string path;         // the log file
  bool to_file = false;     // the stream is the file at `path`
  int error = 0;            // errno of the first failed write or close of the log; 0 while none
  std::string failed_name;  // the log that failed first: the file's name or "(standard error)"

  // Creates (empties) the file at `path`, for writing only, and makes it
  // the log. False, with the log unchanged, when it cannot be opened.
  bool open(const std::string& file);
  // printf to the log.
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // With a log file: closes it and opens it again for appending; a log that
  // is no regular file (a pipe, a device) is only flushed, since closing a
  // pipe would end its reader's input and opening it again would wait for
  // a reader. When the file cannot be opened again the log goes on on
  // standard error, with a warning there.
  void reopen();
  // With a log file: closes it and goes back to standard error. False when
  // a write to the log or its close failed, or, with the log on standard
  // error, a text written there was lost (`error` and `failed_name` say why
  // and where).
  bool close();

 private:
  void note_failure(int failed_errno);
};

}  // namespace vorn

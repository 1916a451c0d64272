// The tools' log stream.
#include "vorn/common/tool_log.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "vorn/common/log_file.hpp"

namespace vorn {

// Keeps the first failure only. An errno of 0 becomes EIO, since 0 in `error` means no failure.
// The name depends on to_file, so callers must report before they change that flag.
void ToolLog::note_failure(int failed_errno) {
  if (error != 0) return;
  error = failed_errno != 0 ? failed_errno : EIO;
  failed_name = to_file ? path : kStandardErrorName;
}

bool ToolLog::open(const std::string& file) {
  std::FILE* opened = std::fopen(file.c_str(), "wb");
  if (opened == nullptr) return false;
  // The old log is closed only after the new file has opened, so a failed open leaves it in use.
  if (to_file) close();
  stream = opened;
  path = file;
  to_file = true;
  error = 0;
  failed_name.clear();
  return true;
}

void ToolLog::write(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (written < 0) note_failure(errno);
}

void ToolLog::reopen() {
  if (!to_file) return;
  if (!is_regular_file(stream)) {
    if (std::fflush(stream) != 0 || std::ferror(stream)) note_failure(errno);
    return;
  }
  // The stream's error flag is gone after fclose, which can succeed even though an earlier write
  // failed, so the flag is read first.
  if (std::ferror(stream)) note_failure(EIO);
  if (std::fclose(stream) != 0) note_failure(errno);
  stream = open_for_appending(path);
  if (stream == nullptr) {
    stream = stderr;
    to_file = false;
    std::fprintf(stderr, "warning: can't reopen log file %s, logging to standard error\n",
                 path.c_str());
  }
}

bool ToolLog::close() {
  if (to_file) {
    if (std::ferror(stream)) note_failure(EIO);
    if (std::fclose(stream) != 0) note_failure(errno);
    stream = stderr;
    to_file = false;
  } else if (standard_error_failed()) {
    note_failure(EIO);
  }
  return error == 0;
}

}  // namespace vorn

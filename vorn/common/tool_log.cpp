// The tools' log stream.
#include <cstdarg>
#include <cstdio>

#include "vorn/common/tool_log.hpp"

namespace vorn {

void ToolLog::write(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

void ToolLog::reopen() {
  if (!to_file) return;
  std::fclose(stream);
  stream = std::fopen(path.c_str(), "a+b");
  if (stream == nullptr) {
    stream = stderr;
    to_file = false;
    std::fprintf(stderr, "warning: can't reopen log file %s, logging to standard error\n",
                 path.c_str());
  }
}

}  // namespace vorn

// The genotype tool's log stream.
#include <cstdarg>
#include <cstdio>

#include "vorn/genotype/genotype_settings.hpp"

namespace vorn {

void GenotypeLog::write(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

void GenotypeLog::reopen() {
  if (!to_file) return;
  std::fclose(stream);
  // Append mode keeps the lines written before the close, where a "wb" open would empty the file.
  stream = std::fopen(path.c_str(), "a+b");
  if (stream == nullptr) {
    stream = stderr;
    // With the flag cleared, later calls return at once instead of closing standard error.
    to_file = false;
    std::fprintf(stderr, "warning: can't reopen log file %s, logging to standard error\n", path.c_str());
  }
}

}  // namespace vorn

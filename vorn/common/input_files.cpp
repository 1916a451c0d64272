#include "vorn/common/input_files.hpp"

#include <cstring>

#include "fileguard/file_guard.hpp"
#include "vorn/common/run_failure.hpp"

namespace vorn {

void raise_read_failure(const char* kind, const std::string& path, int error) {
  if (error == 0) error = EIO;  // a stream whose error the system did not name
  raise_failure("error: can't read %s %s (%s) !\n", kind, path.c_str(), std::strerror(error));
}

void refuse_directory_input(const char* kind, const std::string& path) {
  if (!path.empty() && fileguard::is_directory(path)) raise_read_failure(kind, path, EISDIR);
}

}  // namespace vorn

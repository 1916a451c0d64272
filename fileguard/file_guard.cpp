#include "fileguard/file_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace fileguard {

namespace {

struct CreatedFile {
  std::string path;
  dev_t device;
  ino_t inode;
};

std::mutex created_mutex;
std::vector<CreatedFile>& created_files() {
  // Never destroyed: a failure may end the process from any thread while
  // static objects are being torn down.
  static auto* files = new std::vector<CreatedFile>();
  return *files;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

std::optional<std::string> output_naming_input(const std::vector<std::string>& outputs,
                                               const std::vector<std::string>& inputs) {
  for (const std::string& output : outputs) {
    if (output.empty()) continue;
    for (const std::string& input : inputs)
      if (!input.empty() && same_file(output, input)) return output;
  }
  return std::nullopt;
}

bool lies_under(const std::string& path, const std::string& directory) {
  char* resolved_path = ::realpath(path.c_str(), nullptr);
  char* resolved_directory = ::realpath(directory.c_str(), nullptr);
  bool inside = false;
  if (resolved_path != nullptr && resolved_directory != nullptr) {
    std::string dir = resolved_directory;
    if (dir.back() != '/') dir += '/';
    inside = std::string(resolved_path).compare(0, dir.size(), dir) == 0;
  }
  std::free(resolved_path);
  std::free(resolved_directory);
  return inside;
}

std::string output_is_input_message(const std::string& path) {
  return "error: output file " + path + " is also an input !\n";
}

void note_created_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(created_mutex);
  std::vector<CreatedFile>& files = created_files();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const CreatedFile& f) { return f.path == path; }),
              files.end());
  files.push_back({path, st.st_dev, st.st_ino});
}

void forget_created_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(created_mutex);
  std::vector<CreatedFile>& files = created_files();
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const CreatedFile& f) { return f.path == path; }),
              files.end());
}

void remove_created_files() {
  std::lock_guard<std::mutex> lock(created_mutex);
  for (const CreatedFile& file : created_files()) {
    struct stat st {};
    if (::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device &&
        st.st_ino == file.inode)
      ::unlink(file.path.c_str());
  }
  created_files().clear();
}

}  // namespace fileguard

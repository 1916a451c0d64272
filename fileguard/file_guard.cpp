#include "fileguard/file_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// The directory part of `path`: "." for a bare name, "/" for a name in the
// root directory.
std::string directory_of(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// What the symbolic link at `path` points to; empty when it cannot be read.
std::string link_target(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

// The name under which opening `path` for writing would create its file:
// dangling links are followed and the directory part is made canonical.
// A name whose directory does not resolve stays as it is: no file can be
// created under it.
std::string created_file_name(std::string path) {
  // The kernel's own limit on the links of one path.
  constexpr int kMostLinkHops = 40;
  for (int hop = 0; hop < kMostLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const std::string target = link_target(path);
    if (target.empty()) break;
    path = target[0] == '/' ? target : directory_of(path) + "/" + target;
  }
  const size_t cut = path.find_last_of('/');
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") return path;
  char* resolved = ::realpath(directory_of(path).c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string name = resolved;
  std::free(resolved);
  if (name.back() != '/') name += '/';
  return name + base;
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

bool name_one_output_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  return a == b || created_file_name(a) == created_file_name(b);
}

std::optional<OutputClash> outputs_naming_one_file(const std::vector<std::string>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (!outputs[j].empty() && name_one_output_file(outputs[i], outputs[j]))
        return OutputClash{outputs[i], outputs[j]};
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

std::string outputs_naming_one_file_message(const OutputClash& clash) {
  if (clash.first == clash.second)
    return "error: output file " + clash.first + " is named twice !\n";
  return "error: output files " + clash.first + " and " + clash.second + " are one file !\n";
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

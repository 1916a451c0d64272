#include "peko/pekodex/index_output.hpp"

#include <cerrno>
#include <cstring>

#include "fileguard/file_guard.hpp"

namespace pekodex {

namespace {
// Twelve files are open at once; small buffers cost few page faults and
// still write in large pieces.
constexpr size_t kBufferBytes = size_t{256} << 10;
}  // namespace

uint16_t char_to_usi(const unsigned char* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t char_to_ui(const unsigned char* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | in[i];
  return value;
}

uint64_t char_to_uli(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

IndexOutput::~IndexOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

void IndexOutput::open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) fail("cannot create");
  fileguard::note_created_file(path);
  buffer_.assign(kBufferBytes, 0);
  used_ = 0;
}

void IndexOutput::fail(const char* what) {
  std::string reason = errno != 0 ? std::strerror(errno) : "unknown error";
  throw BuildFailure(std::string("ERROR: ") + what + " " + path_ + ": " + reason);
}

void IndexOutput::flush_buffer() {
  if (used_ == 0) return;
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) fail("cannot write");
  used_ = 0;
}

void IndexOutput::put_text(const std::string& text) {
  flush_buffer();
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    fail("cannot write");
}

void IndexOutput::close() {
  if (file_ == nullptr) return;
  flush_buffer();
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  bool flushed = std::fflush(file) == 0;
  if (std::fclose(file) != 0 || !flushed) fail("cannot write");
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void IndexOutput::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Only the regular files this run created or truncated are removed,
  // never a pipe or device named by the prefix.
  fileguard::remove_created_files();
}

}  // namespace pekodex

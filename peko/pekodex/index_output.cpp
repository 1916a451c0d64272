#include "peko/pekodex/index_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  written_path_ = path;
  // The file that the links lead to is replaced, not the links; a last link
  // that names nothing gets its file made by the rename.
  target_path_ = fileguard::written_file_name(path);
  struct stat target {};
  const bool exists = ::lstat(target_path_.c_str(), &target) == 0;
  // A FIFO or a device (or a link that could not be followed) is written
  // in place: nothing can replace it.
  if (exists && !S_ISREG(target.st_mode)) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) fail("cannot create");
  } else {
    const std::string stem = target_path_ + "." + std::to_string(::getpid());
    for (int attempt = 0; file_ == nullptr; ++attempt) {
      // A name left by an earlier process of the same id is never reused.
      // Appended one by one: literal + std::string draws a false -Wrestrict from GCC 12 at -O3.
      written_path_ = stem;
      if (attempt > 0) written_path_.append("-").append(std::to_string(attempt));
      written_path_ += ".tmp";
      errno = 0;
      const int fd = ::open(written_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST && attempt < 1000) continue;
        written_path_ = path;
        fail("cannot create");
      }
      // Noted at once: a failure or SIGINT, SIGTERM or SIGHUP from here on
      // removes it.
      fileguard::note_created_file(written_path_);
      fileguard::note_temporary_file(written_path_);
      // The new file keeps the mode of the file it replaces.
      if (!exists || ::fchmod(fd, target.st_mode & 07777) == 0) file_ = ::fdopen(fd, "wb");
      if (file_ == nullptr) {
        const int reason = errno;
        ::close(fd);
        fileguard::remove_created_file(written_path_);
        fileguard::forget_temporary_file(written_path_);
        written_path_ = path;
        errno = reason;
        fail("cannot create");
      }
    }
  }
  if (written_path_ == path_) fileguard::note_created_file(written_path_);
  buffer_.assign(kBufferBytes, 0);
  used_ = 0;
}

void IndexOutput::commit() {
  if (written_path_.empty() || written_path_ == path_) return;
  errno = 0;
  if (::rename(written_path_.c_str(), target_path_.c_str()) != 0) fail("cannot replace");
  fileguard::forget_temporary_file(written_path_);
  fileguard::forget_created_file(written_path_);
  written_path_ = path_;
}

void IndexOutput::withdraw_earlier() {
  if (written_path_.empty() || written_path_ == path_) return;
  errno = 0;
  if (::unlink(target_path_.c_str()) != 0 && errno != ENOENT) fail("cannot replace");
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
  // Only the regular files this run created are removed (the temporary
  // files), never a pipe or device named by the prefix, never a file of an
  // earlier build.
  fileguard::remove_created_files();
  if (written_path_ != path_) fileguard::forget_temporary_file(written_path_);
}

}  // namespace pekodex

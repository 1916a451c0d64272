/*
 * Compares output paths with inputs and with each other by device and inode, falling back to names
 * for files not there yet, and tracks the files a run creates so that a failure can unlink them.
 * Two registries hold those files: a mutex-guarded list for ordinary cleanup, and a fixed array of
 * atomic slots that a signal handler can read without locking. Both keep device and inode beside
 * the path, and unlink only while the path still leads to that same regular file. ReplacementFile
 * enters its temporary file in both, then either renames it over the target and forgets it, or
 * discards it.
 */
#include "fileguard/file_guard.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace fileguard {

namespace {

// A path alone can be taken over by another file later; device and inode together tell whether it
// is still the one noted.
struct CreatedFile {
  std::string path;
  dev_t device;
  ino_t inode;
};

// Guards the list below; every function that touches the list holds it for the whole operation,
// unlinking included.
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
  // For "/x" the cut is 0 and the substring would be empty, so the root is spelled out; "out/x"
  // gives "out".
  return cut == 0 ? "/" : path.substr(0, cut);
}

// What the symbolic link at `path` points to; empty when it cannot be read.
std::string link_target(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // readlink cuts a long target short without an error and adds no terminator. A result that
    // fills the buffer may therefore be incomplete, and is read again into one twice as large.
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string written_file_name(std::string path) {
  // The kernel's own limit on the links of one path.
  constexpr int kMostLinkHops = 40;
  for (int hop = 0; hop < kMostLinkHops; ++hop) {
    struct stat st {};
    // A name that does not exist ends the walk too, so a dangling link yields the name it points
    // to.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const std::string target = link_target(path);
    if (target.empty()) break;
    // A relative target counts from the directory of the link, not from the working directory:
    // "d/l" pointing to "../x" becomes "d/../x".
    path = target[0] == '/' ? target : directory_of(path) + "/" + target;
  }
  const size_t cut = path.find_last_of('/');
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  // These endings name a directory rather than an entry in one, so there is no last part to keep
  // apart.
  if (base.empty() || base == "." || base == "..") return path;
  // Only the directory is resolved, because realpath fails when the last component does not exist
  // yet. The result is malloc'ed and must be freed.
  char* resolved = ::realpath(directory_of(path).c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string name = resolved;
  std::free(resolved);
  if (name.back() != '/') name += '/';
  return name + base;
}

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
  // When both exist this answer is final. Falling through to the text comparison would report
  // /dev/null given twice as a clash. One S_ISREG test is enough, since equal device and inode
  // mean one file.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  return a == b || written_file_name(a) == written_file_name(b);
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
    // The closing slash keeps sibling names apart: "/data/out/" is no prefix of "/data/out2/x". It
    // also means that a directory does not lie under itself.
    if (dir.back() != '/') dir += '/';
    inside = std::string(resolved_path).compare(0, dir.size(), dir) == 0;
  }
  std::free(resolved_path);
  std::free(resolved_directory);
  return inside;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string output_is_input_message(const std::string& path) {
  return "error: output file " + path + " is also an input !\n";
}

std::string outputs_naming_one_file_message(const OutputClash& clash) {
  if (clash.first == clash.second)
    return "error: output file " + clash.first + " is named twice !\n";
  return "error: output files " + clash.first + " and " + clash.second + " are one file !\n";
}

std::optional<std::string> outputs_refusal(const std::vector<std::string>& outputs,
                                           const std::vector<std::string>& inputs) {
  // An output that is also an input is reported first, even when two outputs clash as well.
  if (const auto same = output_naming_input(outputs, inputs)) return output_is_input_message(*same);
  if (const auto clash = outputs_naming_one_file(outputs))
    return outputs_naming_one_file_message(*clash);
  return std::nullopt;
}

void note_created_file(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is not a regular file here and is left out.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(created_mutex);
  std::vector<CreatedFile>& files = created_files();
  // An older entry for the path goes first, so each path has one entry, carrying the inode of the
  // latest file.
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

namespace {

// Unlinks the noted file when its path still names the regular file it
// named when noted.
void unlink_if_unchanged(const CreatedFile& file) {
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device &&
      st.st_ino == file.inode)
    ::unlink(file.path.c_str());
}

}  // namespace

void remove_created_files() {
  std::lock_guard<std::mutex> lock(created_mutex);
  // An entry whose path now leads elsewhere is skipped here but still forgotten by the clear, so a
  // repeated call finds nothing to do.
  for (const CreatedFile& file : created_files()) unlink_if_unchanged(file);
  created_files().clear();
}

void remove_created_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(created_mutex);
  std::vector<CreatedFile>& files = created_files();
  for (const CreatedFile& file : files)
    if (file.path == path) unlink_if_unchanged(file);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const CreatedFile& f) { return f.path == path; }),
              files.end());
}

namespace {

// The temporary files that a signal removes. The handler may run on any
// thread at any moment, so it takes no lock and allocates nothing: each
// slot is claimed, filled and published through its state.
enum SlotState : int { kFree, kBusy, kLive };
// The plain fields are written only by the thread that moved the state to kBusy. Storing kLive
// with release order, and loading it with acquire order, makes the complete path and identity
// visible to the handler. The path is a fixed array because the handler must not depend on the
// heap.
struct TemporarySlot {
  std::atomic<int> state{kFree};
  dev_t device = 0;
  ino_t inode = 0;
  char path[PATH_MAX] = {};
};
constexpr int kTemporarySlots = 64;
TemporarySlot temporary_slots[kTemporarySlots];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Indexed by signal number; holds what the handler puts back before it raises the signal again.
struct sigaction earlier_actions[NSIG];

void remove_temporaries_and_end(int signal_number) {
  const int saved_errno = errno;
  for (TemporarySlot& slot : temporary_slots) {
    // A busy slot may hold a half-copied path, so it is passed over.
    if (slot.state.load(std::memory_order_acquire) != kLive) continue;
    struct stat st {};
    if (::lstat(slot.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == slot.device &&
        st.st_ino == slot.inode)
      ::unlink(slot.path);
  }
  // The signal is blocked while this handler runs: raised again under the
  // disposition the process had before, it takes effect on return.
  ::sigaction(signal_number, &earlier_actions[signal_number], nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void install_signal_cleanup() {
  for (const int signal_number : kCleanedSignals) {
    struct sigaction earlier {};
    if (::sigaction(signal_number, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN)
      continue;
    // Stored before the handler goes in, because the signal may arrive as soon as it is installed.
    earlier_actions[signal_number] = earlier;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporaries_and_end;
    sigemptyset(&cleanup.sa_mask);
    // Blocking all three keeps a second one, such as SIGTERM after SIGINT, from interrupting the
    // cleanup on this thread.
    for (const int other : kCleanedSignals) sigaddset(&cleanup.sa_mask, other);
    cleanup.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &cleanup, nullptr);
  }
}

}  // namespace

void note_temporary_file(const std::string& path) {
  static std::once_flag installed;
  // Installing twice would record this handler as the earlier action, and the raised signal would
  // then come back to it instead of ending the process.
  std::call_once(installed, install_signal_cleanup);
  struct stat st {};
  // A path of exactly PATH_MAX characters is refused too, since the slot also needs room for the
  // terminator.
  if (path.size() >= PATH_MAX || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Drops an older slot of the same path, which would hold the identity of a previous file.
  forget_temporary_file(path);
  for (TemporarySlot& slot : temporary_slots) {
    int expected = kFree;
    // A slot taken by another file or thread fails the exchange and the search moves on. With all
    // 64 taken, the loop ends and the path is not noted.
    if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.device = st.st_dev;
    slot.inode = st.st_ino;
    slot.state.store(kLive, std::memory_order_release);
    return;
  }
}

void forget_temporary_file(const std::string& path) {
  for (TemporarySlot& slot : temporary_slots) {
    // Only a slot that names the path is claimed, so that a signal meanwhile
    // still finds every other file.
    if (slot.state.load(std::memory_order_acquire) != kLive || path != slot.path) continue;
    int expected = kLive;
    if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
    // Between the first comparison and the claim, another thread may have freed the slot and
    // filled it with a different path. The second look catches that, and the slot is put back
    // live.
    if (path == slot.path) {
      slot.path[0] = '\0';
      slot.state.store(kFree, std::memory_order_release);
    } else {
      slot.state.store(kLive, std::memory_order_release);
    }
  }
}

std::FILE* open_output_file(const std::string& path, const char* mode) {
  if (mode[0] != 'a') {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file != nullptr) note_created_file(path);
    return file;
  }
  // Appending: only a file that this call makes is noted.
  bool created = false;
  // O_EXCL makes the kernel decide in one step whether this call created the file; a separate
  // check beforehand could be outdated by the time of the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    // A link that names no file, or a file removed meanwhile: the file is
    // made through the name as fopen makes it, and not noted, since this
    // run cannot tell that it made it.
    if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  }
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // close and unlink may change errno, and the caller is to see why fdopen failed.
    const int error = errno;
    ::close(fd);
    if (created) ::unlink(path.c_str());
    errno = error;
    return nullptr;
  }
  if (created) note_created_file(path);
  return file;
}

bool ReplacementFile::open(const std::string& path) {
  // Must come before in_place_ is reset: discard reads the old value to decide whether the
  // previous file is a temporary one to remove.
  discard();
  target_ = written_file_name(path);
  in_place_ = false;
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    in_place_ = true;
    written_ = path;
    stream_ = std::fopen(path.c_str(), "wb");
    return stream_ != nullptr;
  }
  // Renaming over a file needs write permission on its directory only, so without this test a
  // read-only file would be replaced.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return false;
  // Staying in the target's directory keeps both names on one file system, which rename requires.
  // For "/d/ref" and process 4711 the names tried are "/d/ref.4711.tmp", then "/d/ref.4711-1.tmp".
  const std::string stem = target_ + "." + std::to_string(::getpid());
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // A name left by an earlier process of the same id is never reused.
    written_ = stem;
    if (attempt > 0) written_.append("-").append(std::to_string(attempt));
    written_ += ".tmp";
    fd = ::open(written_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another attempt. Clearing written_ keeps a later discard
    // away from a file this object did not make.
    if (fd < 0 && (errno != EEXIST || attempt >= 1000)) {
      written_.clear();
      return false;
    }
  }
  note_created_file(written_);
  note_temporary_file(written_);
  // The umask may have narrowed the mode given to open, so an existing file's permission bits are
  // set explicitly. If fchmod fails, stream_ stays null and the cleanup below handles both
  // failures.
  if (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    discard();
    errno = error;
    return false;
  }
  return true;
}

bool ReplacementFile::commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  std::FILE* stream = stream_;
  // fclose ends the stream even when it fails, so the member is cleared first and a discard after
  // an error cannot close it twice.
  stream_ = nullptr;
  int error = 0;
  errno = 0;
  // ferror reports an earlier failed write but sets no errno; with errno cleared beforehand, EIO
  // stands in when no reason is known.
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) error = errno != 0 ? errno : EIO;
  // The data is synced before the rename, so the final name does not come to stand for contents
  // that have not reached the disk.
  if (error == 0 && !in_place_ && ::fsync(::fileno(stream)) != 0) error = errno;
  // Runs after an earlier error as well, to release the stream, but the first error is the one
  // kept.
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  if (error == 0 && !in_place_ && ::rename(written_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    discard();
    errno = error;
    return false;
  }
  if (!in_place_) {
    forget_temporary_file(written_);
    forget_created_file(written_);
    // The new name reaches the disk with the directory.
    const int directory = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      ::fsync(directory);
      ::close(directory);
    }
  }
  written_.clear();
  return true;
}

// Leaves nothing open and no name behind, so repeated calls, and the destructor after a commit, do
// nothing. The result of fclose is ignored because the contents are being dropped.
void ReplacementFile::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  // A target written in place is not a temporary file and stays where it is.
  if (!in_place_ && !written_.empty()) {
    forget_temporary_file(written_);
    remove_created_file(written_);
  }
  written_.clear();
}

}  // namespace fileguard

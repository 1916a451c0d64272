// Xtolvin: installed set-user-id root in place of the X server. Decides from
// its configuration whether the real user may start the server, checks the
// server link and the socket directory, and replaces itself with the server,
// handing its argument vector on unchanged. Every refusal is one line on
// standard error and exit status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "x11/xtolvin_policy.hpp"

// The installed program uses the system's paths; the test copy is built with
// a directory of the build tree in front of them.
#ifndef XTOLVIN_ROOT
#define XTOLVIN_ROOT ""
#endif

namespace {

const char kConfigPath[] = XTOLVIN_ROOT "/etc/X11/Xtolvin.config";
const char kServerLink[] = XTOLVIN_ROOT "/etc/X11/X";
const char kSocketDir[] = XTOLVIN_ROOT "/tmp/.X11-unix";
const char kServerDir[] = XTOLVIN_ROOT "/etc/X11";
constexpr mode_t kSocketDirMode = 01777;

[[noreturn]] void refuse(const char* format, const char* text = nullptr,
                         const char* reason = nullptr) {
  std::fprintf(stderr, format, text, reason);
  std::exit(1);
}

// Gives up the set-user-id and set-group-id privileges for good, checking
// that every change took effect and that root cannot be regained.
bool drop_privileges() {
  const gid_t gid = getgid();
  const uid_t uid = getuid();
  if (setgid(gid) != 0 || setuid(uid) != 0) return false;
  if (getegid() != gid || geteuid() != uid) {
    errno = EPERM;
    return false;
  }
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
    errno = EPERM;
    return false;
  }
  return true;
}

void drop_privileges_or_die(const char* what) {
  if (!drop_privileges()) {
    std::perror(what);
    std::exit(1);
  }
}

bool authorised(xtolvin::Policy policy) {
  if (policy == xtolvin::ANYBODY || getuid() == 0) return true;
  if (policy != xtolvin::CONSOLE) return false;
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    std::fprintf(stderr, "X: cannot stat stdin\n");
    return false;
  }
  return xtolvin::is_virtual_console(st);
}

void prepare_socket_dir() {
  const mode_t old_mask = umask(0);
  // A directory made here belongs to root:root, also when the calling user's
  // group is the effective group of this set-user-id program.
  if (mkdir(kSocketDir, kSocketDirMode) == 0) {
    chmod(kSocketDir, kSocketDirMode);
    if (chown(kSocketDir, 0, 0) != 0) {
      umask(old_mask);
      refuse("X: cannot set the owner of %s (%s), aborting.\n", kSocketDir, std::strerror(errno));
    }
  }
  umask(old_mask);
  struct stat st;
  if (lstat(kSocketDir, &st) != 0)
    refuse("X: cannot stat %s (%s), aborting.\n", kSocketDir, std::strerror(errno));
  if (st.st_uid != 0 || st.st_gid != 0) {
    refuse("X: %s has suspicious ownership (not root:root), aborting.\n", kSocketDir);
  }
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) != kSocketDirMode) {
    std::fprintf(stderr, "X: %s has suspicious mode (not %o) or is not a directory, aborting.\n",
                 kSocketDir, static_cast<unsigned>(kSocketDirMode));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::FILE* config = std::fopen(kConfigPath, "r");
  const xtolvin::Policy policy = xtolvin::read_policy(config);
  if (config != nullptr) std::fclose(config);

  struct stat link_stat;
  if (lstat(kServerLink, &link_stat) != 0) {
    refuse("X: cannot stat %s (%s), aborting.\n", kServerLink, std::strerror(errno));
  }
  char target[1024];
  const ssize_t length = readlink(kServerLink, target, sizeof target);
  if (length < 0)
    refuse("X: cannot read %s symbolic link (%s), aborting.\n", kServerLink, std::strerror(errno));
  if (static_cast<std::size_t>(length) >= sizeof target) {
    refuse("X: %s symbolic link target is too long, aborting.\n", kServerLink);
  }
  target[length] = '\0';
  for (const char* launcher : {"/usr/bin/X11/X", "/usr/X11R6/bin/X", "/usr/bin/X"}) {
    if (std::strcmp(target, launcher) == 0)
      refuse("X: %s points back to Xtolvin executable, aborting.\n", kServerLink);
  }
  if (access(kServerLink, X_OK) != 0) refuse("%s is not executable\n", kServerLink);

  if (!authorised(policy)) {
    if (xtolvin::is_informational_call(argc, argv)) {
      drop_privileges_or_die("X unable to drop setuid privileges");
      execv(target, argv);
      refuse("X: unprivileged exec of %s failed, aborting.\n", target);
    }
    refuse("X: user not authorized to run the X server, aborting.\n");
  }

  prepare_socket_dir();

  bool dropped = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strlen(argv[i]) > 256) {
      drop_privileges_or_die("X unable to drop setuid privileges for suspiciously long argument");
      dropped = true;
      break;
    }
  }
  // Run the server as root unless the privileges were given up above.
  if (!dropped && seteuid(0) != 0) {
    refuse("X: cannot set the effective user id to root (%s), aborting.\n", std::strerror(errno));
  }
  if (chdir(kServerDir) != 0)
    refuse("X: cannot chdir() to %s (%s), aborting.\n", kServerDir, std::strerror(errno));
  execv(target, argv);
  refuse("X: exec of %s failed\n", target);
}

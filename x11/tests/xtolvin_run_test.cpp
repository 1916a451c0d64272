// Runs the test copy of the launcher (its fixed paths under the build tree)
// installed set-user-id root, as root and as the unprivileged user "nobody",
// against a stand-in server that prints its user and group ids. All cases
// share the one test root, so they run in one test, one after the other.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The fixture deletes this directory with everything in it, so it must not hold anything else. The
// paths below have to agree with those built into the test copy of the launcher.
const std::string kRoot = XTOLVIN_TEST_ROOT;
const std::string kLauncher = kRoot + "/Xtolvin";
const std::string kConfig = kRoot + "/etc/X11/Xtolvin.config";
const std::string kLink = kRoot + "/etc/X11/X";
const std::string kSocketDir = kRoot + "/tmp/.X11-unix";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A status of -1 means that no pipe could be made and nothing ran. Otherwise it is the exit code,
// or 128 plus the signal number.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Takes ownership of `fd` and closes it. The loop ends once every copy of the pipe's write end is
// closed, so the caller must close its own copy first.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the launcher as `uid` with standard input from /dev/null.
Outcome run_launcher(uid_t uid, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // This is a character device but not a virtual console, which the row with
    // `allowed_users=console` needs in order to be refused.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // The user id goes last: once setuid has given up root, the process may no longer change its
    // groups. The set-user-id bit then makes the launcher start with real id 65534 and effective
    // id 0.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(uid) != 0))
      _exit(99);
    // The pointers borrow the strings in `args`, which stay alive until execv replaces the
    // process.
    std::vector<char*> argv{const_cast<char*>("X")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The launcher's sanitizer runtime cannot check leaks in a set-user-id process.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // execv returns only on failure. Exit code 98 tells that apart from 99, a failed change of
    // ids.
    execv(kLauncher.c_str(), argv.data());
    _exit(98);
  }
  // If the parent kept these write ends open, drain would wait for an end-of-file that never
  // comes.
  close(out[1]);
  close(err[1]);
  Outcome o;
  // Output is read before waitpid, since a child blocked on a full pipe would never exit.
  o.out = drain(out[0]);
  o.err = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A launcher killed by SIGABRT, signal 6, gives 134, which cannot pass for the exit code 1 of a
  // refusal.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Probes in a child process, because the test itself could not get root back after setuid. access
// also fails when a parent directory cannot be searched, so this covers the whole path to both
// programs.
bool nobody_can_run_programs_here() {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(1);
    _exit(access(kLauncher.c_str(), X_OK) == 0 && access(XTOLVIN_STANDIN_SERVER, X_OK) == 0 ? 0
                                                                                            : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the launcher starts.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// The layout every case starts from: the server link to the stand-in, no
// configuration file, no socket directory.
void reset_root() {
  // Only these two trees are rebuilt; the installed launcher keeps the owner and mode that SetUp
  // gave it.
  fs::remove_all(kRoot + "/etc");
  fs::remove_all(kRoot + "/tmp");
  fs::create_directories(kRoot + "/etc/X11");
  fs::create_directories(kRoot + "/tmp");
  fs::create_symlink(XTOLVIN_STANDIN_SERVER, kLink);
}

std::string server_line(unsigned uid, unsigned euid, unsigned gid, unsigned egid,
                        const std::string& cwd, const std::string& args) {
  return "uid=" + std::to_string(uid) + " euid=" + std::to_string(euid) +
         " gid=" + std::to_string(gid) + " egid=" + std::to_string(egid) + " cwd=" + cwd +
         " args=" + args + "\n";
}

// Installs a fresh launcher for the test and removes the whole root afterwards. A skip in SetUp
// keeps the test body from running, but TearDown still runs.
class XtolvinRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "the launcher's tests install it set-user-id root: run them as root";
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    // The umask may have cut the mode of the new directory, and nobody needs to search it.
    ASSERT_EQ(chmod(kRoot.c_str(), 0755), 0);
    fs::copy_file(XTOLVIN_TEST_PROGRAM, kLauncher);
    ASSERT_EQ(chown(kLauncher.c_str(), 0, 0), 0);
    // Set after chown, because Linux clears the set-user-id bit of an executable when its owner is
    // changed.
    ASSERT_EQ(chmod(kLauncher.c_str(), 04755), 0);
    if (!nobody_can_run_programs_here())
      GTEST_SKIP() << "the build tree is not reachable by user nobody";
  }
  void TearDown() override { fs::remove_all(kRoot); }
};

// The expected line tells how the server was started: uid 65534 with euid 0 means with root's
// rights, both 65534 means without them. The working directory differs too: a lone `-version`
// stays in the caller's, while the other started rows run in etc/X11.
void check_who_may_start_the_server() {
  const std::string server_cwd = kRoot + "/etc/X11";
  const std::string here = fs::current_path().string();
  const std::string refused = "X: user not authorized to run the X server, aborting.\n";
  const std::string long_arg(300, 'a');
  // One case a row, as laid out by hand: the formatter would spread each
  // row that is wider than the column limit over a line per field.
  // clang-format off
  struct Case {
    const char* what;
    const char* config;  // null: no configuration file
    uid_t uid;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"root, no configuration", nullptr, 0, {":1"}, 0, server_line(0, 0, 0, 0, server_cwd, "[:1]"), ""},
      {"user, no configuration", nullptr, kNobody, {":1"}, 1, "", refused},
      {"user, lone -version runs unprivileged", nullptr, kNobody, {"-version"}, 0,
       server_line(kNobody, kNobody, kNogroup, kNogroup, here, "[-version]"), ""},
      {"user, -version with a second argument", nullptr, kNobody, {"-version", ":1"}, 1, "", refused},
      {"console then anybody", "allowed_users=console\nallowed_users = anybody\n", kNobody, {":1"}, 0,
       server_line(kNobody, 0, kNogroup, kNogroup, server_cwd, "[:1]"), ""},
      {"console, standard input not a console", "allowed_users=console\n", kNobody, {":1"}, 1, "", refused},
      {"ANYBODYELSE counts as anybody", "allowed_users=ANYBODYELSE\n", kNobody, {":2"}, 0,
       server_line(kNobody, 0, kNogroup, kNogroup, server_cwd, "[:2]"), ""},
      {"NOBODY counts as root only", "allowed_users=NOBODY\n", kNobody, {":1"}, 1, "", refused},
      {"malformed configuration", "== garbage ==\n\x01\x02\nallowed_users\n", kNobody, {":1"}, 1, "", refused},
      {"malformed configuration, root", "== garbage ==\n", 0, {":1"}, 0,
       server_line(0, 0, 0, 0, server_cwd, "[:1]"), ""},
      {"long argument runs without privileges", "allowed_users=anybody\n", kNobody, {long_arg}, 0,
       server_line(kNobody, kNobody, kNogroup, kNogroup, server_cwd, "[" + long_arg + "]"), ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the socket directory of the row before, so one found below was made by this run.
    reset_root();
    if (c.config != nullptr) write_file(kConfig, c.config);
    Outcome o = run_launcher(c.uid, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // Looks at the expected text, not the actual one. The `-version` and long-argument rows expect
    // euid=65534 and are left out.
    if (c.status == 0 && c.out.find("euid=0 ") != std::string::npos) {
      struct stat st;
      // lstat does not follow links, so a symbolic link to a good directory would fail the check.
      ASSERT_EQ(lstat(kSocketDir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask drops the file type. The sticky bit and all nine permission bits must be there,
      // so a mode narrowed by the umask, such as 01755, fails.
      EXPECT_EQ(st.st_mode & 07777, 01777u);
      EXPECT_EQ(st.st_uid, 0u);  // made by the launcher for an unprivileged user too
      EXPECT_EQ(st.st_gid, 0u);
    }
  }

  // A configuration that cannot be read (a directory) leaves root only.
  reset_root();
  // With stdio a directory can be opened for reading and only the first read fails, unlike a
  // missing file, where the open itself fails.
  fs::create_directories(kConfig);
  EXPECT_EQ(run_launcher(kNobody, {":1"}).err, refused);
  EXPECT_EQ(run_launcher(0, {":1"}).status, 0);
}

// Each setup spoils one thing in the fresh layout. The launcher runs as root, so a refusal cannot
// come from the user policy.
void check_installation() {
  struct Case {
    const char* what;
    void (*setup)();
    std::string err;
  } cases[] = {
      {"no server link", [] { fs::remove(kLink); },
       "X: cannot stat " + kLink + " (No such file or directory), aborting.\n"},
      {"server link is not a link",
       [] {
         fs::remove(kLink);
         // The path exists, but readlink on a regular file fails with EINVAL, hence "Invalid
         // argument" in the message.
         write_file(kLink, "#!/bin/sh\n");
       },
       "X: cannot read " + kLink + " symbolic link (Invalid argument), aborting.\n"},
      {"link back to the launcher",
       [] {
         fs::remove(kLink);
         fs::create_symlink("/usr/bin/X", kLink);
       },
       "X: " + kLink + " points back to Xtolvin executable, aborting.\n"},
      {"server not executable",
       [] {
         fs::remove(kLink);
         write_file(kRoot + "/etc/X11/server", "");
         // Root may read and write whatever the mode says, but Linux lets it execute a file only
         // if some execute bit is set, so 0644 stops root too.
         chmod((kRoot + "/etc/X11/server").c_str(), 0644);
         fs::create_symlink(kRoot + "/etc/X11/server", kLink);
       },
       kLink + " is not executable\n"},
      {"socket directory of another user",
       [] {
         mkdir(kSocketDir.c_str(), 01777);
         // mkdir applies the umask, and 022 would turn 01777 into 01755. The exact mode leaves the
         // owner as the only thing wrong.
         chmod(kSocketDir.c_str(), 01777);
         // Without the change of owner the directory would be a valid one and the row would test
         // nothing.
         if (chown(kSocketDir.c_str(), kNobody, 0) != 0) std::abort();
       },
       "X: " + kSocketDir + " has suspicious ownership (not root:root), aborting.\n"},
      {"socket directory with mode 0777",
       [] {
         mkdir(kSocketDir.c_str(), 0777);
         // Only the sticky bit is absent, compared with the accepted 01777.
         chmod(kSocketDir.c_str(), 0777);
       },
       "X: " + kSocketDir + " has suspicious mode (not 1777) or is not a directory, aborting.\n"},
      {"socket directory is a file",
       [] {
         write_file(kSocketDir, "");
         // The mode bits are the right ones, so only the file type can cause the refusal.
         chmod(kSocketDir.c_str(), 01777);
       },
       "X: " + kSocketDir + " has suspicious mode (not 1777) or is not a directory, aborting.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_root();
    c.setup();
    Outcome o = run_launcher(0, {":1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

// A failed ASSERT in a helper returns from that helper alone, so the installation checks still run
// after one in the first.
TEST_F(XtolvinRun, WhoMayStartTheServerAndInstallationChecks) {
  check_who_may_start_the_server();
  check_installation();
}

}  // namespace

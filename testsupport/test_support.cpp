#include "testsupport/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace toolkit_test {

namespace fs = std::filesystem;

namespace {

// The scratch directories alive in this process and the process that made
// each. A process that ends by exit() inside a test (a death test's child,
// which shares the parent's memory) never runs the destructors of the
// objects on its stack: at exit it removes the directories it made itself,
// never its parent's.
struct Made {
  const ScratchDir* owner;
  std::string dir;
  pid_t maker;
};
std::mutex made_mutex;
std::vector<Made>& made() {
  static auto* list = new std::vector<Made>;  // still there when exit handlers run
  return *list;
}

void remove_made_by_this_process() {
  const std::lock_guard<std::mutex> lock(made_mutex);
  std::error_code ignored;
  for (const Made& m : made())
    if (m.maker == getpid()) fs::remove_all(m.dir, ignored);
}

void forget(const ScratchDir* owner) {
  const std::lock_guard<std::mutex> lock(made_mutex);
  std::erase_if(made(), [owner](const Made& m) { return m.owner == owner; });
}

}  // namespace

ScratchDir::ScratchDir(const std::string& label) {
  const fs::path area = TOOLKIT_TEST_TEMP_DIR;
  fs::create_directories(area);
  std::string pattern = (area / (label + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a directory like " + pattern + ": " +
                             std::strerror(errno));
  dir_ = pattern;
  static const int registered = std::atexit(remove_made_by_this_process);
  (void)registered;
  const std::lock_guard<std::mutex> lock(made_mutex);
  made().push_back({this, dir_, getpid()});
}

ScratchDir::~ScratchDir() {
  forget(this);
  if (kept_) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void ScratchDir::keep() {
  kept_ = true;
  forget(this);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  const std::string file = path(name);
  write_file(file, content);
  return file;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() { close_both(); }
  void close_end(int which) {
    if (ends[which] >= 0) close(ends[which]);
    ends[which] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

// In the forked child: only calls that are safe there, everything else was
// prepared before the fork.
[[noreturn]] void run_child(char* const* argv, const std::string& dir, int out, int err) {
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const std::string& dir) {
  if (args.empty()) throw std::invalid_argument("run_program: no program");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Pipe output, error;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) run_child(argv.data(), dir, output.ends[1], error.ends[1]);
  output.close_end(1);
  error.close_end(1);

  // Both streams are read as they come, so that neither fills its pipe
  // while the other is waited on.
  RunResult result{-1, "", ""};
  while (output.ends[0] >= 0 || error.ends[0] >= 0) {
    pollfd fds[2] = {{output.ends[0], POLLIN, 0}, {error.ends[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0)
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        (k == 0 ? output : error).close_end(0);
    }
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

RunResult run_shell(const std::string& command, const std::string& dir) {
  return run_program({"/bin/sh", "-c", command}, dir);
}

namespace {

// ASAN_OPTIONS as given, with the leak check turned off.
std::string options_without_leak_check() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given != nullptr && *given != '\0' ? std::string(given) + ":" : "";
  return options + "detect_leaks=0";
}

}  // namespace

LeakCheckOff::LeakCheckOff() {
  const char* given = std::getenv("ASAN_OPTIONS");
  had_ = given != nullptr;
  if (had_) saved_ = given;
  ::setenv("ASAN_OPTIONS", options_without_leak_check().c_str(), 1);
}

LeakCheckOff::~LeakCheckOff() {
  if (had_)
    ::setenv("ASAN_OPTIONS", saved_.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
}

namespace {

// The strace command line that traces only the read() calls on `file`:
// -P keeps the calls that touch that path, whatever descriptor they use.
// The traced program runs without the leak check (see LeakCheckOff).
std::vector<std::string> traced(const std::vector<std::string>& args, const std::string& file,
                                const std::string& log, const std::vector<std::string>& extra) {
  std::vector<std::string> line = {"env", "ASAN_OPTIONS=" + options_without_leak_check()};
  line.insert(line.end(), {"strace", "-f", "-qq", "-o", log, "-P", file, "-e", "trace=read"});
  line.insert(line.end(), extra.begin(), extra.end());
  line.push_back("--");
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

// A fresh file name for strace's log, in the build's temporary area.
std::string trace_log_name() {
  const fs::path area = TOOLKIT_TEST_TEMP_DIR;
  fs::create_directories(area);
  std::string pattern = (area / "strace_XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot make a file like " + pattern);
  close(fd);
  return pattern;
}

}  // namespace

bool read_errors_injectable() {
  static const bool injectable = [] {
    const RunResult probe = run_program(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-P", "/dev/zero", "-e", "trace=read", "-e",
         "inject=read:error=EIO:when=1", "--", "head", "-c", "1", "/dev/zero"});
    // head fails on the injected error when strace works; it never gets to
    // run when strace cannot trace it.
    return probe.status == 1 && probe.err.find("Input/output error") != std::string::npos;
  }();
  return injectable;
}

int reads_of_file(const std::vector<std::string>& args, const std::string& file,
                  const std::string& dir) {
  const std::string log = trace_log_name();
  run_program(traced(args, file, log, {}), dir);
  std::istringstream lines(read_file(log));
  fs::remove(log);
  int count = 0;
  // A call that another thread interrupted is written in two pieces; its
  // second piece ("<... read resumed>") is not counted again.
  for (std::string line; std::getline(lines, line);)
    if (line.find("read(") != std::string::npos && line.find("resumed>") == std::string::npos)
      ++count;
  return count;
}

RunResult run_with_read_error(const std::vector<std::string>& args, const std::string& file, int n,
                              const std::string& dir, const std::string& error) {
  const std::string inject = "inject=read:error=" + error + ":when=" + std::to_string(n);
  return run_program(traced(args, file, "/dev/null", {"-e", inject}), dir);
}

}  // namespace toolkit_test

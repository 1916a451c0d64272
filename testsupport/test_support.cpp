#include "testsupport/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    throw std::runtime_error("cannot make a directory like " + pattern + ": " + std::strerror(errno));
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

// The test's environment with the options' variables set over it.
std::vector<std::string> environment_with(const RunOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : options.env) replaced |= text.rfind(name + "=", 0) == 0;
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [name, value] : options.env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child: only calls that are safe there, everything else was
// prepared before the fork.
[[noreturn]] void run_child(char* const* argv, char* const* envp, const std::string& dir, int in, int out,
                            int err, sighandler_t sigpipe) {
  signal(SIGPIPE, sigpipe);
  if (in < 0) in = open("/dev/null", O_RDONLY);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  execvpe(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
  if (args.empty()) throw std::invalid_argument("run_program: no program");
  const std::vector<std::string> environment = environment_with(options);
  const std::vector<char*> argv = pointers_to(args), envp = pointers_to(environment);
  Pipe input, output, error;
  // A program that stops reading its input early must not end the test; the
  // program itself gets the test's own handling back.
  const sighandler_t sigpipe = signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0)
    run_child(argv.data(), envp.data(), options.dir, options.input ? input.ends[0] : -1, output.ends[1],
              error.ends[1], sigpipe);
  input.close_end(0);
  output.close_end(1);
  error.close_end(1);
  if (!options.input) input.close_end(1);
  else fcntl(input.ends[1], F_SETFL, O_NONBLOCK);  // never wait on a full pipe while output waits

  RunResult result{-1, "", ""};
  const std::string& to_send = options.input ? *options.input : std::string();
  std::size_t sent = 0;
  if (options.input && to_send.empty()) input.close_end(1);
  while (output.ends[0] >= 0 || error.ends[0] >= 0 || input.ends[1] >= 0) {
    pollfd fds[3] = {{output.ends[0], POLLIN, 0}, {error.ends[0], POLLIN, 0}, {input.ends[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) (k == 0 ? output : error).close_end(0);
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(fds[2].fd, to_send.data() + sent, to_send.size() - sent);
      if (put > 0) sent += static_cast<std::size_t>(put);
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || sent == to_send.size()) input.close_end(1);
    }
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  signal(SIGPIPE, sigpipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

RunResult run_shell(const std::string& command, const RunOptions& options) {
  return run_program({"/bin/sh", "-c", command}, options);
}

}  // namespace toolkit_test

// What the test programs share: a scratch directory for a test's files,
// whole-file reading and writing, and running a built program with its
// output, error output and exit status captured.
#pragma once

#include <string>
#include <vector>

namespace toolkit_test {

// A fresh directory under the build's temporary area, removed with
// everything in it when the object goes (or when the process that made it
// calls exit(), as a death test's child does), unless keep() was called (to
// look at a failed test's files afterwards).
class ScratchDir {
 public:
  // `label` starts the directory's name, so that a kept one can be told
  // apart from the others.
  explicit ScratchDir(const std::string& label = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& dir() const { return dir_; }
  // The path of `name` inside the directory.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes `content` to `name` inside the directory; returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  void keep();

 private:
  std::string dir_;
  bool kept_ = false;
};

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file with `content`; throws std::runtime_error when that fails.
void write_file(const std::string& path, const std::string& content);

struct RunResult {
  int status;  // the exit status; -1 when a signal ended the program
  std::string out;
  std::string err;
};

// Runs args[0] (looked up in PATH when it has no slash) with the rest as its
// arguments, in `dir` (empty: the test's own working directory), standard
// input from /dev/null, and waits for it.
RunResult run_program(const std::vector<std::string>& args, const std::string& dir = "");
// Runs a command line through /bin/sh (redirections, pipes, variables).
RunResult run_shell(const std::string& command, const std::string& dir = "");

// While an object lives, the programs that this process starts run with the
// sanitizers' leak check off. The leak check stops the program's threads
// with ptrace, which cannot work in a program that strace traces: every
// traced run of a sanitizer build would end with its error. The runs of
// reads_of_file and run_with_read_error need no object: they turn it off
// themselves.
class LeakCheckOff {
 public:
  LeakCheckOff();
  ~LeakCheckOff();
  LeakCheckOff(const LeakCheckOff&) = delete;
  LeakCheckOff& operator=(const LeakCheckOff&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// Read errors as a failing disk gives them part-way through a file, made
// with strace's fault injection.
//
// True when strace can trace a program here (a container may refuse
// ptrace); tests that inject faults skip themselves otherwise.
bool read_errors_injectable();
// The number of read() calls that a run of `args` in `dir` makes on `file`
// (absolute, or relative to `dir`), on any of its threads.
int reads_of_file(const std::vector<std::string>& args, const std::string& file,
                  const std::string& dir = "");
// Runs `args` in `dir` as run_program does, with the `n`-th read() call
// on `file` failing with the errno named by `error`. strace counts the calls
// of each thread apart (from 1): the n-th call of every thread that makes
// that many fails. The program's own output and exit status are returned; a
// run that a signal ended has status -1.
RunResult run_with_read_error(const std::vector<std::string>& args, const std::string& file, int n,
                              const std::string& dir = "", const std::string& error = "EIO");

}  // namespace toolkit_test

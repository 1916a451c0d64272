// The interactive menu driven through a pseudo-terminal, as a user at a
// console would: prompts, the rules that tie settings together, the
// preference file saved after every action, and a run begun from the menu.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"

using tulktest::readLines;
using tulktest::Scratch;

namespace {

// Runs tulk on a pseudo-terminal and owns both the child process and the terminal's descriptor. A
// test alternates expect() and send(), so that each answer is written only once its prompt has
// appeared, and calls status() last, as that waits for the program to end.
class Console {
 public:
  Console(const std::string& dir, const std::vector<std::string>& args) {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    // The child has the terminal as its standard input, output and error. If chdir or execv fails
    // it must leave through _exit, or a second copy of the test program would carry on from here;
    // status() then gives 127.
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::string program = tulktest::tulkProgram();
      std::vector<char*> argv{program.data()};
      // execv wants writable strings, so the arguments are copied. The pointers in argv stay valid
      // because copy is not changed after they are taken.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Console() {
    // A failed ASSERT leaves the test while the child still waits at a prompt, so it is killed and
    // reaped here. After status() the process is gone and its number may belong to another.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Waits until the text appears after what was matched before.
  bool expect(const std::string& text, int seconds = 60) {
    // Only polls that time out are counted, each 100 ms long, so 60 seconds means 600 quiet polls.
    // A program that keeps writing does not use up the limit.
    for (int waited = 0; waited < seconds * 10;) {
      size_t at = seen_.find(text, cursor_);
      if (at != std::string::npos) {
        // Moving past the match makes a second expect() of the same prompt wait for a new one.
        cursor_ = at + text.size();
        return true;
      }
      struct pollfd p = {fd_, POLLIN, 0};
      int rc = poll(&p, 1, 100);
      if (rc == 0) {
        ++waited;
        continue;
      }
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return seen_.find(text, cursor_) != std::string::npos;
      // Output is gathered before it is searched, so a text split over two reads is still found.
      seen_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    // ASSERT_EQ returns from send() only; the test itself goes on to its next expect().
    ASSERT_EQ(write(fd_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  int status() {
    char buf[4096];
    // Reading to the end keeps the child from blocking on a full terminal buffer. This output is
    // dropped and does not reach the transcript.
    while (read(fd_, buf, sizeof buf) > 0) {
    }
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    // A program ended by a signal has no exit code and gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::string& transcript() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string seen_;
  size_t cursor_ = 0;
};

const char kMenuPrompt[] = "Enter option letter to change or 'e' to exit:";
// Both prompts end in the same words, so a test can wait for that ending when either may come.
const char kBeginPrompt[] = "Enter 'b' to begin or option letter to change or 'e' to exit:";

}  // namespace

TEST(Menu, SettingsChangedThroughThePromptsAreSavedAndReloaded) {
  Scratch s;
  s.write("ref.fa", ">chr\nACGTACGTACGTTTGACCAGT\n");
  {
    Console c(s.dir(), {});
    ASSERT_TRUE(c.expect("[---------- Current options ----------]")) << c.transcript();
    ASSERT_TRUE(c.expect(" [r] Reference file(s)        (REQUIRED)"));
    ASSERT_TRUE(c.expect(kMenuPrompt));
    c.send("s");
    ASSERT_TRUE(c.expect("Mismatch sensitivity [3]:"));
    c.send("200");  // out of range: asked again
    ASSERT_TRUE(c.expect("Mismatch sensitivity [3]:"));
    c.send("6");
    // Raising the sensitivity to 6 takes the tolerance up with it.
    ASSERT_TRUE(c.expect("     [t] Tolerance            6"));
    ASSERT_TRUE(c.expect("Options saved."));
    c.send("t");
    ASSERT_TRUE(c.expect("Tolerance [6]:"));
    c.send("2");
    // The rule works the other way too: lowering the tolerance to 2 brings the sensitivity down
    // from 6.
    ASSERT_TRUE(c.expect(" [s] Mismatch sensitivity     2"));
    c.send("u");
    ASSERT_TRUE(c.expect("Compute census scores? (y/n) [n]:"));
    c.send("y");
    ASSERT_TRUE(c.expect(" [u] Compute census           yes"));
    c.send("n");  // one node: ignored
    ASSERT_TRUE(c.expect(kMenuPrompt));
    c.send("T");
    ASSERT_TRUE(c.expect("Threads [1]:"));
    c.send("1025");  // more than a run may have: asked again
    ASSERT_TRUE(c.expect("Threads [1]:"));
    c.send("1024");
    ASSERT_TRUE(c.expect(" [T] Threads                  1024"));
    c.send("N");
    ASSERT_TRUE(c.expect("Total nodes [1]:"));
    c.send("3");
    ASSERT_TRUE(c.expect("     [n] This node            1"));
    // A whole word is accepted as an answer, and this one selects option r.
    c.send("reference");
    ASSERT_TRUE(c.expect("Reference file or directory [(none)]:"));
    c.send("missing.fa");  // must exist: asked again
    ASSERT_TRUE(c.expect("Reference file or directory [(none)]:"));
    c.send("ref.fa");
    ASSERT_TRUE(c.expect(" [r] Reference file(s)        ref.fa"));
    ASSERT_TRUE(c.expect(kMenuPrompt));
    c.send("e");
    EXPECT_EQ(c.status(), 0);
  }
  // Read only after status(), when the program has ended and the file is complete.
  auto pref = readLines(s.path("tulk.pref"));
  ASSERT_EQ(pref.size(), 24u);
  EXPECT_EQ(pref[1], "reference             :ref.fa");
  EXPECT_EQ(pref[10], "mismatch sensitivity  :2");
  EXPECT_EQ(pref[11], "mismatch tolerance    :2");
  EXPECT_EQ(pref[16], "threads               :1024");
  EXPECT_EQ(pref[17], "total nodes           :3");
  EXPECT_EQ(pref[23], "compute census        :false");  // cleared with several nodes

  // The next session starts from the saved file; census mode shows fewer lines.
  Console c(s.dir(), {"-U"});
  ASSERT_TRUE(c.expect("[---------- Current options (census mode) --------]"));
  ASSERT_TRUE(c.expect(" [r] Reference file(s)        ref.fa"));
  ASSERT_TRUE(c.expect(kMenuPrompt));
  // This holds only because the prompt below the menu has been seen, so all the setting lines are
  // in the transcript.
  EXPECT_EQ(c.transcript().find("[s] Mismatch sensitivity"), std::string::npos);
  c.send("T");  // ignored in census mode
  ASSERT_TRUE(c.expect(kMenuPrompt));
  c.send("e");
  EXPECT_EQ(c.status(), 0);
}

TEST(Menu, RunBegunFromTheMenuAsksBeforeOverwritingADirectory) {
  Scratch s;
  const std::string gen = tulktest::generator();
  const std::string d = s.dir();
  ASSERT_EQ(
      std::system((gen + " reference --length 3000 --seed 51 --out " + d + "/ref.fa").c_str()), 0);
  ASSERT_EQ(std::system((gen + " reads --reference " + d +
                         "/ref.fa --count 30 --length 30 --seed 52 --format csfasta --out " + d +
                         "/r.csfasta --qual " + d + "/r.qual")
                            .c_str()),
            0);
  // The order matters: the first session creates out, so only the later two are asked about
  // overwriting it.
  for (const char* answer : {"", "n", "y"}) {
    Console c(d, {"-r", "ref.fa", "-c", "r.csfasta", "-q", "r.qual", "-R", "64"});
    ASSERT_TRUE(c.expect("option letter to change or 'e' to exit:"));
    c.send("d");
    // The directory chosen in the first session was saved and is offered as the current value in
    // the next.
    ASSERT_TRUE(c.expect(*answer ? "Output directory [out]:" : "Output directory [(none)]:"));
    c.send("out");
    ASSERT_TRUE(c.expect(kBeginPrompt));
    c.send("b");
    if (*answer) {
      ASSERT_TRUE(c.expect("Overwrite output files in this directory (y/n)?"));
      c.send("maybe");
      ASSERT_TRUE(c.expect("Overwrite output files in this directory (y/n)?"));
      c.send(answer);
    }
    // Declining ends the program normally, without a run.
    if (std::string(answer) == "n") {
      EXPECT_EQ(c.status(), 0);
      continue;
    }
    ASSERT_TRUE(c.expect("Completed with 0 warnings.")) << c.transcript();
    EXPECT_EQ(c.status(), 0);
    // One of the 30 reads may go unaligned.
    EXPECT_EQ(readLines(d + "/out/alignments.txt").size() >= 29u, true);
  }
}

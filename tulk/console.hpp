// Console output: fatal errors, numbered warnings (echoed and logged),
// section headers, durations and the one progress bar.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace tulk {

[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the run (through die) on an input that could not be read: a failed
// read, or a folder where a file is expected; error is the errno value.
[[noreturn]] void readFailed(const std::string& path, int error);
// Ends the run when no console line could be read: "No more input on the
// console." at the end of the input, the reason when the read failed.
[[noreturn]] void consoleEnded();

// The text of a printf format expanded with its arguments.
std::string formatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// The prefix, then the text with every inner line end followed by as many
// blanks as the prefix is long.
std::string indent(const std::string& text, const std::string& prefix);
std::string formatTime(float seconds);
void printTime(float seconds);
void printHeader(const char* title);

// Warnings issued so far, and closing the log at the end of a run.
unsigned warningCount();
void closeWarningLog();
// Forgets the warnings of a run (tests run several in one process).
void resetWarnings();

class ProgressBar {
 public:
  void setSilent(bool s) { silent = s; }
  bool isSilent() const { return silent; }
  void initialize(const char* label, int totalWidth = 50);
  void setProgress(double fraction);
  void destroy();
  static void printRepeat(char ch, int n);

 private:
  bool silent = false;
  int barWidth = 0;
  const char* label = "";
  int drawnColumns = 0;
  time_t startTime = 0;
};

extern ProgressBar gProgressBar;

}  // namespace tulk

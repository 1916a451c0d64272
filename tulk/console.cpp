/*
 * Handles what the program tells its user: fatal errors, numbered warnings, headers, durations and
 * a progress bar. Messages pass through formatText and indent; die then hands the text to
 * stopWorker, while warn sends it to the terminal and a log file. The warning count and the log
 * handle are shared by the whole file, and a progress bar must be initialized before it is
 * advanced and destroyed.
 */
#include "tulk/console.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tulk/parameters.hpp"
#include "tulk/workers.hpp"

namespace tulk {

ProgressBar gProgressBar;

namespace {

unsigned gWarnings = 0;
FILE* gWarningFile = nullptr;

}  // namespace

// Formats twice, first to measure and then to write. The measuring pass uses up its argument list,
// so it works on a copy. If measuring fails, the bare format is returned.
std::string formatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// Continuation lines are padded to the width of the prefix, so they line up under the first. A
// newline at the very end gets no padding.
std::string indent(const std::string& text, const std::string& prefix) {
  std::string out = prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size()) out.append(prefix.size(), ' ');
  }
  return out;
}

void die(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  // A worker stops here and the thread that runs the workers ends the run.
  std::string message = "\n";
  message += indent(text, "[-- Error --] ");
  message += "\n\n";
  stopWorker(message, 1);
}

void readFailed(const std::string& path, int error) {
  die("Failed to read \"%s\": %s.", path.c_str(), std::strerror(error));
}

void consoleEnded() {
  // The console stream reads through the C library's standard input.
  if (std::ferror(stdin)) readFailed("standard input", errno);
  die("No more input on the console.");
}

void warn(const char* format, ...) {
  const ParameterList& p = gParameters;
  // Without an output directory (the settings are not complete yet) there
  // is no log to write to.
  if (gWarnings == 0 && p.thisNode == 1 && gWarningFile == nullptr && p.outputDirectory[0]) {
    std::string path = std::string(p.outputDirectory) + "/warnings.log";
    // The log is created by the first warning, so a run without warnings leaves none. Opening it
    // this way empties an existing log.
    gWarningFile = std::fopen(path.c_str(), "w");
    if (!gWarningFile) die("Failed to open \"%s\" for writing.", path.c_str());
  }
  ++gWarnings;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "[-- Warning %u --] ", gWarnings);
  va_list args;
  va_start(args, format);
  std::string text = indent(formatText(format, args), prefix);
  va_end(args);
  // noMenu silences only the terminal; the log still gets the text. Flushing stdout first keeps
  // the warning behind the output printed before it.
  if (!p.noMenu) {
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s\n\n", text.c_str());
  }
  if (p.thisNode == 1 && gWarningFile) {
    std::fprintf(gWarningFile, "%s\n\n", text.c_str());
    // Flushed at once, so the warning is in the file even if the run stops soon after.
    std::fflush(gWarningFile);
  }
}

unsigned warningCount() { return gWarnings; }

void closeWarningLog() {
  if (gWarningFile) {
    if (std::fclose(gWarningFile) != 0) std::fprintf(stderr, "Failed to close the warnings log.\n");
    gWarningFile = nullptr;
  }
}

// With the count back at 0, the next warning may open a log again, in the output directory set by
// then.
void resetWarnings() {
  closeWarningLog();
  gWarnings = 0;
}

// The unit is chosen before rounding: 59.7 prints as "60 seconds", 90 as "1.5 minutes".
std::string formatTime(float seconds) {
  char buf[64];
  if (seconds < 60)
    std::snprintf(buf, sizeof buf, "%.0f seconds", seconds);
  else if (seconds < 3600)
    std::snprintf(buf, sizeof buf, "%.1f minutes", seconds / 60);
  else if (seconds < 86400)
    std::snprintf(buf, sizeof buf, "%.1f hours", seconds / 3600);
  else
    std::snprintf(buf, sizeof buf, "%.1f days", seconds / 86400);
  return buf;
}

void printTime(float seconds) { std::fputs(formatTime(seconds).c_str(), stdout); }

void printHeader(const char* title) {
  std::printf(" ___________________________________________________________\n");
  std::printf("/  %-57s\\\n", title);
  std::printf("\\___________________________________________________________/\n\n");
}

void ProgressBar::printRepeat(char ch, int n) {
  for (int i = 0; i < n; ++i) std::fputc(ch, stdout);
}

void ProgressBar::initialize(const char* text, int totalWidth) {
  if (silent) return;
  // Only the pointer is kept, so the text must stay valid until destroy.
  label = text;
  // Two columns go to the brackets: a width of 80 and a label of 16 leave 62. Long labels still
  // get a bar of 5.
  barWidth = totalWidth - static_cast<int>(std::strlen(text)) - 2;
  if (barWidth <= 4) barWidth = 5;
  // Any value other than 0 makes the setProgress(0) below draw the empty bar. startTime stays 0
  // during that call, which keeps the time estimate out of it.
  drawnColumns = barWidth;
  startTime = 0;
  setProgress(0);
  startTime = std::time(nullptr);
}

void ProgressBar::setProgress(double fraction) {
  if (silent) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  int columns = static_cast<int>(barWidth * fraction);
  // Redraws only when the bar grows or shrinks by a column, so callers may report progress often.
  if (columns == drawnColumns) return;
  std::fputs(label, stdout);
  std::fputc('[', stdout);
  printRepeat('.', columns);
  printRepeat(' ', barWidth - columns);
  std::fputs("] ", stdout);
  if (startTime != 0) {
    double elapsed = std::difftime(std::time(nullptr), startTime);
    // Waits until the estimate means something: over a tenth done, or more than a minute gone. A
    // fraction of 0 is excluded because it is a divisor below. A quarter done in 30 seconds gives
    // 0.75 * 30 / 0.25 = 90 seconds left.
    if (elapsed > 1 && (fraction > 0.1 || (fraction > 0 && elapsed > 60))) {
      std::fputc('~', stdout);
      printTime(static_cast<float>((1 - fraction) * elapsed / fraction));
      // The trailing spaces cover the remains of a longer estimate drawn before.
      std::fputs(" left     ", stdout);
    }
  }
  std::fputc('\r', stdout);
  std::fflush(stdout);
  drawnColumns = columns;
}

void ProgressBar::destroy() {
  if (silent) return;
  // Blanks the line, with extra columns for the brackets and the estimate, and returns to its
  // start so that the next output overwrites it.
  printRepeat(' ', static_cast<int>(std::strlen(label)) + barWidth + 22);
  std::fputc('\r', stdout);
  std::fflush(stdout);
}

}  // namespace tulk

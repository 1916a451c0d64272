/*
 * Checks the command line scanner in two stages: load_command_line() sorts the words into options,
 * flags and arguments and gathers errors without stopping, then check() either returns or writes a
 * report and exits with status 1. Declarations have to come before loading, as they decide which
 * words are known. The exact texts are compared, including the trailing space of one message.
 */
#include "sorv/sorv_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorv {
namespace {

// Scans the words as a command line whose first word is the program.
void load(command_line_parse& cl, std::vector<std::string> words) {
  // The pointers in argv point into words, so the program name has to go in before they are taken:
  // a later insertion could move the strings. They are valid only until load() returns.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  cl.load_command_line(static_cast<int>(argv.size()), argv.data());
}

// One required and one optional argument, and two names that cannot match: "-long" has more than
// one letter after its single dash, and "quiet" has no dashes.
command_line_parse declared() {
  command_line_parse cl;
  cl.add_arg(true, "input");
  cl.add_arg(false, "output");
  cl.add_opt("-p", "1", "passes");
  cl.add_opt("-q", "2", "quality");
  cl.add_opt("-long", "x", "never matched");
  cl.add_flag("--verbose", "talk");
  cl.add_flag("quiet", "never matched");
  return cl;
}

TEST(CommandLine, OptionsFlagsAndArguments) {
  command_line_parse cl = declared();
  // The second -p overrides the first. "-long" is an error although it is declared, and it takes
  // no value, so "quiet" after it becomes an argument. A third argument is no error yet; the
  // number is judged in check().
  load(cl, {"in", "-p", "5", "-p", "6", "--verbose", "out", "-long", "quiet"});
  EXPECT_EQ(cl.loaded_args, (std::vector<std::string>{"in", "out", "quiet"}));
  EXPECT_EQ(cl.options["-p"], "6");
  EXPECT_EQ(cl.options["-q"], "2");
  EXPECT_EQ(cl.options["-long"], "x");
  EXPECT_TRUE(cl.flags["--verbose"]);
  EXPECT_FALSE(cl.flags["quiet"]);
  EXPECT_EQ(cl.errors, (std::vector<std::string>{"Invalid Option"}));
}

TEST(CommandLine, ErrorsAreGatheredInOrder) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> errors;
    std::vector<std::string> args;
  };
  // A dash and one letter waits for a value: an unknown one such as -z still swallows the 7, and
  // "--" counts as such a word too. A missing value at the end of the line is no error. Other
  // words with a single dash are invalid at once.
  const Case cases[] = {
      {{"-p", "-q", "5"}, {"Consecutive flag error"}, {}},
      {{"-p", "-3"}, {"Consecutive flag error"}, {}},
      {{"-z", "7", "in"}, {"Invalid Option Error"}, {"in"}},
      {{"--nope", "-abc", "-"}, {"Invalid Flag Error ", "Invalid Option", "Invalid Option"}, {}},
      {{"--", "v"}, {"Invalid Option Error"}, {}},
      {{"in", "-p"}, {}, {"in"}},
  };
  for (const Case& c : cases) {
    command_line_parse cl = declared();
    load(cl, c.words);
    EXPECT_EQ(cl.errors, c.errors) << c.words[0];
    EXPECT_EQ(cl.loaded_args, c.args) << c.words[0];
  }
  // After the error for -p the scan goes on with -q as the waiting option, so -q gets the 5 and -p
  // keeps its default.
  command_line_parse cl = declared();
  load(cl, {"-p", "-q", "5"});
  EXPECT_EQ(cl.options["-q"], "5");
  EXPECT_EQ(cl.options["-p"], "1");
}

TEST(CommandLine, CheckReturnsOnASoundLine) {
  command_line_parse none;
  load(none, {});
  none.check("usage");
  command_line_parse cl = declared();
  load(cl, {"in"});
  cl.check("usage");
  SUCCEED();
}

TEST(CommandLine, CheckWritesTheWholeReport) {
  command_line_parse cl = declared();
  load(cl, {"a", "b", "c", "--nope"});
  // The text is used as a regular expression, hence the escaped brackets. Options and flags are
  // listed in sorted order, not in the order declared, and the argument count error comes before
  // the errors gathered while loading.
  const std::string report =
      "Invalid number of arguments\n"
      "Invalid Flag Error \n"
      "\n"
      "usage: prog input \\[output\\]\n"
      "\n"
      "Arguments:\n"
      "Arg 1: input \\(Required\\)\n"
      "Arg 2: output \\(optional\\)\n"
      "\n"
      "Program Options:\n"
      "Option 1: -long never matched\n"
      "Option 2: -p passes\n"
      "Option 3: -q quality\n"
      "\n"
      "Program Flags:\n"
      "Flag 1: --verbose talk\n"
      "Flag 2: quiet never matched\n$";
  EXPECT_EXIT(cl.check("usage: prog input [output]"), ::testing::ExitedWithCode(1), "^" + report);
}

TEST(CommandLine, OptionalArgumentsAloneHaveNoHeading) {
  command_line_parse cl;
  cl.add_arg(false, "one");
  cl.add_arg(false, "two");
  load(cl, {"1", "2", "3"});
  EXPECT_EXIT(
      cl.check("u"), ::testing::ExitedWithCode(1),
      "^Invalid number of arguments\n\nu\nArg 1: one \\(optional\\)\nArg 2: two \\(optional\\)\n$");
}

}  // namespace
}  // namespace sorv

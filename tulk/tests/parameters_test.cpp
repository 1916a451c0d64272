// Settings: the preference file, the option scanner and the range checks.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tulk/parameters.hpp"

using namespace tulk;
using tulktest::Scratch;

namespace {

// getopt wants writable strings.
struct Args {
  // argv points into these strings, so words must not change once the constructor is done, and a
  // copied Args would still point at the strings of the first.
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    // getopt starts at index 1 and takes index 0 for the program's name. The insertion comes
    // before the pointers are taken, because it moves the strings.
    words.insert(words.begin(), "tulk");
    for (std::string& s : words) argv.push_back(s.data());
    // The closing null is not counted by argc(), which goes by words.
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
};

// Scans the words as a command line and returns the settings, without checking their ranges. A bad
// option ends the process, so such calls belong inside EXPECT_EXIT.
ParameterList parsed(std::vector<std::string> words) {
  ParameterList p;
  Args a(std::move(words));
  p.getCommandLineOptions(a.argc(), a.argv.data());
  return p;
}

}  // namespace

TEST(Preferences, SavedFileReloadsToTheSameSettings) {
  Scratch s;
  ParameterList p;
  // The colon checks that only the first one on a line separates name from value.
  std::strcpy(p.referencePath, "/refs/with:colon");
  std::strcpy(p.colorFile, "reads.csfasta");
  std::strcpy(p.qualityFile, "reads.qual");
  std::strcpy(p.outputDirectory, "out");
  p.circular = false;
  p.filter = false;
  p.trim = 5;
  p.sensitivity = 2;
  p.tolerance = 6;
  p.maxAmbiguousMatches = 7;
  p.ambiguousMatchMode = 1;
  p.threads = 4;
  p.variantMode = 2;
  p.bisulfiteGA = true;
  p.computeCensus = true;
  std::string path = s.path("tulk.pref");
  p.save(path.c_str());
  std::vector<std::string> lines = tulktest::readLines(path);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "preference version    :15");
  EXPECT_EQ(lines[1], "reference             :/refs/with:colon");
  EXPECT_EQ(lines[15], "target RAM usage (MB) :1000");

  ParameterList q;
  q.load(path.c_str(), false);
  EXPECT_STREQ(q.referencePath, "/refs/with:colon");
  EXPECT_STREQ(q.outputDirectory, "out");
  EXPECT_FALSE(q.circular);
  EXPECT_FALSE(q.filter);
  EXPECT_EQ(q.trim, 5u);
  EXPECT_EQ(q.tolerance, 6u);
  EXPECT_EQ(q.maxAmbiguousMatches, 7u);
  EXPECT_EQ(q.ambiguousMatchMode, 1u);
  EXPECT_EQ(q.threads, 4u);
  EXPECT_TRUE(q.bisulfiteGA);
  EXPECT_TRUE(q.computeCensus);
  q.save(s.path("again.pref").c_str());
  // Comparing the bytes also covers the settings not checked one by one above.
  EXPECT_EQ(tulktest::read_file(path), tulktest::read_file(s.path("again.pref")));
}

TEST(Preferences, VersionFourteenHasNoFilterLineAndOlderFilesAreRefused) {
  Scratch s;
  ParameterList p;
  p.filter = false;
  p.trim = 9;
  p.save(s.path("v15").c_str());
  std::vector<std::string> lines = tulktest::readLines(s.path("v15"));
  lines[0] = "preference version    :14";
  // Index 7 is the filter line. With it gone and the version set to 14, the text is what a version
  // 14 file looks like.
  lines.erase(lines.begin() + 7);
  std::string v14;
  for (const std::string& l : lines) v14 += l + "\n";
  s.write("v14", v14);
  ParameterList q;
  q.load(s.path("v14").c_str(), false);
  EXPECT_TRUE(q.filter);  // left at its default
  // A loader that still expected the filter line would read the settings after it one line off,
  // and these three values would not all come out right.
  EXPECT_EQ(q.trim, 9u);
  EXPECT_EQ(q.minQuality, 0u);
  EXPECT_EQ(q.sensitivity, 3u);

  // Only the version number changes here; the other lines are those that just loaded.
  lines[0] = "preference version    :13";
  std::string v13;
  for (const std::string& l : lines) v13 += l + "\n";
  s.write("v13", v13);
  ParameterList r;
  testing::internal::CaptureStdout();
  r.load(s.path("v13").c_str(), true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Preference file is from an old version and will be overwritten.");
  // The default 3 and not the file's 9, so nothing was taken from the refused file.
  EXPECT_EQ(r.trim, 3u);
}

TEST(Options, FlagsNumbersAndPathsAreScannedInOrder) {
  // The repeated -s shows that the last value given wins.
  ParameterList p = parsed({"-o", "yes", "-w", "Yes", "-x", "5", "-T", "4", "-r", "ref.fa", "-s",
                            "2", "-s", "1", "-U", "-P"});
  EXPECT_TRUE(p.circular);
  EXPECT_FALSE(p.useLowerCase);  // only a lower-case y counts
  EXPECT_EQ(p.trim, 5u);
  EXPECT_EQ(p.threads, 4u);
  EXPECT_EQ(p.sensitivity, 1u);
  EXPECT_STREQ(p.referencePath, "ref.fa");
  EXPECT_TRUE(p.censusOnly);
  EXPECT_TRUE(p.noMenu);
  EXPECT_FALSE(parsed({"-o", "no"}).circular);
}

TEST(Options, PreferenceFileOptionMustComeFirst) {
  Scratch s;
  ParameterList saved;
  std::strcpy(saved.qualityFile, "from-file.qual");
  saved.save(s.path("f.pref").c_str());
  ParameterList p = parsed({"-f", s.path("f.pref"), "-q", "given.qual"});
  // The file is loaded first and later options change single settings on top of it. A -f further
  // on would replace what had already been given.
  EXPECT_STREQ(p.qualityFile, "given.qual");
  EXPECT_EXIT(parsed({"-q", "given.qual", "-f", s.path("f.pref")}), testing::ExitedWithCode(1),
              "-f must be first option specified.");
  EXPECT_EXIT(parsed({"-f", s.path("missing.pref")}), testing::ExitedWithCode(1), "Could not load");
}

TEST(Options, BadOptionsStopTheRun) {
  // EXPECT_EXIT runs its statement in a child process, so the exit does not end the test program.
  EXPECT_EXIT(parsed({"-e", "x"}), testing::ExitedWithCode(1), "Error reading option \"-e\".");
  EXPECT_EXIT(parsed({"-Z"}), testing::ExitedWithCode(1), "Error reading option \"-Z\".");
  // -T is a known option, but its number is missing.
  EXPECT_EXIT(parsed({"-T"}), testing::ExitedWithCode(1), "Error reading option \"-T\".");
  EXPECT_EXIT(parsed({"-r", std::string(1024, 'a')}), testing::ExitedWithCode(1),
              "Path is too long");
}

TEST(Options, NumbersOutsideTheMenuRangesStopTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The messages are regular expressions, hence the escaped brackets. The -2 has to be reported
  // with its sign, not as a large unsigned number, and the upper limit for -n follows the total
  // given with -N.
  const Case cases[] = {
      {{"-T", "0"}, "Threads must be between 1 and 1024 \\(0 given\\)"},
      {{"-T", "-2"}, "Threads must be between 1 and 1024 \\(-2 given\\)"},
      {{"-T", "1025"}, "Threads must be between 1 and 1024 \\(1025 given\\)"},
      {{"-T", "10000000"}, "Threads must be between 1 and 1024 \\(10000000 given\\)"},
      {{"-N", "2", "-n", "3"}, "This node must be between 1 and 2 \\(3 given\\)"},
      {{"-n", "0"}, "This node must be between 1 and 1"},
      {{"-v", "3"}, "Variant mode must be between 0 and 2"},
      {{"-a", "2"}, "Ambiguous match mode must be between 0 and 1"},
      {{"-R", "10"}, "Target RAM usage \\(MB\\) must be between 64 and 10000000"},
      {{"-y", "101"}, "Minimum average read quality must be between 0 and 100"},
      {{"-l", "0"}, "Maximum variant length must be between 1 and 96"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(parsed(c.args).checkRanges(), testing::ExitedWithCode(1), c.message) << c.args[0];
  // This runs in the test process itself, so a wrong refusal would end the whole program instead
  // of failing one check.
  parsed({"-T", "8", "-N", "3", "-n", "3", "-s", "2", "-t", "2"})
      .checkRanges();  // all in range: returns
  // Fewer threads than the ceiling are what the machine can give.
  EXPECT_EXIT(parsed({"-T", "600"}).checkRanges(512), testing::ExitedWithCode(1),
              "Threads must be between 1 and 512 \\(600 given\\)");
  // The ceiling itself is still allowed.
  parsed({"-T", "512"}).checkRanges(512);
  // Command-line numbers are taken as given: a sensitivity above the
  // tolerance is a run of its own (level mismatches at every level).
  ParameterList above = parsed({"-s", "5", "-t", "4"});
  above.checkRanges();
  EXPECT_EQ(above.sensitivity, 5u);
  EXPECT_EQ(above.tolerance, 4u);
}

TEST(Options, WholeNumbersInTheirRangesAreAccepted) {
  struct Case {
    std::vector<std::string> args;
    // A pointer to member lets one table check a different setting in each row.
    uint32_t ParameterList::*member;
    uint32_t value;
  };
  // The rows take mostly the ends of each range, which are included, and show that leading zeros
  // and a plus sign are accepted. They also show that -X sets the same field as -x.
  const Case cases[] = {
      {{"-x", "0"}, &ParameterList::trim, 0},
      {{"-X", "007"}, &ParameterList::trim, 7},
      {{"-x", "+5"}, &ParameterList::trim, 5},
      {{"-y", "100"}, &ParameterList::minQuality, 100},
      {{"-m", "2147483647"}, &ParameterList::maxAmbiguousMatches, 2147483647u},
      {{"-a", "1"}, &ParameterList::ambiguousMatchMode, 1},
      {{"-R", "10000000"}, &ParameterList::targetRam, 10000000},
      {{"-T", "1"}, &ParameterList::threads, 1},
      {{"-T", "1024"}, &ParameterList::threads, 1024},
      {{"-N", "4", "-n", "4"}, &ParameterList::thisNode, 4},
      {{"-V", "2"}, &ParameterList::variantMode, 2},
      {{"-l", "96"}, &ParameterList::maxVariantLength, 96},
  };
  for (const Case& c : cases) {
    ParameterList p = parsed(c.args);
    p.checkRanges();
    EXPECT_EQ(p.*c.member, c.value) << c.args[0] << " " << c.args[1];
  }
}

// A number prompt of the menu takes only a whole number inside its range and
// asks again for anything else; an empty answer keeps the value.
TEST(Menu, NumberPromptAsksAgainUntilTheAnswerIsAWholeNumberInRange) {
  struct Case {
    std::string answers;
    uint32_t value;
    size_t prompts;
  };
  // Each row gives the typed lines, the value kept and the number of prompts. 4294967303 is 2^32 +
  // 7 and would wrap to an acceptable 7 in 32 bits, so it must be refused before that. In
  // "1e1\n\n" the first answer is refused and the empty second one keeps the default 3, after two
  // prompts.
  const Case cases[] = {
      {"12x\n5\n", 5, 2}, {"abc\n5\n", 5, 2},  {" 7\n8\n", 8, 2},
      {"7 \n8\n", 8, 2},  {"-1\n5\n", 5, 2},   {"4294967303\n5\n", 5, 2},
      {"1e1\n\n", 3, 2},  {"97\n96\n", 96, 2}, {"+\n0\n", 0, 2},
      {"\n", 3, 1},       {"+8\n", 8, 1},      {"0\n", 0, 1},
  };
  for (const Case& c : cases) {
    ParameterList p;
    std::istringstream in(c.answers);
    // std::cin reads from the prepared answers during the prompt. Its own buffer must be put back
    // before in goes out of scope at the end of the pass, or std::cin would be left with a dead
    // buffer.
    std::streambuf* console = std::cin.rdbuf(in.rdbuf());
    testing::internal::CaptureStdout();
    p.promptInt(p.trim, "Trim", 0, 96);
    const std::string out = testing::internal::GetCapturedStdout();
    std::cin.rdbuf(console);
    size_t prompts = 0;
    // The brackets show the current value. A refused answer does not change it, so each repeat
    // prints [3] again and is counted.
    for (size_t at = out.find("Trim [3]:\n"); at != std::string::npos;
         at = out.find("Trim [3]:\n", at + 1))
      ++prompts;
    EXPECT_EQ(p.trim, c.value) << c.answers;
    EXPECT_EQ(prompts, c.prompts) << c.answers;
  }
}

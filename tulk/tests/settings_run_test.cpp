// Numbers of the settings as the built program takes them: a value on the
// command line or in a preference file that is not one whole number stops
// the run with the setting's message and status 1, before the output
// directory is made and without touching the preference file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.hpp"

using toolkit_test::read_file;
using toolkit_test::run_program;
using tulktest::RunResult;
using tulktest::Scratch;

namespace {

const char kBanner[] = "\n[---- TULK version 2.2 ----]\n\n";

std::string errorText(const std::string& message) { return "\n[-- Error --] " + message + "\n\n"; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A run without the menu, the given options first (-f must be), whose files
// need not exist: a refused number stops it before any of them is opened.
RunResult runWith(const Scratch& s, std::vector<std::string> first) {
  std::vector<std::string> args = {tulktest::tulkProgram()};
  args.insert(args.end(), first.begin(), first.end());
  for (const char* a : {"-p", "-r", "ref.fa", "-c", "r.csfasta", "-q", "r.qual", "-d", "out"})
    args.push_back(a);
  return run_program(args, s.dir());
}

}  // namespace

TEST(SettingNumbers, CommandLineValuesThatAreNotWholeNumbersAreRefused) {
  struct Case {
    std::string option, value, message;
  };
  const Case cases[] = {
      {"-x", "2x", "Trim must be between 0 and 96 (2x given)."},
      {"-X", "abc", "Trim must be between 0 and 96 (abc given)."},
      {"-y", "1e2", "Minimum average read quality must be between 0 and 100 (1e2 given)."},
      {"-Y", " 5", "Minimum average read quality must be between 0 and 100 ( 5 given)."},
      {"-s", "three", "Mismatch sensitivity must be between 0 and 96 (three given)."},
      {"-t", "", "Tolerance must be between 0 and 96 ( given)."},
      {"-m", "99999999999",
       "Maximum ambiguous matches must be between 0 and 2147483647 (99999999999 given)."},
      {"-a", "0x1", "Ambiguous match mode must be between 0 and 1 (0x1 given)."},
      {"-R", "64MB", "Target RAM usage (MB) must be between 64 and 10000000 (64MB given)."},
      {"-T", "-2", "Threads must be between 1 and 1024 (-2 given)."},
      {"-N", "2 ", "Total nodes must be between 1 and 10000000 (2  given)."},
      {"-n", "1.5", "This node must be between 1 and 10000000 (1.5 given)."},
      {"-v", "+", "Variant mode must be between 0 and 2 (+ given)."},
      {"-V", "2;", "Variant mode must be between 0 and 2 (2; given)."},
      // 2^32 + 1 would read as 1 if the value were cut to 32 bits.
      {"-l", "4294967297", "Maximum variant length must be between 1 and 96 (4294967297 given)."},
      // Whole numbers outside the range keep their message.
      {"-T", "0", "Threads must be between 1 and 1024 (0 given)."},
      {"-T", "10000000", "Threads must be between 1 and 1024 (10000000 given)."},
      {"-x", "97", "Trim must be between 0 and 96 (97 given)."},
  };
  for (const Case& c : cases) {
    Scratch s;
    const RunResult r = runWith(s, {c.option, c.value});
    const std::string label = c.option + " \"" + c.value + "\"";
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, errorText(c.message)) << label;
    EXPECT_EQ(r.out, kBanner) << label;
    EXPECT_FALSE(exists(s.path("out"))) << label;
    EXPECT_FALSE(exists(s.path("tulk.pref"))) << label;
  }
}

TEST(SettingNumbers, DamagedPreferenceNumbersAreRefused) {
  // The lines of a preference file as the program writes it, with the
  // defaults.
  const std::vector<std::string> good = {
      "preference version    :15",    "reference             :",
      "circular              :true",  "use lower case        :false",
      "color space file      :",      "quality file          :",
      "trim                  :3",     "filter                :true",
      "min quality           :0",     "output directory      :",
      "mismatch sensitivity  :3",     "mismatch tolerance    :4",
      "iterative tolerance   :true",  "max ambiguous matches :0",
      "ambiguous match mode  :0",     "target RAM usage (MB) :1000",
      "threads               :1",     "total nodes           :1",
      "this node             :1",     "variant mode          :0",
      "max variant length    :1",     "bisulfite iterative   :false",
      "bisulfite GA          :false", "compute census        :false"};
  struct Case {
    size_t line;
    std::string text, message;
  };
  const Case cases[] = {
      {0, "preference version    :15a",
       "Preference version must be between 0 and 4294967295 (15a given in \"PREF\")."},
      {6, "trim                  :12x", "Trim must be between 0 and 96 (12x given in \"PREF\")."},
      {6, "trim 5", "Trim must be between 0 and 96 ( given in \"PREF\")."},
      {8, "min quality           :-1",
       "Minimum average read quality must be between 0 and 100 (-1 given in \"PREF\")."},
      {15, "target RAM usage (MB) :99999999999",
       "Target RAM usage (MB) must be between 64 and 10000000 (99999999999 given in \"PREF\")."},
      {16, "threads               :", "Threads must be between 1 and 1024 ( given in \"PREF\")."},
      {20, "max variant length    :one",
       "Maximum variant length must be between 1 and 96 (one given in \"PREF\")."},
  };
  for (bool named : {false, true}) {
    const std::string name = named ? "other.pref" : "tulk.pref";
    for (const Case& c : cases) {
      Scratch s;
      std::vector<std::string> lines = good;
      lines[c.line] = c.text;
      std::string text;
      for (const std::string& l : lines) text += l + "\n";
      s.write(name, text);
      std::string message = c.message;
      message.replace(message.find("PREF"), 4, name);
      const RunResult r = named ? runWith(s, {"-f", name}) : runWith(s, {});
      const std::string label = name + ": " + c.text;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, errorText(message)) << label;
      EXPECT_EQ(read_file(s.path(name)), text) << label;
      EXPECT_FALSE(exists(s.path("out"))) << label;
    }
  }
}

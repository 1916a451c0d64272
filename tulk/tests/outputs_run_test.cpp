// The outputs of a run as the built program takes them: a link already in
// the output directory that would make two outputs one file, or an output
// one of the references, refuses the run with status 1 before any output
// is opened, and leaves every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

using toolkit_test::read_file;
using toolkit_test::write_file;
using tulktest::runIn;
using tulktest::RunResult;
using tulktest::Scratch;

namespace {

namespace fs = std::filesystem;

// Every entry below dir with its kind and its contents (a link's target, a
// file's bytes), links not followed.
std::string snapshot(const std::string& dir) {
  std::string listing;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    listing += entry.path().string();
    if (entry.is_symlink())
      listing += " -> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      listing += ": " + read_file(entry.path().string());
    listing += "\n";
  }
  return listing;
}

// Forty reads of 50 colours from a reference of 3,000 bases, which is also
// copied into refs/ (a directory of references) and to a file named
// "files" (a reference without extension).
struct LinkedRun {
  Scratch scratch;

  LinkedRun() {
    const std::string gen = tulktest::generator(), d = scratch.dir();
    EXPECT_EQ(
        std::system((gen + " reference --length 3000 --seed 51 --out " + d + "/ref.fa && " + gen +
                     " reads --reference " + d + "/ref.fa --count 40" +
                     " --length 50 --seed 52 --format csfasta --out " + d +
                     "/reads.csfasta --qual " + d + "/reads.qual && mkdir " + d + "/refs && cp " +
                     d + "/ref.fa " + d + "/refs/a.fa && cp " + d + "/ref.fa " + d + "/files")
                        .c_str()),
        0);
  }
  RunResult run(const std::string& reference) const {
    return runIn(scratch.dir(), tulktest::tulkProgram() + " -p -r " + reference +
                                    " -c reads.csfasta -q reads.qual -d out");
  }
};

}  // namespace

TEST(OutputLinks, ALinkThatJoinsTwoOutputsOrAnOutputAndAReferenceRefusesTheRun) {
  struct Case {
    const char* link;    // below out/
    const char* target;  // what it points to
    const char* reference;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stats/readsAligned.csv", "../alignments.txt", "ref.fa",
       "Output files \"out/alignments.txt\" and \"out/stats/readsAligned.csv\" are one file."},
      {"warnings.log", "stats/errorProfile.csv", "ref.fa",
       "Output files \"out/warnings.log\" and \"out/stats/errorProfile.csv\" are one file."},
      {"index/files.csv", "../stats/errorProfile.csv", "ref.fa",
       "Output files \"out/index/files.csv\" and \"out/stats/errorProfile.csv\" are one file."},
      {"index/contigs/ref.fa.csv", "../../alignments.txt", "ref.fa",
       "Output files \"out/alignments.txt\" and \"out/index/contigs/ref.fa.csv\" are one file."},
      {"index/contigs", ".", "files",
       "Output files \"out/index/files.csv\" and \"out/index/contigs/files.csv\" are one file."},
      {"index/contigs/a.fa.csv", "../../../refs/a.fa", "refs",
       "Output file \"out/index/contigs/a.fa.csv\" is also an input."},
      {"stats/readsAligned.csv", "../../refs/a.fa", "refs",
       "Output file \"out/stats/readsAligned.csv\" is also an input."},
  };
  LinkedRun run;
  const std::string out = run.scratch.path("out");
  for (const Case& c : cases) {
    // An earlier run's files, then the link.
    fs::remove_all(out);
    fs::create_directories(out + "/stats");
    fs::create_directories(out + "/index");
    write_file(out + "/alignments.txt", "earlier alignments\n");
    write_file(out + "/stats/errorProfile.csv", "earlier profile\n");
    const fs::path link = out + "/" + c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);
    const std::string before = snapshot(out), references = snapshot(run.scratch.path("refs"));
    const RunResult result = run.run(c.reference);
    EXPECT_EQ(result.status, 1) << c.link;
    EXPECT_EQ(result.err, "\n[-- Error --] " + c.message + "\n\n") << c.link;
    EXPECT_EQ(snapshot(out), before) << c.link;
    EXPECT_EQ(snapshot(run.scratch.path("refs")), references) << c.link;
  }
  // A link that joins no two files of the run is followed as before.
  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directories(run.scratch.path("elsewhere"));
  fs::create_symlink("../elsewhere", out + "/stats");
  const RunResult result = run.run("ref.fa");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(read_file(run.scratch.path("elsewhere/readsAligned.csv")).empty());
}

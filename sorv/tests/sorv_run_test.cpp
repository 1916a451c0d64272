// Runs the built sorv program on small files: golden outputs of the three
// steps on a generated bisulfite SAM, and the program's own checks.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using sorv_test::TempFile;

// Both directory macros have to come from the build. The paths are put into shell command lines
// without quotes, so they must not contain spaces or characters special to the shell.
const std::string kSorv = std::string(TOOLKIT_BIN_DIR) + "/sorv";
const std::string kFixtures = std::string(TOOLKIT_TEST_DIR) + "/fixtures/";
// These files are both the expected output of one step and the input of the next.
const std::string kExpected = std::string(TOOLKIT_TEST_DIR) + "/expected/";

// There is no field for standard error: it is either merged into out by run() or dropped.
struct Outcome {
  int status;
  std::string out;
};

// Runs a shell command line; standard error joins the output when asked.
Outcome run(const std::string& command, bool with_stderr = false) {
  // The redirection is added at the very end, so in a pipeline it applies to the last command
  // only, which is sorv in the tests below.
  const toolkit_test::RunResult r = toolkit_test::run_shell(command + (with_stderr ? " 2>&1" : ""));
  return {r.status, r.out};
}

using toolkit_test::read_file;

TEST(SorvProgram, GoldenOutputsOfTheThreeSteps) {
  const Outcome unique = run(kSorv + " unique " + kFixtures + "small_bisulfite.sam");
  EXPECT_EQ(unique.status, 0);
  EXPECT_EQ(unique.out, read_file(kExpected + "small.unique"));
  // The input is the stored result of the first step, not the output just produced, so a failure
  // in one step does not spread to the next.
  const Outcome index =
      run(kSorv + " index " + kExpected + "small.unique " + kFixtures + "small_reference.fa");
  EXPECT_EQ(index.status, 0);
  EXPECT_EQ(index.out, read_file(kExpected + "small.index"));
  const Outcome calls = run(kSorv + " call " + kExpected + "small.index");
  EXPECT_EQ(calls.status, 0);
  EXPECT_EQ(calls.out, read_file(kExpected + "small.calls"));
}

TEST(SorvProgram, UniqueReadsStandardInputOfEitherKind) {
  const Outcome sam = run(kSorv + " unique < " + kFixtures + "small_bisulfite.sam");
  EXPECT_EQ(sam.status, 0);
  EXPECT_EQ(sam.out, read_file(kExpected + "small.unique"));
  // The same line twice gives a single output line. The fifth column of the mapping is dropped,
  // and the strand comes before the qualities.
  const Outcome mapping = run(
      "printf 'r1\\tACGT\\tchr1\\t5\\tx\\t+\\tIIII\\nr1\\tACGT\\tchr1\\t5\\tx\\t+\\tIIII\\n' | " +
      kSorv + " unique");
  EXPECT_EQ(mapping.out, "r1 ACGT chr1 5 + IIII\n");
  // Names are compared as text, where r10 sorts before r2 because '1' is below '2'. Numeric order
  // is therefore refused, and the message shows the sort command to use.
  const Outcome unsorted = run(
      "printf 'r2\\tA\\tc\\t1\\tx\\t+\\tI\\nr10\\tA\\tc\\t1\\tx\\t+\\tI\\n' | " + kSorv + " unique",
      true);
  EXPECT_EQ(unsorted.status, 1);
  EXPECT_NE(unsorted.out.find("sort -k1,1 mapfile | ./sorv unique\nUsage: sorv unique"),
            std::string::npos);
}

TEST(SorvProgram, IndexStepChecksReadsAgainstTheReference) {
  const std::string fasta = kFixtures + "small_reference.fa";
  // Restricting the step to chr1 must change nothing here, since the stored index was made without
  // -r. A name that the reference file does not have ends the run.
  const Outcome only = run(kSorv + " index -r chr1 " + kExpected + "small.unique " + fasta);
  EXPECT_EQ(only.out, read_file(kExpected + "small.index"));
  EXPECT_EQ(run(kSorv + " index -r chr9 " + kExpected + "small.unique " + fasta, true).status, 1);
  // A read that names an unknown reference ends the run with an error naming both, instead of
  // being left out of the index.
  TempFile elsewhere("r1 ACGT chrX 0 + IIII\n");
  Outcome missing = run(kSorv + " index " + elsewhere.path() + " " + fasta, true);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("reference chrX of read r1 is not in"), std::string::npos);
  // Positions count from 0, so four bases at 398 need the reference to reach base 401, and the
  // fixture ends before that.
  TempFile beyond("r1 ACGT chr1 398 + IIII\n");
  Outcome outside = run(kSorv + " index " + beyond.path() + " " + fasta, true);
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.out.find("lies outside reference chr1"), std::string::npos);
  // The quality field is missing. A malformed line brings the usage text as well, while a file
  // that cannot be opened gives its one message alone, as the exact comparison further down shows.
  TempFile corrupt("r1 ACGT chr1 3 +\n");
  Outcome broken = run(kSorv + " index " + corrupt.path() + " " + fasta, true);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("Unique file is corrupted\nUsage: sorv index"), std::string::npos);
  Outcome unopened = run(kSorv + " index /nonexistent/unique " + fasta, true);
  EXPECT_EQ(unopened.status, 1);
  EXPECT_EQ(unopened.out, "cannot open /nonexistent/unique\n");
}

TEST(SorvProgram, IndexStepTurnsReadsOfTheReverseStrandAndReadsAmbiguityCodesAsN) {
  // The name ends at the first space of the header, and R is read as N, so the first six bases are
  // ACGNTA.
  TempFile fasta(">chrR some words\nACGRTA\nca\n");
  TempFile unique("r2 ACGT chrR 1 - ABCD\nr1 ACGT chrR 1 + IIII\nr3 TTCA chrR 0 + *\n");
  const Outcome index = run(kSorv + " index " + unique.path() + " " + fasta.path());
  EXPECT_EQ(index.status, 0);
  // Lines come out by position, and reads at the same position keep their input order, r2 before
  // r1. For r2 the bases 1 to 4, CGNT, become the reverse complement ANCG and the qualities ABCD
  // turn into DCBA, while the read itself stays as given. A quality of "*" passes through.
  EXPECT_EQ(index.out,
            "r3 TTCA chrR 0 + * ACGN\n"
            "r2 ACGT chrR 1 - DCBA ANCG\n"
            "r1 ACGT chrR 1 + IIII CGNT\n");
}

TEST(SorvProgram, ColourReadsInTheIndexStep) {
  // A colour read of the "+" strand at 4: its primer slot faces base 3.
  const std::string fasta = kFixtures + "small_reference.fa";
  // Skips the six characters of the header line ">chr1" with its line end, so that index 0 is the
  // first base.
  const std::string reference = read_file(fasta).substr(6, 12);
  TempFile unique("c1 T0123 chr1 4 + 5555I\n");
  const Outcome index = run(kSorv + " index " + unique.path() + " " + fasta);
  EXPECT_EQ(index.status, 0);
  // The position moves from 4 to 3 to cover the primer slot, and the five reference bases start
  // there. Qualities become numbers by taking 33 off the character code: '5' is 53 and gives 20,
  // 'I' is 73 and gives 40.
  EXPECT_EQ(index.out, "c1 T0123 chr1 3 + 20,20,20,20,40 " + reference.substr(3, 5) + "\n");
}

TEST(SorvProgram, CallTakesOneReferenceAndSoundSettings) {
  // Call lines carry a position and a strand but no reference name, so calls from two references
  // could not be told apart.
  TempFile mixed("r1 AC chr1 5 + * AC\nr2 AC chr2 5 + * AC\n");
  Outcome refused = run(kSorv + " call " + mixed.path(), true);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("holds reads of more than one reference (chr1, chr2)"),
            std::string::npos);
  const std::string index = kExpected + "small.index";
  // Out of range or unreadable prior values, -c without its partner -t, two table sources at once,
  // and an unknown option and flag. The usage text is what tells these refusals from a failure to
  // open a file.
  for (const char* bad :
       {" -v 0", " -v x", " -m nan", " -c a", " -f a -i b", " -q 3", " --colour"}) {
    const Outcome r = run(kSorv + " call" + bad + " " + index, true);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("Usage: sorv call"), std::string::npos) << bad;
  }
  EXPECT_EQ(run(kSorv + " call /nonexistent/index", true).out, "cannot open /nonexistent/index\n");
  // Tables inferred from the index itself, or counted, or read back.
  EXPECT_EQ(run(kSorv + " call -i " + index + " " + index).status, 0);
  // The same index serves as control and treatment here, so only the exit status is checked, not
  // the calls.
  EXPECT_EQ(
      run(kSorv + " call -c " + index + " -t " + index + " --prior -m 0.4 -v 0.2 " + index).status,
      0);
  // The default table goes through its printed form with six digits and must still lead to exactly
  // the stored calls.
  TempFile table(run(kSorv + " rates").out);
  EXPECT_EQ(run(kSorv + " call -f " + table.path() + " " + index).out,
            read_file(kExpected + "small.calls"));
}

// The prior settings of call: the whole value one finite number; anything
// else gets the message and the usage line, status 1 and no call line.
TEST(SorvProgram, CallRefusesPriorSettingsThatAreNotNumbers) {
  const std::string index = kExpected + "small.index";
  const std::string usage =
      "Usage: sorv call [--color] [-f rate_table | -i index | -c control_index -t treatment_index] "
      "[--prior] [-m mean] [-v variance] index > calls\n";
  struct Case {
    std::string option, value, message;
  };
  // Each value is repeated in the message exactly as given, blanks included. 1e31 is refused
  // although a float could hold it, so the accepted range is narrower than the type. A variance of
  // 0 is a number and gets a message of its own.
  const Case cases[] = {
      {"-m", " 0.5", "Error: the prior mean (-m) is not a number:  0.5\n"},
      {"-m", "\t0.5", "Error: the prior mean (-m) is not a number: \t0.5\n"},
      {"-m", "0.5x", "Error: the prior mean (-m) is not a number: 0.5x\n"},
      {"-m", "nan", "Error: the prior mean (-m) is not a number: nan\n"},
      {"-m", "1e31", "Error: the prior mean (-m) is not a number: 1e31\n"},
      {"-v", " 0.2", "Error: the prior variance (-v) is not a number:  0.2\n"},
      {"-v", "0.2 ", "Error: the prior variance (-v) is not a number: 0.2 \n"},
      {"-v", "", "Error: the prior variance (-v) is not a number: \n"},
      {"-v", "1e999", "Error: the prior variance (-v) is not a number: 1e999\n"},
      {"-m", "0x10", "Error: the prior mean (-m) is not a number: 0x10\n"},
      {"-m", "1e", "Error: the prior mean (-m) is not a number: 1e\n"},
      {"-v", "0x1p-3", "Error: the prior variance (-v) is not a number: 0x1p-3\n"},
      {"-v", "1.2.3", "Error: the prior variance (-v) is not a number: 1.2.3\n"},
      {"-v", "0", "Error: the prior variance (-v) must be above 0\n"},
  };
  for (const Case& c : cases) {
    const toolkit_test::RunResult r =
        toolkit_test::run_program({kSorv, "call", "--prior", c.option, c.value, index});
    EXPECT_EQ(r.status, 1) << c.option << " \"" << c.value << "\"";
    EXPECT_EQ(r.err, c.message + usage) << c.option << " \"" << c.value << "\"";
    EXPECT_EQ(r.out, "") << c.option << " \"" << c.value << "\"";
  }
  // A mean outside 0 to 1 is a setting of its own (the estimate stops at 0
  // or 1); decimals in any written form are taken.
  for (const std::vector<std::string>& good :
       std::vector<std::vector<std::string>>{{"-m", "1.5", "-v", "1e-3"},
                                             {"-m", "0", "-v", "+.25"},
                                             {"-m", "2E-1", "-v", "7"},
                                             {"-m", ".5", "-v", "5."},
                                             {"-m", "1E0", "-v", "+2E+4"}}) {
    std::vector<std::string> args = {kSorv, "call", "--prior"};
    args.insert(args.end(), good.begin(), good.end());
    args.push_back(index);
    const toolkit_test::RunResult r = toolkit_test::run_program(args);
    // Only success and some output are required, because the calls depend on the prior. The values
    // sit at indexes 1 and 3, after their options.
    EXPECT_EQ(r.status, 0) << good[1] << " " << good[3] << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << good[1] << " " << good[3];
  }
}

TEST(SorvProgram, ColourCalls) {
  // One reference C between A and G, in two reads.
  TempFile index("c1 T0132 chr1 20 + 4,4,4,4,4 AACGA\nc2 T0132 chr1 20 + 4,4,4,4,4 AACGA\n");
  const Outcome calls = run(kSorv + " call --color " + index.path());
  EXPECT_EQ(calls.status, 0);
  // The reads start at 20 and the C is the third reference base, hence position 22. The count is 2
  // for two reads, although each shows a colour on both sides of the C. The trailing space keeps a
  // count such as 20 from matching.
  EXPECT_EQ(calls.out.substr(0, 7), "22 + 2 ");
  EXPECT_EQ(sorv_test::lines_of(calls.out).size(), 1u);
  // The index supplies both the rates and the reads to call, and the position and count must not
  // depend on where the rates come from.
  const Outcome inferred = run(kSorv + " call --color -i " + index.path() + " " + index.path());
  EXPECT_EQ(inferred.status, 0);
  EXPECT_EQ(inferred.out.substr(0, 7), "22 + 2 ");
  // A table is written in full however few cells the reads touch: 124 * 30 * 4 * 2 = 29760 lines.
  const Outcome counted = run(kSorv + " rates --color -c " + index.path() + " -t " + index.path());
  EXPECT_EQ(sorv_test::lines_of(counted.out).size(), 29760u);
}

TEST(SorvProgram, HelpAndUnknownCommands) {
  // No command at all counts as a request for help: status 0 and the text on standard output,
  // which is the only stream kept here. An unknown command fails with status 1.
  const Outcome help = run(kSorv);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("sorv unique"), std::string::npos);
  EXPECT_EQ(run(kSorv + " --help").status, 0);
  EXPECT_EQ(run(kSorv + " frobnicate").status, 1);
  const Outcome colour = run(kSorv + " rates --color");
  EXPECT_EQ(colour.status, 0);
  EXPECT_EQ(sorv_test::lines_of(colour.out).size(), 29760u);
}

}  // namespace

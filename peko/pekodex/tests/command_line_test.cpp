// pekodex's options, messages and failures: every failure ends with status
// 1 and leaves no index file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"

namespace pekodex_test {
namespace {

// The expected output is compared with this text byte for byte, so the leading newline and the
// blank before the first line end count. It is printed alone, or after the step line or an option
// error, depending on how far the run gets.
const std::string kUsage =
    "\n"
    "USAGE: pekodex -r <references> -P <prefix> \n"
    "Options:\n"
    "\n"
    "  -r <references-file>       file with file names containing references (one\n"
    "                          reference per file)\n"
    "  -P <prefix>                name of absolute path name for output files\n"
    "Limitations:\n"
    "\n"
    "  a single reference size <= 2^45\n"
    "  number of references <= 2^18\n"
    "  memory <= 2GB; space on hard disk <= 3GB\n";

// A scratch directory with an output folder "out", a good reference and
// reference and list files that are wrong in one way each.
class CommandLine : public ::testing::Test {
 protected:
  // Every test starts from these files, and a failed assertion here keeps the test body from
  // running. The lists hold bare file names, so pekodex has to run with the scratch directory as
  // its working directory, and its messages quote the names as they stand here.
  void SetUp() override {
    ASSERT_EQ(0, ::mkdir((dir.path("out")).c_str(), 0755));
    write_file(dir.path("good.fa"), ">chr1 first\nACGTACGTAACCGGTT\n");
    write_file(dir.path("list"), "good.fa\n");
    write_file(dir.path("no_header.fa"), "ACGT\n");
    write_file(dir.path("empty.fa"), "");
    // The empty first line counts as no input, the same message as for a file of zero bytes,
    // although bases follow it.
    write_file(dir.path("blank_first_line.fa"), "\nACGT\n");
    write_file(dir.path("two_headers.fa"), ">a\nACGT\n>b\nACGT\n");
    write_file(dir.path("no_name.fa"), ">  \nACGT\n");
    // The header is good, but the only line after it is a bare line end, which adds no base.
    write_file(dir.path("header_only.fa"), ">chr1\n\r\n");
    for (const char* name :
         {"no_header", "empty", "blank_first_line", "two_headers", "no_name", "header_only"})
      write_file(dir.path(std::string("list_") + name), std::string(name) + ".fa\n");
    // One byte over the header bound, then a sequence.
    write_file(dir.path("long_header.fa"), ">" + std::string((4 << 20) - 1, 'a') + "b\nACGT\n");
    // The header just written is ">" plus 4194303 times "a" plus "b", 4194305 bytes before its
    // line end, against a bound of 4194304.
    write_file(dir.path("list_long_header"), "long_header.fa\n");
    // This device yields zero bytes without end and no line end, so only the header bound can stop
    // the read. The expected message is about the length, not about the missing ">", so the bound
    // has to act before the FASTA check.
    write_file(dir.path("list_dev_zero"), "/dev/zero\n");
    write_file(dir.path("list_fasta_inside"), ">chr1\nACGT\n");
    write_file(dir.path("list_blank"), " \n\n");
    // Two names on one line, split by a blank and with no line end. The good file comes first, so
    // the failure arises at the second reference.
    write_file(dir.path("list_absent"), "good.fa absent.fa");
    // A folder can be opened for reading but not read, so it reaches the "cannot read" message
    // where an absent file gives "cannot open".
    ASSERT_EQ(0, ::mkdir((dir.path("folder")).c_str(), 0755));
    write_file(dir.path("list_folder"), "good.fa folder\n");
  }

  // gtest constructs a new fixture for each test, so files left by one case cannot reach the next.
  ScratchDir dir;
};

// One failing command line and everything it prints. Both streams are compared whole, so an extra
// line of output fails the case too.
struct FailureCase {
  // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// It puts the case name in failure reports instead of a dump of the object.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// CommandLine already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CommandLineFailure : public CommandLine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandLineFailure, PrintsItsMessageFailsAndLeavesNoIndexFile) {
  const FailureCase& c = GetParam();
  const RunResult run = run_pekodex(c.args, dir.dir());
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(c.out, run.out);
  EXPECT_EQ(c.err, run.err);
  // SetUp leaves "out" empty, so any entry found here was made by the failed run.
  EXPECT_TRUE(list_dir(dir.path("out")).empty());
}

// This line shows how far a run got. The refusals of -G and -S come before it, while a missing -P,
// a bad directory, list or FASTA file are reported after it.
const std::string kStep = "STEP = 16\n";
// The refused value follows in double quotes, exactly as typed, so an empty value shows as a pair
// of quotes.
const std::string kStepRefusal =
    "ERROR: the value of option -S must be a whole number from -2147483648 to 2147483647, not ";

// Rows with two faults fix the order of the checks: a missing -G is reported ahead of a stray
// argument and of a bad -S. Messages go to standard output; only the invalid option also writes to
// standard error, and there the usage is printed without the step line.
INSTANTIATE_TEST_SUITE_P(
    Pekodex, CommandLineFailure,
    ::testing::Values(
        FailureCase{"missing_g",
                    {"-r", "list", "-P", "out"},
                    "Please provide -G option: 1 for CT conversion, and 2 for GA conversion\n",
                    ""},
        FailureCase{"missing_g_comes_before_a_stray_argument",
                    {"-r", "list", "stray"},
                    "Please provide -G option: 1 for CT conversion, and 2 for GA conversion\n",
                    ""},
        FailureCase{"g_out_of_range",
                    {"-r", "list", "-P", "out", "-G", "3"},
                    "Option G accepts only two values: 1 or 2\n",
                    ""},
        FailureCase{"g_not_a_number",
                    {"-r", "list", "-P", "out", "-G", "x"},
                    "Option G accepts only two values: 1 or 2\n",
                    ""},
        FailureCase{"g_with_trailing_junk",
                    {"-r", "list", "-P", "out", "-G", "1x"},
                    "Option G accepts only two values: 1 or 2\n",
                    ""},
        FailureCase{"g_with_a_leading_blank",
                    {"-r", "list", "-P", "out", "-G", " 2"},
                    "Option G accepts only two values: 1 or 2\n",
                    ""},
        FailureCase{"s_not_a_number",
                    {"-r", "list", "-P", "out", "-G", "1", "-S", "abc"},
                    kStepRefusal + "\"abc\"\n",
                    ""},
        FailureCase{"s_with_trailing_junk",
                    {"-r", "list", "-P", "out", "-G", "2", "-S", "8k"},
                    kStepRefusal + "\"8k\"\n",
                    ""},
        FailureCase{"s_empty",
                    {"-r", "list", "-P", "out", "-G", "1", "-S", ""},
                    kStepRefusal + "\"\"\n",
                    ""},
        FailureCase{"s_over_32_bits",
                    {"-r", "list", "-P", "out", "-G", "1", "-S", "99999999999"},
                    kStepRefusal + "\"99999999999\"\n",
                    ""},
        FailureCase{"s_refused_after_the_g_checks",
                    {"-r", "list", "-P", "out", "-S", "abc"},
                    "Please provide -G option: 1 for CT conversion, and 2 for GA conversion\n",
                    ""},
        FailureCase{"missing_p", {"-r", "list", "-G", "1"}, kStep + kUsage, ""},
        FailureCase{"empty_p", {"-r", "list", "-G", "1", "-P", ""}, kStep + kUsage, ""},
        FailureCase{"argument_without_dash", {"-G", "1", "-P", "out", "list"}, kStep + kUsage, ""},
        FailureCase{
            "invalid_option", {"-G", "1", "-x", "list"}, kUsage, "ERROR: Invalid char=x=this\n"},
        FailureCase{"option_without_value",
                    {"-G", "1", "-r", "list", "-P"},
                    "ERROR: option -P needs a value\n" + kUsage,
                    ""},
        FailureCase{"missing_output_directory",
                    {"-G", "1", "-r", "list", "-P", "nowhere"},
                    kStep + "ERROR: output directory nowhere does not exist\n",
                    ""},
        FailureCase{"missing_list",
                    {"-G", "1", "-r", "missing", "-P", "out"},
                    kStep + "ERROR: cannot open missing\n",
                    ""},
        FailureCase{"list_holds_fasta",
                    {"-G", "1", "-r", "list_fasta_inside", "-P", "out"},
                    kStep + "\nERROR: list_fasta_inside must contain the names of the files "
                            "with references.\n",
                    ""},
        FailureCase{"empty_list",
                    {"-G", "2", "-r", "list_blank", "-P", "out"},
                    kStep + "\nERROR: list_blank must contain the names of the files with "
                            "references.\n",
                    ""},
        FailureCase{"missing_fasta",
                    {"-G", "1", "-r", "list_absent", "-P", "out"},
                    kStep + "ERROR: cannot open absent.fa\n",
                    ""},
        FailureCase{"fasta_without_header",
                    {"-G", "1", "-r", "list_no_header", "-P", "out"},
                    kStep + "\nERROR: no_header.fa must be in FASTA format.\n",
                    ""},
        FailureCase{"empty_fasta",
                    {"-G", "1", "-r", "list_empty", "-P", "out/"},
                    kStep + "\nERROR: No input in the file empty.fa\n",
                    ""},
        FailureCase{"first_line_blank",
                    {"-G", "1", "-r", "list_blank_first_line", "-P", "out"},
                    kStep + "\nERROR: No input in the file blank_first_line.fa\n",
                    ""},
        FailureCase{"second_header",
                    {"-G", "1", "-r", "list_two_headers", "-P", "out"},
                    kStep + "\nERROR: two_headers.fa has a second header line; each file must "
                            "hold exactly one sequence.\n",
                    ""},
        FailureCase{"header_without_name",
                    {"-G", "1", "-r", "list_no_name", "-P", "out"},
                    kStep + "\nERROR: no_name.fa has no reference name after \">\".\n",
                    ""},
        FailureCase{"header_without_sequence",
                    {"-G", "1", "-r", "list_header_only", "-P", "out"},
                    kStep + "\nERROR: header_only.fa has no input \n",
                    ""},
        FailureCase{"header_over_the_bound",
                    {"-G", "1", "-r", "list_long_header", "-P", "out"},
                    kStep + "\nERROR: long_header.fa has a header line longer than 4194304 "
                            "bytes.\n",
                    ""},
        FailureCase{"list_is_a_folder",
                    {"-G", "1", "-r", "folder", "-P", "out"},
                    kStep + "ERROR: cannot read folder: Is a directory\n",
                    ""},
        FailureCase{"fasta_is_a_folder",
                    {"-G", "2", "-r", "list_folder", "-P", "out"},
                    kStep + "ERROR: cannot read folder: Is a directory\n",
                    ""},
        FailureCase{"header_without_line_end",
                    {"-G", "2", "-r", "list_dev_zero", "-P", "out"},
                    kStep + "\nERROR: /dev/zero has a header line longer than 4194304 "
                            "bytes.\n",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the failures above, this ends with status 0, and the lone -G is reported neither as
// lacking a value nor as out of range.
TEST_F(CommandLine, FewerThanTwoArgumentsPrintTheUsageAndCreateNothing) {
  const RunResult run = run_pekodex({"-G"}, dir.dir());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kUsage, run.out);
  EXPECT_TRUE(list_dir(dir.path("out")).empty());
}

// A failed build removes the index files it created, never a FIFO that
// stands where one of them goes.
TEST_F(CommandLine, FailedBuildKeepsAFifoNamedAsAnIndexFile) {
  ASSERT_EQ(0, ::mkfifo((dir.path("out/CT.bwt")).c_str(), 0600));
  // Opening a FIFO for writing alone waits for a reader. Holding both ends here, without blocking,
  // gives the build one, so it cannot hang if it opens the FIFO.
  const int held = ::open((dir.path("out/CT.bwt")).c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const RunResult run = run_pekodex({"-G", "1", "-r", "list_absent", "-P", "out"}, dir.dir());
  ::close(held);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kStep + "ERROR: cannot open absent.fa\n", run.out);
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link put in its place would not pass for the
  // FIFO.
  ASSERT_EQ(0, ::lstat((dir.path("out/CT.bwt")).c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The FIFO is the one entry left: the regular index files of the failed build are gone.
  EXPECT_EQ(1u, list_dir(dir.path("out")).size());
}

// Both fields are text: the argument of -S as typed, and the number expected in the step line.
struct StepCase {
  const char* value;
  const char* used;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.value; }

class StepAdjustment : public CommandLine, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepAdjustment, PrintsTheStepTheBuildWouldUse) {
  // Without -P the run stops right after printing the step.
  const RunResult run = run_pekodex({"-G", "2", "-S", GetParam().value}, dir.dir());
  EXPECT_EQ("STEP = " + std::string(GetParam().used) + "\n" + kUsage, run.out);
}

// 0 becomes 1, and 1 stays although it is odd; 7 drops to the even 6. Values above 32 and negative
// ones give 32, and a plus sign is accepted. The last two rows are the ends of the range that -S
// takes; the lower one has no positive counterpart in 32 bits.
INSTANTIATE_TEST_SUITE_P(Pekodex, StepAdjustment,
                         ::testing::Values(StepCase{"0", "1"}, StepCase{"1", "1"},
                                           StepCase{"7", "6"}, StepCase{"6", "6"},
                                           StepCase{"33", "32"}, StepCase{"64", "32"},
                                           StepCase{"-5", "32"}, StepCase{"+8", "8"},
                                           StepCase{"2147483647", "32"},
                                           StepCase{"-2147483648", "32"}));

}  // namespace
}  // namespace pekodex_test

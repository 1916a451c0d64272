// pekoconv: flags, template lengths, sequences of reverse-strand lines,
// the output files it appends to, and its reactions to bad input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peko/pekoconv/converter.hpp"
#include "testsupport/test_support.hpp"

namespace {

namespace fs = std::filesystem;

using toolkit_test::read_file;
using toolkit_test::ScratchDir;
using toolkit_test::write_file;

struct Outcome {
  int status;
  std::string out, err;
};
Outcome pekoconv(const ScratchDir& dir, const std::string& args) {
  const auto run =
      toolkit_test::run_shell(std::string(TOOLKIT_BIN_DIR) + "/pekoconv " + args, dir.dir());
  return {run.status, run.out, run.err};
}

TEST(PekoConvTemplateLength, SpansBothMatesAndIsPositiveForTheLeftmost) {
  struct Case {
    int64_t pos1, len1, pos2, len2, tlen1;
  };
  const Case cases[] = {
      {99, 50, 299, 48, 248},    // mate 2 downstream
      {299, 50, 99, 48, -250},   // mate 1 downstream
      {100, 50, 100, 60, 60},    // same start: the first mate counts as leftmost
      {100, 100, 120, 30, 100},  // mate 2 inside mate 1
  };
  for (const Case& c : cases) {
    int64_t t1, t2;
    pekoconv::template_lengths(c.pos1, c.len1, c.pos2, c.len2, t1, t2);
    EXPECT_EQ(c.tlen1, t1);
    EXPECT_EQ(-c.tlen1, t2);
  }
}

TEST(PekoConvConversion, PairAndSingleLinesBecomeSamLines) {
  ScratchDir dir;
  const std::string r1(50, 'A'), r2 = "ACG" + std::string(45, 'T');
  write_file(dir.path("pairs.txt"), "7\t" + r1 + "\t" + r2 +
                                        "\tchr1\t+\t99\t299\t0\t1\t99\t299\n"
                                        "8 " +
                                        r1 + " " + r2 + " chr2 - 299 99 0 0 299 99\n\n");
  write_file(dir.path("singles.txt"),
             "3\tACGTT\tchr1\t+\t0\t0\t0\n4\tACGTT\tchr1\t-\t10\t0\t10\n"
             "5\tACGTT\tchr1\t?\t10\t0\t10\n");
  write_file(dir.path("plist"), "pairs.txt");  // a last name without a line end counts
  write_file(dir.path("slist"), "singles.txt\n");
  Outcome run = pekoconv(dir, "-p plist -s slist -1 slist -2 slist -m slist -P x");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(
      "the number of files with pair-end results is 1\n"
      "the number of files with single-end results is 1\n"
      "the number of files with single-end results is 1\n"
      "the number of files with single-end results is 1\n"
      "the number of files with single-mates results is 1\n",
      run.out);
  const std::string rc2 = std::string(45, 'A') + "CGT";
  EXPECT_EQ("7\t99\tchr1\t100\t255\t50M\t*\t0\t248\t" + r1 +
                "\t*\n"
                "7\t147\tchr1\t300\t255\t48M\t*\t0\t-248\t" +
                rc2 +
                "\t*\n"
                "3\t73\tchr1\t1\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "3\t137\tchr1\t1\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "3\t9\tchr1\t1\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "3\t0\tchr1\t1\t255\t5M\t*\t0\t0\tACGTT\t*\n",
            read_file(dir.path("x_forw.sam")));
  // Reverse-strand records carry the read as the reference strand shows it.
  EXPECT_EQ("8\t83\tchr2\t300\t255\t50M\t*\t0\t-250\t" + std::string(50, 'T') +
                "\t*\n"
                "8\t163\tchr2\t100\t255\t48M\t*\t0\t250\t" +
                r2 +
                "\t*\n"
                "4\t89\tchr1\t11\t255\t5M\t*\t0\t0\tAACGT\t*\n"
                "5\t73\tchr1\t11\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "4\t153\tchr1\t11\t255\t5M\t*\t0\t0\tAACGT\t*\n"
                "5\t137\tchr1\t11\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "4\t25\tchr1\t11\t255\t5M\t*\t0\t0\tAACGT\t*\n"
                "5\t9\tchr1\t11\t255\t5M\t*\t0\t0\tACGTT\t*\n"
                "4\t16\tchr1\t11\t255\t5M\t*\t0\t0\tAACGT\t*\n"
                "5\t0\tchr1\t11\t255\t5M\t*\t0\t0\tACGTT\t*\n",
            read_file(dir.path("x_rev.sam")));
  // A second run appends.
  ASSERT_EQ(0, pekoconv(dir, "-s slist -P x").status);
  const std::string forw = read_file(dir.path("x_forw.sam"));
  EXPECT_EQ(7, std::count(forw.begin(), forw.end(), '\n'));
}

TEST(PekoConvConversion, NoArgumentsMakeTheDefaultFilesEmpty) {
  ScratchDir dir;
  Outcome run = pekoconv(dir, "");
  EXPECT_EQ(0, run.status);
  EXPECT_TRUE(fs::exists(dir.path("mapped_to_forw.sam")));
  EXPECT_EQ(0u, fs::file_size(dir.path("mapped_to_rev.sam")));
}

TEST(PekoConvConversion, BadInputFailsWithAMessage) {
  ScratchDir dir;
  write_file(dir.path("good"), "1\tACGT\tchr1\t+\t5\t0\t5\n");
  write_file(dir.path("short"), "1\tACGT\tchr1\t+\t5\t0\n");
  write_file(dir.path("word"), "1\tACGT\tchr1\t+\tfive\t0\t5\n");
  write_file(dir.path("negative"), "1\tACGT\tchr1\t+\t-5\t0\t5\n");
  write_file(dir.path("strand"), "1\tACGT\tchr1\t++\t5\t0\t5\n");
  write_file(dir.path("junk"), "1\tACGT\tchr1\t+\t5x\t0\t5\n");
  write_file(dir.path("overflow"), "1\tACGT\tchr1\t+\t5\t0\t99999999999999999999\n");
  write_file(dir.path("sign"), "1\tACGT\tchr1\t+\t5\t-\t5\n");
  for (const char* name :
       {"good", "short", "word", "negative", "strand", "junk", "overflow", "sign", "missing"})
    write_file(dir.path(std::string("list_") + name), std::string("good ") + name + "\n");
  struct Case {
    std::string args;
    std::string out, err;
  };
  const Case cases[] = {
      {"-s list_short", "",
       "ERROR: line 1 of short is not a peko_bw result line: it has 6 fields, 7 expected\n"},
      {"-s list_word", "",
       "ERROR: line 1 of word is not a peko_bw result line: it has a bad number \"five\"\n"},
      {"-s list_junk", "",
       "ERROR: line 1 of junk is not a peko_bw result line: it has a bad number \"5x\"\n"},
      {"-s list_overflow", "",
       "ERROR: line 1 of overflow is not a peko_bw result line: it has a bad number "
       "\"99999999999999999999\"\n"},
      {"-s list_sign", "",
       "ERROR: line 1 of sign is not a peko_bw result line: it has a bad number \"-\"\n"},
      {"-s list_negative", "",
       "ERROR: line 1 of negative is not a peko_bw result line: it has a negative position\n"},
      {"-s list_strand", "",
       "ERROR: line 1 of strand is not a peko_bw result line: it has no one-character strand\n"},
      {"-s list_missing", "Could not open missing\n", ""},
      {"-s nolist", "", "ERROR: can't open nolist\n"},
      {"-s", "", "ERROR: option -s needs a value\n"},
      {"-x y", "", "ERROR: Invalid char=x=this\n"},
      {"-P nodir/x", "", "ERROR: can't open nodir/x_forw.sam"},
  };
  for (const Case& c : cases) {
    Outcome run = pekoconv(dir, c.args);
    SCOPED_TRACE(c.args);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
    EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
  }
  // A word that is not an option fails the run, which writes nothing.
  const std::pair<const char*, char> strays[] = {
      {"-s list_good word -P y", 'w'}, {"word", 'w'}, {"-s list_good -P y stray", 's'}};
  for (const auto& [args, first] : strays) {
    SCOPED_TRACE(args);
    fs::remove(dir.path("mapped_to_forw.sam"));
    fs::remove(dir.path("mapped_to_rev.sam"));
    Outcome run = pekoconv(dir, args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(std::string("\nERROR: Invalid char=") + first + "=this\n", run.err);
    EXPECT_EQ("", run.out);
    EXPECT_FALSE(fs::exists(dir.path("y_forw.sam")));
    EXPECT_FALSE(fs::exists(dir.path("mapped_to_forw.sam")));
    EXPECT_FALSE(fs::exists(dir.path("mapped_to_rev.sam")));
  }
}

// Positions whose read would reach beyond SAM's coordinate range (1-based
// positions up to 2^31 - 1) are refused, in pair and single lines alike;
// the last position that fits is converted exactly.
TEST(PekoConvConversion, PositionsBeyondTheSamRangeAreRefused) {
  ScratchDir dir;
  struct Case {
    const char* kind;
    std::string line;
    bool accepted;
  };
  const Case cases[] = {
      {"-p", "1\tACGT\tACG\tchr1\t+\t9223372036854775806\t10\t0\t0\t0\t0\n", false},
      {"-p", "1\tACGT\tACG\tchr1\t+\t10\t9223372036854775806\t0\t0\t0\t0\n", false},
      {"-p", "1\tACGT\tACG\tchr1\t-\t10\t2147483645\t0\t0\t0\t0\n", false},
      {"-p", "1\tACGT\tACG\tchr1\t-\t10\t2147483644\t0\t0\t0\t0\n", true},
      {"-s", "1\tACGT\tchr1\t+\t9223372036854775807\t0\t5\n", false},
      {"-s", "1\tACGT\tchr1\t+\t2147483644\t0\t5\n", false},
      {"-s", "1\tACGT\tchr1\t+\t2147483643\t0\t5\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(dir.path("mapped_to_forw.sam"));
    fs::remove(dir.path("mapped_to_rev.sam"));
    write_file(dir.path("result"), c.line);
    write_file(dir.path("list"), "result\n");
    Outcome run = pekoconv(dir, std::string(c.kind) + " list");
    if (!c.accepted) {
      EXPECT_EQ(1, run.status);
      EXPECT_EQ(
          "ERROR: line 1 of result is not a peko_bw result line: it has a position beyond the SAM "
          "coordinate range\n",
          run.err);
      continue;
    }
    EXPECT_EQ(0, run.status) << run.err;
    const std::string sam =
        read_file(dir.path("mapped_to_forw.sam")) + read_file(dir.path("mapped_to_rev.sam"));
    EXPECT_NE(std::string::npos,
              sam.find("\tchr1\t" + std::to_string(c.kind[1] == 'p' ? 2147483645 : 2147483644) +
                       "\t255\t"))
        << sam;
    if (c.kind[1] == 'p') {
      // Appended: "\t" + std::string draws a false -Wrestrict from GCC 12 at -O3.
      EXPECT_NE(std::string::npos,
                sam.find(std::string("\t").append(std::to_string(2147483644 + 3 - 10)) + "\t"));
    }
  }
}

// The forward and reverse SAM files made from one prefix must not be one
// file (a symbolic or hard link from one name to the other): the run is
// refused before either is opened, and the file keeps its bytes. Both
// names linked to a device that is shared on purpose run.
TEST(PekoConvConversion, SamFilesNamingOneFileAreRefused) {
  ScratchDir dir;
  write_file(dir.path("good"), "1\tACGT\tchr1\t+\t5\t0\t5\n2\tACGT\tchr1\t-\t9\t0\t9\n");
  write_file(dir.path("list"), "good\n");
  struct Case {
    const char* prefix;  // empty: the default names
    const char* kept;    // the file holding "kept" before the run, or nothing
    const char* linked;  // the name made a link to it
    bool hard;
  };
  const Case cases[] = {
      {"x", "x_forw.sam", "x_rev.sam", false},
      {"x", "x_rev.sam", "x_forw.sam", false},
      {"x", nullptr, "x_rev.sam", false},
      {"x", "x_forw.sam", "x_rev.sam", true},
      {"", "mapped_to_forw.sam", "mapped_to_rev.sam", false},
  };
  for (const Case& c : cases) {
    const std::string prefix = c.prefix;
    const std::string forw = prefix.empty() ? "mapped_to_forw.sam" : prefix + "_forw.sam";
    const std::string rev = prefix.empty() ? "mapped_to_rev.sam" : prefix + "_rev.sam";
    const std::string target = c.kept != nullptr ? c.kept : forw;
    SCOPED_TRACE(std::string(c.linked) + (c.hard ? " hard" : " symbolic") + " link to " + target);
    fs::remove(dir.path(forw));
    fs::remove(dir.path(rev));
    if (c.kept != nullptr) write_file(dir.path(c.kept), "kept\n");
    if (c.hard)
      fs::create_hard_link(dir.path(target), dir.path(c.linked));
    else
      fs::create_symlink(target, dir.path(c.linked));
    Outcome run = pekoconv(dir, "-s list" + (prefix.empty() ? "" : " -P " + prefix));
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("error: output files " + forw + " and " + rev + " are one file !\n", run.err);
    EXPECT_EQ(c.kept != nullptr, fs::exists(dir.path(target)));
    if (c.kept != nullptr) {
      EXPECT_EQ("kept\n", read_file(dir.path(target)));
    }
  }
  fs::create_symlink("/dev/null", dir.path("null_forw.sam"));
  fs::create_symlink("/dev/null", dir.path("null_rev.sam"));
  EXPECT_EQ(0, pekoconv(dir, "-s list -P null").status);
}

// A list whose later entry is missing fails the run after the earlier
// entries were converted: SAM files the run created are removed, a SAM file
// it appended to is cut back to what it held, a FIFO stays.
TEST(PekoConvConversion, FailedRunTakesBackWhatItWrote) {
  ScratchDir dir;
  write_file(dir.path("good"), "1\tACGT\tchr1\t+\t5\t0\t5\n2\tACGT\tchr1\t-\t9\t0\t9\n");
  write_file(dir.path("list"), "good missing\n");
  Outcome created = pekoconv(dir, "-s list -P new");
  EXPECT_EQ(1, created.status);
  EXPECT_NE(std::string::npos, created.out.find("Could not open missing")) << created.out;
  EXPECT_FALSE(fs::exists(dir.path("new_forw.sam")));
  EXPECT_FALSE(fs::exists(dir.path("new_rev.sam")));

  write_file(dir.path("one"), "good\n");
  ASSERT_EQ(0, pekoconv(dir, "-s one -P old").status);
  const std::string forw = read_file(dir.path("old_forw.sam")),
                    rev = read_file(dir.path("old_rev.sam"));
  ASSERT_FALSE(forw.empty());
  EXPECT_EQ(1, pekoconv(dir, "-s list -P old").status);
  EXPECT_EQ(forw, read_file(dir.path("old_forw.sam")));
  EXPECT_EQ(rev, read_file(dir.path("old_rev.sam")));

  ASSERT_EQ(0, ::mkfifo((dir.path("pipe_forw.sam")).c_str(), 0600));
  const int held = ::open((dir.path("pipe_forw.sam")).c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  EXPECT_EQ(1, pekoconv(dir, "-s list -P pipe").status);
  ::close(held);
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe_forw.sam")));
  EXPECT_FALSE(fs::exists(dir.path("pipe_rev.sam")));
}

// A read error at each read of every list file and every result file in
// turn ends the run with the file's name, the reason and status 1, the SAM
// files keeping what they held, or (where the read did not matter) the run
// writes what it writes without the error.
TEST(PekoConvReadErrors, EveryReadOfAnInputFailsTheRunOrChangesNothing) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot inject read errors";
  ScratchDir dir;
  const std::string pair = "1\tACGTA\tCCGT\tchr1\t+\t5\t40\t0\t0\t5\t40\n";
  const std::string single = "2\tACGTT\tchr1\t-\t9\t0\t9\n";
  struct Input {
    const char* option;
    std::string list, result, text;
  };
  const Input inputs[] = {{"-p", "plist", "pairs", pair + pair},
                          {"-s", "slist", "singles", single + single},
                          {"-1", "list1", "mates1", single},
                          {"-2", "list2", "mates2", single},
                          {"-m", "mlist", "single_mates", single}};
  std::vector<std::string> args{std::string(TOOLKIT_BIN_DIR) + "/pekoconv", "-P", "x"};
  for (const Input& input : inputs) {
    write_file(dir.path(input.result), input.text);
    write_file(dir.path(input.list), input.result + "\n");
    args.insert(args.end(), {input.option, input.list});
  }
  auto earlier = [&] {
    write_file(dir.path("x_forw.sam"), "earlier forward\n");
    write_file(dir.path("x_rev.sam"), "earlier reverse\n");
  };
  auto sam = [&] { return read_file(dir.path("x_forw.sam")) + read_file(dir.path("x_rev.sam")); };
  earlier();
  const toolkit_test::RunResult clean = toolkit_test::run_program(args, dir.dir());
  ASSERT_EQ(0, clean.status) << clean.err;
  const std::string clean_sam = sam();
  for (const Input& input : inputs) {
    const std::pair<std::string, std::string> files[] = {
        {input.list, "ERROR: can't read " + input.list},
        {input.result, "ERROR: cannot read " + input.result}};
    for (const auto& [file, message] : files) {
      const int reads = toolkit_test::reads_of_file(args, dir.path(file), dir.dir());
      ASSERT_GT(reads, 0) << file;
      for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE(file + ", read " + std::to_string(n));
        earlier();
        const auto r = toolkit_test::run_with_read_error(args, dir.path(file), n, dir.dir());
        ASSERT_NE(-1, r.status) << "ended by a signal";
        if (r.status == 0) {
          EXPECT_EQ(clean.out, r.out);
          EXPECT_EQ(clean_sam, sam());
          continue;
        }
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(message + ": Input/output error\n", r.err);
        EXPECT_EQ("earlier forward\nearlier reverse\n", sam());
      }
    }
  }
}

// A folder given as a list, or named in a list, is refused with the reason
// before the SAM files are opened (here they could not be: their folder is
// missing); so is a result file that cannot be opened.
TEST(PekoConvConversion, UnreadableInputsAreRefusedBeforeTheSamFiles) {
  ScratchDir dir;
  fs::create_directories(dir.path("folder"));
  write_file(dir.path("names_folder"), "folder\n");
  write_file(dir.path("names_missing"), "missing\n");
  for (const char* option : {"-p", "-s", "-1", "-2", "-m"}) {
    const std::string o = option;
    struct Case {
      std::string args, last_out, err;
    };
    const Case cases[] = {{o + " folder", "", "ERROR: can't read folder: Is a directory\n"},
                          {o + " names_folder", "", "ERROR: cannot read folder: Is a directory\n"},
                          {o + " names_missing", "Could not open missing\n", ""}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      Outcome run = pekoconv(dir, c.args + " -P nodir/x");
      EXPECT_EQ(1, run.status);
      EXPECT_EQ(c.err, run.err);
      // After the count of files of a list that could be read.
      const size_t count_end = run.out.find('\n');
      EXPECT_EQ(c.last_out, count_end == std::string::npos ? "" : run.out.substr(count_end + 1));
    }
  }
}

// Standard output holds the counts of files: a run that cannot write them,
// on a full device or with standard output closed, fails with status 1 and
// a message on standard error; the SAM files keep what they held, and none
// is made.
TEST(PekoConvStandardOutput, UnwritableCountsFailTheRun) {
  ScratchDir dir;
  std::string full = "/dev/full";
  if (::access(full.c_str(), W_OK) != 0) {
    full = dir.path("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "no full device here";
  }
  write_file(dir.path("good"), "1\tACGT\tchr1\t+\t5\t0\t5\n2\tACGT\tchr1\t-\t9\t0\t9\n");
  write_file(dir.path("list"), "good\n");
  const std::pair<std::string, std::string> redirections[] = {
      {"> " + full, "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const auto& [redirection, reason] : redirections) {
    SCOPED_TRACE(redirection);
    write_file(dir.path("x_forw.sam"), "earlier forward\n");
    write_file(dir.path("x_rev.sam"), "earlier reverse\n");
    Outcome run = pekoconv(dir, "-s list -P x " + redirection);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("ERROR: cannot write standard output: " + reason + "\n", run.err);
    EXPECT_EQ("earlier forward\n", read_file(dir.path("x_forw.sam")));
    EXPECT_EQ("earlier reverse\n", read_file(dir.path("x_rev.sam")));
    Outcome fresh = pekoconv(dir, "-s list -P y " + redirection);
    EXPECT_EQ(1, fresh.status);
    EXPECT_FALSE(fs::exists(dir.path("y_forw.sam")));
    EXPECT_FALSE(fs::exists(dir.path("y_rev.sam")));
  }
}

}  // namespace

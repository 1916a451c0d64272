// peko_bw and pekoconv run as programs: the command line, the checks of
// the index files, the reads file, whole single-end and paired-end runs on
// generated bisulfite reads with every pair class, and the SAM that
// pekoconv makes of the results.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "test_support.hpp"

namespace peko_bw_test {
namespace {

namespace fs = std::filesystem;

RunResult peko_bw(const std::vector<std::string>& args, const std::string& dir) {
  return run_program("peko_bw", args, dir);
}

// --- command line

TEST(PekoBwCommandLine, FewArgumentsPrintTheUsage) {
  ScratchDir dir;
  RunResult run = peko_bw({"-P", "x", "-s", "y"}, dir.dir());
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.out.find("USAGE: peko_bw -P <directory-bw-index>"));
}

TEST(PekoBwCommandLine, BadArgumentsFailWithTheirMessages) {
  ScratchDir dir;
  const std::string idx = shared_index_dir();
  // The reads are there, so that an output that cannot be opened is what
  // the last line is refused for.
  write_file(dir.path("r"), top_read(test_reference().genome, 100, 40) + " 0 0\n");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"-P", idx, "-s", "r", "-o", "out", "-bs"}, "\nUSAGE", "ERROR: Invalid char=b=this\n"},
      {{"-P", idx, "-s", "r", "-o", "out", "word"}, "\nUSAGE", ""},
      {{"-pe", "-1", "r", "-x1", "-y2"}, "", "ERROR: Invalid char=x=this\n"},
      {{"-p", "-1", "r", "-i", "5"},
       "ERROR: file with mates 2 is missing for paired-end alignment (option -2).\n",
       ""},
      {{"-P", idx, "-o", "out", "-W"},
       "ERROR: file with reads is missing (option -s or -1 or -2)\n",
       ""},
      {{"-P", idx, "-s", "r", "-W"}, "ERROR: output file is not provided (option -o)\n", ""},
      {{"-o", "out", "-s", "r", "-W"}, "ERROR: path to BW-index is not provided (option -P)\n", ""},
      {{"-P", idx, "-s", "r", "-o"}, "ERROR: option -o needs a value\n", ""},
      {{"-P", idx, "-s", "r", "-o", "out", "-D", "3"}, "ERROR: the interval width (-D)", ""},
      {{"-P", idx, "-s", "r", "-o", "out", "-m", "-1"}, "ERROR: the number of mismatches (-m)", ""},
      {{"-P", idx, "-s", "r", "-o", "out", "-i", "99999999999"},
       "ERROR: the value of option -i",
       ""},
      {{"-P", dir.dir() + "/none", "-s", "r", "-o", "out"},
       "Could not open " + dir.dir() + "/none/CT.bwt\n",
       ""},
      {{"-P", dir.dir() + "/none/", "-s", "r", "-o", "out"},
       "Could not open " + dir.dir() + "/none/CT.bwt\n",
       ""},
      {{"-P", idx, "-s", "r", "-o", dir.dir() + "/no/such/dir/out"},
       "Could not open " + dir.dir() + "/no/such/dir/out\n",
       ""},
  };
  for (const Case& c : cases) {
    RunResult run = peko_bw(c.args, dir.dir());
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(0u, run.out.find(c.out)) << run.out;
    EXPECT_EQ(c.err, run.err);
  }
}

// Every number option takes one whole number inside the range its meaning
// allows: text, trailing junk, overflow and values outside the range stop
// the run with status 1 before the result file is opened.
TEST(PekoBwCommandLine, BadNumbersAreRefusedBeforeAnyOutput) {
  ScratchDir dir;
  write_file(dir.path("reads"), top_read(test_reference().genome, 100, 40) + " 0 0\n");
  const std::string count = " must be a whole number from 0 to 2147483647, not ";
  const std::string any = " must be a whole number from -2147483648 to 2147483647, not ";
  const std::string interval =
      "ERROR: the interval width (-D) must be an even number of bits from 2 to 1048576";
  const std::string inserts = "ERROR: the max insert (-a) must not be below the min insert (-i)";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-K", "abc"}, "ERROR: the value of option -K" + count + "\"abc\""},
      {{"-K", "10x"}, "ERROR: the value of option -K" + count + "\"10x\""},
      {{"-K", "-1"}, "ERROR: the value of option -K" + count + "\"-1\""},
      {{"-K", "4294967296"}, "ERROR: the value of option -K" + count + "\"4294967296\""},
      {{"-K", ""}, "ERROR: the value of option -K" + count + "\"\""},
      {{"-i", "abc"}, "ERROR: the value of option -i" + count + "\"abc\""},
      {{"-i", "-5"}, "ERROR: the value of option -i" + count + "\"-5\""},
      {{"-i", "1e3"}, "ERROR: the value of option -i" + count + "\"1e3\""},
      {{"-a", " 300"}, "ERROR: the value of option -a" + count + "\" 300\""},
      {{"-a", "-1", "-i", "0"}, "ERROR: the value of option -a" + count + "\"-1\""},
      {{"-i", "300", "-a", "200"}, inserts},
      {{"-a", "50"}, inserts},
      {{"-m", "two"}, "ERROR: the number of mismatches (-m)" + count + "\"two\""},
      {{"-m", "2.5"}, "ERROR: the number of mismatches (-m)" + count + "\"2.5\""},
      {{"-m", "-1"}, "ERROR: the number of mismatches (-m)" + count + "\"-1\""},
      {{"-F", "one"}, "ERROR: the value of option -F" + any + "\"one\""},
      {{"-F", "99999999999"}, "ERROR: the value of option -F" + any + "\"99999999999\""},
      {{"-D", "abc"}, interval},
      {{"-D", "64bits"}, interval},
      {{"-D", "3"}, interval},
      {{"-D", "0"}, interval},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args{"-P", shared_index_dir(), "-s", "reads", "-o", "out"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult run = peko_bw(args, dir.dir());
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(message + "\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_FALSE(fs::exists(dir.path("out")));
  }
}

// The values the options have always taken still map the read.
TEST(PekoBwCommandLine, GoodNumbersAreTaken) {
  ScratchDir dir;
  write_file(dir.path("reads"), top_read(test_reference().genome, 100, 40) + " 0 0\n");
  const std::vector<std::string> cases[] = {
      {"-K", "5", "-m", "2"},
      {"-K", "0"},
      {"-K", "+7", "-m", "1"},
      {"-i", "0", "-a", "0"},
      {"-i", "250", "-a", "250"},
      {"-a", "2147483647"},
      {"-F", "5"},
      {"-F", "-1"},
      {"-D", "64"},
      {"-D", "1048576"},
      {"-m", "0"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    std::vector<std::string> args{"-P", shared_index_dir(), "-s", "reads", "-o", "out"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult run = peko_bw(args, dir.dir());
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(fs::exists(dir.path("out")));
    fs::remove(dir.path("out"));
  }
}

// --- index checks

// A copy of the shared index in which every file is a link to the shared
// one except the damaged file, which is a real, changed copy.
class PekoBwDamagedIndex : public ::testing::Test {
 protected:
  std::string damage(const std::string& file, const std::function<void(std::string&)>& change) {
    const std::string idx = dir.path("index");
    fs::create_directories(idx);
    for (const auto& entry : fs::directory_iterator(shared_index_dir())) {
      const std::string name = entry.path().filename();
      if (name == file) {
        std::string bytes = read_file(entry.path());
        change(bytes);
        write_file(idx + "/" + name, bytes);
      } else {
        fs::create_symlink(entry.path(), idx + "/" + name);
      }
    }
    write_file(dir.path("reads"), top_read(test_reference().genome, 100, 40) + " 0 0\n");
    return idx;
  }
  RunResult run(const std::string& idx) {
    return peko_bw({"-P", idx, "-s", "reads", "-o", "out"}, dir.dir());
  }
  ScratchDir dir;
};

TEST_F(PekoBwDamagedIndex, ShortFilesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"CT.pos_num_sqr", "\nERROR: Unexpected size of positions' sqr occ file\n"},
      {"GA.pos_num_occ", "\nERROR: Unexpected size of positions' keys file\n"},
      {"CT.nosqr", "\nERROR: Unexpected size of positions' keys file\n"},
      {"CT.bwt", "\nERROR: Unexpected size of "},
      {"GA.no", "\nERROR: Unexpected size of "},
      {"CT.ns", "\nERROR: Unexpected size of "},
      {"GA.bwt_marked", "\nERROR: Unexpected size of "},
      {"CT.pos_ind", "\nERROR: Unexpected size of "},
      {"ta.ta", "\nERROR: Unexpected size of "},
      {"cg.cg", "\nERROR: Unexpected size of "},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    fs::remove_all(dir.path("index"));
    // 12 bytes: more than the word the BWT file holds beyond its rows.
    RunResult r = run(
        damage(file, [](std::string& b) { b.resize(b.size() - std::min<size_t>(12, b.size())); }));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find(message)) << r.out;
    if (message.size() < 30) {
      EXPECT_NE(std::string::npos, r.out.find(file)) << r.out;
    }
  }
}

TEST_F(PekoBwDamagedIndex, InconsistentInformationFileIsRefused) {
  const std::pair<std::string, std::string> changes[] = {
      {"5500\n", "5400\n"},                  // genome length
      {"\n0\tchr1\n", "\n0\tchr1 x\n"},      // a stray word
      {"\n3000\n2500\n", "\n3000\n2400\n"},  // reference lengths
      {"\n0\n3000\n", "\n0\n3001\n"},        // reference starts
      {"\n16\n344\n", "\n64\n344\n"},        // a step pekodex never takes
      {"\n16\n344\n", "\n8\n344\n"},         // sampled rows of another step
  };
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE(from);
    fs::remove_all(dir.path("index"));
    // The texts are captured by name: a structured binding cannot be
    // captured by every compiler the project builds with.
    RunResult r = run(damage("CT.chr", [&, was = from, now = to](std::string& b) {
      const size_t at = b.find(was);
      ASSERT_NE(std::string::npos, at) << b;
      b.replace(at, was.size(), now);
    }));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("CT.chr is damaged")) << r.out;
  }
}

TEST_F(PekoBwDamagedIndex, CountsThatDisagreeAreRefused) {
  RunResult totals = run(damage("CT.nosqr", [](std::string& b) { b[b.size() - 1] ^= 1; }));
  EXPECT_EQ(1, totals.status);
  EXPECT_NE(std::string::npos, totals.out.find("CT.nosqr does not agree with the base counts"))
      << totals.out;
  fs::remove_all(dir.path("index"));
  RunResult sampled = run(damage("GA.pos_num_sqr", [](std::string& b) { b[b.size() - 1] ^= 1; }));
  EXPECT_EQ(1, sampled.status);
  EXPECT_NE(std::string::npos, sampled.out.find("GA.pos_num_sqr does not agree")) << sampled.out;
  // Block counts far too large, which would send the search outside the
  // BWT, are not those of the BWT's rows.
  fs::remove_all(dir.path("index"));
  RunResult blocks = run(damage("CT.no", [](std::string& b) { b.assign(b.size(), '\xff'); }));
  EXPECT_EQ(1, blocks.status);
  const std::string idx = dir.path("index");
  EXPECT_NE(std::string::npos, blocks.out.find("CT.no does not agree with " + idx + "/CT.bwt and " +
                                               idx + "/CT.chr\n"))
      << blocks.out;
}

// Entries exchanged within one file keep every count it shares with the
// other files: the walks through the BWT find them, and for the N flags the
// other conversion does.
TEST_F(PekoBwDamagedIndex, ExchangedEntriesAreRefused) {
  // Row r of the flag files is bit 7 - r % 8 of byte r / 8; of ".bwt",
  // bits 7 - 2 (r % 4) and 6 - 2 (r % 4) of byte r / 4.
  auto flag = [](const std::string& b, size_t r) { return (b[r / 8] >> (7 - r % 8)) & 1; };
  auto flip = [](std::string& b, size_t r) { b[r / 8] ^= static_cast<char>(1 << (7 - r % 8)); };
  auto code = [](const std::string& b, size_t r) { return (b[r / 4] >> (6 - 2 * (r % 4))) & 3; };
  auto primary = [](const std::string& conversion) {
    const auto lines = split_lines(read_file(shared_index_dir() + "/" + conversion + ".chr"));
    return std::stoul(lines.at(6));
  };
  const std::string ga_marked = read_file(shared_index_dir() + "/GA.bwt_marked");
  const size_t ct_primary = primary("CT"), ga_primary = primary("GA");
  struct Case {
    std::string file;
    std::function<void(std::string&)> change;
    std::string message;
  };
  // Index 1 reads the genome planes, whose bases its walks compare first;
  // index 2 shows the checks of the sampled rows.
  const Case cases[] = {
      // The positions of two sampled rows.
      {"GA.pos_ind",
       [](std::string& b) {
         size_t i = 4;
         while (b.compare(4 * i, 4, std::string(4, '\0')) == 0 ||
                b.compare(4 * i + 4, 4, std::string(4, '\0')) == 0)
           ++i;
         std::swap_ranges(b.begin() + 4 * i, b.begin() + 4 * i + 4, b.begin() + 4 * i + 4);
       },
       "GA.pos_ind does not agree with DIR/GA.bwt"},
      // The flag of a sampled row moves to the next row, in the same block.
      {"GA.bwt_marked",
       [&](std::string& b) {
         size_t r = 100;
         while (!flag(b, r) || flag(b, r + 1) || r % 64 == 63 || r == ga_primary) ++r;
         flip(b, r);
         flip(b, r + 1);
       },
       "GA.bwt_marked does not agree with DIR/GA.bwt"},
      // Two rows of one word with different codes exchange them.
      {"CT.bwt",
       [&](std::string& b) {
         size_t r = 100;
         while (code(b, r) == code(b, r + 1) || r % 4 == 3 || r == ct_primary ||
                r + 1 == ct_primary)
           ++r;
         b[r / 4] ^= static_cast<char>(((code(b, r) ^ code(b, r + 1)) * 5) << (4 - 2 * (r % 4)));
       },
       "CT.bwt does not agree with DIR/ta.ta and DIR/cg.cg"},
      // A flagged and an unflagged sampled row exchange their N flags.
      {"GA.ns",
       [&](std::string& b) {
         size_t flagged = 1, plain = 1;
         while (!flag(ga_marked, flagged) || !flag(b, flagged)) ++flagged;
         while (!flag(ga_marked, plain) || flag(b, plain)) ++plain;
         flip(b, flagged);
         flip(b, plain);
       },
       "GA.ns does not agree with DIR/CT.ns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir.path("index"));
    const std::string idx = damage(c.file, c.change);
    RunResult r = run(idx);
    std::string message = c.message;
    for (size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, idx);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("\nERROR: " + idx + "/" + message + "\n", r.out);
  }
}

// --- reads files

class PekoBwReadsFile : public ::testing::Test {
 protected:
  RunResult run(const std::string& reads, const std::vector<std::string>& extra = {}) {
    write_file(dir.path("reads"), reads);
    std::vector<std::string> args{"-P", shared_index_dir(), "-s", "reads", "-o", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    return peko_bw(args, dir.dir());
  }
  std::vector<std::vector<std::string>> results() const {
    std::vector<std::vector<std::string>> lines;
    for (const auto& line : split_lines(read_file(dir.path("out"))))
      lines.push_back(split_words(line));
    return lines;
  }
  ScratchDir dir;
  const std::string& g = test_reference().genome;
};

TEST_F(PekoBwReadsFile, FastaIsRefusedAndBadRecordsStopTheRun) {
  RunResult fasta = run(">r1\nACGT\n");
  EXPECT_EQ(1, fasta.status);
  EXPECT_EQ("ERROR: peko-bw does not support FASTQ or FASTA format\n", fasta.out);
  const std::string good = top_read(g, 100, 40) + " 0 0\n";
  for (const std::string& bad :
       {good + top_read(g, 300, 40) + " 0\n", good + top_read(g, 300, 40) + " 0 x\n",
        good + top_read(g, 300, 40) + " -1 0\n"}) {
    RunResult r = run(bad);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("ERROR: malformed record 1 in reads")) << r.out;
    // The good record before it was mapped, but a failed run leaves no
    // result file that could pass for complete.
    EXPECT_FALSE(fs::exists(dir.path("out")));
  }
  RunResult missing = peko_bw({"-P", shared_index_dir(), "-s", "nothing", "-o", "out"}, dir.dir());
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("can't open nothing reads_file (option -s) \n", missing.out);
}

// The single-mates file made from the -o name must not be the -o file
// itself (through a symbolic or a hard link): the run is refused before
// anything is opened and the file keeps its bytes. A single-end run writes
// no single-mates file, so a link there is no second output.
TEST_F(PekoBwReadsFile, ResultsAndSingleMatesNamingOneFileAreRefused) {
  write_file(dir.path("m1"), top_read(g, 1000, 50) + " 0 0\n");
  write_file(dir.path("m2"), reverse_complement(top_read(g, 1150, 50)) + " 0 0\n");
  struct Case {
    const char* name;
    std::function<void()> make;
    bool result_there;  // the -o file exists before the run
  };
  const Case cases[] = {
      {"symbolic link",
       [&] {
         write_file(dir.path("q"), "kept\n");
         fs::create_symlink("q", dir.path("q.single_mates"));
       },
       true},
      {"symbolic link to a result not yet there",
       [&] { fs::create_symlink("q", dir.path("q.single_mates")); }, false},
      {"hard link",
       [&] {
         write_file(dir.path("q"), "kept\n");
         fs::create_hard_link(dir.path("q"), dir.path("q.single_mates"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.path("q"));
    fs::remove(dir.path("q.single_mates"));
    c.make();
    RunResult r =
        peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "q"}, dir.dir());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error: output files q and q.single_mates are one file !\n", r.out);
    EXPECT_EQ(c.result_there, fs::exists(dir.path("q")));
    if (c.result_there) {
      EXPECT_EQ("kept\n", read_file(dir.path("q")));
    }
  }
  fs::create_symlink("out", dir.path("out.single_mates"));
  RunResult single = run(top_read(g, 1000, 50) + " 0 0\n");
  EXPECT_EQ(0, single.status) << single.out;
  EXPECT_EQ(1u, results().size());
}

// A run refused for its index or its reads leaves the results of an
// earlier run as they were: the result files are opened only once both are
// accepted, and the first record of every reads file is read whole before.
// A run that fails later removes the result files it wrote.
TEST_F(PekoBwReadsFile, RefusedRunKeepsEarlierResults) {
  const std::string pair1 = top_read(g, 1000, 50) + " 0 0\n";
  const std::string pair2 = reverse_complement(top_read(g, 1150, 50)) + " 0 0\n";
  fs::create_directories(dir.path("empty_index"));
  fs::create_directories(dir.path("folder"));
  write_file(dir.path("m1"), pair1);
  write_file(dir.path("m2"), pair2);
  write_file(dir.path("fasta"), ">r1\nACGT\n");
  write_file(dir.path("empty"), "");
  const std::string index = shared_index_dir();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"index missing",
       {"-P", "empty_index", "-p", "-1", "m1", "-2", "m2", "-o", "out"},
       "Could not open empty_index/CT."},
      {"mates 1 missing",
       {"-P", index, "-p", "-1", "none", "-2", "m2", "-o", "out"},
       "can't open none reads_file"},
      {"mates 2 missing",
       {"-P", index, "-p", "-1", "m1", "-2", "none", "-o", "out"},
       "can't open none reads_file2"},
      {"single reads missing",
       {"-P", index, "-s", "none", "-o", "out"},
       "can't open none reads_file (option -s)"},
      {"FASTA reads",
       {"-P", index, "-s", "fasta", "-o", "out"},
       "ERROR: peko-bw does not support FASTQ or FASTA format"},
      {"mates 2 empty",
       {"-P", index, "-p", "-1", "m1", "-2", "empty", "-o", "out"},
       "ERROR: empty ends before m1 (pair 0 has no mate 2)\n"},
      {"mates 1 empty",
       {"-P", index, "-p", "-1", "empty", "-2", "m2", "-o", "out"},
       "ERROR: empty ends before m2 (mate 2 of pair 0 has no mate 1)\n"},
  };
  // A folder, and a first record that the reader refuses, in the single
  // reads, in mates 1 and in mates 2. Only mates 1 and single reads are
  // tested for FASTA and FASTQ; in mates 2 their first record is malformed.
  const std::string malformed = ": a sequence must be followed by two unsigned numbers\n";
  const std::string read = top_read(g, 1000, 50);
  const std::pair<std::string, std::string> first_records[] = {
      {"sequence alone", read + "\n"},
      {"one number", read + " 0\n" + pair1},
      {"a word for a number", read + " 0 x\n"},
      {"a negative number", read + " -1 0\n"},
      {"a signed number", read + " +1 0\n"},
      {"a number too large", read + " 0 18446744073709551616\n"},
      {"FASTA", ">r1\n" + read + "\n"},
      {"FASTQ", "@r1\n" + read + "\n+\n" + std::string(50, 'I') + "\n"},
  };
  for (const char* option : {"-s", "-1", "-2"}) {
    const std::string o = option;
    auto args = [&](const std::string& file) {
      if (o == "-s") return std::vector<std::string>{"-P", index, "-s", file, "-o", "out"};
      return std::vector<std::string>{
          "-P", index, "-p", "-1", o == "-1" ? file : "m1", "-2", o == "-2" ? file : "m2",
          "-o", "out"};
    };
    cases.push_back({o + " folder", args("folder"), "ERROR: cannot read folder: Is a directory\n"});
    for (const auto& [what, text] : first_records) {
      const std::string file = "first" + o + "." + std::to_string(cases.size());
      write_file(dir.path(file), text);
      const bool format = o != "-2" && (what == "FASTA" || what == "FASTQ");
      cases.push_back({o + " " + what, args(file),
                       format ? "ERROR: peko-bw does not support FASTQ or FASTA format\n"
                              : "ERROR: malformed record 0 in " + file + malformed});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("out"), "earlier results\n");
    write_file(dir.path("out.single_mates"), "earlier single mates\n");
    RunResult r = peko_bw(c.args, dir.dir());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
    EXPECT_EQ("earlier results\n", read_file(dir.path("out")));
    EXPECT_EQ("earlier single mates\n", read_file(dir.path("out.single_mates")));
  }
  // Mates 2 running out fails the run after the results were opened: both
  // files, emptied and partly written, are removed.
  write_file(dir.path("m1"), pair1 + pair1);
  RunResult late = peko_bw({"-P", index, "-p", "-1", "m1", "-2", "m2", "-o", "out"}, dir.dir());
  EXPECT_EQ(1, late.status) << late.out;
  EXPECT_FALSE(fs::exists(dir.path("out")));
  EXPECT_FALSE(fs::exists(dir.path("out.single_mates")));
  // Two empty mate files are a run without pairs, as an empty file of
  // single reads is one without reads.
  RunResult none =
      peko_bw({"-P", index, "-p", "-1", "empty", "-2", "empty", "-o", "out"}, dir.dir());
  EXPECT_EQ(0, none.status) << none.out;
  EXPECT_NE(std::string::npos, none.out.find("Mapped uniquely pairs (pair count): 0\n"));
  EXPECT_EQ("", read_file(dir.path("out")));
  EXPECT_EQ("", read_file(dir.path("out.single_mates")));
}

// A mates-2 file that runs out before mates 1 fails the run: the result
// files it made are removed, while a FIFO named as the output stays.
TEST_F(PekoBwReadsFile, MatesTwoRunningOutLeavesNoResultFile) {
  std::string mates1, mates2;
  for (int k = 0; k < 4; ++k) mates1 += top_read(g, 100 + 300 * k, 40) + " 0 0\n";
  mates2 = reverse_complement(top_read(g, 300, 40)) + " 0 0\n";
  write_file(dir.path("m1"), mates1);
  write_file(dir.path("m2"), mates2);
  RunResult r =
      peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "out"}, dir.dir());
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_FALSE(fs::exists(dir.path("out")));
  EXPECT_FALSE(fs::exists(dir.path("out.single_mates")));

  ASSERT_EQ(0, ::mkfifo((dir.path("pipe")).c_str(), 0600));
  // Held open for reading and writing, the FIFO never blocks the program.
  const int held = ::open((dir.path("pipe")).c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  RunResult piped =
      peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "pipe"}, dir.dir());
  ::close(held);
  EXPECT_EQ(1, piped.status) << piped.out;
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe")));
  EXPECT_FALSE(fs::exists(dir.path("pipe.single_mates")));
}

TEST_F(PekoBwReadsFile, RecordsCountersAndAdjustedPositions) {
  const uint64_t border = test_reference().start_of(1);
  // Records may share or split lines; a ">" after the first token is a
  // sequence like any other (too short to map).
  const std::string reads = top_read(g, 100, 34) + " 3 5 " + bottom_read(g, 200 + 3000, 34) +
                            "\n5\n3\n" + top_read(g, border + 2, 34) + "\t3 5\n>x 0 0\n" +
                            junk_read(3, 50) + " 0 0\n" + top_read(g, 230, 50) + " 0 0\n";
  RunResult r = run(reads);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("Mapped uniquely: 3\nUnmapped: 2\nAmbiguous: 1\nmap_reads is done\n", r.out);
  auto lines = results();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"0", top_read(g, 100, 34), "chr1", "+", "100", "0", "97"}),
            lines[0]);
  EXPECT_EQ(
      (std::vector<std::string>{"1", bottom_read(g, 3200, 34), "chr2", "-", "200", "0", "197"}),
      lines[1]);
  // 2 - 3 would be negative: the position itself.
  EXPECT_EQ(
      (std::vector<std::string>{"2", top_read(g, border + 2, 34), "chr2", "+", "2", "0", "2"}),
      lines[2]);
}

TEST_F(PekoBwReadsFile, ARichReadsMapWithDashAOrDashW) {
  const std::string read = reverse_complement(top_read(g, 4000, 60));
  ASSERT_EQ(0, run(read + " 0 0\n").status);
  EXPECT_TRUE(results().empty());
  for (const char* option : {"-A", "-W"}) {
    ASSERT_EQ(0, run(read + " 0 0\n", {option}).status);
    auto lines = results();
    ASSERT_EQ(1u, lines.size()) << option;
    // Printed as the original strand's read, with the strand inverted.
    EXPECT_EQ(
        (std::vector<std::string>{"0", top_read(g, 4000, 60), "chr2", "+", "1000", "0", "1000"}),
        lines[0]);
  }
  // -h prints the usage and the run goes on.
  RunResult help = run(read + " 0 0\n", {"-h", "-A"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find("\nUSAGE: peko_bw"));
  EXPECT_NE(std::string::npos, help.out.find("Mapped uniquely: 1\n"));
  RunResult empty = run("");
  EXPECT_EQ("Mapped uniquely: 0\nUnmapped: 0\nAmbiguous: 0\nmap_reads is done\n", empty.out);
}

// --- read errors, folders and standard output

// The index files that a run reads with read(). The seed tables (".seeds")
// are mapped into memory instead: a read error there arrives as SIGBUS when
// a page is touched, which cannot be injected at a read() call.
const char* const kReadIndexFiles[] = {
    "CT.bwt",        "CT.no",          "CT.nosqr",       "ta.ta",          "cg.cg",
    "CT.ns",         "CT.pos_ind",     "CT.pos_num_sqr", "CT.pos_num_occ", "CT.chr",
    "CT.bwt_marked", "GA.bwt",         "GA.no",          "GA.nosqr",       "GA.ns",
    "GA.pos_ind",    "GA.pos_num_sqr", "GA.pos_num_occ", "GA.chr",         "GA.bwt_marked"};

// A read error at each read of the reads files and of each index file in
// turn ends the run with the file's name, the reason and status 1, leaving
// no result file, or (where the read did not matter) changes nothing.
TEST(PekoBwReadErrors, EveryReadOfAnInputFailsTheRunOrChangesNothing) {
  if (!toolkit_test::read_errors_injectable()) GTEST_SKIP() << "strace cannot inject read errors";
  ScratchDir dir;
  const std::string& g = test_reference().genome;
  write_file(dir.path("reads"), top_read(g, 100, 40) + " 0 0\n" + bottom_read(g, 4000, 60) +
                                    " 1 2\n" + junk_read(5, 40) + " 0 0\n");
  write_file(dir.path("m1"), top_read(g, 1000, 50) + " 0 0\n" + top_read(g, 2000, 50) + " 0 0\n");
  write_file(dir.path("m2"), reverse_complement(top_read(g, 1150, 50)) + " 0 0\n" +
                                 reverse_complement(top_read(g, 2200, 50)) + " 0 0\n");
  const std::string program = std::string(TOOLKIT_BIN_DIR) + "/peko_bw";
  const std::string idx = shared_index_dir();
  const std::vector<std::string> single{program, "-P", idx, "-s", "reads", "-o", "out"};
  const std::vector<std::string> paired{program, "-P", idx,  "-p", "-1",
                                        "m1",    "-2", "m2", "-o", "out"};
  struct Input {
    const std::vector<std::string>* args;
    std::string file;   // as strace finds it
    std::string named;  // as the message names it
  };
  std::vector<Input> inputs = {{&single, dir.path("reads"), "reads"},
                               {&paired, dir.path("m1"), "m1"},
                               {&paired, dir.path("m2"), "m2"}};
  for (const char* name : kReadIndexFiles)
    inputs.push_back({&single, idx + "/" + name, idx + "/" + name});
  std::map<const std::vector<std::string>*, std::pair<RunResult, std::string>> clean;
  for (const auto* args : {&single, &paired}) {
    RunResult r = toolkit_test::run_program(*args, dir.dir());
    ASSERT_EQ(0, r.status) << r.out;
    clean[args] = {r, read_file(dir.path("out")) + "|" + read_file(dir.path("out.single_mates"))};
  }
  for (const Input& input : inputs) {
    const int reads = toolkit_test::reads_of_file(*input.args, input.file, dir.dir());
    ASSERT_GT(reads, 0) << input.file;
    for (int n = 1; n <= reads; ++n) {
      SCOPED_TRACE(input.file + ", read " + std::to_string(n));
      fs::remove(dir.path("out"));
      fs::remove(dir.path("out.single_mates"));
      RunResult r = toolkit_test::run_with_read_error(*input.args, input.file, n, dir.dir());
      ASSERT_NE(-1, r.status) << "ended by a signal";
      if (r.status == 0) {
        EXPECT_EQ(clean[input.args].first.out, r.out);
        EXPECT_EQ(clean[input.args].second,
                  read_file(dir.path("out")) + "|" + read_file(dir.path("out.single_mates")));
        continue;
      }
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("ERROR: cannot read " + input.named + ": Input/output error\n", r.out);
      EXPECT_FALSE(fs::exists(dir.path("out")));
      EXPECT_FALSE(fs::exists(dir.path("out.single_mates")));
    }
  }
}

// A folder in place of an index file is refused before the results are
// opened, with the reason, whatever the size check would have said of it.
TEST_F(PekoBwDamagedIndex, FolderInPlaceOfAFileIsRefused) {
  std::vector<std::string> names(std::begin(kReadIndexFiles), std::end(kReadIndexFiles));
  names.insert(names.end(), {"CT.seeds", "GA.seeds"});
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string idx = dir.path("index");
    fs::remove_all(idx);
    fs::create_directories(idx);
    for (const auto& entry : fs::directory_iterator(shared_index_dir()))
      if (entry.path().filename() != name)
        fs::create_symlink(entry.path(), idx + "/" + entry.path().filename().string());
    fs::create_directory(idx + "/" + name);
    write_file(dir.path("reads"), top_read(test_reference().genome, 100, 40) + " 0 0\n");
    write_file(dir.path("out"), "earlier results\n");
    RunResult r = run(idx);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ERROR: cannot read " + idx + "/" + name + ": Is a directory\n", r.out);
    EXPECT_EQ("earlier results\n", read_file(dir.path("out")));
  }
}

// Standard output holds the counters: a run that cannot write them, on a
// full device or with standard output closed, fails with status 1 and a
// message on standard error, and removes the result files it wrote. So
// does the usage text that cannot be written.
TEST(PekoBwStandardOutput, UnwritableCountersFailTheRun) {
  ScratchDir dir;
  std::string full = "/dev/full";
  if (::access(full.c_str(), W_OK) != 0) {
    full = dir.path("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "no full device here";
  }
  const std::string& g = test_reference().genome;
  write_file(dir.path("reads"), top_read(g, 100, 40) + " 0 0\n");
  write_file(dir.path("m1"), top_read(g, 1000, 50) + " 0 0\n");
  write_file(dir.path("m2"), reverse_complement(top_read(g, 1150, 50)) + " 0 0\n");
  const std::string program = std::string(TOOLKIT_BIN_DIR) + "/peko_bw -P " + shared_index_dir();
  const std::pair<std::string, std::string> redirections[] = {
      {"> " + full, "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const char* run : {" -s reads -o out", " -p -1 m1 -2 m2 -o out", ""}) {
    for (const auto& [redirection, reason] : redirections) {
      SCOPED_TRACE(std::string(run) + " " + redirection);
      write_file(dir.path("out"), "earlier results\n");
      RunResult r = toolkit_test::run_shell(program + run + " " + redirection, dir.dir());
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("ERROR: cannot write standard output: " + reason + "\n", r.err);
      if (*run == '\0') {
        // The usage text alone: no result file is opened.
        EXPECT_EQ("earlier results\n", read_file(dir.path("out")));
      } else {
        EXPECT_FALSE(fs::exists(dir.path("out")));
      }
      EXPECT_FALSE(fs::exists(dir.path("out.single_mates")));
    }
  }
}

// --- SAM checks

struct SamRecord {
  std::string qname;
  int flag;
  std::string rname;
  int64_t pos;
  int64_t tlen;
  std::string seq;
};

// Every line has the eleven mandatory columns with valid values, and its
// SEQ lies on the reference at POS as a bisulfite read of one strand: each
// base equals the reference, or is a T on a C (C-to-T) throughout, or an A
// on a G (G-to-A) throughout.
std::vector<SamRecord> check_sam(const std::string& path) {
  const TestReference& ref = test_reference();
  std::vector<SamRecord> records;
  for (const std::string& line : split_lines(read_file(path))) {
    std::vector<std::string> f;
    size_t from = 0;
    while (true) {
      const size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    EXPECT_EQ(11u, f.size()) << line;
    if (f.size() != 11) continue;
    SamRecord r{f[0], std::stoi(f[1]), f[2], std::stoll(f[3]), std::stoll(f[8]), f[9]};
    EXPECT_GE(r.flag, 0);
    EXPECT_LT(r.flag, 4096);
    EXPECT_EQ("255", f[4]);
    EXPECT_EQ(std::to_string(r.seq.size()) + "M", f[5]);
    EXPECT_EQ("*", f[6]);
    EXPECT_EQ("0", f[7]);
    EXPECT_EQ("*", f[10]);
    EXPECT_EQ(std::string::npos, r.seq.find_first_not_of("ACGTN")) << line;
    const auto name = std::find(ref.names.begin(), ref.names.end(), r.rname);
    EXPECT_NE(ref.names.end(), name) << line;
    if (name == ref.names.end()) continue;
    const std::string& chrom = ref.sequences[name - ref.names.begin()];
    EXPECT_GE(r.pos, 1);
    EXPECT_LE(r.pos - 1 + int64_t(r.seq.size()), int64_t(chrom.size())) << line;
    const std::string on_ref = chrom.substr(r.pos - 1, r.seq.size());
    bool ct = true, ga = true;
    for (size_t i = 0; i < r.seq.size() && i < on_ref.size(); ++i) {
      const char b = r.seq[i], g = on_ref[i];
      ct = ct && (b == g || (b == 'T' && g == 'C'));
      ga = ga && (b == g || (b == 'A' && g == 'G'));
    }
    EXPECT_TRUE(ct || ga) << "SEQ does not lie at POS: " << line;
    records.push_back(r);
  }
  return records;
}

std::map<std::string, std::vector<std::string>> read_truth(const std::string& path) {
  std::map<std::string, std::vector<std::string>> truth;
  for (const std::string& line : split_lines(read_file(path))) {
    auto words = split_words(line);
    truth[words[0]] = words;
  }
  return truth;
}

void write_reference_fasta(const std::string& path) {
  const TestReference& ref = test_reference();
  std::string text;
  for (size_t i = 0; i < ref.names.size(); ++i)
    text += ">" + ref.names[i] + "\n" + ref.sequences[i] + "\n";
  write_file(path, text);
}

RunResult generate(const std::vector<std::string>& args, const std::string& dir) {
  std::string command = "python3 " + std::string(TOOLKIT_SOURCE_DIR) + "/tools/gen_data.py";
  for (const auto& a : args) command += " " + a;
  command += " > " + dir + "/.gen 2>&1";
  return RunResult{std::system(command.c_str()), read_file(dir + "/.gen"), ""};
}

bool inside_copy(const std::string& chrom, int64_t start, int64_t length) {
  return chrom == "chr1" &&
         ((start >= 200 && start + length <= 300) || (start >= 2600 && start + length <= 2700));
}

// Generated single reads of both original strands: every read outside the
// copied segment maps at its true place, the reads inside it are ambiguous,
// the foreign reads unmapped; pekoconv's SAM lies on the reference.
TEST(PekoBwEndToEnd, GeneratedSingleReadsAndTheirSam) {
  ScratchDir dir;
  write_reference_fasta(dir.path("ref.fa"));
  for (int length : {40, 100}) {
    ASSERT_EQ(0, generate({"reads", "--reference", dir.path("ref.fa"), "--count", "300", "--length",
                           std::to_string(length), "--seed", std::to_string(length), "--bisulfite",
                           "--both-strands", "--format", "peko", "--out", dir.path("gen"),
                           "--truth", dir.path("truth")},
                          dir.dir())
                     .status);
    std::string reads = read_file(dir.path("gen"));
    for (int j = 0; j < 7; ++j) reads += junk_read(100 + j, length) + " 0 0\n";
    write_file(dir.path("reads"), reads);
    // -F 1 makes the first-bits region the whole of a read of up to 59
    // bases; its exact searches are then skipped, and a read that ends
    // just before the N run (whose rows the index marks) could be lost.
    std::vector<std::string> mismatches{"-m", "2", "-K", "5"};
    if (length > 59) mismatches.insert(mismatches.end(), {"-F", "1"});
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, mismatches}) {
      std::vector<std::string> args{"-P", shared_index_dir(), "-s", "reads", "-o", "out"};
      args.insert(args.end(), options.begin(), options.end());
      RunResult r = peko_bw(args, dir.dir());
      ASSERT_EQ(0, r.status) << r.out;
      auto truth = read_truth(dir.path("truth"));
      int in_copy = 0;
      for (const auto& [name, t] : truth)
        in_copy += inside_copy(t[1], std::stoll(t[2]) - 1, length);
      std::set<uint64_t> mapped;
      for (const std::string& line : split_lines(read_file(dir.path("out")))) {
        auto f = split_words(line);
        const uint64_t id = std::stoull(f[0]);
        ASSERT_LT(id, 300u) << "a foreign read mapped: " << line;
        // Appended: "r" + std::string draws a false -Wrestrict from GCC 12 at -O3.
        const auto& t = truth.at(std::string("r").append(std::to_string(id + 1)));
        EXPECT_EQ(t[1], f[2]) << line;
        EXPECT_EQ(std::stoll(t[2]) - 1, std::stoll(f[4])) << line;
        EXPECT_EQ(t[3], f[3]) << line;
        mapped.insert(id);
      }
      EXPECT_EQ(300u - in_copy, mapped.size());
      EXPECT_NE(std::string::npos,
                r.out.find("Mapped uniquely: " + std::to_string(300 - in_copy) +
                           "\nUnmapped: 7\nAmbiguous: " + std::to_string(in_copy) + "\n"))
          << r.out;
    }
    fs::remove(dir.path("conv_forw.sam"));
    fs::remove(dir.path("conv_rev.sam"));
    write_file(dir.path("list"), "out\n");
    RunResult conv = run_program("pekoconv", {"-s", "list", "-P", "conv"}, dir.dir());
    ASSERT_EQ(0, conv.status) << conv.out << conv.err;
    auto forw = check_sam(dir.path("conv_forw.sam"));
    auto rev = check_sam(dir.path("conv_rev.sam"));
    EXPECT_EQ(split_lines(read_file(dir.path("out"))).size(), forw.size() + rev.size());
    for (const auto& r : forw) EXPECT_EQ(0, r.flag);
    for (const auto& r : rev) EXPECT_EQ(16, r.flag);
  }
}

// Generated pairs: every pair maps at its true places, and the SAM of the
// pair lines has the template length of both mates.
TEST(PekoBwEndToEnd, GeneratedPairsAndTheirSam) {
  ScratchDir dir;
  write_reference_fasta(dir.path("ref.fa"));
  ASSERT_EQ(0, generate({"pairs", "--reference", dir.path("ref.fa"), "--count", "200", "--length",
                         "50", "--out1", dir.path("m1"), "--out2", dir.path("m2"), "--truth",
                         dir.path("truth")},
                        dir.dir())
                   .status);
  RunResult r =
      peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "out"}, dir.dir());
  ASSERT_EQ(0, r.status) << r.out;
  auto truth = read_truth(dir.path("truth"));
  int with_copy = 0;
  for (const auto& [name, t] : truth)
    with_copy +=
        inside_copy(t[1], std::stoll(t[2]) - 1, 50) || inside_copy(t[1], std::stoll(t[3]) - 1, 50);
  auto lines = split_lines(read_file(dir.path("out")));
  EXPECT_EQ(200u - with_copy, lines.size());
  for (const std::string& line : lines) {
    auto f = split_words(line);
    ASSERT_EQ(11u, f.size());
    // Appended: "p" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    const auto& t = truth.at(std::string("p").append(std::to_string(std::stoull(f[0]) + 1)));
    EXPECT_EQ(t[1], f[3]);
    EXPECT_EQ(t[4], f[4]);
    EXPECT_EQ(std::stoll(t[2]) - 1, std::stoll(f[5])) << line;
    EXPECT_EQ(std::stoll(t[3]) - 1, std::stoll(f[6])) << line;
  }
  EXPECT_NE(
      std::string::npos,
      r.out.find("Mapped uniquely pairs (pair count): " + std::to_string(200 - with_copy) + "\n"));
  write_file(dir.path("pairs"), "out\n");
  write_file(dir.path("singles"), "out.single_mates\n");
  RunResult conv = run_program("pekoconv", {"-p", "pairs", "-m", "singles"}, dir.dir());
  ASSERT_EQ(0, conv.status) << conv.err;
  auto forw = check_sam(dir.path("mapped_to_forw.sam"));
  auto rev = check_sam(dir.path("mapped_to_rev.sam"));
  size_t pair_records = 0;
  for (const auto* file : {&forw, &rev}) {
    for (size_t i = 0; i < file->size(); ++i) {
      const SamRecord& a = (*file)[i];
      if (!(a.flag & 1) || (a.flag & 8)) continue;  // a single mate
      ASSERT_LT(i + 1, file->size());
      const SamRecord& b = (*file)[++i];
      ++pair_records;
      EXPECT_EQ(a.qname, b.qname);
      const int64_t span = std::max(a.pos + int64_t(a.seq.size()), b.pos + int64_t(b.seq.size())) -
                           std::min(a.pos, b.pos);
      EXPECT_EQ(span, a.pos <= b.pos ? a.tlen : -a.tlen);
      EXPECT_EQ(-a.tlen, b.tlen);
    }
  }
  EXPECT_EQ(lines.size(), pair_records);
}

// One pair of every class, made by hand: mate 1 reads an original strand,
// mate 2 the other end of the fragment reverse-complemented.
TEST(PekoBwEndToEnd, EveryPairClass) {
  ScratchDir dir;
  const std::string& g = test_reference().genome;
  const uint64_t chr2 = test_reference().start_of(1);
  auto ot = [&](uint64_t p) { return top_read(g, p, 50); };
  auto ob = [&](uint64_t p) { return bottom_read(g, p, 50); };
  struct Pair {
    std::string mate1, mate2;
  };
  const Pair pairs[] = {
      {ot(1000), reverse_complement(ot(1150))},                // 0 unique, top, insert 150
      {ob(1150), reverse_complement(ob(1000))},                // 1 unique, bottom
      {ot(1000), junk_read(1, 50)},                            // 2 broken: mate 2 unmapped
      {junk_read(2, 50), reverse_complement(ot(1150))},        // 3 broken: mate 1 unmapped
      {ot(1000), reverse_complement(ot(210))},                 // 4 broken: mate 2 ambiguous
      {ot(1000), reverse_complement(ot(chr2 + 100))},          // 5 different references
      {ot(1000), reverse_complement(ob(1150))},                // 6 wrong orientation
      {ot(1000), reverse_complement(ot(1400))},                // 7 insert too long
      {ot(1000), reverse_complement(ot(1000 + 100))},          // 8 insert exactly -i
      {junk_read(3, 50), junk_read(4, 50)},                    // 9 both unmapped
      {ot(220), reverse_complement(ot(2650))},                 // 10 both ambiguous
      {ot(1000), reverse_complement(ot(1150)).substr(0, 31)},  // 11 mate 2 too short
  };
  std::string m1, m2;
  for (const Pair& p : pairs) {
    m1 += p.mate1 + " 0 0\n";
    m2 += p.mate2 + " 0 0\n";
  }
  write_file(dir.path("m1"), m1);
  write_file(dir.path("m2"), m2);
  RunResult r = peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "out", "-i",
                         "100", "-a", "300"},
                        dir.dir());
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ(
      "Mapped uniquely pairs (pair count): 3\n"
      "Of them, with first mate being A-rich (from not original strands) (pair count): 0\n"
      "Broken pair: one mate is uniquely mapped, the other is unmapped (single-read count): 3\n"
      "Broken pair: one mate is uniquely mapped, the other is ambiguos (single-read count): 1\n"
      "Broken pair: mates mapped to different chromosomes (pair count): 1\n"
      "Broken pair: mates have wrong orientation (pair count): 1\n"
      "Broken pair: mates have wrong inster size (pair count): 1\n"
      "Unmapped pair: both mates are unmapped (pair count): 1\n"
      "Ambiguous pair: both mates are ambiguous (pair count): 1\n"
      "map_reads is done\n",
      r.out);
  const auto lines = split_lines(read_file(dir.path("out")));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("0\t" + ot(1000) + "\t" + reverse_complement(ot(1150)) +
                "\tchr1\t+\t1000\t1150\t0\t0\t1000\t1150",
            lines[0]);
  EXPECT_EQ("1\t" + ob(1150) + "\t" + reverse_complement(ob(1000)) +
                "\tchr1\t-\t1150\t1000\t0\t0\t1150\t1000",
            lines[1]);
  EXPECT_EQ(0u, lines[2].find("8\t"));
  // The single-mates file: the unique mate of each broken pair, mate 1
  // before mate 2, as single-read lines.
  EXPECT_EQ("2\t" + ot(1000) +
                "\tchr1\t+\t1000\t0\t1000\n"
                "3\t" +
                ot(1150) +
                "\tchr1\t+\t1150\t0\t1150\n"
                "4\t" +
                ot(1000) +
                "\tchr1\t+\t1000\t0\t1000\n"
                "11\t" +
                ot(1000) + "\tchr1\t+\t1000\t0\t1000\n",
            read_file(dir.path("out.single_mates")));

  // A mates-2 file that ends early stops the run.
  write_file(dir.path("m2"), pairs[0].mate2 + " 0 0\n");
  RunResult early =
      peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "out"}, dir.dir());
  EXPECT_EQ(1, early.status);
  EXPECT_NE(std::string::npos, early.out.find("ERROR: m2 ends before m1 (pair 1 has no mate 2)"))
      << early.out;

  // A mates-1 file that ends early stops the run the same way.
  write_file(dir.path("m1"), pairs[0].mate1 + " 0 0\n");
  write_file(dir.path("m2"),
             pairs[0].mate2 + " 0 0\n" + pairs[1].mate2 + " 0 0\n" + pairs[2].mate2 + " 0 0\n");
  RunResult late =
      peko_bw({"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o", "out"}, dir.dir());
  EXPECT_EQ(1, late.status);
  EXPECT_NE(std::string::npos,
            late.out.find("ERROR: m1 ends before m2 (mate 2 of pair 1 has no mate 1)"))
      << late.out;
  EXPECT_EQ(std::string::npos, late.out.find("Mapped uniquely pairs")) << late.out;
}

// With -W a pair from the PCR copies of the original strands maps: mate 1
// (A-rich) on '+' at 1150, mate 2 on '-' at 1000. The insert changes sign,
// both texts are printed reverse-complemented and the strand as '-'.
TEST(PekoBwEndToEnd, FourStrandsPairWithAnARichFirstMate) {
  ScratchDir dir;
  const std::string& g = test_reference().genome;
  const std::string mate1 = reverse_complement(bottom_read(g, 1150, 50));
  const std::string mate2 = bottom_read(g, 1000, 50);
  write_file(dir.path("m1"), mate1 + " 4 6\n");
  write_file(dir.path("m2"), mate2 + " 8 9\n");
  const std::vector<std::string> args{"-P", shared_index_dir(), "-p", "-1", "m1", "-2", "m2", "-o",
                                      "out"};
  RunResult plain = peko_bw(args, dir.dir());
  ASSERT_EQ(0, plain.status);
  EXPECT_NE(std::string::npos, plain.out.find("both mates are unmapped (pair count): 1\n"));
  std::vector<std::string> four = args;
  four.push_back("-W");
  RunResult r = peko_bw(four, dir.dir());
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Mapped uniquely pairs (pair count): 1\n"
                                          "Of them, with first mate being A-rich (from not "
                                          "original strands) (pair count): 1\n"))
      << r.out;
  EXPECT_EQ("0\t" + bottom_read(g, 1150, 50) + "\t" + reverse_complement(mate2) +
                "\tchr1\t-\t1150\t1000\t0\t0\t1146\t991\n",
            read_file(dir.path("out")));
}

}  // namespace
}  // namespace peko_bw_test

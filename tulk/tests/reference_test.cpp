// Reference catalogue and windows: FASTA and 2bit give the same windows,
// short contigs and invalid characters are skipped, the last contig wraps
// only when circular is set.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.hpp"
#include "tulk/codes.hpp"
#include "tulk/console.hpp"
#include "tulk/reference.hpp"

using namespace tulk;
using tulktest::Scratch;

namespace {

using Contigs = std::vector<std::pair<std::string, std::string>>;

// Sequences are broken into lines of 5 bases, so a window longer than one base can straddle a line
// end. "ACGTACG" becomes "ACGTA" and "CG", and an empty sequence leaves just its header.
std::string writeFasta(const Scratch& s, const std::string& name, const Contigs& contigs) {
  std::string text = "# a comment line\n";
  for (const auto& [n, seq] : contigs) {
    text += ">" + n + "\n";
    for (size_t i = 0; i < seq.size(); i += 5) text += seq.substr(i, 5) + "\n";
  }
  return s.write(name, text);
}

std::string writeTwoBitFile(const Scratch& s, const std::string& name, const Contigs& contigs) {
  tulktest::writeTwoBit(s.path(name), contigs);
  return s.path(name);
}

// A window passed over keeps empty strings, so it compares unequal to a built window at the same
// place. Tests on partial scans must therefore compare contig and position separately.
struct WindowSeen {
  uint32_t contig, position;
  std::string forward, reverse, colours;
  bool operator==(const WindowSeen&) const = default;
};

struct Scan {
  std::vector<WindowSeen> windows;
  uint32_t skippedSequences, skippedWindows, invalid;
};

// Every window, or with build given only the windows it picks (the stream
// passes over the others without building them; they are recorded with
// their place only).
template <typename Stream>
Scan scan(const std::string& path, uint32_t length, bool (*build)(size_t) = nullptr) {
  // The number of windows recorded so far serves as the index of the current window, and in the
  // loop's step, after the push, as that of the next. Both branches of the body must push exactly
  // once, or the flag given to advance() and the check in the body would refer to different
  // windows. open() takes no flag, so window 0 is filtered in the body alone.
  Stream stream;
  Scan out;
  for (bool more = stream.open(path.c_str(), length, gParameters); more;
       more = stream.advance(!build || build(out.windows.size()))) {
    WindowSeen w{stream.getContig(), stream.getContigPosition(), "", "", ""};
    if (build && !build(out.windows.size())) {
      out.windows.push_back(w);
      continue;
    }
    for (uint32_t i = 0; i < length; ++i) {
      w.forward += baseCharacters[stream.base(i, false)];
      w.reverse += baseCharacters[stream.base(i, true)];
    }
    // A window of n bases has n - 1 colours, one per neighbouring pair. Writing i + 1 < length
    // keeps the unsigned bound from wrapping at length 0, and length 1 gives an empty string.
    for (uint32_t i = 0; i + 1 < length; ++i)
      w.colours += static_cast<char>('0' + stream.color(i, false));
    out.windows.push_back(w);
  }
  out.skippedSequences = stream.getSkippedSequences();
  out.skippedWindows = stream.getSkippedWindows();
  out.invalid = stream.getInvalidCharacters();
  stream.close();
  return out;
}

// Indexing "TGCA" by base value relies on the codes A, C, G, T = 0 to 3, so the input must hold
// valid bases. "ACGTT" gives "AACGT".
std::string revcomp(const std::string& s) {
  std::string r;
  for (auto it = s.rbegin(); it != s.rend(); ++it) r += "TGCA"[baseValue(*it)];
  return r;
}

class ReferenceTest : public testing::Test {
 protected:
  // The parameters are globals shared between tests, so they are set back to defaults before the
  // fields a test depends on are filled in. The output directory points into the scratch
  // directory, where warnings.log is later read.
  void SetUp() override {
    gParameters = ParameterList();
    std::strcpy(gParameters.outputDirectory, scratch.dir().c_str());
    gParameters.noMenu = true;
    gProgressBar.setSilent(true);
  }
  // The warning count outlives a test, and a later test expects exactly one warning.
  void TearDown() override { resetWarnings(); }
  Scratch scratch;
};

}  // namespace

TEST_F(ReferenceTest, FastaAndTwoBitGiveTheSameWindows) {
  const Contigs contigs = {{"first", "ACGTACGGTCAT"},
                           {"short", "ACG"},
                           {"withN", "GGATNNCATTGACCA"},
                           {"masked", "ACGTacgtACGTTTGCA"},
                           {"last", "TTGACCGATAG"}};
  std::string fa = writeFasta(scratch, "ref.fa", contigs);
  std::string tb = writeTwoBitFile(scratch, "ref.2bit", contigs);
  for (bool circular : {false, true}) {
    for (bool lower : {false, true}) {
      gParameters.circular = circular;
      gParameters.useLowerCase = lower;
      Scan a = scan<ChromosomeStreamFasta>(fa, 5);
      Scan b = scan<ChromosomeStream2Bit>(tb, 5);
      EXPECT_EQ(a.windows, b.windows) << circular << lower;
      EXPECT_EQ(a.skippedSequences, b.skippedSequences);
      EXPECT_EQ(a.skippedWindows, b.skippedWindows);
      EXPECT_EQ(a.invalid, b.invalid);
      // "short" has 3 bases, fewer than the window length of 5, whichever settings are in force.
      EXPECT_EQ(a.skippedSequences, 1u);
      // The last contig's windows go on into the first contig only when circular.
      EXPECT_EQ(a.windows.back().position, circular ? 10u : 6u);
      // The last contig has 11 bases. Its last window inside the contig starts at 11 - 5 = 6,
      // while the circular one starting at 10 takes the final G and then ACGT from "first".
      EXPECT_EQ(a.windows.back().forward, circular ? "GACGT" : "GATAG");
      for (const WindowSeen& w : a.windows) EXPECT_EQ(w.reverse, revcomp(w.forward));
    }
  }
}

// A scan worker passes over other workers' windows without building them;
// the windows it builds afterwards must be those of a full scan, across
// contig ends, invalid characters, the circular wrap and the slides that
// move a window's buffer (contigs longer than the buffer's slack).
TEST_F(ReferenceTest, WindowsPassedOverWithoutBuildingLeaveTheNextWindowsIntact) {
  std::string longContig;
  uint32_t x = 12345;
  for (int i = 0; i < 10000; ++i) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same contig on
    // each run. Bits 16 and 17 choose the base because the low bits of such a generator repeat
    // quickly. An N falls at 500, 1497 and so on, ten in all.
    x = x * 1103515245u + 12345u;
    longContig += (i % 997 == 500) ? 'N' : "ACGT"[(x >> 16) & 3];
  }
  const Contigs contigs = {{"long", longContig},
                           {"short", "ACG"},
                           {"withN", "GGATNNCATTGACCA"},
                           {"last", longContig.substr(0, 5000)}};
  std::string fa = writeFasta(scratch, "ref.fa", contigs);
  std::string tb = writeTwoBitFile(scratch, "ref.2bit", contigs);
  // The patterns cover single skips, runs of six, runs of 4096 or more, and a mix of block starts
  // with every fifth window. The second and third leave out window 0, so the window that open()
  // delivers is itself passed over.
  bool (*const patterns[])(size_t) = {
      [](size_t i) { return i % 2 == 0; },
      [](size_t i) { return i % 7 == 6; },
      [](size_t i) { return (i / 4096) % 3 == 1; },
      [](size_t i) { return i % 4096 == 0 || i % 5 == 3; },
  };
  gParameters.circular = true;
  // Length 1 has no colours, and at length 50 both "short" and "withN" are too short to give a
  // window.
  for (uint32_t length : {1u, 2u, 5u, 50u}) {
    for (const std::string& path : {fa, tb}) {
      Scan all = path == fa ? scan<ChromosomeStreamFasta>(path, length)
                            : scan<ChromosomeStream2Bit>(path, length);
      ASSERT_GT(all.windows.size(), 10000u);
      for (size_t p = 0; p < std::size(patterns); ++p) {
        Scan some = path == fa ? scan<ChromosomeStreamFasta>(path, length, patterns[p])
                               : scan<ChromosomeStream2Bit>(path, length, patterns[p]);
        // This must stop the test on a mismatch, since the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(some.windows.size(), all.windows.size()) << length << " " << p;
        size_t built = 0;
        for (size_t i = 0; i < all.windows.size(); ++i) {
          const WindowSeen& w = some.windows[i];
          EXPECT_EQ(w.contig, all.windows[i].contig);
          EXPECT_EQ(w.position, all.windows[i].position);
          // Place is compared for passed-over windows too, but bases and colours exist just for
          // the built ones.
          if (!patterns[p](i)) continue;
          ++built;
          ASSERT_EQ(w, all.windows[i])
              << "length " << length << ", pattern " << p << ", window " << i;
        }
        // Guards against a pattern that picks nothing, which would let the comparison above pass
        // without checking a base.
        EXPECT_GT(built, 0u);
        EXPECT_EQ(some.skippedSequences, all.skippedSequences);
        EXPECT_EQ(some.skippedWindows, all.skippedWindows);
        EXPECT_EQ(some.invalid, all.invalid);
      }
    }
  }
}

// Eight bases hold 8 - 4 + 1 = 5 windows of 4, and wrapping adds 4 - 1 = 3. With a single contig
// the wrap leads back to its own start, so window 7 is the final A followed by ACG.
TEST_F(ReferenceTest, EightBaseContigGivesFiveWindowsPlusThreeWrappingOnes) {
  std::string fa = writeFasta(scratch, "one.fa", {{"c", "ACGTTGCA"}});
  gParameters.circular = false;
  Scan open = scan<ChromosomeStreamFasta>(fa, 4);
  ASSERT_EQ(open.windows.size(), 5u);
  gParameters.circular = true;
  Scan circ = scan<ChromosomeStreamFasta>(fa, 4);
  ASSERT_EQ(circ.windows.size(), 8u);
  EXPECT_EQ(circ.windows[7].position, 7u);
  EXPECT_EQ(circ.windows[7].forward, "AACG");
  // The first window is ACGT: A to C is colour 1, C to G is 3 and G to T is 1.
  EXPECT_EQ(circ.windows[0].colours, "131");
}

TEST_F(ReferenceTest, InvalidCharactersSkipWindowsAndCarriageReturnsCount) {
  std::string fa = scratch.write("cr.fa", ">c\r\nACGTNACGT\r\nAC\n");
  gParameters.circular = false;
  Scan s = scan<ChromosomeStreamFasta>(fa, 3);
  // Positions: A C G T N A C G T \r A C; windows over N or \r are skipped.
  std::vector<uint32_t> positions;
  for (const WindowSeen& w : s.windows) positions.push_back(w.position);
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1, 5, 6}));
  EXPECT_EQ(s.invalid, 2u);
  // The 12 characters have 10 window starts. Starts 2 to 4 cover the N and 7 to 9 the carriage
  // return, leaving four kept. The carriage return in the header line is not counted as invalid.
  EXPECT_EQ(s.skippedWindows, 6u);
}

TEST_F(ReferenceTest, DirectoryCatalogueTakesReferenceFilesInPathOrder) {
  std::string dir = scratch.path("refs");
  mkdir(dir.c_str(), 0755);
  // A directory with a reference extension must not be catalogued, nor the hidden file and the
  // .txt file written below.
  mkdir((dir + "/e.fa").c_str(), 0755);
  scratch.write("refs/a.fa", ">x one\nACGTACGTAC\n>y\nACG\n");
  writeTwoBitFile(scratch, "refs/b.2bit", {{"z", "ACGTACGTACGTAAA"}});
  scratch.write("refs/.c.fa", ">hidden\nACGT\n");
  scratch.write("refs/d.txt", ">other\nACGT\n");
  gParameters.circular = false;
  testing::internal::CaptureStdout();
  openChromosomeFiles(dir.c_str(), 4);
  std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_EQ(gChromosomeFiles.size(), 2u);
  EXPECT_EQ(gChromosomeFiles[0].getFileName(), "a.fa");
  EXPECT_EQ(gChromosomeFiles[1].getFileName(), "b.2bit");
  EXPECT_EQ(gChromosomeFiles[0].getContigName(0), "x one");
  EXPECT_EQ(gChromosomeFiles[0].getContigLength(1), 3u);
  // Contig "y" is shorter than a window yet is still catalogued and adds its 3 bases to the
  // positions: 10 + 3 + 15 = 28.
  EXPECT_EQ(gnContigs, 3u);
  EXPECT_EQ(gnReferencePositions, 28u);
  // "x one" gives 10 - 4 + 1 = 7 windows, "y" none and "z" 15 - 4 + 1 = 12.
  EXPECT_EQ(gnReferenceSubstrings, 7u + 12u);
  EXPECT_NE(
      listing.find(
          "   Reference files (2):\n      a.fa [2 contigs, 13 nt]\n      b.2bit [1 contig, 15 nt]\n"),
      std::string::npos);
  closeChromosomeFiles();
}

TEST_F(ReferenceTest, UnknownExtensionIsReadAsFastaAfterAWarning) {
  std::string path = scratch.write("genome.fas", ">g\nACGTACGT\n");
  gParameters.circular = true;
  testing::internal::CaptureStdout();
  openChromosomeFiles(path.c_str(), 4);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(warningCount(), 1u);
  EXPECT_NE(tulktest::read_file(scratch.path("warnings.log"))
                .find("File extension of \"" + path + "\" not recognized."),
            std::string::npos);
  EXPECT_EQ(gnReferenceSubstrings, 8u);  // circular: 5 + 3 wrapping
  closeChromosomeFiles();
  // The death test runs the call in a child process, so the exit does not end the test run. The
  // file has a known extension but starts without a ">" header, which is fatal rather than a
  // warning.
  EXPECT_EXIT(openChromosomeFiles(scratch.write("plain.fa", "ACGT\n").c_str(), 4),
              testing::ExitedWithCode(1), "Chromosome file .* not fasta formatted.");
}

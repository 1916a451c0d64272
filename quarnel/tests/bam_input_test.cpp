// Damaged BAM query files: every one ends the run with a message and status
// 1, in a child process that never dies of a signal or a sanitizer report.
#include "test_util.h"

#include <gtest/gtest.h>

#include <samtools/bgzf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <memory>
#include <unistd.h>
#include <vector>

#include "testsupport/test_support.hpp"

namespace {

const std::string kQuarnel = std::string(TOOLKIT_BIN_DIR) + "/quarnel";
const char* const kBadFormat = "fatal error: unrecognizable format of reads file.\n";

using toolkit_test::read_file;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void put32(std::string& b, int64_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) b.push_back(char((u >> (8 * i)) & 0xFF));
}

void set32(std::string& b, size_t at, int64_t v) {
  std::string w;
  put32(w, v);
  b.replace(at, 4, w);
}

struct Read {
  std::string name, seq, qual;
};

// One unmapped BAM record of a read.
std::string record(const Read& r) {
  const std::string codes = "=ACMGRSVTWYHKDBN";
  std::string body;
  put32(body, -1);                                         // refID
  put32(body, -1);                                         // pos
  put32(body, int64_t(r.name.size() + 1) | (4680 << 16));  // l_read_name, mapq 0, bin
  put32(body, int64_t(4) << 16);                           // no CIGAR, FLAG 4
  put32(body, int64_t(r.seq.size()));                      // l_seq
  put32(body, -1);                                         // next refID
  put32(body, -1);                                         // next pos
  put32(body, 0);                                          // template length
  body += r.name + '\0';
  for (size_t i = 0; i < r.seq.size(); i += 2) {
    const size_t hi = codes.find(r.seq[i]);
    const size_t lo = i + 1 < r.seq.size() ? codes.find(r.seq[i + 1]) : 0;
    body.push_back(char((hi << 4) | lo));
  }
  for (char q : r.qual) body.push_back(char(q - 33));
  std::string out;
  put32(out, int64_t(body.size()));
  return out + body;
}

struct Image {
  std::string bytes;
  std::vector<size_t> records;  // offset of each record's block size
};

// The uncompressed bytes of a BAM file of unmapped reads, no references.
Image bam_image(const std::vector<Read>& reads) {
  Image img;
  const std::string text = "@HD\tVN:1.0\n";
  img.bytes = std::string("BAM\1", 4);
  put32(img.bytes, int64_t(text.size()));
  img.bytes += text;
  put32(img.bytes, 0);  // n_ref
  for (const Read& r : reads) {
    img.records.push_back(img.bytes.size());
    img.bytes += record(r);
  }
  return img;
}

void write_bgzf(const std::string& path, const std::string& bytes) {
  BGZF* f = bgzf_open(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(bgzf_write(f, bytes.data(), ssize_t(bytes.size())), ssize_t(bytes.size()));
  ASSERT_EQ(bgzf_close(f), 0);
}

struct Outcome {
  bool exited;  // ended by exit, not by a signal
  int status;
  std::string err;
};

class BamInput : public ::testing::Test {
 protected:
  static std::unique_ptr<toolkit_test::ScratchDir> scratch;
  static std::string dir;
  static std::vector<Read> reads;

  static void SetUpTestSuite() {
    scratch = std::make_unique<toolkit_test::ScratchDir>("quarnel_bam");
    dir = scratch->dir();
    // A small reference with sites, and reads taken from behind them.
    const std::string genome = quarnel::testing_util::random_dna(3000, 5);
    std::string seq;
    for (size_t i = 0; i < genome.size(); i += 300) seq += "CCGG" + genome.substr(i, 300);
    std::ofstream(dir + "/ref.fa") << ">r\n" << seq << "\n";
    std::mt19937 rng(6);
    for (int i = 0; i < 40; ++i) {
      const size_t at = seq.find("CCGG", rng() % (seq.size() - 400)) + 1;
      Read r{"read" + std::to_string(i), seq.substr(at, 36), std::string(36, 'I')};
      reads.push_back(r);
    }
  }
  static void TearDownTestSuite() { scratch.reset(); }

  static std::string path(const std::string& name) { return dir + "/" + name; }

  // Runs quarnel on a query file in a child process, with no output of an
  // earlier run there (a refused run keeps it).
  static Outcome run(const std::string& query, const std::string& out = "out.sam") {
    std::remove(path(out).c_str());
    const toolkit_test::RunResult r =
        toolkit_test::run_program({kQuarnel, "-a", query, "-d", path("ref.fa"), "-o", path(out)});
    return {r.status != -1, r.status, r.err};
  }
};
std::unique_ptr<toolkit_test::ScratchDir> BamInput::scratch;
std::string BamInput::dir;
std::vector<Read> BamInput::reads;

TEST_F(BamInput, SoundFileIsRead) {
  write_bgzf(path("sound.bam"), bam_image(reads).bytes);
  const Outcome o = run(path("sound.bam"));
  ASSERT_TRUE(o.exited);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string sam = read_file(path("out.sam"));
  for (const Read& r : reads) EXPECT_NE(sam.find(r.name + "\t"), std::string::npos) << r.name;
  EXPECT_NE(sam.find(reads[7].seq), std::string::npos);
}

// Each case damages one length of the file; the expected message names the
// file for a record, and is the format message for a header.
TEST_F(BamInput, DamagedLengthsAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(Image&);
    bool in_record;
  };
  const Case cases[] = {
      {"sequence longer than its record",
       [](Image& i) { set32(i.bytes, i.records[3] + 4 + 16, 5000); }, true},
      {"negative sequence length", [](Image& i) { set32(i.bytes, i.records[3] + 4 + 16, -7); },
       true},
      {"sequence length 2^31-1",
       [](Image& i) { set32(i.bytes, i.records[0] + 4 + 16, 0x7fffffff); }, true},
      {"block shorter than the fixed fields", [](Image& i) { set32(i.bytes, i.records[2], 20); },
       true},
      {"negative block size", [](Image& i) { set32(i.bytes, i.records[2], -1); }, true},
      {"block longer than the file", [](Image& i) { set32(i.bytes, i.records[39], 1 << 30); },
       true},
      {"empty read name", [](Image& i) { i.bytes[i.records[1] + 4 + 8] = 0; }, true},
      {"name without its end", [](Image& i) { i.bytes[i.records[1] + 4 + 8] = 3; }, true},
      {"CIGAR longer than its record",
       [](Image& i) { set32(i.bytes, i.records[5] + 4 + 12, (4 << 16) | 0xFFFF); }, true},
      {"last record cut short", [](Image& i) { i.bytes.resize(i.bytes.size() - 5); }, true},
      {"2^31 references", [](Image& i) { set32(i.bytes, 8 + 11, int64_t(1) << 31); }, false},
      {"2^31-1 references", [](Image& i) { set32(i.bytes, 8 + 11, 0x7fffffff); }, false},
      {"header text longer than the file", [](Image& i) { set32(i.bytes, 4, 0x7ffffff0); }, false},
      {"negative header text length", [](Image& i) { set32(i.bytes, 4, -2); }, false},
      {"wrong magic", [](Image& i) { i.bytes[3] = 2; }, false},
  };
  for (const Case& c : cases) {
    Image img = bam_image(reads);
    c.damage(img);
    write_bgzf(path("damaged.bam"), img.bytes);
    const Outcome o = run(path("damaged.bam"));
    ASSERT_TRUE(o.exited) << c.what;
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_EQ(o.err, c.in_record ? "fatal error: unrecognizable BAM record in reads file " +
                                       path("damaged.bam") + "\n"
                                 : std::string(kBadFormat))
        << c.what;
    EXPECT_FALSE(exists(path("out.sam"))) << c.what;
  }
}

TEST_F(BamInput, ReferenceNamesAreChecked) {
  // Two references: the second claims a name longer than the file, then
  // one whose name does not end where its length says.
  for (int variant = 0; variant < 2; ++variant) {
    const Image sound = bam_image(reads);
    std::string bytes = sound.bytes.substr(0, 8 + 11);
    put32(bytes, 2);
    put32(bytes, 4);
    bytes += std::string("chr", 3) + '\0';
    put32(bytes, 1000);
    put32(bytes, variant == 0 ? 1 << 30 : 4);
    bytes += "chr2";
    put32(bytes, 1000);
    bytes += sound.bytes.substr(sound.records[0]);
    write_bgzf(path("names.bam"), bytes);
    const Outcome o = run(path("names.bam"));
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1) << variant;
    EXPECT_EQ(o.err, kBadFormat) << variant;
  }
}

// Hundreds of randomly damaged and cut copies: each run ends by exit with
// status 0 or 1, never with a signal or a sanitizer report, and a failed
// run leaves no output.
TEST_F(BamInput, MutatedCopiesNeverCrash) {
  const Image sound = bam_image(reads);
  std::mt19937 rng(2024);
  int failed = 0;
  for (int n = 0; n < 300; ++n) {
    std::string bytes = sound.bytes;
    if (n % 5 == 4) {
      bytes.resize(rng() % bytes.size());
    } else {
      const int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = rng() % bytes.size();
        if (rng() % 3 == 0 && at + 4 <= bytes.size()) {
          const int64_t extremes[] = {-1, 0, 0x7fffffff, int64_t(1) << 31, 1 << 20, 255};
          set32(bytes, at, extremes[rng() % 6]);
        } else {
          bytes[at] = char(rng() & 0xFF);
        }
      }
    }
    write_bgzf(path("mutated.bam"), bytes);
    const Outcome o = run(path("mutated.bam"));
    ASSERT_TRUE(o.exited) << "copy " << n;
    ASSERT_TRUE(o.status == 0 || o.status == 1) << "copy " << n << ": " << o.err;
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << "copy " << n << ": " << o.err;
    EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << "copy " << n << ": " << o.err;
    if (o.status == 1) {
      ++failed;
      EXPECT_EQ(o.err.find("fatal error: unrecognizable "), 0u) << "copy " << n << ": " << o.err;
      EXPECT_FALSE(exists(path("out.sam"))) << "copy " << n;
    }
  }
  // Most copies are damaged somewhere that matters.
  EXPECT_GT(failed, 100);
}

}  // namespace

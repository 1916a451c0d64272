/*
 * Feeds small in-memory texts to read_sam_line and read_allele_line and checks what they leave in
 * LineFields. A return of 1 means a line was read, 0 that none could be, and -1 from
 * read_allele_line that the line has no tab; read_error then tells a failed read from a plain end.
 * One LineFields serves call after call, so the tests also show that a new call replaces the old
 * state.
 */
#include "vorn/common/line_fields.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace vorn {
namespace {

struct ReadResult {
  std::vector<std::vector<std::string>> lines;
  std::vector<int64_t> offsets;
  std::string errors;
};

// Reads every SAM line of `text`, capturing what the reader reports on the
// standard error stream.
ReadResult read_all_sam_lines(const std::string& text) {
  // The size is passed explicitly, so a NUL byte inside the text is part of the stream. The stream
  // is opened for reading only, which is what permits the const_cast.
  std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  testing::internal::CaptureStderr();
  ReadResult r;
  LineFields line_fields;
  while (read_sam_line(in, line_fields)) {
    r.lines.emplace_back(line_fields.fields.begin(), line_fields.fields.end());
    r.offsets.push_back(line_fields.line_start_offset);
  }
  r.errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line_fields.line_count, static_cast<int32_t>(r.lines.size()));
  std::fclose(in);
  return r;
}

TEST(LineFields, SamLines) {
  using Fields = std::vector<std::string>;
  struct Case {
    const char* what;
    // A std::string and not a C string, so that the NUL case can give its length of 8 and keep the
    // byte in its middle.
    std::string text;
    std::vector<Fields> lines;
    // The whole expected text of standard error, so an empty string demands silence: the header
    // lines and the empty line have fewer than eleven fields and still go unreported.
    std::string errors;
  } cases[] = {
      {"eleven fields",
       "r1\t0\tchr1\t100\t255\t5M\t*\t0\t0\tACGTA\tIIIII\n",
       {{"r1", "0", "chr1", "100", "255", "5M", "*", "0", "0", "ACGTA", "IIIII"}},
       ""},
      {"short line is reported and returned",
       "r1\t0\tchr1\n",
       {{"r1", "0", "chr1"}},
       "SAM format line error:\nField 0: [r1]\nField 1: [0]\nField 2: [chr1]\n"},
      {"header line", "@SQ\tSN:chr1\tLN:1000\n", {{"@SQ", "SN:chr1", "LN:1000"}}, ""},
      {"empty line", "\n", {{""}}, ""},
      {"empty fields",
       "a\t\tb\t\n",
       {{"a", "", "b", ""}},
       "SAM format line error:\nField 0: [a]\nField 1: []\nField 2: [b]\nField 3: []\n"},
      {"carriage return stays in the last field", "@CO\tx\r\n", {{"@CO", "x\r"}}, ""},
      {"NUL bytes are dropped", std::string("@CO\ta\0b\n", 8), {{"@CO", "ab"}}, ""},
      {"last line without a line feed is kept", "@CO\t1\n@CO\t2", {{"@CO", "1"}, {"@CO", "2"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadResult r = read_all_sam_lines(c.text);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.errors, c.errors);
  }
}

TEST(LineFields, LineStartOffsets) {
  ReadResult r = read_all_sam_lines("@HD\tVN:1.0\n@SQ\tSN:c\tLN:9\n");
  ASSERT_EQ(r.offsets.size(), 2u);
  EXPECT_EQ(r.offsets[0], 0);
  // The first line takes 11 bytes (3 for the tag, 1 for the tab, 6 for the value, 1 for the line
  // feed), so the second starts at offset 11.
  EXPECT_EQ(r.offsets[1], 11);
}

// A read that fails is told apart from the end of the stream: a folder
// opens like a file and fails at its first read.
TEST(LineFields, ReadErrorIsNoEnd) {
  LineFields line_fields;
  for (int (*reader)(std::FILE*, LineFields&) : {read_sam_line, read_allele_line}) {
    std::FILE* folder = std::fopen("/", "rb");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(reader(folder, line_fields), 0);
    EXPECT_EQ(line_fields.read_error, EISDIR);
    std::fclose(folder);
    std::string text = "@CO\tx\n";
    std::FILE* in = fmemopen(text.data(), text.size(), "rb");
    EXPECT_EQ(reader(in, line_fields), 1);
    EXPECT_EQ(reader(in, line_fields), 0);
    // The folder left EISDIR in this same line_fields, so 0 here shows that a later plain end of
    // stream does not keep the old error.
    EXPECT_EQ(line_fields.read_error, 0);
    std::fclose(in);
  }
}

TEST(LineFields, AlleleLines) {
  std::string good = "chr10\t10010\n";
  std::FILE* in = fmemopen(good.data(), good.size(), "rb");
  LineFields line_fields;
  ASSERT_EQ(read_allele_line(in, line_fields), 1);
  EXPECT_EQ(line_fields.fields.size(), 2u);
  EXPECT_EQ(line_fields.fields[1], "10010");
  EXPECT_EQ(read_allele_line(in, line_fields), 0);
  std::fclose(in);
  // A line without its tab is reported to the caller, which ends the run
  // with the format message (see the genotype program tests).
  for (std::string bad : {std::string("chr10 10010\n"), std::string("\n")}) {
    std::FILE* f = fmemopen(bad.data(), bad.size(), "rb");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_allele_line(f, line_fields), -1) << bad;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::fclose(f);
  }
}

}  // namespace
}  // namespace vorn

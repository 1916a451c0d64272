// The genotype tool's reference loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/genotype/genotype_reference.hpp"
#include "vorn/genotype/genotype_settings.hpp"

namespace vorn {
namespace {

// Runs the loader on small FASTA texts and compares the tables and the log with expected values.
// The tests go through load(), which writes the text to a scratch file, checks what must hold for
// each record, and flattens the tables into a Loaded, so the cases compare plain strings. Records
// keep the order of the tables, while the name order comes from a separate list of indices.
struct Loaded {
  std::vector<std::pair<std::string, std::string>> records;  // in key order
  std::vector<std::string> name_order;
  std::string log;
};

Loaded load(const std::string& fasta) {
  const toolkit_test::ScratchDir scratch("genotype_ref");
  const std::string path = scratch.write("ref.fa", fasta);
  std::FILE* log = std::tmpfile();
  GenotypeLog run_log;
  run_log.stream = log;
  ReferenceTables tables;
  std::string error;
  EXPECT_TRUE(load_genotype_reference(path, tables, true, run_log, error));
  EXPECT_EQ(error, "");
  Loaded out;
  for (const ReferenceSequence& r : tables.sequences) {
    out.records.emplace_back(r.name, r.letters);
    EXPECT_EQ(r.length, static_cast<int32_t>(r.letters.size()));
    EXPECT_EQ(r.coverage_depth.size(), r.letters.size());
    // The record was appended just above, so size() - 1 is the index of r in tables.sequences, and
    // looking up its name must give that index.
    EXPECT_EQ(tables.find(r.name), static_cast<int32_t>(out.records.size() - 1));
  }
  for (int32_t i : tables.name_order) out.name_order.push_back(tables.sequences[i].name);
  // The stream stands at its end after the load; rewinding also makes the switch from writing to
  // reading valid.
  std::rewind(log);
  for (int c; (c = std::fgetc(log)) != EOF;) out.log.push_back(static_cast<char>(c));
  std::fclose(log);
  std::remove(path.c_str());
  return out;
}

using Records = std::vector<std::pair<std::string, std::string>>;

TEST(GenotypeReference, Records) {
  struct Case {
    const char* name;
    std::string fasta;
    Records records;
    std::string log;
  };
  // The log follows the file and the records follow key order: chr10, chr1, chr2 are logged in
  // that order but stored as chr1, chr10, chr2. A replaced record keeps its log line.
  const Case cases[] = {
      {"description, blanks and case",
       ">chr1 description\nAC GT\nacgt\n",
       {{"chr1", "ACGTacgt"}},
       "chr1 8\n"},
      {"tab kept in the name, carriage returns dropped",
       ">chr1\tx\r\nAC\r\nGT\r\n",
       {{"chr1\tx", "ACGT"}},
       "chr1\tx 4\n"},
      {"text before the first header", "junk\n>a\nAC\n", {{"a", "AC"}}, "a 2\n"},
      {"header without sequence", ">a\n>b\nGG\n>c\n", {{"b", "GG"}}, "b 2\n"},
      {"other characters are kept", ">a\nA-*9\n", {{"a", "A-*9"}}, "a 4\n"},
      {"a repeated name replaces the first", ">a\nAC\n>a\nGGG\n", {{"a", "GGG"}}, "a 2\na 3\n"},
      {"key order puts chr1 before chr1x",
       ">chr10\nA\n>chr1\nC\n>chr2\nG\n",
       {{"chr1", "C"}, {"chr10", "A"}, {"chr2", "G"}},
       "chr10 1\nchr1 1\nchr2 1\n"},
      {"empty file", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = load(c.fasta);
    EXPECT_EQ(l.records, c.records);
    EXPECT_EQ(l.log, c.log);
  }
}

TEST(GenotypeReference, KeyOrderAndNameOrderDiffer) {
  // "a\tb" sorts before "a" followed by a blank in the evidence keys, after "a" by name.
  Loaded l = load(">a\nC\n>a\tb\nG\n");
  // The tab (0x09) is below the blank (0x20) that ends the key of "a".
  EXPECT_EQ(l.records, (Records{{"a\tb", "G"}, {"a", "C"}}));
  EXPECT_EQ(l.name_order, (std::vector<std::string>{"a", "a\tb"}));
}

}  // namespace
}  // namespace vorn

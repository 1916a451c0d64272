// Splice-site statistics: complement classes, confirmation threshold,
// strand balance, global score, the ranked report and the weight matrix.
#include "vorn/core/splice_statistics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/test_support.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/splice_tables.hpp"

namespace vorn {
namespace {

using toolkit_test::read_file;

TEST(ComplementClass, ReversesAndComplements) {
  EXPECT_EQ(complement_class(178, 2), 113u);  // GT..AG <-> CT..AC
  EXPECT_EQ(complement_class(146, 2), 121u);  // GC..AG <-> CT..GC
  EXPECT_EQ(complement_class(49, 2), 179u);   // AT..AC <-> GT..AT
  for (uint64_t c = 0; c < 256; ++c) EXPECT_EQ(complement_class(complement_class(c, 2), 2), c);
}

// The test's own settings and splice tables (named as the run's records, so
// that the statistics see only what the test put in them).
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings.cpu = 2;
    run_settings.splice_site_bases = 2;
    run_settings.logo_range = 8;
    run_settings.logo_enabled = 1;
    run_settings.query_size = 100;
    log_ = std::tmpfile();
    output_streams.log_stream = log_;
    build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                        std::vector<float>(256, 0), 2);
  }
  void TearDown() override {
    output_streams.log_stream = stderr;
    std::fclose(log_);
    release_splice_tables(splice_tables);
  }
  // Tables as SetUp leaves them, for a run that must write what a first run
  // writes.
  void fresh_tables() {
    release_splice_tables(splice_tables);
    build_splice_tables(run_settings, splice_tables, std::vector<float>(256, 0),
                        std::vector<float>(256, 0), 2);
  }
  // Class `code` gets A in every intron-side column of its logo.
  void fill_logo(uint32_t code) {
    std::vector<float>& a = splice_tables.thread[1].logo_counts[0];
    for (int p = 10; p <= 21; ++p) a[code * 32 + static_cast<uint32_t>(p)] = 4;
  }
  // GT..AG: one site of 2 reads (spread over both threads), one of 3; its
  // complement CT..AC one site of 3 reads.
  void count_sites() {
    splice_tables.thread[0].site_counts["178 1:100:300"] = 1;
    splice_tables.thread[1].site_counts["178 1:100:300"] = 1;
    splice_tables.thread[1].site_counts["178 1:500:700"] = 3;
    splice_tables.thread[0].site_counts["113 1:900:1000"] = 3;
    fill_logo(178);
    fill_logo(113);
  }

  RunSettings run_settings;
  std::unique_ptr<SpliceTables> tables_ = std::make_unique<SpliceTables>();
  SpliceTables& splice_tables = *tables_;
  std::FILE* log_ = nullptr;
  toolkit_test::ScratchDir scratch_{"vorn_splice_stats"};
  std::string dir_ = scratch_.dir() + "/";
};

TEST_F(StatisticsTest, SitesAreConfirmedAboveTheReadThreshold) {
  run_settings.spliced_mode = 3;
  count_sites();
  write_splice_statistics(run_settings, splice_tables, dir_);
  const SpliceTables& st = splice_tables;
  EXPECT_EQ(st.confirmed_site_count[178], 1.f);
  EXPECT_EQ(st.unconfirmed_site_count[178], 1.f);
  EXPECT_EQ(st.confirmed_read_count[178], 3.f);
  EXPECT_EQ(st.unconfirmed_read_count[178], 2.f);
  EXPECT_EQ(st.strand_balance[178], 1.f);
  EXPECT_EQ(st.strand_balance[113], 1.f);
  EXPECT_FLOAT_EQ(st.listed_codes[178], 1.f);  // every intron-side column is all A
  EXPECT_TRUE(st.thread[1].site_counts.empty());

  // Equal global scores share one place, in class order: CT..AC (113) first.
  const std::string report = read_file(dir_ + "SPLICING_SITE.info3");
  const std::size_t first = report.find("CLASS TYPE                       :CT..AC\n");
  const std::size_t second = report.find("CLASS TYPE                       :GT..AG\n");
  ASSERT_NE(first, std::string::npos) << report;
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_LT(first, second);
  EXPECT_EQ(report.find("POSITION                         :1\n"), std::string::npos);
  EXPECT_NE(report.find("% OF CONFIRMED SITES (LOCAL)     :50.00 %\n"), std::string::npos);
  EXPECT_NE(report.find("GLOBAL SCORE                     :3.00\n"), std::string::npos);
}

TEST_F(StatisticsTest, OneStrandBelowTheSiteThresholdScoresZero) {
  run_settings.spliced_mode = 3;
  splice_tables.thread[1].site_counts["178 1:500:700"] = 3;
  fill_logo(178);
  write_splice_statistics(run_settings, splice_tables, dir_);
  EXPECT_EQ(splice_tables.strand_balance[178], 0.f);
  EXPECT_EQ(splice_tables.intron_scores[178], 0.f);
  EXPECT_EQ(read_file(dir_ + "SPLICING_SITE.info3"), "Statistics:\n\n");
}

// The names the command line compares before a run are the files the
// statistics write, in every mode.
TEST_F(StatisticsTest, NamedFilesAreTheFilesWritten) {
  struct Case {
    int32_t mode;
    uint32_t report_sites;
    int32_t dna;
    std::vector<std::string> written;
  } cases[] = {
      {0, 10000, 0, {}},
      {1, 10000, 0, {"SPLICING_SITE.info1", "WEIGHT_MATRIX.1"}},
      {2, 10000, 0, {"SPLICING_SITE.info2", "WEIGHT_MATRIX.2"}},
      {1, 0, 0, {"WEIGHT_MATRIX.1"}},
      {3, 10000, 0, {"SPLICING_SITE.info3"}},
      {3, 0, 0, {}},
      {3, 10000, 1, {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(number);
    const std::string dir = dir_ + "case" + std::to_string(number++) + "/";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    run_settings.spliced_mode = c.mode;
    run_settings.report_sites = c.report_sites;
    run_settings.spliced_dna = c.dna;
    std::vector<std::string> named;
    for (const std::string& name : splice_statistics_file_names(run_settings, dir))
      named.push_back(name.substr(dir.size()));
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, c.written);
    if (c.mode > 0) {
      count_sites();
      write_splice_statistics(run_settings, splice_tables, dir);
    }
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(StatisticsTest, LearningWritesTheWeightMatrix) {
  run_settings.spliced_mode = 1;
  count_sites();
  write_splice_statistics(run_settings, splice_tables, dir_);
  const std::string matrix = read_file(dir_ + "WEIGHT_MATRIX.1");
  ASSERT_EQ(matrix.size(), 1024u);
  float scores[256];
  std::memcpy(scores, matrix.data(), sizeof scores);
  EXPECT_FLOAT_EQ(scores[178], 3.f);
  EXPECT_FLOAT_EQ(scores[113], 3.f);
  EXPECT_EQ(scores[0], 0.f);
  const std::string report = read_file(dir_ + "SPLICING_SITE.info1");
  EXPECT_EQ(report.rfind("Statistics:\n\n\tPOSITION                         :0\n", 0), 0u)
      << report;
}

// The statistics files are replaced as a whole once written, and what
// stands under their names is respected: a link is followed and stays a
// link, a device is written in place, a file keeps its mode, and a link
// planted at the temporary name is never followed (the temporary file is
// made anew under another name).
TEST_F(StatisticsTest, FilesTakeTheirPlaceWithoutHarmingWhatStandsThere) {
  run_settings.spliced_mode = 1;
  const char* kNames[] = {"WEIGHT_MATRIX.1", "SPLICING_SITE.info1"};
  // What a first run writes into an empty directory.
  std::string expected[2];
  count_sites();
  write_splice_statistics(run_settings, splice_tables, dir_);
  for (int k = 0; k < 2; ++k) expected[k] = read_file(dir_ + kNames[k]);
  ASSERT_EQ(expected[0].size(), 1024u);
  ASSERT_NE(expected[1].find("POSITION"), std::string::npos);

  enum class Kind { link_to_file, link_to_device, device, private_file, planted_temporary };
  const struct Case {
    Kind kind;
    const char* what;
  } cases[] = {
      {Kind::link_to_file, "a link to a file"},
      {Kind::link_to_device, "a link to /dev/null"},
      {Kind::device, "a device node"},
      {Kind::private_file, "a file of mode 0600"},
      {Kind::planted_temporary, "a link planted at the temporary name"},
  };
  const std::string unrelated = "unrelated bytes\n";
  const std::string pid = std::to_string(getpid());
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dir_ + "place" + std::to_string(number++) + "/";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    bool made = true;
    for (const char* name : kNames) {
      const std::string path = dir + name;
      const std::string other = dir + "other." + name;
      switch (c.kind) {
        case Kind::link_to_file:
          toolkit_test::write_file(other, "earlier\n");
          ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
          break;
        case Kind::link_to_device: ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); break;
        case Kind::device:
          made = made && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
          break;
        case Kind::private_file:
          toolkit_test::write_file(path, "earlier\n");
          ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
          break;
        case Kind::planted_temporary:
          toolkit_test::write_file(other, unrelated);
          ASSERT_EQ(::symlink(other.c_str(), (path + "." + pid + ".tmp").c_str()), 0);
          break;
      }
    }
    if (!made) {
      std::cerr << "no device node can be made here: " << c.what << " was not tried\n";
      continue;
    }
    fresh_tables();
    count_sites();
    write_splice_statistics(run_settings, splice_tables, dir);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(kNames[k]);
      const std::string path = dir + kNames[k];
      const std::string other = dir + "other." + kNames[k];
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      switch (c.kind) {
        case Kind::link_to_file:
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          EXPECT_EQ(read_file(other), expected[k]);
          break;
        case Kind::link_to_device: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
        case Kind::device: EXPECT_TRUE(S_ISCHR(st.st_mode)); break;
        case Kind::private_file:
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(st.st_mode & 07777, 0600u);
          EXPECT_EQ(read_file(path), expected[k]);
          break;
        case Kind::planted_temporary:
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(read_file(path), expected[k]);
          EXPECT_EQ(read_file(other), unrelated);
          ASSERT_EQ(::lstat((path + "." + pid + ".tmp").c_str(), &st), 0);
          EXPECT_TRUE(S_ISLNK(st.st_mode));
          break;
      }
    }
    // No temporary file of the run is left beside them.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const bool planted = c.kind == Kind::planted_temporary && name.ends_with("." + pid + ".tmp");
      EXPECT_TRUE(planted || !name.ends_with(".tmp")) << name;
    }
  }
}

}  // namespace
}  // namespace vorn

// Splice-site statistics: complement classes, confirmation threshold,
// strand balance, global score, the ranked report and the weight matrix.
#include "vorn/core/splice_statistics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace vorn

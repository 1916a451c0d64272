#include "vorn/common/run_settings.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One field: a value a run may leave in it, and what the reset must leave.
struct ResetRow {
  const char* field;
  void (*leave)();    // stores the run's value
  double (*read)();   // the field as a number
  double expected;    // after the reset
};

// The reset column of the settings: every field that the reset restores,
// with a run value that differs from the reset value.
#define RESET(name, run_value, reset_value)                                           \
  ResetRow {                                                                          \
    #name, [] { run_settings.name = run_value; },                                     \
        [] { return static_cast<double>(run_settings.name); }, reset_value            \
  }
// A field the reset keeps: the run value must survive it.
#define KEPT(name, run_value) RESET(name, run_value, run_value)

const ResetRow kResetRows[] = {
    RESET(fastq_input, 1, 0),
    RESET(colour_input, 1, 0),
    RESET(colour_space, 1, 0),
    RESET(has_qualities, 1, 0),
    RESET(no_qual, 1, 0),
    // The FASTQ and colour FASTA loaders set it per read.
    RESET(first_cs_quality, 0, 1),
    RESET(solexa, 1, 0),
    RESET(query_size, 250, 1000),
    RESET(block_size, 77, 100000),
    RESET(read_len, 1, 0),
    RESET(min_identity, 70, 90),
    RESET(fle_enabled, 1, 0),
    RESET(gap_band, 7, 0),
    RESET(gap_penalty, 4, 1),
    RESET(match_score, 3, 1),
    RESET(open_gap, 9, 2),
    RESET(diag, 12, 4),
    RESET(cs_check, 8, 3),
    RESET(cs_error, 5, 0),
    RESET(cs_out, 0, 1),
    RESET(local_alignment, 1, 0),
    RESET(ext_limit, 1, 5),
    RESET(gap_sensitive, 1, 0),
    RESET(best_hits_only, 1, 0),
    RESET(uniq, 1, 0),
    RESET(max_best_hits, 10, 100),
    RESET(max_seed_hits, 10, 100),
    RESET(sensitivity_small, 0, 1),
    RESET(skip_plus_strand, 1, 0),
    RESET(map_minus_strand, 0, 1),
    RESET(redundancy_check, 0, 1),
    RESET(cleaning, 1, 0),
    RESET(cleaned_all, 1, 0),
    RESET(output_mode, 2, 0),
    RESET(info_gff, 1, 0),
    RESET(seq_gff, 1, 0),
    RESET(info_read, 1, 0),
    KEPT(cpu, 8),
    KEPT(cpu_requested, 8),
    KEPT(quality_offset, 64),
    KEPT(job_low_quality, 3),
    KEPT(double_encoded, 1),
    KEPT(ns_percent, 40),
    KEPT(check_block, 500),
    KEPT(seed_weight, 10),
    KEPT(seeds_step, 3),
    KEPT(auto_seeds_limit, 240),
    KEPT(seed_list_cap, 999),
    KEPT(bisulfite, 1),
    KEPT(pst_min, 6),
    KEPT(min_length, 30),
    KEPT(int_limit, 7),
    KEPT(local_limits_given, 1),
    KEPT(max_best_hits_given, 1),
    KEPT(max_seed_hits_given, 1),
    KEPT(sensitivity_level, 10),
    KEPT(bisulfite_strands, 2),
    KEPT(spliced_mode, 3),
    KEPT(overlap, 6),
    KEPT(trim_enabled, 0),
    KEPT(trim_window, 4),
    KEPT(trim_avg, 0),
    KEPT(original, 1),
    KEPT(cleaning_mode, 2),
    KEPT(cleaning_min_length, 20),
    KEPT(bowtie_sam, 1),
    KEPT(save_aligned, 1),
    KEPT(server_mode, 1),
};

TEST(ResetRunSettings, RestoresTheResetColumnAndKeepsTheRest) {
  run_settings = RunSettings{};
  for (const ResetRow& row : kResetRows) row.leave();
  run_settings.reads_path = "reads.fq";
  run_settings.seed_pattern = "1101";
  run_settings.tmp_path = "tmp";
  run_statistics.weight_total = 42;
  run_statistics.aligned_reads = 7;
  run_state.first_call_done = 1;
  run_state.run_id = 99;

  reset_run_settings();

  for (const ResetRow& row : kResetRows) EXPECT_EQ(row.read(), row.expected) << row.field;
  EXPECT_EQ(run_settings.reads_path, "reads.fq");
  EXPECT_EQ(run_settings.seed_pattern, "1101");
  EXPECT_EQ(run_settings.tmp_path, "tmp");
  EXPECT_EQ(run_statistics.weight_total, 0);
  EXPECT_EQ(run_state.first_call_done, 0);
  EXPECT_EQ(run_statistics.aligned_reads, 7);
  EXPECT_EQ(run_state.run_id, 99);
  run_settings = RunSettings{};
  run_state = RunState{};
  run_statistics = RunStatistics{};
}

}  // namespace
}  // namespace vorn

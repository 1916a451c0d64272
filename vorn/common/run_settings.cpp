#include "vorn/common/run_settings.hpp"

namespace vorn {

RunSettings run_settings;
RunState run_state;
RunStatistics run_statistics;

void reset_run_settings() {
  using R = SettingsResetValues;
  RunSettings& s = run_settings;
  s.fastq_input = R::fastq_input;
  s.colour_input = R::colour_input;
  s.colour_space = R::colour_space;
  s.has_qualities = R::has_qualities;
  s.no_qual = R::no_qual;
  s.first_cs_quality = R::first_cs_quality;
  s.solexa = R::solexa;
  s.query_size = R::query_size;
  s.block_size = R::block_size;
  s.read_len = R::read_len;
  s.min_identity = R::min_identity;
  s.fle_enabled = R::fle_enabled;
  s.gap_band = R::gap_band;
  s.gap_penalty = R::gap_penalty;
  s.match_score = R::match_score;
  s.open_gap = R::open_gap;
  s.diag = R::diag;
  s.cs_check = R::cs_check;
  s.cs_error = R::cs_error;
  s.cs_out = R::cs_out;
  s.local_alignment = R::local_alignment;
  s.ext_limit = R::ext_limit;
  s.gap_sensitive = R::gap_sensitive;
  s.best_hits_only = R::best_hits_only;
  s.uniq = R::uniq;
  s.max_best_hits = R::max_best_hits;
  s.max_seed_hits = R::max_seed_hits;
  s.sensitivity_small = R::sensitivity_small;
  s.skip_plus_strand = R::skip_plus_strand;
  s.map_minus_strand = R::map_minus_strand;
  s.redundancy_check = R::redundancy_check;
  s.cleaning = R::cleaning;
  s.cleaned_all = R::cleaned_all;
  s.output_mode = R::output_mode;
  s.info_gff = R::info_gff;
  s.seq_gff = R::seq_gff;
  s.info_read = R::info_read;
  run_statistics.weight_total = 0;
  run_state.first_call_done = 0;
}

}  // namespace vorn

#include "vorn/driver/server_job.hpp"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/command_line.hpp"
#include "vorn/driver/run_context.hpp"

namespace vorn {

ServerJob server_job;

namespace {

// A base-10 integer as the key values carry it: leading blanks and a sign,
// digits up to the first other character, 0 without digits. The magnitude
// saturates so that an endless run of digits cannot overflow.
int64_t job_value(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' ||
                              value[i] == '\v' || value[i] == '\f' || value[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    magnitude = std::min<int64_t>(magnitude * 10 + (value[i] - '0'), INT64_C(1) << 40);
  return negative ? -magnitude : magnitude;
}

struct KeyAction {
  const char* key;
  void (*set)(RunContext& run, int32_t v);
};

// Stores the value in the settings field `Field`.
template <auto Field>
void store(RunContext& run, int32_t v) {
  auto& field = run.run_settings.*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(v);
}

// The keys in the order they act; LOCAL and GAP_SENS stand twice.
const std::vector<KeyAction>& key_table() {
  static const std::vector<KeyAction> table = {
      {"CPU", store<&RunSettings::cpu>},
      {"FILTER", store<&RunSettings::cleaning>},
      {"FILTER_OPTION", store<&RunSettings::cleaning_mode>},
      {"FILTER_LENGTH", store<&RunSettings::cleaning_min_length>},
      {"ALL", store<&RunSettings::cleaned_all>},
      {"dna_user_gap", store<&RunSettings::gap_band>},
      {"OPEN_GAP", store<&RunSettings::open_gap>},
      {"LOCAL", store<&RunSettings::local_alignment>},
      {"EXT_LIMIT", store<&RunSettings::ext_limit>},
      {"GFF", store<&RunSettings::output_mode>},
      {"dna_identities", store<&RunSettings::min_identity>},
      {"DLENGTH", store<&RunSettings::fle_enabled>},
      {"dna_length",
       [](RunContext& run, int32_t v) {
         // The thresholds of the thread count in force when the line is read.
         if (run.run_settings.cpu < 1 || run.run_settings.cpu > kMaxThreads) {
           server_job.refusal = "dna_length given with a thread count outside 1..64";
           return;
         }
         for (int t = 0; t < run.run_settings.cpu; ++t)
           run.thread_slots.slot[t].identity_threshold = v;
       }},
      {"CHECKSUM", [](RunContext& run, int32_t v) { run.run_state.run_id = v; }},
      {"SOLEXA",
       [](RunContext& run, int32_t v) {
         run.run_settings.solexa = v;
         run.run_settings.has_qualities = 1;
       }},
      {"SOLEXA_T", store<&RunSettings::job_low_quality>},
      {"SOLEXA_C", store<&RunSettings::job_low_quality_count>},
      {"FASTQ",
       [](RunContext& run, int32_t v) {
         run.run_settings.fastq_input = v;
         run.run_settings.has_qualities = 1;
       }},
      {"SOLID", store<&RunSettings::colour_space>},
      {"CS", store<&RunSettings::colour_input>},
      {"QUERY_STEP", store<&RunSettings::block_size>},
      {"BestHits", store<&RunSettings::best_hits_only>},
      {"BestScoreG", store<&RunSettings::gap_penalty>},
      {"BestScoreI", store<&RunSettings::match_score>},
      {"MAX_QUERY_SIZE", [](RunContext& run, int32_t v) { run.run_settings.query_size = v; }},
      {"LOCAL", store<&RunSettings::local_alignment>},
      {"DIAG", store<&RunSettings::diag>},
      {"M_POSITIONS", store<&RunSettings::info_gff>},
      {"GAP_SENS", store<&RunSettings::gap_sensitive>},
      {"NOQUAL", store<&RunSettings::no_qual>},
      {"1st_cs", store<&RunSettings::first_cs_quality>},
      {"SEQ_GFF", store<&RunSettings::seq_gff>},
      {"UNIQ", store<&RunSettings::uniq>},
      {"SENSITIVITY_LEVEL", store<&RunSettings::sensitivity_small>},
      {"A_MODE_1", store<&RunSettings::skip_plus_strand>},
      {"A_MODE_2", store<&RunSettings::map_minus_strand>},
      {"GAP_SENS", store<&RunSettings::gap_sensitive>},
      {"MAX_SEED_HITS", store<&RunSettings::max_seed_hits>},
      {"MAX_BEST_HITS", store<&RunSettings::max_best_hits>},
      {"CS_CON_CHECK", store<&RunSettings::cs_check>},
      {"BestScoreA", store<&RunSettings::cs_error>},
      {"READ_LEN", store<&RunSettings::read_len>},
      {"BASE_SPACE", store<&RunSettings::cs_out>},
  };
  return table;
}

void apply_line(RunContext& run, const std::string& key, const std::string& value) {
  const int64_t number = job_value(value);
  // A value that the 32 bits of its field would change is refused rather
  // than wrapped: it could turn a huge count into a small one.
  bool known = false;
  for (const KeyAction& action : key_table()) {
    if (key != action.key) continue;
    known = true;
    if (number < INT32_MIN || number > INT32_MAX) {
      server_job.refusal = "value of " + key + " does not fit 32 bits";
      return;
    }
    action.set(run, static_cast<int32_t>(number));
  }
  (void)known;
}

}  // namespace

void parse_job_header(RunContext& run) {
  ServerJob& job = server_job;
  job.refusal.clear();
  job.data.clear();
  job.position = 0;
  const std::string& text = job.text;
  std::string key, value;
  bool in_value = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      // The colon is dropped and the character after it joins the value,
      // whatever it is.
      in_value = true;
      if (i + 1 < text.size()) {
        ++i;
        if (text[i] == '\n') {
          // A line ending right after the colon: its value is empty.
          --i;
        } else if (text[i] != ':') {
          value.push_back(text[i]);
        }
      }
      continue;
    }
    if (c != '\n') {
      (in_value ? value : key).push_back(c);
      continue;
    }
    if (key == "DATA") {
      job.data.assign(text.begin() + static_cast<std::ptrdiff_t>(i) + 1, text.end());
      job.data.push_back('\0');
      return;
    }
    apply_line(run, key, value);
    key.clear();
    value.clear();
    in_value = false;
  }
}

std::string check_job_values(const RunSettings& run_settings) {
  const RunSettings& s = run_settings;
  if (!server_job.refusal.empty()) return server_job.refusal;
  if (s.cpu < 1 || s.cpu > kMaxThreads)
    return format_text("thread count %d outside 1..%d", s.cpu, kMaxThreads);
  if (s.gap_band < 0 || s.gap_band > kMaxGapBand)
    return format_text("gap band %d outside 0..%d", s.gap_band, kMaxGapBand);
  if (s.open_gap < 0) return format_text("gap opening penalty %d below 0", s.open_gap);
  if (s.query_size < 1 || s.query_size > kMaxQuerySize)
    return format_text("query size %lld outside 1..%lld", static_cast<long long>(s.query_size),
                       static_cast<long long>(kMaxQuerySize));
  // The same bounds as the command line's: the best-hit limit sizes every
  // thread's hit list.
  if (s.max_seed_hits < 1 || s.max_seed_hits > kMaxSeedHits)
    return format_text("seed hit limit %d outside 1..%d", s.max_seed_hits, kMaxSeedHits);
  if (s.max_best_hits < 1 || s.max_best_hits > kMaxBestHits)
    return format_text("best hit limit %d outside 1..%d", s.max_best_hits, kMaxBestHits);
  // The workers loop over the strands from the first to the second value.
  if (s.skip_plus_strand < 0 || s.skip_plus_strand > 1 || s.map_minus_strand < 0 ||
      s.map_minus_strand > 1)
    return format_text("strand choice %d %d: each must be 0 or 1", s.skip_plus_strand,
                       s.map_minus_strand);
  if (s.block_size < 1) return format_text("block size %d below 1", s.block_size);
  if (s.read_len < 0) return format_text("read length %d below 0", s.read_len);
  if (s.output_mode != 0 && s.output_mode != 2)
    return format_text("output mode %u: only text blocks (0) and SAM (2)", s.output_mode);
  // A cleaning job gets its reads back as received, which the colour-space
  // parsers do not keep (they store decoded bases or bare colours).
  if (s.cleaning != 0 && s.colour_space != 0)
    return "adaptor cleaning of colour-space reads is not served";
  return {};
}

void complete_job_settings(RunSettings& run_settings) {
  RunSettings& s = run_settings;
  if (s.no_qual == 1) s.has_qualities = 0;
  // A job's margins stand as it set them (EXT_LIMIT, or the server's values).
  if (s.cleaning == 1) complete_cleaning_settings(s, true);
}

void job_data_rewind() { server_job.position = 0; }

int job_data_getc() {
  ServerJob& job = server_job;
  if (job.position >= job.data.size() || job.data[job.position] == '\0') return -1;
  return static_cast<unsigned char>(job.data[job.position++]);
}

bool job_data_last_at_line_start() {
  const ServerJob& job = server_job;
  return job.position <= 1 || job.data[job.position - 2] == '\n';
}

}  // namespace vorn

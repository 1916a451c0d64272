// The job header parser, the job value checks and the five job read parsers,
// each over tables of small jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/common/run_settings.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/job_read_parsers.hpp"
#include "vorn/driver/job_server.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/server_job.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/driver/tests/test_run_context.hpp"

namespace vorn {
namespace {

class ServerJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_settings;
    reset_read_block(read_block);
    init_colour_decode_tables(code_tables);
  }
  void TearDown() override {
    run_settings = saved_;
    reset_read_block(read_block);
  }
  void parse(const std::string& text) {
    server_job.text = text;
    parse_job_header(run_);
    job_data_rewind();
  }
  RunSettings saved_;
  RunContext run_ = test_run_context();
};

TEST_F(ServerJobTest, KeyLinesSetTheirFields) {
  struct Case {
    const char* text;
    int32_t cpu;
    int32_t gap_band;
    int64_t query_size;
  };
  const Case cases[] = {
      {"CPU: 4\nDATA\n", 4, 0, 1000},    // the blank after the colon is skipped by the conversion
      {"CPU :4\nDATA\n", 1, 0, 1000},    // a key ending in a blank is not CPU
      {"cpu:4\nDATA\n", 1, 0, 1000},     // keys are case-sensitive
      {"CPU:1:2\nDATA\n", 12, 0, 1000},  // colons inside the value are dropped
      {"dna_user_gap:7\nMAX_QUERY_SIZE:300\nDATA\n", 1, 7, 300},
      {"CPU:x\nDATA\n", 0, 0, 1000},  // no digit: 0
      {"DATA\nCPU:4\n", 1, 0, 1000},  // nothing after DATA is a key line
      {"CPU:5", 1, 0, 1000},          // a last line without a line end is not interpreted
      {"PASSWORD:\nCPU:3\nDATA\n", 3, 0, 1000},  // an empty value does not swallow the next line
  };
  for (const Case& c : cases) {
    run_settings = saved_;
    run_settings.cpu = 1;
    run_settings.gap_band = 0;
    run_settings.query_size = 1000;
    parse(c.text);
    EXPECT_EQ(run_settings.cpu, c.cpu) << c.text;
    EXPECT_EQ(run_settings.gap_band, c.gap_band) << c.text;
    EXPECT_EQ(run_settings.query_size, c.query_size) << c.text;
  }
}

// A job's key lines set the job's own settings record; the next job starts
// again from the server's settings, whatever the job before it set.
TEST_F(ServerJobTest, EveryJobStartsFromTheServersSettings) {
  RunSettings server;
  server.block_size = 5000;
  server.max_best_hits = 7;
  server.fastq_input = 1;
  server.min_identity = 80;
  server.reads_path = "reads.fq";
  RunSettings settings = job_settings(server);
  RunContext job(test_mapper_index, settings, run_state, run_statistics, code_tables, read_block,
                 thread_slots, splice_tables);
  server_job.text = "QUERY_STEP:20\nMAX_BEST_HITS:3\nFASTQ:0\ndna_identities:95\nDATA\n";
  parse_job_header(job);
  EXPECT_EQ(settings.block_size, 20);
  EXPECT_EQ(settings.max_best_hits, 3);
  EXPECT_EQ(settings.fastq_input, 0);
  EXPECT_EQ(settings.min_identity, 95);
  EXPECT_EQ(server.block_size, 5000);
  settings = job_settings(server);
  EXPECT_EQ(settings.block_size, 5000);
  EXPECT_EQ(settings.max_best_hits, 7);
  EXPECT_EQ(settings.fastq_input, 1);
  EXPECT_EQ(settings.min_identity, 80);
  EXPECT_EQ(settings.reads_path, "reads.fq");
}

TEST_F(ServerJobTest, QualityKeysAlsoSetHasQualities) {
  run_settings.has_qualities = 0;
  parse("SOLEXA:1\nSOLEXA_T:10\nSOLEXA_C:2\nCHECKSUM:77\nDATA\n");
  EXPECT_EQ(run_settings.solexa, 1);
  EXPECT_EQ(run_settings.has_qualities, 1);
  EXPECT_EQ(run_settings.job_low_quality, 10);
  EXPECT_EQ(run_settings.job_low_quality_count, 2);
  EXPECT_EQ(run_state.run_id, 77);
}

TEST_F(ServerJobTest, DnaLengthFillsTheThresholdsOfTheThreadCountInForce) {
  for (auto& slot : thread_slots.slot) slot.identity_threshold = 0;
  run_settings.cpu = 2;
  parse("dna_length:30\nCPU:4\nDATA\n");
  EXPECT_EQ(thread_slots.slot[1].identity_threshold, 30);
  EXPECT_EQ(thread_slots.slot[2].identity_threshold, 0);
  EXPECT_EQ(run_settings.cpu, 4);
  for (auto& slot : thread_slots.slot) slot.identity_threshold = 0;
}

TEST_F(ServerJobTest, DataIsTheTextAfterTheDataLine) {
  parse("CPU:1\nDATA\n>r1\nAC\n");
  std::string seen;
  for (int c; (c = job_data_getc()) != -1;) seen.push_back(static_cast<char>(c));
  EXPECT_EQ(seen, ">r1\nAC\n");
  EXPECT_EQ(job_data_getc(), -1);  // reading never moves past the end
  parse("CPU:1\nDATA\n");
  EXPECT_EQ(job_data_getc(), -1);
}

TEST_F(ServerJobTest, BadValuesAreRefused) {
  struct Case {
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"CPU:64\nDATA\n", false},
      {"CPU:65\nDATA\n", true},
      {"CPU:0\nDATA\n", true},
      {"CPU:4294967297\nDATA\n", true},  // would wrap to 1
      {"dna_user_gap:499\nDATA\n", false},
      {"dna_user_gap:500\nDATA\n", true},
      {"dna_user_gap:-1\nDATA\n", true},
      {"OPEN_GAP:-1\nDATA\n", true},
      {"MAX_QUERY_SIZE:0\nDATA\n", true},
      {"MAX_QUERY_SIZE:100001\nDATA\n", true},
      {"MAX_SEED_HITS:0\nDATA\n", true},
      {"MAX_BEST_HITS:0\nDATA\n", true},
      {"MAX_BEST_HITS:100000\nDATA\n", false},
      {"MAX_BEST_HITS:100001\nDATA\n", true},
      {"A_MODE_1:1\nA_MODE_2:0\nDATA\n", false},
      {"A_MODE_1:-5\nDATA\n", true},
      {"A_MODE_2:2\nDATA\n", true},
      {"QUERY_STEP:0\nDATA\n", true},
      {"QUERY_STEP:1\nDATA\n", false},
      {"CPU:100\ndna_length:5\nCPU:2\nDATA\n", true},
  };
  for (const Case& c : cases) {
    run_settings = saved_;
    run_settings.max_seed_hits = run_settings.max_best_hits = 10;
    parse(c.text);
    EXPECT_EQ(!check_job_values(run_settings).empty(), c.refused) << c.text;
  }
}

// A job key is bounded by the same limit as its command-line option: the
// limit itself is taken, one more is refused.
TEST_F(ServerJobTest, KeysShareTheCommandLineLimits) {
  struct Case {
    const char* key;
    int64_t limit;
  };
  const Case cases[] = {{"dna_user_gap", kMaxGapBand},
                        {"MAX_QUERY_SIZE", kMaxQuerySize},
                        {"MAX_BEST_HITS", kMaxBestHits},
                        {"MAX_SEED_HITS", kMaxSeedHits}};
  for (const Case& c : cases) {
    for (int64_t value : {c.limit, c.limit + 1}) {
      run_settings = saved_;
      run_settings.max_seed_hits = run_settings.max_best_hits = 10;
      parse(std::string(c.key) + ":" + std::to_string(value) + "\nDATA\n");
      EXPECT_EQ(!check_job_values(run_settings).empty(), value > c.limit) << c.key << " " << value;
    }
  }
}

// A cleaning job searches as a cleaning command line does: locally, hits
// accepted on their length, margins fixed, reads untrimmed. Colour-space
// cleaning jobs are refused.
TEST_F(ServerJobTest, CleaningJobDerivesTheCleaningSettings) {
  struct Case {
    const char* text;
    int32_t fle_before;  // the server's own -fle
    int32_t local;
    int32_t fle;
    int32_t min_length;
    int32_t limits_given;
    int32_t trim;
    bool refused;
  };
  // The seed pattern below has 10 positions.
  const Case cases[] = {
      {"FILTER:1\nFILTER_LENGTH:10\nDATA\n", 0, 1, 1, 11, 1, 0, false},
      {"FILTER:1\nLOCAL:0\nDATA\n", 0, 1, 1, 11, 1, 0, false},
      {"FILTER:1\nDLENGTH:1\nDATA\n", 0, 1, 1, 25, 1, 0,
       false},  // DLENGTH keeps the server's length
      {"FILTER:1\nDATA\n", 1, 1, 1, 25, 1, 0, false},
      {"DATA\n", 0, 0, 0, 25, 0, 1, false},  // no cleaning: nothing derived
      {"FILTER:1\nSOLID:1\nDATA\n", 0, 1, 1, 11, 1, 0, true},
  };
  for (const Case& c : cases) {
    run_settings = saved_;
    run_settings.max_seed_hits = run_settings.max_best_hits = 10;
    run_settings.seed_pattern = "1111110111";
    run_settings.local_alignment = 0;
    run_settings.fle_enabled = c.fle_before;
    run_settings.min_length = 25;
    run_settings.local_limits_given = 0;
    run_settings.trim_enabled = 1;
    parse(c.text);
    EXPECT_EQ(!check_job_values(run_settings).empty(), c.refused) << c.text;
    complete_job_settings(run_settings);
    EXPECT_EQ(run_settings.local_alignment, c.local) << c.text;
    EXPECT_EQ(run_settings.fle_enabled, c.fle) << c.text;
    EXPECT_EQ(run_settings.min_length, c.min_length) << c.text;
    EXPECT_EQ(run_settings.local_limits_given, c.limits_given) << c.text;
    EXPECT_EQ(run_settings.trim_enabled, c.trim) << c.text;
  }
}

// Reads every record of the job data with the parser.
struct Parsed {
  std::vector<std::string> names;
  std::vector<std::string> sequences;
  std::vector<int> accepted;
};

Parsed parse_reads(RunContext& run, JobReadParser parser) {
  Parsed out;
  for (uint32_t slot = 0; slot < 100; ++slot) {
    if (!parser(run, slot)) break;
    out.accepted.push_back(read_block.read_accepted);
    if (read_block.read_accepted == 0) {
      out.names.emplace_back();
      out.sequences.emplace_back();
      continue;
    }
    out.names.push_back(read_block.names[slot]);
    out.sequences.emplace_back(read_block.sequences[slot].data(), read_block.lengths[slot]);
  }
  return out;
}

TEST_F(ServerJobTest, ReadParsers) {
  struct Case {
    const char* name;
    JobReadParser parser;
    const char* data;
    std::vector<std::string> names;
    std::vector<std::string> sequences;
    std::vector<int> accepted;
  };
  const Case cases[] = {
      {"fasta first word",
       job_read_fasta,
       ">read7 lane 3\nacgT\nGG\n>r2\nTT",
       {"read7", "r2"},
       {"ACGTGG", "TT"},
       {1, 1}},
      {"fastq",
       job_read_fastq,
       "@q1\nACGT\n+\nIIII\n@q2\nGG\n+q2\nII\n",
       {"q1", "q2"},
       {"ACGT", "GG"},
       {1, 1}},
      {"fastq ends after the name", job_read_fastq, "@q1\n", {"q1"}, {""}, {1}},
      {"fastq quality line ends at its line end",
       job_read_fastq,
       "@q1\nAC\n+\nIIII\n@q2\nG\n+\nI",
       {"q1", "q2"},
       {"AC", "G"},
       {1, 1}},
      {"fastq low qualities with the offset",
       job_read_fastq,
       "@q1\nACGTACGT\n+\n!!!!!!II\n",
       {""},
       {""},
       {0}},
      {"solexa kept",
       job_read_solexa,
       "r1:1:2:3:4:ACGTN:30 30 30 30 30\n",
       {"r1:1:2:3:4"},
       {"ACGTN"},
       {1}},
      {"solexa filtered",
       job_read_solexa,
       "r1:1:2:3:4:ACGTN:30 30 2 2 2 2 2 2 40\n",
       {""},
       {""},
       {0}},
      {"csfasta decoded",
       job_read_csfasta,
       ">c1\nT0123\n>c2\nT01.23\n",
       {"c1", "c2"},
       {"TGAT", "TGAT"},
       {1, 1}},
      {"csfasta record starts a line", job_read_csfasta, "x>no\n>c1\nA00\n", {"c1"}, {"AA"}, {1}},
      {"csfasta colours", job_read_csfasta_qual, ">c1\nT0123\n", {"c1"}, {"123"}, {1}},
  };
  for (const Case& c : cases) {
    run_settings = saved_;
    run_settings.trim_enabled = 0;
    run_settings.first_cs_quality = 1;
    reset_read_block(read_block);
    parse(std::string("FASTQ:1\nDATA\n") + c.data);
    const Parsed got = parse_reads(run_, c.parser);
    EXPECT_EQ(got.accepted, c.accepted) << c.name;
    EXPECT_EQ(got.names, c.names) << c.name;
    EXPECT_EQ(got.sequences, c.sequences) << c.name;
    EXPECT_EQ(read_block.last_char, 0) << c.name;
  }
}

TEST_F(ServerJobTest, FastqTrimmingUsesOffsetQualities) {
  // With the offset, '#' is 2 and 'I' is 40: the low tail is trimmed away
  // and the read is kept.
  run_settings.trim_enabled = 1;
  run_settings.trim_window = 2;
  run_settings.trim_quality = 20;
  run_settings.job_low_quality_count = 5;
  parse("DATA\n@q1\nACGTACGTAC\n+\nIIIIIII###\n");
  ASSERT_TRUE(job_read_fastq(run_, 0));
  ASSERT_EQ(read_block.read_accepted, 1);
  EXPECT_EQ(std::string(read_block.sequences[0].data(), read_block.lengths[0]), "ACGTACG");
  EXPECT_FALSE(job_read_fastq(run_, 1));
}

TEST_F(ServerJobTest, ReadLongerThanQuerySizeEndsTheJobOnly) {
  run_settings.query_size = 4;
  parse("DATA\n>r1\nACGTA\n");
  EXPECT_THROW(job_read_fasta(run_, 0), JobFailure);
  reset_read_block(read_block);
  parse("DATA\n>r1\nACGT\n");
  EXPECT_TRUE(job_read_fasta(run_, 0));
}

TEST(JobHeader, BufferAndPasswordOfTheFirstBytes) {
  using State = JobHeader::State;
  struct Case {
    std::string text;
    State state;
    int64_t length;
    const char* password;
  };
  const Case cases[] = {
      {"BUFFER: 120\nPASSWORD:abc\nCPU:1\n", State::ready, 120, "abc"},
      {"BUFFER:\t 7\nPASSWORD:\n", State::ready, 7, ""},
      {"PASSWORD: abc\nBUFFER: 9\n", State::ready, 9,
       " abc"},  // a leading blank belongs to the password
      {"BUFFER: 9\nPASSWORD:abc\r\n", State::ready, 9, "abc\r"},  // so does a carriage return
      {"BUFFER: 12", State::incomplete, 0, ""},                   // the number may go on
      {"BUFFER: 12\nPASSWORD:ab", State::incomplete, 0, ""},      // the password may go on
      {"CPU:1\n" + std::string(1000, 'A'), State::missing, 0, ""},
      {std::string(995, 'A') + "BUFFER: 5\nPASSWORD:\n", State::missing, 0,
       ""},  // not within the first 1000 bytes
      {"BUFFER: -4\nPASSWORD:\n", State::ready, -4, ""},
  };
  for (const Case& c : cases) {
    const JobHeader h = read_job_header(c.text);
    EXPECT_EQ(h.state, c.state) << c.text;
    if (c.state != State::ready) continue;
    EXPECT_EQ(h.announced_length, c.length) << c.text;
    EXPECT_EQ(h.password, c.password) << c.text;
  }
}

TEST(JobHeader, PasswordsMatchOnlyExactly) {
  EXPECT_TRUE(passwords_match("", ""));
  EXPECT_TRUE(passwords_match("s3cret", "s3cret"));
  EXPECT_FALSE(passwords_match("", "s3cret"));  // an empty password never matches a set one
  EXPECT_FALSE(passwords_match("s3cre", "s3cret"));
  EXPECT_FALSE(passwords_match("s3cret ", "s3cret"));
  EXPECT_FALSE(passwords_match("S3cret", "s3cret"));
  EXPECT_FALSE(passwords_match("x", ""));
}

}  // namespace
}  // namespace vorn

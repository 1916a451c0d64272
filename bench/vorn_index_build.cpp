// Loads a FASTA reference into vorn's reference buffer, builds its seed
// index and prints the build time and the peak memory of the process.
// Built with the project into build/bench/ and run by
// bench/vorn_index_build.sh; not part of the tests.
//
//   vorn_index_build REFERENCE [CPU] [PATTERN] [BISULFITE 0|1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/index_records.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

using namespace vorn;

static double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REFERENCE [CPU] [PATTERN] [BISULFITE]\n", argv[0]);
    return 2;
  }
  // The run's records (on the heap: the code tables alone take 140 kB) and
  // the context over them.
  auto records = std::make_unique<bench::IndexRecords>();
  RunSettings& run_settings = records->run_settings;
  ReferenceDatabase& reference_database = records->reference_database;
  CodeTables& code_tables = records->code_tables;
  const IndexContext context = records->context();
  run_settings.cpu = argc > 2 ? std::atoi(argv[2]) : 1;
  if (argc > 3) run_settings.seed_pattern = argv[3];
  run_settings.bisulfite = argc > 4 ? std::atoi(argv[4]) : 0;
  uint32_t weight = 0;
  for (char c : run_settings.seed_pattern) weight += c == '1';
  run_settings.seed_weight = weight;
  parse_seed_pattern(run_settings, code_tables, static_cast<int>(weight));
  init_base_code_tables(code_tables);
  init_complement_table(code_tables);
  output_streams.log_stream = std::fopen("/dev/null", "w");

  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "can't open %s\n", argv[1]);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  prepare_reference_buffer(context, file);
  while (load_reference(context, file) > 0) {
  }
  std::fclose(file);
  append_closing_sentinel(context);
  const double load_time = seconds_since(start);

  start = std::chrono::steady_clock::now();
  build_index(context);
  const double build_time = seconds_since(start);

  uint64_t stored = reference_database.key_positions.size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("reference bytes   : %llu\n",
              static_cast<unsigned long long>(reference_database.total_length));
  std::printf("threads, weight   : %d, %u\n", run_settings.cpu, weight);
  std::printf("positions stored  : %llu\n", static_cast<unsigned long long>(stored));
  std::printf("load time         : %.2f s\n", load_time);
  std::printf("index build time  : %.2f s\n", build_time);
  std::printf("peak memory       : %.0f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}

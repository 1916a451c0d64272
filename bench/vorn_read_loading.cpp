// Loads a FASTQ file with vorn's read loader in blocks, as the mapping
// driver does, and prints the reads per second and the peak memory of the
// process. Built with the project into build/bench/ and run by
// bench/vorn_read_loading.sh; not part of the tests.
//
//   vorn_read_loading READS.fq [BLOCK_SIZE] [TRIM 0|1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/index_records.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/index/read_loaders.hpp"

using namespace vorn;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s READS.fq [BLOCK_SIZE] [TRIM 0|1]\n", argv[0]);
    return 2;
  }
  // The run's records (on the heap: the code tables alone take 140 kB) and
  // the context over them.
  auto records = std::make_unique<bench::IndexRecords>();
  RunSettings& run_settings = records->run_settings;
  ReadBlock& read_block = records->read_block;
  const IndexContext context = records->context();
  run_settings.fastq_input = 1;
  run_settings.has_qualities = 1;
  run_settings.block_size = argc > 2 ? std::atoi(argv[2]) : run_settings.block_size;
  run_settings.trim_enabled = argc > 3 ? std::atoi(argv[3]) : run_settings.trim_enabled;
  if (run_settings.block_size <= 0) {
    std::fprintf(stderr, "block size must be positive\n");
    return 2;
  }
  output_streams.log_stream = std::fopen("/dev/null", "w");
  run_settings.reads_path = argv[1];  // the name a read error's message gives
  read_block.reads_file = std::fopen(argv[1], "rb");
  if (read_block.reads_file == nullptr) {
    std::fprintf(stderr, "can't open %s\n", argv[1]);
    return 1;
  }
  rewind_to_first_char(context, read_block.reads_file, read_block.last_char);

  auto start = std::chrono::steady_clock::now();
  uint64_t accepted = 0;
  uint64_t filtered = 0;
  bool more = true;
  while (more) {
    read_block.read_count = 0;
    while (static_cast<int64_t>(read_block.read_count) < run_settings.block_size) {
      if (!load_read(context, read_block.read_count)) {
        more = false;
        break;
      }
      if (read_block.read_accepted == 0) {
        ++filtered;
        continue;
      }
      ++read_block.read_count;
      ++accepted;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  uint64_t reads = accepted + filtered;
  std::printf("reads loaded: %llu (accepted %llu, filtered %llu)\n",
              static_cast<unsigned long long>(reads), static_cast<unsigned long long>(accepted),
              static_cast<unsigned long long>(filtered));
  std::printf("load time: %.2f s\n", seconds);
  std::printf("reads per second: %.0f\n", seconds > 0 ? static_cast<double>(reads) / seconds : 0.0);
  std::printf("peak memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fclose(read_block.reads_file);
  return 0;
}

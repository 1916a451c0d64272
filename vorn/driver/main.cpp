// vorn: the mapper's main routine. Reads the command line into the run
// settings of the run's context, completes them, and hands the context
// over to the run. A failure the library
// layers report (RunFailure) ends the run here: its message on its stream,
// exit status 1, the files the run created removed.
#include <memory>
#include <string>
#include <vector>

#include "vorn/common/log_file.hpp"
#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_failure.hpp"
#include "vorn/driver/command_line.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/run_paths.hpp"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor must not be
  // taken by an output file.
  vorn::hold_closed_standard_descriptors();
  if (argc < 2) {
    vorn::print_usage();
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  // The run owns its records: the index it builds or loads and the records
  // of the run itself.
  auto mapper_index = std::make_unique<vorn::MapperIndex>();
  auto records = vorn::make_run_records();
  vorn::RunContext run(*mapper_index, *records);
  return vorn::ending_run_on_failure([&] {
    if (vorn::run_option_chain(run.run_settings, args) == vorn::ChainResult::kStop) return 0;
    vorn::complete_settings(run, args);
    return vorn::run_paths(run);
  });
}

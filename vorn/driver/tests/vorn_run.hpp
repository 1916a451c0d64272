// Runs of the built vorn program in a test's scratch directory.
#pragma once

#include <string>

#include "testsupport/test_support.hpp"

namespace vorn::testing_support {

// Runs vorn with `arguments` (shell words) in `dir`. Its standard output and
// error are left in dir/stdout.txt and dir/stderr.txt, where tests look at
// them after the run, and returned with the exit status.
inline toolkit_test::RunResult run_vorn(const std::string& dir, const std::string& arguments) {
  toolkit_test::RunResult run = toolkit_test::run_shell(
      std::string(TOOLKIT_BIN_DIR) + "/vorn " + arguments + " >stdout.txt 2>stderr.txt", dir);
  run.out = toolkit_test::read_file(dir + "/stdout.txt");
  run.err = toolkit_test::read_file(dir + "/stderr.txt");
  return run;
}

}  // namespace vorn::testing_support

#include <csignal>
#include <iostream>

#include "peko/pekodex/anchor.hpp"

int main(int argc, char** argv) {
  // A standard output whose reader has gone fails its next write (EPIPE),
  // which the build reports and fails on, removing its temporary files,
  // instead of being ended by SIGPIPE with those files left behind.
  std::signal(SIGPIPE, SIG_IGN);
  return pekodex::run_pekodex(argc, argv, std::cout);
}

#include "vorn/driver/command_line.hpp"

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    vorn::print_usage();
    return 0;
  }
  return 0;
}

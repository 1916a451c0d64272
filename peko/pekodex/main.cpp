#include <iostream>

#include "peko/pekodex/anchor.hpp"

int main(int argc, char** argv) { return pekodex::run_pekodex(argc, argv, std::cout); }

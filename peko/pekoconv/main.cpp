/*
 * Hands the command line to run_pekoconv, whose return value becomes the exit status.
 */
#include "peko/pekoconv/converter.hpp"

int main(int argc, char** argv) { return pekoconv::run_pekoconv(argc, argv); }

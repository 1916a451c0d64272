/*
 * Hands the command line to run_refconvert and exits with its status.
 */
#include "refconvert/run.hpp"

int main(int argc, char** argv) { return refconvert::run_refconvert(argc, argv); }

/*
 * Passes the command line to run_peko_bw, whose result becomes the exit status.
 */
#include "peko/peko_bw/anchor.hpp"

int main(int argc, char** argv) { return peko_bw::run_peko_bw(argc, argv); }

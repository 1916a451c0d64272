/*
 * Hands the arguments to sorv_main, whose result becomes the exit status.
 */
#include "sorv/sorv_entry.hpp"

int main(int argc, char** argv) { return sorv::sorv_main(argc, argv); }

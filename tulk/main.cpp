/*
 * Hands the command line to runTulk, whose result becomes the exit status.
 */
#include "tulk/driver.hpp"

int main(int argc, char** argv) { return tulk::runTulk(argc, argv); }

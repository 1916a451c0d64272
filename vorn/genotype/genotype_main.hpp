// vorn -program genotype: the genotype and methylation caller's entry point.
#pragma once

namespace vorn {

// Runs the tool on vorn's whole argument vector (program name, "-program",
// "genotype", then the tool's options). Returns 0 when the run is complete or
// the usage was printed; fatal conditions end the process with status 1.
int genotype_main(int argc, char** argv);

// Writes the tool's usage text to the standard output stream.
void print_genotype_usage();

}  // namespace vorn

// The sorv program: its commands (unique, index, rates, call), their help
// texts and the index step that joins unique reads to their reference bases.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sorv {

int sorv_main(int argc, char** argv);

// Writes the index file of the unique records read from unique_in (the
// unique file unique_name), with the reference bases of fasta_path, sorted
// by reference and position. Only the reference named `only` when it is
// not empty.
void write_index(std::istream& unique_in, const std::string& unique_name,
                 const std::string& fasta_path, const std::string& only, std::ostream& out);

}  // namespace sorv

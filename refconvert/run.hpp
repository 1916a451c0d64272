// refconvert's run: FASTA file in, converted reference and base count out.
#pragma once

#include <cstdio>
#include <string>

namespace refconvert {

inline constexpr int kStatusCannotOpen = 1;
inline constexpr int kStatusBadOption = 100;

// Opens a file with the C library; when that fails, says so on standard
// output and ends the program with status kStatusCannotOpen.
std::FILE* File_Open(const std::string& name, const char* mode);

// The whole program: returns the exit status.
int run_refconvert(int argc, char** argv);

}  // namespace refconvert

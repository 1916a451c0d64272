// quarnel's command line and run driver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace quarnel {

extern std::string query_a_file, query_b_file, ref_file, out_align_file, out_align_file_unpair;
extern std::ifstream fin_db, fin_a, fin_b;
extern FILE *fout, *fout_unpair;
extern uint32_t n_aligned, n_aligned_pairs, n_aligned_a, n_aligned_b;
extern time_t time_begin, time_last;

void Initial_Time();
int64_t Cal_AllTime();
int64_t Cal_StepTime();
std::string Curr_Time();

// Prints the usage text and ends the process with status 1.
[[noreturn]] void usage();
// Fills the settings; returns the index of the first word not taken.
int mGetOptions(int argc, char** argv);
// The whole program; returns the exit status.
int quarnel_main(int argc, char** argv);

// Directory of the running program, ending in '/', from /proc/self/exe.
std::string program_directory();
// Runs dir + "bamify.sh --check", which fails when the conversion cannot
// run here (the script says what it lacks); false with a message in
// `error` when the script is missing, cannot start or fails.
bool check_bamify(const std::string& dir, std::string& error);
// Runs dir + "bamify.sh" on the absolute output path; false with a message
// in `error` when the script is missing, cannot start or fails.
bool run_bamify(const std::string& dir, const std::string& out_path, std::string& error);

}  // namespace quarnel

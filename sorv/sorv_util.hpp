// Record parsers and the base and colour codes shared by every sorv module.
//
// Codes: bases A 0, C 1, G 2, T 3, N 4 (either case); colours 0 to 3, with
// 4 at a colour read's primer; quality bins are quality / bin width.
#pragma once

#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace sorv {

// Appends to out (after clearing it) every maximal run of characters of
// text that are not in delimiters; no field is ever empty.
void strtok(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

// Base code of A, C, G, T, N in either case; any other character stops the
// process with status 1.
int swap(char base);

// Colour of two base codes: 0 for equal codes, their XOR for two real bases,
// 1 for any other pair.
int base_to_color(int a, int b);

// The strand of an alignment line's SAM FLAG: "+" for "0", "-" for "16",
// and the same for "256" and "272", the further lines of a read that has
// several (its primary line carries 0 or 16); "" for any other flag.
std::string flag_strand(const std::string& flag);

// flag_strand of the flag; any other flag is a format error.
std::string sam_strand(const std::string& flag);

std::string int_to_string(int n);

// Strict byte order of signed chars, a proper prefix first.
bool lex_smaller(const std::string& a, const std::string& b);

// Numbers taken from outside (fields of the files read, option values): the
// whole text must be one decimal number inside [low, high]. Anything else
// (text, junk before or after the number, an overflow, a value outside the
// range, a decimal that is not finite) stops the process with status 1 and
// "Error: <what> is not a whole number: <text>" (with " from <low> to
// <high>" after "number" when the range is narrower than int) or "Error:
// <what> is not a number: <text>", followed by the usage line of the
// command when one is given.
int field_to_int(const std::string& text, const char* what,
                 int low = std::numeric_limits<int>::min(),
                 int high = std::numeric_limits<int>::max());
double field_to_double(const std::string& text, const char* what,
                       double low = std::numeric_limits<double>::lowest(),
                       double high = std::numeric_limits<double>::max(),
                       const char* usage = nullptr);

// Opens path for reading; a file that cannot be opened stops the process
// with "cannot open <path>" and status 1, and a folder with "Error: cannot
// read <path>: Is a directory" and status 1, before anything is written.
void open_input(std::ifstream& in, const std::string& path);

// Reads the next line of `in`, the input that messages call `name`, into
// `line`; false at the end of the input. A read error is never taken for
// the end: it stops the process with "Error: cannot read <name>: <reason>"
// and status 1.
bool read_line(std::istream& in, std::string& line, const std::string& name);

// Writes line to standard output and flushes it; a failed write stops the
// process with status 1 so a full disk never looks like a finished run.
void write_output_line(const std::string& line);
// Ends the process with status 1 when standard output has failed.
void check_output();

// One alignment line (mapping or SAM) normalised to six fields: read id,
// read sequence, reference name, 0-based position, strand, qualities.
class inputparse {
 public:
  bool skip = false;
  std::vector<std::string> fields;
  std::string type;
  std::string read_id;

  inputparse(const std::string& line, const std::string& given_type);
};

// One line of the unique file.
class uniqueparse {
 public:
  std::string qualities;
  std::string read;
  std::string read_id;
  std::string reference;
  int position = 0;
  std::string strand;

  explicit uniqueparse(const std::string& line);
};

// One base-space index-file line.
class seqparse {
 public:
  bool clean = true;
  std::vector<int> quality_bins;
  std::vector<int> reference_codes;
  std::vector<int> read_codes;
  int position = 0;
  std::string strand;
  std::string reference;

  seqparse(const std::string& line, int bin_width);
};

// One colour-space index-file line; index 0 is the primer position.
class colorparse {
 public:
  std::vector<int> quality_bins;
  std::vector<int> reference_codes;
  std::vector<int> read_colors;
  int position = 0;
  std::string strand;
  std::string reference;

  colorparse(const std::string& line, int bin_width);
};

// Reports of the entry program; each writes its message and ends the
// process with status 1.
[[noreturn]] void INDEX_help(const std::string& message);
[[noreturn]] void UNIQUE_help(const std::string& message);
[[noreturn]] void ERROR_input_parse();
// Stops on an index-file line that breaks the index-file layout.
void check_index_file(std::vector<std::string>& fields);

}  // namespace sorv

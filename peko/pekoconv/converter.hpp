// pekoconv: turns peko_bw's result files into SAM lines. Alignments on the
// '+' strand go to the forward file, all others to the reverse file; both
// are opened for appending and get no header.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pekoconv {

// A fatal condition: the message goes to standard output or standard
// error and the program ends with status 1.
class ConvFailure : public std::runtime_error {
 public:
  ConvFailure(const std::string& message, bool to_stderr)
      : std::runtime_error(message), to_stderr(to_stderr) {}
  bool to_stderr;
};

struct Settings {
  std::string pairs_list;         // -p
  std::string singles_list;       // -s
  std::string mates1_list;        // -1
  std::string mates2_list;        // -2
  std::string single_mates_list;  // -m: peko_bw's ".single_mates" files
  std::string prefix;             // -P
};

// A SAM output file opened for appending; every write and the close are
// checked.
class SamFile {
 public:
  SamFile() = default;
  ~SamFile();
  SamFile(const SamFile&) = delete;
  SamFile& operator=(const SamFile&) = delete;
  void open(const std::string& path);
  void write_line(const std::string& line);
  void close();
  // A failed run takes back what it wrote: a file it created is removed
  // (through the file guard), a regular file it appended to is cut back to
  // the size it had before.
  void abandon();
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool appended_ = false;
  off_t kept_size_ = 0;
};

void parse_options(int argc, char** argv, Settings& settings);
void read_file_names(const std::string& list, std::vector<std::string>& names);

// FLAG values of one kind of single-read result: '+' strand, '-' strand,
// any other strand character.
struct SingleFlags {
  int forward, reverse, other;
};
constexpr SingleFlags kSinglesFlags{0, 16, 0};
constexpr SingleFlags kMates1Flags{73, 89, 73};
constexpr SingleFlags kMates2Flags{137, 153, 137};
// A mate of a broken pair whose file does not say which mate it is: paired,
// mate unmapped, neither first nor last.
constexpr SingleFlags kSingleMatesFlags{9, 25, 9};

void convert_pairs(SamFile& forw, SamFile& rev, const std::vector<std::string>& names);
void convert_singles(SamFile& forw, SamFile& rev, const std::vector<std::string>& names,
                     const SingleFlags& flags);

// The signed template length of each mate of a pair (0-based leftmost
// positions and read lengths): the span from the leftmost base of either
// mate to the rightmost, positive for the leftmost mate.
void template_lengths(int64_t pos1, int64_t len1, int64_t pos2, int64_t len2, int64_t& tlen1,
                      int64_t& tlen2);

int run_pekoconv(int argc, char** argv);

}  // namespace pekoconv

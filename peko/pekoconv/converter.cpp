// pekoconv's options, list files and the conversion of peko_bw's pair
// lines (11 fields) and single-read lines (7 fields) into SAM lines.
#include "peko/pekoconv/converter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "fileguard/file_guard.hpp"
#include "peko/common/number_check.hpp"
#include "peko/common/standard_output.hpp"

namespace pekoconv {

// --- standard output

namespace {

ConvFailure standard_output_failure(int error) {
  return ConvFailure("ERROR: cannot write standard output: " + std::string(std::strerror(error)),
                     true);
}

// Standard output is an output like the SAM files: a write to it that
// failed fails the run.
void check_standard_output() {
  if (!std::cout) throw standard_output_failure(errno != 0 ? errno : EIO);
}

void close_standard_output() {
  std::cout.flush();
  check_standard_output();
  if (std::fclose(stdout) != 0) throw standard_output_failure(errno);
}

// --- input files

// The lines of a list or result file, read with their read errors: a
// failed read ends the run with the failing call's reason and is never
// taken for the end of the file.
class TextInput {
 public:
  explicit TextInput(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "r")) {}
  ~TextInput() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(line_);
  }
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  bool is_open() const { return file_ != nullptr; }

  // The next line without its line end; false at the end of the file. A
  // read error throws the failure that `reading_failed` makes of its reason.
  template <class ReadingFailed>
  bool next(std::string& line, ReadingFailed&& reading_failed) {
    const ssize_t got = ::getline(&line_, &capacity_, file_);
    if (got < 0) {
      if (std::ferror(file_)) throw reading_failed(std::strerror(errno != 0 ? errno : EIO));
      return false;
    }
    size_t length = static_cast<size_t>(got);
    if (length > 0 && line_[length - 1] == '\n') --length;
    line.assign(line_, length);
    return true;
  }

 private:
  std::string path_;
  std::FILE* file_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

// --- output files

SamFile::~SamFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void SamFile::open(const std::string& path) {
  path_ = path;
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr)
    throw ConvFailure("ERROR: can't open " + path + ": " + std::strerror(errno), true);
  if (!existed) {
    fileguard::note_created_file(path);
  } else if (S_ISREG(before.st_mode)) {
    appended_ = true;
    kept_size_ = before.st_size;
  }
}

void SamFile::abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (appended_) {
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size > kept_size_)
      static_cast<void>(::truncate(path_.c_str(), kept_size_));
    appended_ = false;
  }
}

void SamFile::write_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0)
    throw ConvFailure("ERROR: cannot write " + path_ + ": " + std::strerror(errno), true);
}

void SamFile::close() {
  if (file_ == nullptr) return;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0)
    throw ConvFailure("ERROR: cannot write " + path_ + ": " + std::strerror(errno), true);
}

// --- options and lists

void parse_options(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; i += 2) {
    const char* option = argv[i];
    // A word that is no option ends the run before any file is opened.
    if (option[0] != '-')
      throw ConvFailure(std::string("\nERROR: Invalid char=") + option[0] + "=this", true);
    std::string* target = nullptr;
    switch (option[1]) {
      case 'p': target = &settings.pairs_list; break;
      case 's': target = &settings.singles_list; break;
      case '1': target = &settings.mates1_list; break;
      case '2': target = &settings.mates2_list; break;
      case 'm': target = &settings.single_mates_list; break;
      case 'P': target = &settings.prefix; break;
      default: throw ConvFailure(std::string("ERROR: Invalid char=") + option[1] + "=this", true);
    }
    if (i + 1 >= argc)
      throw ConvFailure(std::string("ERROR: option -") + option[1] + " needs a value", true);
    *target = argv[i + 1];
  }
}

void read_file_names(const std::string& list, std::vector<std::string>& names) {
  TextInput in(list);
  if (!in.is_open()) throw ConvFailure("ERROR: can't open " + list, true);
  auto failed = [&](const char* reason) {
    return ConvFailure("ERROR: can't read " + list + ": " + reason, true);
  };
  for (std::string line; in.next(line, failed);) {
    std::istringstream words(line);
    for (std::string name; words >> name;) names.push_back(name);
  }
}

// --- conversion

namespace {

constexpr uint64_t kMaxSamPosition = 2147483647;

std::string reverse_complement(const std::string& read) {
  std::string out(read.rbegin(), read.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      case 'a': c = 't'; break;
      case 'c': c = 'g'; break;
      case 'g': c = 'c'; break;
      case 't': c = 'a'; break;
      default: c = 'N'; break;
    }
  }
  return out;
}

// The lines of one result file, split into their fields; a line with
// another number of fields, a strand that is not one character, or a
// number field that is not a signed decimal integer stops the run.
class ResultReader {
 public:
  ResultReader(const std::string& path, size_t fields) : path_(path), in_(path), fields_(fields) {
    if (!in_.is_open()) throw ConvFailure("Could not open " + path, false);
  }
  bool next(std::vector<std::string>& words) {
    std::string line;
    auto failed = [&](const char* reason) {
      return ConvFailure("ERROR: cannot read " + path_ + ": " + reason, true);
    };
    while (in_.next(line, failed)) {
      ++line_number_;
      words.clear();
      std::istringstream split(line);
      std::string word;
      while (split >> word) words.push_back(word);
      if (words.empty()) continue;
      if (words.size() != fields_)
        fail("has " + std::to_string(words.size()) + " fields, " + std::to_string(fields_) +
             " expected");
      if (words[fields_ == 11 ? 4 : 3].size() != 1) fail("has no one-character strand");
      return true;
    }
    return false;
  }
  int64_t number(const std::string& word) {
    return peko_common::checked_integer(
        word, INT64_MIN, INT64_MAX, [&] { return failure("has a bad number \"" + word + "\""); });
  }
  // A 0-based position at which a read of read_length bases lies inside
  // SAM's coordinate range (1-based positions up to 2^31 - 1), so POS and
  // the template length are exact.
  int64_t position(const std::string& word, size_t read_length) {
    int64_t value = number(word);
    if (value < 0) fail("has a negative position");
    if (static_cast<uint64_t>(value) + read_length > kMaxSamPosition)
      fail("has a position beyond the SAM coordinate range");
    return value;
  }
  ConvFailure failure(const std::string& what) const {
    return ConvFailure("ERROR: line " + std::to_string(line_number_) + " of " + path_ +
                           " is not a peko_bw result line: it " + what,
                       true);
  }
  [[noreturn]] void fail(const std::string& what) const { throw failure(what); }

 private:
  std::string path_;
  TextInput in_;
  size_t fields_;
  uint64_t line_number_ = 0;
};

std::string sam_line(const std::string& qname, int flag, const std::string& rname, int64_t pos,
                     int64_t tlen, const std::string& read) {
  // A read on the reverse strand is given as the reference strand shows it.
  const std::string seq = (flag & 16) ? reverse_complement(read) : read;
  // The alignments are ungapped: the whole read is one match run (a record
  // without CIGAR would count as unmapped to SAM readers).
  return qname + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos + 1) +
         "\t255\t" + std::to_string(read.size()) + "M\t*\t0\t" + std::to_string(tlen) + "\t" + seq +
         "\t*";
}

}  // namespace

void template_lengths(int64_t pos1, int64_t len1, int64_t pos2, int64_t len2, int64_t& tlen1,
                      int64_t& tlen2) {
  const int64_t span = std::max(pos1 + len1, pos2 + len2) - std::min(pos1, pos2);
  const bool first_leftmost = pos1 <= pos2;
  tlen1 = first_leftmost ? span : -span;
  tlen2 = -tlen1;
}

void convert_pairs(SamFile& forw, SamFile& rev, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    ResultReader in(name, 11);
    std::vector<std::string> f;
    while (in.next(f)) {
      const int64_t pos1 = in.position(f[5], f[1].size()), pos2 = in.position(f[6], f[2].size());
      for (int k = 7; k < 11; ++k) in.number(f[k]);
      const char strand = f[4][0];
      int flag1 = 67, flag2 = 131;
      if (strand == '+') {
        flag1 = 99;
        flag2 = 147;
      } else if (strand == '-') {
        flag1 = 83;
        flag2 = 163;
      }
      int64_t tlen1, tlen2;
      template_lengths(pos1, static_cast<int64_t>(f[1].size()), pos2,
                       static_cast<int64_t>(f[2].size()), tlen1, tlen2);
      SamFile& out = strand == '+' ? forw : rev;
      out.write_line(sam_line(f[0], flag1, f[3], pos1, tlen1, f[1]));
      out.write_line(sam_line(f[0], flag2, f[3], pos2, tlen2, f[2]));
    }
  }
}

void convert_singles(SamFile& forw, SamFile& rev, const std::vector<std::string>& names,
                     const SingleFlags& flags) {
  for (const std::string& name : names) {
    ResultReader in(name, 7);
    std::vector<std::string> f;
    while (in.next(f)) {
      const int64_t pos = in.position(f[4], f[1].size());
      in.number(f[5]);
      in.number(f[6]);
      const char strand = f[3][0];
      const int flag = strand == '+' ? flags.forward : strand == '-' ? flags.reverse : flags.other;
      (strand == '+' ? forw : rev).write_line(sam_line(f[0], flag, f[2], pos, 0, f[1]));
    }
  }
}

int run_pekoconv(int argc, char** argv) {
  peko_common::hold_closed_standard_output();
  SamFile forw, rev;
  try {
    Settings settings;
    parse_options(argc, argv, settings);
    std::vector<std::string> pairs, singles, mates1, mates2, single_mates;
    auto load = [](const std::string& list, std::vector<std::string>& names, const char* kind) {
      if (list.empty()) return;
      read_file_names(list, names);
      std::cout << "the number of files with " << kind << " results is " << names.size()
                << std::endl;
      check_standard_output();
    };
    load(settings.pairs_list, pairs, "pair-end");
    load(settings.singles_list, singles, "single-end");
    load(settings.mates1_list, mates1, "single-end");
    load(settings.mates2_list, mates2, "single-end");
    load(settings.single_mates_list, single_mates, "single-mates");
    const std::string forw_name =
        settings.prefix.empty() ? "mapped_to_forw.sam" : settings.prefix + "_forw.sam";
    const std::string rev_name =
        settings.prefix.empty() ? "mapped_to_rev.sam" : settings.prefix + "_rev.sam";
    // A result file that cannot be read, or a folder in its place, is
    // refused before the SAM files are opened: they keep what they held.
    for (const auto* names : {&pairs, &mates1, &mates2, &single_mates, &singles}) {
      for (const std::string& name : *names) {
        if (fileguard::is_directory(name))
          throw ConvFailure("ERROR: cannot read " + name + ": " + std::strerror(EISDIR), true);
        if (::access(name.c_str(), R_OK) != 0) throw ConvFailure("Could not open " + name, false);
      }
    }
    // The SAM files must not name a list or a result file being read.
    std::vector<std::string> inputs = {settings.pairs_list, settings.singles_list,
                                       settings.mates1_list, settings.mates2_list,
                                       settings.single_mates_list};
    for (const auto* names : {&pairs, &singles, &mates1, &mates2, &single_mates})
      inputs.insert(inputs.end(), names->begin(), names->end());
    // Nor may the two SAM files be one (a link from one name to the other):
    // both are appended to, and their lines would cut each other's.
    if (auto refusal = fileguard::outputs_refusal({forw_name, rev_name}, inputs)) {
      refusal->pop_back();  // the line end that a failure adds
      throw ConvFailure(*refusal, true);
    }
    forw.open(forw_name);
    rev.open(rev_name);
    convert_pairs(forw, rev, pairs);
    convert_singles(forw, rev, mates1, kMates1Flags);
    convert_singles(forw, rev, mates2, kMates2Flags);
    convert_singles(forw, rev, single_mates, kSingleMatesFlags);
    convert_singles(forw, rev, singles, kSinglesFlags);
    forw.close();
    rev.close();
    close_standard_output();
    return 0;
  } catch (const ConvFailure& failure) {
    // Lines of the entries converted before the failure would pass for a
    // complete conversion.
    forw.abandon();
    rev.abandon();
    fileguard::remove_created_files();
    std::cout.flush();
    (failure.to_stderr ? std::cerr : std::cout) << failure.what() << std::endl;
    return 1;
  }
}

}  // namespace pekoconv

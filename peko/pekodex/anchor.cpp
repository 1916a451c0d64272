// pekodex's command line, the construction of its one Anchor and the driver
// that runs the phases of a build in order.
#include "peko/pekodex/anchor.hpp"

#include "fileguard/file_guard.hpp"
#include "peko/common/number_check.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace pekodex {

namespace {

// A number given to option -letter: one whole number in [low, high], or
// the run stops with the family's words for it.
int64_t option_number(char letter, const std::string& text, int64_t low, int64_t high) {
  return peko_common::checked_integer(text, low, high, [&] {
    return BuildFailure(peko_common::option_refusal(letter, text, low, high));
  });
}

// The sampling step as a build uses it: 0 becomes 1, odd values above 1
// lose their lowest bit, and nothing exceeds 32 (a negative value, read
// as a large unsigned one, becomes 32).
uint64_t adjust_step(uint64_t step) {
  if (step == 0) return 1;
  if (step > 1 && (step & 1)) step &= ~uint64_t{1};
  return step > 32 ? 32 : step;
}

}  // namespace

void usage(std::ostream& out) {
  out << "\n"
      << "USAGE: pekodex -r <references> -P <prefix> \n"
      << "Options:\n"
      << "\n"
      << "  -r <references-file>       file with file names containing references (one\n"
      << "                          reference per file)\n"
      << "  -P <prefix>                name of absolute path name for output files\n"
      << "Limitations:\n"
      << "\n"
      << "  a single reference size <= 2^45\n"
      << "  number of references <= 2^18\n"
      << "  memory <= 2GB; space on hard disk <= 3GB\n";
  out.flush();
}

Anchor::Anchor(int argc, char** argv, std::ostream& log_stream) : log(log_stream) {
  try {
    make_mask();
    int walk = parse_options(argc, argv);
    if (!conversion_option)
      throw BuildFailure("Please provide -G option: 1 for CT conversion, and 2 for GA conversion");
    conversion = static_cast<int32_t>(peko_common::checked_integer(*conversion_option, 1, 2, [] {
      return BuildFailure("Option G accepts only two values: 1 or 2");
    }));
    // A step outside 1..32 is brought into it below; the 32-bit range
    // bounds what the option takes at all.
    if (step_option)
      STEP = static_cast<uint64_t>(option_number('S', *step_option, INT32_MIN, INT32_MAX));
    STEP = adjust_step(STEP);
    log << "STEP = " << STEP << std::endl;
    if (walk == -1 || prefix.empty()) throw BuildFailure("", true);

    // Every input is read and checked before any index file is made, and
    // the index files are written under temporary names (IndexOutput): a
    // build that fails leaves the index of an earlier build as it was.
    require_output_directory();
    scan_references();
    open_outputs();
    step_shift = static_cast<uint64_t>(std::bit_width(STEP) - 1);
    first_entry_depth_limit = static_cast<uint32_t>(ta_size);
    sample_period = choose_sample_period(genome_length);
    log << "References sizes are calculated" << std::endl;

    ta_genome.assign(ta_size, 0);
    cg_genome.assign(ta_size, 0);
    ns_genome.assign(ta_size, 0);
    full_genome.assign(full_size, 0);
    log << "Space is allocated for genome representation" << std::endl;

    make_dense_codes();
    lmer_counts.assign(kDenseCodes, 0);
    num_occ.assign(kBlockRows, {0, 0, 0, 0});
    base_counts.assign(4, 0);
    pos_buffer.assign(kPosBufferEntries, 0);
    pos_num_occ.assign(kBlockRows, 0);
    bwt_buffer.assign(kBufferWords, 0);
    ns_buffer.assign(kBufferWords, 0);
    marked_buffer.assign(kBufferWords, 0);

    count_table.assign(65536, 0);
    for (uint32_t v = 0; v < 65536; ++v)
      for (int g = 0; g < 8; ++g) count_table[v] += 1u << (8 * ((v >> (2 * g)) & 3));
    log << "Initialization is completed" << std::endl;
  } catch (...) {
    space_release();
    throw;
  }
}

Anchor::~Anchor() = default;

int Anchor::parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') return -1;
    char option = arg[1];
    if (option == 'h') {
      usage(log);
      continue;
    }
    if (option != 'r' && option != 'P' && option != 'G' && option != 'S') {
      std::cerr << "ERROR: Invalid char=" << option << "=this" << std::endl;
      throw BuildFailure("", true);
    }
    if (i + 1 >= argc)
      throw BuildFailure(std::string("ERROR: option -") + option + " needs a value", true);
    const char* value = argv[++i];
    switch (option) {
      case 'r': references_file = value; break;
      case 'P': prefix = value; break;
      case 'G': conversion_option = value; break;
      default: step_option = value; break;
    }
  }
  return 0;
}

std::string Anchor::output_path(const std::string& extension) const {
  return output_dir + conversion_prefix + extension;
}

void Anchor::require_output_directory() {
  output_dir = prefix;
  if (output_dir.back() != '/') output_dir += "/";
  conversion_prefix = conversion == 1 ? "CT" : "GA";
  struct stat info;
  if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw BuildFailure("ERROR: output directory " + prefix + " does not exist");
}

void Anchor::open_outputs() {
  // No index file may name the list or a reference: the build would
  // replace that input with an index file.
  const std::vector<std::pair<IndexOutput*, std::string>> files = {
      {&bwt_out, output_path(".bwt")},
      {&no_out, output_path(".no")},
      {&nosqr_out, output_path(".nosqr")},
      {&seeds_out, output_path(".seeds")},
      {&ns_out, output_path(".ns")},
      {&pos_ind_out, output_path(".pos_ind")},
      {&pos_num_sqr_out, output_path(".pos_num_sqr")},
      {&pos_num_occ_out, output_path(".pos_num_occ")},
      {&bwt_marked_out, output_path(".bwt_marked")},
      {&chr_out, output_path(".chr")},
      {conversion != 2 ? &ta_out : nullptr, output_dir + "ta.ta"},
      {conversion != 2 ? &cg_out : nullptr, output_dir + "cg.cg"}};
  std::vector<std::string> outputs;
  for (const auto& [out, path] : files)
    if (out != nullptr) outputs.push_back(path);
  std::vector<std::string> inputs = names;
  inputs.push_back(references_file);
  // Nor may two index files be one file (a link in the directory naming
  // another index file): the one renamed last would take the other's place.
  if (auto refusal = fileguard::outputs_refusal(outputs, inputs)) {
    refusal->pop_back();  // the line end that a failure adds
    throw BuildFailure(*refusal);
  }
  // Nor may an index file be a file of the other conversion's build in the
  // same directory (through a link, made or yet to be made): this build
  // would write its data there, or that build would later write over ours.
  const std::string other_prefix = conversion == 1 ? "GA" : "CT";
  std::vector<std::string> others;
  for (const char* extension : {".bwt", ".no", ".nosqr", ".seeds", ".ns", ".pos_ind",
                                ".pos_num_sqr", ".pos_num_occ", ".bwt_marked", ".chr"})
    others.push_back(output_dir + other_prefix + extension);
  if (conversion == 2) {
    others.push_back(output_dir + "ta.ta");
    others.push_back(output_dir + "cg.cg");
  }
  for (const std::string& output : outputs)
    for (const std::string& other : others)
      if (fileguard::name_one_output_file(output, other)) {
        std::string refusal = fileguard::outputs_naming_one_file_message({output, other});
        refusal.pop_back();
        throw BuildFailure(refusal);
      }
  for (const auto& [out, path] : files)
    if (out != nullptr) out->open(path);
}

std::array<IndexOutput*, 12> Anchor::outputs() {
  return {&bwt_out,         &no_out,          &nosqr_out,      &seeds_out, &ns_out, &pos_ind_out,
          &pos_num_sqr_out, &pos_num_occ_out, &bwt_marked_out, &chr_out,   &ta_out, &cg_out};
}

void Anchor::close_outputs() {
  // Every file is complete before the first one takes its final name.
  for (IndexOutput* out : outputs()) out->close();
  // The files take their names one by one. The information file, without
  // which no index loads, goes first and comes back last: a run stopped
  // between two renames leaves no information file beside files of two
  // builds, and the mapper refuses the directory instead of loading them
  // together.
  chr_out.withdraw_earlier();
  for (IndexOutput* out : outputs())
    if (out != &chr_out) out->commit();
  chr_out.commit();
}

void Anchor::space_release() {
  for (IndexOutput* out : outputs()) out->abandon();
  for (LargeVector<uint64_t>* words :
       {&ns_genome, &ta_genome, &cg_genome, &full_genome, &bwt_genome})
    LargeVector<uint64_t>().swap(*words);
  LargeVector<uint32_t>().swap(bucket_indices);
  LargeVector<uint32_t>().swap(sample_ranks);
}

void Anchor::write_planes() {
  if (conversion == 1) {
    flash_genome(cg_out, cg_genome, ta_size);
    flash_genome(ta_out, ta_genome, ta_size);
    ta_out.close();
    cg_out.close();
  }
  LargeVector<uint64_t>().swap(ta_genome);
  LargeVector<uint64_t>().swap(cg_genome);
}

void Anchor::sort_suffixes() {
  make_cover();
  depth_limit = first_entry_depth_limit;
  sort_first_entry();
  depth_limit = depth_limit_start;
  log << "first entry is sorted" << std::endl;
  sort_buckets();
  LargeVector<uint32_t>().swap(sample_ranks);
  LargeVector<uint32_t>().swap(lmer_counts);
}

void Anchor::pekodext() {
  read_genome();
  log << "Genome is read " << std::endl;
  start_bwt();
  write_planes();
  sort_suffixes();
  finish_update_bwt();
  output_info();
  log << "output_info is done " << std::endl;
  precalculate_seeds();
  log << "precalculated_seeds are done" << std::endl;
  // Standard output is an output too: its last line is out before the
  // first index file takes its final name, so that a failed write of it
  // fails the build while the earlier index is still whole (run_pekodex
  // reports it on standard error).
  if (!log.flush()) throw BuildFailure("");
  close_outputs();
}

namespace {

// What the build writes to standard output goes through here unchanged;
// the first write or flush that fails is remembered with its reason, and
// nothing more is passed on after it.
class LogBuffer : public std::streambuf {
 public:
  explicit LogBuffer(std::streambuf* inner) : inner_(inner) {}
  bool failed() const { return failed_; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (failed_) return 0;
    errno = 0;
    const std::streamsize written = inner_->sputn(text, count);
    if (written != count) note_failure();
    return written;
  }
  int sync() override {
    if (failed_) return -1;
    errno = 0;
    if (inner_->pubsync() == 0) return 0;
    note_failure();
    return -1;
  }

 private:
  void note_failure() {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }

  std::streambuf* inner_;
  bool failed_ = false;
  int error_ = 0;
};

// The build with its messages on `out`; a failure's message that `out`
// could not take is left in `unprinted`.
int build_index(int argc, char** argv, std::ostream& out, std::string& unprinted) {
  try {
    if (argc < 3) {
      usage(out);
      return 0;
    }
    Anchor anchor(argc, argv, out);
    try {
      anchor.pekodext();
    } catch (...) {
      anchor.space_release();
      throw;
    }
  } catch (const BuildFailure& failure) {
    out.exceptions(std::ios::goodbit);
    if (*failure.what() != '\0') out << failure.what() << std::endl;
    if (failure.show_usage()) usage(out);
    if (!out) unprinted = failure.what();
    return 1;
  } catch (const std::bad_alloc&) {
    out.exceptions(std::ios::goodbit);
    const char* message = "ERROR: not enough memory to build the index";
    out << message << std::endl;
    if (!out) unprinted = message;
    return 1;
  } catch (const std::ios_base::failure&) {
    // Standard output failed (run_pekodex reports it); the build has gone
    // through its failure path.
    return 1;
  }
  return 0;
}

}  // namespace

int run_pekodex(int argc, char** argv, std::ostream& out) {
  // The genome arrays and batches are large and come and go by phase: a
  // fixed mapping threshold keeps each of them a mapping of its own that
  // goes back to the system when freed (the threshold that the allocator
  // otherwise raises after the first large free would leave them in a
  // heap that cannot shrink past later allocations).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A closed standard output is refused before any file is opened: the
  // first file opened would take its descriptor, and the progress lines
  // would go into it.
  if (&out == &std::cout && ::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    std::cerr << "ERROR: cannot write standard output: " << std::strerror(errno) << std::endl;
    return 1;
  }
  LogBuffer buffer(out.rdbuf());
  std::ostream log(&buffer);
  // The first line that standard output does not take ends the build
  // through its failure path, where it is: the rest would be lost too.
  log.exceptions(std::ios::badbit);
  std::string unprinted;
  int status = build_index(argc, argv, log, unprinted);
  log.exceptions(std::ios::goodbit);
  log.flush();
  if (buffer.failed()) {
    // The message that standard output did not take goes to standard error.
    if (!unprinted.empty()) std::cerr << unprinted << std::endl;
    std::cerr << "ERROR: cannot write standard output: " << std::strerror(buffer.error())
              << std::endl;
    status = 1;
  }
  return status;
}

}  // namespace pekodex

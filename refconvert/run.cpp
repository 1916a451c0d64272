#include "refconvert/run.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fileguard/file_guard.hpp"
#include "refconvert/command_line.hpp"
#include "refconvert/conversion.hpp"

namespace refconvert {

namespace {

constexpr int kStatusFailed = 1;

[[noreturn]] void cannot_open(const std::string& name) {
  std::printf("File %s Cannot be opened ....", name.c_str());
  std::exit(kStatusCannotOpen);
}

}  // namespace

std::FILE* File_Open(const std::string& name, const char* mode) {
  std::FILE* file = std::fopen(name.c_str(), mode);
  if (file == nullptr) cannot_open(name);
  return file;
}

namespace {

// The input and the two outputs of one run. The outputs are opened only
// once the mode words are accepted, so that a refused line touches no file.
// A run that fails after the outputs are opened removes them, so no
// half-written reference is left looking like a finished one.
struct RunFiles {
  std::string BaseName;
  std::string N_File;
  std::string Bin_File;
  std::FILE* INFILE = nullptr;
  std::FILE* NFILE = nullptr;
  std::FILE* BIN = nullptr;

  explicit RunFiles(std::string fasta)
      : BaseName(std::move(fasta)), N_File(BaseName + ".N"), Bin_File(BaseName + ".bin") {
    INFILE = File_Open(BaseName, "r");
    // A folder opens, and only its first read fails: it is refused before
    // the outputs beside it are made or emptied.
    if (fileguard::is_directory(BaseName)) {
      errno = EISDIR;
      std::exit(fail("read", BaseName));
    }
    // A link named like an output would empty the reference; the count
    // line written into the converted reference would replace its first
    // bases.
    if (const auto refusal = fileguard::outputs_refusal({N_File, Bin_File}, {BaseName})) {
      std::fputs(refusal->c_str(), stderr);
      std::exit(kStatusFailed);
    }
  }

  void open_outputs() {
    NFILE = File_Open(N_File, "wb");
    fileguard::note_created_file(N_File);
    BIN = std::fopen(Bin_File.c_str(), "w");
    if (BIN == nullptr) {
      // The count file this run just created goes too, as after a
      // failed write.
      close_all();
      fileguard::remove_created_files();
      cannot_open(Bin_File);
    }
    fileguard::note_created_file(Bin_File);
  }

  void close_all() {
    for (std::FILE** file : {&INFILE, &NFILE, &BIN}) {
      if (*file != nullptr) std::fclose(*file);
      *file = nullptr;
    }
  }

  // Reports the failed action with the system's reason and gives up.
  int fail(const char* action, const std::string& name) {
    const int error = errno;
    std::fprintf(stderr, "Cannot %s %s: %s\n", action, name.c_str(), std::strerror(error));
    close_all();
    fileguard::remove_created_files();
    return kStatusFailed;
  }
};

void print_usage() {
  std::fputs("Filter file out of ambiguos bases..\n", stdout);
  std::fputs("Command Line: Filter file_name..\n", stdout);
}

void announce(const Mode& mode) {
  if (mode.CPG) std::fputs("CpG conversion...\n", stderr);
  std::fputs(mode.direction == Direction::CTOT ? "Converting C->T\n" : "Converting G->A\n", stderr);
}

bool write_all(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

const std::string kStandardOutput = "standard output";

// Writes one step's output; on failure, the name of the output that failed.
const std::string* write_step(const RunFiles& files, const ConvertedText& out) {
  if (!write_all(files.BIN, out.bin)) return &files.Bin_File;
  if (!write_all(stdout, out.echo)) return &kStandardOutput;
  return nullptr;
}

int convert(RunFiles& files, const Mode& mode) {
  Converter converter(mode);
  ConvertedText out;
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  const std::string* failed = nullptr;
  while (failed == nullptr && (length = getline(&line, &capacity, files.INFILE)) >= 0) {
    // A read error may end a line early: what came before it is no line.
    if (std::ferror(files.INFILE)) break;
    out.clear();
    converter.line(std::string_view(line, static_cast<std::size_t>(length)), out);
    failed = write_step(files, out);
  }
  std::free(line);
  if (failed != nullptr) return files.fail("write", *failed);
  if (std::ferror(files.INFILE)) return files.fail("read", files.BaseName);

  out.clear();
  converter.finish(out);
  if ((failed = write_step(files, out)) != nullptr) return files.fail("write", *failed);
  if (std::fflush(stdout) != 0) return files.fail("write", kStandardOutput);

  // The count goes out only once the converted reference is complete.
  const int bin_closed = std::fclose(files.BIN);
  files.BIN = nullptr;
  if (bin_closed != 0) return files.fail("write", files.Bin_File);
  const unsigned long long count = converter.bases_written();
  const bool count_written = std::fprintf(files.NFILE, "%llu\n", count) > 0;
  const int n_closed = std::fclose(files.NFILE);
  files.NFILE = nullptr;
  if (!count_written || n_closed != 0) return files.fail("write", files.N_File);
  files.close_all();
  return 0;
}

}  // namespace

int run_refconvert(int argc, char** argv) {
  if (argc < 2) {
    print_usage();
    return 0;
  }
  RunFiles files(argv[1]);
  const std::vector<std::string_view> words(argv + 2, argv + argc);
  const std::optional<Mode> mode = parse_mode(words);
  if (!mode) {
    std::fputs("Bad option...\n", stdout);
    files.close_all();
    return kStatusBadOption;
  }
  // A pipe whose reader has gone makes a write to standard output fail
  // (instead of killing the process), so the run ends through its checks:
  // a message, status 1 and the outputs it created removed.
  std::signal(SIGPIPE, SIG_IGN);
  files.open_outputs();
  announce(*mode);
  return convert(files, *mode);
}

}  // namespace refconvert

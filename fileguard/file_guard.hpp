// Two guards every program puts around the files it writes.
//
// Before any output is opened, output_naming_input compares every path the
// run will write with every path it reads: a match would truncate an input
// before it is read, so the program refuses the run and touches nothing.
// outputs_naming_one_file compares the outputs with each other: two streams
// written into one file would cut each other's lines short.
//
// While a run writes, note_created_file records each output that this run
// opened as a regular file. A failed run calls remove_created_files, which
// unlinks those and nothing else: a FIFO, a device node, a symbolic link or
// a file that another process put in place under the same name since is
// never removed. open_output_file opens an output and notes it when the run
// made it or emptied it: a file the run appends to keeps what it held.
//
// ReplacementFile writes a file that must never be seen half written (an
// index, a database) beside its final name and renames it into place once
// it is complete.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fileguard {

// The name of the file that opening `path` for writing writes: its links
// followed one by one, the last of them also when it names no file yet
// (writing then makes that file), and the directory part made canonical. A
// name whose directory does not resolve stays as it is: no file can be made
// under it.
std::string written_file_name(std::string path);

// True when the two paths name one file: the same device and inode when
// both exist, the same text when either does not exist yet.
bool same_file(const std::string& a, const std::string& b);

// The first of `outputs` that names one of `inputs` (empty paths are
// skipped), or nothing when they are all apart.
std::optional<std::string> output_naming_input(const std::vector<std::string>& outputs,
                                               const std::vector<std::string>& inputs);

// Two outputs of one run that name one file, in the order given.
struct OutputClash {
  std::string first;
  std::string second;
};

// True when writing both paths would write one file: the same regular file
// (device and inode, links followed) when both exist; otherwise the same
// name once links are followed and the directory part is made canonical
// (so x, ./x, d/../x and a dangling link to x are one file). Two outputs
// that share a file that is not a regular one (/dev/null, a terminal, a
// FIFO) are allowed: such a file is shared on purpose.
bool name_one_output_file(const std::string& a, const std::string& b);

// The first two of `outputs` (empty paths are skipped) that name one file,
// or nothing when they are all apart.
std::optional<OutputClash> outputs_naming_one_file(const std::vector<std::string>& outputs);

// True when `path` exists inside `directory` (at any depth, links
// resolved): a program that fills a directory with files of many names
// refuses an input that lies there.
bool lies_under(const std::string& path, const std::string& directory);

// True when `path` names a directory (links followed). Opening a directory
// for reading succeeds and only its first read fails, so a program that
// expects a file refuses a directory among its inputs before it opens any
// output; std::strerror(EISDIR) ("Is a directory") is the reason to give.
bool is_directory(const std::string& path);

// The refusal text shared by the programs that have no style of their own:
// "error: output file <path> is also an input !\n".
std::string output_is_input_message(const std::string& path);
// The refusal text of two outputs that name one file:
// "error: output file <path> is named twice !\n" for the same text,
// "error: output files <first> and <second> are one file !\n" otherwise.
std::string outputs_naming_one_file_message(const OutputClash& clash);
// Both checks for a run whose outputs are all checked against all its
// inputs: the refusal text of an output naming an input, else that of two
// outputs naming one file; nothing when the run may open its outputs.
std::optional<std::string> outputs_refusal(const std::vector<std::string>& outputs,
                                           const std::vector<std::string>& inputs);

// Notes that this run has just opened `path` for writing. The path is kept
// only when it names a regular file itself (not through a link); its device
// and inode are kept with it.
void note_created_file(const std::string& path);
// The run has finished `path` for good: a later failure keeps it.
void forget_created_file(const std::string& path);
// Unlinks every noted path that still names the regular file it named when
// noted, then forgets them all. Safe to call from any thread and more than
// once.
void remove_created_files();
// The same for one noted path.
void remove_created_file(const std::string& path);

// Notes a temporary file of this run: one that only this process uses and
// that no later run removes, since its name carries the process id. From
// the first call on, SIGINT, SIGTERM and SIGHUP unlink every noted
// temporary file that still names the regular file it named when noted,
// and then end the process by the signal as it would have ended without
// the handler (a shell sees 128 plus the signal's number); a signal that
// the process ignores (SIGHUP under nohup) stays ignored. A kill that
// cannot be caught still leaves the files. At most 64 files are noted at
// once; a path longer than PATH_MAX is not noted.
void note_temporary_file(const std::string& path);
// The temporary file is gone or has taken its final name.
void forget_temporary_file(const std::string& path);

// Opens `path` for writing as std::fopen(path, mode) does ("wb" empties the
// file, "ab" appends to it; a FIFO waits for its reader) and notes it with
// note_created_file when this call made the file or emptied a regular file
// that was there: what is left of it after a failure would pass for a whole
// output. A file that was there and is appended to is never noted, since a
// failed run would lose what it held before. Null, with errno set, when the
// file cannot be opened.
std::FILE* open_output_file(const std::string& path, const char* mode);

// A file that takes the place of `path` only once it is complete.
//
// It is written under a temporary name beside the file it replaces (the
// final name, a dot, the process id and ".tmp"; created anew, never opened
// over an existing file, and noted as created and as temporary) and renamed into place by
// commit() after a checked close and an fsync. Until then a file of the
// final name keeps its bytes; a failure, or an object dropped before
// commit(), removes the temporary file, and so does SIGINT, SIGTERM or
// SIGHUP; a process killed by SIGKILL meanwhile leaves it, under its ".tmp"
// name. The new file gets the mode of the file it
// replaces, or 0666 less the umask when there was none; a file the process
// may not write is refused as opening it would be. A final name that is a
// symbolic link is followed (the link stays, the file it names is
// replaced); a final name that is no regular file (a FIFO, a device) is
// written in place, as nothing can replace it.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // False, with errno set, when the file cannot be created.
  bool open(const std::string& path);
  // The stream to write, null when the file is not open.
  std::FILE* stream() const { return stream_; }
  // The file being written: the temporary file until commit().
  const std::string& written_path() const { return written_; }
  // Flushes, syncs and closes the file and renames it into place. False,
  // with errno set, when any of these fails; the temporary file is removed
  // then.
  bool commit();
  // Closes the file and removes the temporary file, if any.
  void discard();

 private:
  std::string target_;   // the file replaced, links followed
  std::string written_;  // the temporary file, or the final name when written in place
  bool in_place_ = false;
  std::FILE* stream_ = nullptr;
};

}  // namespace fileguard

// The TCP job server (vorn -server).
//
// The index of the reference is built once; then the server accepts one
// connection at a time on port 9999. A connection carries one job: a
// header with "BUFFER:" (the job's total length in bytes) and "PASSWORD:"
// (up to its line end), key lines that set settings (server_job.hpp), a
// line DATA and the reads. The reads are mapped by the base-space workers
// and the result text goes back over the same connection in thread order;
// the server then closes the connection.
//
// Safety: without -password the server listens on the loopback address
// only; with one it listens on every interface and serves only jobs that
// carry that exact password (compared in constant time). The announced
// length is capped and receiving has an overall time limit. A refused job
// (wrong password, bad value, NUL byte, over-long announcement) is logged
// and its connection closed with no reply. A condition that ends a job (a
// read too long, a client that goes away) ends that job only. Every job
// starts from settings made afresh from the server's own after its command
// line (job_settings), with fresh run totals and an empty read block.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

struct RunContext;
struct RunSettings;

inline constexpr uint16_t kServerPort = 9999;
inline constexpr int kListenBacklog = 20;
inline constexpr int kReceiveChunk = 1000;
// Longest job the server accepts (the "BUFFER:" value).
inline constexpr int64_t kMaxJobLength = int64_t{256} << 20;
// Time a client has to deliver its whole job.
inline constexpr int kJobReceiveSeconds = 30;
// Time a client has to take each block of its reply; a client that does not
// read is dropped when it passes, and the server serves the next one. The
// environment variable VORN_SERVER_SEND_SECONDS (1 to 30) shortens it, so
// that tests need not wait the whole deadline.
inline constexpr int kJobSendSeconds = 30;
inline constexpr const char* kSendSecondsVariable = "VORN_SERVER_SEND_SECONDS";

// What the header of a job's first bytes says.
struct JobHeader {
  enum class State { incomplete, missing, ready } state = State::incomplete;
  int64_t announced_length = 0;
  std::string password;  // at most 255 characters
};

// Looks for "BUFFER:" (optional blanks, then a decimal length) and
// "PASSWORD:" (every character up to the next line feed) in the job's
// first bytes. `incomplete` while more bytes could still complete them;
// `missing` once `text` holds kReceiveChunk bytes or more without them.
JobHeader read_job_header(const std::string& text);

// Compares two passwords in time that does not depend on where they differ.
bool passwords_match(const std::string& given, const std::string& expected);

// Converts the loaded reference to colours where the reads are colours and
// builds its seed index, for a server started with a FASTA reference.
void build_server_index(RunContext& run);

// Serves jobs against the reference and index in memory (built by
// build_server_index or loaded from a database file, as they are). Each job
// runs in a context of its own, made fresh from the server's. Never
// returns; a socket that cannot be created, bound or listened on ends the
// process with the error number as its status.
[[noreturn]] void serve_clients(RunContext& run);

// The settings a job starts from, before its key lines: the server's own
// settings after its command line, whatever earlier jobs set.
RunSettings job_settings(const RunSettings& server_settings);

}  // namespace vorn

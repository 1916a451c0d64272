#include "vorn/driver/job_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "vorn/common/output_streams.hpp"
#include "vorn/common/run_settings.hpp"
#include "vorn/common/stopwatch.hpp"
#include "vorn/common/worker_threads.hpp"
#include "vorn/core/core_context.hpp"
#include "vorn/core/thread_slots.hpp"
#include "vorn/driver/align_worker.hpp"
#include "vorn/driver/block_engine.hpp"
#include "vorn/driver/command_line.hpp"
#include "vorn/driver/job_read_parsers.hpp"
#include "vorn/driver/mapping_driver.hpp"
#include "vorn/driver/run_context.hpp"
#include "vorn/driver/server_job.hpp"
#include "vorn/index/code_tables.hpp"
#include "vorn/index/index_context.hpp"
#include "vorn/index/read_loaders.hpp"
#include "vorn/index/reference.hpp"
#include "vorn/index/seed_index.hpp"

namespace vorn {

namespace {

// The client went away, or did not take its result in time, while the
// result was being sent.
struct ClientGone {
  const char* reason;
};

// The time a client has to take one block of its reply.
std::chrono::seconds send_deadline = std::chrono::seconds(kJobSendSeconds);

void read_send_deadline() {
  const char* text = std::getenv(kSendSecondsVariable);
  if (text == nullptr) return;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (end != text && *end == '\0' && seconds >= 1 && seconds <= kJobSendSeconds)
    send_deadline = std::chrono::seconds(seconds);
}

// A job's own records, made fresh from the server's for every job: the
// settings (job_settings of the server's), the server's bookkeeping (its run
// id among them), its code tables and each worker's identity threshold;
// fresh totals, an empty read block and fresh worker slots. The job reads
// the server's index and splice tables; the server's own records never
// change after its start, so every job starts from the same point.
struct JobRecords {
  RunSettings run_settings;
  RunState run_state;
  RunStatistics run_statistics;
  CodeTables code_tables;
  ReadBlock read_block;
  ThreadSlots thread_slots;
};

std::unique_ptr<JobRecords> fresh_job_records(const RunContext& server) {
  auto job = std::make_unique<JobRecords>();
  job->run_settings = job_settings(server.run_settings);
  job->run_state = server.run_state;
  job->code_tables = server.code_tables;
  job->read_block.reads_base_name = server.read_block.reads_base_name;
  for (int t = 0; t < kMaxThreads; ++t)
    job->thread_slots.slot[t].identity_threshold = server.thread_slots.slot[t].identity_threshold;
  return job;
}

// Sends the whole text, looping over partial writes, before the deadline;
// never raises SIGPIPE. A client that stops reading cannot hold the server.
void send_all(int connection, const std::string& text,
              std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw ClientGone{"the client did not take the reply in time"};
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      throw ClientGone{"the client did not take the reply in time"};
    if (n <= 0) throw ClientGone{"the client went away"};
    sent += static_cast<std::size_t>(n);
  }
}

// One job: its reads in blocks through the block engine, the result in
// thread order.
class ServerJobRun : private BlockSource {
 public:
  ServerJobRun(RunContext& run, int connection) : run_(run), connection_(connection) {}
  ~ServerJobRun() override { release_slots(); }
  void run();

 private:
  bool next_block(BlockEngine& engine) override {
    return engine.load(*this, static_cast<uint32_t>(s_.block_size));
  }
  int32_t align_block(BlockEngine& engine) override;
  bool block_written() override { return rb_.last_char != 0; }
  bool next_read(uint32_t slot) override { return parser_(run_, slot); }
  const char* long_read_warning() const override {
    return parser_ == job_read_fasta
               ? "Warning: Skipping sequence ... Increase max_query_size parameter !!!\n"
               : nullptr;
  }
  void run_workers(std::vector<WorkerRange>& ranges) override;
  void begin_output() override { deadline_ = std::chrono::steady_clock::now() + send_deadline; }
  void write_output(ThreadSlot& slot) override;
  void end_output() override;
  void release_slots();

  RunContext& run_;
  RunSettings& s_ = run_.run_settings;
  ReadBlock& rb_ = run_.read_block;
  JobReadParser parser_ = nullptr;
  int connection_;
  int slots_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

void ServerJobRun::release_slots() {
  for (int t = 0; t < slots_; ++t) release_thread_slot(run_.thread_slots.slot[t]);
  slots_ = 0;
}

void ServerJobRun::run_workers(std::vector<WorkerRange>& ranges) {
  std::string started = "[ ";
  for (std::size_t t = 0; t < ranges.size(); ++t)
    started += format_text("%d ", static_cast<int>(t));
  log_text(started + "]   ...");
  timer_b(0);
  try {
    const CoreContext context = run_.core_context();
    run_fork_join(static_cast<int>(ranges.size()), [&](int t) {
      if (s_.focus == 1) {
        align_worker_focus(context, ranges[static_cast<std::size_t>(t)]);
      } else {
        align_worker(context, ranges[static_cast<std::size_t>(t)]);
      }
    });
  } catch (const std::system_error& error) {
    throw JobFailure(format_text("error: can't start worker threads (%s) !\n", error.what()));
  }
  timer_b(1);
}

int32_t ServerJobRun::align_block(BlockEngine& engine) {
  engine.start(slots_);
  // Fewer reads than threads: one thread per read for the rest of the job.
  if (static_cast<uint32_t>(s_.cpu) > rb_.distinct_reads)
    s_.cpu = static_cast<int32_t>(rb_.distinct_reads);
  const int32_t block_cpu = std::clamp(s_.cpu, 1, slots_);
  engine.align(*this, block_cpu, slots_);
  for (int t = 0; t < block_cpu; ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    if (slot.failed != 0) throw JobFailure(slot.failure_text);
  }
  int64_t aligned = 0, loaded = 0, seed_sum = 0, hits_saturated = 0;
  double alignments = 0;
  for (int t = 0; t < block_cpu; ++t) {
    const ThreadSlot& slot = run_.thread_slots.slot[t];
    aligned += slot.aligned_reads;
    seed_sum += slot.seed_saturation;
    hits_saturated += slot.hits_saturated_reads;
  }
  for (int t = 0; t < slots_; ++t) {
    loaded += run_.thread_slots.slot[t].reads_done;
    alignments += run_.thread_slots.slot[t].reported_count;
  }
  const double before = run_.run_statistics.weight_total;
  run_.run_statistics.weight_total = alignments;
  if (rb_.distinct_reads != 0) {
    BlockFigures figures;
    figures.loaded = loaded;
    figures.redundant = engine.redundant();
    figures.reads = rb_.distinct_reads;
    figures.aligned = aligned;
    figures.alignments = alignments - before;
    figures.seed_saturation = seed_sum / 2;
    figures.hits_saturated = hits_saturated;
    figures.seconds = run_progress.clock_b_elapsed;
    log_text(block_figures_text(figures, s_.spliced_mode == 1));
  }
  return block_cpu;
}

// The result goes to the client in thread order, and to the -o file as well
// when the server was started with one.
void ServerJobRun::write_output(ThreadSlot& slot) {
  if (output_streams.output_to_file == 1 && !slot.output_text.empty())
    std::fwrite(slot.output_text.data(), 1, slot.output_text.size(), output_streams.output_stream);
  send_all(connection_, slot.output_text, deadline_);
}

void ServerJobRun::end_output() {
  if (output_streams.output_to_file == 1) {
    std::fflush(output_streams.output_stream);
    end_run_on_failed_writes();
  }
}

void ServerJobRun::run() {
  const std::size_t entries = run_.reference_database.offsets.size();
  slots_ = s_.cpu;
  for (int t = 0; t < slots_; ++t) {
    allocate_thread_slot(run_.core_context(), t, entries);
    ThreadSlot& slot = run_.thread_slots.slot[t];
    slot.reference_end_bound = run_.reference_database.total_length + 100;
  }
  parser_ = job_read_parser_for_settings(s_);
  rb_.last_char = 0;
  job_data_rewind();
  BlockEngine engine(run_);
  engine.run(*this);
}

// --- Receiving ---

// A refused or dropped connection: the reason on the log, no reply.
void refuse(const char* reason) { log_printf("job refused: %s\n", reason); }

enum class Received { job, dropped };

// Receives the whole job into server_job.text and checks its header.
Received receive_job(int connection) {
  ServerJob& job = server_job;
  job.text.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJobReceiveSeconds);
  JobHeader header;
  char chunk[kReceiveChunk];
  while (header.state != JobHeader::State::ready ||
         static_cast<int64_t>(job.text.size()) < header.announced_length ||
         header.announced_length == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      refuse("the job did not arrive in time");
      return Received::dropped;
    }
    timeval timeout{static_cast<time_t>(left.count() / 1000000),
                    static_cast<suseconds_t>(left.count() % 1000000)};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        refuse("the job did not arrive in time");
        return Received::dropped;
      }
      std::printf("status == -1   errno == %d  in Socket::recv\n", errno);
      std::fflush(stdout);
      return Received::dropped;
    }
    if (n == 0) {
      log_text("Connection closed at the other end.\n");
      return Received::dropped;
    }
    if (std::memchr(chunk, '\0', static_cast<std::size_t>(n)) != nullptr) {
      refuse("the job holds a NUL byte");
      return Received::dropped;
    }
    job.text.append(chunk, static_cast<std::size_t>(n));
    if (header.state == JobHeader::State::incomplete) {
      header = read_job_header(job.text);
      if (header.state == JobHeader::State::missing) {
        refuse("no BUFFER: and PASSWORD: header");
        return Received::dropped;
      }
      if (header.state == JobHeader::State::ready) {
        if (!passwords_match(header.password, server_password)) {
          refuse("wrong password");
          return Received::dropped;
        }
        if (header.announced_length < 0 || header.announced_length > kMaxJobLength) {
          refuse("announced length out of range");
          return Received::dropped;
        }
      }
    }
    if (static_cast<int64_t>(job.text.size()) > kMaxJobLength) {
      refuse("the job is longer than the server accepts");
      return Received::dropped;
    }
  }
  return Received::job;
}

// Serves one accepted connection.
void serve_connection(RunContext& run, const RunSettings& own, int connection) {
  if (receive_job(connection) != Received::job) return;
  parse_job_header(run);
  job_data_rewind();
  std::string reason = check_job_values(run.run_settings);
  if (reason.empty() && (run.run_settings.colour_space != own.colour_space ||
                         run.run_settings.colour_input != own.colour_input))
    reason = "the job's colour space differs from the server's index";
  if (!reason.empty()) {
    refuse(reason.c_str());
    return;
  }
  complete_job_settings(run.run_settings);
  try {
    ServerJobRun job(run, connection);
    job.run();
  } catch (const JobFailure& failure) {
    log_printf("job ended: %s", failure.what());
    if (failure.what()[0] != '\0' && failure.what()[std::strlen(failure.what()) - 1] != '\n')
      log_text("\n");
  } catch (const ClientGone& gone) {
    log_printf("job ended: %s\n", gone.reason);
  }
}

[[noreturn]] void socket_failure(const char* what) {
  const int error = errno;
  std::perror(what);
  std::fflush(nullptr);
  std::_Exit(error);
}

// Writes the log so far and ends the server, as a failed -o does, when the
// log could not be written: the server would go on serving with no record.
void flush_log_or_end() {
  std::fflush(nullptr);
  end_run_on_failed_log();
}

// How the server meets a failed accept.
enum class AcceptFailure {
  // A signal interrupted the call: nothing failed, so the next accept
  // follows at once, and a run of failures goes on as it was.
  interrupted,
  // The failure belonged to one connection (aborted, refused by a firewall
  // rule, carrying a network error): the next accept follows at once. The
  // same failure at that next accept, or any other, shows that it does not
  // belong to one connection but lasts (a security policy that denies every
  // accept), and the server waits as for a shortage. The listening socket
  // blocks, so EAGAIN never means that no connection is waiting: it is
  // taken as such a failure too.
  one_connection,
  // The listening socket cannot work: the server ends.
  fatal,
  // A shortage (descriptors, socket buffers, memory), or a failure not
  // named here: it comes back at once while it lasts, the connection still
  // waiting, so the server waits before it tries again.
  shortage,
};

AcceptFailure accept_failure_kind(int error) {
  switch (error) {
    case EINTR: return AcceptFailure::interrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET: return AcceptFailure::one_connection;
    case EBADF:
    case EFAULT:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP: return AcceptFailure::fatal;
    default: return AcceptFailure::shortage;
  }
}

// The failed accepts of the server. A failure that lasts is logged once,
// when the server begins to wait, and the server waits before each new
// try, longer each time up to a second, so that it does not spin until the
// failure passes.
class AcceptFailures {
 public:
  void failed(int error) {
    const AcceptFailure kind = accept_failure_kind(error);
    if (kind == AcceptFailure::interrupted) return;
    if (kind == AcceptFailure::fatal)
      fatal_on(stderr, "socket--accept: %s\n", std::strerror(error));
    const bool repeated = failing_;
    failing_ = true;
    if (kind == AcceptFailure::one_connection && !repeated) return;
    if (wait_ms_ == 0) {
      log_printf("warning: can't accept a connection (%s), the server waits and tries again\n",
                 std::strerror(error));
      flush_log_or_end();
      wait_ms_ = kFirstWaitMs;
    } else {
      wait_ms_ = std::min(2 * wait_ms_, kLongestWaitMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms_));
  }
  // A connection was accepted: the failures so far are over, and a later
  // one is tried again at once or logged anew.
  void accepted() {
    failing_ = false;
    wait_ms_ = 0;
  }

 private:
  static constexpr int kFirstWaitMs = 10;
  static constexpr int kLongestWaitMs = 1000;
  bool failing_ = false;  // the last accept failed
  int wait_ms_ = 0;  // the last wait of the current failures; 0 while the server has not waited
};

}  // namespace

void build_server_index(RunContext& run) {
  const RunSettings& s = run.run_settings;
  const bool combinations = s.max_combinations >= 2;
  if (s.colour_input == 1) {
    log_text("Creating color space ...\n\n");
    if (combinations)
      reference_to_colour_combinations(run.index_context());
    else
      reference_to_colour(run.index_context());
  }
  log_text("\nRef. sequences analysis ...\n");
  if (combinations)
    build_index_combinations(run.index_context());
  else
    build_index(run.index_context());
}

JobHeader read_job_header(const std::string& text) {
  JobHeader header;
  const bool whole_chunk = text.size() >= static_cast<std::size_t>(kReceiveChunk);
  const std::string_view first(text.data(),
                               std::min(text.size(), static_cast<std::size_t>(kReceiveChunk)));
  const std::size_t buffer = first.find("BUFFER:");
  const std::size_t password = first.find("PASSWORD:");
  if (buffer == std::string_view::npos || password == std::string_view::npos) {
    header.state = whole_chunk ? JobHeader::State::missing : JobHeader::State::incomplete;
    return header;
  }
  std::size_t i = buffer + 7;
  while (i < first.size() && (first[i] == ' ' || first[i] == '\t')) ++i;
  bool negative = false;
  if (i < first.size() && (first[i] == '-' || first[i] == '+')) negative = first[i++] == '-';
  int64_t length = 0;
  for (; i < first.size() && first[i] >= '0' && first[i] <= '9'; ++i)
    length = std::min(length * 10 + (first[i] - '0'), kMaxJobLength + 1);
  const std::size_t line_end = first.find('\n', password + 9);
  // The number and the password must both be followed by something, so that
  // a chunk boundary does not cut them.
  if ((i >= first.size() || line_end == std::string_view::npos) && !whole_chunk) return header;
  header.announced_length = negative ? -length : length;
  const std::size_t end = line_end == std::string_view::npos ? first.size() : line_end;
  header.password.assign(
      first.substr(password + 9, std::min<std::size_t>(end - (password + 9), kPasswordRoom - 1)));
  header.state = JobHeader::State::ready;
  return header;
}

bool passwords_match(const std::string& given, const std::string& expected) {
  // Every character of the longer text is visited whatever the others hold.
  const std::size_t n = std::max(given.size(), expected.size());
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char a = k < given.size() ? static_cast<unsigned char>(given[k]) : 0;
    const unsigned char b = k < expected.size() ? static_cast<unsigned char>(expected[k]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

RunSettings job_settings(const RunSettings& server_settings) { return server_settings; }

void serve_clients(RunContext& run) {
  read_send_deadline();
  run.run_state.seed_last_offset =
      seed_last_offset(run.code_tables, static_cast<int>(run.run_settings.seed_weight));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) socket_failure("Socket");
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServerPort);
  // Without a password only this machine may send jobs.
  address.sin_addr.s_addr = htonl(server_password.empty() ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    socket_failure("socket--bind");
  if (::listen(listener, kListenBacklog) != 0) socket_failure("socket--listen");
  log_text("\nwaiting remote connection .......\n");
  std::fflush(nullptr);
  AcceptFailures accept_failures;
  while (true) {
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    const int connection = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    if (connection < 0) {
      accept_failures.failed(errno);
      continue;
    }
    accept_failures.accepted();
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    log_printf("%s:%d  ", dotted, static_cast<int>(ntohs(peer.sin_port)));
    {
      auto job = fresh_job_records(run);
      RunContext job_run(run.mapper_index, job->run_settings, job->run_state, job->run_statistics,
                         job->code_tables, job->read_block, job->thread_slots, run.splice_tables);
      serve_connection(job_run, run.run_settings, connection);
    }
    ::close(connection);
    flush_log_or_end();
  }
}

}  // namespace vorn

// The built vorn program as a job server on 127.0.0.1:9999, driven over a
// real socket. Tests of this program hold the CTest resource lock of the
// port, so they never run beside another user of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kPort = 9999;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A job as a client sends it: the BUFFER line announces the whole length,
// its own line included.
std::string framed_job(const std::string& password, const std::string& body) {
  const std::string rest = "PASSWORD:" + password + "\n" + body;
  for (std::size_t width = 1;; ++width) {
    const std::string head = "BUFFER: " + std::to_string(rest.size() + 9 + width) + "\n";
    if (head.size() == 9 + width) return head + rest;
  }
}

// A connection to the server; `receive_buffer`, when given, sizes the
// client's receive buffer before the connection is made.
int connect_loopback(int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes and reads the reply until the server closes; with
// `guard_seconds`, a reply that stops coming for that long ends the wait
// (so that a stalled server fails a test instead of hanging it).
std::string exchange(const std::string& bytes, int guard_seconds = 0) {
  const int fd = connect_loopback();
  if (fd < 0) return "<no connection>";
  if (guard_seconds > 0) {
    timeval guard{guard_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    reply.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

// True once nothing listens on the port and it can be bound again.
bool port_free() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

template <typename Condition>
bool wait_for(Condition condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A reference made of a deterministic pseudo-random sequence, and reads cut
// from it at known places.
std::string reference_bases() {
  std::string bases;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    bases.push_back("ACGT"[(x >> 16) & 3]);
  }
  return bases;
}

struct Read {
  std::string name;
  std::string sequence;
  int position;  // 1-based
};

std::vector<Read> cut_reads(const std::string& bases, int count) {
  std::vector<Read> reads;
  for (int k = 0; k < count; ++k) {
    const int start = 137 + k * 613;
    // Appended: "r" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    reads.push_back({std::string("r").append(std::to_string(k + 1)),
                     bases.substr(static_cast<std::size_t>(start), 50), start + 1});
  }
  return reads;
}

std::string fasta_data(const std::vector<Read>& reads) {
  std::string text;
  for (const Read& r : reads) text += ">" + r.name + "\n" + r.sequence + "\n";
  return text;
}

// One vorn server process in its own scratch directory.
class ServerProcess {
 public:
  // Starts vorn with the reference and `arguments`; false when it does not
  // come up. With `database` the reference is first saved as the database
  // file db.bin (with the same arguments) and the server loads it with -R.
  // `environment` holds NAME=value settings for the server process.
  // A server whose log goes to a -log file shows that it is up by holding
  // the port.
  bool start(const std::string& tag, const std::vector<std::string>& arguments,
             const std::string& bases, bool database = false,
             const std::vector<std::string>& environment = {}) {
    dir_ = directory(tag);
    if (std::system(("mkdir -p '" + dir_ + "'").c_str()) != 0) return false;
    std::ofstream(dir_ + "/ref.fa") << ">chr1\n" << bases << "\n";
    std::vector<std::string> reference = {"-d", "ref.fa"};
    if (database) {
      std::string save = "cd '" + dir_ + "' && " + std::string(TOOLKIT_BIN_DIR) +
                         "/vorn -p 1111110111 -d ref.fa -D db.bin";
      for (const std::string& a : arguments) save += " '" + a + "'";
      if (std::system((save + " 2>save.log").c_str()) != 0) return false;
      reference = {"-R", "db.bin"};
    }
    if (!wait_for(port_free, 60)) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
      if (prepare_child && !prepare_child()) _exit(127);
      const std::string program = std::string(TOOLKIT_BIN_DIR) + "/vorn";
      std::vector<std::string> words = {program, "-p", "1111110111"};
      words.insert(words.end(), reference.begin(), reference.end());
      words.insert(words.end(), {"-server", "-sam"});
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      if (std::freopen("server.log", "w", stderr) == nullptr ||
          std::freopen("server.out", "w", stdout) == nullptr)
        _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    const bool own_log = std::find(arguments.begin(), arguments.end(), "-log") != arguments.end();
    return wait_for(
        [&] {
          return own_log ? !port_free()
                         : log().find("waiting remote connection") != std::string::npos;
        },
        60);
  }
  // A test that fails half-way still ends its server.
  ~ServerProcess() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The scratch directory of the server started with `tag`.
  static std::string directory(const std::string& tag) {
    return ::testing::TempDir() + "vorn_server_" + tag + "_" + std::to_string(getpid());
  }
  // Waits up to `seconds` for the server to end by itself: its wait status,
  // or -1 while it still runs.
  int wait_end(int seconds) {
    int status = 0;
    if (pid_ <= 0 || !wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
      return -1;
    pid_ = -1;
    return status;
  }
  std::string log() const { return read_file(dir_ + "/server.log"); }
  std::string file(const std::string& name) const { return read_file(dir_ + "/" + name); }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Run in the server's process before vorn starts; false ends it there.
  std::function<bool()> prepare_child;
  // A sanitizer report of the server (sanitizer builds) fails the test.
  void expect_clean_log() const {
    const std::string text = log();
    EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// The server without a password: loopback only, jobs with an empty password.
class JobServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bases_ = reference_bases();
    ASSERT_TRUE(server_.start("open", {"-cpu", "2"}, bases_)) << server_.log();
  }
  static void TearDownTestSuite() { server_.stop(); }
  void TearDown() override { server_.expect_clean_log(); }
  static std::string log() { return server_.log(); }
  static bool server_alive() { return server_.alive(); }

  static std::string bases_;
  static ServerProcess server_;
};
std::string JobServer::bases_;
ServerProcess JobServer::server_;

TEST_F(JobServer, GoodJobGetsItsSamLines) {
  const std::vector<Read> reads = cut_reads(bases_, 12);
  const std::string reply = exchange(framed_job("", "CPU:3\nDATA\n" + fasta_data(reads)));
  std::istringstream lines(reply);
  std::string line;
  std::size_t k = 0;
  for (; std::getline(lines, line); ++k) {
    ASSERT_LT(k, reads.size()) << reply;
    std::istringstream fields(line);
    std::string name, flag, rname, pos;
    fields >> name >> flag >> rname >> pos;
    EXPECT_EQ(name, reads[k].name);  // thread order keeps the input order
    EXPECT_EQ(flag, "0");
    EXPECT_EQ(rname, "chr1");
    EXPECT_EQ(pos, std::to_string(reads[k].position));
  }
  EXPECT_EQ(k, reads.size()) << reply;
  // No header line goes to the client.
  EXPECT_EQ(reply.find('@'), std::string::npos);
}

TEST_F(JobServer, RefusedJobsGetSilenceAndTheServerGoesOn) {
  const std::string reads = fasta_data(cut_reads(bases_, 3));
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  };
  const Case cases[] = {
      {"wrong password", framed_job("x", "CPU:1\nDATA\n" + reads), "job refused: wrong password"},
      {"thread count 0", framed_job("", "CPU:0\nDATA\n" + reads), "job refused: thread count 0"},
      {"thread count 65", framed_job("", "CPU:65\nDATA\n" + reads), "job refused: thread count 65"},
      {"gap band 500", framed_job("", "dna_user_gap:500\nDATA\n" + reads),
       "job refused: gap band 500"},
      {"query size 0", framed_job("", "MAX_QUERY_SIZE:0\nDATA\n" + reads),
       "job refused: query size 0"},
      {"hit limit 0", framed_job("", "MAX_BEST_HITS:0\nDATA\n" + reads),
       "job refused: best hit limit 0"},
      {"block size 0", framed_job("", "QUERY_STEP:0\nDATA\n" + reads), "job refused: block size 0"},
      {"NUL byte", framed_job("", std::string("CPU:1\nDATA\n>r\nAC\0GT\n", 21)),
       "job refused: the job holds a NUL byte"},
      {"announced length too large", "BUFFER: 999999999999\nPASSWORD:\nDATA\n",
       "job refused: announced length out of range"},
      {"no header", std::string(1200, 'A'), "job refused: no BUFFER: and PASSWORD: header"},
      {"read longer than the query size", framed_job("", "MAX_QUERY_SIZE:40\nDATA\n" + reads),
       "job ended: Fatal error: reads much longer"},
  };
  const std::string good = framed_job("", "DATA\n" + reads);
  const std::string expected = exchange(good);
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.bytes), "") << c.what;
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << "\n" << log();
    EXPECT_EQ(exchange(good), expected) << "after " << c.what;
  }
  EXPECT_TRUE(server_alive());
}

TEST_F(JobServer, SameJobSameReplyWhateverRanBefore) {
  const std::string reads = fasta_data(cut_reads(bases_, 8));
  const std::string job = framed_job("", "DATA\n" + reads);
  const std::string first = exchange(job);
  ASSERT_FALSE(first.empty());
  // A job with other settings in between: one thread, no minus strand,
  // text blocks instead of SAM, gapped.
  const std::string other = exchange(
      framed_job("", "CPU:1\nA_MODE_2:0\nGFF:0\ndna_user_gap:3\nMAX_BEST_HITS:1\nDATA\n" + reads));
  EXPECT_NE(other, first);
  EXPECT_EQ(exchange(job), first);
}

TEST_F(JobServer, ClientThatLeavesEndsOnlyItsJob) {
  std::vector<Read> reads;
  for (int k = 0; k < 400; ++k)
    reads.push_back(cut_reads(bases_, 30)[static_cast<std::size_t>(k % 30)]);
  // Many small blocks: the reply goes out in many sends, and those after
  // the peer's reset fail.
  const std::string bytes = framed_job("", "QUERY_STEP:20\nDATA\n" + fasta_data(reads));
  const int fd = connect_loopback();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);  // gone before the reply
  const std::string good = exchange(framed_job("", "DATA\n" + fasta_data(cut_reads(bases_, 2))));
  EXPECT_EQ(std::count(good.begin(), good.end(), '\n'), 2);
  EXPECT_NE(log().find("job ended: the client went away"), std::string::npos) << log();
  EXPECT_TRUE(server_alive());
}

// A bounded load: 200 jobs in a row from one client, of two kinds that
// alternate, every reply equal to its kind's first and with every read at
// its place.
TEST_F(JobServer, TwoHundredJobsAllAnsweredCorrectly) {
  const std::vector<Read> reads = cut_reads(bases_, 20);
  const std::string kinds[2] = {
      framed_job("", "CPU:4\nDATA\n" + fasta_data(reads)),
      framed_job("", "CPU:1\ndna_user_gap:2\nQUERY_STEP:7\nDATA\n" + fasta_data(reads))};
  std::string expected[2];
  for (int k = 0; k < 2; ++k) {
    expected[k] = exchange(kinds[k]);
    std::istringstream lines(expected[k]);
    std::string line;
    std::size_t n = 0;
    for (; std::getline(lines, line); ++n) {
      ASSERT_LT(n, reads.size());
      EXPECT_EQ(
          line.rfind(reads[n].name + "\t0\tchr1\t" + std::to_string(reads[n].position) + "\t", 0),
          0u)
          << line;
    }
    EXPECT_EQ(n, reads.size());
  }
  int wrong = 0;
  for (int job = 0; job < 200; ++job) wrong += exchange(kinds[job % 2]) != expected[job % 2];
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(server_alive());
}

TEST_F(JobServer, ReadFormatsOfJobs) {
  const std::vector<Read> reads = cut_reads(bases_, 3);
  std::string fastq, solexa;
  for (const Read& r : reads) {
    fastq +=
        "@" + r.name + "\n" + r.sequence + "\n+\n" + std::string(r.sequence.size(), 'I') + "\n";
    solexa += r.name + ":1:2:3:4:" + r.sequence + ":";
    for (std::size_t k = 0; k < r.sequence.size(); ++k) solexa += k == 0 ? "30" : " 30";
    solexa += "\n";
  }
  struct Case {
    const char* what;
    std::string body;
    const char* first_name;
  };
  const Case cases[] = {
      {"FASTQ", "FASTQ:1\nDATA\n" + fastq, "r1"},
      {"Solexa", "SOLEXA:1\nDATA\n" + solexa, "r1:1:2:3:4"},
  };
  for (const Case& c : cases) {
    const std::string reply = exchange(framed_job("", c.body));
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 3) << c.what << "\n" << reply;
    EXPECT_EQ(reply.rfind(std::string(c.first_name) + "\t0\tchr1\t" +
                              std::to_string(reads[0].position) + "\t",
                          0),
              0u)
        << c.what << "\n"
        << reply;
  }
}

// A cleaning job: the reference stands for the adaptors. Each read is an
// insert of other bases followed by 30 reference bases; the job keys name
// only the cleaning mode, and the reply holds each read cut before its
// adaptor (the 5' piece, which may lose an insert base or two that happen
// to equal the reference bases before the adaptor), with its qualities: the
// records that the same cleaning on the command line writes.
TEST_F(JobServer, CleaningJobGetsItsReadsCutAtTheAdaptor) {
  std::string fastq;
  std::vector<std::string> inserts;
  uint32_t x = 777;
  for (int k = 0; k < 6; ++k) {
    std::string insert;
    for (int i = 0; i < 40; ++i) {
      x = x * 1664525u + 1013904223u;
      insert.push_back("ACGT"[(x >> 24) & 3]);
    }
    // Appended: "c" + std::string draws a false -Wrestrict from GCC 12 at -O3.
    const std::string name = std::string("c").append(std::to_string(k + 1));
    const std::string adaptor = bases_.substr(static_cast<std::size_t>(3001 + 997 * k), 30);
    const std::string quality = std::string(40, 'I') + std::string(30, '5');
    fastq += "@" + name + "\n" + insert + adaptor + "\n+\n" + quality + "\n";
    inserts.push_back(insert);
  }
  const std::string reply = exchange(framed_job(
      "", "CPU:2\nFILTER:1\nFILTER_OPTION:0\nFILTER_LENGTH:20\nFASTQ:1\nDATA\n" + fastq));
  std::istringstream lines(reply);
  std::string name, piece, plus, quality;
  std::size_t k = 0;
  for (; std::getline(lines, name) && std::getline(lines, piece) && std::getline(lines, plus) &&
         std::getline(lines, quality);
       ++k) {
    ASSERT_LT(k, inserts.size()) << reply;
    EXPECT_EQ(name, "@c" + std::to_string(k + 1)) << reply;
    EXPECT_GE(piece.size(), 37u) << reply;  // at most a few chance matches beside the adaptor
    EXPECT_EQ(inserts[k].rfind(piece, 0), 0u)
        << reply;  // a prefix of the insert: the adaptor is cut off
    EXPECT_EQ(plus, "+");
    EXPECT_EQ(quality, std::string(piece.size(), 'I')) << reply;
  }
  EXPECT_EQ(k, inserts.size()) << reply;

  const std::string dir = ::testing::TempDir() + "vorn_cleaning_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(dir + "/ref.fa") << ">chr1\n" << bases_ << "\n";
  std::ofstream(dir + "/reads.fq") << fastq;
  const std::string command =
      "cd '" + dir + "' && " + std::string(TOOLKIT_BIN_DIR) +
      "/vorn -p 1111110111 -d ref.fa -fastq reads.fq -cleaned_end 20 -cpu 2 -o out.fq 2>log.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/log.txt");
  EXPECT_EQ(reply, read_file(dir + "/out.fq"));
  std::system(("rm -rf '" + dir + "'").c_str());
  EXPECT_TRUE(server_alive());
}

// The server with a password and an -o file: every interface, jobs with
// that exact password only; results go to the client and to the file.
class PasswordJobServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bases_ = reference_bases();
    ASSERT_TRUE(server_.start("password", {"-password", "s3cret", "-o", "out.sam"}, bases_))
        << server_.log();
  }
  static void TearDownTestSuite() { server_.stop(); }
  void TearDown() override { server_.expect_clean_log(); }
  static std::string bases_;
  static ServerProcess server_;
};
std::string PasswordJobServer::bases_;
ServerProcess PasswordJobServer::server_;

TEST_F(PasswordJobServer, OnlyTheExactPasswordIsServed) {
  const std::string body = "DATA\n" + fasta_data(cut_reads(bases_, 4));
  for (const char* wrong : {"", "s3cre", "s3cret ", " s3cret", "s3cret\r", "S3CRET"})
    EXPECT_EQ(exchange(framed_job(wrong, body)), "") << "password '" << wrong << "'";
  const std::string reply = exchange(framed_job("s3cret", body));
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 4) << reply;
  // The -o file keeps the result as well.
  EXPECT_NE(server_.file("out.sam").find(reply), std::string::npos);
  // The password shows nowhere in the server's log.
  EXPECT_EQ(server_.log().find("s3cret"), std::string::npos) << server_.log();
  EXPECT_TRUE(server_.alive());
}

// Colour reads as a colour-space job carries them: the primer base T, then
// the colour of each pair of neighbouring bases.
std::string csfasta_data(const std::vector<Read>& reads) {
  auto colour = [](char a, char b) {
    const std::string order = "ACGT";
    return static_cast<char>('0' +
                             (static_cast<int>(order.find(a)) ^ static_cast<int>(order.find(b))));
  };
  std::string text;
  for (const Read& r : reads) {
    std::string colours = "T";
    colours += colour('T', r.sequence[0]);
    for (std::size_t i = 0; i + 1 < r.sequence.size(); ++i)
      colours += colour(r.sequence[i], r.sequence[i + 1]);
    text += ">" + r.name + "\n" + colours + "\n";
  }
  return text;
}

// A server that loads a database file serves the reference and index that
// the file holds as they are: a base-space and a colour-space job get the
// same lines from it as from a server that indexed the FASTA reference.
TEST(DatabaseJobServer, ServesWhatTheDatabaseHolds) {
  const std::string bases = reference_bases();
  const std::vector<Read> reads = cut_reads(bases, 6);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string job;
  };
  const Case cases[] = {
      {"base space", {}, framed_job("", "DATA\n" + fasta_data(reads))},
      {"colour space", {"-solidCS"}, framed_job("", "SOLID:1\nCS:1\nDATA\n" + csfasta_data(reads))},
  };
  for (const Case& c : cases) {
    std::string replies[2];
    for (int database = 0; database < 2; ++database) {
      ServerProcess server;
      ASSERT_TRUE(
          server.start(database == 1 ? "database" : "fasta", c.arguments, bases, database == 1))
          << c.what << "\n"
          << server.log();
      replies[database] = exchange(c.job);
      const std::string log = server.log();
      if (database == 1) {
        EXPECT_NE(log.find("Indexing DataBase ...\n"), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find("Ref. sequences analysis"), std::string::npos) << c.what << "\n" << log;
      }
      server.expect_clean_log();
      server.stop();
    }
    std::istringstream lines(replies[0]);
    std::string line;
    std::size_t k = 0;
    for (; std::getline(lines, line); ++k) {
      ASSERT_LT(k, reads.size()) << c.what << "\n" << replies[0];
      EXPECT_EQ(
          line.rfind(reads[k].name + "\t0\tchr1\t" + std::to_string(reads[k].position) + "\t", 0),
          0u)
          << c.what << "\n"
          << line;
    }
    EXPECT_EQ(k, reads.size()) << c.what << "\n" << replies[0];
    EXPECT_EQ(replies[1], replies[0]) << c.what;
  }
}

// A reference with a weaker copy of a stretch (one base changed) before the
// stretch itself: a read of the stretch has its weaker line first. The reply
// marks that line with FLAG 0x100, as the same mapping on the command line
// does.
TEST(RepeatJobServer, BestLineOfAReadIsItsPrimaryLine) {
  const std::string random = reference_bases();
  const std::string unit = random.substr(15000, 60);
  std::string weaker = unit;
  weaker[30] = weaker[30] == 'A' ? 'C' : 'A';
  const std::string bases = random.substr(0, 2000) + weaker + random.substr(2000);
  ServerProcess server;
  ASSERT_TRUE(server.start("repeat", {}, bases)) << server.log();
  std::string complement(unit.rbegin(), unit.rend());
  for (char& c : complement) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  const std::string reads = ">fw\n" + unit + "\n>rv\n" + complement + "\n";
  const std::string reply = exchange(framed_job("", "DATA\n" + reads));
  std::vector<std::string> starts;
  std::istringstream lines(reply);
  for (std::string line; std::getline(lines, line);)
    starts.push_back(line.substr(0, line.find("\t60M")));
  EXPECT_EQ(starts,
            (std::vector<std::string>{"fw\t256\tchr1\t2001\t59", "fw\t0\tchr1\t15061\t60",
                                      "rv\t272\tchr1\t2001\t59", "rv\t16\tchr1\t15061\t60"}))
      << reply;
  server.expect_clean_log();
  server.stop();

  const std::string dir = ::testing::TempDir() + "vorn_repeat_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(dir + "/ref.fa") << ">chr1\n" << bases << "\n";
  std::ofstream(dir + "/reads.fa") << reads;
  const std::string command =
      "cd '" + dir + "' && " + std::string(TOOLKIT_BIN_DIR) +
      "/vorn -p 1111110111 -d ref.fa -fasta reads.fa -sam -o out.sam 2>log.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/log.txt");
  const std::string sam = read_file(dir + "/out.sam");
  EXPECT_EQ(sam.substr(sam.find("\nfw\t") + 1), reply);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

namespace {

// The lines of a reply to a job of `reads`, each read at its place.
void expect_reply_of(const std::string& reply, const std::vector<Read>& reads) {
  std::istringstream lines(reply);
  std::string line;
  std::size_t k = 0;
  for (; std::getline(lines, line); ++k) {
    ASSERT_LT(k, reads.size()) << reply;
    EXPECT_EQ(
        line.rfind(reads[k].name + "\t0\tchr1\t" + std::to_string(reads[k].position) + "\t", 0), 0u)
        << line;
  }
  EXPECT_EQ(k, reads.size()) << reply;
}

// A client that sends a large job and never reads the reply is dropped once
// its reply deadline passes; the job sent meanwhile by another client is
// answered. The deadline is shortened through the server's environment.
TEST(JobServerSlowClient, ClientThatNeverReadsIsDroppedAndTheNextJobAnswered) {
  const std::string bases = reference_bases();
  ServerProcess server;
  ASSERT_TRUE(
      server.start("slow_client", {"-cpu", "2"}, bases, false, {"VORN_SERVER_SEND_SECONDS=2"}))
      << server.log();
  // About 8 MB of SAM lines: more than the socket buffers of both ends hold.
  std::string large;
  for (int k = 0; k < 40000; ++k) {
    const std::size_t start = static_cast<std::size_t>(k) * 997 % (bases.size() - 100);
    large += ">s" + std::to_string(k) + "\n" + bases.substr(start, 100) + "\n";
  }
  const std::string stalled_job = framed_job("", "DATA\n" + large);
  const int stalled = connect_loopback(4096);
  ASSERT_GE(stalled, 0);
  std::size_t sent = 0;
  while (sent < stalled_job.size()) {
    const ssize_t n =
        ::send(stalled, stalled_job.data() + sent, stalled_job.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  // The stalled client keeps its connection open and reads nothing.
  const std::vector<Read> reads = cut_reads(bases, 5);
  expect_reply_of(exchange(framed_job("", "DATA\n" + fasta_data(reads)), 120), reads);
  EXPECT_NE(server.log().find("job ended: the client did not take the reply in time"),
            std::string::npos)
      << server.log();
  EXPECT_TRUE(server.alive());
  ::close(stalled);
  server.expect_clean_log();
  server.stop();
}

// A server whose -o file is a pipe whose reader leaves after 100 bytes: the
// job whose result can no longer be written there ends the server with
// status 1 and a message, instead of a silent end by SIGPIPE or serving on
// without its -o copy.
TEST(JobServerBrokenOutput, ResultsPipeWhoseReaderLeavesEndsTheServer) {
  const std::string bases = reference_bases();
  const std::string tag = "broken_output";
  const std::string dir = ServerProcess::directory(tag);
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cd '" + dir +
                         "' && rm -f pipe && mkfifo pipe && "
                         "(timeout 120 head -c 100 pipe >/dev/null 2>&1 </dev/null &)")
                            .c_str()),
            0);
  ServerProcess server;
  ASSERT_TRUE(server.start(tag, {"-o", "pipe"}, bases)) << server.log();
  const std::string job = framed_job("", "DATA\n" + fasta_data(cut_reads(bases, 4)));
  int status = -1;
  for (int k = 0; k < 10 && status == -1; ++k) {
    exchange(job, 30);
    status = server.wait_end(2);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string log = server.log();
  EXPECT_TRUE(log.ends_with("error: the results could not be written completely !\n")) << log;
  server.expect_clean_log();
  server.stop();
}

// The CPU time the process has used so far, in seconds (user and system).
double cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name: state is the first, utime the 12th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int k = 1; k <= 13 && fields >> field; ++k)
    if (k >= 12) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time the server uses in two seconds of wall time in which it can
// accept no connection: a server that waits between its tries uses next to
// none, one that tries again at once uses all it can get.
double cpu_seconds_while_failing(pid_t pid) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return cpu_seconds(pid) - before;
}

constexpr double kIdleCpuSeconds = 0.3;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The lowest descriptor number that the process has free.
rlim_t lowest_free_descriptor(pid_t pid) {
  std::set<rlim_t> taken;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    taken.insert(std::stoul(entry.path().filename().string()));
  rlim_t free = 0;
  while (taken.count(free) != 0) ++free;
  return free;
}

const std::string kAcceptWarning = "warning: can't accept a connection (";

// A server that has used up its descriptors (its limit lowered below the
// next free one) cannot accept: it logs that once, waits between its tries
// instead of spinning, and answers the waiting client once its limit is
// raised again.
TEST(JobServerAcceptFailures, OutOfDescriptorsWaitsAndAnswersOnceOneIsFree) {
  const std::string bases = reference_bases();
  ServerProcess server;
  ASSERT_TRUE(server.start("descriptors", {}, bases)) << server.log();
  const pid_t pid = server.pid();
  rlimit own{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &own), 0);
  rlimit none = own;
  none.rlim_cur = lowest_free_descriptor(pid);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
  // An accept already waiting holds the descriptor it took before the limit
  // came down: a connection that closes at once uses it up.
  const int first = connect_loopback();
  ASSERT_GE(first, 0);
  ::close(first);
  ASSERT_TRUE(wait_for([&] { return server.log().find(kAcceptWarning) != std::string::npos; }, 30))
      << server.log();
  const std::vector<Read> reads = cut_reads(bases, 5);
  std::string reply;
  std::thread client([&] { reply = exchange(framed_job("", "DATA\n" + fasta_data(reads)), 60); });
  const double spent = cpu_seconds_while_failing(pid);
  const int restored = prlimit(pid, RLIMIT_NOFILE, &own, nullptr);
  client.join();
  ASSERT_EQ(restored, 0);
  EXPECT_LT(spent, kIdleCpuSeconds);
  expect_reply_of(reply, reads);
  const std::string log = server.log();
  EXPECT_EQ(
      occurrences(log, kAcceptWarning + "Too many open files), the server waits and tries again\n"),
      1u)
      << log;
  EXPECT_TRUE(server.alive());
  server.expect_clean_log();
  server.stop();
}

#if defined(__x86_64__) || defined(__aarch64__)
// In the calling process, from now on: every accept and accept4 gets
// `action` from a system-call filter, every other call goes through. The
// result is that of the seccomp call (with SECCOMP_FILTER_FLAG_NEW_LISTENER,
// the descriptor on which the filter's notices arrive); -1 on failure.
int filter_accepts(uint32_t action, unsigned flags) {
#if defined(__x86_64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#else
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, action),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}
#endif

// In the server's process: every accept fails with `error` from now on.
bool fail_every_accept(int error) {
#if defined(__x86_64__) || defined(__aarch64__)
  return filter_accepts(SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA), 0) ==
         0;
#else
  (void)error;
  return false;  // no filter for this architecture: the server does not start
#endif
}

// Shortages that last (socket buffers, memory) are logged once and the
// server waits between its tries; a listening socket that cannot work ends
// the server with a message and status 1. The failures are given to the
// server's accept calls by a system-call filter.
TEST(JobServerAcceptFailures, LastingFailuresWaitAndBrokenListenerEnds) {
  const std::string bases = reference_bases();
  struct Case {
    int error;
    const char* text;
    bool ends;
  };
  const Case cases[] = {
      {ENOBUFS, "No buffer space available", false},
      {ENOMEM, "Cannot allocate memory", false},
      {EINVAL, "Invalid argument", true},
      {ENOTSOCK, "Socket operation on non-socket", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServerProcess server;
    server.prepare_child = [&] { return fail_every_accept(c.error); };
    ASSERT_TRUE(server.start("accept_" + std::to_string(c.error), {}, bases)) << server.log();
    if (c.ends) {
      const int status = server.wait_end(30);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_TRUE(server.log().ends_with("socket--accept: " + std::string(c.text) + "\n"))
          << server.log();
    } else {
      ASSERT_TRUE(
          wait_for([&] { return server.log().find(kAcceptWarning) != std::string::npos; }, 30))
          << server.log();
      EXPECT_LT(cpu_seconds_while_failing(server.pid()), kIdleCpuSeconds);
      EXPECT_EQ(occurrences(server.log(),
                            kAcceptWarning + c.text + "), the server waits and tries again\n"),
                1u)
          << server.log();
      EXPECT_TRUE(server.alive());
    }
    server.expect_clean_log();
    server.stop();
  }
}

// A message of one byte with room for one descriptor, as the filter's
// descriptor crosses from the server's process to the test.
struct DescriptorMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  DescriptorMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Every accept of a server goes through the test: the test makes it fail
// with an error number or lets it run, and counts the accepts it failed. The
// server's process hands its accepts to the test through a system-call
// filter whose descriptor it sends over a socket pair before vorn starts.
class AcceptGate {
 public:
  AcceptGate() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel_) != 0)
      channel_[0] = channel_[1] = -1;
  }
  ~AcceptGate() {
    stop();
    for (const int fd : {channel_[0], channel_[1], filter_})
      if (fd >= 0) ::close(fd);
  }
  AcceptGate(const AcceptGate&) = delete;
  AcceptGate& operator=(const AcceptGate&) = delete;

  // In the server's process before vorn starts: its accepts wait for the
  // test's answer from now on.
  bool install() const {
#if defined(__x86_64__) || defined(__aarch64__)
    if (channel_[1] < 0) return false;
    const int fd = filter_accepts(SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
    if (fd < 0) return false;
    DescriptorMessage sent_fd;
    cmsghdr* header = CMSG_FIRSTHDR(&sent_fd.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    const bool sent = ::sendmsg(channel_[1], &sent_fd.message, 0) == 1;
    ::close(fd);
    return sent;
#else
    // No filter for this architecture: the server does not start.
    return false;
#endif
  }

  // In the test once the server has started: takes the filter's descriptor
  // and answers the server's accepts, failing the first `count` of them
  // (all of them when `count` is negative) with `error`.
  bool open(int error, int count) {
    ::close(channel_[1]);
    channel_[1] = -1;
    DescriptorMessage received;
    if (::recvmsg(channel_[0], &received.message, MSG_CMSG_CLOEXEC) != 1) return false;
    const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return false;
    std::memcpy(&filter_, CMSG_DATA(header), sizeof filter_);
    error_ = error;
    left_ = count;
    answering_ = std::thread([this] { answer(); });
    return true;
  }
  // The server's accepts run as they would without the gate from now on.
  void let_through() { left_ = 0; }
  // The accepts failed so far.
  int failed() const { return failed_; }
  void stop() {
    done_ = true;
    if (answering_.joinable()) answering_.join();
  }

 private:
  void answer() {
    while (!done_) {
      pollfd waiting{filter_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      if ((waiting.revents & POLLIN) == 0) return;  // the server has ended
      seccomp_notif call{};
      if (::ioctl(filter_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      seccomp_notif_resp reply{};
      reply.id = call.id;
      if (left_ != 0) {
        reply.error = -error_;
        if (left_ > 0) --left_;
        ++failed_;
      } else {
        reply.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      ::ioctl(filter_, SECCOMP_IOCTL_NOTIF_SEND, &reply);
    }
  }

  int channel_[2] = {-1, -1};
  int filter_ = -1;
  int error_ = 0;
  std::atomic<int> left_{0};
  std::atomic<int> failed_{0};
  std::atomic<bool> done_{false};
  std::thread answering_;
};

// An accept that fails for one connection (aborted, refused by a firewall
// rule) or is interrupted by a signal is tried again at once, and nothing is
// logged. The same failure on every accept (a security policy that denies
// them) is logged once and the server waits between its tries instead of
// spinning: few tries and little CPU time in two seconds. Either way the
// server answers the waiting client once accept works again.
TEST(JobServerAcceptFailures, FailuresOfOneConnectionAreTriedAgainAtOnceAndWaitWhenTheyLast) {
  const std::string bases = reference_bases();
  struct Case {
    int error;
    const char* text;
    bool lasting;  // every accept fails until the test lets them through; else only the first
  };
  const Case cases[] = {
      {EPERM, "Operation not permitted", false},
      {ECONNABORTED, "Software caused connection abort", false},
      {EINTR, "Interrupted system call", false},
      {EPERM, "Operation not permitted", true},
      {ECONNABORTED, "Software caused connection abort", true},
      {EPROTO, "Protocol error", true},
      {ENETUNREACH, "Network is unreachable", true},
      {EAGAIN, "Resource temporarily unavailable", true},
  };
  // A server that tries again at once makes thousands of tries in two
  // seconds; one that waits, some ten.
  constexpr int kFewTries = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.lasting ? ", on every accept" : ", once"));
    ServerProcess server;
    AcceptGate gate;
    server.prepare_child = [&] { return gate.install(); };
    ASSERT_TRUE(server.start("gate_" + std::to_string(c.error), {}, bases)) << server.log();
    ASSERT_TRUE(gate.open(c.error, c.lasting ? -1 : 1));
    const std::string warning = kAcceptWarning + c.text + "), the server waits and tries again\n";
    ASSERT_TRUE(wait_for([&] { return gate.failed() >= 1; }, 30)) << server.log();
    if (c.lasting) {
      const int tries = gate.failed();
      EXPECT_LT(cpu_seconds_while_failing(server.pid()), kIdleCpuSeconds);
      EXPECT_LT(gate.failed() - tries, kFewTries);
    }
    const std::vector<Read> reads = cut_reads(bases, 5);
    std::string reply;
    std::thread client([&] { reply = exchange(framed_job("", "DATA\n" + fasta_data(reads)), 60); });
    gate.let_through();
    client.join();
    expect_reply_of(reply, reads);
    EXPECT_EQ(occurrences(server.log(), kAcceptWarning), c.lasting ? 1u : 0u) << server.log();
    EXPECT_EQ(occurrences(server.log(), warning), c.lasting ? 1u : 0u) << server.log();
    EXPECT_TRUE(server.alive());
    server.expect_clean_log();
    server.stop();
    gate.stop();
  }
}

// A server started without -o whose -log cannot be written (a pipe whose
// reader leaves after 100 bytes, a full device) ends after the job in which
// its log failed, as a failed -o does: status 1 and the message on the
// standard error stream.
TEST(JobServerBrokenLog, LogThatCannotBeWrittenEndsTheServer) {
  const std::string bases = reference_bases();
  struct Case {
    const char* tag;
    const char* make;  // shell words that put the log in place
  };
  const Case cases[] = {
      {"log_pipe", "mkfifo log && (timeout 120 head -c 100 log >/dev/null 2>&1 </dev/null &)"},
      {"log_full", "mknod log c 1 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string dir = ServerProcess::directory(c.tag);
    ASSERT_EQ(std::system(
                  ("mkdir -p '" + dir + "' && cd '" + dir + "' && rm -f log && " + c.make).c_str()),
              0);
    ServerProcess server;
    ASSERT_TRUE(server.start(c.tag, {"-log", "log"}, bases)) << server.log();
    const std::vector<Read> reads = cut_reads(bases, 4);
    const std::string job = framed_job("", "DATA\n" + fasta_data(reads));
    int status = -1;
    std::string reply;
    for (int k = 0; k < 10 && status == -1; ++k) {
      reply = exchange(job, 30);
      status = server.wait_end(2);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The job in whose time the log failed was answered.
    expect_reply_of(reply, reads);
    const std::string log = server.log();
    EXPECT_EQ(log, "error: can't write file log\n");
    server.stop();
  }
}

// A server needs a reference to index: without -d it ends at once, status 1.
TEST(JobServerStart, WithoutReferenceIsRefused) {
  const std::string command = std::string(TOOLKIT_BIN_DIR) + "/vorn -server 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("error: -server needs a reference to index (-d) !\n"), std::string::npos)
      << out;
}

}  // namespace

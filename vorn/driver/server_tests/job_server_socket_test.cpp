// The built vorn program as a job server on 127.0.0.1:9999, driven over a
// real socket. Tests of this program hold the CTest resource lock of the
// port, so they never run beside another user of it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

int connect_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

// Sends the bytes and reads the reply until the server closes.
std::string exchange(const std::string& bytes) {
  const int fd = connect_loopback();
  if (fd < 0) return "<no connection>";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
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
    reads.push_back({"r" + std::to_string(k + 1), bases.substr(static_cast<std::size_t>(start), 50), start + 1});
  }
  return reads;
}

std::string fasta_data(const std::vector<Read>& reads) {
  std::string text;
  for (const Read& r : reads) text += ">" + r.name + "\n" + r.sequence + "\n";
  return text;
}

class JobServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ::testing::TempDir() + "vorn_server_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "'").c_str()), 0);
    bases_ = reference_bases();
    std::ofstream(dir_ + "/ref.fa") << ">chr1\n" << bases_ << "\n";
    ASSERT_TRUE(wait_for(port_free, 60)) << "port 9999 stays busy";
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const std::string program = std::string(TOOLKIT_BIN_DIR) + "/vorn";
      std::freopen("server.log", "w", stderr);
      std::freopen("server.out", "w", stdout);
      execl(program.c_str(), program.c_str(), "-p", "1111110111", "-d", "ref.fa", "-server", "-sam", "-cpu", "2",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(wait_for([] { return read_file(dir_ + "/server.log").find("waiting remote connection") != std::string::npos; }, 60))
        << read_file(dir_ + "/server.log");
  }
  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static std::string log() { return read_file(dir_ + "/server.log"); }
  static bool server_alive() { return server_ > 0 && waitpid(server_, nullptr, WNOHANG) == 0; }

  static std::string dir_;
  static std::string bases_;
  static pid_t server_;
};
std::string JobServer::dir_;
std::string JobServer::bases_;
pid_t JobServer::server_ = -1;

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
      {"gap band 500", framed_job("", "dna_user_gap:500\nDATA\n" + reads), "job refused: gap band 500"},
      {"query size 0", framed_job("", "MAX_QUERY_SIZE:0\nDATA\n" + reads), "job refused: query size 0"},
      {"hit limit 0", framed_job("", "MAX_BEST_HITS:0\nDATA\n" + reads), "job refused: best hit limit 0"},
      {"block size 0", framed_job("", "QUERY_STEP:0\nDATA\n" + reads), "job refused: block size 0"},
      {"NUL byte", framed_job("", std::string("CPU:1\nDATA\n>r\nAC\0GT\n", 21)), "job refused: the job holds a NUL byte"},
      {"announced length too large", "BUFFER: 999999999999\nPASSWORD:\nDATA\n", "job refused: announced length out of range"},
      {"no header", std::string(1200, 'A'), "job refused: no BUFFER: and PASSWORD: header"},
      {"read longer than the query size", framed_job("", "MAX_QUERY_SIZE:40\nDATA\n" + reads), "job ended: Fatal error: reads much longer"},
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
  const std::string other = exchange(framed_job("", "CPU:1\nA_MODE_2:0\nGFF:0\ndna_user_gap:3\nMAX_BEST_HITS:1\nDATA\n" + reads));
  EXPECT_NE(other, first);
  EXPECT_EQ(exchange(job), first);
}

TEST_F(JobServer, ClientThatLeavesEndsOnlyItsJob) {
  std::vector<Read> reads;
  for (int k = 0; k < 400; ++k) reads.push_back(cut_reads(bases_, 30)[static_cast<std::size_t>(k % 30)]);
  const std::string bytes = framed_job("", "DATA\n" + fasta_data(reads));
  const int fd = connect_loopback();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::close(fd);  // gone before the reply
  const std::string good = exchange(framed_job("", "DATA\n" + fasta_data(cut_reads(bases_, 2))));
  EXPECT_EQ(std::count(good.begin(), good.end(), '\n'), 2);
  EXPECT_TRUE(server_alive());
}

}  // namespace

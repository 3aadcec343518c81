/*
 * Makes and checks the seeded test bytes and times the baselines: a cp child, and a file pushed
 * over a loopback socket between two children. BareTcpRun is the parent's side; its children enter
 * through RunBareRole and run TcpSink or TcpSource, taking commands as lines on stdin and replying
 * on stdout. The sink listens before it reports ready, gives its port and is told to receive, and
 * then the source is told to send. The source closing its socket ends the sink's loop. The parent
 * compares both byte counts and takes the sink's time.
 */
#include "qfmbench_bare.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "peer_process.h"

extern char** environ;

namespace qfmbench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBlock = 1 << 20;
// The bare run's reads, sends, receives and writes unless told: the size a plain copy loop
// would use.
constexpr std::size_t kBareBlock = 1 << 16;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each step (adding a constant, xor with a right shift, multiplying by an odd number) can be
// undone modulo 2^64, so different inputs give different outputs. Under one key, no two word
// indexes therefore yield the same eight bytes.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A write may take fewer bytes than asked, above all on a socket, so the loop goes on from where
// the last one stopped. A result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// std::endl flushes as well as ending the line; the parent waits for this line, which could
// otherwise stay in the stream's buffer.
void Answer(const std::string& text) { std::cout << text << std::endl; }

// Everything `from` gives until its end, written to `to` in pieces of `block` bytes (a file
// or a socket either way); `*bytes` counts what passed.
bool Pass(int from, int to, std::size_t block, std::uint64_t* bytes) {
  std::vector<unsigned char> buffer(block);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the file, or the peer having closed its socket, and counts as success; a
    // negative result is a read error.
    if (n <= 0) return n == 0;
    if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    *bytes += static_cast<std::uint64_t>(n);
  }
}

// The sink: listens before it says ready, takes one connection when told and writes what
// arrives to its file; answers with the bytes and the time from the connection to the
// file's close.
int TcpSink(const std::string& out, std::size_t block) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 at bind, so the kernel picks a free one; getsockname then writes the
  // chosen port back into `address`, where the "port" command reads it.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Answer(std::string("error ") + std::strerror(errno));
    return 1;
  }
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "port") {
      Answer("port " + std::to_string(ntohs(address.sin_port)));
    } else if (line == "receive") {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // Started after accept returns, so the wait for the source to connect is not part of the
      // time, while opening the target file is.
      const auto start = Clock::now();
      // O_EXCL makes the run fail if the target is already there, so the caller has to remove it
      // between runs.
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || file < 0) {
        Answer(std::string("error ") + std::strerror(errno));
        return 1;
      }
      std::uint64_t bytes = 0;
      bool ok = Pass(fd, file, block, &bytes);
      // close comes first in the expression so that it runs even after a failed Pass; an error it
      // reports fails the run too.
      ok = close(file) == 0 && ok;
      const double seconds = SecondsSince(start);
      close(fd);
      char text[96];
      std::snprintf(text, sizeof text, "%s %llu %.6f", ok ? "done" : "failed", static_cast<unsigned long long>(bytes),
                    seconds);
      Answer(text);
    } else if (line == "quit") {
      break;
    }
  }
  close(listener);
  return 0;
}

// The source: when told a port, connects and sends its file.
int TcpSource(const std::string& in, std::size_t block) {
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("send ", 0) == 0) {
      const int file = open(in.c_str(), O_RDONLY | O_CLOEXEC);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(line.c_str() + 5)));
      if (file < 0 || fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Answer(std::string("error ") + std::strerror(errno));
        return 1;
      }
      std::uint64_t bytes = 0;
      const bool ok = Pass(file, fd, block, &bytes);
      close(file);
      // This close gives the sink its end of stream; while the socket stayed open, the sink would
      // go on waiting in read.
      close(fd);
      Answer((ok ? "sent " : "failed ") + std::to_string(bytes));
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}

}  // namespace

// The number may have a fraction: "1.5K" gives 1536. An unknown suffix such as "MB", a zero or a
// negative number gives 0, which the caller takes as a bad argument.
std::uint64_t ParseSize(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || value <= 0) return 0;
  const std::string unit(end);
  double factor = 1;
  if (unit == "K" || unit == "k" || unit == "KiB") factor = 1024.0;
  else if (unit == "M" || unit == "m" || unit == "MiB") factor = 1024.0 * 1024;
  else if (unit == "G" || unit == "g" || unit == "GiB") factor = 1024.0 * 1024 * 1024;
  else if (!unit.empty()) return 0;
  return static_cast<std::uint64_t>(value * factor);
}

// Each word depends just on the seed and its index, so a slice comes out the same however the
// sequence is cut. For offset 13 and length 10, it starts in word 1 with skip 5, copies 3 bytes,
// then takes 7 bytes from word 2 with skip 0.
void FillSeeded(std::uint64_t seed, std::uint64_t offset, unsigned char* data, std::size_t length) {
  const std::uint64_t key = Mix(seed);
  std::uint64_t word = offset / 8;
  std::size_t skip = static_cast<std::size_t>(offset % 8);
  while (length > 0) {
    const std::uint64_t value = Mix(key ^ word++);
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);
    const std::size_t n = std::min<std::size_t>(8 - skip, length);
    std::memcpy(data, bytes + skip, n);
    data += n;
    length -= n;
    skip = 0;
  }
}

bool WriteSeededFile(const std::string& path, std::uint64_t seed, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<unsigned char> block(kFileBlock);
  bool ok = true;
  for (std::uint64_t at = 0; ok && at < size; at += kFileBlock) {
    // The last block is cut to what is left: 2.5 MiB is written as 1, 1 and 0.5 MiB. A size of 0
    // leaves an empty file.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, size - at));
    FillSeeded(seed, at, block.data(), n);
    ok = WriteAll(fd, block.data(), n);
  }
  ok = close(fd) == 0 && ok;
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

bool CheckSeededFile(const std::string& path, std::uint64_t seed, std::uint64_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> want(kFileBlock), got(kFileBlock);
  std::uint64_t at = 0;
  bool ok = true;
  while (ok) {
    const ssize_t n = read(fd, got.data(), got.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Tested before comparing, so a file that is too long fails even if its extra bytes continue
    // the sequence.
    if (at + static_cast<std::uint64_t>(n) > size) {
      ok = false;
      break;
    }
    FillSeeded(seed, at, want.data(), static_cast<std::size_t>(n));
    ok = std::memcmp(want.data(), got.data(), static_cast<std::size_t>(n)) == 0;
    at += static_cast<std::uint64_t>(n);
  }
  close(fd);
  // A file that ends early matches in every block read, and just this length test rejects it.
  return ok && at == size;
}

// The process must still be running: once it has exited, its status no longer has the VmHWM line
// and the result is 0.
long PeakRssKiB(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(status);
  return kib;
}

bool RunProgram(const std::vector<std::string>& argv, long* rssKiB, double* seconds) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer. The other pointers lead into
  // the strings of `argv`, which outlive the call.
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  // wait4 reaps this one child and gives its own usage, so earlier children do not affect the
  // peak. ru_maxrss is in KiB on Linux.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  *seconds = SecondsSince(start);
  *rssKiB = usage.ru_maxrss;
  // A program ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunFigure CpRun(const std::string& from, const std::string& to) {
  RunFigure figure;
  long rss = 0;
  figure.ok = RunProgram({"cp", from, to}, &rss, &figure.seconds);
  figure.guestRssKiB = figure.hostRssKiB = rss;
  return figure;
}

RunFigure BareTcpRun(const std::string& self, const std::string& from, const std::string& to, bool fromIsGuest,
                     std::size_t block) {
  RunFigure figure;
  pgr_test_line::PeerProcess sink, source;
  std::string error;
  const std::string blockText = std::to_string(block ? block : kBareBlock);
  if (!sink.Start(self, -1, {"--role", "tcp-sink", "--path", to, "--block", blockText}, &error) ||
      !source.Start(self, -1, {"--role", "tcp-source", "--path", from, "--block", blockText}, &error)) {
    std::fprintf(stderr, "bare TCP: %s\n", error.c_str());
    return figure;
  }
  const std::string port = sink.Command("port");
  if (port.rfind("port ", 0) != 0) return figure;
  // The reply to this command is not used here; the sink's "done" line is read further down, after
  // the source has answered.
  sink.Command("receive", 0);
  // The reply "port 40123" becomes the command "send 40123"; both prefixes are five characters
  // long, which is why each side cuts at 5.
  const std::string sent = source.Command("send " + port.substr(5), 600000);
  const std::string done = sink.ReadLine(600000);
  unsigned long long bytes = 0;
  double seconds = 0;
  // The run counts only if both ends finished and report the same number of bytes. This compares
  // counts, not contents; the caller checks the file itself with CheckSeededFile.
  if (sent.rfind("sent ", 0) == 0 && std::sscanf(done.c_str(), "done %llu %lf", &bytes, &seconds) == 2 &&
      std::to_string(bytes) == sent.substr(5)) {
    figure.ok = true;
    figure.seconds = seconds;
  } else {
    std::fprintf(stderr, "bare TCP: source \"%s\", sink \"%s\"\n", sent.c_str(), done.c_str());
  }
  // Read before "quit" is sent, while both children still wait for commands and their status can
  // be read.
  const long sourceRss = PeakRssKiB(source.Pid());
  const long sinkRss = PeakRssKiB(sink.Pid());
  figure.guestRssKiB = fromIsGuest ? sourceRss : sinkRss;
  figure.hostRssKiB = fromIsGuest ? sinkRss : sourceRss;
  source.Command("quit", 0);
  sink.Command("quit", 0);
  source.Finish();
  sink.Finish();
  return figure;
}

int RunBareRole(int argc, char** argv) {
  std::string role, path;
  std::size_t block = kBareBlock;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--role") == 0) role = argv[i + 1];
    // At least 1, because a read into an empty buffer returns 0, which Pass would take for the end
    // of the data.
    if (std::strcmp(argv[i], "--block") == 0) block = std::max<std::size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--path") == 0) path = argv[i + 1];
  }
  // A sink that is gone shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  if (role == "tcp-sink") return TcpSink(path, block);
  if (role == "tcp-source") return TcpSource(path, block);
  Answer("error unknown role " + role);
  return 2;
}

}  // namespace qfmbench

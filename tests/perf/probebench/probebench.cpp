// The network pane's reachability check of a large domain: 1,000 computers probed on TCP
// by the prober with 32 workers and a 300 ms time-out (the pane's defaults), beside a bare
// sequential non-blocking connect and poll over the same 1,000 loopback ports, in the same
// run. Prints both times per run and their ratio.
//
// Every port has a listener on 127.0.0.1; the probed names are "127.0.0.1:<port>", which
// the benchmark's resolver turns into that address and port, so both sides connect to the
// same ports and neither pays a name look-up.
//
//   pgr_probebench [--ports N] [--rounds N] [--workers N]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "products/winnt/guest/panes/host_probe_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

sockaddr_in Loopback(WORD port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool BenchResolver(const std::string& host, WORD, bool, std::vector<ProbeAddress>* out) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) return false;
  const sockaddr_in address = Loopback(static_cast<WORD>(std::atoi(host.c_str() + colon + 1)));
  ProbeAddress probe;
  std::memcpy(&probe.address, &address, sizeof address);
  probe.length = sizeof address;
  out->push_back(probe);
  return true;
}

struct Listeners {
  std::vector<int> fds;
  std::vector<WORD> ports;
  ~Listeners() {
    for (int fd : fds) close(fd);
  }
};

bool OpenListeners(int count, Listeners* listeners) {
  for (int i = 0; i < count; ++i) {
    // Non-blocking, so that draining stops at an empty queue.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) close(fd);
      return false;
    }
    listeners->fds.push_back(fd);
    listeners->ports.push_back(ntohs(address.sin_port));
  }
  return true;
}

// The queued connections of the last round go, so every round meets empty queues.
void Drain(const Listeners& listeners) {
  for (int fd : listeners.fds) {
    for (;;) {
      const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) break;
      close(peer);
    }
  }
}

// What a plain program would do: one non-blocking connect after the other.
int BareSequential(const std::vector<WORD>& ports, int timeoutMs) {
  int reachable = 0;
  for (WORD port : ports) {
    const sockaddr_in address = Loopback(port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      ok = poll(&wait, 1, timeoutMs) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
    reachable += ok ? 1 : 0;
  }
  return reachable;
}

struct BenchSink {
  std::mutex lock;
  std::condition_variable changed;
  int results = 0;
  int reachable = 0;
  bool done = false;
};

bool BenchPost(void* context, UINT message, WPARAM, LPARAM lParam) {
  auto* sink = static_cast<BenchSink*>(context);
  std::lock_guard<std::mutex> hold(sink->lock);
  if (message == WM_PROBE_RESULT) {
    auto* result = reinterpret_cast<ProbeResult*>(lParam);
    ++sink->results;
    sink->reachable += result->reachable ? 1 : 0;
    delete result;
  } else if (message == WM_PROBE_DONE) {
    sink->done = true;
    sink->changed.notify_all();
  }
  return true;
}

int Prober(const std::vector<WORD>& ports, int timeoutMs, unsigned workers) {
  BenchSink sink;
  CHostProbeManager prober(&BenchPost, &sink, 1, true, timeoutMs, workers);
  prober.Start();
  std::vector<std::pair<DWORD, std::u16string>> run;
  run.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string name = "127.0.0.1:" + std::to_string(ports[i]);
    run.emplace_back(static_cast<DWORD>(i), std::u16string(name.begin(), name.end()));
  }
  prober.EnqueueRun(run);
  std::unique_lock<std::mutex> hold(sink.lock);
  sink.changed.wait(hold, [&] { return sink.done; });
  return sink.reachable;
}

}  // namespace

int main(int argc, char** argv) {
  int ports = 1000;
  int rounds = 5;
  unsigned workers = 32;
  const int timeoutMs = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--ports")) ports = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--workers")) workers = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t wanted = static_cast<rlim_t>(ports) + workers + 64;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(files.rlim_max, wanted);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  Listeners listeners;
  if (!OpenListeners(ports, &listeners)) {
    std::fprintf(stderr, "could not open %d loopback listeners\n", ports);
    return 1;
  }
  SetProbeResolverForTesting(&BenchResolver);
  std::printf("%d loopback ports, %u workers, %d ms time-out\n", ports, workers, timeoutMs);
  std::printf("%-6s %14s %14s %8s\n", "round", "prober ms", "sequential ms", "ratio");
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    Drain(listeners);
    auto start = Clock::now();
    const int probed = Prober(listeners.ports, timeoutMs, workers);
    const double proberMs = Milliseconds(start);
    Drain(listeners);
    start = Clock::now();
    const int bare = BareSequential(listeners.ports, timeoutMs);
    const double bareMs = Milliseconds(start);
    if (probed != ports || bare != ports) {
      std::fprintf(stderr, "reachable: prober %d, sequential %d of %d\n", probed, bare, ports);
      return 1;
    }
    ratios.push_back(bareMs / proberMs);
    std::printf("%-6d %14.2f %14.2f %8.2f\n", round + 1, proberMs, bareMs, bareMs / proberMs);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("median ratio (sequential / prober): %.2f\n", ratios[ratios.size() / 2]);
  return 0;
}

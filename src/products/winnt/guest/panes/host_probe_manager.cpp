#include "products/winnt/guest/panes/host_probe_manager.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"

namespace {

// A thread per worker is cheap, but a typo in the settings must not start thousands.
constexpr unsigned kProbeWorkersMax = 256;

bool SystemResolve(const std::string& host, WORD port, bool tcp,
                   std::vector<ProbeAddress>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return false;
  for (const addrinfo* item = list; item; item = item->ai_next) {
    if (!item->ai_addr || item->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ProbeAddress address;
    std::memcpy(&address.address, item->ai_addr, item->ai_addrlen);
    address.length = item->ai_addrlen;
    addresses->push_back(address);
  }
  freeaddrinfo(list);
  return !addresses->empty();
}

std::atomic<ProbeResolver> probeResolver{nullptr};

bool Resolve(const std::u16string& host, WORD port, bool tcp,
             std::vector<ProbeAddress>* addresses) {
  std::string name;
  // A name that is not valid UTF-16 cannot be any computer's.
  if (!pgr::sys::Utf16ToUtf8String(host, &name) || name.find('\0') != std::string::npos) {
    return false;
  }
  const ProbeResolver resolver = probeResolver.load();
  return resolver ? resolver(name, port, tcp, addresses)
                  : SystemResolve(name, port, tcp, addresses);
}

// Waits for `events` on the socket for at most `timeoutMs`; false when the time ran out or
// the wait failed. Signals do not shorten the wait.
bool WaitFor(int fd, short events, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rounded up: poll must not come back before the time-out has fully run.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ConnectOne(const ProbeAddress& address, int timeoutMs) {
  const int fd =
      socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  bool connected = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS || errno == EAGAIN || errno == EALREADY || errno == EINTR) {
    if (WaitFor(fd, POLLOUT, timeoutMs)) {
      int pendingError = 0;
      socklen_t length = sizeof pendingError;
      connected =
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &pendingError, &length) == 0 && pendingError == 0;
    }
  }
  close(fd);
  return connected;
}

int UdpOne(const ProbeAddress& address, int timeoutMs) {
  const int fd = socket(address.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return kUdpProbeError;
  int result = kUdpProbeError;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
    const unsigned char zero = 0;
    if (send(fd, &zero, 1, MSG_NOSIGNAL) == 1) {
      result = kUdpProbeOpen;
      if (WaitFor(fd, POLLIN, timeoutMs)) {
        unsigned char answer = 0;
        if (recv(fd, &answer, 1, MSG_DONTWAIT) < 0) {
          // The port-unreachable answer shows as a refused connection.
          result = errno == ECONNREFUSED ? kUdpProbeClosed : kUdpProbeError;
        }
      }
    }
  }
  close(fd);
  return result;
}

void DiscardProbeResult(HWND, UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<ProbeResult*>(lParam);
}

}  // namespace

void SetProbeResolverForTesting(ProbeResolver resolver) { probeResolver.store(resolver); }

bool ProbeTcpPort(const std::u16string& host, WORD port, int timeoutMs, DWORD* elapsedMs) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<ProbeAddress> addresses;
  if (!Resolve(host, port, true, &addresses)) return false;
  bool reachable = false;
  for (const ProbeAddress& address : addresses) {
    if (ConnectOne(address, std::max(0, timeoutMs))) {
      reachable = true;
      break;
    }
  }
  if (elapsedMs) {
    *elapsedMs = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
  }
  return reachable;
}

int ProbeUdpPort(const std::u16string& host, WORD port, int timeoutMs) {
  std::vector<ProbeAddress> addresses;
  if (!Resolve(host, port, false, &addresses)) return kUdpProbeError;
  int result = kUdpProbeError;
  for (std::size_t i = 0; i < addresses.size() && result == kUdpProbeError; ++i) {
    result = UdpOne(addresses[i], std::max(0, timeoutMs));
  }
  return result;
}

CHostProbeManager::CHostProbeManager(HWND target, WORD port, bool tcp, int timeoutMs,
                                     unsigned workers, DWORD queryNumber)
    : target_(target),
      port_(port),
      tcp_(tcp),
      timeoutMs_(std::max(0, timeoutMs)),
      workerCount_(std::clamp(workers, 1u, kProbeWorkersMax)),
      queryNumber_(queryNumber) {}

CHostProbeManager::CHostProbeManager(Sink sink, void* context, WORD port, bool tcp, int timeoutMs,
                                     unsigned workers, DWORD queryNumber)
    : CHostProbeManager(static_cast<HWND>(nullptr), port, tcp, timeoutMs, workers, queryNumber) {
  sink_ = sink;
  sinkContext_ = context;
}

CHostProbeManager::~CHostProbeManager() { Stop(); }

void CHostProbeManager::Start() {
  if (started_) return;
  started_ = true;
  static std::once_flag hookOnce;
  std::call_once(hookOnce,
                 [] { pgr::ui::SetPostDiscardHook(WM_PROBE_RESULT, DiscardProbeResult); });
  running_.store(true);
  workers_.reserve(workerCount_);
  for (unsigned i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { Worker(); });
}

void CHostProbeManager::Enqueue(DWORD itemId, const std::u16string& host) {
  if (!running_.load()) return;
  pending_.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(Request{itemId, host});
  }
  wake_.notify_one();
}

void CHostProbeManager::EnqueueRun(const std::vector<std::pair<DWORD, std::u16string>>& requests) {
  if (!running_.load()) return;
  if (requests.empty()) {
    if (!donePosted_.exchange(true)) Post(WM_PROBE_DONE, 0, static_cast<LPARAM>(queryNumber_));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counted under the lock before any of them can be taken.
    pending_.fetch_add(static_cast<LONG>(requests.size()));
    for (const auto& [itemId, host] : requests) queue_.push_back(Request{itemId, host});
  }
  wake_.notify_all();
}

void CHostProbeManager::Stop() {
  if (!running_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool CHostProbeManager::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!running_.load()) return false;
  if (sink_) return sink_(sinkContext_, message, wParam, lParam);
  return PostMessageW(target_, message, wParam, lParam) != FALSE;
}

void CHostProbeManager::FinishOne() {
  if (pending_.fetch_sub(1) == 1 && !donePosted_.exchange(true))
    Post(WM_PROBE_DONE, 0, static_cast<LPARAM>(queryNumber_));
}

void CHostProbeManager::Worker() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return !running_.load() || !queue_.empty(); });
      if (!running_.load()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    auto* result = new ProbeResult;
    result->itemId = request.itemId;
    result->queryNumber = queryNumber_;
    if (tcp_) {
      result->reachable = ProbeTcpPort(request.host, port_, timeoutMs_, &result->elapsedMs);
    } else {
      result->reachable = ProbeUdpPort(request.host, port_, timeoutMs_) == kUdpProbeOpen;
    }
    if (!Post(WM_PROBE_RESULT, request.itemId, reinterpret_cast<LPARAM>(result))) delete result;
    FinishOne();
  }
}

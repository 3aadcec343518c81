#include "socket_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/qtl/qtl_q0.h"
#include "platform/sys/tick.h"

namespace pgr_test_line {

namespace {

// One relay per process: the driver entries are plain functions and find it here.
std::atomic<SocketRelay*> g_relay{nullptr};

constexpr std::size_t kReadRoom = 70000;
// Completions handed back per round, so reading the socket is not starved.
constexpr int kCompletionsPerRound = 64;

}  // namespace

struct SocketRelay::Impl : TestLineCore {
  Impl(SocketRelay* owner, TestLineForm f, int descriptor, TestLineCore* c, const FaultPlan& plan)
      : relay(owner), form(f), fd(descriptor), real(c), line(f, this, plan) {
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Impl() override {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }

  SocketRelay* relay;
  TestLineForm form;
  int fd;
  int wake = -1;
  TestLineCore* real;
  Q0Cb* local = nullptr;
  Q0Cb proxy{};  // the far station's end; never opened by this process's transport
  TestLine line;

  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> completions{0};

  mutable std::mutex captureLock;
  bool capture = false;
  std::size_t captureLimit = 0;
  std::vector<BYTE> capturedOut, capturedIn;
  void Capture(std::vector<BYTE>& into, const BYTE* data, std::size_t n) {
    std::lock_guard guard(captureLock);
    if (!capture) return;
    into.insert(into.end(), data, data + std::min(n, captureLimit - std::min(captureLimit, into.size())));
  }

  std::mutex commandLock;  // plan changes come from the test thread
  std::condition_variable commandDone;
  std::optional<FaultPlan> newPlan;
  FaultPlan plan;
  bool blackout = false;

  // Relay-thread only.
  std::vector<BYTE> inbound;              // stream bytes from the far process
  std::deque<std::vector<BYTE>> outbound; // datagrams (or stream chunks) to it
  std::size_t outboundOffset = 0;         // sent part of the front stream chunk

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
  }

  // ---- TestLineCore: the proxy end goes to the socket, the local block to the real core ----
  void LineOpened(Q0Cb* cb, const OpenInfo& info) override {
    if (cb != &proxy) real->LineOpened(cb, info);
  }
  void LineFailed(Q0Cb* cb, DWORD result) override {
    if (cb != &proxy) real->LineFailed(cb, result);
  }
  void ListenPost(Q0Cb* cb) override {
    if (cb != &proxy) real->ListenPost(cb);
  }
  void NoMoreSessionPost(Q0Cb* cb) override {
    if (cb != &proxy) real->NoMoreSessionPost(cb);
  }
  void ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* address) override {
    if (cb != &proxy) return real->ReceiveDatagram(cb, packet, length, address);
    outbound.emplace_back(packet, packet + length);
  }
  void SendCompleted(Q0Cb* cb) override {
    if (cb == &proxy) return;
    // A driver reports completion from its own thread; doing it inside the send entry
    // would recurse through the send pump once per queued packet.
    completions.fetch_add(1);
    Wake();
  }
  std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* address) override {
    if (cb != &proxy) return real->ReceiveStream(cb, begin, end, address);
    outbound.emplace_back(begin, end);
    return static_cast<std::size_t>(end - begin);
  }
  std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) override {
    if (cb != &proxy) return real->GetSendStream(cb, begin, end);
    const std::size_t n = std::min(inbound.size(), static_cast<std::size_t>(end - begin));
    std::memcpy(begin, inbound.data(), n);
    inbound.erase(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  void ApplyCommands() {
    std::lock_guard lock(commandLock);
    if (!newPlan) return;
    plan = *newPlan;
    newPlan.reset();
    FaultPlan effective = plan;
    if (blackout) effective.dropPerMille = 1000;
    line.SetPlan(effective);
    commandDone.notify_all();
  }

  // Hands a plan to the relay thread and waits until it is in force, so that whatever the
  // caller sends next meets it.
  void Command(std::unique_lock<std::mutex>& lock) {
    Wake();
    commandDone.wait(lock, [this] { return !newPlan.has_value() || stop.load(); });
  }

  void ReadSocket() {
    if (relay->farClosed_.load()) return;
    static thread_local std::vector<BYTE> buffer(kReadRoom);
    const QtlLineDriverEntries entries = TestLineEntries(form);
    for (int i = 0; i < 256; ++i) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0) {
        relay->farClosed_.store(true);
        return;
      }
      if (n < 0) return;
      Capture(capturedIn, buffer.data(), static_cast<std::size_t>(n));
      if (form == TestLineForm::kDatagram) {
        entries.sendPacket(&proxy, buffer.data(), static_cast<DWORD>(n));
      } else {
        inbound.insert(inbound.end(), buffer.data(), buffer.data() + n);
        entries.sendWake(&proxy);
      }
    }
  }

  void WriteSocket() {
    while (!outbound.empty()) {
      std::vector<BYTE>& front = outbound.front();
      const ssize_t n = send(fd, front.data() + outboundOffset, front.size() - outboundOffset,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        outbound.clear();  // the far process is gone: what it would have read is lost
        outboundOffset = 0;
        return;
      }
      Capture(capturedOut, front.data() + outboundOffset, static_cast<std::size_t>(n));
      outboundOffset += static_cast<std::size_t>(n);
      if (form == TestLineForm::kDatagram || outboundOffset == front.size()) {
        outbound.pop_front();
        outboundOffset = 0;
      }
    }
  }

  void Run() {
    while (!stop.load()) {
      pollfd polls[2] = {{fd, static_cast<short>(POLLIN | (outbound.empty() ? 0 : POLLOUT)), 0},
                         {wake, POLLIN, 0}};
      poll(polls, 2, 1);
      std::uint64_t drained;
      [[maybe_unused]] ssize_t ignored = read(wake, &drained, sizeof drained);
      ApplyCommands();
      ReadSocket();
      for (int i = 0; i < kCompletionsPerRound && completions.load() > 0; ++i) {
        completions.fetch_sub(1);
        real->SendCompleted(local);
      }
      if (completions.load() > 0) Wake();
      line.Pump(GetTickCount());
      WriteSocket();
    }
  }
};

bool MakeLinePair(TestLineForm form, int fds[2]) {
  const int type = form == TestLineForm::kDatagram ? SOCK_SEQPACKET : SOCK_STREAM;
  return socketpair(AF_UNIX, type, 0, fds) == 0;
}

SocketRelay::SocketRelay(TestLineForm form, int fd, TestLineCore* core, const FaultPlan& plan)
    : impl_(std::make_unique<Impl>(this, form, fd, core, plan)) {
  impl_->plan = plan;
}

SocketRelay::~SocketRelay() { Stop(); }

void SocketRelay::Start(Q0Cb* cb, const TestLineCore::OpenInfo& info,
                        const BYTE (&farAddress)[kQtlLineAddressSize]) {
  impl_->local = cb;
  impl_->line.Bind(0, cb);
  impl_->line.Bind(1, &impl_->proxy);
  impl_->line.SetOpenInfo(0, info);
  impl_->line.SetLineAddress(1, farAddress);
  g_relay.store(this);
  // The far station is already there: it waits as a caller for the local listen.
  TestLineEntries(impl_->form).call(&impl_->proxy);
  impl_->thread = std::thread([this] { impl_->Run(); });
}

void SocketRelay::Stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stop.store(true);
  impl_->Wake();
  impl_->thread.join();
  SocketRelay* self = this;
  g_relay.compare_exchange_strong(self, nullptr);
}

void SocketRelay::SetPlan(const FaultPlan& plan) {
  std::unique_lock lock(impl_->commandLock);
  impl_->newPlan = plan;
  if (impl_->thread.joinable()) impl_->Command(lock);
}

void SocketRelay::SetBlackout(bool on) {
  std::unique_lock lock(impl_->commandLock);
  impl_->blackout = on;
  impl_->newPlan = impl_->newPlan.value_or(impl_->plan);
  if (impl_->thread.joinable()) impl_->Command(lock);
}

void SocketRelay::Kill() { impl_->line.Kill(); }

TestLineStats SocketRelay::stats() const { return impl_->line.stats(); }

TestLine& SocketRelay::line() { return impl_->line; }

void SocketRelay::WakeThread() { impl_->Wake(); }

void SocketRelay::SetCapture(bool on, std::size_t limit) {
  std::lock_guard guard(impl_->captureLock);
  impl_->capture = on;
  impl_->captureLimit = limit;
}

std::vector<BYTE> SocketRelay::CapturedOut() const {
  std::lock_guard guard(impl_->captureLock);
  return impl_->capturedOut;
}

std::vector<BYTE> SocketRelay::CapturedIn() const {
  std::lock_guard guard(impl_->captureLock);
  return impl_->capturedIn;
}

QtlLineDriverEntries SocketRelayEntries(TestLineForm form) {
  QtlLineDriverEntries e = TestLineEntries(form);
  if (form == TestLineForm::kStream) {
    e.sendWake = [](Q0Cb* cb) {
      TestLineEntries(TestLineForm::kStream).sendWake(cb);
      if (SocketRelay* relay = g_relay.load()) relay->WakeThread();
    };
  }
  return e;
}

}  // namespace pgr_test_line

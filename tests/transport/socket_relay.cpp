#include "socket_relay.h"

#include <fcntl.h>
#include <netinet/in.h>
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

// The driver entries are plain functions: they find a block's relay here. A process
// usually has one; the relays' own tests run two.
std::mutex g_relaysLock;
std::vector<std::pair<Q0Cb*, SocketRelay*>> g_relays;

SocketRelay* RelayOf(Q0Cb* cb) {
  std::lock_guard guard(g_relaysLock);
  for (const auto& [block, relay] : g_relays)
    if (block == cb) return relay;
  return nullptr;
}

constexpr std::size_t kReadRoom = 70000;
// Stream bytes read for the line in one round: beyond this the socket's own buffer holds
// them until the next.
constexpr std::size_t kInboundLimit = 1 << 20;
// Completions handed back per round, so reading the socket is not starved.
constexpr int kCompletionsPerRound = 64;
// Every wake is signalled, so the thread only looks at the clock on its own for delayed
// units; otherwise it sleeps this long and counts what it then finds as a late wake.
constexpr int kIdleWaitMs = 100;

}  // namespace

struct SocketRelay::Impl : TestLineCore {
  Impl(SocketRelay* owner, TestLineForm f, int descriptor, TestLineCore* c,
       const FaultPlan& startPlan)
      : relay(owner), form(f), fd(descriptor), real(c), line(f, this, startPlan) {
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
  std::atomic<DWORD> lateWakes{0};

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
  std::size_t pulled = 0;                 // stream bytes read for the line in this round
  std::deque<std::vector<BYTE>> outbound; // datagrams (or stream chunks) the socket refused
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
    SendOut(packet, length);
  }
  void SendCompleted(Q0Cb* cb) override {
    if (cb == &proxy) return;
    // A driver reports completion from its own thread; doing it inside the send entry
    // would recurse through the send pump once per queued packet. Only the first of a
    // burst wakes the thread: it hands back every completion it finds, and wakes itself
    // when it leaves some.
    if (completions.fetch_add(1) == 0) Wake();
  }
  std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* address) override {
    if (cb != &proxy) return real->ReceiveStream(cb, begin, end, address);
    SendOut(begin, static_cast<std::size_t>(end - begin));
    return static_cast<std::size_t>(end - begin);
  }
  std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) override {
    if (cb != &proxy) return real->GetSendStream(cb, begin, end);
    // The far station's bytes go from the socket straight into the line's buffer. A round
    // takes a bounded share, so the line delivers before it reads on; the socket stays
    // readable and wakes the next round.
    if (pulled >= kInboundLimit || relay->farClosed_.load()) return 0;
    const ssize_t n = recv(fd, begin, static_cast<std::size_t>(end - begin), MSG_DONTWAIT);
    if (n == 0) relay->farClosed_.store(true);
    if (n <= 0) return 0;
    Capture(capturedIn, begin, static_cast<std::size_t>(n));
    pulled += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
  }

  // What the line delivers to the far station goes to the socket at once; only what the
  // socket refuses waits, in a copy, behind anything already waiting.
  void SendOut(const BYTE* data, std::size_t length) {
    std::size_t sent = 0;
    if (outbound.empty()) {
      const ssize_t n = send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the far process is gone
      if (n > 0) {
        Capture(capturedOut, data, static_cast<std::size_t>(n));
        sent = static_cast<std::size_t>(n);
      }
      if (sent == length || (n > 0 && form == TestLineForm::kDatagram)) return;
    }
    outbound.emplace_back(data + sent, data + length);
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

  // `readable`: the socket said it has something (or was closed).
  void ReadSocket(bool readable) {
    if (relay->farClosed_.load() || !readable) return;
    const QtlLineDriverEntries entries = TestLineEntries(form);
    if (form == TestLineForm::kStream) {
      // The proxy's pull reads the socket.
      pulled = 0;
      entries.sendWake(&proxy);
      return;
    }
    static thread_local std::vector<BYTE> buffer(kReadRoom);
    for (int i = 0; i < 256; ++i) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0) {
        relay->farClosed_.store(true);
        return;
      }
      if (n < 0) return;
      Capture(capturedIn, buffer.data(), static_cast<std::size_t>(n));
      entries.sendPacket(&proxy, buffer.data(), static_cast<DWORD>(n));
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
      // A closed far end stays readable: after it, only the wake and the clock count.
      const bool reading = !relay->farClosed_.load();
      const bool delayed = line.HasPending();
      pollfd polls[2] = {{reading || !outbound.empty() ? fd : -1,
                          static_cast<short>((reading ? POLLIN : 0) | (outbound.empty() ? 0 : POLLOUT)), 0},
                         {wake, POLLIN, 0}};
      const int ready = poll(polls, 2, delayed ? 1 : kIdleWaitMs);
      if (polls[1].revents & POLLIN) {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t ignored = read(wake, &drained, sizeof drained);
      }
      ApplyCommands();
      ReadSocket(ready > 0 && (polls[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
      for (int i = 0; i < kCompletionsPerRound && completions.load() > 0; ++i) {
        completions.fetch_sub(1);
        real->SendCompleted(local);
      }
      if (completions.load() > 0) Wake();
      const TestLineStats before = line.stats();
      line.Pump(GetTickCount());
      // Work found by a sleep that ran out, with nothing delayed, had no wake: the engine
      // asked for the line without signalling it.
      if (ready == 0 && !delayed && line.stats().sent != before.sent) lateWakes.fetch_add(1);
      WriteSocket();
    }
  }
};

bool MakeLinePair(TestLineForm form, int fds[2]) {
  const int type = form == TestLineForm::kDatagram ? SOCK_SEQPACKET : SOCK_STREAM;
  return socketpair(AF_UNIX, type, 0, fds) == 0;
}

bool MakeTcpPair(int fds[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  fds[0] = fds[1] = -1;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fds[0] >= 0 && connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      fds[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  close(listener);
  if (fds[1] >= 0) return true;
  if (fds[0] >= 0) close(fds[0]);
  return false;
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
  {
    std::lock_guard guard(g_relaysLock);
    g_relays.emplace_back(cb, this);
  }
  // The far station is already there: it waits as a caller for the local listen.
  TestLineEntries(impl_->form).call(&impl_->proxy);
  impl_->thread = std::thread([this] { impl_->Run(); });
}

void SocketRelay::Stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stop.store(true);
  impl_->Wake();
  impl_->thread.join();
  std::lock_guard guard(g_relaysLock);
  std::erase_if(g_relays, [this](const auto& entry) { return entry.second == this; });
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

DWORD SocketRelay::LateWakes() const { return impl_->lateWakes.load(); }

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
      if (SocketRelay* relay = RelayOf(cb)) relay->WakeThread();
    };
  }
  return e;
}

}  // namespace pgr_test_line

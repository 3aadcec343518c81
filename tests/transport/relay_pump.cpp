/*
 * Moves plain bytes from a source in this process to a sink in the peer program and times them. A
 * PumpCore sits at each end of a SocketRelay, and its role decides whether it produces bytes or
 * counts them. The sink's running total travels back over the same line and opens the source's
 * window, which lets more bytes go. A datagram source pushes packets itself, while a stream source
 * only wakes the relay, which then pulls through GetSendStream. The clock stops on the sink's
 * "done" line, not on a confirmation.
 */
#include "relay_pump.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qtl/qtl_q0.h"
#include "peer_process.h"
#include "socket_relay.h"
#include "station.h"

namespace pgr_test_line {

namespace {

using Clock = std::chrono::steady_clock;

// Datagrams pushed and not yet completed by the line, as an engine's send queue holds them.
constexpr int kDatagramsInFlight = 64;

// Copied with memcpy because a count can start at any address inside a stream buffer.
std::uint64_t ReadCount(const BYTE* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One end's stand-in for the transport. Its entries run on the relay thread, except the
// source's first push; `lock` keeps the two apart.
class PumpCore final : public TestLineCore {
 public:
  PumpCore(TestLineForm form, bool source, WORD packet, std::uint64_t total)
      : form_(form), source_(source), packet_(packet), total_(total) {
    // The sink's sample stays empty, so the code that takes a remainder by its size must run on
    // the source only.
    if (source) {
      sample_.resize(4 << 20);
      FillStreamBytes(0, sample_.data(), sample_.size());
    }
  }

  Q0Cb cb{};

  void LineOpened(Q0Cb*, const OpenInfo&) override {}
  void LineFailed(Q0Cb*, DWORD) override { End(false); }
  void ListenPost(Q0Cb*) override {}
  void NoMoreSessionPost(Q0Cb*) override { End(false); }

  void ReceiveDatagram(Q0Cb*, const BYTE* packet, DWORD length, const BYTE*) override {
    if (!source_) return Arrived(length);
    // Data flows one way, so the source takes an 8-byte datagram as a count and ignores other
    // lengths.
    if (length == 8) Confirmed(ReadCount(packet));
  }
  void SendCompleted(Q0Cb*) override {
    if (!source_) return;
    std::lock_guard guard(lock_);
    --inFlight_;
    PushLocked();
  }
  std::size_t ReceiveStream(Q0Cb*, const BYTE* begin, const BYTE* end, const BYTE*) override {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    if (!source_) {
      Arrived(n);
      return n;
    }
    // Counts come whole or wait for the rest of their bytes.
    const std::size_t used = n / 8 * 8;
    // Counts are running totals, so only the newest whole one matters: of 20 bytes, 16 are used
    // and the count at offset 8 is read.
    if (used > 0) Confirmed(ReadCount(begin + used - 8));
    return used;
  }
  std::size_t GetSendStream(Q0Cb*, BYTE* begin, BYTE* end) override {
    std::lock_guard guard(lock_);
    if (!source_) {
      if (!ackDue_ || end - begin < 8) return 0;
      ackDue_ = false;
      std::memcpy(begin, &arrived_, 8);
      return 8;
    }
    // Cannot go below zero: sent_ stays within both limits and confirmed_ only grows. A full
    // window gives 0, and the pull resumes when Confirmed wakes the relay.
    std::size_t n = std::min<std::uint64_t>(static_cast<std::size_t>(end - begin),
                                            std::min(total_, confirmed_ + kRelayPumpWindow) - sent_);
    const std::size_t at = static_cast<std::size_t>(sent_ % sample_.size());
    // Stops at the sample's end; with 1000 bytes left there, a pull for 65280 returns 1000 and the
    // next starts at offset 0.
    n = std::min(n, sample_.size() - at);
    std::memcpy(begin, sample_.data() + at, n);
    sent_ += n;
    return n;
  }

  // The source's first packets (datagrams) or wake (stream).
  void Start() {
    if (form_ == TestLineForm::kStream) return SocketRelayEntries(form_).sendWake(&cb);
    std::lock_guard guard(lock_);
    PushLocked();
  }

  // Waits until the sink has every byte (true) or the line ended or the time ran out.
  bool Wait(int timeoutMs, const SocketRelay& relay) {
    std::unique_lock guard(lock_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Wakes every 100 ms because nothing signals done_ when the far end closes; FarClosed has to
    // be polled.
    while (!ended_ && Clock::now() < deadline && !relay.FarClosed())
      done_.wait_for(guard, std::chrono::milliseconds(100));
    // End also sets ended_, so the byte count tells a finished transfer from a failed line.
    return ended_ && arrived_ >= total_;
  }

 private:
  void PushLocked() {
    // The window is tested before each packet, so the last one may overrun it by less than a
    // packet.
    while (form_ == TestLineForm::kDatagram && inFlight_ < kDatagramsInFlight && sent_ < total_ &&
           sent_ < confirmed_ + kRelayPumpWindow) {
      // The remainder leaves room for a whole packet after `at`, so a datagram never wraps round
      // the sample.
      const std::size_t at = static_cast<std::size_t>(sent_ % (sample_.size() - packet_));
      const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(packet_, total_ - sent_));
      sent_ += n;
      ++inFlight_;
      // Called with lock_ held, so the line must report SendCompleted later: a completion from
      // inside this call would lock the same mutex again.
      TestLineEntries(form_).sendPacket(&cb, sample_.data() + at, n);
    }
  }

  void Confirmed(std::uint64_t count) {
    std::lock_guard guard(lock_);
    // An old or repeated count changes nothing, so the window never shrinks.
    if (count <= confirmed_) return;
    confirmed_ = count;
    if (form_ == TestLineForm::kStream) {
      SocketRelayEntries(form_).sendWake(&cb);
    } else {
      PushLocked();
    }
  }

  void Arrived(std::uint64_t n) {
    bool ack = false;
    {
      std::lock_guard guard(lock_);
      const std::uint64_t before = arrived_;
      arrived_ += n;
      // True when this arrival crosses a multiple of kRelayPumpAck: from 262000, 200 more bytes
      // pass 262144 and make a count due.
      ack = arrived_ / kRelayPumpAck != before / kRelayPumpAck;
      if (arrived_ >= total_) {
        ended_ = true;
        done_.notify_all();
      }
      if (ack && form_ == TestLineForm::kStream) ackDue_ = true;
    }
    if (!ack) return;
    if (form_ == TestLineForm::kStream) return SocketRelayEntries(form_).sendWake(&cb);
    BYTE count[8];
    {
      std::lock_guard guard(lock_);
      // Read again under the lock just before sending, so the packet carries the latest total.
      std::memcpy(count, &arrived_, 8);
    }
    TestLineEntries(form_).sendPacket(&cb, count, 8);
  }

  void End(bool) {
    std::lock_guard guard(lock_);
    ended_ = true;
    done_.notify_all();
  }

  TestLineForm form_;
  bool source_;
  WORD packet_;
  std::uint64_t total_;
  std::vector<BYTE> sample_;
  std::mutex lock_;
  std::condition_variable done_;
  std::uint64_t sent_ = 0;
  std::uint64_t confirmed_ = 0;
  std::uint64_t arrived_ = 0;
  int inFlight_ = 0;
  bool ackDue_ = false;
  bool ended_ = false;
};

// Puts `core` on end 0 of a relay over `fd` and in session with the far process's relay.
void Join(SocketRelay& relay, PumpCore& core, WORD packet) {
  TestLineCore::OpenInfo info;
  info.maxSendPacket = info.maxRecvPacket = packet;
  BYTE far[kQtlLineAddressSize] = {1};
  relay.Start(&core.cb, info, far);
  TestLineEntries(relay.line().form()).listen(&core.cb);
}

}  // namespace

int RunRelayPumpSink(TestLineForm form, int fd, WORD packet, std::uint64_t total) {
  // The core is declared before the relay that points to it, so it is destroyed after it.
  PumpCore core(form, false, packet, total);
  SocketRelay relay(form, fd, &core);
  Join(relay, core, packet);
  std::cout << "ready" << std::endl;
  const bool ok = core.Wait(120000, relay);
  std::cout << (ok ? "done" : "short") << std::endl;
  relay.Stop();
  return ok ? 0 : 1;
}

double RelayPumpMegabytesPerSecond(TestLineForm form, WORD packet, std::uint64_t total) {
  int fds[2];
  if (!(form == TestLineForm::kStream ? MakeTcpPair(fds) : MakeLinePair(form, fds))) return 0;
  PeerProcess sink;
  std::string error;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", fds[1],
                  {"--relay-sink", "--form", form == TestLineForm::kStream ? "stream" : "datagram", "--max",
                   std::to_string(packet), "--total", std::to_string(total)},
                  &error)) {
    std::fprintf(stderr, "relay sink: %s\n", error.c_str());
    // No relay has been built on this end yet, so it is closed here.
    close(fds[0]);
    return 0;
  }
  PumpCore core(form, true, packet, total);
  SocketRelay relay(form, fds[0], &core);
  Join(relay, core, packet);
  const auto start = Clock::now();
  core.Start();
  const bool ok = sink.ReadLine(120000) == "done";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  relay.Stop();
  return ok ? total / seconds / 1e6 : 0;
}

}  // namespace pgr_test_line

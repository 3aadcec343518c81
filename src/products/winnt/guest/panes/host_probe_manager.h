#pragma once
// The reachability prober of the network pane: checks in parallel whether computers answer
// on one port, TCP (a connection is accepted) or UDP (no port-unreachable answer), and
// reports each outcome to a window as a posted message.
//
// One prober serves one query of the pane: a fixed set of worker threads takes the
// requests from a queue under one lock. Workers touch the window only by posting:
//   0xC11  wParam = item id, lParam = a new ProbeResult, which the receiver deletes;
//   0xC12  wParam 0, lParam the query number: the run's last result has been posted (once
//          per prober).
// A result whose post fails is deleted by the worker; one still queued when its window
// goes is deleted by the layer's discard hook. Nothing is posted once Stop began.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "platform/ui/ui_types.h"

inline constexpr UINT WM_PROBE_RESULT = 0xC11;
inline constexpr UINT WM_PROBE_DONE = 0xC12;

struct ProbeResult {
  DWORD itemId = 0;
  bool reachable = false;
  // Milliseconds the TCP probe took; 0 for UDP and for a name that does not resolve.
  DWORD elapsedMs = 0;
  // The number of the query the prober was made for, so a receiver that has moved on to a
  // newer query can tell a stale result.
  DWORD queryNumber = 0;
};

// One address of a probed host, in resolver order.
struct ProbeAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};
// The resolver the probes use; tests put their own (a name with an IPv6 and an IPv4
// address, say). Null restores the system's. `tcp` chooses stream or datagram results.
using ProbeResolver = bool (*)(const std::string& host, WORD port, bool tcp,
                               std::vector<ProbeAddress>* addresses);
void SetProbeResolverForTesting(ProbeResolver resolver);

// Whether `host` accepts a TCP connection on `port` within `timeoutMs` on any of its
// addresses (tried in resolver order until one succeeds). `elapsedMs` gets the time taken,
// and is left alone when the name does not resolve.
bool ProbeTcpPort(const std::u16string& host, WORD port, int timeoutMs, DWORD* elapsedMs);

// The UDP probe: one zero byte sent, then an answer awaited for at most `timeoutMs`.
inline constexpr int kUdpProbeClosed = 0;  // a port-unreachable answer
inline constexpr int kUdpProbeOpen = 1;    // data came back, or nothing did
inline constexpr int kUdpProbeError = 2;   // resolve, socket or send failed
int ProbeUdpPort(const std::u16string& host, WORD port, int timeoutMs);

class CHostProbeManager {
 public:
  // Where the worker's messages go instead of a window (benchmarks and tests without one);
  // false says the message was not taken, and the worker then frees the result.
  using Sink = bool (*)(void* context, UINT message, WPARAM wParam, LPARAM lParam);

  CHostProbeManager(HWND target, WORD port, bool tcp, int timeoutMs, unsigned workers,
                    DWORD queryNumber = 0);
  CHostProbeManager(Sink sink, void* context, WORD port, bool tcp, int timeoutMs, unsigned workers,
                    DWORD queryNumber = 0);
  ~CHostProbeManager();
  CHostProbeManager(const CHostProbeManager&) = delete;
  CHostProbeManager& operator=(const CHostProbeManager&) = delete;

  // Starts the workers once; a stopped prober is not started again.
  void Start();
  // Queues one request (ignored when not running). The done message follows the first
  // time nothing is left, so a run queued one by one can see it early: use EnqueueRun.
  void Enqueue(DWORD itemId, const std::u16string& host);
  // Queues a whole run at once: its count is fixed before any worker takes a request, so
  // the done message follows its last result. An empty run posts the done message at once.
  void EnqueueRun(const std::vector<std::pair<DWORD, std::u16string>>& requests);
  // Drops the queued requests, wakes and joins every worker. Idempotent.
  void Stop();

  bool IsRunning() const { return running_.load(); }
  DWORD QueryNumber() const { return queryNumber_; }

 private:
  struct Request {
    DWORD itemId;
    std::u16string host;
  };

  void Worker();
  bool Post(UINT message, WPARAM wParam, LPARAM lParam);
  void FinishOne();

  HWND target_ = nullptr;
  Sink sink_ = nullptr;
  void* sinkContext_ = nullptr;
  WORD port_;
  bool tcp_;
  int timeoutMs_;
  unsigned workerCount_;
  DWORD queryNumber_;
  std::atomic<bool> running_{false};
  bool started_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::vector<std::thread> workers_;
  std::atomic<LONG> pending_{0};
  std::atomic<bool> donePosted_{false};
};

#include "products/winnt/guest/panes/host_probe_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/panes/tests/probe_listeners.h"
#include "support/test_wait.h"

namespace {

using probe_test::ProbeClosedPort;
using probe_test::ProbeSilentTcpListener;
using probe_test::ProbeSocket;
using probe_test::ProbeTcpListener;
using probe_test::ProbeUdpEcho;

constexpr int kProbeShortTimeoutMs = 300;
// A name no resolver can answer (an empty label), refused by the system's resolver before
// it asks any name server: a name server that is slow to say "no such name" would make
// the tests slow, not wrong.
constexpr char16_t kProbeUnresolvable[] = u"no..such-host";

// The one-shot probes against every kind of peer: each row names the host the prober is
// given, the peer behind it and what the probe must say.
TEST(HostProbe, TcpProbeTellsOpenFromRefusedSilentAndUnresolvable) {
  ProbeTcpListener open4("127.0.0.1");
  ProbeTcpListener open6("::1");
  ProbeSilentTcpListener silent4("127.0.0.1");
  ASSERT_TRUE(open4.Ok() && open6.Ok() && silent4.Filled());
  const WORD closed = ProbeClosedPort(SOCK_STREAM);
  ASSERT_NE(closed, 0);
  struct Case {
    const char* what;
    std::u16string host;
    WORD port;
    bool reachable;
  };
  const Case cases[] = {
      {"open IPv4", u"127.0.0.1", open4.Port(), true},
      {"open IPv4 by name", u"localhost", open4.Port(), true},
      {"open IPv6", u"::1", open6.Port(), true},
      {"refused IPv4", u"127.0.0.1", closed, false},
      {"refused IPv6", u"::1", closed, false},
      {"silent", u"127.0.0.1", silent4.Port(), false},
      {"unresolvable", kProbeUnresolvable, open4.Port(), false},
      {"empty name", u"", open4.Port(), false},
      {"not UTF-16", std::u16string(u"\xD800"), open4.Port(), false},
  };
  for (const Case& c : cases) {
    DWORD elapsed = 12345;
    EXPECT_EQ(ProbeTcpPort(c.host, c.port, kProbeShortTimeoutMs, &elapsed), c.reachable) << c.what;
    if (std::string(c.what) == "silent") {
      EXPECT_GE(elapsed, static_cast<DWORD>(kProbeShortTimeoutMs)) << c.what;
    }
    if (std::string(c.what) == "unresolvable" || std::string(c.what) == "empty name") {
      EXPECT_EQ(elapsed, 12345u) << c.what << ": elapsed is left alone";
    }
  }
}

TEST(HostProbe, UdpProbeTellsClosedFromOpenOrSilentAndErrors) {
  ProbeSocket silent4("127.0.0.1", SOCK_DGRAM);
  ProbeSocket silent6("::1", SOCK_DGRAM);
  ProbeUdpEcho echo4("127.0.0.1");
  ASSERT_TRUE(silent4.Ok() && silent6.Ok() && echo4.Ok());
  const WORD closed = ProbeClosedPort(SOCK_DGRAM);
  ASSERT_NE(closed, 0);
  struct Case {
    const char* what;
    std::u16string host;
    WORD port;
    int result;
  };
  const Case cases[] = {
      {"silent IPv4", u"127.0.0.1", silent4.Port(), kUdpProbeOpen},
      {"silent IPv6", u"::1", silent6.Port(), kUdpProbeOpen},
      {"answering", u"127.0.0.1", echo4.Port(), kUdpProbeOpen},
      {"closed IPv4", u"127.0.0.1", closed, kUdpProbeClosed},
      {"closed IPv6", u"::1", closed, kUdpProbeClosed},
      {"unresolvable", kProbeUnresolvable, silent4.Port(), kUdpProbeError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeUdpPort(c.host, c.port, kProbeShortTimeoutMs), c.result) << c.what;
  }
  // A loaded machine may end the probe's wait before the echo's thread took the datagram;
  // it still comes, and exactly once.
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return echo4.Answered() >= 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(echo4.Answered(), 1);
}

// A name with an IPv6 and an IPv4 address: the addresses come from a resolver of the
// test's, in the order it gives, since the machine's hosts file may not have both.
std::vector<std::string> probeTestAddresses;
bool ProbeTestResolver(const std::string&, WORD port, bool, std::vector<ProbeAddress>* out) {
  for (const std::string& text : probeTestAddresses) {
    ProbeAddress address;
    if (!probe_test::FillAddress(text.c_str(), port, &address.address, &address.length))
      return false;
    out->push_back(address);
  }
  return !out->empty();
}

TEST(HostProbe, DualStackNameIsReachableWhenEitherAddressAccepts) {
  const WORD closed = ProbeClosedPort(SOCK_STREAM);
  ProbeTcpListener only4("127.0.0.1");
  ASSERT_TRUE(only4.Ok());
  SetProbeResolverForTesting(&ProbeTestResolver);
  struct Case {
    std::vector<std::string> addresses;
    bool useListener;
    bool reachable;
  };
  const Case cases[] = {
      {{"::1", "127.0.0.1"}, true, true},    // IPv6 refused, IPv4 accepts
      {{"127.0.0.1", "::1"}, true, true},    // the first success ends the probe
      {{"::1", "127.0.0.1"}, false, false},  // both refused
  };
  for (const Case& c : cases) {
    probeTestAddresses = c.addresses;
    DWORD elapsed = 0;
    EXPECT_EQ(ProbeTcpPort(u"dual.example.test", c.useListener ? only4.Port() : closed,
                           kProbeShortTimeoutMs, &elapsed),
              c.reachable)
        << c.addresses.front() << " first, listener " << c.useListener;
  }
  ProbeTcpListener only6("::1");
  probeTestAddresses = {"127.0.0.1", "::1"};
  EXPECT_TRUE(ProbeTcpPort(u"dual.example.test", only6.Port(), kProbeShortTimeoutMs, nullptr));
  SetProbeResolverForTesting(nullptr);
}

// What a prober's messages look like to their receiver.
struct ProbeRecord {
  std::mutex lock;
  std::vector<ProbeResult> results;
  int doneCount = 0;
  std::size_t resultsBeforeDone = 0;
  bool resultAfterDone = false;
  bool refuse = false;
};

bool ProbeRecordSink(void* context, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* record = static_cast<ProbeRecord*>(context);
  std::lock_guard<std::mutex> hold(record->lock);
  if (record->refuse) return false;
  if (message == WM_PROBE_RESULT) {
    auto* result = reinterpret_cast<ProbeResult*>(lParam);
    EXPECT_EQ(result->itemId, static_cast<DWORD>(wParam));
    record->results.push_back(*result);
    if (record->doneCount) record->resultAfterDone = true;
    delete result;
  } else if (message == WM_PROBE_DONE) {
    if (++record->doneCount == 1) record->resultsBeforeDone = record->results.size();
  }
  return true;
}

// Results that came in quicker than the caller queued used to let the done message
// overtake the rest of the run.
TEST(HostProbe, DoneMessageFollowsTheLastResultOfARun) {
  ProbeTcpListener open4("127.0.0.1");
  for (int round = 0; round < 20; ++round) {
    ProbeRecord record;
    CHostProbeManager prober(&ProbeRecordSink, &record, open4.Port(), true, 1000, 32, 7);
    prober.Start();
    std::vector<std::pair<DWORD, std::u16string>> run;
    for (DWORD i = 0; i < 64; ++i) {
      run.emplace_back(i,
                       i % 3 ? std::u16string(u"127.0.0.1") : std::u16string(kProbeUnresolvable));
    }
    prober.EnqueueRun(run);
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(record.lock);
          return record.doneCount > 0;
        },
        std::chrono::seconds(30)));
    prober.Stop();
    std::lock_guard<std::mutex> hold(record.lock);
    EXPECT_EQ(record.doneCount, 1);
    EXPECT_EQ(record.resultsBeforeDone, run.size());
    EXPECT_FALSE(record.resultAfterDone);
    std::map<DWORD, bool> seen;
    for (const ProbeResult& result : record.results) {
      EXPECT_TRUE(seen.emplace(result.itemId, result.reachable).second) << result.itemId;
      EXPECT_EQ(result.queryNumber, 7u);
      EXPECT_EQ(result.reachable, result.itemId % 3 != 0) << result.itemId;
    }
  }
}

// A UDP prober counts a silent port as reachable and a port-unreachable answer as not.
TEST(HostProbe, UdpRunReportsSilentPortsReachable) {
  ProbeSocket silent("127.0.0.1", SOCK_DGRAM);
  ASSERT_TRUE(silent.Ok());
  ProbeRecord record;
  CHostProbeManager prober(&ProbeRecordSink, &record, silent.Port(), false, 200, 4, 9);
  prober.Start();
  prober.EnqueueRun({{1, u"127.0.0.1"}, {2, u"::1"}, {3, kProbeUnresolvable}});
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(record.lock);
        return record.doneCount > 0;
      },
      std::chrono::seconds(30)));
  prober.Stop();
  std::map<DWORD, ProbeResult> results;
  for (const ProbeResult& result : record.results) results[result.itemId] = result;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[1].reachable);
  EXPECT_FALSE(results[2].reachable);  // nothing on ::1 at that port: refused
  EXPECT_FALSE(results[3].reachable);
  for (const auto& [id, result] : results) EXPECT_EQ(result.elapsedMs, 0u) << id;
}

TEST(HostProbe, EmptyRunAndStopPostNoResults) {
  ProbeRecord empty;
  {
    CHostProbeManager prober(&ProbeRecordSink, &empty, 1, true, 100, 4);
    prober.EnqueueRun({{1, u"127.0.0.1"}});  // not started: ignored
    prober.Start();
    prober.EnqueueRun({});
  }
  EXPECT_EQ(empty.doneCount, 1);
  EXPECT_TRUE(empty.results.empty());

  // One worker held up by a silent peer; Stop drops the rest of the queue, and the one in
  // hand is not reported after Stop began.
  ProbeSilentTcpListener silent("127.0.0.1");
  ASSERT_TRUE(silent.Filled());
  ProbeRecord stopped;
  CHostProbeManager prober(&ProbeRecordSink, &stopped, silent.Port(), true, 500, 1);
  prober.Start();
  prober.EnqueueRun({{1, u"127.0.0.1"}, {2, u"127.0.0.1"}, {3, u"127.0.0.1"}});
  prober.Stop();
  EXPECT_FALSE(prober.IsRunning());
  std::lock_guard<std::mutex> hold(stopped.lock);
  EXPECT_TRUE(stopped.results.empty());
  EXPECT_EQ(stopped.doneCount, 0);
}

// Through a real window: results arrive as posted messages on the GUI thread.
std::vector<ProbeResult> probeWindowResults;
int probeWindowDone = 0;
LRESULT ProbeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PROBE_RESULT) {
    std::unique_ptr<ProbeResult> result(reinterpret_cast<ProbeResult*>(lParam));
    probeWindowResults.push_back(*result);
    return 0;
  }
  if (message == WM_PROBE_DONE) {
    ++probeWindowDone;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND ProbeWindow() {
  static const WCHAR kClass[] = u"HostProbeTestWindow";
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (!GetClassInfoExW(nullptr, kClass, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ProbeWindowProc;
    wc.lpszClassName = kClass;
    EXPECT_NE(RegisterClassExW(&wc), 0);
  }
  return CreateWindowExW(0, kClass, u"probe", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

TEST(HostProbe, ResultsReachTheWindowAndAWindowGoneDropsThem) {
  ProbeTcpListener open4("127.0.0.1");
  probeWindowResults.clear();
  probeWindowDone = 0;
  HWND window = ProbeWindow();
  ASSERT_NE(window, nullptr);
  {
    CHostProbeManager prober(window, open4.Port(), true, 1000, 8, 3);
    prober.Start();
    prober.EnqueueRun({{10, u"127.0.0.1"}, {11, kProbeUnresolvable}, {12, u"::1"}});
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          pgr::ui::PumpMessages();
          return probeWindowDone > 0;
        },
        std::chrono::seconds(30)));
  }
  ASSERT_EQ(probeWindowResults.size(), 3u);
  std::map<DWORD, bool> reachable;
  for (const ProbeResult& result : probeWindowResults) {
    reachable[result.itemId] = result.reachable;
    EXPECT_EQ(result.queryNumber, 3u);
  }
  EXPECT_EQ(reachable, (std::map<DWORD, bool>{{10, true}, {11, false}, {12, false}}));

  // Results still queued when the window goes reach the discard hook, not the window.
  probeWindowResults.clear();
  probeWindowDone = 0;
  {
    CHostProbeManager prober(window, open4.Port(), true, 1000, 4);
    prober.Start();
    prober.EnqueueRun({{1, u"127.0.0.1"}, {2, u"127.0.0.1"}});
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          MSG peek;
          return PeekMessageW(&peek, window, WM_PROBE_DONE, WM_PROBE_DONE, PM_NOREMOVE) != FALSE;
        },
        std::chrono::seconds(30)));
    DestroyWindow(window);
    pgr::ui::PumpMessages();
  }
  EXPECT_TRUE(probeWindowResults.empty());
  EXPECT_EQ(probeWindowDone, 0);
}

}  // namespace

// A hostile Host: well framed, properly encrypted records that the Host's own writers made
// and that a seeded share of are then damaged (bits, edge bytes, huge length and size fields,
// records cut short or grown), in bitmap mode and in hook mode. Whatever a round damages,
// the Guest lives through it, its memory stays within what the test states, and the session
// ends with a reason: the Host's own end, or the Guest's failure.
//
// A round that fails names its seed; the same seed damages the same records again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "host_process.h"
#include "platform/ui/window.h"
#include "rc_screen_guest.h"
#include "screen_offers.h"
#include "products/control/engine/tests/gui_application.h"
#include "support/test_wait.h"
#include "trace_capture.h"

namespace pgr::e2e::screen {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;

// What the Guest may hold at its peak over what it held before the round: a 1024 x 768
// screen, its window's copies and caches come to a few tens of megabytes; a Host's size
// field is capped far below what would take gigabytes.
constexpr std::uint64_t kPeakGrowthBound = 768ull << 20;

// The process's resident peak in bytes, or 0 when it cannot be read.
std::uint64_t ResidentPeak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Starts the resident peak afresh from what the process holds now; false when the kernel
// does not let it.
bool ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::uint64_t ResidentNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The Guest; in hook mode the session's drawing window gets a real (hidden) window.
class HostileHostGuest : public ScreenGuest {
 public:
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    KxWindow* plain = ScreenGuest::OnStartGuiRc(session);
    if (window == nullptr) return plain;
    delete plain;
    return new KxWindow(window, nullptr);
  }
  HWND window = nullptr;
};

// One round's outcome: whether the session ended, with what reason, and the Guest's
// resident size before it and its peak during it.
struct HostileOutcome {
  bool ended = false;
  DWORD reason = 0;
  bool peakFresh = false;  // the peak could be reset, so `peak` is this round's
  std::uint64_t before = 0, peak = 0;
  std::string said;  // the round's seed and chance, and the Host's transcript
  std::uint64_t Growth() const { return peak - std::min(peak, before); }
  std::string GrowthText() const {
    return "peak " + std::to_string(peak >> 20) + " MiB over " + std::to_string(before >> 20) + " MiB; ";
  }
};

// Starts the Guest against the started Host, begins the session and waits for its end (the
// Host's steps are bounded by its time-out, so the wait is too); then the Guest shuts and
// the Host finishes.
HostileOutcome PlayHostileRound(ScreenGuest& guest, pgr_testhost::HostProcess& host, std::uint32_t seed,
                                unsigned permille) {
  HostileOutcome o;
  guest.hostPort = host.port();
  std::string error;
  if (guest.Start(&error)) {
    o.before = ResidentNow();
    o.peakFresh = ResetResidentPeak();
    if (guest.Begin() == 0) o.ended = WaitUntil([&] { return guest.ended.load(); }, 90s);
    o.peak = ResidentPeak();
    o.reason = guest.endReason.load();
  }
  guest.Shut();
  host.Finish(30000);
  o.said = "seed " + std::to_string(seed) + ", " + std::to_string(permille) + " in 1000" +
           (error.empty() ? "" : ", " + error) + "\n" + host.Transcript();
  return o;
}

struct HostileRound {
  const char* name;
  bool hook;
  unsigned permille;
  std::uint32_t seed;
};

void PrintTo(const HostileRound& r, std::ostream* out) { *out << r.name; }

// The Host's side: the login of a Guest that needs no password, the screen, then damage
// over the screen's records; the damage stops before the Host's end record, so that a
// session the damage did not end ends by the Host's word.
std::string HostileLogin() {
  std::ostringstream s;
  s << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=8000\n"
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
       "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
       "send initinfo features="
    << (kFeatures | kBandwidthOffer) << " ex=" << 0x80001000u << " ex2=" << (0x80000000u | kEx2Enhanced)
    << " ex3=0\nexpect rccontrol\n";
  return s.str();
}

std::string HostileScript(const HostileRound& r) {
  std::ostringstream s;
  s << HostileLogin();
  if (r.hook) {
    s << "send hookmode\nexpect hookreplies colours=16777216 budget=8192\n"
      << "set damage seed=" << r.seed << " permille=" << r.permille << "\n"
      << "send hookscene scene=typing width=800 height=600 frames=40 deflate=1\n"
         "send hookscene scene=window width=800 height=600 frames=24 deflate=0\n"
         "send hookscene scene=mixes width=640 height=480 frames=0 deflate=0\n";
  } else {
    s << "set damage seed=" << r.seed << " permille=" << r.permille << "\n"
      << "send screen scene=window width=1024 height=768 bits=24 compress=3\n"
         "send screenframes frames=24\nsend screenrefresh\n";
  }
  s << "set damage seed=1 permille=0\nsend end\nexpect hangup\n";
  return s.str();
}

class HostileHost : public ::testing::TestWithParam<HostileRound> {};

TEST_P(HostileHost, TheGuestLivesItsMemoryStaysBoundedAndTheSessionEndsWithAReason) {
  const HostileRound& r = GetParam();
  // Hook mode draws text with the fonts of a GUI application.
  if (r.hook) EnsureGuiApplication();
  TraceCapture trace;
  // The handler's own lines (each command it walks) go to the engine's debug trace.
  DebugTraceCapture handlerLines;
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(HostileScript(r), &first)) << first;
  HostileHostGuest guest;
  if (r.hook) {
    guest.window = CreateWindowExW(0, u"Static", u"Hostile", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768, nullptr, nullptr,
                                   nullptr, nullptr);
    ASSERT_NE(guest.window, nullptr);
  }
  const HostileOutcome o = PlayHostileRound(guest, host, r.seed, r.permille);
  if (guest.window != nullptr) DestroyWindow(guest.window);
  ASSERT_TRUE(o.ended) << "the session did not end; " << o.said;
  EXPECT_NE(o.reason, 0u) << "the session ended without a reason; " << o.said << trace.Text().substr(0, 20000);
  if (o.peakFresh) {
    EXPECT_LT(o.Growth(), kPeakGrowthBound) << o.GrowthText() << o.said;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, HostileHost,
                         ::testing::Values(HostileRound{"Bitmap5a", false, 50, 11}, HostileRound{"Bitmap5b", false, 50, 12},
                                           HostileRound{"Bitmap20a", false, 200, 21},
                                           HostileRound{"Bitmap20b", false, 200, 22},
                                           HostileRound{"Hook5a", true, 50, 31}, HostileRound{"Hook5b", true, 50, 32},
                                           HostileRound{"Hook20a", true, 200, 41},
                                           HostileRound{"Hook20b", true, 200, 42}),
                         [](const ::testing::TestParamInfo<HostileRound>& i) { return std::string(i.param.name); });

// ---- clipboards the Host pushes unasked ----

// What the Guest may hold at its peak over what it held before a round of pushes: one
// clipboard on its way (the store being filled and the one delivered), the unpack buffers
// and what the allocator keeps of them per receiving thread, about ten times the 4 MB a
// push carries; a Guest that kept each push passes it within 15 of the 25.
constexpr std::uint64_t kPushGrowthBound = 64ull << 20;
constexpr std::size_t kPushBytes = 4u << 20;
#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer the pushes run several times slower, and freed memory waits in its
// quarantine, so the resident size says nothing of leaks: its leak check at the end does.
constexpr int kPushes = 6;
constexpr bool kResidentSizeTells = false;
#else
constexpr int kPushes = 25;
constexpr bool kResidentSizeTells = true;
#endif

struct PushRound {
  const char* name;
  unsigned permille;
  std::uint32_t seed;
  int damagedEvery;  // every Nth push goes damaged (0: none)
};

void PrintTo(const PushRound& r, std::ostream* out) { *out << r.name; }

// The login, then clipboards the Host pushes one after another without being asked (both
// packers, taking turns) and without waiting for the Guest's answers, some of them damaged;
// the Host's end, and the call held until the Guest hangs up.
std::string PushScript(const PushRound& r) {
  std::ostringstream s;
  s << HostileLogin();
  for (int i = 0; i < kPushes; ++i) {
    const bool damaged = r.damagedEvery != 0 && i % r.damagedEvery == r.damagedEvery - 1;
    if (damaged) s << "set damage seed=" << r.seed + i << " permille=" << r.permille << "\n";
    s << "send clipboardpush size=" << kPushBytes << " chunks=" << kPushBytes / 16384
      << " method=" << i % 2 << " seed=" << i + 1 << "\n";
    if (damaged) s << "set damage seed=1 permille=0\n";
  }
  s << "send end\nset linger\nact hangup\n";
  return s.str();
}

class HostilePushes : public ::testing::TestWithParam<PushRound> {};

TEST_P(HostilePushes, EachPushedClipboardIsFreedAndTheSessionEndsWithAReason) {
  const PushRound& r = GetParam();
  TraceCapture trace;
  DebugTraceCapture transferLines;
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(PushScript(r), &first)) << first;
  HostileHostGuest guest;
  const HostileOutcome o = PlayHostileRound(guest, host, r.seed, r.permille);
  ASSERT_TRUE(o.ended) << "the session did not end; " << o.said;
  EXPECT_NE(o.reason, 0u) << "the session ended without a reason; " << o.said;
  // A delivered clipboard answered the Host's last-data command with a receive under way.
  const std::size_t delivered =
      trace.Count("OnClipboardReceiveData Cmd: 4 ") - trace.Count("but object NULL");
  if (r.damagedEvery == 0) {
    EXPECT_EQ(o.reason, 4u) << "undamaged, the session ends by the Host's word; " << o.said;
  }
  EXPECT_GT(delivered, 1u) << "the round shows nothing unless clipboards got in; " << o.said;
  if (!kResidentSizeTells) return;
  if (!o.peakFresh) GTEST_SKIP() << "the resident peak cannot be reset here";
  EXPECT_LT(o.Growth(), kPushGrowthBound) << o.GrowthText() << "after " << delivered << " clipboards delivered; "
                                          << o.said;
}

INSTANTIATE_TEST_SUITE_P(Rounds, HostilePushes,
                         ::testing::Values(PushRound{"Undamaged", 0, 1, 0},
                                           PushRound{"EveryFifthDamaged5", 50, 61, 5},
                                           PushRound{"EveryFifthDamaged20", 200, 71, 5},
                                           PushRound{"EveryThirdDamaged20", 200, 81, 3}),
                         [](const ::testing::TestParamInfo<PushRound>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace pgr::e2e::screen

// The Host's screen in bitmap mode through a hostile line. Over TCP a relay between the
// Guest and the test Host cuts what it carries into small pieces and holds some of them
// back, so the Guest's records arrive split at every place, late and in bursts; over UDP a
// relay drops, duplicates and reorders datagrams both ways. Whatever the chain, the Guest's
// screen must end equal to the screen the test Host's encoder promises. A call cut in the
// middle of a frame is mended by the line's next call; cut for good, the session ends
// clearly and in time. A flipped bit is mended or ends the session, never shown.
//
// The Host's own commands that reset the unpacker (19) or switch the graphics mode (25)
// may arrive at any time of a session: between frames and in the middle of one. The screen
// must stay exact behind them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_guest_station.h"
#include "host_process.h"
#include "lib/lines/udp_line.h"
#include "loopback_relay.h"
#include "rc_screen_guest.h"
#include "screen_offers.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "trace_capture.h"
#include "udp_guest_address.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pgr::test::WaitUntil;
using screen::Picture;
using screen::ScreenGuest;

// What the relay does to the stream.
struct Hostility {
  std::uint32_t seed = 1;
  std::size_t maxPiece = 1;        // each write carries 1 to maxPiece bytes
  unsigned holdPerMille = 0;       // pieces held back before they go on
  unsigned maxHoldUs = 0;          // for up to this long
  std::uint64_t cutAfter = 0;      // not 0: the first call ends after this many bytes to the Guest
  bool refuseAfterCut = false;     // then the relay takes no further call
  std::uint64_t flipAt = 0;        // not 0: a bit of this byte to the Guest is flipped
};

// Calls relayed between the Guest and the Host through a hostile line. Each direction of a
// call has a thread of its own that reads what arrives and writes it on in pieces. A call
// the Guest's line makes again after a cut is relayed to the Host as a new call, unless
// the relay refuses it.
class HostileTcpRelay {
 public:
  explicit HostileTcpRelay(const Hostility& h) : hostility_(h) {}
  ~HostileTcpRelay() { Stop(); }
  HostileTcpRelay(const HostileTcpRelay&) = delete;
  HostileTcpRelay& operator=(const HostileTcpRelay&) = delete;

  bool Start(std::uint16_t hostPort, std::string* error) {
    hostPort_ = hostPort;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      *error = std::string("relay listen: ") + std::strerror(errno);
      return false;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
  }

  // Ends every call (both ends see it closed) and joins the threads.
  void Stop() {
    if (stopped_.exchange(true)) return;
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : pumps_) t.join();
    for (int fd : sockets_) close(fd);
    sockets_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

  std::uint16_t port() const { return port_; }
  std::uint64_t pieces() const { return pieces_.load(); }
  std::uint64_t held() const { return held_.load(); }
  std::uint64_t toGuest() const { return toGuest_.load(); }
  bool cut() const { return cut_.load(); }
  bool flipped() const { return flipped_.load(); }
  int calls() const { return calls_.load(); }

 private:
  void Accept() {
    while (!stopped_.load() && !refusing_.load()) {
      pollfd p{listener_, POLLIN, 0};
      const int r = poll(&p, 1, 50);
      if (r < 0 && errno != EINTR) return;
      if (r <= 0 || refusing_.load()) continue;
      const int guest = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (guest < 0) continue;
      const int host = CallOnward(guest, "127.0.0.1", hostPort_);
      if (host < 0) continue;
      const bool first = calls_++ == 0;
      std::lock_guard<std::mutex> hold(lock_);
      sockets_.push_back(guest);
      sockets_.push_back(host);
      const std::uint32_t seed = hostility_.seed * 4 + static_cast<std::uint32_t>(calls_.load()) * 2;
      pumps_.emplace_back([=, this] { Pump(guest, host, guest, host, seed + 1, false, false); });
      pumps_.emplace_back([=, this] { Pump(host, guest, guest, host, seed, true, first); });
    }
    // Refusing: the listener closes, so that a new call finds no one.
    if (refusing_.load()) {
      close(listener_);
      listener_ = -1;
    }
  }

  void Pump(int from, int to, int guest, int host, std::uint32_t seed, bool towardsGuest, bool mayCut) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      const ssize_t n = read(from, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        std::size_t piece = 1 + random() % hostility_.maxPiece;
        piece = std::min(piece, static_cast<std::size_t>(n - at));
        if (mayCut && hostility_.cutAfter != 0 && toGuest_.load() + piece >= hostility_.cutAfter) {
          // The call breaks in the middle of what it carries; nothing more goes either way.
          if (hostility_.refuseAfterCut) refusing_ = true;
          cut_ = true;
          shutdown(guest, SHUT_RDWR);
          shutdown(host, SHUT_RDWR);
          return;
        }
        if (hostility_.holdPerMille != 0 && random() % 1000 < hostility_.holdPerMille) {
          ++held_;
          std::this_thread::sleep_for(std::chrono::microseconds(random() % (hostility_.maxHoldUs + 1)));
        }
        if (towardsGuest && hostility_.flipAt != 0 && toGuest_.load() < hostility_.flipAt &&
            toGuest_.load() + piece >= hostility_.flipAt) {
          buffer[static_cast<std::size_t>(at) + (hostility_.flipAt - 1 - toGuest_.load())] ^= 0x10;
          flipped_ = true;
        }
        for (std::size_t sent = 0; sent < piece;) {
          const ssize_t w = send(to, buffer.data() + at + sent, piece - sent, MSG_NOSIGNAL);
          if (w <= 0) return;
          sent += static_cast<std::size_t>(w);
        }
        ++pieces_;
        if (towardsGuest) toGuest_ += piece;
        at += static_cast<ssize_t>(piece);
      }
    }
    shutdown(to, SHUT_WR);
  }

  Hostility hostility_;
  std::uint16_t hostPort_ = 0;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> flipped_{false};
  std::atomic<int> calls_{0};
  std::atomic<std::uint64_t> pieces_{0};
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> toGuest_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

// A chain: what the Host offers and the opening screen step.
struct HostileChain {
  std::uint32_t features = 0, ex = 0, ex2 = 0, ex3 = 0;
  int jpeg = 0;  // the Guest's picture quality: JPEG blocks when not 0
  std::string screen;  // the fields of `send screen`
};

const HostileChain kStatefulCache1{kBandwidthOffer, 0, kEx2Enhanced, 0, 0,
                                   "scene=blink width=1000 height=700 bits=24 compress=3"};
const HostileChain kEnhanced2Deltas{0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, kEx3Enhanced2, 0,
                                    "scene=window width=1024 height=768 bits=32 compress=8"};
const HostileChain kJpegCache3{0, 0, kEx2Enhanced | kEx2CacheOffer, 0, 90,
                               "scene=blink width=1024 height=768 bits=24 compress=8"};
const HostileChain kPalettePlain{0, 0, 0, 0, 0, "scene=typing width=1000 height=700 bits=8 compress=2"};
const HostileChain kRows13{0, 0, kEx2Enhanced, 0, 0, "scene=window width=1024 height=768 bits=24 compress=3"};

// The opening of every script: the login of a Guest that needs no password, the Host's
// offers, the Guest's first control record.
std::string ScreenOpening(const HostileChain& c, int timeoutMs) {
  std::ostringstream s;
  s << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=" << timeoutMs << "\n"
       "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
       "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
    << "send initinfo features=" << (kFeatures | c.features) << " ex=" << (0x80001000u | c.ex)
    << " ex2=" << (0x80000000u | c.ex2) << " ex3=" << c.ex3 << "\nexpect rccontrol\n"
    << "send screen " << c.screen << "\n";
  return s.str();
}

// A Guest session against the test Host through the relay; the test's own steps go
// between the opening and the Host's wait for the hang-up.
class HostileScreenRun {
 public:
  HostileScreenRun(const std::string& name, const HostileChain& chain, const Hostility& hostility)
      : name_(name), chain_(chain), relay_(hostility) {
    folder_ = pgr::test::TestHome() / "rc-screen-hostile";
    fs::create_directories(folder_);
    expected_ = folder_ / (name + ".ppm");
    fs::remove(expected_);
  }

  // " save=PATH": the step that sends the last of the screen writes the expected picture.
  std::string Save() const { return " save=" + expected_.string(); }

  // Starts the Host on the opening, `steps` and the wait for the hang-up; then the relay
  // and the Guest. False with the reason in `error`.
  bool Begin(const std::string& steps, std::string* error) {
    std::string first;
    if (!host_.Start(ScreenOpening(chain_, hostTimeoutMs) + steps + "expect hangup\n", &first)) {
      *error = first;
      return false;
    }
    if (!relay_.Start(host_.port(), error)) return false;
    guest_.hostPort = relay_.port();
    guest_.pictureQuality = chain_.jpeg;
    if (!guest_.Start(error)) return false;
    if (guest_.Begin() != 0) {
      *error = "the session did not start";
      return false;
    }
    return true;
  }

  // Waits for the expected picture, then for the Guest's screen to equal it: empty when it
  // does, else what differs (the pictures are saved).
  std::string ScreenDifferences() {
    if (!WaitUntil([&] { return fs::exists(expected_); }, 60s)) return "the Host did not send the screen";
    Picture expected, actual;
    if (!screen::ReadPpm(expected_, &expected)) return "the expected screen is unreadable";
    std::string differences;
    screen::WaitForScreen(guest_, expected, &actual, &differences, 30s);
    if (!differences.empty()) {
      const std::string saved = screen::SaveMismatch(name_, expected, actual);
      std::ofstream(fs::path(saved) / (name_ + "-guest-trace.txt")) << trace_.Text();
      differences += "; pictures in " + saved;
    }
    return differences;
  }

  // The Guest's application closes (its session hangs up), then the relay; the Host's exit.
  int Finish() {
    guest_.Shut();
    relay_.Stop();
    return host_.Finish(30000);
  }

  // How long the Host waits for the line at each step.
  int hostTimeoutMs = 60000;

  ScreenGuest& guest() { return guest_; }
  HostileTcpRelay& relay() { return relay_; }
  pgr_testhost::HostProcess& host() { return host_; }
  std::string Transcript() const { return host_.Transcript(); }
  std::string GuestTrace() const { return trace_.Text(); }

 private:
  std::string name_;
  HostileChain chain_;
  fs::path folder_;
  fs::path expected_;
  TraceCapture trace_;
  pgr_testhost::HostProcess host_;
  HostileTcpRelay relay_;
  ScreenGuest guest_;
};

struct HostileCase {
  const char* name;
  HostileChain chain;
  Hostility hostility;
  int frames;
  bool refresh;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class RcScreenHostileLine : public ::testing::TestWithParam<HostileCase> {};

// The opening screen, a run of changed frames and (for some) a refresh, every record cut
// into pieces of a few bytes to a few hundred, some held back: the Guest's screen ends
// exact.
TEST_P(RcScreenHostileLine, TheScreenEndsExactThroughSplitAndLateRecords) {
  const HostileCase& c = GetParam();
  HostileScreenRun run(c.name, c.chain, c.hostility);
  std::string steps = "send screenframes frames=" + std::to_string(c.frames) + (c.refresh ? "" : run.Save()) + "\n";
  if (c.refresh) steps += "send screenrefresh" + run.Save() + "\n";
  std::string error;
  ASSERT_TRUE(run.Begin(steps, &error)) << error << "\n" << run.Transcript();
  const std::string differences = run.ScreenDifferences();
  const bool ended = run.guest().ended.load();
  const std::uint64_t pieces = run.relay().pieces(), held = run.relay().held(), bytes = run.relay().toGuest();
  const int exitCode = run.Finish();
  EXPECT_EQ(differences, "") << run.Transcript();
  EXPECT_FALSE(ended) << "the session ended under a line that loses nothing: reason " << run.guest().endReason.load();
  EXPECT_EQ(exitCode, 0) << run.Transcript();
  // The relay did split the stream: far more pieces than a plain relay's reads.
  EXPECT_GT(pieces, bytes / (c.hostility.maxPiece + 1)) << pieces << " pieces for " << bytes << " bytes";
  if (c.hostility.holdPerMille != 0) { EXPECT_GT(held, 0u); }
}

const HostileCase kHostileCases[] = {
    // Byte by byte: every command and every length field arrives cut at every place.
    {"StatefulCache1ByteByByte", kStatefulCache1, {3, 1, 0, 0, 0}, 4, false},
    {"StatefulCache1Pieces", kStatefulCache1, {5, 311, 20, 2000, 0}, 10, true},
    {"Enhanced2DeltasPieces", kEnhanced2Deltas, {7, 97, 30, 1500, 0}, 10, false},
    {"JpegCache3Pieces", kJpegCache3, {11, 509, 20, 2000, 0}, 10, false},
    {"Palette8Pieces", kPalettePlain, {13, 61, 10, 3000, 0}, 8, true},
    {"Rows13Pieces", kRows13, {17, 1460, 50, 1000, 0}, 10, false},
};

INSTANTIATE_TEST_SUITE_P(Chains, RcScreenHostileLine, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// The call cut in the middle of a frame. The Guest's line calls again: relayed to the Host,
// the new call carries on where the old one broke, and the screen ends exact.
TEST(RcScreenHostileLineCut, ACallCutInTheMiddleOfAFrameIsMendedByTheNextCall) {
  struct Cut {
    const char* name;
    HostileChain chain;
    std::uint64_t after;
  };
  const Cut cuts[] = {{"stateful", kStatefulCache1, 120000}, {"jpeg", kJpegCache3, 90000}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    HostileScreenRun run(std::string("Mended-") + c.name, c.chain, Hostility{19, 700, 5, 500, c.after, false});
    std::string error;
    ASSERT_TRUE(run.Begin("send screenframes frames=12" + run.Save() + "\n", &error)) << error;
    const std::string differences = run.ScreenDifferences();
    const bool cut = run.relay().cut();
    const int calls = run.relay().calls();
    const std::string trace = differences.empty() ? "" : run.GuestTrace();
    const int exitCode = run.Finish();
    ASSERT_TRUE(cut) << "the Host sent less than " << c.after << " bytes\n" << run.Transcript();
    EXPECT_GT(calls, 1) << "the Guest's line did not call again";
    EXPECT_EQ(differences, "") << run.Transcript() << trace;
    EXPECT_EQ(exitCode, 0) << run.Transcript();
  }
}

// A cut the line cannot mend (the relay takes no further call): the session ends, with a
// reason, in its time; neither side hangs.
TEST(RcScreenHostileLineCut, ACallCutForGoodEndsTheSessionClearly) {
  HostileScreenRun run("Refused", kStatefulCache1, Hostility{23, 700, 5, 500, 150000, true});
  // The Host's line waits this long for a Guest that never comes back, then gives up.
  run.hostTimeoutMs = 5000;
  std::string error;
  ASSERT_TRUE(run.Begin("send screenframes frames=40\nsend screenrefresh\n", &error)) << error;
  const bool cut = WaitUntil([&] { return run.relay().cut(); }, 60s);
  const auto before = std::chrono::steady_clock::now();
  const bool ended = cut && WaitUntil([&] { return run.guest().ended.load(); }, 90s);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
  const DWORD reason = run.guest().endReason.load();
  const std::string trace = ended ? "" : run.GuestTrace();
  const int exitCode = run.Finish();
  ASSERT_TRUE(cut) << run.Transcript();
  EXPECT_TRUE(ended) << "the session did not end after its call was cut\n" << trace;
  std::printf("the session ended %lld s after the cut, reason %lu\n", static_cast<long long>(took.count()),
              static_cast<unsigned long>(reason));
  EXPECT_NE(reason, 0u) << "the session ended without a reason";
  EXPECT_FALSE(run.guest().hostSentEnd.load()) << "a cut call is not the Host's end";
  EXPECT_NE(exitCode, 0) << "the Host finished as if the call had lasted\n" << run.Transcript();
  EXPECT_NE(exitCode, -1) << "the Host hung after the cut\n" << run.Transcript();
}

// Commands 19 and 25 in the middle of a session, before frames and between the blocks of
// a frame, with frames before and after them: the screen stays exact. Chains whose packer
// keeps state across blocks (work state B) show a reset taken at the wrong place or not at
// all; the line splits the records too, so a command cut from its blocks shows as well.
struct InterjectionCase {
  const char* name;
  HostileChain chain;
  const char* interjection;  // the fields of `send screeninterject`
};

void PrintTo(const InterjectionCase& c, std::ostream* out) { *out << c.name; }

class RcScreenInterjection : public ::testing::TestWithParam<InterjectionCase> {};

TEST_P(RcScreenInterjection, TheScreenStaysExactAroundTheHostsCommand) {
  const InterjectionCase& c = GetParam();
  HostileScreenRun run(c.name, c.chain, Hostility{29, 257, 5, 300, 0});
  const std::string steps = std::string("send screenframes frames=3\nsend screeninterject ") + c.interjection +
                            "\nsend screenframes frames=4" + run.Save() + "\n";
  std::string error;
  ASSERT_TRUE(run.Begin(steps, &error)) << error << "\n" << run.Transcript();
  const std::string differences = run.ScreenDifferences();
  const bool ended = run.guest().ended.load();
  // The window shows the screen bitmap only while the session knows it is in bitmap mode.
  KxSessionSingleClientRc* session = run.guest().Session();
  const DWORD mode = session != nullptr ? session->GetGraphicsModeActual() : 0;
  const int exitCode = run.Finish();
  EXPECT_EQ(differences, "") << run.Transcript();
  EXPECT_FALSE(ended) << "the session ended: reason " << run.guest().endReason.load();
  EXPECT_EQ(mode, 1u) << "the session is not back in bitmap mode";
  EXPECT_EQ(exitCode, 0) << run.Transcript();
  EXPECT_TRUE(run.host().Has("send screeninterject: sent")) << run.Transcript();
}

// Packed then the stateful pass, not enhanced (compress 3 without the enhanced flag).
const HostileChain kPlainStateful{0, 0, 0, 0, 0, "scene=typing width=1024 height=768 bits=16 compress=3"};
// Row delta then 30 on work state B, with the cache of mode 3.
const HostileChain kRows30Cache3{0, 0, kEx2Enhanced | kEx2CacheOffer, 0, 0,
                                 "scene=window width=1000 height=700 bits=24 compress=8"};

const InterjectionCase kInterjections[] = {
    {"ResetBeforeFramesPlainStateful", kPlainStateful, "code=19 frames=5"},
    {"ResetInsideFramesPlainStateful", kPlainStateful, "code=19 frames=5 inside=1"},
    {"ResetInsideFramesRows13Cache1", kStatefulCache1, "code=19 frames=6 inside=1"},
    {"ResetInsideFramesRows30Cache3", kRows30Cache3, "code=19 frames=6 inside=1"},
    {"ResetInsideFramesEnhanced2", kEnhanced2Deltas, "code=19 frames=6 inside=1"},
    {"ResetInsideFramesJpeg", kJpegCache3, "code=19 frames=6 inside=1"},
    {"DrawingAndBackBeforeFrames", kStatefulCache1, "code=25 frames=5"},
    {"DrawingAndBackInsideFrames", kRows30Cache3, "code=25 frames=5 inside=1"},
    {"DrawingAndBackInsideFramesEnhanced2", kEnhanced2Deltas, "code=25 frames=5 inside=1"},
    {"BitmapModeInsideFrames", kPlainStateful, "code=25 frames=5 inside=1 mode=1"},
};

INSTANTIATE_TEST_SUITE_P(Commands, RcScreenInterjection, ::testing::ValuesIn(kInterjections),
                         [](const ::testing::TestParamInfo<InterjectionCase>& i) { return std::string(i.param.name); });

// A bit flipped in the middle of a frame: the line's frame check refuses the damaged
// packet and it comes again, or the session ends clearly; the Guest never shows what the
// damage made of the blocks, and nothing hangs.
TEST(RcScreenHostileLineDamage, AFlippedBitIsMendedOrEndsTheSession) {
  const std::uint64_t places[] = {70001, 150003, 260011};
  for (std::uint64_t at : places) {
    SCOPED_TRACE(at);
    HostileScreenRun run("Flip" + std::to_string(at), kStatefulCache1, Hostility{47, 900, 5, 300, 0, false, at});
    run.hostTimeoutMs = 20000;
    std::string error;
    ASSERT_TRUE(run.Begin("send screenframes frames=12" + run.Save() + "\n", &error)) << error;
    const std::string differences = run.ScreenDifferences();
    const bool flipped = run.relay().flipped();
    const bool ended = run.guest().ended.load();
    const std::string trace = differences.empty() || ended ? "" : run.GuestTrace();
    const int exitCode = run.Finish();
    ASSERT_TRUE(flipped) << "the Host sent less than " << at << " bytes\n" << run.Transcript();
    std::printf("flip at %llu: %s\n", static_cast<unsigned long long>(at),
                ended ? "the session ended" : differences.empty() ? "mended" : differences.c_str());
    if (!ended) {
      EXPECT_EQ(differences, "") << "the session lives on with a damaged screen\n" << trace;
      EXPECT_EQ(exitCode, 0) << run.Transcript();
    } else {
      EXPECT_NE(run.guest().endReason.load(), 0u);
      EXPECT_NE(exitCode, -1) << "the Host hung\n" << run.Transcript();
    }
  }
}

// ---- over UDP -----------------------------------------------------------------------

// The relay's two faces and the Host's line: loopback addresses of their own beside the
// Guest's (kGuestAddress), one port. The Guest's settings name the relay's face as the Host.
constexpr char kRelayToGuest[] = "127.0.0.2";
constexpr char kRelayToHost[] = "127.0.0.5";
constexpr char kHostBehindRelay[] = "127.0.0.4";

struct DatagramFaults {
  std::uint32_t seed = 1;
  unsigned dropPerMille = 0;
  unsigned duplicatePerMille = 0;
  unsigned reorderPerMille = 0;  // held back and sent behind the next datagram
};

// Datagrams between the Guest's line and the Host's, dropped, duplicated and reordered both
// ways. One thread: it forwards what either face receives.
class HostileUdpRelay {
 public:
  explicit HostileUdpRelay(const DatagramFaults& f) : faults_(f), random_(f.seed) {}
  ~HostileUdpRelay() { Stop(); }

  bool Start(std::uint16_t port, std::string* error) {
    guestSide_ = Bind(kRelayToGuest, port);
    hostSide_ = Bind(kRelayToHost, port);
    if (guestSide_ < 0 || hostSide_ < 0) {
      *error = std::string("relay bind: ") + std::strerror(errno);
      return false;
    }
    guest_ = Address(kGuestAddress, port);
    host_ = Address(kHostBehindRelay, port);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&guestSide_, &hostSide_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  // Datagrams that came from each side, and the faults played.
  std::uint64_t fromGuest() const { return fromGuest_.load(); }
  std::uint64_t fromHost() const { return fromHost_.load(); }
  std::uint64_t faults() const { return faultCount_.load(); }

 private:
  static int Bind(const char* address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Address(address, port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  static sockaddr_in Address(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
  }

  struct Held {
    bool towardsHost;
    std::vector<std::uint8_t> bytes;
  };

  void Forward(bool towardsHost, const std::uint8_t* data, std::size_t size) {
    const int fd = towardsHost ? hostSide_ : guestSide_;
    const sockaddr_in& to = towardsHost ? host_ : guest_;
    sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void ReleaseHeld() {
    for (const Held& h : held_) Forward(h.towardsHost, h.bytes.data(), h.bytes.size());
    held_.clear();
  }

  void Run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stopping_.load()) {
      pollfd p[2] = {{guestSide_, POLLIN, 0}, {hostSide_, POLLIN, 0}};
      const int r = poll(p, 2, 5);
      if (r <= 0) {
        ReleaseHeld();  // a quiet line lets what was held go
        continue;
      }
      for (int side = 0; side < 2; ++side) {
        if ((p[side].revents & POLLIN) == 0) continue;
        const ssize_t n = recv(p[side].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        const bool towardsHost = side == 0;
        ++(towardsHost ? fromGuest_ : fromHost_);
        const unsigned roll = random_() % 1000;
        if (roll < faults_.dropPerMille) {
          ++faultCount_;
          continue;
        }
        if (roll < faults_.dropPerMille + faults_.reorderPerMille) {
          ++faultCount_;
          held_.push_back({towardsHost, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)});
          continue;
        }
        Forward(towardsHost, buffer.data(), static_cast<std::size_t>(n));
        if (roll < faults_.dropPerMille + faults_.reorderPerMille + faults_.duplicatePerMille) {
          ++faultCount_;
          Forward(towardsHost, buffer.data(), static_cast<std::size_t>(n));
        }
        ReleaseHeld();  // behind the datagram that overtook them
      }
    }
  }

  DatagramFaults faults_;
  std::mt19937 random_;
  int guestSide_ = -1, hostSide_ = -1;
  sockaddr_in guest_{}, host_{};
  std::vector<Held> held_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> fromGuest_{0}, fromHost_{0}, faultCount_{0};
  std::thread thread_;
};

// The Guest application with its own UDP line (from its settings), a windowless drawing
// window for its remote-control session.
class UdpScreenGuest : public StationGuest {
 public:
  ~UdpScreenGuest() override { Shut(); }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    session_ = session;
    ++cleared;
    return new KxWindow();
  }
  void OnSessionEnded(KxSession* session) override {
    if (session != nullptr && session == session_.load()) {
      ended = true;
      session_ = nullptr;
    }
    StationGuest::OnSessionEnded(session);
  }
  // A session from a UDP entry that names the Host's station, at the entry's cache size
  // and picture quality.
  DWORD BeginScreen(std::int32_t quality) {
    struct Task : KxTask {
      UdpScreenGuest* app;
      std::int32_t quality;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("TCP/IP (UDP)", true));
        entry->SetHostName(KxString("TESTHOST", true));
        entry->SetCacheSize(kx_pb::kCs20480);
        entry->SetPictureQuality(quality);
        result = app->NewSession(entry, kx_rc_kind::kRemoteControl);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.quality = quality;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }
  bool ReadScreen(Picture* picture, std::string* missing) {
    return screen::ReadSessionScreenOnExec(this, session_, picture, missing);
  }
  std::atomic<bool> ended{false};

 private:
  std::atomic<KxSessionSingleClientRc*> session_{nullptr};
};

// One UDP profile on the Host's port whose broadcast list names the relay's face; the
// session never reconnects.
void RelayedUdpSettings(KxXmlConfigKovraGuest& document, WORD port) {
  ASSERT_TRUE(UdpOnlySettings(document, port, kRelayToGuest));
}

struct UdpScreenCase {
  const char* name;
  HostileChain chain;
  DatagramFaults faults;
  const char* steps;  // after the opening screen
};

void PrintTo(const UdpScreenCase& c, std::ostream* out) { *out << c.name; }

class RcScreenHostileDatagrams : public ::testing::TestWithParam<UdpScreenCase> {
 protected:
  void SetUp() override { UdpPort()->localAddresses = GuestAddresses; }
  void TearDown() override { UdpPortReset(); }
};

// Datagrams dropped, duplicated and reordered both ways: the line's resends mend every
// loss, and the screen ends exact.
TEST_P(RcScreenHostileDatagrams, TheScreenEndsExactOverALossyLine) {
  const UdpScreenCase& c = GetParam();
  const fs::path expected = pgr::test::TestHome() / "rc-screen-hostile" / (std::string(c.name) + ".ppm");
  fs::create_directories(expected.parent_path());
  fs::remove(expected);
  std::string opening = ScreenOpening(c.chain, 60000);
  opening.replace(opening.find("listen tcp 127.0.0.1:0"), 22,
                  std::string("listen udp ") + kHostBehindRelay + ":0 peer=" + kRelayToHost);
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(opening + c.steps + " save=" + expected.string() + "\nexpect hangup\n", &first)) << first;
  HostileUdpRelay relay(c.faults);
  ASSERT_TRUE(relay.Start(host.port(), &error)) << error;
  TraceCapture trace;
  UdpScreenGuest guest;
  ASSERT_NO_FATAL_FAILURE(guest.UseSettings([&](KxXmlConfigKovraGuest& d) { RelayedUdpSettings(d, host.port()); }));
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.BeginScreen(c.chain.jpeg), 0u) << "the session did not start";

  const bool sent = WaitUntil([&] { return fs::exists(expected); }, 90s);
  Picture want, shown;
  std::string differences = sent ? "the expected screen is unreadable" : "the Host did not send the screen";
  if (sent && screen::ReadPpm(expected, &want)) {
    screen::WaitForScreen(guest, want, &shown, &differences, 40s);
  }
  if (!differences.empty()) {
    const std::string saved = screen::SaveMismatch(c.name, want, shown);
    std::ofstream(fs::path(saved) / (std::string(c.name) + "-guest-trace.txt")) << trace.Text();
  }
  const bool ended = guest.ended.load();
  guest.Shut();
  relay.Stop();
  const int exitCode = host.Finish(30000);
  EXPECT_EQ(differences, "") << host.Transcript();
  EXPECT_FALSE(ended) << "the session ended under a line whose losses are mended";
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  EXPECT_GT(relay.fromGuest(), 0u) << "the Guest's datagrams went round the relay";
  EXPECT_GT(relay.fromHost(), 0u) << "the Host's datagrams went round the relay";
  EXPECT_GT(relay.faults(), 0u) << "the relay played no fault";
}

const UdpScreenCase kUdpCases[] = {
    {"StatefulCache1", kStatefulCache1, {31, 20, 20, 20}, "send screenframes frames=8"},
    {"Enhanced2Deltas", kEnhanced2Deltas, {37, 30, 10, 30}, "send screenframes frames=8"},
    {"JpegCache3", kJpegCache3, {41, 20, 20, 20}, "send screenframes frames=8"},
    {"ResetInsideFrames", kPlainStateful, {43, 20, 20, 20}, "send screeninterject code=19 frames=6 inside=1"},
};

INSTANTIATE_TEST_SUITE_P(Chains, RcScreenHostileDatagrams, ::testing::ValuesIn(kUdpCases),
                         [](const ::testing::TestParamInfo<UdpScreenCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e

// A real Guest remote-control session's keyboard and mouse input against the test Host: the
// session's entry points (key bytes, characters, mouse messages) run as the window's input
// handling calls them, and the test Host walks every record the Guest sends through its own
// unscrambling and its keyboard and mouse models. Each case ends with a chat line, so the
// Host knows when the input is over; it then wants exactly the key bytes the case typed,
// nothing held, and the lock keys where the case leaves them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;
using namespace std::chrono_literals;
namespace mouse = kx_rc_mouse;

// The Guest application over the test's station, never reconnecting, keeping the session
// its cleared-to-go step hands over.
class InputGuest : public pgr::e2e::GuestOnTestStation {
 public:
  ~InputGuest() override { Shut(); }

  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    settings->remotePort = hostPort;
    return 0;
  }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* rc) override {
    session.store(rc);
    return nullptr;
  }

  bool Start(std::string* error) {
    UseSettings("guest-rc-input", 12);  // reconn_never
    return OpenOnTestStation(error);
  }

  // A remote-control session to the test Host with the entry's mouse mode, started on the
  // exec thread as the control's driver starts one.
  DWORD Begin(std::int32_t mouseMode) {
    struct Begin : KxTask {
      InputGuest* app;
      std::int32_t mouseMode;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("LAN (TCP)", true));
        entry->SetAddress(KxString("127.0.0.1", true));
        entry->SetMouseMode(mouseMode);
        result = app->NewSession(entry, kx_rc_kind::kRemoteControl);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.mouseMode = mouseMode;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  void Shut() { CloseOnTestStation(); }

  std::atomic<std::uint16_t> hostPort{0};
  std::atomic<KxSessionSingleClientRc*> session{nullptr};
};

// What a case does to the session; every call's result is checked where it is made.
struct Input {
  KxSessionSingleClientRc* rc;

  void Keys(std::vector<BYTE> bytes, DWORD want = 0) {
    EXPECT_EQ(rc->SendKeys(bytes.data(), static_cast<DWORD>(bytes.size())), want) << Hex(bytes);
  }
  // A character pressed and released, a UTF-16 unit at a time, as the window's messages bring it.
  void Chars(std::u16string units, DWORD kind = 0) {
    for (DWORD flags : {0u, 0x80000000u})
      for (char16_t u : units) EXPECT_EQ(rc->SendUnicode(u, flags, kind), 0u) << std::hex << int{u};
  }
  void Mouse(DWORD message, int x, int y, DWORD data = 0, DWORD want = 0) {
    EXPECT_EQ(rc->SendMouseEvent(message, x, y, data), want) << message << " at " << x << "," << y;
  }
  static std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    for (BYTE b : bytes) {
      char t[3];
      std::snprintf(t, sizeof t, "%02X", b);
      text += t;
    }
    return text;
  }
};

struct InputCase {
  const char* name;
  std::function<void(Input&)> drive;
  const char* keys;       // every key byte the Host must decode, in order (mouse buttons included)
  BYTE hostLocks = 0;     // the Host's lock keys (its command 3) before the input
  BYTE locksAfter = 0;    // the Host's lock keys after it
  bool local = false;     // local mouse mode
};

std::string InputScript(const InputCase& c) {
  std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
      "set timeout ms=30000\n"
      "expect dispatch code=1 type=6\n"
      "send dispatch answer=1 version=6\n"
      "expect guestinit name=GUEST type=6\n"
      "expect crypt keyed=1\n"
      // Remote control (bit 14) with the control record's size field (bit 26), no login.
      "send initinfo features=0x84004000 ex=0x80001000 ex2=0x80000000\n";
  char line[160];
  if (c.hostLocks != 0) {
    std::snprintf(line, sizeof line, "send lockflags value=0x%02X\n", c.hostLocks);
    script += line;
  }
  std::snprintf(line, sizeof line, "expect rcinput until=0x4A%s%s held=0 locks=0x%02X%s\n", *c.keys ? " keys=" : "",
                c.keys, c.locksAfter, c.local ? " local" : "");
  script += line;
  script += "act hangup\n";
  return script;
}

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class RcInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(RcInput, ReachesTheHostsModelsWithNothingHeld) {
  const InputCase& c = GetParam();
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(InputScript(c), &first)) << first;

  InputGuest guest;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(c.local ? kx_pb::kMoLocal : kx_pb::kMoRemote), 0u);
  KxSessionSingleClientRc* rc = nullptr;
  const bool cleared = WaitUntil(
      [&] {
        rc = guest.session.load();
        return rc != nullptr && rc->GetStatus() >= kx_session_status::kClearedToGo;
      },
      30s);
  ASSERT_TRUE(cleared) << "not cleared\n" << host.Transcript();
  if (c.hostLocks != 0) {
    // The lock keys the Host announced reach the session's handler before the keys go.
    KxHandlerSessionClientRc* handler = rc->GetRcHandler();
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return handler->GetHostValue3() == c.hostLocks; }, 20s)) << host.Transcript();
  }
  Input input{rc};
  c.drive(input);
  EXPECT_EQ(rc->SendChatMessage("over", nullptr, 0), 0u);

  const bool over = host.WaitFor("expect rcinput", 20000);
  guest.Shut();
  const int exitCode = host.Finish(20000);
  EXPECT_TRUE(over) << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  EXPECT_TRUE(host.Has("expect rcinput: matched")) << host.Transcript();
}

const InputCase kInputCases[] = {
    {"PlainKeysInOneGroup", [](Input& in) { in.Keys({0x2A, 0x23, 0xA3, 0xAA, 0x17, 0x97}); }, "2A23A3AA1797"},
    {"KeysAcrossGroupsKeepTheScrambleIndex",
     [](Input& in) {
       // 2 x 23 bytes: the second call starts mid-mask, each call splits into two groups.
       std::vector<BYTE> keys;
       for (BYTE k = 0x10; k < 0x10 + 23; ++k) keys.push_back(k), keys.push_back(static_cast<BYTE>(k | 0x80));
       in.Keys(std::vector<BYTE>(keys.begin(), keys.begin() + 23));
       in.Keys(std::vector<BYTE>(keys.begin() + 23, keys.end()));
     },
     "1090119112921393149415951696179718981999" "1A9A1B9B1C9C1D9D1E9E1F9F20A021A122A223A324A425A526A6"},
    {"ExtendedKeysWithFakeShifts",
     [](Input& in) {
       in.Keys({0xE0, 0x1D, 0xE0, 0x9D});                          // right Ctrl
       in.Keys({0x2A, 0xE0, 0xAA, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x2A, 0xAA});  // Shift + gray left
       in.Keys({0xE0, 0x35, 0xE0, 0xB5});                          // keypad slash
     },
     "E01DE09D2AE0AAE04BE0CBE02AAAE035E0B5"},
    {"PauseAndPrintScreen",
     [](Input& in) {
       in.Keys({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
       in.Keys({0xE0, 0x2A, 0xE0, 0x37});
       in.Keys({0xE0, 0xB7, 0xE0, 0xAA});
     },
     "E11D45E19DC5E02AE037E0B7E0AA"},
    {"AltHeldAcrossAltTab",
     [](Input& in) {
       in.Keys({0x38});
       in.Keys({0x0F, 0x8F});
       in.Keys({0x0F, 0x8F});
       in.Keys({0xB8});
     },
     "380F8F0F8FB8"},
    {"TooManyKeysAreRefusedWhole",
     [](Input& in) {
       in.Keys(std::vector<BYTE>(256, 0x1E), 1);
       in.Keys({0x30, 0xB0});
     },
     "30B0"},
    {"CharactersAndASurrogatePair",
     [](Input& in) {
       in.Chars(u"\u00E9");
       in.Chars(u"\U0001F600");
       in.Chars(u"\u00B4", 3);  // a dead key
     },
     ""},
    {"AHighSurrogateWithoutItsPairIsDropped",
     [](Input& in) {
       EXPECT_EQ(in.rc->SendUnicode(0xD83D, 0, 0), 0u);
       in.Chars(u"a");
     },
     ""},
    {"ButtonsWheelsAndExtraButtons",
     [](Input& in) {
       in.Mouse(mouse::kMove, 100, 100);
       in.Mouse(mouse::kMove, 110, 105);
       in.Mouse(mouse::kLeftDown, 110, 105);
       in.Mouse(mouse::kMove, 130, 115);  // a drag
       in.Mouse(mouse::kMove, 150, 125);
       in.Mouse(mouse::kLeftUp, 150, 125);
       in.Mouse(mouse::kRightDown, 200, 150);
       in.Mouse(mouse::kRightUp, 200, 150);
       in.Mouse(mouse::kMiddleDouble, 200, 150);
       in.Mouse(mouse::kMiddleUp, 200, 150);
       in.Mouse(mouse::kWheel, 210, 150, 120u << 16);
       in.Mouse(mouse::kHorizontalWheel, 210, 150, 0xFF880000u);
       in.Mouse(mouse::kExtraDown, 210, 150, 1u << 16);
       in.Mouse(mouse::kExtraUp, 210, 150, 1u << 16);
       in.Mouse(mouse::kExtraClick1, 220, 160);
       in.Mouse(mouse::kExtraClick2, 220, 160);
     },
     "F1F0F2F0F4F0F1F0F2F0"},
    {"ButtonsAndKeysInterleaved",
     [](Input& in) {
       in.Keys({0x1D});  // Ctrl held over a click
       in.Mouse(mouse::kLeftDown, 300, 200);
       in.Mouse(mouse::kLeftUp, 300, 200);
       in.Keys({0x9D});
     },
     "1DF1F09D"},
    {"LocalMouseModeSendsNoBareMoves",
     [](Input& in) {
       in.Mouse(mouse::kMove, 40, 40, 0, 1);
       in.Mouse(mouse::kMove, 50, 60, 0, 1);
       in.Mouse(mouse::kLeftDown, 50, 60);
       in.Mouse(mouse::kMove, 70, 80);  // a drag still goes
       in.Mouse(mouse::kLeftUp, 70, 80);
       in.Mouse(mouse::kMove, 90, 90, 0, 1);
       in.Mouse(mouse::kWheel, 95, 95, 120u << 16);
     },
     "F1F0", 0, 0, true},
    {"HostCapsLockOnThenToggledOff", [](Input& in) { in.Keys({0x3A, 0xBA}); }, "3ABA", 0x40, 0x00},
    {"HostNumLockOnThenToggledOff", [](Input& in) { in.Keys({0x45, 0xC5}); }, "45C5", 0x20, 0x00},
    {"HostScrollLockOnThenToggledOff", [](Input& in) { in.Keys({0x46, 0xC6}); }, "46C6", 0x10, 0x00},
    {"HostLocksKeptByOtherKeys", [](Input& in) { in.Keys({0x1E, 0x9E}); }, "1E9E", 0x70, 0x70},
    {"CapsLockTurnedOnByTheGuest", [](Input& in) { in.Keys({0x3A, 0xBA}); }, "3ABA", 0x00, 0x40},
};

INSTANTIATE_TEST_SUITE_P(Cases, RcInput, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e

// The control's key translation against the test Host's keyboard model: keys of a local
// keyboard (evdev codes under a chosen layout) become key messages and the keyboard
// state, the translation turns each into scan-code bytes or characters, and a real Guest
// remote-control session sends them. The test Host wants exactly the key bytes listed,
// nothing held at the end, and its lock keys where the keys left them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "control_rc_guest.h"
#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "platform/ui/keyboard.h"
#include "products/control/key_translator.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {


class KeysGuest : public ControlRcGuest {
 public:
  KeysGuest() : ControlRcGuest("guest-control-keys") {}
};

class SessionSink : public KxInputSink {
 public:
  explicit SessionSink(KxSessionSingleClientRc* rc) : rc_(rc) {}
  std::int32_t Status() override { return rc_->GetStatus(); }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override { return rc_->SendKeys(bytes, count); }
  DWORD SendUnicode(DWORD code, DWORD flags, DWORD kind) override { return rc_->SendUnicode(code, flags, kind); }
  DWORD SendMouseEvent(DWORD message, int x, int y, DWORD keys) override {
    return rc_->SendMouseEvent(message, x, y, keys);
  }

 private:
  KxSessionSingleClientRc* rc_;
};

// The operator's keyboard: each key goes through the translation as the driver runs it.
struct Keyboard {
  KxInputSink* sink;
  HKL layout;
  bool unicode;
  KxKeyCache cache{};

  void Key(UINT evdev, bool down) {
    for (const pgr::ui::KeyStroke& s : pgr::ui::KeyStrokesFromEvdev(evdev, down, layout)) {
      HookKeyRecord r;
      r.message = s.message;
      r.flags = s.flags;
      r.virtualKey = s.sideKey;
      GetKeyboardState(r.keyboardState);
      r.keyboardLayout = layout;
      r.fromHook = 1;
      const DWORD result = KxTranslateKey(*sink, cache, s.sideKey, s.flags, unicode, r);
      // Keys without characters (AltGr itself in the character form) are not sent.
      if (!unicode) {
        EXPECT_EQ(result, 0u) << "evdev " << evdev << (down ? " down" : " up");
      }
    }
  }
  // A packet key (231): a character that comes as a key, in either form.
  void Packet(char16_t c) {
    HookKeyRecord r;
    r.keyboardLayout = layout;
    r.fromHook = 1;
    for (DWORD up : {0u, 0x80000000u}) {
      const DWORD flags = (DWORD{c} << 16) | 1 | up;
      EXPECT_EQ(KxTranslateKey(*sink, cache, 231, flags, unicode, r), 0u) << std::hex << int{c};
    }
  }
  void Press(UINT evdev) { Key(evdev, true); }
  void Release(UINT evdev) { Key(evdev, false); }
  void Tap(UINT evdev) {
    Press(evdev);
    Release(evdev);
  }
};

struct KeysCase {
  const char* name;
  const char16_t* layout;
  bool unicode;
  std::function<void(Keyboard&)> type;
  const char* keys;      // every key byte the Host must decode, in order
  BYTE locksAfter = 0;   // the Host's lock keys afterwards
};

std::string KeysScript(const KeysCase& c) {
  std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
      "set timeout ms=30000\n"
      "expect dispatch code=1 type=6\n"
      "send dispatch answer=1 version=6\n"
      "expect guestinit name=GUEST type=6\n"
      "expect crypt keyed=1\n"
      "send initinfo features=0x84004000 ex=0x80001000 ex2=0x80000000\n";
  char line[400];
  std::snprintf(line, sizeof line, "expect rcinput until=0x4A%s%s held=0 locks=0x%02X\n", *c.keys ? " keys=" : "",
                c.keys, c.locksAfter);
  script += line;
  script += "act hangup\n";
  return script;
}

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class ControlKeys : public ::testing::TestWithParam<KeysCase> {
 protected:
  void SetUp() override {
    BYTE zero[256] = {};
    SetKeyboardState(zero);
  }
  void TearDown() override {
    BYTE zero[256] = {};
    SetKeyboardState(zero);
  }
};

TEST_P(ControlKeys, ReachTheHostsKeyboardWithNothingHeld) {
  const KeysCase& c = GetParam();
  const HKL layout = LoadKeyboardLayoutW(c.layout, 0);
  ASSERT_NE(layout, 0u);
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(KeysScript(c), &first)) << first;

  KeysGuest guest;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  KxSessionSingleClientRc* rc = guest.WaitCleared();
  ASSERT_NE(rc, nullptr) << "not cleared\n" << host.Transcript();
  SessionSink sink(rc);
  Keyboard keyboard{&sink, layout, c.unicode};
  c.type(keyboard);
  // The chat record below tells the Host that the keys are over, but input never waits
  // for a send buffer: keys typed while both are in flight stay queued until a send
  // completes, and a command that waits for its buffer goes before them. So the marker
  // goes once nothing is queued, and after the flush of another thread (which holds its
  // turn until it has sent what it took) is done: an empty flush takes that turn too.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return rc->QueuedInputCount() == 0; }, std::chrono::seconds(20)))
      << rc->QueuedInputCount() << " input records never left";
  EXPECT_EQ(rc->SendKeys(nullptr, 0), 0u);
  EXPECT_EQ(rc->SendChatMessage("over", nullptr, 0), 0u);

  const bool over = host.WaitFor("expect rcinput", 20000);
  guest.Shut();
  const int exitCode = host.Finish(20000);
  EXPECT_TRUE(over) << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  EXPECT_TRUE(host.Has("expect rcinput: matched")) << host.Transcript();
}

// evdev codes of the keys the cases type.
enum : UINT {
  kEsc = 1, kTab = 15, kQ = 16, kE = 18, kO = 24, kEnter = 28, kLCtrl = 29, kA = 30, kH = 35, kL = 38,
  kGrave = 41, kLShift = 42, kRShift = 54, kLAlt = 56, kCaps = 58, kNumLock = 69, kScroll = 70,
  kKpSlash = 98, kPrint = 99, kRAlt = 100, kLeft = 105, kInsert = 110, kPause = 119,
};

const KeysCase kKeysCases[] = {
    {"TypingWithShift", u"00000409", false,
     [](Keyboard& k) {
       k.Press(kLShift);
       k.Tap(kH);
       k.Release(kLShift);
       for (UINT key : {kE, kL, kL, kO}) k.Tap(key);
     },
     "2A23A3AA129226A626A61898"},
    {"GrayKeysWithFakeShifts", u"00000409", false,
     [](Keyboard& k) {
       k.Press(kRShift);
       k.Tap(kInsert);
       k.Release(kRShift);
       k.Tap(kNumLock);
       k.Tap(kLeft);
       k.Press(kLShift);
       k.Tap(kLeft);
       k.Release(kLShift);
     },
     "36E0AAE052E0D2E02AB6" "45C5" "E02AE04BE0CBE0AA" "2AE04BE0CBAA", 0x20},
    {"PauseBreakAndPrintScreen", u"00000409", false,
     [](Keyboard& k) {
       k.Tap(kPause);
       k.Press(kLCtrl);
       k.Tap(kPause);
       k.Release(kLCtrl);
       k.Tap(kPrint);
       k.Press(kLAlt);
       k.Tap(kPrint);
       k.Release(kLAlt);
       k.Press(kLCtrl);
       k.Tap(kPrint);
       k.Release(kLCtrl);
     },
     "E11D45E19DC5" "1DE046E0C69D" "E02AE037E0B7E0AA" "3854D4B8" "1DE037E0B79D"},
    {"LockKeysGoOnRelease", u"00000409", false,
     [](Keyboard& k) {
       k.Tap(kScroll);
       k.Tap(kCaps);
     },
     "46C63ABA", 0x50},
    {"AltHeldAcrossAltTab", u"00000409", false,
     [](Keyboard& k) {
       k.Press(kLAlt);
       k.Tap(kTab);
       k.Tap(kTab);
       k.Release(kLAlt);
     },
     "380F8F0F8FB8"},
    {"KeypadSlashWithBothShifts", u"00000409", false,
     [](Keyboard& k) {
       k.Press(kLShift);
       k.Press(kRShift);
       k.Tap(kKpSlash);
       k.Release(kRShift);
       k.Release(kLShift);
     },
     "2A36E0AAE0B6E035E0B5E036E02AB6AA"},
    {"GermanAltGrAsScanCodes", u"00000407", false,
     [](Keyboard& k) {
       k.Press(kRAlt);
       k.Tap(kQ);
       k.Release(kRAlt);
     },
     "1DE03810909DE0B8"},
    {"GermanDeadKeyCtrlAndAltGrAsCharacters", u"00000407", true,
     [](Keyboard& k) {
       k.Tap(kGrave);  // dead circumflex
       k.Tap(kE);
       k.Press(kLCtrl);
       k.Tap(kA);
       k.Release(kLCtrl);
       k.Press(kRAlt);
       k.Tap(kQ);
       k.Release(kRAlt);
     },
     ""},
    {"LocksArrowsAndEnterAsVirtualKeys", u"00000409", true,
     [](Keyboard& k) {
       k.Tap(kCaps);
       k.Tap(kA);
       k.Tap(kCaps);
       k.Press(kLShift);
       k.Tap(kLeft);
       k.Release(kLShift);
       k.Tap(kEnter);
       k.Tap(kEsc);
     },
     ""},
    {"FrenchLettersAsCharacters", u"0000040C", true,
     [](Keyboard& k) {
       for (UINT key : {UINT{kQ}, UINT{kA}, 3u /* e acute */}) k.Tap(key);
     },
     ""},
    {"PacketKeysAsCharactersAmongScanCodes", u"00000409", false,
     [](Keyboard& k) {
       k.Tap(kA);
       k.Packet(u'\u00E9');
       k.Packet(u'z');
       k.Tap(kA);
     },
     "1E9E1E9E"},
    {"JapaneseKeysAsScanCodes", u"00000411", false,
     [](Keyboard& k) {
       for (UINT key : {92u /* Henkan */, 94u /* Muhenkan */, 93u /* Katakana/Hiragana */, 89u /* Ro */,
                        124u /* Yen */})
         k.Tap(key);
     },
     "79F97BFBE270E2F0E273E2F37DFD"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ControlKeys, ::testing::ValuesIn(kKeysCases),
                         [](const ::testing::TestParamInfo<KeysCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e

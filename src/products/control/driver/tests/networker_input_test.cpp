// The session driver's input requests: which driver and session states let keys,
// characters and mouse events through, what the Host is told, which buttons it holds,
// and that each request runs on the exec thread while the caller waits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/remotecontrol/rc_session.h"
#include "platform/ui/keyboard.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/hook_key_record.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::SetDriverStatus;

using pgr::control_test::OwnSettingsTest;
using pgr::control_test::TaskRavix;

using QRavix::X::Networker;

struct Event {
  std::string what;  // "keys", "unicode", "mouse"
  std::vector<BYTE> bytes;
  DWORD a = 0, b = 0, c = 0;
  int x = 0, y = 0;
  bool operator==(const Event&) const = default;
};

class FakeSession : public KxInputSink {
 public:
  std::int32_t Status() override { return status; }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override {
    Note({"keys", std::vector<BYTE>(bytes, bytes + count)});
    return answer;
  }
  DWORD SendUnicode(DWORD code, DWORD flags, DWORD kind) override {
    Note({"unicode", {}, code, flags, kind});
    return answer;
  }
  DWORD SendMouseEvent(DWORD message, int x, int y, DWORD keys) override {
    Note({"mouse", {}, message, keys, 0, x, y});
    return answer;
  }
  void Note(Event e) {
    events.push_back(std::move(e));
    thread = std::this_thread::get_id();
  }
  std::int32_t status = 9;
  DWORD answer = 0;
  std::vector<Event> events;
  std::thread::id thread;
};

Event Mouse(DWORD message, int x, int y, DWORD keys = 0) { return {"mouse", {}, message, keys, 0, x, y}; }

// A driver whose input goes to `session` for the scope of a test.
class FakeSessionBinding {
 public:
  FakeSessionBinding(Networker* n, KxInputSink* s) : n_(n) { QRavix::X::SetInputSinkForTest(n, s); }
  ~FakeSessionBinding() { QRavix::X::SetInputSinkForTest(n_, nullptr); }

 private:
  Networker* n_;
};

HookKeyRecord KeyRecord() {
  HookKeyRecord r;
  r.keyboardLayout = 0x04090409;
  r.fromHook = 1;
  return r;
}

struct InputStateCase {
  std::int32_t driver;
  bool session;
  std::int32_t sessionStatus;
  DWORD key, unicode, mouse, release;  // results; 0 means it went
};

TEST(NetworkerInput, EachRequestGoesOnlyInTheStatesItNeeds) {
  const InputStateCase cases[] = {
      // driver, session, its status: key, character, mouse, release
      {0, true, 9, 1, 4101, 1, 1},        // idle
      {8, true, 9, 1, 4101, 1, 1},        // closing
      {6, false, 0, 1, 4101, 1, 4098},    // no session
      {6, true, 8, 1, 4101, 4098, 4098},  // session not cleared to go
      {6, true, 9, 0, 0, 0, 0},           // remote control running
      {7, true, 9, 0, 4101, 4098, 4098},  // remote control stopped, session open
      {4, true, 9, 0, 4101, 4098, 4098},  // starting
      {5, true, 9, 0, 4101, 4098, 4098},  // running without remote control
  };
  for (const InputStateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "driver " << c.driver << " session " << c.session << "/" << c.sessionStatus);
    Networker n;
    FakeSession session;
    session.status = c.sessionStatus;
    FakeSessionBinding bound(&n, c.session ? &session : nullptr);
    SetDriverStatus(n, c.driver);
    const DWORD a = 1 | (0x1E << 16);
    EXPECT_EQ(n.n_thread_SendKeys('A', a, FALSE, KeyRecord()), c.key);
    EXPECT_EQ(n.n_thread_SendUnicode('a', a, 0), c.unicode);
    EXPECT_EQ(n.n_thread_SendMouse(kx_rc_mouse::kMove, 5, 6, 0), c.mouse);
    EXPECT_EQ(n.n_thread_ReleaseMouseButtons(), c.release);
    std::vector<Event> expected;
    if (c.key == 0) expected.push_back({"keys", {0x1E}});
    if (c.unicode == 0) expected.push_back({"unicode", {}, 'a', a, 0});
    if (c.mouse == 0) expected.push_back(Mouse(kx_rc_mouse::kMove, 5, 6));
    EXPECT_EQ(session.events, expected);
  }
}

TEST(NetworkerInput, TheSessionsRefusalIsTheResult) {
  Networker n;
  FakeSession session;
  session.answer = 1;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  EXPECT_EQ(n.n_thread_SendKeys('A', 1 | (0x1E << 16), FALSE, KeyRecord()), 1u);
  EXPECT_EQ(n.n_thread_SendUnicode('a', 0, 0), 1u);
  EXPECT_EQ(n.n_thread_SendMouse(kx_rc_mouse::kLeftDown, 1, 2, 1), 1u);
  EXPECT_EQ(n.GetMouseButtonFlags(), 0) << "a refused press holds nothing";
  // A key without bytes goes nowhere and counts as done.
  EXPECT_EQ(n.n_thread_SendKeys(0xFF, 0, FALSE, KeyRecord()), 0u);
  EXPECT_EQ(session.events.size(), 3u);
}

TEST(NetworkerInput, TheHostsHeldButtonsFollowTheMouseAndAreReleasedInOrder) {
  Networker n;
  FakeSession session;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  struct Step {
    DWORD message;
    int x, y;
    BYTE held;
  };
  const Step steps[] = {
      {kx_rc_mouse::kLeftDown, 10, 20, 0x01},   {kx_rc_mouse::kMove, 30, 40, 0x01},
      {kx_rc_mouse::kRightDown, 31, 41, 0x03},  {kx_rc_mouse::kMiddleDown, 32, 42, 0x13},
      {kx_rc_mouse::kMiddleUp, 33, 43, 0x03},   {kx_rc_mouse::kExtraDown, 34, 44, 0x23},
      {kx_rc_mouse::kLeftDouble, 90, 90, 0x23}, {kx_rc_mouse::kWheel, 91, 91, 0x23},
      {kx_rc_mouse::kRightDouble, 92, 92, 0x23},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(n.n_thread_SendMouse(s.message, s.x, s.y, 0), 0u);
    EXPECT_EQ(n.GetMouseButtonFlags(), s.held) << s.message;
  }
  session.events.clear();
  // Released where the last press, release or move left the pointer; double clicks and
  // wheels do not move it.
  EXPECT_EQ(n.n_thread_ReleaseMouseButtons(), 0u);
  const std::vector<Event> released = {Mouse(kx_rc_mouse::kLeftUp, 34, 44), Mouse(kx_rc_mouse::kRightUp, 34, 44),
                                       Mouse(kx_rc_mouse::kExtraUp, 34, 44)};
  EXPECT_EQ(session.events, released);
  EXPECT_EQ(n.GetMouseButtonFlags(), 0);
  session.events.clear();
  EXPECT_EQ(n.n_thread_ReleaseMouseButtons(), 0u);
  EXPECT_TRUE(session.events.empty()) << "nothing is held any more";

  // A middle click leaves nothing held: the window gives the capture back and a release
  // sends nothing.
  ASSERT_EQ(n.n_thread_SendMouse(kx_rc_mouse::kMiddleDown, 1, 1, 0x10), 0u);
  ASSERT_EQ(n.n_thread_SendMouse(kx_rc_mouse::kMiddleUp, 1, 1, 0), 0u);
  EXPECT_EQ(n.GetMouseButtonFlags(), 0);
  session.events.clear();
  EXPECT_EQ(n.n_thread_ReleaseMouseButtons(), 0u);
  EXPECT_TRUE(session.events.empty());

  // Remote control starting again forgets what was held.
  ASSERT_EQ(n.n_thread_SendMouse(kx_rc_mouse::kLeftDown, 1, 1, 1), 0u);
  n.ClearMouseButtons();
  session.events.clear();
  EXPECT_EQ(n.n_thread_ReleaseMouseButtons(), 0u);
  EXPECT_TRUE(session.events.empty());
}

TEST(NetworkerInput, TheKeyCacheOutlivesOneKey) {
  // Character form: the release of a key sends what its press made, even after the
  // layout's state changed in between.
  Networker n;
  FakeSession session;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  HookKeyRecord shifted = KeyRecord();
  shifted.keyboardState[VK_SHIFT] = shifted.keyboardState[VK_LSHIFT] = 0x80;
  const DWORD down = 1 | (0x1E << 16), up = down | 0xC0000000;
  EXPECT_EQ(n.n_thread_SendKeys('A', down, TRUE, shifted), 0u);
  EXPECT_EQ(n.n_thread_SendKeys('A', up, TRUE, KeyRecord()), 0u);
  const std::vector<Event> expected = {{"unicode", {}, 'A', down, 0}, {"unicode", {}, 'A', up, 0}};
  EXPECT_EQ(session.events, expected);
  EXPECT_EQ(n.m_KeyCache['A'].count, 1);
}

TEST(NetworkerInput, LocalKeysReachTheHostAsTheirBytesOrCharacters) {
  // The whole path below the window: a local key (evdev) becomes its key message and the
  // keyboard state, which make the record the translation reads.
  const HKL de = LoadKeyboardLayoutW(u"00000407", 0);
  ASSERT_NE(de, 0u);
  BYTE zero[256] = {};
  SetKeyboardState(zero);
  Networker n;
  FakeSession session;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  auto type = [&](UINT evdev, bool down, bool unicode) {
    for (const pgr::ui::KeyStroke& s : pgr::ui::KeyStrokesFromEvdev(evdev, down, de)) {
      HookKeyRecord r;
      r.message = s.message;
      r.flags = s.flags;
      r.virtualKey = s.sideKey;
      GetKeyboardState(r.keyboardState);
      r.keyboardLayout = de;
      r.fromHook = 1;
      n.n_thread_SendKeys(s.sideKey, s.flags, unicode ? TRUE : FALSE, r);
    }
  };
  // Scan-code form: Shift, the key right of T, AltGr.
  type(42, true, false);
  type(21, true, false);
  type(21, false, false);
  type(42, false, false);
  type(100, true, false);
  type(100, false, false);
  std::vector<BYTE> bytes;
  for (const Event& e : session.events) bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x2A, 0x15, 0x95, 0xAA, 0x1D, 0xE0, 0x38, 0x9D, 0xE0, 0xB8}));

  // Character form: Shift+z, then AltGr+Q and the dead circumflex with e.
  session.events.clear();
  type(42, true, true);
  type(21, true, true);
  type(21, false, true);
  type(42, false, true);
  type(100, true, true);
  type(16, true, true);
  type(16, false, true);
  type(100, false, true);
  type(41, true, true);
  type(41, false, true);
  type(18, true, true);
  std::u16string text;
  for (const Event& e : session.events)
    if (e.what == "unicode" && e.c != 1 && !(e.b & 0x80000000)) text.push_back(static_cast<char16_t>(e.a));
  EXPECT_EQ(text, u"Z@^\u00EA");
  SetKeyboardState(zero);
}

class NetworkerInputRequests : public OwnSettingsTest {
 protected:
  NetworkerInputRequests() : OwnSettingsTest("pgr_control_input_") {}
};

TEST_F(NetworkerInputRequests, WithoutAnApplicationEveryRequestAnswersItsPreset) {
  ASSERT_EQ(KxAppRavix::GetRavix(), nullptr);
  Networker n;
  FakeSession session;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  const HookKeyRecord r = KeyRecord();
  EXPECT_EQ(n.SendKey('A', 1 | (0x1E << 16), FALSE, &r), 1u);
  EXPECT_EQ(n.SendUnicode('a', 0, 0), 1u);
  EXPECT_EQ(n.SendMouse(kx_rc_mouse::kMove, 1, 1, 0), 1u);
  EXPECT_EQ(n.ReleaseMouseButtons(), 1u);
  EXPECT_TRUE(session.events.empty());
}

TEST_F(NetworkerInputRequests, RequestsRunOnTheExecThreadWhileTheCallerWaits) {
  QRavixModule::Instance().SetAppFactory([] { return new TaskRavix; });
  ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
  Networker n;
  FakeSession session;
  FakeSessionBinding bound(&n, &session);
  SetDriverStatus(n, 6);
  const HookKeyRecord r = KeyRecord();
  EXPECT_EQ(n.SendKey('A', 1 | (0x1E << 16), FALSE, &r), 0u);
  EXPECT_NE(session.thread, std::this_thread::get_id());
  EXPECT_EQ(n.SendMouse(kx_rc_mouse::kLeftDown, 7, 8, 1), 0u);
  EXPECT_EQ(n.GetMouseButtonFlags(), 0x01);
  EXPECT_EQ(n.ReleaseMouseButtons(), 0u);
  SetDriverStatus(n, 7);
  EXPECT_EQ(n.SendUnicode('a', 0, 0), 4101u);
  // A key without a record is read from this thread's keyboard.
  EXPECT_EQ(n.SendKey(VK_F5, 1 | (0x3F << 16), FALSE, nullptr), 0u);
  const std::vector<Event> expected = {{"keys", {0x1E}},
                                       Mouse(kx_rc_mouse::kLeftDown, 7, 8, 1),
                                       Mouse(kx_rc_mouse::kLeftUp, 7, 8),
                                       {"keys", {0x3F}}};
  EXPECT_EQ(session.events, expected);
}

}  // namespace

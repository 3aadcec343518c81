// What the remote-control session puts on the line, read back the way the Host reads it:
// input records with their scramble, the control records in each format with the codes
// the entry, the Host's offer and the display give, the viewport and its schedule, the
// take-control the first input turns into, the small commands and the elevation request
// and credentials (which stay home without an encrypting key unless the rules allow).
//
// The session's send steps are played by the test: each send is kept as the Host would
// receive it (with the zero every command ends with), and the line can be made busy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "platform/gdi/gdi.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/control_commands.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/tests/support/temp_ini.h"
#include "rc_test_app.h"

namespace pgr::rc_test {
namespace {

using Bytes = std::vector<BYTE>;

constexpr DWORD kSizeField = 1u << 26;
constexpr DWORD kQualitySteps = 1u << 13;

class WireHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void Offer(DWORD list, DWORD jpegWord = 0, DWORD fourth = 0, DWORD type = 0) {
    featureList_ = list;
    featureListEx2_ = jpegWord;
    featureListEx3_ = fourth;
    hostType_ = type;
  }
  void SetMask(std::uint32_t seed) {
    std::mt19937 random(seed);
    for (auto& b : loginMask_) b = static_cast<BYTE>(random());
  }
  std::array<BYTE, 34> Mask() const {
    std::array<BYTE, 34> m;
    std::copy(loginMask_.begin(), loginMask_.end(), m.begin());
    return m;
  }
};

class WireSession : public KxSessionSingleClientRc {
 public:
  using KxSessionSingleClientRc::AdoptEntry;
  struct Sent {
    WORD asked;
    bool waited;
    Bytes bytes;  // as the Host receives them, the appended zero included
  };
  std::vector<Sent> sent;
  bool busy = false;
  DWORD sendResult = 0;
  std::uint64_t colours = std::uint64_t{1} << 24;
  std::optional<bool> clearAllowed;
  int givenBack = 0;
  // Runs while a record is on its way: what the receive side does meanwhile.
  std::function<void()> duringSend;

  std::vector<Sent> Take() {
    std::vector<Sent> all;
    all.swap(sent);
    return all;
  }

 protected:
  BYTE* TakeSendBuffer(QtlDcb** block, WORD size, bool wait) override {
    *block = nullptr;
    if (busy) return nullptr;
    buffers_.emplace_back(static_cast<std::size_t>(size) + 1, BYTE{0xCC});
    asked_[buffers_.back().data()] = {size, wait};
    return buffers_.back().data();
  }
  DWORD SendTaken(BYTE* buffer, WORD length, QtlDcb*) override {
    Bytes bytes(buffer, buffer + length);
    bytes.push_back(0);
    const auto a = asked_[buffer];
    EXPECT_LT(length, a.first) << "the record and its zero must fit the buffer taken";
    sent.push_back({a.first, a.second, bytes});
    if (duringSend) duringSend();
    return sendResult;
  }
  void GiveBackBuffer(BYTE*) override { ++givenBack; }
  std::uint64_t DisplayColours() override { return colours; }
  bool ClearCredentialsAllowed() override {
    return clearAllowed.has_value() ? *clearAllowed : KxSessionSingleClientRc::ClearCredentialsAllowed();
  }

 private:
  std::deque<Bytes> buffers_;
  std::map<BYTE*, std::pair<WORD, bool>> asked_;
};

// A session the Host cleared to go, with its handler, the test's application and a mask.
struct Wire {
  explicit Wire(DWORD featureList = kSizeField, DWORD jpegWord = 0, DWORD fourth = 0)
      : handler(&session) {
    session.SetHandler(&handler);
    handler.Offer(featureList, jpegWord, fourth);
    handler.SetMask(7);
    session.SetStatusTo(kx_session_status::kClearedToGo);
  }
  ~Wire() {
    session.SetStatusTo(kx_session_status::kClosed);
    session.SetHandler(nullptr);
  }
  KxEnginePhonebookEntry* Entry() {
    auto* entry = new KxEnginePhonebookEntry();
    session.AdoptEntry(entry);
    return entry;
  }
  RecordingApp app;
  WireSession session;
  WireHandler handler;
};

// ---- the Host's reading of input records ----

// Reads the Guest's input packets as the Host does: its own scramble index runs on from
// packet to packet. Each record becomes a line: "keys 1e 9e" (one group), "pos x,y,flag",
// "ext kind a b". A packet that does not parse gives "bad".
class HostInputReader {
 public:
  explicit HostInputReader(const std::array<BYTE, 34>& mask) : mask_(mask) {}
  std::vector<std::string> Read(const Bytes& packet) {
    std::vector<std::string> out;
    std::size_t at = 0;
    const std::size_t end = packet.size() - 1;  // the appended zero
    if (packet.empty() || packet.back() != 0) return {"bad"};
    char text[64];
    while (at < end) {
      const BYTE code = packet[at];
      if (code == '?') {
        if (at + 2 > end) return {"bad"};
        const BYTE count = packet[at + 1];
        if (count == 0 || at + 2 + count > end) return {"bad"};
        std::string line = "keys";
        for (BYTE i = 0; i < count; ++i) {
          const BYTE key = packet[at + 2 + i] ^ mask_[index_];
          index_ = (index_ + 1) % 34;
          std::snprintf(text, sizeof text, " %02x", key);
          line += text;
        }
        out.push_back(line);
        at += 2 + count;
      } else if (code == 0x0D) {
        if (at + 7 > end) return {"bad"};
        const int x = packet[at + 1] | packet[at + 2] << 8;
        const int y = packet[at + 3] | packet[at + 4] << 8;
        const int flag = packet[at + 5] | packet[at + 6] << 8;
        std::snprintf(text, sizeof text, "pos %d,%d,%d", x, y, flag);
        out.push_back(text);
        at += 7;
      } else if (code == 'F') {
        if (at + 10 > end) return {"bad"};
        BYTE raw[9];
        for (int i = 0; i < 9; ++i) raw[i] = packet[at + 1 + i] ^ mask_[i];
        const DWORD a = raw[1] | raw[2] << 8 | raw[3] << 16 | static_cast<DWORD>(raw[4]) << 24;
        const DWORD b = raw[5] | raw[6] << 8 | raw[7] << 16 | static_cast<DWORD>(raw[8]) << 24;
        std::snprintf(text, sizeof text, "ext %u %u %u", raw[0], a, b);
        out.push_back(text);
        at += 10;
      } else {
        return {"bad"};
      }
    }
    return out;
  }
  // Unscrambles elevation credentials at the running index.
  Bytes Unscramble(const BYTE* data, std::size_t length) {
    Bytes plain(length);
    for (std::size_t i = 0; i < length; ++i) {
      plain[i] = data[i] ^ mask_[index_];
      index_ = (index_ + 1) % 34;
    }
    return plain;
  }

 private:
  std::array<BYTE, 34> mask_;
  std::size_t index_ = 0;
};

std::vector<std::string> ReadAll(HostInputReader& host, const std::vector<WireSession::Sent>& sent) {
  std::vector<std::string> all;
  for (const auto& s : sent) {
    EXPECT_EQ(s.asked, 356) << "input leaves in a buffer of 356 bytes";
    EXPECT_FALSE(s.waited) << "input never waits for a buffer";
    for (auto& line : host.Read(s.bytes)) all.push_back(line);
  }
  return all;
}

std::string Keys(std::initializer_list<int> keys) {
  std::string line = "keys";
  char text[8];
  for (int k : keys) {
    std::snprintf(text, sizeof text, " %02x", k);
    line += text;
  }
  return line;
}

std::string KeyRun(int first, int count) {
  std::string line = "keys";
  char text[8];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, " %02x", (first + i) & 0xFF);
    line += text;
  }
  return line;
}

TEST(RcSessionInput, KeyBytesLeaveInScrambledGroupsOfTwentyWhoseIndexRunsOn) {
  struct Case {
    const char* what;
    std::vector<int> calls;  // key bytes per SendKeys call
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one key", {2}, {Keys({0, 1})}},
      {"twenty-one bytes: 20 and 1", {21}, {KeyRun(0, 20), KeyRun(20, 1)}},
      {"forty bytes: two full groups", {40}, {KeyRun(0, 20), KeyRun(20, 20)}},
      // The index wraps at 34 and carries across commands: a reader that restarted it
      // with each packet would read the second and third calls wrong.
      {"calls that cross the mask's end", {30, 10, 255},
       [] {
         std::vector<std::string> e{KeyRun(0, 20), KeyRun(20, 10), KeyRun(30, 10)};
         for (int i = 0; i < 255; i += 20) e.push_back(KeyRun(40 + i, std::min(20, 255 - i)));
         return e;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    HostInputReader host(w.handler.Mask());
    int next = 0;
    for (int count : c.calls) {
      Bytes keys(count);
      for (auto& k : keys) k = static_cast<BYTE>(next++);
      ASSERT_EQ(w.session.SendKeys(keys.data(), static_cast<DWORD>(keys.size())), 0u);
      // What did not fit one buffer goes with the pending-input event.
      for (int i = 0; i < 4 && w.session.QueuedInputCount() != 0; ++i) w.session.OnPendingInput();
    }
    EXPECT_EQ(ReadAll(host, w.session.Take()), c.expected);
  }
}

TEST(RcSessionInput, KeysAreRefusedWithoutSendingWhenTheyMayNotGo) {
  const BYTE key = 0x1E;
  Wire w;
  Bytes many(256, 1);
  EXPECT_EQ(w.session.SendKeys(many.data(), 256), 1u) << "more than 255 bytes";
  w.Entry()->SetKeyboardMode(kx_pb::kKbNone);
  EXPECT_EQ(w.session.SendKeys(&key, 1), 1u) << "no keyboard";
  EXPECT_EQ(w.session.SendUnicode('a', 0, 0), 1u) << "no keyboard";
  EXPECT_TRUE(w.session.Take().empty());
  w.Entry();
  w.session.SetStatusTo(kx_session_status::kDispatchAnswered);
  EXPECT_EQ(w.session.SendKeys(&key, 1), 1u) << "not cleared to go";
  EXPECT_TRUE(w.session.Take().empty());
  EXPECT_EQ(w.session.QueuedInputCount(), 0u);
}

TEST(RcSessionInput, CharactersTravelAsExtendedRecordsAndSurrogatePairsAsOneCodePoint) {
  struct Call {
    DWORD code, value, kind;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a plain character", {{'a', 0x1E, 0}}, {"ext 0 97 30"}},
      {"a pair of kind 0", {{0xD83D, 0, 0}, {0xDE00, 0, 0}}, {"ext 0 128512 0"}},
      {"a pair of kind 3", {{0xD800, 0, 3}, {0xDC00, 5, 3}}, {"ext 3 65536 5"}},
      {"the highest pair", {{0xDBFF, 0, 0}, {0xDFFF, 0, 0}}, {"ext 0 1114111 0"}},
      {"a high surrogate and then a character: the surrogate is dropped",
       {{0xD83D, 0, 0}, {'b', 0, 0}}, {"ext 0 98 0"}},
      {"a low surrogate alone goes as it is", {{0xDE00, 0, 0}}, {"ext 0 56832 0"}},
      {"a low surrogate of kind 1 does not complete a held pair",
       {{0xD83D, 0, 0}, {0xDE00, 0, 1}}, {"ext 1 56832 0"}},
      {"kind 2 and kinds above 6 go as 1", {{'x', 1, 2}, {'y', 2, 7}, {'z', 3, 6}},
       {"ext 1 120 1", "ext 1 121 2", "ext 6 122 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    HostInputReader host(w.handler.Mask());
    for (const Call& call : c.calls) EXPECT_EQ(w.session.SendUnicode(call.code, call.value, call.kind), 0u);
    EXPECT_EQ(ReadAll(host, w.session.Take()), c.expected);
  }
}

TEST(RcSessionInput, MouseMessagesBecomePositionsButtonBytesAndExtendedRecords) {
  struct Call {
    DWORD message;
    int x, y;
    DWORD data;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    std::vector<std::string> expected;
  };
  using namespace kx_rc_mouse;
  const Case cases[] = {
      {"a click", {{kLeftDown, 10, 20, 0}, {kLeftUp, 10, 20, 0}},
       {"pos 10,20,1", Keys({0xF1}), Keys({0xF0})}},
      {"buttons add up while held",
       {{kLeftDown, 1, 1, 0}, {kRightDown, 1, 1, 0}, {kMiddleDouble, 1, 1, 0}, {kLeftUp, 1, 1, 0},
        {kRightUp, 1, 1, 0}, {kMiddleUp, 1, 1, 0}},
       {"pos 1,1,1", Keys({0xF1}), Keys({0xF3}), Keys({0xF7}), Keys({0xF6}), Keys({0xF4}), Keys({0xF0})}},
      {"a move to the same place sends nothing", {{kMove, 5, 5, 0}, {kMove, 5, 5, 0}}, {"pos 5,5,1"}},
      {"wheels and extra buttons", {{kWheel, 0, 0, 120}, {kHorizontalWheel, 0, 0, 0xFFFFFF88}, {kExtraDown, 0, 0, 1}},
       {"pos 0,0,1", "ext 2 522 120", "ext 2 526 4294967176", "ext 2 523 1"}},
      {"the two extra clicks", {{kExtraClick1, 3, 4, 0}, {kExtraClick2, 3, 4, 0}},
       {"pos 3,4,1", Keys({0xF1, 0xF0}), Keys({0xF2, 0xF0})}},
      {"the far corner of a large screen", {{kMove, 65535, 40000, 0}}, {"pos 65535,40000,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    HostInputReader host(w.handler.Mask());
    for (const Call& call : c.calls) EXPECT_EQ(w.session.SendMouseEvent(call.message, call.x, call.y, call.data), 0u);
    EXPECT_EQ(ReadAll(host, w.session.Take()), c.expected);
  }
}

TEST(RcSessionInput, MouseModesAndUnknownMessagesSendNothing) {
  Wire w;
  EXPECT_EQ(w.session.SendMouseEvent(600, 1, 1, 0), 1u) << "not a mouse message";
  KxEnginePhonebookEntry* entry = w.Entry();
  entry->SetMouseMode(kx_pb::kMoNone);
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kLeftDown, 1, 1, 0), 1u);
  entry->SetMouseMode(kx_pb::kMoLocal);
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kMove, 1, 1, 0), 1u) << "a local pointer's moves stay home";
  EXPECT_TRUE(w.session.Take().empty());
  // ... but a drag goes.
  HostInputReader host(w.handler.Mask());
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kLeftDown, 1, 1, 0), 0u);
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kMove, 2, 2, 0), 0u);
  EXPECT_EQ(ReadAll(host, w.session.Take()), (std::vector<std::string>{"pos 1,1,1", Keys({0xF1}), "pos 2,2,1"}));
}

TEST(RcSessionInput, TheEchoOfTheHostsPointerIsDroppedOnceButItsButtonsCount) {
  Wire w;
  HostInputReader host(w.handler.Mask());
  w.session.SetSkipNextMouse(true);
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kLeftDown, 7, 7, 0), 0u);
  EXPECT_TRUE(w.session.Take().empty());
  EXPECT_EQ(w.session.GetMouseButtons(), 1);
  EXPECT_FALSE(w.session.GetSkipNextMouse());
  EXPECT_EQ(w.session.SendMouseEvent(kx_rc_mouse::kLeftUp, 7, 7, 0), 0u);
  EXPECT_EQ(ReadAll(host, w.session.Take()), (std::vector<std::string>{"pos 7,7,1", Keys({0xF0})}));
}

TEST(RcSessionInput, ABusyLineKeepsTheInputAndFoldsMovesOnlyWhileNoButtonIsHeld) {
  using namespace kx_rc_mouse;
  Wire w;
  HostInputReader host(w.handler.Mask());
  w.session.busy = true;
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(w.session.SendMouseEvent(kMove, i, i * 2, 0), 0u);
  const BYTE key = 0x1C;
  EXPECT_EQ(w.session.SendKeys(&key, 1), 0u);
  EXPECT_EQ(w.session.SendMouseEvent(kLeftDown, 6, 6, 0), 0u);
  EXPECT_EQ(w.session.SendMouseEvent(kMove, 7, 7, 0), 0u);
  EXPECT_EQ(w.session.SendMouseEvent(kMove, 8, 8, 0), 0u);
  EXPECT_TRUE(w.session.Take().empty());
  EXPECT_EQ(w.session.PeekInputKind(), kx_rc_input::kPosition);
  // The housekeeping pass sends what waited, in order, nothing lost.
  w.session.busy = false;
  w.session.OnHousekeeping();
  EXPECT_EQ(ReadAll(host, w.session.Take()),
            (std::vector<std::string>{"pos 5,10,1", Keys({0x1C}), "pos 6,6,1", Keys({0xF1}), "pos 7,7,1", "pos 8,8,1"}));
  EXPECT_EQ(w.session.PeekInputKind(), kx_rc_input::kNone);
}

TEST(RcSessionInput, MoreThanOneBufferOfInputIsSentWhole) {
  Wire w;
  HostInputReader host(w.handler.Mask());
  w.session.busy = true;
  Bytes keys(255);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<BYTE>(round * 255 + i);
    ASSERT_EQ(w.session.SendKeys(keys.data(), 255), 0u);
  }
  w.session.busy = false;
  // Each flush stops after 256 bytes; the rest goes with the pending-input event.
  w.session.OnHousekeeping();
  auto posted = w.app.Take();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().code, kx_rc_event::kPendingInput);
  for (int i = 0; i < 10 && w.session.QueuedInputCount() != 0; ++i) w.session.OnPendingInput();
  std::vector<std::string> expected;
  for (int i = 0; i < 765; i += 20) expected.push_back(KeyRun(i, std::min(20, 765 - i)));
  // Groups never straddle two calls' worth of bytes in this reading: compare the bytes.
  std::string got, want;
  for (const auto& line : ReadAll(host, w.session.Take())) got += line.substr(4);
  for (const auto& line : expected) want += line.substr(4);
  EXPECT_EQ(got, want);
  EXPECT_EQ(w.session.QueuedInputCount(), 0u);
}

// ---- auto take-control ----

TEST(RcSessionInput, TheFirstInputTakesControlWhenTheEntryAsksAndTheHostOffersIt) {
  struct Case {
    const char* what;
    bool entryAsks;
    DWORD jpegWord;
    BYTE stateA;
    bool takes;
  };
  const Case cases[] = {
      {"asked and offered", true, 1, 0, true},
      {"not asked", false, 1, 0, false},
      {"not offered", true, 0, 0, false},
      {"control already held", true, 1, 1, false},
  };
  const BYTE key = 0x10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w(kSizeField, c.jpegWord);
    w.Entry()->SetAutoTakeControl(c.entryAsks ? 1 : 0);
    w.session.SetControlStateA(c.stateA);
    HostInputReader host(w.handler.Mask());
    for (int input = 0; input < 3; ++input) {
      const DWORD rc = input == 0   ? w.session.SendKeys(&key, 1)
                       : input == 1 ? w.session.SendUnicode('q', 0, 0)
                                    : w.session.SendMouseEvent(kx_rc_mouse::kRightDown, 1, 1, 0);
      EXPECT_EQ(rc, c.takes ? 1u : 0u) << input;
      const auto sent = w.session.Take();
      ASSERT_FALSE(sent.empty());
      if (c.takes) {
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& r = sent[0].bytes;
        ASSERT_EQ(r.size(), 44u);
        EXPECT_EQ(r[0], 21);
        EXPECT_EQ(r[36], 1) << "take control";
        EXPECT_EQ(r[22], 42);
        EXPECT_EQ(std::count_if(r.begin(), r.end(), [](BYTE b) { return b != 0; }), 3)
            << "nothing but the code, the length and take control";
      } else {
        EXPECT_NE(host.Read(sent[0].bytes), std::vector<std::string>{"bad"});
      }
    }
  }
}

// ---- control records ----

// Every desktop switch of the entry off, whatever the entry's defaults are.
void ClearDesktopSwitches(KxEnginePhonebookEntry& entry) {
  entry.SetDisableWallpaper(0);
  entry.SetDisableScreensaver(0);
  entry.SetDisableAnimation(0);
  entry.SetDisableFullWindowDrag(0);
  entry.SetDisableActiveDesktop(0);
  entry.SetDisableVistaAero(0);
  entry.SetEnableDpiOptimization(0);
}

// The control record as the Host reads it: the fields by their wire offsets.
struct HostControl {
  BYTE code, colours, initCompress, compress, graphics, refresh, enable, palette, cursor, setViewport;
  WORD vpLeft, vpRight, vpTop, vpBottom;
  std::size_t size;
  WORD lengthField = 0;
  BYTE valid = 0;
  DWORD options = 0;
  BYTE returnMouse = 0, resetView = 0, stretch = 0, dibEx = 0;
  BYTE ext[6] = {};
  WORD areaKind = 0;
  DWORD area[4] = {};
  BYTE jpeg = 0, jpegLevel = 0;
};

HostControl ReadControl(const Bytes& wire) {
  HostControl c{};
  EXPECT_EQ(wire.back(), 0);
  const Bytes r(wire.begin(), wire.end() - 1);
  c.size = r.size();
  auto w16 = [&](std::size_t at) { return static_cast<WORD>(r[at] | r[at + 1] << 8); };
  auto d32 = [&](std::size_t at) {
    return static_cast<DWORD>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<DWORD>(r[at + 3]) << 24);
  };
  if (r.size() < 22) return c;
  c.code = r[0];
  c.colours = r[1];
  c.initCompress = r[2];
  c.compress = r[3];
  c.graphics = r[4];
  c.refresh = r[5];
  c.enable = r[6];
  c.palette = r[7];
  c.cursor = r[8];
  c.setViewport = r[9];
  c.vpLeft = w16(10);
  c.vpRight = w16(12);
  c.vpTop = w16(14);
  c.vpBottom = w16(16);
  if (r.size() < 35) return c;
  c.lengthField = w16(22);
  c.valid = r[24];
  c.options = w16(25);
  c.returnMouse = r[27];
  c.resetView = r[28];
  c.stretch = r[29];
  c.dibEx = r[34];
  if (r.size() < 43) return c;
  std::memcpy(c.ext, &r[35], 6);
  c.options |= static_cast<DWORD>(w16(41)) << 16;
  if (r.size() < 67) return c;
  c.areaKind = w16(43);
  for (int i = 0; i < 4; ++i) c.area[i] = d32(49 + 4 * i);
  c.jpeg = r[65];
  c.jpegLevel = r[66];
  return c;
}

TEST(RcSessionControl, EachControlCommandTravelsInItsFormat) {
  struct Case {
    const char* what;
    DWORD featureList;
    std::function<DWORD(WireSession&)> send;
    BYTE code;
    std::size_t size;
  };
  const Case cases[] = {
      {"refresh to an old Host", 0, [](WireSession& s) { return s.SendRefresh(); }, 8, 22},
      {"refresh", kSizeField, [](WireSession& s) { return s.SendRefresh(); }, 21, 67},
      {"view on", kSizeField, [](WireSession& s) { return s.SendEnableView(true, true); }, 21, 35},
      {"screen refresh", kSizeField, [](WireSession& s) { return s.SendRefreshScreen(); }, 21, 35},
      {"screen refresh to an old Host", 0, [](WireSession& s) { return s.SendRefreshScreen(); }, 21, 35},
      {"take control", kSizeField, [](WireSession& s) { return s.SendTakeControl(true); }, 21, 43},
      {"guard", kSizeField, [](WireSession& s) { return s.SendGuardHost(false); }, 21, 43},
      {"viewport", kSizeField, [](WireSession& s) { return s.SendViewport(1, 2, 3, 4); }, 21, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w(c.featureList);
    ASSERT_EQ(c.send(w.session), 0u);
    const auto sent = w.session.Take();
    ASSERT_EQ(sent.size(), 1u);
    const HostControl h = ReadControl(sent[0].bytes);
    EXPECT_EQ(h.code, c.code);
    EXPECT_EQ(h.size, c.size);
    if (c.size > 22) {
      EXPECT_EQ(h.lengthField, c.size - 1);
    }
  }
  // What needs the long record is not sent to a Host without it.
  for (auto send : {+[](WireSession& s) { return s.SendEnableView(true, false); },
                    +[](WireSession& s) { return s.SendTakeControl(true); },
                    +[](WireSession& s) { return s.SendGuardHost(true); },
                    +[](WireSession& s) { return s.SendViewport(0, 0, 9, 9); }}) {
    Wire w(0);
    EXPECT_EQ(send(w.session), 1u);
    EXPECT_TRUE(w.session.Take().empty());
  }
}

TEST(RcSessionControl, TheFullRefreshCarriesWhatTheEntryAndTheHostAskFor) {
  Wire w(kSizeField, kQualitySteps);
  KxEnginePhonebookEntry* entry = w.Entry();
  entry->SetPictureQuality(55);
  entry->SetCompressionLevel(kx_pb::kCpAuto);
  entry->SetGraphicsMode(kx_pb::kGrCommands);
  entry->SetGraphicsOptimize(kx_pb::kGrOptAlways);
  entry->SetGraphicsOptimizeMode(kx_pb::kGrOptCustom);
  ClearDesktopSwitches(*entry);
  entry->SetDisableWallpaper(1);
  entry->SetDisableVistaAero(1);
  entry->SetEnableDpiOptimization(1);
  entry->SetDisplayHostMouseMovements(1);
  entry->SetGraphicsDisableAccBitmaps(1);
  entry->SetSuspendConnection(1);
  ASSERT_EQ(entry->SetRemoteControlArea(1, 10, 20, 800, 600, 0), 0);
  w.session.SendViewportSchedule(100, 50, 640, 480);
  w.app.Take();
  ASSERT_EQ(w.session.SendRefresh(), 0u);
  const auto sent = w.session.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].waited);
  const HostControl h = ReadControl(sent[0].bytes);
  EXPECT_EQ(h.colours, 4);
  EXPECT_EQ(h.initCompress, 1);
  EXPECT_EQ(h.compress, 8);
  EXPECT_EQ(h.graphics, 2);
  EXPECT_EQ(w.session.GetGraphicsModeRequested(), 2u);
  EXPECT_EQ(h.refresh, 1);
  EXPECT_EQ(h.enable, 1);
  EXPECT_EQ(h.palette, 1);
  EXPECT_EQ(h.cursor, 1);
  EXPECT_EQ(h.setViewport, 1);
  EXPECT_EQ(h.vpLeft, 100);
  EXPECT_EQ(h.vpTop, 50);
  EXPECT_EQ(h.vpRight, 640);
  EXPECT_EQ(h.vpBottom, 480);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.options, 0x2u + 0x8000u + 0x100000u);
  EXPECT_EQ(h.returnMouse, 2);
  EXPECT_EQ(h.dibEx, 0);
  EXPECT_EQ(h.ext[1], 0) << "a refresh never takes control";
  EXPECT_EQ(h.ext[2], 1) << "guard";
  EXPECT_EQ(h.areaKind, 1);
  EXPECT_EQ(h.area[0], 10u);
  EXPECT_EQ(h.area[1], 20u);
  EXPECT_EQ(h.area[2], 800u);
  EXPECT_EQ(h.area[3], 600u);
  EXPECT_EQ(h.jpeg, 1);
  EXPECT_EQ(h.jpegLevel, 55);
  EXPECT_EQ(w.handler.GetJpegLevel(), 55);

  // Once the Host's graphics mode is known, the request no longer asks for one; a monitor
  // area names the monitor.
  w.session.SetGraphicsModeActual(1);
  ASSERT_EQ(entry->SetRemoteControlArea(2, 0, 0, 0, 0, 3), 0);
  ASSERT_EQ(w.session.SendControl(kx_rc_control::kGraphics | kx_rc_control::kArea), 0u);
  const HostControl again = ReadControl(w.session.Take().at(0).bytes);
  EXPECT_EQ(again.graphics, 0);
  EXPECT_EQ(again.areaKind, 2);
  EXPECT_EQ(again.area[0], 3u);
  EXPECT_EQ(again.colours, 0) << "only the selected fields are set";
}

TEST(RcSessionControl, TheShortRecordCarriesNoneOfTheLongFields) {
  Wire w(0, kQualitySteps);
  w.Entry()->SetPictureQuality(40);
  ASSERT_EQ(w.session.SendRefresh(), 0u);
  const Bytes r = w.session.Take().at(0).bytes;
  ASSERT_EQ(r.size(), 23u);
  const HostControl h = ReadControl(r);
  EXPECT_EQ(h.code, 8);
  EXPECT_EQ(h.colours, 4);
  EXPECT_EQ(h.compress, 8);
}

TEST(RcSessionControl, ColourCodesFollowTheEntryTheHostAndTheDisplay) {
  struct Case {
    const char* what;
    bool entry;
    std::int32_t colours;  // bitmapcolors value id, 0: unset
    std::int32_t quality;
    DWORD jpegWord;
    DWORD hostType;
    std::uint64_t display;
    BYTE expected;
  };
  const std::uint64_t trueColour = std::uint64_t{1} << 24;
  const Case cases[] = {
      {"no entry", false, 0, 0, 0, 0, trueColour, 255},
      {"no entry on a 256-colour display", false, 0, 0, 0, 0, 256, 3},
      {"no entry on a 16-colour display", false, 0, 0, 0, 0, 16, 2},
      {"no entry on a 4-colour display", false, 0, 0, 0, 0, 4, 1},
      {"actual colours", true, kx_pb::kBcActual, 0, 0, 0, trueColour, 4},
      {"256", true, kx_pb::kBc256, 0, 0, 0, trueColour, 3},
      {"16", true, kx_pb::kBc16, 0, 0, 0, trueColour, 2},
      {"2", true, kx_pb::kBc2, 0, 0, 0, trueColour, 1},
      {"a low quality on a Host of type 2", true, kx_pb::kBcActual, 0, kQualitySteps, 2, trueColour, 3},
      {"a low quality on a Host of type 3", true, kx_pb::kBcActual, 0, kQualitySteps, 3, trueColour, 4},
      {"quality steps override the cap", true, kx_pb::kBc16, 30, kQualitySteps, 0, 16, 4},
      {"quality 100 does not", true, kx_pb::kBc16, 100, kQualitySteps, 0, trueColour, 2},
      // The window saturates a 32-bit display's count; 2^32 wrapped to 0 would cap at 1.
      {"a 32-bit display", true, kx_pb::kBcActual, 0, 0, 0, 0xFFFFFFFFull, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KxEnginePhonebookEntry entry;
    if (c.colours != 0) entry.SetBitmapColors(c.colours);
    entry.SetPictureQuality(c.quality);
    KxRcHostView host;
    host.featureListEx2 = c.jpegWord;
    host.hostType = c.hostType;
    EXPECT_EQ(KxRcColourCode(c.entry ? &entry : nullptr, host, c.display), c.expected);
  }
}

TEST(RcSessionControl, CompressOptimisationAndJpegCodes) {
  struct Compress {
    std::int32_t level;
    std::int32_t quality;
    DWORD jpegWord;
    BYTE expected;
  };
  const Compress compress[] = {
      {kx_pb::kCpAuto, 0, kQualitySteps, 3}, {kx_pb::kCpAuto, 1, kQualitySteps, 8},
      {kx_pb::kCpHigh, 50, kQualitySteps, 8}, {kx_pb::kCpHigh, 50, 0, 3},
      {kx_pb::kCpNone, 50, kQualitySteps, 1}, {kx_pb::kCpLow, 50, kQualitySteps, 2},
  };
  for (const Compress& c : compress) {
    KxEnginePhonebookEntry entry;
    entry.SetCompressionLevel(c.level);
    entry.SetPictureQuality(c.quality);
    KxRcHostView host;
    host.featureListEx2 = c.jpegWord;
    EXPECT_EQ(KxRcCompressCode(&entry, host), c.expected) << c.level << " " << c.quality;
  }
  EXPECT_EQ(KxRcCompressCode(nullptr, {}), 3);

  struct Optimise {
    const char* what;
    std::int32_t when;
    std::int32_t mode;
    BYTE compressCode;
    bool animation;
    BYTE valid;
    DWORD options;
  };
  const Optimise optimise[] = {
      {"never", kx_pb::kGrOptNever, kx_pb::kGrOptCustom, 3, true, 0, 1},
      {"only high, high compression", kx_pb::kGrOptOnlyHigh, kx_pb::kGrOptCustom, 3, true, 1, 0xD7DE8},
      {"only high, other compression", kx_pb::kGrOptOnlyHigh, kx_pb::kGrOptCustom, 8, true, 0, 1},
      {"always, full", kx_pb::kGrOptAlways, kx_pb::kGrOptFull, 8, true, 1, 1},
      {"always, custom without switches", kx_pb::kGrOptAlways, kx_pb::kGrOptCustom, 8, false, 1, 0},
  };
  for (const Optimise& o : optimise) {
    SCOPED_TRACE(o.what);
    KxEnginePhonebookEntry entry;
    entry.SetGraphicsOptimize(o.when);
    entry.SetGraphicsOptimizeMode(o.mode);
    ClearDesktopSwitches(entry);
    entry.SetDisableAnimation(o.animation ? 1 : 0);
    BYTE valid = 9;
    DWORD options = 9;
    KxRcOptimisation(&entry, o.compressCode, &valid, &options);
    EXPECT_EQ(valid, o.valid);
    EXPECT_EQ(options, o.options);
  }

  struct Jpeg {
    std::int32_t quality;
    BYTE colourCode;
    BYTE flag;
    BYTE level;
  };
  const Jpeg jpeg[] = {{0, 4, 0, 77}, {1, 4, 1, 20}, {20, 4, 1, 20}, {21, 4, 1, 21},
                       {90, 4, 1, 90}, {95, 4, 1, 90}, {99, 4, 1, 90}, {100, 4, 1, 0},
                       {50, 3, 1, 0}};
  for (const Jpeg& j : jpeg) {
    KxEnginePhonebookEntry entry;
    entry.SetPictureQuality(j.quality);
    KxRcHostView host;
    host.featureListEx2 = kQualitySteps;
    BYTE flag = 9, level = 77;
    KxRcJpeg(&entry, host, j.colourCode, &flag, &level);
    EXPECT_EQ(flag, j.flag) << j.quality;
    EXPECT_EQ(level, j.level) << j.quality;
  }
}

TEST(RcSessionControl, SwitchingTheViewOffWithNoOtherServiceSendsNothing) {
  Wire w;
  ASSERT_EQ(w.session.SendEnableView(true, true), 0u);
  HostControl on = ReadControl(w.session.Take().at(0).bytes);
  EXPECT_EQ(on.enable, 1);
  EXPECT_EQ(on.refresh, 1);
  EXPECT_EQ(on.resetView, 1);
  EXPECT_EQ(on.valid, 1);
  EXPECT_EQ(w.session.GetServiceFlags(), kx_rc_service::kView);
  // The view is the only service: switching it off leaves none, and nothing goes.
  EXPECT_EQ(w.session.SendEnableView(false, false), 0u);
  EXPECT_TRUE(w.session.Take().empty());
  // With a chat running, the view goes off with a record.
  w.session.SetServiceFlags(true, kx_rc_service::kChat | kx_rc_service::kView);
  ASSERT_EQ(w.session.SendEnableView(false, true), 0u);
  HostControl off = ReadControl(w.session.Take().at(0).bytes);
  EXPECT_EQ(off.enable, 0);
  EXPECT_EQ(off.refresh, 0);
  EXPECT_EQ(off.valid, 0xFF);
  EXPECT_EQ(off.options, 0u);
}

// ---- viewport schedule ----

TEST(RcSessionControl, ABusyViewportGoesLaterAndASecondScheduleWaitsForTheFirst) {
  Wire w;
  w.session.busy = true;
  EXPECT_EQ(w.session.SendViewport(10, 20, 300, 200), 1u);
  auto posted = w.app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kx_rc_session_event::kViewport);
  EXPECT_EQ(posted[0].target, &w.session);
  EXPECT_TRUE(w.session.IsViewportScheduled());
  // A newer viewport while one is scheduled is kept, not posted again.
  w.session.SendViewportSchedule(11, 21, 301, 201);
  EXPECT_TRUE(w.app.Take().empty());
  // The same values again: nothing.
  w.session.SendViewportSchedule(11, 21, 301, 201);
  EXPECT_TRUE(w.app.Take().empty());
  w.session.busy = false;
  ASSERT_TRUE(w.session.ProcessEvent(KxEvent::NewArgs(&w.session, kx_rc_session_event::kViewport)));
  EXPECT_FALSE(w.session.IsViewportScheduled());
  const auto sent = w.session.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].waited);
  const HostControl h = ReadControl(sent[0].bytes);
  EXPECT_EQ(h.setViewport, 1);
  EXPECT_EQ(h.vpLeft, 11);
  EXPECT_EQ(h.vpTop, 21);
  EXPECT_EQ(h.vpRight, 301);
  EXPECT_EQ(h.vpBottom, 201);
  // After it went, a new schedule posts again.
  w.session.SendViewportSchedule(0, 0, 1, 1);
  EXPECT_EQ(w.app.Take().size(), 1u);
}

// ---- small commands ----

TEST(RcSessionCommands, SmallCommandsGoOnlyWhenTheHostOffersThem) {
  struct Case {
    const char* what;
    DWORD featureList;
    DWORD jpegWord;
    std::function<DWORD(WireSession&)> send;
    Bytes expected;  // empty: refused
  };
  const Case cases[] = {
      {"keyboard lock", 1u << 5, 0, [](WireSession& s) { return s.SendKeyboardLock(true); }, {0x0B, 1, 0, 0}},
      {"keyboard lock without the offer", 0, 0, [](WireSession& s) { return s.SendKeyboardLock(true); }, {}},
      {"screen blank", 1u << 7, 0, [](WireSession& s) { return s.SendScreenBlank(false); }, {0x05, 0, 0, 0}},
      {"screen blank without the offer", 1u << 5, 0, [](WireSession& s) { return s.SendScreenBlank(true); }, {}},
      {"marker mode", 0, 0, [](WireSession& s) { return s.SendMarkerMode(true); }, {'D', 1, 0, 0, 0, 0}},
      {"R", 0, 0, [](WireSession& s) { return s.SendCommandR(); }, {'R', 0}},
      {"R to a Host that has no use for it", 0, 1u << 25, [](WireSession& s) { return s.SendCommandR(); }, {}},
      {"S", 0, 0, [](WireSession& s) { return s.SendInstallMonitorDriver(); }, {'S', 0}},
      {"session flag", 0, 0, [](WireSession& s) { return s.SendSessionFlag(3); }, {14, 1, 3, 0}},
      {"clipboard", 0, 0,
       [](WireSession& s) {
         const BYTE packet[] = {9, 8, 7};
         return s.SendClipboardCmd(packet, 3);
       },
       {9, 8, 7, 0, 0}},
      {"smart card", 0, (1u << 12) | (1u << 25),
       [](WireSession& s) {
         const BYTE packet[] = {1, 2};
         return s.SendNtSmartCardData(packet, 2);
       },
       {'Y', 2, 0, 1, 2, 0}},
      {"smart card without the offer", 0, 1u << 12,
       [](WireSession& s) {
         const BYTE packet[] = {1, 2};
         return s.SendNtSmartCardData(packet, 2);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w(c.featureList, c.jpegWord);
    const DWORD rc = c.send(w.session);
    const auto sent = w.session.Take();
    if (c.expected.empty()) {
      EXPECT_EQ(rc, 1u);
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(rc, 0u);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].bytes, c.expected);
    }
    // Outside statuses 8 to 1024 nothing goes.
    w.session.SetStatusTo(kx_session_status::kBroken);
    EXPECT_EQ(c.send(w.session), 1u);
    EXPECT_TRUE(w.session.Take().empty());
  }
}

TEST(RcSessionCommands, StartupActionsAndTheFlagsTheyLeave) {
  Wire w((1u << 5) | (1u << 7));
  KxEnginePhonebookEntry* entry = w.Entry();
  EXPECT_EQ(w.session.SendStartupActions(), 0u);
  EXPECT_TRUE(w.session.Take().empty());
  entry->SetKeyboardLocked(1);
  entry->SetScreenBlanked(1);
  EXPECT_EQ(w.session.SendStartupActions(), 0u);
  const auto sent = w.session.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, (Bytes{0x0B, 1, 0, 0}));
  EXPECT_EQ(sent[1].bytes, (Bytes{0x05, 1, 0, 0}));
  EXPECT_TRUE(w.session.GetKeyboardLocked());
  EXPECT_TRUE(w.session.GetScreenBlanked());
}

TEST(RcSessionCommands, ChatRecordsCarryTheFontAndABoundedTerminatedText) {
  struct Case {
    const char* what;
    std::string text;
    bool font;
    BYTE kind;
    DWORD fourth;
    std::size_t textBytes;  // 0: nothing sent
  };
  const Case cases[] = {
      {"a short text with the default font", "hello", false, 0, 0, 6},
      {"an empty text", "", false, 0, 0, 1},
      {"a text of 300 bytes is cut to 254", std::string(300, 'x'), true, 0, 0, 255},
      {"kind 1 to a Host that takes it", "hi", false, 1, 1u << 2, 3},
      {"kind 1 to a Host that does not", "hi", false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w(0, 0, c.fourth);
    KxRcChatFont font;
    font.value1 = 0x1234;
    font.value2 = 0x5678;
    font.bytes[0] = 9;
    font.value3 = 0xAABBCCDD;
    font.value4 = 0x11;
    std::snprintf(font.face, sizeof font.face, "Courier New");
    EXPECT_EQ(w.session.SendChatMessage(c.text.c_str(), c.font ? &font : nullptr, c.kind), 0u);
    const auto sent = w.session.Take();
    if (c.textBytes == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& r = sent[0].bytes;
    ASSERT_EQ(r.size(), 54 + c.textBytes + 1);
    EXPECT_EQ(r[0], 'J');
    EXPECT_EQ(r[1], c.textBytes);
    EXPECT_EQ(r[5], c.kind);
    const KxRcChatFont expected = c.font ? font : KxRcChatFont{};
    EXPECT_EQ(r[6] | r[7] << 8, expected.value1);
    EXPECT_EQ(r[8] | r[9] << 8, expected.value2);
    EXPECT_EQ(r[10], expected.bytes[0]);
    EXPECT_EQ(static_cast<DWORD>(r[14] | r[15] << 8 | r[16] << 16 | r[17] << 24), expected.value3);
    EXPECT_EQ(static_cast<DWORD>(r[18] | r[19] << 8 | r[20] << 16 | r[21] << 24), expected.value4);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r[22]), expected.face);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[54]), c.textBytes - 1), c.text.substr(0, c.textBytes - 1));
    EXPECT_EQ(r[54 + c.textBytes - 1], 0) << "the text ends with its terminator";
  }
  Wire w;
  EXPECT_EQ(w.session.SendChatMessage(nullptr, nullptr, 0), 1u);
}

// ---- elevation ----

TEST(RcSessionElevation, TheRequestGoesOnlyWhenOneMayBeMadeAndMarksItPending) {
  struct Case {
    DWORD state;
    bool sends;
  };
  const Case cases[] = {{0x1, true}, {0x1 | 0x70, true}, {0x3, false}, {0x2, false}, {0x9, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Wire w;
    w.session.SetHostUacState(c.state, 5);
    EXPECT_EQ(w.session.SendElevationRequest(), c.sends ? 1u : 0u);
    const auto sent = w.session.Take();
    if (!c.sends) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x60, 0, 0, 0}));
    EXPECT_TRUE(w.session.ElevationPending());
    DWORD error = 1;
    EXPECT_EQ(w.session.GetEleRequestStatusBits(&error) & 0x70, 0u) << "the error bits are cleared";
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(w.session.SendElevationRequest(), 0u) << "one at a time";
  }
}

// The Host may answer an elevation request before the send that carried it returns: the
// answer is what the session keeps, never the request's own pending mark. A request that
// did not go gives its mark back, unless the Host has spoken meanwhile.
TEST(RcSessionElevation, TheHostsAnswerDuringTheSendIsWhatStays) {
  struct Case {
    const char* what;
    bool login;
    DWORD sendResult;
    std::optional<DWORD> answer;  // the Host's word stored while the record is on its way
    DWORD sent;                   // what the call gives
    DWORD read;                   // the session's word afterwards
  };
  const Case cases[] = {
      {"the request, refused", false, 0, 0x11, 1, 0x111},
      {"the request, credentials needed", false, 0, 0x3, 1, 0x103},
      {"the request, elevated", false, 0, 0x2, 1, 0x2},
      {"the request, no answer yet", false, 0, std::nullopt, 1, 0x9},
      {"the credentials, wrong", true, 0, 0x43, 1, 0x143},
      {"the credentials, no answer yet", true, 0, std::nullopt, 1, 0xB},
      {"the request, not sent", false, 1, std::nullopt, 0, 0x121},
      {"the credentials, not sent", true, 1, std::nullopt, 0, 0x123},
      {"the request, not sent but the Host spoke", false, 1, 0x3, 0, 0x103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    w.session.clearAllowed = true;
    w.session.sendResult = c.sendResult;
    w.session.SetHostUacState(c.login ? 0x23 : 0x21, 1326);
    if (c.answer) {
      w.session.duringSend = [&] {
        EXPECT_TRUE(w.session.ElevationPending()) << "marked before it goes";
        w.session.SetHostUacState(*c.answer, 0);
      };
    }
    const DWORD result =
        c.login ? w.session.SendElevationLogin(u"", u"admin", u"secret") : w.session.SendElevationRequest();
    EXPECT_EQ(result, c.sent);
    EXPECT_EQ(w.session.Take().size(), 1u);
    DWORD error = 0;
    EXPECT_EQ(w.session.GetHostUacState(&error), c.read);
    EXPECT_EQ(error, (c.read & 0x70) == 0x20 ? 1326u : 0u) << "the error code goes with its word";
  }
}

using pgr::session_test::TempIni;

TEST(RcSessionElevation, CredentialsStayHomeWithoutAnEncryptingKeyUnlessTheRulesAllowThem) {
  struct Case {
    const char* what;
    DWORD wanted;         // the session's wanted encryption
    const char* setting;  // the INI's text
    bool sends;
  };
  const Case cases[] = {
      {"an entry that asked for encryption", 5, "", false},
      {"the compatible mode", 0, "", true},
      {"the compatible mode, clear credentials refused by setting", 0,
       "[Security]\nRefuseClearCredentials=1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempIni ini(c.setting);
    Wire w;
    w.session.SetWantedEncryption(c.wanted);
    w.session.SetHostUacState(0x3, 0);
    const DWORD rc = w.session.SendElevationLogin(u"", u"admin", u"secret");
    const auto sent = w.session.Take();
    if (c.sends) {
      EXPECT_EQ(rc, 1u);
      EXPECT_EQ(sent.size(), 1u);
    } else {
      EXPECT_EQ(rc, KxSessionSingleClientRc::kElevationRefused);
      EXPECT_TRUE(sent.empty());
      EXPECT_FALSE(w.session.ElevationPending());
    }
  }
}

TEST(RcSessionElevation, CredentialsAreJoinedAndScrambledOnFromTheKeysIndex) {
  Wire w;
  w.session.clearAllowed = true;
  HostInputReader host(w.handler.Mask());
  // Seven key bytes first: the credentials continue the index the keys left.
  const Bytes keys{1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(w.session.SendKeys(keys.data(), 7), 0u);
  ReadAll(host, w.session.Take());
  w.session.SetHostUacState(0x3, 0);
  ASSERT_EQ(w.session.SendElevationLogin(u"CORP", u"J\u00f6rg", u"p\U0001F600ss"), 1u);
  const auto sent = w.session.Take();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0].bytes;
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[0], 0x60);
  const std::size_t length = r[1] | r[2] << 8;
  ASSERT_EQ(r.size(), 3 + length + 1);
  const Bytes plain = host.Unscramble(&r[3], length);
  const std::string expected = std::string("CORP") + '\0' + "J\xc3\xb6rg" + '\0' + "p\xf0\x9f\x98\x80ss" + '\0';
  EXPECT_EQ(std::string(plain.begin(), plain.end()), expected);
  EXPECT_TRUE(w.session.ElevationPending());
  // Keys after the credentials go on from where they ended.
  ASSERT_EQ(w.session.SendKeys(keys.data(), 2), 0u);
  EXPECT_EQ(ReadAll(host, w.session.Take()), std::vector<std::string>{Keys({1, 2})});
}

TEST(RcSessionElevation, CredentialsThatMayNotGoSendNothing) {
  struct Case {
    const char* what;
    DWORD state;
    std::u16string user, password;
  };
  const Case cases[] = {
      {"not asked for", 0x1, u"u", u"p"},
      {"already pending", 0xB, u"u", u"p"},
      {"no user", 0x3, u"", u"p"},
      {"no password", 0x3, u"u", u""},
      {"too long", 0x3, std::u16string(19990, u'u'), u"pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    w.session.clearAllowed = true;
    w.session.SetHostUacState(c.state, 0);
    EXPECT_EQ(w.session.SendElevationLogin(u"", c.user.c_str(), c.password.c_str()), 0u);
    EXPECT_TRUE(w.session.Take().empty());
  }
}

// ---- the session's own events and state ----

TEST(RcSessionState, ClearedToGoCloseRequestsAndTheHostsScreen) {
  struct Case {
    DWORD featureList;
    BYTE stateA;
  };
  for (const Case& c : {Case{0, 0}, Case{4, 1}, Case{8, 1}, Case{0x10, 0}}) {
    Wire w(c.featureList);
    w.session.SetControlStateB(5);
    w.session.PrepareClearedToGo();
    EXPECT_EQ(w.session.GetControlStateA(), c.stateA) << c.featureList;
    EXPECT_EQ(w.session.GetControlStateB(), 0);
  }
  for (DWORD reason : {2u, 3u}) {
    Wire w;
    EXPECT_EQ(w.session.CloseRequest(reason), 1u);
    EXPECT_EQ(w.session.GetEndReason(), reason);
    const auto posted = w.app.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, reason == 2 ? 11032u : 11066u);
    EXPECT_EQ(posted[0].target, &w.app);
    EXPECT_EQ(posted[0].param4, KxEvent::Ref(&w.session));
  }
  Wire w;
  w.session.SetHostScreenSize(1000, 700);
  DWORD width = 0, height = 0;
  w.session.GetScreenSize(&width, &height);
  EXPECT_EQ(width, 1000u);
  EXPECT_EQ(height, 700u);
  auto posted = w.app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kx_rc_session_event::kHostScreenSize);
  EXPECT_EQ(posted[0].target, &w.session);
  ASSERT_TRUE(w.session.ProcessEvent(KxEvent::NewArgs(&w.session, kx_rc_session_event::kHostScreenSize)));
  posted = w.app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].target, &w.app);
  EXPECT_EQ(posted[0].param4, KxEvent::Ref(&w.session));
}

TEST(RcSessionState, TheCurrentMonitorIsFoundInTheHostsList) {
  Wire w;
  w.session.SetCurrentMonitor(0, 77);
  std::vector<KxSessionSingleClientRc::Monitor> list(3);
  list[0].id = 5;
  list[1].id = 77;
  list[2].id = 9;
  w.session.SetMonitorList(list);
  EXPECT_EQ(w.session.GetCurrentMonitorIndex(), 2);
  EXPECT_EQ(w.session.GetMonitorListCount(), 3);
  list[1].id = 78;
  w.session.SetMonitorList(list);
  EXPECT_EQ(w.session.GetCurrentMonitorIndex(), 0);
}

}  // namespace
}  // namespace pgr::rc_test

namespace pgr::rc_test {
namespace {

// Generated input against the Host's reading: whatever mix of keys, characters and mouse
// messages the control hands in, on a free or a busy line, the Host reads the same keys,
// characters and buttons in the same order, and the pointer where it was last put.
TEST(RcSessionInput, GeneratedInputReadsBackInOrderFreeOrBusy) {
  using namespace kx_rc_mouse;
  const DWORD messages[] = {kMove, kLeftDown, kLeftUp, kRightDown, kRightUp, kMiddleDown, kMiddleUp,
                            kWheel, kHorizontalWheel, kExtraDown, kExtraUp, kExtraClick1, kExtraClick2};
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Wire w;
    w.handler.SetMask(seed);
    HostInputReader host(w.handler.Mask());
    std::vector<std::string> expected;  // everything but positions
    std::string lastPosition;
    BYTE buttons = 0;
    int x = -1, y = -1;
    char text[64];
    std::vector<std::string> got;
    auto drain = [&] {
      for (const auto& line : ReadAll(host, w.session.Take())) got.push_back(line);
    };
    for (int step = 0; step < 200; ++step) {
      if (random() % 7 == 0) {
        w.session.busy = !w.session.busy;
        if (!w.session.busy) {
          for (int i = 0; i < 8 && w.session.QueuedInputCount() != 0; ++i) w.session.OnPendingInput();
        }
      }
      switch (random() % 3) {
        case 0: {
          Bytes keys(1 + random() % 40);
          for (auto& k : keys) k = static_cast<BYTE>(random());
          ASSERT_EQ(w.session.SendKeys(keys.data(), static_cast<DWORD>(keys.size())), 0u);
          for (BYTE k : keys) {
            std::snprintf(text, sizeof text, "key %02x", k);
            expected.push_back(text);
          }
          break;
        }
        case 1: {
          const DWORD code = 0x20 + random() % 0xD000;
          const DWORD kind = random() % 7;
          ASSERT_EQ(w.session.SendUnicode(code, 0, kind), 0u);
          std::snprintf(text, sizeof text, "ext %u %u 0", static_cast<unsigned>(kind == 2 ? 1 : kind),
                        static_cast<unsigned>(code));
          expected.push_back(text);
          break;
        }
        default: {
          const DWORD message = messages[random() % std::size(messages)];
          const int nx = static_cast<int>(random() % 4), ny = static_cast<int>(random() % 3);
          const DWORD data = random() % 300;
          ASSERT_EQ(w.session.SendMouseEvent(message, nx, ny, data), 0u);
          if (nx != x || ny != y) {
            x = nx;
            y = ny;
            std::snprintf(text, sizeof text, "pos %d,%d,1", x, y);
            lastPosition = text;
          }
          auto button = [&](BYTE b) {
            std::snprintf(text, sizeof text, "key %02x", b);
            expected.push_back(text);
          };
          switch (message) {
            case kLeftDown: buttons |= 1; button(0xF0 | buttons); break;
            case kLeftUp: buttons &= ~1; button(0xF0 | buttons); break;
            case kRightDown: buttons |= 2; button(0xF0 | buttons); break;
            case kRightUp: buttons &= ~2; button(0xF0 | buttons); break;
            case kMiddleDown: buttons |= 4; button(0xF0 | buttons); break;
            case kMiddleUp: buttons &= ~4; button(0xF0 | buttons); break;
            case kExtraClick1: button(0xF1); button(0xF0); break;
            case kExtraClick2: button(0xF2); button(0xF0); break;
            case kMove: break;
            default:
              std::snprintf(text, sizeof text, "ext 2 %u %u", static_cast<unsigned>(message),
                            static_cast<unsigned>(data));
              expected.push_back(text);
          }
          break;
        }
      }
      drain();
    }
    w.session.busy = false;
    for (int i = 0; i < 20 && w.session.QueuedInputCount() != 0; ++i) w.session.OnPendingInput();
    drain();
    // Key groups split into single keys; positions apart.
    std::vector<std::string> read;
    std::string last;
    for (const auto& line : got) {
      ASSERT_NE(line, "bad");
      if (line.rfind("keys", 0) == 0) {
        for (std::size_t at = 5; at + 2 <= line.size(); at += 3) read.push_back("key " + line.substr(at, 2));
      } else if (line.rfind("pos", 0) == 0) {
        last = line;
      } else {
        read.push_back(line);
      }
    }
    EXPECT_EQ(read, expected);
    EXPECT_EQ(last, lastPosition);
    EXPECT_EQ(w.session.QueuedInputCount(), 0u);
  }
}

}  // namespace
}  // namespace pgr::rc_test

namespace pgr::rc_test {
namespace {

class PointerWindow : public KxWindow {
 public:
  BOOL answer = TRUE;
  int moves = 0;
  int hostWidth = 0, hostHeight = 0;
  BOOL MovePointer(int, int, int width, int height) override {
    ++moves;
    hostWidth = width;
    hostHeight = height;
    return answer;
  }
};

TEST(RcSessionState, TheHostsPointerMovesTheLocalOneOnlyWhenAskedAndItsEchoIsDropped) {
  struct Case {
    const char* what;
    bool follow;
    bool window;
    BOOL moved;
    int moves;
    bool skip;
  };
  const Case cases[] = {
      {"followed and moved: the echo goes", true, true, TRUE, 1, true},
      {"followed but not moved: the next event counts", true, true, FALSE, 1, false},
      {"not followed", false, true, TRUE, 0, false},
      {"no window", true, false, TRUE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w;
    w.session.SetHostScreenSize(1280, 1024);
    auto* window = new PointerWindow();
    window->answer = c.moved;
    if (c.window) w.session.SetWindow(window);
    w.session.SetHostPointer(c.follow);
    w.session.ApplyHostPointerPosition(100, 200);
    EXPECT_EQ(window->moves, c.moves);
    if (c.moves != 0) {
      EXPECT_EQ(window->hostWidth, 1280);
      EXPECT_EQ(window->hostHeight, 1024);
    }
    EXPECT_EQ(w.session.GetSkipNextMouse(), c.skip);
    if (!c.window) delete window;
  }
}

TEST(RcSessionState, TheScreenIsPaintedOnlyInAModeThatHasOne) {
  Wire w;
  auto* window = new KxWindow();
  ASSERT_TRUE(window->CreateBitmap(8, 8, 0));
  {
    HDC source = CreateCompatibleDC(nullptr);
    HGDIOBJ before = SelectObject(source, window->GetLargeBitmap());
    PatBlt(source, 0, 0, 8, 8, WHITENESS);
    SelectObject(source, before);
    DeleteDC(source);
  }
  w.session.SetWindow(window);
  KxWindow target;
  ASSERT_TRUE(target.CreateBitmap(8, 8, 0));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ before = SelectObject(dc, target.GetLargeBitmap());
  PatBlt(dc, 0, 0, 8, 8, BLACKNESS);
  const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);

  struct Case {
    const char* what;
    DWORD graphicsMode;
    DWORD screenMode;
    DWORD painted;
  };
  const Case cases[] = {
      {"not known yet", 0, 23, 0},
      {"drawing commands on a mode-24 screen", 2, 24, 0},
      {"drawing commands on a bitmap screen", 2, 23, 1},
      {"bitmap screen", 1, 23, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatBlt(dc, 0, 0, 8, 8, BLACKNESS);
    w.session.SetGraphicsModeActual(c.graphicsMode);
    w.session.SetHostScreenMode(c.screenMode);
    EXPECT_EQ(w.session.DrawToWindow(dc, 1, 1, 2, 2, 3, 3), c.painted);
    EXPECT_EQ(GetPixel(dc, 3, 3), c.painted ? white : black);
    EXPECT_EQ(GetPixel(dc, 0, 0), black) << "only the rectangle asked for";
  }
  // A session that ends paints nothing.
  PatBlt(dc, 0, 0, 8, 8, BLACKNESS);
  w.session.SetStatusTo(kx_session_status::kRcClosing);
  EXPECT_EQ(w.session.DrawToWindow(dc, 1, 1, 2, 2, 3, 3), 0u);
  EXPECT_EQ(GetPixel(dc, 3, 3), black);
  SelectObject(dc, before);
  DeleteDC(dc);
}

}  // namespace
}  // namespace pgr::rc_test

namespace pgr::rc_test {
namespace {

TEST(RcSessionState, APointerShapeReachesTheWindowOnlyWithTheRemoteMouse) {
  // A 16 x 16 one-bit shape: hot spot, size, one plane of one bit, colour and mask rows.
  Bytes shape(12 + 64, 0);
  shape[4] = 16;
  shape[6] = 16;
  shape[10] = 1;
  shape[11] = 1;
  for (std::size_t i = 12; i < shape.size(); ++i) shape[i] = static_cast<BYTE>(i * 37);
  for (const std::int32_t mode : {kx_pb::kMoRemote, kx_pb::kMoLocal}) {
    SCOPED_TRACE(mode);
    Wire w;
    w.Entry()->SetMouseMode(mode);
    auto* window = new KxWindow();
    w.session.SetWindow(window);
    w.session.SetHostScreenMode(23);
    w.session.ApplyCursorShape(shape.data(), static_cast<DWORD>(shape.size()));
    const auto posted = w.app.Take();
    if (mode == kx_pb::kMoRemote) {
      EXPECT_NE(window->GetPendingCursor(), nullptr);
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].code, kx_rc_session_event::kCursorShape);
      EXPECT_EQ(posted[0].target, &w.session);
      ASSERT_TRUE(w.session.ProcessEvent(KxEvent::NewArgs(&w.session, kx_rc_session_event::kCursorShape)));
      EXPECT_TRUE(w.session.TakeScreenActivity());
    } else {
      EXPECT_EQ(window->GetPendingCursor(), nullptr);
      EXPECT_TRUE(posted.empty());
    }
  }
}

}  // namespace
}  // namespace pgr::rc_test

namespace pgr::rc_test {
namespace {

// Keys from several threads at once: every key arrives once, each thread's in its order,
// and the scramble index stays in step with the Host's (a key scrambled at one index and
// sent after another's would read as a different key).
TEST(RcSessionInput, KeysFromSeveralThreadsArriveWholeAndInStep) {
  Wire w;
  HostInputReader host(w.handler.Mask());
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 600;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      int next = 0;
      while (next < kKeysEach) {
        Bytes keys(std::min(1 + next % 5, kKeysEach - next));
        for (auto& k : keys) k = static_cast<BYTE>(t << 6 | (next++ & 0x3F));
        EXPECT_EQ(w.session.SendKeys(keys.data(), static_cast<DWORD>(keys.size())), 0u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 100 && w.session.QueuedInputCount() != 0; ++i) w.session.OnPendingInput();
  int seen[kThreads] = {};
  for (const auto& line : ReadAll(host, w.session.Take())) {
    ASSERT_EQ(line.rfind("keys", 0), 0u) << line;
    for (std::size_t at = 5; at + 2 <= line.size(); at += 3) {
      const int key = std::stoi(line.substr(at, 2), nullptr, 16);
      const int t = key >> 6;
      ASSERT_EQ(key & 0x3F, seen[t] & 0x3F) << "thread " << t << " key " << seen[t];
      ++seen[t];
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kKeysEach) << t;
}

}  // namespace
}  // namespace pgr::rc_test

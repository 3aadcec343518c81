// The Host's commands a remote-control handler reads once the session runs: a file-box
// action goes to the application as its record (and from there to the application's
// file-box notice), the Host's status updates the session and tells the application, a
// smart-card packet goes to the handler's packet slot - and a cut or short command ends
// the record's walk without anything half read.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/engine_events.h"

namespace pgr::rc_test {
namespace {

using kx_walk::kIncomplete;

// A Guest application that keeps what is posted to it, so that a test can read an event's
// record and then deliver it, and that records its file-box notices.
class KeepingApp : public KxAppGuest {
 public:
  struct Notice {
    Kx* object;
    KxFileBoxActionRecord record;
  };
  ~KeepingApp() override { ClearLists(); }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    if (onPost) onPost(*event);
    if (refuse) {
      delete event;
      return 1;
    }
    posted.emplace_back(event);
    return 0;
  }
  void OnFileBoxAction(Kx* object, void* record) override {
    Notice n{object, {}};
    if (record != nullptr) std::memcpy(&n.record, record, sizeof n.record);
    notices.push_back(n);
  }
  std::vector<std::uint32_t> Codes() const {
    std::vector<std::uint32_t> codes;
    for (const auto& e : posted) codes.push_back(e->code);
    return codes;
  }
  const KxEvent* Find(std::uint32_t code) const {
    for (const auto& e : posted)
      if (e->code == code) return e.get();
    return nullptr;
  }

  std::vector<std::unique_ptr<KxEvent>> posted;
  std::vector<Notice> notices;
  bool refuse = false;
  // Runs as each event is posted, before the parser takes its next step: what the
  // application's own thread may do with the event at that moment.
  std::function<void(const KxEvent&)> onPost;
};

struct CommandFixture {
  CommandFixture() : handler(&session) { session.SetHandler(&handler); }
  ~CommandFixture() { session.SetHandler(nullptr); }
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler;
};

void Put32(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void Put16(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}
// A wide text field of 256 characters, zero-padded.
void PutWide(std::vector<BYTE>& out, const std::u16string& text) {
  for (std::size_t i = 0; i < 256; ++i) Put16(out, i < text.size() ? text[i] : 0);
}
// Sets the command's length field (after its code) to what follows it.
void SetLength(std::vector<BYTE>& command) {
  const DWORD length = static_cast<DWORD>(command.size() - 1);
  for (int i = 0; i < 4; ++i) command[1 + i] = static_cast<BYTE>(length >> (8 * i));
}

std::vector<BYTE> FileBoxAction(DWORD action, const std::u16string& name, const std::u16string* second) {
  std::vector<BYTE> c{97, 0, 0, 0, 0};
  Put32(c, action);
  for (DWORD v = 1; v <= 5; ++v) Put32(c, v * 0x01010101u);
  PutWide(c, name);
  if (second != nullptr) PutWide(c, *second);
  SetLength(c);
  return c;
}

std::u16string Name(const WCHAR* field) {
  std::u16string text;
  for (int i = 0; i < 256 && field[i] != 0; ++i) text.push_back(static_cast<char16_t>(field[i]));
  return text;
}

// ---- file-box actions ----

TEST(RcHostCommands, AFileBoxActionReachesTheApplicationsNoticeWithItsValuesAndNames) {
  const std::u16string target = u"C:\\Users\\guest\\Downloads\\report (final).pdf";
  const std::u16string longName(300, u'x');
  struct Case {
    const char* what;
    DWORD action;
    std::u16string name;
    bool second;
  };
  const Case cases[] = {
      {"a pushed file", 1, u"report.pdf", false},
      {"a requested file names where it goes", 3, u"report.pdf", true},
      {"a name that fills its field", 2, longName, false},
  };
  for (const Case& c : cases) {
    KeepingApp app;
    CommandFixture f;
    const std::vector<BYTE> command = FileBoxAction(c.action, c.name, c.second ? &target : nullptr);
    // The walk goes on after the command: its length is what it used.
    std::vector<BYTE> record = command;
    record.push_back(0);
    ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, record.data(), static_cast<DWORD>(record.size())),
              command.size())
        << c.what;
    ASSERT_EQ(app.posted.size(), 1u) << c.what;
    KxEvent* event = app.posted[0].release();
    app.posted.clear();
    EXPECT_EQ(event->code, kx_rc_event::kFileBoxAction);
    EXPECT_EQ(event->Param4Object(), &f.session);
    ASSERT_TRUE(app.ProcessEvent(event)) << c.what << ": the application did not take the event";
    ASSERT_EQ(app.notices.size(), 1u) << c.what;
    const KeepingApp::Notice& n = app.notices[0];
    EXPECT_EQ(n.object, &f.session);
    EXPECT_EQ(n.record.length, command.size() - 1);
    EXPECT_EQ(n.record.values[0], c.action);
    for (DWORD v = 1; v <= 5; ++v) EXPECT_EQ(n.record.values[v], v * 0x01010101u) << c.what;
    // A name that fills its field is cut by one character, so that it ends in a terminator.
    EXPECT_EQ(Name(n.record.fileName), c.name.substr(0, 255)) << c.what;
    EXPECT_EQ(n.record.fileName[255], 0) << c.what;
    EXPECT_EQ(n.record.toFileName[255], 0) << c.what;
    EXPECT_EQ(Name(n.record.toFileName), c.second ? target : u"") << c.what;
  }
}

TEST(RcHostCommands, ACutOrShortFileBoxActionEndsTheWalkAndPostsNothing) {
  const std::u16string second = u"there";
  std::vector<BYTE> whole = FileBoxAction(1, u"here", nullptr);
  std::vector<BYTE> requestWithoutTarget = FileBoxAction(3, u"here", nullptr);
  std::vector<BYTE> tooShort = FileBoxAction(1, u"here", nullptr);
  tooShort.resize(tooShort.size() - 2);
  SetLength(tooShort);
  std::vector<BYTE> request = FileBoxAction(3, u"here", &second);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    DWORD give;
  };
  const Case cases[] = {
      {"only the code and part of the length", whole, 3},
      {"the length says more than the record holds", whole, static_cast<DWORD>(whole.size() - 1)},
      {"a length too short for the fixed part", tooShort, static_cast<DWORD>(tooShort.size())},
      {"a file request without its target", requestWithoutTarget, static_cast<DWORD>(requestWithoutTarget.size())},
      {"a file request cut inside its target", request, static_cast<DWORD>(request.size() - 100)},
  };
  for (const Case& c : cases) {
    KeepingApp app;
    CommandFixture f;
    EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, c.bytes.data(), c.give), kIncomplete) << c.what;
    EXPECT_TRUE(app.posted.empty()) << c.what;
  }
}

// ---- the Host's status ----

struct StatusParts {
  DWORD flags = 0;
  DWORD a = 0, b = 0;
  WORD hostValue = 0;
  WORD request = 0;
  WORD entries = 0;
  std::vector<std::pair<DWORD, DWORD>> monitors;  // (position, id); current id below
  DWORD currentMonitor = 0;
  DWORD userState = 0;
  std::string user1, user2;
  bool uac = false;
  DWORD uacState = 0;
  bool uacError = false;
  DWORD uacErrorCode = 0;
};

std::vector<BYTE> HostStatus(const StatusParts& p) {
  std::vector<BYTE> c{74, 0, 0, 0, 0};
  Put32(c, p.flags);
  Put32(c, p.a);
  Put32(c, p.b);
  Put32(c, 0xDEADBEEF);
  Put16(c, p.hostValue);
  Put16(c, p.entries);
  Put16(c, p.request);
  c.insert(c.end(), std::size_t{p.entries} * 40, 0xEE);
  if ((p.flags & 0x800) != 0) {
    Put32(c, 0);
    Put32(c, p.currentMonitor);
    Put16(c, static_cast<WORD>(p.monitors.size()));
    Put16(c, 0);
    for (const auto& [position, id] : p.monitors) {
      for (int i = 0; i < 4; ++i) Put32(c, position);
      Put32(c, id);
    }
  }
  if ((p.flags & 0x1000) != 0) {
    Put32(c, 0);
    Put32(c, p.userState);
    for (const std::string* text : {&p.user1, &p.user2}) {
      std::string field = *text;
      field.resize(128, '\0');
      c.insert(c.end(), field.begin(), field.end());
    }
  }
  if (p.uac) {
    Put32(c, p.uacState);
    if (p.uacError) Put32(c, p.uacErrorCode);
  }
  SetLength(c);
  return c;
}

TEST(RcHostCommands, TheHostsStatusUpdatesTheSessionAndTellsTheApplication) {
  KeepingApp app;
  CommandFixture f;
  f.session.SetStateBits(true, kx_rc_service::kView);

  StatusParts p;
  p.flags = 0x1 | 0x8 | 0x40 | 0x80 | 0x800 | 0x1000 | 0x2000;
  p.a = 7;
  p.hostValue = 0x1234;
  p.request = 9;
  p.entries = 2;
  p.monitors = {{1, 100}, {2, 200}, {3, 300}};
  p.currentMonitor = 200;
  p.userState = 5;
  p.user1 = "DOMAIN\\alice";
  p.user2 = std::string(200, 'z');  // fills its field: cut at 128
  p.uac = true;
  p.uacState = 0x21;  // can request, an error bit, no code sent
  const std::vector<BYTE> command = HostStatus(p);
  ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
            command.size());

  EXPECT_EQ(app.Codes(), (std::vector<std::uint32_t>{kx_rc_event::kHostControlOn, kx_rc_event::kHostStateNotice,
                                                     kx_rc_event::kHostRequest, kx_rc_event::kHostMonitors,
                                                     kx_rc_event::kHostUserState, kx_rc_event::kHostElevation,
                                                     kx_rc_event::kHostStatusDone}));
  for (const auto& e : app.posted) EXPECT_EQ(e->Param4Object(), &f.session) << e->code;
  EXPECT_EQ(app.Find(kx_rc_event::kHostStateNotice)->param1, 7u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostRequest)->param1, 9u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostMonitors)->param1, 3u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostMonitors)->param2, 2u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostUserState)->param1, 5u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostElevation)->param1, 0x21u);
  EXPECT_EQ(app.Find(kx_rc_event::kHostElevation)->param2, 1321u);

  EXPECT_EQ(f.session.GetControlStateA(), 1);
  EXPECT_EQ(f.session.GetHostStateC(), 0);
  EXPECT_EQ(f.session.GetHostValue(), 0x1234);
  EXPECT_EQ(f.session.GetMonitorCount(), 3);
  EXPECT_EQ(f.session.GetCurrentMonitorIndex(), 2);
  EXPECT_EQ(f.session.GetCurrentMonitorId(), 200u);
  EXPECT_EQ(f.session.GetHostUserState(), 5u);
  EXPECT_STREQ(f.session.GetHostUserText1().GetUtf8(), "DOMAIN\\alice");
  EXPECT_EQ(std::string(f.session.GetHostUserText2().GetUtf8()), std::string(128, 'z'));
  DWORD error = 0;
  EXPECT_EQ(f.session.GetHostUacState(&error) & 0x7F, 0x21u);
  EXPECT_EQ(error, 1321u);
}

TEST(RcHostCommands, TheMonitorListIsTakenOnlyWhenTheStatusHoldsItWhole) {
  StatusParts p;
  p.flags = 0x800;
  p.monitors = {{1, 100}, {2, 200}, {3, 300}};
  p.currentMonitor = 300;
  {
    KeepingApp app;
    CommandFixture f;
    const std::vector<BYTE> command = HostStatus(p);
    ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
              command.size());
    const auto list = f.session.GetMonitorList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].id, 300u);
    EXPECT_EQ(list[1].values[3], 2u);
    EXPECT_EQ(f.session.GetCurrentMonitorIndex(), 3);
  }
  // The count says more monitors than the status holds: the list is not read at all.
  KeepingApp app;
  CommandFixture f;
  std::vector<BYTE> command = HostStatus(p);
  constexpr std::size_t kCountAt = 1 + 4 + 16 + 6 + 8;
  command[kCountAt] = 4;
  ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
            command.size());
  EXPECT_TRUE(f.session.GetMonitorList().empty());
  EXPECT_EQ(f.session.GetMonitorCount(), 0);
  EXPECT_EQ(app.Codes(), std::vector<std::uint32_t>{kx_rc_event::kHostStatusDone});
}

TEST(RcHostCommands, EachStatusFlagHasItsOwnEffect) {
  struct Case {
    const char* what;
    DWORD flags;
    bool viewing;
    std::vector<std::uint32_t> events;
    BYTE a, b, c;
  };
  const Case cases[] = {
      {"control released while viewing", 0x2, true, {kx_rc_event::kHostControlOff}, 0, 0, 0},
      {"control released while not viewing", 0x2, false, {}, 0, 0, 0},
      {"control offered", 0x4, true, {kx_rc_event::kHostControlOffered}, 0, 1, 0},
      {"the first control flag wins", 0x1 | 0x2 | 0x4, true, {kx_rc_event::kHostControlOn}, 1, 0, 0},
      {"state C set", 0x10 | 0x40, true, {}, 0, 0, 1},
      {"a request value of 0 asks nothing", 0x80, true, {}, 0, 0, 0},
      {"no flags", 0, true, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    KeepingApp app;
    CommandFixture f;
    if (c.viewing) f.session.SetStateBits(true, kx_rc_service::kView);
    StatusParts p;
    p.flags = c.flags;
    const std::vector<BYTE> command = HostStatus(p);
    ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
              command.size())
        << c.what;
    std::vector<std::uint32_t> expected = c.events;
    expected.push_back(kx_rc_event::kHostStatusDone);
    EXPECT_EQ(app.Codes(), expected) << c.what;
    EXPECT_EQ(f.session.GetControlStateA(), c.a) << c.what;
    EXPECT_EQ(f.session.GetControlStateB(), c.b) << c.what;
    EXPECT_EQ(f.session.GetHostStateC(), c.c) << c.what;
    EXPECT_EQ(f.session.GetHostValue(), 0xFFFF) << c.what << ": the value is taken only when flagged";
  }
}

TEST(RcHostCommands, TheHostsChangedFeatureBitsReplaceOnlyTheirOwn) {
  KeepingApp app;
  CommandFixture f;
  StatusParts p;
  p.flags = 0x100;
  p.a = 0xFFFFFFFF;
  p.b = 0;
  const std::vector<BYTE> command = HostStatus(p);
  f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size()));
  EXPECT_EQ(f.handler.GetFeatureList(), 0x200002Cu);
}

TEST(RcHostCommands, AUacPromptIsAnnouncedOnceWhenItIsNewlyShown) {
  KeepingApp app;
  CommandFixture f;
  auto status = [&](DWORD state) {
    StatusParts p;
    p.flags = 0x2000;
    p.uac = true;
    p.uacState = state;
    p.uacError = true;
    const std::vector<BYTE> command = HostStatus(p);
    app.posted.clear();
    f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size()));
    return app.Find(kx_rc_event::kHostUacPrompt) != nullptr;
  };
  EXPECT_TRUE(status(0x101)) << "can request, prompt shown";
  EXPECT_FALSE(status(0x101)) << "still shown: not new";
  EXPECT_FALSE(status(0x109)) << "a request pending";
  EXPECT_FALSE(status(0x102)) << "the elevation succeeded";
  app.refuse = true;
  EXPECT_FALSE(status(0x101)) << "the announcement could not be posted";
  DWORD error = 0;
  EXPECT_EQ(f.session.GetHostUacState(&error) & 0x100, 0x100u)
      << "an unannounced prompt reads as shown (bit 8 is kept clear in the word)";
  app.refuse = false;
  EXPECT_TRUE(status(0x101)) << "the prompt that could not be announced is announced with the next word";
}

// The application reads the Host's UAC word back from the session when it hears of a
// change, on its own thread, as soon as the event is posted. Whatever the moment, what it
// reads is the word the Host just sent: the last word told is the last word sent.
TEST(RcHostCommands, TheUacEventsAreToldOnlyOnceTheirWordIsStored) {
  KeepingApp app;
  CommandFixture f;
  struct Step {
    const char* what;
    DWORD sent;      // the Host's word
    bool requested;  // the Guest asks for the elevation after it
    DWORD read;      // what the session gives for it
    bool prompt;
  };
  const Step steps[] = {
      {"credentials are needed", 0x3, true, 0x103, false},
      {"wrong credentials, a request can be made", 0x11, false, 0x111, false},
      {"the prompt newly shown", 0x101, true, 0x101, true},
      {"elevated", 0x2, false, 0x2, false},
      {"no longer possible", 0x0, false, 0x100, false},
  };
  const Step* step = nullptr;
  std::vector<std::uint32_t> codes;
  app.onPost = [&](const KxEvent& e) {
    if (e.code != kx_rc_event::kHostElevation && e.code != kx_rc_event::kHostUacPrompt) return;
    codes.push_back(e.code);
    EXPECT_EQ(f.session.GetHostUacState(nullptr), step->read) << step->what << ", read on event " << e.code;
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    step = &s;
    StatusParts p;
    p.flags = 0x2000;
    p.uac = true;
    p.uacState = s.sent;
    const std::vector<BYTE> command = HostStatus(p);
    codes.clear();
    ASSERT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
              command.size());
    std::vector<std::uint32_t> expected{kx_rc_event::kHostElevation};
    if (s.prompt) expected.push_back(kx_rc_event::kHostUacPrompt);
    EXPECT_EQ(codes, expected);
    // The Guest's own pending mark stands until the Host's next word.
    if (s.requested) f.session.SetHostUacState(s.sent | 0x8, 0);
  }
}

TEST(RcHostCommands, ACutStatusEndsTheWalkAndAShortOneIsPassedOver) {
  KeepingApp app;
  CommandFixture f;
  StatusParts p;
  p.flags = 0x1;
  std::vector<BYTE> command = HostStatus(p);
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), 4), kIncomplete);
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size() - 1)),
            kIncomplete);
  // A status shorter than its fixed part is used whole and read no further.
  std::vector<BYTE> shortStatus{74, 0, 0, 0, 0, 1, 0, 0, 0};
  SetLength(shortStatus);
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, shortStatus.data(), static_cast<DWORD>(shortStatus.size())),
            shortStatus.size());
  // Optional parts the length does not hold are not read.
  p.flags = 0x1000 | 0x800;
  p.monitors = {{1, 1}};
  p.currentMonitor = 1;
  command = HostStatus(p);
  command.resize(command.size() - 200);
  SetLength(command);
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), static_cast<DWORD>(command.size())),
            command.size());
  EXPECT_EQ(app.Find(kx_rc_event::kHostUserState), nullptr);
  EXPECT_NE(app.Find(kx_rc_event::kHostMonitors), nullptr);
  EXPECT_TRUE(app.Codes().empty() || app.Codes().back() == kx_rc_event::kHostStatusDone);
}

// ---- smart-card packets ----

class CardHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void OnSmartCardPacket(KxSessionSingleClient*, const BYTE* data, DWORD length) override {
    packets.emplace_back(data, data + length);
  }
  std::vector<std::vector<BYTE>> packets;
};

TEST(RcHostCommands, ASmartCardPacketGoesToItsSlotWithoutItsHeader) {
  KeepingApp app;
  KxSessionSingleClientRc session;
  CardHandler handler(&session);
  session.SetHandler(&handler);
  const std::vector<BYTE> packet{91, 4, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0x00};
  EXPECT_EQ(handler.OnParseCommandFromServer(&session, packet.data(), static_cast<DWORD>(packet.size())), 7u);
  ASSERT_EQ(handler.packets.size(), 1u);
  EXPECT_EQ(handler.packets[0], (std::vector<BYTE>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(handler.OnParseCommandFromServer(&session, packet.data(), 2), kIncomplete);
  EXPECT_EQ(handler.OnParseCommandFromServer(&session, packet.data(), 6), kIncomplete);
  EXPECT_EQ(handler.packets.size(), 1u);
  session.SetHandler(nullptr);
}

}  // namespace
}  // namespace pgr::rc_test

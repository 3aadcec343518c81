#include "products/control/com/com_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "products/control/com/tests/event_test_sinks.h"

namespace QRavix::UI {
namespace {

using testing::PointOwner;
using testing::RecordingDispatch;
using testing::SeenArg;
using testing::SeenCall;

class FakeHost : public ComEventHost {
 public:
  PointOwner owner;
  SabrinEvents* scripts = nullptr;
  EventSuppressionFlag flag;
  bool focus = false;
  bool allowActive = true;
  LONG hostType = -1;
  std::vector<std::string> traces;
  std::vector<std::string>* order = nullptr;  // where SetUnicodeKeyboardMode notes itself
  int unicodeModeSet = 0;

  pgr::com::ConnectionPoint* EventPoint() override { return &owner.point; }
  SabrinEvents* ScriptEvents() override { return scripts; }
  EventSuppressionFlag& EventSuppression() override { return flag; }
  bool HasFocus() override { return focus; }
  bool AllowActiveConnection() override { return allowActive; }
  void Trace(const char* line) override { traces.emplace_back(line); }
  const void* TraceAddress() override { return reinterpret_cast<const void*>(0x1234); }
  LONG SessionHostType() override { return hostType; }
  void SetUnicodeKeyboardMode() override {
    ++unicodeModeSet;
    if (order != nullptr) order->push_back("unicode-mode");
  }
};

class ComEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.scripts = SabrinEvents::Create(nullptr);
    host.scripts->AddRef();
  }
  void TearDown() override { host.scripts->Release(); }

  DWORD Advise(RecordingDispatch& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(host.owner.point.Advise(&sink, &cookie), S_OK);
    return cookie;
  }
  // Stores `handler` as the script handler of the event `id`.
  void SetHandler(DISPID id, IDispatch* handler) {
    VARIANT v{};
    v.vt = VT_DISPATCH;
    v.pdispVal = handler;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &named, 1, 1};
    ASSERT_EQ(host.scripts->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                                   nullptr, nullptr),
              S_OK);
  }
  std::vector<DISPID> Ids() const {
    std::vector<DISPID> ids;
    for (const SeenCall& c : log) ids.push_back(c.id);
    return ids;
  }

  // Sinks and handlers made here outlive the connection point and the handler object that
  // hold references to them (members go in reverse order).
  RecordingDispatch& Sink(const char* name, std::vector<SeenCall>* into = nullptr) {
    return sinks.emplace_back(name, into != nullptr ? into : &log);
  }

  std::vector<SeenCall> log;
  std::vector<SeenCall> actionLog;
  std::deque<RecordingDispatch> sinks;
  FakeHost host;
  SubscriberU_Com face{host};
};

// ---- the table: every event reaches a sink and its script handler ----

// One firing of an event through the face, with values derived from its DISPID and the
// argument's position, so that a swapped or dropped argument shows.
struct Firing {
  DISPID id;
  SubscriberU_Com& face;
  EventParamRecord* param;
  IDispatch* action;
  LoginDataRecord login;
  NacDataRecord nac;
  ChatFontRecord font;
  std::u16string texts[8];

  LONG L(int i) const { return id * 100 + i; }
  VARIANT_BOOL B(int i) const { return (id + i) % 2 == 0 ? VARIANT_TRUE : VARIANT_FALSE; }
  const WCHAR* T(int i) {
    texts[i] = u"text " + std::u16string(1, static_cast<char16_t>(u'A' + id % 26)) + u"-" +
               std::u16string(1, static_cast<char16_t>(u'0' + i));
    return texts[i].c_str();
  }
};

using FireFn = std::function<void(Firing&)>;

const std::map<DISPID, FireFn>& Firings() {
  using F = Firing;
  static const std::map<DISPID, FireFn> firings = {
      {1, [](F& f) { f.face.OnOpenPre(); }},
      {2, [](F& f) { f.face.OnOpenPost(f.B(0)); }},
      {3, [](F& f) { f.face.OnClosePre(); }},
      {4, [](F& f) { f.face.OnClosePost(f.B(0)); }},
      {5, [](F& f) { f.face.OnConnectPre(); }},
      {6, [](F& f) { f.face.OnConnectPost(f.B(0)); }},
      {7, [](F& f) { f.face.OnDisconnectPre(); }},
      {8, [](F& f) { f.face.OnDisconnectPost(); }},
      {9, [](F& f) { f.face.OnBeginSessionPre(f.L(0)); }},
      {10, [](F& f) { f.face.OnBeginSessionPost(f.L(0), f.B(1)); }},
      {11, [](F& f) { f.face.OnEndSessionPre(f.L(0)); }},
      {12, [](F& f) { f.face.OnEndSessionPost(f.L(0), f.B(1)); }},
      {13, [](F& f) { f.face.OnSessionStarted(f.L(0)); }},
      {14, [](F& f) { f.face.OnEndedByHost(); }},
      {15, [](F& f) { f.face.OnConnectionLost(); }},
      {16, [](F& f) { f.face.OnLoginPassword(f.L(0), f.param, &f.login); }},
      {150, [](F& f) { f.face.OnLoginNimbaraAccessControl(f.L(0), f.param, &f.nac); }},
      {17, [](F& f) { f.face.OnLoginPelgar(f.L(0), f.B(1), f.param, &f.login); }},
      {18, [](F& f) { f.face.OnLoginWindows(f.L(0), f.param, &f.login); }},
      {19, [](F& f) { f.face.OnLoginLdap(f.L(0), f.param); }},
      {20, [](F& f) { f.face.OnLoginRsa(f.L(0), f.L(1), f.param); }},
      {21, [](F& f) { f.face.OnLoginFailed(f.L(0)); }},
      {22, [](F& f) { f.face.OnEnterRsaPincode(f.L(0), f.L(1), f.T(2), f.L(3), f.L(4), f.B(5), f.param); }},
      {23, [](F& f) { f.face.OnHostScreenSizeInfo(f.L(0), f.L(1)); }},
      {24, [](F& f) { f.face.OnHostMultiGuestInfo(f.L(0), f.L(1), f.L(2)); }},
      {25, [](F& f) {
         f.face.OnEraseBackground(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(f.L(0))),
                                  reinterpret_cast<HDC>(static_cast<std::uintptr_t>(f.L(1))), f.param);
       }},
      {26, [](F& f) { f.face.OnChatMessageIn(f.T(0), f.L(1), &f.font, f.param); }},
      {27, [](F& f) { f.face.OnChatMessageOut(f.T(0), f.L(1), &f.font, f.param); }},
      {28, [](F& f) { f.face.OnErrorMsg(f.L(0), f.T(1), f.param); }},
      {29, [](F& f) { f.face.OnInfoMsg(f.L(0), f.T(1), f.param); }},
      {30, [](F& f) { f.face.OnConnectWindow(f.param); }},
      {31, [](F& f) { f.face.OnStatusWindow(f.param); }},
      {32, [](F& f) { f.face.OnPropertyWindow(f.param); }},
      {33, [](F& f) { f.face.OnChatUIStart(f.param); }},
      {34, [](F& f) { f.face.OnChatUIEnd(); }},
      {35, [](F& f) { f.face.OnInfoWindow(f.L(0), f.param); }},
      {100, [](F& f) { f.face.OnHostAndSkinSizeInfo(f.L(0), f.L(1)); }},
      {101, [](F& f) { f.face.OnSkinKeyDown(f.L(0), f.L(1), f.param); }},
      {102, [](F& f) { f.face.OnSkinKeyUp(f.L(0), f.L(1), f.param); }},
      {105, [](F& f) { f.face.OnRmOperationResult(f.L(0), f.L(1), f.T(2)); }},
      {106, [](F& f) { f.face.OnRmHostInfo(f.T(0)); }},
      {107, [](F& f) { f.face.OnInventoryProgress(f.L(0), f.L(1)); }},
      {108, [](F& f) { f.face.OnInventoryFile(f.L(0), f.T(1)); }},
      {109, [](F& f) { f.face.OnInventoryData(f.L(0), f.T(1)); }},
      {110, [](F& f) { f.face.OnSkinSystemMenu(f.L(0), f.L(1)); }},
      {120, [](F& f) { f.face.OnQfmUIStart(f.param); }},
      {121, [](F& f) { f.face.OnQfmUIEnd(f.T(0), f.T(1)); }},
      {122, [](F& f) { f.face.OnRmUIStart(f.param); }},
      {123, [](F& f) { f.face.OnRmUIEnd(); }},
      {124, [](F& f) { f.face.OnSkinDownload(f.L(0), f.L(1), f.L(2)); }},
      {126, [](F& f) { f.face.OnHostClipboard(f.L(0)); }},
      {127, [](F& f) { f.face.OnGuestClipboard(f.L(0)); }},
      {128, [](F& f) { f.face.OnClipboardTransfer(f.L(0), f.L(1), f.L(2)); }},
      {129, [](F& f) { f.face.OnClipboardTransferBegin(); }},
      {130, [](F& f) { f.face.OnClipboardTransferEnd(f.B(0)); }},
      {131, [](F& f) { f.face.OnAutoScrollXY(f.L(0), f.L(1)); }},
      {132, [](F& f) { f.face.OnFullScreenMode(); }},
      {133, [](F& f) { f.face.OnBlankScreenResult(f.L(0), f.param); }},
      {134, [](F& f) { f.face.OnInstallMonitorDriverResult(f.L(0), f.param); }},
      {135, [](F& f) { f.face.OnScriptOperationResult(f.L(0), f.L(1), f.L(2)); }},
      {136, [](F& f) { f.face.OnSmartCardRedirectionStarted(); }},
      {137, [](F& f) { f.face.OnSmartCardRedirectionStopped(f.L(0), f.T(1)); }},
      {138, [](F& f) { f.face.OnSmartCardRedirectionProgress(f.L(0), f.L(1), f.L(2), f.L(3)); }},
      {139, [](F& f) {
         BYTE focus = 7;
         f.face.OnSmartCardRedirectionPossible(f.param, &focus);
       }},
      {140, [](F& f) { f.face.OnSmartCardRedirectionImpossible(f.L(0)); }},
      {141, [](F& f) { f.face.OnSmartCardEnumerateReaders(f.T(0), f.B(1)); }},
      {142, [](F& f) { f.face.OnFileBoxAction(f.action); }},
      {143, [](F& f) { f.face.OnFileTransferStatus(f.action); }},
      {144, [](F& f) { f.face.OnSessionRecordingState(f.B(0), f.L(1)); }},
      {145, [](F& f) { f.face.OnHostUserStateChanged(f.L(0), f.T(1), f.T(2)); }},
      {146, [](F& f) { f.face.OnHostUACBitsChanged(f.L(0)); }},
      {147, [](F& f) { f.face.OnHostUACPromptShown(f.L(0)); }},
      {148, [](F& f) { f.face.OnClipboardTransferFailed(f.L(0)); }},
  };
  return firings;
}

// Checks one recorded call against the event's row: its DISPID, its argument kinds in
// order and the values the firing passed.
void ExpectArgs(const EventInfo& e, const SeenCall& call, Firing& f, IDispatch* action, DISPID expectedId) {
  EXPECT_EQ(call.id, expectedId);
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_EQ(call.lcid, LOCALE_USER_DEFAULT);
  EXPECT_TRUE(call.iidNull);
  const std::string kinds = e.args;
  ASSERT_EQ(call.args.size(), kinds.size());
  Firing expect{e.id, f.face, nullptr, nullptr, {}, {}, {}, {}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE("argument " + std::to_string(i));
    const SeenArg& a = call.args[i];
    const int n = static_cast<int>(i);
    switch (kinds[i]) {
      case 'l':
        EXPECT_EQ(a.vt, VT_I4);
        EXPECT_EQ(a.value, expect.L(n));
        break;
      case 'b':
        EXPECT_EQ(a.vt, VT_BOOL);
        EXPECT_EQ(a.value, expect.B(n));
        break;
      case 's':
        EXPECT_EQ(a.vt, VT_BSTR);
        EXPECT_EQ(a.text, std::u16string(expect.T(n)));
        break;
      case 'p':
        EXPECT_EQ(a.vt, VT_DISPATCH);
        EXPECT_TRUE(a.isParam) << "an event parameter object answers Handled and Canceled";
        break;
      case 'o':
        EXPECT_EQ(a.vt, VT_DISPATCH);
        EXPECT_EQ(a.object, action);
        break;
      default:  // d, n, f: the data objects
        EXPECT_EQ(a.vt, VT_DISPATCH);
        EXPECT_NE(a.object, nullptr);
        EXPECT_FALSE(a.isParam);
        break;
    }
  }
}

TEST_F(ComEventsTest, EveryEventReachesTheSinkThenItsScriptHandlerWithItsArguments) {
  RecordingDispatch& sink = Sink("sink");
  RecordingDispatch& handler = Sink("script");
  RecordingDispatch& action = Sink("action", &actionLog);
  Advise(sink);
  std::set<DISPID> seen;
  for (std::size_t k = 0; k < EventTableSize(); ++k) {
    const EventInfo& e = EventTable()[k];
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(seen.insert(e.id).second) << "a DISPID is listed once";
    auto firing = Firings().find(e.id);
    ASSERT_NE(firing, Firings().end()) << "the test fires every event of the table";
    SetHandler(e.id, &handler);
    log.clear();
    EventParamRecord record;
    Firing f{e.id, face, &record, &action, {}, {}, {}, {}};
    firing->second(f);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].who, "sink");
    EXPECT_EQ(log[1].who, "script");
    ExpectArgs(e, log[0], f, &action, e.id);
    ExpectArgs(e, log[1], f, &action, DISPID_VALUE);
  }
  EXPECT_EQ(seen.size(), SabrinEvents::kSlotCount);
}

TEST_F(ComEventsTest, EventParameterCopiesInAndTheAnswerCopiesBackForEveryEventThatHasOne) {
  RecordingDispatch& sink = Sink("sink");
  RecordingDispatch& action = Sink("action", &actionLog);
  Advise(sink);
  struct Case {
    const char* name;
    EventParamRecord in;
    bool setHandled, setCanceled;
    VARIANT_BOOL seenHandled, seenCanceled;
    EventParamRecord out;
  };
  const Case cases[] = {
      {"nothing set, no answer", {0, 0}, false, false, VARIANT_FALSE, VARIANT_FALSE, {0, 0}},
      {"earlier link's Handled seen and kept", {5, 0}, false, false, VARIANT_TRUE, VARIANT_FALSE, {1, 0}},
      {"container handles", {0, 0}, true, false, VARIANT_FALSE, VARIANT_FALSE, {1, 0}},
      {"container cancels only", {0, 0}, false, true, VARIANT_FALSE, VARIANT_FALSE, {0, 1}},
      {"earlier Canceled seen", {0, 9}, false, false, VARIANT_FALSE, VARIANT_TRUE, {0, 1}},
  };
  for (std::size_t k = 0; k < EventTableSize(); ++k) {
    const EventInfo& e = EventTable()[k];
    const std::string kinds = e.args;
    const std::size_t at = kinds.find('p');
    if (at == std::string::npos) continue;
    SCOPED_TRACE(e.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      sink.setHandled = c.setHandled;
      sink.setCanceled = c.setCanceled;
      log.clear();
      EventParamRecord record = c.in;
      Firing f{e.id, face, &record, &action, {}, {}, {}, {}};
      Firings().at(e.id)(f);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].args[at].handled, c.seenHandled);
      EXPECT_EQ(log[0].args[at].canceled, c.seenCanceled);
      EXPECT_EQ(record.Handled, c.out.Handled);
      EXPECT_EQ(record.Canceled, c.out.Canceled);
    }
  }
}

TEST(SabrinEventObjectsTest, EventParameterRecordRoundTripsForEveryByteValue) {
  SabrinEventObjects objects;
  IDispatch* param = objects.NewEventParam();
  ASSERT_NE(param, nullptr);
  for (int handled = 0; handled < 256; ++handled) {
    for (int canceled = 0; canceled < 256; ++canceled) {
      const EventParamRecord in{static_cast<BYTE>(handled), static_cast<BYTE>(canceled)};
      objects.LoadEventParam(param, in);
      VARIANT_BOOL h = 1, c = 1;
      ASSERT_EQ(testing::GetBool(param, 1, &h), S_OK);
      ASSERT_EQ(testing::GetBool(param, 2, &c), S_OK);
      ASSERT_EQ(h, handled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      ASSERT_EQ(c, canceled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      EventParamRecord out{0x55, 0x55};
      objects.StoreEventParam(param, &out);
      ASSERT_EQ(out.Handled, handled != 0 ? 1 : 0);
      ASSERT_EQ(out.Canceled, canceled != 0 ? 1 : 0);
    }
  }
  param->Release();
}

// ---- the chain with the face in it ----

class BuiltInRecorder : public SubscriberBase {
 public:
  std::vector<BYTE> handled;
  void OnErrorMsg(LONG, const WCHAR*, EventParamRecord* param) override { handled.push_back(param->Handled); }
};

TEST_F(ComEventsTest, ContainerHandlingAnErrorKeepsTheBuiltInMessageBoxAwayButCancelingDoesNot) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  BuiltInRecorder builtIn;
  SubscriberChain chain(&builtIn, &face);

  EventParamRecord first;
  chain.Root().OnErrorMsg(3, u"first", &first);
  sink.setCanceled = true;
  EventParamRecord second;
  chain.Root().OnErrorMsg(3, u"second", &second);
  sink.setHandled = true;
  EventParamRecord third;
  chain.Root().OnErrorMsg(3, u"third", &third);

  EXPECT_EQ(builtIn.handled, (std::vector<BYTE>{0, 0, 1}));
  EXPECT_EQ(second.Canceled, 1);
  EXPECT_EQ(third.Handled, 1);
}

// ---- connection point: order, advise and unadvise during a firing ----

TEST_F(ComEventsTest, NoTargetsFireNothingAndReturnOk) {
  EXPECT_EQ(FireEvent(face.Context(EventId::OnOpenPre), {}), S_OK);
  FireContext bare{nullptr, nullptr, EventId::OnOpenPre};
  EXPECT_EQ(FireEvent(bare, {EventArg::Long(1)}), S_OK);
  face.OnOpenPost(VARIANT_TRUE);
  EXPECT_TRUE(log.empty());
}

TEST_F(ComEventsTest, AnAdviseIntoAFreedSlotIsCalledInSlotOrder) {
  RecordingDispatch& a = Sink("A");
  RecordingDispatch& b = Sink("B");
  RecordingDispatch& c = Sink("C");
  const DWORD cookieA = Advise(a);
  Advise(b);
  ASSERT_EQ(host.owner.point.Unadvise(cookieA), S_OK);
  Advise(c);
  face.OnClosePre();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "C");
  EXPECT_EQ(log[1].who, "B");
}

TEST_F(ComEventsTest, TwoSinksAndAHandlerAllHearAFailingOneIgnored) {
  RecordingDispatch& a = Sink("A");
  RecordingDispatch& b = Sink("B");
  RecordingDispatch& handler = Sink("script");
  a.answer = DISP_E_MEMBERNOTFOUND;  // a sink that rejects the DISPID
  Advise(a);
  Advise(b);
  SetHandler(EventId::OnOpenPost, &handler);
  face.OnOpenPost(VARIANT_TRUE);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].who, "A");
  EXPECT_EQ(log[1].who, "B");
  EXPECT_EQ(log[2].who, "script");
  EXPECT_EQ(log[2].id, DISPID_VALUE);
  ASSERT_EQ(log[2].args.size(), 1u);
  EXPECT_EQ(log[2].args[0].vt, VT_BOOL);
  EXPECT_EQ(log[2].args[0].value, VARIANT_TRUE);
}

TEST_F(ComEventsTest, ASinkUnadvisedDuringAFiringIsSkippedAndOneUnadvisingItselfIsNotFreedUnderTheCall) {
  RecordingDispatch& a = Sink("A");
  RecordingDispatch& b = Sink("B");
  RecordingDispatch& c = Sink("C");
  const DWORD cookieA = Advise(a);
  const DWORD cookieB = Advise(b);
  Advise(c);
  a.react = [&](const SeenCall&) {
    EXPECT_EQ(host.owner.point.Unadvise(cookieA), S_OK);  // itself
    EXPECT_EQ(host.owner.point.Unadvise(cookieB), S_OK);  // a sink still to come
  };
  const ULONG refsBefore = a.refs;
  face.OnClosePre();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].who, "A");
  EXPECT_EQ(log[1].who, "C");
  EXPECT_EQ(a.refs, refsBefore - 1);  // the point's reference went, the walk's came back
  EXPECT_EQ(b.refs, 1u);
  log.clear();
  face.OnClosePre();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].who, "C");
}

TEST_F(ComEventsTest, ANestedEventFromASinkRunsAtOnceAndCompletely) {
  RecordingDispatch& a = Sink("A");
  RecordingDispatch& b = Sink("B");
  Advise(a);
  Advise(b);
  bool nested = false;
  a.react = [&](const SeenCall& call) {
    if (call.id == EventId::OnOpenPre && !nested) {
      nested = true;
      face.OnClosePre();
    }
  };
  face.OnOpenPre();
  EXPECT_EQ(Ids(), (std::vector<DISPID>{1, 3, 3, 1}));
}

TEST_F(ComEventsTest, EnumEventSinksYieldsSinksInSlotOrderThenTheHandlerWithDispidValue) {
  RecordingDispatch& a = Sink("A");
  RecordingDispatch& b = Sink("B");
  RecordingDispatch& handler = Sink("script");
  Advise(a);
  const DWORD cookieB = Advise(b);
  RecordingDispatch& c = Sink("C");
  Advise(c);
  ASSERT_EQ(host.owner.point.Unadvise(cookieB), S_OK);
  FireContext context{&host.owner.point, &handler, 42};
  DWORD index = 0, count = 99;
  IDispatch* target = nullptr;
  DISPID id = -1;
  std::vector<std::pair<IDispatch*, DISPID>> walk;
  while (EnumEventSinks(context, &target, &id, index, count)) walk.emplace_back(target, id);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(walk[0], std::make_pair(static_cast<IDispatch*>(&a), DISPID{42}));
  EXPECT_EQ(walk[1], std::make_pair(static_cast<IDispatch*>(&c), DISPID{42}));
  EXPECT_EQ(walk[2], std::make_pair(static_cast<IDispatch*>(&handler), DISPID_VALUE));
  EXPECT_FALSE(EnumEventSinks(context, &target, &id, index, count));
}

TEST(FireEventTest, TextsStopAtTheirFirstZeroNullStaysNullAndTooManyArgumentsAreRefused) {
  std::vector<SeenCall> log;
  RecordingDispatch handler("script", &log);
  FireContext context{nullptr, &handler, 9};
  const WCHAR embedded[] = {u'a', u'b', 0, u'c', 0};
  EXPECT_EQ(FireEvent(context, {EventArg::Text(embedded), EventArg::Text(nullptr), EventArg::Text(u"")}), S_OK);
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].args.size(), 3u);
  EXPECT_EQ(log[0].args[0].text, u"ab");
  EXPECT_TRUE(log[0].args[1].nullText);
  EXPECT_FALSE(log[0].args[2].nullText);
  EXPECT_EQ(handler.refs, 1u);
  std::vector<EventArg> nine(9, EventArg::Long(0));
  EXPECT_THROW(FireEvent(context, nine.data(), nine.size()), std::invalid_argument);
}

// ---- the face's own rules ----

TEST_F(ComEventsTest, NullMessageTextReachesSinksAsNullBstr) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  EventParamRecord record;
  face.OnErrorMsg(12, nullptr, &record);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].args[1].vt, VT_BSTR);
  EXPECT_TRUE(log[0].args[1].nullText);
}

TEST_F(ComEventsTest, SuppressionHidesTheRepeatedConnectionEventsUntilTheNextConnectPre) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  host.flag.Set();
  face.OnConnectPost(VARIANT_TRUE);
  face.OnBeginSessionPre(1);
  face.OnBeginSessionPost(1, VARIANT_TRUE);
  face.OnConnectPre();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(host.flag.IsSet());
  face.OnBeginSessionPre(1);
  face.OnConnectPre();
  face.OnConnectPost(VARIANT_TRUE);
  EXPECT_EQ(Ids(), (std::vector<DISPID>{9, 5, 6}));
}

TEST_F(ComEventsTest, EventsOfTheTableClearOrKeepTheSuppressionFlagAsTheirRowSays) {
  RecordingDispatch& action = Sink("action", &actionLog);
  for (std::size_t k = 0; k < EventTableSize(); ++k) {
    const EventInfo& e = EventTable()[k];
    SCOPED_TRACE(e.name);
    host.flag.Set();
    EventParamRecord record;
    Firing f{e.id, face, &record, &action, {}, {}, {}, {}};
    Firings().at(e.id)(f);
    const bool clears = e.suppression == EventSuppression::ClearBefore ||
                        e.suppression == EventSuppression::FireWhenClearThenClear;
    EXPECT_EQ(host.flag.IsSet(), !clears);
  }
  // A handler that sets the flag again during OnConnectPre still finds it cleared after.
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  host.flag.Clear();
  sink.react = [&](const SeenCall&) { host.flag.Set(); };
  face.OnConnectPre();
  EXPECT_FALSE(host.flag.IsSet());
}

TEST_F(ComEventsTest, ActiveConnectionEventsAreNotFiredWhenThePolicyRefuses) {
  RecordingDispatch& sink = Sink("sink");
  RecordingDispatch& action = Sink("action", &actionLog);
  Advise(sink);
  host.allowActive = false;
  for (std::size_t k = 0; k < EventTableSize(); ++k) {
    const EventInfo& e = EventTable()[k];
    SCOPED_TRACE(e.name);
    log.clear();
    host.traces.clear();
    EventParamRecord record{0, 0};
    Firing f{e.id, face, &record, &action, {}, {}, {}, {}};
    Firings().at(e.id)(f);
    const bool fired = !log.empty();
    EXPECT_EQ(fired, e.policy == EventPolicy::Always);
    // Refused chat events still write both trace lines.
    EXPECT_EQ(host.traces.size(), e.traced ? 2u : 0u);
  }
}

TEST_F(ComEventsTest, TracedOperationsWriteEntryAndExitLines) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  EventParamRecord record;
  face.OnErrorMsg(5, u"Caf\u00e9", &record);
  face.OnOpenPost(VARIANT_TRUE);
  face.OnBeginSessionPost(2, VARIANT_FALSE);
  face.OnSessionChanged(3, 4);
  face.OnClosed();
  face.OnHostKeyboardFlags(1);
  const std::string head = "\r\nCtrl_0x1234:QRavix::UI::SubscriberU_Com::";
  EXPECT_EQ(host.traces, (std::vector<std::string>{
                             head + "OnErrorMsg (MsgNo=5,  Message=Caf\xc3\xa9){",
                             head + "OnErrorMsg}",
                             head + "OnOpenPost(Ok=-1){",
                             head + "OnOpenPost}",
                             head + "OnBeginSessionPost(Type=2, Ok=0){",
                             head + "OnBeginSessionPost}",
                             head + "OnSessionChanged(oldState=3, newState=4)",
                             head + "OnClosed",
                             head + "OnHostKeyboardFlags",
                         }));
  EXPECT_EQ(Ids(), (std::vector<DISPID>{28, 2, 10}));  // the last three fire nothing

  // Text beyond the basic plane, and a text longer than a trace line's argument buffer: the
  // line is cut at a character boundary, the sinks still get the whole text.
  host.traces.clear();
  log.clear();
  face.OnInfoMsg(6, u"\U0001F600", &record);
  EXPECT_EQ(host.traces[0], head + "OnInfoMsg (MsgNo=6,  Message=\xF0\x9F\x98\x80){");
  host.traces.clear();
  const std::u16string longText(1000, u'\u00e9');
  face.OnInfoMsg(6, longText.c_str(), &record);
  ASSERT_EQ(host.traces.size(), 2u);
  EXPECT_LE(host.traces[0].size(), head.size() + std::strlen("OnInfoMsg") + 399u + 1u);
  EXPECT_EQ(host.traces[0].substr(host.traces[0].size() - 4), "\xC3\xA9){") << "no character cut in half";
  EXPECT_EQ(log.back().args[1].text, longText);
}

TEST_F(ComEventsTest, SessionStartedOnADeviceHostTurnsUnicodeKeyboardOnBeforeContainersHear) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  std::vector<std::string> order;
  host.order = &order;
  sink.react = [&](const SeenCall&) { order.push_back("sink"); };
  struct Case {
    LONG hostType;
    bool unicode;
  };
  const Case cases[] = {{-1, false}, {2, false}, {4, true},  {6, false}, {7, true},
                        {9, false},  {10, true}, {11, true}, {12, true}, {13, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostType);
    order.clear();
    host.hostType = c.hostType;
    face.OnSessionStarted(1);
    const std::vector<std::string> expected =
        c.unicode ? std::vector<std::string>{"unicode-mode", "sink"} : std::vector<std::string>{"sink"};
    EXPECT_EQ(order, expected);
  }
}

TEST_F(ComEventsTest, SmartCardPossibleReturnsTheFocusWithTheAnswer) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  sink.setHandled = true;
  for (bool focus : {true, false}) {
    host.focus = focus;
    BYTE flag = 7;
    EventParamRecord record;
    face.OnSmartCardRedirectionPossible(&record, &flag);
    EXPECT_EQ(flag, focus ? 1 : 0);
    EXPECT_EQ(record.Handled, 1);
  }
}

TEST_F(ComEventsTest, EventObjectsAreReusedAndNestedEventsGetTheirOwn) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  EventParamRecord record;
  face.OnConnectWindow(&record);
  face.OnConnectWindow(&record);
  EXPECT_EQ(face.IdleEventParams(), 1u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].args[0].object, log[1].args[0].object);

  // A handler that fires another event with a parameter while holding the first.
  bool nested = false;
  sink.react = [&](const SeenCall& call) {
    if (call.id == EventId::OnConnectWindow && !nested) {
      nested = true;
      EventParamRecord inner;
      face.OnStatusWindow(&inner);
    }
  };
  log.clear();
  face.OnConnectWindow(&record);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].args[0].object, log[1].args[0].object);
  EXPECT_EQ(face.IdleEventParams(), 2u);
}

// Reads an I4 property of an event object during the call.
LONG ReadLong(IDispatch* object, DISPID id) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  const HRESULT hr =
      object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  const LONG value = result.lVal;
  VariantClear(&result);
  return value;
}

TEST_F(ComEventsTest, DataObjectsCarryTheEnginesRecordsDuringTheCall) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  LONG messageId = 0, codeLength = 0, fontHeight = 0, fontWeight = 0;
  sink.react = [&](const SeenCall& call) {
    if (call.id == EventId::OnLoginWindows) {
      messageId = ReadLong(call.args[2].object, 2);
      codeLength = ReadLong(call.args[2].object, 5);
    }
    if (call.id == EventId::OnChatMessageIn) {
      fontHeight = ReadLong(call.args[2].object, 1);
      fontWeight = ReadLong(call.args[2].object, 2);
    }
  };
  LoginDataRecord login;
  login.messageId = 4711;
  login.codeLength2fa = 6;
  EventParamRecord record;
  face.OnLoginWindows(1, &record, &login);
  ChatFontRecord font;
  font.height = 14;
  font.weight = 700;
  face.OnChatMessageIn(u"hello", 0, &font, &record);
  EXPECT_EQ(messageId, 4711);
  EXPECT_EQ(codeLength, 6);
  EXPECT_EQ(fontHeight, 14);
  EXPECT_EQ(fontWeight, 700);
}

// Objects of the control's kind, except that one kind cannot be made.
class FailingObjects final : public EventObjectFactory {
 public:
  SabrinEventObjects real;
  bool failLoginData = true;
  IDispatch* NewEventParam() override { return real.NewEventParam(); }
  IDispatch* NewLoginData() override { return failLoginData ? nullptr : real.NewLoginData(); }
  IDispatch* NewNacData() override { return real.NewNacData(); }
  IDispatch* NewFont() override { return real.NewFont(); }
  void LoadEventParam(IDispatch* o, const EventParamRecord& r) override { real.LoadEventParam(o, r); }
  void StoreEventParam(IDispatch* o, EventParamRecord* r) override { real.StoreEventParam(o, r); }
  void FillLoginData(IDispatch* o, const LoginDataRecord& r) override { real.FillLoginData(o, r); }
  void FillNacData(IDispatch* o, const NacDataRecord& r) override { real.FillNacData(o, r); }
  void FillFont(IDispatch* o, const ChatFontRecord& r) override { real.FillFont(o, r); }
};

TEST_F(ComEventsTest, AnEventThatCannotBeMadeFailsClearlyAndLosesNothing) {
  RecordingDispatch& sink = Sink("sink");
  Advise(sink);
  FailingObjects objects;
  SubscriberU_Com failing(host, &objects);
  EventParamRecord record;
  LoginDataRecord login;
  try {
    failing.OnLoginPassword(1, &record, &login);
    ADD_FAILURE() << "the event was reported as fired";
  } catch (const EventFireError& e) {
    EXPECT_EQ(e.hr(), E_OUTOFMEMORY);
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(failing.IdleEventParams(), 1u) << "the object taken first went back";
  ASSERT_EQ(host.traces.size(), 2u);
  EXPECT_EQ(host.traces[1], "\r\nCtrl_0x1234:QRavix::UI::SubscriberU_Com::OnLoginPassword}");
  objects.failLoginData = false;
  failing.OnLoginPassword(1, &record, &login);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(failing.IdleEventParams(), 1u);
}

}  // namespace
}  // namespace QRavix::UI

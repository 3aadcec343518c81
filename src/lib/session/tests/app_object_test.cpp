// The application object: status reports and their texts, the lists and their guard, the
// events the base handles, the close sequence with its bounded waits, a lost connection,
// name notices, the file box and the trace sink.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/session/app_object.h"
#include "lib/session/status_record.h"
#include "lib/session/tests/support/test_app.h"
#include "platform/sys/folders.h"
#include "session_test_util.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

using pgr::session_test::CallLog;
using pgr::session_test::Contains;
using pgr::session_test::CountedHandlerConnection;
using pgr::session_test::CountedHandlerSession;
using pgr::session_test::FakeConnection;
using pgr::session_test::FakeGateway;
using pgr::session_test::FakeSession;
using pgr::session_test::FakeWebconnect;
using pgr::session_test::MakeTask;
using pgr::session_test::TestApp;

// ---- status records and reports ----

class TextSource : public Kx {
 public:
  const char* GetClassName() const override { return "KxTextSource"; }
  // The formats cover the merge: two conversions, none, every known kind with "%%", five in a row,
  // and an unknown one with a lone '%' at the end. Null for other numbers drives GetText to its
  // fallback text.
  const WCHAR* GetStatusText(std::uint32_t status) override {
    switch (status) {
      case 1: return u"%s: %s";
      case 2: return u"plain";
      case 3: return u"%d files, %u bytes, %x flags, %lu ms, 100%%";
      case 4: return u"%s %s %s %s %s";
      case 5: return u"%i stays %";
      default: return nullptr;
    }
  }
};

// GetText hands over malloc memory, so the text is copied before it is freed. A null result
// becomes "(null)", which fails the comparison instead of being read.
std::u16string TextOf(KxErrorStatus& status) {
  WCHAR* text = status.GetText();
  std::u16string value = text ? std::u16string(text) : u"(null)";
  std::free(text);
  return value;
}

// Arguments are texts and the conversion letter does no number formatting: "ff" goes in for "%x"
// exactly as given.
TEST(StatusRecordTest, ArgumentsFillTheFormatInOrder) {
  TestApp app;
  TextSource source;
  struct Case {
    std::uint32_t code;
    std::vector<const char16_t*> args;
    std::u16string expected;
  } cases[] = {
      {1, {u"a", u"b"}, u"a: b"},
      {1, {u"a"}, u"a: ?"},  // a missing argument reads "?", never memory
      {2, {u"x", u"y", u"z"}, u"plain x y z"},  // left over: appended
      {3, {u"3", u"512", u"ff", u"20"}, u"3 files, 512 bytes, ff flags, 20 ms, 100%"},
      {4, {u"1", u"2"}, u"1 2 ? ? ?"},  // more than four conversions
      {5, {u"p"}, u"%i stays % p"},      // conversions of no kind we know stay as they are
      {12, {}, u"KxTextSource error 12 "},
      {12, {u"extra"}, u"KxTextSource error 12  extra"},
  };
  // In the last case the two blanks before "extra" are right: the fallback text ends with one, and
  // a leftover argument brings its own.
  for (const auto& c : cases) {
    KxErrorStatus status(&source, c.code);
    for (const char16_t* arg : c.args) status.AddArg(arg);
    EXPECT_EQ(TextOf(status), c.expected) << c.code;
  }
  // The constructor's text is argument 0 and the null wide text is stored as "?" at index 1. The
  // refused 8-bit null adds nothing, so index 2 is already out of range.
  KxErrorStatus status(&source, 1, "first");
  status.AddArg(nullptr);
  EXPECT_FALSE(status.AddArgText(nullptr));
  EXPECT_EQ(std::u16string(status.GetArg(1)), u"?");
  EXPECT_EQ(std::u16string(status.GetArg(2)), u"<?>");
  EXPECT_EQ(TextOf(status), u"first: ?");

  // "plain", a blank and 400 letters make 406 characters, which are cut to 255.
  KxErrorStatus longOne(&source, 2);
  longOne.AddArg(std::u16string(400, u'w').c_str());
  EXPECT_EQ(TextOf(longOne).size(), 255u);
}

// Replaces the format of status 2 outright and translates one particular source format. Null from
// either hook means it has nothing to say, so status 1 passes the first hook, takes the source's
// format and is then translated.
class OverridingApp : public TestApp {
 public:
  const WCHAR* GetStatusTextOverride(std::uint32_t status) override {
    return status == 2 ? u"overridden %s" : nullptr;
  }
  const WCHAR* TranslateStatusText(const WCHAR* text) override {
    return text != nullptr && std::u16string(text) == u"%s: %s" ? u"translated %s/%s" : nullptr;
  }
};

TEST(StatusReportTest, TextsComeFromTheApplicationOrTheSource) {
  OverridingApp app;
  TextSource source;
  EXPECT_EQ(std::u16string(KxApp::GetStatusTextFor(&source, 1)), u"translated %s/%s");
  EXPECT_EQ(std::u16string(KxApp::GetStatusTextFor(&source, 2)), u"overridden %s");
  // Without a source, or with one that offers no texts, there is no format at all; this null is
  // what makes GetText build its "<class> error <code> " text.
  EXPECT_EQ(KxApp::GetStatusTextFor(nullptr, 1), nullptr);
  struct Foreign : Kx {
    const char* GetClassName() const override { return "Foreign"; }
  } foreign;
  EXPECT_EQ(KxApp::GetStatusTextFor(&foreign, 1), nullptr);

  for (std::uint32_t n : {0u, 1u, 2u, 3u}) EXPECT_NE(std::u16string(app.GetStatusText(n)), u"<?>");
  EXPECT_EQ(std::u16string(app.GetStatusText(4)), u"<?>");
}

TEST(StatusReportTest, ReportsBecomeEventsByKindUnlessTheSourceTakesThem) {
  TestApp app;
  TextSource source;
  struct Taker : Kx {
    // A non-zero answer takes the report: ReportStatus returns it and no event follows. Zero lets
    // the report go on as usual.
    std::int32_t OnStatus(std::uint32_t kind, KxErrorStatus*) override {
      return kind == 3 ? 42 : 0;
    }
  } taker;
  app.StartLoop();
  struct Case {
    Kx* source;
    std::uint32_t kind;
    std::int32_t result;
  } cases[] = {{&source, 1, 1}, {&source, 2, 2}, {&source, 3, 3},  {&source, 4, 4},
               {&source, 0, 0}, {&source, 5, 5}, {&taker, 3, 42}, {&taker, 1, 1}};
  // The record dies at the end of each turn, while the loop may handle the event later, so the
  // event cannot depend on the record still being there.
  for (const auto& c : cases) {
    KxErrorStatus status(c.source, 1, "who");
    status.AddArgText("what");
    EXPECT_EQ(app.ReportStatus(c.source, c.kind, &status), c.result);
  }
  ASSERT_TRUE(app.Drain());
  const auto reports = app.Reports();
  // Kinds 0 and 5 return their own number but produce no report, and kind 3 of the taker is
  // swallowed, which leaves five of the eight.
  ASSERT_EQ(reports.size(), 5u);  // kinds 1 to 4 of the source, kind 1 of the taker
  EXPECT_EQ(reports[0].kind, 1u);
  EXPECT_EQ(reports[0].number, 1u);
  EXPECT_EQ(reports[0].text, u"who: what");
  // The taker has no class name of its own, so the base's "Kx" appears; both arguments are left
  // over and follow the fallback's closing blank.
  EXPECT_EQ(reports[4].text, u"Kx error 1  who what");  // a source with no texts
  std::vector<std::uint32_t> codes;
  for (auto code : app.Events()) {
    if (code == 3 || code == 4) codes.push_back(code);
  }
  // Kind 1 travels as event 4 and kinds 2 to 4 as event 3, in the order reported: four from the
  // source, then kind 1 of the taker.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{4, 3, 3, 3, 4}));
}

// ---- lists ----

TEST(AppListTest, RemovalDeletesWhatWasListedAndNothingElse) {
  TestApp app;
  CallLog log;
  // An object and its handler share this counter, so one complete removal adds 2.
  std::atomic<int> deaths{0};

  auto* handler = new CountedHandlerConnection(&deaths);
  auto* connection = new FakeConnection(handler, &log, &deaths);
  app.AddConnection(connection);
  EXPECT_EQ(app.RemoveConnection(nullptr, true), 1u);
  // Lives on the stack and is passed with deletion asked for: answer 1 has to mean that it was not
  // touched.
  FakeConnection stranger(nullptr, &log);
  EXPECT_EQ(app.RemoveConnection(&stranger, true), 1u);
  EXPECT_EQ(app.RemoveConnection(connection, true), 0u);
  EXPECT_EQ(deaths.load(), 2) << "the connection and its handler";
  EXPECT_TRUE(app.GetConnections().empty());

  deaths = 0;
  auto* sessionHandler = new CountedHandlerSession(&deaths);
  auto* session = new FakeSession(sessionHandler, nullptr, &log, &deaths);
  FakeSession unlisted(nullptr, nullptr, &log);
  EXPECT_EQ(app.RemoveSession(&unlisted, true), 1u);
  EXPECT_EQ(app.RemoveSession(nullptr, true), 1u);
  app.AddSession(session);
  FakeWebconnect webconnect(&log);
  // The web connect keeps a plain pointer to the session, which would dangle after the deletion if
  // the removal did not clear it.
  webconnect.SetSession(session);
  app.AddWebconnect(&webconnect);
  EXPECT_EQ(app.RemoveSession(session, true), 0u);
  EXPECT_EQ(deaths.load(), 2);
  EXPECT_EQ(webconnect.GetSession(), nullptr) << "the web connect forgets the session";

  // Gateways and web connects: an unlisted one of the right kind still goes.
  deaths = 0;
  // Unlike sessions and connections, these are deleted and answered with 0 without having been
  // listed, so the objects made here in the call do not leak.
  EXPECT_EQ(app.RemoveGateway(new FakeGateway(&log, &deaths), true), 0u);
  EXPECT_EQ(app.RemoveWebconnect(new FakeWebconnect(&log, &deaths), true), 0u);
  EXPECT_EQ(deaths.load(), 2);
  // The pointers below really name a plain Kx on the stack. Answer 1 shows that its kind is
  // checked before anything is deleted.
  Kx other;
  EXPECT_EQ(app.RemoveGateway(reinterpret_cast<KxGateway*>(&other), true), 1u);
  EXPECT_EQ(app.RemoveWebconnect(reinterpret_cast<KxWebconnect*>(&other), true), 1u);
  EXPECT_TRUE(app.IsListedWebconnect(&webconnect));
  // Removal without deletion, because this web connect is a local object.
  EXPECT_EQ(app.RemoveWebconnect(&webconnect, false), 0u);
  EXPECT_FALSE(app.IsListedWebconnect(&webconnect));
}

// A line may close, and its closed event delete it, while the session on it is still
// closing on its own thread: the connection stays until no listed session refers to it.
TEST(AppListTest, AConnectionOutlivesTheListedSessionOnIt) {
  CallLog log;
  std::atomic<int> connectionDeaths{0}, sessionDeaths{0};
  {
    TestApp app;
    auto* connection = new FakeConnection(new CountedHandlerConnection(&connectionDeaths), &log,
                                          &connectionDeaths);
    auto* other = new FakeConnection(nullptr, &log, &connectionDeaths);
    auto* session = new FakeSession(new CountedHandlerSession(&sessionDeaths), connection, &log,
                                    &sessionDeaths);
    // A second session on the same connection, without a handler: removing the first one must not
    // be enough to release the connection.
    auto* kept = new FakeSession(nullptr, connection, &log, &sessionDeaths);
    app.AddConnection(connection);
    app.AddConnection(other);
    app.AddSession(session);
    app.AddSession(kept);

    // The answer is 0 although the deletion is put off: the connection leaves the list at once and
    // waits among the retired ones.
    EXPECT_EQ(app.RemoveConnection(connection, true), 0u);
    EXPECT_EQ(connectionDeaths.load(), 0) << "two listed sessions still refer to it";
    EXPECT_EQ(app.RetiredConnectionCount(), 1u);
    EXPECT_EQ(app.GetConnections(), std::vector<KxConnection*>{other}) << "it is no longer listed";
    // Reads through the session's pointer after the removal, as a session still closing would, so
    // the connection must still exist here.
    EXPECT_EQ(session->GetConnection()->GetStatus(), connection->GetStatus());

    EXPECT_EQ(app.RemoveConnection(other, true), 0u);
    EXPECT_EQ(connectionDeaths.load(), 1) << "a connection no session refers to goes at once";

    EXPECT_EQ(app.RemoveSession(session, true), 0u);
    // Both deaths belong to the first session, since the kept one has no handler and is still
    // alive.
    EXPECT_EQ(sessionDeaths.load(), 2) << "the session and its handler";
    EXPECT_EQ(connectionDeaths.load(), 1) << "the other session still refers to it";
    // Emptied lists delete nothing; the application's end deletes what waited.
    app.ClearLists();
    EXPECT_EQ(connectionDeaths.load(), 1);
    // ClearLists dropped this session without deleting it, so it is the test's to delete, before
    // the application's end takes the connection it refers to.
    delete kept;
  }
  // One death came from the other connection earlier; the retired connection and its handler add
  // two when the application is destroyed.
  EXPECT_EQ(connectionDeaths.load(), 3) << "the connection and its handler went with the application";
}

TEST(AppListTest, ARetiredConnectionGoesWithTheLastSessionOnIt) {
  TestApp app;
  CallLog log;
  std::atomic<int> deaths{0};
  auto* connection = new FakeConnection(nullptr, &log, &deaths);
  auto* session = new FakeSession(nullptr, connection, &log);
  app.AddConnection(connection);
  app.AddSession(session);
  EXPECT_EQ(app.RemoveConnection(connection, true), 0u);
  EXPECT_EQ(deaths.load(), 0);
  // Removed but kept by its caller: the session is no longer the application's to guard.
  EXPECT_EQ(app.RemoveSession(session, false), 0u);
  // Taking the last session off the list is what releases the connection, whether or not the
  // session itself is deleted. The count is 1 because this connection has no handler.
  EXPECT_EQ(deaths.load(), 1);
  EXPECT_EQ(app.RetiredConnectionCount(), 0u);
  delete session;
}

TEST(AppListTest, ListsStayWholeUnderConcurrentChanges) {
  TestApp app;
  CallLog log;
  constexpr int kThreads = 8;
  constexpr int kObjects = 400;
  std::vector<std::unique_ptr<FakeSession>> sessions;
  std::vector<std::unique_ptr<FakeConnection>> connections;
  // 3200 sessions and as many connections are made up front and owned here, so the threads
  // exercise the lists alone and remove without deletion.
  for (int i = 0; i < kThreads * kObjects; ++i) {
    sessions.push_back(std::make_unique<FakeSession>(nullptr, nullptr, &log));
    connections.push_back(std::make_unique<FakeConnection>(nullptr, &log));
  }
  std::atomic<bool> stop{false};
  // Walks both lists for as long as the writers change them; a list caught half changed would show
  // up as a null entry or a bad read.
  std::thread reader([&] {
    while (!stop.load()) {
      for (KxSession* s : app.GetSessions()) ASSERT_NE(s, nullptr);
      for (KxConnection* c : app.GetConnections()) ASSERT_NE(c, nullptr);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kObjects; ++i) {
        // Gives each thread a range of its own: thread 2 uses 800 to 1199. No object is removed
        // twice, so every removal has to answer 0.
        const int n = t * kObjects + i;
        app.AddSession(sessions[n].get());
        app.AddConnection(connections[n].get());
      }
      for (int i = 0; i < kObjects; ++i) {
        const int n = t * kObjects + i;
        if (app.RemoveSession(sessions[n].get(), false) != 0) ++failures;
        if (app.RemoveConnection(connections[n].get(), false) != 0) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set after the writers have ended, so the reader overlaps all of their changes.
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(app.GetSessions().empty());
  EXPECT_TRUE(app.GetConnections().empty());
}

// ---- events the base handles ----

TEST(AppEventTest, ConnectionAndSessionEventsRemoveAndDelete) {
  TestApp app;
  CallLog log;
  std::atomic<int> deaths{0};
  auto* kept = new FakeConnection(new CountedHandlerConnection(&deaths), &log, &deaths);
  auto* gone = new FakeConnection(new CountedHandlerConnection(&deaths), &log, &deaths);
  auto* closing = new FakeConnection(new CountedHandlerConnection(&deaths), &log, &deaths);
  auto* sessionGone = new FakeSession(new CountedHandlerSession(&deaths), nullptr, &log, &deaths);
  auto* sessionKept = new FakeSession(new CountedHandlerSession(&deaths), nullptr, &log, &deaths);
  for (auto* c : {kept, gone, closing}) app.AddConnection(c);
  app.AddSession(sessionGone);
  app.AddSession(sessionKept);
  app.StartLoop();

  // The events name their object by reference in the last argument. The "keep" and "remove" events
  // take it off its list and leave it alive; the "closed and delete" and "session closed" ones
  // also delete it with its handler.
  app.PostEvent(KxEvent::NewObject(&app, kx_event::kConnectionClosedKeep, nullptr, KxEvent::Ref(kept)));
  app.PostEvent(KxEvent::NewObject(&app, kx_event::kConnectionClosedDelete, nullptr, KxEvent::Ref(gone)));
  app.PostEvent(KxEvent::NewData(&app, kx_event::kSessionClosed, nullptr, false, KxEvent::Ref(sessionGone)));
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kRemoveSession, 0, 0, 0, KxEvent::Ref(sessionKept)));
  // 1015: the connection's close thread, whose close posts 1003, which deletes it.
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kConnectionClose, 0, 0, 0, KxEvent::Ref(closing)));
  // The third connection goes in two steps: its close thread runs outside the loop and posts the
  // final event later. Draining alone could finish before that event exists, so the empty list is
  // awaited first.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.GetConnections().size() == 0; }));
  ASSERT_TRUE(app.Drain());
  EXPECT_EQ(deaths.load(), 6) << "two connections and a session, each with its handler";
  EXPECT_TRUE(app.GetSessions().empty());
  EXPECT_TRUE(log.Has("Close(post)"));
  // Deleting a connection or session directly leaves its handler alone; only the application's
  // removal takes both. The handler is fetched first because its owner is needed to reach it.
  delete kept->GetHandler();
  delete kept;
  delete sessionKept->GetHandler();
  delete sessionKept;

  // Events the base does not know are left to the loop; 22000 asks for the log export,
  // which is not loaded here.
  const auto before = app.Events().size();
  app.PostEvent(KxEvent::NewArgs(&app, 31999));
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kSaveTraceLog));
  ASSERT_TRUE(app.Drain());
  EXPECT_EQ(app.Events().size(), before + 3);
  EXPECT_EQ(app.SaveQtlLog(0), 0u);
}

TEST(AppEventTest, NameNoticesByTheirRecord) {
  TestApp app;
  app.StartLoop();
  // The record as these cases use it: the kind at byte 4, the encoding at byte 9, where 0xFE
  // selects UTF-8 and 0 the process code page, and the name from byte 53 on.
  std::uint8_t utf8[128] = {};
  utf8[4] = 7;
  utf8[9] = 0xFE;
  // The literal is split before the 'e' because 'e' is a hex digit and would otherwise be read as
  // part of the escape in front of it.
  std::strcpy(reinterpret_cast<char*>(utf8 + 53), "Gr\xC3\xBC\xC3\x9F" "e");
  std::uint8_t codePage[128] = {};
  codePage[4] = 3;
  std::strcpy(reinterpret_cast<char*>(codePage + 53), "Stra\xDF" "e");  // 1252
  app.PostEvent(KxEvent::NewData(&app, kx_event::kNameNotice, utf8, false, 0));
  app.PostEvent(KxEvent::NewData(&app, kx_event::kNameNoticeAlt, codePage, false, 0));
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kNameCleared));
  app.PostEvent(KxEvent::NewData(&app, kx_event::kNameNotice, nullptr, false, 0));
  // A name that fills its field to the record's end without a terminator is cut there.
  std::uint8_t unterminated[106];
  std::memset(unterminated, 'n', sizeof unterminated);
  unterminated[9] = 0;
  app.PostEvent(KxEvent::NewData(&app, kx_event::kNameNotice, unterminated, false, 0));
  ASSERT_TRUE(app.Drain());
  const auto names = app.Names();
  // Five events give four names: the clearing event and the notice without a record account for a
  // single empty name between them.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[3].name, std::u16string(53, u'n'));
  EXPECT_EQ(names[0].name, u"Gr\u00FC\u00DFe");
  EXPECT_EQ(names[0].kind, 7u);
  // The same pointer comes back, so the record is passed on and not copied; these local arrays
  // must outlive the drain.
  EXPECT_EQ(names[0].record, utf8);
  EXPECT_EQ(names[1].name, u"Stra\u00DFe");
  EXPECT_EQ(names[1].kind, 3u);
  EXPECT_EQ(names[2].name, u"");
  EXPECT_EQ(names[2].record, nullptr);
}

// ---- close ----

TEST(AppCloseTest, AnIdleApplicationClosesAtOnceAndOpeningOnesRefuse) {
  // With nothing listed there is nothing to wait for, so the close thread's work, called directly
  // here, reaches the closed status without any loop.
  TestApp idle;
  EXPECT_EQ(idle.CloseThread(), 0u);
  EXPECT_EQ(idle.GetStatus(), kx_app_status::kClosed);
  EXPECT_EQ(idle.WaitClosed(1), 0u);
  EXPECT_EQ(idle.CloseThread(), 1u) << "already closed";

  // A close during opening is refused and leaves the status alone, so a waiter gets 1 once its
  // time is up.
  TestApp opening;
  opening.SetStatus(kx_app_status::kOpening);
  EXPECT_EQ(opening.CloseThread(), 1u);
  EXPECT_EQ(opening.GetStatus(), kx_app_status::kOpening);
  EXPECT_EQ(opening.WaitClosed(0), 1u) << "bounded: gives up";

  // A failed open leaves nothing to close, so the close is refused, yet a waiter is let go with 0.
  // The loop may not be prepared after it either.
  TestApp failed;
  failed.SetStatus(kx_app_status::kOpenFailed);
  EXPECT_EQ(failed.CloseThread(), 1u);
  EXPECT_EQ(failed.WaitClosed(5), 0u);
  EXPECT_EQ(failed.PrepareExec(), 1u);
}

TEST(AppCloseTest, TheCloseEndsEverySessionAndConnectionThroughTheExecThread) {
  TestApp app;
  CallLog log;
  std::atomic<int> deaths{0};
  auto* connection = new FakeConnection(new CountedHandlerConnection(&deaths), &log, &deaths);
  auto* session = new FakeSession(new CountedHandlerSession(&deaths), connection, &log, &deaths);
  // The gateway and web connect are local objects: the close has to call them and take them off
  // their lists without deleting them.
  FakeGateway gateway(&log);
  FakeWebconnect webconnect(&log);
  app.AddConnection(connection);
  app.AddSession(session);
  app.AddGateway(&gateway);
  app.AddWebconnect(&webconnect);
  app.StartLoop();

  EXPECT_EQ(app.Close(false), 0u);
  // Two ends are awaited: first the close itself, then the loop that handles the closed event and
  // stops.
  ASSERT_EQ(app.WaitClosed(20), 0u);
  ASSERT_TRUE(app.WaitExecEnded(10000));
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
  // The session, the connection and their two handlers, deleted by the events their closes posted.
  EXPECT_EQ(deaths.load(), 4);
  EXPECT_TRUE(log.Has("Session.Close(post)"));
  EXPECT_TRUE(log.Has("Close(post)"));
  EXPECT_TRUE(log.Has("Gateway.Close"));
  EXPECT_TRUE(log.Has("Webconnect.Close"));
  EXPECT_TRUE(app.GetGateways().empty());
  EXPECT_TRUE(app.GetWebconnects().empty());
  const auto events = app.Events();
  // Checks that these events came, not their order.
  for (auto code : {kx_event::kAppClose, kx_event::kSessionClosed,
                    kx_event::kConnectionClosedDelete, kx_event::kAppClosed}) {
    EXPECT_TRUE(Contains(events, code)) << code;
  }
  EXPECT_FALSE(app.IsDirectClose());
  EXPECT_EQ(app.CloseThread(), 1u) << "a second close";
}

TEST(AppCloseTest, ADirectCloseRunsOnTheCallerAndWaitsForTheLoopToSayClosed) {
  TestApp app;
  app.StartLoop();
  std::atomic<bool> release{false};
  // Holds the loop inside a task so that it cannot handle the event that completes the close.
  // Otherwise the status could move on before the check for "closing" below.
  auto stall = MakeTask([&] {
    while (!release.load()) OsSleep(1);
  });
  app.RunTask(&stall);
  // The loop runs (and is held) before the close: a close ahead of the loop's start would
  // leave it nothing to run.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return stall.runs.load() == 1; }));
  // Returns 0 while the loop is still held, which shows that a direct close does its work on the
  // calling thread and does not wait for the loop.
  EXPECT_EQ(app.Close(true), 0u);
  EXPECT_TRUE(app.IsDirectClose());
  EXPECT_EQ(app.GetStatus(), kx_app_status::kClosing) << "until the loop handles 10003";
  release = true;
  ASSERT_TRUE(app.WaitExecEnded(10000));
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
  EXPECT_EQ(app.Close(true), 1u);
}

TEST(AppCloseTest, ACloseAlwaysEndsEvenWhenNothingReportsItsEnd) {
  TestApp app;
  // Small bounds on both waits let the close give up on the objects below well within the limit
  // given to WaitClosed.
  app.SetCloseWaits(3, 3);
  CallLog log;
  FakeConnection connection(nullptr, &log);
  // A close of this fake is logged but never reported as finished, so the application's wait has
  // to run out.
  connection.neverEnds = true;
  FakeSession session(nullptr, &connection, &log);
  session.neverEnds = true;
  app.AddConnection(&connection);
  app.AddSession(&session);
  app.StartLoop();
  app.Close(false);
  ASSERT_EQ(app.WaitClosed(20), 0u);
  ASSERT_TRUE(app.WaitExecEnded(10000));
  // Still listed after the loop has ended. Both are local objects, so a deletion would also be an
  // error of its own.
  EXPECT_EQ(app.GetSessions().size(), 1u) << "left behind, not deleted";
  EXPECT_EQ(app.GetConnections().size(), 1u);
  // Their close threads were started; they end with their call.
  EXPECT_TRUE(log.Has("Session.Close(post)"));
  EXPECT_TRUE(log.Has("Close(post)"));
}

// Gateways and web connects the application made go with it once its close has taken them
// off their lists (an event may still name them until its loop ends); one removed with
// deletion after the close goes once; one it did not make stays its maker's.
TEST(AppCloseTest, WhatTheApplicationMadeGoesWithItAfterTheClose) {
  // The log and the counter stand outside the block because the fakes still use them while the
  // application is being destroyed.
  CallLog log;
  std::atomic<int> deaths{0};
  FakeGateway theirs(&log, &deaths);
  FakeWebconnect theirWeb(&log, &deaths);
  KxGateway* removedLate = nullptr;
  {
    TestApp app;
    auto* gateway = new FakeGateway(&log, &deaths);
    removedLate = new FakeGateway(&log, &deaths);
    auto* webconnect = new FakeWebconnect(&log, &deaths);
    for (KxGateway* g : {static_cast<KxGateway*>(gateway), removedLate, static_cast<KxGateway*>(&theirs)}) {
      app.AddGateway(g);
    }
    // Adding only lists a gateway; this call is what makes the application responsible for
    // deleting it. The one called `theirs` is listed but not handed over.
    app.OwnGateway(gateway);
    app.OwnGateway(removedLate);
    app.AddWebconnect(webconnect);
    app.OwnWebconnect(webconnect);
    app.AddWebconnect(&theirWeb);
    app.StartLoop();
    app.Close(false);
    ASSERT_EQ(app.WaitClosed(20), 0u);
    ASSERT_TRUE(app.WaitExecEnded(10000));
    EXPECT_TRUE(app.GetGateways().empty());
    EXPECT_TRUE(app.GetWebconnects().empty());
    EXPECT_EQ(deaths.load(), 0) << "nothing goes while the application lives";
    // The gateway is off the list by now but still owned. Removing it must end the ownership as
    // well, or the application's end would delete it a second time.
    EXPECT_EQ(app.RemoveGateway(removedLate, true), 0u);
    EXPECT_EQ(deaths.load(), 1);
  }
  // One death from the late removal and two from the application's end. The two local fakes are
  // still alive at this point.
  EXPECT_EQ(deaths.load(), 3) << "the application's gateway and web connect went with it, once";
}

// ---- a lost connection ----

TEST(AppConnectionLostTest, WhatALostLineCloses) {
  TestApp app;
  CallLog log;
  app.StartLoop();
  // Reports the line as lost and drains the loop, so the effects on the loop are complete on
  // return. A failed assertion in here leaves this lambda, not the test.
  auto lose = [&](KxConnection* connection) {
    app.PostEvent(KxEvent::NewArgs(&app, kx_event::kConnectionLost, 5, 0, 0, KxEvent::Ref(connection)));
    ASSERT_TRUE(app.Drain());
  };

  // A listening line only goes back to listening.
  FakeConnection listening(nullptr, &log);
  listening.SetListening(true);
  FakeSession onListening(nullptr, &listening, &log);
  app.AddConnection(&listening);
  app.AddSession(&onListening);
  lose(&listening);
  // "Disconnect" is the sole call although a session uses the line: a listening line keeps its
  // sessions open.
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"Disconnect"}));
  app.RemoveSession(&onListening, false);

  // Sessions over the line are closed; others stay.
  CallLog sessions;
  FakeConnection line(nullptr, &sessions);
  FakeConnection otherLine(nullptr, &sessions);
  FakeSession first(nullptr, &line, &sessions);
  FakeSession other(nullptr, &otherLine, &sessions);
  // Keeps the fake from reporting its end, which would make the application delete this local
  // object.
  first.neverEnds = true;
  app.AddConnection(&line);
  app.AddConnection(&otherLine);
  app.AddSession(&first);
  app.AddSession(&other);
  lose(&line);
  // One entry means that the session on the other line was not closed; each part has its own log
  // so that such exact comparisons hold.
  EXPECT_EQ(sessions.Calls(), (std::vector<std::string>{"Session.Close(post)"}));
  app.RemoveSession(&first, false);
  app.RemoveSession(&other, false);

  // No session: the gateway's client is told to close its session.
  CallLog owners;
  struct Client : Kx {
    // The receiver owns the event it is given, so it notes the code and deletes it.
    bool ProcessEventI(KxEvent* event) override {
      codes.push_back(event->code);
      delete event;
      return true;
    }
    std::vector<std::uint32_t> codes;
  } client;
  // This session has no connection, so no listed session leads to the lost line; the way to the
  // client goes through the line's owner, the gateway.
  FakeSession clientSession(nullptr, nullptr, &owners);
  FakeGateway gateway(&owners);
  gateway.client = &client;
  gateway.clientSession = &clientSession;
  FakeConnection gatewayLine(nullptr, &owners);
  gatewayLine.SetOwner(&gateway);
  app.AddGateway(&gateway);
  app.AddConnection(&gatewayLine);
  lose(&gatewayLine);
  // A second drain, for an event that handling the first one posted.
  ASSERT_TRUE(app.Drain());
  EXPECT_EQ(client.codes, (std::vector<std::uint32_t>{kx_event::kClientCloseSession}));

  // A web connect's session gets its close thread; a line of nobody's its own.
  FakeWebconnect webconnect(&owners);
  FakeSession webSession(nullptr, nullptr, &owners);
  webSession.neverEnds = true;
  webconnect.SetSession(&webSession);
  FakeConnection webLine(nullptr, &owners);
  webLine.SetOwner(&webconnect);
  app.AddWebconnect(&webconnect);
  app.AddConnection(&webLine);
  lose(&webLine);
  // This close runs on a thread of its own, which draining the loop does not cover, so the log is
  // polled.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return owners.Has("Session.Close(post)"); }));
  FakeConnection plainLine(nullptr, &owners);
  plainLine.neverEnds = true;
  app.AddConnection(&plainLine);
  lose(&plainLine);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return owners.Has("Close(post)"); }));
  // The fakes were declared after the application and are destroyed before it, so its lists must
  // let go of them first.
  app.ClearLists();
  app.RemoveWebconnect(&webconnect, false);

  // A report that comes after its line went (a gateway's line goes with its gateway), or
  // for a line whose owner went, touches neither: nothing is closed or told.
  CallLog late;
  // Never added to the application, which is how a line that has already gone looks to a late
  // report.
  FakeConnection gone(nullptr, &late);
  lose(&gone);
  FakeGateway goneGateway(&late);
  FakeConnection orphan(nullptr, &late);
  orphan.neverEnds = true;
  // The line is listed but its owner is not. The owner pointer must not be followed, and the line
  // is closed as one that belongs to nobody.
  orphan.SetOwner(&goneGateway);
  app.AddConnection(&orphan);
  lose(&orphan);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return late.Has("Close(post)"); }));
  EXPECT_EQ(late.Calls(), (std::vector<std::string>{"Close(post)"})) << "the unlisted owner was not asked";
  app.ClearLists();
}

// ---- file box ----

class FileBoxTest : public ::testing::Test {
 protected:
  // Puts the text into the product's INI and resets the INI path, so each case works from its own
  // settings. A failed assertion ends this helper, not the calling test.
  void WriteIni(const std::string& text) {
    pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI", text);
    ASSERT_TRUE(OsIniSetPathA(nullptr));
  }
  // The INI file and the environment variable outlive a test object, so both are cleared for
  // whatever runs next in the process.
  void TearDown() override {
    WriteIni("");
    unsetenv("PgrFileBox");
  }
};

TEST_F(FileBoxTest, ADashMeansNoFileBox) {
  TestApp app;
  // Cleared beforehand, so that finding it unset at the end shows that the refresh did not export
  // anything.
  unsetenv("PgrFileBox");
  WriteIni("[FileBox]\nPgrFileBox=-\n");
  app.RefreshFileBoxFolder();
  EXPECT_FALSE(app.HasFileBox());
  EXPECT_EQ(std::getenv("PgrFileBox"), nullptr);
}

TEST_F(FileBoxTest, TheFolderIsMadeExportedAndRemovedWhenEmpty) {
  const std::string base = std::filesystem::temp_directory_path() / "pgr-filebox-XXXXXX";
  std::string folder = base;
  // mkdtemp writes the generated letters over the X's in place, hence the writable copy of the
  // pattern.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // The setting names this variable between percent signs; the expected folder shows that it is
  // expanded before "/box" is created below it.
  setenv("PGR_BOX_TEST", folder.c_str(), 1);
  WriteIni("[FileBox]\nPgrFileBox=%PGR_BOX_TEST%/box\n");
  TestApp app;
  app.RefreshFileBoxFolder();
  const std::string box = folder + "/box";
  EXPECT_EQ(std::string(app.GetFileBoxFolder()), box);
  EXPECT_TRUE(std::filesystem::is_directory(box));
  ASSERT_NE(std::getenv("PgrFileBox"), nullptr);
  EXPECT_EQ(std::string(std::getenv("PgrFileBox")), box);
  app.CleanFileBox();
  EXPECT_FALSE(std::filesystem::exists(box));
  // A folder that holds a file the Host pushed stays.
  app.RefreshFileBoxFolder();
  pgr::test::WriteFile(box + "/pushed.txt", "x");
  app.CleanFileBox();
  EXPECT_TRUE(std::filesystem::exists(box + "/pushed.txt"));
  // The file box with its file was deliberately left standing, so the test clears the whole
  // temporary tree.
  std::filesystem::remove_all(folder);
}

TEST_F(FileBoxTest, WithoutASettingTheFolderLiesInAUserFolder) {
  WriteIni("");
  TestApp app;
  app.InitFileBoxFolder();
  ASSERT_TRUE(app.HasFileBox());
  const std::string folder = app.GetFileBoxFolder();
  // Only the last part of the path is checked, because the folder above it depends on the user and
  // the machine.
  EXPECT_EQ(std::filesystem::path(folder).filename(), "PgrFileBox");
}

// ---- key exchange ----

TEST(AppCryptTest, LevelsAndStyleReachTheRecordOnce) {
  TestApp app;
  // Levels 2, 6 and 7 are on, and level n is bit n of the mask's first byte: 0x04 + 0x40 + 0x80 =
  // 0xC4. The second mask, 0x3A, covers levels 1, 3, 4 and 5, which must be off; level 0 is not
  // checked.
  const bool levels[8] = {false, false, true, false, false, false, true, true};
  // The routines are process-wide, so they are taken away first to get the refusal whatever ran
  // before.
  QelSetConfigRoutines(nullptr, nullptr);
  EXPECT_FALSE(app.SetCryptLevels(levels)) << "no key exchange to ask";

  QelRegisterModules();
  QelConfigReset();
  ASSERT_TRUE(app.SetCryptLevels(levels));
  BYTE record[kQelConfigBytes] = {};
  ASSERT_TRUE(QELConfigGet(record, sizeof record));
  EXPECT_EQ(record[kQelCfgEnabledMask] & 0xC4, 0xC4);
  EXPECT_EQ(record[kQelCfgEnabledMask] & 0x3A, 0x00);
  for (DWORD i = 1; i < kQelMaskBytes; ++i) EXPECT_EQ(record[kQelCfgEnabledMask + i], 0) << i;

  // No transport here: the record takes the style, the start-up fails, and there is no
  // second attempt.
  EXPECT_FALSE(app.InitCrypt(2, true, levels, 3));
  ASSERT_TRUE(QELConfigGet(record, sizeof record));
  EXPECT_EQ(record[kQelCfgPoolMode], 2);
  EXPECT_EQ(record[kQelCfgRpcServer], 1);
  // The flag records that the start-up was tried, not that it worked, which is why it is set after
  // a failure and blocks the second call. The 4 passed there never replaces the 2 in the record.
  EXPECT_TRUE(app.IsCryptInitialised());
  EXPECT_FALSE(app.InitCrypt(4, true, levels, 3));
  ASSERT_TRUE(QELConfigGet(record, sizeof record));
  EXPECT_EQ(record[kQelCfgPoolMode], 2);
  // The record and the routines are shared by the whole process; later tests must not inherit the
  // levels set here.
  QelConfigReset();
  QelSetConfigRoutines(nullptr, nullptr);
}

// ---- small services ----

TEST(AppServicesTest, TraceSinkHousekeepingAndTheOneApplication) {
  struct Recorder : KxDebugSink {
    void Text(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
  } recorder;
  // The application registers itself on construction and withdraws on destruction, so the pointer
  // is null on both sides of the block.
  EXPECT_EQ(KxApp::GetApp(), nullptr);
  {
    TestApp app;
    EXPECT_EQ(KxApp::GetApp(), &app);
    KxTraceSink* sink = app.GetTraceSink();
    EXPECT_EQ(sink, app.GetTraceSink());
    sink->second = &recorder;
    sink->Print("codec %s %d", "message", 5);
    // The 99 does not appear in the text; the 400 letters are cut to 255, as in status texts.
    sink->Print2(99, "%s", std::string(400, 'm').c_str());
    // Detached before the count is checked, so no later trace output can add to the texts.
    sink->second = nullptr;
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[0], "codec message 5");
    EXPECT_EQ(recorder.texts[1].size(), 255u);

    std::thread housekeeper([&] { app.WaitHousekeeping(); });
    // The signal may come before the thread has begun to wait. It has to be remembered, or the
    // join below would never return.
    app.SignalHousekeeping();
    housekeeper.join();

    // The name is cut to 31 characters.
    app.SetMyName("a name that is longer than thirty-one characters");
    EXPECT_EQ(std::strlen(app.GetMyName()), 31u);
    EXPECT_TRUE(app.StoreSetting(9));
    EXPECT_EQ(app.GetSetting(), 9u);
    // Goes in as UTF-16 and is read back as 8-bit text.
    app.SetFirstText(u"first");
    EXPECT_STREQ(app.GetFirstText(), "first");
  }
  EXPECT_EQ(KxApp::GetApp(), nullptr);
}

}  // namespace

// The remote-control session's open thread: the session is listed in the application while
// it runs, a close cancels its name search and waits for it, and a thread that does not
// end is waited for only up to the close's limit.

#include "lib/remotecontrol/rc_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/session/connection_line.h"
#include "lib/session/handler_bases.h"
#include "lib/session/phonebook_entry_engine.h"
#include "rc_test_app.h"
#include "support/test_wait.h"

namespace pgr::rc_test {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;

TEST(KxSessionSingleClientRcOpen, ListsTheSessionAndACloseEndsItsSearchAndWaitsForTheThread) {
  RecordingApp app;
  auto* session = new GatedSession();
  KxHandlerSessionClientRc handler(session);
  session->SetHandler(&handler);
  // The name wins over the address.
  ASSERT_EQ(session->Open(EntryNamed("Host-A", "10.1.2.3"), 0), 0u);
  EXPECT_TRUE(Listed(app, session));
  ASSERT_TRUE(WaitUntil([&] { return session->entered.load(); }, 10s));
  EXPECT_TRUE(session->IsOpening());
  EXPECT_EQ(std::string(session->GetTargetText().GetUtf8()), "Host-A");
  // A second open while the first runs is refused and keeps the first one's target.
  EXPECT_EQ(session->Open(EntryNamed("Host-B", nullptr), 0), 1u);
  EXPECT_EQ(std::string(session->GetTargetText().GetUtf8()), "Host-A");

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    session->Close(false);
    closed = true;
  });
  // The close cancels the search; the open thread leaves and only then is the close done.
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(session->IsOpening());
  EXPECT_TRUE(session->WaitOpenThread(0));
  {
    std::lock_guard<std::mutex> hold(session->nameLock);
    ASSERT_FALSE(session->names.empty());
    EXPECT_EQ(session->names.front(), "Host-A");
  }
  EXPECT_GE(session->GetStatus(), kx_session_status::kSingleClosing);
  app.RemoveSession(session, false);
  delete session;
}

TEST(KxSessionSingleClientRcOpen, ACloseWaitsForAnOpenThreadThatDoesNotEndOnlyUpToItsLimit) {
  RecordingApp app;
  auto* session = new GatedSession();
  session->honourCancel = false;
  session->SetOpenThreadWaitLimit(300);
  KxHandlerSessionClientRc handler(session);
  session->SetHandler(&handler);
  ASSERT_EQ(session->Open(EntryNamed(nullptr, "10.9.8.7"), 1), 0u);
  ASSERT_TRUE(WaitUntil([&] { return session->entered.load(); }, 10s));

  const auto start = std::chrono::steady_clock::now();
  session->Close(false);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The close waited for the thread, then gave up instead of hanging.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 20s);
  EXPECT_TRUE(session->IsOpening());
  EXPECT_FALSE(session->WaitOpenThread(0));

  // The destructor waits for the thread once more: let it go, and nothing is left behind.
  session->release = true;
  app.RemoveSession(session, false);
  delete session;
}

// A search that leaves only when the test says so, whose end the test sees from outside the
// session (the session's own members go with it).
class StuckSearchSession : public KxSessionSingleClientRc {
 public:
  StuckSearchSession(std::atomic<bool>* entered, std::atomic<bool>* release, std::atomic<bool>* left)
      : entered_(entered), release_(release), left_(left) {}

 protected:
  KxStationList* SearchHost(DWORD, const char*, bool, DWORD, DWORD, DWORD, DWORD) override {
    // Only the test's flags from here: the wait outlives this object's own part, which goes
    // before the session's destructor waits for the thread.
    std::atomic<bool>* release = release_;
    std::atomic<bool>* left = left_;
    entered_->store(true);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    left->store(true);
    return nullptr;
  }
  void CloseSleep(DWORD) override {}

 private:
  std::atomic<bool>* entered_;
  std::atomic<bool>* release_;
  std::atomic<bool>* left_;
};

// Lets the stuck search go the moment the destructor says it waits past its limit.
class ReleaseWhenTraced : public KxDebugSink {
 public:
  explicit ReleaseWhenTraced(std::atomic<bool>* release) : release_(release) {}
  void Text(const char* text) override {
    if (std::strstr(text, "open thread still running") != nullptr) release_->store(true);
  }

 private:
  std::atomic<bool>* release_;
};

TEST(KxSessionSingleClientRcOpen, TheDestructorNeverFreesTheSessionUnderItsOpenThread) {
  RecordingApp app;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  auto* session = new StuckSearchSession(&entered, &release, &left);
  session->SetOpenThreadWaitLimit(50);
  KxHandlerSessionClientRc handler(session);
  session->SetHandler(&handler);
  ASSERT_EQ(session->Open(EntryNamed("Host-Stuck", nullptr), 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 10s));
  session->Close(false);  // gives up on the thread, as a close may
  EXPECT_FALSE(left.load());

  ReleaseWhenTraced sink(&release);
  KxDebugSink* before = KxSetDebugSink(&sink);
  app.RemoveSession(session, false);
  delete session;
  // The search could leave only after the destructor's limit had passed: it has.
  EXPECT_TRUE(left.load());
  KxSetDebugSink(before);
}

// A session handler that counts its deletions.
class EndCountedRcHandler : public KxHandlerSessionClientRc {
 public:
  EndCountedRcHandler(KxSessionSingleClientRc* session, std::atomic<int>* deleted)
      : KxHandlerSessionClientRc(session), deleted_(deleted) {}
  ~EndCountedRcHandler() override { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;
};

// A Guest application without an exec loop: whatever its sessions post stays queued until
// it goes, as an end posted after the close's last event does.
class EndCountingApp : public KxAppGuest {
 public:
  explicit EndCountingApp(std::atomic<int>* deleted) : deleted_(deleted) {}
  KxHandlerSessionClientRc* CreateSessionHandler(KxSessionSingleClientRc* session) override {
    return new EndCountedRcHandler(session, deleted_);
  }

 private:
  std::atomic<int>* deleted_;
};

enum class SessionEnding { kNeverHandled, kListsClearedThenHandled, kHandled };

struct SessionEndCase {
  const char* name;
  SessionEnding ending;
  int deletedBeforeTheAppGoes;
};

const SessionEndCase kSessionEndCases[] = {
    {"its end never reached the application", SessionEnding::kNeverHandled, 0},
    {"a forced end cleared the lists before its end came", SessionEnding::kListsClearedThenHandled,
     1},
    {"its end was handled", SessionEnding::kHandled, 1},
};

TEST(KxSessionSingleClientRcOpen, ASessionTheApplicationMadeIsDeletedExactlyOnce) {
  for (const SessionEndCase& c : kSessionEndCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> deleted{0};
    KxHandlerConnection lineHandler;
    KxConnectionLineTcp line(&lineHandler);
    {
      EndCountingApp app(&deleted);
      ASSERT_EQ(app.NewSessionOnConnection(EntryNamed("Host-End", "10.1.2.3"),
                                           kx_rc_kind::kRemoteControl, &line, 1),
                0u);
      const std::vector<KxSession*> sessions = app.GetSessions();
      ASSERT_EQ(sessions.size(), 1u);
      auto* session = static_cast<KxSessionSingleClientRc*>(sessions.front());
      ASSERT_TRUE(WaitUntil([&] { return session->WaitOpenThread(0); }, 10s));
      switch (c.ending) {
        case SessionEnding::kNeverHandled: break;
        case SessionEnding::kListsClearedThenHandled:
          app.ClearLists();
          app.RemoveSession(session, true);
          break;
        case SessionEnding::kHandled: app.RemoveSession(session, true); break;
      }
      EXPECT_EQ(deleted.load(), c.deletedBeforeTheAppGoes);
    }
    EXPECT_EQ(deleted.load(), 1);
  }
}

}  // namespace
}  // namespace pgr::rc_test

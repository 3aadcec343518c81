// The remote-control session without a line: the entries it refuses to open, the window
// it owns, the Host's UAC state as the control reads it, and its services with who hears
// of their changes.

#include "lib/remotecontrol/rc_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/session/phonebook_entry_engine.h"
#include "rc_test_app.h"
#include "support/test_wait.h"

namespace pgr::rc_test {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;

TEST(KxSessionSingleClientRcOpen, RefusesAnEntryWithNothingToOpenAndStaysUnlisted) {
  RecordingApp app;
  auto* session = new GatedSession();
  KxHandlerSessionClientRc handler(session);
  session->SetHandler(&handler);
  EXPECT_EQ(session->Open(nullptr, 0), 1u);
  // The session owns the entry whatever the answer (a leak would show under ASan).
  EXPECT_EQ(session->Open(EntryNamed("", ""), 0), 1u);
  EXPECT_EQ(session->Open(EntryNamed(nullptr, nullptr), 0), 1u);
  EXPECT_FALSE(Listed(app, session));
  EXPECT_FALSE(session->IsOpening());
  EXPECT_FALSE(session->entered.load());
  delete session;
}

// A record too long to read is a failure (3), which no reconnect rule repeats; an end
// reason set before it stands.
TEST(KxSessionSingleClientRcEnd, ARecordTooLongToReadEndsAsAFailure) {
  RecordingApp app;
  for (const auto& [before, after] : {std::pair<DWORD, DWORD>{0, 3}, {4, 4}, {2, 2}}) {
    KxSessionSingleClientRc session;
    KxHandlerSessionClientRc handler(&session);
    session.SetHandler(&handler);
    session.SetEndReason(before);
    session.OnRecordTooLong(65535);
    EXPECT_EQ(session.GetEndReason(), after) << "end reason before: " << before;
    session.SetHandler(nullptr);
  }
}

// ---- window ----

class CountedWindow : public KxWindow {
 public:
  explicit CountedWindow(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedWindow() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

TEST(KxSessionSingleClientRcWindow, ABoundWindowIsReleasedWhenAnotherIsBoundOrTheSessionGoes) {
  std::atomic<int> deaths{0};
  auto* session = new KxSessionSingleClientRc();
  EXPECT_EQ(session->GetWindow(), nullptr);
  session->SetStretch(true);
  auto* first = new CountedWindow(&deaths);
  session->SetWindow(first);
  EXPECT_EQ(session->GetWindow(), first);
  // The window takes the session's stretch choice as it is bound.
  EXPECT_TRUE(first->GetStretch());
  // Binding it again keeps it.
  session->SetWindow(first);
  EXPECT_EQ(deaths.load(), 0);
  auto* second = new CountedWindow(&deaths);
  session->SetWindow(second);
  EXPECT_EQ(deaths.load(), 1);
  EXPECT_EQ(session->GetWindow(), second);
  session->SetStretch(false);
  EXPECT_FALSE(second->GetStretch());
  // Unbinding releases it too.
  session->SetWindow(nullptr);
  EXPECT_EQ(deaths.load(), 2);
  session->SetWindow(new CountedWindow(&deaths));
  delete session;
  EXPECT_EQ(deaths.load(), 3);
}

// ---- Host UAC state ----

TEST(KxSessionSingleClientRcUac, TheStateWordReadsAsTheControlExpects) {
  struct Case {
    DWORD word, error;
    DWORD result, errorOut;
  };
  const Case cases[] = {
      // Low bits 2: the elevation succeeded, whatever else the word holds.
      {0x02, 0, 0x02, 0},
      {0x7A, 5, 0x02, 0},
      {0xFFFFFF02, 5, 0x02, 0},
      // Not pending: the prompt is shown (0x100 added); bits above 6 are dropped.
      {0x00, 0, 0x100, 0},
      {0x01, 0, 0x101, 0},
      {0x03, 0, 0x103, 0},
      {0x281, 0, 0x101, 0},
      // Pending: no prompt bit.
      {0x09, 0, 0x09, 0},
      {0x0B, 0, 0x0B, 0},
      // An error bit hands out the stored error code.
      {0x11, 1326, 0x111, 1326},
      {0x49, 5, 0x49, 5},
      {0x71, 87, 0x171, 87},
  };
  KxSessionSingleClientRc session;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.word);
    session.SetHostUacState(c.word, c.error);
    DWORD error = 0xDEAD;
    EXPECT_EQ(session.GetHostUacState(&error), c.result);
    EXPECT_EQ(error, c.errorOut);
    EXPECT_EQ(session.GetHostUacState(nullptr), c.result);
  }
}

// ---- services ----

class RecordingHooks : public KxRcAppHooks {
 public:
  struct Call {
    KxSessionSingleClientRc* session;
    DWORD flags, mask;
  };
  std::int32_t OnSessionServicesChanged(KxSessionSingleClientRc* session, DWORD flags,
                                        DWORD mask) override {
    calls.push_back({session, flags, mask});
    // The application may read the session back while it is told.
    seen.push_back(session->GetStateBits());
    return 0;
  }
  std::vector<Call> calls;
  std::vector<DWORD> seen;
};

TEST(KxSessionSingleClientRcServices, TheApplicationHearsOfEveryChangeAndOfNothingElse) {
  RecordingHooks hooks;
  KxRcAppHooks* before = KxRcSetAppHooks(&hooks);
  KxSessionSingleClientRc session;
  struct Step {
    bool on;
    DWORD mask;
    DWORD result, flags;
  };
  const Step steps[] = {
      {true, 0x1, 1, 0x1},       {true, 0x1, 0, 0x1},      {true, 0x5, 1, 0x5},
      {false, 0x2, 0, 0x5},      {false, 0x4, 1, 0x1},     {false, 0x0, 0, 0x1},
      {true, 0x8000, 1, 0x8001}, {false, 0xFFFFFFFF, 1, 0}, {false, 0x1, 0, 0},
  };
  std::size_t told = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.on << " " << std::hex << s.mask);
    EXPECT_EQ(session.SetStateBits(s.on, s.mask), s.result);
    EXPECT_EQ(session.GetStateBits(), s.flags);
    if (s.result == 1) {
      ++told;
      ASSERT_EQ(hooks.calls.size(), told);
      EXPECT_EQ(hooks.calls.back().session, &session);
      EXPECT_EQ(hooks.calls.back().flags, s.flags);
      EXPECT_EQ(hooks.calls.back().mask, s.mask);
      EXPECT_EQ(hooks.seen.back(), s.flags);
    } else {
      EXPECT_EQ(hooks.calls.size(), told);
    }
  }
  KxRcSetAppHooks(before);
}

// ---- events the session acts on itself ----

class StepSession : public KxSessionSingleClientRc {
 public:
  int pendingInput = 0;
  int rmFills = 0;
  void OnPendingInput() override { ++pendingInput; }
  WORD FillRemoteManagementData(BYTE*, WORD) override {
    ++rmFills;
    return 0;
  }
};

class StopRecordingHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  int stops = 0;
  void StopRemoteManagement() override { ++stops; }
};

TEST(KxSessionSingleClientRcEvents, TheRemoteManagementAndInventoryStepsReachTheirTargets) {
  RecordingApp app;
  StepSession session;
  StopRecordingHandler handler(&session);
  session.SetHandler(&handler);

  // The stop request reaches the handler's console through the session.
  EXPECT_TRUE(session.ProcessEvent(KxEvent::NewData(&session, 18001, &session, false, 0)));
  EXPECT_EQ(handler.stops, 1);
  EXPECT_TRUE(session.ProcessEvent(KxEvent::NewArgs(&session, 11111)));
  EXPECT_EQ(session.pendingInput, 1);
  // A send request of a session that may not send yet takes no buffer and fills nothing.
  EXPECT_TRUE(session.ProcessEvent(KxEvent::NewArgs(&session, 18000)));
  EXPECT_EQ(session.rmFills, 0);
  EXPECT_TRUE(app.Take().empty());

  // The inventory request is kept and goes to the session, which passes it on to the
  // application as a notice about itself.
  EXPECT_FALSE(session.GetInventoryRequested());
  ASSERT_TRUE(session.RequestInventory(true));
  EXPECT_TRUE(session.GetInventoryRequested());
  auto posted = app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, 11040u);
  EXPECT_EQ(posted[0].target, &session);
  EXPECT_TRUE(session.ProcessEvent(KxEvent::NewArgs(&session, 11040, 0, 0, 0, KxEvent::Ref(&session))));
  posted = app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, 11040u);
  EXPECT_EQ(posted[0].target, &app);
  EXPECT_EQ(posted[0].param4, KxEvent::Ref(&session));
}

}  // namespace
}  // namespace pgr::rc_test

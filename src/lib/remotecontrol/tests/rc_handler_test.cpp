// The remote-control handler: what a session of each kind starts once the Host clears it
// to go, the refusals when the Host lacks what the kind needs, and the end reasons and
// notices of open errors.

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
#include "lib/session/connection.h"
#include "lib/session/phonebook_entry_engine.h"
#include "rc_test_app.h"
#include "support/test_wait.h"

namespace pgr::rc_test {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;

// ---- the handler: cleared to go and open errors ----

class OfferingHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void Offer(DWORD list, DWORD listEx2) {
    featureList_ = list;
    featureListEx2_ = listEx2;
  }
};

TEST(KxHandlerSessionClientRc, ClearedToGoStartsTheKindTheHostOffersAndRefusesTheOthers) {
  RecordingApp app;
  struct Case {
    DWORD kind, list, listEx2;
    DWORD result;
    std::uint32_t event;  // 0: none
    DWORD service;
  };
  const Case cases[] = {
      {53, 1u << 14, 0, 0, 11020, 1},
      {53, ~(1u << 14), ~0u, 3, 0, 0},
      {52, 0, 1u << 23, 0, 11023, 32768},
      {52, ~0u, ~(1u << 23), 7, 0, 0},
      {54, (1u << 17) | (1u << 9), 0, 0, 11022, 2},
      {54, (1u << 17), 0, 4, 0, 0},
      {54, (1u << 8) | (1u << 9), 0, 4, 0, 0},
      {55, 1u << 4, 0, 0, 11021, 4},
      {55, 0, ~0u, 5, 0, 0},
      {56, 0, 1u << 17, 0, 11024, 1024},
      {56, 0, 0, 8, 0, 0},
      {57, 0, 1u << 18, 0, 11025, 2048},
      {57, ~0u, 0, 9, 0, 0},
      {58, 0, 1u << 11, 0, 11026, 32},
      {58, 0, 0, 10, 0, 0},
      {59, 1u << 6, 0, 0, 11027, 64},
      {64, 1u << 6, 0, 0, 11027, 64},
      {61, 0, 0, 11, 0, 0},
      // Kind 65 needs nothing and runs no service; other kinds do nothing at all.
      {65, 0, 0, 0, 11059, 0},
      {0, ~0u, ~0u, 0, 0, 0},
      {66, ~0u, ~0u, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " list " << std::hex << c.list
                                      << " ex2 " << c.listEx2);
    KxSessionSingleClientRc session;
    OfferingHandler handler(&session);
    session.SetHandler(&handler);
    session.SetSessionKind(c.kind);
    handler.Offer(c.list, c.listEx2);
    app.Take();
    handler.OnClearedToGo(&session);
    EXPECT_EQ(handler.GetClearedToGoResult(), c.result);
    EXPECT_EQ(session.GetStatus(), 9);
    EXPECT_EQ(session.GetStateBits(), c.service);
    const auto posted = app.Take();
    if (c.event != 0) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].code, c.event);
      EXPECT_EQ(posted[0].target, &app);
      EXPECT_EQ(posted[0].data, &session);
      EXPECT_EQ(posted[0].param4, KxEvent::Ref(&session));
      EXPECT_EQ(posted[0].param1, c.event == 11027 ? c.kind : 0u);
    } else if (c.result != 0) {
      // The refusal goes to the application and the session is asked to close.
      ASSERT_EQ(posted.size(), 2u);
      EXPECT_EQ(posted[0].code, 11049u);
      EXPECT_EQ(posted[0].param1, c.result);
      EXPECT_EQ(posted[0].param4, KxEvent::Ref(&session));
      EXPECT_EQ(posted[1].code, 11008u);
      EXPECT_EQ(posted[1].target, &session);
    } else {
      EXPECT_TRUE(posted.empty());
    }
  }
}

TEST(KxHandlerSessionClientRc, AnOpenErrorSetsTheEndReasonOnceAndTellsTheApplication) {
  RecordingApp app;
  struct Case {
    std::int32_t status;
    DWORD reasonBefore;
    std::uint32_t code;
    DWORD reasonAfter;
    std::uint32_t notice;  // 0: none
  };
  const Case cases[] = {
      {1, 0, 10, 4, 11030},    // the Host ended it before it was up
      {1, 0, 7, 5, 0},         // another failure while opening: no notice
      {1, 3, 10, 3, 0},        // a reason set before stays
      {1, 4, 7, 4, 11030},     // ... and is the one that counts
      {1, 0, 0, 0, 0},         // no error, no reason
      {1032, 0, 7, 5, 11029},  // an error while the session closes
      {1036, 0, 7, 5, 0},      // ... but not once it is closed
      {1032, 0, 10, 4, 0},     // the Host's own end while closing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.reasonBefore << " " << c.code);
    KxSessionSingleClientRc session;
    KxHandlerSessionClientRc handler(&session);
    session.SetHandler(&handler);
    session.SetEndReason(c.reasonBefore);
    session.SwapStatusInRange(0, 0, c.status);
    app.Take();
    handler.OnOpenError(&session, c.code);
    EXPECT_EQ(session.GetEndReason(), c.reasonAfter);
    const auto posted = app.Take();
    const auto notice = std::find_if(posted.begin(), posted.end(), [](const RecordingApp::Posted& p) {
      return p.code == 11029 || p.code == 11030;
    });
    if (c.notice == 0) {
      EXPECT_EQ(notice, posted.end());
    } else {
      ASSERT_NE(notice, posted.end());
      EXPECT_EQ(notice->code, c.notice);
      EXPECT_EQ(notice->param4, KxEvent::Ref(&session));
    }
  }
}

// A hang-up on a line the transport lost is a lost connection (5), not the Host's end (4):
// the transport fails the line before it ends the calls on it.
TEST(KxHandlerSessionClientRc, AHangUpOnALostLineIsALostConnection) {
  RecordingApp app;
  struct Line : KxConnection {
    Line() : KxConnection(nullptr) {}
    bool HasNoPeer() override { return false; }
    bool HasPeer() override { return true; }
  };
  struct Case {
    DWORD lineStatus;
    DWORD reason;
  };
  const Case cases[] = {
      {kx_connection_status::kConnected, 4},
      {kx_connection_status::kFailed, 5},
      {kx_connection_status::kSubnetClosed, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineStatus);
    Line line;
    line.SetStatus(c.lineStatus);
    KxSessionSingleClientRc session(&line, nullptr);
    KxHandlerSessionClientRc handler(&session);
    session.SetHandler(&handler);
    session.SwapStatusInRange(0, 0, 1);
    handler.OnOpenError(&session, 10);
    EXPECT_EQ(session.GetEndReason(), c.reason);
    app.Take();
  }
}

// The Host's "ended" session flag gives the session end reason 4 (the Guest application's
// reconnect decision tells a Host's end from a lost line by it), tells the application, and
// still closes the session; an end the Guest already decided (3) stays.
TEST(KxHandlerSessionClientRc, TheHostsEndFlagMarksTheSessionHostEnded) {
  RecordingApp app;
  struct Case {
    BYTE flags;
    DWORD reasonBefore;
    DWORD reasonAfter;
    bool notice;
  };
  const Case cases[] = {
      {0x08, 0, 4, true},
      {0x0F, 5, 4, true},  // the Host's own word counts over an earlier failure
      {0x08, 3, 3, false},
      {0x04, 0, 0, false},  // another flag: not an end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << int(c.flags) << " reason " << c.reasonBefore);
    KxSessionSingleClientRc session;
    KxHandlerSessionClientRc handler(&session);
    session.SetHandler(&handler);
    session.SetEndReason(c.reasonBefore);
    app.Take();
    const BYTE record[2] = {0x10, c.flags};
    EXPECT_EQ(handler.OnParseHostEnded(&session, record, sizeof record), 2u);
    EXPECT_EQ(session.GetEndReason(), c.reasonAfter);
    const auto posted = app.Take();
    auto has = [&](std::uint32_t code, Kx* target) {
      return std::any_of(posted.begin(), posted.end(), [&](const RecordingApp::Posted& p) {
        return p.code == code && (target == nullptr || p.target == target);
      });
    };
    EXPECT_EQ(has(11030, nullptr), c.notice);
    // The close request goes to the session whenever the flag says the Host ended it.
    EXPECT_EQ(has(11008, &session), (c.flags & 0x08) != 0);
  }
}

// The session reaches its remote-control handler only while that handler is the one it
// uses: a handler swapped in by someone else is never taken for it.
TEST(KxHandlerSessionClientRc, TheSessionReachesItOnlyWhileItIsTheSessionsHandler) {
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler(&session);
  EXPECT_EQ(session.GetRcHandler(), nullptr);
  EXPECT_EQ(RM_KxSessionSingleClientRc::klRMStopSession(&session), 1u);
  session.SetHandler(&handler);
  EXPECT_EQ(session.GetRcHandler(), &handler);
  EXPECT_EQ(RM_KxSessionSingleClientRc::klRMStopSession(&session), 0u);
  EXPECT_EQ(RM_KxSessionSingleClientRc::klRMStopSession(nullptr), 1u);
  // A session whose handler is another one has no remote-control handler.
  KxHandlerSessionClient other;
  session.SetHandler(&other);
  EXPECT_EQ(session.GetRcHandler(), nullptr);
  EXPECT_EQ(RM_KxSessionSingleClientRc::klRMStopSession(&session), 1u);
}

}  // namespace
}  // namespace pgr::rc_test

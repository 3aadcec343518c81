// A session port's record is reused by the next session as soon as the first one closes,
// while the streams of the first may still be ending (their owner hangs them up only when
// it hears of the end). Those streams must then leave the new session alone: their
// hang-up, their reads and their sends belong to the session they were made on, and that
// one is gone.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_stream.h"
#include "qtl3_test_session.h"
#include "qtl3_test_support.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::Pattern;
using qtl3_test::kFarPort;
using qtl_test::HookGuard;

// The far station's port of the second session.
constexpr BYTE kLinkReuseSecondFarPort = 9;

std::map<const QtlDcb*, std::vector<BYTE>> g_linkReuseCodes;
void LinkReuseRecord(QtlDcb* block) { g_linkReuseCodes[block].push_back(block->retCode); }

struct LinkReuseSession : HookGuard, qtl3_test::Qtl3TestSession {
  LinkReuseSession() {
    g_linkReuseCodes.clear();
    post = LinkReuseRecord;
  }
};

// How the first session's streams are left when the second session comes up.
struct LinkReuseRow {
  const char* name;
  bool receivePending;  // a RECEIVE of the old receive stream still waits
  bool sendQueued;      // the old send stream still holds bytes it could not send
};

TEST(Qtl3StreamLinkReuseTest, StreamsOfAClosedSessionLeaveTheSessionThatReusesItsPort) {
  const LinkReuseRow rows[] = {
      {"idle streams", false, false},
      {"a read waiting", true, false},
      {"a read waiting and bytes queued", true, true},
  };
  for (const LinkReuseRow& row : rows) {
    SCOPED_TRACE(row.name);
    LinkReuseSession t;
    ASSERT_NE(t.port, nullptr);
    QtlPort* const first = t.port;
    const WORD firstNumber = first->number;
    QtlPort* oldTx = t.AllocPlain(kQtl3DirSend, first);
    QtlPort* oldRx = t.AllocPlain(kQtl3DirReceive, first);
    ASSERT_NE(oldTx, nullptr);
    ASSERT_NE(oldRx, nullptr);
    if (row.receivePending) t.Receive(oldRx, 100);
    t.Run(1);

    // The far end hangs up; the port record is free at once.
    if (row.sendQueued) t.Send(oldTx, Pattern(3000, 1), kQtlCmdStreamSend);
    t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
    t.Run(1, false);
    ASSERT_EQ(first->number, 0) << "the first session's port is closed";

    // The next session takes the same record (its number differs).
    QtlPort* second = t.peer.Connect(true, kLinkReuseSecondFarPort);
    ASSERT_EQ(second, first) << "the test needs the record reused";
    ASSERT_NE(second->number, firstNumber);
    const WORD secondNumber = second->number;
    QtlPort* newTx = t.AllocPlain(kQtl3DirSend, second);
    QtlPort* newRx = t.AllocPlain(kQtl3DirReceive, second);
    ASSERT_NE(newTx, nullptr);
    ASSERT_NE(newRx, nullptr);

    // Now the owner of the first session's streams hangs them up.
    QtlDcb& hangTx = t.Hangup(oldTx);
    QtlDcb& hangRx = t.Hangup(oldRx);
    for (int i = 0; i < 60; ++i) {
      t.peer.TakeSent();
      t.peer.Tick();
      Qtl3TickleService();
    }
    EXPECT_FALSE(g_linkReuseCodes[&hangTx].empty()) << "the old send stream's hang-up came back";
    EXPECT_FALSE(g_linkReuseCodes[&hangRx].empty()) << "the old receive stream's hang-up came back";

    // The second session stands and carries data both ways on its own streams.
    EXPECT_EQ(second->number, secondNumber);
    EXPECT_EQ(second->state, kPortSession) << "the old streams hung up the new session";
    QtlDcb& read = t.Receive(newRx, 50);
    const std::vector<BYTE> in = Pattern(50, 7);
    t.peer.Inject(t.peer.Data(kLinkReuseSecondFarPort, static_cast<BYTE>(secondNumber), 0, 0, in.data(),
                              static_cast<WORD>(in.size()), true));
    Qtl3TickleService();
    t.peer.Tick();
    Qtl3TickleService();
    ASSERT_EQ(g_linkReuseCodes[&read].size(), 1u) << "the new session's read was served";
    EXPECT_EQ(g_linkReuseCodes[&read][0], kQtlRcOk);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(read.data), static_cast<BYTE*>(read.data) + read.length), in);
    QtlDcb& write = t.Send(newTx, Pattern(40, 8));
    for (int i = 0; i < 60 && write.retCode == kQtlRcPending; ++i) {
      t.TakeRecords(t.peer, kLinkReuseSecondFarPort, static_cast<BYTE>(secondNumber), true);
      t.peer.Tick();
      Qtl3TickleService();
    }
    EXPECT_EQ(write.retCode, kQtlRcOk) << "the new session's send went";
    EXPECT_EQ(second->state, kPortSession);
  }
}

// A stream asked for on a session that has ended meanwhile (its owner was slow to ask) is
// refused, even though the port's record holds a live session again.
TEST(Qtl3StreamLinkReuseTest, AStreamForAnEndedSessionIsRefusedAndTheNextSessionStands) {
  LinkReuseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* const first = t.port;
  const DWORD firstSession = first->serial;
  ASSERT_NE(firstSession, 0u);
  t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
  t.Run(1, false);
  QtlPort* second = t.peer.Connect(true, kLinkReuseSecondFarPort);
  ASSERT_EQ(second, first) << "the test needs the record reused";
  ASSERT_NE(second->serial, firstSession);

  QtlDcb late = MakeBlock(kQtlCmdStreamAlloc);
  late.port = first;
  late.session = firstSession;
  Qtl3SetAllocRequest(&late, kQtl3TypeBasic, kQtl3DirSend, 0);
  EXPECT_EQ(QTL3c(&late), kQtlRcHungUp);
  EXPECT_EQ(late.port, first) << "no stream was made";
  EXPECT_EQ(Qtl3CountStreams(), 0);

  // The second session's own request, named by its serial, is served.
  QtlDcb own = MakeBlock(kQtlCmdStreamAlloc);
  own.port = second;
  own.session = second->serial;
  Qtl3SetAllocRequest(&own, kQtl3TypeBasic, kQtl3DirSend, 0);
  EXPECT_EQ(QTL3c(&own), kQtlRcOk);
  EXPECT_EQ(Qtl3CountStreams(), 1);
  EXPECT_EQ(second->state, kPortSession);
}

}  // namespace

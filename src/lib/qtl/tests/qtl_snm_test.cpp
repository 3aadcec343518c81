// The session and network manager on a real engine: requests arrive as the services
// dispatcher hands them over, answers leave through REPLY PROC, owner posts through CALL
// REMOTE PROC, and lines of protocol 11 are served by a small driver in this file so that
// the manager's line requests really open, call, listen on and hang up lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_snm.h"
#include "lib/qtl/qtl_snm_blocks.h"
#include "lib/qtl/qtl_snm_posts.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;

using pgr_test_peer::ScriptedPeer;
using SnmRecord = std::array<BYTE, kSnmRecordSize>;

// The two stations differ only in the last byte of the node address, so a test that lets A own a
// block and then asks as B shows that the whole node is compared. Used with kRemoteNet they stand
// for stations on another net.
constexpr BYTE kStationA[6] = {0x02, 0, 0, 0, 0, 0x0A};
constexpr BYTE kStationB[6] = {0x02, 0, 0, 0, 0, 0x0B};
constexpr BYTE kRemoteNet = 12;

// ---- the line driver of protocol 11 ----

struct SnmFakeDriver {
  // The log keeps the order of the driver calls, and several tests compare the whole sequence, so
  // a new entry pushed by any driver routine changes their expected lists. SetUp assigns a fresh
  // struct, which empties the log and restores both default states.
  std::vector<std::string> calls;
  BYTE stateAfterCall = kQ0CbStatSession;
  BYTE stateAfterListen = kQ0CbStatListen;
};
SnmFakeDriver g_snmDriver;

// Reports success and fills in the sizes a real open would supply. The receive buffer of 2000 is
// larger than the 1400-byte packet limit, so a full packet fits in one buffer.
void DrvOpen(Q0Cb* cb) {
  g_snmDriver.calls.emplace_back("open");
  cb->err = 0;
  cb->maxPacketLen = 1400;
  cb->readMaxPacketLen = 1400;
  cb->receiveBufferSize = 2000;
}
// The state changes inside the call itself, with no event to wait for. A CALL request therefore
// already carries the session state in its answer when Send returns.
void DrvCall(Q0Cb* cb) {
  g_snmDriver.calls.emplace_back("call");
  cb->state = g_snmDriver.stateAfterCall;
}
void DrvListen(Q0Cb* cb) {
  g_snmDriver.calls.emplace_back("listen");
  cb->state = g_snmDriver.stateAfterListen;
}
// Leaves cb->state as it was. When a test finds a block back in the pool after a hang-up, that
// state was set by the manager's own post handling and not by this driver.
void DrvHangUp(Q0Cb*) { g_snmDriver.calls.emplace_back("hangup"); }
void DrvClose(Q0Cb*) { g_snmDriver.calls.emplace_back("close"); }

// ---- what the manager sends through the QTL2 layer ----

std::mutex g_snmMutex;
// Guarded by g_snmMutex, because in the worker pool test the replies are posted from a worker as
// well as from the test's thread. An answer with payload length 0 is stored as the bare header, so
// it still counts as a reply.
std::vector<std::vector<BYTE>> g_replyData;  // REPLY PROC data, as long as the packet
std::vector<QtlDcb*> g_rpcCalls;           // CALL REMOTE PROC blocks, left pending
std::vector<std::vector<BYTE>> g_rpcData;
// Chooses what happens to a call when g_rpcAnswer is empty: true completes it at once without an
// answer, false parks it in g_rpcCalls until the test completes it by hand. A non-empty
// g_rpcAnswer takes precedence over this flag.
bool g_completeRpcAtOnce = true;
// When set, the called station answers every CALL REMOTE PROC with this record.
std::vector<BYTE> g_rpcAnswer;

// Stands in for the REPLY PROC command. The data is copied before QtlPostDcb, since completing the
// block hands its buffer back to the manager.
void TakeReply(QtlDcb* block) {
  const BYTE* data = static_cast<const BYTE*>(block->data);
  {
    // The inner scope releases the mutex before QtlPostDcb, so whatever runs on completion does
    // not find g_snmMutex held by this thread.
    std::lock_guard<std::mutex> lock(g_snmMutex);
    g_replyData.emplace_back(data,
                             data + kQtlLongHeaderSize + KxLoadLe16(data + kSnmAtPayloadLength));
  }
  QtlPostDcb(block, 0);
}

// As the remote-procedure layer does: the length given is the buffer's room; it becomes the
// request's length, and an answer goes right behind the request only when it fits.
void TakeRpcCall(QtlDcb* block) {
  // Handles a call in one of four ways: refuse it for lack of room, answer it with g_rpcAnswer,
  // complete it unanswered, or leave it pending. The request is recorded first, so g_rpcData also
  // shows calls that are then refused.
  const BYTE* data = static_cast<const BYTE*>(block->data);
  // Read before block->length is overwritten below, because the same field carries the buffer's
  // room on entry and the request's length afterwards.
  const WORD room = block->length;
  const WORD requestLength =
      static_cast<WORD>(kQtlLongHeaderSize + KxLoadLe16(data + kSnmAtPayloadLength));
  g_rpcData.emplace_back(data, data + requestLength);
  block->length = requestLength;
  if (!g_rpcAnswer.empty()) {
    // With a room of 1000, a request of 600 and an answer of 500, the sum 1100 exceeds the room
    // and the call ends with kQtlRcRpcNoRoom. The length then still holds only the request's 600,
    // so no partial answer can be read.
    if (requestLength + g_rpcAnswer.size() > room) {
      QtlPostDcb(block, kQtlRcRpcNoRoom);
      return;
    }
    std::memcpy(static_cast<BYTE*>(block->data) + requestLength, g_rpcAnswer.data(),
                g_rpcAnswer.size());
    block->length = static_cast<WORD>(requestLength + g_rpcAnswer.size());
    // The count must be set along with the longer length and before the block is posted. A call
    // that ends unanswered leaves this field alone, and that is how the two outcomes differ
    // although both post code 0.
    block->work[2] = 1;  // one answer received
    QtlPostDcb(block, 0);
  } else if (g_completeRpcAtOnce) {
    QtlPostDcb(block, 0);  // no answer came
  } else {
    // The block still belongs to the manager; only the pointer is kept. The test has to complete
    // it with QtlCompleteDcb, as SecondPostWaitsForTheFirstToComplete does.
    g_rpcCalls.push_back(block);
  }
}

std::size_t ReplyCount() {
  std::lock_guard<std::mutex> lock(g_snmMutex);
  return g_replyData.size();
}

// Builds a complete, valid request from a zeroed record, so name and arguments are zero-padded and
// a test changes only the field it is about. Two requests built from the same arguments are byte
// for byte equal, and the duplicate filter answers the second with an empty payload. Tests that
// need both to run vary the owner value or another field.
SnmRecord Request(BYTE command, DWORD handle = 0, BYTE sourceNet = kSnmLocalNet,
                  const BYTE* node = kStationA) {
  SnmRecord r{};
  r[0] = kQtlSignature;
  r[1] = r[2] = kQtlFlagExtended | kQtlFlagLast;
  KxStoreLe16(r.data() + kSnmAtPayloadLength, kSnmFullPayload);
  // Only the net of the destination is set; the rest stays zero. The client tests overwrite the
  // net and the six node bytes at offset 2 of the address when they need another station.
  r[kSnmAtDestination] = kSnmLocalNet;
  r[kSnmAtSource] = sourceNet;
  r[kSnmAtSource + 1] = 5;
  std::memcpy(r.data() + kSnmAtSource + 2, node, 6);
  r[kSnmAtService] = kSnmServiceClass;
  r[kSnmAtSubId] = kSnmSubRequest;
  r[kSnmAtCommand] = command;
  r[kSnmAtVersion] = 1;
  KxStoreLe32(r.data() + kSnmAtHandle, handle);
  r[kSnmAtProtocol] = kQtlProtocolTcp;
  KxStoreLe16(r.data() + kSnmAtQueueSize, 4000);
  std::memcpy(r.data() + kSnmAtName, "MODEMGROUP", 10);
  KxStoreLe16(r.data() + kSnmAtSubnet, 1);
  std::strcpy(reinterpret_cast<char*>(r.data() + kSnmAtArguments), "10.0.0.7:5400");
  return r;
}

// The result field has a second use: an INFO request without a handle carries there the number of
// the block it asks for, and the answer then overwrites it with the result code.
WORD Result(const SnmRecord& r) { return KxLoadLe16(r.data() + kSnmAtResult); }
DWORD Handle(const SnmRecord& r) { return KxLoadLe32(r.data() + kSnmAtHandle); }
WORD Payload(const SnmRecord& r) { return KxLoadLe16(r.data() + kSnmAtPayloadLength); }

// Runs the manager against a ScriptedPeer engine with the driver, reply and remote call routines
// above in place. The manager works without worker threads here, so each request is finished,
// apart from its posts, when SnmRpcRequest returns.
class SnmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_snmDriver = SnmFakeDriver{};
    g_replyData.clear();
    g_rpcCalls.clear();
    g_rpcData.clear();
    g_completeRpcAtOnce = true;
    g_rpcAnswer.clear();
    g_trace.clear();
    // The peer comes first because the protocol table read just below is the one its engine is
    // using. The copy keeps the peer's other protocols working while only the TCP record gets new
    // entries.
    peer_ = std::make_unique<ScriptedPeer>();
    // The peer's table, with protocol 11 served by the driver above.
    const QtlProtocolRecord* current = QtlProtocolRecordFor(0);
    for (BYTE i = 0; i < kQtlProtocolCount; ++i) table_[i] = current[i];
    QtlLineDriverEntries& e = table_[kQtlProtocolTcp].entries;
    table_[kQtlProtocolTcp].present = 1;
    e.openLine = DrvOpen;
    e.call = DrvCall;
    e.listen = DrvListen;
    e.hangUp = DrvHangUp;
    e.closeLine = DrvClose;
    // The table is a member of the fixture, so the pointer given here stays valid until after the
    // peer is destroyed in TearDown.
    QtlSetProtocolTable(table_.data());
    // The handlers go in before SnmOpen so that the manager's traffic reaches them from its first
    // request. The previous ones are kept, because the command table outlives this fixture.
    previousReply_ = QtlSetCommandHandler(kQtlCmdReplyProc, TakeReply);
    previousRpc_ = QtlSetCommandHandler(kQtlCmdCallRemoteProc, TakeRpcCall);
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    // The manager is closed after the engine here, whose close gives back the semaphore
    // table: its stop slot needs the table kept open until then.
    Q3HlpGlobalsOpen();
    QtlSnmInstall();
    // With no workers, a request runs on the thread that delivers it. Send depends on this: it
    // reads the answer out of its own record right after the call, with no wait.
    SnmSetWorkerCountForTest(0);
    ASSERT_EQ(SnmOpen(), 0);
    SnmResetClientForTest();
  }

  // The order matters: the peer gets a last turn to finish posts under way, then the engine closes
  // and ends the manager's blocks, and only then do the manager and the semaphore table close. The
  // block count is checked at the very end, so each test of the fixture also checks for leaked
  // blocks.
  void TearDown() override {
    // Blocks still pooled are freed by the manager's end when the engine closes.
    peer_->Service();
    peer_.reset();
    SnmClose();
    Q3HlpGlobalsClose();
    QtlSetCommandHandler(kQtlCmdReplyProc, previousReply_);
    QtlSetCommandHandler(kQtlCmdCallRemoteProc, previousRpc_);
    pgr::base::SetTraceSink(previousSink_);
    // With both hooks null, an engine opened by a later test has no manager stop or end routine to
    // call.
    QtlUpper()->snmStop = nullptr;
    QtlUpper()->snmEnd = nullptr;
    // These settings live outside the fixture, so a worker count, a shortened hold or a retry
    // limit left by one test would otherwise carry over into the next.
    SnmSetWorkerCountForTest(kSnmWorkerCount);
    SnmSetFilterHoldForTest(0);
    SnmSetDeleteTriesForTest(0);
    // The subnet functions expect the caller to hold the subnet lock. Entries left by a client
    // call would make SnmSubnetCountForTest wrong in a later test.
    SnmSubnetLock();
    SnmSubnetClear();
    SnmSubnetUnlock();
    EXPECT_EQ(SnmBlockCountForTest(), 0u) << "the engine's close left manager blocks behind";
  }

  // Sends the request as the services dispatcher would, and gives the engine its turn.
  SnmRecord Send(SnmRecord r) {
    // The manager writes its answer into the record it was given, so the by-value parameter
    // becomes the answer and the caller's request stays unchanged. That lets a test send the same
    // constant record twice to produce a true repeat.
    SnmRpcRequest(r.data());
    // Owner posts and hang-up posts queued by the request are carried out in this turn. Without it
    // a hung-up block could still be on its way back to the pool when the test looks at it.
    peer_->Service();
    return r;
  }

  // Makes a pooled block and returns its handle. The option byte decides what becomes of the line
  // after a hang-up that no owner handles: 1 sends the block back to the pool, 0 makes it listen
  // again.
  DWORD Create(BYTE option1 = 1) {
    SnmRecord r = Request(kSnmCmdCreate);
    r[kSnmAtOptions + 1] = option1;
    // Each its own request, or the duplicate filter answers the repeat empty.
    KxStoreLe32(r.data() + kSnmAtOwnerValue, ++creates_);
    r = Send(r);
    EXPECT_EQ(Result(r), kSnmOk);
    return Handle(r);
  }

  // Requests from another net are refused with kSnmNotAllowed unless the gateway is on, so tests
  // with a remote source call this before their first remote request.
  void SetGateway(bool on) {
    QtlParams()->layer1.serverMode = on ? 1 : 0;
    QtlParams()->sessionConfig = 0;
  }

  std::unique_ptr<ScriptedPeer> peer_;
  // Starting at 1000 keeps the values of Create, 1001 and up, apart from the small owner values
  // that tests write themselves, so a helper request and a hand-made one do not collide in the
  // filter.
  DWORD creates_ = 1000;
  std::array<QtlProtocolRecord, kQtlProtocolCount> table_{};
  QtlCommandHandler previousReply_ = nullptr;
  QtlCommandHandler previousRpc_ = nullptr;
  pgr::base::TraceSink previousSink_ = nullptr;
};

// ---- the request service ----

TEST_F(SnmTest, CreateCallHangUpAndDeleteDriveARealLine) {
  // Follows one block through its whole life: pool, session, pool, gone. The handle is the only
  // thing carried from step to step; the block pointer is looked up again after the hang-up
  // because that step rebuilds the block.
  const DWORD handle = Create();
  ASSERT_NE(handle, 0u);
  SnmBlock* block = SnmBlockByHandle(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->cb.state, kQ0CbStatPool);
  ASSERT_NE(block->cb.lineEntry, nullptr);
  EXPECT_EQ(block->cb.lineEntry->kind, kCb0tKindPool);
  // The transport's configuration asks for the large queue.
  EXPECT_GE(block->cb.sendQueueSize, 200000u);

  SnmRecord call = Send(Request(kSnmCmdCall, handle));
  EXPECT_EQ(Result(call), kSnmOk);
  EXPECT_EQ(call[kSnmAtState], kQ0CbStatSession);
  EXPECT_EQ(call[kSnmAtVersion], 1);
  // This is the complete log since SetUp, so it also shows that creating the block opened no line:
  // the open happens only when the call needs it.
  EXPECT_EQ(g_snmDriver.calls, (std::vector<std::string>{"open", "call"}));
  EXPECT_STREQ(SnmCalledAddress(&block->cb), "10.0.0.7:5400");

  SnmRecord hang = Send(Request(kSnmCmdHangUp, handle));
  EXPECT_EQ(Result(hang), kSnmOk);
  // The owner named no routine: the hang-up post is handled at once, and the second
  // option byte sends the block back to the pool.
  block = SnmBlockByHandle(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->cb.state, kQ0CbStatPool);

  SnmRecord del = Send(Request(kSnmCmdDelete, handle));
  EXPECT_EQ(Result(del), kSnmOk);
  EXPECT_EQ(SnmBlockByHandle(handle), nullptr);
  // One reply for each of the four requests. The internal hang-up post between the third and
  // fourth adds none.
  EXPECT_EQ(ReplyCount(), 4u);
}

// The same bytes are sent three times. Within the 1000 ms hold the repeat gets payload 0 and does
// no work; after 1001 ms the entry has expired, so the request runs again and makes a second
// block.
TEST_F(SnmTest, RepeatedRequestGetsAnEmptyAnswerUntilItsHoldEnds) {
  SnmSetFilterHoldForTest(1000);
  const SnmRecord create = Request(kSnmCmdCreate);
  SnmRecord first = Send(create);
  ASSERT_EQ(Result(first), kSnmOk);
  SnmRecord again = Send(create);
  EXPECT_EQ(Payload(again), 0);
  EXPECT_EQ(SnmBlockCountForTest(), 1u) << "the repeat must not make a second block";

  peer_->AdvanceMs(1001);
  SnmRecord later = Send(create);
  EXPECT_EQ(Result(later), kSnmOk);
  EXPECT_EQ(SnmBlockCountForTest(), 2u);
}

// One malformed or forbidden request. The payload is the length the request claims, and it comes
// back unchanged in these cases, so the refusal shows only in the result field.
struct BadCase {
  const char* what;
  WORD payload;
  BYTE version;
  BYTE command;
  BYTE sourceNet;
  WORD result;          // expected at offset 30
  WORD answerPayload;   // expected payload length of the answer
};

// A payload of 100 still covers the result field, so the refusal code is written there. A payload
// of 4 ends before it, and the answer keeps the 0 the request came with, because nothing may be
// written past the claimed length.
TEST_F(SnmTest, BadRequestsAreRefusedWithTheirCodes) {
  const BadCase cases[] = {
      {"short", 100, 1, kSnmCmdCreate, kSnmLocalNet, kSnmBadRequest, 100},
      {"too short for a result", 4, 1, kSnmCmdCreate, kSnmLocalNet, 0, 4},
      {"version 2", kSnmFullPayload, 2, kSnmCmdCreate, kSnmLocalNet, kSnmBadRequest, kSnmFullPayload},
      {"unknown command", kSnmFullPayload, 1, 30, kSnmLocalNet, kSnmNotAllowed, kSnmFullPayload},
      {"remote, no gateway", kSnmFullPayload, 1, kSnmCmdInfo, kRemoteNet, kSnmNotAllowed, kSnmFullPayload},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    SnmRecord r = Request(c.command, 0, c.sourceNet);
    KxStoreLe16(r.data() + kSnmAtPayloadLength, c.payload);
    r[kSnmAtVersion] = c.version;
    r = Send(r);
    EXPECT_EQ(Result(r), c.result);
    EXPECT_EQ(Payload(r), c.answerPayload);
    // The answer states the version the manager speaks, not the one the request asked for, so a
    // caller can tell why it was refused.
    if (c.version == 2) {
      EXPECT_EQ(r[kSnmAtVersion], 1);
    }
  }
  EXPECT_NE(g_trace.find(" SNM reject, this is not a gateway! "), std::string::npos);
  EXPECT_EQ(SnmBlockCountForTest(), 0u);
}

// Gateway mode opens some commands to remote stations, but making and freeing blocks stays with
// the local one. The refusal comes ahead of any handle check, as handle 0 gets the same code for
// both commands.
TEST_F(SnmTest, RemoteCreateAndDeleteAreNotAllowedEvenOnAGateway) {
  SetGateway(true);
  for (BYTE command : {kSnmCmdCreate, kSnmCmdDelete}) {
    SnmRecord r = Send(Request(command, 0, kRemoteNet));
    EXPECT_EQ(Result(r), kSnmNotAllowed);
  }
  EXPECT_EQ(SnmBlockCountForTest(), 0u);
}

TEST_F(SnmTest, AfterStopNewWorkIsRefusedButAHangUpStillRuns) {
  const DWORD handle = Create();
  ASSERT_EQ(Result(Send(Request(kSnmCmdCall, handle))), kSnmOk);
  SnmStop();
  // Refused as not open although it also names no block, so the stop is tested ahead of the
  // lookup. The hang-up that follows must still pass, or a running line could not be taken down
  // while the manager stops.
  EXPECT_EQ(Result(Send(Request(kSnmCmdCall))), kSnmNotOpen);
  SnmRecord hang = Send(Request(kSnmCmdHangUp, handle));
  EXPECT_EQ(Result(hang), kSnmOk);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
}

TEST_F(SnmTest, ClosedManagerAnswersEveryRequestEmpty) {
  SnmClose();
  SnmRecord r = Send(Request(kSnmCmdCreate));
  EXPECT_EQ(Payload(r), 0);
  EXPECT_EQ(SnmBlockCountForTest(), 0u);
  ASSERT_EQ(SnmOpen(), 0);  // for the tear-down
}

// There is no line to hang up, so the answer is a code of its own instead of success, yet it is
// filled in with the block's values. The queue size 4000 that Request put into the create comes
// back in the second queue size field.
TEST_F(SnmTest, HangUpOfAPooledBlockAnswers460WithItsValues) {
  const DWORD handle = Create();
  SnmRecord r = Send(Request(kSnmCmdHangUp, handle));
  EXPECT_EQ(Result(r), kSnmHangUpPooled);
  EXPECT_EQ(r[kSnmAtState], kQ0CbStatPool);
  EXPECT_EQ(KxLoadLe16(r.data() + kSnmAtQueueSize2), 4000);
}

// With handle 0 the number in the result field selects the block, counting from 1. Two blocks
// exist, so number 1 gives the first created and number 3 is past the end.
TEST_F(SnmTest, InfoByNumberAnswersTheFirstManagerBlock) {
  const DWORD first = Create();
  Create();
  SnmRecord r = Request(kSnmCmdInfo);
  KxStoreLe16(r.data() + kSnmAtResult, 1);
  r = Send(r);
  EXPECT_EQ(Result(r), kSnmOk);
  EXPECT_EQ(Handle(r), first);
  SnmRecord none = Request(kSnmCmdInfo);
  KxStoreLe16(none.data() + kSnmAtResult, 3);
  EXPECT_EQ(Result(Send(none)), kSnmNotFound);
}

TEST_F(SnmTest, DeleteOfAHandleNotInTheTableIsRetriedThenRefused) {
  // Limits the retries to three, so the test ends quickly. A handle missing from the table is
  // first taken as not there yet, which is why the final code is kSnmNotNow and not kSnmNotFound.
  SnmSetDeleteTriesForTest(3);
  SnmRecord r = Send(Request(kSnmCmdDelete, 0x12345678));
  EXPECT_EQ(Result(r), kSnmNotNow);
  EXPECT_NE(g_trace.find("Q0Cb not found in pool yet!"), std::string::npos);
}

TEST_F(SnmTest, ForgedHandleReachesNoBlock) {
  const DWORD handle = Create();
  for (BYTE command : {kSnmCmdCall, kSnmCmdHangUp, kSnmCmdInfo}) {
    // Flipping bit 16 leaves the low half of the handle as it was. A lookup that used only those
    // low bits as an index would reach the real block, so the whole handle has to match.
    SnmRecord r = Send(Request(command, handle ^ 0x00010000));
    EXPECT_NE(Result(r), kSnmOk) << int{command};
  }
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
}

// Creates blocks until the line table is full. The requests are identical, so the hold is cut to 1
// ms and the clock moves 2 ms after each one to let the filter forget it. The final count equals
// the handles collected, so the refused create left no half-made block.
TEST_F(SnmTest, FullLineTableGives432AndLeavesNothing) {
  std::vector<DWORD> handles;
  SnmSetFilterHoldForTest(1);
  for (;;) {
    SnmRecord r = Send(Request(kSnmCmdCreate, 0, kSnmLocalNet));
    // Each create must differ, or the filter answers it empty.
    if (Result(r) != kSnmOk) {
      EXPECT_EQ(Result(r), kSnmTableFull);
      break;
    }
    handles.push_back(Handle(r));
    // A bound on the loop: if the manager failed to report a full table, the test would stop here
    // instead of creating blocks without end.
    ASSERT_LT(handles.size(), 64u);
    peer_->AdvanceMs(2);
  }
  EXPECT_EQ(SnmBlockCountForTest(), handles.size());
}

// ---- the gateway's owners ----

TEST_F(SnmTest, RemoteStationReachesOnlyTheBlocksItOwns) {
  // The block is created locally, and A becomes its owner by calling on it. From then on B gets
  // kSnmNotFound, the same answer as for a block that does not exist, so B cannot learn that the
  // handle is real.
  SetGateway(true);
  const DWORD handle = Create();
  SnmRecord call = Send(Request(kSnmCmdCall, handle, kRemoteNet, kStationA));
  ASSERT_EQ(Result(call), kSnmOk);
  ASSERT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatSession);

  EXPECT_EQ(Result(Send(Request(kSnmCmdHangUp, handle, kRemoteNet, kStationB))), kSnmNotFound);
  EXPECT_EQ(Result(Send(Request(kSnmCmdInfo, handle, kRemoteNet, kStationB))), kSnmNotFound);
  // Asks by number instead of by handle. The count runs only over blocks the asking station owns,
  // and B owns none, so even number 1 finds nothing.
  SnmRecord count = Request(kSnmCmdInfo, 0, kRemoteNet, kStationB);
  KxStoreLe16(count.data() + kSnmAtResult, 1);
  EXPECT_EQ(Result(Send(count)), kSnmNotFound);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatSession) << "B hung up A's line";

  SnmRecord info = Send(Request(kSnmCmdInfo, handle, kRemoteNet, kStationA));
  EXPECT_EQ(Result(info), kSnmOk);
  EXPECT_EQ(Result(Send(Request(kSnmCmdHangUp, handle, kRemoteNet, kStationA))), kSnmOk);
}

// A remote caller that lost the answer may ask again without knowing the handle. The manager
// recognises the source, returns the block already in session and does not dial a second time, as
// the unchanged driver log shows.
TEST_F(SnmTest, RemoteCallRepeatedFromTheSameSourceFindsTheFirstBlock) {
  SetGateway(true);
  const DWORD handle = Create();
  SnmRecord r = Request(kSnmCmdCall, handle, kRemoteNet, kStationA);
  ASSERT_EQ(Result(Send(r)), kSnmOk);
  // A new request (another owner value, so not a filter repeat) from the same source.
  KxStoreLe32(r.data() + kSnmAtOwnerValue, 77);
  KxStoreLe32(r.data() + kSnmAtHandle, 0);
  SnmRecord again = Send(r);
  EXPECT_EQ(Result(again), kSnmOk);
  EXPECT_EQ(Handle(again), handle);
  EXPECT_EQ(g_snmDriver.calls, (std::vector<std::string>{"open", "call"}));
  KxStoreLe32(r.data() + kSnmAtHandle, handle);
  r[kSnmAtCommand] = kSnmCmdHangUp;
  EXPECT_EQ(Result(Send(r)), kSnmOk);
}

// ---- owner posts ----

std::vector<SnmRecord> g_called;
// Keeps a copy of the record, because the buffer belongs to the caller and the tests look at it
// after the routine has returned. g_called is not reset by SetUp, so a test that checks it clears
// it first.
void AppRoutine(BYTE* post) {
  SnmRecord r;
  std::memcpy(r.data(), post, kSnmRecordSize);
  g_called.push_back(r);
}

// Builds a record as an owner's station receives it: the sub id marks a post, and the owner post
// field names the routine to call. Routine id 0 names none.
SnmRecord Post(BYTE command, DWORD routineId, BYTE sourceNet = kSnmLocalNet, DWORD handle = 0x55) {
  SnmRecord r = Request(command, handle, sourceNet);
  r[kSnmAtSubId] = kSnmSubOwnerPost;
  KxStoreLe32(r.data() + kSnmAtOwnerPost, routineId);
  return r;
}

TEST_F(SnmTest, OwnerPostCallsOnlyARoutineOfTheLocalTable) {
  g_called.clear();
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  ASSERT_NE(id, 0u);
  Send(Post(kSnmCmdListenPost, id));
  ASSERT_EQ(g_called.size(), 1u);
  EXPECT_EQ(g_called[0][kSnmAtCommand], kSnmCmdListenPost);

  // An id the table never gave out, or one given back, calls nothing.
  Send(Post(kSnmCmdListenPost, id + 0x100));
  SnmUnregisterPostRoutine(id);
  // The hang-up post replaces the listen post here so that the record differs from the first one.
  // The same bytes could be stopped as a repeat, and the test would then prove nothing about the
  // unregistered id.
  Send(Post(kSnmCmdHangUpPost, id));
  EXPECT_EQ(g_called.size(), 1u);
  EXPECT_NE(g_trace.find("callback infrormation filtered out and not called"), std::string::npos);
}

// The post names a routine that really is registered, but it comes from another net with no subnet
// entry for it. Knowing the id is not enough to have the routine called.
TEST_F(SnmTest, PostFromAStationWithoutSubnetEntryCallsNothing) {
  g_called.clear();
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord r = Send(Post(kSnmCmdListenPost, id, kRemoteNet));
  EXPECT_TRUE(g_called.empty());
  EXPECT_EQ(Payload(r), kSnmFullPayload) << "answered unchanged";
  SnmUnregisterPostRoutine(id);
}

TEST_F(SnmTest, ListenPostWithoutOwnerRoutineHangsTheCallerUp) {
  const DWORD handle = Create();
  g_snmDriver.stateAfterListen = kQ0CbStatListen;
  ASSERT_EQ(Result(Send(Request(kSnmCmdListen, handle))), kSnmOk);
  SnmBlock* block = SnmBlockByHandle(handle);
  ASSERT_EQ(block->cb.state, kQ0CbStatListen);
  // Plays the arrival of a caller by hand: the state has to change first, because the listen post
  // handler finds in it whether a session has come up.
  block->cb.state = kQ0CbStatSession;  // a caller arrived
  block->cb.listenPost(&block->cb);
  peer_->Service();
  EXPECT_EQ(g_snmDriver.calls.back(), "close");
  EXPECT_NE(std::find(g_snmDriver.calls.begin(), g_snmDriver.calls.end(), "hangup"),
            g_snmDriver.calls.end());
  EXPECT_NE(g_trace.find(" Default LISTENPOST."), std::string::npos);
  // Create used option 1, so after the default handling has hung the caller up, the block goes to
  // the pool and does not listen again.
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
}

// A block has at most one owner post in flight; further ones wait in order. The test parks the
// remote calls so that it can complete each one itself and see when the next is sent.
TEST_F(SnmTest, SecondPostWaitsForTheFirstToComplete) {
  g_completeRpcAtOnce = false;
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord create = Request(kSnmCmdCreate);
  KxStoreLe32(create.data() + kSnmAtOwnerPost, id);
  create[kSnmAtOptions + 1] = 1;
  const DWORD handle = Handle(Send(create));
  SnmRecord call = Request(kSnmCmdCall, handle);
  // The call has to name the routine too, since the caller values of a later request replace those
  // given at the create. Left at 0, the block would have no owner and the posts would go to the
  // default handling.
  KxStoreLe32(call.data() + kSnmAtOwnerPost, id);
  ASSERT_EQ(Result(Send(call)), kSnmOk);
  SnmBlock* block = SnmBlockByHandle(handle);

  SnmPostToOwner(block, kSnmCmdListenPost, nullptr);
  SnmPostToOwner(block, kSnmCmdNoMoreSessionPost, nullptr);
  ASSERT_EQ(g_rpcCalls.size(), 1u) << "the second post went out while the first was in flight";
  EXPECT_EQ(g_rpcData[0][kSnmAtCommand], kSnmCmdListenPost);
  EXPECT_EQ(KxLoadLe32(g_rpcData[0].data() + kSnmAtOwnerPost), id);
  EXPECT_EQ(g_rpcData[0][kSnmAtDestination], kSnmLocalNet);

  // The owner answers the first: the second goes out.
  QtlDcb* first = g_rpcCalls[0];
  BYTE* buffer = static_cast<BYTE*>(first->data);
  // As the remote-procedure layer does: the answer behind the request, counted in length.
  std::memcpy(buffer + first->length, buffer, first->length);
  // The copy above uses the old length as its offset, so the length is doubled only afterwards.
  // With a request of 600 bytes the echo sits at 600 and the length becomes 1200, which reads as
  // one answer of 600.
  first->length = static_cast<WORD>(first->length * 2);
  first->work[2] = 1;  // one answer received
  QtlCompleteDcb(first, 0);
  ASSERT_EQ(g_rpcCalls.size(), 2u);
  EXPECT_EQ(g_rpcData[1][kSnmAtCommand], kSnmCmdNoMoreSessionPost);
  // Nobody answers the second; its default hangs the line up, and the hang-up post
  // (answered by nobody either) puts the block back into the pool.
  g_completeRpcAtOnce = true;
  // The flag above must be true before this line, because completing the second post makes the
  // manager send a hang-up post through TakeRpcCall. Parked there, that post would wait for good
  // and the block would not reach the pool.
  QtlCompleteDcb(g_rpcCalls[1], 0);
  peer_->Service();
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
  SnmUnregisterPostRoutine(id);
}

// Shows that an answered hang-up post overrides the option byte. With option 0 and no answer the
// line would listen again; with an owner that answers, the block goes to the pool and no listen
// reaches the driver.
TEST_F(SnmTest, OwnerThatAnswersTheHangUpPostGetsItsBlockBackInThePool) {
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord create = Request(kSnmCmdCreate);
  KxStoreLe32(create.data() + kSnmAtOwnerPost, id);
  create[kSnmAtOptions + 1] = 0;  // left alone, the line would listen again
  const DWORD handle = Handle(Send(create));
  SnmRecord call = Request(kSnmCmdCall, handle);
  KxStoreLe32(call.data() + kSnmAtOwnerPost, id);
  ASSERT_EQ(Result(Send(call)), kSnmOk);
  // The owner's station answers each post with a whole record.
  SnmRecord reply = Request(kSnmCmdHangUpPost, handle);
  reply[kSnmAtSubId] = kSnmSubOwnerPost;
  // Stays set for the rest of the test, so each post sent from here on is answered with this
  // record. The driver log is cleared next so that the count of listens covers only the hang-up.
  g_rpcAnswer.assign(reply.begin(), reply.end());
  g_snmDriver.calls.clear();
  SnmRecord hang = Request(kSnmCmdHangUp, handle);
  KxStoreLe32(hang.data() + kSnmAtOwnerPost, id);  // the hang-up's caller values replace the call's
  ASSERT_EQ(Result(Send(hang)), kSnmOk);
  ASSERT_FALSE(g_rpcData.empty());
  EXPECT_EQ(g_rpcData.back()[kSnmAtCommand], kSnmCmdHangUpPost);
  EXPECT_NE(g_trace.find(" Owner found. "), std::string::npos);
  EXPECT_EQ(std::count(g_snmDriver.calls.begin(), g_snmDriver.calls.end(), "listen"), 0);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
  SnmUnregisterPostRoutine(id);
}

// The device-group call finds its block listening, so the line must be freed first. The call is
// stored with the block and run from the hang-up post, and for that reason the answer can already
// name the handle before the new line is up.
TEST_F(SnmTest, DevGroupCallOnAListeningBlockRunsAfterTheListenIsHungUp) {
  const DWORD handle = Create();
  ASSERT_EQ(Result(Send(Request(kSnmCmdListen, handle))), kSnmOk);
  ASSERT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatListen);
  g_snmDriver.calls.clear();

  SnmRecord r = Send(Request(kSnmCmdCallDevGroup));
  EXPECT_EQ(Result(r), kSnmOk);
  EXPECT_EQ(Handle(r), handle);
  // Hang-up of the listen, then (from the hang-up post) the stored call on the same block.
  EXPECT_EQ(g_snmDriver.calls, (std::vector<std::string>{"hangup", "close", "open", "call"}));
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatSession);
  Send(Request(kSnmCmdHangUp, handle));
}

TEST_F(SnmTest, DevGroupCallTakesAPooledBlockOfTheGroup) {
  SnmRecord other = Request(kSnmCmdCreate);
  // This name has ten characters like MODEMGROUP, so it replaces the default completely. The block
  // is made first on purpose: a search that took the first pooled block without comparing names
  // would pick this one.
  std::memcpy(other.data() + kSnmAtName, "OTHERGROUP", 10);
  Send(other);
  const DWORD handle = Create();
  SnmRecord r = Send(Request(kSnmCmdCallDevGroup));
  EXPECT_EQ(Result(r), kSnmOk);
  EXPECT_EQ(Handle(r), handle);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatSession);
  Send(Request(kSnmCmdHangUp, handle));
  SnmRecord none = Request(kSnmCmdCallDevGroup);
  std::memcpy(none.data() + kSnmAtName, "NOSUCHGROUP", 11);
  EXPECT_EQ(Result(Send(none)), kSnmNoDevGroupBlock);
}

// With option 0 and no owner the line goes back to listening after the hang-up. The block is
// rebuilt on the way but keeps its handle, so a handle held by a client stays good.
TEST_F(SnmTest, LineHungUpWithNobodyToTellListensAgainUnlessItGoesBackToThePool) {
  const DWORD handle = Create(/*option1=*/0);
  ASSERT_EQ(Result(Send(Request(kSnmCmdCall, handle))), kSnmOk);
  ASSERT_EQ(Result(Send(Request(kSnmCmdHangUp, handle))), kSnmOk);
  SnmBlock* block = SnmBlockByHandle(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_snmDriver.calls.back(), "listen");
  EXPECT_EQ(block->cb.state, kQ0CbStatListen);
  EXPECT_EQ(block->handle, handle) << "the recreated block keeps its handle";
  // The hang-up post rebuilds the block from the request that made it.
  block->owner->creating[kSnmAtOptions + 1] = 1;
  SnmRecord again = Request(kSnmCmdHangUp, handle);
  // Both hang-ups name the same handle, so without a different owner value the second would equal
  // the first and get an empty answer.
  KxStoreLe32(again.data() + kSnmAtOwnerValue, 2);  // not a repeat of the first
  ASSERT_EQ(Result(Send(again)), kSnmOk);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
}

// The modem routine is separate from the owner's post routine and has its own field in the create.
// When its post goes unanswered only modemPost is cleared; the line's state is left alone.
TEST_F(SnmTest, ModemPostCarriesItsTextUnderTheModemSubId) {
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord create = Request(kSnmCmdCreate);
  KxStoreLe32(create.data() + kSnmAtModemPost, id);
  const DWORD handle = Handle(Send(create));
  BYTE extra[80] = {};
  std::strcpy(reinterpret_cast<char*>(extra + 10), "CONNECT 9600");
  SnmPostToOwner(SnmBlockByHandle(handle), kSnmCmdModemInfo, extra);
  ASSERT_EQ(g_rpcData.size(), 1u);
  const std::vector<BYTE>& post = g_rpcData[0];
  EXPECT_EQ(post[kSnmAtSubId], kSnmSubModemPost);
  EXPECT_EQ(post[kSnmAtCommand], kSnmCmdModemInfo);
  // The payload grows with the text: CONNECT 9600 has 12 characters, so 180 + 12 = 192. The
  // terminating zero is not counted.
  EXPECT_EQ(KxLoadLe16(post.data() + kSnmAtPayloadLength), 180 + 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(post.data() + 205), "CONNECT 9600");
  // Nobody answered: the modem routine is forgotten, the block stays pooled.
  EXPECT_EQ(SnmBlockByHandle(handle)->modemPost, 0u);
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
  SnmUnregisterPostRoutine(id);
}

// ---- the client call and the subnet table ----

TEST_F(SnmTest, ClientCallThatNobodyAnswersGives436AndLeavesNoSubnetEntry) {
  SnmRecord request = Request(kSnmCmdCall);
  request[kSnmAtDestination] = kRemoteNet;
  std::memcpy(request.data() + kSnmAtDestination + 2, kStationB, 6);
  SnmRecord answer{};
  EXPECT_EQ(Q3SubNetManipulation(request.data(), answer.data()), kSnmNoAnswer);
  EXPECT_EQ(Result(answer), kSnmNoAnswer);
  EXPECT_EQ(SnmSubnetCountForTest(), 0u);
  ASSERT_EQ(g_rpcData.size(), 1u);
  EXPECT_EQ(g_rpcData[0][kSnmAtSubId], kSnmSubRequest);
}

TEST_F(SnmTest, ClientCallRefusesAZeroDestinationAndABadStation) {
  SnmRecord answer{};
  SnmRecord zero = Request(kSnmCmdCall);
  // Eight bytes cover the whole destination address: net, the byte after it and the six node
  // bytes. Both refusals come before anything is sent, which the empty g_rpcData confirms.
  std::memset(zero.data() + kSnmAtDestination, 0, 8);
  EXPECT_EQ(Q3SubNetManipulation(zero.data(), answer.data()), kSnmBadAddress);
  SnmRecord lowNet = Request(kSnmCmdCall);
  lowNet[kSnmAtDestination] = 5;  // another station, but not a valid net for an entry
  std::memcpy(lowNet.data() + kSnmAtDestination + 2, kStationB, 6);
  EXPECT_EQ(Q3SubNetManipulation(lowNet.data(), answer.data()), kSnmBadAddress);
  EXPECT_TRUE(g_rpcData.empty());
}

// Adds the subnet entry directly, as a client call would on its way out, and then lets B post. The
// post carries routine id 0; the manager finds the entry by the sender's address and puts the
// registered id into the record before it calls the routine.
TEST_F(SnmTest, PostFromAStationWithAClaimedEntryCallsItsRoutine) {
  g_called.clear();
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord request = Request(kSnmCmdListen);
  request[kSnmAtDestination] = kRemoteNet;
  std::memcpy(request.data() + kSnmAtDestination + 2, kStationB, 6);
  KxStoreLe32(request.data() + kSnmAtOwnerPost, id);
  SnmSubnetLock();
  ASSERT_EQ(SnmSubnetAdd(SnmGetAddr(request.data(), kSnmAtDestination), request.data()), kSnmOk);
  SnmSubnetUnlock();
  // B's manager posts for its block 0x77; B does not know our routine ids.
  SnmRecord post = Post(kSnmCmdListenPost, 0, kRemoteNet, 0x77);
  std::memcpy(post.data() + kSnmAtSource + 2, kStationB, 6);
  Send(post);
  ASSERT_EQ(g_called.size(), 1u);
  EXPECT_EQ(KxLoadLe32(g_called[0].data() + kSnmAtOwnerPost), id);
  // A NOMORESESSIONPOST ends the binding.
  post[kSnmAtCommand] = kSnmCmdNoMoreSessionPost;
  Send(post);
  EXPECT_EQ(g_called.size(), 2u);
  EXPECT_EQ(SnmSubnetCountForTest(), 0u);
  SnmUnregisterPostRoutine(id);
}

// ---- security flags ----

TEST_F(SnmTest, SecurityFlagsOfAnUnknownStationGive21) {
  BYTE request[64] = {};
  request[kQtlLongHeaderSize + 10] = kRemoteNet;
  std::memcpy(request + kQtlLongHeaderSize + 12, kStationB, 6);
  request[kQtlLongHeaderSize + 18] = 0x0F;
  request[kQtlLongHeaderSize + 22] = 0x08;
  EXPECT_EQ(SnmSetSecurityFlags(request), 21);
  EXPECT_EQ(SnmSetSecurityFlags(nullptr), 250);
}

// B passes a valid handle and the right group name, but the listening block is not B's. The
// refusal must come before the listen is hung up, which the empty driver log and the unchanged
// state show.
TEST_F(SnmTest, RemoteStationCannotStopAListenItDoesNotOwnByDevGroupHandle) {
  SetGateway(true);
  const DWORD handle = Create();
  ASSERT_EQ(Result(Send(Request(kSnmCmdListen, handle))), kSnmOk);
  g_snmDriver.calls.clear();
  SnmRecord r = Send(Request(kSnmCmdCallDevGroup, handle, kRemoteNet, kStationB));
  EXPECT_EQ(Result(r), kSnmNotFound);
  EXPECT_TRUE(g_snmDriver.calls.empty());
  EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatListen);
  Send(Request(kSnmCmdHangUp, handle));
}

// Ending the manager treats the two blocks differently. The pooled one is freed inside SnmEnd,
// while the running one is hung up and has to stay until its hang-up post has been handled in the
// engine's next turn.
TEST_F(SnmTest, EndHangsUpRunningLinesAndTheirHangUpPostDeletesThem) {
  const DWORD pooled = Create();
  const DWORD running = Create();
  ASSERT_EQ(Result(Send(Request(kSnmCmdCall, running))), kSnmOk);
  SnmEnd();
  EXPECT_FALSE(SnmIsOpen());
  EXPECT_EQ(SnmBlockByHandle(pooled), nullptr) << "a pooled block is freed at once";
  ASSERT_NE(SnmBlockByHandle(running), nullptr);
  EXPECT_EQ(g_snmDriver.calls.back(), "close");
  // The hang-up post runs the stored DELETE.
  peer_->Service();
  EXPECT_EQ(SnmBlockByHandle(running), nullptr);
}

// Covers the whole binding: the client call adds the entry, the answer ties it to B's block 0x77,
// posts from that block reach the routine, and a hang-up through the same call removes it.
TEST_F(SnmTest, ClientCallAnsweredBindsTheSubnetEntryToTheRemoteBlock) {
  g_called.clear();
  const DWORD id = SnmRegisterPostRoutine(AppRoutine);
  SnmRecord request = Request(kSnmCmdCall);
  request[kSnmAtDestination] = kRemoteNet;
  std::memcpy(request.data() + kSnmAtDestination + 2, kStationB, 6);
  KxStoreLe32(request.data() + kSnmAtOwnerPost, id);
  KxStoreLe32(request.data() + kSnmAtOwnerValue, 99);
  // B's manager answers: block 0x77, in session.
  SnmRecord reply = request;
  KxStoreLe32(reply.data() + kSnmAtHandle, 0x77);
  KxStoreLe16(reply.data() + kSnmAtResult, 0);
  reply[kSnmAtState] = kQ0CbStatSession;
  KxStoreLe32(reply.data() + kSnmAtOwnerPost, 0);  // B knows nothing of our routine ids
  g_rpcAnswer.assign(reply.begin(), reply.end());
  SnmRecord answer{};
  ASSERT_EQ(Q3SubNetManipulation(request.data(), answer.data()), kSnmOk);
  // The remote handle is written back into the request itself. The hang-up further down reuses
  // that record and so names block 0x77 without setting it again.
  EXPECT_EQ(Handle(request), 0x77u);
  EXPECT_EQ(KxLoadLe32(answer.data() + kSnmAtOwnerPost), id) << "the claim gives back our routine";
  EXPECT_EQ(SnmSubnetCountForTest(), 1u);

  // A post of another block from B finds no entry; one of block 0x77 calls our routine
  // with our owner value.
  SnmRecord post = Post(kSnmCmdListenPost, 0, kRemoteNet, 0x78);
  std::memcpy(post.data() + kSnmAtSource + 2, kStationB, 6);
  Send(post);
  EXPECT_TRUE(g_called.empty());
  KxStoreLe32(post.data() + kSnmAtHandle, 0x77);
  Send(post);
  ASSERT_EQ(g_called.size(), 1u);
  EXPECT_EQ(KxLoadLe32(g_called[0].data() + kSnmAtOwnerValue), 99u);

  // The hang-up through the same call removes the binding.
  request[kSnmAtCommand] = kSnmCmdHangUp;
  // The answer has to match the command it belongs to, so the scripted reply is changed together
  // with the request and loaded into g_rpcAnswer again.
  reply[kSnmAtCommand] = kSnmCmdHangUp;
  g_rpcAnswer.assign(reply.begin(), reply.end());
  EXPECT_EQ(Q3SubNetManipulation(request.data(), answer.data()), kSnmOk);
  EXPECT_EQ(SnmSubnetCountForTest(), 0u);
  SnmUnregisterPostRoutine(id);
}

TEST_F(SnmTest, SecurityFlagsChangeOnlyTheMaskedBitsOfAKnownStation) {
  QtlAddr own = peer_->LocalAddress(0);
  BYTE request[64] = {};
  request[kQtlLongHeaderSize + 10] = own.net;
  std::memcpy(request + kQtlLongHeaderSize + 12, own.node, 6);
  request[kQtlLongHeaderSize + 18] = 0x0C;
  // The new value is taken only where the mask has a bit: 0xFB & 0x0C = 0x08. The other bits of
  // 0xFB are ignored, so the entry ends with 0x08 and not 0xFB.
  request[kQtlLongHeaderSize + 22] = 0xFB;  // only 0x08 lies within the mask
  ASSERT_EQ(SnmSetSecurityFlags(request), 0);
  SartLock();
  // The pointer leads into the shared address table, so both fields are copied while the lock is
  // held and compared after it is released.
  QtlSartEntry* record = nullptr;
  ASSERT_TRUE(SartFindAddr(own, nullptr, -1, &record));
  const BYTE secFlags = record->secFlags;
  const BYTE flags = record->flags;
  SartUnlock();
  EXPECT_EQ(secFlags, 0x08);
  EXPECT_TRUE(flags & kSartFlagMark);
}

// ---- failure paths ----

TEST_F(SnmTest, RequestsNamingAMissingOrBusyBlockGetTheirCodes) {
  const DWORD running = Create();
  ASSERT_EQ(Result(Send(Request(kSnmCmdCall, running))), kSnmOk);
  // One flipped bit makes a handle that differs from the real one, so the cases fail in the lookup
  // while a live block is in the table.
  const DWORD missing = running ^ 0x00100000;
  struct Case {
    const char* what;
    BYTE command;
    DWORD handle;
    WORD result;
  };
  const Case cases[] = {
      {"hang-up of a missing block", kSnmCmdHangUp, missing, kSnmNotFound},
      {"info on a missing block", kSnmCmdInfo, missing, kSnmNotFound},
      {"device-group call of a missing block", kSnmCmdCallDevGroup, missing, kSnmNotFound},
      {"call on a missing block", kSnmCmdCall, missing, kSnmNotNow},
      {"listen on a missing block", kSnmCmdListen, missing, kSnmNotNow},
      {"call on a block in session", kSnmCmdCall, running, kSnmNotNow},
      {"delete of a block in session", kSnmCmdDelete, running, kSnmBadState},
      {"hang-up without a handle", kSnmCmdHangUp, 0, kSnmNotFound},
      {"delete without a handle", kSnmCmdDelete, 0, kSnmNotFound},
  };
  SnmSetDeleteTriesForTest(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SnmRecord r = Request(c.command, c.handle);
    KxStoreLe32(r.data() + kSnmAtOwnerValue, ++creates_);  // not a repeat of the case before
    EXPECT_EQ(Result(Send(r)), c.result);
  }
  // The refused requests must leave the running block as it was. A postExecuting flag left set by
  // the failed delete would hold back later posts, so the hang-up at the end is tried for real.
  SnmBlock* block = SnmBlockByHandle(running);
  ASSERT_NE(block, nullptr) << "a refused delete freed the block";
  EXPECT_EQ(block->cb.state, kQ0CbStatSession);
  EXPECT_EQ(block->owner->postExecuting, 0) << "a refused delete kept the post flag";
  EXPECT_EQ(Result(Send(Request(kSnmCmdHangUp, running))), kSnmOk);
}

TEST_F(SnmTest, AfterStopOnlyHangUpDeleteAndInfoRun) {
  const DWORD handle = Create();
  SnmStop();
  struct Case {
    BYTE command;
    DWORD handle;
    WORD result;
  };
  // The order of the rows matters. Info and hang-up need the block that the last row deletes, and
  // the hang-up gets the pooled code because no line was ever opened on it.
  const Case cases[] = {
      {kSnmCmdCreate, 0, kSnmNotOpen},        {kSnmCmdCall, handle, kSnmNotOpen},
      {kSnmCmdListen, handle, kSnmNotOpen},   {kSnmCmdCallDevGroup, 0, kSnmNotOpen},
      {kSnmCmdInfo, handle, kSnmOk},          {kSnmCmdHangUp, handle, kSnmHangUpPooled},
      {kSnmCmdDelete, handle, kSnmOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QtlSnmCommandName(c.command));
    EXPECT_EQ(Result(Send(Request(c.command, c.handle))), c.result);
  }
  EXPECT_EQ(SnmBlockCountForTest(), 0u);
  EXPECT_TRUE(g_snmDriver.calls.empty()) << "a line was opened while stopping";
}

// The sub id is neither a request nor a post the manager knows. The answer is an empty payload and
// not a refusal code, the same for a local and a remote sender, and the create command inside is
// not carried out.
TEST_F(SnmTest, UnknownSubIdIsAnsweredEmptyFromEitherKindOfOwner) {
  SetGateway(true);
  for (BYTE net : {kSnmLocalNet, kRemoteNet}) {
    SnmRecord r = Request(kSnmCmdCreate, 0, net);
    r[kSnmAtSubId] = 0x05;
    r = Send(r);
    EXPECT_EQ(Payload(r), 0) << int{net};
  }
  EXPECT_EQ(SnmBlockCountForTest(), 0u);
}

// The filter holds 256 entries and the loop sends 257 different posts, so the last one pushes out
// posts[0]. The clock stands still meanwhile, so entries leave by replacement and not by age.
TEST_F(SnmTest, FullFilterGivesUpItsOldestEntryFirst) {
  // Posts that name no routine pass to the second phase and stay in the filter after
  // their answer; one more than the filter holds pushes the first out.
  std::vector<SnmRecord> posts(257);
  for (DWORD i = 0; i < posts.size(); ++i) {
    posts[i] = Post(kSnmCmdListenPost, 0);
    KxStoreLe32(posts[i].data() + kSnmAtOwnerValue, i);
    EXPECT_EQ(Payload(Send(posts[i])), kSnmFullPayload) << i;
  }
  EXPECT_EQ(Payload(Send(posts[0])), kSnmFullPayload) << "the oldest entry was not replaced";
  EXPECT_EQ(Payload(Send(posts[256])), 0) << "a recent request lost its entry";
  // posts[1] is passed over on purpose: sending posts[0] again entered it anew and pushed out
  // posts[1], then the oldest. posts[2] is the oldest entry still held, so its repeat gets the
  // empty answer.
  EXPECT_EQ(Payload(Send(posts[2])), 0);
}

// ---- device groups of multi-call lines ----

SnmRecord MultiCallCreate(const char* name, BYTE multiCall, DWORD value) {
  SnmRecord r = Request(kSnmCmdCreate);
  // Request has already put MODEMGROUP here. Without the clearing, a shorter name would keep the
  // tail, and HUNT would become HUNTMGROUP.
  std::memset(r.data() + kSnmAtName, 0, kSnmNameSize);
  std::memcpy(r.data() + kSnmAtName, name, std::strlen(name));
  r[kSnmAtMultiCall] = multiCall;
  r[kSnmAtOptions + 1] = 1;
  KxStoreLe32(r.data() + kSnmAtOwnerValue, value);
  return r;
}

// Leaves the handle at 0, so the manager has to find a block by the group's name. The owner value
// keeps repeated calls to one group from being taken for duplicates.
SnmRecord DevGroupCall(const char* name, DWORD value) {
  SnmRecord r = Request(kSnmCmdCallDevGroup);
  std::memset(r.data() + kSnmAtName, 0, kSnmNameSize);
  std::memcpy(r.data() + kSnmAtName, name, std::strlen(name));
  KxStoreLe32(r.data() + kSnmAtOwnerValue, value);
  return r;
}

// The manager's pooled blocks of a name, in table order.
std::vector<SnmBlock*> Pooled(const char* name) {
  std::vector<SnmBlock*> out;
  QtlLayer1Params& layer1 = QtlParams()->layer1;
  for (WORD i = 0; layer1.lineTable && i < layer1.lineCount; ++i) {
    // Gives null for a table entry that holds no manager block, so such lines are skipped. The
    // name is compared in its exact case, which suits the upper-case names these tests use.
    SnmBlock* b = SnmBlockOf(layer1.lineTable[i].cb);
    if (b && b->cb.state == kQ0CbStatPool && std::strcmp(reinterpret_cast<char*>(b->name), name) == 0)
      out.push_back(b);
  }
  return out;
}

// A call on a multi-call line takes the pooled block and leaves a copy in its place, so the group
// can take another call. No copy is made when the option is off or when a second block of the
// group is still pooled.
TEST_F(SnmTest, DevGroupCallOnAMultiCallLineLeavesOneSpareInThePool) {
  struct Case {
    const char* what;
    BYTE multiCall;
    int blocks;      // pooled blocks of the group before the call
    bool spare;      // a spare is made
  };
  const Case cases[] = {
      {"multi-call line", 1, 1, true},
      {"line without the option", 0, 1, false},
      {"another block of the group still pooled", 1, 2, false},
  };
  DWORD value = 500;
  int group = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a group of its own, because the blocks of earlier cases stay in the table and
    // would otherwise count as pooled members.
    const std::string name = "GROUP" + std::to_string(++group);
    // The value the first create of this case will get from ++value. In the first case value is
    // 500, so the block is created with 501 and the call carries 502; the spare must show 501 and
    // the block in use 502.
    const DWORD createValue = value + 1;
    for (int i = 0; i < c.blocks; ++i)
      ASSERT_EQ(Result(Send(MultiCallCreate(name.c_str(), c.multiCall, ++value))), kSnmOk);
    const DWORD before = SnmBlockCountForTest();
    g_trace.clear();
    SnmRecord call = Send(DevGroupCall(name.c_str(), ++value));
    ASSERT_EQ(Result(call), kSnmOk);
    SnmBlock* used = SnmBlockByHandle(Handle(call));
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->cb.state, kQ0CbStatSession);
    EXPECT_EQ(used->automatic, 0);
    EXPECT_EQ(SnmBlockCountForTest(), before + (c.spare ? 1 : 0));
    const std::vector<SnmBlock*> pooled = Pooled(name.c_str());
    ASSERT_EQ(pooled.size(), c.spare ? 1u : static_cast<std::size_t>(c.blocks - 1));
    if (c.spare) {
      SnmBlock* spare = pooled[0];
      EXPECT_EQ(spare->automatic, kSnmAutoClone);
      EXPECT_NE(spare->handle, used->handle);
      EXPECT_EQ(spare->cb.protocol, kQtlProtocolTcp);
      // The copy is of the block as it was pooled, before the caller's values moved in.
      EXPECT_EQ(spare->ownerValue, createValue);
      EXPECT_EQ(used->ownerValue, value);
      EXPECT_TRUE(SnmMultiCall(spare)) << "the line arguments were not copied";
      EXPECT_EQ(spare->owner->creating[kSnmAtCommand], kSnmCmdCallDevGroup);
      EXPECT_EQ(spare->cb.listenPost, used->cb.listenPost);
      EXPECT_GE(spare->cb.sendQueueSize, 200000u);
      EXPECT_NE(g_trace.find(" ZQZQ reallocating new q0cb to allow multi call"), std::string::npos);
    } else if (c.multiCall) {
      EXPECT_NE(g_trace.find("other q0cb is alredy there"), std::string::npos);
    }
    EXPECT_EQ(Result(Send(Request(kSnmCmdHangUp, used->handle))), kSnmOk);
  }
}

// Follows three generations of blocks. A spare that has served a session is not pooled again but
// listed for release, and a spare still unused is dropped once the original is back, so the group
// settles at one pooled block.
TEST_F(SnmTest, MultiCallSparesServeOneSessionAndGoWhenTheirLineComesBack) {
  ASSERT_EQ(Result(Send(MultiCallCreate("HUNT", 1, 1))), kSnmOk);
  const DWORD original = Pooled("HUNT").at(0)->handle;

  // The first call takes the original and leaves spare 1; the second takes spare 1 and
  // leaves spare 2.
  ASSERT_EQ(Handle(Send(DevGroupCall("HUNT", 2))), original);
  SnmRecord second = Send(DevGroupCall("HUNT", 3));
  ASSERT_EQ(Result(second), kSnmOk);
  const DWORD spare1 = Handle(second);
  ASSERT_NE(spare1, original);
  ASSERT_EQ(Pooled("HUNT").size(), 1u);
  const DWORD spare2 = Pooled("HUNT")[0]->handle;
  // The original and spare 1 are in session and spare 2 waits in the pool.
  EXPECT_EQ(SnmBlockCountForTest(), 3u);

  // Spare 1's session ends: nobody answers its hang-up post, and it leaves the table for
  // the release list instead of going back to the pool.
  ASSERT_EQ(Result(Send(Request(kSnmCmdHangUp, spare1))), kSnmOk);
  ASSERT_NE(SnmBlockByHandle(spare1), nullptr);
  {
    // SnmFindPoolEntry walks the shared line table, so its semaphore is held around the lookup.
    // The block is still found by its handle but no longer by the table, which is the state of a
    // spare waiting for release.
    Q3HlpSemLock(kSemLineTable);
    BYTE kind = 0;
    EXPECT_EQ(SnmFindPoolEntry(spare1, &kind), nullptr);
    Q3HlpSemUnlock(kSemLineTable);
  }
  EXPECT_TRUE(SnmBlockByHandle(spare1)->automatic & kSnmAutoReleased);

  // The original comes back to the pool: spare 2, still unused, is not needed any more.
  g_trace.clear();
  ASSERT_EQ(Result(Send(Request(kSnmCmdHangUp, original))), kSnmOk);
  EXPECT_EQ(SnmBlockByHandle(spare2), nullptr);
  EXPECT_NE(g_trace.find(" zqzq Deallocating automatic net in pool:"), std::string::npos);
  ASSERT_EQ(Pooled("HUNT").size(), 1u);
  EXPECT_EQ(Pooled("HUNT")[0]->handle, original);

  // The next spare frees the listed one.
  ASSERT_EQ(Handle(Send(DevGroupCall("HUNT", 4))), original);
  EXPECT_EQ(SnmBlockByHandle(spare1), nullptr);
  EXPECT_NE(g_trace.find(" zqzq deallocating automatic net after use"), std::string::npos);
  // The original is in session again and one new spare is pooled; spare 1 was freed while that
  // spare was being made.
  EXPECT_EQ(SnmBlockCountForTest(), 2u);
  SnmRecord hang = Request(kSnmCmdHangUp, original);
  KxStoreLe32(hang.data() + kSnmAtOwnerValue, 5);  // not a repeat of the first hang-up
  EXPECT_EQ(Result(Send(hang)), kSnmOk);
  EXPECT_EQ(SnmBlockByHandle(original)->cb.state, kQ0CbStatPool);
}

// Leaves one used spare on the release list when the test ends, with no further device-group call
// to free it. The block count at the end of TearDown is the real check.
TEST_F(SnmTest, TransportEndFreesSparesWaitingForRelease) {
  ASSERT_EQ(Result(Send(MultiCallCreate("HUNT", 1, 1))), kSnmOk);
  const DWORD original = Handle(Send(DevGroupCall("HUNT", 2)));
  const DWORD spare = Handle(Send(DevGroupCall("HUNT", 3)));
  ASSERT_NE(spare, original);
  ASSERT_EQ(Result(Send(Request(kSnmCmdHangUp, spare))), kSnmOk);
  ASSERT_NE(SnmBlockByHandle(spare), nullptr);
  ASSERT_EQ(Result(Send(Request(kSnmCmdHangUp, original))), kSnmOk);
  // The tear-down's engine close must leave no block behind, the listed spare included.
}

// ---- device groups by name ----

// A 32-byte name from its bytes (embedded zeros included), zero-padded.
std::string SnmName(const std::string& bytes) {
  std::string out(kSnmNameSize, '\0');
  // Replaces as many zeros as there are bytes, so the length stays at kSnmNameSize. FAX overwrites
  // three characters and the rest remain zero; a longer name is cut at the limit.
  out.replace(0, std::min(bytes.size(), kSnmNameSize), bytes.substr(0, kSnmNameSize));
  return out;
}

// The gateway's answer to a find for `name` over the whole name: the names it returns.
std::vector<std::string> GatewayFind(const std::string& name) {
  // Leaves room for eight names. The answer comes back in the same buffer, starting where the
  // asked name was, so the number of slots also limits how many names can be returned.
  std::vector<BYTE> request(kQtlFnNameAt + 8 * kQtlFnSlotSize, 0);
  request[kQtlFnSearchLengthAt] = 0xFF;  // 65535: the whole name
  request[kQtlFnSearchLengthAt + 1] = 0xFF;
  // Copies kSnmNameSize bytes whatever the string's length, so the caller must pass a name padded
  // by SnmName.
  std::memcpy(request.data() + kQtlFnNameAt, name.data(), kSnmNameSize);
  std::vector<std::string> names;
  if (Q2RpcFnFindGwProc(request.data(), static_cast<WORD>(request.size())) == 0) return names;
  for (std::size_t at = kQtlFnNameAt; at + kQtlFnSlotSize <= request.size(); at += kQtlFnSlotSize) {
    std::string n(reinterpret_cast<const char*>(request.data() + at), kQtlFnSlotSize);
    // A slot of zeros ends the list. Slots are compared as whole strings with their padding, so a
    // returned name can be matched directly against one made by SnmName.
    if (n == std::string(kQtlFnSlotSize, '\0')) break;
    names.push_back(n);
  }
  return names;
}

// Runs each pair of names through two searches, the gateway's find and the manager's device-group
// call, and expects them to agree. Each case deletes its block at the end, so the next starts with
// an empty table.
TEST_F(SnmTest, DevGroupIsFoundByItsNameInAnyCaseAndNeverByAnotherName) {
  struct Case {
    const char* what;
    std::string block;  // the name the block was created with
    std::string asked;  // the device group asked for
    bool found;
  };
  // The length is given because the name contains zero bytes; without it the string would end
  // after the second byte.
  const std::string node = std::string("\x01\x02\x00\x00\x00\x00\x0A", 7);
  // The type byte and the text are separate literals because a hex escape takes in every hex digit
  // that follows. Written as one, the F and a of Fax would be read as part of the number.
  const Case cases[] = {
      {"the same name", "MODEMGROUP", "MODEMGROUP", true},
      {"the name in other case", "ModemGroup", "mODEMgROUP", true},
      {"a typed text name in other case", "\x05" "Fax lines", "\x05" "FAX LINES", true},
      {"the same node name", node, node, true},
      {"a longer name", "MODEMGROUP", "MODEMGROUP2", false},
      {"a name the group's name starts with", "MODEMGROUP", "MODEM", false},
      {"a one-letter name", "MODEMGROUP", "M", false},
      {"another name of the same length", "MODEMGROUP", "MODEMGROUQ", false},
      {"trailing blank", "MODEMGROUP", "MODEMGROUP ", false},
      {"the same text under another type", "\x05" "FAX", "\x06" "FAX", false},
      {"a typed name against the plain text", "\x05" "FAX", "FAX", false},
      {"another node", node, std::string("\x01\x02\x00\x00\x00\x00\x0B", 7), false},
      {"an empty name", "MODEMGROUP", "", false},
  };
  DWORD value = 7000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string blockName = SnmName(c.block);
    const std::string askedName = SnmName(c.asked);
    SnmRecord create = Request(kSnmCmdCreate);
    std::memcpy(create.data() + kSnmAtName, blockName.data(), kSnmNameSize);
    create[kSnmAtOptions + 1] = 1;
    KxStoreLe32(create.data() + kSnmAtOwnerValue, ++value);
    create = Send(create);
    ASSERT_EQ(Result(create), kSnmOk);
    const DWORD handle = Handle(create);

    // The gateway, asked for the same name, agrees with the manager's search.
    const std::vector<std::string> gateway = GatewayFind(askedName);
    EXPECT_EQ(std::count(gateway.begin(), gateway.end(), blockName), c.found ? 1 : 0);

    SnmRecord call = Request(kSnmCmdCallDevGroup);
    std::memcpy(call.data() + kSnmAtName, askedName.data(), kSnmNameSize);
    KxStoreLe32(call.data() + kSnmAtOwnerValue, ++value);
    call = Send(call);
    if (c.found) {
      EXPECT_EQ(Result(call), kSnmOk);
      EXPECT_EQ(Handle(call), handle);
      EXPECT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatSession);
      SnmRecord hang = Request(kSnmCmdHangUp, handle);
      KxStoreLe32(hang.data() + kSnmAtOwnerValue, ++value);
      ASSERT_EQ(Result(Send(hang)), kSnmOk);
    } else {
      EXPECT_EQ(Result(call), kSnmNoDevGroupBlock);
    }
    // Holds after either branch: a found block has been called and hung up again, and one not
    // found was not touched. The delete that follows needs the block in the pool.
    ASSERT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
    SnmRecord del = Request(kSnmCmdDelete, handle);
    KxStoreLe32(del.data() + kSnmAtOwnerValue, ++value);
    ASSERT_EQ(Result(Send(del)), kSnmOk);
  }
}

TEST_F(SnmTest, DevGroupBlockKeepsItsFoldedNameThroughARecreate) {
  // A block that comes back to the pool after a call is rebuilt from its creating request;
  // its group is still found under the name in any case.
  SnmRecord create = Request(kSnmCmdCreate);
  std::memset(create.data() + kSnmAtName, 0, kSnmNameSize);
  std::memcpy(create.data() + kSnmAtName, "Hunt", 4);
  create[kSnmAtOptions + 1] = 1;
  create = Send(create);
  ASSERT_EQ(Result(create), kSnmOk);
  const DWORD handle = Handle(create);
  for (const char* asked : {"HUNT", "hunt"}) {
    SCOPED_TRACE(asked);
    SnmRecord call = Request(kSnmCmdCallDevGroup);
    std::memset(call.data() + kSnmAtName, 0, kSnmNameSize);
    std::memcpy(call.data() + kSnmAtName, asked, 4);
    call = Send(call);
    ASSERT_EQ(Result(call), kSnmOk);
    EXPECT_EQ(Handle(call), handle);
    SnmRecord hang = Request(kSnmCmdHangUp, handle);
    // Uses the second letter as the owner value, 'U' (0x55) and then 'u' (0x75), so the two
    // hang-ups of the same handle differ and the second is not answered as a repeat.
    KxStoreLe32(hang.data() + kSnmAtOwnerValue, static_cast<DWORD>(asked[1]));
    ASSERT_EQ(Result(Send(hang)), kSnmOk);
    ASSERT_EQ(SnmBlockByHandle(handle)->cb.state, kQ0CbStatPool);
  }
}

// ---- the client's hang-up and the name-service client ----

TEST_F(SnmTest, ClientHangUpLetsTheNameServiceClientFinishFirst) {
  static constexpr BYTE kCredential[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Q2QnsOpenNameServerClient(kCredential), 0);
  WORD index = 0;
  ASSERT_TRUE(Q2QnsAddQtlAddrs(peer_->PeerAddress(0), QtlAddr{}, &index, 0));
  const DWORD handle = Create();
  // Tells a name-service packet from a manager request by the two bytes at 26 and 27 of the
  // recorded data.
  auto isNameService = [](const std::vector<BYTE>& d) { return d[26] == 0xFF && d[27] == 0x03; };
  struct Case {
    BYTE command;
    bool withdrawalFirst;
  };
  for (const Case c : {Case{kSnmCmdInfo, false}, Case{kSnmCmdHangUp, true}}) {
    SCOPED_TRACE(QtlSnmCommandName(c.command));
    // Cleared before the name is deleted, so a withdrawal sent at any point from the delete to the
    // end of the client call is counted for this case.
    g_rpcData.clear();
    Q2QnsDeleteThisName(pgr_test_peer::TextName("LEAVING"));
    SnmRecord request = Request(c.command, handle);
    SnmRecord answer{};
    Q3SubNetManipulation(request.data(), answer.data());
    ASSERT_FALSE(g_rpcData.empty());
    EXPECT_EQ(g_rpcData.back()[kSnmAtService], kSnmServiceClass) << "the request went last";
    const bool withdrawal = g_rpcData.size() > 1 && isNameService(g_rpcData.front());
    EXPECT_EQ(withdrawal, c.withdrawalFirst);
  }
  Q2QnsStopNameServerAndClient();
}

// ---- the worker pool ----

std::mutex g_gateMutex;
// The gate holds the worker inside its first request, so the test can fill the queue behind it
// without racing against the worker.
std::condition_variable g_gate;
bool g_gateOpen = false;
// Atomic because the worker raises it while the test's thread polls it without taking g_gateMutex.
std::atomic<int> g_blockedWorkers{0};
std::atomic<int> g_ranOnCaller{0};
std::thread::id g_callerThread;

// Blocks only for the post with owner value 0, the first one. The thread check comes first because
// the test's own thread opens the gate: if it waited here, nobody would be left to let it go.
void GatedRoutine(BYTE* post) {
  if (std::this_thread::get_id() == g_callerThread) {
    ++g_ranOnCaller;
    return;
  }
  if (KxLoadLe32(post + kSnmAtOwnerValue) == 0) {
    ++g_blockedWorkers;
    std::unique_lock<std::mutex> lock(g_gateMutex);
    // The predicate covers a spurious wake-up and also a gate that was opened before the wait
    // began.
    g_gate.wait(lock, [] { return g_gateOpen; });
  }
}

// Sets up by itself and not through the fixture, because it needs a real worker where SnmTest runs
// with none. The global settings it changes are therefore put back at the end of the test.
TEST(SnmPoolTest, RequestsBeyondTheQueueBoundRunOnTheReceivingThread) {
  g_replyData.clear();
  ScriptedPeer peer;
  QtlCommandHandler previous = QtlSetCommandHandler(kQtlCmdReplyProc, TakeReply);
  SnmSetWorkerCountForTest(1);
  ASSERT_EQ(SnmOpen(), 0);
  // Set before any post is delivered, so the worker reads a settled value when it compares thread
  // ids.
  g_callerThread = std::this_thread::get_id();
  g_gateOpen = false;
  g_blockedWorkers = 0;
  g_ranOnCaller = 0;
  const DWORD id = SnmRegisterPostRoutine(GatedRoutine);

  // One post for the worker, kSnmWorkQueueBound for the queue and one too many. With a bound of 8,
  // for example, that makes 10 posts: number 0 blocks, 1 to 8 queue and 9 runs on the caller.
  std::vector<SnmRecord> posts(2 + kSnmWorkQueueBound);
  for (DWORD i = 0; i < posts.size(); ++i) {
    posts[i] = Post(kSnmCmdListenPost, id);
    KxStoreLe32(posts[i].data() + kSnmAtOwnerValue, i);  // each its own request
  }
  // The first holds the only worker.
  SnmRpcRequest(posts[0].data());
  while (g_blockedWorkers.load() == 0) std::this_thread::yield();
  // Starts only after the worker has reported that it is blocked. Before that the first post could
  // still be in the queue, and the queue would be full one post early.
  for (DWORD i = 1; i <= kSnmWorkQueueBound; ++i) SnmRpcRequest(posts[i].data());
  EXPECT_EQ(SnmQueuedForTest(), kSnmWorkQueueBound);
  EXPECT_EQ(g_ranOnCaller.load(), 0);
  // The queue is full: this one runs here.
  SnmRpcRequest(posts.back().data());
  EXPECT_EQ(g_ranOnCaller.load(), 1);

  {
    // The flag changes under the mutex, so a worker between testing it and going to sleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_gateOpen = true;
  }
  g_gate.notify_all();
  SnmClose();  // waits for every request
  // Read after SnmClose, when the workers have finished, so the count is final. The post that ran
  // on the caller has been answered as well, and each post gives one reply.
  EXPECT_EQ(ReplyCount(), posts.size());
  EXPECT_EQ(SnmInProgressForTest(), 0u);
  SnmUnregisterPostRoutine(id);
  SnmSetWorkerCountForTest(kSnmWorkerCount);
  QtlSetCommandHandler(kQtlCmdReplyProc, previous);
}

}  // namespace

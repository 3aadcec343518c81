// The key client against the key-exchange server of the same engine (its own station), the
// scripted far station where time must pass, and scripted answers where a server would
// have to misbehave: new families, further keys of a family, drops, refusals before
// anything is sent, rejections and the choice made again, the operator's minimum, replies
// that do not fit, and the start and stop of the key exchange with the engine.

#include "lib/qel/qel_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_module.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_modules.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_rpc.h"
#include "lib/qel/qel_server.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl3_crypt.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::ScriptedPeer;
using qel_test::Bytes;
using qel_test::ExpectRecordPasses;
using qel_test::kAttempts;
using qel_test::kTimeoutTicks;

constexpr BYTE kLevel = 8;

// ---- what the client hands to the RPC ------------------------------------------------------

// Every message the client sends (its key kills included) passes here: recorded, then sent
// over the transport, or answered by the test's script in the server's place.
using Script = std::function<void(BYTE opcode, const BYTE* units, DWORD count, void* context,
                                  QelRpcCompletion done)>;
struct Wire {
  static inline std::mutex mutex;
  static inline std::vector<BYTE> opcodes;
  static inline std::atomic<int> forwarded{0};
  static inline std::condition_variable handedOver;
  static inline Script script;

  static void Reset() {
    std::lock_guard<std::mutex> hold(mutex);
    opcodes.clear();
    forwarded = 0;
    script = nullptr;
  }
  static std::vector<BYTE> Opcodes() {
    std::lock_guard<std::mutex> hold(mutex);
    return opcodes;
  }
  // The offers and KEYSIGNs sent, key kills left out.
  static std::vector<BYTE> Exchange() {
    std::vector<BYTE> out;
    for (BYTE op : Opcodes())
      if (op != kQelOpKeyKill) out.push_back(op);
    return out;
  }
  static WORD Send(const BYTE* address, BYTE opcode, void* context, const BYTE* units,
                   DWORD count, WORD timeout, BYTE retries, QelRpcCompletion done) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      opcodes.push_back(opcode);
    }
    if (script) {
      script(opcode, units, count, context, done);
      return 0;
    }
    const WORD rc =
        QEL2CPk_SendRPCPacket(address, opcode, context, units, count, timeout, retries, done);
    {
      std::lock_guard<std::mutex> hold(mutex);
      forwarded.fetch_add(1);
    }
    handedOver.notify_all();
    return rc;
  }
};

// A reply the client receives from a scripted server: a rejection that lists `choices`,
// naming the client's handle as the request did.
Bytes Rejection(const BYTE* request, std::initializer_list<BYTE> choices) {
  Bytes m(kQelRejectionUnits * kQelUnitBytes, 0);
  KxStoreLe16(m.data() + kQelMsgStatus, kQelErrUnsupportedAlg);
  KxStoreLe32(m.data() + kQelMsgServerHandle, 0x5301);
  std::memcpy(m.data() + kQelMsgClientHandle, request + kQelMsgClientHandle, 4);
  KxStoreLe32(m.data() + kQelMsgVersionA, kQelOwnVersionA);
  KxStoreLe32(m.data() + kQelMsgVersionB, kQelOwnVersionB);
  for (BYTE c : choices) m[kQelMsgBody + c / 8] |= BYTE(1u << (c % 8));
  return m;
}

// ---- the server's configuration, in the same engine ------------------------------------------

// Client and server of one engine share the configuration record and the minimum; a server
// of another configuration is played by swapping both around each request it handles.
struct ServerSide {
  static inline std::vector<BYTE> enabled;  // empty: the engine's own configuration
  static inline BYTE minimum = kQelDefaultMinAlgChoice;
  static inline int offers = 0;

  static void Swap(BYTE* savedMask, BYTE* savedMinimum) {
    BYTE record[kQelConfigBytes];
    ASSERT_TRUE(QelConfigGet(record, sizeof record));
    std::memcpy(savedMask, record + kQelCfgEnabledMask, kQelMaskBytes);
    *savedMinimum = QelMinAlgChoice();
    std::memset(record + kQelCfgEnabledMask, 0, kQelMaskBytes);
    for (BYTE c : enabled) record[kQelCfgEnabledMask + c / 8] |= BYTE(1u << (c % 8));
    ASSERT_TRUE(QelConfigSet(record, sizeof record));
    ASSERT_TRUE(QelSetMinAlgChoice(minimum));
  }
  static void Restore(const BYTE* mask, BYTE minimumBefore) {
    BYTE record[kQelConfigBytes];
    ASSERT_TRUE(QelConfigGet(record, sizeof record));
    std::memcpy(record + kQelCfgEnabledMask, mask, kQelMaskBytes);
    ASSERT_TRUE(QelConfigSet(record, sizeof record));
    ASSERT_TRUE(QelSetMinAlgChoice(minimumBefore));
  }
  static WORD Post(bool retry, bool skip, BYTE opcode, const BYTE* request, DWORD units,
                   const BYTE** reply, DWORD* replyUnits, const BYTE* header) {
    if (enabled.empty() || *reply || skip || retry)
      return QEL2CserverPost(retry, skip, opcode, request, units, reply, replyUnits, header);
    if (opcode == kQelOpOffer || opcode == kQelOpReoffer) ++offers;
    BYTE mask[kQelMaskBytes];
    BYTE minimumBefore = 0;
    Swap(mask, &minimumBefore);
    const WORD rc = QEL2CserverPost(retry, skip, opcode, request, units, reply, replyUnits, header);
    Restore(mask, minimumBefore);
    return rc;
  }
};

// ---- the engine --------------------------------------------------------------------------------

class QelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module table starts the generator and the math frames itself; other suites of
    // this program leave them running.
    PrngStop();
    if (MathicexInitialised()) MathicexTerm();
    sink_ = qel_test::StartTraceCapture();
    Wire::Reset();
    ServerSide::enabled.clear();
    ServerSide::minimum = kQelDefaultMinAlgChoice;
    ServerSide::offers = 0;
    QtlRpcInstall();
    peer = std::make_unique<ScriptedPeer>();
    own[0] = 2;
    own[1] = kQtlBroadcastPort;
    std::memcpy(own + 2, peer->options().localNode, 6);
    const QtlAddr a = peer->PeerAddress(kQtlBroadcastPort);
    far[0] = a.net;
    far[1] = a.port;
    std::memcpy(far + 2, a.node, 6);
    QelRegisterModules();
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange2, QelClientModuleStart, QelClientModuleStop);
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange3, QelHandlesModuleStart, QelHandlesModuleStop);
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, QelServerModuleStart, QelServerModuleStop);
    QelClientSetRpcSenderForTest(Wire::Send);
    ASSERT_EQ(QEL_Init(1, 0, 0), 0);
  }
  void TearDown() override {
    Wire::script = nullptr;
    EXPECT_EQ(BusyHandles(), 0) << "a handle was left busy";
    QEL_Term();
    QelClientSetRpcSenderForTest(nullptr);
    peer.reset();
    pgr::base::SetTraceSink(sink_);
  }

  // The server takes its requests through ServerSide (the engine's own configuration until
  // a test gives the server another).
  void ServeThroughServerSide() {
    QEL2CPkS_StopRPCServer();
    ASSERT_EQ(StartRPCServer(64, 180, ServerSide::Post, DWORD(QelConfigHandleCount()),
                             QelHandleMaskForTest()),
              0);
  }

  WORD GetKey(const BYTE* address, DWORD flags, DWORD* handle, BYTE wanted = kQelAlgHigh,
              BYTE level = kLevel, BYTE* choice = nullptr) {
    BYTE purpose[kQelPurposeBytes];
    QelPurposeSpecific(purpose, "client test");
    return QelKeyClientGetKey(address, kTimeoutTicks, kAttempts, flags, handle, purpose, wanted,
                              level, level, choice);
  }

  // A new family's key asked for on another thread while the test moves the engine's clock
  // (the engine runs no threads of its own here).
  WORD GetKeyWhileTimePasses(const BYTE* address) {
    Wire::forwarded = 0;
    std::promise<WORD> result;
    std::future<WORD> answer = result.get_future();
    std::thread caller([&] {
      DWORD handle = 0;
      result.set_value(GetKey(address, 0, &handle));
    });
    // Once its offer is with the transport the caller only waits for the completion.
    {
      std::unique_lock<std::mutex> hold(Wire::mutex);
      EXPECT_TRUE(Wire::handedOver.wait_for(hold, std::chrono::seconds(10),
                                            [] { return Wire::forwarded.load() > 0; }));
    }
    for (int tick = 0;
         tick < 200 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++tick) {
      peer->Tick();
    }
    const bool ended = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the request never ended";
    if (!ended) std::abort();  // the caller would outlive the engine
    caller.join();
    return answer.get();
  }

  template <class Visit>
  static void ForEachHandle(Visit visit) {
    for (DWORD i = 0;; ++i) {
      QEL2CHandle* h = QelHandleRecordForTest(i);
      if (!h) return;
      if (h->handle >= 256) visit(h);
    }
  }
  static int BusyHandles() {
    int n = 0;
    QelKxLock();
    ForEachHandle([&](QEL2CHandle* h) { n += h->busy ? 1 : 0; });
    QelKxUnlock();
    return n;
  }
  static int LiveHandles() {
    int n = 0;
    QelKxLock();
    ForEachHandle([&](QEL2CHandle*) { ++n; });
    QelKxUnlock();
    return n;
  }

  std::unique_ptr<ScriptedPeer> peer;
  BYTE own[8] = {};
  BYTE far[8] = {};

 private:
  pgr::base::TraceSink sink_ = nullptr;
};

// ---- keys through the whole exchange --------------------------------------------------------

TEST_F(QelClientTest, ANewFamilyIsAgreedWithOneOfferAndOneKeySign) {
  struct Case {
    BYTE wanted;
    BYTE level;
    BYTE choice;
  };
  // "Any" takes the strongest choice; the keyboard level gets the keyboard suite.
  const Case cases[] = {{kQelAlgHigh, 8, kQelAlgHigh}, {kQelAlgAny, 12, kQelAlgVeryHigh}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "wanted " << int(k.wanted));
    Wire::Reset();
    DWORD handle = 0;
    BYTE choice = 0;
    ASSERT_EQ(GetKey(own, kQelClientOfferFlag, &handle, k.wanted, k.level, &choice), 0);
    EXPECT_EQ(choice, k.choice);
    EXPECT_EQ(Wire::Opcodes(), (std::vector<BYTE>{kQelOpOffer, kQelOpKeySign}));

    QelKxLock();
    QEL2CHandle* c = QEL2CFindHandle(handle);
    ASSERT_NE(c, nullptr);
    QEL2CHandle* s = QEL2CFindHandle(c->remoteHandle);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(c->client && !s->client);
    EXPECT_EQ(s->remoteHandle, handle);
    EXPECT_EQ(c->state, kQelHandleActive);
    EXPECT_EQ(s->state, kQelHandleActive);
    EXPECT_FALSE(c->busy);
    EXPECT_EQ(c->familyRoot, c);
    EXPECT_TRUE(c->established);
    // The spent messages and the completion event went with the work block.
    EXPECT_EQ(c->workBlock, nullptr);
    EXPECT_EQ(c->algorithmChoice, k.choice);
    EXPECT_EQ(c->keyPair->send.suite, BYTE(QelAlgChoiceSuite(k.choice, k.level)));
    ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);
    ExpectRecordPasses(&s->keyPair->send, &c->keyPair->receive);
    QelKxUnlock();
  }
}

TEST_F(QelClientTest, FurtherKeysOfTheFamilyNeedNoNewOffer) {
  DWORD first = 0;
  ASSERT_EQ(GetKey(own, kQelClientOfferFlag, &first), 0);

  // A member: the family's address serves, so the caller's may be anything.
  Wire::Reset();
  const BYTE noAddress[8] = {};
  DWORD member = first;
  ASSERT_EQ(GetKey(noAddress, 0, &member), 0);
  EXPECT_NE(member, first);
  EXPECT_EQ(Wire::Opcodes(), std::vector<BYTE>{kQelOpKeySign});

  // The replacement of the member's key, at the end of its chain.
  Wire::Reset();
  DWORD next = member;
  BYTE choice = 0;
  ASSERT_EQ(QelKeyClientGetKey(nullptr, kTimeoutTicks, kAttempts, kQelClientReplace, &next,
                               nullptr, kQelAlgAny, kLevel, kLevel, &choice),
            0);
  EXPECT_EQ(Wire::Opcodes(), std::vector<BYTE>{kQelOpKeySign});
  EXPECT_EQ(choice, kQelAlgHigh);

  QelKxLock();
  QEL2CHandle* root = QEL2CFindHandle(first);
  QEL2CHandle* m = QEL2CFindHandle(member);
  QEL2CHandle* n = QEL2CFindHandle(next);
  ASSERT_TRUE(root && m && n);
  EXPECT_EQ(m->familyRoot, root);
  EXPECT_EQ(n->familyRoot, root);
  EXPECT_EQ(n->predecessor, m);
  EXPECT_EQ(m->successor, n);
  EXPECT_EQ(0, std::memcmp(n->purpose, m->purpose, kQelPurposeBytes));
  // Every key is the server's too, under its own handle.
  for (QEL2CHandle* c : {m, n}) {
    QEL2CHandle* s = QEL2CFindHandle(c->remoteHandle);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, kQelHandleActive);
    EXPECT_EQ(s->familyRoot, QEL2CFindHandle(root->remoteHandle));
    ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);
    ExpectRecordPasses(&s->keyPair->send, &c->keyPair->receive);
  }
  QelKxUnlock();
}

// The transport drops a connection's key by handle; the server hears of it.
TEST_F(QelClientTest, ADropEndsTheKeyAtBothEnds) {
  DWORD handle = 0;
  ASSERT_EQ(GetKey(own, 0, &handle), 0);
  QelKxLock();
  const DWORD serverHandle = QEL2CFindHandle(handle)->remoteHandle;
  QelKxUnlock();

  // The transport's own call: its 2048 is the drop flag.
  static_assert(kQelSessionKeyBits == kQelClientDrop);
  QelKeyExchangeHooks hooks;
  hooks.keyClientGetKey = QelTransportKeyClient;
  hooks.handleStatus = QelClientHandleStatus;
  QelSetKeyExchangeHooks(&hooks);
  Wire::Reset();
  EXPECT_EQ(QelKeyClientGetKey(kQelSessionKeyBits, handle), 0);
  EXPECT_EQ(Wire::Opcodes().front(), kQelOpKeyKill);
  QelKxLock();
  EXPECT_EQ(QEL2CFindHandle(handle), nullptr);
  EXPECT_EQ(QEL2CFindHandle(serverHandle), nullptr);
  QelKxUnlock();
  EXPECT_EQ(LiveHandles(), 0);
  EXPECT_EQ(QelKeyClientGetKey(kQelSessionKeyBits, handle), kQelUnknownHandle);
  BYTE status[128];
  EXPECT_EQ(QelHandleStatus(handle, status), kQelUnknownHandle);
  QelSetKeyExchangeHooks(nullptr);
}

// ---- refusals ----------------------------------------------------------------------------------

TEST_F(QelClientTest, RequestsThatCannotBeServedAreRefusedBeforeAnythingIsSent) {
  const BYTE noNet[8] = {0, 4, 2, 0, 0, 0, 0, 1};
  const BYTE noNode[8] = {2, 4, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    const BYTE* address;
    DWORD flags;
    DWORD handle;
    WORD expected;
  };
  const Case cases[] = {
      {"new family without address", nullptr, 0, 0, kQelErrArgument},
      {"address without net", noNet, 0, 0, kQelErrArgument},
      {"address without node", noNode, 0, 255, kQelErrArgument},
      {"replacement of an unknown key", own, kQelClientReplace, 0x12345678, kQelErrHandle},
      {"member of an unknown family", own, 0, 0x12345678, kQelErrHandle},
      {"drop before any key", own, kQelClientDrop, 0x12345678, kQelErrHandle},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DWORD handle = k.handle;
    EXPECT_EQ(GetKey(k.address, k.flags, &handle), k.expected);
    EXPECT_EQ(handle, k.handle);
    EXPECT_TRUE(Wire::Opcodes().empty());
    EXPECT_EQ(LiveHandles(), 0);
  }

  // Conditions of the engine rather than of the request.
  {
    SCOPED_TRACE("no completion event");
    pgr::sys::FailEventCreationForTest(true);
    DWORD handle = 0;
    EXPECT_EQ(GetKey(own, 0, &handle), kQelErrNoEvent);
    pgr::sys::FailEventCreationForTest(false);
    EXPECT_TRUE(Wire::Opcodes().empty());
    EXPECT_EQ(LiveHandles(), 0);
  }
  {
    SCOPED_TRACE("only the plain choices enabled");
    BYTE record[kQelConfigBytes];
    ASSERT_TRUE(QelConfigGet(record, sizeof record));
    const Bytes saved(record, record + sizeof record);
    std::memset(record + kQelCfgEnabledMask, 0, kQelMaskBytes);
    record[kQelCfgEnabledMask] = 0x03;
    ASSERT_TRUE(QelConfigSet(record, sizeof record));
    DWORD handle = 0;
    EXPECT_EQ(GetKey(own, 0, &handle), kQelErrNotEnabled);
    ASSERT_TRUE(QelConfigSet(saved.data(), WORD(saved.size())));
    EXPECT_TRUE(Wire::Opcodes().empty());
    EXPECT_EQ(LiveHandles(), 0);
  }
}

// A drop that arrives while the key is still being set up is told so, and the set-up ends
// as its server decides.
TEST_F(QelClientTest, ADropDuringSetUpIsRefusedAsBusy) {
  WORD dropAnswer = 0;
  Wire::script = [&](BYTE opcode, const BYTE*, DWORD, void* context, QelRpcCompletion done) {
    if (opcode != kQelOpOffer) return done(kQelRpcErrIncomplete, nullptr, 0, context, nullptr);
    dropAnswer = QelTransportKeyClient(WORD(kQelClientDrop),
                                       static_cast<QEL2CHandle*>(context)->handle);
    done(kQelRpcErrIncomplete, nullptr, 0, context, nullptr);
  };
  DWORD handle = 0;
  EXPECT_EQ(GetKey(own, 0, &handle), kQelRpcErrIncomplete);
  EXPECT_EQ(dropAnswer, kQelErrBusy);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(LiveHandles(), 0);
}

TEST_F(QelClientTest, AReplyLargerThanTheWorkBlockTakesIsRefused) {
  struct Case {
    DWORD units;
    WORD expected;
  };
  // 68 units fit (and are then too long for an offer reply); 69 do not.
  const Case cases[] = {{68, kQelErrTooLong}, {69, kQelErrTooBig}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.units);
    Wire::script = [&](BYTE opcode, const BYTE* units, DWORD, void* context,
                       QelRpcCompletion done) {
      if (opcode != kQelOpOffer) return done(kQelRpcErrIncomplete, nullptr, 0, context, nullptr);
      Bytes reply(k.units * kQelUnitBytes, 0);
      KxStoreLe16(reply.data() + kQelMsgFormat, kQelFormatWord);
      KxStoreLe32(reply.data() + kQelMsgServerHandle, 0x5301);
      std::memcpy(reply.data() + kQelMsgClientHandle, units + kQelMsgClientHandle, 4);
      reply[kQelMsgChoice] = units[kQelMsgChoice];
      reply[kQelMsgFlags] = kQelFlagServer;
      done(0, reply.data(), k.units, context, nullptr);
    };
    DWORD handle = 0;
    EXPECT_EQ(GetKey(own, 0, &handle), k.expected);
    EXPECT_EQ(LiveHandles(), 0);
  }
}

// The server's KEYSIGN as it arrives, changed on the way: an empty reply, or one whose
// signature does not hold. The client's kill reaches the server, whose handles go too.
struct Tamper {
  static inline DWORD flipAt = 0;  // 0: the reply arrives empty
  static void Done(WORD error, const BYTE* reply, DWORD units, void* context, const BYTE* last) {
    if (error || !reply) return QelClientReplyDone(error, reply, units, context, last);
    if (flipAt == 0) return QelClientReplyDone(0, reply, 0, context, last);
    Bytes changed(reply, reply + units * kQelUnitBytes);
    changed[flipAt] ^= 0x01;
    QelClientReplyDone(0, changed.data(), units, context, last);
  }
};

TEST_F(QelClientTest, AKeySignReplyThatDoesNotHoldEndsTheKeyAtBothEnds) {
  struct Case {
    DWORD flipAt;
    WORD expected;
  };
  const Case cases[] = {{0, kQelErrShort}, {kQelSignSignature + 3, kQelErrSignature}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flipAt);
    Wire::Reset();
    Tamper::flipAt = k.flipAt;
    Wire::script = [&](BYTE opcode, const BYTE* units, DWORD count, void* context,
                       QelRpcCompletion done) {
      const WORD rc = QEL2CPk_SendRPCPacket(own, opcode, context, units, count, kTimeoutTicks,
                                            kAttempts,
                                            opcode == kQelOpKeySign ? Tamper::Done : done);
      if (rc) done(rc, nullptr, 0, context, nullptr);
    };
    DWORD handle = 0;
    EXPECT_EQ(GetKey(own, 0, &handle), k.expected);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Wire::Opcodes(), (std::vector<BYTE>{kQelOpOffer, kQelOpKeySign, kQelOpKeyKill}));
    EXPECT_EQ(LiveHandles(), 0);
  }
}

// A server that rejects the choice made from its own list too ends the request: one
// REOFFER, never a third offer.
TEST_F(QelClientTest, ASecondRejectionEndsTheRequest) {
  Wire::script = [&](BYTE opcode, const BYTE* units, DWORD, void* context,
                     QelRpcCompletion done) {
    if (opcode == kQelOpKeyKill) return done(kQelRpcErrIncomplete, nullptr, 0, context, nullptr);
    const Bytes r = Rejection(units, {kQelAlgVeryHigh});
    done(0, r.data(), kQelRejectionUnits, context, nullptr);
  };
  DWORD handle = 0;
  EXPECT_EQ(GetKey(own, 0, &handle), kQelErrUnsupportedAlg);
  EXPECT_EQ(Wire::Exchange(), (std::vector<BYTE>{kQelOpOffer, kQelOpReoffer}));
  EXPECT_EQ(LiveHandles(), 0);
}

// ---- versions and the operator's minimum, end to end -------------------------------------------

TEST_F(QelClientTest, ARejectedChoiceIsMadeAgainFromTheServersListWithinTheMinimum) {
  ASSERT_NO_FATAL_FAILURE(ServeThroughServerSide());
  struct Case {
    const char* what;
    std::vector<BYTE> serverEnables;
    BYTE serverMinimum;
    BYTE clientMinimum;
    WORD expected;
    BYTE choice;
    std::vector<BYTE> exchange;
  };
  const Case cases[] = {
      {"server takes only Very High", {kQelAlgVeryHigh}, kQelAlgHigh, kQelAlgHigh, 0,
       kQelAlgVeryHigh, {kQelOpOffer, kQelOpReoffer, kQelOpKeySign}},
      // The downgrade a party on the path would ask for: refused unless the operator allows it.
      {"server offers only None", {kQelAlgNone}, kQelAlgNone, kQelAlgHigh, kQelErrBelowMinimum,
       0, {kQelOpOffer}},
      {"operator allows None", {kQelAlgNone}, kQelAlgNone, kQelAlgNone, 0, kQelAlgNone,
       {kQelOpOffer, kQelOpReoffer, kQelOpKeySign}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Wire::Reset();
    ServerSide::enabled = k.serverEnables;
    ServerSide::minimum = k.serverMinimum;
    ASSERT_TRUE(QelSetMinAlgChoice(k.clientMinimum));
    qel_test::StartTraceCapture();
    DWORD handle = 0;
    BYTE choice = 0xEE;
    EXPECT_EQ(GetKey(own, 0, &handle, kQelAlgHigh, kLevel, &choice), k.expected);
    EXPECT_EQ(Wire::Exchange(), k.exchange);
    if (k.expected == 0) {
      EXPECT_EQ(choice, k.choice);
      QelKxLock();
      QEL2CHandle* c = QEL2CFindHandle(handle);
      ASSERT_NE(c, nullptr);
      QEL2CHandle* s = QEL2CFindHandle(c->remoteHandle);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->algorithmChoice, k.choice);
      ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);
      QelKxUnlock();
    } else {
      EXPECT_EQ(choice, 0xEE);
      EXPECT_NE(qel_test::Trace().find("MinAlgChoice"), std::string::npos) << qel_test::Trace();
    }
  }
  ASSERT_TRUE(QelSetMinAlgChoice(kQelDefaultMinAlgChoice));
}

// ---- time ------------------------------------------------------------------------------------

// A server that never answers: the RPC's attempts bound the wait, and the handle goes.
TEST_F(QelClientTest, AServerThatNeverAnswersEndsTheRequestAfterTheAttempts) {
  EXPECT_EQ(GetKeyWhileTimePasses(far), kQelRpcErrIncomplete);
  EXPECT_EQ(Wire::Exchange(), std::vector<BYTE>{kQelOpOffer});
  EXPECT_EQ(LiveHandles(), 0);
}

// Without the RPC server no request is answered, not even one of this engine.
TEST_F(QelClientTest, TheServerRunsOnlyWhenTheStartAsksForIt) {
  QEL_Term();
  ASSERT_EQ(QEL_Init(0, 0, 0), 0);
  EXPECT_EQ(GetKeyWhileTimePasses(own), kQelRpcErrIncomplete);
  EXPECT_EQ(LiveHandles(), 0);
  QEL_Term();
  ASSERT_EQ(QEL_Init(1, 0, 0), 0);
  DWORD handle = 0;
  EXPECT_EQ(GetKey(own, 0, &handle), 0);
}

// ---- the transport's status call -----------------------------------------------------------------

TEST_F(QelClientTest, HandleStatusDescribesAKnownHandleAndClearsTheBufferOtherwise) {
  DWORD handle = 0;
  ASSERT_EQ(GetKey(own, 0, &handle), 0);
  BYTE status[128];
  std::memset(status, 0xA5, sizeof status);
  ASSERT_EQ(QelClientHandleStatus(handle, status), 0);
  EXPECT_EQ(KxLoadLe32(status + 68), handle);
  EXPECT_EQ(KxLoadLe32(status + 72), 1u);
  EXPECT_EQ(KxLoadLe32(status + 88), kQelOwnVersionB);

  std::memset(status, 0xA5, sizeof status);
  EXPECT_EQ(QelClientHandleStatus(handle ^ 0x01000000, status), kQelErrHandle);
  EXPECT_EQ(Bytes(status, status + 128), Bytes(128, 0));
}

// ---- start and stop ------------------------------------------------------------------------------

class QelClientStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrngStop();
    if (MathicexInitialised()) MathicexTerm();
    QelRegisterModules();
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange2, QelClientModuleStart, QelClientModuleStop);
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange3, QelHandlesModuleStart, QelHandlesModuleStop);
    KxModuleSetEntry(KxModuleSlot::StreamKeyExchange4, QelServerModuleStart, QelServerModuleStop);
  }
};

TEST_F(QelClientStartTest, StartTakesTheSettingsAndInstallsTheStreamCipherUntilTheStop) {
  ASSERT_EQ(QEL_Init(0, 300, 90), 0);
  EXPECT_EQ(QelConfigHandleCount(), 300);
  EXPECT_EQ(QelConfigIdleSeconds(), 90);
  EXPECT_EQ(QelConfigRpcServer(), 0);
  EXPECT_TRUE(Qtl3CryptReady());
  // The transport draws from the generator again.
  EXPECT_EQ(QelPrngModeState(), 2);
  BYTE status[128];
  EXPECT_EQ(QelClientHandleStatus(0x12345678, status), kQelErrHandle);
  QEL_Term();
  EXPECT_FALSE(Qtl3CryptReady());
}

TEST_F(QelClientStartTest, AModuleThatDoesNotStartFailsTheStartAndLeavesNothingRunning) {
  // The math frames refuse a second start.
  ASSERT_TRUE(MathicexInit());
  EXPECT_EQ(QEL_Init(1, 0, 0), kQelErrStartFailed);
  EXPECT_FALSE(Qtl3CryptReady());
  EXPECT_EQ(QelPrngModeState(), 0);
  if (MathicexInitialised()) MathicexTerm();
}

}  // namespace

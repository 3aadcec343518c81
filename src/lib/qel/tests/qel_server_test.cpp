// The key-exchange server: OFFER, REOFFER, KEYSIGN and KEYKILL answered as a client expects
// them, with the test playing the client from the exchange's own building blocks; the
// operator's minimum, the rejection that lists the server's choices and the client's
// second offer; every refusal with what it leaves of the handle it hit; and the server
// behind the RPC in one engine, started and stopped as a module.

#include "lib/qel/qel_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/qel_jobs.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_kill.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_rpc.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_rpc.h"
#include "scripted_peer.h"

namespace {

using qel_test::Bytes;
using qel_test::Deliver;
using qel_test::ExpectRecordPasses;
using qel_test::In;
using qel_test::KxLockHold;
using qel_test::Out;
using qel_test::UnitsOf;

// The outcome of one request. reply is a copy, so it stays valid after the server has taken its
// buffer back, and it is empty when the request was refused.
struct Answer {
  WORD rc = 0;
  Bytes reply;
};

// Runs the server with the client's handles in the same handle table. Client and server ends are
// told apart by the handle's client field, and only the client ends are listed in clients_.
class QelServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrngStartForTest());
    // TearDown does not undo this, so a later test in the same process may find it already done.
    if (!MathicexInitialised()) {
      ASSERT_TRUE(MathicexInit());
    }
    ASSERT_TRUE(QelJobsInit());
    qel_test::SetPoolSources(qel_test::FixedPoolClock, qel_test::AllChoicesConfig,
                             qel_test::NoFolder);
    sink_ = qel_test::StartTraceCapture();
    ASSERT_TRUE(QelPoolInit());
    // The reset comes first so that no setting from an earlier test is still there when the
    // configuration is set up again.
    QelConfigReset();
    ASSERT_TRUE(QelConfigEnsure());
    ASSERT_TRUE(QelSetMinAlgChoice(kQelDefaultMinAlgChoice));
    ASSERT_EQ(0, QEL2CInit(160, 180));
    QelSetPrepareKillRoutine(QelPrepareKill);
    // Eight bytes at offset 18 are where the server finds the sender's address; the exchange test
    // looks for them in the server handle's remoteAddress.
    std::memcpy(header_ + 18, kClientAddress, 8);
  }
  void TearDown() override {
    {
      // The lock is held while the handles are put to rest and is dropped at the end of this
      // block, before QEL2CCleanup runs.
      KxLockHold hold;
      // The list holds values, not pointers, because a test may have killed a client already; its
      // value then finds nothing and is skipped.
      for (DWORD v : clients_) {
        QEL2CHandle* h = QEL2CFindHandle(v);
        if (!h) continue;
        // A test that stopped halfway can leave a key computation, a busy mark or a postponed kill
        // on its client, so all three are cleared before the table is cleaned up.
        QelPkFinish(h);
        h->busy = 0;
        h->killLater = 0;
      }
      // The walk goes by table index until there is no record. Values below 256 do not count as
      // live handles, and a handle that is its own familyRoot is the root, the one whose exchange
      // keys are released.
      for (DWORD i = 0; QEL2CHandle* h = QelHandleRecordForTest(i); ++i) {
        if (h->handle >= 256 && h->familyRoot == h) QelReleaseExchangeKeys(h);
      }
    }
    QEL2CCleanup();
    QelSetPrepareKillRoutine(nullptr);
    QelPoolTeardown();
    QelJobsTerm();
    QelConfigReset();
    QelSetMinAlgChoice(kQelDefaultMinAlgChoice);
    qel_test::SetPoolSources(nullptr, nullptr, nullptr);
    pgr::base::SetTraceSink(sink_);
  }

  // The three calls the RPC server makes for one request: the first packet's, the whole
  // request's, and the release after the reply went out.
  Answer Post(BYTE opcode, const Bytes& m) {
    // One hold covers all three calls, so nothing that takes the lock can get between the answer
    // and its release.
    KxLockHold hold;
    Answer a;
    const BYTE* out = nullptr;
    DWORD units = 0;
    // The call for the first packet is expected to ask for the rest whatever the request holds,
    // even when the second call is going to refuse it.
    EXPECT_EQ(kQelErrRetry,
              QEL2CserverPost(true, false, opcode, m.data(), UnitsOf(m), &out, &units, header_));
    // This call does the work. kQelErrReplyReady means that out and units describe a reply; with
    // another code there is nothing to copy and nothing to release.
    a.rc = QEL2CserverPost(false, false, opcode, m.data(), UnitsOf(m), &out, &units, header_);
    if (a.rc == kQelErrReplyReady) {
      EXPECT_NE(nullptr, out);
      // The copy has to be made before the next call, which takes the reply back and clears out.
      a.reply.assign(out, out + units * kQelUnitBytes);
      // The request is the same as in the second call, but out and units now carry the reply.
      // Success is 0 with out set to null.
      EXPECT_EQ(0, QEL2CserverPost(false, false, opcode, m.data(), UnitsOf(m), &out, &units,
                                   header_));
      EXPECT_EQ(nullptr, out);
    }
    return a;
  }

  // ---- the client, played with the exchange's building blocks ----

  QEL2CHandle* NewClient(BYTE choice) {
    // Makes the root of a new client family. The choice is only stored, so it may be one that
    // cannot be made, such as 9; such a client lends its handle value to a message written by
    // hand.
    KxLockHold hold;
    QEL2CHandle* c = nullptr;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. The null check below takes its place.
    EXPECT_EQ(0, QelAllocHandle(true, &c));
    if (!c) return nullptr;
    c->client = 1;
    c->requestFlags = 1;
    c->algorithmChoice = choice;
    clients_.push_back(c->handle);
    return c;
  }
  // Builds an offer for whatever algorithmChoice the client holds now. The same handle can offer
  // twice: after a rejection TakeOfferReply has changed the choice, and the second call starts
  // over with it.
  static Bytes Offer(QEL2CHandle* c) {
    KxLockHold hold;
    // Ends what an earlier offer left on the handle before a new key pair is begun; the rejection
    // path in TakeOfferReply returns without doing so.
    QelPkFinish(c);
    EXPECT_EQ(0, QEL0PkInit(c));
    EXPECT_EQ(0, QelPkWaitOwnValue(c));
    DWORD units = 0;
    EXPECT_EQ(0, QelBuildOffer(c, 0, &units));
    return Bytes(Out(c), Out(c) + units * kQelUnitBytes);
  }
  // The client's side of the offer reply: 0 when its family is agreed, 601 after a
  // rejection (the client then holds its new choice).
  static WORD TakeOfferReply(QEL2CHandle* c, const Bytes& reply, DWORD mode) {
    // mode tells the version check which request the reply belongs to: the callers pass 1 after an
    // OFFER and kQelOpReoffer after a REOFFER.
    KxLockHold hold;
    Deliver(c, reply);
    WORD e = QelCheckRemoteVersion(c, In(c), UnitsOf(reply), mode);
    if (e == kQelErrUnsupportedAlg) {
      // A rejection that was taken in properly still returns 601, so the caller knows it must
      // offer again. Only a failure in reading the list replaces that code.
      const WORD taken = QelTakeRejection(c, In(c), UnitsOf(reply), 1);
      return taken ? taken : e;
    }
    // Each step needs the one before it: the server's public value, then the shared secret, then
    // the family's keys. The first error stops the chain and is the one returned.
    if (!e) e = QelTakePeerValue(c, In(c));
    if (!e) e = QelPkWaitSecret(c);
    if (!e) e = QelFinishOffer(c);
    // Runs after success and failure alike; only success moves the client on to the state in which
    // it sends its KEYSIGN.
    QelPkFinish(c);
    if (!e) c->state = kQelHandleConfirming;
    return e;
  }
  // Builds the KEYSIGN with one level for both directions and returns a copy, so a test can post
  // the same bytes again or alter them.
  static Bytes KeySign(QEL2CHandle* c, BYTE level) {
    KxLockHold hold;
    c->sendLevel = c->receiveLevel = level;
    QelPurposeSpecific(c->purpose, "server test");
    DWORD units = 0;
    EXPECT_EQ(0, QelBuildKeySign(c, &units));
    return Bytes(Out(c), Out(c) + units * kQelUnitBytes);
  }
  static WORD TakeKeySign(QEL2CHandle* c, const Bytes& reply) {
    KxLockHold hold;
    Deliver(c, reply);
    // The header is checked before the message is validated, and the keys are activated only when
    // both have passed, so a bad reply never makes the client's handle active.
    WORD e = QelCheckKeySign(c, In(c));
    if (!e) e = QelValidateKeySign(c, In(c), UnitsOf(reply));
    if (!e) e = QelActivateKey(c);
    return e;
  }
  // A family agreed with the server: the client root and the server's handle value.
  QEL2CHandle* Agreed(BYTE choice, DWORD* server) {
    // On failure null is returned and *server is not touched, so callers start it at 0.
    QEL2CHandle* c = NewClient(choice);
    if (!c) return nullptr;
    const Answer a = Post(kQelOpOffer, Offer(c));
    EXPECT_EQ(kQelErrReplyReady, a.rc);
    EXPECT_EQ(0, TakeOfferReply(c, a.reply, 1));
    *server = c->remoteHandle;
    return c;
  }
  static QEL2CHandle* Find(DWORD value) {
    KxLockHold hold;
    // Zero means no handle and is answered without a lookup. The lock covers only the lookup, so
    // look a handle up again after any request that may have freed it.
    return value ? QEL2CFindHandle(value) : nullptr;
  }

  // Laid out like own in the RPC fixture: two leading bytes, then six of node address.
  static constexpr BYTE kClientAddress[8] = {2, 4, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  BYTE header_[32] = {};
  std::vector<DWORD> clients_;

 private:
  // The sink that was in place before the capture began; TearDown puts it back.
  pgr::base::TraceSink sink_ = nullptr;
};

// ---- whole exchanges --------------------------------------------------------------------------

class QelServerExchangeTest : public QelServerTest, public ::testing::WithParamInterface<BYTE> {};

TEST_P(QelServerExchangeTest, OfferAndKeySignAreAnsweredAndKeyBothDirections) {
  const BYTE choice = GetParam();
  // Lowered so that the choice under test is never turned away for being below the minimum.
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  QEL2CHandle* c = NewClient(choice);
  ASSERT_NE(nullptr, c);
  const Bytes offer = Offer(c);
  const Answer a = Post(kQelOpOffer, offer);
  ASSERT_EQ(kQelErrReplyReady, a.rc);
  ASSERT_GE(a.reply.size(), 64u);
  // Replies carry the server bit. A request that carries it is refused with kQelErrDirection, as
  // the refusal test shows.
  EXPECT_EQ(kQelFlagServer, a.reply[kQelMsgFlags] & kQelFlagServer);
  EXPECT_EQ(choice, a.reply[kQelMsgChoice]);
  EXPECT_EQ(c->handle, KxLoadLe32(a.reply.data() + kQelMsgClientHandle));
  // The server's handle value is learned only from the reply; from here on it is how the test
  // reaches the server's end.
  const DWORD serverValue = KxLoadLe32(a.reply.data() + kQelMsgServerHandle);
  QEL2CHandle* s = Find(serverValue);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kQelHandleConfirming, s->state);
  EXPECT_FALSE(s->busy);
  EXPECT_TRUE(s->established);
  // Kept for the key kills the server may send.
  EXPECT_EQ(Bytes(kClientAddress, kClientAddress + 8),
            Bytes(s->remoteAddress, s->remoteAddress + 8));
  // The prepared kill message is there from the moment the keys are.
  EXPECT_EQ(QelKillMessageUnits(QelAlgChoiceDigestBytes(choice)), s->killMessageUnits);
  // Each text is looked for on its own, so their order in the trace is not checked.
  for (const char* step : {"validated ", "algCho inited ", "filled offer "})
    EXPECT_NE(std::string::npos, qel_test::Trace().find(step)) << step;

  ASSERT_EQ(0, TakeOfferReply(c, a.reply, 1));
  // Each end worked out its digests from the messages it saw, so equal values mean that both
  // digested the same bytes.
  EXPECT_EQ(qel_test::Hex(c->digests, 64), qel_test::Hex(s->digests, 64));

  const Answer signed_ = Post(kQelOpKeySign, KeySign(c, 12));
  ASSERT_EQ(kQelErrReplyReady, signed_.rc);
  ASSERT_EQ(0, TakeKeySign(c, signed_.reply));
  EXPECT_EQ(kQelHandleActive, s->state);
  EXPECT_FALSE(s->busy);
  // The release after the KEYSIGN's reply gives the work block back.
  EXPECT_EQ(nullptr, s->workBlock);
  EXPECT_EQ(0, std::memcmp(c->purpose, s->purpose, 64));
  // The directions cross over: what one end sends with must match what the other receives with.
  // Both pairs are tried, since one could be right and the other wrong.
  ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);
  ExpectRecordPasses(&s->keyPair->send, &c->keyPair->receive);

  // A second key of the family: a KEYSIGN that names the family makes a new server handle.
  QEL2CHandle* member = nullptr;
  {
    // The second key is linked into the family by hand. It is allocated as a non-root, points at c
    // and is counted among c's users.
    KxLockHold hold;
    ASSERT_EQ(0, QelAllocHandle(false, &member));
    clients_.push_back(member->handle);
    member->client = 1;
    member->familyRoot = c;
    ++c->users;
    member->algorithmChoice = choice;
    // The old head of the list is saved in the new member before c->members is replaced; the other
    // way round the members already there would be lost.
    member->siblingLink = c->members;
    c->members = member;
    // A member makes no offer of its own, because the family's keys exist already, so it starts
    // where a root stands after its offer reply.
    member->state = kQelHandleConfirming;
  }
  const Answer joined = Post(kQelOpKeySign, KeySign(member, 8));
  ASSERT_EQ(kQelErrReplyReady, joined.rc);
  ASSERT_EQ(0, TakeKeySign(member, joined.reply));
  // Nothing set the member's remoteHandle before its KEYSIGN; the value was taken from the reply
  // and must lead to a new handle under s.
  QEL2CHandle* t = Find(member->remoteHandle);
  ASSERT_NE(nullptr, t);
  EXPECT_NE(s, t);
  EXPECT_EQ(s, t->familyRoot);
  EXPECT_EQ(kQelHandleActive, t->state);
  ExpectRecordPasses(&member->keyPair->send, &t->keyPair->receive);
}

INSTANTIATE_TEST_SUITE_P(QelServerChoices, QelServerExchangeTest, ::testing::Values(2, 6),
                         [](const auto& param_info) {
                           // Names the instances Choice2 and Choice6.
                           return "Choice" + std::to_string(param_info.param);
                         });

// ---- version negotiation ------------------------------------------------------------------------

TEST_F(QelServerTest, OfferBelowTheMinimumIsRejectedWithTheListAndTheReChoiceIsAnswered) {
  // agreed is the choice both ends must hold at the end. For a rejected case it is the one the
  // client picks from the server's list, so None offered under the default minimum ends as
  // kQelAlgHigh.
  struct Case {
    const char* what;
    BYTE minimum;
    BYTE offered;
    bool rejected;
    BYTE agreed;
  } cases[] = {
      {"below the default minimum", kQelDefaultMinAlgChoice, kQelAlgNone, true, kQelAlgHigh},
      {"a choice this server cannot make", kQelDefaultMinAlgChoice, 9, true, kQelAlgHigh},
      {"minimum lowered by the operator", kQelAlgNone, kQelAlgNone, false, kQelAlgNone},
      {"above the minimum", kQelDefaultMinAlgChoice, kQelAlgHigh, false, kQelAlgHigh},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(QelSetMinAlgChoice(k.minimum));
    // Starts the trace afresh, so that the texts searched for below come from this case and not
    // from an earlier one.
    qel_test::StartTraceCapture();
    QEL2CHandle* c = NewClient(k.offered);
    ASSERT_NE(nullptr, c);
    Bytes offer;
    if (QelAlgChoiceOf(k.offered).available) {
      offer = Offer(c);
    } else {
      // A choice this build never makes: a bare header names it.
      offer.assign(2 * kQelUnitBytes, 0);
      KxStoreLe16(offer.data(), kQelFormatWord);
      offer[kQelMsgChoice] = k.offered;
      offer[kQelMsgValueUnits] = 1;
      KxStoreLe32(offer.data() + kQelMsgClientHandle, c->handle);
    }
    Answer a = Post(kQelOpOffer, offer);
    ASSERT_EQ(kQelErrReplyReady, a.rc);
    // Even a rejection names a server handle. It is kept because the second offer must be answered
    // on that same handle.
    const DWORD serverValue = KxLoadLe32(a.reply.data() + kQelMsgServerHandle);
    if (k.rejected) {
      ASSERT_EQ(kQelRejectionUnits * kQelUnitBytes, a.reply.size());
      EXPECT_EQ(kQelErrUnsupportedAlg, KxLoadLe16(a.reply.data() + kQelMsgStatus));
      EXPECT_EQ(0, KxLoadLe16(a.reply.data() + kQelMsgFormat));
      // The list: what the server would take, nothing below its minimum.
      BYTE expected[kQelMaskBytes] = {};
      // Bit n of the first byte stands for choice n, and the other bytes stay zero. Both rejected
      // cases run under the default minimum, so one expected list serves them both.
      expected[0] = BYTE(1u << kQelAlgHigh | 1u << kQelAlgVeryHigh);
      EXPECT_EQ(qel_test::Hex(expected, kQelMaskBytes),
                qel_test::Hex(a.reply.data() + kQelMsgBody, kQelMaskBytes));
      QEL2CHandle* s = Find(serverValue);
      ASSERT_NE(nullptr, s);
      // The rejected handle is not dropped: it stays in the offered state, not busy, and waits for
      // the REOFFER.
      EXPECT_EQ(kQelHandleOffered, s->state);
      EXPECT_FALSE(s->busy);
      // Only None is turned away for its strength; choice 9 is refused because it cannot be made,
      // so this text is not asked of it.
      if (k.offered == kQelAlgNone) {
        EXPECT_NE(std::string::npos, qel_test::Trace().find("below minimum"));
      }

      // Here 601 is the good result: the client has read the list and now holds its new choice,
      // which the next Offer uses.
      ASSERT_EQ(kQelErrUnsupportedAlg, TakeOfferReply(c, a.reply, 1));
      ASSERT_EQ(k.agreed, c->algorithmChoice);
      a = Post(kQelOpReoffer, Offer(c));
      ASSERT_EQ(kQelErrReplyReady, a.rc);
      EXPECT_EQ(serverValue, KxLoadLe32(a.reply.data() + kQelMsgServerHandle));
      EXPECT_NE(std::string::npos, qel_test::Trace().find("\nReOffer for "));
      ASSERT_EQ(0, TakeOfferReply(c, a.reply, kQelOpReoffer));
      // Both ends digested the rejection in front of the offers.
      EXPECT_EQ(qel_test::Hex(c->digests, 64), qel_test::Hex(s->digests, 64));
    } else {
      ASSERT_EQ(0, TakeOfferReply(c, a.reply, 1));
    }
    // Looked up for both paths, since the earlier s exists only in the rejected branch.
    QEL2CHandle* s = Find(serverValue);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(k.agreed, s->algorithmChoice);
    EXPECT_EQ(kQelHandleConfirming, s->state);
    // The agreed family has to carry a KEYSIGN through as well, whether it came from a first or a
    // second offer.
    const Answer signed_ = Post(kQelOpKeySign, KeySign(c, 8));
    ASSERT_EQ(kQelErrReplyReady, signed_.rc);
    ASSERT_EQ(0, TakeKeySign(c, signed_.reply));
    EXPECT_EQ(kQelHandleActive, s->state);
  }
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(QelServerTest, EveryRefusalAndWhatItLeavesOfTheHandle) {
  // With the minimum lowered, None is accepted and gives handles waiting for a KEYSIGN, while
  // choice 9 is still refused and gives handles waiting for a REOFFER.
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  // Handles to aim at: two waiting for their KEYSIGN, one waiting for a REOFFER.
  DWORD confirming1 = 0;
  DWORD confirming2 = 0;
  QEL2CHandle* c1 = Agreed(kQelAlgNone, &confirming1);
  // The second client's pointer is not needed, only its server handle; TearDown still finds the
  // client through clients_.
  ASSERT_TRUE(c1 && Agreed(kQelAlgNone, &confirming2));
  // Takes the message by value, so the original stays intact, and writes one 32-bit field into the
  // copy. A unit count other than 0 first cuts the copy or pads it with zeros: 4 leaves four
  // units, kQelMaxMessageUnits + 1 makes it one unit too long.
  auto with = [](Bytes m, DWORD at, DWORD value, std::size_t units = 0) {
    if (units) m.resize(units * kQelUnitBytes);
    KxStoreLe32(m.data() + at, value);
    return m;
  };
  QEL2CHandle* r = NewClient(9);
  Bytes bare(2 * kQelUnitBytes, 0);
  KxStoreLe16(bare.data(), kQelFormatWord);
  bare[kQelMsgChoice] = 9;
  bare[kQelMsgValueUnits] = 1;
  KxStoreLe32(bare.data() + kQelMsgClientHandle, r->handle);
  const Answer rejected = Post(kQelOpOffer, bare);
  ASSERT_EQ(kQelErrReplyReady, rejected.rc);
  const DWORD offered = KxLoadLe32(rejected.reply.data() + kQelMsgServerHandle);
  ASSERT_NE(nullptr, Find(offered));
  // And one that a kill reached while it waited.
  QEL2CHandle* r2 = NewClient(9);
  const Answer rejected2 = Post(kQelOpOffer, with(bare, kQelMsgClientHandle, r2->handle));
  ASSERT_EQ(kQelErrReplyReady, rejected2.rc);
  const DWORD doomed = KxLoadLe32(rejected2.reply.data() + kQelMsgServerHandle);
  {
    KxLockHold hold;
    QEL2CHandle* h = QEL2CFindHandle(doomed);
    ASSERT_NE(nullptr, h);
    // Set directly, as if a kill had been put off while the handle waited. The next request that
    // names the handle is then refused and the handle goes.
    h->killLater = kQelKillAll;
  }

  QEL2CHandle* fresh = NewClient(kQelAlgNone);
  // These two are good messages; most cases below change a single field of one of them, so the
  // code returned can be put down to that field.
  const Bytes offer = Offer(fresh);
  const Bytes keySign = KeySign(c1, 8);
  Bytes serverBit = offer;
  serverBit[kQelMsgFlags] |= kQelFlagServer;
  Bytes reofferOther = with(bare, kQelMsgServerHandle, offered);
  // Flipping one bit of the client's handle gives a value that is sure to differ from the one the
  // server stored with its offered handle.
  KxStoreLe32(reofferOther.data() + kQelMsgClientHandle, r->handle ^ 0x10000);

  struct Case {
    const char* what;
    BYTE opcode;
    Bytes message;
    WORD code;
    DWORD hit;       // the handle the request names (0: none)
    bool survives;   // ... and whether it is still there afterwards
  };
  // The order matters. confirming1 and offered are each hit several times, and the case that
  // destroys the handle comes last; moved up, it would make the later ones fail with an unknown
  // handle.
  const Case cases[] = {
      {"offer from a server", kQelOpOffer, serverBit, kQelErrDirection, 0, false},
      {"offer naming a server handle", kQelOpOffer, with(offer, kQelMsgServerHandle, confirming1),
       kQelErrUnexpected, confirming1, true},
      {"offer for an unknown family", kQelOpOffer, with(offer, kQelMsgParam, 0x4711),
       kQelErrHandle, 0, false},
      {"offer for a family without keys", kQelOpOffer, with(offer, kQelMsgParam, offered),
       kQelErrNotEstablished, offered, true},
      {"offer shorter than its value", kQelOpOffer, Bytes(offer.begin(), offer.begin() + 32),
       kQelErrShort, 0, false},
      {"reoffer for an unknown handle", kQelOpReoffer, with(offer, kQelMsgServerHandle, 0x4711),
       kQelErrHandle, 0, false},
      {"reoffer for a handle past its offer", kQelOpReoffer,
       with(offer, kQelMsgServerHandle, confirming1), kQelErrBusy, confirming1, true},
      {"unknown opcode", 7, offer, kQelErrUnknownOpcode, 0, false},
      {"keysign naming a family and a handle", kQelOpKeySign,
       with(keySign, kQelMsgParam, confirming1), kQelErrSignNewFamily, confirming1, true},
      {"keysign for an unknown handle", kQelOpKeySign, with(keySign, kQelMsgServerHandle, 0x4711),
       kQelErrHandle, 0, false},
      {"keysign for a handle waiting for its reoffer", kQelOpKeySign,
       with(keySign, kQelMsgServerHandle, offered), kQelErrBusy, offered, true},
      {"keysign of four units", kQelOpKeySign, with(keySign, kQelMsgServerHandle, confirming1, 4),
       kQelErrShort, confirming1, false},
      {"keysign above the largest message", kQelOpKeySign,
       with(keySign, kQelMsgServerHandle, confirming2, kQelMaxMessageUnits + 1), kQelErrTooLong,
       confirming2, false},
      {"reoffer for a handle a kill reached", kQelOpReoffer,
       with(with(bare, kQelMsgServerHandle, doomed), kQelMsgClientHandle, r2->handle),
       kQelErrKillPending, doomed, false},
      {"reoffer naming another client", kQelOpReoffer, reofferOther, kQelErrMismatch, offered,
       false},
  };
  for (const Case& k : cases) {
    // Restarted for each case, so the return code found in the trace is this request's own.
    qel_test::StartTraceCapture();
    const Answer a = Post(k.opcode, k.message);
    EXPECT_EQ(k.code, a.rc) << k.what;
    EXPECT_TRUE(a.reply.empty()) << k.what;
    EXPECT_NE(std::string::npos,
              qel_test::Trace().find(" QEL2CserverPost Retcode : " + std::to_string(k.code)))
        << k.what;
    if (k.hit) {
      QEL2CHandle* h = Find(k.hit);
      EXPECT_EQ(k.survives, h != nullptr) << k.what;
      if (h) {
        // A handle that survives must have been given back, since later cases aim at it again.
        EXPECT_FALSE(h->busy) << k.what;
      }
      if (!k.survives) {
        EXPECT_NE(std::string::npos, qel_test::Trace().find("kill bad session ")) << k.what;
      }
    }
  }
  // No request left a handle behind: only the three aimed at and their fates remain.
  int live = 0;
  {
    KxLockHold hold;
    // Server ends are the records with a live value, 256 or above, and no client mark.
    for (DWORD i = 0; QEL2CHandle* h = QelHandleRecordForTest(i); ++i)
      if (h->handle >= 256 && !h->client) ++live;
  }
  // confirming1, confirming2, offered and doomed were each removed by their last case, so a count
  // above zero would mean that a refused request had left a new handle behind.
  EXPECT_EQ(0, live);
}

TEST_F(QelServerTest, ServerWithNothingToOfferAnswersEveryOfferAndKeySignWith618) {
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  DWORD server = 0;
  // The family is agreed, and both messages are built, while the server still takes exchanges;
  // only the masks change between the two posts of the same KEYSIGN.
  QEL2CHandle* c = Agreed(kQelAlgNone, &server);
  ASSERT_NE(nullptr, c);
  const Bytes keySign = KeySign(c, 8);
  QEL2CHandle* fresh = NewClient(kQelAlgNone);
  const Bytes offer = Offer(fresh);
  // Only "compatible" (plain) enabled: the server takes no exchange at all.
  QelSetServerMasks(1, 0xFD);
  QelUpdateServerFlags();
  EXPECT_EQ(kQelErrNotEnabled, Post(kQelOpOffer, offer).rc);
  EXPECT_EQ(kQelErrNotEnabled, Post(kQelOpReoffer, offer).rc);
  EXPECT_EQ(kQelErrNotEnabled, Post(kQelOpKeySign, keySign).rc);
  // This refusal does not cost the handle anything: it is still waiting for its KEYSIGN, and the
  // same message is accepted once the masks are back.
  QEL2CHandle* s = Find(server);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kQelHandleConfirming, s->state);
  QelSetServerMasks(0xFFFFFFFF, 0xFD);
  QelUpdateServerFlags();
  EXPECT_EQ(kQelErrReplyReady, Post(kQelOpKeySign, keySign).rc);
}

// ---- key kill through the post routine ---------------------------------------------------------

TEST_F(QelServerTest, UnsignedKillIsRefusedOnceTheFamilysKeysExistAndTakenBefore) {
  ASSERT_TRUE(QelSetMinAlgChoice(kQelAlgNone));
  DWORD server = 0;
  QEL2CHandle* c = Agreed(kQelAlgHigh, &server);
  ASSERT_NE(nullptr, c);
  const Answer signed_ = Post(kQelOpKeySign, KeySign(c, 8));
  ASSERT_EQ(kQelErrReplyReady, signed_.rc);
  ASSERT_EQ(0, TakeKeySign(c, signed_.reply));

  // A kill order with no signature: two units holding just the format word, the server's handle
  // and the options byte. The 3 is the same option value that the signed orders in these tests are
  // built with.
  auto unsignedKill = [](DWORD value) {
    Bytes m(2 * kQelUnitBytes, 0);
    KxStoreLe16(m.data(), kQelFormatWord);
    KxStoreLe32(m.data() + kQelMsgServerHandle, value);
    m[kQelKillOptionsAt] = 3;
    return m;
  };
  // Established: refused, and the keys still carry records.
  EXPECT_EQ(kQelErrUnexpected, Post(kQelOpKeyKill, unsignedKill(server)).rc);
  QEL2CHandle* s = Find(server);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kQelHandleActive, s->state);
  ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);

  // Signed by the client: taken, answered with the server's own signed order.
  Bytes order;
  {
    KxLockHold hold;
    DWORD units = 0;
    // The message is built in the client's own killMessage buffer, so it is copied out while the
    // lock is held.
    ASSERT_EQ(0, QelBuildKillMessage(c, &units, 0, 3));
    order.assign(c->killMessage, c->killMessage + units * kQelUnitBytes);
  }
  const Answer killed = Post(kQelOpKeyKill, order);
  ASSERT_EQ(kQelErrReplyReady, killed.rc);
  // Once the reply has been released the server's handle is gone, so s must not be used from here
  // on.
  EXPECT_EQ(nullptr, Find(server));
  {
    KxLockHold hold;
    BYTE options = 0;
    // The client's handle still has its keys, since Post touches only the server's end, and with
    // them it checks the signature on the server's answer.
    EXPECT_EQ(0, QelVerifyKillMessage(c, killed.reply.data(), UnitsOf(killed.reply), &options));
  }

  // Before any keys (a handle still waiting for its reoffer): the same unsigned order is
  // taken.
  QEL2CHandle* r = NewClient(9);
  Bytes bare(2 * kQelUnitBytes, 0);
  KxStoreLe16(bare.data(), kQelFormatWord);
  bare[kQelMsgChoice] = 9;
  bare[kQelMsgValueUnits] = 1;
  KxStoreLe32(bare.data() + kQelMsgClientHandle, r->handle);
  const Answer rejected = Post(kQelOpOffer, bare);
  const DWORD offered = KxLoadLe32(rejected.reply.data() + kQelMsgServerHandle);
  ASSERT_NE(nullptr, Find(offered));
  EXPECT_EQ(kQelErrReplyReady, Post(kQelOpKeyKill, unsignedKill(offered)).rc);
  EXPECT_EQ(nullptr, Find(offered));
}

// ---- behind the RPC, in one engine --------------------------------------------------------------

struct Completion {
  // Static because the RPC takes a plain function as its completion. Call resets only count; Done
  // overwrites the other two.
  static inline int count = 0;
  static inline WORD error = 0;
  static inline Bytes reply;
  static void Done(WORD e, const BYTE* r, DWORD units, void*, const BYTE*) {
    ++count;
    error = e;
    // A null reply comes with a length of 0 here whatever units says, which leaves reply empty.
    reply.assign(r, r + (r ? units * kQelUnitBytes : 0));
  }
};

// Adds a transport engine to the base fixture. It is set up last and taken down first, so the
// server and the engine are gone before the handle table and the pool are.
class QelServerRpcTest : public QelServerTest {
 protected:
  void SetUp() override {
    QelServerTest::SetUp();
    QtlRpcInstall();
    peer = std::make_unique<pgr_test_peer::ScriptedPeer>();
    // The destination is the engine's own node, so a request sent from here comes back to the
    // server in the same engine.
    own[0] = 2;
    own[1] = kQtlBroadcastPort;
    std::memcpy(own + 2, peer->options().localNode, 6);
  }
  void TearDown() override {
    // The test stops the server itself, so this is a second stop in that case; it is here for a
    // test that ended early.
    QelServerStop();
    peer.reset();
    QelServerTest::TearDown();
  }
  // Sends one request and lets the engine run until it has been answered. Success is 0 here, not
  // kQelErrReplyReady as with Post, because the code is the one the RPC hands to the completion.
  Answer Call(BYTE opcode, const Bytes& m) {
    Completion::count = 0;
    EXPECT_EQ(0, QEL2CPk_SendRPCPacket(own, opcode, nullptr, m.data(), UnitsOf(m), 5, 3,
                                       Completion::Done));
    peer->Service();
    // Exactly one completion is expected; none would leave the error and reply of an earlier call
    // in place.
    EXPECT_EQ(1, Completion::count);
    return {Completion::error, Completion::reply};
  }
  std::unique_ptr<pgr_test_peer::ScriptedPeer> peer;
  BYTE own[8] = {};
};

TEST_F(QelServerRpcTest, ModuleStartServesTheWholeExchangeAndStopFreesEverything) {
  QEL2CHandle* c = NewClient(kQelAlgNone);
  ASSERT_NE(nullptr, c);
  BYTE record[kQelConfigBytes];
  // The whole record is read, one byte is changed and the record is written back, so the other
  // settings stay as they were. This happens before QelServerStart, so the module comes up with
  // the setting in place.
  ASSERT_TRUE(QelConfigGet(record, sizeof record));
  record[kQelCfgRpcServer] = 1;
  ASSERT_TRUE(QelConfigSet(record, sizeof record));
  ASSERT_TRUE(QelServerStart());

  // The operator's minimum holds over the wire too: "None" is turned away with the list,
  // and the client's second offer is answered.
  Answer a = Call(kQelOpOffer, Offer(c));
  // The RPC itself succeeded; the rejection is inside the reply and shows only when the client
  // reads it.
  ASSERT_EQ(0, a.rc);
  ASSERT_EQ(kQelErrUnsupportedAlg, TakeOfferReply(c, a.reply, 1));
  EXPECT_EQ(kQelAlgHigh, c->algorithmChoice);
  a = Call(kQelOpReoffer, Offer(c));
  ASSERT_EQ(0, a.rc);
  ASSERT_EQ(0, TakeOfferReply(c, a.reply, kQelOpReoffer));
  // Kept as a value, because the handle is looked up again after the kill has removed it.
  const DWORD server = c->remoteHandle;

  a = Call(kQelOpKeySign, KeySign(c, 12));
  ASSERT_EQ(0, a.rc);
  ASSERT_EQ(0, TakeKeySign(c, a.reply));
  QEL2CHandle* s = Find(server);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kQelHandleActive, s->state);
  ExpectRecordPasses(&s->keyPair->send, &c->keyPair->receive);

  // The client drops its key: the kill goes over the wire, signed, and takes the server's
  // handle with it; the answer ends the client's.
  const DWORD client = c->handle;
  {
    KxLockHold hold;
    // The client was made by the test and its messages were addressed by Call, so its handle has
    // no address for the server yet; the kill is sent to the one stored here.
    std::memcpy(c->remoteAddress, own, 8);
    QelSendKill(c, 0, 3, QEL2CPk_SendRPCPacket);
  }
  // Carries both the order and its answer. c may be gone afterwards, which is why its value was
  // saved first.
  peer->Service();
  EXPECT_EQ(nullptr, Find(server));
  EXPECT_EQ(nullptr, Find(client));

  QelServerStop();
  // Checked right after the stop and before TearDown, so the counts show what the stop itself
  // released.
  EXPECT_EQ(0u, QelRpcServerBuffersLiveForTest());
  EXPECT_EQ(0u, QelRpcClientsLiveForTest());
}

}  // namespace

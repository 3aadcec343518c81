// Algorithm choices, purpose records and digests, and whole exchanges between a client and
// a server handle in this process: both ends derive the same exchange keys (different per
// direction), confirm record keys with one KEYSIGN each way, and refuse damaged or
// replayed messages with the codes a peer relies on.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/qel_jobs.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_wrap.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;

// ---- choices, purposes, digests -----------------------------------------------------------

TEST(QelDeriveChoiceTest, OnlyTwoToSevenAreAvailableAndAgreeWithRecordSuites) {
  // The sweep goes on to 31, well past the last available choice, so the lookup must also answer
  // numbers such as 0, 1 and 8 with an entry marked unavailable.
  for (DWORD choice = 0; choice < 32; ++choice) {
    const bool available = choice >= 2 && choice <= 7;
    EXPECT_EQ(QelAlgChoiceOf(choice).available, available) << choice;
    for (DWORD level : {4u, 8u, 12u}) {
      // For an unavailable choice only the record layer's answer is pinned, to 0; the value
      // QelAlgChoiceSuite gives there is not compared.
      const int suite = QelAlgChoiceSuite(choice, level);
      // The record layer keeps its own table of the same suites; they must not drift.
      EXPECT_EQ(available ? suite : 0, int(QelSuiteForStream(choice, level)))
          << choice << "/" << level;
    }
  }
  // "High" encrypts the keyboard stream with suite 7 and the others with 6; "Keyboard only"
  // leaves levels 4 and 8 plain.
  EXPECT_EQ(6, QelAlgChoiceSuite(6, 4));
  EXPECT_EQ(7, QelAlgChoiceSuite(6, 12));
  EXPECT_EQ(1, QelAlgChoiceSuite(4, 8));
  EXPECT_EQ(7, QelAlgChoiceSuite(4, 12));
  // Level 5 is none of the levels 4, 8 and 12 and gets -1, which cannot be mistaken for 1, the
  // suite that stands for a plain stream.
  EXPECT_EQ(-1, QelAlgChoiceSuite(6, 5));
  // Choices 2 and 3 are available although they have no wrap cipher, so QelWrapUnits and
  // QelUnwrapUnits have to work without one; the exchange test below runs both choices through
  // them.
  EXPECT_EQ(nullptr, QelAlgChoiceOf(2).wrapCipher);
  EXPECT_EQ(nullptr, QelAlgChoiceOf(3).wrapCipher);
  EXPECT_EQ(64u, QelAlgChoiceDigestBytes(7));
  EXPECT_EQ(20u, QelAlgChoiceDigestBytes(2));
  EXPECT_STREQ("Very High", QelAlgChoiceName(7));
}

TEST(QelDerivePurposeTest, LayoutsOfTheThreeKinds) {
  // The array starts uninitialised, so the checks for zero bytes hold only if the builder writes
  // all 64 bytes itself.
  BYTE p[64];
  QelPurposeDispatch(p, 0x21, 0x0706, "Remote Screen");
  // The eight-byte tag repeats over 28 bytes, three and a half times: bytes 24 to 27 hold its
  // first four characters again.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(BYTE(kQelDispatchTag[i % 8]), p[i]) << i;
  EXPECT_EQ(0, p[28]);
  EXPECT_EQ(0x21, p[29]);
  // The 16-bit argument is stored least significant byte first, so 0x0706 becomes 06 07.
  EXPECT_EQ(0x06, p[30]);
  EXPECT_EQ(0x07, p[31]);
  EXPECT_EQ(0, std::memcmp(p + 32, "Remote Screen", 13));
  // The name takes 13 bytes from offset 32, which leaves 64 - 45 = 19 bytes of zero padding.
  EXPECT_EQ(Bytes(19, 0), Bytes(p + 45, p + 64));
  EXPECT_EQ(kQelRecordStreamMaxLength, QelPurposeMaxLength(p));

  QelPurposeSpecific(p, "a name that is longer than thirty-two bytes");
  for (int i = 0; i < 32; ++i) EXPECT_EQ(BYTE(kQelSpecificTag[i % 8]), p[i]) << i;
  // A name that is too long is cut to 32 bytes and fills the block to its end, so a reader must
  // not count on a terminating zero.
  EXPECT_EQ(0, std::memcmp(p + 32, "a name that is longer than thirt", 32));

  QelPurposeRpcChannel(p);
  EXPECT_EQ(' ', kQelRpcChannelTag[7]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(BYTE(kQelRpcChannelTag[i % 8]), p[i]) << i;
  EXPECT_TRUE(QelPurposeIsRpcChannel(p));
  EXPECT_EQ(kQelRpcChannelMaxLength, QelPurposeMaxLength(p));
  // The damage is in the very last byte, which shows that the recogniser compares the block to its
  // end and not just the first tag.
  p[63] ^= 1;
  EXPECT_FALSE(QelPurposeIsRpcChannel(p));
}

TEST(QelDerivePurposeTest, PurposeDigestMatchesOpenSsl) {
  const Bytes data = qel_test::RandomBytes(300, 5);
  // SHA-256: 33 bytes stretched by the digest of the zero-extended 64.
  {
    Bytes in = data;
    // The digest gets a copy with kQelHashPadRoomMax spare bytes behind the data, while OpenSSL is
    // given the untouched original.
    in.resize(data.size() + kQelHashPadRoomMax);
    BYTE out[64 + kQelKeySlack];
    QelPurposeDigest(out, 6, in.data(), DWORD(data.size()));
    Bytes expected(64, 0);
    expected[0] = 6;
    const Bytes h = qel_test::OpenSslDigest(EVP_sha256(), data.data(), data.size());
    std::memcpy(expected.data() + 1, h.data(), 32);
    // The second digest has to be taken while bytes 33 to 63 are still zero. Its first 31 bytes
    // then replace those zeros: 1 + 32 + 31 = 64.
    const Bytes tail = qel_test::OpenSslDigest(EVP_sha256(), expected.data(), 64);
    std::memcpy(expected.data() + 33, tail.data(), 31);
    EXPECT_EQ(qel_test::Hex(expected), qel_test::Hex(out, 64));
    // The extra bytes behind the result must come back zero, although the buffer was never
    // initialised here.
    EXPECT_TRUE(qel_test::AllZ(out + 64, kQelKeySlack));
  }
  // SHA-512: 65 bytes, the last folded into byte 1.
  {
    Bytes in = data;
    in.resize(data.size() + kQelHashPadRoomMax);
    BYTE out[64 + kQelKeySlack];
    QelPurposeDigest(out, 7, in.data(), DWORD(data.size()));
    const Bytes h = qel_test::OpenSslDigest(EVP_sha512(), data.data(), data.size());
    Bytes expected(64);
    expected[0] = 7;
    std::memcpy(expected.data() + 1, h.data(), 63);
    expected[1] ^= h[63];
    EXPECT_EQ(qel_test::Hex(expected), qel_test::Hex(out, 64));
  }
  // An unavailable choice gives only its number.
  {
    Bytes in = data;
    in.resize(data.size() + kQelHashPadRoomMax);
    BYTE out[64 + kQelKeySlack];
    QelPurposeDigest(out, 9, in.data(), DWORD(data.size()));
    Bytes expected(64, 0);
    expected[0] = 9;
    EXPECT_EQ(expected, Bytes(out, out + 64));
  }
}

// ---- whole exchanges ------------------------------------------------------------------------

using qel_test::Deliver;
using qel_test::In;
using qel_test::Out;

// Both ends live in one handle table, so a test moves a message by copying it from one handle's
// outgoing area into the other's incoming area. The parameter is the algorithm choice; the TEST_F
// cases below pass their own to Offer and must not call GetParam. The handle table's lock is taken
// at the end of SetUp and held until TearDown, so test bodies must not take it again.
class QelDeriveExchangeTest : public ::testing::TestWithParam<BYTE> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qel_test::StartPoolServices());
    // The clock, configuration and folder sources are set before QelPoolInit so that they are in
    // place when the pool starts.
    qel_test::SetPoolSources(qel_test::FixedPoolClock, qel_test::AllChoicesConfig,
                             qel_test::NoFolder);
    // The sink that was in force before the capture is kept here and put back as the last step of
    // TearDown.
    sink = qel_test::StartTraceCapture();
    ASSERT_TRUE(QelPoolInit());
    ASSERT_EQ(0, QEL2CInit(160, 180));
    QelKxLock();
  }
  // This undoes SetUp from the inside out: exchanges and their keys go while their root handles
  // still exist, then the handles, then the lock, and only then the table and the pool underneath.
  void TearDown() override {
    for (QEL2CHandle* h : roots) {
      if (QelPkExchange* ex = QelExchangeOf(h)) {
        // A root may not have got as far as QelPkStart, like the one the rejection test allocates,
        // so the release depends on a descriptor being set.
        if (ex->descriptor) QelPkRelease(ex);
      }
      QelReleaseExchangeKeys(h);
    }
    for (QEL2CHandle* h : all) {
      if (h->handle < 256) continue;
      h->busy = 0;
      QelKillAndFree(h, kQelKillAll);
    }
    QelKxUnlock();
    QEL2CCleanup();
    QelPoolTeardown();
    qel_test::StopPoolServices();
    pgr::base::SetTraceSink(sink);
  }

  // Each handle is recorded for TearDown, so tests do not free what they allocate. The remote
  // version is set to our own, as if the peer had already reported it. A failed allocation records
  // a test failure and returns null, which Offer turns into a stop.
  QEL2CHandle* Alloc(bool root, bool client) {
    QEL2CHandle* h = nullptr;
    EXPECT_EQ(0, QelAllocHandle(root, &h));
    if (!h) return nullptr;
    h->client = client ? 1 : 0;
    h->remoteVersion[1] = kQelOwnVersionB;
    all.push_back(h);
    if (root) roots.push_back(h);
    return h;
  }

  // Both jobs must be finished before the exchange's error field is read or QelFinishOffer is
  // called, since they may still be working on the exchange until then.
  static void WaitForSecret(QelPkExchange* ex) {
    QelJobWait(&ex->jobs[2], kQelJobFinished, 0);
    QelJobWait(&ex->jobs[4], kQelJobFinished, 0);
  }

  // The parameter exchange of a new family between a client root and a server root.
  void Offer(BYTE choice, DWORD requestFlags = 1) {
    c = Alloc(true, true);
    s = Alloc(true, false);
    ASSERT_TRUE(c && s);
    c->algorithmChoice = s->algorithmChoice = choice;
    c->requestFlags = requestFlags;
    const QelAlgChoice& entry = QelAlgChoiceOf(choice);
    QelPkExchange* cx = QelExchangeOf(c);
    QelPkExchange* sx = QelExchangeOf(s);
    ASSERT_TRUE(QelPkStart(entry.clientParam, cx));
    // The client's first job has to finish before QelBuildOffer can put its result into the
    // message.
    QelJobWait(&cx->jobs[1], kQelJobFinished, 0);
    DWORD units = 0;
    ASSERT_EQ(0, QelBuildOffer(c, 0, &units));
    Deliver(s, Out(c), units);
    // These fields are copied by hand because the test calls the message functions directly. The
    // remembered flags matter later: HeaderChecks offers with flags 0 and then sees a joining
    // member refused.
    s->remoteHandle = c->handle;
    s->remoteFlags = In(s)[kQelMsgFlags];

    // The server already holds the client's offer when it begins, so it places the peer value
    // before QelPkStart and takes it once job 1 is done. The client started without a peer value
    // and can take one only after the answer is delivered.
    ASSERT_EQ(0, QelPlacePeerValue(entry.serverParam, sx, In(s)));
    ASSERT_TRUE(QelPkStart(entry.serverParam, sx));
    QelJobWait(&sx->jobs[1], kQelJobFinished, 0);
    ASSERT_EQ(0, QelTakePeerValue(s, In(s)));
    ASSERT_EQ(0, QelBuildOffer(s, 0, &units));
    Deliver(c, Out(s), units);
    c->remoteHandle = s->handle;
    ASSERT_EQ(0, QelTakePeerValue(c, In(c)));
    WaitForSecret(cx);
    WaitForSecret(sx);
    ASSERT_EQ(0, cx->error);
    ASSERT_EQ(0, sx->error);
    ASSERT_EQ(0, QelFinishOffer(c));
    ASSERT_EQ(0, QelFinishOffer(s));
    // Both roots are moved on by hand to the state in which a KEYSIGN is exchanged, so Round can
    // follow directly.
    c->state = s->state = kQelHandleConfirming;
  }

  // One KEYSIGN round between a client handle and its server twin; the server reply is
  // kept in `reply` before the client consumes it.
  WORD ServerSide(QEL2CHandle* server, const BYTE* message, DWORD units, DWORD* replyUnits) {
    // The steps stop at the first error and return its code, so replyUnits means something only
    // when the result is 0. The reply is left in the server's outgoing area.
    Deliver(server, message, units);
    WORD e = QelCheckKeySign(server, In(server));
    if (e) return e;
    // The server learns the purpose from the message, before validation. A damaged purpose is
    // caught afterwards by the confirmation digest, as the purpose case further down shows.
    std::memcpy(server->purpose, In(server) + kQelSignPurpose, 64);
    e = QelValidateKeySign(server, In(server), units);
    if (e) return e;
    e = QelBuildKeySign(server, replyUnits);
    if (e) return e;
    // Activation comes last, so a message refused in one of the steps above does not make the
    // handle active.
    return QelActivateKey(server);
  }
  // Unlike the server, the client keeps the purpose it chose itself and builds no answer; its
  // record keys become active once the reply has been validated.
  WORD ClientSide(QEL2CHandle* client, const BYTE* message, DWORD units) {
    Deliver(client, message, units);
    WORD e = QelCheckKeySign(client, In(client));
    if (e) return e;
    e = QelValidateKeySign(client, In(client), units);
    if (e) return e;
    return QelActivateKey(client);
  }
  void Round(QEL2CHandle* client, QEL2CHandle* server, BYTE level) {
    // Levels are set on the client alone; the server has to take them from the message.
    client->sendLevel = client->receiveLevel = level;
    QelPurposeSpecific(client->purpose, "derive test");
    DWORD units = 0;
    ASSERT_EQ(0, QelBuildKeySign(client, &units));
    // Request and reply are copied out of the work blocks so their sizes can still be compared
    // after those areas have been cleared.
    request = Bytes(Out(client), Out(client) + units * 32);
    DWORD replyUnits = 0;
    ASSERT_EQ(0, ServerSide(server, request.data(), units, &replyUnits));
    reply = Bytes(Out(server), Out(server) + replyUnits * 32);
    ASSERT_EQ(0, ClientSide(client, reply.data(), replyUnits));
  }

  // A record sealed under one end's send key opens under the other end's receive key.
  static void ExpectRecordPasses(QelRecordKey* send, QelRecordKey* receive) {
    std::string text = "keyed bytes";
    Bytes record(1024 + kQelRecordSlack);
    // The text starts at byte 8, behind the record header, and is sealed and opened in place.
    std::memcpy(record.data() + 8, text.data(), text.size());
    const DWORD units = QelRecordSeal(send, record.data(), DWORD(text.size()));
    ASSERT_NE(0u, units);
    // A suite without a primary cipher leaves the text readable, so the search for it is made only
    // where the suite encrypts.
    if (QelSuite[send->suite & 15].primary) {
      EXPECT_EQ(std::string::npos,
                std::string(record.begin(), record.begin() + units * 32).find(text));
    }
    // The length is asked for before QelRecordOpen changes the record; it must match the count of
    // 32-byte units that sealing returned.
    ASSERT_EQ(units, QelRecordPeek(receive, record.data()));
    ASSERT_EQ(int(text.size()), QelRecordOpen(receive, record.data()));
    EXPECT_EQ(text, std::string(record.begin() + 8, record.begin() + 8 + text.size()));
  }

  std::vector<QEL2CHandle*> all;
  std::vector<QEL2CHandle*> roots;
  QEL2CHandle* c = nullptr;
  QEL2CHandle* s = nullptr;
  Bytes request;
  Bytes reply;
  pgr::base::TraceSink sink = nullptr;
};

TEST_P(QelDeriveExchangeTest, BothEndsDeriveOneKeyPerDirectionAndConfirmRecordKeys) {
  const BYTE choice = GetParam();
  // An ASSERT inside Offer leaves only Offer, so the wrapper is needed to stop the test before it
  // uses half-built handles.
  ASSERT_NO_FATAL_FAILURE(Offer(choice));
  EXPECT_TRUE(c->established && s->established);
  EXPECT_EQ(qel_test::Hex(c->digests, 64), qel_test::Hex(s->digests, 64));
  EXPECT_EQ(choice, c->digests[0]);
  // The spent offers and the shared secret are gone.
  EXPECT_TRUE(qel_test::AllZ(In(c), kQelMaxMessageUnits * kQelUnitBytes));
  EXPECT_TRUE(qel_test::AllZ(Out(c), kQelMaxMessageUnits * kQelUnitBytes));
  const QelPkArea secret = QelAlgChoiceOf(choice).clientParam->areas[2];
  // The area's place and size count 32-byte units, hence the factor 32 for the length.
  EXPECT_TRUE(qel_test::AllZ(QelPkUnit(QelExchangeOf(c), secret.place), secret.size * 32));

  // Wrap keys: what one end sends the other unwraps; the two directions differ.
  const Bytes plain = qel_test::RandomBytes(64, 1);
  Bytes units = plain;
  ASSERT_TRUE(QelWrapUnits(c->exchangeBlock + kQelXSendWrap, units.data(), 2, 77, choice));
  // Text, length, number 77 and choice are the same as for the client, so only the key can make
  // the two results differ.
  Bytes fromServer = plain;
  ASSERT_TRUE(QelWrapUnits(s->exchangeBlock + kQelXSendWrap, fromServer.data(), 2, 77, choice));
  EXPECT_NE(units, fromServer);
  // Unwrapping needs the same number and choice as wrapping, and restores the 64 bytes in place.
  ASSERT_TRUE(QelUnwrapUnits(s->exchangeBlock + kQelXReceiveWrap, units.data(), 2, 77, choice));
  EXPECT_EQ(plain, units);
  // HMAC keys: the client's outgoing is the server's incoming, and not the server's outgoing.
  const QelHashAlg* hash = QelAlgChoiceOf(choice).exchangeHash;
  auto mac = [&](BYTE* context) {
    Bytes data(64 + kQelHashPadRoomMax, 0x33);
    hash->hmacFinal(hash, context, data.data(), 64);
    return Bytes(context, context + hash->pub.digestBytes);
  };
  EXPECT_EQ(mac(c->exchangeBlock + kQelXSendHmac), mac(s->exchangeBlock + kQelXReceiveHmac));
  EXPECT_NE(mac(c->exchangeBlock + kQelXSendHmac), mac(s->exchangeBlock + kQelXSendHmac));

  ASSERT_NO_FATAL_FAILURE(Round(c, s, 12));
  EXPECT_EQ(kQelHandleActive, c->state);
  EXPECT_EQ(kQelHandleActive, s->state);
  // Digest bytes are rounded up to whole units: 20 bytes give (20 + 31) / 32 = 1 and 64 bytes give
  // 2. A KEYSIGN is therefore 10 units, 320 bytes, or 11 units, 352 bytes.
  const DWORD dU = (QelAlgChoiceDigestBytes(choice) + 31) / 32;
  EXPECT_EQ((5 + dU + 4) * 32, request.size());
  EXPECT_EQ(request.size(), reply.size());
  // The server was given no level by the test, so this 12 can only have come through the request.
  EXPECT_EQ(12, s->sendLevel);
  // The two 64-byte digests behind the exchange digest must agree as well, since both ends compute
  // them separately.
  EXPECT_EQ(0, std::memcmp(c->digests + 64, s->digests + 64, 128));
  EXPECT_EQ(0, std::memcmp(c->digests + kQelDigestSessionBinding,
                           s->digests + kQelDigestSessionBinding, 64));
  EXPECT_EQ(choice, c->digests[kQelDigestSessionBinding]);
  EXPECT_EQ(QelAlgChoiceSuite(choice, 12), c->keyPair->send.suite);
  EXPECT_EQ(c->handle, c->keyPair->send.keyHandle);
  ExpectRecordPasses(&c->keyPair->send, &s->keyPair->receive);
  ExpectRecordPasses(&s->keyPair->send, &c->keyPair->receive);
  // The received copies were spent.
  EXPECT_TRUE(qel_test::AllZ(In(s) - kQelWorkPrefixBytes, 2304));
  EXPECT_TRUE(qel_test::AllZ(In(c) - kQelWorkPrefixBytes, 2304));
}

// The list repeats the range that QelDeriveChoiceTest pins as available; a choice added there gets
// no whole exchange until it is added here.
INSTANTIATE_TEST_SUITE_P(QelDeriveChoices, QelDeriveExchangeTest, ::testing::Values(2, 3, 4, 5, 6, 7),
                         [](const auto& param_info) {
                           // std::to_string takes the BYTE as a number, so the name is Choice2 and
                           // not a control character, which a test name may not contain.
                           return "Choice" + std::to_string(param_info.param);
                         });

// Members joining the family, and what a damaged or replayed KEYSIGN earns.
using QelDeriveKeySignTest = QelDeriveExchangeTest;

TEST_F(QelDeriveKeySignTest, DamagedAndReplayedMessagesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Offer(6));
  // The root pair is confirmed first, at level 8, so that members join a family that is already
  // active and ask for a different level, 12.
  ASSERT_NO_FATAL_FAILURE(Round(c, s, 8));

  // Only the client handle is linked into c's family. The server twin gets no familyRoot, because
  // the server has to find the family from the handle named in the message.
  auto member = [&](QEL2CHandle** client, QEL2CHandle** server) {
    *client = Alloc(false, true);
    *server = Alloc(false, false);
    (*client)->familyRoot = c;
    // The user count and the member list change together: the new member goes to the head of the
    // list and counts as one more user of the root.
    ++c->users;
    (*client)->algorithmChoice = c->algorithmChoice;
    (*client)->siblingLink = c->members;
    c->members = *client;
    (*client)->state = (*server)->state = kQelHandleConfirming;
    (*client)->sendLevel = (*client)->receiveLevel = 12;
    QelPurposeSpecific((*client)->purpose, "member");
  };
  QEL2CHandle* m1 = nullptr;
  QEL2CHandle* t1 = nullptr;
  member(&m1, &t1);
  DWORD units = 0;
  ASSERT_EQ(0, QelBuildKeySign(m1, &units));
  const Bytes good(Out(m1), Out(m1) + units * 32);
  // The number is the server's own handle for the root, which the server can look up in its table,
  // not the client's handle c.
  EXPECT_EQ(s->handle, KxLoadLe32(good.data() + kQelMsgParam));  // names the family

  // The codes show the order of the checks. The signature comes first and covers the confirmation
  // digest, so damage to either gives kQelErrSignature. A damaged key or purpose gets past it and
  // fails when the confirmation digest is compared.
  struct Damage {
    const char* what;
    DWORD offset;
    WORD code;
  } damages[] = {
      {"wrapped key", kQelSignSignature + 32 + 5, kQelErrConfirmDigest},
      {"purpose", kQelSignPurpose + 40, kQelErrConfirmDigest},
      {"confirmation digest", kQelSignConfirm + 3, kQelErrSignature},
      {"signature", kQelSignSignature + 1, kQelErrSignature},
  };
  for (const Damage& d : damages) {
    // Each damaged message goes to a fresh handle, so one refusal cannot influence the next.
    QEL2CHandle* server = Alloc(false, false);
    server->state = kQelHandleConfirming;
    Bytes bad = good;
    bad[d.offset] ^= 0x01;
    DWORD replyUnits = 0;
    EXPECT_EQ(d.code, ServerSide(server, bad.data(), units, &replyUnits)) << d.what;
    EXPECT_FALSE(server->keyPair->receive.keyed) << d.what;
    EXPECT_NE(kQelHandleActive, server->state) << d.what;
  }

  DWORD replyUnits = 0;
  // The undamaged message is still accepted after four refusals, so those have not spoiled the
  // family's keys.
  ASSERT_EQ(0, ServerSide(t1, good.data(), units, &replyUnits));
  const Bytes goodReply(Out(t1), Out(t1) + replyUnits * 32);
  ASSERT_EQ(0, ClientSide(m1, goodReply.data(), replyUnits));
  ExpectRecordPasses(&m1->keyPair->send, &t1->keyPair->receive);
  ExpectRecordPasses(&t1->keyPair->send, &m1->keyPair->receive);

  // The reply for one member replayed to another: refused as it stands, and refused when
  // the handle field is rewritten to fit.
  QEL2CHandle* m2 = nullptr;
  QEL2CHandle* t2 = nullptr;
  member(&m2, &t2);
  // The second member builds its own request first, so the refusals below come from the reply's
  // content and not from a request that was never made.
  ASSERT_EQ(0, QelBuildKeySign(m2, &units));
  EXPECT_EQ(kQelErrMismatch, ClientSide(m2, goodReply.data(), replyUnits));
  Bytes rewritten = goodReply;
  KxStoreLe32(rewritten.data() + kQelMsgClientHandle, m2->handle);
  // Capture is started again so that the trace holds only what the next call writes. The returned
  // sink is ignored because SetUp has already saved the one to restore.
  qel_test::StartTraceCapture();
  EXPECT_EQ(kQelErrConfirmDigest, ClientSide(m2, rewritten.data(), replyUnits));
  EXPECT_NE(std::string::npos, qel_test::Trace().find("\nValidateKeySignBad on 1 "));
  EXPECT_FALSE(m2->keyPair->receive.keyed);
}

TEST_F(QelDeriveKeySignTest, HeaderChecks) {
  // Flags 0 leave out the offer flag that the joining case at the end depends on, and choice 7
  // makes a digest two units long, so that one unit is too few.
  ASSERT_NO_FATAL_FAILURE(Offer(7, 0));
  c->sendLevel = c->receiveLevel = 12;
  DWORD units = 0;
  ASSERT_EQ(0, QelBuildKeySign(c, &units));
  EXPECT_EQ(11u, units);  // SHA-512: two digest units
  const Bytes good(Out(c), Out(c) + units * 32);
  // The choice byte holds two levels of four bits each: 0x5C has 5 above a valid 12, and 0xC3 has
  // a valid 12 above 3. Each case thus breaks exactly one level.
  struct Case {
    const char* what;
    DWORD offset;
    BYTE value;
    WORD code;
  } cases[] = {
      {"other client handle", kQelMsgClientHandle, 0x01, kQelErrMismatch},
      {"family named by a root", kQelMsgParam, 0x01, kQelErrUnexpected},
      {"no new-peer flag", kQelMsgFlags, 0x02, kQelErrUnexpected},
      {"unknown receive level", kQelMsgChoice, 0x5C, kQelErrSignFields},
      {"unknown send level", kQelMsgChoice, 0xC3, kQelErrSignFields},
      {"too few key units", kQelMsgValueUnits, 3, kQelErrSignKeyUnits},
      {"too few digest units", kQelMsgDigestUnits, 1, kQelErrSignDigestUnits},
  };
  for (const Case& k : cases) {
    Bytes bad = good;
    // Handle fields are changed by xor, since a fixed number might happen to be the right one; the
    // other fields simply get the listed value.
    if (k.offset == kQelMsgClientHandle || k.offset == kQelMsgParam)
      bad[k.offset] ^= k.value;
    else
      bad[k.offset] = k.value;
    Deliver(s, bad.data(), units);
    EXPECT_EQ(k.code, QelCheckKeySign(s, In(s))) << k.what;
  }
  // Too short for what the header announces, and longer than any KEYSIGN.
  Deliver(s, good.data(), units);
  // The good message must pass on the same handle that has just refused all the bad headers.
  // Validation is called only after this check.
  ASSERT_EQ(0, QelCheckKeySign(s, In(s)));
  EXPECT_EQ(kQelErrShort, QelValidateKeySign(s, In(s), units - 1));
  // The message is delivered afresh because the refused validation may have altered the incoming
  // area.
  Deliver(s, good.data(), units);
  EXPECT_EQ(kQelErrTooLong, QelValidateKeySign(s, In(s), 67));

  // A member joining without the family's offer flag is refused.
  QEL2CHandle* server = Alloc(false, false);
  Bytes join = good;
  // The root's own request is turned into a join by naming s as the family, whose remembered offer
  // flags are 0.
  KxStoreLe32(join.data() + kQelMsgParam, s->handle);
  Deliver(server, join.data(), units);
  EXPECT_EQ(kQelErrMismatch, QelCheckKeySign(server, In(server)));
}

TEST_F(QelDeriveKeySignTest, RejectionBlockChangesTheExchangeDigest) {
  // The same offers digested once without and once with a rejection in front.
  ASSERT_NO_FATAL_FAILURE(Offer(3));
  // This root never runs an exchange; the test fills in by hand the parts of its work block that
  // it wants digested.
  QEL2CHandle* root = Alloc(true, true);
  root->algorithmChoice = 3;
  const Bytes offer = qel_test::RandomBytes(5 * 32, 1);
  const Bytes answer = qel_test::RandomBytes(4 * 32, 2);
  auto digest = [&](BYTE rejectionByte) {
    // All inputs are written again on each call, so the result does not depend on what an earlier
    // digest left in the work block.
    std::memcpy(Out(root), offer.data(), offer.size());
    std::memcpy(In(root), answer.data(), answer.size());
    const DWORD outUnits = 5;
    const DWORD inUnits = 4;
    std::memcpy(root->workBlock + kQelWorkOutUnits, &outUnits, 4);
    std::memcpy(root->workBlock + kQelWorkInUnits, &inUnits, 4);
    std::memset(root->workBlock + kQelWorkRejection, rejectionByte, 64);
    EXPECT_EQ(0, QelExchangeDigest(root));
    return Bytes(root->digests, root->digests + 64);
  };
  const Bytes plainDigest = digest(0);
  // Equal input must give an equal digest, which shows that the difference on the next line comes
  // from the rejection bytes and not from leftovers.
  EXPECT_EQ(plainDigest, digest(0));
  EXPECT_NE(plainDigest, digest(0x11));

  // Only the outgoing count is raised, to 69 units, and the call must fail with a code of its own
  // instead of digesting that much.
  const DWORD tooMany = 69;
  std::memcpy(root->workBlock + kQelWorkOutUnits, &tooMany, 4);
  EXPECT_EQ(kQelErrTooBig, QelExchangeDigest(root));
}

}  // namespace

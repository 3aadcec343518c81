// Key kill: how options widen per handle and what each kill removes, the KEYKILL's size and
// signature per algorithm choice, which orders a receiver refuses (an unsigned one once the
// family's keys exist above all) and that a refused one changes nothing, the sending side's
// resends and its simulated kill for old peers, and a kill carried from a client handle to
// the server's handling and back.
//
// The families here are made without the parameter pool: both roots get the same shared
// secret and derive their exchange keys from it, which is all a kill needs.

#include "lib/qel/qel_kill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_server.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;
using qel_test::KxLockHold;

// What the fake transport was asked to send, and the completion it owes.
struct Sent {
  Bytes address;
  BYTE opcode;
  Bytes message;
  WORD timeout;
  BYTE attempts;
};
// Fake transport with static state, because the sender is passed as a plain function pointer. It
// holds one owed completion at a time, so a test has to complete a send before it causes the next
// one. Reset clears what an earlier case left.
struct KillWire {
  static inline std::vector<Sent> sent;
  // When nonzero, Send returns this code. The attempt is still recorded, but no completion is
  // owed.
  static inline WORD refuseWith = 0;
  static inline void* context = nullptr;
  static inline QelRpcCompletion done = nullptr;
  static void Reset() {
    sent.clear();
    refuseWith = 0;
    context = nullptr;
    done = nullptr;
  }
  static WORD Send(const BYTE* address, BYTE opcode, void* ctx, const BYTE* units, DWORD n,
                   WORD timeout, BYTE attempts, QelRpcCompletion completion) {
    // The address and units are copied, so tests can compare them after the handle that held them
    // is gone.
    sent.push_back({Bytes(address, address + 8), opcode, Bytes(units, units + n * kQelUnitBytes),
                    timeout, attempts});
    if (refuseWith) return refuseWith;
    context = ctx;
    done = completion;
    return 0;
  }
  // Runs the owed completion as the transport's thread would (without the lock).
  static void Complete(WORD error, const Bytes& reply = {}) {
    ASSERT_NE(nullptr, done);
    QelRpcCompletion d = done;
    // Cleared before the call because the completion may resend, and Send then stores a new one.
    // Clearing it afterwards would lose that one and end the resend tests early.
    done = nullptr;
    // An empty reply is passed as a null pointer with zero units, the form of an answer that never
    // came.
    d(error, reply.empty() ? nullptr : reply.data(), DWORD(reply.size() / kQelUnitBytes), context,
      nullptr);
  }
};

// The server in this process as the far end: the request goes to its post routine, the
// reply comes back at once.
WORD Loopback(const BYTE* address, BYTE opcode, void* ctx, const BYTE* units, DWORD n, WORD,
              BYTE, QelRpcCompletion completion) {
  BYTE header[32] = {};
  // The post routine gets the address inside a 32-byte header, at offset 18.
  std::memcpy(header + 18, address, 8);
  Bytes reply;
  WORD rc = 0;
  {
    KxLockHold hold;
    const BYTE* out = nullptr;
    DWORD outUnits = 0;
    rc = QEL2CserverPost(false, false, opcode, units, n, &out, &outUnits, header);
    if (rc == kQelErrReplyReady) {
      // The reply is copied out before the second post, which is given the same out pointer;
      // nothing is read through that pointer afterwards.
      reply.assign(out, out + outUnits * kQelUnitBytes);
      QEL2CserverPost(false, false, opcode, units, n, &out, &outUnits, header);
    }
  }
  // For the post routine a ready reply is a code of its own, but for the sender it means success,
  // so it becomes 0. Other codes pass through as the error.
  completion(rc == kQelErrReplyReady ? 0 : rc, reply.empty() ? nullptr : reply.data(),
             DWORD(reply.size() / kQelUnitBytes), ctx, nullptr);
  return 0;
}

class QelKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrngStartForTest());
    sink_ = qel_test::StartTraceCapture();
    ASSERT_EQ(0, QEL2CInit(160, 180));
    KillWire::Reset();
  }
  void TearDown() override {
    {
      KxLockHold hold;
      // Handles are kept by value because many are already gone by now. The lookup tells which
      // still exist, and a stale pointer is never touched.
      for (DWORD v : made_) {
        QEL2CHandle* h = QEL2CFindHandle(v);
        if (!h) continue;
        // A handle that a test left busy or marked for a later kill is reset first, so that
        // neither mark carries over into the cleanup.
        h->busy = 0;
        h->killLater = 0;
        // Exchange keys are released through the family root only, which is the handle that names
        // itself as root.
        if (h->familyRoot == h) QelReleaseExchangeKeys(h);
      }
    }
    // Runs after the block above has given up the lock, and before the trace sink goes back.
    QEL2CCleanup();
    QelSetKillSender(nullptr);
    pgr::base::SetTraceSink(sink_);
  }

  // Makes a handle that the caller still has to release: Build and MakeFamily call QelReleaseBusy
  // once the links, keys and state are set. Returns null after a recorded failure, since a
  // function with a result can't use ASSERT.
  QEL2CHandle* Alloc(bool root, bool client) {
    KxLockHold hold;
    QEL2CHandle* h = nullptr;
    EXPECT_EQ(0, QelAllocHandle(root, &h));
    if (!h) return nullptr;
    h->client = client ? 1 : 0;
    // With our own version on the far side the kill goes out as a KEYKILL. The old peer test
    // overwrites this to get the other path.
    h->remoteVersion[1] = kQelOwnVersionB;
    made_.push_back(h->handle);
    return h;
  }
  static void Release(QEL2CHandle* h) {
    KxLockHold hold;
    QelReleaseBusy(h);
  }
  // Asks by handle value, so it can be used after a kill, when the pointer may no longer be valid.
  static bool Alive(DWORD value) {
    KxLockHold hold;
    return QEL2CFindHandle(value) != nullptr;
  }

  // A client root and its server twin of `choice`; with `keyed` both derive the same
  // exchange keys, as after a parameter exchange.
  void MakeFamily(BYTE choice, bool keyed = true) {
    // Overwrites c and s, so a loop can call this for each case. Handles of earlier cases that are
    // still alive remain listed in made_ for TearDown.
    c = Alloc(true, true);
    s = Alloc(true, false);
    ASSERT_TRUE(c && s);
    KxLockHold hold;
    c->algorithmChoice = s->algorithmChoice = choice;
    // Each side names the other. A kill order carries the server's handle, which the client knows
    // as remoteHandle.
    c->remoteHandle = s->handle;
    s->remoteHandle = c->handle;
    const BYTE address[8] = {2, 7, 1, 2, 3, 4, 5, 6};
    std::memcpy(c->remoteAddress, address, 8);
    // Both sides get the same confirm digest, as they would after a real exchange; the bytes
    // depend on the choice.
    const Bytes confirm = qel_test::RandomBytes(64, choice);
    std::memcpy(c->digests + kQelDigestClientConfirm, confirm.data(), 64);
    std::memcpy(s->digests + kQelDigestClientConfirm, confirm.data(), 64);
    if (keyed) {
      const QelAlgChoice& entry = QelAlgChoiceOf(choice);
      for (QEL2CHandle* h : {c, s}) {
        QelPkExchange* ex = QelExchangeOf(h);
        // Client and server use different descriptors, so the secret's place is looked up for each
        // side. The fixed seed 77 makes the bytes the same in both.
        ex->descriptor = h->client ? entry.clientParam : entry.serverParam;
        const QelPkArea area = ex->descriptor->areas[2];
        const Bytes secret = qel_test::RandomBytes(area.size * kQelUnitBytes, 77);
        std::memcpy(QelPkUnit(ex, area.place), secret.data(), secret.size());
        ASSERT_EQ(0, QelDeriveExchangeKeys(h));
        // No parameter exchange ran, so there is no context to release.
        ex->descriptor = nullptr;
      }
    }
    // Without keys the pair stays only while an exchange is under way.
    c->state = s->state = keyed ? kQelHandleActive : kQelHandleOffered;
    // Comes last, because a release can carry out the removal of a handle; by now the state that
    // keeps the pair has to be set.
    QelReleaseBusy(c);
    QelReleaseBusy(s);
  }

  // Builds the order in the client handle's own message buffer and returns a copy, which stays
  // valid when the handle is killed or builds another order.
  Bytes ClientKill(WORD cause = 0, BYTE options = 3) {
    KxLockHold hold;
    DWORD units = 0;
    EXPECT_EQ(0, QelBuildKillMessage(c, &units, cause, options));
    return Bytes(c->killMessage, c->killMessage + units * kQelUnitBytes);
  }
  // A well-formed order with no signature, as anyone on the path could write it.
  Bytes UnsignedKill(DWORD serverHandle, DWORD units) {
    // Zero fill leaves the cause and the place of the signature at zero. The size is free, so that
    // an unsigned order can be given the length of a signed one: two units for choice 6.
    Bytes m(units * kQelUnitBytes, 0);
    KxStoreLe16(m.data() + kQelMsgFormat, kQelFormatWord);
    KxStoreLe32(m.data() + kQelMsgServerHandle, serverHandle);
    m[kQelKillOptionsAt] = 3;
    return m;
  }
  // Hands an order to the server under the lock and returns its code. `reply` is left as it was
  // when the server gives no answer.
  WORD ServerKill(const Bytes& m, Bytes* reply = nullptr) {
    KxLockHold hold;
    const BYTE* out = nullptr;
    DWORD units = 0;
    const WORD e = QEL2CServerKeyKill(m.data(), DWORD(m.size() / kQelUnitBytes), &out, &units);
    // A reply belongs to the caller and has to be freed even when the test doesn't ask for its
    // bytes.
    if (out) {
      if (reply) reply->assign(out, out + units * kQelUnitBytes);
      QelFreeKillReply(out);
    }
    return e;
  }

  QEL2CHandle* c = nullptr;
  QEL2CHandle* s = nullptr;

 private:
  std::vector<DWORD> made_;
  pgr::base::TraceSink sink_ = nullptr;
};

// ---- options -----------------------------------------------------------------------------

// A family root R replaced by R2 (the family's chain), and a member chain M1 -> M2.
class QelKillOptionsTest : public QelKillTest {
 protected:
  // Builds a new family on each call, since a kill may have removed the last one. R and R2 form
  // the family's own chain, and M1 and M2 hang below it as a member chain.
  void Build() {
    R = Alloc(true, true);
    R2 = Alloc(false, true);
    M1 = Alloc(false, true);
    M2 = Alloc(false, true);
    KxLockHold hold;
    R->successor = R2;
    R2->predecessor = R;
    M1->successor = M2;
    M2->predecessor = M1;
    for (QEL2CHandle* h : {R2, M1, M2}) h->familyRoot = R;
    // Three handles name R as their root (R2, M1 and M2), and the count has to agree with that.
    R->users = 3;
    // The member chain hangs on R2, the newest key of the family's chain, and not on the replaced
    // R.
    R2->members = M1;
    // Active with a send key each: a handle goes when a kill clears its key.
    for (QEL2CHandle* h : {R, R2, M1, M2}) {
      h->state = kQelHandleActive;
      Bytes material = qel_test::RandomBytes(4 * kQelUnitBytes, 3);
      h->keyPair->send.maxLength = kQelRecordStreamMaxLength;
      ASSERT_TRUE(QelRecordKeyInstall(&h->keyPair->send, material.data(), 6));
      // Released only after the key is installed and the state is active, so the handle is
      // complete when it becomes free.
      QelReleaseBusy(h);
    }
  }

 public:
  // These are public because the tests form pointers such as &QelKillOptionsTest::M1, and C++ does
  // not allow that for a protected member named through the base class.
  QEL2CHandle* R = nullptr;
  QEL2CHandle* R2 = nullptr;
  QEL2CHandle* M1 = nullptr;
  QEL2CHandle* M2 = nullptr;
};

TEST_F(QelKillOptionsTest, OptionsWidenByWhereTheHandleStands) {
  ASSERT_NO_FATAL_FAILURE(Build());
  struct Case {
    const char* what;
    QEL2CHandle* QelKillOptionsTest::*handle;
    DWORD options;
    BYTE expected;
  } cases[] = {
      {"key with a successor", &QelKillOptionsTest::M1, 1, 1},
      {"newest key of a member chain", &QelKillOptionsTest::M2, 1, 3},
      {"newest key of the family's chain", &QelKillOptionsTest::R2, 1, 7},
      {"older key of the family's chain", &QelKillOptionsTest::R, 1, 1},
      {"member chain", &QelKillOptionsTest::M1, 2, 3},
      {"the family's own chain", &QelKillOptionsTest::R, 2, 7},
      {"family", &QelKillOptionsTest::M1, 4, 7},
      {"family with key bit", &QelKillOptionsTest::M2, 5, 7},
      {"keys only", &QelKillOptionsTest::M1, 0, 0},
      {"bits above the three", &QelKillOptionsTest::M1, 0xF8, 0},
      {"255", &QelKillOptionsTest::M1, 255, 7},
  };
  KxLockHold hold;
  // Bit 1 is the key, 2 the chain and 4 the family. On the newest key of a chain, 1 grows to 3,
  // because nothing of the chain would remain; if that chain is the family's, 3 grows to 7. So M2
  // gives 3, R2 gives 7, and M1, which has a successor, stays at 1.
  for (const Case& k : cases)
    EXPECT_EQ(k.expected, QelKillOpts(this->*k.handle, k.options)) << k.what;
  QEL2CHandle small{};
  // A handle value of 255 gets no options at all, even when all three bits are asked for.
  small.handle = 255;
  EXPECT_EQ(0, QelKillOpts(&small, 7));
}

TEST_F(QelKillOptionsTest, EachKillRemovesItsPartOfTheFamily) {
  struct Case {
    const char* what;
    QEL2CHandle* QelKillOptionsTest::*handle;
    BYTE options;
    std::set<std::string> survivors;
  } cases[] = {
      {"newest key of a member chain: the chain", &QelKillOptionsTest::M2, 1, {"R", "R2"}},
      {"older key: itself", &QelKillOptionsTest::M1, 1, {"R", "R2", "M2"}},
      {"keys only", &QelKillOptionsTest::M1, 0, {"R", "R2", "M2"}},
      {"member chain", &QelKillOptionsTest::M1, 2, {"R", "R2"}},
      {"family, from a member", &QelKillOptionsTest::M1, 4, {}},
      {"the family's chain is the family", &QelKillOptionsTest::R2, 2, {}},
  };
  // Follows the options through to the handles. M2 with 1 widens to 3, which takes M2 and M1 and
  // leaves R and R2. M1 with 0 still loses M1 itself, because its send key is cleared.
  for (const Case& k : cases) {
    ASSERT_NO_FATAL_FAILURE(Build());
    const std::pair<const char*, QEL2CHandle*> all[] = {
        {"R", R}, {"R2", R2}, {"M1", M1}, {"M2", M2}};
    // Names and values are saved before the kill, because the pointers may not outlive it.
    std::vector<std::pair<std::string, DWORD>> values;
    for (auto& [name, h] : all) values.emplace_back(name, h->handle);
    {
      KxLockHold hold;
      QEL2CHandle* h = this->*k.handle;
      QelApplyKill(h, QelKillOpts(h, k.options));
    }
    std::set<std::string> alive;
    for (auto& [name, value] : values)
      if (Alive(value)) alive.insert(name);
    EXPECT_EQ(k.survivors, alive) << k.what;
  }
}

// ---- the message -------------------------------------------------------------------------

class QelKillMessageTest : public QelKillTest, public ::testing::WithParamInterface<BYTE> {};

TEST_P(QelKillMessageTest, SignedBySizeOfTheFamilysDigestAndCheckedByThePeer) {
  const BYTE choice = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeFamily(choice));
  const DWORD d = QelAlgChoiceDigestBytes(choice);
  // Worked through: 20 bytes give 1 unit, 32 give 1 + 63/32 = 2, and 64 give 1 + 95/32 = 3, with
  // the division rounding down.
  const Bytes m = ClientKill(617, 3);
  // SHA-1: one unit, the signature in the header; SHA-256 two units, SHA-512 three.
  const DWORD expectedUnits = d <= 20 ? 1 : 1 + (d + 31) / 32;
  ASSERT_EQ(expectedUnits * 32, m.size());
  EXPECT_EQ(512, KxLoadLe16(m.data()));
  EXPECT_EQ(617, KxLoadLe16(m.data() + 2));
  EXPECT_EQ(s->handle, KxLoadLe32(m.data() + 4));
  EXPECT_EQ(3, m[9]);
  // A 20-byte signature at offset 12 ends exactly at byte 32, the end of the header unit. Longer
  // ones start in the next unit.
  const DWORD at = d <= 20 ? 12 : 32;
  EXPECT_NE(Bytes(d, 0), Bytes(m.begin() + at, m.begin() + at + d));
  // What lies between the options and the signature must be zero, 2 bytes for a SHA-1 order and 22
  // for the others; the next check covers any padding behind the signature.
  EXPECT_EQ(Bytes(at - 10, 0), Bytes(m.begin() + 10, m.begin() + at));
  EXPECT_EQ(Bytes(m.size() - at - d, 0), Bytes(m.begin() + at + d, m.end()));

  KxLockHold hold;
  BYTE options = 0;
  ASSERT_EQ(0, QelVerifyKillMessage(s, m.data(), expectedUnits, &options));
  EXPECT_EQ(7, options);  // the root's own chain is the family's
  // Only the peer's incoming key checks it: the sender's own view refuses it.
  Bytes asServer = m;
  // The field at offset 4 names the server-side handle, which for c is its remoteHandle. The
  // handle check therefore passes, and the refusal comes from the signature.
  KxStoreLe32(asServer.data() + 4, c->remoteHandle);
  EXPECT_EQ(kQelErrUnexpected, QelVerifyKillMessage(c, asServer.data(), expectedUnits, &options));
}

INSTANTIATE_TEST_SUITE_P(QelKillChoices, QelKillMessageTest, ::testing::Values(2, 3, 6, 7),
                         [](const auto& param_info) {
                           return "Choice" + std::to_string(param_info.param);
                         });

TEST_F(QelKillTest, RefusedOrdersChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeFamily(6));
  const Bytes good = ClientKill();
  struct Case {
    const char* what;
    Bytes message;
    WORD code;
  };
  auto flipped = [&](std::size_t at) {
    Bytes m = good;
    // Flips the lowest bit of one byte. In an order of choice 6, byte 40 lies in the signature (32
    // to 63), byte 2 in the cause and byte 9 in the options, so the last two show that the
    // signature covers the header fields.
    m[at] ^= 1;
    return m;
  };
  std::vector<Case> cases = {
      {"unsigned", UnsignedKill(s->handle, 2), kQelErrUnexpected},
      {"unsigned, one unit", UnsignedKill(s->handle, 1), kQelErrShort},
      {"signature", flipped(40), kQelErrUnexpected},
      {"cause", flipped(2), kQelErrUnexpected},
      {"options", flipped(9), kQelErrUnexpected},
      {"cut short", Bytes(good.begin(), good.begin() + 32), kQelErrShort},
  };
  for (const Case& k : cases) {
    // A new capture for each case, so that a line traced for an earlier refusal can't satisfy the
    // check.
    qel_test::StartTraceCapture();
    EXPECT_EQ(k.code, ServerKill(k.message)) << k.what;
    EXPECT_NE(std::string::npos, qel_test::Trace().find("\nKeyKill not accepted (" +
                                                        std::to_string(k.code) + ")! "))
        << k.what;
    ASSERT_TRUE(Alive(s->handle)) << k.what;
    EXPECT_TRUE(s->established) << k.what;
    EXPECT_EQ(kQelHandleActive, s->state) << k.what;
    // The server marks a handle busy while it works on an order; a refusal has to take that mark
    // back, or later orders would be turned away as busy.
    EXPECT_FALSE(s->busy) << k.what;
  }

  KxLockHold hold;
  BYTE options = 0;
  // The server-side handle named must be the one the order reached.
  Bytes other = good;
  // The order's signature is no longer the point here: a handle that differs in one bit gives the
  // mismatch code and not the one for a bad signature.
  KxStoreLe32(other.data() + 4, s->handle ^ 0x100000);
  EXPECT_EQ(kQelErrMismatch, QelVerifyKillMessage(s, other.data(), 2, &options));
  // This handle has no family root, and so no keys to check an order with, which has its own code.
  QEL2CHandle orphan{};
  orphan.handle = 0x12345;
  EXPECT_EQ(kQelErrRootMissing, QelVerifyKillMessage(&orphan, good.data(), 2, &options));
}

TEST_F(QelKillTest, UnsignedOrderIsTakenOnlyWhileTheFamilyHasNoKeys) {
  struct Case {
    bool keyed;
    WORD code;
  } cases[] = {{true, kQelErrUnexpected}, {false, 0}};
  for (const Case& k : cases) {
    ASSERT_NO_FATAL_FAILURE(MakeFamily(6, k.keyed));
    // Saved first, because in the unkeyed case the accepted order removes s.
    const DWORD value = s->handle;
    Bytes reply;
    EXPECT_EQ(k.code, ServerKill(UnsignedKill(value, 2), &reply)) << k.keyed;
    EXPECT_EQ(k.code != 0, Alive(value)) << k.keyed;
    if (k.code == 0) {
      // The answer is the server's own order, unsigned as well, for the same handle.
      ASSERT_EQ(32u, reply.size());
      EXPECT_EQ(value, KxLoadLe32(reply.data() + 4));
      // Bytes 12 to 31 would hold a signature in a one-unit order; zeros there mean that the
      // answer is unsigned.
      EXPECT_EQ(Bytes(20, 0), Bytes(reply.begin() + 12, reply.end()));
    }
  }
}

TEST_F(QelKillTest, ServerAnswersASignedOrderWithItsOwnAndDropsTheFamily) {
  ASSERT_NO_FATAL_FAILURE(MakeFamily(7));
  const DWORD value = s->handle;
  Bytes reply;
  ASSERT_EQ(0, ServerKill(ClientKill(), &reply));
  EXPECT_FALSE(Alive(value));
  // Choice 7 has a signature of two units, so with the header the answer is 3 units, or 96 bytes.
  EXPECT_EQ(96u, reply.size());
  // The answer is signed for the client's incoming key.
  KxLockHold hold;
  BYTE options = 0;
  EXPECT_EQ(0, QelVerifyKillMessage(c, reply.data(), 3, &options));
}

TEST_F(QelKillTest, ServerRefusesUnknownAndBusyHandles) {
  ASSERT_NO_FATAL_FAILURE(MakeFamily(6));
  const Bytes good = ClientKill();
  EXPECT_EQ(kQelErrShort, ServerKill(Bytes()));
  // No handle has this value, so the lookup fails before the missing signature matters.
  EXPECT_EQ(kQelErrHandle, ServerKill(UnsignedKill(0x4711, 2)));
  {
    KxLockHold hold;
    ASSERT_TRUE(QelMarkBusy(s));
  }
  EXPECT_EQ(kQelErrBusy, ServerKill(good));
  Release(s);
  EXPECT_TRUE(Alive(s->handle));
  // The very same order is accepted once the handle is free, so the busy refusal left nothing
  // behind.
  EXPECT_EQ(0, ServerKill(good));
}

// ---- sending -----------------------------------------------------------------------------

TEST_F(QelKillTest, SentOrderIsResentUntilAnAnswerChecksOut) {
  ASSERT_NO_FATAL_FAILURE(MakeFamily(6));
  const DWORD value = c->handle;
  Bytes serverOrder;
  {
    KxLockHold hold;
    DWORD units = 0;
    // The server's answer is built in advance straight from s, because in this test no server
    // receives the order.
    ASSERT_EQ(0, QelBuildKillMessage(s, &units, 0, 3));
    serverOrder.assign(s->killMessage, s->killMessage + units * 32);
  }
  {
    KxLockHold hold;
    QelSendKill(c, 0, 3, KillWire::Send);
  }
  ASSERT_EQ(1u, KillWire::sent.size());
  EXPECT_EQ(kQelOpKeyKill, KillWire::sent[0].opcode);
  EXPECT_EQ(24, KillWire::sent[0].timeout);
  // The transport gets one attempt per send, as repeating is the completion's job.
  EXPECT_EQ(1, KillWire::sent[0].attempts);
  EXPECT_EQ(Bytes(c->remoteAddress, c->remoteAddress + 8), KillWire::sent[0].address);
  // Held while the order is out: the local kill waits for the release.
  EXPECT_TRUE(Alive(value));
  EXPECT_TRUE(c->busy);

  // A lost answer and an answer that does not check out are each worth a resend.
  ASSERT_NO_FATAL_FAILURE(KillWire::Complete(4400 + 9));
  Bytes forged = serverOrder;
  forged[40] ^= 1;
  ASSERT_NO_FATAL_FAILURE(KillWire::Complete(0, forged));
  ASSERT_EQ(3u, KillWire::sent.size());
  // A resend repeats the first order byte for byte.
  EXPECT_EQ(KillWire::sent[0].message, KillWire::sent[2].message);
  ASSERT_NO_FATAL_FAILURE(KillWire::Complete(0, serverOrder));
  EXPECT_EQ(3u, KillWire::sent.size());
  EXPECT_FALSE(Alive(value));
  EXPECT_NE(std::string::npos, qel_test::Trace().find(" QEL2C keykill send complete "));
}

TEST_F(QelKillTest, ResendsAreBoundedAndTheHandleGoesAnyway) {
  ASSERT_NO_FATAL_FAILURE(MakeFamily(2));
  const DWORD value = c->handle;
  {
    KxLockHold hold;
    QelSendKill(c, 0, 3, KillWire::Send);
  }
  // Runs until no completion is owed, which means that the sender has given up. The limit of 10
  // keeps the test from hanging if it never does.
  for (int i = 0; i < 10 && KillWire::done; ++i) KillWire::Complete(5);
  EXPECT_EQ(1u + kQelKillResends, KillWire::sent.size());
  EXPECT_FALSE(Alive(value));
}

TEST_F(QelKillTest, WithoutRemoteOrTransportTheKillIsLocal) {
  struct Case {
    const char* what;
    bool remote;
    WORD refuse;
  } cases[] = {{"no remote handle", false, 0}, {"transport refuses", true, 615}};
  for (const Case& k : cases) {
    ASSERT_NO_FATAL_FAILURE(MakeFamily(6));
    KillWire::Reset();
    // Set after Reset, which would clear it.
    KillWire::refuseWith = k.refuse;
    const DWORD value = c->handle;
    qel_test::StartTraceCapture();
    {
      KxLockHold hold;
      if (!k.remote) c->remoteHandle = 0;
      QelSendKill(c, 0, 3, KillWire::Send);
    }
    // A refused send is still recorded, so that case shows one attempt; without a remote handle
    // the transport is not called at all.
    EXPECT_EQ(k.remote ? 1u : 0u, KillWire::sent.size()) << k.what;
    EXPECT_FALSE(Alive(value)) << k.what;
    EXPECT_EQ(!k.remote, qel_test::Trace().find("\nNo remote, direct ") != std::string::npos)
        << k.what;
  }
}

TEST_F(QelKillTest, OldPeerGetsAKeySignCarryingTheCause) {
  struct Case {
    WORD cause;
    // With cause 0 the message carries kQelErrOldPeer as its status, while a nonzero cause is sent
    // unchanged.
    WORD status;
  } cases[] = {{0, kQelErrOldPeer}, {kQelErrKillPending, kQelErrKillPending}};
  for (const Case& k : cases) {
    ASSERT_NO_FATAL_FAILURE(MakeFamily(6));
    KillWire::Reset();
    const DWORD value = c->handle;
    {
      KxLockHold hold;
      // A peer version of 0x70000 counts as old, so the kill goes out as a KEYSIGN with an error
      // status, sent from a handle in the confirming state.
      c->remoteVersion[1] = 0x70000;
      c->state = kQelHandleConfirming;
      QelSendKill(c, k.cause, 3, KillWire::Send);
    }
    ASSERT_EQ(1u, KillWire::sent.size());
    const Sent& w = KillWire::sent[0];
    EXPECT_EQ(kQelOpKeySign, w.opcode);
    // Unlike the KEYKILL, this one asks the transport for three attempts and isn't resent by the
    // completion.
    EXPECT_EQ(3, w.attempts);
    ASSERT_EQ(32u, w.message.size());
    EXPECT_EQ(512, KxLoadLe16(w.message.data()));
    EXPECT_EQ(k.status, KxLoadLe16(w.message.data() + 2));
    EXPECT_EQ(s->handle, KxLoadLe32(w.message.data() + 4));
    EXPECT_EQ(value, KxLoadLe32(w.message.data() + 16));
    // One failed completion is enough to let the handle go, since no answer is checked on this
    // path.
    ASSERT_NO_FATAL_FAILURE(KillWire::Complete(5));
    EXPECT_FALSE(Alive(value));
    EXPECT_NE(std::string::npos, qel_test::Trace().find(" QEL2C keykill old send complete "));
  }
}

TEST_F(QelKillTest, KillCarriedToTheServerDropsBothEnds) {
  // Choice 2 sends an order of one unit and choice 6 one of two, so both places of the signature
  // are carried to the server.
  for (BYTE choice : {2, 6}) {
    ASSERT_NO_FATAL_FAILURE(MakeFamily(choice));
    const DWORD client = c->handle;
    const DWORD server = s->handle;
    {
      KxLockHold hold;
      // By the time this returns, the server has handled the order and its answer has run through
      // the completion.
      QelSendKill(c, 0, 3, Loopback);
    }
    EXPECT_FALSE(Alive(client)) << int(choice);
    EXPECT_FALSE(Alive(server)) << int(choice);
  }
}

}  // namespace

// The transport's encrypting streams with the key exchange's stream contexts as their
// cipher, over a session with a scripted far station. The far station's own stream
// contexts stand for the other engine: they open what the engine put on the line and seal
// what the engine is to receive, with the other end of the engine's key handle pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_stream_test_support.h"
#include "lib/qel/tests/qel_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/tests/qtl3_test_session.h"
#include "scripted_peer.h"

namespace {

using qel_stream_test::Contains64;
using qel_stream_test::HandlePair;
using Bytes = std::vector<BYTE>;

// The CRYPT STATUS request a new send stream makes; the test answers it as the session
// would once the connection's key is known.
struct StatusRequests {
  static inline QtlDcb* block = nullptr;
  QtlCommandHandler previous;
  StatusRequests() {
    block = nullptr;
    previous = QtlSetCommandHandler(kQtlCmdCryptStatus, [](QtlDcb* b) { block = b; });
  }
  ~StatusRequests() { QtlSetCommandHandler(kQtlCmdCryptStatus, previous); }
  static bool Answer(DWORD sessionHandle) {
    if (!block) return false;
    BYTE* r = static_cast<BYTE*>(block->data);
    std::memset(r, 0, kQelStatusRecordSize);
    r[kQelStatusHasPurpose] = 1;
    for (int i = 0; i < 4; ++i) r[kQelStatusSessHandle + i] = static_cast<BYTE>(sessionHandle >> (8 * i));
    QtlDcb* b = block;
    block = nullptr;
    QtlCompleteDcb(b, 0);
    return true;
  }
};

// Installs the real cipher and puts back what was there once the engine has closed.
struct CipherGuard {
  QtlUpperHooks hooks = *QtlUpper();
  const Qtl3CryptCipher* cipher = Qtl3CryptSetCipher(&QelStreamCipher());
  const Qtl3TypeHandler* crypt = Qtl3SetTypeHandler(kQtl3TypeCrypt, nullptr);
  const Qtl3TypeHandler* mayCrypt = Qtl3SetTypeHandler(kQtl3TypeMayCrypt, nullptr);
  ~CipherGuard() {
    Qtl3CryptSetCipher(cipher);
    Qtl3SetTypeHandler(kQtl3TypeCrypt, crypt);
    Qtl3SetTypeHandler(kQtl3TypeMayCrypt, mayCrypt);
    *QtlUpper() = hooks;
  }
};

// The far station's stream ends, driven directly.
struct FarEnd {
  QelStreamCtx* send = nullptr;
  QelStreamCtx* receive = nullptr;
  ~FarEnd() {
    QelQtl3SendFree(send);
    QelQtl3RecvFree(receive);
  }
  // The plaintext of what the engine sent, or what could be opened before a failure.
  Bytes Open(const Bytes& wire) {
    Bytes plain;
    std::size_t at = 0;
    QelStreamState& io = receive->io;
    for (int guard = 0; guard < 1000000; ++guard) {
      while (io.outPosition < io.outLength) {
        plain.insert(plain.end(), io.out + io.outPosition, io.out + io.outLength);
        io.outPosition = io.outLength;
        QelQtl3Receive(receive);
      }
      if (io.status == kQelStreamFirstKey) QEL1Qtl3SyncRcvSnd(receive, send);
      if (io.status) break;
      const std::size_t n = std::min<std::size_t>(wire.size() - at, io.inCapacity - io.inFill);
      std::memcpy(io.in + io.inFill, wire.data() + at, n);
      io.inFill = static_cast<WORD>(io.inFill + n);
      at += n;
      QelQtl3Receive(receive);
      if (n == 0 && io.outPosition == io.outLength && io.status != kQelStreamFirstKey) break;
    }
    return plain;
  }
  // Seals the plaintext as the far engine's send stream does.
  Bytes Seal(const Bytes& plain) {
    Bytes wire;
    std::size_t at = 0;
    QelStreamState& io = send->io;
    for (int guard = 0; guard < 100000 && io.status == 0; ++guard) {
      wire.insert(wire.end(), io.out + io.outPosition, io.out + io.outLength);
      io.outPosition = io.outLength;
      const std::size_t n = std::min<std::size_t>(plain.size() - at, io.inCapacity - io.inFill);
      std::memcpy(io.in + io.inFill, plain.data() + at, n);
      io.inFill = static_cast<WORD>(io.inFill + n);
      at += n;
      QelQtl3Send(send, at == plain.size());
      if (at == plain.size() && io.outPosition == io.outLength && io.inFill == kQelSendHeader) break;
    }
    return wire;
  }
};

class QelStreamQtl3Test : public qel_test::HandleTableTest {
 protected:
  void SetUp() override {
    // Closing an engine runs the registered modules' clean-ups, which may stop the
    // generator that the handles' keys draw from.
    ASSERT_TRUE(PrngStartForTest());
    ASSERT_NO_FATAL_FAILURE(HandleTableTest::SetUp());
    ASSERT_TRUE(qel_stream_test::MakeKeyedPair(&keys));
  }

  HandlePair keys;
};

// The engine and its session; the status requests and the cipher outlive the engine.
struct Session : StatusRequests, CipherGuard, qtl3_test::Qtl3TestSession {
  DWORD sessionHandle = 0;

  explicit Session(DWORD handle) : Qtl3TestSession({}, /*crypt=*/true), sessionHandle(handle) {}
  // A new send stream asks for the status each tick until it has it.
  void OnTick() override { StatusRequests::Answer(sessionHandle); }
  // Sending 150000 bytes a tick at a time takes more than the usual bound.
  void RunUntilDone(const QtlDcb& dcb) { Qtl3TestSession::RunUntilDone(dcb, 2000); }
};

TEST_F(QelStreamQtl3Test, EngineSendsOnlyCiphertextThatTheFarEndOpens) {
  Bytes data(150000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
  Bytes wire;
  {
    Session t(keys.near);
    ASSERT_NE(t.port, nullptr);
    QtlDcb& alloc = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, keys.near);
    ASSERT_EQ(alloc.retCode, kQtlRcOk);
    std::vector<QtlDcb*> sends;
    for (std::size_t at = 0; at < data.size(); at += 30000) {
      sends.push_back(&t.Send(alloc.port, Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 30000))));
    }
    for (QtlDcb* s : sends) {
      t.RunUntilDone(*s);
      ASSERT_EQ(s->retCode, kQtlRcOk);
    }
    QtlDcb& hangup = t.Hangup(alloc.port);
    t.RunUntilDone(hangup);
    EXPECT_NE(hangup.retCode, kQtlRcPending);
    wire = t.Wire();
  }
  ASSERT_GE(wire.size(), data.size());
  EXPECT_TRUE(Qtl3CryptStartMatches(wire.data(), kQelStartRecordSize, QelStreamCipher().startValue));
  EXPECT_FALSE(Contains64(wire, data));

  FarEnd far;
  far.receive = QelQtl3RecvAlloc();
  far.send = QelQtl3SendAlloc(keys.far);
  ASSERT_EQ(QelQtl3SendInit2(far.send, keys.far, Bytes(64, 0).data()), 3u);
  EXPECT_EQ(far.Open(wire), data);
  EXPECT_EQ(far.receive->io.status, 0);
  EXPECT_EQ(far.receive->key, nullptr) << "the engine's hang-up closed the stream";
}

TEST_F(QelStreamQtl3Test, EngineReceiveStreamDeliversWhatTheFarEndSealed) {
  Bytes data(80000);  // whole RECEIVE blocks of 20000
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13 + i / 509);
  FarEnd far;
  far.send = QelQtl3SendAlloc(keys.far);
  ASSERT_EQ(QelQtl3SendInit2(far.send, keys.far, Bytes(64, 0).data()), 3u);
  const Bytes wire = far.Seal(data);
  ASSERT_EQ(far.send->io.status, 0);
  EXPECT_FALSE(Contains64(wire, data));

  Session t(keys.near);
  ASSERT_NE(t.port, nullptr);
  // The receive stream takes its first key only together with its send partner.
  QtlDcb& tx = t.Alloc(kQtl3TypeCrypt, kQtl3DirSend, keys.near);
  QtlDcb& rx = t.Alloc(kQtl3TypeCrypt, kQtl3DirReceive, 0);
  ASSERT_EQ(tx.retCode, kQtlRcOk);
  ASSERT_EQ(rx.retCode, kQtlRcOk);
  // The far station sends a little at a time, as its window lets it.
  Bytes got;
  std::size_t fed = 0;
  QtlDcb* receive = &t.Receive(rx.port, 20000);
  for (int i = 0; i < 5000 && got.size() < data.size(); ++i) {
    if (fed < wire.size()) {
      const std::size_t n = std::min<std::size_t>(2000, wire.size() - fed);
      t.Feed(Bytes(wire.begin() + fed, wire.begin() + fed + n));
      fed += n;
    }
    t.Run(1);
    if (receive->retCode == kQtlRcPending) continue;
    ASSERT_EQ(receive->retCode, kQtlRcOk);
    const BYTE* at = static_cast<const BYTE*>(receive->data);
    got.insert(got.end(), at, at + receive->length);
    receive = &t.Receive(rx.port, 20000);
  }
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(got, data);
  DWORD handle = 0;
  QtlDcb& ask = t.Block(kQtlCmdStreamCryptHandle, tx.port);
  EXPECT_EQ(QTL3c(&ask), 0);
  handle = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(ask.data));
  EXPECT_EQ(handle, keys.near);
}

}  // namespace

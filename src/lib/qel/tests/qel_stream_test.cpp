// Stream contexts driven as the transport's stream layer drives them: bytes copied into a
// sending context's fill buffer, its sealed records copied out and into the receiving
// context of the other end, and the payload taken out there. The two ends' keys are a
// handle pair made directly in the handle table.

#include "lib/qel/qel_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/tests/qel_stream_test_support.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_stream_test::Contains64;
using qel_stream_test::HandlePair;
using qel_stream_test::MakeKeyedPair;
using qel_stream_test::PairOptions;
using Bytes = std::vector<BYTE>;

Bytes Purpose(char tag) {
  Bytes p(64, 0);
  const std::string text = std::string("stream purpose ") + tag;
  std::memcpy(p.data(), text.data(), text.size());
  return p;
}

// ---- the stream layer's side of a context ----

// Copies what fits into the fill buffer and sends; the bytes taken.
std::size_t Put(QelStreamCtx* s, const BYTE* data, std::size_t n, bool flush = false) {
  QelStreamState& io = s->io;
  const std::size_t take = std::min<std::size_t>(n, io.inCapacity - io.inFill);
  std::memcpy(io.in + io.inFill, data, take);
  io.inFill = static_cast<WORD>(io.inFill + take);
  QelQtl3Send(s, flush && take == n);
  return take;
}

// Takes the sealed bytes waiting in the out buffer.
void TakeOut(QelStreamCtx* s, Bytes* wire) {
  QelStreamState& io = s->io;
  wire->insert(wire->end(), io.out + io.outPosition, io.out + io.outLength);
  io.outPosition = io.outLength;
}

// Sends all of `data` and flushes, collecting the wire bytes.
bool SendAll(QelStreamCtx* s, const Bytes& data, Bytes* wire) {
  std::size_t at = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    if (s->io.status) return false;
    TakeOut(s, wire);
    if (at == data.size()) {
      if (!QelQtl3Send(s, true)) return false;
      if (s->io.outPosition == s->io.outLength) return true;
      continue;
    }
    at += Put(s, data.data() + at, data.size() - at, true);
  }
  return false;
}

// The receiving end: wire bytes in (in pieces of `chunk`), plaintext out (at most `take`
// bytes at a time).
struct Reader {
  explicit Reader(QelStreamCtx* ctx) : r(ctx) {}
  QelStreamCtx* r;
  Bytes plain;
  std::size_t take = 65536;
  // Open whole records in three parts, as the stream layer does with its lock let go.
  bool inParts = false;
  int parts = 0;

  bool Receive() {
    if (inParts && QelQtl3OpenDue(r)) {
      ++parts;
      return QelQtl3OpenDone(r, QelQtl3OpenRecord(r));
    }
    return QelQtl3Receive(r);
  }
  void TakePlain() {
    QelStreamState& io = r->io;
    while (io.outPosition < io.outLength) {
      const std::size_t n = std::min<std::size_t>(take, io.outLength - io.outPosition);
      plain.insert(plain.end(), io.out + io.outPosition, io.out + io.outPosition + n);
      io.outPosition = static_cast<WORD>(io.outPosition + n);
      Receive();
    }
  }
  // Feeds bytes until they are all in or the context stops; the bytes taken.
  std::size_t Feed(const Bytes& wire, std::size_t chunk = 1 << 20, bool read = true) {
    QelStreamState& io = r->io;
    std::size_t at = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
      if (read) TakePlain();
      if (io.status) break;
      const std::size_t n = std::min({chunk, wire.size() - at, std::size_t(io.inCapacity - io.inFill)});
      if (n) std::memcpy(io.in + io.inFill, wire.data() + at, n);
      io.inFill = static_cast<WORD>(io.inFill + n);
      at += n;
      const bool ok = Receive();
      if (!ok) break;
      if (at == wire.size() && n == 0) break;
      if (!read && n == 0) break;
    }
    if (read && io.status == 0) TakePlain();
    return at;
  }
};

class QelStreamTest : public qel_test::HandleTableTest {
 protected:
  void TearDown() override {
    for (QelStreamCtx* c : sends) QelQtl3SendFree(c);
    for (QelStreamCtx* c : receives) QelQtl3RecvFree(c);
    HandleTableTest::TearDown();
  }

  QelStreamCtx* NewSend(DWORD handle) {
    sends.push_back(QelQtl3SendAlloc(handle));
    return sends.back();
  }
  QelStreamCtx* NewRecv() {
    receives.push_back(QelQtl3RecvAlloc());
    return receives.back();
  }
  void Drop(QelStreamCtx* c) {
    if (c->receiving) {
      receives.erase(std::find(receives.begin(), receives.end(), c));
      QelQtl3RecvFree(c);
    } else {
      sends.erase(std::find(sends.begin(), sends.end(), c));
      QelQtl3SendFree(c);
    }
  }

  HandlePair Pair(const PairOptions& options = {}) {
    HandlePair p;
    EXPECT_TRUE(MakeKeyedPair(&p, options));
    return p;
  }

  // One direction of a connection, set up as the two engines do: the sender armed by its
  // status exchange, the receiver with a send partner armed for the same key.
  struct Direction {
    QelStreamCtx* send = nullptr;      // near end
    QelStreamCtx* receive = nullptr;   // far end
    QelStreamCtx* partner = nullptr;   // far end's send stream
    HandlePair keys;
  };
  Direction Connect(const PairOptions& options = {}) {
    Direction d;
    d.keys = Pair(options);
    const Bytes purpose = options.purpose ? Bytes(options.purpose, options.purpose + 64) : Bytes(64, 0);
    d.send = NewSend(d.keys.near);
    EXPECT_EQ(QelQtl3SendInit2(d.send, d.keys.near, purpose.data()), 3u);
    d.receive = NewRecv();
    d.partner = NewSend(d.keys.far);
    EXPECT_EQ(QelQtl3SendInit2(d.partner, d.keys.far, purpose.data()), 3u);
    return d;
  }
  // Passes the wire to the receiver, running the partner sync on the first key.
  static void Deliver(Direction& d, Reader& reader, const Bytes& wire, std::size_t chunk = 1 << 20) {
    std::size_t at = 0;
    for (int i = 0; i < 8 && at < wire.size(); ++i) {
      at += reader.Feed(Bytes(wire.begin() + at, wire.end()), chunk);
      if (d.receive->io.status == kQelStreamFirstKey) {
        EXPECT_EQ(QEL1Qtl3SyncRcvSnd(d.receive, d.partner), kQelFlagDone | kQelFlagTickleAll);
      }
    }
    reader.Feed(Bytes(), chunk);
  }

  std::vector<QelStreamCtx*> sends;
  std::vector<QelStreamCtx*> receives;
};

// ---- data through the streams ----

TEST_F(QelStreamTest, DataArrivesIntactAndNeverInClear) {
  struct Case {
    std::size_t length;
    std::size_t chunk;  // wire bytes handed in at a time
    std::size_t take;   // plaintext bytes taken out at a time
    BYTE suite;
  };
  const Case cases[] = {
      {1, 1 << 20, 65536, 7},     {24, 1, 65536, 7},        {32696, 1000, 65536, 7},
      {32697, 7, 100, 7},         {300000, 1 << 20, 65536, 7}, {300000, 4096, 333, 6},
      {70000, 31, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, chunk " << c.chunk << ", take " << c.take);
    PairOptions options;
    options.suite = c.suite;
    Direction d = Connect(options);
    const Bytes data = qel_test::RandomBytes(c.length, static_cast<unsigned>(c.length));
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, data, &wire));
    ASSERT_GE(wire.size(), 32u);
    // The start record: marked, naming the key as the far end knows it, in clear.
    EXPECT_EQ(wire[0], 0xFF);
    EXPECT_EQ(wire[6], 0xFF);
    EXPECT_EQ(wire[7], 0xFF);
    EXPECT_EQ(KxLoadLe32(wire.data() + 8), d.keys.far);
    EXPECT_TRUE(std::equal(wire.begin() + 12, wire.begin() + 32, kQelStreamStartValue));
    EXPECT_TRUE(Qtl3CryptStartMatches(wire.data(), 32, QelStreamCipher().startValue));
    if (data.size() >= 64) {
      EXPECT_FALSE(Contains64(wire, data));
    } else if (data.size() >= 16) {
      EXPECT_EQ(std::search(wire.begin(), wire.end(), data.begin(), data.end()), wire.end());
    }

    Reader reader(d.receive);
    reader.take = c.take;
    Deliver(d, reader, wire, c.chunk);
    EXPECT_EQ(d.receive->io.status, 0);
    EXPECT_EQ(reader.plain, data);
    EXPECT_EQ(QelQtl3RecvHandle(d.receive), d.keys.far);
    EXPECT_EQ(QelQtl3KeyHandle(d.receive), d.keys.far);
  }
}

TEST_F(QelStreamTest, PlainStreamHoldsDataUntilItsFirstKey) {
  HandlePair keys = Pair();
  QelStreamCtx* s = NewSend(keys.near);
  const Bytes data(500, 0x41);
  EXPECT_EQ(Put(s, data.data(), data.size(), true), data.size());
  Bytes wire;
  TakeOut(s, &wire);
  EXPECT_TRUE(wire.empty());
  EXPECT_EQ(s->io.status, 0);
  EXPECT_TRUE(QelQtl3SendReady(s));

  EXPECT_EQ(QelQtl3SendInit2(s, keys.near, nullptr), 3u);
  EXPECT_FALSE(QelQtl3SendReady(s));
  ASSERT_TRUE(QelQtl3Send(s, true));
  TakeOut(s, &wire);  // the start record
  ASSERT_EQ(wire.size(), 32u);
  ASSERT_TRUE(QelQtl3Send(s, true));
  TakeOut(s, &wire);  // then the data, sealed
  EXPECT_GT(wire.size(), 32u + 500u);
  EXPECT_FALSE(Contains64(wire, Bytes(64, 0x41)));
}

// The stream follows its chain to the next key: one control record under the old key, then
// records under the new one, and the far end follows without a sync.
TEST_F(QelStreamTest, StreamMovesToTheNextKeyOfItsChain) {
  Direction d = Connect();
  Reader reader(d.receive);
  const Bytes first = qel_test::RandomBytes(5000, 1);
  const Bytes second = qel_test::RandomBytes(5000, 2);
  Bytes wire;
  ASSERT_TRUE(SendAll(d.send, first, &wire));
  Deliver(d, reader, wire);
  ASSERT_EQ(reader.plain, first);

  PairOptions next;
  next.predecessor = &d.keys;
  const HandlePair keys2 = Pair(next);
  qel_stream_test::SetNextKey(d.keys.near, keys2.near);
  wire.clear();
  ASSERT_TRUE(SendAll(d.send, second, &wire));
  EXPECT_EQ(d.send->io.keyHandle, keys2.near);
  // Control record (two units under suite 7) before the data.
  ASSERT_GT(wire.size(), 64u);
  reader.Feed(wire, 100);
  EXPECT_EQ(d.receive->io.status, 0);
  EXPECT_EQ(QelQtl3RecvHandle(d.receive), keys2.far);
  EXPECT_EQ(Bytes(reader.plain.begin() + 5000, reader.plain.end()), second);
}

// The stream layer seals a due data record in three parts, with its lock let go for the
// middle one. The parts must carry the stream as one send does, and must never be offered
// while something else comes first: output not yet written out, or a key switch.
TEST_F(QelStreamTest, SealingInPartsCarriesTheStreamAsSendDoes) {
  for (const BYTE suite : {BYTE{6}, BYTE{7}}) {
    SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(suite));
    PairOptions options;
    options.suite = suite;
    Direction d = Connect(options);
    Reader reader(d.receive);
    const Bytes first = qel_test::RandomBytes(100000, suite);
    const Bytes second = qel_test::RandomBytes(70001, suite + 10u);
    int parts = 0;
    auto sendInParts = [&](const Bytes& data, Bytes* wire) {
      std::size_t at = 0;
      for (int guard = 0; guard < 100000 && d.send->io.status == 0; ++guard) {
        QelStreamState& io = d.send->io;
        if (io.outPosition < io.outLength) {
          EXPECT_FALSE(QelQtl3SealDue(d.send, true));
          TakeOut(d.send, wire);
        }
        const bool last = at == data.size();
        if (last && io.inFill == kQelRecordHeaderBytes) return true;
        const std::size_t take = std::min<std::size_t>(data.size() - at, io.inCapacity - io.inFill);
        std::memcpy(io.in + io.inFill, data.data() + at, take);
        io.inFill = static_cast<WORD>(io.inFill + take);
        at += take;
        const bool flush = at == data.size();
        if (QelQtl3SealDue(d.send, flush)) {
          ++parts;
          const DWORD records = d.send->records;
          EXPECT_TRUE(QelQtl3SealDone(d.send, QelQtl3SealRecord(d.send)));
          EXPECT_EQ(d.send->records, records + 1);
        } else {
          QelQtl3Send(d.send, flush);
        }
      }
      return false;
    };
    Bytes wire;
    ASSERT_TRUE(sendInParts(first, &wire));
    Deliver(d, reader, wire);
    ASSERT_EQ(reader.plain, first);
    EXPECT_GE(parts, 3);

    // The next key of the chain: its control record goes before any data part.
    PairOptions next = options;
    next.predecessor = &d.keys;
    const HandlePair keys2 = Pair(next);
    qel_stream_test::SetNextKey(d.keys.near, keys2.near);
    d.send->io.inFill = static_cast<WORD>(d.send->io.inCapacity);
    EXPECT_FALSE(QelQtl3SealDue(d.send, true));
    d.send->io.inFill = kQelRecordHeaderBytes;
    wire.clear();
    ASSERT_TRUE(sendInParts(second, &wire));
    EXPECT_EQ(d.send->io.keyHandle, keys2.near);
    reader.Feed(wire, 4096);
    EXPECT_EQ(d.receive->io.status, 0);
    EXPECT_EQ(QelQtl3RecvHandle(d.receive), keys2.far);
    EXPECT_EQ(Bytes(reader.plain.begin() + first.size(), reader.plain.end()), second);
  }
}

// The receiving side opens a whole record in parts in the same way: the stream arrives
// as QelQtl3Receive delivers it, across the first key and a move to the next one, and
// opening is never offered before the record is whole.
TEST_F(QelStreamTest, OpeningInPartsDeliversTheStreamAsReceiveDoes) {
  struct Case {
    BYTE suite;
    std::size_t chunk;
    std::size_t take;
  };
  for (const Case& c : {Case{7, 1 << 20, 65536}, Case{6, 4096, 777}, Case{7, 31, 100000}}) {
    SCOPED_TRACE(testing::Message() << "suite " << static_cast<int>(c.suite) << ", chunk " << c.chunk);
    PairOptions options;
    options.suite = c.suite;
    Direction d = Connect(options);
    Reader reader(d.receive);
    reader.inParts = true;
    reader.take = c.take;
    const Bytes first = qel_test::RandomBytes(100000, c.suite);
    const Bytes second = qel_test::RandomBytes(40003, c.suite + 20u);
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, first, &wire));
    Deliver(d, reader, wire, c.chunk);
    ASSERT_EQ(reader.plain, first);
    EXPECT_GE(reader.parts, 3);

    PairOptions next = options;
    next.predecessor = &d.keys;
    const HandlePair keys2 = Pair(next);
    qel_stream_test::SetNextKey(d.keys.near, keys2.near);
    wire.clear();
    ASSERT_TRUE(SendAll(d.send, second, &wire));
    // Short of a whole record nothing is due.
    QelStreamState& io = d.receive->io;
    const std::size_t part = std::min<std::size_t>(wire.size(), io.inCapacity - io.inFill) - 1;
    std::memcpy(io.in + io.inFill, wire.data(), part);
    io.inFill = static_cast<WORD>(io.inFill + part);
    EXPECT_FALSE(QelQtl3OpenDue(d.receive));
    reader.Feed(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(part), wire.end()), c.chunk);
    EXPECT_EQ(io.status, 0);
    EXPECT_EQ(QelQtl3RecvHandle(d.receive), keys2.far);
    EXPECT_EQ(Bytes(reader.plain.begin() + static_cast<std::ptrdiff_t>(first.size()), reader.plain.end()), second);
  }
}

// A stream never moves to a key weaker than its sub-level: it keeps sealing under the key
// it has. Its sub-level is its first key's unless set.
TEST_F(QelStreamTest, SendingStreamKeepsItsKeyWhenTheNextIsBelowItsSubLevel) {
  struct Case {
    BYTE firstLevel;
    BYTE setLevel;  // 0: not set
    BYTE nextLevel;
    bool switches;
  };
  const Case cases[] = {{8, 0, 3, false}, {8, 0, 8, true}, {8, 4, 3, false}, {8, 4, 5, true}, {3, 12, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.firstLevel) << "/" << int(c.setLevel) << "/" << int(c.nextLevel));
    PairOptions first;
    first.sendLevel = c.firstLevel;
    Direction d = Connect(first);
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, Bytes(100, 1), &wire));
    EXPECT_EQ(d.send->subLevel, c.firstLevel) << "a plain stream takes the level of its first key";
    if (c.setLevel) {
      ASSERT_TRUE(QelQtl3SendSubLevel(d.send, c.setLevel));
      EXPECT_EQ(d.send->subLevel, c.setLevel);
    }

    PairOptions next;
    next.sendLevel = c.nextLevel;
    next.predecessor = &d.keys;
    const HandlePair keys2 = Pair(next);
    qel_stream_test::SetNextKey(d.keys.near, keys2.near);
    const Bytes data = qel_test::RandomBytes(3000, 3);
    ASSERT_TRUE(SendAll(d.send, data, &wire));
    EXPECT_EQ(d.send->io.keyHandle, c.switches ? keys2.near : d.keys.near);
    Reader reader(d.receive);
    Deliver(d, reader, wire);
    EXPECT_EQ(d.receive->io.status, 0);
    ASSERT_EQ(reader.plain.size(), 3100u);
    EXPECT_EQ(Bytes(reader.plain.begin() + 100, reader.plain.end()), data);
    EXPECT_EQ(QelQtl3RecvHandle(d.receive), c.switches ? keys2.far : d.keys.far);
    Drop(d.send);
    Drop(d.receive);
    Drop(d.partner);
  }
}

// ---- hang-up ----

TEST_F(QelStreamTest, HangUpSendsOneControlRecordAndTheReceiverDeliversEverythingFirst) {
  Direction d = Connect();
  const Bytes data = qel_test::RandomBytes(40000, 4);
  Bytes wire;
  ASSERT_TRUE(SendAll(d.send, data, &wire));
  const std::size_t before = wire.size();
  ASSERT_TRUE(QelQtl3SendHangup(d.send));
  TakeOut(d.send, &wire);
  EXPECT_EQ(wire.size() - before, 64u) << "one control record of two units";
  EXPECT_EQ(d.send->key, nullptr);
  EXPECT_EQ(d.send->io.keyContext, nullptr);

  // The receiver takes everything in before any plaintext is taken out: the hang-up is
  // seen while records still wait to be handed out.
  Reader reader(d.receive);
  reader.take = 1000;
  std::size_t at = 0;
  for (int i = 0; i < 4 && at < wire.size(); ++i) {
    at += reader.Feed(Bytes(wire.begin() + at, wire.end()), 1 << 20, false);
    if (d.receive->io.status == kQelStreamFirstKey) QEL1Qtl3SyncRcvSnd(d.receive, d.partner);
  }
  EXPECT_EQ(at, wire.size());
  EXPECT_EQ(d.receive->key, nullptr);
  EXPECT_NE(d.receive->io.keyContext, nullptr) << "undelivered data keeps the stream open";
  reader.TakePlain();
  EXPECT_EQ(reader.plain, data);
  EXPECT_EQ(d.receive->io.keyContext, nullptr);
  EXPECT_EQ(d.receive->io.status, 0);

  // Both ends let their key go.
  QelKxLock();
  const QEL2CHandle* near = QEL2CFindHandle(d.keys.near);
  const QEL2CHandle* far = QEL2CFindHandle(d.keys.far);
  EXPECT_TRUE(!near || near->sendKeyInUse == 0);
  EXPECT_TRUE(!far || far->receiveKeyInUse == 0);
  QelKxUnlock();
}

TEST_F(QelStreamTest, SendFailuresKillTheStream) {
  enum Fault { kHangupWithData, kFillAboveLargest, kDataAfterHangup };
  struct Case {
    const char* name;
    Fault fault;
    WORD status;
    bool keyStops;  // the handle's send key state stops too
  };
  const Case cases[] = {
      {"hang-up with bytes in the fill buffer", kHangupWithData, kQelStreamHangupWithData, true},
      {"fill above the largest", kFillAboveLargest, kQelStreamTooLong, true},
      {"data after the hang-up", kDataAfterHangup, kQelStreamNoKey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pgr::base::TraceSink sink = qel_test::StartTraceCapture();
    Direction d = Connect();
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, Bytes(10, 1), &wire));
    switch (c.fault) {
      case kHangupWithData:
        Put(d.send, wire.data(), 5);
        EXPECT_FALSE(QelQtl3SendHangup(d.send));
        break;
      case kFillAboveLargest:
        d.send->io.inFill = static_cast<WORD>(d.send->io.inCapacity + 1);
        EXPECT_FALSE(QelQtl3Send(d.send, true));
        break;
      case kDataAfterHangup:
        ASSERT_TRUE(QelQtl3SendHangup(d.send));
        TakeOut(d.send, &wire);
        EXPECT_TRUE(QelQtl3Send(d.send, true)) << "nothing left to send is no failure";
        d.send->io.inFill = 20;
        EXPECT_FALSE(QelQtl3Send(d.send, true));
        break;
    }
    EXPECT_EQ(d.send->io.status, c.status);
    EXPECT_NE(qel_test::Trace().find("\r\nQEL1QTL3 send error " + std::to_string(c.status)), std::string::npos);
    if (c.keyStops) {
      QelKxLock();
      const QEL2CHandle* h = QEL2CFindHandle(d.keys.near);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->keyPair->send.error, c.status);
      EXPECT_EQ(h->keyPair->send.active, 0);
      QelKxUnlock();
    }
    d.send->io.inFill = kQelSendHeader;
    EXPECT_FALSE(QelQtl3Send(d.send, true)) << "a failed context stays failed";
    EXPECT_FALSE(QelQtl3SendReady(d.send));
    pgr::base::SetTraceSink(sink);
    Drop(d.send);
    Drop(d.receive);
    Drop(d.partner);
  }
}

// ---- failures of the receiving side ----

TEST_F(QelStreamTest, ReceiveFailuresKillTheStream) {
  enum Fault { kControl5, kControl255, kFlipBit, kPlainData, kAfterHangup };
  struct Case {
    const char* name;
    Fault fault;
    WORD status;
  };
  const Case cases[] = {
      {"control record naming 5", kControl5, kQelStreamBadHandle},
      {"control record naming 255", kControl255, kQelStreamBadHandle},
      {"altered record", kFlipBit, 662},
      {"data record on a plain stream", kPlainData, 640},
      {"record after the hang-up", kAfterHangup, kQelStreamNoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pgr::base::TraceSink sink = qel_test::StartTraceCapture();
    Direction d = Connect();
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, Bytes(100, 7), &wire));
    Reader reader(d.receive);
    switch (c.fault) {
      case kControl5:
      case kControl255: {
        // A plain control record, as the start record is, naming a handle below 256.
        Bytes control(wire.begin(), wire.begin() + 32);
        control[8] = c.fault == kControl5 ? 5 : 255;
        control[9] = control[10] = control[11] = 0;
        wire = control;
        break;
      }
      case kFlipBit:
        // In the last unit: the length in the first unit still reads right.
        wire[wire.size() - 10] ^= 0x10;
        break;
      case kPlainData: {
        Bytes data(32, 0);
        data[6] = 5;
        wire = data;
        break;
      }
      case kAfterHangup: {
        ASSERT_TRUE(QelQtl3SendHangup(d.send));
        TakeOut(d.send, &wire);
        wire.insert(wire.end(), 32, 0);
        break;
      }
    }
    Deliver(d, reader, wire);
    EXPECT_EQ(d.receive->io.status, c.status);
    EXPECT_FALSE(QelQtl3Receive(d.receive));
    EXPECT_NE(qel_test::Trace().find("\r\nQEL1QTL3 receive error " + std::to_string(c.status)),
              std::string::npos);
    pgr::base::SetTraceSink(sink);
    Drop(d.send);
    Drop(d.receive);
    Drop(d.partner);
  }
}

// A hostile line: generated streams whose wire bytes were flipped, cut, dropped, repeated,
// overwritten or padded with garbage, fed in random pieces. Whatever arrives, the reader
// hands out only a prefix of what was sent, and a stream whose sealed part was altered never
// hands out all of it.
TEST_F(QelStreamTest, DamagedWireNeverDeliversWrongBytes) {
  enum WireDamage { kFlip, kCut, kDrop, kRepeat, kGarbage, kOverwrite, kDamages };
  std::mt19937 engine(1216);
  const pgr::base::TraceSink sink = qel_test::StartTraceCapture();
  for (int round = 0; round < 50; ++round) {
    Direction d = Connect();
    const Bytes data = qel_test::RandomBytes(1 + engine() % 90000, engine());
    Bytes wire;
    ASSERT_TRUE(SendAll(d.send, data, &wire));
    const WireDamage damage = static_cast<WireDamage>(engine() % kDamages);
    // The start record (the first unit) is plain; the rest is sealed.
    const std::size_t at = engine() % wire.size();
    const std::size_t span = std::min<std::size_t>(1 + engine() % 200, wire.size() - at);
    bool sealedChanged = false;
    switch (damage) {
      case kFlip:
        wire[at] ^= static_cast<BYTE>(1u << (engine() % 8));
        sealedChanged = at >= 32;
        break;
      case kCut:
        wire.resize(at);
        break;
      case kDrop:
        wire.erase(wire.begin() + at, wire.begin() + at + span);
        break;
      case kRepeat:
        wire.insert(wire.begin() + at, wire.begin() + at, wire.begin() + at + span);
        break;
      case kGarbage: {
        const Bytes garbage = qel_test::RandomBytes(span, engine());
        wire.insert(wire.begin() + at, garbage.begin(), garbage.end());
        break;
      }
      case kOverwrite: {
        const Bytes garbage = qel_test::RandomBytes(span, engine());
        for (std::size_t i = 0; i < span; ++i) {
          sealedChanged = sealedChanged || (at + i >= 32 && wire[at + i] != garbage[i]);
          wire[at + i] = garbage[i];
        }
        break;
      }
      case kDamages:
        break;
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " damage " << damage << " at " << at
                                    << " span " << span << " of " << wire.size());
    Reader reader(d.receive);
    reader.take = 1 + engine() % 70000;
    Deliver(d, reader, wire, 1 + engine() % 70000);
    ASSERT_LE(reader.plain.size(), data.size());
    ASSERT_TRUE(std::equal(reader.plain.begin(), reader.plain.end(), data.begin()))
        << "bytes handed out that were never sent";
    if (sealedChanged) {
      EXPECT_LT(reader.plain.size(), data.size()) << "an altered record was opened";
    }
    Drop(d.send);
    Drop(d.receive);
    Drop(d.partner);
  }
  pgr::base::SetTraceSink(sink);
}

TEST_F(QelStreamTest, FirstKeySignalsOnceAndWaitsForTheSendPartner) {
  Direction d = Connect();
  Bytes wire;
  ASSERT_TRUE(SendAll(d.send, Bytes(3000, 9), &wire));
  QelStreamCtx* lone = NewSend(0);  // a partner not yet armed
  Reader reader(d.receive);
  const std::size_t at = reader.Feed(wire);
  ASSERT_EQ(d.receive->io.status, kQelStreamFirstKey);
  EXPECT_EQ(at, 32u) << "nothing is taken in behind the first control record";
  EXPECT_TRUE(reader.plain.empty());
  EXPECT_TRUE(qel_test::AllZ(d.receive->ring, 32)) << "the control record is wiped where it lay";
  EXPECT_EQ(QelQtl3RecvHandle(d.receive), d.keys.far);

  // The partner is not armed: it is marked as awaited and the signal stays.
  EXPECT_EQ(QEL1Qtl3SyncRcvSnd(d.receive, lone), kQelFlagDone);
  EXPECT_EQ(d.receive->io.status, kQelStreamFirstKey);
  EXPECT_EQ(lone->io.outLength, 5);
  // Arming it now answers that the receive side waits (all streams have work).
  EXPECT_EQ(QelQtl3SendInit2(lone, d.keys.far, Bytes(64, 0).data()),
            kQelFlagDone | kQelFlagTickle | kQelFlagTickleAll);
  EXPECT_EQ(QEL1Qtl3SyncRcvSnd(d.receive, lone), kQelFlagDone | kQelFlagTickleAll);
  EXPECT_EQ(d.receive->io.status, 0);
  reader.Feed(Bytes(wire.begin() + at, wire.end()));
  EXPECT_EQ(reader.plain, Bytes(3000, 9));
  // No second signal for later records.
  Bytes more;
  ASSERT_TRUE(SendAll(d.send, Bytes(3000, 8), &more));
  reader.Feed(more);
  EXPECT_EQ(d.receive->io.status, 0);
  EXPECT_EQ(reader.plain.size(), 6000u);
  EXPECT_EQ(QEL1Qtl3SyncRcvSnd(d.receive, lone), kQelFlagDone | kQelFlagTickleAll);
}

TEST_F(QelStreamTest, SyncOutcomes) {
  enum Partner { kNone, kOtherHandle, kPurposeOnly, kWrongPurpose };
  struct Case {
    const char* name;
    Partner partner;
    DWORD flags;
    WORD status;  // of the receiving context afterwards
    bool handed;
  };
  const Case cases[] = {
      {"no send partner", kNone, kQelFlagTickleAll, kQelStreamNotReady, false},
      {"partner armed for another key", kOtherHandle, kQelFlagTickleAll, kQelStreamHandleConflict, false},
      {"partner armed with the purpose only", kPurposeOnly,
       kQelFlagDone | kQelFlagTickle | kQelFlagTickleAll, 0, true},
      {"partner armed with another purpose", kWrongPurpose, kQelFlagTickleAll, kQelHandleWrongPurpose, false},
  };
  const Bytes purpose = Purpose('a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pgr::base::TraceSink sink = qel_test::StartTraceCapture();
    PairOptions options;
    options.purpose = purpose.data();
    const HandlePair keys = Pair(options);
    QelStreamCtx* s = NewSend(keys.near);
    ASSERT_EQ(QelQtl3SendInit2(s, keys.near, purpose.data()), 3u);
    Bytes wire;
    ASSERT_TRUE(SendAll(s, Bytes(10, 1), &wire));
    QelStreamCtx* r = NewRecv();
    Reader reader(r);
    const std::size_t at = reader.Feed(wire);
    ASSERT_EQ(r->io.status, kQelStreamFirstKey);

    QelStreamCtx* partner = nullptr;
    switch (c.partner) {
      case kNone:
        break;
      case kOtherHandle: {
        const HandlePair other = Pair(options);
        partner = NewSend(other.far);
        ASSERT_EQ(QelQtl3SendInit2(partner, other.far, purpose.data()), 3u);
        break;
      }
      case kPurposeOnly:
      case kWrongPurpose:
        partner = NewSend(0);
        ASSERT_EQ(QelQtl3SendInit2(partner, 0, c.partner == kPurposeOnly ? purpose.data() : Purpose('b').data()),
                  3u);
        break;
    }
    EXPECT_EQ(QEL1Qtl3SyncRcvSnd(r, partner), c.flags);
    EXPECT_EQ(r->io.status, c.status);
    if (c.status) {
      EXPECT_NE(qel_test::Trace().find("receive/send sync error " + std::to_string(c.status)), std::string::npos);
      EXPECT_EQ(QEL1Qtl3SyncRcvSnd(r, partner), kQelFlagTickleAll) << "a failed receiver stays failed";
    }
    if (c.partner == kOtherHandle) {
      EXPECT_NE(qel_test::Trace().find("QEL1Qtl3SyncRcvSnd() fail err=666"), std::string::npos);
    }
    if (c.handed) {
      EXPECT_EQ(partner->switchHandle, keys.far);
      reader.Feed(Bytes(wire.begin() + at, wire.end()));
      EXPECT_EQ(reader.plain, Bytes(10, 1));
      // The partner's first switch goes to the handed key.
      Bytes back;
      ASSERT_TRUE(SendAll(partner, Bytes(10, 2), &back));
      EXPECT_EQ(KxLoadLe32(back.data() + 8), keys.near);
    }
    pgr::base::SetTraceSink(sink);
  }
  EXPECT_EQ(QEL1Qtl3SyncRcvSnd(NewRecv(), nullptr), kQelFlagDone | kQelFlagTickleAll) << "nothing to sync";
}

// ---- arming the first switch ----

TEST_F(QelStreamTest, Init2ChecksStateAndHandle) {
  struct Case {
    const char* name;
    DWORD initial;
    DWORD given;
    bool writeFirst;  // the context has already switched
    bool failFirst;
    DWORD result;
    WORD status;
    DWORD switchTo;  // 1: the initial handle, 2: the given one
  };
  const Case cases[] = {
      {"same handle", 1, 1, false, false, 3, 0, 2},
      {"no initial handle takes the given one", 0, 1, false, false, 3, 0, 2},
      {"0 keeps the initial handle", 1, 0, false, false, 3, 0, 1},
      {"other handle conflicts", 1, 2, false, false, 0, kQelStreamHandleConflict, 0},
      {"already switched", 1, 1, true, false, 0, kQelStreamNotReady, 0},
      {"already failed", 1, 1, false, true, 6, kQelStreamHangupWithData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pgr::base::TraceSink sink = qel_test::StartTraceCapture();
    const HandlePair a = Pair();
    const HandlePair b = Pair();
    const DWORD initial = c.initial ? a.near : 0;
    const DWORD given = c.given == 1 ? a.near : c.given == 2 ? b.near : 0;
    QelStreamCtx* s = NewSend(initial);
    if (c.writeFirst) {
      ASSERT_EQ(QelQtl3SendInit2(s, a.near, nullptr), 3u);
      ASSERT_TRUE(QelQtl3Send(s, true));
    }
    if (c.failFirst) {
      s->io.inFill = 20;
      ASSERT_FALSE(QelQtl3SendHangup(s));
    }
    EXPECT_EQ(QelQtl3SendInit2(s, given, nullptr), c.result);
    EXPECT_EQ(s->io.status, c.status);
    if (c.status && !c.failFirst) {
      EXPECT_NE(qel_test::Trace().find("send init2 error " + std::to_string(c.status)), std::string::npos);
    }
    if (c.switchTo) {
      EXPECT_EQ(s->switchHandle, c.switchTo == 1 ? initial : given);
    }
    pgr::base::SetTraceSink(sink);
  }
}

TEST_F(QelStreamTest, PurposeArmedByInit2IsCheckedAtTheFirstSwitch) {
  const Bytes good = Purpose('x');
  PairOptions options;
  options.purpose = good.data();
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match);
    const HandlePair keys = Pair(options);
    QelStreamCtx* s = NewSend(keys.near);
    ASSERT_EQ(QelQtl3SendInit2(s, keys.near, match ? good.data() : Purpose('y').data()), 3u);
    EXPECT_EQ(QelQtl3Send(s, true), match);
    EXPECT_EQ(s->io.status, match ? 0 : kQelHandleWrongPurpose);
    Drop(s);
  }
}

// ---- the ring ----

// A slow reader makes the writer run to the end of the ring: records then continue at the
// base behind a wrap marker, and the writer waits while the reader holds the room it needs.
TEST_F(QelStreamTest, RingWrapsAndWaitsForItsReader) {
  Direction d = Connect();
  const Bytes data = qel_test::RandomBytes(600000, 5);
  Bytes wire;
  ASSERT_TRUE(SendAll(d.send, data, &wire));
  Reader reader(d.receive);
  std::size_t at = reader.Feed(wire, 1 << 20, false);  // the start record
  ASSERT_EQ(d.receive->io.status, kQelStreamFirstKey);
  ASSERT_EQ(QEL1Qtl3SyncRcvSnd(d.receive, d.partner), kQelFlagDone | kQelFlagTickleAll);
  bool sawPending = false;
  bool sawWrap = false;
  const BYTE* lastIn = d.receive->io.in;
  // The writer moved back to the base while records still wait: it passed a wrap marker.
  auto watch = [&] {
    sawWrap |= d.receive->io.in < lastIn && d.receive->io.out != d.receive->io.in;
    lastIn = d.receive->io.in;
  };
  while (at < wire.size()) {
    at += reader.Feed(Bytes(wire.begin() + at, wire.end()), 5000, false);
    watch();
    if (d.receive->pending) {
      sawPending = true;
      EXPECT_EQ(d.receive->io.inFill, d.receive->io.inCapacity) << "nothing may come in meanwhile";
      // The reader takes one record; the writer goes on only once there is room.
      const std::size_t n = d.receive->io.outLength - d.receive->io.outPosition;
      reader.plain.insert(reader.plain.end(), d.receive->io.out + d.receive->io.outPosition,
                          d.receive->io.out + d.receive->io.outLength);
      // A record handed out is wiped.
      BYTE* handed = d.receive->io.out;
      d.receive->io.outPosition = d.receive->io.outLength;
      ASSERT_TRUE(QelQtl3Receive(d.receive));
      watch();
      if (d.receive->io.in != handed) {
        EXPECT_TRUE(qel_test::AllZ(handed, 8 + n));
      }
    }
    ASSERT_EQ(d.receive->io.status, 0);
  }
  reader.TakePlain();
  EXPECT_TRUE(sawPending);
  EXPECT_TRUE(sawWrap);
  EXPECT_EQ(reader.plain, data);
}

// ---- wiping ----

TEST_F(QelStreamTest, SentRecordsLeaveNoPlaintextBehind) {
  Direction d = Connect();
  Bytes wire;
  ASSERT_TRUE(SendAll(d.send, Bytes(10, 1), &wire));
  const Bytes data(5000, 0x33);
  Put(d.send, data.data(), data.size(), true);
  // The fill buffer now in use was the previous out buffer: wiped before reuse.
  EXPECT_TRUE(qel_test::AllZ(d.send->io.in + 8, 5000 + kQelRecordSlack));
  // The sealed record holds no plaintext, nor does the buffer it was sealed in.
  const Bytes sealed(d.send->io.out, d.send->io.out + kQelStreamBufferBytes);
  EXPECT_FALSE(Contains64(sealed, data));
}

// ---- the cipher record ----

TEST_F(QelStreamTest, CipherRecordDrivesTheContexts) {
  const Qtl3CryptCipher& c = QelStreamCipher();
  EXPECT_TRUE(std::equal(c.startValue, c.startValue + kQelStartValueSize, kQelStreamStartValue));
  const HandlePair keys = Pair();
  QelStreamState* s = c.sendCreate(keys.near);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->keyHandle, keys.near);
  EXPECT_EQ(s->inFill, kQelSendHeader);
  EXPECT_TRUE(c.statusDue(s));
  EXPECT_FALSE(c.send(s, true)) << "nothing produced while plain";
  EXPECT_EQ(s->status, 0);
  BYTE record[kQelStatusRecordSize] = {};
  record[kQelStatusHasPurpose] = 1;
  EXPECT_EQ(c.takeStatus(s, keys.near, record), kQelFlagDone | kQelFlagTickle);
  EXPECT_FALSE(c.statusDue(s));
  EXPECT_TRUE(c.send(s, true)) << "the start record";
  EXPECT_EQ(s->outLength, 32);
  EXPECT_TRUE(c.setLevel(s, 4));
  s->outPosition = s->outLength;
  EXPECT_TRUE(c.hangup(s));
  EXPECT_EQ(s->closing, 1);
  c.sendFree(s);

  QelStreamState* r = c.recvCreate();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->inCapacity, 32);
  EXPECT_FALSE(c.statusDue(r));
  EXPECT_LT(c.recvHandle(r), kQelMinKeyHandle);
  EXPECT_EQ(c.syncRcvSnd(r, nullptr), kQelFlagDone | kQelFlagTickleAll);
  c.recvFree(r);
  c.recvFree(nullptr);
  c.sendFree(nullptr);
}

}  // namespace

// The compressing stream type over a session with the scripted peer as the far station:
// what the sender puts on the wire is decoded here independently (zlib's own inflate, the
// own codec), and the same bytes fed to a receive stream must come back unchanged.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/base/kx_codec.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_compress.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl3_stream_path.h"
#include "qtl3_test_support.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qtl_test::kPeerPort;

using Bytes = std::vector<BYTE>;

// Runs of equal bytes (which every coder shrinks) between stretches of noise (which none does).
Bytes MixedData(std::size_t n, unsigned seed) {
  Bytes v(n);
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = (i / 500) % 2 ? static_cast<BYTE>(i / 500) : static_cast<BYTE>(x >> 16);
  }
  return v;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct CompressHookGuard {
  QtlUpperHooks saved = *QtlUpper();
  const Qtl3TypeHandler* savedType = Qtl3SetTypeHandler(kQtl3TypeCompress, nullptr);
  ~CompressHookGuard() {
    *QtlUpper() = saved;
    Qtl3SetTypeHandler(kQtl3TypeCompress, savedType);
  }
};

// What the sender put on the wire, decoded without the stream layer.
struct WireDecode {
  Bytes data;
  std::vector<BYTE> levels;  // every change header, in order
  std::vector<std::pair<BYTE, WORD>> blocks;  // kind and coded length of every data block
  WORD largestLowInput = 0;
  bool ok = true;
};

WireDecode DecodeWire(const Bytes& wire) {
  WireDecode d;
  BYTE level = 0;
  z_stream zs{};
  bool zOpen = false;
  std::size_t at = 0;
  while (d.ok && at + 3 <= wire.size()) {
    const BYTE kind = wire[at];
    const WORD value = static_cast<WORD>(wire[at + 1] | wire[at + 2] << 8);
    at += 3;
    if (kind == kQtl3CmprChangeKind) {
      if (zOpen) inflateEnd(&zs), zOpen = false;
      level = static_cast<BYTE>(value);
      d.levels.push_back(level);
      if (level >= 3) {
        zs = z_stream{};
        d.ok = inflateInit(&zs) == Z_OK;
        zOpen = d.ok;
      }
      continue;
    }
    d.blocks.emplace_back(kind, value);
    if (at + value > wire.size() || kind != level) {
      d.ok = false;
      break;
    }
    const BYTE* coded = wire.data() + at;
    at += value;
    if (level == 1) {
      d.data.insert(d.data.end(), coded, coded + value);
    } else if (level == 2) {
      Bytes out(65535);
      WORD n = 0;
      d.ok = KxDecompress(nullptr, 2, out.data(), &n, 65535, coded, value);
      d.largestLowInput = std::max(d.largestLowInput, n);
      d.data.insert(d.data.end(), out.begin(), out.begin() + n);
    } else {
      zs.next_in = const_cast<BYTE*>(coded);
      zs.avail_in = value;
      while (d.ok && zs.avail_in != 0) {
        BYTE out[4096];
        zs.next_out = out;
        zs.avail_out = sizeof out;
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        d.ok = rc == Z_OK || rc == Z_BUF_ERROR;
        d.data.insert(d.data.end(), out, out + (sizeof out - zs.avail_out));
      }
    }
  }
  if (zOpen) inflateEnd(&zs);
  if (at != wire.size()) d.ok = false;
  return d;
}

// The compressing type on a session that the engine called.
struct CmprSession : FarRecordLayer {
  CompressHookGuard hooks;
  ScriptedPeer peer;
  QtlPort* port = nullptr;
  BYTE enginePort = 0;
  BYTE nextPeerSeq = 0;

  CmprSession() {
    QtlStreamsInstall();
    Qtl3CompressInstall();
    EXPECT_EQ(OpenStreamLayerForTest(), 0);
    port = peer.Connect(true, kPeerPort);
    enginePort = port ? static_cast<BYTE>(port->number) : 0;
  }

  // The far station's record layer: takes every data packet and acknowledges each record.
  void Serve() { TakeRecords(peer, kPeerPort, enginePort, true); }

  void RunUntilDone(const QtlDcb& block) {
    for (int i = 0; i < 400 && block.retCode == kQtlRcPending; ++i) {
      Serve();
      peer.Tick();
      Qtl3TickleService();
    }
  }

  Bytes Wire() const {
    Bytes all;
    for (BYTE seq : recordOrder) all.insert(all.end(), records.at(seq).begin(), records.at(seq).end());
    return all;
  }

  QtlPort* Alloc(BYTE direction, BYTE level, BYTE* rc = nullptr) {
    QtlDcb alloc = MakeBlock(kQtlCmdStreamAlloc);
    alloc.port = port;
    Qtl3SetAllocRequest(&alloc, kQtl3TypeCompress, direction, level);
    const BYTE code = QTL3c(&alloc);
    if (rc) {
      *rc = code;
    } else {
      EXPECT_EQ(code, 0);
    }
    peer.Service();
    return alloc.port;
  }

  BYTE Send(QtlPort* stream, const Bytes& data, BYTE command = kQtlCmdSend) {
    QtlDcb send = MakeBlock(command);
    send.port = stream;
    send.data = const_cast<BYTE*>(data.data());
    send.length = static_cast<WORD>(data.size());
    QTL3c(&send);
    RunUntilDone(send);
    return send.retCode;
  }

  BYTE Config(QtlPort* stream, BYTE level) {
    QtlDcb config = MakeBlock(kQtlCmdStreamConfig);
    config.port = stream;
    config.work[kQtl3LevelAt] = level;
    QTL3c(&config);
    RunUntilDone(config);
    return config.retCode;
  }

  // Feeds bytes to the engine as the far station's records, cut at `cut` bytes.
  void InjectRecords(const Bytes& bytes, std::size_t cut = 997) {
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
      const WORD n = static_cast<WORD>(std::min(cut, bytes.size() - at));
      peer.Inject(peer.Data(kPeerPort, enginePort, nextPeerSeq++, 0, bytes.data() + at, n, true));
      peer.TakeSent();
    }
  }
};

Bytes ChangeHeader(BYTE level) { return {kQtl3CmprChangeKind, level, 0}; }
Bytes DataBlock(BYTE level, const Bytes& coded) {
  Bytes b{level, static_cast<BYTE>(coded.size()), static_cast<BYTE>(coded.size() >> 8)};
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// Receives `length` bytes from a receive stream that gets `wire` as records.
Bytes ReceiveAll(CmprSession& t, const Bytes& wire, std::size_t length, BYTE* rc) {
  QtlPort* rx = t.Alloc(kQtl3DirReceive, 0);
  Bytes out(length, 0xEE);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = rx;
  receive.data = out.data();
  receive.length = static_cast<WORD>(length);
  QTL3c(&receive);
  t.InjectRecords(wire);
  *rc = receive.retCode;
  out.resize(receive.retCode == kQtlRcOk ? receive.length : 0);
  return out;
}

class Qtl3CompressLevelTest : public ::testing::TestWithParam<BYTE> {};

TEST_P(Qtl3CompressLevelTest, SentBytesDecodeIndependentlyAndRoundTripThroughAReceiveStream) {
  const BYTE level = GetParam();
  CmprSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* tx = t.Alloc(kQtl3DirSend, level);
  ASSERT_NE(Qtl3StreamOfRef(tx), nullptr);
  // Several SEND blocks: the zlib levels must carry one history across them.
  const std::vector<Bytes> parts = {MixedData(15000, 1), MixedData(10, 2), MixedData(9000, 3)};
  for (const Bytes& p : parts) ASSERT_EQ(t.Send(tx, p), kQtlRcOk);
  const Bytes sent = Concat(parts);

  const Bytes wire = t.Wire();
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 3), ChangeHeader(level));
  const WireDecode d = DecodeWire(wire);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.levels, std::vector<BYTE>{level});
  EXPECT_EQ(d.data, sent);
  for (const auto& [kind, length] : d.blocks) {
    EXPECT_EQ(kind, level);
    EXPECT_LE(length, kQtl3CmprBlock);
  }
  EXPECT_LE(d.largestLowInput, kQtl3CmprLowInput);
  if (level > 1) {
    EXPECT_LT(wire.size(), sent.size());
  }

  BYTE rc = 0;
  EXPECT_EQ(ReceiveAll(t, wire, sent.size(), &rc), sent);
  EXPECT_EQ(rc, kQtlRcOk);
}

INSTANTIATE_TEST_SUITE_P(Levels, Qtl3CompressLevelTest, ::testing::Values(1, 2, 3, 4, 5));

TEST(Qtl3CompressTest, LevelChangesMidStreamRestartTheCoderAndTheReceiverFollows) {
  CmprSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* tx = t.Alloc(kQtl3DirSend, 3);
  const std::vector<Bytes> parts = {MixedData(8000, 4), MixedData(7000, 5), MixedData(3000, 6),
                                    MixedData(3000, 6), MixedData(2000, 7), MixedData(4000, 8)};
  // A change to the level in use still restarts the coder; level 3 comes back after 1.
  const std::vector<BYTE> changes = {2, 5, 5, 1, 3};
  ASSERT_EQ(t.Send(tx, parts[0], kQtlCmdStreamSend), kQtlRcOk);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ASSERT_EQ(t.Config(tx, changes[i]), kQtlRcOk);
    ASSERT_EQ(t.Send(tx, parts[i + 1]), kQtlRcOk);
  }
  const Bytes sent = Concat(parts);

  const Bytes wire = t.Wire();
  const WireDecode d = DecodeWire(wire);  // a fresh inflater per period: each begins anew
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.levels, (std::vector<BYTE>{3, 2, 5, 5, 1, 3}));
  EXPECT_EQ(d.data, sent);

  BYTE rc = 0;
  EXPECT_EQ(ReceiveAll(t, wire, sent.size(), &rc), sent);
  EXPECT_EQ(rc, kQtlRcOk);
}

TEST(Qtl3CompressTest, ConfigToALevelOutsideOneToFiveFailsTheStream) {
  for (const BYTE bad : {BYTE{0}, BYTE{6}}) {
    CmprSession t;
    ASSERT_NE(t.port, nullptr);
    QtlPort* tx = t.Alloc(kQtl3DirSend, 2);
    EXPECT_EQ(t.Config(tx, bad), kQtl3RcCmprBadLevel) << int(bad);
    EXPECT_NE(t.Send(tx, MixedData(100, 1)), kQtlRcOk) << int(bad);
  }
  CmprSession t;
  ASSERT_NE(t.port, nullptr);
  BYTE rc = 0;
  t.Alloc(kQtl3DirSend, 9, &rc);
  EXPECT_EQ(rc, kQtl3RcCmprBadLevel);
}

TEST(Qtl3CompressTest, ReceiverRejectsBrokenSequences) {
  const struct {
    const char* what;
    Bytes wire;
    BYTE rc;
  } cases[] = {
      {"change to level 0 at level 3", Concat({ChangeHeader(3), ChangeHeader(0)}), kQtl3RcCmprBadLevel},
      {"change to level 6", Concat({ChangeHeader(1), ChangeHeader(6)}), kQtl3RcCmprBadLevel},
      {"level-2 block over 7000", Concat({ChangeHeader(2), Bytes{2, 0x59, 0x1B}}), kQtl3RcCmprBadBlock},
      {"zlib block that is not zlib", Concat({ChangeHeader(4), DataBlock(4, Bytes(50, 0xFF))}), kQtl3RcNoMemory},
  };
  for (const auto& c : cases) {
    CmprSession t;
    ASSERT_NE(t.port, nullptr);
    BYTE rc = 0;
    const Bytes got = ReceiveAll(t, c.wire, 10, &rc);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_TRUE(got.empty()) << c.what;
  }
}

// A level-2 block the codec cannot decode must not pass as an empty block with the stream
// going on: it fails the stream, and nothing after it is delivered as data.
TEST(Qtl3CompressTest, Level2BlockTheCodecRejectsFailsTheStream) {
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  Bytes good(64);
  WORD goodLength = 0;
  ASSERT_TRUE(KxCompress(nullptr, 2, good.data(), &goodLength, 64, hello.data(), 5));
  good.resize(goodLength);
  const Bytes broken = {5, 1, 'x'};  // announces five literal bytes that are not there
  WORD n = 0;
  Bytes scratch(7000);
  ASSERT_FALSE(KxDecompress(nullptr, 2, scratch.data(), &n, 7000, broken.data(), 3));

  CmprSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* rx = t.Alloc(kQtl3DirReceive, 0);
  auto receive = [&](Bytes* into) {
    into->assign(100, 0xEE);
    QtlDcb block = MakeBlock(kQtlCmdReceive);
    block.port = rx;
    block.data = into->data();
    block.length = 100;
    Qtl3SetBlockPartial(&block, true);
    QTL3c(&block);
    into->resize(block.retCode == kQtlRcOk ? block.length : 0);
    return block.retCode;
  };
  Bytes out;
  t.InjectRecords(Concat({ChangeHeader(2), DataBlock(2, good)}));
  ASSERT_EQ(receive(&out), kQtlRcOk);
  EXPECT_EQ(out, hello);

  t.InjectRecords(DataBlock(2, broken));
  Bytes failed(100, 0xEE);
  {
    QtlDcb block = MakeBlock(kQtlCmdReceive);
    block.port = rx;
    block.data = failed.data();
    block.length = 100;
    Qtl3SetBlockPartial(&block, true);
    QTL3c(&block);
    EXPECT_EQ(block.retCode, kQtl3RcCmprBadBlock);
    EXPECT_EQ(failed, Bytes(100, 0xEE));
  }
  // Good blocks after the broken one are not taken as the continuation of the data.
  t.InjectRecords(DataBlock(2, good));
  EXPECT_EQ(receive(&out), kQtl3RcCmprBadBlock);
  EXPECT_TRUE(out.empty());
}

// A level change on a stream stacked on another: the record that completes with the change
// header goes down as a STREAM SEND, which the stream below takes at once, so its post comes
// back into this stream's send step while that step still has the lock let go. The step
// that comes in must neither run the change a second time nor complete the CONFIG under
// the first one, and the block queued behind the CONFIG must go out whole.
std::map<const QtlDcb*, std::vector<BYTE>> g_done;
void RecordDone(QtlDcb* block) { g_done[block].push_back(block->retCode); }

TEST(Qtl3CompressTest, LevelChangeWhoseRecordIsTakenAtOnceRunsOnceAndLosesNothing) {
  g_done.clear();
  CmprSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb lowerAlloc = MakeBlock(kQtlCmdStreamAlloc);
  lowerAlloc.port = t.port;
  Qtl3SetAllocRequest(&lowerAlloc, kQtl3TypeBasic, kQtl3DirSend, 0);
  ASSERT_EQ(QTL3c(&lowerAlloc), 0);
  QtlDcb upperAlloc = MakeBlock(kQtlCmdStreamAlloc);
  upperAlloc.port = lowerAlloc.port;
  Qtl3SetAllocRequest(&upperAlloc, kQtl3TypeCompress, kQtl3DirSend, 1);
  ASSERT_EQ(QTL3c(&upperAlloc), 0);
  Qtl3Stream* upper = Qtl3StreamOfRef(upperAlloc.port);
  ASSERT_NE(upper, nullptr);
  ASSERT_EQ(upper->position, 3);  // the first change header

  // A's bytes wait in the coder; its data header and bytes, then the change header, fill
  // the first record exactly, so the change is what sends it down.
  const Bytes a = MixedData(upper->curRecord - 3 - 3 - 3, 1);
  const Bytes b = MixedData(2000, 2);
  QtlDcb sendA = MakeBlock(kQtlCmdStreamSend);
  sendA.port = upperAlloc.port;
  sendA.data = const_cast<BYTE*>(a.data());
  sendA.length = static_cast<WORD>(a.size());
  sendA.postRoutine = RecordDone;
  ASSERT_EQ(QTL3c(&sendA), kQtlRcPending);
  ASSERT_EQ(g_done[&sendA], std::vector<BYTE>{0});

  // The CONFIG and the SEND behind it are queued together, as callers on other threads
  // would have them, and the send steps then run.
  QtlDcb config = MakeBlock(kQtlCmdStreamConfig);
  config.work[kQtl3LevelAt] = 1;
  QtlDcb sendB = MakeBlock(kQtlCmdSend);
  sendB.data = const_cast<BYTE*>(b.data());
  sendB.length = static_cast<WORD>(b.size());
  for (QtlDcb* block : {&config, &sendB}) {
    block->port = upperAlloc.port;
    block->postRoutine = RecordDone;
    block->retCode = kQtlRcPending;
    ASSERT_TRUE(Qtl3QueueDcb(&upper->userQueue, block));
  }
  upper->bytesIn += sendB.length;
  Qtl3SendSteps(upper);
  t.RunUntilDone(sendB);

  for (const QtlDcb* block : {&sendA, &config, &sendB}) EXPECT_EQ(g_done[block], std::vector<BYTE>{0});
  const WireDecode d = DecodeWire(t.Wire());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.levels, (std::vector<BYTE>{1, 1}));  // one change header per level change
  EXPECT_EQ(d.data, Concat({a, b}));
}

}  // namespace

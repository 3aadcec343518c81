// The transport's line services behind the test line: one engine on end 0, and on end 1 a
// far station scripted byte by byte. A session set up and a record carried each way in
// both forms shows that what the adapter hands the transport, and takes from it, is what a
// real driver hands and takes.

#include "lib/qtl/qtl_testing.h"
#include "platform/sys/sys_testing.h"
#include "test_line_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/sys/tick.h"
#include "scripted_peer.h"

namespace pgr_test_line {
namespace {

using Bytes = std::vector<BYTE>;
using pgr_test_peer::MakeBlock;
using pgr_test_peer::TextName;

constexpr BYTE kNet = 10;
constexpr BYTE kFarPort = 9;
// One constant serves two uses that have to agree: SetUp reports this node to the transport
// through the open info, and Packet writes it as the destination node of every far packet.
const BYTE kEngineNode[6] = {0x02, 0, 0, 0, 0, 0x11};
const BYTE kFarNode[6] = {0x02, 0, 0, 0, 0, 0x22};

// End 0 is the engine's, served by the adapter under test; end 1 is the far station, which
// only records what reaches it and offers what the test queued.
class SplitCore : public TestLineCore {
 public:
  TransportLineCore engine;
  // Null until SetUp sets it, and a null here sends every real block's events to the engine. It
  // has to be set before the line is bound.
  Q0Cb* far = nullptr;
  std::vector<Bytes> farReceived;
  Bytes farStream;  // stream bytes not yet cut into packets
  // Used in the stream form only: FarSends appends whole packets here, and GetSendStream takes
  // them off the front in whatever pieces the line has room for.
  Bytes farOutgoing;

  void LineOpened(Q0Cb* cb, const OpenInfo& info) override {
    if (cb != far) engine.LineOpened(cb, info);
  }
  void LineFailed(Q0Cb* cb, DWORD result) override {
    if (cb != far) engine.LineFailed(cb, result);
  }
  void ListenPost(Q0Cb* cb) override {
    if (cb != far) engine.ListenPost(cb);
  }
  void NoMoreSessionPost(Q0Cb* cb) override {
    if (cb != far) engine.NoMoreSessionPost(cb);
  }
  // The far side records a datagram as it came, with no packet check, so a test sees exactly the
  // bytes the line delivered.
  void ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* address) override {
    if (cb != far) return engine.ReceiveDatagram(cb, packet, length, address);
    farReceived.emplace_back(packet, packet + length);
  }
  void SendCompleted(Q0Cb* cb) override {
    if (cb != far) engine.SendCompleted(cb);
  }
  std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* address) override {
    if (cb != far) return engine.ReceiveStream(cb, begin, end, address);
    farStream.insert(farStream.end(), begin, end);
    QtlLineParams params;
    params.extendedHeaders = true;
    std::size_t at = 0;
    // Cuts as many whole packets as the bytes allow. If a 100-byte packet and the first 30 bytes
    // of the next are held, the first is recorded, at becomes 100, and the 30 bytes stay in
    // farStream until a later call completes them.
    while (farStream.size() - at >= kQtlShortHeaderSize) {
      const DWORD n = QtlFrameCheck(&params, farStream.data() + at, farStream.size() - at);
      if (n == 0 || n > farStream.size() - at) break;
      farReceived.emplace_back(farStream.begin() + at, farStream.begin() + at + n);
      at += n;
    }
    farStream.erase(farStream.begin(), farStream.begin() + static_cast<std::ptrdiff_t>(at));
    // All input counts as consumed even when a partial packet remains, because farStream already
    // holds a copy. Returning only the bytes cut would report copied bytes as not taken.
    return static_cast<std::size_t>(end - begin);
  }
  std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) override {
    if (cb != far) return engine.GetSendStream(cb, begin, end);
    // A packet may leave in several pieces when the buffer is smaller than what is queued; the
    // rest waits for the next call. With nothing queued the result is 0.
    const std::size_t n = std::min(farOutgoing.size(), static_cast<std::size_t>(end - begin));
    std::copy_n(farOutgoing.begin(), n, begin);
    farOutgoing.erase(farOutgoing.begin(), farOutgoing.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
};

// Builds one packet from the far station to the engine, always with the long header. A zero length
// allows a null payload, as the bare acknowledgement at the end of the session test uses.
Bytes Packet(BYTE flags, BYTE byte7, WORD word5, BYTE toPort, const void* payload, WORD length) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = static_cast<BYTE>(flags | kQtlFlagExtended);
  h.payloadLength = length;
  h.word5 = word5;
  h.byte7 = byte7;
  h.destNet = 1;
  h.destPort = toPort;
  std::memcpy(h.destNode, kEngineNode, 6);
  h.srcNet = 1;
  h.srcPort = kFarPort;
  std::memcpy(h.srcNode, kFarNode, 6);
  Bytes p(kQtlLongHeaderSize + length);
  QtlWritePacketHeader(h, p.data(), p.size());
  if (length != 0) std::memcpy(p.data() + kQtlLongHeaderSize, payload, length);
  // The checksum comes last because it has to cover the finished header and payload. A byte
  // changed afterwards leaves the packet damaged, which is how the damage test makes its bad
  // packet.
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

// The form picks the test line's entries and the protocol picks the slot they are served under, so
// the two must be chosen as a pair.
struct FormCase {
  const char* name;
  TestLineForm form;
  BYTE protocol;
};

class TransportLineCoreTest : public ::testing::TestWithParam<FormCase> {
 protected:
  // The tick, the protocol table and manual threads are put in place before QTL2Open, so the
  // engine opens with them. From then on the tests drive its work through QtlServiceStep in Run.
  void SetUp() override {
    pgr::sys::SetTickForTest(2000000);
    table_.Serve(GetParam().protocol, GetParam().form);
    table_.Install();
    QtlSetManualThreadsForTest(true);
    ports_.assign(16, QtlPort{});
    for (QtlPort& p : ports_) p.timer = kQtlTimerOff;
    names_.assign(8, QtlOwnerName{});
    // params_ keeps raw pointers into names_ and ports_, so neither vector may be resized while
    // the engine is open, and the counts must match the sizes assigned above.
    params_.names = names_.data();
    params_.nameCount = 8;
    params_.ports = ports_.data();
    params_.portCount = 16;
    params_.layer1.lineTable = lineTable_;
    params_.layer1.lineCount = 4;
    params_.layer1.list8 = list8_;
    params_.layer1.list8Count = 4;
    params_.layer1.kernelQueueSize = 1000;
    // Every protocol is first marked as not requested and then the one under test is switched on,
    // so the engine is asked for no other line.
    for (WORD& r : params_.layer1.protocolRequests) r = kQ0ProtNotRequested;
    params_.layer1.protocolRequests[GetParam().protocol] = 1;
    QTL2Open(&params_);
    ASSERT_GE(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
    // A fixed seed: the generator's own seeding is not wanted in a repeatable test.
    if (QtlCore()->lcg == 0) QtlCore()->lcg = 0x1234567;
    ASSERT_EQ(QTL0AddName(TextName("ENGINE")), 0);

    line_ = std::make_unique<TestLine>(GetParam().form, &core_);
    core_.far = &far_;
    TestLineCore::OpenInfo info;
    std::memcpy(info.ownNode, kEngineNode, 6);
    // Set before the call below, since TransportLineCore::LineOpened copies these values into cb_
    // while the line opens. Only the engine's end needs them; the far block is skipped.
    line_->SetOpenInfo(0, info);
    line_->Bind(0, &cb_);
    line_->Bind(1, &far_);
    // The far end listens; the engine's call meets it.
    TestLineEntries(GetParam().form).listen(&far_);
    cb_.protocol = GetParam().protocol;
    cb_.net = kNet;
    cb_.sendQueueSize = 0x40000;
    ASSERT_TRUE(QtlPacketQueueCreate(&cb_.sendQueue, cb_.sendQueueSize));
    Q1ListenCall(&cb_, 1);
    // No pump runs between the call and this check, so both ends must already be in session when
    // Q1ListenCall returns.
    ASSERT_EQ(cb_.state, kQ0CbStatSession);
    ASSERT_TRUE(line_->InSession(1));
  }

  // Also runs after a failed assertion in SetUp, hence the checks on the state and the queue
  // storage. The hang-up comes first, while the line still exists to carry it.
  void TearDown() override {
    if (cb_.state != kQ0CbStatFree) Q1HangUp(&cb_);
    if (cb_.sendQueue.ring.storage != nullptr) QtlPacketQueueDestroy(&cb_.sendQueue);
    line_.reset();
    QTL2Close();
    QtlSetManualThreadsForTest(false);
    pgr::sys::ReleaseTickForTest();
  }

  // Moves everything: the far station's packet onto the line, the line, the engine.
  void FarSends(const Bytes& packet) {
    if (GetParam().form == TestLineForm::kDatagram) {
      // The driver entry takes a mutable buffer, so the constant packet is copied first.
      Bytes copy = packet;
      TestLineEntries(TestLineForm::kDatagram).sendPacket(&far_, copy.data(),
                                                          static_cast<DWORD>(copy.size()));
    } else {
      core_.farOutgoing.insert(core_.farOutgoing.end(), packet.begin(), packet.end());
      TestLineEntries(TestLineForm::kStream).sendWake(&far_);
    }
    Run();
  }

  // Alternates line and engine, because a packet delivered by one can give the other something new
  // to do. It stops after a round in which neither did anything; the limit of 100 rounds turns an
  // endless exchange into a test failure.
  void Run() {
    for (int round = 0; round < 100; ++round) {
      DWORD work = line_->Pump(0);
      while (QtlServiceStep(false)) ++work;
      if (work == 0) return;
    }
    ADD_FAILURE() << "the line and the engine kept making work";
  }

  // Empties the record, so each call sees only what arrived since the last one. It keeps headers
  // alone; a test that needs payload bytes must read farReceived itself before calling this.
  std::vector<QtlPacketHeader> FarTake() {
    std::vector<QtlPacketHeader> out;
    for (const Bytes& b : core_.farReceived) {
      QtlPacketHeader h;
      if (QtlReadPacketHeader(b.data(), b.size(), &h) != nullptr) out.push_back(h);
    }
    core_.farReceived.clear();
    return out;
  }

  TestProtocolTable table_;
  SplitCore core_;
  // cb_ and far_, which are bound to the line, are declared later and would be destroyed before
  // it. The reset in TearDown ends the line while both still exist.
  std::unique_ptr<TestLine> line_;
  Q0Cb cb_{};
  Q0Cb far_{};
  QtlDcb pending_{};  // a block the engine still holds when the test ends
  QtlTransportParams params_;
  std::vector<QtlPort> ports_;
  std::vector<QtlOwnerName> names_;
  Cb0tEntry lineTable_[4];
  BYTE list8_[4][8] = {};
};

TEST_P(TransportLineCoreTest, SessionAndARecordEachWayCrossTheLine) {
  QtlDcb listen = MakeBlock(kQtlCmdListen);
  QTL2c(&listen);
  Run();

  // The caller's name fills bytes 4 to 35 and the called name bytes 36 to 67; the remaining 14
  // bytes stay zero. The called name must be the one SetUp added.
  BYTE call[82] = {};
  call[2] = 21;
  const QtlName caller = TextName("FAR");
  const QtlName called = TextName("ENGINE");
  std::memcpy(call + 4, caller.b, 32);
  std::memcpy(call + 36, called.b, 32);
  // The call goes to the control port because the far station knows no session port yet. The
  // source port of the engine's answer becomes the destination of every later packet, and 0 means
  // that no answer came.
  FarSends(Packet(0, kQtlClassCall, 0, kQtlControlPort, call, sizeof call));
  BYTE enginePort = 0;
  for (const QtlPacketHeader& h : FarTake())
    if (h.byte7 == kQtlClassCallReturn && h.destPort == kFarPort) enginePort = h.srcPort;
  ASSERT_NE(enginePort, 0) << "the engine did not answer the call across the line";

  BYTE config[82] = {};
  config[0] = 0xFF;
  config[1] = 0xFF;
  config[2] = 21;
  config[3] = 1;
  FarSends(Packet(0, kQtlClassSessionConfig, 0, enginePort, config, sizeof config));
  ASSERT_EQ(listen.retCode, kQtlRcOk);
  QtlPort* port = listen.port;
  ASSERT_NE(port, nullptr);
  // Discards what the engine sent during the setup, so the acknowledgement looked for below can
  // only be a later packet.
  FarTake();

  // Far to engine.
  Bytes inbound(300);
  // The cast wraps the pattern: index 85 gives 255 and index 86 gives 258, stored as 2.
  // Neighbouring bytes always differ, so a copy shifted by one would not compare equal.
  for (std::size_t i = 0; i < inbound.size(); ++i) inbound[i] = static_cast<BYTE>(i * 3);
  Bytes buffer(1000);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = port;
  receive.data = buffer.data();
  // The length works both ways: it offers a capacity of 1000 here and holds the 300 bytes received
  // once the block completes.
  receive.length = static_cast<WORD>(buffer.size());
  QTL2c(&receive);
  FarSends(Packet(kQtlFlagSession | kQtlFlagLast, 0, 0, enginePort, inbound.data(), 300));
  EXPECT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(receive.length, 300);
  EXPECT_TRUE(std::equal(inbound.begin(), inbound.end(), buffer.begin()));
  bool acked = false;
  // The mask wants the bits 0x80, 0x20 and 0x10 all set and ignores the others, among them any
  // that vary with the header form.
  for (const QtlPacketHeader& h : FarTake())
    if ((h.flags & 0xB0) == 0xB0 && h.byte7 == 0) acked = true;
  EXPECT_TRUE(acked);

  // Engine to far.
  Bytes outbound(200, 0x5C);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = port;
  send.data = outbound.data();
  send.length = 200;
  QTL2c(&send);
  Run();
  bool carried = false;
  // Reads the raw packets because the payload is compared too. Packets with the acknowledge flag
  // are passed over, and if several data packets arrived the last one decides.
  for (const Bytes& b : core_.farReceived) {
    QtlPacketHeader h;
    ASSERT_NE(QtlReadPacketHeader(b.data(), b.size(), &h), nullptr);
    if ((h.flags & (kQtlFlagSession | kQtlFlagAck)) == kQtlFlagSession)
      carried = b.size() == kQtlLongHeaderSize + 200u &&
                std::equal(outbound.begin(), outbound.end(), b.begin() + kQtlLongHeaderSize);
  }
  core_.farReceived.clear();
  EXPECT_TRUE(carried);
  // The send is checked only after this acknowledgement, an empty packet, has reached the engine.
  FarSends(Packet(kQtlFlagSession | kQtlFlagAck | kQtlFlagLast, 0, 0, enginePort, nullptr, 0));
  EXPECT_EQ(send.retCode, kQtlRcOk);
}

TEST_P(TransportLineCoreTest, DamagedPacketIsCountedAndDropped) {
  const DWORD before = cb_.counters[kQ0CntChecksum];
  BYTE call[82] = {};
  Bytes bad = Packet(0, kQtlClassCall, 0, kQtlControlPort, call, sizeof call);
  bad[40] ^= 0x01;  // payload damage: only the checksum can tell
  // The block lives in the fixture because it is still pending when the test body returns; a local
  // one would be gone before TearDown closes the engine.
  pending_ = MakeBlock(kQtlCmdListen);
  QTL2c(&pending_);
  FarSends(bad);
  // Two signs show the drop: the far station gets no answer, and the waiting listen stays pending.
  EXPECT_TRUE(FarTake().empty());
  EXPECT_EQ(pending_.retCode, kQtlRcPending);
  // A stream line resynchronises past the damage without counting it.
  if (GetParam().form == TestLineForm::kDatagram) {
    EXPECT_GT(cb_.counters[kQ0CntChecksum], before);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TransportLineCoreTest,
                         ::testing::Values(FormCase{"Datagram", TestLineForm::kDatagram,
                                                    kQtlProtocolUdp},
                                           FormCase{"Stream", TestLineForm::kStream,
                                                    kQtlProtocolTcp}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pgr_test_line

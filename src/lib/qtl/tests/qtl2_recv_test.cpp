#include "lib/qtl/qtl2_recv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_queue.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::kPeerPort;
using qtl_test::StepPattern;

using pgr_test_peer::MakeBlock;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;

constexpr std::size_t kBlocks = 4;

std::vector<QtlDcb*> g_postedBlocks;

// The idle pass as the service step runs it.
bool IdlePass() {
  if (QtlReserve(14) != 1) return false;
  const bool sent = QtlIdleNakPass();
  QtlUnreserve(14);
  return sent;
}
void NotePosted(QtlDcb* block) { g_postedBlocks.push_back(block); }

WORD NakLength(const WirePacket& nak) {
  return nak.payload.size() < 2 ? 0xFFFF : static_cast<WORD>(nak.payload[0] | nak.payload[1] << 8);
}

// What the engine answered with, as the tests compare it.
struct Answer {
  bool positive;
  BYTE sequence;
  WORD word5;        // offset of a NAK, processing time of an ACK
  WORD length = 0;   // NAK only
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << (a.positive ? "ACK " : "NAK ") << int(a.sequence) << " @" << a.word5 << " len "
             << a.length;
}

// One session with the scripted station, the engine listening; the peer sends records to
// the engine's port and the test watches what the engine answers.
class RecvSession {
 public:
  RecvSession() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.clear();
  }
  ~RecvSession() {
    // The close completes the blocks still pending (they must still be there); only their
    // return code matters then.
    for (QtlDcb& block : blocks_) {
      if (block.retCode == kQtlRcPending) block.postRoutine = nullptr;
    }
    peer_.reset();
    pgr::base::SetTraceSink(previousSink_);
    g_postedBlocks.clear();
  }

  // False (with a test failure) when no session could be set up.
  bool Open() {
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    peer_ = std::make_unique<ScriptedPeer>();
    port_ = peer_->Connect(false, kPeerPort);
    EXPECT_NE(port_, nullptr);
    if (!port_) return false;
    segment_ = port_->segmentSize;
    EXPECT_GE(segment_, 160);
    return segment_ >= 160;
  }

  ScriptedPeer& peer() { return *peer_; }
  QtlPort* port() { return port_; }
  WORD S() const { return segment_; }

  QtlDcb& Post(std::size_t index, WORD capacity) {
    buffers_[index].assign(capacity, 0xEE);
    blocks_[index] = MakeBlock(kQtlCmdReceive);
    blocks_[index].port = port_;
    blocks_[index].data = buffers_[index].data();
    blocks_[index].length = capacity;
    blocks_[index].postRoutine = NotePosted;
    peer_->Submit(&blocks_[index]);
    return blocks_[index];
  }
  QtlDcb& block(std::size_t index) { return blocks_[index]; }
  const std::vector<BYTE>& buffer(std::size_t index) const { return buffers_[index]; }

  void Piece(BYTE sequence, const std::vector<BYTE>& record, DWORD offset, DWORD length,
             bool retransmission = false) {
    const bool last = offset + length >= record.size();
    peer_->Inject(peer_->Data(kPeerPort, static_cast<BYTE>(port_->number), sequence,
                              static_cast<WORD>(offset), record.data() + offset,
                              static_cast<WORD>(length), last, retransmission));
  }
  // Pieces in segment units: [from, to) of the record.
  void Segments(BYTE sequence, const std::vector<BYTE>& record, DWORD from, DWORD to,
                bool retransmission = false) {
    const DWORD end = std::min<DWORD>(to * segment_, static_cast<DWORD>(record.size()));
    Piece(sequence, record, from * segment_, end - from * segment_, retransmission);
  }
  void Record(BYTE sequence, const std::vector<BYTE>& record, bool retransmission = false) {
    for (DWORD offset = 0; offset < record.size(); offset += segment_) {
      Piece(sequence, record, offset, std::min<DWORD>(segment_, record.size() - offset),
            retransmission);
    }
  }

  std::vector<Answer> Answers() {
    std::vector<Answer> answers;
    for (const WirePacket& packet : peer_->TakeSent()) {
      if (packet.isAck()) {
        answers.push_back({true, packet.header.byte7, packet.header.word5});
      } else if (packet.isNak()) {
        answers.push_back({false, packet.header.byte7, packet.header.word5, NakLength(packet)});
      }
    }
    return answers;
  }

  static std::string TakeTrace() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    std::string text;
    text.swap(g_trace);
    return text;
  }

 private:
  pgr::base::TraceSink previousSink_ = nullptr;
  std::array<QtlDcb, kBlocks> blocks_{};
  std::array<std::vector<BYTE>, kBlocks> buffers_;
  std::unique_ptr<ScriptedPeer> peer_;
  QtlPort* port_ = nullptr;
  WORD segment_ = 0;
};

class QtlRecvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.Open()); }
  RecvSession s;
};

Answer Ack(BYTE sequence, WORD ticks = 0) { return {true, sequence, ticks}; }
Answer Nak(BYTE sequence, WORD offset, WORD length) { return {false, sequence, offset, length}; }

TEST_F(QtlRecvTest, InOrderRecordCompletesWithOneAcknowledgement) {
  const WORD S = s.S();
  QtlDcb& block = s.Post(0, static_cast<WORD>(3 * S));
  const std::vector<BYTE> record = StepPattern(2 * S + 17, 1);
  s.Record(0, record);

  EXPECT_EQ(block.retCode, kQtlRcOk);
  ASSERT_EQ(block.length, record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), s.buffer(0).begin()));
  const std::vector<WirePacket> sent = s.peer().TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  const QtlPacketHeader& ack = sent[0].header;
  EXPECT_EQ(ack.flags, 0xB1);
  EXPECT_EQ(ack.byte7, 0);
  EXPECT_EQ(ack.word5, 0);  // the clock stands still: no processing time
  EXPECT_EQ(ack.payloadLength, 0);
  EXPECT_EQ(ack.destPort, kPeerPort);
  EXPECT_EQ(ack.srcPort, s.port()->number);
  EXPECT_EQ(s.port()->nextRecvSeq, 1);
  EXPECT_EQ(s.port()->recordsReceived, 1u);
}

TEST_F(QtlRecvTest, MissingMiddleSegmentIsAskedForAndCompletesTheRecord) {
  const WORD S = s.S();
  QtlDcb& block = s.Post(0, static_cast<WORD>(3 * S));
  const std::vector<BYTE> record = StepPattern(3 * S, 2);

  s.Segments(0, record, 0, 1);
  EXPECT_TRUE(s.Answers().empty());
  s.Segments(0, record, 2, 3);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, S, S)});
  EXPECT_EQ(block.retCode, kQtlRcPending);

  s.Segments(0, record, 1, 2);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(block.length, record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), s.buffer(0).begin()));
}

// Two pieces lost: what comes behind the second gap is kept aside, and once the first gap is
// closed the second one is asked for exactly, then the record completes.
TEST_F(QtlRecvTest, PiecesPastASecondGapAreKeptAndTheGapIsAskedForNext) {
  const WORD S = s.S();
  QtlDcb& block = s.Post(0, static_cast<WORD>(8 * S));
  const std::vector<BYTE> record = StepPattern(6 * S, 3);

  s.Segments(0, record, 0, 1);
  s.Segments(0, record, 2, 3);  // piece 1 lost
  s.Segments(0, record, 4, 5);  // piece 3 lost: these wait aside, the first gap is asked again
  s.Segments(0, record, 5, 6);
  EXPECT_EQ(s.Answers(), (std::vector<Answer>{Nak(0, S, S), Nak(0, S, S), Nak(0, S, S)}));
  EXPECT_EQ(block.receive.tailEnd, 3 * S);

  s.Segments(0, record, 1, 2, /*retransmission*/ true);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, static_cast<WORD>(3 * S), S)});
  EXPECT_EQ(block.retCode, kQtlRcPending);
  s.Segments(0, record, 3, 4, /*retransmission*/ true);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(block.length, record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), s.buffer(0).begin()));
}

// More gaps than a record keeps pieces for: the pieces past the last kept one are dropped and
// asked for once the gaps before them are closed; the record still completes whole.
TEST_F(QtlRecvTest, PiecesBeyondWhatARecordKeepsAreAskedForAgain) {
  const WORD S = s.S();
  const DWORD pieces = 2 * kRecvParkedMax + 6;
  QtlDcb& block = s.Post(0, static_cast<WORD>(pieces * S));
  const std::vector<BYTE> record = StepPattern(pieces * S, 5);
  // Every odd piece lost: a gap before each even one.
  for (DWORD i = 0; i < pieces; i += 2) s.Segments(0, record, i, i + 1);
  s.Answers();
  // The peer serves whatever is asked, until the record is whole.
  for (int round = 0; round < 64 && block.retCode == kQtlRcPending; ++round) {
    const std::vector<Answer> answers = s.Answers();
    if (answers.empty()) s.Segments(0, record, block.length / S, block.length / S + 1, true);
    for (const Answer& a : answers) {
      if (a.positive) continue;
      const DWORD length = a.length > 1 ? a.length : S;
      for (DWORD at = a.word5; at < std::min<DWORD>(a.word5 + length, record.size()); at += S)
        s.Segments(0, record, at / S, at / S + 1, true);
    }
  }
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(block.length, record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), s.buffer(0).begin()));
}

// Generated arrivals: a record of 1 to 24 pieces (the last one short or whole) comes with
// pieces lost, repeated and out of order, and the far side then serves whatever each NAK
// asks for, losing some of that too. The record is handed over once with its own bytes,
// and nothing past its end in the block is touched.
TEST(QtlRecvPropertyTest, AnyArrivalOrderEndsInTheWholeRecord) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const WORD S = s.S();
    const DWORD pieces = 1 + random() % 24;
    const DWORD length = (pieces - 1) * S + 1 + random() % S;
    QtlDcb& block = s.Post(0, static_cast<WORD>(24 * S));
    const std::vector<BYTE> record = StepPattern(length, static_cast<BYTE>(seed));
    auto piece = [&](DWORD at, bool resent) {
      if (random() % 8 == 0) return;  // lost
      const DWORD n = std::min<DWORD>(S, length - at);
      s.Piece(0, record, at, n, resent);
    };

    std::vector<DWORD> order;
    for (DWORD i = 0; i < pieces; ++i) order.push_back(i * S);
    for (DWORD i = 0; i < pieces; ++i) {
      const DWORD j = i + random() % std::min<DWORD>(3, pieces - i);  // mostly in order
      std::swap(order[i], order[j]);
    }
    for (const DWORD at : order) {
      piece(at, false);
      if (random() % 6 == 0) piece(at, false);
    }
    int acks = 0;
    for (int round = 0; round < 400 && block.retCode == kQtlRcPending; ++round) {
      std::vector<Answer> answers = s.Answers();
      // A quiet peer is asked again, as the idle pass would.
      if (answers.empty()) {
        ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
        QtlSendNak(s.port(), &block, 0);
        QtlUnreserve(kQtlReserveService);
        s.peer().Service();
        answers = s.Answers();
      }
      for (const Answer& a : answers) {
        if (a.positive) {
          ++acks;
          continue;
        }
        const DWORD asked = a.length > 1 ? a.length : S;
        for (DWORD at = a.word5; at < std::min<DWORD>(DWORD{a.word5} + asked, length); at += S) {
          piece(at, true);
        }
      }
    }
    for (const Answer& a : s.Answers()) acks += a.positive ? 1 : 0;
    ASSERT_EQ(block.retCode, kQtlRcOk);
    EXPECT_GE(acks, 1);
    EXPECT_EQ(std::count(g_postedBlocks.begin(), g_postedBlocks.end(), &block), 1);
    EXPECT_EQ(block.length, length);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), s.buffer(0).begin()));
    for (DWORD i = length; i < 24u * S; ++i) ASSERT_EQ(s.buffer(0)[i], 0xEE) << i;
  }
}

// A record of 6 segments; the pieces are [from, to) in segments.
struct Piece {
  DWORD from, to;
  bool retransmission = false;
};
struct HoleCase {
  const char* name;
  std::vector<Piece> before;  // answers to these are not looked at
  Piece piece;
  const char* reason;         // traced NAK reason, null when no NAK is expected
  std::optional<std::pair<DWORD, DWORD>> nak;  // offset, length in segments
  DWORD received, holeEnd, tailEnd;            // afterwards, in segments
};

TEST(QtlRecvHoleTest, OneHolePerRecordAndWhatIsKept) {
  const std::vector<HoleCase> cases = {
      {"piece past the tail is kept aside, the hole asked again", {{0, 1}, {3, 4}}, {5, 6}, "2nd hole",
       std::pair<DWORD, DWORD>{1, 2}, 1, 3, 4},
      {"piece inside the hole touching neither edge", {{0, 1}, {4, 5}}, {2, 3}, "not used",
       std::pair<DWORD, DWORD>{1, 3}, 1, 4, 5},
      {"resent piece inside the hole is dropped quietly", {{0, 1}, {4, 5}}, {2, 3, true}, nullptr,
       std::nullopt, 1, 4, 5},
      {"copy of the received front", {{0, 1}, {3, 4}}, {0, 1}, "not used",
       std::pair<DWORD, DWORD>{1, 2}, 1, 3, 4},
      {"copy of the front while nothing is missing", {{0, 1}}, {0, 1}, nullptr, std::nullopt,
       1, 0, 0},
      {"piece reaching the hole's end shrinks it", {{0, 1}, {3, 4}}, {2, 3}, nullptr,
       std::nullopt, 1, 2, 4},
      {"last piece after the tail", {{0, 1}, {3, 4}, {4, 5}}, {5, 6}, "only hole remains",
       std::pair<DWORD, DWORD>{1, 2}, 1, 3, 6},
      {"resent piece that leaves the hole asks for the rest", {{0, 1}, {3, 4}}, {1, 2, true},
       "ReTrans Used", std::pair<DWORD, DWORD>{2, 1}, 2, 3, 4},
  };
  for (const HoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const WORD S = s.S();
    const std::vector<BYTE> record = StepPattern(6 * S, 3);
    QtlDcb& block = s.Post(0, static_cast<WORD>(6 * S));
    for (const Piece& p : c.before) s.Segments(0, record, p.from, p.to, p.retransmission);
    s.Answers();
    RecvSession::TakeTrace();

    s.Segments(0, record, c.piece.from, c.piece.to, c.piece.retransmission);
    const std::vector<Answer> answers = s.Answers();
    const std::string trace = RecvSession::TakeTrace();
    if (c.nak) {
      EXPECT_EQ(answers, std::vector<Answer>{Nak(0, static_cast<WORD>(c.nak->first * S),
                                                  static_cast<WORD>(c.nak->second * S))});
      EXPECT_NE(trace.find(std::string("\r\nNAK 00 ") + c.reason + "\r\n"), std::string::npos)
          << trace;
    } else {
      EXPECT_TRUE(answers.empty());
    }
    EXPECT_EQ(block.retCode, kQtlRcPending);
    EXPECT_EQ(block.length, c.received * S);
    EXPECT_EQ(block.receive.holeEnd, c.holeEnd * S);
    EXPECT_EQ(block.receive.tailEnd, c.tailEnd * S);
    EXPECT_EQ(block.receive.status & kRecvLastArrived, c.tailEnd == 6 ? kRecvLastArrived : 0);
    // Whatever was taken is the record's own bytes at their place.
    for (DWORD i = 0; i < c.received * S; ++i) ASSERT_EQ(s.buffer(0)[i], record[i]) << i;
    for (DWORD i = c.holeEnd * S; i < c.tailEnd * S; ++i) ASSERT_EQ(s.buffer(0)[i], record[i]) << i;
  }
}

TEST_F(QtlRecvTest, LaterRecordWaitsForTheEarlierOneAndBothAreAcknowledgedInOrder) {
  const WORD S = s.S();
  QtlDcb& first = s.Post(0, static_cast<WORD>(2 * S));
  QtlDcb& second = s.Post(1, static_cast<WORD>(2 * S));
  const std::vector<BYTE> r0 = StepPattern(S + 5, 4);
  const std::vector<BYTE> r1 = StepPattern(S + 9, 5);

  // The first piece of the later record asks once for the tail of the empty older one:
  // all of it, since nothing of it is known to have come.
  s.Segments(1, r1, 0, 1);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, 0, static_cast<WORD>(2 * S))});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAK 00 tail of older "), std::string::npos);
  // Its end completes it, but it is not handed over before record 0.
  s.Segments(1, r1, 1, 2);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, 0, static_cast<WORD>(2 * S))});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAKnext NotNAK 01 not next\r\n"), std::string::npos);
  EXPECT_EQ(second.retCode, kQtlRcPending);
  EXPECT_TRUE(g_postedBlocks.empty());

  s.Record(0, r0);
  EXPECT_EQ(s.Answers(), (std::vector<Answer>{Ack(0), Ack(1)}));
  EXPECT_EQ(g_postedBlocks, (std::vector<QtlDcb*>{&first, &second}));
  EXPECT_EQ(first.retCode, kQtlRcOk);
  EXPECT_EQ(second.retCode, kQtlRcOk);
  EXPECT_EQ(second.length, r1.size());
  EXPECT_TRUE(std::equal(r1.begin(), r1.end(), s.buffer(1).begin()));
  EXPECT_EQ(s.port()->nextRecvSeq, 2);
}

TEST_F(QtlRecvTest, RecordWithoutBlockIsAskedForWhenItsTurnComes) {
  const WORD S = s.S();
  s.Post(0, S);
  const std::vector<BYTE> r2 = StepPattern(2 * S, 6);

  // A later piece of record 2 only notes it.
  s.Segments(2, r2, 1, 2);
  EXPECT_TRUE(s.Answers().empty());
  EXPECT_EQ(s.port()->wantedRecvSeq, 2);
  // Its start also asks for what the posted block still lacks.
  s.Segments(2, r2, 0, 1);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, 0, S)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAKnext NotNAK 02 NoRcvDCB\r\n"), std::string::npos);

  // The next block is for record 1: the sender is told that record 1 has a block now,
  // not record 2, and record 2 stays wanted.
  s.Post(1, S);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(1, 0, 1)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAK 01 dcb avail\r\n"), std::string::npos);
  EXPECT_EQ(s.port()->wantedRecvSeq, 2);

  s.Post(2, static_cast<WORD>(2 * S));
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(2, 0, 1)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAK 02 dcb avail\r\n"), std::string::npos);
  EXPECT_EQ(s.port()->wantedRecvSeq, 0);
}

TEST_F(QtlRecvTest, DataWithNoBlockPostedIsOnlyNoted) {
  const WORD S = s.S();
  const std::vector<BYTE> r = StepPattern(S, 7);
  s.Segments(0, r, 0, 1);
  EXPECT_TRUE(s.Answers().empty());
  EXPECT_NE(RecvSession::TakeTrace().find(" No Recv DCB yet. Doing nothing "), std::string::npos);

  s.Segments(3, r, 0, 1);
  s.Segments(1, r, 0, 1);  // an older record does not replace the newer wish
  EXPECT_TRUE(s.Answers().empty());
  EXPECT_EQ(s.port()->wantedRecvSeq, 3);
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNoRcvDcb 03!\r\n"), std::string::npos);
}

// The record the receiver expects next comes before its RECEIVE (the sender was quicker):
// posting the block must ask the sender for it at once, not leave it to the sender's
// time-out. Record 0 is where a note of the wanted sequence could not tell it from record 1.
TEST(QtlRecvOrder, NextRecordBeforeItsBlockIsAskedForWhenTheBlockComes) {
  for (const BYTE sequence : {BYTE{0}, BYTE{1}}) {
    SCOPED_TRACE(static_cast<int>(sequence));
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const WORD S = s.S();
    const std::vector<BYTE> earlier = StepPattern(S, 3);
    for (BYTE before = 0; before < sequence; ++before) {
      s.Post(before, S);
      s.Record(before, earlier);
    }
    s.Answers();
    RecvSession::TakeTrace();

    const std::vector<BYTE> r = StepPattern(2 * S, 9);
    s.Segments(sequence, r, 0, 2);
    EXPECT_TRUE(s.Answers().empty());

    QtlDcb& block = s.Post(sequence, static_cast<WORD>(2 * S));
    EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(sequence, 0, 1)});
    EXPECT_EQ(s.port()->wantedRecvSeq, 0);
    // The sender answers with the record's last segment, then with the hole.
    s.Segments(sequence, r, 1, 2, true);
    EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(sequence, 0, S)});
    s.Segments(sequence, r, 0, 1, true);
    EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(sequence)});
    EXPECT_EQ(block.retCode, kQtlRcOk);
    EXPECT_EQ(block.length, r.size());
    EXPECT_TRUE(std::equal(r.begin(), r.end(), s.buffer(sequence).begin()));
  }
}

TEST_F(QtlRecvTest, HandedOverRecordIsAcknowledgedAgainAsVeryOld) {
  const WORD S = s.S();
  s.Post(0, S);
  const std::vector<BYTE> r = StepPattern(S, 8);
  s.Record(0, r);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  RecvSession::TakeTrace();

  s.Record(0, r);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nACK 00 very old\r\n"), std::string::npos);
  // Older still, across the wrap of the sequence numbers.
  s.Record(0xFF, r);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0xFF)});
  EXPECT_EQ(s.port()->nextRecvSeq, 1);
}

TEST_F(QtlRecvTest, CopyOfACompleteRecordAsksForWhatIsMissingElseAcknowledgesAgain) {
  const WORD S = s.S();
  QtlDcb& first = s.Post(0, S);
  s.Post(1, static_cast<WORD>(2 * S));
  const std::vector<BYTE> r1 = StepPattern(S + 5, 9);
  s.Record(1, r1);
  s.Answers();

  // Record 0 is still missing: that is what a copy of record 1's first piece asks for.
  s.Segments(1, r1, 0, 1);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(0, 0, S)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nNAK 00 (nextwant)\r\n"), std::string::npos);
  // A resent copy answers a NAK of ours and is not echoed.
  s.Segments(1, r1, 0, 1, /*retransmission*/ true);
  EXPECT_TRUE(s.Answers().empty());

  // Nothing missing any more (record 0 arrived but is not handed over yet): the copy is
  // acknowledged again so that the sender stops repeating it.
  first.receive.status = kRecvLastArrived;
  s.Segments(1, r1, 0, 1);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(1)});
  EXPECT_NE(RecvSession::TakeTrace().find("\r\nACK 01 again, nothing to NAK\r\n"),
            std::string::npos);
  first.receive.status = 0;
}

// Every listed record has arrived and the first is not handed over yet (its owner's post
// routine runs with the engine let go) when a record comes for which no block is posted.
// Acknowledging that record would tell the sender it arrived: the sender would count it,
// and every record before it, delivered, and never send them again.
TEST_F(QtlRecvTest, ARecordWithoutABlockIsNeverAcknowledged) {
  const WORD S = s.S();
  QtlDcb& first = s.Post(0, S);
  s.Post(1, S);
  const std::vector<BYTE> r1 = StepPattern(S - 3, 4);
  const std::vector<BYTE> r2 = StepPattern(S - 9, 6);
  s.Record(1, r1);
  s.Answers();
  first.receive.status = kRecvLastArrived;
  s.Record(2, r2);
  for (const Answer& answer : s.Answers()) {
    EXPECT_FALSE(answer.positive && answer.sequence == 2) << answer;
  }
  EXPECT_EQ(RecvSession::TakeTrace().find("ACK 02 again"), std::string::npos);
  first.receive.status = 0;
  // Once a block is posted for it, record 2 is asked for as before.
  s.Post(2, S);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Nak(2, 0, 1)});
}

struct IdleCase {
  const char* name;
  std::size_t partIn;          // block index (1 or 2) that gets part of its record
  bool hole;                   // the part leaves a hole
  const char* reason;          // null: no idle NAK is due
  std::optional<Answer> nak;   // S units in offset and length
};

TEST(QtlRecvIdleNakTest, QuietSessionWithAGapIsAskedAgain) {
  const std::vector<IdleCase> cases = {
      {"hole in the next record", 1, true, "hole in next", Answer{false, 1, 1, 1}},
      {"hole in a later record", 2, true, "hole in later", Answer{false, 1, 0, 3}},
      {"data in a later record", 2, false, "data in later", Answer{false, 1, 0, 3}},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const WORD S = s.S();
    for (std::size_t i = 0; i < 3; ++i) s.Post(i, static_cast<WORD>(3 * S));
    const std::vector<BYTE> partial = StepPattern(3 * S, 10);
    const BYTE seq = static_cast<BYTE>(c.partIn);
    s.Segments(seq, partial, 0, 1);
    if (c.hole) s.Segments(seq, partial, 2, 3);
    s.Answers();
    RecvSession::TakeTrace();

    // Record 0 completes; the next one is incomplete while data waits behind it.
    s.Record(0, StepPattern(S, 11));
    s.peer().Service();
    IdlePass();  // nothing left to do when the service step has run it already
    std::vector<Answer> expected = {Ack(0)};
    expected.push_back(Nak(1, static_cast<WORD>(c.nak->word5 * S),
                           static_cast<WORD>(c.nak->length * S)));
    EXPECT_EQ(s.Answers(), expected);
    EXPECT_NE(RecvSession::TakeTrace().find(std::string("\r\nNAKnextIdle 01 ") + c.reason +
                                            "\r\n"),
              std::string::npos);
    EXPECT_EQ(s.port()->recvFlags & 1, 0);
    EXPECT_EQ(QtlCore()->idleNak.load(), 0);
    EXPECT_FALSE(IdlePass());
  }
}

// A NAK can be lost like any packet. A session that has gone quiet with a hole asks again
// on its own after two ticks without data, then after stretches that double, and stops
// asking when the hole is closed.
TEST_F(QtlRecvTest, AQuietSessionWithAHoleAsksAgainAfterDoublingStretches) {
  const WORD S = s.S();
  QtlDcb& block = s.Post(0, static_cast<WORD>(3 * S));
  s.Post(1, S);
  const std::vector<BYTE> record = StepPattern(3 * S, 4);
  s.Segments(0, record, 0, 1);
  s.Segments(0, record, 2, 3);
  ASSERT_EQ(s.Answers(), std::vector<Answer>{Nak(0, S, S)});  // lost on its way

  s.peer().Tick();
  EXPECT_TRUE(s.Answers().empty()) << "asked again before the session was quiet";
  s.peer().Tick();
  std::vector<Answer> again = s.Answers();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].positive);
  EXPECT_EQ(again[0].sequence, 0);
  EXPECT_EQ(again[0].word5, S);
  EXPECT_NE(RecvSession::TakeTrace().find("NAKnextIdle 00 hole in next"), std::string::npos);
  // Each ask that brings nothing doubles the quiet stretch: 4 ticks, then 8.
  for (int stretch : {4, 8}) {
    s.peer().Tick(stretch - 1);
    EXPECT_TRUE(s.Answers().empty()) << stretch;
    s.peer().Tick();
    EXPECT_EQ(s.Answers().size(), 1u) << stretch;
  }

  // The hole closes: the record is acknowledged and nothing more is asked for.
  s.Segments(0, record, 1, 2, true);
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  EXPECT_EQ(block.retCode, kQtlRcOk);
  s.peer().Tick(6);
  EXPECT_TRUE(s.Answers().empty());
}

TEST_F(QtlRecvTest, NoIdleNakWhileNothingWaitsBehindAnEmptyRecord) {
  const WORD S = s.S();
  for (std::size_t i = 0; i < 3; ++i) s.Post(i, S);
  s.Record(0, StepPattern(S, 12));
  s.peer().Service();
  EXPECT_FALSE(IdlePass());
  EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  EXPECT_EQ(s.port()->recvFlags & 1, 0);
  EXPECT_EQ(RecvSession::TakeTrace().find("NAKnextIdle"), std::string::npos);
}

struct OverflowCase {
  const char* name;
  DWORD recordSize;  // bytes, or segments + extra when `inSegments`
  bool inSegments;
  WORD capacity;
  BYTE code;
};

// A record longer than its block must not pass for a whole one.
TEST(QtlRecvOverflowTest, RecordLongerThanTheBlockCompletesWithAnError) {
  const std::vector<OverflowCase> cases = {
      {"one packet of 150 bytes into 100", 150, false, 100, kQtlRcRecordTooLong},
      {"three packets into 100", 2, true, 100, kQtlRcRecordTooLong},
      {"exact fit", 100, false, 100, kQtlRcOk},
      {"shorter record", 99, false, 100, kQtlRcOk},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const DWORD size = c.inSegments ? c.recordSize * s.S() + 10 : c.recordSize;
    const std::vector<BYTE> record = StepPattern(size, 13);
    QtlDcb& block = s.Post(0, c.capacity);
    s.Record(0, record);

    EXPECT_EQ(block.retCode, c.code);
    const DWORD kept = std::min<DWORD>(size, c.capacity);
    EXPECT_EQ(block.length, kept);
    EXPECT_TRUE(std::equal(record.begin(), record.begin() + kept, s.buffer(0).begin()));
    // The whole record did arrive: the sender is done with it.
    EXPECT_EQ(s.Answers(), std::vector<Answer>{Ack(0)});
  }
}

struct NakCase {
  const char* name;
  bool withBlock;
  BYTE status;
  DWORD received, holeEnd, tailEnd;            // in segments
  // Offset and length of successive NAKs in segments (the block holds 6); a length of -1
  // stands for 1 byte.
  std::vector<std::pair<DWORD, int>> asks;
};

TEST(QtlRecvSendNakTest, WhatEachNakAsksFor) {
  constexpr BYTE kHole = kRecvHole;
  constexpr BYTE kTail = kRecvTailNakSent;
  const std::vector<NakCase> cases = {
      {"no block: offset 0, length 1", false, 0, 0, 0, 0, {{0, -1}}},
      {"empty block: all of it", true, 0, 0, 0, 0, {{0, 6}}},
      {"received part, no hole: the rest", true, 0, 1, 0, 0, {{1, 5}}},
      {"hole", true, kHole, 1, 3, 4, {{1, 2}, {1, 2}}},
      {"tail asked once, no hole: the rest", true, kTail, 1, 0, 0, {{1, 5}}},
      {"tail asked, hole, end not seen: every other NAK asks for all past the tail", true,
       kTail | kHole, 1, 3, 4, {{1, 2}, {4, 2}, {1, 2}}},
      {"tail asked, hole, end seen", true, kTail | kHole | kRecvLastArrived, 1, 3, 4,
       {{1, 2}, {1, 2}}},
  };
  for (const NakCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecvSession s;
    ASSERT_TRUE(s.Open());
    const WORD S = s.S();
    QtlDcb block = MakeBlock(kQtlCmdReceive);
    block.length = static_cast<WORD>(c.received * S);
    block.receive.capacity = static_cast<WORD>(6 * S);
    block.receive.holeEnd = static_cast<WORD>(c.holeEnd * S);
    block.receive.tailEnd = static_cast<WORD>(c.tailEnd * S);
    block.receive.status = c.status;
    for (const auto& ask : c.asks) {
      ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
      const signed char result = QtlSendNak(s.port(), c.withBlock ? &block : nullptr, 4);
      QtlUnreserve(kQtlReserveService);
      s.peer().Service();
      EXPECT_EQ(result, kQtlSendSent);
      const WORD length = ask.second < 0 ? 1 : static_cast<WORD>(ask.second * S);
      EXPECT_EQ(s.Answers(),
                std::vector<Answer>{Nak(4, static_cast<WORD>(ask.first * S), length)});
    }
  }
}

TEST_F(QtlRecvTest, NakForACompleteRecordIsNotSent) {
  QtlDcb block = MakeBlock(kQtlCmdReceive);
  block.length = 10;
  block.receive.capacity = 10;
  block.receive.status = kRecvLastArrived;
  ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
  EXPECT_EQ(QtlSendNak(s.port(), &block, 0), -2);
  QtlUnreserve(kQtlReserveService);
  s.peer().Service();
  EXPECT_TRUE(s.Answers().empty());
  EXPECT_EQ(s.port()->naksSent, 0u);
}

}  // namespace

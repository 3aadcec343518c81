// The remote-management bridge between two handlers, or between a handler and records the
// test writes as the peer: the record framing, answers, route ids, refusals and stops.

#include "lib/session/rm_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/session/tests/support/rm_recording_console.h"

namespace {

// One record as the peer sees it.
struct Record {
  BYTE tag = 0;
  BYTE type = 0;
  BYTE kind = 0;
  BYTE encoding = 0;
  BYTE flags = 0;
  DWORD sequence = 0;
  std::vector<BYTE> data;
};

// Reads records with the test's own reading of the layout (not the bridge's).
std::vector<Record> Parse(const std::vector<BYTE>& bytes) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    EXPECT_GE(bytes.size() - at, 13u) << "cut record at " << at;
    if (bytes.size() - at < 13) break;
    Record r;
    r.tag = bytes[at];
    r.type = bytes[at + 1];
    r.kind = bytes[at + 2];
    r.encoding = bytes[at + 3];
    r.flags = bytes[at + 4];
    r.sequence = KxLoadLe32(&bytes[at + 5]);
    const DWORD length = KxLoadLe32(&bytes[at + 9]);
    EXPECT_LE(at + 13 + length, bytes.size());
    if (at + 13 + length > bytes.size()) break;
    r.data.assign(bytes.begin() + static_cast<long>(at) + 13,
                  bytes.begin() + static_cast<long>(at + 13 + length));
    out.push_back(r);
    at += 13 + length;
  }
  return out;
}

std::vector<BYTE> Write(const Record& r) {
  std::vector<BYTE> b(13 + r.data.size());
  b[0] = r.tag;
  b[1] = r.type;
  b[2] = r.kind;
  b[3] = r.encoding;
  b[4] = r.flags;
  KxStoreLe32(&b[5], r.sequence);
  KxStoreLe32(&b[9], static_cast<DWORD>(r.data.size()));
  std::copy(r.data.begin(), r.data.end(), b.begin() + 13);
  return b;
}

Record Answer(DWORD sequence, BYTE value) {
  Record r;
  r.tag = 'H';
  r.type = rm_record::kAnswer;
  r.encoding = 1;
  r.sequence = sequence;
  r.data = {value};
  return r;
}

Record Data(DWORD sequence, BYTE type, std::vector<BYTE> data) {
  Record r;
  r.tag = 'H';
  r.type = type;
  r.encoding = 1;
  r.sequence = sequence;
  r.data = std::move(data);
  return r;
}

std::atomic<int> g_handlersGone{0};
// What handlers sent at once; kept outside them, since a stop deletes its handler.
std::vector<BYTE> g_sentNow;

// A handler whose owner session is the test: sends are pumped by the test, and a send
// asked for at once is written into `sentNow`.
class TestHandler : public RM_KxRemoteManagentHandler {
 public:
  explicit TestHandler(bool packing = false) : RM_KxRemoteManagentHandler(nullptr, 0, false),
                                               packing_(packing) {}
  ~TestHandler() override { g_handlersGone.fetch_add(1); }
  void GetStartParameters(bool* flag) override { *flag = !packing_; }
  bool SendNow() override {
    std::vector<BYTE> buffer(4096);
    const DWORD n = Send(buffer.data(), 4096);
    g_sentNow.insert(g_sentNow.end(), buffer.begin(), buffer.begin() + n);
    return true;
  }
  bool RequestInventory(bool flag) override {
    inventoryAsked = flag;
    return inventoryAnswer;
  }
  bool inventoryAsked = false;
  bool inventoryAnswer = true;

 private:
  bool packing_;
};

// Everything the handler has to send, through send buffers of `room` bytes; each buffer's
// records are checked to fill at most the room.
std::vector<BYTE> Drain(RM_KxRemoteManagentHandler* handler, DWORD room = 4096,
                        std::vector<DWORD>* bufferFills = nullptr) {
  std::vector<BYTE> out;
  std::vector<BYTE> buffer(room + 16, 0xCC);
  for (int guard = 0; guard < 100000; ++guard) {
    const DWORD n = handler->Send(buffer.data(), room);
    EXPECT_LE(n, room);
    for (DWORD i = room; i < room + 16; ++i) EXPECT_EQ(buffer[i], 0xCC) << "wrote past the room";
    if (n == 0) break;
    if (bufferFills != nullptr) bufferFills->push_back(n);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// Feeds the bytes to the handler record by record; every record must be taken whole.
void Feed(RM_KxRemoteManagentHandler* handler, const std::vector<BYTE>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const DWORD taken = handler->OnReceive(bytes.data() + at, static_cast<DWORD>(bytes.size() - at));
    ASSERT_GT(taken, 0u) << "record refused at " << at;
    at += taken;
  }
}

void Feed(RM_KxRemoteManagentHandler* handler, const Record& record) { Feed(handler, Write(record)); }

class RmBridgeTest : public ::testing::Test {
 protected:
  // Starts a conversation on a new handler and lets the peer confirm it.
  TestHandler* StartedHandler(bool packing = false) {
    auto* handler = new TestHandler(packing);
    BYTE parameters[RmSession::kStartParameterBytes] = {};
    parameters[0] = 0x5A;
    EXPECT_EQ(RMC_StartSession(handler, 0, 7, parameters), 0);
    const std::vector<Record> sent = Parse(Drain(handler));
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return handler;
    EXPECT_EQ(sent[0].type, rm_record::kStart);
    EXPECT_EQ(sent[0].tag, 'I');
    EXPECT_TRUE(sent[0].data.empty());
    Feed(handler, Answer(sent[0].sequence, 0));
    EXPECT_TRUE(RmSessionStarted(handler->GetRmSession()));
    return handler;
  }

  // Stops without telling the peer; the handler is gone afterwards.
  static void Stop(TestHandler* handler) { RMC_StopSession(handler, 0, false); }

  RmRecordingConsole console;
};

std::vector<BYTE> RandomBytes(std::mt19937& random, std::size_t size, bool compressible) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = compressible ? static_cast<BYTE>("remote management "[random() % 18])
                            : static_cast<BYTE>(random());
  }
  return bytes;
}

// ---- framing ----

TEST_F(RmBridgeTest, StartHandsTheConsoleItsParametersAndCallBacks) {
  TestHandler* handler = StartedHandler();
  const auto starts = console.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].startValue, 7u);
  EXPECT_EQ(starts[0].parameters[0], 0x5A);
  EXPECT_EQ(starts[0].session, handler->GetRmSession());
  // The confirmed start comes back to the console as a start block with result 0.
  const auto returns = console.Returns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].command, rm_cmd::kStart);
  EXPECT_EQ(returns[0].result, rm_result::kDone);
  Stop(handler);
}

TEST_F(RmBridgeTest, ThirtyThousandBytesGoOutAsRecordsOf4083PlainBytes) {
  TestHandler* handler = StartedHandler();
  RmSession* session = handler->GetRmSession();
  std::mt19937 random(5);
  const std::vector<BYTE> payload = RandomBytes(random, 30000, false);
  RmCommandBlock* block = console.NewData(payload);
  EXPECT_EQ(console.Command(session, block), 0u);
  std::vector<DWORD> fills;
  const std::vector<Record> records = Parse(Drain(handler, 4096, &fills));
  ASSERT_EQ(records.size(), 8u);  // 7 * 4083 = 28581, then 1419
  std::vector<BYTE> joined;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool last = i + 1 == records.size();
    EXPECT_EQ(records[i].type, last ? rm_record::kDataLast : rm_record::kDataMore);
    EXPECT_EQ(records[i].encoding, rm_record::kEncodingPlain);
    EXPECT_EQ(records[i].sequence, block->sequence);
    EXPECT_EQ(records[i].data.size(), last ? 30000u - 7 * 4083u : 4083u);
    if (!last) {
      EXPECT_EQ(fills[i], 4096u);
    }
    joined.insert(joined.end(), records[i].data.begin(), records[i].data.end());
  }
  EXPECT_EQ(joined, payload);
  // Sent whole, the block waits for the peer's answer, and the answer brings it back.
  EXPECT_EQ(block->flags & (rm_flag::kSent | rm_flag::kWaitAnswer),
            rm_flag::kSent | rm_flag::kWaitAnswer);
  EXPECT_EQ(block->result, rm_result::kPending);
  Feed(handler, Answer(block->sequence, 0));
  EXPECT_EQ(block->result, rm_result::kDone);
  EXPECT_EQ(console.Returns().back().block, block);
  Stop(handler);
}

TEST_F(RmBridgeTest, SmallSendRoomsCarryNoRecord) {
  TestHandler* handler = StartedHandler();
  RmCommandBlock* block = console.NewData(std::vector<BYTE>(500, 'x'));
  console.Command(handler->GetRmSession(), block);
  std::vector<BYTE> buffer(200);
  for (DWORD room : {0u, 1u, 13u, 99u, 100u, 101u}) {
    EXPECT_EQ(handler->Send(buffer.data(), room), 0u) << room;
  }
  // 102 bytes: the tag, the header and 89 data bytes.
  EXPECT_EQ(handler->Send(buffer.data(), 102), 102u);
  EXPECT_EQ(KxLoadLe32(&buffer[9]), 89u);
  Stop(handler);
}

// Every generated block travels from one handler's console to the other's and back as an
// answer, with and without packing, through send rooms of several sizes.
TEST_F(RmBridgeTest, BlocksRoundTripBetweenTwoHandlers) {
  std::mt19937 random(20261217);
  std::vector<std::size_t> sizes = {0, 1, 4083, 4084, 30000};
  for (int i = 0; i < 12; ++i) sizes.push_back(random() % 40000);
  for (bool packing : {false, true}) {
    for (std::size_t size : sizes) {
      for (bool compressible : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "packing " << packing << " size " << size
                                          << " compressible " << compressible);
        TestHandler* a = StartedHandler(packing);
        TestHandler* b = StartedHandler(packing);
        console.ClearReturns();
        const std::vector<BYTE> payload = RandomBytes(random, size, compressible);
        RmCommandBlock* receive = console.NewReceive(40000, 11, 0);
        console.Command(b->GetRmSession(), receive);
        RmCommandBlock* send = console.NewData(payload, 22);
        console.Command(a->GetRmSession(), send);
        const DWORD room = 200 + random() % 6000;
        const std::vector<BYTE> wire = Drain(a, room);
        for (const Record& r : Parse(wire)) {
          EXPECT_LE(r.data.size() + 13, room);
          // Packing falls back to plain (flag bit 0) where it gains nothing.
          const bool packed = packing && r.flags == 0 && !r.data.empty();
          EXPECT_EQ(r.encoding, packed ? rm_record::kEncodingPacked : rm_record::kEncodingPlain);
        }
        Feed(b, wire);
        ASSERT_EQ(receive->result, rm_result::kDone);
        EXPECT_EQ(receive->length, size);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), receive->data));
        // b's answer pairs with a's block by its sequence.
        Feed(a, Drain(b, room));
        EXPECT_EQ(send->result, rm_result::kDone);
        Stop(a);
        Stop(b);
      }
    }
  }
}

// Console threads queue blocks while the session's thread moves records both ways, and
// the receiving console posts its next buffer from inside its session event (the bridge
// calls it with its lock released): every block comes back delivered, none twice.
TEST_F(RmBridgeTest, ConsoleThreadsAndTheSessionsThreadMeetWithoutLoss) {
  TestHandler* a = StartedHandler(true);
  TestHandler* b = StartedHandler(true);
  RmSession* sa = a->GetRmSession();
  RmSession* sb = b->GetRmSession();
  std::atomic<int> received{0};
  console.onReturned = [&](const RmRecordingConsole::Returned& r) {
    if (r.session == sb && r.command == rm_cmd::kReceive && r.result == rm_result::kDone) {
      received.fetch_add(1);
      console.Command(sb, console.NewReceive(20000));
    }
  };
  console.Command(sb, console.NewReceive(20000));
  constexpr int kThreads = 4;
  constexpr int kBlocks = 40;
  std::vector<std::vector<RmCommandBlock*>> sent(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kBlocks; ++i) {
      sent[t].push_back(console.NewData(std::vector<BYTE>(static_cast<std::size_t>(t * 997 + i * 251) % 20000, static_cast<BYTE>(i))));
    }
  }
  std::atomic<bool> queued{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (RmCommandBlock* block : sent[t]) EXPECT_EQ(console.Command(sa, block), 0u);
    });
  }
  auto allDone = [&] {
    for (const auto& list : sent) {
      for (const RmCommandBlock* block : list) {
        if (block->result != rm_result::kDone) return false;
      }
    }
    return true;
  };
  std::thread pump([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !(queued.load() && allDone())) {
      Feed(b, Drain(a, 4096));
      Feed(a, Drain(b, 4096));
    }
  });
  for (std::thread& thread : threads) thread.join();
  queued.store(true);
  pump.join();
  EXPECT_TRUE(allDone());
  EXPECT_EQ(received.load(), kThreads * kBlocks);
  console.onReturned = nullptr;
  Stop(a);
  Stop(b);
}

// ---- answers and route ids ----

std::vector<BYTE> RoutedMessage(DWORD snapin, DWORD operation, std::size_t size) {
  std::string text = "<Req><SnapinID>" + std::to_string(snapin) + "</SnapinID><Operation>" +
                     std::to_string(operation) + "</Operation>";
  text.resize(size, '.');
  return std::vector<BYTE>(text.begin(), text.end());
}

TEST(RmRouteIdTest, ReadsSnapinAndOperationFromTheFirst99Bytes) {
  struct Case {
    std::string text;
    std::size_t size;
    DWORD route;
  } cases[] = {
      {"<SnapinID>15</SnapinID><Operation>5</Operation>", 200, 150005},
      {"<SnapinID>15</SnapinID><Operation>5</Operation>", 100, 0},  // 100 bytes: none
      {"<SnapinID>15</SnapinID><Operation>5</Operation>", 101, 150005},
      {"<Operation>3</Operation>", 200, 3},
      {"<SnapinID>2</SnapinID>", 200, 20000},
      {std::string(90, ' ') + "<SnapinID>7", 200, 0},  // the tag ends past byte 99
      {std::string(85, ' ') + "<SnapinID>7", 200, 7 * 10000},
      {"<SnapinID>99999999999999</SnapinID>", 200, 999999999u * 10000u},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    text.resize(c.size, '.');
    EXPECT_EQ(RmRouteId(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())),
              c.route)
        << c.text << " / " << c.size;
  }
}

TEST_F(RmBridgeTest, ReceivedAnswersPairWithTheirRequestsByRouteId) {
  TestHandler* handler = StartedHandler();
  RmSession* session = handler->GetRmSession();
  const DWORD routeA = RmRouteId(RoutedMessage(15, 5, 200).data(), 200);
  const DWORD routeB = RmRouteId(RoutedMessage(16, 1, 200).data(), 200);
  // The console sends two requests; their data blocks carry their route ids.
  RmCommandBlock* requestA = console.NewData(RoutedMessage(15, 5, 300), 1);
  RmCommandBlock* requestB = console.NewData(RoutedMessage(16, 1, 300), 2);
  console.Command(session, requestA);
  console.Command(session, requestB);
  EXPECT_EQ(requestA->valueB, routeA);
  EXPECT_EQ(requestB->valueB, routeB);
  const std::vector<Record> sent = Parse(Drain(handler));
  ASSERT_EQ(sent.size(), 2u);
  // Receive buffers wait for the answers, in request order.
  RmCommandBlock* bufferA = console.NewReceive(RmRecordingConsole::kReceiveRoom, 1, routeA);
  RmCommandBlock* bufferB = console.NewReceive(RmRecordingConsole::kReceiveRoom, 2, routeB);
  console.Command(session, bufferA);
  console.Command(session, bufferB);
  // The peer answers B first, in two parts, with its acknowledgement of A's data between
  // them, then A in one part, then acknowledges B's data.
  const std::vector<BYTE> answerB = RoutedMessage(16, 1, 5000);
  const std::vector<BYTE> answerA = RoutedMessage(15, 5, 700);
  Feed(handler, Data(900, rm_record::kDataMore,
                     std::vector<BYTE>(answerB.begin(), answerB.begin() + 3000)));
  Feed(handler, Answer(sent[0].sequence, 0));
  Feed(handler, Data(900, rm_record::kDataLast,
                     std::vector<BYTE>(answerB.begin() + 3000, answerB.end())));
  Feed(handler, Data(901, rm_record::kDataLast, answerA));
  Feed(handler, Answer(sent[1].sequence, 3));
  EXPECT_EQ(requestA->result, rm_result::kDone);
  EXPECT_EQ(requestB->result, 3);
  // Each answer reached the console with the values of the request it answers.
  int seen = 0;
  for (const auto& r : console.Returns()) {
    if (r.command != rm_cmd::kReceive) continue;
    ++seen;
    ASSERT_EQ(r.result, rm_result::kDone);
    if (r.data == answerB) {
      EXPECT_EQ(r.valueA, 2u);
      EXPECT_EQ(r.valueB, routeB);
    } else {
      EXPECT_EQ(r.data, answerA);
      EXPECT_EQ(r.valueA, 1u);
      EXPECT_EQ(r.valueB, routeA);
    }
  }
  EXPECT_EQ(seen, 2);
  // Both messages were acknowledged to the peer with 0, by their sequences.
  std::vector<Record> acks = Parse(Drain(handler));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].sequence, 900u);
  EXPECT_EQ(acks[1].sequence, 901u);
  for (const Record& r : acks) EXPECT_EQ(r.data, std::vector<BYTE>{0});
  Stop(handler);
}

TEST_F(RmBridgeTest, AnAnswerForNoWaitingBlockIsIgnored) {
  TestHandler* handler = StartedHandler();
  RmCommandBlock* block = console.NewData(std::vector<BYTE>(10, 1));
  console.Command(handler->GetRmSession(), block);
  Drain(handler);
  const std::size_t before = console.Returns().size();
  Feed(handler, Answer(block->sequence + 1000, 0));
  EXPECT_EQ(console.Returns().size(), before);
  EXPECT_EQ(block->result, rm_result::kPending);
  Stop(handler);
}

// ---- refusals ----

TEST_F(RmBridgeTest, APeersStartIsAnswered9WithAndWithoutAConversation) {
  TestHandler* handler = StartedHandler();
  Record start;
  start.tag = 'H';
  start.type = rm_record::kStart;
  start.encoding = 1;
  start.sequence = 0x4711;
  Feed(handler, start);
  std::vector<Record> answers = Parse(Drain(handler));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].type, rm_record::kAnswer);
  EXPECT_EQ(answers[0].sequence, 0x4711u);
  EXPECT_EQ(answers[0].data, std::vector<BYTE>{rm_result::kDataLost});
  // The console's conversation goes on.
  EXPECT_TRUE(RmSessionStarted(handler->GetRmSession()));
  Stop(handler);

  TestHandler idle;
  start.sequence = 0x4712;
  Feed(&idle, start);
  answers = Parse(Drain(&idle));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].sequence, 0x4712u);
  EXPECT_EQ(answers[0].data, std::vector<BYTE>{rm_result::kDataLost});
  EXPECT_EQ(idle.GetRmSession(), nullptr);
}

TEST_F(RmBridgeTest, DataThatFindsNoRoomIsNeverAnsweredAsDelivered) {
  struct Case {
    const char* what;
    DWORD bufferRoom;  // 0: no receive buffer
    std::vector<std::size_t> parts;
    BYTE answer;
  } cases[] = {
      {"no receive buffer", 0, {500}, rm_result::kDataLost},
      {"no receive buffer, two parts", 0, {500, 500}, rm_result::kDataLost},
      {"one part too big", 100, {500}, rm_result::kBufferTooSmall},
      {"second part overflows", 600, {500, 500}, rm_result::kBufferTooSmall},
      {"dropped part, then more", 100, {500, 500, 10}, rm_result::kDataLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHandler* handler = StartedHandler();
    RmCommandBlock* buffer = nullptr;
    if (c.bufferRoom != 0) {
      buffer = console.NewReceive(c.bufferRoom);
      console.Command(handler->GetRmSession(), buffer);
    }
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const bool last = i + 1 == c.parts.size();
      Feed(handler, Data(31, last ? rm_record::kDataLast : rm_record::kDataMore,
                         std::vector<BYTE>(c.parts[i], 'd')));
    }
    const std::vector<Record> answers = Parse(Drain(handler));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sequence, 31u);
    EXPECT_EQ(answers[0].data, std::vector<BYTE>{c.answer});
    if (buffer != nullptr) {
      // The buffer stays the console's, waiting, and takes the next message whole.
      EXPECT_EQ(buffer->result, rm_result::kPending);
      Feed(handler, Data(32, rm_record::kDataLast, std::vector<BYTE>(50, 'n')));
      EXPECT_EQ(buffer->result, rm_result::kDone);
      EXPECT_EQ(buffer->length, 50u);
    }
    Stop(handler);
  }
}

TEST_F(RmBridgeTest, TheHandlersOwnRefusals) {
  TestHandler* handler = new TestHandler;
  ASSERT_EQ(RMC_StartSession(handler, 0, 0, nullptr), 0);
  RmSession* session = handler->GetRmSession();
  // Before the peer confirmed the start: refused with 8 and handed back.
  RmCommandBlock* early = console.NewData(std::vector<BYTE>(10, 1));
  EXPECT_EQ(console.Command(session, early), rm_result::kNotStarted);
  EXPECT_EQ(console.Returns().back().block, early);
  EXPECT_EQ(console.Returns().back().result, rm_result::kNotStarted);
  const std::vector<Record> sent = Parse(Drain(handler));
  ASSERT_EQ(sent.size(), 1u);
  Feed(handler, Answer(sent[0].sequence, 0));
  // Unknown commands: 3, not handed back.
  const std::size_t before = console.Returns().size();
  for (BYTE command : {BYTE{0x00}, BYTE{0x13}, BYTE{0xFD}, BYTE{0xFE}, BYTE{0xFF}}) {
    EXPECT_EQ(console.Command(session, console.NewBlock(command)), rm_result::kRefused);
  }
  EXPECT_EQ(console.Returns().size(), before);
  EXPECT_EQ(RM_SessionCommand(nullptr, console.NewBlock(rm_cmd::kData)), rm_result::kRefused);
  // Data that is not there: refused with 3 and handed back.
  RmCommandBlock* missing = console.NewBlock(rm_cmd::kData);
  missing->length = 10;
  EXPECT_EQ(console.Command(session, missing), rm_result::kRefused);
  EXPECT_EQ(console.Returns().back().block, missing);
  // System requests: refused with 3 and handed back.
  RmCommandBlock* system = console.NewBlock(rm_cmd::kSystemA);
  EXPECT_EQ(console.Command(session, system), rm_result::kRefused);
  EXPECT_EQ(console.Returns().back().block, system);
  EXPECT_TRUE(Drain(handler).empty());
  // A stop cancels what is pending (10) and hands it back; commands after it get 8.
  RmCommandBlock* waiting = console.NewReceive();
  RmCommandBlock* unsent = console.NewData(std::vector<BYTE>(10, 2));
  console.Command(session, waiting);
  console.Command(session, unsent);
  const int gone = g_handlersGone.load();
  g_sentNow.clear();
  EXPECT_EQ(RMC_StopSession(handler, 0, true), 0u);
  EXPECT_EQ(g_handlersGone.load(), gone + 1);
  EXPECT_EQ(waiting->result, rm_result::kCancelled);
  EXPECT_EQ(unsent->result, rm_result::kCancelled);
  // The peer heard of the stop before the handler went.
  const std::vector<Record> stop = Parse(g_sentNow);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].type, rm_record::kStop);
  ASSERT_EQ(console.Stops().size(), 1u);
  EXPECT_EQ(console.Stops()[0], session);
}

TEST_F(RmBridgeTest, AConsoleThatRefusesToStartTakesTheHandlerWithIt) {
  console.startStatus = 5;
  const int gone = g_handlersGone.load();
  EXPECT_EQ(RMC_StartSession(new TestHandler, 0, 0, nullptr), 5);
  EXPECT_EQ(g_handlersGone.load(), gone + 1);
  EXPECT_EQ(RM_ConsoleLoadCount(0), 0u);
}

TEST_F(RmBridgeTest, StopsFromTheConsoleAndFromThePeer) {
  TestHandler* handler = StartedHandler();
  RmSession* session = handler->GetRmSession();
  // The console's stop request travels as an event to the owner session, which has none
  // here; nothing stops yet.
  EXPECT_EQ(console.Command(session, console.NewBlock(rm_cmd::kStop)), 0u);
  EXPECT_TRUE(RmSessionStarted(session));
  // A stop from the peer ends the conversation and the handler.
  const int gone = g_handlersGone.load();
  Record stop;
  stop.tag = 'H';
  stop.type = rm_record::kStop;
  stop.encoding = 1;
  const std::vector<BYTE> bytes = Write(stop);
  EXPECT_EQ(handler->OnReceive(bytes.data(), static_cast<DWORD>(bytes.size())), 13u);
  EXPECT_EQ(g_handlersGone.load(), gone + 1);
  EXPECT_EQ(console.Stops().size(), 1u);
  // An idle handler has nothing to stop.
  TestHandler idle;
  EXPECT_EQ(RMC_StopSession(&idle, 0, true), 1u);
}

TEST_F(RmBridgeTest, CutAndMalformedRecordsAreNotTaken) {
  TestHandler* handler = StartedHandler();
  const std::vector<BYTE> whole = Write(Data(3, rm_record::kDataLast, std::vector<BYTE>(40, 'z')));
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_EQ(handler->OnReceive(whole.data(), static_cast<DWORD>(cut)), 0u) << cut;
  }
  std::vector<BYTE> huge = whole;
  KxStoreLe32(&huge[9], 0xFFFFFFF0u);
  EXPECT_EQ(handler->OnReceive(huge.data(), static_cast<DWORD>(huge.size())), 0u);
  // Data that does not unpack (here: an encoding no packer knows) is lost: answered 9.
  RmCommandBlock* buffer = console.NewReceive();
  console.Command(handler->GetRmSession(), buffer);
  Record bad = Data(4, rm_record::kDataLast, std::vector<BYTE>(30, 0xEE));
  bad.encoding = 99;
  Feed(handler, bad);
  const std::vector<Record> answers = Parse(Drain(handler));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].data, std::vector<BYTE>{rm_result::kDataLost});
  EXPECT_EQ(buffer->result, rm_result::kPending);
  Stop(handler);
}

// ---- inventory, session kinds and the console language ----

TEST_F(RmBridgeTest, InventoryRequestsReachTheHandlerOnceAndComeBack) {
  TestHandler* handler = StartedHandler();
  RmSession* session = handler->GetRmSession();
  EXPECT_EQ(console.InventoryCallback()(session, 5), 0);
  EXPECT_TRUE(handler->inventoryAsked);
  handler->inventoryAsked = false;
  EXPECT_EQ(console.InventoryCallback()(session, 1), 0);  // already asked
  EXPECT_FALSE(handler->inventoryAsked);
  handler->InventoryAvailable(3, "inv.xml");
  handler->InventoryAvailable(4, "again.xml");  // nobody asked any more
  ASSERT_EQ(console.Inventories().size(), 1u);
  EXPECT_EQ(console.Inventories()[0], std::make_pair(std::int32_t{3}, std::string("inv.xml")));
  // A refused request is forgotten; a masked one is answered "none" at once.
  handler->inventoryAnswer = false;
  EXPECT_EQ(console.InventoryCallback()(session, 1), -1);
  RmSessionSetKindMasks(session, 0, 0x800);
  EXPECT_EQ(console.InventoryCallback()(session, 1), -1);
  ASSERT_EQ(console.Inventories().size(), 2u);
  EXPECT_EQ(console.Inventories()[1].first, -1);
  EXPECT_EQ(console.KindCallback()(session, 0x10), 0);
  EXPECT_EQ(console.KindCallback()(session, 0x800), -1);
  Stop(handler);
}

TEST(RmConsoleLanguageTest, TheConsoleSeesTheLanguageSetOutsideItsWork) {
  RmSetConsoleLanguage(1031);
  EXPECT_EQ(RmConsoleLanguage(), 1031);
  RmConsoleLanguageEnter();
  RmSetConsoleLanguage(1036);  // requested while the console works
  EXPECT_EQ(RmConsoleLanguage(), 1031);
  RmConsoleLanguageLeave();
  RmConsoleLanguageEnter();
  EXPECT_EQ(RmConsoleLanguage(), 1036);
  RmConsoleLanguageLeave();
}

}  // namespace

// The clipboard end of the session against a recording owner: the Host's clipboard in
// packed chunks of either method, the Guest's answers, the events, the bound of a receive,
// short and unknown records, and the queue of records that wait for a send buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/remotecontrol_testing.h"
#include "lib/session/app_object.h"

namespace {

struct Event {
  std::uint32_t code;
  DWORD a1;
  DWORD a2;
  bool operator==(const Event&) const = default;
};

class RecordingOwner : public KxClipboardOwner {
 public:
  BYTE* GetBuffer(void** handle, WORD length) override {
    if (freeBuffers == 0) return nullptr;
    --freeBuffers;
    buffer.assign(length, 0xEE);
    *handle = this;
    return buffer.data();
  }
  DWORD Send(BYTE* data, WORD length, void* handle) override {
    EXPECT_EQ(handle, this);
    sent.emplace_back(data, data + length);
    return 0;
  }
  void PostToSession(std::uint32_t code) override { sessionEvents.push_back(code); }
  void PostToApp(std::uint32_t code, DWORD a1, DWORD a2) override { appEvents.push_back({code, a1, a2}); }
  void OnReceived(std::unique_ptr<KxClipboardStore> store) override { received = std::move(store); }

  int freeBuffers = 1000;
  std::vector<BYTE> buffer;
  std::vector<std::vector<BYTE>> sent;
  std::vector<std::uint32_t> sessionEvents;
  std::vector<Event> appEvents;
  std::unique_ptr<KxClipboardStore> received;
};

std::vector<BYTE> HostRecord(BYTE command, const std::vector<BYTE>& data = {}) {
  std::vector<BYTE> r{63, command, static_cast<BYTE>(data.size()), static_cast<BYTE>(data.size() >> 8)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

std::vector<BYTE> SizeData(std::uint32_t size, int method) {
  std::vector<BYTE> d{static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), static_cast<BYTE>(size >> 16),
                      static_cast<BYTE>(size >> 24)};
  if (method >= 0) d.push_back(static_cast<BYTE>(method));
  return d;
}

std::vector<BYTE> StreamOf(KxClipboardStore& store) {
  std::vector<BYTE> out(static_cast<std::size_t>(store.GetTotalSize()) + 4096);
  DWORD count = 0;
  EXPECT_TRUE(store.Read(out.data(), static_cast<DWORD>(out.size()), &count));
  out.resize(count);
  return out;
}

// Packs the stream in chunks as the Host does for `method` (0 own codec, 1 block packer).
std::vector<std::vector<BYTE>> PackedChunks(const std::vector<BYTE>& stream, int method, std::size_t chunk) {
  std::vector<std::vector<BYTE>> out;
  KxCompressState state{};
  KxCompressInitState(&state);
  std::vector<std::uint64_t> block((KxPackBufferSize(20000) + 7) / 8);
  KxPackContext* pack = KxPackInit(block.data(), 20000, nullptr, nullptr, nullptr);
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    std::vector<BYTE> packed;
    if (method == 0) {
      EXPECT_TRUE(KxClipboardPackChunk(&state, stream.data() + at, static_cast<WORD>(n), &packed));
    } else {
      packed.resize(65000);
      std::uint16_t length = 0;
      EXPECT_TRUE(KxPack(pack, &state, 8, packed.data(), &length, 65000, stream.data() + at,
                         static_cast<WORD>(n)));
      packed.resize(length);
    }
    out.push_back(packed);
  }
  KxPackClose(pack);
  return out;
}

KxClipboardStore SampleClipboard(std::size_t textBytes) {
  KxClipboardStore store;
  std::vector<BYTE> text;
  for (std::size_t i = 0; i < textBytes; ++i) text.push_back(static_cast<BYTE>("ab\xC3\xA9\r\n"[i % 6]));
  store.Add({13, ""}, text);
  store.Add({0, "HTML Format"}, std::vector<BYTE>(text.begin(), text.begin() + textBytes / 2));
  store.Add({8, ""}, std::vector<BYTE>(777, 0x42));
  return store;
}

void Feed(KxClipboardTransfer& transfer, const std::vector<BYTE>& record) {
  EXPECT_EQ(transfer.OnClipboardReceiveData(record.data(), static_cast<DWORD>(record.size())), record.size());
}

const std::vector<BYTE> kGuestOk{64, 5, 0, 0, 0};
const std::vector<BYTE> kGuestError{64, 7, 0, 0, 0};

TEST(ClipboardTransfer, HostClipboardArrivesWholeWithEitherMethod) {
  for (const int method : {-1, 0, 1}) {
    SCOPED_TRACE(method);
    RecordingOwner owner;
    KxClipboardTransfer transfer;
    transfer.Init(&owner, true);
    DWORD now = 1000;
    transfer.clock = [&] { return now; };
    KxClipboardStore sent = SampleClipboard(9000);
    const std::vector<BYTE> stream = StreamOf(sent);
    Feed(transfer, HostRecord(2, SizeData(static_cast<std::uint32_t>(stream.size()), method)));
    for (const auto& chunk : PackedChunks(stream, method < 0 ? 0 : method, 4000)) {
      Feed(transfer, HostRecord(3, chunk));
      now += 100;
    }
    Feed(transfer, HostRecord(4));
    ASSERT_NE(owner.received, nullptr);
    EXPECT_EQ(owner.received->Entries(), sent.Entries());
    EXPECT_EQ(owner.sent, std::vector<std::vector<BYTE>>{kGuestOk});
    EXPECT_FALSE(transfer.Receiving());
    // (0, total) at the start, then at most one progress event every 500 ms.
    ASSERT_GE(owner.appEvents.size(), 2u);
    EXPECT_EQ(owner.appEvents[0], (Event{19003, 0, static_cast<DWORD>(stream.size())}));
    EXPECT_EQ(owner.appEvents.size(), 2u) << "chunks 100 ms apart give one progress event";
  }
}

TEST(ClipboardTransfer, AFirstChunkWithoutSizeStartsAReceiveOfUnknownSize) {
  RecordingOwner owner;
  KxClipboardTransfer transfer;
  transfer.Init(&owner, true);
  KxClipboardStore sent = SampleClipboard(100);
  const auto chunks = PackedChunks(StreamOf(sent), 0, 64);
  Feed(transfer, HostRecord(0, chunks[0]));
  for (std::size_t i = 1; i < chunks.size(); ++i) Feed(transfer, HostRecord(3, chunks[i]));
  Feed(transfer, HostRecord(4));
  ASSERT_NE(owner.received, nullptr);
  EXPECT_EQ(owner.received->Entries(), sent.Entries());
  EXPECT_EQ(owner.appEvents.front(), (Event{19003, 0, 0xFFFFFFFFu}));
}

TEST(ClipboardTransfer, FailuresAnswerWithErrorAndEndTheReceive) {
  KxClipboardStore sent = SampleClipboard(3000);
  const std::vector<BYTE> stream = StreamOf(sent);
  const auto chunks = PackedChunks(stream, 0, 3200);
  struct Case {
    const char* what;
    std::uint32_t limit;
    std::vector<std::vector<BYTE>> records;
    DWORD failure;
  } cases[] = {
      {"corrupt chunk", kKxClipboardCap,
       {HostRecord(2, SizeData(static_cast<std::uint32_t>(stream.size()), 0)),
        HostRecord(3, std::vector<BYTE>(chunks[0].begin(), chunks[0].begin() + chunks[0].size() / 2))}, 2},
      {"past the bound", 1000, {HostRecord(2, SizeData(static_cast<std::uint32_t>(stream.size()), 0)), HostRecord(3, chunks[0])}, 2},
      {"stream ends inside an entry", kKxClipboardCap,
       {HostRecord(2, SizeData(9, 0)), HostRecord(3, PackedChunks({0, 13, 0, 9, 0, 0, 0, 'a'}, 0, 100)[0]), HostRecord(4)}, 2},
      {"the Host's error", kKxClipboardCap, {HostRecord(2, SizeData(5, 0)), HostRecord(7)}, 1},
  };
  for (const Case& c : cases) {
    RecordingOwner owner;
    KxClipboardTransfer transfer;
    transfer.Init(&owner, true);
    transfer.SetReceiveLimit(c.limit);
    for (const auto& record : c.records) Feed(transfer, record);
    EXPECT_FALSE(transfer.Receiving()) << c.what;
    EXPECT_EQ(owner.received, nullptr) << c.what;
    EXPECT_EQ(owner.appEvents.back(), (Event{19005, c.failure, 0})) << c.what;
    if (c.failure == 2) {
      EXPECT_EQ(owner.sent, std::vector<std::vector<BYTE>>{kGuestError}) << c.what;
    } else {
      EXPECT_TRUE(owner.sent.empty()) << c.what;
    }
  }
}

TEST(ClipboardTransfer, ShortUnknownAndOutOfTurnRecords) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    DWORD consumed;
    bool enabled;
    std::vector<Event> events;
  } cases[] = {
      {"three bytes", {63, 3, 0}, 3, true, {}},
      {"length past the bytes", {63, 3, 9, 0, 1, 2}, 6, true, {}},
      {"data without a receive", {63, 3, 2, 0, 1, 2, 0xAA}, 6, true, {}},
      {"last data without a receive", {63, 4, 0, 0}, 4, true, {}},
      {"callback", {63, 1, 0, 0}, 4, true, {}},
      {"unknown command", {63, 9, 1, 0, 5}, 5, true, {}},
      {"size of length 3", {63, 2, 3, 0, 1, 2, 3}, 7, true, {{19003, 0, 0}, {19004, 0, 0}}},
      {"size of length 4: own codec", {63, 2, 4, 0, 10, 0, 0, 0}, 8, true, {{19003, 0, 10}}},
      {"disabled: whole record taken", {63, 2, 4, 0, 10, 0, 0, 0}, 8, false, {}},
      {"the Host confirms", {63, 5, 0, 0}, 4, true, {{19007, 0, 0}}},
      {"the Host cancels", {63, 6, 0, 0}, 4, true, {{19006, 0, 0}}},
  };
  for (const Case& c : cases) {
    RecordingOwner owner;
    KxClipboardTransfer transfer;
    transfer.Init(&owner, c.enabled);
    EXPECT_EQ(transfer.OnClipboardReceiveData(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.consumed)
        << c.what;
    EXPECT_EQ(owner.appEvents, c.events) << c.what;
    EXPECT_TRUE(owner.sent.empty()) << c.what;
  }
}

TEST(ClipboardTransfer, RecordsWaitForBuffersInOrderAndTheHostsAnswerDropsThem) {
  RecordingOwner owner;
  owner.freeBuffers = 0;
  KxClipboardTransfer transfer;
  transfer.Init(&owner, true);
  transfer.QueuePacket({64, 0, 1, 0, 'a'});
  transfer.QueuePacket({64, 3, 1, 0, 'b'});
  transfer.QueuePacket({64, 4, 0, 0});
  EXPECT_EQ(transfer.QueuedCount(), 3u);
  EXPECT_EQ(owner.sessionEvents, (std::vector<std::uint32_t>{19000, 19000, 19000}));
  // Still no buffer: the oldest stays and the event comes again.
  transfer.SendClipboardFromList();
  EXPECT_EQ(transfer.QueuedCount(), 3u);
  owner.freeBuffers = 2;
  transfer.SendClipboardFromList();
  transfer.SendClipboardFromList();
  EXPECT_EQ(owner.sent, (std::vector<std::vector<BYTE>>{{64, 0, 1, 0, 'a'}, {64, 3, 1, 0, 'b'}}));
  // A new record queues behind the waiting one rather than overtaking it.
  owner.freeBuffers = 5;
  transfer.QueuePacket({64, 6, 0, 0});
  EXPECT_EQ(transfer.QueuedCount(), 2u);
  const std::vector<BYTE> hostOk = HostRecord(5);
  Feed(transfer, hostOk);
  EXPECT_EQ(transfer.QueuedCount(), 0u);
  transfer.SendClipboardFromList();
  EXPECT_EQ(owner.sent.size(), 2u);
}

TEST(ClipboardTransfer, RequestsAreFourByteRecords) {
  RecordingOwner owner;
  KxClipboardTransfer transfer;
  transfer.Init(&owner, true);
  EXPECT_TRUE(transfer.ClipboardRequest());
  EXPECT_TRUE(transfer.ClipboardCancel());
  EXPECT_EQ(owner.sent, (std::vector<std::vector<BYTE>>{{64, 1, 0, 0}, {64, 6, 0, 0}}));
}

// The records of one whole push of `store` by the Host: its size, its chunks, its end (the
// store's stream is read out once).
// `sized` false: the first chunk starts the receive instead of a size record.
std::vector<std::vector<BYTE>> ClipboardPushRecords(KxClipboardStore& store, bool sized) {
  const std::vector<BYTE> stream = StreamOf(store);
  std::vector<std::vector<BYTE>> records;
  if (sized) {
    records.push_back(HostRecord(2, SizeData(static_cast<std::uint32_t>(stream.size()), 0)));
  }
  for (const auto& chunk : PackedChunks(stream, 0, 3000)) {
    records.push_back(HostRecord(records.empty() ? 0 : 3, chunk));
  }
  records.push_back(HostRecord(4));
  return records;
}

// A Host may push its clipboard whenever it likes; what it pushed stays one clipboard in
// the Guest until that one is gone, however fast the next pushes come.
TEST(ClipboardTransfer, ASecondPushWhileTheFirstIsOnItsWayStartsNoTransfer) {
  for (const bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "size record" : "first chunk");
    RecordingOwner owner;
    KxClipboardTransfer transfer;
    transfer.Init(&owner, true);
    KxClipboardStore first = SampleClipboard(2000), second = SampleClipboard(500);
    const auto firstPush = ClipboardPushRecords(first, sized);
    const auto secondPush = ClipboardPushRecords(second, sized);
    for (const auto& record : firstPush) Feed(transfer, record);
    ASSERT_NE(owner.received, nullptr);
    EXPECT_TRUE(transfer.DeliveredInFlight());
    owner.appEvents.clear();
    owner.sent.clear();
    // The first is still held: the second push is dropped whole, unanswered.
    for (const auto& record : secondPush) Feed(transfer, record);
    EXPECT_FALSE(transfer.Receiving());
    EXPECT_TRUE(owner.appEvents.empty());
    EXPECT_TRUE(owner.sent.empty());
    EXPECT_EQ(owner.received->Entries(), first.Entries());
    // Once it is gone the next push comes in.
    owner.received.reset();
    EXPECT_FALSE(transfer.DeliveredInFlight());
    for (const auto& record : secondPush) Feed(transfer, record);
    ASSERT_NE(owner.received, nullptr);
    EXPECT_EQ(owner.received->Entries(), second.Entries());
    EXPECT_EQ(owner.sent, std::vector<std::vector<BYTE>>{kGuestOk});
  }
}

// An application that acts on no clipboard event: the base consumes them.
class ClipboardConsumingApp : public KxApp {
 public:
  ~ClipboardConsumingApp() override { ClearLists(); }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    if (event->code == kx_clip_event::kReceived) ++clipboards;
    if (event->target != this || !ProcessEventI(event)) delete event;
    return 0;
  }
  int clipboards = 0;
};

// Unasked pushes into a session whose application takes no clipboard: each store goes with
// its event, and every push after the first is taken in, since the one before is gone.
TEST(ClipboardTransfer, PushesConsumedWithoutActionLeaveNoStoreBehind) {
  ClipboardConsumingApp app;
  KxClipboardStore pushed = SampleClipboard(60000);
  const auto records = ClipboardPushRecords(pushed, true);
  const std::size_t before = KxClipboardStoresLiveForTest();
  {
    KxSessionSingleClientRc session;
    for (int push = 0; push < 5; ++push) {
      for (const auto& record : records) {
        EXPECT_EQ(session.ReceiveClipboardRecord(record.data(), static_cast<DWORD>(record.size())),
                  record.size());
      }
    }
    EXPECT_EQ(app.clipboards, 5);
    EXPECT_EQ(KxClipboardStoresLiveForTest(), before);
  }
  EXPECT_EQ(KxClipboardStoresLiveForTest(), before);
}

// The chunk packer and the receive's unpacking are one pair: any stream in any chunking.
TEST(ClipboardTransfer, PackedChunksRoundTripOverGeneratedStreams) {
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    RecordingOwner owner;
    KxClipboardTransfer transfer;
    transfer.Init(&owner, true);
    KxClipboardStore sent;
    for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
      std::vector<BYTE> data(random() % 9000);
      const int kind = static_cast<int>(random() % 3);
      for (std::size_t j = 0; j < data.size(); ++j) {
        data[j] = kind == 0 ? static_cast<BYTE>(random()) : kind == 1 ? static_cast<BYTE>(j / 50) : 0;
      }
      sent.Add({static_cast<WORD>(1 + random() % 20), ""}, data);
    }
    const std::vector<BYTE> stream = StreamOf(sent);
    Feed(transfer, HostRecord(2, SizeData(static_cast<std::uint32_t>(stream.size()), 0)));
    for (const auto& chunk : PackedChunks(stream, 0, 1 + random() % 3200)) Feed(transfer, HostRecord(3, chunk));
    Feed(transfer, HostRecord(4));
    ASSERT_NE(owner.received, nullptr) << round;
    EXPECT_EQ(owner.received->Entries(), sent.Entries()) << round;
  }
}

}  // namespace

// The drawing-command interpreter: which opcodes work when, the check bytes, the
// initialisation record, nested streams, cut records and the records sent back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/kx_codec.h"
#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/hook/hook_stream.h"
#include "lib/remotecontrol/hook/tests/hook_test_support.h"

namespace hook_test {
namespace {

std::vector<std::string> Drawn(const FakeDrawing& fake) {
  std::vector<std::string> out;
  for (const std::string& entry : fake.log) {
    if (entry.rfind("draw", 0) == 0 || entry.rfind("glyph", 0) == 0) out.push_back(entry);
  }
  return out;
}

const Bytes kInit = InitRecord(9, 800, 600, 1 << 24);

struct DispatchCase {
  const char* name;
  std::vector<Bytes> buffers;
  std::vector<std::string> drawn;
};

TEST(QddhInterpreter, OpcodesWorkOnlyWhenInstalledAndCheckBytesMustMatch) {
  const DispatchCase cases[] = {
      {"drawing before initialisation stops the buffer", {Cat({Draw(1), {18, 5}})}, {}},
      {"0, 18 and 25 work before initialisation",
       {Cat({{0, 18, 5, 25, 2, 0, 0xAA, 0xBB, 18, 6}, Draw(1), {18, 7}})},
       {"glyph 5", "glyph 6"}},
      {"the initialisation record installs the drawing opcodes",
       {Cat({kInit, Draw(1)}), Draw(2)},
       {"draw 1", "draw 2"}},
      {"a record followed by its complement goes on",
       {kInit, Cat({Draw(1), {0xFD}, Draw(2)})},
       {"draw 1", "draw 2"}},
      {"any other byte from 0x20 on stops the buffer",
       {kInit, Cat({Draw(1), {0xFC}, Draw(2)}), Draw(3)},
       {"draw 1", "draw 3"}},
      {"opcode 0 never stops a buffer, its complement neither",
       {kInit, Cat({Draw(1), {0, 0xFF, 0}, Draw(2)})},
       {"draw 1", "draw 2"}},
      {"an opcode without a handler stops the buffer",
       {kInit, Cat({Draw(1), {9}, Draw(2)}), Draw(3)},
       {"draw 1", "draw 3"}},
      {"version 6 stops and leaves the initial table",
       {Cat({InitRecord(6, 800, 600, 256), Draw(1)}), Cat({Draw(2)}), {18, 3}},
       {"glyph 3"}},
      {"version 10 after a good one removes the drawing opcodes",
       {kInit, Draw(1), InitRecord(10, 800, 600, 256), Draw(2)},
       {"draw 1"}},
      {"a zero size or colour count stops and leaves the initial table",
       {InitRecord(8, 0, 600, 256), Draw(1), InitRecord(8, 800, 600, 0), Draw(2)},
       {}},
      {"each buffer starts with no last opcode",
       {kInit, Cat({Draw(1), {0xFD}}), Cat({{0xFD}, Draw(2)})},
       {"draw 1"}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r;
    ASSERT_NE(r.handle, nullptr);
    for (const Bytes& b : c.buffers) r.Run(b);
    EXPECT_EQ(Drawn(r.fake()), c.drawn);
  }
}

TEST(QddhInterpreter, ARecordCutShortStopsItsBufferAndTheNextBufferDraws) {
  TileParams tiles;
  const Bytes records[] = {
      InitRecord(9, 640, 480, 256, 0x80, &tiles),
      Writer().U8(25).U16(4).U32(0).bytes,
      Writer().U8(5).U16(0x8003).Add({1, 2, 3}).U16(2).Add({0, 1}).bytes,
      Writer().U8(5).U16(3).Add({0, 1, 2}).bytes,
      Cat({NestedStream(Draw(9), 8000, 2)}),
      Draw(4),
  };
  for (const Bytes& record : records) {
    for (std::size_t cut = 1; cut < record.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "opcode " << int(record[0]) << " cut at " << cut);
      Renderer r;
      r.Run(kInit);
      r.fake().log.clear();
      r.Run(Bytes(record.begin(), record.begin() + static_cast<long>(cut)));
      EXPECT_TRUE(Drawn(r.fake()).empty());
      // A cut fragment was not fed: the nested unit does not carry over.
      EXPECT_EQ(r.ctx().nestedUnpacker.Filled(), 0u);
      // (A cut initialisation record has already reset the table, as a refused one does.)
      r.Run(Cat({kInit, Draw(5)}));
      EXPECT_EQ(Drawn(r.fake()), std::vector<std::string>{"draw 5"});
    }
  }
}

TEST(QddhInterpreter, ANestedBufferDrawsInsideItsOuterBuffersBatch) {
  Renderer r;
  r.Run(kInit);
  r.fake().log.clear();
  r.Run(Cat({Draw(1), NestedStream(Cat({Draw(2), Draw(3)})), Draw(4)}));
  // One batch around everything: what the outer buffer drew before the nested one still
  // reaches the window, and what it draws after is drawn.
  EXPECT_EQ(r.fake().log, (std::vector<std::string>{"begin", "draw 1", "draw 2", "draw 3",
                                                    "draw 4", "end"}));
}

TEST(QddhInterpreter, ANestedStreamInsideANestedBufferIsRefused) {
  Renderer r;
  r.Run(kInit);
  const Bytes inner = Cat({Draw(2), NestedStream(Draw(9)), Draw(3)});
  r.Run(Cat({NestedStream(inner), Draw(4)}));
  // The nested buffer stops at the refused record; the outer buffer goes on.
  EXPECT_EQ(Drawn(r.fake()), (std::vector<std::string>{"draw 2", "draw 4"}));
  r.Run(NestedStream(Draw(5)));
  EXPECT_EQ(Drawn(r.fake()).back(), "draw 5");
}

TEST(QddhInterpreter, APackedUnitOverItsBufferIsDroppedWholeAndTheNextOneWorks) {
  // Draw(1), then a skip record that pads the unit to the size wanted.
  auto unit = [](std::size_t size) {
    Bytes u = Draw(1);
    const std::size_t pad = size - u.size() - 3;
    Writer w;
    w.U8(25).U16(static_cast<std::uint32_t>(pad));
    u.insert(u.end(), w.bytes.begin(), w.bytes.end());
    u.resize(size, 0);
    return u;
  };
  struct Case {
    std::size_t size;
    std::size_t fragment;
    bool drawn;
  } const cases[] = {{8080, 3000, true}, {8081, 3000, false}, {8081, 8081, false},
                     {20000, 3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " in fragments of " << c.fragment);
    Renderer r;
    r.Run(kInit);
    r.Run(Cat({NestedStream(unit(c.size), c.fragment), Draw(2)}));
    r.Run(NestedStream(Draw(3)));
    std::vector<std::string> expected;
    if (c.drawn) expected.push_back("draw 1");
    expected.insert(expected.end(), {"draw 2", "draw 3"});
    EXPECT_EQ(Drawn(r.fake()), expected);
  }
}

// Byte runs or 16-bit runs of literals only: L, R = 0, V, literals.
Bytes LiteralRuns(const Bytes& data, int unitBytes) {
  Bytes out;
  const std::size_t units = data.size() / unitBytes;
  for (std::size_t at = 0; at < units;) {
    const std::size_t n = std::min<std::size_t>(255, units - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(0);
    out.insert(out.end(), unitBytes, 0);
    out.insert(out.end(), data.begin() + static_cast<long>(at * unitBytes),
               data.begin() + static_cast<long>((at + n) * unitBytes));
    at += n;
  }
  return out;
}

Bytes Codec(const Bytes& data, int firstMode) {
  KxCompressState state;
  KxCompressInitState(&state);
  Bytes first(65535), second(65535);
  std::uint16_t n1 = 0, n2 = 0;
  EXPECT_TRUE(KxCompress(&state, firstMode, first.data(), &n1, 65535, data.data(),
                         static_cast<std::uint16_t>(data.size())));
  EXPECT_TRUE(KxCompress(&state, 7, second.data(), &n2, 65535, first.data(), n1));
  second.resize(n2);
  return second;
}

TEST(QddhInterpreter, NestedUnitsUnpackByTheirMethod) {
  const Bytes unit = Cat({Draw(1), Draw(0x2222), Draw(3), {0, 0}});  // even length
  struct Case {
    int method;
    Bytes packed;
  } const cases[] = {
      {0, unit}, {1, unit}, {7, unit},  // 7 and above mean none
      {2, LiteralRuns(unit, 2)}, {6, LiteralRuns(unit, 2)}, {5, LiteralRuns(unit, 1)},
      {3, Codec(unit, 1)}, {4, Codec(unit, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method);
    Renderer r;
    r.Run(kInit);
    r.Run(NestedStream(c.packed, 5, c.method));
    EXPECT_EQ(Drawn(r.fake()), (std::vector<std::string>{"draw 1", "draw 8738", "draw 3"}));
  }
}

TEST(QddhInterpreter, TheInitialisationRecordSetsUpTheHostScreenAndTheTileCache) {
  Renderer r;
  TileParams good;
  r.Run(InitRecord(9, 1024, 768, -256, 0x180, &good));
  EXPECT_EQ(r.ctx().block.hostWidth, 1024u);
  EXPECT_EQ(r.ctx().block.hostHeight, 768u);
  EXPECT_EQ(r.ctx().block.hostColors, -256);
  EXPECT_EQ(Renderer::updSess, std::vector<std::uint32_t>{kQddhNotifyHostScreen});
  EXPECT_TRUE(r.ctx().tiles.Valid());
  EXPECT_EQ(r.ctx().initFlags, 0x180);
  // The same screen again tells the client nothing new; a slot count of 3 leaves no
  // cache, and flags 7 and 8 go with it.
  TileParams bad;
  bad.slotCount = 3;
  r.Run(InitRecord(9, 1024, 768, -256, 0x181, &bad));
  EXPECT_EQ(Renderer::updSess.size(), 1u);
  EXPECT_FALSE(r.ctx().tiles.Valid());
  EXPECT_EQ(r.ctx().initFlags, 0x001);
  // Version 8 keeps the flags it does not carry.
  r.Run(InitRecord(8, 1280, 1024, 256));
  EXPECT_EQ(r.ctx().initFlags, 0x001);
  EXPECT_EQ(Renderer::updSess.size(), 2u);
  EXPECT_EQ(r.ctx().block.hostWidth, 1280u);
}

TEST(QddhReplies, TheGreetingCarriesCapabilitiesResourcesAndTheCacheInventory) {
  struct Case {
    std::uint32_t budgetKiB;
    bool alpha;
    std::uint32_t flags;
    std::uint32_t api;
    std::uint16_t capabilities;
  } const cases[] = {
      {8192, false, 0, kQddhApiVersion, 0x04BF},
      {199, false, 0, kQddhApiVersion, 0x043F},
      {8192, true, 0, kQddhApiVersion, 0x0CBF},
      {8192, true, 0x100, kQddhApiVersion, 0x04BD},
      {8192, true, 0, 0x07320000, 0x00BF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.capabilities);
    QddhHookParams block;
    block.apiVersion = c.api;
    block.memoryBudget = c.budgetKiB << 10;
    block.flags = c.flags;
    block.mySendPost = [](QddhHookParams*) { ++Renderer::sendPosts; };
    Renderer r(block);
    ASSERT_NE(r.handle, nullptr);
    // The start queued the greeting with the fake's defaults; a fresh capability record
    // comes on request while the greeting mark is set.
    r.fake().alpha = c.alpha;
    r.fake().displayColors = -256;
    r.Drain();
    QddhNotify(r.handle, kQddhNotifyGreeting);
    const Bytes got = r.Drain();
    ASSERT_EQ(got.size(), 13u);
    EXPECT_EQ(got[0], 31);
    EXPECT_EQ(KxLoadLe16(got.data() + 1), 9);
    EXPECT_EQ(KxLoadLe16(got.data() + 3), c.capabilities);
    EXPECT_EQ(static_cast<std::int32_t>(KxLoadLe16(got.data() + 5) | (KxLoadLe16(got.data() + 7) << 16)), -256);
    EXPECT_EQ(KxLoadLe16(got.data() + 9), c.budgetKiB);
    EXPECT_EQ(KxLoadLe16(got.data() + 11), 100);
  }

  // The whole greeting, with cache entries 1-3, 10 and 99 present.
  QddhHookParams block;
  block.apiVersion = kQddhApiVersion;
  block.memoryBudget = 8192u << 10;
  QddhStartResult started = QddhInitDisplay(block, [](QddhContext& ctx) {
    auto fake = FakeDrawing::Make(ctx);
    static_cast<FakeDrawing&>(*fake).cached = {1, 2, 3, 10, 99};
    return fake;
  });
  ASSERT_NE(started.handle, nullptr);
  Bytes got(65536);
  got.resize(qddhSreadData(started.handle, got.data(), 65536));
  QddhClose(started.handle);
  Writer want;
  want.U8(31).U16(9).U16(0x04BF).U32(1 << 24).U16(8192).U16(100);
  want.U8(7).U16(10).U16(0xFE01).U16(4).U16(50).U32(0);
  Writer inventory;
  inventory.U16(12).U8(3);
  for (int e = 1; e <= 3; ++e)
    for (int i = 0; i < 12; ++i) inventory.U8(e + i);
  inventory.U8(0x80 | 6).U8(1);
  for (int i = 0; i < 12; ++i) inventory.U8(10 + i);
  inventory.U8(0x80 | 88).U8(1);
  for (int i = 0; i < 12; ++i) inventory.U8(99 + i);
  want.U8(7).U16(static_cast<std::uint32_t>(inventory.bytes.size())).Add(inventory.bytes);
  want.U8(7).U16(0);
  EXPECT_EQ(got, want.bytes);
}

TEST(QddhReplies, TheQueueHandsOutWholeRecordsAndTellsTheClientOnce) {
  Renderer r;
  // The hand-over reads until nothing comes; then the next record tells the client.
  while (!r.Drain().empty()) {
  }
  const int posts = Renderer::sendPosts;
  const Bytes payload(100, 0x5A);
  ASSERT_TRUE(QddhQueueRecord(r.ctx(), 7, 1, payload.data(), payload.size()));
  ASSERT_TRUE(QddhQueueRecord(r.ctx(), 7, 2, payload.data(), payload.size()));
  EXPECT_EQ(Renderer::sendPosts, posts + 1);
  // Only whole records: 250 bytes take two records of 103, not a third part.
  Bytes out(250);
  ASSERT_TRUE(QddhQueueRecord(r.ctx(), 7, 3, payload.data(), payload.size()));
  EXPECT_EQ(qddhSreadData(r.handle, out.data(), 250), 206u);
  EXPECT_EQ(out[103], 7);
  EXPECT_EQ(out[104], 2);
  // A first record longer than the room is dropped.
  EXPECT_EQ(qddhSreadData(r.handle, out.data(), 50), 0u);
  EXPECT_EQ(qddhSreadData(r.handle, out.data(), 250), 0u);
  // Read empty, the next record tells the client again.
  ASSERT_TRUE(QddhQueueRecord(r.ctx(), 7, 4, payload.data(), payload.size()));
  EXPECT_EQ(Renderer::sendPosts, posts + 2);

  // A record beyond the maximum record size is not queued; a larger hook buffer raises
  // the maximum to 8191 and hands the buffer back.
  const Bytes big(5000, 1);
  EXPECT_FALSE(QddhQueueRecord(r.ctx(), 7, 0, big.data(), big.size()));
  static int freed = 0;
  r.ctx().block.FreeHookBuffer = [](QddhHookParams*, void*, std::uint32_t size) { freed = size; };
  QddhAddBuffer(r.handle, nullptr, 20000);
  EXPECT_EQ(freed, 20000);
  EXPECT_EQ(r.ctx().maxOutRecord, 8191u);
  EXPECT_TRUE(QddhQueueRecord(r.ctx(), 7, 0, big.data(), big.size()));

  // Beyond 24574 queued bytes new records are dropped, and nothing queued is lost.
  r.Drain();
  std::size_t queued = 0;
  while (QddhQueueRecord(r.ctx(), 7, 0, big.data(), big.size())) queued += big.size() + 3;
  EXPECT_GT(queued, 24574u);
  EXPECT_LE(queued, 24574u + 5003u);
  std::size_t read = 0;
  for (Bytes chunk = r.Drain(); !chunk.empty(); chunk = r.Drain()) read += chunk.size();
  EXPECT_EQ(read, queued);
}

TEST(QddhStart, BadBlocksAreRefusedWithTheirCodes) {
  struct Case {
    const char* name;
    std::uint32_t api;
    std::uint32_t maxRequested;
    QddhDrawingFactory factory;
    std::uint32_t error;
  } const cases[] = {
      {"old API", 0x05140000, 4, &FakeDrawing::Make, kQddhErrorOldApi},
      {"too many requested", kQddhApiVersion, 17, &FakeDrawing::Make, kQddhErrorTooManyRequested},
      {"no drawing half", kQddhApiVersion, 4,
       [](QddhContext&) { return std::unique_ptr<QddhDrawing>(); }, kQddhErrorInitFailed},
      {"good", 0x05140100, 16, &FakeDrawing::Make, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QddhHookParams block;
    block.apiVersion = c.api;
    block.maxRequested = c.maxRequested;
    const QddhStartResult started = QddhInitDisplay(block, c.factory);
    EXPECT_EQ(started.error, c.error);
    EXPECT_EQ(started.handle != nullptr, c.error == 0);
    if (started.handle != nullptr) {
      EXPECT_EQ(started.handle->maxRequested, 16u);
      EXPECT_EQ(started.handle->bufferCount, 1u);
      // An API this old is given the budget it knew.
      EXPECT_EQ(started.handle->memoryBudget, 0x400000u);
    }
    QddhClose(started.handle);
  }
  // Entry points ignore what is not a renderer.
  QddhHookParams stranger;
  QddhInterpretEntry(&stranger, Draw(1).data(), 3);
  EXPECT_EQ(QddhGetData(&stranger, nullptr, 100), 0u);
}

}  // namespace
}  // namespace hook_test

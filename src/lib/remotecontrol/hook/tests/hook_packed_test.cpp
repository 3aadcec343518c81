// The unpack methods, the stream unpacker, the tile cache and the packed records that
// fill it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/remotecontrol/hook/hook_packed.h"
#include "lib/remotecontrol/hook/hook_stream.h"
#include "lib/remotecontrol/hook/hook_tiles.h"
#include "lib/remotecontrol/hook/tests/hook_test_support.h"

namespace hook_test {
namespace {

Bytes Unpack(QddhUnpackFn method, const Bytes& in, std::size_t capacity) {
  Bytes out(capacity + 16, 0xEE);
  const std::size_t n = method(in.data(), in.size(), out.data(), capacity);
  // Nothing beyond the capacity is touched.
  for (std::size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  out.resize(n);
  return out;
}

TEST(QddhUnpack, EachMethodStopsAtTheFirstGroupThatDoesNotFit) {
  struct Case {
    const char* name;
    QddhUnpackFn method;
    Bytes in;
    std::size_t capacity;
    Bytes out;
  } const cases[] = {
      {"bytes: run then literals", &QddhUnpackBytes, {2, 3, 7, 9, 9}, 100, {7, 7, 7, 9, 9}},
      {"bytes: a run beyond the output writes nothing of its group",
       &QddhUnpackBytes, {0, 1, 5, 0, 3, 7}, 3, {5}},
      {"bytes: literals beyond the input keep their run", &QddhUnpackBytes, {3, 2, 7, 9}, 100, {7, 7}},
      {"bytes: literals beyond the output keep their run", &QddhUnpackBytes, {3, 2, 7, 1, 2, 3}, 4, {7, 7}},
      {"bytes: a tail under 3 bytes is ignored", &QddhUnpackBytes, {0, 1, 5, 1, 2}, 100, {5}},
      {"16-bit", &QddhUnpack16, {1, 2, 0x34, 0x12, 0x78, 0x56}, 100, {0x34, 0x12, 0x34, 0x12, 0x78, 0x56}},
      {"16-bit: an odd last byte is ignored", &QddhUnpack16, {0, 1, 0x34, 0x12, 9}, 100, {0x34, 0x12}},
      {"16-bit: literals beyond the input", &QddhUnpack16, {2, 1, 1, 2, 3, 4}, 100, {1, 2}},
      {"24-bit", &QddhUnpack24, {1, 1, 1, 2, 3, 4, 5, 6}, 100, {1, 2, 3, 4, 5, 6}},
      {"24-bit: a tail under 5 bytes is ignored", &QddhUnpack24, {0, 1, 1, 2, 3, 0, 1, 9, 9}, 100, {1, 2, 3}},
      {"32-bit", &QddhUnpack32, {1, 2, 1, 2, 3, 4, 5, 6, 7, 8}, 100, {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"32-bit: a tail under 6 bytes is ignored", &QddhUnpack32, {0, 1, 1, 2, 3, 4, 0, 1, 9, 9}, 100, {1, 2, 3, 4}},
      {"32-bit: a run beyond the output", &QddhUnpack32, {0, 2, 1, 2, 3, 4}, 7, {}},
      {"empty input", &QddhUnpackBytes, {}, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unpack(c.method, c.in, c.capacity), c.out);
  }
}

TEST(QddhUnpack, DeltaRunsAccumulateUnderTheMask) {
  struct Case {
    const char* name;
    Bytes in;
    std::uint16_t mask;
    std::size_t capacity;
    std::vector<std::uint16_t> out;
  } const cases[] = {
      {"a run of equal deltas counts up", {0, 4, 1, 0}, 0xFFFF, 100, {1, 2, 3, 4}},
      {"literals add to the accumulator", {2, 1, 10, 0, 5, 0, 0xFF, 0xFF}, 0xFFFF, 100, {10, 15, 14}},
      {"the mask wraps", {0, 3, 0x00, 0x80}, 0x8FFF, 100, {0x8000, 0x0000, 0x8000}},
      {"a run beyond the capacity writes nothing of its group", {0, 2, 1, 0, 0, 5, 1, 0}, 0xFFFF, 4, {1, 2}},
      {"literals beyond the input keep their run", {2, 1, 7, 0, 1, 0}, 0xFFFF, 100, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> out(c.capacity);
    out.resize(QddhUnpackDelta(c.in.data(), c.in.size(), out.data(), c.capacity, c.mask));
    EXPECT_EQ(out, c.out);
  }
}

// The Host's side of the run methods: runs of equal units, literals between them.
Bytes PackRuns(const Bytes& data, std::size_t unit, std::mt19937& random) {
  Bytes out;
  const std::size_t units = data.size() / unit;
  std::size_t at = 0;
  while (at < units) {
    std::size_t run = 1;
    while (at + run < units && run < 255 &&
           std::memcmp(&data[at * unit], &data[(at + run) * unit], unit) == 0)
      ++run;
    // Now and then a short run goes as literals, and a group may have no run at all.
    if (run < 3 && random() % 2 == 0) run = 0;
    const std::size_t value = run != 0 ? at : 0;
    std::size_t literals = 0;
    if (run == 0) literals = std::min<std::size_t>(units - at, 1 + random() % 40);
    else if (at + run < units) literals = std::min<std::size_t>(units - at - run, random() % 4);
    literals = std::min<std::size_t>(literals, 255);
    out.push_back(static_cast<std::uint8_t>(literals));
    out.push_back(static_cast<std::uint8_t>(run));
    out.insert(out.end(), data.begin() + static_cast<long>(value * unit),
               data.begin() + static_cast<long>(value * unit + unit));
    out.insert(out.end(), data.begin() + static_cast<long>((at + run) * unit),
               data.begin() + static_cast<long>((at + run + literals) * unit));
    at += run + literals;
  }
  return out;
}

TEST(QddhUnpack, WhatTheHostPacksComesBackForEveryUnitWidth) {
  std::mt19937 random(29);
  struct Method {
    QddhUnpackFn fn;
    std::size_t unit;
  } const methods[] = {{&QddhUnpackBytes, 1}, {&QddhUnpack16, 2}, {&QddhUnpack24, 3}, {&QddhUnpack32, 4}};
  for (const Method& m : methods) {
    for (int round = 0; round < 200; ++round) {
      // Few distinct values, so that runs come up.
      Bytes data((random() % 600) * m.unit);
      for (auto& b : data) b = static_cast<std::uint8_t>(random() % 3);
      const Bytes packed = PackRuns(data, m.unit, random);
      Bytes out(data.size() + 8);
      out.resize(m.fn(packed.data(), packed.size(), out.data(), out.size()));
      ASSERT_EQ(out, data) << "unit " << m.unit << " round " << round;
    }
  }
  // Index lists: each value as a literal delta from the one before.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint16_t> values(random() % 300);
    for (auto& v : values) v = static_cast<std::uint16_t>(random());
    Bytes packed;
    std::uint16_t previous = 0;
    for (std::size_t at = 0; at < values.size();) {
      const std::size_t n = std::min<std::size_t>(values.size() - at, 255);
      packed.insert(packed.end(), {static_cast<std::uint8_t>(n), 0, 0, 0});
      for (std::size_t i = 0; i < n; ++i) {
        const auto d = static_cast<std::uint16_t>(values[at + i] - previous);
        packed.push_back(static_cast<std::uint8_t>(d));
        packed.push_back(static_cast<std::uint8_t>(d >> 8));
        previous = values[at + i];
      }
      at += n;
    }
    std::vector<std::uint16_t> out(values.size());
    out.resize(QddhUnpackDelta(packed.data(), packed.size(), out.data(), out.size(), 0xFFFF));
    ASSERT_EQ(out, values);
  }
}

TEST(QddhUnpacker, FragmentsMakeOneUnitAndAnOversizedUnitIsDroppedWhole) {
  QddhUnpacker unpacker;
  const Bytes a(5000, 1), b(3080, 2), c(1, 3);
  EXPECT_EQ(unpacker.Feed(a.data(), 0x8000 | 5000).status, QddhUnpacker::Status::kMore);
  const auto unit = unpacker.Feed(b.data(), 3080);
  ASSERT_EQ(unit.status, QddhUnpacker::Status::kUnit);
  ASSERT_EQ(unit.length, 8080u);
  EXPECT_EQ(unit.data[4999], 1);
  EXPECT_EQ(unit.data[5000], 2);
  // One byte more than the buffer: that unit goes, fragments up to its end included.
  EXPECT_EQ(unpacker.Feed(a.data(), 0x8000 | 5000).status, QddhUnpacker::Status::kMore);
  EXPECT_EQ(unpacker.Feed(b.data(), 0x8000 | 3080).status, QddhUnpacker::Status::kMore);
  EXPECT_EQ(unpacker.Feed(c.data(), 0x8000 | 1).status, QddhUnpacker::Status::kDropped);
  EXPECT_EQ(unpacker.Feed(c.data(), 0x8000 | 1).status, QddhUnpacker::Status::kDropped);
  EXPECT_EQ(unpacker.Feed(c.data(), 1).status, QddhUnpacker::Status::kDropped);
  EXPECT_EQ(unpacker.Filled(), 0u);
  const auto next = unpacker.Feed(c.data(), 1);
  ASSERT_EQ(next.status, QddhUnpacker::Status::kUnit);
  EXPECT_EQ(Bytes(next.data, next.data + next.length), c);
  // A reset starts a new unit; methods from 7 on mean none.
  EXPECT_EQ(unpacker.Feed(a.data(), 0x8000 | 100).status, QddhUnpacker::Status::kMore);
  unpacker.Reset(9);
  EXPECT_EQ(unpacker.Method(), 0);
  const auto fresh = unpacker.Feed(c.data(), 1);
  EXPECT_EQ(fresh.length, 1u);
}

TEST(QddhTileCache, ParametersAreCheckedBeforeAnythingIsKept) {
  struct Case {
    const char* name;
    std::uint32_t slotCount;
    int format;  // -1: the defaults as they are
    std::uint8_t width, height;
    std::uint32_t budget;
    bool valid;
  } const cases[] = {
      {"defaults", 4096, -1, 0, 0, 0, true},
      {"width 3", 4096, 4, 3, 8, 0, false},
      {"width below the format's minimum", 4096, 0, 4, 8, 0, false},
      {"height 0", 4096, 3, 4, 0, 0, false},
      {"slot of 8192 bytes", 4096, 7, 64, 32, 0, false},
      {"slot of exactly 4096 bytes", 2, 7, 32, 32, 0, true},
      {"one slot", 1, -1, 0, 0, 0, false},
      {"65536 slots", 65536, -1, 0, 0, 0, false},
      {"32768 slots", 32768, -1, 0, 0, 0, true},
      {"3 slots", 3, -1, 0, 0, 0, false},
      {"more than the budget", 4096, -1, 0, 0, 4096 * 64 - 1, false},
      {"just the budget", 4096, -1, 0, 0, 4096 * 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileParams p;
    if (c.format >= 0) {
      p.widths[c.format] = c.width;
      p.heights[c.format] = c.height;
    }
    QddhTileCache cache;
    EXPECT_EQ(cache.Setup(c.slotCount, p.widths, p.heights, c.budget), c.valid);
    EXPECT_EQ(cache.Valid(), c.valid);
    EXPECT_EQ(cache.Slot(5) != nullptr, c.valid);
  }
  TileParams p;
  QddhTileCache cache;
  ASSERT_TRUE(cache.Setup(4096, p.widths, p.heights));
  EXPECT_EQ(cache.SlotSize(), 64u);
  EXPECT_EQ(cache.TileBytes(6), 48u);  // 24 bits x 4 pixels x 4 rows
  EXPECT_EQ(cache.Slot(4096 + 5), cache.Slot(5));
  EXPECT_EQ(cache.TileBytes(8), 0u);
}

// A renderer with the default tile cache, for opcode 5.
struct TileRenderer : Renderer {
  TileRenderer() {
    TileParams p;
    Run(InitRecord(9, 640, 480, 256, 0x80, &p));
  }
  Bytes SlotBytes(std::uint32_t index, std::size_t n) {
    const std::uint8_t* s = ctx().tiles.Slot(index);
    return Bytes(s, s + n);
  }
};

// The index list as literal deltas from the accumulator the Guest keeps under `mask`.
Bytes PackedRecord(const Bytes& tiles, const std::vector<std::uint16_t>& indices,
                   std::uint16_t mask = 0xFFFF) {
  Writer list;
  list.U8(static_cast<std::uint32_t>(indices.size())).U8(0).U16(0);
  std::uint16_t previous = 0;
  for (std::uint16_t v : indices) {
    list.U16(static_cast<std::uint16_t>(v - previous));
    previous = static_cast<std::uint16_t>(v & mask);
  }
  // Tiles as byte-run literals.
  Writer packed;
  for (std::size_t at = 0; at < tiles.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, tiles.size() - at);
    packed.U8(static_cast<std::uint32_t>(n)).U8(0).U8(0);
    packed.bytes.insert(packed.bytes.end(), tiles.begin() + static_cast<long>(at),
                        tiles.begin() + static_cast<long>(at + n));
  }
  Writer w;
  if (tiles.empty()) {
    w.U8(5).U16(static_cast<std::uint32_t>(list.bytes.size())).Add(list.bytes);
  } else {
    w.U8(5).U16(0x8000 | static_cast<std::uint32_t>(packed.bytes.size())).Add(packed.bytes);
    w.U16(static_cast<std::uint32_t>(list.bytes.size())).Add(list.bytes);
  }
  return w.bytes;
}

TEST(QddhPackedRecord, NewTilesFillTheSlotsTheirIndicesName) {
  const Bytes tileA(64, 0xA1), tileB(64, 0xB2);
  const Bytes both = [&] {
    Bytes t = tileA;
    t.insert(t.end(), tileB.begin(), tileB.end());
    return t;
  }();
  struct Case {
    const char* name;
    int format;  // where the tries start
    Bytes tiles;
    std::vector<std::uint16_t> indices;
    bool filled;
  } const cases[] = {
      // Kept indices 5 and 4096 + 7 (masked to 7); the first kept one takes the last tile.
      {"format 4 fits at once", 4, both, {0x8005, 0x0006, 0x8000 | (4096 + 7)}, true},
      {"the tries go round to format 4", 6, both, {0x8005, 0x8007}, true},
      {"seven tries from format 5 never reach format 4", 5, both, {0x8005, 0x8007}, false},
      {"a length that fits no format", 4, Bytes(100, 1), {0x8005, 0x8007}, false},
      {"no index marks a new tile", 4, both, {0x0005, 0x0007}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileRenderer r;
    r.fake().format = c.format;
    r.Run(Cat({PackedRecord(c.tiles, c.indices), Draw(1)}));
    EXPECT_EQ(r.SlotBytes(5, 64), c.filled ? tileB : Bytes(64, 0));
    EXPECT_EQ(r.SlotBytes(7, 64), c.filled ? tileA : Bytes(64, 0));
    EXPECT_EQ(r.fake().log.back(), "end");
    EXPECT_NE(std::find(r.fake().log.begin(), r.fake().log.end(), "draw 1"), r.fake().log.end());
  }
}

TEST(QddhPackedRecord, AnActiveTileStreamGetsTheTilesAndMaskedIndices) {
  TileRenderer r;
  r.fake().tilesDue = true;
  const Bytes tiles(128, 0x33);
  r.Run(PackedRecord(tiles, {0x8000 | 4097, 3, 0x7FFF}, 0x8FFF));
  r.Run(PackedRecord({}, {2}));
  ASSERT_EQ(r.fake().placed.size(), 2u);
  EXPECT_EQ(r.fake().placed[0].tiles, tiles);
  EXPECT_EQ(r.fake().placed[0].indices, (std::vector<std::uint16_t>{0x8001, 3, 0x0FFF}));
  EXPECT_TRUE(r.fake().placed[1].tiles.empty());
  EXPECT_EQ(r.fake().placed[1].indices, std::vector<std::uint16_t>{2});
  // Without a tile cache there is no stream, and no slot to fill.
  Renderer bare;
  bare.Run(InitRecord(9, 640, 480, 256));
  bare.fake().tilesDue = true;
  bare.Run(Cat({PackedRecord(tiles, {0x8001}), Draw(2)}));
  EXPECT_TRUE(bare.fake().placed.empty());
  EXPECT_EQ(bare.fake().log[bare.fake().log.size() - 2], "draw 2");
}

}  // namespace
}  // namespace hook_test

// The bitmap screen decoder fed screen-rectangle commands from a Host, walked as the client
// handler walks a record: decode, move on by the bytes used, stop at the first failure.
// What must hold:
// - nothing is read outside the command or written outside the decoder's buffers;
// - a decode uses at least one byte and never more than are there, and fails cleanly;
// - a block given back lies in the grid, and all its bytes can be read;
// - a valid record, left as the test Host wrote it, draws exactly the blocks it means.
//
// Input: byte 0 picks the settings (depth, chain, cache mode, a screen whose last blocks
// stick out), byte 1 seeds the test Host, which writes a valid record of every command its
// settings allow; that record is decoded as written first. The remaining bytes, three at a
// time, then flip bytes of it (offset, offset, XOR value) for a second decoder; all of them
// are also decoded as a record of their own, and fill the screen block that a delta
// against the screen adds to.

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/screen/screen_reader.h"
#include "lib/remotecontrol/screen/tests/screen_test_host.h"

namespace {

using screen_test::Block;
using screen_test::Command;
using screen_test::HostSetup;

HostSetup SetupFor(std::uint8_t pick) {
  static constexpr std::uint8_t kBits[] = {1, 4, 8, 15, 16, 24, 32, 8};
  struct Path {
    bool enhanced, enhanced2;
    std::uint8_t compress, cache;
  };
  static constexpr Path kPaths[] = {
      {false, false, 1, 1}, {false, false, 2, 2}, {false, false, 3, 0}, {true, false, 2, 2},
      {true, false, 8, 3},  {true, false, 3, 1},  {true, true, 2, 4},   {true, true, 8, 4},
      {true, true, 1, 3},   {true, false, 1, 2},  {true, true, 3, 4},   {false, false, 2, 1},
      {true, false, 2, 1},  {true, true, 2, 3},   {true, false, 8, 0},  {true, true, 8, 4},
  };
  HostSetup s;
  const Path& p = kPaths[pick & 15];
  s.colourBits = kBits[(pick >> 4) & 7];
  s.enhanced = p.enhanced;
  s.enhanced2 = p.enhanced2;
  s.compressMode = p.compress;
  s.cacheMode = p.cache;
  // Small caches, so that entries are evicted within one record.
  s.cacheSize = pick & 0x80 ? 64 * 1024 : 256 * 1024;
  s.width = 150;
  s.height = 100;
  s.blockWidth = pick & 0x80 ? 30 : 32;
  s.blockHeight = pick & 0x80 ? 20 : 32;
  return s;
}

std::vector<Command> ValidRecord(screen_test::Host& host, std::uint32_t seed) {
  std::mt19937 random(seed);
  const HostSetup& s = host.setup();
  const std::uint32_t bw = s.blockWidth, bh = s.blockHeight;
  std::vector<Command> record;
  const Block zero(host.BlockBytes(), 0);
  for (int step = 0; step < 24; ++step) {
    const std::uint32_t column = random() % host.Columns(), row = random() % host.Rows();
    const Block raw = host.MakeBlock(random, column, row);
    std::optional<Command> c;
    const std::uint8_t mode = host.CacheModeInForce();
    switch (random() % 6) {
      case 0: c = host.Full(column, row, raw); break;
      case 1:
        if (mode != 3 && mode != 4 && !(s.enhanced && s.compressMode == 8))
          c = host.Sub(column, row, raw, random() % bw + 1, random() % bh + 1);
        break;
      case 2:
        if (s.enhanced && s.compressMode != 1 && s.compressMode != 8 && mode == 2)
          c = host.Xor(random, random() % 2 ? 65 : 66, column, row, raw);
        break;
      case 3: {
        static constexpr std::uint8_t kCodes[] = {33, 69, 83, 90};
        c = host.Reference(random, kCodes[random() % 4]);
        break;
      }
      default:
        if (mode == 4 && s.enhanced2) {
          static constexpr std::uint8_t kFlags[] = {0x00, 0x20, 0x01, 0x22, 0x30, 0x40, 0x60};
          c = host.Enhanced2(random, kFlags[random() % 7], column, row, raw, zero);
        } else {
          c = host.Full(column, row, raw);
        }
    }
    if (c) record.push_back(std::move(*c));
  }
  return record;
}

struct Guest {
  explicit Guest(const HostSetup& setup) : context(setup) {
    started = reader.Start(screen_test::ReaderStart(setup, &state.state, context.get())) ==
              kKxDibStarted;
  }
  screen_test::CodecState state;
  screen_test::PackContext context;
  KxScreenReader reader;
  bool started = false;
};

// Walks a record; returns the blocks drawn, in order (empty blocks for commands that drew
// nothing).
std::vector<Block> Walk(KxScreenReader& reader, const std::uint8_t* data, std::size_t size,
                        const std::vector<std::uint8_t>& screen) {
  std::vector<Block> drawn;
  std::size_t at = 0;
  while (at < size) {
    std::span<std::uint8_t> delta = reader.DeltaBuffer();
    if (!delta.empty()) {
      std::memset(delta.data(), 0, delta.size());
      std::memcpy(delta.data(), screen.data(), std::min(delta.size(), screen.size()));
    }
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint16_t column = 0, row = 0;
    const bool ok = reader.Decode(data + at, size - at, &used, &pixels, &column, &row);
    if (!ok) {
      FUZZ_CHECK(used == 0);
      FUZZ_CHECK(pixels == nullptr);
      break;
    }
    FUZZ_CHECK(used >= 1 && used <= size - at);
    if (pixels) {
      FUZZ_CHECK(column < reader.block_columns() && row < reader.block_rows());
      drawn.emplace_back(pixels, pixels + reader.block_bytes());
    } else {
      FUZZ_CHECK(column == 0 && row == 0);
      drawn.emplace_back();
    }
    at += used;
  }
  return drawn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const HostSetup setup = SetupFor(data[0]);
  screen_test::Host host(setup);
  const std::vector<Command> commands = ValidRecord(host, data[1]);
  Block record;
  for (const Command& c : commands) record.insert(record.end(), c.bytes.begin(), c.bytes.end());
  const std::vector<std::uint8_t> rest(data + 2, data + size);
  const std::vector<std::uint8_t> zero(host.BlockBytes(), 0);

  {
    // The record as written: every command decodes and draws what the Host meant.
    Guest guest(setup);
    FUZZ_CHECK(guest.started);
    const std::vector<Block> drawn = Walk(guest.reader, record.data(), record.size(), zero);
    FUZZ_CHECK(drawn.size() == commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].drawn) FUZZ_CHECK(drawn[i] == *commands[i].drawn);
      else FUZZ_CHECK(drawn[i].empty());
    }
  }

  Guest guest(setup);
  FUZZ_CHECK(guest.started);
  for (std::size_t i = 0; i + 3 <= rest.size() && !record.empty(); i += 3) {
    const std::size_t at = (rest[i] | rest[i + 1] << 8) % record.size();
    record[at] ^= rest[i + 2];
  }
  Walk(guest.reader, record.data(), record.size(), zero);

  // The rest as a record of its own, on a decoder that has seen the valid one.
  Walk(guest.reader, rest.data(), rest.size(), rest);
  return 0;
}

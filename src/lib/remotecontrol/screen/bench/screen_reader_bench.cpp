// The bitmap decoder's blocks per second beside the bare unpack of the same payloads, in the
// same run and on one core: a 1000 by 700 screen of scene blocks of 64 by 64 (solid fills,
// gradients, checkerboards, noise, windows), packed by the decoder tests' test Host in each
// chain, decoded block after block through the reader (trace ring on, the Host's own
// packer context and state as the handler gives them) and unpacked by a bare KxUnpack with
// the chain's method into a plain buffer. The ratio is bare time over decoder time: the
// share of the unpack ceiling that the decoder's cache, row step, edge clearing and
// bookkeeping leave.
//
//   pgr_remotecontrol_bench [--seconds S]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/remotecontrol/screen/screen_reader.h"
#include "lib/remotecontrol/screen/tests/screen_test_host.h"
#include "support/bench_rounds.h"

namespace {

using pgr::bench::NanosecondsPerRound;
using screen_test::Block;
using screen_test::HostSetup;

struct Chain {
  const char* name;
  HostSetup setup;
  std::uint8_t flags;  // code 100 with these flags; 0xFF: code 23
  std::uint32_t method;
  std::uint32_t payloadAt;  // header bytes before the payload
};

HostSetup Make(std::uint8_t bits, std::uint8_t compress, bool enhanced, bool enhanced2,
               std::uint8_t cache) {
  HostSetup s;
  s.colourBits = bits;
  s.compressMode = compress;
  s.jpegLevel = compress == 31 ? 75 : 0;
  s.enhanced = enhanced;
  s.enhanced2 = enhanced2;
  s.cacheMode = cache;
  s.cacheSize = 8u << 20;
  return s;
}

void Run(const Chain& chain, double seconds) {
  screen_test::Host host(chain.setup);
  std::mt19937 random(2718);
  std::vector<Block> commands;
  const Block zero(host.BlockBytes(), 0);
  for (std::uint32_t row = 0; row < host.Rows(); ++row)
    for (std::uint32_t column = 0; column < host.Columns(); ++column) {
      const Block raw = host.MakeBlock(random, column, row);
      if (chain.flags == 0xFF) {
        commands.push_back(host.Full(column, row, raw).bytes);
      } else {
        auto c = host.Enhanced2(random, chain.flags, column, row, raw, zero);
        if (c) commands.push_back(c->bytes);
      }
    }
  std::size_t packedBytes = 0;
  for (const Block& c : commands) packedBytes += c.size();

  screen_test::CodecState state;
  screen_test::PackContext context(chain.setup);
  KxScreenReader reader;
  if (reader.Start(screen_test::ReaderStart(chain.setup, &state.state, context.get())) !=
      kKxDibStarted) {
    std::printf("  %-40s the reader did not start\n", chain.name);
    return;
  }
  screen_test::CodecState bareState;
  screen_test::PackContext bareContext(chain.setup);
  std::vector<std::uint8_t> out(0xFFFF);
  std::size_t next = 0;
  std::size_t drawn = 0;
  auto decode = [&] {
    const Block& c = commands[next];
    next = (next + 1) % commands.size();
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    reader.Decode(c.data(), c.size(), &used, &pixels, nullptr, nullptr);
    drawn += pixels != nullptr;
  };
  auto bare = [&] {
    const Block& c = commands[next];
    next = (next + 1) % commands.size();
    std::uint16_t n = 0;
    KxUnpack(bareContext.get(), &bareState.state, chain.method, out.data(), &n, 0xFFFF,
             c.data() + chain.payloadAt, static_cast<std::uint16_t>(c.size() - chain.payloadAt));
  };
  // Turns of both, taking the best of each: the pair sees the same load, so the ratio holds
  // on a busy machine too.
  double decoderNs = 1e300, bareNs = 1e300;
  for (int turn = 0; turn < 5; ++turn) {
    decoderNs = std::min(decoderNs, NanosecondsPerRound(seconds / 5, decode));
    bareNs = std::min(bareNs, NanosecondsPerRound(seconds / 5, bare));
  }
  std::printf("  %-40s %8.0f blocks/s   bare unpack %8.0f blocks/s   ratio %.3f   (%zu blocks, "
              "%.1f bytes packed a block, %s)\n",
              chain.name, 1e9 / decoderNs, 1e9 / bareNs, bareNs / decoderNs, commands.size(),
              double(packedBytes) / double(commands.size()),
              drawn ? "drawn" : "NOTHING DRAWN");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  Q3HlpGlobalsOpen();
  const Chain chains[] = {
      {"plain, method 2, 8 bits", Make(8, 2, false, false, 0), 0xFF, 2, 5},
      {"enhanced, 12 and rows, 16 bits", Make(16, 2, true, false, 0), 0xFF, 12, 5},
      {"enhanced, 30 (QuickLZ) and rows, 32 bits", Make(32, 8, true, false, 0), 0xFF, 30, 5},
      {"enhanced, 30 and rows, 32 bits, cache 2", Make(32, 8, true, false, 2), 0xFF, 30, 5},
      {"enhanced, JPEG 75, 24 bits", Make(24, 31, true, false, 0), 0xFF, 31, 5},
      {"enhanced, JPEG 75, 32 bits", Make(32, 31, true, false, 0), 0xFF, 31, 5},
      {"code 100 on state A, 30, 32 bits, cache 4", Make(32, 8, true, true, 4), 0x20, 30, 6},
  };
  std::printf("bitmap decoder beside a bare unpack, one core, %.1f s a figure\n", seconds);
  for (const Chain& chain : chains) Run(chain, seconds);
  Q3HlpGlobalsClose();
  return 0;
}

// What the packet checksum costs beside the least any pass over the same bytes costs: a
// copy of them (what every receive does anyway) and a bare sum of their 16-bit words
// (reading them once with arithmetic that does not chain). The stream frame check of a
// whole packet is the form every received packet takes, twice. A stream receiver that holds
// the head of a packet still arriving looks through it once per read for packets that give
// a damaged header away: "resync look-ahead" is that look over the head of a packet of
// random bytes with one byte still to come, its most expensive form.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/qtl/qtl_packet.h"

namespace {

constexpr long kSizes[] = {1024, 16384, 65280};

std::vector<BYTE> RandomBytes(std::size_t length) {
  std::vector<BYTE> bytes(length);
  std::mt19937 random(7);
  for (BYTE& b : bytes) b = static_cast<BYTE>(random());
  return bytes;
}

// A valid short-header packet of `length` bytes, as a TCP line receives it.
std::vector<BYTE> ValidPacket(std::size_t length) {
  std::vector<BYTE> packet = RandomBytes(length);
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagSession;
  h.payloadLength = static_cast<WORD>(length - kQtlShortHeaderSize);
  h.destNet = 1;
  h.destPort = 5;
  QtlWritePacketHeader(h, packet.data(), packet.size());
  QtlSetChecksum(packet.data(), static_cast<DWORD>(length));
  return packet;
}

void Checksum(benchmark::State& state) {
  std::vector<BYTE> bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(QtlChecksum(bytes.data(), static_cast<DWORD>(bytes.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void FrameCheck(benchmark::State& state) {
  const std::vector<BYTE> packet = ValidPacket(static_cast<std::size_t>(state.range(0)));
  QtlLineParams line;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.data());
    const DWORD found = QtlFrameCheck(&line, packet.data(), packet.size());
    if (found != packet.size()) {
      state.SkipWithError("the packet did not pass");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ResyncLookAhead(benchmark::State& state) {
  const std::vector<BYTE> packet = ValidPacket(static_cast<std::size_t>(state.range(0)));
  QtlLineParams line;
  const BYTE* end = packet.data() + packet.size() - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.data());
    const BYTE* next = QtlStreamResyncPoint(&line, packet.data(), static_cast<DWORD>(packet.size()), end);
    if (next != nullptr) {
      state.SkipWithError("a genuine packet was taken for a damaged one");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Copy(benchmark::State& state) {
  const std::vector<BYTE> bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  std::vector<BYTE> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BareSum(benchmark::State& state) {
  const std::vector<BYTE> bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    WORD sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      WORD w;
      std::memcpy(&w, bytes.data() + i, 2);
      sum = static_cast<WORD>(sum + w);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

const bool kRegistered = [] {
  for (long size : kSizes) {
    benchmark::RegisterBenchmark("packet checksum", Checksum)->Arg(size);
    benchmark::RegisterBenchmark("stream frame check", FrameCheck)->Arg(size);
    benchmark::RegisterBenchmark("resync look-ahead", ResyncLookAhead)->Arg(size);
    benchmark::RegisterBenchmark("memcpy", Copy)->Arg(size);
    benchmark::RegisterBenchmark("bare word sum", BareSum)->Arg(size);
  }
  return true;
}();

double MegabytesPerSecond(long bytes, double nanoseconds) {
  return nanoseconds > 0 ? bytes / nanoseconds * 1e3 : 0;
}

}  // namespace

// Called by the program's main with the times it recorded (ns per iteration by name).
void PrintPacketChecksumRatios(const std::map<std::string, double>& nanoseconds) {
  (void)kRegistered;
  for (long size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    auto at = [&](const char* name) {
      const auto it = nanoseconds.find(name + arg);
      return it == nanoseconds.end() ? 0.0 : MegabytesPerSecond(size, it->second);
    };
    const double checksum = at("packet checksum");
    const double frame = at("stream frame check");
    const double copy = at("memcpy");
    const double bare = at("bare word sum");
    if (checksum <= 0 || copy <= 0 || bare <= 0) continue;
    std::printf("%5ld bytes: checksum %.0f MB/s, frame check %.0f MB/s, memcpy %.0f MB/s, bare sum %.0f MB/s;"
                " checksum/memcpy %.3f, checksum/bare sum %.3f\n",
                size, checksum, frame, copy, bare, checksum / copy, checksum / bare);
    const double lookAhead = at("resync look-ahead");
    if (lookAhead > 0) {
      std::printf("%5ld bytes: resync look-ahead %.0f MB/s; look-ahead/memcpy %.3f, look-ahead/checksum %.3f\n",
                  size, lookAhead, lookAhead / copy, lookAhead / checksum);
    }
  }
}

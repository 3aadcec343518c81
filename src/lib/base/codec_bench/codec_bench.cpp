// Throughput of every block codec in MB/s beside memcpy of the same bytes, and the cost of
// the packer's JPEG unpack beside a bare tjDecompress2 of the same blocks (the unpack
// should stay within 5% of the bare decode). The summary at the end prints each figure
// beside its limit measured in the same run and the ratio of the two.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/kx_qlz.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 64;
constexpr int kH = 64;
constexpr std::size_t kBlockBytes = kW * kH * 4;  // one 64 x 64 BGRA screen block

// A screen-like block: desktop, window, title gradient, text strokes, a photo corner.
Bytes ScreenBlock(int variant) {
  Bytes data(kBlockBytes);
  std::uint32_t noise = 12345u + static_cast<std::uint32_t>(variant) * 77u;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint32_t bgra = 0xFF3A6EA5;
      if (x >= 6 && x < 58 && y >= 4 && y < 60) bgra = 0xFFF0F0F0;
      if (y >= 4 && y < 10 && x >= 6 && x < 58) bgra = 0xFF000000u | (0x20 + x * 3) << 16 | 0x4080;
      if (y >= 14 && y < 40 && (y % 6) < 2 && ((x * 7 + y + variant) % 5) < 2) bgra = 0xFF101010;
      if (x >= 30 && y >= 42 && y < 60 && x < 58) {
        noise = noise * 1103515245u + 12345u;
        const std::uint32_t n = (noise >> 16) & 0x1F;
        bgra = 0xFF000000u | (0x60 + x + n) << 16 | (0x80 + y + n) << 8 | (0x40 + n);
      }
      std::memcpy(&data[(y * kW + x) * 4], &bgra, 4);
    }
  }
  return data;
}

const Bytes& Block() {
  static const Bytes block = ScreenBlock(0);
  return block;
}

void SetBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Memcpy(benchmark::State& state) {
  const Bytes& in = Block();
  Bytes out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, in.size());
}

void OwnCompress(benchmark::State& state, int mode) {
  const Bytes& in = Block();
  Bytes out(0xFFFF);
  KxCompressState codec;
  KxCompressInitState(&codec);
  std::uint16_t length = 0;
  for (auto _ : state) {
    // Adaptive modes evolve their lists; a fresh state per block keeps every run alike.
    if (mode >= 5 && mode <= 7) KxCompressInitState(&codec);
    if (!KxCompress(&codec, mode, out.data(), &length, 0xFFFF, in.data(),
                    static_cast<std::uint16_t>(in.size()))) {
      state.SkipWithError("compress failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, in.size());
}

void OwnDecompress(benchmark::State& state, int mode) {
  const Bytes& in = Block();
  Bytes packed(0xFFFF);
  Bytes out(in.size());
  KxCompressState codec;
  KxCompressInitState(&codec);
  std::uint16_t packedLength = 0;
  std::uint16_t length = 0;
  KxCompress(&codec, mode, packed.data(), &packedLength, 0xFFFF, in.data(),
             static_cast<std::uint16_t>(in.size()));
  for (auto _ : state) {
    if (mode >= 5 && mode <= 7) KxCompressInitState(&codec);
    if (!KxDecompress(&codec, mode, out.data(), &length, static_cast<std::uint16_t>(out.size()),
                      packed.data(), packedLength)) {
      state.SkipWithError("decompress failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, in.size());
}

void QlzCompress(benchmark::State& state) {
  const Bytes& in = Block();
  Bytes out(in.size() + kKxQlzMaxExpansion);
  auto* qlz = new KxQlzState();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        KxQlzCompress(in.data(), out.data(), static_cast<std::uint32_t>(in.size()), qlz));
  }
  delete qlz;
  SetBytes(state, in.size());
}

void QlzDecompress(benchmark::State& state) {
  const Bytes& in = Block();
  Bytes packed(in.size() + kKxQlzMaxExpansion);
  Bytes out(in.size());
  auto* qlz = new KxQlzState();
  auto* qlzOut = new KxQlzDecompressState();
  const std::uint32_t length =
      KxQlzCompress(in.data(), packed.data(), static_cast<std::uint32_t>(in.size()), qlz);
  for (auto _ : state) {
    if (KxQlzDecompress(packed.data(), length, out.data(), out.size(), qlzOut) != in.size()) {
      state.SkipWithError("decompress failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  delete qlz;
  delete qlzOut;
  SetBytes(state, in.size());
}

struct Packer {
  explicit Packer(std::uint16_t payload)
      : block(std::aligned_alloc(8, (KxPackBufferSize(payload) + 7) / 8 * 8)),
        context(KxPackInit(block, payload, nullptr, nullptr, nullptr)) {
    KxCompressInitState(&codec);
  }
  ~Packer() {
    KxPackClose(context);
    std::free(block);
  }
  void* block;
  KxPackContext* context;
  KxCompressState codec;
};

void PackerChain(benchmark::State& state, std::uint32_t mode, bool pack) {
  const Bytes& in = Block();
  Packer packer(0xFFFF);
  Bytes packed(0xFFFF);
  Bytes out(0xFFFF);
  std::uint16_t packedLength = 0;
  std::uint16_t length = 0;
  KxPack(packer.context, &packer.codec, mode, packed.data(), &packedLength, 0xFFFF, in.data(),
         static_cast<std::uint16_t>(in.size()));
  for (auto _ : state) {
    KxCompressInitState(&packer.codec);
    const bool ok =
        pack ? KxPack(packer.context, &packer.codec, mode, out.data(), &length, 0xFFFF, in.data(),
                      static_cast<std::uint16_t>(in.size()))
             : KxUnpack(packer.context, &packer.codec, mode, out.data(), &length, 0xFFFF,
                        packed.data(), packedLength);
    if (!ok) {
      state.SkipWithError("packer failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, in.size());
}

// Eight different blocks, so the decoder does not see the same bytes every time.
struct JpegBlocks {
  JpegBlocks() {
    Packer packer(0xFFFF);
    KxPackJpegSetup(packer.context, 80, kW, kH, kW * 4, 4, false, true);
    for (int i = 0; i < 8; ++i) {
      const Bytes pixels = ScreenBlock(i + 1);
      Bytes jpeg(0xFFFF);
      std::uint16_t length = 0;
      KxPack(packer.context, nullptr, kKxPackJpeg, jpeg.data(), &length, 0xFFFF, pixels.data(),
             static_cast<std::uint16_t>(pixels.size()));
      jpeg.resize(length);
      blocks.push_back(jpeg);
    }
  }
  std::vector<Bytes> blocks;
};

const JpegBlocks& Jpegs() {
  static const JpegBlocks jpegs;
  return jpegs;
}

void JpegPackerUnpack(benchmark::State& state) {
  const auto& blocks = Jpegs().blocks;
  Packer packer(0xFFFF);
  KxPackJpegSetup(packer.context, 80, kW, kH, kW * 4, 4, false, true);
  Bytes out(kBlockBytes);
  std::uint16_t length = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& jpeg = blocks[i++ % blocks.size()];
    if (!KxUnpack(packer.context, nullptr, kKxPackJpeg, out.data(), &length,
                  static_cast<std::uint16_t>(out.size()), jpeg.data(),
                  static_cast<std::uint16_t>(jpeg.size()))) {
      state.SkipWithError("unpack failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, kBlockBytes);
}

void JpegBareDecode(benchmark::State& state) {
  const auto& blocks = Jpegs().blocks;
  tjhandle handle = tjInitDecompress();
  Bytes out(kBlockBytes);
  std::size_t i = 0;
  for (auto _ : state) {
    const Bytes& jpeg = blocks[i++ % blocks.size()];
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), kW, kW * 4, kH, TJPF_BGRX,
                      0) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
  SetBytes(state, kBlockBytes);
}

// Both decodes of the same block back to back, in alternating order, each timed on its
// own: the pair sees the same machine load, so their ratio holds on a busy machine too.
double g_pairedPacker = 0;
double g_pairedBare = 0;

void JpegPaired(benchmark::State& state) {
  const auto& blocks = Jpegs().blocks;
  Packer packer(0xFFFF);
  KxPackJpegSetup(packer.context, 80, kW, kH, kW * 4, 4, false, true);
  tjhandle handle = tjInitDecompress();
  Bytes out(kBlockBytes);
  std::uint16_t length = 0;
  double packerNs = 0;
  double bareNs = 0;
  std::size_t i = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Bytes& jpeg = blocks[i % blocks.size()];
    for (int turn = 0; turn < 2; ++turn) {
      const bool packerTurn = (turn == 0) == (i % 2 == 0);
      const auto start = Clock::now();
      const bool ok =
          packerTurn
              ? KxUnpack(packer.context, nullptr, kKxPackJpeg, out.data(), &length,
                         static_cast<std::uint16_t>(out.size()), jpeg.data(),
                         static_cast<std::uint16_t>(jpeg.size()))
              : tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), kW, kW * 4, kH,
                              TJPF_BGRX, 0) == 0;
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      benchmark::DoNotOptimize(out.data());
      if (!ok) state.SkipWithError("decode failed");
      (packerTurn ? packerNs : bareNs) += ns;
    }
    ++i;
  }
  tjDestroy(handle);
  if (state.iterations() > 0) {
    g_pairedPacker = packerNs / static_cast<double>(state.iterations());
    g_pairedBare = bareNs / static_cast<double>(state.iterations());
    state.counters["packer_us"] = g_pairedPacker / 1000;
    state.counters["bare_us"] = g_pairedBare / 1000;
  }
}

// Keeps each benchmark's CPU time per iteration, the mean over repetitions when there are
// several, under its registered name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Sum& sum = sums_[run.run_name.function_name];
      sum.total += run.GetAdjustedCPUTime();
      ++sum.count;
      nanoseconds[run.run_name.function_name] = sum.total / sum.count;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;

 private:
  struct Sum {
    double total = 0;
    int count = 0;
  };
  std::map<std::string, Sum> sums_;
};

struct Codec {
  std::string name;
  std::string benchmark;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Codec> codecs;
  benchmark::RegisterBenchmark("memcpy", Memcpy);
  for (int mode : {0, 1, 2, 5, 6, 7, 10, 11, 20}) {
    const std::string c = "own codec mode " + std::to_string(mode) + " compress";
    const std::string d = "own codec mode " + std::to_string(mode) + " decompress";
    benchmark::RegisterBenchmark(c.c_str(), OwnCompress, mode);
    benchmark::RegisterBenchmark(d.c_str(), OwnDecompress, mode);
    codecs.push_back({c, c});
    codecs.push_back({d, d});
  }
  benchmark::RegisterBenchmark("quicklz compress", QlzCompress);
  benchmark::RegisterBenchmark("quicklz decompress", QlzDecompress);
  codecs.push_back({"quicklz compress", "quicklz compress"});
  codecs.push_back({"quicklz decompress", "quicklz decompress"});
  for (std::uint32_t mode : {kKxPackRun8Adaptive, kKxPackZeroRun16Adaptive, kKxPackZeroQlz}) {
    for (bool pack : {true, false}) {
      const std::string name =
          "packer mode " + std::to_string(mode) + (pack ? " pack" : " unpack");
      benchmark::RegisterBenchmark(name.c_str(), PackerChain, mode, pack);
      codecs.push_back({name, name});
    }
  }
  benchmark::RegisterBenchmark("packer jpeg unpack", JpegPackerUnpack)->MinTime(1.0);
  benchmark::RegisterBenchmark("bare tjDecompress2", JpegBareDecode)->MinTime(1.0);
  benchmark::RegisterBenchmark("jpeg unpack, packer and bare in turn", JpegPaired)->MinTime(2.0);

  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto rate = [&](const std::string& name) {
    const double ns = reporter.nanoseconds[name];
    return ns > 0 ? kBlockBytes / ns * 1e9 / 1e6 : 0.0;  // MB/s
  };
  const double copy = rate("memcpy");
  std::printf("\nThroughput on one %zu-byte screen block, beside memcpy of the same bytes:\n",
              kBlockBytes);
  for (const Codec& codec : codecs) {
    const double mbs = rate(codec.benchmark);
    if (mbs > 0 && copy > 0) {
      std::printf("  %-32s %9.1f MB/s   memcpy %9.1f MB/s   ratio %.4f\n", codec.name.c_str(),
                  mbs, copy, mbs / copy);
    }
  }
  if (g_pairedPacker > 0 && g_pairedBare > 0) {
    std::printf(
        "\nJPEG unpack of a 64x64 block, timed in turn on the same blocks: packer %.2f us, bare "
        "tjDecompress2 %.2f us (limit %.2f us = bare + 5%%); ratio %.3f: %s\n",
        g_pairedPacker / 1000, g_pairedBare / 1000, g_pairedBare * 1.05 / 1000,
        g_pairedPacker / g_pairedBare,
        g_pairedPacker <= g_pairedBare * 1.05 ? "within the limit" : "OVER the limit");
  }
  return 0;
}

// What the fixed-point scaler costs on full-screen work, beside the floor any scaler into
// the same destination has: a memcpy of the destination's bytes, measured in the same run.
// The screen decoder's cases are the integral magnifications; a reduction is shown too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/base/fixed_scaler.h"

namespace {

struct Case {
  const char* name;
  int depth;
  LONG factor;  // 16.16
  int mode;     // 1 magnification, 0 source step
  LONG width, height;  // destination
};

const Case kCases[] = {
    {"enlarge x2, 32 bits", 32, 0x20000, 1, 1920, 1080},
    {"enlarge x2, 16 bits", 16, 0x20000, 1, 1920, 1080},
    {"enlarge x3, 8 bits", 8, 0x30000, 1, 1920, 1080},
    {"enlarge x4, 32 bits", 32, 0x40000, 1, 1920, 1080},
    {"enlarge x2, 4 bits", 4, 0x20000, 1, 1920, 1080},
    {"reduce /2 (2x2 box), 32 bits", 32, 0x20000, 0, 1920, 1080},
};

int Bytes(int depth, LONG pixels) { return (pixels * depth + 7) / 8; }

struct Buffers {
  std::vector<BYTE> source, destination;
  LONG sourceStride, destinationStride;
};

Buffers Make(const Case& c, const KXFixedScaler& s) {
  Buffers b;
  const LONG sourceWidth = s.XEnlarging() ? (c.width * 0x10000 + s.XStep() - 1) / s.XStep()
                                          : c.width * (s.XStep() >> 16);
  const LONG sourceHeight = s.YEnlarging() ? (c.height * 0x10000 + s.YStep() - 1) / s.YStep()
                                           : c.height * (s.YStep() >> 16);
  b.sourceStride = Bytes(c.depth, sourceWidth);
  b.destinationStride = Bytes(c.depth, c.width);
  b.source.resize(static_cast<std::size_t>(b.sourceStride) * sourceHeight);
  for (std::size_t i = 0; i < b.source.size(); ++i) b.source[i] = static_cast<BYTE>(i * 131 + 7);
  b.destination.assign(static_cast<std::size_t>(b.destinationStride) * c.height, 0);
  return b;
}

void Scale(benchmark::State& state, const Case& c) {
  KXFixedScaler s;
  if (!s.Setup(c.depth, c.depth, c.factor, c.mode, c.factor, c.mode)) {
    state.SkipWithError("set-up refused");
    return;
  }
  Buffers b = Make(c, s);
  for (auto _ : state) {
    const bool ok = s.ScaleRect(b.source.data(), b.destination.data(), 0, 0, c.width, c.height,
                                b.sourceStride, b.destinationStride);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.destination.size()));
}

void Copy(benchmark::State& state, std::size_t bytes) {
  std::vector<BYTE> from(bytes), to(bytes);
  for (std::size_t i = 0; i < bytes; ++i) from[i] = static_cast<BYTE>(i * 131 + 7);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // In the runs' own unit, microseconds here.
    for (const Run& run : runs) micros[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> micros;
};

std::string ScaleName(const Case& c) {
  return std::string("fixed scaler ") + c.name + " to " + std::to_string(c.width) + "x" +
         std::to_string(c.height);
}

std::string CopyName(const Case& c) {
  return "memcpy " + std::to_string(Bytes(c.depth, c.width) * c.height) + " bytes (" + c.name + ")";
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(ScaleName(c).c_str(), [c](benchmark::State& st) { Scale(st, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    const std::size_t bytes = static_cast<std::size_t>(Bytes(c.depth, c.width)) * c.height;
    benchmark::RegisterBenchmark(CopyName(c).c_str(),
                                 [bytes](benchmark::State& st) { Copy(st, bytes); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-52s %12s %12s %8s\n", "case (destination size)", "scaler us", "memcpy us", "ratio");
  for (const Case& c : kCases) {
    const auto scale = reporter.micros.find(ScaleName(c));
    const auto copy = reporter.micros.find(CopyName(c));
    if (scale == reporter.micros.end() || copy == reporter.micros.end()) continue;
    const double us = scale->second, limit = copy->second;
    std::printf("%-52s %12.1f %12.1f %8.2f\n", ScaleName(c).c_str() + 13, us, limit,
                limit > 0 ? us / limit : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}

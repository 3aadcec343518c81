// The delta transfer's kernels on an 8 MiB file: the receiver signing its copy, the
// sender's scan of a file with one changed 64 KiB region (the rolling look-up runs through
// that region byte by byte), the scan of a file that shares no block with the copy (the
// worst case: every position is looked up), and the receiver rebuilding the changed file.
// Beside them, a bare Adler-32 over the same bytes in 4096-byte blocks. And the byte
// histogram of the end check over the copy's records.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/base/q3hlp_adler32.h"
#include "lib/qfm/qfm_delta.h"
#include "lib/qfm/qfm_delta_testing.h"

namespace {

using BenchBytes = std::vector<std::uint8_t>;
constexpr std::size_t kBenchSize = 8u << 20;

const BenchBytes& Base() {
  static const BenchBytes base = [] {
    std::mt19937 random(1);
    BenchBytes bytes(kBenchSize);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }();
  return base;
}

const BenchBytes& Changed() {
  static const BenchBytes changed = [] {
    BenchBytes bytes = Base();
    for (std::size_t i = 3u << 20; i < (3u << 20) + 65536; ++i) bytes[i] ^= 0x5A;
    return bytes;
  }();
  return changed;
}

QfmSignatureTable SignedTable(const BenchBytes& base) {
  QfmSignatureTable table(base.size());
  QfmDeltaSignAllForTest(base, &table);
  return table;
}

std::vector<QfmDeltaEvent> Scan(QfmSignatureTable* table, const BenchBytes& file) {
  return QfmDeltaScanFileForTest(table, file).events;
}

void BareAdler32Blocks(benchmark::State& state) {
  const BenchBytes& base = Base();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < base.size(); at += 4096) {
      sum ^= Q3HlpAdler32(kQfmChecksumStart, base.data() + at, 4096);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * base.size()));
}
BENCHMARK(BareAdler32Blocks)->Unit(benchmark::kMillisecond);

// The end check's histogram over the file in the copy's 4096-byte records, through the
// histogram and through one increment per byte beside it; random bytes, and a file of one
// byte value (every increment of the bare loop then waits on the one before).
void HistogramRecords(benchmark::State& state, bool bare, bool oneValue) {
  const BenchBytes same(kBenchSize, 0x41);
  const BenchBytes& file = oneValue ? same : Base();
  for (auto _ : state) {
    QfmHistogram histogram;
    for (std::size_t at = 0; at < file.size(); at += 4096) {
      if (bare) {
        for (std::size_t i = at; i < at + 4096; ++i) ++histogram.counts[file[i]];
      } else {
        histogram.Add(file.data() + at, 4096);
      }
    }
    benchmark::DoNotOptimize(histogram.Checksum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK_CAPTURE(HistogramRecords, Random, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistogramRecords, RandomBare, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistogramRecords, OneValue, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistogramRecords, OneValueBare, true, true)->Unit(benchmark::kMillisecond);

void SignTheCopy(benchmark::State& state) {
  const BenchBytes& base = Base();
  for (auto _ : state) benchmark::DoNotOptimize(SignedTable(base).entryCount());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * base.size()));
}
BENCHMARK(SignTheCopy)->Unit(benchmark::kMillisecond);

void ScanOneChangedRegion(benchmark::State& state) {
  QfmSignatureTable table = SignedTable(Base());
  for (auto _ : state) benchmark::DoNotOptimize(Scan(&table, Changed()).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchSize));
}
BENCHMARK(ScanOneChangedRegion)->Unit(benchmark::kMillisecond);

void ScanNothingShared(benchmark::State& state) {
  QfmSignatureTable table = SignedTable(Base());
  static const BenchBytes other = [] {
    std::mt19937 random(2);
    BenchBytes bytes(kBenchSize);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(Scan(&table, other).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchSize));
}
BENCHMARK(ScanNothingShared)->Unit(benchmark::kMillisecond);

class BenchFiles : public QfmDeltaFiles {
 public:
  explicit BenchFiles(const BenchBytes& base) : base_(base), out_(base.size()) {}
  std::uint32_t ReadBase(std::uint64_t offset, std::uint8_t* data, std::size_t length) override {
    std::memcpy(data, base_.data() + offset, length);
    return 0;
  }
  std::uint32_t Write(const std::uint8_t* data, std::size_t length) override {
    std::memcpy(out_.data() + at_, data, length);
    at_ += length;
    return 0;
  }

 private:
  const BenchBytes& base_;
  BenchBytes out_;
  std::size_t at_ = 0;
};

void RebuildTheChangedFile(benchmark::State& state) {
  QfmSignatureTable table = SignedTable(Base());
  const std::vector<QfmDeltaEvent> events = Scan(&table, Changed());
  for (auto _ : state) {
    BenchFiles files(Base());
    QfmDeltaRebuilder rebuilder(kBenchSize, kBenchSize);
    QfmDeltaResult result = QfmDeltaResult::kContinue;
    for (const QfmDeltaEvent& event : events) result = rebuilder.Apply(event, &files);
    if (result != QfmDeltaResult::kComplete) state.SkipWithError("the rebuild did not complete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchSize));
}
BENCHMARK(RebuildTheChangedFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

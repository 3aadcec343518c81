// What a trace call costs, with the log off (QTLLOGKB=0, no file copy) beside a bare call of
// an empty function with the same arguments, and with the ring on at its default size
// beside a copy of the same bytes into a ring of that size. Then 1, 4 and 8 threads writing
// packet lines at once with the ring on, beside the same writers with the log off and
// beside the same bytes copied into one shared ring under a bare mutex.
//
// The log-on lines are the two kinds the transport writes most: a packet line built the
// way the packet printers build it (label, time stamp, destination dump, kind mark and
// numbers, each a piece of its own within one line), the same with printf-style pieces,
// and a constant text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>


#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"

namespace {

constexpr char kConstantLine[] = "\r\nQTLTCP: send queue empty, waking the line ";

__attribute__((noinline)) void BareCall(const char* format, int number, const char* text) {
  benchmark::DoNotOptimize(format);
  benchmark::DoNotOptimize(number);
  benchmark::DoNotOptimize(text);
}

void TraceCallLogOff(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) QtlLogPrintf("\nvalue=%d name=%s", ++i, "session");
}

void BareFunctionCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) BareCall("\nvalue=%d name=%s", ++i, "session");
}

// A reliable data packet of 0x1F00 bytes as the send printer writes it: each number a
// piece built without a format string.
void PacketLine(std::uint16_t offset) {
  static constexpr std::uint8_t kDestination[2] = {0x01, 0x05};
  QtlLogLock();
  QtlLogPutText("\r\n>S ");
  const std::uint32_t now = Q3HlpGetTickTime();
  char piece[64];
  char* end = piece;
  *end++ = '@';
  end = QtlFormatDecimal(end, now / 1000, 7);
  *end++ = '.';
  end = QtlFormatDecimal(end, now % 1000, 3);
  *end++ = ' ';
  QtlLogWriteLines(piece, static_cast<std::size_t>(end - piece));
  QtlLogDump(kDestination, sizeof kDestination);
  QtlLogPutText("Da ");
  QtlLogWriteLines(piece, static_cast<std::size_t>(QtlFormatHex(piece, 0x10u, 2) - piece));
  std::memcpy(piece, " L=0x", 5);
  QtlLogWriteLines(piece, static_cast<std::size_t>(QtlFormatHex(piece + 5, 0x1F00u, 4) - piece));
  std::memcpy(piece, " Ofs=0x", 7);
  QtlLogWriteLines(piece, static_cast<std::size_t>(QtlFormatHex(piece + 7, offset, 4) - piece));
  QtlLogPutText("\r\n");
  QtlLogUnlock();
}

// The same line with every number a printf-style piece.
void PacketLinePrintf(std::uint16_t offset) {
  static constexpr std::uint8_t kDestination[2] = {0x01, 0x05};
  QtlLogLock();
  QtlLogPutText("\r\n>S ");
  const std::uint32_t now = Q3HlpGetTickTime();
  QtlLogPrintfNoLock("@%07lu.%03lu ", now / 1000, now % 1000);
  QtlLogDump(kDestination, sizeof kDestination);
  QtlLogPutText("Da ");
  QtlLogPrintfNoLock("%02X", 0x10u);
  QtlLogPrintfNoLock(" L=0x%04X", 0x1F00u);
  QtlLogPrintfNoLock(" Ofs=0x%04X", static_cast<unsigned>(offset));
  QtlLogPutText("\r\n");
  QtlLogUnlock();
}

void PacketLineLogOn(benchmark::State& state) {
  std::uint16_t offset = 0;
  for (auto _ : state) PacketLine(offset++);
}

void PacketLinePrintfLogOn(benchmark::State& state) {
  std::uint16_t offset = 0;
  for (auto _ : state) PacketLinePrintf(offset++);
}

void ConstantLineLogOn(benchmark::State& state) {
  for (auto _ : state) QtlLogText(kConstantLine);
}

// The bare limit: the bytes of a line copied into a ring of the log's size.
void CopyIntoRing(benchmark::State& state, const std::string& line) {
  std::uint32_t size = 0;
  QtlLogGetBuffer(&size);
  std::vector<char> ring(size);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + line.size() > ring.size()) at = 0;
    std::memcpy(ring.data() + at, line.data(), line.size());
    at += line.size();
    benchmark::ClobberMemory();
  }
}

// What the ring holds for a packet line: measured once, so the copy moves the same bytes.
std::string g_packetBytes;
std::string g_constantBytes;

void MeasureLineBytes() {
  std::uint32_t size = 0;
  std::uint8_t* view = QtlLogGetBuffer(&size);
  auto position = [view] {
    std::uint32_t p;
    std::memcpy(&p, view + 4, 4);
    return p;
  };
  std::uint32_t before = position();
  PacketLine(0x1234);
  g_packetBytes.assign(reinterpret_cast<char*>(view) + before, position() - before);
  before = position();
  QtlLogText(kConstantLine);
  g_constantBytes.assign(reinterpret_cast<char*>(view) + before, position() - before);
}

void PacketBytesCopy(benchmark::State& state) { CopyIntoRing(state, g_packetBytes); }

// The bare limit of concurrent writers: each copies a packet line's bytes into one ring of
// the log's size shared by all of them, under one mutex.
std::mutex g_sharedLock;
std::vector<char> g_sharedRing;
std::size_t g_sharedAt = 0;

void PacketBytesUnderMutex(benchmark::State& state) {
  const std::string& line = g_packetBytes;
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(g_sharedLock);
    if (g_sharedAt + line.size() > g_sharedRing.size()) g_sharedAt = 0;
    std::memcpy(g_sharedRing.data() + g_sharedAt, line.data(), line.size());
    g_sharedAt += line.size();
    benchmark::ClobberMemory();
  }
}

constexpr int kWriterCounts[] = {1, 4, 8};
void ConstantBytesCopy(benchmark::State& state) { CopyIntoRing(state, g_constantBytes); }

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const bool wall = name.find("real_time") != std::string::npos;
      nanoseconds[name] = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

// The figure of a benchmark run by `threads` threads: its wall time divided by the lines
// all of its threads wrote together (the library divides by the sum of their iterations).
const double* ThreadedFigure(const RecordingReporter& reporter, const std::string& name,
                             int threads) {
  const std::string suffix = "/real_time/threads:" + std::to_string(threads);
  for (const auto& [key, ns] : reporter.nanoseconds) {
    if (key == name + suffix || (threads == 1 && key == name + "/real_time")) return &ns;
  }
  return nullptr;
}

void PrintWriterRatios(const RecordingReporter& reporter) {
  std::printf(
      "\nconcurrent writers of packet lines (wall time per line, all writers together):\n");
  for (int threads : kWriterCounts) {
    const double* on = ThreadedFigure(reporter, "writers, ring on", threads);
    const double* off = ThreadedFigure(reporter, "writers, log off", threads);
    const double* bare = ThreadedFigure(reporter, "writers, bare mutex and memcpy", threads);
    if (!on || !off || !bare || *off <= 0 || *bare <= 0) continue;
    std::printf("%d writer(s): ring on %.1f ns; log off %.1f ns; bare mutex %.1f ns; "
                "ratio to log off %.2f, to bare mutex %.2f\n",
                threads, *on, *off, *bare, *on / *off, *on / *bare);
  }
}

void PrintRatio(const RecordingReporter& reporter, const char* what, const char* traced,
                const char* limit, const char* limitName) {
  const auto t = reporter.nanoseconds.find(traced);
  const auto l = reporter.nanoseconds.find(limit);
  if (t == reporter.nanoseconds.end() || l == reporter.nanoseconds.end() || l->second <= 0) return;
  std::printf("%s: %.2f ns; %s: %.2f ns; ratio %.2f\n", what, t->second, limitName, l->second,
              t->second / l->second);
}

void WriteSettings(const std::string& folder, const char* qtl) {
  std::ofstream(folder + "/pelgar/Pelgar.INI") << "[QTL]\n" << qtl;
  OsIniSetPathA(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A private configuration and runtime folder: the ring's mapping lives in the latter.
  char folder[] = "/tmp/pgr-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  std::filesystem::create_directories(std::string(folder) + "/pelgar");
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;

  // The log off.
  WriteSettings(folder, "QTLLOGKB=0\nLogToFile=0\n");
  Q3HlpGlobalsOpen();
  benchmark::RegisterBenchmark("trace call, log off", TraceCallLogOff);
  benchmark::RegisterBenchmark("bare function call", BareFunctionCall);
  for (int threads : kWriterCounts) {
    benchmark::RegisterBenchmark("writers, log off", PacketLineLogOn)
        ->Threads(threads)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  Q3HlpGlobalsClose();

  // The ring on, at the size a user gets when nothing is configured.
  WriteSettings(folder, "");
  Q3HlpGlobalsOpen();
  std::uint32_t size = 0;
  if (!QtlLogGetBuffer(&size)) {
    std::fprintf(stderr, "the trace ring did not open\n");
    return 1;
  }
  MeasureLineBytes();
  benchmark::RegisterBenchmark("packet line, ring on", PacketLineLogOn);
  benchmark::RegisterBenchmark("packet line bytes, memcpy", PacketBytesCopy);
  benchmark::RegisterBenchmark("packet line of printf pieces, ring on", PacketLinePrintfLogOn);
  // Writers of several threads at once: what the log lock costs them.
  benchmark::RegisterBenchmark("packet line, ring on, 4 threads", PacketLineLogOn)
      ->Threads(4)
      ->UseRealTime();
  g_sharedRing.resize(size);
  for (int threads : kWriterCounts) {
    benchmark::RegisterBenchmark("writers, ring on", PacketLineLogOn)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark("writers, bare mutex and memcpy", PacketBytesUnderMutex)
        ->Threads(threads)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("constant line, ring on", ConstantLineLogOn);
  benchmark::RegisterBenchmark("constant line bytes, memcpy", ConstantBytesCopy);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Q3HlpGlobalsClose();

  std::printf("\nring of %u bytes; packet line %zu bytes, constant line %zu bytes\n", size,
              g_packetBytes.size(), g_constantBytes.size());
  PrintRatio(reporter, "trace call with the log off", "trace call, log off",
             "bare function call", "bare function call");
  PrintRatio(reporter, "packet line with the ring on", "packet line, ring on",
             "packet line bytes, memcpy", "memcpy of its bytes");
  PrintRatio(reporter, "packet line of printf pieces with the ring on",
             "packet line of printf pieces, ring on", "packet line bytes, memcpy",
             "memcpy of its bytes");
  PrintRatio(reporter,
             "packet line, 4 threads writing (wall time per line, all writers together)",
             "packet line, ring on, 4 threads/real_time/threads:4", "packet line bytes, memcpy",
             "memcpy of its bytes");
  PrintRatio(reporter, "constant line with the ring on", "constant line, ring on",
             "constant line bytes, memcpy", "memcpy of its bytes");
  PrintWriterRatios(reporter);
  std::filesystem::remove_all(folder);
  return 0;
}

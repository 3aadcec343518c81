// What a trace call costs while the log is off (QTLLOGKB=0, no file copy), beside a bare
// call of an empty function with the same arguments.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"

namespace {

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

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  // A private configuration folder with the log switched off.
  char folder[] = "/tmp/pgr-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  std::filesystem::create_directories(std::string(folder) + "/pelgar");
  std::ofstream(std::string(folder) + "/pelgar/Pelgar.INI") << "[QTL]\nQTLLOGKB=0\nLogToFile=0\n";
  OsIniSetPathA(nullptr);
  Q3HlpGlobalsOpen();

  benchmark::RegisterBenchmark("trace call, log off", TraceCallLogOff);
  benchmark::RegisterBenchmark("bare function call", BareFunctionCall);
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double trace = reporter.nanoseconds["trace call, log off"];
  const double bare = reporter.nanoseconds["bare function call"];
  if (bare > 0) {
    std::printf("\ntrace call with the log off: %.2f ns; bare function call: %.2f ns; ratio %.2f\n",
                trace, bare, trace / bare);
  }
  Q3HlpGlobalsClose();
  std::filesystem::remove_all(folder);
  return 0;
}

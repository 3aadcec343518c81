// The one main of the key-exchange benchmark program: the hash, cipher and record
// benchmarks of both folders report through Google Benchmark's own runner.

#include <benchmark/benchmark.h>

BENCHMARK_MAIN();

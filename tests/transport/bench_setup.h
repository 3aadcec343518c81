// What the two-process benchmark programs share: the line form and time budget from the
// command line, the peer program on one end of a fresh test line and this process's
// station on the other, and the bounds they are measured against in the same run: bare
// loopback TCP between the same two kinds of process, and the test harness alone.

#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/lines/tcp_line.h"
#include "peer_process.h"
#include "relay_pump.h"
#include "socket_relay.h"
#include "station.h"

namespace pgr_test_line {

// A few MiB of the agreed byte sequence (so the far side can check it), large enough that
// the coders see realistic input.
inline const std::vector<BYTE>& StreamSample() {
  static const std::vector<BYTE> sample = [] {
    std::vector<BYTE> s(4 << 20);
    FillStreamBytes(0, s.data(), s.size());
    return s;
  }();
  return sample;
}

// The packet size of the TCP line, which the benchmarks' test line uses too.
inline constexpr WORD kBenchPacket = static_cast<WORD>(kTcpMaxPacket);

struct BenchArgs {
  TestLineForm form = TestLineForm::kDatagram;
  double seconds = 0;
  const char* formName = "datagram";
};

// [--form stream|datagram] [--seconds N]; `defaultForm` and `defaultSeconds` unless told.
inline BenchArgs ParseBenchArgs(int argc, char** argv, double defaultSeconds,
                                TestLineForm defaultForm = TestLineForm::kDatagram) {
  BenchArgs args{defaultForm, defaultSeconds, ""};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--form") == 0) {
      if (std::strcmp(argv[i + 1], "stream") == 0) args.form = TestLineForm::kStream;
      if (std::strcmp(argv[i + 1], "datagram") == 0) args.form = TestLineForm::kDatagram;
    }
    if (std::strcmp(argv[i], "--seconds") == 0) args.seconds = std::atof(argv[i + 1]);
  }
  args.formName = args.form == TestLineForm::kStream ? "stream" : "datagram";
  return args;
}

// The socket pair a test line between two processes runs over: loopback TCP for the stream
// form, as a stream line has; a message-preserving local pair for datagrams.
inline bool MakeBenchLinePair(TestLineForm form, int fds[2]) {
  return form == TestLineForm::kStream ? MakeTcpPair(fds) : MakeLinePair(form, fds);
}

// The peer program as station 2 and `station` as station 1 of one line with the TCP line's
// packet size; false, having said why on stderr, when either does not start.
inline bool StartPeerAndStation(TestLineForm form, const char* formName, PeerProcess& peer,
                                Station& station) {
  int fds[2];
  if (!MakeBenchLinePair(form, fds)) return false;
  std::string error;
  if (!peer.Start(ExecutableDir() + "/qtl_peer", fds[1],
                  {"--form", formName, "--id", "2", "--max", std::to_string(kBenchPacket)}, &error)) {
    std::fprintf(stderr, "peer: %s\n", error.c_str());
    return false;
  }
  StationOptions options;
  options.form = form;
  options.fd = fds[0];
  options.maxPacket = kBenchPacket;
  if (!station.Open(options, &error)) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    return false;
  }
  return true;
}

// `total` bytes of the agreed sequence written in blocks of `block` bytes to fds[0] of a
// connected pair, whose other end (fds[1], handed over) the peer program's raw sink reads;
// MB/s, 0 on failure. Both descriptors are closed.
inline double RawSinkRun(int fds[2], std::size_t block, std::uint64_t total) {
  const std::vector<BYTE>& sample = StreamSample();
  PeerProcess sink;
  std::string error;
  if (!sink.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--raw-sink", "--total", std::to_string(total)}, &error)) {
    std::fprintf(stderr, "raw sink: %s\n", error.c_str());
    close(fds[0]);
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  std::size_t at = 0;
  while (sent < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, total - sent));
    if (at + n > sample.size()) at = 0;
    const ssize_t w = send(fds[0], sample.data() + at, n, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<std::uint64_t>(w);
    at += static_cast<std::size_t>(w);
  }
  const bool ok = sent == total && sink.ReadLine(120000) == "done";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fds[0]);
  return ok ? total / seconds / 1e6 : 0;
}

// Runs `run(bytes)` (MB/s, 0 on failure) once on `probe` bytes and then on as many as fill
// about `budget` seconds at the probe's rate; the second figure.
template <class Run>
double SizedRun(Run run, std::uint64_t probe, double budget) {
  const double first = run(probe);
  if (first <= 0) return 0;
  return run(std::max<std::uint64_t>(probe, static_cast<std::uint64_t>(first * 1e6 * budget)));
}

// Bare loopback TCP in blocks of `block` bytes to the peer program's raw sink; MB/s.
inline double BareTcpMegabytesPerSecond(std::size_t block, double budget) {
  return SizedRun(
      [block](std::uint64_t total) {
        int fds[2];
        return MakeTcpPair(fds) ? RawSinkRun(fds, block, total) : 0.0;
      },
      32 << 20, budget);
}

// The harness alone (relay, test line and socket in both processes, no engine) moving
// packets of `packet` bytes; MB/s.
inline double HarnessMegabytesPerSecond(TestLineForm form, WORD packet, double budget) {
  return SizedRun([form, packet](std::uint64_t total) { return RelayPumpMegabytesPerSecond(form, packet, total); },
                  form == TestLineForm::kStream || packet >= 16384 ? 64 << 20 : 4 << 20, budget);
}

}  // namespace pgr_test_line

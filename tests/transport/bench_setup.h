// The start both two-process benchmark programs share: the line form and time budget from
// the command line, the peer program on one end of a fresh test line and this process's
// station on the other.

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

#include "peer_process.h"
#include "socket_relay.h"
#include "station.h"

namespace pgr_test_line {

struct BenchArgs {
  TestLineForm form = TestLineForm::kDatagram;
  double seconds = 0;
  const char* formName = "datagram";
};

// [--form datagram|stream] [--seconds N]; N as given, `defaultSeconds` without it.
inline BenchArgs ParseBenchArgs(int argc, char** argv, double defaultSeconds) {
  BenchArgs args{TestLineForm::kDatagram, defaultSeconds, "datagram"};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--form") == 0)
      args.form = std::strcmp(argv[i + 1], "stream") == 0 ? TestLineForm::kStream : TestLineForm::kDatagram;
    if (std::strcmp(argv[i], "--seconds") == 0) args.seconds = std::atof(argv[i + 1]);
  }
  args.formName = args.form == TestLineForm::kStream ? "stream" : "datagram";
  return args;
}

// The peer program as station 2 and `station` as station 1 of one line; false, having said
// why on stderr, when either does not start.
inline bool StartPeerAndStation(TestLineForm form, const char* formName, PeerProcess& peer,
                                Station& station) {
  int fds[2];
  if (!MakeLinePair(form, fds)) return false;
  std::string error;
  if (!peer.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--form", formName, "--id", "2"}, &error)) {
    std::fprintf(stderr, "peer: %s\n", error.c_str());
    return false;
  }
  StationOptions options;
  options.form = form;
  options.fd = fds[0];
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
  static const std::vector<BYTE> sample = [] {
    std::vector<BYTE> s(4 << 20);
    FillStreamBytes(0, s.data(), s.size());
    return s;
  }();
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

}  // namespace pgr_test_line

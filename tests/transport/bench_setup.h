// The start both two-process benchmark programs share: the line form and time budget from
// the command line, the peer program on one end of a fresh test line and this process's
// station on the other.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace pgr_test_line

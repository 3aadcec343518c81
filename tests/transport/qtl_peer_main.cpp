// The second station of the two-process transport tests: opens its own transport on the
// line whose other end the test process holds, and obeys one command per line on its
// standard input, answering one line each on its standard output.
//
//   qtl_peer --fd N --form datagram|stream --id 2 [--max BYTES] [--plan D,U,R,C,SEED]
//            [--set KEY=VALUE]...
//   qtl_peer --real tcp|udp [--call-line] [--own-addr A] [--own-port P] [--peer-addr A]
//            [--peer-port P] [--proxy HOST:PORT] --id 2   (a real line in place of --fd)
//   --kx                                       (also start the key exchange on a test line)
//   qtl_peer --raw-sink --fd N --total BYTES     (reads BYTES, answers "done", for benchmarks)
//   qtl_peer --ceiling-sink --fd N --total BYTES (reads BYTES of payload in framed packets, each
//            checked twice and copied out as a line and the core would; answers "done")
//   qtl_peer --udp-sink --fd N --total BYTES     (reads datagrams until BYTES or a pause;
//            answers "done BYTES SECONDS", the time from the first datagram to the last)
//   qtl_peer --relay-sink --fd N --form F --max PACKET --total BYTES  (the harness alone: a
//            relay and test line with no engine; see relay_pump.h)
//
// Byte streams on the session (the agreed byte sequence of FillStreamBytes):
//   sopen send TYPE LEVEL | sopen recv TYPE    -> "sopen RC"
//   swrite BYTES [WINDOW [TIMEOUT]]            -> "swrite RC"
//   sread [WINDOW [CHECK [ECHO [SIZE]]]]       -> "ok" (SIZE: every block's capacity)
//   swait BYTES [TIMEOUT]                      -> "sread BYTES faults N end RC"
//   sconfig LEVEL                              -> "sconfig RC"
//   shangup send|recv                          -> "shangup RC"
//   sshape send|recv                           -> "shape MAXREC CURREC SLOTS INFLIGHT LEVEL IN OUT" or "shape none"
//   tracesave PATH                             -> "tracesave 1" (this station's trace ring saved)
// One record each way and the key handles (hex bytes):
//   bsend HEX                                  -> "bsend RC"
//   brecv                                      -> "brecv RC HEX"
//   khandle REMOTE                             -> "khandle LOCAL" (the own handle of a far key)

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl_packet.h"
#include "peer_exit.h"
#include "relay_pump.h"
#include "station.h"

using pgr_test_line::FaultPlan;
using pgr_test_line::Station;
using pgr_test_line::StationOptions;
using pgr_test_line::TestLineForm;

namespace {

void Answer(const std::string& text) {
  std::cout << text << std::endl;
}

FaultPlan ParsePlan(const std::string& text) {
  FaultPlan plan;
  unsigned long long seed = 1;
  unsigned drop = 0, dup = 0, reorder = 0, corrupt = 0;
  std::sscanf(text.c_str(), "%u,%u,%u,%u,%llu", &drop, &dup, &reorder, &corrupt, &seed);
  plan.dropPerMille = drop;
  plan.duplicatePerMille = dup;
  plan.reorderPerMille = reorder;
  plan.corruptPerMille = corrupt;
  plan.seed = seed;
  return plan;
}

int RawSink(int fd, unsigned long long total) {
  std::vector<char> buffer(1 << 16);
  unsigned long long got = 0;
  Answer("ready");
  while (got < total) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<unsigned long long>(n);
  }
  Answer(got >= total ? "done" : "short");
  return 0;
}

// Where the ceiling sink's checksums go: used nowhere, but they must be computed.
volatile unsigned g_checksums = 0;

// Packets of the framing line_bench's ceiling writes: a 26-byte header whose first four
// bytes hold the packet's whole length. Each packet is checksummed twice (the line's frame
// check and the core's) and its payload copied to a receive block, the fixed per-byte work
// of a stream line's receiving side.
int CeilingSink(int fd, unsigned long long total) {
  constexpr std::size_t kHeader = 26;
  std::vector<BYTE> buffer(1 << 18);
  std::vector<BYTE> block(65536);
  std::size_t have = 0;
  unsigned long long got = 0;
  unsigned sums = 0;
  Answer("ready");
  while (got < total) {
    const ssize_t n = read(fd, buffer.data() + have, buffer.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    while (have - at >= kHeader) {
      std::uint32_t length;
      std::memcpy(&length, buffer.data() + at, 4);
      if (length < kHeader || length > block.size() + kHeader) {
        Answer("bad frame");
        return 1;
      }
      if (have - at < length) break;
      const BYTE* packet = buffer.data() + at;
      sums += QtlChecksum(packet, length);
      sums += QtlChecksum(packet, length);
      std::memcpy(block.data(), packet + kHeader, length - kHeader);
      got += length - kHeader;
      at += length;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  g_checksums = sums;
  Answer(got >= total ? "done" : "short");
  return 0;
}

int UdpSink(int fd, unsigned long long total) {
  std::vector<BYTE> buffer(1 << 16);
  unsigned long long got = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point first, last;
  Answer("ready");
  while (got < total) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, got == 0 ? 20000 : 300) <= 0) break;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    last = Clock::now();
    if (got == 0) first = last;
    got += static_cast<unsigned long long>(n);
  }
  Answer("done " + std::to_string(got) + " " +
         std::to_string(std::chrono::duration<double>(last - first).count()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StationOptions options;
  options.id = 2;
  bool raw = false;
  bool ceiling = false;
  bool udpSink = false;
  bool relaySink = false;
  unsigned long long total = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--fd") options.fd = std::atoi(value), ++i;
    else if (arg == "--form") options.form = std::strcmp(value, "stream") == 0 ? TestLineForm::kStream : TestLineForm::kDatagram, ++i;
    else if (arg == "--id") options.id = static_cast<BYTE>(std::atoi(value)), ++i;
    else if (arg == "--max") options.maxPacket = static_cast<WORD>(std::atoi(value)), ++i;
    else if (arg == "--plan") options.plan = ParsePlan(value), ++i;
    else if (arg == "--set") {
      const std::string kv = value;
      const auto eq = kv.find('=');
      options.settings.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
      ++i;
    } else if (arg == "--real") {
      options.real = std::strcmp(value, "tcp") == 0 ? pgr_test_line::RealLine::kTcp : pgr_test_line::RealLine::kUdp;
      ++i;
    } else if (arg == "--call-line") options.callLine = true;
    else if (arg == "--kx") options.keyExchange = true;
    else if (arg == "--own-addr") options.ownAddress = value, ++i;
    else if (arg == "--own-port") options.ownPort = static_cast<WORD>(std::atoi(value)), ++i;
    else if (arg == "--peer-addr") options.peerAddress = value, ++i;
    else if (arg == "--peer-port") options.peerPort = static_cast<WORD>(std::atoi(value)), ++i;
    else if (arg == "--proxy") options.proxy = value, ++i;
    else if (arg == "--raw-sink") raw = true;
    else if (arg == "--ceiling-sink") ceiling = true;
    else if (arg == "--udp-sink") udpSink = true;
    else if (arg == "--relay-sink") relaySink = true;
    else if (arg == "--total") total = std::strtoull(value, nullptr, 10), ++i;
  }
  if (options.fd < 0 && options.real == pgr_test_line::RealLine::kNone) {
    Answer("error no --fd");
    return 2;
  }
  if (raw) return RawSink(options.fd, total);
  if (ceiling) return CeilingSink(options.fd, total);
  if (udpSink) return UdpSink(options.fd, total);
  if (relaySink) return pgr_test_line::RunRelayPumpSink(options.form, options.fd, options.maxPacket, total);

  Station station;
  std::string error;
  if (!station.Open(options, &error)) {
    Answer("error " + error);
    return 1;
  }
  Answer("ready");
  QtlPort* port = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "listen") {
      const BYTE rc = station.Listen(&port, 30000);
      Answer(rc == 0 ? "session" : "failed " + std::to_string(rc));
    } else if (command == "call") {
      std::string name;
      in >> name;
      const BYTE rc = station.Call(name, &port, 30000);
      Answer(rc == 0 ? "session" : "failed " + std::to_string(rc));
    } else if (command == "receive") {
      unsigned window = 8, capacity = 65535, check = 1, echo = 0;
      in >> window >> capacity >> check >> echo;
      station.StartReceiving(port, window, static_cast<WORD>(capacity), check != 0, echo != 0);
      Answer("ok");
    } else if (command == "wait") {
      unsigned count = 0, timeout = 10000;
      in >> count >> timeout;
      const DWORD got = station.WaitReceived(count, timeout);
      Answer("received " + std::to_string(got) + " bad " + std::to_string(station.BadRecords()) +
             " end " + std::to_string(station.ReceiveEndCode()));
    } else if (command == "send") {
      unsigned first = 0, count = 0, length = 0, window = 4, timeout = 30000;
      in >> first >> count >> length >> window >> timeout;
      const BYTE rc = station.SendRecords(port, first, count, static_cast<WORD>(length), window, timeout);
      Answer("sent " + std::to_string(rc));
    } else if (command == "hangup") {
      Answer("hungup " + std::to_string(station.HangUp(port, 10000)));
    } else if (command == "blackout") {
      int on = 0;
      in >> on;
      station.relay()->SetBlackout(on != 0);
      Answer("ok");
    } else if (command == "kill") {
      station.relay()->Kill();
      Answer("ok");
    } else if (command == "plan") {
      std::string text;
      in >> text;
      station.relay()->SetPlan(ParsePlan(text));
      Answer("ok");
    } else if (command == "bsend") {
      std::string hex;
      in >> hex;
      std::vector<BYTE> bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      Answer("bsend " + std::to_string(station.SendBytes(port, bytes, 10000)));
    } else if (command == "brecv") {
      std::vector<BYTE> bytes;
      const BYTE rc = station.ReceiveBytes(port, &bytes, 10000);
      std::string hex;
      char two[3];
      for (BYTE b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
      }
      Answer("brecv " + std::to_string(rc) + " " + hex);
    } else if (command == "khandle") {
      unsigned long remote = 0;
      in >> remote;
      Answer("khandle " + std::to_string(station.LocalHandleFor(static_cast<DWORD>(remote))));
    } else if (command == "sopen") {
      std::string direction;
      unsigned type = kQtl3TypeBasic, level = 0;
      in >> direction >> type >> level;
      const BYTE rc = direction == "send"
                          ? station.OpenSendStream(port, static_cast<BYTE>(type), static_cast<BYTE>(level), 10000)
                          : station.OpenReceiveStream(port, static_cast<BYTE>(type), 10000);
      Answer("sopen " + std::to_string(rc));
    } else if (command == "swrite") {
      unsigned long long count = 0;
      unsigned window = 4, timeout = 30000;
      in >> count >> window >> timeout;
      Answer("swrite " + std::to_string(station.WriteStream(count, window, timeout)));
    } else if (command == "sread") {
      unsigned window = 2, check = 1, echo = 0, size = 0;
      in >> window >> check >> echo >> size;
      station.StartReadingStream(window, check != 0, echo != 0, static_cast<WORD>(size));
      Answer("ok");
    } else if (command == "swait") {
      unsigned long long count = 0;
      unsigned timeout = 10000;
      in >> count >> timeout;
      const unsigned long long got = station.WaitStreamBytes(count, timeout);
      Answer("sread " + std::to_string(got) + " faults " + std::to_string(station.StreamFaults()) + " end " +
             std::to_string(station.StreamReadEndCode()));
    } else if (command == "sconfig") {
      unsigned level = 0;
      in >> level;
      Answer("sconfig " + std::to_string(station.ConfigStream(static_cast<BYTE>(level), 10000)));
    } else if (command == "shangup") {
      std::string direction;
      in >> direction;
      Answer("shangup " + std::to_string(station.HangUpStream(direction == "send" ? kQtl3DirSend : kQtl3DirReceive, 10000)));
    } else if (command == "sshape") {
      std::string direction;
      in >> direction;
      pgr_test_line::StreamShape shape;
      if (!station.GetStreamShape(direction == "send" ? kQtl3DirSend : kQtl3DirReceive, &shape)) {
        Answer("shape none");
      } else {
        Answer("shape " + std::to_string(shape.maxRecord) + " " + std::to_string(shape.curRecord) + " " +
               std::to_string(shape.slotCount) + " " + std::to_string(shape.maxInFlight) + " " +
               std::to_string(shape.level) + " " + std::to_string(shape.bytesIn) + " " +
               std::to_string(shape.bytesOut));
      }
    } else if (command == "tracesave") {
      std::string path;
      in >> path;
      Answer(std::string("tracesave ") + (QtlLogSaveToFile(path.c_str()) ? "1" : "0"));
    } else if (command == "quit") {
      break;
    } else {
      Answer("error unknown command " + command);
    }
  }
  station.Close();
  // A slot freed twice or late is a fault even when every command went well; the test
  // that drives this peer sees it in the exit status.
  if (const std::uint32_t badFrees = Q3HlpSemBadFrees(); badFrees != 0) {
    std::fprintf(stderr, "qtl_peer: %u semaphore slot(s) freed that were not handed out\n",
                 static_cast<unsigned>(badFrees));
    Answer("bye");
    return pgr_test_line::kPeerExitBadSemFrees;
  }
  Answer("bye");
  return 0;
}

// MB/s of an encrypted byte stream between two engines in two processes, with the product's
// defaults (the trace ring on, 65280-byte packets on a stream line, as the TCP line carries
// them), beside the bare limits measured in the same run:
//   - the plain stream over the same line (what the transport itself carries),
//   - OpenSSL's EVP doing the same cipher and MAC work on the same bytes in records of the
//     same size: both ends' work on one thread, and the busier end's work alone (the bound
//     of two processes working side by side),
//   - the stream contexts' own sealing and opening in this process, without any transport.
// The encrypted session is keyed over the transport and its call bound to the key first
// (not timed).
//
//   crypt_bench [--form stream|datagram] [--seconds N] [--only plain|crypt]
//   (the stream form unless told: the TCP line, whose packet size this is, is a stream;
//   N per figure, default 2; --only runs that stream alone, without the in-process bounds:
//   for profiling)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "keyed_call.h"
#include "lib/qel/bench/qel_evp_records.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/tests/qel_stream_test_support.h"
#include "lib/qtl/qtl3_stream.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;

namespace {

// The packet size of the TCP line.
constexpr WORD kPacketBytes = 65280;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the timed runs of one kind of stream moved, over all rounds.
struct Moved {
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool failed = false;
  double Rate() const { return failed || seconds <= 0 ? 0 : bytes / seconds / 1e6; }
};

// A fresh session carrying one stream of `type` from this station to the peer, timed for
// about `budget` seconds and added to `moved` (failed, with the reason on stderr, when it
// did not run). `suite` gets the record suite of the encrypted stream's key.
void StreamRun(Moved& moved, Station& station, PeerProcess& peer, BYTE type, double budget, BYTE* suite) {
  // Failed until this run has been timed.
  const bool failedBefore = moved.failed;
  moved.failed = true;
  QtlPort* port = nullptr;
  peer.Command("listen", 0);
  if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session") return;
  DWORD handle = 0;
  if (type == kQtl3TypeCrypt) {
    BYTE choice = 0;
    std::string error;
    handle = KeyedCall(station, peer, port, kQelAlgHigh, &choice, &error);
    if (!handle) {
      std::fprintf(stderr, "keyed call: %s\n", error.c_str());
      return;
    }
  }
  const std::string t = std::to_string(type);
  if (peer.Command("sopen recv " + t) != "sopen 0" || peer.Command("sopen send " + t + " 0") != "sopen 0" ||
      station.OpenReceiveStream(port, type, 10000) != 0 || peer.Command("sread 4 0 0") != "ok" ||
      station.OpenSendStream(port, type, 0, 10000, handle) != 0) {
    std::fprintf(stderr, "streams did not open\n");
    return;
  }
  if (handle && suite) {
    QelKxLock();
    if (const QEL2CHandle* h = QEL2CFindHandle(handle); h && h->keyPair) *suite = h->keyPair->send.suite;
    QelKxUnlock();
  }
  std::uint64_t written = 0;
  auto run = [&](std::uint64_t bytes, double* seconds) {
    const auto start = Clock::now();
    if (station.WriteStream(bytes, 8, 120000, 65535) != 0) return false;
    written += bytes;
    const std::string answer = peer.Command("swait " + std::to_string(written) + " 120000", 125000);
    *seconds = Seconds(start);
    return answer == "sread " + std::to_string(written) + " faults 0 end 0";
  };
  double seconds = 0;
  constexpr std::uint64_t kWarm = 2 << 20;
  if (!run(kWarm, &seconds)) return;
  // The warm-up runs while the records still grow, so its rate only sizes the first piece:
  // the timed writes go on in pieces, each sized from the rate so far, until the budget is
  // spent (a single piece sized from the warm-up ended far short of it).
  std::uint64_t bytes = 0;
  double spent = 0;
  while (spent < budget) {
    const double rate = bytes ? bytes / spent : kWarm / seconds;
    const std::uint64_t piece = std::max<std::uint64_t>(kWarm, static_cast<std::uint64_t>(rate * budget / 4));
    if (!run(piece, &seconds)) return;
    bytes += piece;
    spent += seconds;
  }
  moved.bytes += bytes;
  moved.seconds += spent;
  moved.failed = failedBefore;
}

struct SuiteWork {
  const EVP_CIPHER* (*cipher)();
  const char* digest;
  const char* name;
};

SuiteWork WorkOf(BYTE suite) {
  if (suite == 6) return {EVP_aes_128_cbc, "SHA1", "AES-128-CBC + HMAC-SHA-1"};
  return {EVP_aes_256_cbc, "SHA256", "AES-256-CBC + HMAC-SHA-256"};
}

// The bytes the stream carried (the agreed sequence), a few MiB of it.
std::vector<BYTE> Sample() {
  std::vector<BYTE> sample(8 << 20);
  FillStreamBytes(0, sample.data(), sample.size());
  return sample;
}

// EVP's cipher and MAC work and the stream contexts of both ends in this process, in
// alternate passes over the same bytes, so that both see the same machine.
class InProcess {
 public:
  explicit InProcess(BYTE suite)
      : suite_(suite),
        evp_(WorkOf(suite).cipher(), WorkOf(suite).digest, QelSuite[suite].digestBytes),
        sample_(Sample()),
        plain_(sample_.size() + 65536) {
    qel_stream_test::PairOptions options;
    options.suite = suite;
    ready_ = streams_.Open(options) && EvpPass() && ContextsPass();
    evp_.ResetTimes();
    contextsSeconds_ = 0;
    if (!ready_) std::fprintf(stderr, "no keyed stream contexts\n");
  }

  // Alternate passes for about `budget` seconds; false when either side failed.
  bool Run(double budget) {
    const auto start = Clock::now();
    while (ready_ && Seconds(start) < budget) {
      ready_ = EvpPass() && ContextsPass();
      passes_ += ready_ ? 1 : 0;
    }
    return ready_;
  }

  // MB/s of both ends' EVP work on one thread, of the busier end's alone, of the contexts.
  double EvpBoth() const { return Rate(evp_.SendSeconds() + evp_.ReceiveSeconds()); }
  double EvpBusier() const { return Rate(std::max(evp_.SendSeconds(), evp_.ReceiveSeconds())); }
  double Contexts() const { return Rate(contextsSeconds_); }

 private:
  double Rate(double seconds) const {
    return passes_ && seconds > 0 ? double(passes_) * double(sample_.size()) / seconds / 1e6 : 0;
  }
  bool EvpPass() {
    const std::size_t payload = kQelRecordStreamMaxLength;
    const std::size_t recordBytes = QelRecordUnits(suite_, DWORD(payload)) * kQelRecordUnitBytes;
    if (evp_.Run(sample_.data(), sample_.size(), payload, recordBytes)) return true;
    std::fprintf(stderr, "EVP's MAC did not match\n");
    return false;
  }
  bool ContextsPass() {
    const auto start = Clock::now();
    std::size_t got = 0;
    const bool ok = qel_stream_test::Push(streams_.send, streams_.receive, sample_.data(), sample_.size(),
                                          plain_.data(), &got);
    contextsSeconds_ += Seconds(start);
    if (ok && got == sample_.size() && std::memcmp(plain_.data(), sample_.data(), got) == 0) return true;
    std::fprintf(stderr, "the stream contexts did not carry the bytes intact\n");
    return false;
  }

  BYTE suite_;
  qel_bench::EvpRecords evp_;
  std::vector<BYTE> sample_;
  std::vector<BYTE> plain_;
  qel_stream_test::KeyedStreams streams_;
  bool ready_ = false;
  std::uint64_t passes_ = 0;
  double contextsSeconds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 2.0, TestLineForm::kStream);
  const double budget = std::max(0.1, args.seconds);
  std::string only;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  const bool runPlain = only != "crypt";
  const bool runCrypt = only != "plain";
  int fds[2];
  if (!MakeLinePair(args.form, fds)) return 1;
  PeerProcess peer;
  Station station;
  std::string error;
  if (!peer.Start(ExecutableDir() + "/qtl_peer", fds[1],
                  {"--form", args.formName, "--id", "2", "--kx", "--max", std::to_string(kPacketBytes)}, &error)) {
    std::fprintf(stderr, "peer: %s\n", error.c_str());
    return 1;
  }
  StationOptions options;
  options.form = args.form;
  options.fd = fds[0];
  options.keyExchange = true;
  options.maxPacket = kPacketBytes;
  if (!station.Open(options, &error)) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    return 1;
  }
  std::printf("Byte stream between two processes over the %s test line, %u-byte packets, trace ring as\n"
              "configured (on by default), 64 KB writes, %.1f s per figure\n",
              args.formName, static_cast<unsigned>(kPacketBytes), budget);
  BYTE suite = 7;
  // The line's speed on a shared machine drifts: the two kinds take turns, each on a fresh
  // session, and their totals make the figures.
  Moved plainMoved, cryptMoved;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds && !plainMoved.failed && !cryptMoved.failed; ++round) {
    if (runPlain) StreamRun(plainMoved, station, peer, kQtl3TypeBasic, budget / kRounds, nullptr);
    if (runCrypt && !plainMoved.failed) {
      StreamRun(cryptMoved, station, peer, kQtl3TypeCrypt, budget / kRounds, &suite);
    }
  }
  const double plain = plainMoved.Rate();
  const double crypt = cryptMoved.Rate();
  // The contexts use the station's handle table: they go before the station closes.
  double evpBoth = 0, evpBusier = 0, contexts = 0;
  bool localOk = !only.empty();
  if (only.empty()) {
    InProcess local(suite);
    localOk = local.Run(2 * budget);
    evpBoth = local.EvpBoth();
    evpBusier = local.EvpBusier();
    contexts = local.Contexts();
  }
  peer.Command("quit");
  station.Close();

  std::printf("record suite %u (%s), %u-byte records\n", static_cast<unsigned>(suite), WorkOf(suite).name,
              static_cast<unsigned>(QelRecordUnits(suite, kQelRecordStreamMaxLength) * kQelRecordUnitBytes));
  std::printf("%-52s | %9s\n", "", "MB/s");
  std::printf("%-52s | %9.1f\n", "plain stream, two processes", plain);
  std::printf("%-52s | %9.1f\n", "encrypted stream, two processes", crypt);
  std::printf("%-52s | %9.1f\n", "EVP cipher + MAC, both ends' work on one thread", evpBoth);
  std::printf("%-52s | %9.1f\n", "EVP cipher + MAC, the busier end's work alone", evpBusier);
  std::printf("%-52s | %9.1f\n", "stream contexts in this process (no transport)", contexts);
  auto ratio = [](const char* what, double a, double b) {
    if (b > 0) std::printf("%-52s | %9.2f\n", what, a / b);
  };
  ratio("encrypted stream / EVP both ends", crypt, evpBoth);
  ratio("encrypted stream / EVP busier end", crypt, evpBusier);
  ratio("encrypted stream / plain stream", crypt, plain);
  ratio("stream contexts / EVP both ends", contexts, evpBoth);
  return (plain > 0 || !runPlain) && (crypt > 0 || !runCrypt) && localOk ? 0 : 1;
}

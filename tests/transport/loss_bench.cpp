// Reliable records between two stations in two processes over the datagram test line, with
// packets lost in both directions, beside the same session without loss in the same run.
// The ratio is what the loss costs; the longest stretch in which no record finished shows the
// worst wait for a repair.
//
//   loss_bench [--form datagram|stream] [--seconds N] [--loss PERMILLE[,PERMILLE...]]
//              [--window N] [--size BYTES] [--stream BYTES] [--offer batches|continuous]
//              [--seed N] [--repeat N]
//
// Then, on a fresh session, a plain byte stream of --stream bytes (256 KB; 0: none) is
// written without loss and at each loss rate, in 16 KB pieces that are each waited for and
// as one long stream: the time it takes, and the longest stretch without progress.
//
// Which packets are lost follows a seeded generator, and a figure of a few seconds holds only a
// handful of repairs that were lost again, each of which stops the flow for the whole repeat
// hold: one figure is one draw. --repeat N takes each lossy figure N times with different
// seeds and prints their median as well; --seed N moves every seed (0 keeps the usual ones).
//
// The loss-free figure is taken first, on the same session, so that both use the same
// estimators' starting point; each lossy figure follows with the line's plan changed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/qtl/qtl3_stream.h"
#include "bench_setup.h"
#include "peer_process.h"
#include "station.h"

using namespace pgr_test_line;
using Clock = std::chrono::steady_clock;

namespace {

struct LossFigure {
  double recordsPerSecond = 0;
  double longestWaitMs = 0;  // the longest stretch in which no record finished
  DWORD records = 0;
  DWORD dropped = 0;         // packets the line dropped meanwhile, both ways
  DWORD units = 0;           // packets the line carried meanwhile, both ways
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// How the records are offered. In batches, `window` records go out and all of them are
// waited for before the next batch starts, as a caller that needs every answer does: the
// last record of each batch has nothing behind it, so its loss (or the loss of its
// acknowledgement) is found only by the send time-out. Continuously, `window` records stay
// in flight for the whole budget, as a sender of a long run of records keeps them: a loss
// is found by the records behind it, and only the run's last record waits for a time-out.
enum class Offer { kBatches, kContinuous };

const char* OfferName(Offer offer) { return offer == Offer::kBatches ? "batches" : "continuous"; }

// Offers records for `budget` seconds, then waits for the peer to have them all.
bool Run(Station& station, PeerProcess& peer, QtlPort* port, WORD size, DWORD window, Offer offer,
         double budget, DWORD* first, LossFigure* figure) {
  const TestLineStats before = station.relay()->stats();
  const auto start = Clock::now();
  DWORD sent = 0;
  double longest = 0;
  do {
    Station::RecordRun run;
    DWORD count = window;
    if (offer == Offer::kContinuous) {
      run.seconds = budget;
      count = 0xFFFFFFFFu - *first;
    }
    const BYTE rc = station.SendRecords(port, *first + sent, count, size, window, 120000, &run);
    sent += run.sent;
    if (rc != 0) {
      std::fprintf(stderr, "send failed with %u after %u records\n", rc, sent);
      return false;
    }
    longest = std::max(longest, run.longestWaitMs);
  } while (Seconds(start) < budget);
  *first += sent;
  const std::string want = "received " + std::to_string(*first) + " bad 0 end 0";
  const std::string answer = peer.Command("wait " + std::to_string(*first) + " 120000", 125000);
  const double seconds = Seconds(start);
  if (answer != want) {
    std::fprintf(stderr, "peer: %s (wanted %s)\n", answer.c_str(), want.c_str());
    return false;
  }
  const TestLineStats after = station.relay()->stats();
  figure->records = sent;
  figure->recordsPerSecond = sent / seconds;
  figure->longestWaitMs = longest;
  figure->dropped = after.dropped - before.dropped;
  figure->units = after.sent - before.sent;
  return true;
}

std::vector<DWORD> ParseLosses(int argc, char** argv) {
  std::vector<DWORD> losses;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--loss") != 0) continue;
    std::string list = argv[i + 1];
    std::size_t at = 0;
    while (at < list.size()) {
      std::size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      losses.push_back(static_cast<DWORD>(std::atoi(list.substr(at, comma - at).c_str())));
      at = comma + 1;
    }
  }
  if (losses.empty()) losses = {50, 100};
  return losses;
}

std::uint64_t ParseStreamBytes(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--stream") == 0) return std::strtoull(argv[i + 1], nullptr, 10);
  return 256 << 10;
}

struct StreamFigure {
  double seconds = 0;
  double longestPieceMs = 0;
};

// `bytes` more of the agreed sequence through the open send stream, in 16 KB pieces; the
// peer has read them all when it returns true.
bool StreamRun(Station& station, PeerProcess& peer, std::uint64_t bytes, std::uint64_t* written,
               StreamFigure* figure) {
  constexpr std::uint64_t kPiece = 16 << 10;
  const auto start = Clock::now();
  double longest = 0;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::uint64_t piece = std::min(kPiece, bytes - done);
    const auto at = Clock::now();
    if (station.WriteStream(piece, 8, 300000) != 0) return false;
    *written += piece;
    done += piece;
    const std::string answer = peer.Command("swait " + std::to_string(*written) + " 300000", 305000);
    if (answer != "sread " + std::to_string(*written) + " faults 0 end 0") {
      std::fprintf(stderr, "peer: %s\n", answer.c_str());
      return false;
    }
    longest = std::max(longest, Seconds(at) * 1000);
  }
  figure->seconds = Seconds(start);
  figure->longestPieceMs = longest;
  return true;
}

// The same bytes as one long stream, as a sender of a long stream writes them (16 KB blocks,
// 8 queued, only the last one flushing), while the reader's count is looked at every few
// milliseconds: the longest stretch in which the reader got nothing new.
bool StreamRunContinuous(Station& station, PeerProcess& peer, std::uint64_t bytes, std::uint64_t* written,
                         StreamFigure* figure) {
  const std::uint64_t target = *written + bytes;
  const auto start = Clock::now();
  BYTE rc = 0;
  std::thread writer([&] { rc = station.WriteStream(bytes, 8, 300000, 16 << 10); });
  std::uint64_t got = *written;
  auto progressAt = start;
  double longest = 0;
  bool broken = false;
  while (got < target && Seconds(start) < 300) {
    const std::string answer = peer.Command("swait " + std::to_string(target) + " 20", 5000);
    unsigned long long count = 0, faults = 0, end = 0;
    if (std::sscanf(answer.c_str(), "sread %llu faults %llu end %llu", &count, &faults, &end) != 3 ||
        faults != 0 || end != 0) {
      std::fprintf(stderr, "peer: %s\n", answer.c_str());
      broken = true;
      break;
    }
    if (count > got) {
      const auto now = Clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - progressAt).count());
      progressAt = now;
      got = count;
    }
  }
  writer.join();
  if (broken || rc != 0 || got < target) {
    if (!broken) std::fprintf(stderr, "stream write %u, %llu of %llu bytes read\n", rc,
                              static_cast<unsigned long long>(got), static_cast<unsigned long long>(target));
    return false;
  }
  *written = target;
  figure->seconds = Seconds(start);
  figure->longestPieceMs = longest;
  return true;
}

std::vector<WORD> ParseSizes(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--size") == 0)
      return {static_cast<WORD>(std::clamp(std::atoi(argv[i + 1]), 1, 65535))};
  return {1024, 16384};
}

// Both ways of offering records unless --offer names one.
std::vector<Offer> ParseOffers(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--offer") != 0) continue;
    if (std::strcmp(argv[i + 1], "batches") == 0) return {Offer::kBatches};
    if (std::strcmp(argv[i + 1], "continuous") == 0) return {Offer::kContinuous};
    std::fprintf(stderr, "--offer takes batches or continuous, not %s\n", argv[i + 1]);
    std::exit(2);
  }
  return {Offer::kBatches, Offer::kContinuous};
}

DWORD ParseCount(int argc, char** argv, const char* name, DWORD fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return static_cast<DWORD>(std::max(0, std::atoi(argv[i + 1])));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = ParseBenchArgs(argc, argv, 3.0);
  const double budget = std::max(0.2, args.seconds);
  const std::vector<DWORD> losses = ParseLosses(argc, argv);
  const DWORD window = std::max<DWORD>(1, ParseCount(argc, argv, "--window", 16));
  const std::vector<WORD> sizes = ParseSizes(argc, argv);
  const std::vector<Offer> offers = ParseOffers(argc, argv);
  const DWORD seedShift = ParseCount(argc, argv, "--seed", 0);
  const DWORD repeats = std::max<DWORD>(1, ParseCount(argc, argv, "--repeat", 1));

  PeerProcess peer;
  Station station;
  if (!StartPeerAndStation(args.form, args.formName, peer, station)) return 1;
  QtlPort* port = nullptr;
  peer.Command("listen", 0);
  if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session") {
    std::fprintf(stderr, "no session\n");
    return 1;
  }
  peer.Command("receive 32 65535 1 0");

  std::printf("Reliable records between two processes over the %s test line, %u in flight, %.1f s per figure;\n"
              "loss is played on every packet in both directions. Offered in batches of %u (each waited\n"
              "for whole) and continuously (%u kept in flight); \"longest\" is the longest stretch in which\n"
              "no record finished\n",
              args.formName, window, budget, window, window);
  std::printf("%8s %6s %10s | %10s %10s %8s | %10s %10s | %7s %6s\n", "record", "loss", "offered", "records/s",
              "longest ms", "dropped", "0 loss/s", "longest ms", "ratio", "seed");
  DWORD first = 0;
  DWORD allRecords = 0;
  DWORD allUnits = 0;
  int status = 0;
  for (WORD size : sizes) {
    for (Offer offer : offers) {
      // A short warm-up fills the estimators, then the loss-free figure of this size.
      FaultPlan clean;
      station.relay()->SetPlan(clean);
      LossFigure warm, base;
      if (!Run(station, peer, port, size, window, offer, budget / 4, &first, &warm) ||
          !Run(station, peer, port, size, window, offer, budget, &first, &base)) {
        std::fprintf(stderr, "loss-free run failed at %u bytes\n", size);
        status = 1;
        break;
      }
      for (DWORD loss : losses) {
        std::vector<double> rates;
        for (DWORD repeat = 0; repeat < repeats && status == 0; ++repeat) {
          FaultPlan plan;
          plan.seed = 7 + loss + seedShift + 1000 * repeat;
          plan.dropPerMille = loss;
          station.relay()->SetPlan(plan);
          LossFigure lossy;
          if (!Run(station, peer, port, size, window, offer, budget, &first, &lossy)) {
            std::fprintf(stderr, "run failed at %u bytes with %u permille lost\n", size, loss);
            status = 1;
            break;
          }
          std::printf("%8u %5.1f%% %10s | %10.1f %10.0f %8u | %10.1f %10.0f | %7.3f %6llu\n", size, loss / 10.0,
                      OfferName(offer), lossy.recordsPerSecond, lossy.longestWaitMs, lossy.dropped,
                      base.recordsPerSecond, base.longestWaitMs, lossy.recordsPerSecond / base.recordsPerSecond,
                      static_cast<unsigned long long>(plan.seed));
          std::fflush(stdout);
          rates.push_back(lossy.recordsPerSecond);
          allRecords += lossy.records;
          allUnits += lossy.units;
        }
        if (status) break;
        if (rates.size() > 1) {
          std::sort(rates.begin(), rates.end());
          const std::size_t mid = rates.size() / 2;
          const double median = rates.size() % 2 ? rates[mid] : (rates[mid - 1] + rates[mid]) / 2;
          std::printf("%8u %5.1f%% %10s | %10.1f %10s %8s | %10.1f %10s | %7.3f median of %zu\n", size,
                      loss / 10.0, OfferName(offer), median, "", "", base.recordsPerSecond, "",
                      median / base.recordsPerSecond, rates.size());
          std::fflush(stdout);
        }
      }
      allRecords += warm.records + base.records;
      allUnits += warm.units + base.units;
      if (status) break;
    }
    if (status) break;
  }
  std::printf("in all: %u records, %u packets on the line\n", allRecords, allUnits);
  station.relay()->SetPlan(FaultPlan{});
  station.HangUp(port, 10000);

  const std::uint64_t streamBytes = ParseStreamBytes(argc, argv);
  if (status == 0 && streamBytes > 0) {
    // A session carries one stream each way: a fresh one for the stream.
    peer.Command("listen", 0);
    if (station.Call("STATION2", &port, 30000) != 0 || peer.ReadLine(30000) != "session" ||
        peer.Command("sopen recv " + std::to_string(kQtl3TypeBasic)) != "sopen 0" ||
        peer.Command("sread 4 1 0") != "ok" || station.OpenSendStream(port, kQtl3TypeBasic, 0, 10000) != 0) {
      std::fprintf(stderr, "no stream session\n");
      return 1;
    }
    std::printf("\nA plain byte stream of %llu bytes: written in 16 KB pieces, each waited for until the\n"
                "reader has it, and written as one long stream; \"longest\" is the longest stretch in\n"
                "which the reader got nothing new\n",
                static_cast<unsigned long long>(streamBytes));
    std::printf("%6s %10s | %10s %10s %10s\n", "loss", "written", "seconds", "KB/s", "longest ms");
    std::uint64_t written = 0;
    std::vector<DWORD> all{0};
    all.insert(all.end(), losses.begin(), losses.end());
    for (DWORD loss : all) {
      for (const bool continuous : {false, true}) {
        FaultPlan plan;
        plan.seed = 11 + loss + (continuous ? 1000 : 0);
        plan.dropPerMille = loss;
        station.relay()->SetPlan(plan);
        StreamFigure figure;
        const bool ok = continuous ? StreamRunContinuous(station, peer, streamBytes, &written, &figure)
                                   : StreamRun(station, peer, streamBytes, &written, &figure);
        if (!ok) {
          std::fprintf(stderr, "stream run failed with %u permille lost\n", loss);
          status = 1;
          break;
        }
        std::printf("%5.1f%% %10s | %10.2f %10.1f %10.0f\n", loss / 10.0, continuous ? "long" : "pieces",
                    figure.seconds, streamBytes / 1024.0 / figure.seconds, figure.longestPieceMs);
        std::fflush(stdout);
      }
      if (status) break;
    }
    station.relay()->SetPlan(FaultPlan{});
    station.HangUp(port, 10000);
  }
  peer.Command("quit");
  station.Close();
  return status;
}

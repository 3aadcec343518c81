// The file-transfer benchmark: one file of seeded incompressible bytes (1 GiB unless told)
// sent from the Guest to the Host and back, each direction three times (the median is
// printed), beside the bare limits measured in the same run on the same file:
//   cp         the file copied by cp on this machine (what the file system costs);
//   bare TCP   the file read by one process, sent over one plain loopback TCP socket and
//              written by another (what the wire between two processes costs);
//   byte stream  the engine's comm objects of two processes sending records 66 of the
//              copy's size (and of the largest size, and without the coder, and encrypted);
//   copy       the file copied through the engine as the product runs it: the Host process
//              starts the engine with an application that grants rights and lets its service
//              serve, the Guest process starts a job against the Host and hands it the copy
//              request, plain and encrypted.
// Each measured end runs in a process of its own, whose peak resident memory is printed
// beside its figure.
//
//   pgr_qfmbench [--size 64M] [--runs N] [--dir DIR] [--seed N] [--keep]
//
// DIR holds "guest/" and "host/" with the source and the received files (a fresh folder in
// the temporary folder unless told; removed at the end unless --keep). The program prints
// whether each goal is met and exits 0 unless a run failed.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "peer_process.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_text.h"
#include "qfmbench_bare.h"
#include "qfmbench_engine.h"

using namespace qfmbench;

namespace {

enum Direction { kToHost = 0, kToGuest = 1 };
const char* const kDirectionName[2] = {"Guest->Host", "Host->Guest"};

struct Setup {
  std::string self;
  std::string dir;
  std::uint64_t size = 1ull << 30;
  std::uint64_t seed = 1;
  int runs = 3;
  bool keep = false;
};

// Each side sends its "send/file.bin" into the other's "recv" folder, under the same name.
constexpr char kFileName[] = "file.bin";
std::string SendFolder(const Setup& s, Direction d) { return s.dir + (d == kToHost ? "/guest/send/" : "/host/send/"); }
std::string ReceiveFolder(const Setup& s, Direction d) {
  return s.dir + (d == kToHost ? "/host/recv/" : "/guest/recv/");
}
std::string SourceOf(const Setup& s, Direction d) { return SendFolder(s, d) + kFileName; }
std::string TargetOf(const Setup& s, Direction d) { return ReceiveFolder(s, d) + kFileName; }

// One row of the table: how a run in either direction is made, and what the runs gave.
struct Row {
  const char* name;
  std::function<RunFigure(Direction)> run;
  bool lands = true;  // the run writes the direction's target file, which is checked
  double rate[2] = {0, 0};
  long guestRss[2] = {0, 0};
  long hostRss[2] = {0, 0};
  bool failed = false;
  bool measured = false;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The row's runs in both directions, turn about; false when one failed.
bool Measure(const Setup& s, Row& row) {
  std::vector<double> rates[2];
  for (int i = 0; i < s.runs; ++i) {
    for (Direction d : {kToHost, kToGuest}) {
      const std::string target = TargetOf(s, d);
      unlink(target.c_str());
      const RunFigure figure = row.run(d);
      const bool landed = !row.lands || CheckSeededFile(target, s.seed, s.size);
      unlink(target.c_str());
      if (!figure.ok || !landed || figure.seconds <= 0) {
        std::fprintf(stderr, "FAILED: %s %s, run %d%s\n", row.name, kDirectionName[d], i + 1,
                     figure.ok && !landed ? ": the received file differs" : "");
        row.failed = true;
        return false;
      }
      rates[d].push_back(static_cast<double>(s.size) / figure.seconds / 1e6);
      row.guestRss[d] = std::max(row.guestRss[d], figure.guestRssKiB);
      row.hostRss[d] = std::max(row.hostRss[d], figure.hostRssKiB);
    }
  }
  for (Direction d : {kToHost, kToGuest}) row.rate[d] = Median(rates[d]);
  row.measured = true;
  return true;
}

void PrintRow(const Row& row) {
  std::printf("%-34s", row.name);
  for (Direction d : {kToHost, kToGuest}) {
    if (!row.measured) {
      std::printf(" | %9s %8s %8s", row.failed ? "failed" : "-", "", "");
      continue;
    }
    std::printf(" | %9.1f %8.1f %8.1f", row.rate[d], row.guestRss[d] / 1024.0, row.hostRss[d] / 1024.0);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// A row of the engine's byte stream: `recordBytes` per record at compression `level`.
std::function<RunFigure(Direction)> StreamRow(const Setup& s, const EngineRun& engine, bool encrypted,
                                              unsigned recordBytes, unsigned level, std::string* cipher) {
  EngineRun run = engine;
  run.bytes = s.size;
  run.encrypted = encrypted;
  run.recordBytes = recordBytes;
  run.compression = level;
  return [run, cipher](Direction d) { return CommStreamRun(run, d == kToHost, run.encrypted ? cipher : nullptr); };
}

std::function<RunFigure(Direction)> CopyRow(const Setup& s, const EngineRun& engine, bool encrypted,
                                            std::string* cipher) {
  EngineRun run = engine;
  run.bytes = s.size;
  run.encrypted = encrypted;
  return [run, cipher, &s](Direction d) {
    return CopyRun(run, d == kToHost, SourceOf(s, d), ReceiveFolder(s, d), run.encrypted ? cipher : nullptr);
  };
}

// A ratio of two rows per direction against its goal.
void Goal(const char* name, const Row& row, const Row& base, double goal) {
  std::printf("  %-34s", name);
  bool met = row.measured && base.measured;
  for (Direction d : {kToHost, kToGuest}) {
    if (!row.measured || !base.measured || base.rate[d] <= 0) {
      std::printf(" %8s", "-");
      continue;
    }
    const double ratio = row.rate[d] / base.rate[d];
    met = met && ratio >= goal;
    std::printf(" %8.2f", ratio);
  }
  std::printf("   goal at least %.1f: %s\n", goal, !row.measured || !base.measured ? "not measured" : met ? "met" : "NOT met");
}

// The copy's peak memory per process at the run's size against that at 64 MiB.
void RssGoal(const Row& large, const Row& small, std::uint64_t size) {
  if (!large.measured || !small.measured) {
    std::printf("  peak RSS at %.0f MiB against 64 MiB: not measured\n", size / 1048576.0);
    return;
  }
  bool met = true;
  for (int side = 0; side < 2; ++side) {
    const long* big = side == 0 ? large.guestRss : large.hostRss;
    const long* little = side == 0 ? small.guestRss : small.hostRss;
    const long a = std::max(big[0], big[1]);
    const long b = std::max(little[0], little[1]);
    const double growth = b > 0 ? 100.0 * (a - b) / b : 0;
    met = met && b > 0 && a <= b * 1.1;
    std::printf("  peak RSS of the %s process, plain copy, at %.0f MiB against 64 MiB: %.1f against %.1f MiB "
                "(%+.1f %%)\n",
                side == 0 ? "Guest" : "Host", size / 1048576.0, a / 1024.0, b / 1024.0, growth);
  }
  std::printf("  %-34s goal within 10 %%: %s\n", "peak RSS", met ? "met" : "NOT met");
}

bool ParseArgs(int argc, char** argv, Setup* s) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--size") {
      s->size = ParseSize(value);
      ++i;
      if (s->size == 0) return false;
    } else if (arg == "--runs") {
      s->runs = std::max(1, std::atoi(value));
      ++i;
    } else if (arg == "--dir") {
      s->dir = value;
      ++i;
    } else if (arg == "--seed") {
      s->seed = std::strtoull(value, nullptr, 10);
      ++i;
    } else if (arg == "--keep") {
      s->keep = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--role") == 0)
      return i + 1 < argc && std::strncmp(argv[i + 1], "engine-", 7) == 0 ? RunEngineRole(argc, argv)
                                                                          : RunBareRole(argc, argv);

  Setup s;
  if (!ParseArgs(argc, argv, &s)) {
    std::fprintf(stderr, "usage: pgr_qfmbench [--size 64M] [--runs N] [--dir DIR] [--seed N] [--keep]\n");
    return 2;
  }
  s.self = pgr_test_line::ExecutableDir() + "/pgr_qfmbench";
  bool madeDir = false;
  if (s.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qfmbench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    s.dir = pattern;
    madeDir = true;
  }
  std::error_code ec;
  for (Direction d : {kToHost, kToGuest}) {
    std::filesystem::create_directories(SendFolder(s, d), ec);
    std::filesystem::create_directories(ReceiveFolder(s, d), ec);
  }
  if (!WriteSeededFile(SourceOf(s, kToHost), s.seed, s.size) ||
      !WriteSeededFile(SourceOf(s, kToGuest), s.seed, s.size))
    return 1;

  std::printf("File transfer: %.1f MiB of seeded incompressible bytes (seed %llu) each way, the median of %d "
              "runs per direction, files in %s\n",
              s.size / 1048576.0, static_cast<unsigned long long>(s.seed), s.runs, s.dir.c_str());
  std::printf("%-34s | %9s %8s %8s | %9s %8s %8s\n", "", kDirectionName[kToHost], "", "", kDirectionName[kToGuest],
              "", "");
  std::printf("%-34s | %9s %8s %8s | %9s %8s %8s\n", "", "MB/s", "Guest", "Host", "MB/s", "Guest", "Host");
  std::printf("%-34s | %9s %8s %8s | %9s %8s %8s\n", "", "", "MiB RSS", "MiB RSS", "", "MiB RSS", "MiB RSS");

  // The connection's compression as a file manager's job takes it from the connection's
  // default (automatic) setting; data records of the copy's size.
  EngineRun engine;
  engine.self = s.self;
  engine.compression = QfmCompressionForOption(0);
  std::string cipher;

  Row cp{"cp (one process)", [&](Direction d) { return CpRun(SourceOf(s, d), TargetOf(s, d)); }};
  Row tcp{"bare TCP (file, socket, file)",
          [&](Direction d) { return BareTcpRun(s.self, SourceOf(s, d), TargetOf(s, d), d == kToHost); }};
  Row tcp4k{"bare TCP, 4 KiB reads and writes",
            [&](Direction d) { return BareTcpRun(s.self, SourceOf(s, d), TargetOf(s, d), d == kToHost, 4096); }};
  Row streamPlain{"byte stream, plain", StreamRow(s, engine, false, kDataRecordBytes, engine.compression, &cipher)};
  Row streamCrypt{"byte stream, encrypted", StreamRow(s, engine, true, kDataRecordBytes, engine.compression, &cipher)};
  Row streamLarge{"byte stream, 5116-byte records", StreamRow(s, engine, false, kQfmRecordPayloadMax, engine.compression,
                                                              &cipher)};
  Row streamRaw{"byte stream, level 1 (no coder)", StreamRow(s, engine, false, kDataRecordBytes, 1, &cipher)};
  Row copyPlain{"copy, plain", CopyRow(s, engine, false, &cipher)};
  Row copyCrypt{"copy, encrypted", CopyRow(s, engine, true, &cipher)};
  // The byte streams write no file.
  for (Row* row : {&streamPlain, &streamCrypt, &streamLarge, &streamRaw}) row->lands = false;
  int status = 0;
  for (Row* row : {&cp, &tcp, &tcp4k, &streamPlain, &streamLarge, &streamRaw, &streamCrypt, &copyPlain, &copyCrypt}) {
    if (!Measure(s, *row)) status = 1;
    PrintRow(*row);
  }
  std::printf("engine: a Guest and a Host process, one TCP line on loopback, comm objects with the engine's stream "
              "settings, compression level %u, records 66 of %u bytes one per batch; encrypted: %s\n",
              engine.compression, kDataRecordBytes, cipher.empty() ? "-" : cipher.c_str());
  std::printf("copy: each end starts the engine as the product does; the Host's service serves the Guest's job "
              "(an exec slot, record 33 naming the Host), which gets record 39 with no option but the direction; "
              "timed from the request to record 40 with the whole file at its target\n");

  // The peak memory of the copy's processes at 64 MiB, for the comparison.
  Setup small = s;
  small.size = 64ull << 20;
  small.dir = s.dir + "/small";
  small.runs = 1;
  Row copySmall{"copy, plain, 64 MiB", CopyRow(small, engine, false, &cipher)};
  if (s.size != small.size) {
    std::error_code made;
    for (Direction d : {kToHost, kToGuest}) {
      std::filesystem::create_directories(SendFolder(small, d), made);
      std::filesystem::create_directories(ReceiveFolder(small, d), made);
    }
    if (!WriteSeededFile(SourceOf(small, kToHost), small.seed, small.size) ||
        !WriteSeededFile(SourceOf(small, kToGuest), small.seed, small.size) || !Measure(small, copySmall))
      status = 1;
    std::filesystem::remove_all(small.dir, made);
  } else {
    copySmall = copyPlain;
  }

  std::printf("\nGoals, per direction (%s, %s):\n", kDirectionName[kToHost], kDirectionName[kToGuest]);
  Goal("plain copy / bare TCP", copyPlain, tcp, 0.5);
  Goal("plain copy / byte stream", copyPlain, streamPlain, 0.8);
  Goal("encrypted copy / plain copy", copyCrypt, copyPlain, 0.8);
  RssGoal(copyPlain, copySmall, s.size);
  if (!s.keep) {
    std::filesystem::remove_all(s.dir + "/guest", ec);
    std::filesystem::remove_all(s.dir + "/host", ec);
    if (madeDir) std::filesystem::remove(s.dir, ec);
  }
  return status;
}

// File transfer when things go wrong, end to end: the Guest's engine in this process against
// the test Host's file-transfer role, whose knobs play the faults. What the Host sends is
// delayed, paced, dropped, corrupted or announced with a lying length; the Host hangs up in
// the middle of a file; it leaves opens unanswered; its clock runs off; the line between
// them cuts, delays, drops and reorders. Each case ends with the file whole, or with its
// code and nothing half-done left behind; none hangs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/qfm/qfm_open_files.h"
#include "qfm_e2e_support.h"
#include "udp_relay.h"
#include "support/test_wait.h"

namespace qfm_e2e {
namespace {

constexpr char kStreamDefaults[] =
    "{\"delay_ms\": 0, \"bytes_per_second\": 0, \"hangup_after\": 0, \"drop\": false, \"corrupt\": false,"
    " \"lying_length\": false}";

// The last-write stamp a new target bears until it is complete (1 January 1980, UTC).
constexpr long long kFaultsPartialStamp = 315532800;

class QfmFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(line_.Start(LineForm::kTcpPlain)); }
  void TearDown() override {
    if (HasFailure()) {
      // The journal's end says what the Host saw and sent last.
      std::vector<std::string> lines;
      std::ifstream in(line_.Root() / "journal.jsonl");
      for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, 300));
      std::printf("the journal's last lines:\n");
      for (std::size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
        std::printf("%s\n", lines[i].c_str());
    }
    line_.Stop(HasFailure());
  }

  // Sets knobs on the test Host (a JSON object of knobs); the answer must be ok.
  void Knobs(const std::string& knobs) {
    const std::string answer = line_.Control("{\"set\": " + knobs + "}");
    ASSERT_EQ(answer.rfind("{\"ok\":true", 0), 0u) << answer;
    ASSERT_EQ(answer.find("\"not_acting\":[]"), answer.find("\"not_acting\"")) << answer;
  }
  void StreamKnob(const std::string& fields) {
    std::string knob = kStreamDefaults;
    if (!fields.empty()) knob = knob.substr(0, knob.size() - 1) + ", " + fields + "}";
    ASSERT_NO_FATAL_FAILURE(Knobs("{\"qfm.stream\": " + knob + "}"));
  }

  // A fresh job of the script session against the Host.
  DWORD NewJob() {
    qfm_client::JobStart start;
    start.peer = line_.address();
    std::string error;
    const DWORD job = line_.client().StartJob(start, &error);
    EXPECT_NE(job, 0u) << error << "\n" << line_.Seen();
    return job;
  }

  // One file to copy between a fresh Guest folder and a fresh Host folder, one way: where
  // it lies on each side and how the copy request names them.
  struct OneFile {
    fs::path source, target;
    std::string from, to;  // the request's source and destination
  };
  OneFile MakeOneFile(const std::string& tag, int n, bool hostSends, const std::string& name) {
    const fs::path guest = line_.GuestDir(tag + "-" + std::to_string(n));
    const std::string host = line_.HostFolder("C", tag);
    OneFile f;
    f.source = (hostSends ? line_.HostReal(host) : guest) / name;
    f.target = (hostSends ? guest : line_.HostReal(host)) / name;
    f.from = (hostSends ? host : line_.Peer(guest)) + "\\" + name;
    f.to = (hostSends ? line_.Peer(guest) : host) + "\\";
    return f;
  }

  // Sends a copy of one file without waiting for its end; the records seen before it.
  std::size_t SendCopy(DWORD job, const std::string& source, const std::string& destination, DWORD flags) {
    QfmRecCopy request;
    request.jobId = job;
    request.flags = flags;
    std::snprintf(request.source, sizeof request.source, "%s", source.c_str());
    std::snprintf(request.destination, sizeof request.destination, "%s", destination.c_str());
    const std::size_t from = line_.client().Count();
    line_.client().Send(kQfmCmdCopy, request);
    return from;
  }

  // A job whose connection failed keeps it until the script session closes the job, at the
  // next record it gets. A record for the job (a cancel) makes it close the job first
  // (and answer 32, no such job); the Host's session then ends with the connection. Waits
  // for that, so that the next connection is not set up while this one goes.
  void RetireFailedJob(DWORD job) {
    const std::size_t downs = JournalCount("\"kind\":\"message\",\"number\":12,", "\"payload\":\"\"");
    QfmRecWord cancel;
    cancel.value = job;
    const std::size_t from = line_.client().Count();
    line_.client().Send(kQfmCmdCancelJob, cancel);
    qfm_client::ClientRecord status;
    ASSERT_TRUE(line_.client().WaitNext(kQfmCmdStatus, job, from, &status, 30s)) << line_.Seen();
    EXPECT_EQ(status.As<QfmRecStatus>().code, 32u) << "the job is gone";
    EXPECT_TRUE(pgr::test::WaitUntil(
        [&] { return JournalCount("\"kind\":\"message\",\"number\":12,", "\"payload\":\"\"") > downs; },
        std::chrono::seconds(30)))
        << "the Host's session of the job ended";
  }

  // The job's connection failed: its status record 3 with code 81 after `from`.
  bool CommFailed(DWORD job, std::size_t from) {
    qfm_client::ClientRecord status;
    if (!line_.client().WaitNext(kQfmCmdStatus, job, from, &status, 60s)) return false;
    return status.As<QfmRecStatus>().code == kQfmCommError;
  }

  // Whether a report of the job after `from` carries `code` (a decision or a file's end).
  bool Reported(DWORD job, std::size_t from, DWORD code) {
    const std::vector<qfm_client::ClientRecord> records = line_.client().Records();
    for (std::size_t i = from; i < records.size(); ++i) {
      const auto& r = records[i];
      if (r.command == kQfmCmdReport && qfm_client::ClientJobOf(r) == job && r.As<QfmRecReport>().code == code)
        return true;
    }
    return false;
  }

  // The payload bytes of the records `command` the journal holds in direction `dir` ("in"
  // from the Guest, "out" to it), from journal line `fromLine` on; and the lines now.
  std::size_t JournalPayload(int command, const char* dir, std::size_t fromLine, std::size_t* lines = nullptr) {
    std::ifstream in(line_.Root() / "journal.jsonl");
    std::size_t n = 0, total = 0;
    const std::string kind = "\"kind\":\"record\"";
    const std::string direction = std::string("\"dir\":\"") + dir + "\"";
    const std::string cmd = "\"command\":" + std::to_string(command) + ",\"bytes\":";
    for (std::string l; std::getline(in, l); ++n) {
      if (n < fromLine || l.find(kind) == std::string::npos || l.find(direction) == std::string::npos) continue;
      const std::size_t at = l.find(cmd);
      if (at == std::string::npos) continue;
      total += std::stoul(l.substr(at + cmd.size())) - 4;
    }
    if (lines) *lines = n;
    return total;
  }
  std::size_t JournalLines() {
    std::size_t lines = 0;
    JournalPayload(0, "in", 0, &lines);
    return lines;
  }
  std::size_t JournalCount(const std::string& text, const std::string& also) {
    std::ifstream in(line_.Root() / "journal.jsonl");
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);)
      n += l.find(text) != std::string::npos && l.find(also) != std::string::npos;
    return n;
  }
  bool JournalHas(const std::string& text) {
    std::ifstream in(line_.Root() / "journal.jsonl");
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  QfmE2eLine line_;
};

// ---- what the Host sends ----

struct StreamRow {
  const char* name;
  const char* fields;   // of qfm.stream
  bool hostSends;
  std::size_t size;
  // What becomes of the copy: 0 its end code is 0 and the file arrives whole; 160 the file
  // fails its end check (the copy goes on without asking) and is not kept; 81 the
  // connection ends and the file is not kept.
  DWORD outcome;
  const char* journalled;  // the fault line the journal shows
};

TEST_F(QfmFaults, WhatTheHostSendsArrivesWholeOrEndsWithItsCode) {
  const StreamRow rows[] = {
      {"delay", "\"delay_ms\": 20", true, 60000, 0, nullptr},
      {"delay up", "\"delay_ms\": 20", false, 60000, 0, nullptr},
      {"paced", "\"bytes_per_second\": 400000", true, 200000, 0, nullptr},
      {"drop", "\"drop\": true", true, 50000, kQfmCodeChecksum, "\"dropped\":"},
      {"corrupt", "\"corrupt\": true", true, 50000, kQfmCodeChecksum, "\"corrupted\":"},
      {"lying length", "\"lying_length\": true", true, 50000, kQfmCommError, "\"lied\":true"},
      {"lying length up", "\"lying_length\": true", false, 50000, kQfmCommError, "\"lied\":true"},
  };
  int n = 0;
  for (const StreamRow& row : rows) {
    SCOPED_TRACE(row.name);
    const OneFile f = MakeOneFile("Stream", ++n, row.hostSends, "f.bin");
    const fs::path& source = f.source;
    const fs::path& target = f.target;
    QfmE2eWriteFile(source, row.size, 100 + n);
    const DWORD job = NewJob();
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(StreamKnob(row.fields));
    const DWORD flags = kQfmFlagOverwrite | kQfmCopyNeverAsk | (row.hostSends ? kQfmCopyHostSends : 0);
    const std::size_t seen = SendCopy(job, f.from, f.to, flags);
    if (row.outcome == kQfmCommError) {
      EXPECT_TRUE(CommFailed(job, seen)) << line_.Seen();
    } else {
      qfm_client::ClientRecord end;
      ASSERT_TRUE(line_.client().WaitNext(kQfmCmdCopyEnd, job, seen, &end, 120s)) << line_.Seen();
      EXPECT_EQ(end.As<QfmRecEnd>().code, 0u) << line_.Seen();
    }
    ASSERT_NO_FATAL_FAILURE(StreamKnob(""));
    if (row.outcome == kQfmCommError) {
      ASSERT_NO_FATAL_FAILURE(RetireFailedJob(job));
    }
    if (row.outcome == 0) {
      std::string out;
      EXPECT_TRUE(QfmE2eShell("cmp " + QfmE2eQuote(source) + " " + QfmE2eQuote(target), &out)) << out;
    } else {
      if (row.outcome == kQfmCodeChecksum) {
        EXPECT_TRUE(Reported(job, seen, kQfmCodeChecksum)) << line_.Seen();
      }
      // The receiver lets a broken-off new file go (the Host's session goes with the
      // Guest's job once that hangs up).
      EXPECT_TRUE(pgr::test::WaitUntil([&] { return !fs::exists(target); }, std::chrono::seconds(30)))
          << target;
    }
    if (row.journalled) {
      EXPECT_TRUE(JournalHas(row.journalled)) << "the journal names the fault";
    }
  }
}

// ---- a hang-up in the middle of a file, and the copy that resumes it ----

struct HangUpRow {
  const char* name;
  bool hostSends;
  bool crashRecovery;
  bool overwrite;  // the target stands with older content
};

TEST_F(QfmFaults, AHangUpMidFileKeepsAPartialOnlyWithCrashRecoveryAndDeltaSendsTheRest) {
  const HangUpRow rows[] = {
      {"new to the Host, kept", false, true, false},   {"new to the Host", false, false, false},
      {"new to the Guest, kept", true, true, false},   {"new to the Guest", true, false, false},
      {"overwrite on the Host", false, true, true},    {"overwrite on the Guest", true, true, true},
  };
  constexpr std::size_t kSize = 700000;
  constexpr std::size_t kHangUpAfter = 250000;
  int n = 0;
  for (const HangUpRow& row : rows) {
    SCOPED_TRACE(row.name);
    const OneFile f = MakeOneFile("Resume", ++n, row.hostSends, "big.bin");
    const fs::path& source = f.source;
    const fs::path& target = f.target;
    const std::string& from = f.from;
    const std::string& to = f.to;
    QfmE2eWriteFile(source, kSize, 200 + n);
    if (row.overwrite) QfmE2eWriteFile(target, kSize / 2, 300 + n);
    const std::string old = row.overwrite ? QfmE2eReadFile(target) : std::string();
    const DWORD keep = row.crashRecovery ? kQfmFlagCrashRecovery : 0;
    const DWORD direction = row.hostSends ? kQfmCopyHostSends : 0;

    const DWORD job = NewJob();
    ASSERT_NE(job, 0u);
    const std::size_t downs = JournalCount("\"kind\":\"message\",\"number\":12,", "\"payload\":\"\"");
    ASSERT_NO_FATAL_FAILURE(StreamKnob("\"hangup_after\": " + std::to_string(kHangUpAfter)));
    const std::size_t seen = SendCopy(job, from, to, kQfmFlagOverwrite | keep | direction);
    EXPECT_TRUE(CommFailed(job, seen)) << line_.Seen();
    ASSERT_NO_FATAL_FAILURE(StreamKnob(""));
    EXPECT_TRUE(JournalHas("\"played\":\"hangup\""));

    // The receiving end let the file go: the Guest's open-files table is empty, or the
    // Host's session ended (its peer-down notice comes after its files are done).
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          return row.hostSends ? QfmOpenFiles().Used() == 0
                               : JournalCount("\"kind\":\"message\",\"number\":12,", "\"payload\":\"\"") > downs;
        },
        std::chrono::seconds(30)))
        << "the receiving end did not let the file go";
    // What stands in the target's place, and nothing else (no temporary of the overwrite).
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) files += e.path() != source;
    if (row.overwrite) {
      EXPECT_EQ(QfmE2eReadFile(target), old) << "the old content stays";
    } else if (!row.crashRecovery) {
      EXPECT_FALSE(fs::exists(target)) << "a broken-off new file goes";
    } else {
      ASSERT_TRUE(fs::exists(target));
      EXPECT_EQ(QfmE2eMtime(target), kFaultsPartialStamp) << "the partial never passes for complete";
    }
    EXPECT_EQ(files, fs::exists(target) ? 1u : 0u);
    if (!row.crashRecovery || row.overwrite) continue;

    // The partial is a prefix of the file and never passes for complete.
    const std::string partial = QfmE2eReadFile(target);
    const std::string whole = QfmE2eReadFile(source);
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), whole.size());
    EXPECT_EQ(whole.compare(0, partial.size(), partial), 0) << "a prefix of the source";

    // The next delta copy (only newer, even) completes it and sends only what is missing.
    const std::size_t lines = JournalLines();
    const DWORD again = NewJob();
    ASSERT_NE(again, 0u);
    const std::size_t seen2 = SendCopy(again, from, to, kQfmCopyDelta | kQfmFlagOverwrite | kQfmFlagOnlyNewer | keep | direction);
    qfm_client::ClientRecord end;
    ASSERT_TRUE(line_.client().WaitNext(kQfmCmdCopyEnd, again, seen2, &end, 120s)) << line_.Seen();
    EXPECT_EQ(end.As<QfmRecEnd>().code, 0u) << line_.Seen();
    std::string out;
    EXPECT_TRUE(QfmE2eShell("cmp " + QfmE2eQuote(source) + " " + QfmE2eQuote(target), &out)) << out;
    const char* sender = row.hostSends ? "out" : "in";
    EXPECT_EQ(JournalPayload(kQfmCmdData, sender, lines), 0u) << "no plain data";
    EXPECT_LE(JournalPayload(kQfmCmdDeltaLiteral, sender, lines), kSize - partial.size() + 8192)
        << "literal bytes beyond what was missing";
    EXPECT_GT(JournalPayload(kQfmCmdDeltaLiteral, sender, lines), 0u);
  }
}

// ---- a cancel before any data ----

// The Host has made the new file and its answer to the header is slow to come; the user
// cancels meanwhile. The file goes at the cancel, while the job and the Host's session
// stand, with crash recovery too (a cancelled file is not one to resume).
TEST_F(QfmFaults, ACancelBeforeAnyDataRemovesTheHostsNewFileAtOnce) {
  int n = 0;
  for (const DWORD keep : {0u, kQfmFlagCrashRecovery}) {
    SCOPED_TRACE(keep ? "crash recovery" : "plain");
    const OneFile f = MakeOneFile("Cancel", ++n, false, "c.bin");
    QfmE2eWriteFile(f.source, 80000, 600 + n);
    const DWORD job = NewJob();
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(StreamKnob("\"delay_ms\": 700"));
    const std::size_t seen = SendCopy(job, f.from, f.to, kQfmFlagOverwrite | keep);
    ASSERT_TRUE(pgr::test::WaitUntil([&] { return fs::exists(f.target); }, std::chrono::seconds(30)))
        << "the Host made the file";
    QfmRecWord cancel;
    cancel.value = job;
    line_.client().Send(kQfmCmdCancelJob, cancel);
    qfm_client::ClientRecord end;
    ASSERT_TRUE(line_.client().WaitNext(kQfmCmdCopyEnd, job, seen, &end, 60s)) << line_.Seen();
    EXPECT_EQ(end.As<QfmRecEnd>().code, kQfmCodeCancelled);
    EXPECT_TRUE(pgr::test::WaitUntil([&] { return !fs::exists(f.target); }, std::chrono::seconds(30)))
        << "the new file stays after the cancel";
    ASSERT_NO_FATAL_FAILURE(StreamKnob(""));
    EXPECT_EQ(JournalPayload(kQfmCmdData, "in", 0), 0u) << "no data went";
  }
}

// ---- the Host's service leaves opens unanswered ----

TEST_F(QfmFaults, AnUnansweredOpenEndsTheJobWith81AndTheNextOpenIsServed) {
  for (const char* how : {"silent", "third_listen"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(Knobs(std::string("{\"qfm.open\": {\"") + how + "\": true}}"));
    qfm_client::JobStart start;
    start.peer = line_.address();
    std::string error;
    const std::size_t from = line_.client().Count();
    EXPECT_EQ(line_.client().StartJob(start, &error, 60s), 0u) << "the open is never answered";
    // The job's open call timed out: communication error 81.
    bool failed = false;
    const std::vector<qfm_client::ClientRecord> records = line_.client().Records();
    for (std::size_t i = from; i < records.size(); ++i)
      failed |= records[i].command == kQfmCmdStatus && records[i].As<QfmRecStatus>().code == kQfmCommError;
    EXPECT_TRUE(failed) << line_.Seen();
    EXPECT_TRUE(JournalHas(std::string("\"played\":\"") + how + "\""));
    ASSERT_NO_FATAL_FAILURE(Knobs("{\"qfm.open\": {\"silent\": false, \"third_listen\": false}}"));
    EXPECT_NE(NewJob(), 0u) << "served again";
  }
}

// ---- the Host's clock runs off ----

struct SkewRow {
  const char* name;
  long long skew;        // seconds the Host's clock is ahead
  bool otherSize;        // the Guest's file changed size, keeping its time
  DWORD code;            // the decision on the synchronised file (0: it is sent)
};

TEST_F(QfmFaults, ASkewedHostClockDecidesTheSynchronisation) {
  const SkewRow rows[] = {
      {"in step", 0, false, kQfmCodeSkippedTimestamp},
      {"an hour ahead", 3600, false, kQfmCodeSkippedTimestamp},
      {"an hour behind", -3600, false, 0},
      {"a second ahead, other size", 1, true, kQfmCodeSameTimestamp},
      {"an hour ahead, other size", 3600, true, kQfmCodeSkippedTimestamp},
  };
  int n = 0;
  for (const SkewRow& row : rows) {
    for (bool hostSends : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (hostSends ? ", from the Host" : ", to the Host"));
      const OneFile f = MakeOneFile("Skew", ++n, hostSends, "s.bin");
      const fs::path& source = f.source;
      const fs::path& target = f.target;
      // Both ends hold the same file with the same time; then the sender's changes.
      QfmE2eWriteFile(target, 30000, 400 + n);
      fs::copy_file(target, source);
      const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(5);
      fs::last_write_time(source, stamp);
      fs::last_write_time(target, stamp);
      const std::string before = QfmE2eReadFile(target);
      QfmE2eWriteFile(source, row.otherSize ? 31000 : 30000, 500 + n);
      fs::last_write_time(source, stamp);
      // The row's skew makes the target look newer by it: the Host's clock ahead for a
      // target on the Host, behind for a source on it.
      ASSERT_NO_FATAL_FAILURE(Knobs("{\"clock.skew\": " + std::to_string(hostSends ? -row.skew : row.skew) + "}"));
      const std::size_t seen = line_.client().Count();
      const DWORD code =
          line_.Copy(f.from, f.to, kQfmFlagOverwrite | kQfmFlagOnlyNewer | (hostSends ? kQfmCopyHostSends : 0));
      ASSERT_NO_FATAL_FAILURE(Knobs("{\"clock.skew\": 0}"));
      EXPECT_EQ(code, 0u) << line_.Seen();
      if (row.code == 0) {
        EXPECT_EQ(QfmE2eReadFile(target), QfmE2eReadFile(source)) << "the newer source is sent";
      } else {
        EXPECT_TRUE(Reported(line_.job(), seen, row.code)) << line_.Seen();
        EXPECT_EQ(QfmE2eReadFile(target), before) << "the target stays";
      }
    }
  }
}

}  // namespace
}  // namespace qfm_e2e

namespace qfm_e2e {
namespace {

// ---- a copy through a hostile line ----
//
// Through a TCP line cut into small late pieces, a UDP line that loses, repeats, reorders
// and damages datagrams, and a TCP line cut off in the middle of the copy (which the
// Guest's line calls again): the tree arrives whole both ways, or the copy ends with 81.

// A TCP relay that passes what it reads on in small pieces of random sizes, pausing now and
// then: the transport's frames arrive split anywhere and late. With a cut, it drops both
// ends of each call once that many bytes went through it (the line may call again).
class FaultsChopRelay {
 public:
  ~FaultsChopRelay() { Stop(); }

  bool Start(const std::string& address, std::uint16_t port, std::uint32_t seed, std::uint64_t cutAfter = 0) {
    cutAfter_ = cutAfter;
    address_ = address;
    target_ = port;
    seed_ = seed;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
  }
  void Stop() {
    stopping_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : pumps_) t.join();
    pumps_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t pieces() const { return pieces_.load(); }
  int calls() const { return calls_.load(); }

 private:
  void Accept() {
    while (!stopping_) {
      const int guest = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (guest < 0) return;
      const int host = pgr::e2e::CallOnward(guest, address_, target_);
      if (host < 0) continue;
      const std::uint32_t seed = seed_++;
      ++calls_;
      pumps_.emplace_back([this, guest, host, seed] { Pump(guest, host, seed); });
    }
  }
  void Pump(int guest, int host, std::uint32_t seed) {
    std::mt19937 random(seed);
    bool open[2] = {true, true};
    std::uint64_t carried = 0;
    while ((open[0] || open[1]) && !stopping_ && (cutAfter_ == 0 || carried < cutAfter_)) {
      pollfd p[2] = {{open[0] ? guest : -1, POLLIN, 0}, {open[1] ? host : -1, POLLIN, 0}};
      if (poll(p, 2, 100) < 0 && errno != EINTR) break;
      for (int side = 0; side < 2; ++side) {
        if (p[side].revents == 0) continue;
        const int from = side == 0 ? guest : host, to = side == 0 ? host : guest;
        std::uint8_t buffer[16384];
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) {
          open[side] = false;
          shutdown(to, SHUT_WR);
          continue;
        }
        for (ssize_t at = 0; at < n;) {
          const ssize_t piece = std::min<ssize_t>(n - at, 1 + static_cast<ssize_t>(random() % 300));
          const ssize_t w = send(to, buffer + at, static_cast<std::size_t>(piece), MSG_NOSIGNAL);
          if (w <= 0) break;
          at += w;
          carried += static_cast<std::uint64_t>(w);
          ++pieces_;
          // The line holds a piece back now and then, as a slow network does.
          if (random() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 3));
        }
      }
    }
    close(guest);
    close(host);
  }

  std::string address_;
  std::uint16_t target_ = 0, port_ = 0;
  std::uint32_t seed_ = 1;
  std::uint64_t cutAfter_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> pieces_{0};
  std::atomic<int> calls_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

enum class FaultsHostileLine { kChoppedTcp, kLossyUdp, kCutTcp };

// The Guest's engine and clients on a line to the test Host through a hostile relay.
class QfmFaultsHostile : public ::testing::TestWithParam<FaultsHostileLine> {
 protected:
  // The UDP stations: the Host at 127.0.0.4 sees the relay's 127.0.0.5 as the Guest; the
  // Guest at 127.0.0.3 sees the relay's 127.0.0.2 as the Host; one port.
  void SetUp() override {
    const bool udp = GetParam() == FaultsHostileLine::kLossyUdp;
    std::string first, error;
    ASSERT_TRUE(host_.Start(std::string("role files\n") +
                                (udp ? "listen udp 127.0.0.4:0 peer=127.0.0.5\n" : "listen tcp 127.0.0.1:0\n") +
                                "name 1 FILESHOST\nserve files ms=600000\n",
                            &first))
        << first;
    ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
    for (const std::string& l : host_.lines()) {
      const std::size_t at = l.find("root=");
      if (l.rfind("NOTE files", 0) == 0 && at != std::string::npos) root_ = l.substr(at + 5, l.find(' ', at) - at - 5);
    }
    pgr_test_line::StationOptions options;
    options.id = 2;
    options.name = "FILESGUEST";
    if (udp) {
      pgr_test_line::UdpRelayPlan plan;
      plan.lossPerMille = 80;
      plan.duplicatePerMille = 30;
      plan.corruptPerMille = 5;
      plan.reorderPerMille = 100;
      plan.seed = 7;
      ASSERT_TRUE(udp_.Start("127.0.0.5", "127.0.0.4", "127.0.0.2", "127.0.0.3", host_.port(), plan, &error)) << error;
      options.real = pgr_test_line::RealLine::kUdp;
      options.ownAddress = "127.0.0.3";
      options.peerAddress = "127.0.0.2";
      options.ownPort = host_.port();
    } else {
      // The cut falls in the first copy, well after the session started.
      const bool cut = GetParam() == FaultsHostileLine::kCutTcp;
      ASSERT_TRUE(chop_.Start(host_.address(), host_.port(), 11, cut ? 250000 : 0));
      options.real = pgr_test_line::RealLine::kTcp;
      options.callLine = true;
      options.peerAddress = "127.0.0.1";
      options.peerPort = chop_.port();
    }
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    station_open_ = true;
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus));
    engine_ = true;
    guest_ = pgr::test::TestHome() / "qfm-faults-hostile";
    fs::remove_all(guest_);
    fs::create_directories(guest_);
    ASSERT_TRUE(browse_.Open("FILESHOST", &error, 0, 0, 60s)) << error;
    ASSERT_TRUE(client_.Open(&error)) << error;
    qfm_client::JobStart start;
    start.peer = browse_.PeerAddress();
    job_ = client_.StartJob(start, &error);
    ASSERT_NE(job_, 0u) << error;
  }
  void TearDown() override {
    client_.Close();
    browse_.Close();
    if (engine_) qfm_test::StopEngine();
    if (station_open_) station_.Close();
    chop_.Stop();
    udp_.Stop();
    const std::string control = root_ + "/control.sock";
    std::string answer, error;
    pgr_testhost::files::FilesControlRequest(control, "{\"end\": true}", &answer, &error);
    EXPECT_EQ(host_.Finish(30000), 0) << host_.Transcript();
  }

  // The copy's end code; 0xFFFFFFFF when it ended with the connection (status 81).
  DWORD CopyOrFail(const std::string& source, const std::string& destination, DWORD flags) {
    QfmRecCopy request;
    request.jobId = job_;
    request.flags = flags;
    std::snprintf(request.source, sizeof request.source, "%s", source.c_str());
    std::snprintf(request.destination, sizeof request.destination, "%s", destination.c_str());
    const std::size_t from = client_.Count();
    client_.Send(kQfmCmdCopy, request);
    qfm_client::ClientRecord got;
    EXPECT_TRUE(client_.WaitUntil(
        [&](const std::vector<qfm_client::ClientRecord>& all) {
          for (std::size_t i = from; i < all.size(); ++i) {
            if (qfm_client::ClientJobOf(all[i]) != job_) continue;
            if (all[i].command == kQfmCmdCopyEnd ||
                (all[i].command == kQfmCmdStatus && all[i].As<QfmRecStatus>().code == kQfmCommError)) {
              got = all[i];
              return true;
            }
          }
          return false;
        },
        180s))
        << "the copy neither ended nor failed: it hangs";
    return got.command == kQfmCmdCopyEnd ? got.As<QfmRecEnd>().code : 0xFFFFFFFFu;
  }
  std::string Peer(const fs::path& path) {
    std::string peer;
    EXPECT_EQ(QfmPathToPeer(QfmLocalDrives(), path.string(), &peer), 0u);
    return peer;
  }

  pgr_testhost::HostProcess host_;
  FaultsChopRelay chop_;
  pgr_test_line::UdpRelay udp_;
  pgr_test_line::Station station_;
  bool station_open_ = false, engine_ = false;
  qfm_client::ScriptClient client_;
  qfm_client::BrowseClient browse_;
  std::string root_;
  fs::path guest_;
  DWORD job_ = 0;
};

TEST_P(QfmFaultsHostile, ACopyArrivesWholeOrEndsWith81BothWays) {
  const fs::path source = guest_ / "source";
  fs::create_directories(source / "sub");
  const std::size_t sizes[] = {0, 1, 4097, 70000, 300000};
  unsigned seed = 40;
  for (std::size_t size : sizes) QfmE2eWriteFile(source / ("h" + std::to_string(size) + ".bin"), size, seed++);
  QfmE2eWriteFile(source / "sub" / "inner.bin", 20000, seed++);
  fs::create_directories(fs::path(root_) / "volumes" / "C" / "Hostile");
  const DWORD flags = kQfmCopySubfolders | kQfmFlagOverwrite;
  const DWORD up = CopyOrFail(Peer(source) + "\\*.*", "C:\\Hostile\\", flags);
  if (up == 0xFFFFFFFFu) {
    // The line broke: nothing more to learn from this line.
    std::printf("the copy to the Host ended with 81 on this line\n");
    return;
  }
  EXPECT_EQ(up, 0u) << qfm_client::ClientDescribe(client_.Records());
  ExpectSameTree(source, fs::path(root_) / "volumes" / "C" / "Hostile");
  const fs::path back = guest_ / "back";
  fs::create_directories(back);
  const DWORD down = CopyOrFail("C:\\Hostile\\*.*", Peer(back) + "\\", flags | kQfmCopyHostSends);
  if (down == 0xFFFFFFFFu) {
    std::printf("the copy from the Host ended with 81 on this line\n");
    return;
  }
  EXPECT_EQ(down, 0u) << qfm_client::ClientDescribe(client_.Records());
  ExpectSameTree(source, back);
  if (GetParam() == FaultsHostileLine::kCutTcp) {
    EXPECT_GT(chop_.calls(), 1) << "the line was cut and called again";
  } else if (GetParam() == FaultsHostileLine::kChoppedTcp) {
    EXPECT_GT(chop_.pieces(), 500u) << "the relay cut the stream";
  } else {
    const pgr_test_line::UdpRelayStats stats = udp_.Stats();
    EXPECT_GT(stats.dropped, 0u);
    EXPECT_GT(stats.reordered, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, QfmFaultsHostile,
                         ::testing::Values(FaultsHostileLine::kChoppedTcp, FaultsHostileLine::kLossyUdp,
                                           FaultsHostileLine::kCutTcp),
                         [](const ::testing::TestParamInfo<FaultsHostileLine>& row) {
                           switch (row.param) {
                             case FaultsHostileLine::kChoppedTcp: return std::string("ChoppedTcp");
                             case FaultsHostileLine::kLossyUdp: return std::string("LossyUdp");
                             case FaultsHostileLine::kCutTcp: return std::string("CutTcp");
                           }
                           return std::string("?");
                         });

}  // namespace
}  // namespace qfm_e2e

// File transfer when things go wrong, end to end: the Guest's engine in this process against
// the test Host's file-transfer role, whose knobs play the faults. What the Host sends is
// delayed, paced, dropped, corrupted or announced with a lying length; the Host hangs up in
// the middle of a file; it leaves opens unanswered; its clock runs off. Each case ends with
// the file whole, or with its code and nothing half-done left behind; none hangs.

#include <gtest/gtest.h>

#include "qfm_e2e_support.h"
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
    const fs::path guest = line_.GuestDir("stream-" + std::to_string(++n));
    const std::string host = line_.HostFolder("C", "Stream");
    const fs::path source = row.hostSends ? line_.HostReal(host) / "f.bin" : guest / "f.bin";
    const fs::path target = row.hostSends ? guest / "f.bin" : line_.HostReal(host) / "f.bin";
    QfmE2eWriteFile(source, row.size, 100 + n);
    const DWORD job = NewJob();
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(StreamKnob(row.fields));
    const DWORD flags = kQfmFlagOverwrite | kQfmCopyNeverAsk | (row.hostSends ? kQfmCopyHostSends : 0);
    const std::string from = (row.hostSends ? host : line_.Peer(guest)) + "\\f.bin";
    const std::string to = (row.hostSends ? line_.Peer(guest) : host) + "\\";
    const std::size_t seen = SendCopy(job, from, to, flags);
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
    const fs::path guest = line_.GuestDir("hangup-" + std::to_string(++n));
    const std::string host = line_.HostFolder("C", "Resume");
    const fs::path source = row.hostSends ? line_.HostReal(host) / "big.bin" : guest / "big.bin";
    const fs::path target = row.hostSends ? guest / "big.bin" : line_.HostReal(host) / "big.bin";
    QfmE2eWriteFile(source, kSize, 200 + n);
    if (row.overwrite) QfmE2eWriteFile(target, kSize / 2, 300 + n);
    const std::string old = row.overwrite ? QfmE2eReadFile(target) : std::string();
    const DWORD keep = row.crashRecovery ? kQfmFlagCrashRecovery : 0;
    const DWORD direction = row.hostSends ? kQfmCopyHostSends : 0;
    const std::string from = (row.hostSends ? host : line_.Peer(guest)) + "\\big.bin";
    const std::string to = (row.hostSends ? line_.Peer(guest) : host) + "\\";

    const DWORD job = NewJob();
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(StreamKnob("\"hangup_after\": " + std::to_string(kHangUpAfter)));
    const std::size_t seen = SendCopy(job, from, to, kQfmFlagOverwrite | keep | direction);
    EXPECT_TRUE(CommFailed(job, seen)) << line_.Seen();
    ASSERT_NO_FATAL_FAILURE(StreamKnob(""));
    EXPECT_TRUE(JournalHas("\"played\":\"hangup\""));

    // What stands in the target's place once both ends let the file go.
    const auto settled = [&] {
      if (row.overwrite) return fs::exists(target) && QfmE2eReadFile(target) == old;
      if (!row.crashRecovery) return !fs::exists(target);
      return fs::exists(target) && QfmE2eMtime(target) == kFaultsPartialStamp;
    };
    ASSERT_TRUE(pgr::test::WaitUntil(settled, std::chrono::seconds(30)))
        << target << (fs::exists(target) ? " stands, stamped " + std::to_string(QfmE2eMtime(target)) : " is gone");
    // Nothing but the target is left in its folder (no temporary of the overwrite).
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(target.parent_path())) files += e.path() != source;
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
      const fs::path guest = line_.GuestDir("skew-" + std::to_string(++n));
      const std::string host = line_.HostFolder("C", "Skew");
      const fs::path hostFile = line_.HostReal(host) / "s.bin";
      const fs::path guestFile = guest / "s.bin";
      // Both ends hold the same file with the same time; then the sender's changes.
      QfmE2eWriteFile(guestFile, 30000, 400 + n);
      fs::copy_file(guestFile, hostFile);
      const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(5);
      fs::last_write_time(guestFile, stamp);
      fs::last_write_time(hostFile, stamp);
      const fs::path source = hostSends ? hostFile : guestFile;
      const fs::path target = hostSends ? guestFile : hostFile;
      const std::string before = QfmE2eReadFile(target);
      QfmE2eWriteFile(source, row.otherSize ? 31000 : 30000, 500 + n);
      fs::last_write_time(source, stamp);
      // The row's skew makes the target look newer by it: the Host's clock ahead for a
      // target on the Host, behind for a source on it.
      ASSERT_NO_FATAL_FAILURE(Knobs("{\"clock.skew\": " + std::to_string(hostSends ? -row.skew : row.skew) + "}"));
      const std::string from = (hostSends ? host : line_.Peer(guest)) + "\\s.bin";
      const std::string to = (hostSends ? line_.Peer(guest) : host) + "\\";
      const std::size_t seen = line_.client().Count();
      const DWORD code =
          line_.Copy(from, to, kQfmFlagOverwrite | kQfmFlagOnlyNewer | (hostSends ? kQfmCopyHostSends : 0));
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

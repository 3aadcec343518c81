#pragma once
// What the file-transfer conversation tests share: the test Host program in its
// file-transfer role on a TCP line, a station of this process that calls it with a comm
// object as a Guest's pane or job does, the records that come back in their in-memory
// form, and the Host's journal read back through the Python reader of the wire records
// (tests/qfm/qfm_records.py), which knows the wire layouts independently of both ends.

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files_control.h"
#include "host_process.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_comm_test_support.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace qfm_e2e {

using Record = qfm_comm_test::Record;
using Records = std::vector<Record>;

// Generous: the machine may be loaded.
inline constexpr std::chrono::seconds kQfmE2eLimit{30};

template <class Layout>
Record QfmE2eRecord(WORD command, const Layout& layout) {
  return qfm_comm_test::LayoutRecord(command, layout);
}
inline Record QfmE2eEmpty(WORD command) {
  Record r;
  r.command = command;
  return r;
}
// A request whose payload is a text with its zero (18, 19, 20 and 22).
inline Record QfmE2eText(WORD command, const std::string& text) {
  Record r;
  r.command = command;
  r.payload.assign(text.begin(), text.end());
  r.payload.push_back(0);
  return r;
}

// The in-memory layout of a record that arrived (the payload as the comm object decoded it).
template <class Layout>
Layout QfmE2eAs(const Record& r) {
  Layout out{};
  std::memcpy(static_cast<void*>(&out), r.payload.data(), std::min(sizeof out, r.payload.size()));
  return out;
}

inline std::string QfmE2eHex(const std::vector<BYTE>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Builds golden wire bytes field by field, little-endian, as the line carries them.
class QfmE2eWire {
 public:
  QfmE2eWire& B(unsigned v) {
    bytes_.push_back(static_cast<BYTE>(v));
    return *this;
  }
  QfmE2eWire& H(unsigned v) { return B(v & 0xFF).B((v >> 8) & 0xFF); }
  QfmE2eWire& W(std::uint32_t v) { return H(v & 0xFFFF).H(v >> 16); }
  QfmE2eWire& Q(std::uint64_t v) { return W(static_cast<std::uint32_t>(v)).W(static_cast<std::uint32_t>(v >> 32)); }
  QfmE2eWire& T(const QfmDateTime& t) {
    return B(t.day).B(t.month).H(t.year).B(t.minute).B(t.hour).B(t.hundredths).B(t.second);
  }
  // A fixed field: the text, then zeros up to `size`.
  QfmE2eWire& F(const std::string& text, std::size_t size) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.resize(bytes_.size() + size - text.size(), 0);
    return *this;
  }
  QfmE2eWire& Z(const std::string& text) { return F(text, text.size() + 1); }
  QfmE2eWire& Zeros(std::size_t n) { return F("", n); }
  const std::vector<BYTE>& bytes() const { return bytes_; }
  // The whole record: command, length, payload.
  std::string Record(WORD command) const {
    std::vector<BYTE> all{static_cast<BYTE>(command), static_cast<BYTE>(command >> 8),
                          static_cast<BYTE>(bytes_.size()), static_cast<BYTE>(bytes_.size() >> 8)};
    all.insert(all.end(), bytes_.begin(), bytes_.end());
    return QfmE2eHex(all);
  }

 private:
  std::vector<BYTE> bytes_;
};

// One record of the journal as the Python reader decoded it.
struct QfmE2eJournalRecord {
  int seq = 0;
  std::string dir;  // "in": from the Guest
  int command = 0;
  int length = 0;
  std::string hex;  // the payload
  QJsonObject fields;
  std::string error;
};

inline std::vector<QfmE2eJournalRecord> QfmE2eDecodeJournal(const std::string& journal) {
  std::vector<QfmE2eJournalRecord> out;
  const std::string command = "python3 " PGR_QFM_RECORDS_PY " " + journal;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::string text;
  char buffer[8192];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  EXPECT_EQ(pclose(p), 0) << command;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    QJsonParseError e{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(at, end - at)), &e).object();
    EXPECT_EQ(e.error, QJsonParseError::NoError) << text.substr(at, end - at);
    QfmE2eJournalRecord r;
    r.seq = o["seq"].toInt();
    r.dir = o["dir"].toString().toStdString();
    r.command = o["command"].toInt();
    r.length = o["length"].toInt();
    r.hex = o["hex"].toString().toStdString();
    r.fields = o["fields"].toObject();
    if (o["error"].isString()) r.error = o["error"].toString().toStdString();
    out.push_back(std::move(r));
  }
  return out;
}

// A text field of a decoded record (the reader prints bytes as Latin-1 characters).
inline std::string QfmE2eField(const QJsonObject& fields, const char* name) {
  return fields[name].toString().toLatin1().toStdString();
}

// The test Host in its file-transfer role with `knobs` (JSON; empty: the defaults), a
// station of this process on a TCP line to it, and callers on that station.
class QfmE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  }
  void TearDown() override { Finish(); }

  // Starts the role and opens the station; a failure fails the test.
  void StartHost(const std::string& knobs = {}) {
    static int count = 0;
    const std::filesystem::path dir = pgr::test::TestHome() / ("qfm-e2e-" + std::to_string(++count));
    std::filesystem::create_directories(dir);
    std::string serve = "serve files ms=600000";
    if (!knobs.empty()) {
      const std::string file = (dir / "knobs.json").string();
      pgr::test::WriteFile(file, knobs);
      serve += " knobs=" + file;
    }
    std::string first;
    ASSERT_TRUE(host_.Start("role files\nlisten tcp 127.0.0.1:0\nname 1 FILESHOST\n" + serve + "\n", &first))
        << first;
    ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
    for (const std::string& l : host_.lines())
      if (l.rfind("NOTE files", 0) == 0) note_ = l;
    root_ = NoteField("root");
    journal_ = NoteField("journal");
    control_ = NoteField("control");
    ASSERT_FALSE(root_.empty()) << host_.Transcript();

    pgr_test_line::StationOptions options;
    options.real = pgr_test_line::RealLine::kTcp;
    options.callLine = true;
    options.peerAddress = "127.0.0.1";
    options.peerPort = host_.port();
    options.id = 2;
    options.name = "FILESGUEST";
    std::string error;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    stationOpen_ = true;
    // Calls go from the service's name, which every station of the engine has.
    QtlDcb add{};
    add.command = kQtlCmdAddName;
    QfmServiceName(add.name);
    add.length = kQtlAddNameGroup;
    QTL2c(&add);
    ASSERT_EQ(QtlWaitCommandDone(&add), 0);
  }

  // A comm object that calls the Host and starts a session in `role`; the Host's record 1
  // lands in `answer`. The fixture keeps it until Finish.
  qfm_comm_test::End* Call(BYTE role, DWORD capabilities = 0x1401, QfmRecSessionStart* answer = nullptr) {
    callers_.push_back(std::make_unique<qfm_comm_test::End>(qfm_comm_test::End::Kind::kCaller));
    qfm_comm_test::End* caller = callers_.back().get();
    EXPECT_TRUE(caller->Create("FILESHOST"));
    if (!caller->WaitReady(kQfmE2eLimit)) {
      ADD_FAILURE() << "no connection: ended " << int{caller->Ended()} << " on " << int{caller->EndCommand()} << "\n"
                    << host_.Transcript();
      return nullptr;
    }
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = role;
    start.capabilities = capabilities;
    start.three = 3;
    caller->Send({QfmE2eRecord(kQfmCmdSessionStart, start)});
    if (!caller->WaitRecords(1, kQfmE2eLimit) || caller->Records()[0].command != kQfmCmdSessionStart) {
      ADD_FAILURE() << "no session start answer\n" << host_.Transcript();
      return nullptr;
    }
    if (answer != nullptr) *answer = QfmE2eAs<QfmRecSessionStart>(caller->Records()[0]);
    return caller;
  }

  // Sends `records` (then a flush) and waits until `done` holds for what arrived after
  // them; returns that.
  static Records Ask(qfm_comm_test::End& caller, Records records, const std::function<bool(const Records&)>& done) {
    const std::size_t before = caller.Records().size();
    caller.Send(std::move(records));
    Records got;
    pgr::test::WaitUntil(
        [&] {
          const Records all = caller.Records();
          got.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
          return done(got) || caller.Ended() != 0;
        },
        kQfmE2eLimit);
    return got;
  }
  // ... until `count` records arrived.
  static Records AskFor(qfm_comm_test::End& caller, Records records, std::size_t count) {
    return Ask(caller, std::move(records), [count](const Records& got) { return got.size() >= count; });
  }
  // ... until a record `command` arrived.
  static Records AskUntil(qfm_comm_test::End& caller, Records records, WORD command) {
    return Ask(caller, std::move(records), [command](const Records& got) {
      for (const Record& r : got)
        if (r.command == command) return true;
      return false;
    });
  }

  // Applies knobs over the control socket; false when the role refused them.
  bool SetKnobs(const std::string& knobs) {
    std::string answer, error;
    EXPECT_TRUE(pgr_testhost::files::FilesControlRequest(control_, "{\"set\": " + knobs + "}", &answer, &error))
        << error;
    return answer.rfind("{\"ok\":true", 0) == 0;
  }

  // The real folder of a drive path below the volume ("C:\\a\\b" -> ".../volumes/C/a/b").
  std::string Real(const std::string& drivePath) const {
    std::string rest = drivePath.size() > 2 ? drivePath.substr(3) : "";
    for (char& c : rest)
      if (c == '\\') c = '/';
    return root_ + "/volumes/" + drivePath.substr(0, 1) + (rest.empty() ? "" : "/" + rest);
  }
  void PutFile(const std::string& drivePath, std::size_t bytes) {
    const std::filesystem::path real = Real(drivePath);
    std::filesystem::create_directories(real.parent_path());
    pgr::test::WriteFile(real.string(), std::string(bytes, 'x'));
  }
  void PutFolder(const std::string& drivePath) { std::filesystem::create_directories(Real(drivePath)); }
  // What `find` lists below a drive path, relative to it and sorted (the volume's own
  // view, not the engine's).
  std::vector<std::string> Find(const std::string& drivePath) const {
    const std::string real = Real(drivePath);
    std::string text;
    FILE* p = popen(("cd '" + real + "' && find . -mindepth 1 | LC_ALL=C sort").c_str(), "r");
    if (p == nullptr) return {};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    pclose(p);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at + 2, end - at - 2));
    return out;
  }

  // Ends the role (the journal is complete after it) and the station.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    for (auto& c : callers_) c->Stop();
    if (stationOpen_) station_.Close();
    stationOpen_ = false;
    if (!control_.empty()) {
      std::string answer, error;
      pgr_testhost::files::FilesControlRequest(control_, "{\"end\": true}", &answer, &error);
      EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
    }
  }
  // The journal's records, decoded (ends the role first).
  std::vector<QfmE2eJournalRecord> Journal() {
    Finish();
    return QfmE2eDecodeJournal(journal_);
  }
  // The journal's lines of another kind (messages, program starts), as they stand.
  std::vector<QJsonObject> JournalLines(const std::string& kind) {
    Finish();
    std::vector<QJsonObject> out;
    std::ifstream in(journal_);
    for (std::string line; std::getline(in, line);) {
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (o["kind"].toString().toStdString() == kind) out.push_back(o);
    }
    return out;
  }

  std::string NoteField(const std::string& key) const {
    const std::size_t at = note_.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 1;
    return note_.substr(from, note_.find(' ', from) - from);
  }

  pgr_testhost::HostProcess host_;
  pgr_test_line::Station station_;
  std::vector<std::unique_ptr<qfm_comm_test::End>> callers_;
  bool stationOpen_ = false;
  bool finished_ = false;
  std::string note_, root_, journal_, control_;
};

}  // namespace qfm_e2e

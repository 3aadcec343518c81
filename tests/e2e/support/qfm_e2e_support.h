#pragma once
// What the file-transfer end-to-end tests share: one line to a test Host that serves files
// (its own process, the engine's serving half on a simulated Windows volume), the Guest's
// engine on this process's station with the script client and a browse session, and the
// independent checks of what arrived (diff, rsync, cmp, stat, sha256sum).
//
// Host paths are drive paths ("C:\Xfer"); the volume keeps drive C in
// <root>/volumes/C and its attributes in <root>/meta/C.tsv.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files_control.h"
#include "files_host_paths.h"
#include "host_process.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_config.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_target.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "loopback_relay.h"
#include "qfm/qfm_script_client.h"
#include "station.h"
#include "support/test_env.h"

namespace qfm_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class LineForm { kTcpPlain, kTcpEncrypted, kUdp };

inline std::string LineFormName(LineForm form) {
  switch (form) {
    case LineForm::kTcpPlain: return "TcpPlain";
    case LineForm::kTcpEncrypted: return "TcpEncrypted";
    case LineForm::kUdp: return "Udp";
  }
  return "?";
}

// A shell command's output (stdout and stderr) and whether it exited with 0.
inline bool QfmE2eShell(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) *out += buffer;
  return ::pclose(pipe) == 0;
}

inline std::string QfmE2eQuote(const fs::path& path) {
  std::string q = "'";
  for (char c : path.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Writes `size` bytes from a seeded generator.
inline void QfmE2eWriteFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string QfmE2eReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sizes every tree holds: around a block, a block and a half of the write-behind
// buffer's end, and empty.
inline const std::vector<std::size_t>& QfmE2eSizes() {
  static const std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, (std::size_t{1} << 20) + 1};
  return sizes;
}

// A tree of every size at the top, two levels of subfolders with files and an empty folder.
inline void MakeSampleTree(const fs::path& at, unsigned seed) {
  fs::create_directories(at / "one" / "two");
  fs::create_directories(at / "empty");
  for (std::size_t size : QfmE2eSizes()) QfmE2eWriteFile(at / ("f" + std::to_string(size) + ".bin"), size, seed++);
  QfmE2eWriteFile(at / "one" / "a.txt", 5000, seed++);
  QfmE2eWriteFile(at / "one" / "two" / "b.dat", 70000, seed++);
}

// Both trees hold the same folders and files with the same bytes: diff -r agrees, and
// rsync comparing by checksum (with --delete: nothing is there that the source lacks)
// names nothing.
inline void ExpectSameTree(const fs::path& source, const fs::path& target, bool exact = false) {
  std::string out;
  EXPECT_TRUE(QfmE2eShell("diff -r " + QfmE2eQuote(source) + " " + QfmE2eQuote(target), &out)) << out;
  QfmE2eShell(std::string("rsync -rcn ") + (exact ? "--delete " : "") + "--itemize-changes " +
                  QfmE2eQuote(source.string() + "/") + " " + QfmE2eQuote(target.string() + "/"),
              &out);
  EXPECT_EQ(out, "") << "rsync found differences from " << source << " to " << target;
}

// "sha256  relative/path" per file below `root`, sorted.
inline std::string QfmE2eManifest(const fs::path& root) {
  std::string out;
  QfmE2eShell("{ cd " + QfmE2eQuote(root) + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum; }", &out);
  return out;
}

// The files and folders below `root`, relative, sorted ("find" output).
inline std::string QfmE2eFind(const fs::path& root) {
  std::string out;
  QfmE2eShell("{ cd " + QfmE2eQuote(root) + " && find . -mindepth 1 | LC_ALL=C sort; }", &out);
  return out;
}

inline long long QfmE2eMtime(const fs::path& path) {
  std::string out;
  if (!QfmE2eShell("stat -c %Y " + QfmE2eQuote(path), &out)) return -1;
  return std::atoll(out.c_str());
}

// Every file below `source` has its counterpart's last-write time in `target` (seconds;
// within `slack`, the FAT drive's two-second steps).
inline void ExpectSameTimes(const fs::path& source, const fs::path& target, long long slack = 0) {
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (!e.is_regular_file()) continue;
    const fs::path other = target / fs::relative(e.path(), source);
    const long long a = QfmE2eMtime(e.path()), b = QfmE2eMtime(other);
    EXPECT_LE(std::llabs(a - b), slack) << other << " has " << b << ", its source " << a;
  }
}

// The attribute bytes the volume keeps for drive `letter` (meta/<letter>.tsv), by path
// below the drive in its stored case.
inline std::map<std::string, unsigned> QfmE2eMeta(const fs::path& root, char letter) {
  std::map<std::string, unsigned> meta;
  std::ifstream in(root / "meta" / (std::string(1, letter) + ".tsv"));
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    meta[line.substr(0, tab)] = static_cast<unsigned>(std::stoul(line.substr(tab + 1), nullptr, 16));
  }
  return meta;
}

// The real path of a Host drive path ("C:\a\b") below the test Host's root, its parts as
// written (in their stored case).
inline fs::path QfmE2eHostReal(const fs::path& root, const std::string& path) {
  return pgr::e2e::FilesHostReal(root, path);
}

// One line to a test Host that serves files, and the Guest's engine with its clients.
class QfmE2eLine {
 public:
  ~QfmE2eLine() { Stop(false); }

  // `hostScriptExtra`: script lines before the serving step; `knobsJson`: the files role's
  // knobs at its start (files_knobs.h), empty for the defaults.
  void Start(LineForm form, const std::string& hostScriptExtra = {}, const std::string& knobsJson = {}) {
    form_ = form;
    std::string knobs;
    if (!knobsJson.empty()) {
      static int count = 0;
      const fs::path file = pgr::test::TestHome() / ("qfm-e2e-knobs-" + std::to_string(++count) + ".json");
      pgr::test::WriteFile(file, knobsJson);
      knobs = " knobs=" + file.string();
    }
    if (std::getenv("QFM_E2E_TRACE")) pgr::base::SetTraceSink(&QfmE2eLine::TraceToFile);
    const bool udp = form == LineForm::kUdp;
    std::string first;
    ASSERT_TRUE(host_.Start(std::string("role files\n") +
                                (udp ? "listen udp 127.0.0.2:0 peer=127.0.0.3\n" : "listen tcp 127.0.0.1:0\n") +
                                "name 1 FILESHOST\n" + hostScriptExtra + "serve files ms=600000" + knobs + "\n",
                            &first))
        << first;
    ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
    for (const std::string& l : host_.lines()) {
      if (l.rfind("NOTE files", 0) != 0) continue;
      root_ = Field(l, "root");
      control_ = Field(l, "control");
    }
    pgr_test_line::StationOptions options;
    options.id = 2;
    options.name = "FILESGUEST";
    std::string error;
    if (udp) {
      options.real = pgr_test_line::RealLine::kUdp;
      options.ownAddress = "127.0.0.3";
      options.peerAddress = "127.0.0.2";
      options.ownPort = host_.port();
    } else {
      // The line runs through a relay that keeps every byte, so that a test can see what
      // travelled in the clear.
      ASSERT_TRUE(relay_.Start(host_.address(), host_.port(), &error)) << error;
      options.real = pgr_test_line::RealLine::kTcp;
      options.callLine = true;
      options.peerAddress = "127.0.0.1";
      options.peerPort = relay_.port();
    }
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    stationOpen_ = true;
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus));
    engine_ = true;
    guest_ = pgr::test::TestHome() / ("qfm-e2e-" + LineFormName(form));
    fs::remove_all(guest_);
    fs::create_directories(guest_);
    ASSERT_TRUE(browse_.Open("FILESHOST", &error)) << error << "\n" << host_.Transcript();
    address_ = browse_.PeerAddress();
    ASSERT_EQ(address_.size(), 18u) << address_;
    ASSERT_TRUE(client_.Open(&error)) << error;
    qfm_client::JobStart start;
    if (form == LineForm::kTcpEncrypted) {
      BYTE choice = 0;
      start.keyHandle = qfm_client::ClientSessionKey(address_, &choice);
      ASSERT_GE(start.keyHandle, kQfmKeyFirst) << "no key with the Host";
      start.commFlags = kQfmCommRequireCrypt;
    }
    // By name on one line, by address on the others.
    start.peer = form == LineForm::kTcpPlain ? "FILESHOST" : address_;
    job_ = client_.StartJob(start, &error);
    ASSERT_NE(job_, 0u) << error << "\n" << host_.Transcript();
  }

  void Stop(bool failed) {
    client_.Close();
    browse_.Close();
    if (engine_) qfm_test::StopEngine();
    engine_ = false;
    if (stationOpen_) station_.Close();
    stationOpen_ = false;
    relay_.Stop();
    if (!control_.empty()) {
      std::string answer, error;
      pgr_testhost::files::FilesControlRequest(control_, "{\"end\": true}", &answer, &error);
      control_.clear();
      const int rc = host_.Finish(30000);
      EXPECT_EQ(rc, 0) << host_.Transcript();
    }
    if (failed) std::printf("the test Host's transcript:\n%s", host_.Transcript().c_str());
  }

  // A fresh folder of the Guest's.
  fs::path GuestDir(const std::string& name) {
    const fs::path dir = guest_ / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  // The Guest's path as the peers name it.
  std::string Peer(const fs::path& path) {
    std::string peer;
    EXPECT_EQ(QfmPathToPeer(QfmLocalDrives(), path.string(), &peer), 0u) << path;
    return peer;
  }
  // A fresh folder on a Host drive ("C", "Tree" -> "C:\Tree-3"); made in the volume's
  // folder, as it stands before the transfer.
  std::string HostFolder(const std::string& drive, const std::string& name) {
    const std::string folder = name + "-" + std::to_string(++folders_);
    fs::create_directories(fs::path(root_) / "volumes" / drive / folder);
    return drive + ":\\" + folder;
  }
  // The real path of a Host drive path whose parts keep their stored case.
  fs::path HostReal(const std::string& path) const { return QfmE2eHostReal(root_, path); }
  const fs::path Root() const { return root_; }

  // One copy of the job and its end code.
  DWORD Copy(const std::string& source, const std::string& destination, DWORD flags) {
    qfm_client::CopyRequest copy{source, destination, flags};
    return qfm_client::ClientCopy(&client_, job_, copy);
  }
  // One control request to the test Host and its answer line.
  std::string Control(const std::string& request) {
    std::string answer, error;
    EXPECT_TRUE(pgr_testhost::files::FilesControlRequest(control_, request, &answer, &error)) << error;
    return answer;
  }
  // The raw records of the test Host's journal that went `dir` ("in" or "out") with
  // `command`, in hexadecimal (header first), as the line carried them.
  std::vector<std::string> JournalRecords(const std::string& dir, WORD command) const {
    std::vector<std::string> hex;
    std::ifstream in(fs::path(root_) / "journal.jsonl");
    const std::string kind = "\"kind\":\"record\"", way = "\"dir\":\"" + dir + "\"",
                      number = "\"command\":" + std::to_string(command) + ",";
    for (std::string l; std::getline(in, l);) {
      if (l.find(kind) == std::string::npos || l.find(way) == std::string::npos ||
          l.find(number) == std::string::npos)
        continue;
      const std::size_t at = l.find("\"hex\":\"");
      if (at == std::string::npos) continue;
      const std::size_t from = at + 7;
      hex.push_back(l.substr(from, l.find('"', from) - from));
    }
    return hex;
  }
  // What the user side saw, for messages.
  std::string Seen() const { return qfm_client::ClientDescribe(client_.Records()); }

  LineForm form() const { return form_; }
  DWORD job() const { return job_; }
  qfm_client::ScriptClient& client() { return client_; }
  qfm_client::BrowseClient& browse() { return browse_; }
  pgr::e2e::LoopbackRelay& relay() { return relay_; }
  pgr_testhost::HostProcess& host() { return host_; }
  const std::string& address() const { return address_; }

 private:
  static std::string Field(const std::string& line, const std::string& key) {
    return pgr::e2e::FilesNoteField(line, key);
  }

  static void TraceToFile(const char* text, std::size_t length) {
    static FILE* f = std::fopen(std::getenv("QFM_E2E_TRACE"), "a");
    if (f) { std::fwrite(text, 1, length, f); std::fflush(f); }
  }

  LineForm form_ = LineForm::kTcpPlain;
  pgr_testhost::HostProcess host_;
  pgr::e2e::LoopbackRelay relay_;
  pgr_test_line::Station station_;
  bool stationOpen_ = false;
  bool engine_ = false;
  qfm_client::ScriptClient client_;
  qfm_client::BrowseClient browse_;
  std::string root_, control_, address_;
  fs::path guest_;
  DWORD job_ = 0;
  int folders_ = 0;
};

}  // namespace qfm_e2e

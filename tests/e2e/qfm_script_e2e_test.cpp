// Transfer scripts end to end: "*.kxs" files (tests/e2e/kxs) read by the script file
// loader and run line by line through the script control, as the control's script glue
// runs them (`QfmScriptControlEx` with "SCRIPT", then `QfmScriptExecute` per line), by a
// run in this process that calls the test Host's file-transfer role by its "0qtl" address
// over a real TCP line. One test Host serves every script of the program.
//
// A script line may end with a comment saying what it must end with ("; =35" for code
// 35, "; =81 held=4103" with the held code, "; &" to queue it and go on while it runs;
// without one a line must end with 0). Lines that begin with ";!" are the checks and
// steps of the test between script lines (see KxsDirective below): trees made and
// compared with diff -r, rsync -rcn, cmp, sha256sum and find on both sides, the run's
// settable clock set and stepped, the records the run put on the line, the Host's
// journal and the script's log read with cut. A script may run on the GUI thread's script
// window (";! window"), whose confirmation dialogs the test answers by template id as a
// user would (";! answer"), while its waits keep the GUI thread going.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "files_control.h"
#include "host_process.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_cmd.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_log.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_script.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_script_test_records.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/base/os_ini.h"
#include "lib/qfm/ui/qfm_script_window.h"
#include "platform/sys/ini.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "platform/ui/testing/modal_answerer.h"
#include "qfm/qfm_script_client.h"
#include "qfm_e2e_support.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "support/ui_screens.h"

namespace qfm_e2e {
namespace {

// ---- what this process put on its lines, and the run's clock ----

std::mutex g_kxsSentLock;
std::vector<std::vector<BYTE>> g_kxsSent;  // whole wire records, in order

void KxsTap(const QfmCommObj*, bool sent, const BYTE* record, std::size_t bytes) {
  if (!sent || bytes < 4) return;
  std::lock_guard<std::mutex> hold(g_kxsSentLock);
  g_kxsSent.emplace_back(record, record + bytes);
}

// Every trace line of the process while a script asks for them.
std::mutex g_kxsTraceLock;
std::string g_kxsTraces;
void KxsTraceSink(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> hold(g_kxsTraceLock);
  g_kxsTraces.append(text, length);
}

std::atomic<std::int64_t> g_kxsClock{0};
std::int64_t KxsClock() { return g_kxsClock.load(); }

// The local time `text` ("2027-03-01 23:59:50") as seconds since the epoch.
std::int64_t KxsLocalTime(const std::string& text) {
  std::tm t{};
  std::istringstream in(text);
  char dash = 0, colon = 0;
  in >> t.tm_year >> dash >> t.tm_mon >> dash >> t.tm_mday >> t.tm_hour >> colon >> t.tm_min >> colon >> t.tm_sec;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

std::vector<std::string> KxsWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void KxsReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

// ---- waits that keep the GUI thread going while a script runs on its window ----

template <typename Condition>
bool KxsWaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const bool pump = QfmScriptWindowHandle() != nullptr && pgr::ui::IsGuiThread();
  return pgr::test::WaitUntil(
      [&] {
        if (pump) pgr::ui::PumpMessages();
        return condition();
      },
      limit);
}

// Runs work on the script loop and waits for it: on the GUI thread's window the test
// itself is the loop, and keeps it going meanwhile.
void KxsOnLoop(const std::function<void()>& work) {
  if (!QfmScriptLoopInUse().OnLoop()) return qfm_test::ScriptOnLoop(work);
  std::atomic<bool> done{false};
  QfmScriptLoopInUse().Post([&] {
    work();
    done = true;
  });
  KxsWaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
}

// ---- the shared test Host, the station and the engine ----

struct KxsWorld {
  pgr_testhost::HostProcess host;
  pgr_test_line::Station station;
  qfm_client::BrowseClient browse;
  std::string root, control, journal, address;
  bool started = false;
  bool failed = false;
};

KxsWorld* g_kxsWorld = nullptr;

std::string KxsNoteField(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return line.substr(from, line.find(' ', from) - from);
}

class QfmScriptKxs : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (g_kxsWorld == nullptr) return;
    KxsWorld& w = *g_kxsWorld;
    w.browse.Close();
    QfmSetRecordTap(nullptr);
    qfm_test::StopEngine();
    QfmScriptSetClock(nullptr);
    w.station.Close();
    if (!w.control.empty()) {
      std::string answer, error;
      pgr_testhost::files::FilesControlRequest(w.control, "{\"end\": true}", &answer, &error);
      EXPECT_EQ(w.host.Finish(30000), 0) << w.host.Transcript();
    }
    delete g_kxsWorld;
    g_kxsWorld = nullptr;
  }

  void SetUp() override {
    if (g_kxsWorld == nullptr) {
      g_kxsWorld = new KxsWorld;
      ASSERT_NO_FATAL_FAILURE(StartWorld(*g_kxsWorld));
      g_kxsWorld->started = true;
    }
    ASSERT_TRUE(g_kxsWorld->started) << "the shared test Host did not start";
    qfm_test::TakeMessages();
    g_kxsClock.store(KxsLocalTime("2027-03-01 12:00:00"));
    {
      std::lock_guard<std::mutex> hold(g_kxsSentLock);
      g_kxsSent.clear();
    }
    static int count = 0;
    ++count;
    guest_ = pgr::test::TestHome() / ("kxs-guest-" + std::to_string(count));
    fs::remove_all(guest_);
    fs::create_directories(guest_);
    hostFolder_ = "C:\\Kxs-" + std::to_string(count);
    fs::create_directories(HostReal(hostFolder_));
  }
  void TearDown() override {
    if (tracing_) pgr::base::SetTraceSink(nullptr);
    if (handle_ != 0) {
      QfmScriptClose(handle_);
      handle_ = 0;
    }
    EXPECT_TRUE(KxsWaitUntil([] { return QfmOpenScriptCount() == 0; }, std::chrono::seconds(60)));
    EndDebugWindow();
    // The questions a script was to meet have all been asked.
    answerer_.reset();
    QfmScriptWindowStop();
    // A settings change of a script stays with its script.
    if (g_kxsWorld != nullptr && !g_kxsWorld->control.empty())
      Control("{\"set\": {\"qfm.app\": {\"power\": 0, \"user_command\": 0, \"program\": \"scripted\"}}}");
    if (HasFailure() && g_kxsWorld != nullptr)
      std::printf("the test Host's transcript:\n%s", g_kxsWorld->host.Transcript().c_str());
  }

  static void StartWorld(KxsWorld& w) {
    std::string first;
    ASSERT_TRUE(w.host.Start("role files\nlisten tcp 127.0.0.1:0\nname 1 FILESHOST\nserve files ms=1800000\n", &first))
        << first;
    ASSERT_TRUE(w.host.WaitFor("NOTE files root=", 30000)) << w.host.Transcript();
    for (const std::string& l : w.host.lines()) {
      if (l.rfind("NOTE files", 0) != 0) continue;
      w.root = KxsNoteField(l, "root");
      w.control = KxsNoteField(l, "control");
      w.journal = KxsNoteField(l, "journal");
    }
    pgr_test_line::StationOptions options;
    options.id = 2;
    options.name = "FILESGUEST";
    options.real = pgr_test_line::RealLine::kTcp;
    options.callLine = true;
    options.peerAddress = "127.0.0.1";
    options.peerPort = w.host.port();
    std::string error;
    ASSERT_TRUE(w.station.Open(options, &error)) << error;
    // A Guest's engine: kind 1 has the script control area.
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus, 0, 1));
    QfmScriptSetClock(&KxsClock);
    QfmSetRecordTap(&KxsTap);
    // The Host's address, as scripts call it; the browse session stays for attribute changes.
    ASSERT_TRUE(w.browse.Open("FILESHOST", &error)) << error << "\n" << w.host.Transcript();
    w.address = w.browse.PeerAddress();
    ASSERT_EQ(w.address.size(), 18u) << w.address;
  }

  static KxsWorld& World() { return *g_kxsWorld; }

  static fs::path HostReal(const std::string& path) { return QfmE2eHostReal(World().root, path); }
  // A path of a check: a Host drive path or a Guest path, as a local path.
  static fs::path Local(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '\\')
      return HostReal(path);
    return path;
  }
  static std::string Control(const std::string& request) {
    std::string answer, error;
    EXPECT_TRUE(pgr_testhost::files::FilesControlRequest(World().control, request, &answer, &error)) << error;
    return answer;
  }

  std::string Expand(std::string text) const {
    KxsReplaceAll(&text, "$HOST", World().address);
    KxsReplaceAll(&text, "$H", hostFolder_);
    KxsReplaceAll(&text, "$G", guest_.string());
    return text;
  }

  static bool Settled(QfmScriptHandle h) {
    return KxsWaitUntil([&] { return QfmScriptExecute(h, "GET STATUS") != kQfmScriptStateBusy; },
                        std::chrono::seconds(120));
  }
  // Lets the loop start what was queued (the slot's walk, then the run's line).
  static void Drain() {
    for (int i = 0; i < 3; ++i) KxsOnLoop([] {});
  }
  static std::vector<std::vector<BYTE>> TakeSent() {
    std::lock_guard<std::mutex> hold(g_kxsSentLock);
    std::vector<std::vector<BYTE>> taken;
    taken.swap(g_kxsSent);
    return taken;
  }
  std::string StatLines() const {
    std::string lines;
    for (const QfmScriptStat& st : QfmScriptStatistics(handle_))
      lines += std::to_string(st.kind) + " " + std::to_string(st.code) + " " + std::to_string(st.extendedCode) +
               " " + st.text + "\n";
    return lines;
  }

  // Runs the script file tests/e2e/kxs/<name>: its text with the Host's address ($HOST),
  // a fresh Host folder ($H) and a fresh Guest folder ($G) goes through the loader, then
  // each line through the control.
  void RunKxs(const std::string& name) {
    std::ifstream in(std::string(PGR_QFM_KXS_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string text = Expand(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    const fs::path copy = guest_ / name;
    std::ofstream(copy, std::ios::binary) << text;
    std::vector<std::string> lines;
    ASSERT_EQ(QfmCmdReadScriptFile(copy.c_str(), &lines), 0u) << copy;
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(name + ":" + std::to_string(i + 1) + ": " + lines[i]);
      ASSERT_NO_FATAL_FAILURE(RunLine(lines[i]));
    }
  }

  void RunLine(const std::string& line) {
    std::size_t from = 0;
    while (from < line.size() && line[from] == ' ') ++from;
    if (from == line.size()) return;
    if (line.compare(from, 2, ";!") == 0) return KxsDirective(KxsWords(line.substr(from + 2)));
    if (line[from] == ';') return;
    if (line.compare(from, 6, "SCRIPT") == 0 && line.compare(from, 9, "SCRIPTEND") != 0) {
      ASSERT_EQ(handle_, 0) << "one run at a time";
      QfmScriptNotify record;
      record.transferId = 0x5C;
      handle_ = QfmScriptControlEx(instance_, "SCRIPT", &record);
      ASSERT_NE(handle_, 0);
      ASSERT_TRUE(Settled(handle_));
      EndDebugWindow();
      return;
    }
    ASSERT_NE(handle_, 0) << "no SCRIPT line before";
    if (line.compare(from, 9, "SCRIPTEND") == 0) {
      ASSERT_EQ(QfmScriptExecute(handle_, "SCRIPTEND"), 0u);
      ASSERT_TRUE(KxsWaitUntil([] { return QfmOpenScriptCount() == 0; }, std::chrono::seconds(60)));
      handle_ = 0;
      return;
    }
    // What the line must end with: "; =N [held=M]", "; &" (queued only), else 0.
    std::uint32_t expected = 0;
    long held = -1;
    bool queueOnly = false;
    const std::size_t mark = line.rfind("; ");
    if (mark != std::string::npos) {
      const std::vector<std::string> words = KxsWords(line.substr(mark + 2));
      for (const std::string& word : words) {
        if (word == "&") {
          queueOnly = true;
        } else if (word.rfind("=", 0) == 0) {
          expected = static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 0));
        } else if (word.rfind("held=", 0) == 0) {
          held = std::stol(word.substr(5), nullptr, 0);
        }
      }
    }
    TakeSent();
    lastSent_.clear();
    ASSERT_EQ(QfmScriptExecute(handle_, line.c_str()), 0u) << "the line was not queued";
    if (queueOnly) {
      Drain();
      return;
    }
    ASSERT_TRUE(Settled(handle_)) << StatLines();
    EXPECT_EQ(QfmScriptExecute(handle_, "GET STATUS"), expected) << StatLines();
    if (held >= 0) {
      EXPECT_EQ(QfmScriptHeldCode(handle_), static_cast<std::uint16_t>(held)) << StatLines();
    }
  }

  // The steps and checks between script lines.
  void KxsDirective(const std::vector<std::string>& w) {
    ASSERT_FALSE(w.empty());
    const std::string& what = w[0];
    auto arg = [&](std::size_t i) -> const std::string& {
      static const std::string none;
      EXPECT_LT(i, w.size()) << what << " needs more words";
      return i < w.size() ? w[i] : none;
    };
    if (what == "instance") {
      instance_ = static_cast<std::uint32_t>(std::stoul(arg(1), nullptr, 0));
    } else if (what == "window") {
      // The script's runs live on the GUI thread's script window (before SCRIPT).
      ASSERT_EQ(handle_, 0);
      ASSERT_TRUE(QfmScriptWindowStart());
      answerer_ = std::make_unique<pgr::ui::testing::ModalAnswerer>();
    } else if (what == "answer") {
      // The next question in dialog `template` is answered by clicking the controls named
      // after it, in order, as a user would; "picture NAME" saves the dialog's picture and
      // "heal" ends the Host's file faults on the way.
      ASSERT_TRUE(answerer_) << "answers need the window";
      const UINT templateId = static_cast<UINT>(std::stoul(arg(1)));
      std::vector<std::string> steps(w.begin() + 2, w.end());
      answerer_->ExpectDialog(templateId, [steps](HWND dialog) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
          if (steps[i] == "picture" && i + 1 < steps.size()) {
            EXPECT_FALSE(KxsSavePicture(dialog, steps[++i]).empty());
            continue;
          }
          if (steps[i] == "heal") {
            // The Host's file faults end while the user looks at the question.
            EXPECT_EQ(Control("{\"set\": {\"fs.fail\": []}}").rfind("{\"ok\":true", 0), 0u);
            continue;
          }
          pgr::ui::testing::ClickControl(std::stoi(steps[i]))(dialog);
        }
      });
    } else if (what == "debugwindow") {
      // The next SCRIPT's run shows its run window ([QFM] "ShowScriptDebug").
      ASSERT_TRUE(answerer_) << "the run window needs the window";
      ASSERT_TRUE(WritePrivateProfileStringA("QFM", "ShowScriptDebug", "1", OsIniPathA()));
      debugWindow_ = true;
    } else if (what == "countdown") {
      // The run window's status line counts the cancel's seconds (the job's record 48)
      // down as the run's timer ticks, and ends with the plain notice; its list holds a
      // line per statistics line.
      const HWND window = KxsRunWindow();
      ASSERT_NE(window, nullptr) << "no run window";
      unsigned long seconds = 0;
      // A count already run out (the window's own tick) still went through the window.
      ASSERT_TRUE(KxsWaitUntil(
          [&] {
            const std::string text = KxsStatusText(window);
            return std::sscanf(text.c_str(), "Canceling transfer, please wait %lu seconds.", &seconds) == 1 ||
                   (text == "Canceling transfer, please wait." && StatLines().find(" seconds.") != std::string::npos);
          },
          std::chrono::seconds(60)))
          << KxsStatusText(window) << "\n" << StatLines();
      EXPECT_LE(seconds, 45u);
      EXPECT_FALSE(KxsSavePicture(window, "QfmScriptKxsRunWindowCancel").empty());
      // The window's own one-second tick may count as well: each step counts one at least.
      for (int steps = 0; seconds > 0 && steps < 50; ++steps) {
        KxsOnLoop([] { QfmScriptTimerStep(); });
        unsigned long now = 0;
        if (std::sscanf(KxsStatusText(window).c_str(), "Canceling transfer, please wait %lu seconds.", &now) != 1)
          break;
        EXPECT_LT(now, seconds);
        seconds = now;
      }
      EXPECT_EQ(KxsStatusText(window), "Canceling transfer, please wait.");
      EXPECT_EQ(static_cast<std::size_t>(SendDlgItemMessageW(window, 1000, LB_GETCOUNT, 0, 0)),
                QfmScriptStatistics(handle_).size());
    } else if (what == "answered") {
      // Every answer given so far was asked for.
      ASSERT_TRUE(answerer_);
      EXPECT_EQ(answerer_->TimesAnswered(pgr::ui::ModalKind::kDialog, static_cast<UINT>(std::stoul(arg(1)))),
                std::stoi(arg(2)));
    } else if (what == "tree") {
      MakeSampleTree(Local(arg(1)), w.size() > 2 ? static_cast<unsigned>(std::stoul(w[2])) : 1u);
    } else if (what == "file") {
      const fs::path p = Local(arg(1));
      fs::create_directories(p.parent_path());
      QfmE2eWriteFile(p, std::stoul(arg(2)), w.size() > 3 ? static_cast<unsigned>(std::stoul(w[3])) : 7u);
    } else if (what == "sparse") {
      // A large file of the Host that costs no disk: long enough to be caught mid-way.
      const fs::path p = Local(arg(1));
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).put('x');
      fs::resize_file(p, std::stoull(arg(2)) << 20);
    } else if (what == "dir") {
      fs::create_directories(Local(arg(1)));
    } else if (what == "same") {
      ExpectSameTree(Local(arg(1)), Local(arg(2)));
    } else if (what == "exact") {
      ExpectSameTree(Local(arg(1)), Local(arg(2)), true);
    } else if (what == "cmp") {
      std::string out;
      EXPECT_TRUE(QfmE2eShell("cmp " + QfmE2eQuote(Local(arg(1))) + " " + QfmE2eQuote(Local(arg(2))), &out)) << out;
    } else if (what == "differ") {
      std::string out;
      EXPECT_FALSE(QfmE2eShell("cmp " + QfmE2eQuote(Local(arg(1))) + " " + QfmE2eQuote(Local(arg(2))), &out))
          << arg(1) << " was not expected to be replaced";
    } else if (what == "keep") {
      kept_ = QfmE2eManifest(Local(arg(1)));
      ASSERT_FALSE(kept_.empty());
    } else if (what == "manifest") {
      EXPECT_EQ(QfmE2eManifest(Local(arg(1))), kept_);
    } else if (what == "nofiles") {
      std::string out;
      if (fs::exists(Local(arg(1)))) QfmE2eShell("find " + QfmE2eQuote(Local(arg(1))) + " -type f", &out);
      EXPECT_EQ(out, "") << "files left behind";
    } else if (what == "find") {
      // The entries below a folder, relative and sorted, one word each ("-" for none).
      std::string listed = fs::exists(Local(arg(1))) ? QfmE2eFind(Local(arg(1))) : std::string();
      std::string wanted;
      for (std::size_t i = 2; i < w.size(); ++i)
        if (w[i] != "-") wanted += "./" + w[i] + "\n";
      EXPECT_EQ(listed, wanted);
    } else if (what == "present") {
      EXPECT_TRUE(fs::exists(Local(arg(1)))) << arg(1);
    } else if (what == "absent") {
      EXPECT_FALSE(fs::exists(Local(arg(1)))) << arg(1);
    } else if (what == "size") {
      std::error_code e;
      EXPECT_EQ(fs::file_size(Local(arg(1)), e), std::stoull(arg(2))) << arg(1);
    } else if (what == "attrib") {
      ASSERT_NO_FATAL_FAILURE(KxsSetAttributes(arg(1), static_cast<BYTE>(std::stoul(arg(2), nullptr, 0))));
    } else if (what == "mtime") {
      // A file's last-write time, a local day at noon.
      std::string out;
      EXPECT_TRUE(QfmE2eShell("touch -d '" + arg(2) + " 12:00:00' " + QfmE2eQuote(Local(arg(1))), &out)) << out;
    } else if (what == "clock") {
      g_kxsClock.store(KxsLocalTime(arg(1) + " " + arg(2)));
    } else if (what == "advance") {
      // The run's timer sees the clock `n` seconds on.
      Drain();
      g_kxsClock.fetch_add(std::stoll(arg(1)));
      KxsOnLoop([] { QfmScriptTimerStep(); });
    } else if (what == "busy") {
      Drain();
      EXPECT_EQ(QfmScriptExecute(handle_, "GET STATUS"), kQfmScriptStateBusy) << StatLines();
    } else if (what == "settled") {
      ASSERT_TRUE(Settled(handle_)) << StatLines();
      EXPECT_EQ(QfmScriptExecute(handle_, "GET STATUS"), std::stoul(arg(1), nullptr, 0)) << StatLines();
    } else if (what == "cancel") {
      EXPECT_EQ(QfmScriptExecute(handle_, "CANCEL"), std::stoul(w.size() > 1 ? w[1] : "0", nullptr, 0));
    } else if (what == "progress") {
      // A percentage; any other GET is no line the control knows.
      EXPECT_LE(QfmScriptExecute(handle_, "GET PROGRESS"), 100u) << StatLines();
      EXPECT_EQ(QfmScriptExecute(handle_, "GET SOMETHING"), kQfmScriptInvalid);
    } else if (what == "grows") {
      // Bytes of the file have arrived (bounded wait).
      const fs::path p = Local(arg(1));
      ASSERT_TRUE(KxsWaitUntil(
          [&] {
            std::error_code e;
            return fs::file_size(p, e) > 0 && !e;
          },
          std::chrono::seconds(60)))
          << arg(1) << " never began\n" << StatLines();
    } else if (what == "started") {
      // The Host's program seam started a program of this name.
      ASSERT_TRUE(KxsWaitUntil([&] { return !JournalLines("program", "start", arg(1)).empty(); },
                                       std::chrono::seconds(60)))
          << arg(1);
    } else if (what == "sent" || what == "unsent") {
      const WORD command = static_cast<WORD>(std::stoul(arg(1)));
      bool seen = false;
      for (const std::vector<BYTE>& r : LastSent()) seen = seen || KxLoadLe16(r.data()) == command;
      EXPECT_EQ(seen, what == "sent") << "record " << command;
    } else if (what == "flags" || what == "noflags") {
      // Every copy request (39) of the last line: its flag word has (or lacks) the bits.
      const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(arg(1), nullptr, 0));
      int copies = 0;
      for (const std::vector<BYTE>& r : LastSent()) {
        if (KxLoadLe16(r.data()) != kQfmCmdCopy || r.size() < 12) continue;
        ++copies;
        const std::uint32_t flags = KxLoadLe32(r.data() + 8);
        EXPECT_EQ(flags & bits, what == "flags" ? bits : 0u) << std::hex << flags;
      }
      EXPECT_GT(copies, 0) << "no copy request";
    } else if (what == "message") {
      // The application heard message `n` (since the last check) with `text` in it.
      const unsigned number = static_cast<unsigned>(std::stoul(arg(1)));
      bool heard = false;
      for (const QfmUserMessage& m : qfm_test::TakeMessages()) {
        if (m.number != number) continue;
        if (w.size() < 3) heard = true;
        else heard = heard || std::string(reinterpret_cast<const char*>(m.payload), sizeof m.payload).find(Expand(w[2])) != std::string::npos;
      }
      EXPECT_TRUE(heard) << "message " << number;
    } else if (what == "asked") {
      // The Host's application was asked message `n`.
      const std::string number = arg(1);
      ASSERT_TRUE(KxsWaitUntil(
          [&] {
            for (const QJsonObject& o : JournalObjects("message"))
              if (std::to_string(o["number"].toInt()) == number) return true;
            return false;
          },
          std::chrono::seconds(30)))
          << "message " << number;
    } else if (what == "knobs") {
      std::string json;
      for (std::size_t i = 1; i < w.size(); ++i) json += w[i];
      EXPECT_EQ(Control("{\"set\": " + json + "}").rfind("{\"ok\":true", 0), 0u) << json;
    } else if (what == "lose") {
      ASSERT_NO_FATAL_FAILURE(LoseTheLine());
    } else if (what == "stat") {
      // A statistics line of the run holds the words.
      std::string want;
      for (std::size_t i = 1; i < w.size(); ++i) want += (i > 1 ? " " : "") + w[i];
      EXPECT_NE(StatLines().find(want), std::string::npos) << want << "\n" << StatLines();
    } else if (what == "statwait") {
      // ... once the running line has got that far (bounded wait).
      std::string want;
      for (std::size_t i = 1; i < w.size(); ++i) want += (i > 1 ? " " : "") + w[i];
      ASSERT_TRUE(KxsWaitUntil([&] { return StatLines().find(want) != std::string::npos; },
                                       std::chrono::seconds(60)))
          << want << "\n" << StatLines();
    } else if (what == "browsed") {
      // The last BROWSE line's answer named this entry.
      const QfmScriptBrowseResult found = QfmScriptLastBrowse(handle_);
      EXPECT_TRUE(found.present);
      EXPECT_EQ(found.name, arg(1)) << "in " << found.folder;
    } else if (what == "tracing") {
      {
        std::lock_guard<std::mutex> hold(g_kxsTraceLock);
        g_kxsTraces.clear();
      }
      pgr::base::SetTraceSink(&KxsTraceSink);
      tracing_ = true;
    } else if (what == "secret") {
      // The text shows in no trace (since "tracing"), statistics line or message text.
      ASSERT_TRUE(tracing_);
      {
        std::lock_guard<std::mutex> hold(g_kxsTraceLock);
        EXPECT_FALSE(g_kxsTraces.empty());
        EXPECT_EQ(g_kxsTraces.find(arg(1)), std::string::npos) << arg(1) << " is in a trace";
      }
      if (handle_ != 0) {
        EXPECT_EQ(StatLines().find(arg(1)), std::string::npos) << arg(1) << " is in the statistics";
      }
    } else if (what == "write") {
      // A file of the words after the name (an include file of a script).
      std::string text;
      for (std::size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
      std::ofstream(Local(arg(1)), std::ios::binary) << text << "\n";
    } else if (what == "holds") {
      std::ifstream in(Local(arg(1)), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(bytes.find(arg(2)), std::string::npos) << arg(1) << " lacks " << arg(2);
    } else if (what == "log") {
      ExpectLog(Local(arg(1)), std::vector<std::string>(w.begin() + 2, w.end()));
    } else if (what == "nolog") {
      // No log line holds the text.
      std::ifstream in(Local(arg(1)), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_FALSE(bytes.empty());
      EXPECT_EQ(bytes.find(arg(2)), std::string::npos) << arg(2) << " is in the log";
    } else {
      FAIL() << "no such step: " << what;
    }
  }

  // Sets a Host file's attributes through the browse session: a listing of its folder (one
  // request; the Host answers every entry and an empty one on its own), then request 21.
  static void KxsSetAttributes(const std::string& path, BYTE attributes) {
    const std::size_t cut = path.find_last_of('\\');
    ASSERT_NE(cut, std::string::npos);
    qfm_client::BrowseClient& browse = World().browse;
    std::vector<qfm_client::ClientRecord> answers;
    QfmReqPath list;
    std::snprintf(list.path, kQfmFolderSize, "%s", path.substr(0, cut).c_str());
    for (const WORD command : {WORD{kQfmCmdFolders}, WORD{kQfmCmdFiles}}) {
      ASSERT_TRUE(browse.Ask(command, &list, static_cast<WORD>(std::strlen(list.path) + 1), &answers,
                             [command](const qfm_client::ClientRecord& r) {
                               return (r.command == command && r.payload.empty()) || r.command == kQfmCmdStatus;
                             }))
          << "no listing of " << path;
      ASSERT_EQ(answers.back().command, command) << "the Host refused the listing of " << path;
    }
    QfmReqFileInfo request;
    request.flag = attributes;
    const std::string name = path.substr(cut + 1);
    std::snprintf(request.path, sizeof request.path, "%s", name.c_str());
    ASSERT_TRUE(browse.Ask(kQfmCmdFileInfo, &request, static_cast<WORD>(1 + name.size() + 1), &answers,
                           [](const qfm_client::ClientRecord& r) {
                             return r.command == kQfmCmdFileInfo || r.command == kQfmCmdStatus;
                           }));
    ASSERT_EQ(answers.back().command, kQfmCmdFileInfo) << "attributes of " << path << " not set";
    // The volume keeps them beside the tree.
    const std::map<std::string, unsigned> meta = QfmE2eMeta(World().root, path[0]);
    std::string below = path.substr(3);
    const auto kept = meta.find(below);
    ASSERT_NE(kept, meta.end()) << below << " has no attributes in the volume";
    ASSERT_EQ(kept->second & 0xFFu, attributes) << below;
  }

  // Records put on the line since the script line began.
  std::vector<std::vector<BYTE>> LastSent() {
    std::vector<std::vector<BYTE>> sent = TakeSent();
    lastSent_.insert(lastSent_.end(), sent.begin(), sent.end());
    return lastSent_;
  }

  static std::vector<QJsonObject> JournalObjects(const std::string& kind) {
    std::vector<QJsonObject> out;
    std::ifstream in(World().journal);
    for (std::string line; std::getline(in, line);) {
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (o["kind"].toString().toStdString() == kind) out.push_back(o);
    }
    return out;
  }
  static std::vector<QJsonObject> JournalLines(const std::string& kind, const std::string& event,
                                               const std::string& program) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& o : JournalObjects(kind)) {
      if (o["event"].toString().toStdString() != event) continue;
      const QJsonArray args = o["args"].toArray();
      if (!args.isEmpty() && args[0].toString().toStdString().find(program) != std::string::npos) out.push_back(o);
    }
    return out;
  }

  // Ends the serving script-execution session of this process under the run: its line is lost.
  static void LoseTheLine() {
    QfmTransferSession* lost = nullptr;
    QfmSessionListLock();
    for (QfmTransferSession* t = QfmSessionListFirst(); t != nullptr; t = t->next)
      if (t->serving && t->role == kQfmRoleScript) lost = t;
    QfmSessionListUnlock();
    ASSERT_NE(lost, nullptr);
    FTKillSession(lost, 81);
  }

  // The log: 205-byte records, mode 0600, and the tags `cut -c33-42` shows in this order
  // among its lines.
  static void ExpectLog(const fs::path& log, const std::vector<std::string>& tags) {
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size) % kQfmLogRecordSize, 0u);
    std::string out;
    ASSERT_TRUE(QfmE2eShell("cut -c33-42 " + QfmE2eQuote(log), &out)) << out;
    std::vector<std::string> shown;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
      shown.push_back(l);
    }
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(st.st_size) / kQfmLogRecordSize);
    std::size_t at = 0;
    for (const std::string& tag : tags) {
      std::string want = tag;
      std::replace(want.begin(), want.end(), '_', ' ');
      while (at < shown.size() && shown[at] != want) ++at;
      EXPECT_LT(at, shown.size()) << "tag " << want << " missing (in order) from\n" << out;
    }
  }

  // Only the run asked for shows its window.
  void EndDebugWindow() {
    if (debugWindow_) WritePrivateProfileStringA("QFM", "ShowScriptDebug", nullptr, OsIniPathA());
    debugWindow_ = false;
  }
  static HWND KxsRunWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && widget->windowTitle() == QStringLiteral("File transfer script"))
        return pgr::ui::WindowOf(widget);
    }
    return nullptr;
  }
  static std::string KxsStatusText(HWND window) {
    WCHAR text[160] = {};
    GetDlgItemTextW(window, 1001, text, 160);
    std::string out;
    for (const WCHAR* c = text; *c != 0; ++c) out += static_cast<char>(*c < 0x80 ? *c : '?');
    return out;
  }

  // Pictures of the dialogs a script met, a set per Qt platform.
  static fs::path KxsSavePicture(HWND dialog, const std::string& name) {
    const std::string platform = QGuiApplication::platformName().toStdString();
    return pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog), platform == "offscreen" ? name : name + "_" + platform);
  }

  std::unique_ptr<pgr::ui::testing::ModalAnswerer> answerer_;
  bool debugWindow_ = false;
  fs::path guest_;
  std::string hostFolder_;
  std::uint32_t instance_ = kQfmScriptMode;
  QfmScriptHandle handle_ = 0;
  bool tracing_ = false;
  std::string kept_;
  std::vector<std::vector<BYTE>> lastSent_;
};

TEST_F(QfmScriptKxs, CopyMoveSyncAndCloneTrees) { RunKxs("transfers.kxs"); }
TEST_F(QfmScriptKxs, TransferOptionsInTheControlsMode) { RunKxs("options.kxs"); }
TEST_F(QfmScriptKxs, StartFlagOneKeepsALinesOptions) { RunKxs("carry.kxs"); }
TEST_F(QfmScriptKxs, StartFlag20PreparesEveryCopy) { RunKxs("fresh.kxs"); }
TEST_F(QfmScriptKxs, DeleteAndItsSwitches) { RunKxs("delete.kxs"); }
TEST_F(QfmScriptKxs, ProgramsPowerUserCommandsAndBrowse) { RunKxs("commands.kxs"); }
TEST_F(QfmScriptKxs, WaitsOnTheRunsClock) { RunKxs("wait.kxs"); }
TEST_F(QfmScriptKxs, CancelDuringEachKindOfCommand) { RunKxs("cancel.kxs"); }
TEST_F(QfmScriptKxs, ALostLineIsCalledAgainWithinTheRetrySetting) { RunKxs("retry.kxs"); }
TEST_F(QfmScriptKxs, TheLogInFixedRecords) { RunKxs("log.kxs"); }
TEST_F(QfmScriptKxs, ConfirmationsAnsweredInTheirDialogs) { RunKxs("confirm.kxs"); }
TEST_F(QfmScriptKxs, TheRunWindowCountsACancelDown) { RunKxs("countdown.kxs"); }

}  // namespace
}  // namespace qfm_e2e

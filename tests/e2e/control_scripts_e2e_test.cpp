// The control's Host command scripts end to end: a container calls ScriptTransferFile,
// ScriptRunProgram, ScriptExecuteCommand, ScriptSendMessage and GetInventory through the
// control's face while a remote-control session to the test Host runs; the control's
// transfer engine then calls the file-transfer service of that same Host by its address,
// and the test checks what the Host's volume and journal hold (cmp, the records and
// messages the Host saw) and the events the container heard: OnFileTransferStatus for
// the copy's instance, OnScriptOperationResult, the inventory events. A line that goes
// while a script runs ends the script with a communication error, and nothing hangs.
// Last, no copy of the session's password is left in what the scripts wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "control_e2e_fixture.h"
#include "files_control.h"
#include "files_host_paths.h"
#include "platform/com/com_base.h"
#include "platform/com/dispatch.h"
#include "platform/sys/ini.h"
#include "platform/ui/message.h"
#include "lib/base/os_ini.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/session/app_object.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/tests/gui_application.h"
#include "secret_scan.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kScriptsPassword[] = "Scr1pt-Pass#42";
constexpr DISPID kScriptResultId = 135;
constexpr DISPID kTransferStatusId = 143;

// The Host's features: a password login, remote control, file transfer and commands (F1),
// programs, commands, messages and the inventory (F2).
constexpr char kScriptsInitInfo[] = "features=0x80024B40 ex=0x80001000 ex2=0x80070C00";

// A container's event sink: every event's DISPID and its I4 arguments in order; for
// OnFileTransferStatus the status object's type and instance.
class ScriptsEventSink final : public IDispatch {
 public:
  struct Heard {
    DISPID id;
    std::vector<LONG> values;
  };
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == QRavix::GetControlIds().eventSource) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Heard heard{id, {}};
    // Arguments come last first.
    for (UINT i = params != nullptr ? params->cArgs : 0; i > 0; --i) {
      const VARIANT& arg = params->rgvarg[i - 1];
      if (arg.vt == VT_I4) heard.values.push_back(arg.lVal);
      if (arg.vt == VT_DISPATCH && arg.pdispVal != nullptr && id == kTransferStatusId) {
        heard.values.push_back(Property(arg.pdispVal, 1));  // Type
        heard.values.push_back(Property(arg.pdispVal, 3));  // Instance
      }
    }
    heard_.push_back(std::move(heard));
    return S_OK;
  }
  const std::vector<Heard>& heard() const { return heard_; }
  void Clear() { heard_.clear(); }

 private:
  static LONG Property(IDispatch* object, DISPID id) {
    DISPPARAMS none{};
    VARIANT value{};
    if (FAILED(object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) return -1;
    return value.vt == VT_I4 ? value.lVal : -1;
  }
  std::vector<Heard> heard_;
};

std::string ScriptsReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScriptsWriteFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Byte for byte the same files, by cmp.
::testing::AssertionResult ScriptsSameBytes(const fs::path& a, const fs::path& b) {
  const std::string command = "cmp '" + a.string() + "' '" + b.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "cmp did not start";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cmp: " << out;
}

// A run window stand-in: what the engine would show in each script's run window.
std::mutex g_scriptsWindowLock;
std::string g_scriptsWindowText;
void ScriptsWindowShow(void*, const std::string& text) {
  std::lock_guard<std::mutex> hold(g_scriptsWindowLock);
  g_scriptsWindowText += text + "\n";
}
void* ScriptsWindowOpen(QfmScriptHandle) { return &g_scriptsWindowText; }
void ScriptsWindowClose(void*) {}
const QfmScriptRunWindowHooks kScriptsWindowHooks{&ScriptsWindowOpen, &ScriptsWindowShow, &ScriptsWindowShow,
                                                  &ScriptsWindowClose};

class ControlScriptsE2e : public SingleControlE2e {
 protected:
  ControlScriptsE2e() : SingleControlE2e("control-scripts-e2e") {}

  void TearDown() override {
    if (cookie_ != 0) control_.EventsPoint().Unadvise(cookie_);
    cookie_ = 0;
    LONG result = 0;
    control_.Close(&result);
    EndServing();
    control_.DestroyTaskWindow();
    SingleControlE2e::TearDown();
  }

  // A test Host that logs the control in with the password and then serves files beside
  // the session (with `knobsJson` as the files role's knobs), until the test ends it.
  // `afterServing`: the Host's steps once its serving has ended.
  void StartServingSession(const std::string& knobsJson = {}, const std::string& afterServing = {}) {
    std::string knobs;
    if (!knobsJson.empty()) {
      static int count = 0;
      const fs::path file = pgr::test::TestHome() / ("control-scripts-knobs-" + std::to_string(++count) + ".json");
      pgr::test::WriteFile(file, knobsJson);
      knobs = " knobs=" + file.string();
    }
    std::string first;
    ASSERT_TRUE(host_.Start(PasswordLoginScript("SCRIPTHOST", kScriptsPassword, kScriptsInitInfo) +
                                "serve files ms=600000" + knobs + "\n" + afterServing,
                            &first))
        << first;
    // A script moves on with its poll timer, a timer of the control's window.
    EnsureGuiApplication();
    ASSERT_TRUE(control_.CreateTaskWindow());
    ASSERT_EQ(control_.EventsPoint().Advise(&sink_, &cookie_), S_OK);
    QRavix::ISabrinCore20* core = control_.Face().Core();
    LONG result = -1;
    ASSERT_EQ(control_.Open(&result), S_OK);
    ASSERT_EQ(result, 0);
    AimAtHost();
    ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(PumpWindow([&] { return Raised("OnLoginPassword"); }));
    BSTR password = SysAllocString(Wide(kScriptsPassword).c_str());
    EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
    SysFreeString(password);
    ASSERT_TRUE(PumpWindow([&] {
      const auto names = control_.GetNetworker().CallNames();
      return std::find(names.begin(), names.end(), "OnClientClearedToGoRcPost") != names.end();
    }));
    ASSERT_TRUE(host_.WaitFor("NOTE files root=", 30000)) << host_.Transcript();
    for (const std::string& l : host_.lines()) {
      if (l.rfind("NOTE files", 0) != 0) continue;
      root_ = FilesNoteField(l, "root");
      filesControl_ = FilesNoteField(l, "control");
    }
    guest_ = pgr::test::TestHome() / ("control-scripts-" + std::to_string(++rounds_));
    fs::remove_all(guest_);
    fs::create_directories(guest_);
    sink_.Clear();
  }

  // Ends the Host's serving step: its script then ends and the Host goes.
  void EndServing() {
    if (filesControl_.empty()) return;
    std::string answer, error;
    pgr_testhost::files::FilesControlRequest(filesControl_, "{\"end\": true}", &answer, &error);
    filesControl_.clear();
  }

  // Runs the control window's messages (its UI tasks and timers) until `done`.
  bool PumpWindow(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    return Pump(
        [&] {
          pgr::ui::PumpMessages();
          return done();
        },
        limit);
  }

  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

  // The real file of a Host path ("C:\a\b").
  fs::path HostReal(const std::string& path) const { return FilesHostReal(root_, path); }

  // Runs the control until it raised OnScriptOperationResult; its values.
  std::vector<std::int64_t> WaitForScriptResult(std::chrono::seconds limit = 60s) {
    std::vector<std::int64_t> values;
    PumpWindow(
        [&] {
          for (const auto& r : control_.RaisedEvents()) {
            if (r.name == "OnScriptOperationResult") {
              values = r.values;
              return true;
            }
          }
          return false;
        },
        limit);
    return values;
  }
  // The first raised event of `name` after a Pump until it came.
  CQRavixCtrl::Raised WaitForRaised(const std::string& name) {
    CQRavixCtrl::Raised found;
    PumpWindow([&] {
      for (const auto& r : control_.RaisedEvents()) {
        if (r.name == name) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The Host journal's lines that hold every one of `parts`.
  std::vector<std::string> Journal(std::initializer_list<std::string> parts) const {
    std::vector<std::string> lines;
    std::ifstream in(fs::path(root_) / "journal.jsonl");
    for (std::string l; std::getline(in, l);) {
      bool all = true;
      for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
      if (all) lines.push_back(l);
    }
    return lines;
  }
  std::size_t SentRecords(int command) const {
    return Journal({"\"kind\":\"record\"", "\"command\":" + std::to_string(command) + ","}).size();
  }
  // The OnFileTransferStatus events the container heard: {type, instance}.
  std::vector<std::pair<LONG, LONG>> TransferStatuses() const {
    std::vector<std::pair<LONG, LONG>> out;
    for (const auto& h : sink_.heard()) {
      if (h.id == kTransferStatusId && h.values.size() == 2) out.emplace_back(h.values[0], h.values[1]);
    }
    return out;
  }
  std::vector<std::vector<LONG>> SinkResults() const {
    std::vector<std::vector<LONG>> out;
    for (const auto& h : sink_.heard())
      if (h.id == kScriptResultId) out.push_back(h.values);
    return out;
  }
  void ForgetEvents() {
    control_.ClearRaised();
    sink_.Clear();
  }
  // A face call's result; the BSTRs live for the call.
  LONG TransferFile(const std::string& from, const std::string& to, bool toHost, LONG instance) {
    BSTR a = SysAllocString(Wide(from).c_str()), b = SysAllocString(Wide(to).c_str());
    LONG result = -1;
    EXPECT_EQ(control_.Face().Core()->ScriptTransferFile(a, b, toHost ? VARIANT_TRUE : VARIANT_FALSE, instance,
                                                          &result),
              S_OK);
    SysFreeString(a);
    SysFreeString(b);
    return result;
  }
  LONG RunProgram(const std::string& path, const std::string& parameters, LONG mode) {
    BSTR a = SysAllocString(Wide(path).c_str()), b = SysAllocString(Wide(parameters).c_str());
    LONG result = -1;
    EXPECT_EQ(control_.Face().Core()->ScriptRunProgram(a, b, mode, &result), S_OK);
    SysFreeString(a);
    SysFreeString(b);
    return result;
  }
  LONG SendMessage(const std::string& text, bool rtf) {
    BSTR a = SysAllocString(Wide(text).c_str());
    LONG result = -1;
    EXPECT_EQ(control_.Face().Core()->ScriptSendMessage(a, rtf ? VARIANT_TRUE : VARIANT_FALSE, &result), S_OK);
    SysFreeString(a);
    return result;
  }
  LONG ExecuteCommand(LONG command) {
    LONG result = -1;
    EXPECT_EQ(control_.Face().Core()->ScriptExecuteCommand(command, &result), S_OK);
    return result;
  }
  LONG Inventory(LONG flags) {
    LONG result = -1;
    EXPECT_EQ(control_.Face().Core()->GetInventory(flags, &result), S_OK);
    return result;
  }
  std::string Control(const std::string& request) {
    std::string answer, error;
    EXPECT_TRUE(pgr_testhost::files::FilesControlRequest(filesControl_, request, &answer, &error)) << error;
    return answer;
  }

  ScriptsEventSink sink_;
  DWORD cookie_ = 0;
  std::string root_, filesControl_;
  fs::path guest_;
  int rounds_ = 0;
};

TEST_F(ControlScriptsE2e, TransferFileBothWaysWithStatusForItsInstance) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  // Guest to Host: one file of a few blocks and a bit.
  const fs::path source = guest_ / "up" / "report.bin";
  ScriptsWriteFile(source, 3 * 4096 + 17, 71);
  fs::create_directories(HostReal("C:\\Xfer"));
  ASSERT_EQ(TransferFile(source.string(), "C:\\Xfer\\report.bin", true, 4711), 0);
  const auto up = WaitForScriptResult();
  ASSERT_EQ(up, (std::vector<std::int64_t>{0, 0, 4711})) << host_.Transcript();
  EXPECT_TRUE(ScriptsSameBytes(source, HostReal("C:\\Xfer\\report.bin")));
  EXPECT_EQ(SinkResults(), (std::vector<std::vector<LONG>>{{0, 0, 4711}}));
  const auto statuses = TransferStatuses();
  ASSERT_FALSE(statuses.empty()) << "no OnFileTransferStatus reached the container";
  for (const auto& [type, instance] : statuses) EXPECT_EQ(instance, 4711) << "type " << type;
  // The file began and was written whole.
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.first == 3; }));
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.first == 5; }));

  // Host to Guest: the Host's file comes back under another name.
  ForgetEvents();
  ScriptsWriteFile(HostReal("C:\\Xfer\\down.dat"), 70000, 72);
  const fs::path target = guest_ / "down" / "down.dat";
  fs::create_directories(target.parent_path());
  ASSERT_EQ(TransferFile("C:\\Xfer\\down.dat", target.string(), false, 4712), 0);
  EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{0, 0, 4712})) << host_.Transcript();
  EXPECT_TRUE(ScriptsSameBytes(HostReal("C:\\Xfer\\down.dat"), target));
  const auto back = TransferStatuses();
  ASSERT_FALSE(back.empty());
  for (const auto& [type, instance] : back) EXPECT_EQ(instance, 4712) << "type " << type;

  // A file the Host lacks: the script ends with the engine's code for it.
  ForgetEvents();
  ASSERT_EQ(TransferFile("C:\\Xfer\\none.dat", (guest_ / "none.dat").string(), false, 4713), 0);
  const auto missing = WaitForScriptResult();
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_NE(missing[0], 0);
  EXPECT_EQ(missing[2], 4713);
  EXPECT_FALSE(fs::exists(guest_ / "none.dat"));
}


TEST_F(ControlScriptsE2e, RunProgramSendsTheShortOrTheLongRecordByItsRule) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  struct Case {
    const char* path;
    const char* parameters;
    LONG mode;
    int record;  // 43 the short form, 62 the long one
    std::vector<std::int64_t> result;
  } cases[] = {
      {"wait.exe", "0", 0, 43, {0, 0, 0}},
      // Parameters longer than the program's path need the long record.
      {"exit.exe", "0 with a parameter longer than the program", 0, 62, {0, 0, 0}},
      // So does a named run mode.
      {"exit.exe", "0", 3, 62, {0, 0, 0}},
      {"exit.exe", "0", 1, 62, {0, 0, 0}},
      // A program the Host cannot start: the run ends with the Host's code.
      {"missing.exe", "", 0, 43, {80, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.parameters + " mode " + std::to_string(c.mode));
    ForgetEvents();
    const std::size_t shortBefore = SentRecords(43), longBefore = SentRecords(62);
    const std::size_t startsBefore = Journal({"\"kind\":\"program\"", "\"event\":\"start\"", c.path}).size();
    ASSERT_EQ(RunProgram(c.path, c.parameters, c.mode), 0);
    EXPECT_EQ(WaitForScriptResult(), c.result) << host_.Transcript();
    EXPECT_EQ(SentRecords(43) - shortBefore, c.record == 43 ? 1u : 0u);
    EXPECT_EQ(SentRecords(62) - longBefore, c.record == 62 ? 1u : 0u);
    EXPECT_EQ(Journal({"\"kind\":\"program\"", "\"event\":\"start\"", c.path}).size() - startsBefore, 1u);
  }
  // Refused before any script: a run mode above 3 and an empty path.
  EXPECT_EQ(RunProgram("exit.exe", "0", 4), 4097);
  EXPECT_EQ(RunProgram("", "0", 0), 4097);
}

TEST_F(ControlScriptsE2e, ExecuteCommandReachesTheHostWhichMayRefuseIt) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  // Lock: the Host's application is asked (message 11) and does it.
  ASSERT_EQ(ExecuteCommand(3), 0);
  EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{0, 0, 0})) << host_.Transcript();
  EXPECT_EQ(Journal({"\"kind\":\"message\"", "\"number\":11,"}).size(), 1u);
  EXPECT_EQ(SinkResults(), (std::vector<std::vector<LONG>>{{0, 0, 0}}));

  // Power off, which this Host refuses with its code 5: the run says so.
  EXPECT_NE(Control("{\"set\": {\"qfm.app\": {\"power\": 5}}}").find("\"ok\":true"), std::string::npos);
  ForgetEvents();
  ASSERT_EQ(ExecuteCommand(2), 0);
  EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{80, 5, 0})) << host_.Transcript();
  EXPECT_EQ(Journal({"\"kind\":\"message\"", "\"number\":10,"}).size(), 1u);
  EXPECT_EQ(SinkResults(), (std::vector<std::vector<LONG>>{{80, 5, 0}}));

  // No such command: refused at once, no script.
  ForgetEvents();
  EXPECT_EQ(ExecuteCommand(4), 4097);
  EXPECT_EQ(control_.GetNetworker().CurrentScript(), 0);
}

TEST_F(ControlScriptsE2e, SendMessageLeavesItsFileInTheHostsMessagesFolder) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  const fs::path messages = HostReal("C:\\ProgramData\\Pelgar\\Messages");
  struct Case {
    const char* text;
    bool rtf;
    const char* extension;
  } cases[] = {
      {"Back in five minutes.\r\nThe second line stays a line.", false, ".txt"},
      {"{\\rtf1 Rich {\\b text}.}", true, ".rtf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ForgetEvents();
    std::vector<fs::path> before;
    if (fs::exists(messages))
      for (const auto& e : fs::directory_iterator(messages)) before.push_back(e.path());
    const std::size_t shown = Journal({"\"kind\":\"message\"", "\"number\":15,", "SHOWMSG="}).size();
    ASSERT_EQ(SendMessage(c.text, c.rtf), 0);
    EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{0, 0, 0})) << host_.Transcript();
    // One new file, named "date,time;Guest.ext", holding the message as it was written.
    std::vector<fs::path> added;
    for (const auto& e : fs::directory_iterator(messages))
      if (std::find(before.begin(), before.end(), e.path()) == before.end()) added.push_back(e.path());
    ASSERT_EQ(added.size(), 1u);
    const std::string name = added[0].filename().string();
    const char* guest = KxApp::GetApp() != nullptr ? KxApp::GetApp()->GetMyName() : nullptr;
    ASSERT_NE(guest, nullptr);
    EXPECT_TRUE(std::regex_match(name.substr(0, 20), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2},[0-9]{2}-[0-9]{2}-[0-9]{2};")))
        << name;
    EXPECT_EQ(name.substr(20), std::string(guest) + c.extension);
    EXPECT_EQ(ScriptsReadFile(added[0]), c.text);
    // Then the Host was told to show that file.
    const auto shows = Journal({"\"kind\":\"message\"", "\"number\":15,", "SHOWMSG="});
    ASSERT_EQ(shows.size(), shown + 1);
    EXPECT_NE(shows.back().find(name), std::string::npos) << shows.back();
  }
}

TEST_F(ControlScriptsE2e, InventoryComesAsAFileOrAsText) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  // The file form: the Host's inventory lands in a file of the Guest's, named by the event.
  ASSERT_EQ(Inventory(0), 0);
  const auto file = WaitForRaised("OnInventoryFile");
  ASSERT_EQ(file.values, (std::vector<std::int64_t>{0})) << host_.Transcript();
  ASSERT_EQ(file.texts.size(), 1u);
  const fs::path local(std::string(file.texts[0].begin(), file.texts[0].end()));
  const fs::path generated = HostReal("C:\\Users\\tester\\AppData\\Local\\Temp\\SI_OUT.XML");
  EXPECT_TRUE(ScriptsSameBytes(generated, local));
  EXPECT_NE(ScriptsReadFile(local).find("<System_Information>"), std::string::npos);
  EXPECT_EQ(Journal({"\"kind\":\"message\"", "\"number\":15,", "GET_INVENTORY=SI_ONE_STEP"}).size(), 1u);
  // An inventory ends with its own events, not with OnScriptOperationResult.
  EXPECT_FALSE(Raised("OnScriptOperationResult"));

  // The text form: the same inventory as the event's text, and no file is left.
  ForgetEvents();
  ASSERT_EQ(Inventory(1), 0);
  const auto data = WaitForRaised("OnInventoryData");
  ASSERT_EQ(data.values, (std::vector<std::int64_t>{0})) << host_.Transcript();
  ASSERT_EQ(data.texts.size(), 1u);
  const std::string text(data.texts[0].begin(), data.texts[0].end());
  EXPECT_EQ(text, ScriptsReadFile(generated));
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(local.parent_path()))
    left += e.path().filename().string().rfind("inventory", 0) == 0 && e.path() != local ? 1 : 0;
  EXPECT_EQ(left, 0u) << "the text form keeps no file";
  EXPECT_FALSE(Raised("OnInventoryFile"));
}

// A line that goes mid-copy ends the script with a communication error (81, 10) and
// nothing waits for it: the next script runs.
TEST_F(ControlScriptsE2e, ALineLostMidScriptEndsWithACommunicationError) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession("{\"qfm.stream\": {\"hangup_after\": 30000}}"));
  ScriptsWriteFile(HostReal("C:\\Xfer\\big.bin"), (1u << 20) + 1, 91);
  const fs::path target = guest_ / "big.bin";
  ASSERT_EQ(TransferFile("C:\\Xfer\\big.bin", target.string(), false, 77), 0);
  EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{81, 10, 77})) << host_.Transcript();
  EXPECT_EQ(SinkResults().size(), 1u);
  EXPECT_FALSE(fs::exists(target)) << "a partial file stays behind";
  EXPECT_EQ(control_.GetNetworker().CurrentScript(), 0);

  // The session is still up: with the line whole again the same copy goes through.
  EXPECT_NE(Control("{\"set\": {\"qfm.stream\": {\"hangup_after\": 0}}}").find("\"ok\":true"), std::string::npos);
  ForgetEvents();
  ASSERT_EQ(TransferFile("C:\\Xfer\\big.bin", target.string(), false, 78), 0);
  EXPECT_EQ(WaitForScriptResult(), (std::vector<std::int64_t>{0, 0, 78})) << host_.Transcript();
  EXPECT_TRUE(ScriptsSameBytes(HostReal("C:\\Xfer\\big.bin"), target));
}

// The Host goes altogether while a copy runs: the script ends with a communication
// error, once. Whichever end comes first tells it: the session's (81, 10, instance 0),
// or the run's own, with the copy's instance and the code its line ended with.
TEST_F(ControlScriptsE2e, AHostLostMidScriptEndsItWithACommunicationError) {
  ASSERT_NO_FATAL_FAILURE(StartServingSession("{\"qfm.stream\": {\"bytes_per_second\": 65536}}", "act drop\n"));
  ScriptsWriteFile(HostReal("C:\\Xfer\\slow.bin"), (1u << 20) + 1, 92);
  ASSERT_EQ(TransferFile("C:\\Xfer\\slow.bin", (guest_ / "slow.bin").string(), false, 79), 0);
  ASSERT_TRUE(PumpWindow([&] {
    const auto statuses = TransferStatuses();
    return std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.first == 2; });
  })) << host_.Transcript();
  // While it runs no second script starts: a copy is told 4101, the others 4098.
  EXPECT_EQ(TransferFile("C:\\Xfer\\slow.bin", (guest_ / "again.bin").string(), false, 80), 4101);
  EXPECT_EQ(ExecuteCommand(3), 4098);
  EXPECT_EQ(Inventory(0), 4098);
  // Now the Host drops every line at once.
  EndServing();
  const auto result = WaitForScriptResult();
  ASSERT_EQ(result.size(), 3u) << host_.Transcript();
  EXPECT_EQ(result[0], 81);
  if (result[2] == 0) {
    EXPECT_EQ(result[1], 10) << "the session's end";
  } else {
    EXPECT_EQ(result[2], 79);
    EXPECT_TRUE(result[1] == 10 || result[1] == 81) << result[1];
  }
  // One end only, and no script is left behind.
  EXPECT_TRUE(PumpWindow([&] { return control_.GetNetworker().CurrentScript() == 0; }, 10s));
  EXPECT_EQ(SinkResults().size(), 1u);
  EXPECT_FALSE(fs::exists(guest_ / "again.bin"));
}

// The session's password stays out of everything the scripts leave: the traces, the
// events' texts, the runs' statistics and run windows, the script logs.
TEST_F(ControlScriptsE2e, NoCopyOfThePasswordInWhatTheScriptsLeave) {
  TraceCapture trace;
  DebugTraceCapture debugTrace;
  ASSERT_NO_FATAL_FAILURE(StartServingSession());
  // Every run shows its window (a stand-in here), so its texts can be read; the open
  // application has set its INI file by now.
  const std::string oldIni = OsIniPathA();
  const fs::path ini = pgr::test::TestHome() / "control-scripts-secret.ini";
  ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
  WritePrivateProfileStringA("QFM", "ShowScriptDebug", "1", ini.c_str());
  QfmScriptSetRunWindowHooks(&kScriptsWindowHooks);
  struct Restore {
    std::string ini;
    ~Restore() {
      QfmScriptSetRunWindowHooks(nullptr);
      OsIniSetPathA(ini.c_str());
    }
  } restore{oldIni};

  // Each kind of script once; the statistics of each run are read while it runs.
  std::string statistics;
  auto runToItsEnd = [&](const std::function<LONG()>& start, const std::string& endEvent) {
    ForgetEvents();
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(PumpWindow([&] {
      if (const QfmScriptHandle running = control_.GetNetworker().CurrentScript(); running != 0)
        for (const QfmScriptStat& line : QfmScriptStatistics(running)) statistics += line.text + "\n";
      return Raised(endEvent);
    })) << endEvent;
  };
  const fs::path source = guest_ / "secret" / "up.bin";
  ScriptsWriteFile(source, 9000, 93);
  fs::create_directories(HostReal("C:\\Xfer"));
  runToItsEnd([&] { return TransferFile(source.string(), "C:\\Xfer\\up.bin", true, 5); }, "OnScriptOperationResult");
  runToItsEnd([&] { return TransferFile("C:\\Xfer\\up.bin", (guest_ / "back.bin").string(), false, 6); },
              "OnScriptOperationResult");
  runToItsEnd([&] { return RunProgram("exit.exe", "0 and parameters of some length", 0); }, "OnScriptOperationResult");
  runToItsEnd([&] { return ExecuteCommand(3); }, "OnScriptOperationResult");
  runToItsEnd([&] { return SendMessage("A message to the Host", false); }, "OnScriptOperationResult");
  runToItsEnd([&] { return Inventory(1); }, "OnInventoryData");
  EXPECT_TRUE(ScriptsSameBytes(source, guest_ / "back.bin"));
  EXPECT_FALSE(statistics.empty()) << "no statistics were read";
  std::string windows;
  {
    std::lock_guard<std::mutex> hold(g_scriptsWindowLock);
    windows = std::exchange(g_scriptsWindowText, {});
  }
  EXPECT_NE(windows.find("Log Open"), std::string::npos) << "no run window showed anything";

  SecretScanner scanner;
  ASSERT_TRUE(scanner.Add("session password", kScriptsPassword));
  std::vector<SecretFinding> found;
  auto scan = [&](const std::string& where, const std::string& text) {
    for (SecretFinding& f : scanner.ScanText(where, text)) found.push_back(std::move(f));
  };
  scan("trace", trace.Text());
  std::string controlTraces;
  for (const std::string& line : control_.Traces()) controlTraces += line;
  scan("control traces", controlTraces);
  // What was scanned is the scripts' own: their command lines went to the traces.
  EXPECT_NE(controlTraces.find("QfmScript Start TransferFile"), std::string::npos);
  EXPECT_NE(controlTraces.find("/COPY=G_H /OverwriteReadOnly"), std::string::npos);
  std::u16string texts;
  for (const auto& r : control_.RaisedEvents())
    for (const std::u16string& t : r.texts) texts += t + u"\n";
  for (SecretFinding& f : scanner.ScanWide("event texts", texts)) found.push_back(std::move(f));
  scan("statistics", statistics);
  scan("run windows", windows);
  const fs::path logs = QfmScriptLogFolder();
  if (!logs.empty() && fs::exists(logs))
    for (const auto& e : fs::recursive_directory_iterator(logs))
      if (e.is_regular_file()) scan("script log " + e.path().filename().string(), ScriptsReadFile(e.path()));
  EXPECT_TRUE(found.empty()) << Describe(found);
}

}  // namespace
}  // namespace pgr::e2e

#include "products/control/driver/networker_scripts.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/session/app_object.h"
#include "lib/session/client_session.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

constexpr std::uint32_t kBusy = 0xFFFFFFFFu;

// Process-wide numbers, each incremented before use and never reset.
std::atomic<int> g_inventoryNumber{0};
std::atomic<int> g_messageNumber{0};
std::atomic<std::uint32_t> g_transferId{0};

const char* const kHexDigits = "0123456789ABCDEF";

// The UTF-8 form of a path for the local file system.
std::filesystem::path LocalPath(const std::u16string& path) {
  std::u8string utf8;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
    }
    if (c < 0x80) {
      utf8 += static_cast<char8_t>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char8_t>(0xC0 | (c >> 6));
      utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char8_t>(0xE0 | (c >> 12));
      utf8 += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char8_t>(0xF0 | (c >> 18));
      utf8 += static_cast<char8_t>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char8_t>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char8_t>(0x80 | (c & 0x3F));
    }
  }
  return std::filesystem::path(utf8);
}

std::u16string Widen(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::u16string& text, bool* lossy) {
  if (lossy != nullptr) *lossy = false;
  if (text.empty()) return {};
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    if (lossy != nullptr) *lossy = true;
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, &usedDefault);
  if (lossy != nullptr) *lossy = usedDefault != FALSE;
  return out;
}

std::u16string Number(int n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

class EngineServices final : public HostScriptServices {
 public:
  QfmScriptHandle Open(std::uint32_t mode, const char* command,
                       const QfmScriptNotify* record) override {
    return QfmScriptControlEx(mode, command, record);
  }
  std::uint32_t Execute(QfmScriptHandle handle, const char* line) override {
    return QfmScriptExecute(handle, line);
  }
  std::uint16_t HeldCode(QfmScriptHandle handle) override { return QfmScriptHeldCode(handle); }

  ScriptHostFacts Facts(Networker& driver) override {
    ScriptHostFacts facts;
    auto* session = dynamic_cast<KxSessionSingleClient*>(driver.m_pSession);
    if (session == nullptr) return facts;
    facts.session = true;
    facts.privileges = driver.GetAccessPrivileges(true);
    facts.canInventory = (facts.privileges & AccessPrivilege_GetInventory) != 0;
    facts.peerType = session->GetPeerType();
    std::memcpy(facts.peerAddress, session->GetPeerAddress(), sizeof facts.peerAddress);
    facts.encryption = session->GetCryptHandleForSecondary();
    return facts;
  }
  std::string GuestName() override {
    KxApp* app = KxApp::GetApp();
    const char* name = app != nullptr ? app->GetMyName() : nullptr;
    return name != nullptr ? std::string(name) : std::string();
  }
  std::tm LocalTime() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  }
  std::u16string DataFolder() override {
    WCHAR* path = KxFolderPathW(kFolderLocalAppData, u"Pelgar/");
    if (path == nullptr) return {};
    std::u16string folder(path);
    OsHeapFree(path);
    std::error_code ignored;
    std::filesystem::create_directories(LocalPath(folder), ignored);
    return folder;
  }
  void RegisterTransfer(std::uint32_t id, std::uint32_t instance, CQRavixCtrl* control) override {
    if (KxAppRavix* app = KxAppRavix::GetRavix()) app->AddTransferJob(id, instance, control);
  }
  void ForgetTransfer(std::uint32_t id) override {
    if (KxAppRavix* app = KxAppRavix::GetRavix()) app->ForgetTransferJob(id);
  }
};

// Reads a whole inventory file as text; false when it cannot be read or is too large.
bool ReadInventory(const std::u16string& path, std::u16string* text) {
  std::error_code error;
  const auto size = std::filesystem::file_size(LocalPath(path), error);
  if (error || size > kInventoryReadLimit) return false;
  std::ifstream in(LocalPath(path), std::ios::binary);
  if (!in) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size != 0 && !in.read(bytes.data(), static_cast<std::streamsize>(size))) return false;
  *text = Widen(bytes);
  return true;
}

}  // namespace

HostScriptServices& EngineScriptServices() {
  static EngineServices services;
  return services;
}

// ---- texts ----

std::string ScriptCallLine(BYTE peerType, const BYTE peerAddress[6]) {
  std::string line = "CALL 0qtl";
  line += kHexDigits[peerType >> 4];
  line += kHexDigits[peerType & 15];
  for (int i = 0; i < 6; ++i) {
    line += kHexDigits[peerAddress[i] >> 4];
    line += kHexDigits[peerAddress[i] & 15];
  }
  return line;
}

DWORD ScriptText(const std::u16string& text, bool isPath, std::string* out) {
  for (char16_t c : text) {
    // Control characters would end or split the script line; a quote would end a quoted
    // path, which Windows file names cannot hold anyway.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return QGA_ERR_INVALID_PARAMETER;
    if (isPath && c == u'"') return QGA_ERR_INVALID_PARAMETER;
  }
  bool lossy = false;
  std::string ansi = Narrow(text, &lossy);
  if (isPath && (lossy || ansi.size() > kScriptPathBytes)) return QGA_ERR_INVALID_PARAMETER;
  if (out != nullptr) *out = std::move(ansi);
  return 0;
}

std::string ScriptFileNamePart(const std::string& name) {
  std::string part = name;
  for (char& c : part) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      c = '_';
    }
  }
  return part;
}

// ---- the state machine ----

void RunHostScript(HostScript& s, HostScriptServices& engine,
                   const std::function<void(const char*)>& trace) {
  char text[96];
  auto fail = [&](const char* format, std::uint32_t value) {
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    if (trace) trace(text);
  };
  for (;;) {
    switch (s.state) {
      case 0:
        s.optionIndex = 0;
        s.handle = engine.Open(s.record.mode, "SCRIPT", &s.record);
        s.state = s.handle != 0 ? 1 : script_state::kEnd;
        continue;
      case 1:
        if (engine.Execute(s.handle, "GET STATUS") == kBusy) return;
        s.state = 2;
        continue;
      case 2: {
        char line[48];
        if (s.optionIndex == 0) {
          std::snprintf(line, sizeof line, "SET OverwriteExisting=yes");
        } else {
          std::snprintf(line, sizeof line, "SET Encryption1=%lu",
                        static_cast<unsigned long>(s.record.encryption));
        }
        const std::uint32_t result = engine.Execute(s.handle, line);
        if (result != 0) {
          fail("QfmScriptExecute Set= 0x%lx", result);
          s.state = script_state::kEnd;
          continue;
        }
        s.state = 3;
        return;
      }
      case 3:
        if (engine.Execute(s.handle, "GET STATUS") == kBusy) return;
        if (s.optionIndex == 0) {
          s.optionIndex = 1;
          s.state = 2;
        } else {
          s.state = script_state::kCall;
        }
        continue;
      case script_state::kCall: {
        const std::uint32_t result =
            engine.Execute(s.handle, ScriptCallLine(s.peerType, s.peerAddress).c_str());
        if (result != 0) {
          fail("QfmScriptExecute Call = 0x%lx", result);
          s.state = script_state::kEnd;
          continue;
        }
        s.state = 5;
        return;
      }
      case 5: {
        const std::uint32_t result = engine.Execute(s.handle, "GET STATUS");
        if (result == kBusy) return;
        if (result == 0) {
          s.state = script_state::kCommand;
          continue;
        }
        fail("QfmScriptExecute Call failed= 0x%lx", result);
        s.detail = static_cast<std::uint16_t>(result);
        s.state = script_state::kEnd;
        continue;
      }
      case script_state::kCommand: {
        const std::string& line = s.lines[s.commandIndex];
        if (trace) trace(line.c_str());
        const std::uint32_t result = engine.Execute(s.handle, line.c_str());
        if (result != 0) {
          fail("QfmScriptExecute Command= 0x%lx", result);
          s.state = script_state::kHangUp;
          continue;
        }
        s.state = 7;
        return;
      }
      case 7: {
        const std::uint32_t result = engine.Execute(s.handle, "GET STATUS");
        if (result == kBusy) return;
        s.detail = (result == 0x50 || result == 0x51) ? engine.HeldCode(s.handle) : 0;
        ++s.commandIndex;
        if (result == 0 && s.commandIndex < 3 && !s.lines[s.commandIndex].empty()) {
          s.status = 0;
          s.state = script_state::kCommand;
          continue;
        }
        s.status = static_cast<std::uint16_t>(result);
        s.state = script_state::kHangUp;
        continue;
      }
      case script_state::kHangUp: {
        const std::uint32_t result = engine.Execute(s.handle, "CALLEND");
        if (result != 0) {
          fail("QfmScriptExecute Hangup= 0x%lx", result);
          s.state = script_state::kEnd;
          continue;
        }
        s.state = 9;
        return;
      }
      case 9:
        if (engine.Execute(s.handle, "GET STATUS") == kBusy) return;
        s.state = script_state::kEnd;
        continue;
      case script_state::kEnd:
        // A session that never opened has nothing to end.
        if (s.handle != 0) {
          const std::uint32_t result = engine.Execute(s.handle, "SCRIPTEND");
          if (result != 0) fail("QfmScriptExecute End = 0x%lx", result);
        }
        s.state = script_state::kDone;
        if (s.record.window != nullptr) {
          PostMessageW(static_cast<HWND>(s.record.window), s.record.message,
                       (static_cast<WPARAM>(s.status) << 16) | s.detail,
                       static_cast<LPARAM>(s.record.lParam));
        }
        return;
      default:
        return;
    }
  }
}

// ---- the driver's side ----

HostScriptServices& Networker::ScriptServices() {
  return m_pScriptServices != nullptr ? *m_pScriptServices : EngineScriptServices();
}

namespace {

// The checks every script request makes first: 0 or the refusal.
DWORD ScriptChecks(Networker& driver, LONG needed, bool transfer, ScriptHostFacts* facts) {
  const SessionState state = driver.StateSnapshot();
  bool running = state.m_SessionStatus == kx_status::kRcRunning;
  for (int i = 0; i < kKindSlots; ++i) running = running || state.kinds[i] == 2;
  *facts = driver.ScriptServices().Facts(driver);
  if (!running || !facts->session) return QGA_ERR_NO_SESSION;
  if (driver.CurrentScript() != 0) return transfer ? QGA_ERR_NO_SESSION : QGA_ERR_INVALID_STATUS;
  if ((facts->privileges & needed) != needed) return QGA_ERR_NOT_AVAILABLE;
  return 0;
}

HostScript* NewScript(const ScriptHostFacts& facts, std::initializer_list<std::string> lines) {
  auto* script = new (std::nothrow) HostScript();
  if (script == nullptr) return nullptr;
  script->record.encryption = facts.encryption;
  script->record.mode = kQfmScriptMode;
  int i = 0;
  for (const std::string& line : lines) script->lines[i++] = line;
  script->peerType = facts.peerType;
  std::memcpy(script->peerAddress, facts.peerAddress, sizeof script->peerAddress);
  return script;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

DWORD Networker::StartHostScript(const char* name, HostScript* script, bool isInventory,
                                 LONG instance, std::uint32_t transferId) {
  if (script == nullptr) {
    if (transferId != 0) ScriptServices().ForgetTransfer(transferId);
    return QGA_ERROR;
  }
  Trace("\r\nQfmScript Start %s", name);
  RunHostScript(*script, ScriptServices(), [this](const char* line) { Trace("%s", line); });
  if (script->handle == 0) {
    // Without a script session no end would ever be reported: the request fails now.
    if (transferId != 0) ScriptServices().ForgetTransfer(transferId);
    delete script;
    return QGA_ERROR;
  }
  {
    std::lock_guard guard(m_Lock);
    if (m_pScript.load() == 0) {
      m_pScript = script->handle;
      m_bScriptIsInventory = isInventory;
      m_ScriptInstance = instance;
      m_ScriptResult = 0;
      m_ScriptErrInfo = 0;
      m_ScriptTotal = 0;
      m_ScriptDone = 0;
    }
  }
  auto* poll = new (std::nothrow) ScriptPoll{this, script};
  if (poll == nullptr) {
    delete script;
    return 0;
  }
  ScriptPoll* old = std::exchange(m_pScriptPoll, poll);
  if (old != nullptr) KillTimerRecord(old, &Networker::ScriptTimerProc);
  PostUi(new (std::nothrow) UiTimerStartTask(10, reinterpret_cast<UINT_PTR>(poll),
                                              &Networker::ScriptTimerProc));
  return 0;
}

void Networker::ScriptTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
  auto* poll = reinterpret_cast<ScriptPoll*>(id);
  if (poll == nullptr) return;
  if (message == 0) {  // the kill: the record and its script go with the timer
    delete poll->context;
    delete poll;
    return;
  }
  if (message != WM_TIMER || poll->context == nullptr) return;
  Networker& self = *poll->owner;
  RunHostScript(*poll->context, self.ScriptServices(),
                [&self](const char* line) { self.Trace("%s", line); });
}

void Networker::PollScript() {
  if (m_pScriptPoll == nullptr || m_pScriptPoll->context == nullptr) return;
  RunHostScript(*m_pScriptPoll->context, ScriptServices(),
                [this](const char* line) { Trace("%s", line); });
}

// ---- requests ----

DWORD Networker::ScriptExecuteCommand(LONG command) {
  return WaitOnExec(this, [=, this] { return n_thread_ScriptExecuteCommand(command); }, QGA_ERROR);
}
DWORD Networker::ScriptRunProgram(const std::u16string& path, const std::u16string& parameters,
                                  LONG mode) {
  return WaitOnExec(
      this, [=, this] { return n_thread_ScriptRunProgram(path, parameters, mode); }, QGA_ERROR);
}
DWORD Networker::ScriptSendMessage(const std::u16string& message, bool isRtf) {
  return WaitOnExec(this, [=, this] { return n_thread_ScriptSendMessage(message, isRtf); },
                    QGA_ERROR);
}
DWORD Networker::ScriptTransferFile(const std::u16string& from, const std::u16string& to,
                                    bool toHost, LONG instance) {
  return WaitOnExec(
      this, [=, this] { return n_thread_ScriptTransferFile(from, to, toHost, instance); },
      QGA_ERROR);
}
DWORD Networker::GetInventory(LONG flags) {
  return WaitOnExec(this, [=, this] { return n_thread_GetInventory(flags); }, QGA_ERROR);
}

DWORD Networker::n_thread_ScriptExecuteCommand(LONG command) {
  ScriptHostFacts facts;
  if (DWORD refused = ScriptChecks(*this, AccessPrivilege_ExecuteCommand, false, &facts))
    return refused;
  static const char* const kCommands[] = {"LOGOFF", "RESTART", "POWEROFF", "LOCKWORKSTATION"};
  if (command < 0 || command > 3) return QGA_ERR_INVALID_PARAMETER;
  return StartHostScript("ExecuteCommand", NewScript(facts, {kCommands[command]}), false, 0, 0);
}

DWORD Networker::n_thread_ScriptRunProgram(const std::u16string& path,
                                           const std::u16string& parameters, LONG mode) {
  ScriptHostFacts facts;
  if (DWORD refused = ScriptChecks(*this, AccessPrivilege_RunProgram, false, &facts))
    return refused;
  if (mode < 0 || mode > 3 || path.empty()) return QGA_ERR_INVALID_PARAMETER;
  std::string program, arguments;
  if (ScriptText(path, true, &program) != 0 || ScriptText(parameters, false, &arguments) != 0)
    return QGA_ERR_INVALID_PARAMETER;
  static const char* const kModes[] = {"", " /RunMode=MAXIMIZED", " /RunMode=MINIMIZED",
                                       " /RunMode=HIDDEN"};
  std::string line = "run \"" + program + " " + arguments + "\"" + kModes[mode];
  return StartHostScript("RunProgram", NewScript(facts, {line}), false, 0, 0);
}

DWORD Networker::n_thread_ScriptSendMessage(const std::u16string& message, bool isRtf) {
  ScriptHostFacts facts;
  const LONG needed =
      AccessPrivilege_SendHostMessage | (isRtf ? AccessPrivilege_SendHostMessageRTF : 0);
  if (DWORD refused = ScriptChecks(*this, needed, false, &facts)) return refused;
  HostScriptServices& services = ScriptServices();
  if (m_MessageFileBase.empty()) {
    m_MessageFileBase = services.DataFolder() + u"message" + Number(++g_messageNumber);
  }
  const std::u16string localFile = m_MessageFileBase + (isRtf ? u".rtf" : u".txt");
  std::string local;
  if (ScriptText(localFile, true, &local) != 0) return QGA_ERROR;
  {
    // The message goes into a file, not into a script line: its line breaks stay.
    const std::string body = Narrow(message, nullptr);
    std::ofstream out(LocalPath(localFile), std::ios::binary | std::ios::trunc);
    if (!out || !out.write(body.data(), static_cast<std::streamsize>(body.size())) ||
        !out.flush()) {
      Trace(" Failed creating %s (%i)", local.c_str(), errno);
      return QGA_ERROR;
    }
  }
  const std::tm now = services.LocalTime();
  char stamp[72];  // room for six fields of any int value, so the compiler sees no truncation
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d,%02d-%02d-%02d", now.tm_year + 1900,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  const std::string hostFile = std::string("%RootConfig%Messages\\") + stamp + ";" +
                               ScriptFileNamePart(services.GuestName()) +
                               (isRtf ? ".rtf" : ".txt");
  return StartHostScript(
      "SendMessage",
      NewScript(facts, {"COPY " + Quoted(local) + " " + Quoted(hostFile) + " /COPY=G_H",
                        "USERCMD \"SHOWMSG=" + hostFile + "\""}),
      false, 0, 0);
}

DWORD Networker::n_thread_ScriptTransferFile(const std::u16string& from, const std::u16string& to,
                                             bool toHost, LONG instance) {
  ScriptHostFacts facts;
  if (DWORD refused = ScriptChecks(*this, 0, true, &facts)) return refused;
  std::string source, target;
  if (from.empty() || to.empty() || ScriptText(from, true, &source) != 0 ||
      ScriptText(to, true, &target) != 0) {
    return QGA_ERR_INVALID_PARAMETER;
  }
  HostScript* script =
      NewScript(facts, {"COPY " + Quoted(source) + " " + Quoted(target) + " /COPY=" +
                        (toHost ? "G_H" : "H_G") + " /OverwriteReadOnly"});
  const std::uint32_t id = ++g_transferId;
  ScriptServices().RegisterTransfer(id, static_cast<std::uint32_t>(instance), m_pCtrl);
  if (script != nullptr) {
    script->record.lParam = instance;
    script->record.transferId = id;
  }
  return StartHostScript("TransferFile", script, false, instance, id);
}

DWORD Networker::StartInventory(LONG mode, const std::u16string& path) {
  std::string local;
  if (ScriptText(path, true, &local) != 0) return QGA_ERROR;
  ScriptHostFacts facts = ScriptServices().Facts(*this);
  m_InventoryMode = mode;
  m_InventoryPath = path;
  return StartHostScript(
      "Inventory",
      NewScript(facts, {"USERCMD \"GET_INVENTORY=SI_ONE_STEP\"",
                        "COPY \"%TEMP%\\SI_OUT.XML\" " + Quoted(local) + " /COPY=H_G"}),
      true, 0, 0);
}

DWORD Networker::n_thread_GetInventory(LONG flags) {
  ScriptHostFacts facts;
  if (DWORD refused = ScriptChecks(*this, AccessPrivilege_GetInventory, false, &facts))
    return refused;
  if (!facts.canInventory) return QGA_ERR_NOT_AVAILABLE;
  return StartInventory(flags, ScriptServices().DataFolder() + u"inventory" +
                                   Number(++g_inventoryNumber) + u".xml");
}

DWORD Networker::n_thread_GetInventoryForConsole() {
  ScriptHostFacts facts;
  if (DWORD refused = ScriptChecks(*this, AccessPrivilege_GetInventory, false, &facts))
    return refused;
  if (!facts.canInventory) return QGA_ERR_NOT_AVAILABLE;
  return StartInventory(-1, ScriptServices().DataFolder() + u"inventoryUI.xml");
}

// ---- the engine's reports ----

void Networker::OnScriptNotify(DWORD code, DWORD a, DWORD b, LONG instance) {
  if ((code == 8 || code == 10 || (code >= 19 && code <= 23)) && a != 0) {
    std::lock_guard guard(m_Lock);
    m_ScriptResult = static_cast<LONG>(a);
    m_ScriptErrInfo = static_cast<LONG>(b);
  } else if (code == 1000) {
    std::lock_guard guard(m_Lock);
    m_ScriptResult = 0;
    m_ScriptErrInfo = 0;
    m_ScriptTotal = 0;
    m_ScriptDone = 0;
  } else if (code == 1001 && m_pScript.load() != 0) {
    EndScript(false, 0, 0, instance);
  }
}

void Networker::OnScriptProgress(DWORD code, DWORD, DWORD count) {
  LONG left = 0, total = 0;
  bool fire = false;
  {
    std::lock_guard guard(m_Lock);
    if (code == 36) {
      // ends below, outside the lock
    } else if (!m_bScriptIsInventory || m_pScript.load() == 0) {
      return;
    } else if (code == 3) {
      m_ScriptDone = 0;
      m_ScriptTotal = count;
    } else if (code == 2 || code == 6) {
      if (code == 6) m_ScriptDone += count;
      fire = true;
      total = static_cast<LONG>(m_ScriptTotal);
      left = static_cast<LONG>(m_ScriptTotal - m_ScriptDone);
    }
  }
  if (code == 36) {
    if (m_pScript.load() != 0) EndScript(false, 0, 0, m_ScriptInstance);
    return;
  }
  if (fire && m_pCtrl != nullptr) {
    m_pCtrl->PostUiTask([left, total](CQRavixCtrl& c) { c.OnInventoryProgress(left, total); });
  }
}

void Networker::EndScriptAtConnectionEnd() {
  auto end = [this] {
    if (m_pScript.load() != 0) EndScript(true, 81, 10, 0);
  };
  // A script's failed end is one of the session's final events: kept however many tasks
  // wait for a window.
  const auto kind =
      m_pScript.load() != 0 ? CQRavixCtrl::UiTaskKind::kFinal : CQRavixCtrl::UiTaskKind::kOrdinary;
  if (m_pCtrl == nullptr || !m_pCtrl->PostUiTask([end](CQRavixCtrl&) { end(); }, kind)) end();
}

void Networker::EndScript(bool hasResult, LONG scriptResult, LONG errInfo, LONG instance) {
  bool inventory = false;
  LONG mode = 0;
  std::u16string path;
  {
    std::lock_guard guard(m_Lock);
    if (m_pScript.exchange(0) == 0) return;
    if (hasResult) {
      m_ScriptResult = scriptResult;
      m_ScriptErrInfo = errInfo;
    }
    scriptResult = m_ScriptResult;
    errInfo = m_ScriptErrInfo;
    inventory = m_bScriptIsInventory;
    mode = m_InventoryMode;
    path = m_InventoryPath;
  }
  CQRavixCtrl* control = m_pCtrl;
  auto post = [control](CQRavixCtrl::UiTask task) {
    if (control != nullptr) control->PostUiTask(std::move(task));
  };
  if (!inventory) {
    post([=](CQRavixCtrl& c) { c.OnScriptOperationResult(scriptResult, errInfo, instance); });
    return;
  }
  if (mode == -1 || (mode & 1) == 0) {
    post([=](CQRavixCtrl& c) { c.OnInventoryFile(scriptResult, path); });
    if (mode == -1) {
      // The console shows the inventory it asked for.
      auto* rc = dynamic_cast<KxSessionSingleClientRc*>(m_pSession);
      auto* handler =
          rc != nullptr ? dynamic_cast<KxHandlerSessionClientRc*>(rc->GetHandler()) : nullptr;
      if (RM_KxRemoteManagementHandlerClient* bridge =
              handler != nullptr ? handler->GetRemoteManagementHandler() : nullptr) {
        bridge->InventoryAvailable(scriptResult, LocalPath(path).string().c_str());
      }
    }
    return;
  }
  if (scriptResult != 0) {
    post([=](CQRavixCtrl& c) { c.OnInventoryData(scriptResult, u""); });
    return;
  }
  std::u16string text;
  if (!ReadInventory(path, &text)) {
    // The file stays where it is: nothing the Host delivered is lost.
    Trace("\r\nInventory file not read: %s", Narrow(path, nullptr).c_str());
    post([](CQRavixCtrl& c) { c.OnInventoryData(QGA_ERROR, u""); });
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(LocalPath(path), ignored);
  post([text = std::move(text)](CQRavixCtrl& c) { c.OnInventoryData(0, text); });
}

}  // namespace QRavix::X

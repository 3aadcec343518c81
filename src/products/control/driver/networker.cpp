#include "products/control/driver/networker.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "lib/base/ini_settings.h"
#include "lib/base/os_ini.h"
#include "platform/sys/tick.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/sys/sync.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

// ---- kinds, statuses and privileges ----

int KindSlotOf(DWORD target) {
  switch (target) {
    case kx_target::kRemoteControl: return kSlotRc;
    case kx_target::kChat: return kSlotChat;
    case kx_target::kRemoteManagement: return kSlotRm;
    case kx_target::kFileTransfer: return kSlotQfm;
    case kx_target::kVoid: return kSlotVoid;
    default: return kSlotOther;
  }
}

LONG PrivilegeOfTarget(DWORD target) {
  switch (target) {
    case kx_target::kRemoteManagement: return AccessPrivilege_RemoteManagement;
    case kx_target::kRemoteControl: return AccessPrivilege_RemoteControl;
    case kx_target::kFileTransfer: return AccessPrivilege_FileTransfer;
    case kx_target::kChat: return AccessPrivilege_Chat;
    case kx_target::kVoid: return AccessPrivilege_VoidSession;
    default: return 0;
  }
}

DWORD TargetOfSessionType(LONG type) {
  switch (type) {
    case 1: return kx_target::kRemoteControl;
    case 2: return kx_target::kFileTransfer;
    case 3: return kx_target::kRemoteManagement;
    case 4: return kx_target::kChat;
    case 5: return kx_target::kVoid;
    default: return 0;
  }
}

LONG ReportedSessionStatus(std::int32_t internal) {
  switch (internal) {
    case kx_status::kIdle: return SessionStatus_Idle;
    case kx_status::kConnecting: return SessionStatus_Connecting;
    case kx_status::kOpening: return SessionStatus_Opening;
    case kx_status::kAuthenticating: return SessionStatus_Authenticating;
    case kx_status::kStarting: return SessionStatus_Starting;
    case kx_status::kRunningOther:
    case kx_status::kRcRunning:
    case kx_status::kRcStopped: return SessionStatus_Running;
    case kx_status::kClosing: return SessionStatus_Closing;
    default: return SessionStatus_Idle;
  }
}

LONG PrivilegesOfFeatures(DWORD f1, DWORD f2, DWORD f3) {
  LONG bits = AccessPrivilege_VoidSession;
  if (f1 & 0x4000) bits |= AccessPrivilege_RemoteControl;
  if ((f1 & (1u << 17)) && (f1 & 0x300)) bits |= AccessPrivilege_FileTransfer;
  if (f1 & 0x10) bits |= AccessPrivilege_Chat;
  if (f2 & 0x800000) bits |= AccessPrivilege_RemoteManagement;
  if (f2 & 0x40000) bits |= AccessPrivilege_GetInventory;
  if (f1 & 0x20) bits |= AccessPrivilege_LockKeybAndMs;
  if (f1 & 0x80) bits |= AccessPrivilege_BlankScreen;
  if (f2 & 0x8) bits |= AccessPrivilege_Clipboard;
  if (f2 & 0x2000000) bits |= AccessPrivilege_SuspendMultiSessions;
  if (f2 & 0x100) bits |= AccessPrivilege_MarkerMode;
  if (f2 & 0x800) bits |= AccessPrivilege_RunProgram;
  if ((f1 & 0x40) && (f2 & 0x400)) bits |= AccessPrivilege_ExecuteCommand;
  if (f2 & 0x30000) bits |= AccessPrivilege_SendHostMessage;
  if (f2 & 0x20000) bits |= AccessPrivilege_SendHostMessageRTF;
  if ((f2 & 0x1) && (f3 & 0x2000000)) bits |= AccessPrivilege_FileBox;
  return bits;
}

// ---- the state-change transaction ----

StateChange::StateChange(Networker& owner) {
  record_.owner = &owner;
  owner.m_Lock.lock();
  locked_ = true;
  const SessionState& state = *owner.m_pState;
  record_.oldStatus = record_.newStatus = state.m_SessionStatus;
  for (int i = 0; i < kKindSlots; ++i) record_.oldKinds[i] = record_.newKinds[i] = state.kinds[i];
}

StateChange::~StateChange() {
  if (locked_) Commit();
}

void StateChange::Commit(const char* text) {
  if (!locked_) return;
  Networker& owner = *record_.owner;
  SessionState& state = *owner.m_pState;
  state.m_SessionStatus = record_.newStatus;
  for (int i = 0; i < kKindSlots; ++i) state.kinds[i] = record_.newKinds[i];
  locked_ = false;
  owner.m_Lock.unlock();

  const auto& o = record_.oldKinds;
  const auto& n = record_.newKinds;
  bool changed = record_.oldStatus != record_.newStatus;
  for (int i = 0; i < kKindSlots; ++i) changed = changed || o[i] != n[i];
  const char* caller = text != nullptr ? text : "";
  if (!changed) {
    owner.Trace("%s (sess:%i,rc:%i,chat:%i,qfm:%i,rm:%i,void:%i)", caller, record_.oldStatus,
                o[kSlotRc], o[kSlotChat], o[kSlotQfm], o[kSlotRm], o[kSlotVoid]);
    return;
  }
  owner.Trace(
      "%s (sess:%i,rc:%i,chat:%i,qfm:%i,rm:%i,void:%i)->(sess:%i,rc:%i,chat:%i,qfm:%i,rm:%i,"
      "void:%i)",
      caller, record_.oldStatus, o[kSlotRc], o[kSlotChat], o[kSlotQfm], o[kSlotRm], o[kSlotVoid],
      record_.newStatus, n[kSlotRc], n[kSlotChat], n[kSlotQfm], n[kSlotRm], n[kSlotVoid]);
  using Sub = ::QRavix::UI::Subscriber;
  if (o[kSlotChat] != n[kSlotChat]) {
    owner.PostUi(UiEvent::Pair(&Sub::OnChatChanged, o[kSlotChat], n[kSlotChat]));
  }
  if (record_.oldStatus != record_.newStatus) {
    owner.PostUi(UiEvent::Pair(&Sub::OnSessionChanged, record_.oldStatus, record_.newStatus));
  }
}

// ---- construction and configuration ----

Networker::Networker(CQRavixCtrl* control) : m_pCtrl(control) {
  m_Props.ResetToControlDefaults();
  m_OrigProps.ResetToControlDefaults();
  m_pState = new SessionState();
  m_pState->owner = this;
  ReadConfiguration();
}

Networker::~Networker() {
  StopWorkers();
  delete m_pBeginTimer;
  delete m_pRetryTimer;
  delete m_pKioskTimer;
  // The poll of the last script is never killed while the driver lives (a new script's
  // start replaces it): its record and script go with the driver.
  if (ScriptPoll* poll = std::exchange(m_pScriptPoll, nullptr)) {
    delete poll->context;
    delete poll;
  }
  delete m_pState;
  m_RmOperations.clear();
  if (m_hSaveLogEvent != nullptr) CloseHandle(m_hSaveLogEvent);
  if (!m_MessageFileBase.empty()) {
    std::error_code ignored;
    const std::u16string txt = m_MessageFileBase + u".txt";
    const std::u16string rtf = m_MessageFileBase + u".rtf";
    std::filesystem::remove(std::filesystem::path(txt), ignored);
    std::filesystem::remove(std::filesystem::path(rtf), ignored);
  }
}

namespace {
// The folder of the library that holds the control.
std::filesystem::path ControlLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ControlLibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  const auto path = std::filesystem::weakly_canonical(info.dli_fname, error);
  return error ? std::filesystem::path(info.dli_fname).parent_path() : path.parent_path();
}
}  // namespace

void Networker::ReadConfiguration() {
  const std::filesystem::path ini = ControlLibraryFolder() / "Pelgar.ini";
  if (std::FILE* file = std::fopen(ini.c_str(), "rb")) {
    std::fclose(file);
    OsIniSetPathA(ini.c_str());
  }
  if (GetIniFileInt("QTL", "SaveLogToDiskWhenFull", 0) == 1) {
    m_hSaveLogEvent =
        CreateEventW(nullptr, FALSE, TRUE, u"Event-KovraSaveLogToDiskWhenFull");
    if (m_hSaveLogEvent != nullptr) {
      PostUi(new (std::nothrow) UiTimerStartTask(
          kSaveLogCheckMs, reinterpret_cast<UINT_PTR>(this), &Networker::SaveLogTimerProc));
    }
  }
  m_AttemptCount = 0;
  m_ConnectAttempts = GetIniFileInt("Sabrel", "ConnectAttempts", 1);
  m_KioskMode = GetIniFileInt("Sabrel", "KioskMode", 0);
  m_bRetryArmed = 0;
  m_bRetryCancelled = 0;
  m_LoginName.clear();
}

void Networker::SaveLogTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
  if (message != WM_TIMER) return;
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(app, kSaveLogCheckEvent));
  }
}

// ---- trace and UI tasks ----

void Networker::Trace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  CQRavixCtrl::PostTrace(m_pCtrl, line);
}

void Networker::PostUi(KxUiTask* task) {
  if (task == nullptr) return;
  if (m_pCtrl == nullptr) {
    delete task;
    return;
  }
  // Through the control's own task queue, so that a control without a window (its
  // creator's) keeps the driver's events in order with the rest for RunUiTasks.
  std::shared_ptr<KxUiTask> held(task);
  m_pCtrl->PostUiTask(
      [held](CQRavixCtrl& control) { held->Run(&control); },
      task->IsFinal() ? CQRavixCtrl::UiTaskKind::kFinal : CQRavixCtrl::UiTaskKind::kOrdinary);
}

// ---- state accessors ----

std::int32_t Networker::GetSessionStatus() {
  std::lock_guard guard(m_Lock);
  return m_pState->m_SessionStatus;
}

std::int32_t Networker::GetChatState() { return GetKindState(kSlotChat); }

std::int32_t Networker::GetKindState(int slot) {
  std::lock_guard guard(m_Lock);
  return slot >= 0 && slot < kKindSlots ? m_pState->kinds[slot] : 0;
}

SessionState Networker::StateSnapshot() {
  std::lock_guard guard(m_Lock);
  return *m_pState;
}

bool Networker::IsRcSessionObject(const void* object) {
  if (GetSessionStatus() != kx_status::kRcRunning || object == nullptr) return false;
  return object == static_cast<const void*>(m_pSession);
}

LONG Networker::GetAccessPrivileges(bool withHost) {
  DWORD f1 = ~DWORD{0}, f2 = ~DWORD{0}, f3 = ~DWORD{0};
  if (withHost) {
    auto* session = dynamic_cast<KxSessionSingleClient*>(m_pSession);
    if (session == nullptr || session->GetStatus() != 9) return 0;
    f1 = session->GetHostFeatureList();
    f2 = session->GetHostFeatureListEx2();
    f3 = session->GetHostFeatureListEx3();
  }
  return PrivilegesOfFeatures(f1, f2, f3);
}

void Networker::SetSessionStatus(std::int32_t status, const char* text) {
  {
    StateChange change(*this);
    change.Status() = status;
    change.Commit(text);
  }
  if (m_bCloseRequested.load() != 0 && status == kx_status::kOpening) Close();
}

void Networker::SetChatStatus(std::int32_t state, const char* text) {
  StateChange change(*this);
  change.Kind(kSlotChat) = state;
  change.Commit(text);
}

// ---- the phonebook entry ----

void Networker::SetPhonebookEntry(KxEnginePhonebookEntry* entry) {
  KxEnginePhonebookEntry* old = m_pPhonebookEntry.exchange(entry);
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr) return;
  if (old != nullptr && old != entry) app->UnregisterControl(old);
  if (entry != nullptr) app->RegisterControl(entry, m_pCtrl);
}

DWORD Networker::Connect(KxEnginePhonebookEntry* entry, std::int32_t sessionType) {
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr) {
    delete entry;
    return ~DWORD{0};
  }
  Record("Connect", {sessionType});
  SetPhonebookEntry(entry);
  if (GetSessionStatus() == kx_status::kIdle) SetSessionStatus(kx_status::kConnecting);
  class Start : public NetworkerTask {
   public:
    Start(KxAppRavix* app, KxEnginePhonebookEntry* entry, std::int32_t type)
        : NetworkerTask(true), app_(app), entry_(entry), type_(type) {}
    DWORD Run() override { return app_->NewSession(entry_, type_); }

   private:
    KxAppRavix* app_;
    KxEnginePhonebookEntry* entry_;
    std::int32_t type_;
  };
  const DWORD status = HandOverTask(app, new Start(app, entry, sessionType));
  if (status != 0 && GetSessionStatus() == kx_status::kConnecting)
    SetSessionStatus(kx_status::kIdle);
  return status;
}

void Networker::SetSmartCardRedirection(LONG mode, const std::u16string& readerId) {
  m_SmartCard.mode = mode;
  m_SmartCard.readerId = readerId;
}

// ---- the request API ----

namespace {

// A request bound to its handler.
template <class Handler>
class RequestTask final : public NetworkerTask {
 public:
  RequestTask(Networker* taskTarget, bool waited, Handler handler)
      : NetworkerTask(taskTarget, waited), handler_(std::move(handler)) {}
  DWORD Run() override { return handler_(); }

 private:
  Handler handler_;
};

// Waits for the handler on the exec thread and returns its value; from the exec thread
// itself the request is posted (0). QGA_ERROR when the task cannot be run and waited for.
template <class Handler>
DWORD Request(Networker* driver, Handler handler) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return QGA_ERROR;
  const bool fromExec = OnExecThread();
  auto* task = new (std::nothrow) RequestTask<Handler>(driver, !fromExec, std::move(handler));
  if (task == nullptr) return QGA_ERROR;
  if (fromExec) return PostTask(task) == 0 ? DWORD{0} : DWORD{QGA_ERROR};
  if (!task->IsWaited()) {
    delete task;
    return QGA_ERROR;
  }
  const DWORD value = HandOverTask(app, task);
  return value == ~DWORD{0} ? DWORD{QGA_ERROR} : value;
}

// Posts the handler to the exec thread; false when it could not go.
template <class Handler>
bool Post(Networker* driver, Handler handler) {
  if (KxApp::GetApp() == nullptr) return false;
  auto* task = new (std::nothrow) RequestTask<Handler>(driver, false, std::move(handler));
  return task != nullptr && PostTask(task) == 0;
}

// A secret's copy held by a request until its handler ran: wiped when it goes.
class Secret {
 public:
  explicit Secret(const std::u16string& text) : text_(text) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret& operator=(const Secret&) = delete;
  ~Secret() { std::fill(text_.begin(), text_.end(), u'\0'); }
  const std::u16string& operator*() const { return text_; }

 private:
  std::u16string text_;
};

}  // namespace

DWORD Networker::BeginSession(DWORD target, const ConnectionProperties& props) {
  if (m_hSaveLogEvent != nullptr && !saveLogTimerStarted_.exchange(true)) {
    PostUi(new (std::nothrow) UiTimerStartTask(
        kSaveLogCheckMs, reinterpret_cast<UINT_PTR>(this), &Networker::SaveLogTimerProc));
  }
  return Request(this, [this, target, props] { return n_thread_BeginSession(target, props); });
}

DWORD Networker::EndSession(DWORD target) {
  return Request(this, [this, target] { return n_thread_EndSession(target); });
}

void Networker::Close() {
  if (m_hAttachedWnd != nullptr) {
    PostMessageW(std::exchange(m_hAttachedWnd, nullptr), WM_CLOSE, 0, 0);
    m_bCloseAfterWindow = 1;
    return;
  }
  if (Post(this, [this] { return n_thread_Close(); })) return;
  // Without the engine nothing is open: the close is complete at once.
  PostUi(new (std::nothrow) UiClosedTask);
}

void Networker::FinishRequests() {
  // Without a running worker (or with one that is ending) nothing more runs: there is
  // nothing to wait for.
  KxAppRavix* app = KxAppRavix::GetRavix();
  if (app == nullptr || !app->ExecWorkerRunning() || app->GetStatus() >= kx_app_status::kClosed ||
      OnExecThread())
    return;
  // The worker runs requests in the order they were posted: one that comes back has
  // every earlier one behind it.
  Request(this, [] { return DWORD{0}; });
}

DWORD Networker::CancelLogin() {
  return Request(this, [this] { return n_thread_CancelLogin(); });
}

void Networker::CloseConnection() {
  Post(this, [this] { return n_thread_CloseConnection(); });
}

DWORD Networker::SendLoginPassword(const std::u16string& password, const std::u16string& code) {
  return Request(this, [this, pw = Secret(password), c = Secret(code)] {
    return n_thread_SendLoginPassword(*pw, *c);
  });
}

DWORD Networker::SendLoginKovra(const std::u16string& id, const std::u16string& password,
                                const std::u16string& newPassword, const std::u16string& code) {
  return Request(this, [this, id, pw = Secret(password), np = Secret(newPassword),
                        c = Secret(code)] { return n_thread_SendLoginKovra(id, *pw, *np, *c); });
}

DWORD Networker::SendLoginWindows(const std::u16string& user, const std::u16string& domain,
                                  const std::u16string& password, const std::u16string& code) {
  return Request(this, [this, user, domain, pw = Secret(password), c = Secret(code)] {
    return n_thread_SendLoginWindows(user, domain, *pw, *c);
  });
}

DWORD Networker::SendCurrentUserLoginWindows(const std::u16string& code) {
  return Request(this, [=, this] { return n_thread_SendCurrentUserLoginWindows(code); });
}

DWORD Networker::SendLoginLdap(const std::u16string& server, const std::u16string& user,
                               const std::u16string& password) {
  return Request(this, [this, server, user, pw = Secret(password)] {
    return n_thread_SendLoginLdap(server, user, *pw);
  });
}

DWORD Networker::SendLoginRsa(const std::u16string& user, const std::u16string& passcode,
                              const std::u16string& password, const std::u16string& newPassword) {
  return Request(this, [this, user, pc = Secret(passcode), pw = Secret(password),
                        np = Secret(newPassword)] {
    return n_thread_SendLoginRsa(user, *pc, *pw, *np);
  });
}

DWORD Networker::SendLoginRsaPin(const std::u16string& pin) {
  return Request(this, [this, p = Secret(pin)] { return n_thread_SendLoginRsaPin(*p); });
}

DWORD Networker::SendLoginNAC(const std::u16string& ticket, const std::u16string& secret) {
  return Request(this, [this, t = Secret(ticket), sc = Secret(secret)] {
    return n_thread_SendLoginNAC(*t, *sc);
  });
}

DWORD Networker::ProvideNacTicketAndSendLogin() {
  return Request(this, [this] { return n_thread_ProvideNacTicketAndSendLogin(); });
}

DWORD Networker::SendElevationLogin(const std::u16string& user, const std::u16string& domain,
                                    const std::u16string& password, bool userGiven,
                                    bool passwordGiven) {
  // Checked here too, so that a refused argument is answered without a session.
  if (!userGiven || !passwordGiven || user.empty() || password.empty())
    return QGA_ERR_INVALID_PARAMETER;
  return Request(this, [this, user, domain, pw = Secret(password), userGiven, passwordGiven] {
    return n_thread_SendElevationLogin(user, domain, *pw, userGiven, passwordGiven);
  });
}

DWORD Networker::SendElevationRequest() {
  return Request(this, [this] { return n_thread_SendElevationRequest(); });
}

DWORD Networker::IsMultiguestAdminOnHost() {
  return Request(this, [this] { return n_thread_IsMultiguestAdminOnHost(); });
}

// ---- connection attempts, kiosk restart, delayed begin ----

bool Networker::RetriesExhausted() const {
  return m_ConnectAttempts != 0 &&
         static_cast<std::int64_t>(m_ConnectAttempts) - 1 <= m_AttemptCount.load();
}

bool Networker::RetryAllowed() const {
  return m_bRetryArmed.load() != 0 && m_bRetryCancelled.load() == 0 && !RetriesExhausted();
}

void Networker::KillTimerRecord(void* record, TIMERPROC procedure) {
  if (record == nullptr) return;
  // The kill goes the way of the timer's start, so that it runs after a start still
  // queued; the procedure frees the record then.
  if (m_pCtrl != nullptr) {
    if (auto* task =
            new (std::nothrow) UiTimerStopTask(reinterpret_cast<UINT_PTR>(record), procedure)) {
      std::shared_ptr<KxUiTask> held(task);
      if (m_pCtrl->PostUiTask([held](CQRavixCtrl& control) { held->Run(&control); })) return;
    }
  }
  // No control thread to run the kill: the procedure frees the record here.
  procedure(nullptr, 0, reinterpret_cast<UINT_PTR>(record), 0);
}

void Networker::ScheduleRetry(DWORD delayMs, DWORD target) {
  ++m_AttemptCount;
  auto* record = new (std::nothrow) RetryTimerRecord{this, target, GetTickCount(), delayMs, 0, 0};
  if (record == nullptr) return;
  RetryTimerRecord* old = std::exchange(m_pRetryTimer, record);
  KillTimerRecord(old, &Networker::RetryTimerProc);
  PostUi(new (std::nothrow) UiTimerStartTask(delayMs, reinterpret_cast<UINT_PTR>(record),
                                              &Networker::RetryTimerProc));
}

void Networker::StopRetry() {
  KillTimerRecord(std::exchange(m_pRetryTimer, nullptr), &Networker::RetryTimerProc);
  m_AttemptCount = 0;
  m_bRetryArmed = 0;
  m_bRetryCancelled = 0;
  KillTimerRecord(std::exchange(m_pKioskTimer, nullptr), &Networker::KioskTimerProc);
}

namespace {
int TimerMode(UINT message) {
  if (message == WM_TIMER) return 1;
  if (message == 0) return 2;
  return 0;
}
bool TickPassed(const RetryTimerRecord& record) {
  return static_cast<std::int32_t>(GetTickCount() - (record.startTick + record.extraDelay)) >= 0;
}
// The record a retry or kiosk timer call is for, and in `mode` what the call is; null when
// there is nothing to do: the timer ended (the record is deleted here) or the record is
// done.
RetryTimerRecord* LiveTimerRecord(UINT message, UINT_PTR id, int* mode) {
  auto* record = reinterpret_cast<RetryTimerRecord*>(id);
  if (record == nullptr) return nullptr;
  *mode = TimerMode(message);
  if (*mode == 2) {
    delete record;
    return nullptr;
  }
  return record->done != 0 ? nullptr : record;
}
}  // namespace

void Networker::RetryTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
  int mode = 0;
  RetryTimerRecord* record = LiveTimerRecord(message, id, &mode);
  if (record == nullptr) return;
  Networker& self = *record->owner;
  if (mode == 0) {
    const int number = self.m_AttemptCount.load() + 1;
    char text[96];
    std::uint32_t id2 = 2087;
    if (self.m_ConnectAttempts > 0) {
      id2 = 2086;
      std::snprintf(text, sizeof text, "Connection attempt %d of %u", number,
                    static_cast<unsigned>(self.m_ConnectAttempts));
    } else {
      std::snprintf(text, sizeof text, "Connection attempt %d", number);
    }
    std::u16string wide;
    for (const char* c = text; *c != 0; ++c) wide += static_cast<char16_t>(*c);
    using Sub = ::QRavix::UI::Subscriber;
    self.PostUi(UiEvent::ValueParam(&Sub::OnInfoWindow, InfoWindowReason_Connecting));
    self.PostUi(UiEvent::Message(&Sub::OnInfoMsg, static_cast<LONG>(id2), wide));
    return;
  }
  if (!TickPassed(*record)) return;
  record->done = 1;
  ConnectionProperties props = self.m_OrigProps;
  self.BeginSession(record->target, props);
}

void Networker::ScheduleKioskRestart(DWORD delayMs, DWORD target) {
  if (m_KioskMode == 0) return;
  StopRetry();
  auto* record = new (std::nothrow) RetryTimerRecord{this, target, GetTickCount(), delayMs, 0, 0};
  if (record == nullptr) return;
  m_pKioskTimer = record;
  PostUi(new (std::nothrow) UiTimerStartTask(delayMs, reinterpret_cast<UINT_PTR>(record),
                                              &Networker::KioskTimerProc));
}

void Networker::KioskTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
  int mode = 0;
  RetryTimerRecord* record = LiveTimerRecord(message, id, &mode);
  if (record == nullptr) return;
  Networker& self = *record->owner;
  using Sub = ::QRavix::UI::Subscriber;
  if (mode == 0) {
    self.PostUi(UiEvent::Message(&Sub::OnInfoMsg, 2088, u"Kiosk mode: reestablishing connection"));
    return;
  }
  if (!TickPassed(*record)) return;
  record->done = 1;
  LONG result = QGA_ERROR;
  HRESULT hr = E_FAIL;
  if (self.m_pCtrl != nullptr) {
    hr = self.m_pCtrl->BeginSessionChecked(SessionTypeOfTarget(record->target), &result);
  }
  if (FAILED(hr) || result != 0) {
    self.PostUi(UiEvent::Message(&Sub::OnErrorMsg, 2089, u"Kiosk mode: failed to init session"));
  }
}

void Networker::ScheduleBegin(DWORD target) {
  auto* record = new (std::nothrow) BeginTimerRecord{this, target};
  if (record == nullptr) return;
  KillTimerRecord(std::exchange(m_pBeginTimer, record), &Networker::BeginTimerProc);
  PostUi(new (std::nothrow) UiTimerStartTask(1, reinterpret_cast<UINT_PTR>(record),
                                              &Networker::BeginTimerProc));
}

void Networker::BeginTimerProc(HWND window, UINT message, UINT_PTR id, DWORD) {
  auto* record = reinterpret_cast<BeginTimerRecord*>(id);
  if (record == nullptr) return;
  if (message == 0) {  // the kill: the record goes with its timer
    delete record;
    return;
  }
  // The start call and a timer that already began do nothing.
  if (message != WM_TIMER || record->target == 0) return;
  if (window != nullptr) KillTimer(window, id);
  const DWORD target = std::exchange(record->target, 0);
  Networker& self = *record->owner;
  if (self.m_pCtrl != nullptr) {
    LONG result = 0;
    self.m_pCtrl->BeginSessionChecked(SessionTypeOfTarget(target), &result);
  }
}

}  // namespace QRavix::X

#include "products/control/engine/app_ravix.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "lib/base/os_lock.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/ui/qfm_script_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/gateway.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/session_object.h"
#include "lib/session/webconnect.h"
#include "platform/sys/shell_folders.h"
#include "platform/ui/message.h"
#include "products/control/com/connection_properties.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/connect_face.h"
#include "products/control/engine/control_dispatch.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/engine/login_listener_x.h"
#include "products/control/engine/ravix_dispatch.h"
#include "products/control/engine/ui_task.h"

namespace {

// The thread of the last delivery, one value for the process.
std::atomic<std::int32_t> g_deliveryThread{0};

KxEnginePhonebookEntry* AsEntry(void* entry) {
  return static_cast<KxEnginePhonebookEntry*>(entry);
}

// The use scopes open on this thread and the controls they found (once each).
thread_local int t_useScopes = 0;
thread_local std::vector<CQRavixCtrl*> t_controlsInUse;

}  // namespace

// ---- construction ----

KxAppRavix::KxAppRavix()
    : registryFace_(std::make_unique<KxRavixControlRegistry>(*this)),
      dispatch_(std::make_unique<KxControlDispatch>(*this, *registryFace_)),
      loginListener_(std::make_unique<KxLoginListenerX>()) {
  // The module finds a phonebook entry's control through this application.
  QRavixModule::Instance().SetOwnerLookup([](KxEnginePhonebookEntry* entry) -> CQRavixCtrl* {
    KxAppRavix* app = KxAppRavix::GetRavix();
    return app != nullptr ? app->FindControl(entry) : nullptr;
  });
}

KxAppRavix::~KxAppRavix() {
  // The worker ends once the close has made the application Closed, which the close
  // thread does before it finishes the Guest application's part of the close: that part
  // must not run on a destroyed object. The close's own waits are bounded.
  {
    std::unique_lock<std::mutex> hold(closeLock_);
    closeEnded_.wait_for(hold, std::chrono::seconds(40), [&] { return !closeRunning_; });
  }
  QRavixModule::Instance().SetOwnerLookup(nullptr);
  // The module has normally waited for the worker already; a worker still running would
  // deliver into a half-destroyed object, so the close is finished here first.
  bool running;
  {
    std::lock_guard<std::mutex> hold(workerLock_);
    running = workerRunning_;
  }
  if (running) {
    CloseThread();
    WaitClosed(10);
    if (GetStatus() < kx_app_status::kClosed) SetStatus(kx_app_status::kClosed);
  }
  queueX_.Wake();
  if (WaitExecThread(10000) != 0 && worker_.joinable()) {
    queueX_.Wake();
    worker_.join();
  }
  // The worker is gone: the sessions whose end it never handled go now, while the whole
  // application is still there for their handlers; then nothing holds the connections a
  // forced end left any more.
  DeleteLeftSessions();
  std::vector<KxConnection*> forcedOut;
  {
    std::lock_guard<std::mutex> hold(workerLock_);
    forcedOut.swap(forcedOut_);
  }
  for (KxConnection* connection : forcedOut) RetireConnection(connection);
  std::lock_guard<std::mutex> hold(jobLock_);
  jobs_.clear();
}

// ---- the control's event path and handlers ----

bool KxAppRavix::ProcessEventI(KxEvent* event) {
  NoteDeliveryThread();
  ControlUseScope inUse(*this);
  return dispatch_->DispatchEvent(event);
}

std::int32_t KxAppRavix::ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status) {
  ControlUseScope inUse(*this);
  return dispatch_->ReportStatus(source, kind, status);
}

const WCHAR* KxAppRavix::TranslateStatusText(const WCHAR* text) {
  return dispatch_->TranslateStatusText(text);
}

KxWindow* KxAppRavix::OnStartGuiRc(KxSessionSingleClientRc* session) {
  return dispatch_->OnStartGuiRc(session);
}

void KxAppRavix::OnEndGuiRc(KxSession* session) {
  if (session != nullptr && KxIsClass(session, "KxSessionSingleClientRc"))
    dispatch_->OnEndGuiRc(static_cast<KxSessionSingleClientRc*>(session));
}

void KxAppRavix::StartQfm(KxSessionSingleClientRc* session) { dispatch_->StartQfm(session); }

void KxAppRavix::StartRm(KxSessionSingleClientRc* session) { dispatch_->StartRm(session); }

void KxAppRavix::StartVoid(KxSessionSingleClientRc* session) { dispatch_->StartVoid(session); }

void KxAppRavix::OnWindowBound(KxSessionSingleClientRc* session, KxWindow* window, bool reuse) {
  dispatch_->OnWindowBound(session, window, reuse);
}

KxGuiCallback* KxAppRavix::CreateLoginListener() { return loginListener_.get(); }

KxHandlerSessionClientRc* KxAppRavix::CreateSessionHandler(KxSessionSingleClientRc* session) {
  return new KxHandlerSessionClientRcX(session);
}

KxHandlerConnection* KxAppRavix::CreateConnectionHandler(KxConnection*) {
  return new KxHandlerConnectionX();
}

KxHandlerConnection* KxAppRavix::CreateGatewayHandler(void*, KxSessionSingleClientGateway*) {
  return new KxHandlerConnectionGatewayX();
}

KxHandlerConnection* KxAppRavix::CreateWebconnectHandler() {
  // The web connect is not known here: the handler finds its entry from the connection's
  // owner when it is bound.
  return new KxHandlerConnectionCsX(nullptr);
}

std::int32_t KxAppRavix::OnNameNotice(const WCHAR* name, const std::uint8_t* record,
                                      std::uint32_t kind) {
  CQRavixCtrl* control = GetCurrentControl();
  if (control == nullptr) return 0;
  QRavix::X::NameNotice notice;
  if (name != nullptr) notice.name = name;
  notice.kind = static_cast<std::uint8_t>(kind);
  if (record != nullptr) notice.record.assign(record + 5, record + kStationRecordBytes);
  PostUiTask(control, QRavix::UI::MakeUiTask([notice](CQRavixCtrl& c) {
               QRavix::X::ControlNameNotice(c, notice);
             }));
  return 0;
}

// ---- forwarded questions of the session start ----

DWORD KxAppRavix::GetWebconnectSettingsEx(KxEnginePhonebookEntry* entry, KxString* texts) {
  CQRavixCtrl* control = FindControl(entry);
  if (control == nullptr) return 1;
  const DWORD status = QRavix::X::DriverFillCsSettings(*control, texts, 11);
  const WCHAR* address = texts != nullptr ? texts[0].GetWide() : nullptr;
  if (status != 0 || address == nullptr || *address == 0) return status;
  // Every hosted-service login sends a secret (password digest, ticket, token or session
  // id): a container may set a plain http address, but nothing goes to it.
  const LONG refused = QRavix::NimbaraCredentialsCheck(address);
  if (refused != 0) {
    QtlLogPrintf("\r\nKxAppRavix: hosted-service address is not https, no login (%ld) ",
                 static_cast<long>(refused));
    return static_cast<DWORD>(refused);
  }
  return 0;
}

DWORD KxAppRavix::AdjustConnectSettings(KxEnginePhonebookEntry* entry,
                                        KxConnectSettings* settings) {
  CQRavixCtrl* control = FindControl(entry);
  if (control == nullptr || settings == nullptr) return 1;
  const QRavix::X::ControlConnectProperties values =
      QRavix::X::GetControlConnectProperties(*control);
  settings->localPort = static_cast<WORD>(values.localPort < 0 ? 0 : values.localPort);
  settings->remotePort = static_cast<WORD>(values.remotePort < 0 ? 0 : values.remotePort);
  settings->httpIsHttp = values.httpIsHttp;
  settings->httpUseProxy = values.httpUseProxy;
  settings->tcpIsHttp = values.tcpIsHttp;
  settings->tcpUseProxy = values.tcpUseProxy;
  settings->forceProxy = !values.httpProxyAddress.empty();
  settings->proxyAddress.SetWide(values.httpProxyAddress.c_str());
  return 0;
}

DWORD KxAppRavix::OnConnectSettingsUsed(KxEnginePhonebookEntry* entry,
                                        KxConnectSettings* settings) {
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  CQRavixCtrl* control = FindControl(entry);
  if (control == nullptr || settings == nullptr) return 1;
  // What the line really used becomes the driver's properties in effect, which the
  // current-properties answers and a later resume of remote control read.
  QRavix::X::Networker& driver = control->GetNetworker();
  QRavix::X::Networker::LineSettings line;
  line.portNumber = settings->remotePort;
  line.portLocal = settings->localPort;
  line.httpEncapHttp = settings->httpIsHttp ? 1 : 0;
  line.httpProxyHttp = settings->httpUseProxy ? 1 : 0;
  line.httpEncapTcp = settings->tcpIsHttp ? 1 : 0;
  line.httpProxyTcp = settings->tcpUseProxy ? 1 : 0;
  const char* proxy = settings->proxyAddress.GetUtf8();
  if (proxy != nullptr && *proxy != 0) {
    const WCHAR* wide = settings->proxyAddress.GetWide();
    line.httpProxyAddress = std::u16string(wide != nullptr ? wide : u"");
  }
  // Only a connection through the hosted service says how it reached the service; any
  // other road leaves that flag as it was.
  const KxString* profile = entry->GetProfile();
  const char* profileName = profile != nullptr ? profile->GetUtf8() : nullptr;
  line.hostedViaHttp =
      KxProfileRoadOf(profileName != nullptr ? profileName : "") == KxProfileRoad::kWebconnect
          ? (settings->usedHttp ? 1 : 0)
          : (driver.m_Props.NimbaraViaHttp != 0 ? 1 : 0);
  driver.UpdateLineSettings(line);
  return QRavix::X::DriverSettingsUsed(*control, *settings);
}

KxWebconnect* KxAppRavix::GetOpenWebconnect(KxEnginePhonebookEntry* entry) {
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  CQRavixCtrl* control = FindControl(entry);
  if (control == nullptr) return nullptr;
  // A web connect the driver kept for another way to the connection server comes first.
  if (KxWebconnect* kept = control->GetNetworker().TakePendingRedirect()) return kept;
  return QRavix::X::DriverTakePendingWebconnect(*control);
}

KxAppRavix* KxAppRavix::GetRavix() { return dynamic_cast<KxAppRavix*>(KxApp::GetApp()); }

// ---- open ----

DWORD KxAppRavix::Open() { return Init(); }

KxString KxAppRavix::BuildStationName(const WCHAR* user, const WCHAR* computer,
                                      std::size_t limit) {
  std::u16string name = user != nullptr ? user : u"";
  name += u'@';
  if (computer != nullptr) name += computer;
  if (name.size() > limit) {
    // Never leave half of a surrogate pair behind.
    std::size_t cut = limit;
    if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    name.resize(cut);
  }
  KxString result;
  result.SetWide(name.c_str());
  return result;
}

DWORD KxAppRavix::Init() {
  const DWORD opened = KxAppGuest::Open();

  WCHAR user[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(user, &size)) user[0] = 0;
  WCHAR computer[257] = {};
  size = 257;
  if (!GetComputerNameW(computer, &size)) computer[0] = 0;
  // The station keeps 31 bytes of its name: cut the characters first, then make sure the
  // stored form fits whole.
  KxString name = BuildStationName(user, computer);
  std::u16string wide = name.GetWide();
  while (!wide.empty()) {
    KxString candidate;
    candidate.SetWide(wide.c_str());
    if (std::strlen(candidate.GetUtf8()) <= kStationNameChars) {
      name = candidate;
      break;
    }
    wide.pop_back();
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  }
  SetMyName(wide.empty() ? "" : name.GetUtf8());
  // The station answers searches and calls by this name too.
  if (!wide.empty() && SetTransportName(name, 0, 0) != 0) {
    QtlLogPrintf("\r\nKxAppRavix::Init: the station did not take its name ");
  }

  if (opened != 0) return opened;

  InitQfm(reinterpret_cast<std::uintptr_t>(QRavixModule::Instance().GetInstanceValue()));
  QfmInitBlock block = QfmStartBlock();
  const std::uint16_t qfm = QfmInit(&block);
  if (qfm != 0) QtlLogPrintf("\r\nKxAppRavix QfmInit %u ", static_cast<unsigned>(qfm));
  const QfmSessionCallbacks callbacks{&KxAppRavix::OnQfmSessionState,
                                      &KxAppRavix::OnQfmSessionProgress};
  QfmSetSessionCallbacks(&callbacks);
  // The scripts' runs, their questions and run windows live on the GUI thread beside the
  // control's windows; opened elsewhere (no GUI application) they keep the engine's thread.
  if (qfm == 0) QfmScriptWindowStart();

  // A worker that cannot start leaves the events queued; the open itself succeeded.
  StartExecThread();
  return 0;
}

QfmInitBlock KxAppRavix::QfmStartBlock() {
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = QfmRegisterUserProc(&KxAppRavix::OnFileTransferCall);
  block.eventMask = kQfmMaskTransferStatus;
  std::memcpy(block.localPath, "./", 3);
  std::memcpy(block.remotePath, "./", 3);
  block.flag = 1;
  block.kind = 1;
  return block;
}

DWORD KxAppRavix::LoadGuestConfig() {
  // The control honours the operator's settings like the Guest program: the user's
  // guest.xml, or a complete default document when there is none.
  return KxAppGuest::LoadGuestConfig();
}

void KxAppRavix::GetAllowedEncryption(BYTE* switches, std::int32_t count) {
  KxAppGuest::GetAllowedEncryption(switches, count);
  if (switches == nullptr || count <= 2) return;
  const char* path = GetGuestConfigPath().GetUtf8();
  std::error_code error;
  if (GetGuestConfig() == nullptr || path == nullptr || *path == 0 ||
      !std::filesystem::exists(path, error))
    switches[2] = 0;
}

DWORD KxAppRavix::CloseI() {
  if (GetStatus() >= kx_app_status::kClosing) return 1;
  {
    std::lock_guard<std::mutex> hold(closeLock_);
    closeRunning_ = true;
  }
  QfmSetSessionCallbacks(nullptr);
  // Usually given back already, when the GUI thread asked for the close.
  QfmScriptWindowStop();
  QfmShutdown();
  const DWORD result = KxAppGuest::CloseI();
  std::lock_guard<std::mutex> hold(closeLock_);
  closeRunning_ = false;
  closeEnded_.notify_all();
  return result;
}

void KxAppRavix::SetStatus(DWORD status) {
  if (status >= kx_app_status::kCloseThreadStarted) GiveBackScriptWindow();
  KxAppGuest::SetStatus(status);
  // The worker waits for posts without a time-out: a closing status must reach it too.
  if (status >= kx_app_status::kClosed) queueX_.Wake();
}

// ---- the exec worker ----

DWORD KxAppRavix::StartExecThread() {
  std::lock_guard<std::mutex> hold(workerLock_);
  if (workerRunning_ || worker_.joinable()) return 1;
  try {
    workerRunning_ = true;
    worker_ = std::thread(&KxAppRavix::ExecThreadMain, this);
  } catch (...) {
    workerRunning_ = false;
    return 1;
  }
  return 0;
}

void KxAppRavix::ExecThreadMain(KxAppRavix* app) {
  if (app == nullptr) return;
  app->ExecX();
  std::lock_guard<std::mutex> hold(app->workerLock_);
  app->workerRunning_ = false;
  app->workerEnded_.notify_all();
}

DWORD KxAppRavix::ExecX() {
  if (GetStatus() > kx_app_status::kOpening2) return 1;
  if (GetStatus() > kx_app_status::kIdle) SetStatus(kx_app_status::kExecuting);
  QtlLogPrintf("KxAppRavix::ExecX s");
  SetExecThreadId(OsCurrentThreadId());
  while (GetStatus() < kx_app_status::kClosed) {
    KxEvent* event = queueX_.Get(KxEventQueueX::kInfinite);
    if (event == nullptr) {
      // A wake with nothing queued; the status decides whether to go on.
      continue;
    }
    QtlLogPrintf("<EX%u ", static_cast<unsigned>(event->code));
    const bool consumed = Deliver(event);
    QtlLogPrintf(" EXs%u>", static_cast<unsigned>(GetStatus()));
    if (!consumed) delete event;
  }
  SetExecThreadId(0);
  SetStatus(kx_app_status::kExecEnded);
  QtlLogPrintf("<KxAppRavix::ExecX end>");
  return 0;
}

DWORD KxAppRavix::PostEvent(KxEvent* event) {
  if (event != nullptr && event->code == kx_event::kAppClose) GiveBackScriptWindow();
  queueX_.Post(event);
  return 0;
}

void KxAppRavix::GiveBackScriptWindow() {
  // The close runs on the worker's and the close thread, which cannot reach the GUI thread
  // while it waits for them: the GUI thread that asks for the close hands the script runs
  // back to the engine's thread first, so that the engine's shutdown ends them there.
  if (pgr::ui::IsGuiThread()) QfmScriptWindowStop();
}

DWORD KxAppRavix::RunTaskSync(KxTask* task) {
  // The worker would wait for itself.
  if (KxApp::GetExecThreadId() == OsCurrentThreadId()) return 1;
  return KxAppGuest::RunTaskSync(task);
}

bool KxAppRavix::ForgetTarget(const Kx* object) {
  const bool base = KxAppGuest::ForgetTarget(object);
  return queueX_.ForgetTarget(object) || base;
}

bool KxAppRavix::ForgetSubject(const Kx* object) {
  const bool base = KxAppGuest::ForgetSubject(object);
  return queueX_.ForgetSubject(object) || base;
}

bool KxAppRavix::ExecWorkerRunning() {
  std::lock_guard<std::mutex> hold(workerLock_);
  return workerRunning_;
}

DWORD KxAppRavix::WaitExecThread(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(workerLock_);
  if (!worker_.joinable()) return 1;
  if (!workerEnded_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [&] { return !workerRunning_; }))
    return 1;
  std::thread ended = std::move(worker_);
  hold.unlock();
  ended.join();
  return 0;
}

void KxAppRavix::ForceEnd() {
  {
    std::lock_guard<std::mutex> hold(workerLock_);
    for (KxConnection* connection : GetConnections()) {
      if (std::find(forcedOut_.begin(), forcedOut_.end(), connection) == forcedOut_.end())
        forcedOut_.push_back(connection);
    }
  }
  ClearLists();
  SetStatus(kx_app_status::kClosed);
}

std::int32_t KxAppRavix::GetExecThreadId() { return g_deliveryThread.load(); }

void KxAppRavix::NoteDeliveryThread() { g_deliveryThread.store(OsCurrentThreadId()); }

// ---- the control registry ----

void KxAppRavix::RegisterControl(KxEnginePhonebookEntry* entry, CQRavixCtrl* control) {
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  registry_[entry] = control;
}

CQRavixCtrl* KxAppRavix::UnregisterControl(KxEnginePhonebookEntry* entry) {
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  auto found = registry_.find(entry);
  if (found == registry_.end()) return nullptr;
  CQRavixCtrl* control = found->second;
  registry_.erase(found);
  return control;
}

CQRavixCtrl* KxAppRavix::FindControl(KxEnginePhonebookEntry* entry) {
  if (entry == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  auto found = registry_.find(entry);
  if (found == registry_.end()) return nullptr;
  CQRavixCtrl* control = found->second;
  KeepInUse(control);
  return control;
}

void KxAppRavix::KeepInUse(CQRavixCtrl* control) {
  if (t_useScopes == 0 ||
      std::find(t_controlsInUse.begin(), t_controlsInUse.end(), control) != t_controlsInUse.end())
    return;
  t_controlsInUse.push_back(control);
  ++controlsInUse_[control];
}

void KxAppRavix::NoteDriver(QRavix::X::Networker* driver, CQRavixCtrl* control) {
  if (driver == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  // A driver made where a gone one was is a new one.
  goneDrivers_.erase(driver);
  if (control != nullptr) drivers_[driver] = control;
}

bool KxAppRavix::UseDriver(QRavix::X::Networker* driver) {
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  if (goneDrivers_.count(driver) != 0) return false;
  auto found = drivers_.find(driver);
  if (found != drivers_.end()) KeepInUse(found->second);
  return true;
}

void KxAppRavix::ForgetControl(CQRavixCtrl* control) {
  if (control == nullptr) return;
  std::unique_lock<std::recursive_mutex> hold(registryLock_);
  for (auto it = registry_.begin(); it != registry_.end();) {
    it = it->second == control ? registry_.erase(it) : std::next(it);
  }
  for (auto it = drivers_.begin(); it != drivers_.end();) {
    if (it->second != control) {
      ++it;
      continue;
    }
    goneDrivers_.insert(it->first);
    it = drivers_.erase(it);
  }
  contextIds_.erase(control);
  if (currentControl_.load() == control) currentControl_.store(nullptr);
  // A scope of this thread that uses the control cannot end while this thread waits.
  if (std::find(t_controlsInUse.begin(), t_controlsInUse.end(), control) != t_controlsInUse.end()) {
    QtlLogPrintf("\r\nKxAppRavix::ForgetControl %p: released inside its own event ",
                 static_cast<void*>(control));
    return;
  }
  controlsReleased_.wait(hold, [&] { return controlsInUse_.count(control) == 0; });
}

KxAppRavix::ControlUseScope::ControlUseScope(KxAppRavix& app) : app_(app) { ++t_useScopes; }

KxAppRavix::ControlUseScope::~ControlUseScope() {
  if (--t_useScopes > 0 || t_controlsInUse.empty()) return;
  {
    std::lock_guard<std::recursive_mutex> hold(app_.registryLock_);
    for (CQRavixCtrl* control : t_controlsInUse) {
      auto found = app_.controlsInUse_.find(control);
      if (found != app_.controlsInUse_.end() && --found->second <= 0) app_.controlsInUse_.erase(found);
    }
  }
  t_controlsInUse.clear();
  app_.controlsReleased_.notify_all();
}

CQRavixCtrl* KxAppRavix::FindControlFor(Kx* object) { return FindControl(GetOwnerEntry(object)); }

CQRavixCtrl* KxAppRavix::LookupOwner(Kx* object) {
  if (object == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  return FindControl(GetOwnerEntry(object));
}

KxEnginePhonebookEntry* KxAppRavix::GetOwnerEntry(Kx* object) {
  if (object == nullptr || !object->IsKindOf() || object == this) return nullptr;
  const char* name = object->GetClassName();
  if (name == nullptr) return nullptr;
  const auto is = [name](const char* other) { return std::strcmp(name, other) == 0; };

  if (is("KxSessionSingleClientGateway")) {
    // The gateway that made the session holds the entry NewSession gave it.
    for (KxGateway* gateway : GetGateways()) {
      if (gateway != nullptr && static_cast<Kx*>(gateway->GetSession()) == object)
        return AsEntry(gateway->GetPhonebookEntry());
    }
    return nullptr;
  }
  if (is("KxGateway")) return AsEntry(static_cast<KxGateway*>(object)->GetPhonebookEntry());
  if (is("KxHandlerSessionClientRcX") || is("KxHandlerConnectionX") ||
      is("KxHandlerConnectionGatewayX") || is("KxHandlerConnectionCsX")) {
    auto* source = dynamic_cast<KxOwnerEntrySource*>(object);
    return source != nullptr ? source->GetRecordedEntry() : nullptr;
  }
  if (is("KxSessionSingleClientRc"))
    return static_cast<KxSessionSingleClientRc*>(object)->GetOwnerEntry();
  if (is("KxConnectionLineTcp")) {
    auto* line = static_cast<KxConnectionLineTcp*>(object);
    switch (line->GetKind()) {
      case 3: {
        Kx* owner = line->GetOwner();
        if (owner != nullptr && owner->IsKindOf() && KxIsClass(owner, "KxGateway"))
          return AsEntry(static_cast<KxGateway*>(owner)->GetPhonebookEntry());
        return nullptr;
      }
      case 2:
      case 4: {
        // A line that handed its entry on to its session still serves that entry.
        void* entry = line->GetOwnerEntry();
        return AsEntry(entry != nullptr ? entry : KxConnectionRecordedEntry(line));
      }
      default:
        return nullptr;
    }
  }
  if (is("KxHandlerSession")) {
    for (KxGateway* gateway : GetGateways()) {
      KxSession* session = gateway != nullptr ? gateway->GetSession() : nullptr;
      if (session != nullptr && static_cast<Kx*>(session->GetHandler()) == object)
        return AsEntry(gateway->GetPhonebookEntry());
    }
    for (KxWebconnect* webconnect : GetWebconnects()) {
      if (webconnect != nullptr && static_cast<Kx*>(webconnect->GetSessionHandler()) == object)
        return AsEntry(webconnect->GetPhonebookEntry());
    }
    return nullptr;
  }
  if (is("KxSessionSingleClientCslogin")) {
    Kx* owner = static_cast<KxSession*>(object)->GetOwnerObject();
    if (owner != nullptr && owner->IsKindOf() && KxIsClass(owner, "KxWebconnect"))
      return AsEntry(static_cast<KxWebconnect*>(owner)->GetPhonebookEntry());
    return nullptr;
  }
  return nullptr;
}

bool KxAppRavix::PostUiTask(CQRavixCtrl* control, KxUiTask* task) {
  return QRavix::UI::PostUiTask(control, task);
}

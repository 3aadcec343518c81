#include "products/control/control_object.h"

#include <new>
#include <utility>

#include "lib/rm/rm_console.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"
#include "products/control/ui/string_table.h"

CQRavixCtrl::CQRavixCtrl() : networker_(this) {}

bool CQRavixCtrl::PostUiTask(UiTask task) {
  if (!task) return false;
  // A control with a task window runs its tasks there, on the GUI thread.
  if (QRavix::UI::GetUiTaskWindow(this) != nullptr) {
    return QRavix::UI::PostUiTask(this, QRavix::UI::MakeUiTask(std::move(task)));
  }
  std::lock_guard guard(lock_);
  tasks_.push_back(std::move(task));
  return true;
}

int CQRavixCtrl::RunUiTasks() {
  int run = 0;
  for (;;) {
    UiTask task;
    {
      std::lock_guard guard(lock_);
      if (tasks_.empty()) return run;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(*this);
    ++run;
  }
}

std::size_t CQRavixCtrl::PendingUiTasks() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

void CQRavixCtrl::PostTrace(CQRavixCtrl* control, const char* text) {
  if (control == nullptr || text == nullptr) return;
  std::lock_guard guard(control->lock_);
  control->traces_.emplace_back(text);
}

std::vector<std::string> CQRavixCtrl::Traces() const {
  std::lock_guard guard(lock_);
  return traces_;
}

void CQRavixCtrl::Raise(Raised raised) {
  std::lock_guard guard(lock_);
  raised_.push_back(std::move(raised));
}

void CQRavixCtrl::OnErrorMsg(std::uint32_t number, const std::u16string& text) {
  Raise({"OnErrorMsg", {number}, {text}, {}, {}});
}
void CQRavixCtrl::OnInfoMsg(std::uint32_t number, const std::u16string& text) {
  Raise({"OnInfoMsg", {number}, {text}, {}, {}});
}
void CQRavixCtrl::OnLoginPassword(DWORD reason, bool* handled, const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginPassword", {reason}, {}, record, {}});
}
void CQRavixCtrl::OnLoginNimbaraAccessControl(DWORD reason, bool* handled,
                                              const KxNacLoginRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginNimbaraAccessControl", {reason}, {}, {}, record});
}
void CQRavixCtrl::OnLoginPelgar(DWORD reason, std::int16_t flag, bool* handled,
                                const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginPelgar", {reason, flag}, {}, record, {}});
}
void CQRavixCtrl::OnLoginWindows(DWORD reason, bool* handled, const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginWindows", {reason}, {}, record, {}});
}
void CQRavixCtrl::OnLoginLdap(DWORD reason) { Raise({"OnLoginLdap", {reason}, {}, {}, {}}); }
void CQRavixCtrl::OnLoginRsa(DWORD reason, DWORD shadow) {
  Raise({"OnLoginRsa", {reason, shadow}, {}, {}, {}});
}
void CQRavixCtrl::OnEnterRsaPincode(DWORD reason, DWORD mode, const std::u16string& pin,
                                    DWORD minLength, DWORD maxLength, std::int16_t nonNumeric) {
  Raise({"OnEnterRsaPincode", {reason, mode, minLength, maxLength, nonNumeric}, {pin}, {}, {}});
}
void CQRavixCtrl::OnHostMultiGuestInfo(DWORD a, DWORD b, DWORD c) {
  Raise({"OnHostMultiGuestInfo", {a, b, c}, {}, {}, {}});
}

void CQRavixCtrl::OnHostUserStateChanged(DWORD state, const std::u16string& text1,
                                         const std::u16string& text2) {
  Raise({"OnHostUserStateChanged", {state}, {text1, text2}, {}, {}});
}
void CQRavixCtrl::OnHostUACBitsChanged(DWORD word) {
  Raise({"OnHostUACBitsChanged", {word}, {}, {}, {}});
}
void CQRavixCtrl::OnHostUACPromptShown(DWORD word) {
  Raise({"OnHostUACPromptShown", {word}, {}, {}, {}});
}
void CQRavixCtrl::OnInstallMonitorDriverResult(DWORD value, bool* handled) {
  if (handled != nullptr) *handled = monitorDriverHandled;
  Raise({"OnInstallMonitorDriverResult", {value}, {}, {}, {}});
}
void CQRavixCtrl::OnSessionRecordingState(std::int16_t flag, DWORD value) {
  Raise({"OnSessionRecordingState", {flag, value}, {}, {}, {}});
}

void CQRavixCtrl::OnRmUIStart(bool* handled) {
  if (handled != nullptr) *handled = rmUiHandled;
  Raise({"OnRmUIStart", {rmUiHandled ? 1 : 0}, {}, {}, {}});
}

std::vector<CQRavixCtrl::Raised> CQRavixCtrl::RaisedEvents() const {
  std::lock_guard guard(lock_);
  return raised_;
}

std::vector<std::string> CQRavixCtrl::RaisedNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const Raised& r : raised_) names.push_back(r.name);
  return names;
}

void CQRavixCtrl::ClearRaised() {
  std::lock_guard guard(lock_);
  raised_.clear();
}

void CQRavixCtrl::InvalidateControlRect(const RECT* rect) {
  if (rect == nullptr) return;
  std::lock_guard guard(lock_);
  invalidated_.push_back(*rect);
}

std::vector<RECT> CQRavixCtrl::Invalidated() const {
  std::lock_guard guard(lock_);
  return invalidated_;
}

QRavixModule& QRavixModule::Instance() {
  static QRavixModule module;
  return module;
}

CQRavixCtrl* QRavixModule::FindRegisteredOwner(const void* entry) const {
  if (entry == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  // Entries are looked up by address only.
  return lookup_ ? lookup_(static_cast<KxEnginePhonebookEntry*>(const_cast<void*>(entry))) : nullptr;
}

void QRavixModule::SetOwnerLookup(
    std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup) {
  std::lock_guard guard(lock_);
  lookup_ = std::move(lookup);
}

// ---- the application object ----

DWORD QRavixModule::AddAppRef() {
  std::lock_guard guard(appLock_);
  if (appRefs_ != 0) {
    ++appRefs_;
    return 0;
  }
  // An application whose worker would not stop is still in use by that worker.
  if (app_ != nullptr) return 1;
  KxAppRavix* app = factory_ ? factory_() : new (std::nothrow) KxAppRavix();
  if (app == nullptr) return 1;
  const DWORD opened = app->Init();
  if (opened != 0) {
    delete app;
    return opened;
  }
  app_ = app;
  appRefs_ = 1;
  return 0;
}

DWORD QRavixModule::ReleaseApp() {
  std::lock_guard guard(appLock_);
  if (appRefs_ == 0) return app_ != nullptr ? 1 : 0;
  if (--appRefs_ != 0) return 0;
  KxAppRavix* app = app_;
  app->Close(false);
  waitsMade_.push_back(firstWait_);
  if (app->WaitExecThread(firstWait_) != 0) {
    // The worker cannot be killed: forcing its end means leaving it nothing to do and
    // waking it to find the application closed.
    app->ClearLists();
    app->SetStatus(kx_app_status::kClosed);
    waitsMade_.push_back(secondWait_);
    if (app->WaitExecThread(secondWait_) != 0) return 1;
  }
  app_ = nullptr;
  delete app;
  return 0;
}

KxAppRavix* QRavixModule::GetApp() const {
  std::lock_guard guard(appLock_);
  return app_;
}

int QRavixModule::GetAppRefs() const {
  std::lock_guard guard(appLock_);
  return appRefs_;
}

void QRavixModule::SetAppFactory(std::function<KxAppRavix*()> factory) {
  std::lock_guard guard(appLock_);
  factory_ = std::move(factory);
}

void QRavixModule::SetReleaseWaits(DWORD first, DWORD second) {
  std::lock_guard guard(appLock_);
  firstWait_ = first;
  secondWait_ = second;
}

std::vector<DWORD> QRavixModule::ReleaseWaitsMade() const {
  std::lock_guard guard(appLock_);
  return waitsMade_;
}

KxAppRavix* QRavixModule::TakeStuckApp() {
  std::lock_guard guard(appLock_);
  if (appRefs_ != 0) return nullptr;
  return std::exchange(app_, nullptr);
}

// ---- the remote-management console ----

bool QRavixModule::RegisterRmConsole(bool containerDriven) {
  std::lock_guard guard(rmLock_);
  if (!rmRegistered_) {
    rmContainerDriven_ = containerDriven;
    rmRegistered_ = RmConsoleRegister();
  }
  return rmRegistered_;
}

bool QRavixModule::ContainerDrivesRm() const {
  std::lock_guard guard(rmLock_);
  return rmContainerDriven_;
}

bool QRavixModule::RmConsoleRegistered() const {
  std::lock_guard guard(rmLock_);
  return rmRegistered_;
}

HRESULT CreateSabrelControl(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  // The control's COM face is not there yet.
  return E_NOTIMPL;
}

namespace QRavix::UI {

void FormatMessageText(KxConnectionRecord* record) {
  if (record == nullptr) return;
  auto widen = [](const std::string& text) {
    std::u16string wide;
    for (const unsigned char c : text) wide += static_cast<WCHAR>(c);
    return wide;
  };
  std::vector<std::u16string> arguments;
  for (const std::string& argument : record->arguments) arguments.push_back(widen(argument));
  record->displayText = FormatMessageArgs(widen(record->messageText), arguments);
}

}  // namespace QRavix::UI

#include "lib/session/ravix/ravix_ctrl.h"

#include <cstdio>

#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace QRavix::X {

Networker::~Networker() = default;

KxXmlConfigPhbook* Networker::GetEntry() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return entry_;
}

std::uintptr_t Networker::GetTransferJob() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return transferJob_;
}

void Networker::SetTransferJob(std::uintptr_t job) {
  std::lock_guard<std::mutex> hold(stateLock_);
  transferJob_ = job;
}

void Networker::EndGuiQfm(const WCHAR* first, const WCHAR* second) {
  KxString a, b;
  a.SetWide(first != nullptr ? first : u"");
  b.SetWide(second != nullptr ? second : u"");
  Note(std::string("EndGuiQfm ") + a.GetUtf8() + "|" + b.GetUtf8());
}

void Networker::OnFileTransferState(std::uint32_t value1, std::uint32_t value2,
                                    std::uint32_t value3, std::uint32_t jobValue) {
  char line[96];
  std::snprintf(line, sizeof line, "state %u %u %u job %u", value1, value2, value3, jobValue);
  Note(line);
}

void Networker::OnFileTransferProgress(std::uint32_t value1, std::uint32_t value2,
                                       std::uint32_t value3, std::uint32_t jobValue) {
  char line[96];
  std::snprintf(line, sizeof line, "progress %u %u %u job %u", value1, value2, value3,
                jobValue);
  Note(line);
}

void Networker::Note(std::string line) {
  std::lock_guard<std::mutex> hold(stateLock_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> Networker::TakeCalls() {
  std::lock_guard<std::mutex> hold(stateLock_);
  return std::exchange(calls_, {});
}

}  // namespace QRavix::X

namespace {

constexpr const WCHAR* kWindowClass = u"PgrRavixControl";

// A task posted to a window that was destroyed before its turn: freed unrun, on the GUI
// thread.
void DiscardTask(HWND, UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<KxUiTask*>(lParam);
}

}  // namespace

CQRavixCtrl::CQRavixCtrl() : networker_(new QRavix::X::Networker(this)) {}

CQRavixCtrl::~CQRavixCtrl() {
  DestroyControlWindow();
  delete networker_;
}

void CQRavixCtrl::SetNetworker(QRavix::X::Networker* networker) {
  delete networker_;
  networker_ = networker;
}

bool CQRavixCtrl::CreateControlWindow() {
  static const bool classReady = [] {
    pgr::ui::SetPostDiscardHook(kUiTaskMessage, &DiscardTask);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CQRavixCtrl::WindowProc;
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!classReady) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (window_ != nullptr) return true;
  HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return false;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
  return true;
}

void CQRavixCtrl::DestroyControlWindow() {
  HWND window;
  {
    std::lock_guard<std::mutex> hold(lock_);
    window = window_;
    window_ = nullptr;
  }
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

HWND CQRavixCtrl::GetControlWindow() const {
  std::lock_guard<std::mutex> hold(lock_);
  return window_;
}

bool CQRavixCtrl::PostUiTask(KxUiTask* task) {
  if (task == nullptr) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (window_ == nullptr ||
      !PostMessageW(window_, kUiTaskMessage, 0, reinterpret_cast<LPARAM>(task))) {
    delete task;
    return false;
  }
  return true;
}

LRESULT CQRavixCtrl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kUiTaskMessage) {
    auto* task = reinterpret_cast<KxUiTask*>(lParam);
    auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (control != nullptr) control->RunTask(task);
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CQRavixCtrl::RunTask(KxUiTask* task) {
  if (task == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(recordLock_);
    lastTaskThread_ = GetCurrentThreadId();
    ++tasksRun_;
  }
  task->Run(this);
}

void CQRavixCtrl::OnFileBoxAction(const KxFileBoxAction& action) {
  std::lock_guard<std::mutex> hold(recordLock_);
  fileBoxActions_.push_back(action);
}

void CQRavixCtrl::OnFileTransferStatus(const KxTransferStatus& status) {
  std::lock_guard<std::mutex> hold(recordLock_);
  transferStatuses_.push_back(status);
}

DWORD CQRavixCtrl::LastTaskThread() const {
  std::lock_guard<std::mutex> hold(recordLock_);
  return lastTaskThread_;
}

int CQRavixCtrl::TasksRun() const {
  std::lock_guard<std::mutex> hold(recordLock_);
  return tasksRun_;
}

std::vector<KxFileBoxAction> CQRavixCtrl::TakeFileBoxActions() {
  std::lock_guard<std::mutex> hold(recordLock_);
  return std::exchange(fileBoxActions_, {});
}

std::vector<KxTransferStatus> CQRavixCtrl::TakeTransferStatuses() {
  std::lock_guard<std::mutex> hold(recordLock_);
  return std::exchange(transferStatuses_, {});
}

#pragma once
// The control object and its session driver as the engine's control-side classes meet
// them: the UI-task post to the control's window, the raisings the engine's tasks call, the
// driver's call-back lock, its current entry and transfer job, and its file-transfer calls.
//
// This is their least form. The control's window is a message-only window of the window
// layer, made and destroyed on the GUI thread; tasks posted to it run on the GUI thread.
// The raisings and driver calls keep what they were given, so that a container (or a test)
// can look; the control object proper replaces these classes.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/session/ravix/transfer_records.h"
#include "lib/session/ravix/ui_task.h"
#include "platform/ui/ui_types.h"

class CQRavixCtrl;
class KxXmlConfigPhbook;

namespace QRavix::X {

class Networker {
 public:
  explicit Networker(CQRavixCtrl* control) : control_(control) {}
  virtual ~Networker();
  Networker(const Networker&) = delete;
  Networker& operator=(const Networker&) = delete;

  CQRavixCtrl* GetControl() const { return control_; }
  // Taken by the engine's handlers around every call-back.
  std::recursive_mutex& CallbackLock() { return callbackLock_; }

  // The phonebook entry of the current connection: unregisters the old one and registers
  // the new one (when not null) with the control application.
  void SetSession(KxXmlConfigPhbook* entry);
  KxXmlConfigPhbook* GetEntry() const;

  // The handle of the transfer job this driver runs now (0: none).
  std::uintptr_t GetTransferJob() const;
  void SetTransferJob(std::uintptr_t job);

  // ---- call-backs of the file-transfer glue (the control's thread) ----
  // A file-manager window ended.
  virtual void EndGuiQfm(const WCHAR* first, const WCHAR* second);
  virtual void OnFileTransferState(std::uint32_t value1, std::uint32_t value2,
                                   std::uint32_t value3, std::uint32_t jobValue);
  virtual void OnFileTransferProgress(std::uint32_t value1, std::uint32_t value2,
                                      std::uint32_t value3, std::uint32_t jobValue);

  // What reached this driver, in order, as readable lines (the least form keeps them).
  std::vector<std::string> TakeCalls();

 protected:
  void Note(std::string line);

 private:
  CQRavixCtrl* control_;
  std::recursive_mutex callbackLock_;
  mutable std::mutex stateLock_;
  KxXmlConfigPhbook* entry_ = nullptr;
  std::uintptr_t transferJob_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace QRavix::X

class CQRavixCtrl {
 public:
  CQRavixCtrl();
  virtual ~CQRavixCtrl();
  CQRavixCtrl(const CQRavixCtrl&) = delete;
  CQRavixCtrl& operator=(const CQRavixCtrl&) = delete;

  QRavix::X::Networker* GetNetworker() { return networker_; }

  // GUI thread: makes the control's window (false when it could not be made) and destroys
  // it. Tasks already posted to a destroyed window are deleted unrun.
  bool CreateControlWindow();
  void DestroyControlWindow();
  HWND GetControlWindow() const;

  // Any thread: posts the task to the control's window under the control's lock. A null
  // task is ignored (false); when the post fails the task is deleted (false).
  virtual bool PostUiTask(KxUiTask* task);

  // ---- raisings (the control's thread) ----
  virtual void OnFileBoxAction(const KxFileBoxAction& action);
  virtual void OnFileTransferStatus(const KxTransferStatus& status);

  // The thread the last task ran on (0: none yet).
  DWORD LastTaskThread() const;
  int TasksRun() const;

  // What the raisings were given, in order.
  std::vector<KxFileBoxAction> TakeFileBoxActions();
  std::vector<KxTransferStatus> TakeTransferStatuses();

 protected:
  // Replaces the driver (the control owns it); for derived controls with their own driver.
  void SetNetworker(QRavix::X::Networker* networker);

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void RunTask(KxUiTask* task);

  QRavix::X::Networker* networker_;
  mutable std::mutex lock_;  // the control's lock: guards the window handle for posts
  HWND window_ = nullptr;
  mutable std::mutex recordLock_;
  DWORD lastTaskThread_ = 0;
  int tasksRun_ = 0;
  std::vector<KxFileBoxAction> fileBoxActions_;
  std::vector<KxTransferStatus> transferStatuses_;
};

namespace QRavix::UI {
template <class Target>
Target* TargetOf(CQRavixCtrl* control) {
  if constexpr (std::is_base_of_v<QRavix::X::Networker, Target>)
    return dynamic_cast<Target*>(control->GetNetworker());
  else
    return dynamic_cast<Target*>(control);
}
}  // namespace QRavix::UI

#pragma once
// The control object and its module as the engine's control glue reaches them: the UI
// tasks posted to the control's window (message 1036) and run on the control's thread,
// its private trace, the COM events the tasks raise, the properties the engine reads, the
// repaint of its window, its device skin and its session driver; the module finds the
// control registered for a phonebook entry.
//
// This control records what it is asked to do: a raised event is kept as a record, and the
// window's message loop is RunUiTasks, which the owner of the control's thread calls. The
// control itself (its COM face, its window and its properties) replaces it.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/engine/login_records.h"
#include "products/control/networker.h"

class KxAppRavix;
class KxEnginePhonebookEntry;
class KxSkinView;

class CQRavixCtrl {
 public:
  static constexpr UINT kUiTaskMessage = 1036;
  using UiTask = std::function<void(CQRavixCtrl&)>;

  // A raised COM event: its name, its numbers and its texts, in argument order.
  struct Raised {
    std::string name;
    std::vector<std::int64_t> values;
    std::vector<std::u16string> texts;
    KxConnectionRecord connection;
    KxNacLoginRecord nac;
  };

  CQRavixCtrl();
  CQRavixCtrl(const CQRavixCtrl&) = delete;
  CQRavixCtrl& operator=(const CQRavixCtrl&) = delete;

  // Posts the task to the control's task window (message 1036), where the GUI thread runs
  // it; false when that post failed (the task is dropped). A control without a task window
  // keeps the task for RunUiTasks. An empty task is ignored.
  bool PostUiTask(UiTask task);
  // For a control without a task window: runs the kept tasks on this thread, in order,
  // including tasks they post; the number run.
  int RunUiTasks();
  std::size_t PendingUiTasks() const;
  // Posts the text for the control's private trace channel.
  static void PostTrace(CQRavixCtrl* control, const char* text);
  std::vector<std::string> Traces() const;

  // ---- raisings (run from UI tasks) ----
  void OnErrorMsg(std::uint32_t number, const std::u16string& text);
  void OnInfoMsg(std::uint32_t number, const std::u16string& text);
  void OnLoginPassword(DWORD reason, bool* handled, const KxConnectionRecord& record);
  void OnLoginNimbaraAccessControl(DWORD reason, bool* handled, const KxNacLoginRecord& record);
  void OnLoginPelgar(DWORD reason, std::int16_t flag, bool* handled,
                     const KxConnectionRecord& record);
  void OnLoginWindows(DWORD reason, bool* handled, const KxConnectionRecord& record);
  void OnLoginLdap(DWORD reason);
  void OnLoginRsa(DWORD reason, DWORD shadow);
  void OnEnterRsaPincode(DWORD reason, DWORD mode, const std::u16string& pin, DWORD minLength,
                         DWORD maxLength, std::int16_t nonNumeric);
  void OnHostMultiGuestInfo(DWORD a, DWORD b, DWORD c);
  void OnHostUserStateChanged(DWORD state, const std::u16string& text1,
                              const std::u16string& text2);
  void OnHostUACBitsChanged(DWORD word);
  void OnHostUACPromptShown(DWORD word);
  // The container's answer is `monitorDriverHandled`.
  void OnInstallMonitorDriverResult(DWORD value, bool* handled);
  void OnSessionRecordingState(std::int16_t flag, DWORD value);
  // The container's answer is `rmUiHandled`: whether it drives remote management itself.
  void OnRmUIStart(bool* handled);
  bool monitorDriverHandled = false;
  bool rmUiHandled = false;
  std::vector<Raised> RaisedEvents() const;
  std::vector<std::string> RaisedNames() const;
  void ClearRaised();

  // ---- properties and window ----
  bool sessionRecordingEnabled = false;
  std::u16string sessionRecordingFolder;
  bool useOneTimePassword = false;
  // The value the remote-control handler's query answers with.
  DWORD queryValue = 0;
  HWND window = nullptr;
  KxSkinView* skin = nullptr;
  // Has the rectangle of the control's window repainted (through the device skin); a null
  // rectangle is ignored.
  void InvalidateControlRect(const RECT* rect);
  std::vector<RECT> Invalidated() const;

  QRavix::X::Networker& GetNetworker() { return networker_; }

 private:
  void Raise(Raised raised);

  QRavix::X::Networker networker_;
  mutable std::mutex lock_;
  std::deque<UiTask> tasks_;
  std::vector<std::string> traces_;
  std::vector<Raised> raised_;
  std::vector<RECT> invalidated_;
};

// The class factory's creation of the control: alone (outer null) or aggregated inside
// `outer`, whose unknown it then keeps; aggregated, only IID_IUnknown may be asked
// (CLASS_E_NOAGGREGATION otherwise). E_POINTER for a null `out`, E_OUTOFMEMORY when the
// object cannot be made, E_NOINTERFACE when it does not answer `iid` (the object is then
// freed). *out is null on every failure.
HRESULT CreateSabrelControl(IUnknown* outer, REFIID iid, void** out);

namespace QRavix::UI {
// Fills the record's display text from its message text and arguments (%1, %2, ...).
void FormatMessageText(KxConnectionRecord* record);
}  // namespace QRavix::UI

class QRavixModule {
 public:
  static QRavixModule& Instance();
  HINSTANCE GetInstanceValue() const { return instance_; }
  // The control registered for `entry` through the application; null for a null entry or
  // without a look-up (no application).
  CQRavixCtrl* FindRegisteredOwner(const void* entry) const;
  // The application's registry look-up; null when the application is gone.
  void SetOwnerLookup(std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup);

  // ---- the application object: one per process while a control is open ----
  // Counts one more open control; the first makes the application and runs its Init. 0;
  // 1 when it could not be made or an application that would not stop is still held (no
  // control opens again in this process); an Init failure is passed on, the application
  // deleted.
  DWORD AddAppRef();
  // Counts one open control less; the last closes the application and waits for its exec
  // worker (10 s), then forces its end (the lists emptied, the worker woken to find the
  // application closed) and waits once more (2 s). 0 when the application is gone; 1 when
  // its worker still runs: the application is then kept (and never deleted), since the
  // worker still uses it.
  DWORD ReleaseApp();
  KxAppRavix* GetApp() const;
  int GetAppRefs() const;
  // How the application is made; null makes a plain KxAppRavix. Tests open the transport
  // station first, as the control's process start does.
  void SetAppFactory(std::function<KxAppRavix*()> factory);
  // The two waits of ReleaseApp, 10000 and 2000 ms unless a test of a worker that never
  // ends shortens them.
  void SetReleaseWaits(DWORD first, DWORD second);
  // The waits ReleaseApp made, in milliseconds, in order.
  std::vector<DWORD> ReleaseWaitsMade() const;
  // Hands over an application ReleaseApp could not stop (and forgets it), so that a test
  // can let its worker go and delete it.
  KxAppRavix* TakeStuckApp();

  // ---- the remote-management console ----
  // Registers the console's entry points with the remote-management bridge, once per
  // process; the first caller's answer whether its container drives remote management
  // itself is kept for the process. True when a console is registered.
  bool RegisterRmConsole(bool containerDriven);
  // The answer kept by the first registration (false before it).
  bool ContainerDrivesRm() const;
  bool RmConsoleRegistered() const;

 private:
  HINSTANCE instance_ = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x10000000));
  mutable std::mutex lock_;
  std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup_;

  // Serialises AddAppRef and ReleaseApp (held through ReleaseApp's waits); never taken by
  // the engine's threads, which only look controls up.
  mutable std::mutex appLock_;
  KxAppRavix* app_ = nullptr;
  int appRefs_ = 0;
  std::function<KxAppRavix*()> factory_;
  DWORD firstWait_ = 10000;
  DWORD secondWait_ = 2000;
  std::vector<DWORD> waitsMade_;

  mutable std::mutex rmLock_;
  bool rmRegistered_ = false;
  bool rmContainerDriven_ = false;
};

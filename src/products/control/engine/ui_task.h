#pragma once
// Work that must run on a control's own thread: a task posted to the control's window
// (message 1036, the task in wParam) and run there by the window procedure, then deleted.
// Whoever posts hands the task over: a failed post deletes it, and a task whose window is
// gone before its turn is deleted unrun (on the GUI thread).
//
// The window is the control's own (CQRavixCtrl); tasks reach it from any thread through
// the window layer's cross-thread post, serialised by the control lock, so one control's
// tasks run in posting order.

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "platform/com/com_types.h"
#include "products/control/com/ui_events.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_types.h"

class CQRavixCtrl;

inline constexpr UINT kUiTaskMessage = 1036;

class KxUiTask {
 public:
  virtual ~KxUiTask() = default;
  // On the control's thread: 1 when the control was there and the work was done, 0 for a
  // null control.
  virtual DWORD Run(CQRavixCtrl* control) = 0;

  // A final event of a session (its end, a failure, a login result): a control without a
  // window keeps it even past the bound of what it keeps, since a container that misses it
  // never learns how the session came out. Marked where the task is made.
  void MarkFinal() { final_ = true; }
  bool IsFinal() const { return final_; }

 private:
  bool final_ = false;
};

namespace QRavix::X {

using UiTask = ::KxUiTask;

// The task marked final (see KxUiTask::MarkFinal); null stays null.
inline UiTask* Final(UiTask* task) {
  if (task != nullptr) task->MarkFinal();
  return task;
}

// The session type a container sees for the engine target a session event names: 53
// remote control (1), 55 chat (4), 52 remote management (3), 54 file transfer (2), 65
// void (5), anything else 0.
LONG SessionTypeOfTarget(DWORD target);
// VARIANT_TRUE for any nonzero value.
inline VARIANT_BOOL ToVariantBool(DWORD value) { return value != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

// UI-event tasks: Run takes the control's UI-event chain and calls the one event with the
// bound arguments (a fresh event-parameter record where the event has one; texts as owned
// copies). Each returns a new task, null when memory runs out. The control holds itself
// for the task's run.
namespace UiEvent {
using Sub = ::QRavix::UI::Subscriber;
using Param = ::QRavix::UI::EventParamRecord;
// OnConnectPre, OnConnectionLost, OnDisconnectPre/Post, OnEndedByHost, OnChatUIEnd,
// OnSmartCardRedirectionStarted.
UiTask* Plain(void (Sub::*event)());
// OnChatUIStart, OnStatusWindow.
UiTask* WithParam(void (Sub::*event)(Param*));
// OnConnectPost: VARIANT_TRUE for any nonzero `ok`.
UiTask* Ok(void (Sub::*event)(VARIANT_BOOL), DWORD ok);
// OnBeginSessionPre, OnEndSessionPre, OnSessionStarted: the engine target becomes the
// session type.
UiTask* SessionOf(void (Sub::*event)(LONG), DWORD target);
// OnBeginSessionPost, OnEndSessionPost.
UiTask* SessionOfOk(void (Sub::*event)(LONG, VARIANT_BOOL), DWORD target, DWORD ok);
// OnHostKeyboardFlags, OnLoginFailed, OnSmartCardRedirectionImpossible.
UiTask* Value(void (Sub::*event)(LONG), LONG value);
// OnInfoWindow, OnLoginLdap.
UiTask* ValueParam(void (Sub::*event)(LONG, Param*), LONG value);
// OnHostScreenSizeInfo, OnHostAndSkinSizeInfo, OnSessionChanged, OnChatChanged.
UiTask* Pair(void (Sub::*event)(LONG, LONG), LONG first, LONG second);
// OnErrorMsg, OnInfoMsg.
UiTask* Message(void (Sub::*event)(LONG, const WCHAR*, Param*), LONG number,
                std::u16string text);
// OnLoginRsa (reason, shadow).
UiTask* PairParam(void (Sub::*event)(LONG, LONG, Param*), LONG first, LONG second);
// OnHostMultiGuestInfo (event, Guests, error).
UiTask* Triple(void (Sub::*event)(LONG, LONG, LONG), LONG a, LONG b, LONG c);
// OnSmartCardRedirectionProgress.
UiTask* Quad(void (Sub::*event)(LONG, LONG, LONG, LONG), LONG a, LONG b, LONG c, LONG d);
// OnSmartCardRedirectionStopped (reason, text).
UiTask* ValueText(void (Sub::*event)(LONG, const WCHAR*), LONG value, std::u16string text);
// OnSmartCardEnumerateReaders (reader id, is-last).
UiTask* TextFlag(void (Sub::*event)(const WCHAR*, VARIANT_BOOL), std::u16string text,
                 std::int16_t flag);
// OnEnterRsaPincode.
UiTask* RsaPincode(LONG reason, LONG mode, std::u16string suggestedPin, LONG minLength,
                   LONG maxLength, DWORD allowNonNumeric);
// OnChatMessageIn, OnChatMessageOut.
UiTask* Chat(void (Sub::*event)(const WCHAR*, LONG, const ::QRavix::UI::ChatFontRecord*, Param*),
             std::u16string text, LONG subCommand, const ::QRavix::UI::ChatFontRecord& font);
// OnLoginPassword, OnLoginWindows, OnLoginPelgar (its security-server flag given).
UiTask* Login(void (Sub::*event)(LONG, Param*, const ::QRavix::UI::LoginDataRecord*),
              LONG reason, ::QRavix::UI::LoginDataRecord record);
UiTask* LoginPelgar(LONG reason, DWORD securityServer, ::QRavix::UI::LoginDataRecord record);
// OnLoginNimbaraAccessControl.
UiTask* LoginNac(LONG reason, ::QRavix::UI::NacDataRecord record);
}  // namespace UiEvent

// The session driver closed: fires OnClosed, clears the control's closing flag and wakes
// Close's wait.
class UiClosedTask final : public UiTask {
 public:
  // The end of Close, always final.
  UiClosedTask() { MarkFinal(); }
  DWORD Run(CQRavixCtrl* control) override;
};

// Ends the session of that type through the control's own EndSession member (its wrapper,
// so the site policy applies); the result is not read.
class UiEndSessionTask final : public UiTask {
 public:
  explicit UiEndSessionTask(LONG sessionType) : sessionType_(sessionType) {}
  DWORD Run(CQRavixCtrl* control) override;

 private:
  LONG sessionType_;
};

// Repaints the whole control window (erasing the background) and has the cursor shape
// taken again.
class UiRefreshTask final : public UiTask {
 public:
  DWORD Run(CQRavixCtrl* control) override;
};

// Calls `procedure` once at once with (window, WM_USER, id, 0), then, for a period above
// 0, runs it as the control window's timer `id`.
class UiTimerStartTask final : public UiTask {
 public:
  UiTimerStartTask(UINT period, UINT_PTR id, TIMERPROC procedure)
      : period_(period), id_(id), procedure_(procedure) {}
  DWORD Run(CQRavixCtrl* control) override;

 private:
  UINT period_;
  UINT_PTR id_;
  TIMERPROC procedure_;
};

// Kills the control window's timer `id`, then calls `procedure` once with (window, 0, id, 0).
// A stop freed unrun (kept without a window and dropped, or left when its control goes)
// still makes that call, with a null window: the window and its timers are gone then, and
// the call is what frees the timer's record.
class UiTimerStopTask final : public UiTask {
 public:
  UiTimerStopTask(UINT_PTR id, TIMERPROC procedure) : id_(id), procedure_(procedure) {}
  ~UiTimerStopTask() override;
  DWORD Run(CQRavixCtrl* control) override;

 private:
  UINT_PTR id_;
  TIMERPROC procedure_;
  bool called_ = false;
};

// One line for the control's trace sinks, with the posting thread's id and tick count.
class UiTraceTask final : public UiTask {
 public:
  // Null when memory runs out.
  static UiTraceTask* Make(DWORD threadId, DWORD tickCount, const std::u16string& text);
  ~UiTraceTask() override;
  DWORD Run(CQRavixCtrl* control) override;

 private:
  UiTraceTask(DWORD threadId, DWORD tickCount, BSTR text)
      : threadId_(threadId), tickCount_(tickCount), text_(text) {}
  DWORD threadId_;
  DWORD tickCount_;
  BSTR text_;
};

}  // namespace QRavix::X

namespace QRavix::UI {

// A task that calls `call(control)`; whatever it needs is captured by value at the post
// (texts as owned copies), so the poster's buffers may go at once.
template <class Call>
class CallTask final : public KxUiTask {
 public:
  explicit CallTask(Call call) : call_(std::move(call)) {}
  DWORD Run(CQRavixCtrl* control) override {
    if (control == nullptr) return 0;
    call_(*control);
    return 1;
  }

 private:
  Call call_;
};

// A new task, or null when memory runs out.
template <class Call>
KxUiTask* MakeUiTask(Call call) {
  return new (std::nothrow) CallTask<Call>(std::move(call));
}

// GUI thread: gives the control a window that runs its tasks (true when it has one) and
// takes it away again; tasks still queued for it are then freed unrun.
bool CreateUiTaskWindow(CQRavixCtrl* control);
void DestroyUiTaskWindow(CQRavixCtrl* control);
HWND GetUiTaskWindow(const CQRavixCtrl* control);

// Any thread: posts the task to the control's window. A null task is ignored (false); a
// task that cannot be posted (no control, no window, a failed post) is deleted (false).
bool PostUiTask(CQRavixCtrl* control, KxUiTask* task);

// The thread that ran the last task, and how many tasks ran (for checks).
DWORD LastUiTaskThread();
int UiTasksRun();
void NoteUiTaskRun();

}  // namespace QRavix::UI

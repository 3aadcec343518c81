#pragma once
// Work that must run on a control's own thread: a task posted to the control's window
// (message 1036, the task in lParam) and run there by the window procedure, then deleted.
// Whoever posts hands the task over: a failed post deletes it, and a task whose window is
// gone before its turn is deleted unrun (on the GUI thread).
//
// The window is one of the window layer's, made on the GUI thread for the control
// (CreateUiTaskWindow); tasks reach it from any thread through the layer's cross-thread
// post. The control object proper makes its own window and replaces these helpers.

#include <new>
#include <utility>

#include "platform/ui/ui_types.h"

class CQRavixCtrl;

inline constexpr UINT kUiTaskMessage = 1036;

class KxUiTask {
 public:
  virtual ~KxUiTask() = default;
  // On the control's thread; returns 1.
  virtual DWORD Run(CQRavixCtrl* control) = 0;
};

namespace QRavix::UI {

// A task that calls `call(control)`; whatever it needs is captured by value at the post
// (texts as owned copies), so the poster's buffers may go at once.
template <class Call>
class CallTask final : public KxUiTask {
 public:
  explicit CallTask(Call call) : call_(std::move(call)) {}
  DWORD Run(CQRavixCtrl* control) override {
    if (control != nullptr) call_(*control);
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

}  // namespace QRavix::UI

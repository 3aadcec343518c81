#include "products/control/engine/ui_task.h"

#include <atomic>

#include "platform/sys/sync.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"

namespace QRavix::X {

LONG SessionTypeOfTarget(DWORD target) {
  switch (target) {
    case 53: return 1;
    case 55: return 4;
    case 52: return 3;
    case 54: return 2;
    case 65: return 5;
    default: return 0;
  }
}

namespace UiEvent {
namespace {

// One event call bound to its arguments.
template <class Call>
class EventTask final : public UiTask {
 public:
  explicit EventTask(Call call) : call_(std::move(call)) {}
  DWORD Run(CQRavixCtrl* control) override {
    if (control == nullptr) return 0;
    control->AddRef();
    call_(control->Root());
    control->Release();
    return 1;
  }

 private:
  Call call_;
};

template <class Call>
UiTask* Make(Call call) {
  return new (std::nothrow) EventTask<Call>(std::move(call));
}

}  // namespace

UiTask* Plain(void (Sub::*event)()) {
  return Make([event](Sub& root) { (root.*event)(); });
}
UiTask* WithParam(void (Sub::*event)(Param*)) {
  return Make([event](Sub& root) {
    Param param;
    (root.*event)(&param);
  });
}
UiTask* Ok(void (Sub::*event)(VARIANT_BOOL), DWORD ok) {
  return Make([event, flag = ToVariantBool(ok)](Sub& root) { (root.*event)(flag); });
}
UiTask* SessionOf(void (Sub::*event)(LONG), DWORD target) {
  return Make([event, type = SessionTypeOfTarget(target)](Sub& root) { (root.*event)(type); });
}
UiTask* SessionOfOk(void (Sub::*event)(LONG, VARIANT_BOOL), DWORD target, DWORD ok) {
  return Make([event, type = SessionTypeOfTarget(target), flag = ToVariantBool(ok)](Sub& root) {
    (root.*event)(type, flag);
  });
}
UiTask* Value(void (Sub::*event)(LONG), LONG value) {
  return Make([event, value](Sub& root) { (root.*event)(value); });
}
UiTask* ValueParam(void (Sub::*event)(LONG, Param*), LONG value) {
  return Make([event, value](Sub& root) {
    Param param;
    (root.*event)(value, &param);
  });
}
UiTask* Pair(void (Sub::*event)(LONG, LONG), LONG first, LONG second) {
  return Make([event, first, second](Sub& root) { (root.*event)(first, second); });
}
UiTask* Message(void (Sub::*event)(LONG, const WCHAR*, Param*), LONG number,
                std::u16string text) {
  return Make([event, number, text = std::move(text)](Sub& root) {
    Param param;
    (root.*event)(number, text.c_str(), &param);
  });
}

UiTask* PairParam(void (Sub::*event)(LONG, LONG, Param*), LONG first, LONG second) {
  return Make([event, first, second](Sub& root) {
    Param param;
    (root.*event)(first, second, &param);
  });
}
UiTask* Triple(void (Sub::*event)(LONG, LONG, LONG), LONG a, LONG b, LONG c) {
  return Make([event, a, b, c](Sub& root) { (root.*event)(a, b, c); });
}
UiTask* Quad(void (Sub::*event)(LONG, LONG, LONG, LONG), LONG a, LONG b, LONG c, LONG d) {
  return Make([event, a, b, c, d](Sub& root) { (root.*event)(a, b, c, d); });
}
UiTask* ValueText(void (Sub::*event)(LONG, const WCHAR*), LONG value, std::u16string text) {
  return Make([event, value, text = std::move(text)](Sub& root) {
    (root.*event)(value, text.c_str());
  });
}
UiTask* TextFlag(void (Sub::*event)(const WCHAR*, VARIANT_BOOL), std::u16string text,
                 std::int16_t flag) {
  return Make([event, text = std::move(text), flag](Sub& root) {
    (root.*event)(text.c_str(), static_cast<VARIANT_BOOL>(flag));
  });
}
UiTask* RsaPincode(LONG reason, LONG mode, std::u16string suggestedPin, LONG minLength,
                   LONG maxLength, DWORD allowNonNumeric) {
  return Make([=, pin = std::move(suggestedPin)](Sub& root) {
    Param param;
    root.OnEnterRsaPincode(reason, mode, pin.c_str(), minLength, maxLength,
                           ToVariantBool(allowNonNumeric), &param);
  });
}
UiTask* Chat(void (Sub::*event)(const WCHAR*, LONG, const ::QRavix::UI::ChatFontRecord*, Param*),
             std::u16string text, LONG subCommand, const ::QRavix::UI::ChatFontRecord& font) {
  return Make([event, text = std::move(text), subCommand, font](Sub& root) {
    Param param;
    (root.*event)(text.c_str(), subCommand, &font, &param);
  });
}
UiTask* Login(void (Sub::*event)(LONG, Param*, const ::QRavix::UI::LoginDataRecord*),
              LONG reason, ::QRavix::UI::LoginDataRecord record) {
  return Make([event, reason, record = std::move(record)](Sub& root) {
    Param param;
    (root.*event)(reason, &param, &record);
  });
}
UiTask* LoginPelgar(LONG reason, DWORD securityServer, ::QRavix::UI::LoginDataRecord record) {
  return Make([reason, flag = ToVariantBool(securityServer), record = std::move(record)](Sub& root) {
    Param param;
    root.OnLoginPelgar(reason, flag, &param, &record);
  });
}
UiTask* LoginNac(LONG reason, ::QRavix::UI::NacDataRecord record) {
  return Make([reason, record = std::move(record)](Sub& root) {
    Param param;
    root.OnLoginNimbaraAccessControl(reason, &param, &record);
  });
}

}  // namespace UiEvent

DWORD UiClosedTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  control->AddRef();
  control->OnSessionClosed();
  control->Release();
  return 1;
}

DWORD UiEndSessionTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  LONG ignored = 0;
  control->Face().Core()->EndSession(sessionType_, &ignored);
  return 1;
}

DWORD UiRefreshTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  if (control->window != nullptr) InvalidateRect(control->window, nullptr, TRUE);
  POINT at{};
  if (GetCursorPos(&at)) SetCursorPos(at.x, at.y);
  return 1;
}

DWORD UiTimerStartTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  if (procedure_ != nullptr) procedure_(control->window, WM_USER, id_, 0);
  if (period_ > 0 && control->window != nullptr) SetTimer(control->window, id_, period_, procedure_);
  return 1;
}

UiTimerStopTask::~UiTimerStopTask() {
  if (!called_ && procedure_ != nullptr) procedure_(nullptr, 0, id_, 0);
}

DWORD UiTimerStopTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  if (control->window != nullptr) KillTimer(control->window, id_);
  called_ = true;
  if (procedure_ != nullptr) procedure_(control->window, 0, id_, 0);
  return 1;
}

UiTraceTask* UiTraceTask::Make(DWORD threadId, DWORD tickCount, const std::u16string& text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return nullptr;
  auto* task = new (std::nothrow) UiTraceTask(threadId, tickCount, copy);
  if (task == nullptr) SysFreeString(copy);
  return task;
}

UiTraceTask::~UiTraceTask() { SysFreeString(text_); }

DWORD UiTraceTask::Run(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  control->DeliverTrace(threadId_, tickCount_, text_);
  return 1;
}

}  // namespace QRavix::X

namespace QRavix::UI {
namespace {
std::atomic<DWORD> g_lastThread{0};
std::atomic<int> g_tasksRun{0};
}  // namespace

bool CreateUiTaskWindow(CQRavixCtrl* control) {
  return control != nullptr && control->CreateTaskWindow();
}

void DestroyUiTaskWindow(CQRavixCtrl* control) {
  if (control != nullptr) control->DestroyTaskWindow();
}

HWND GetUiTaskWindow(const CQRavixCtrl* control) {
  return control != nullptr ? control->window : nullptr;
}

bool PostUiTask(CQRavixCtrl* control, KxUiTask* task) {
  if (task == nullptr) return false;
  if (control == nullptr) {
    delete task;
    return false;
  }
  return control->PostUiTask(task);
}

void NoteUiTaskRun() {
  g_lastThread = GetCurrentThreadId();
  ++g_tasksRun;
}
DWORD LastUiTaskThread() { return g_lastThread.load(); }
int UiTasksRun() { return g_tasksRun.load(); }

}  // namespace QRavix::UI

#pragma once
// Work that must run on a control's own thread: a task posted to the control's window
// (message kUiTaskMessage) and run there by the window procedure, then deleted. Whoever
// posts hands the task over: a post that fails deletes it, and a task whose window is gone
// before its turn is deleted unrun.
//
// Tasks call a member function of the control or of its session driver with values stored
// at the post. Texts are stored as copies, so the poster's buffers may go at once.

#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

class CQRavixCtrl;
namespace QRavix::X {
class Networker;
}

// The window message that carries a task (lParam) to the control's window.
inline constexpr UINT kUiTaskMessage = 1036;

class KxUiTask {
 public:
  virtual ~KxUiTask() = default;
  // On the control's thread; returns 1.
  virtual DWORD Run(CQRavixCtrl* control) = 0;
};

namespace QRavix::UI {

// A stored value: texts become owned copies handed on as their wide pointer.
template <class Value>
struct Stored {
  using Type = std::decay_t<Value>;
  static Type Keep(Value value) { return value; }
  static Value Give(Type& kept) { return kept; }
};
template <>
struct Stored<const WCHAR*> {
  using Type = KxString;
  static KxString Keep(const WCHAR* text) {
    KxString kept;
    kept.SetWide(text != nullptr ? text : u"");
    return kept;
  }
  static const WCHAR* Give(KxString& kept) { return kept.GetWide(); }
};

// Calls `method` on the control, or on its session driver when Target is the driver.
template <class Target, class... Values>
class MemberTask final : public KxUiTask {
 public:
  using Method = void (Target::*)(Values...);
  MemberTask(Method method, Values... values)
      : method_(method), values_(Stored<Values>::Keep(values)...) {}

  DWORD Run(CQRavixCtrl* control) override;

 private:
  template <std::size_t... I>
  void Call(Target* target, std::index_sequence<I...>) {
    (target->*method_)(Stored<Values>::Give(std::get<I>(values_))...);
  }
  Method method_;
  std::tuple<typename Stored<Values>::Type...> values_;
};

// The object a task calls: the control, or its session driver (each may be a derived
// class; a control whose driver is not of the bound class gets no call).
template <class Target>
Target* TargetOf(CQRavixCtrl* control);

template <class Target, class... Values>
DWORD MemberTask<Target, Values...>::Run(CQRavixCtrl* control) {
  Target* target = control != nullptr ? TargetOf<Target>(control) : nullptr;
  if (target != nullptr && method_ != nullptr)
    Call(target, std::index_sequence_for<Values...>{});
  return 1;
}

// A new task, or null when memory runs out.
template <class Target, class... Values>
KxUiTask* MakeUiTask(void (Target::*method)(Values...),
                     std::type_identity_t<Values>... values) {
  return new (std::nothrow) MemberTask<Target, Values...>(method, values...);
}

}  // namespace QRavix::UI

// "msctls_trackbar32" on QSlider. The range and position are ours and code moves the slider
// silently; only a user's drag, click or key (QSlider::actionTriggered) tells the parent:
// WM_HSCROLL with the step's TB_* code, then TRBN_THUMBPOSCHANGING with the new position.

#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/trackbar_types.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// Wraps a QSlider as a window control and turns its signals into messages to the parent. A user's
// step reaches actionTriggered first, which stores the action in pending_; the value change that
// follows calls Tell, which translates the action into a TB_* code and clears it. Procedure
// answers the TBM_* messages from the slider's own value and range and changes them through
// setters that block signals, so a change made by code does not reach Tell. Tell needs
// common.hwnd, which Create fills in right after construction.
class Trackbar : public QSlider {
 public:
  explicit Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // The range is set before the signals are connected, so nothing here can reach Tell while
    // common.hwnd is still unset.
    setRange(0, 100);
    setFocusPolicy(Qt::TabFocus);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(1);
    QObject::connect(this, &QSlider::actionTriggered, this, [this](int action) { pending_ = action; });
    QObject::connect(this, &QSlider::valueChanged, this, [this](int value) { Tell(value); });
    QObject::connect(this, &QSlider::sliderReleased, this, [this] { Tell(value(), TB_ENDTRACK); });
  }

  Common common;

  void SetSilently(int value) {
    QSignalBlocker block(this);
    setValue(value);
  }
  void SetRangeSilently(int low, int high) {
    // A narrower range can move the value and would then emit valueChanged, hence the blocker. A
    // high below low collapses onto low: (10, 5) becomes 10..10.
    QSignalBlocker block(this);
    setRange(low, std::max(low, high));
  }

 private:
  void Tell(int value, int forced = -1) {
    WORD code = TB_THUMBTRACK;
    const int action = forced >= 0 ? -1 : pending_;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
      case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
      case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
      case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
      case QAbstractSlider::SliderToMinimum: code = TB_TOP; break;
      case QAbstractSlider::SliderToMaximum: code = TB_BOTTOM; break;
      default: break;
    }
    if (forced >= 0) code = static_cast<WORD>(forced);
    // Cleared before the parent is told, because its handler may destroy this control; after the
    // send only locals are used.
    pending_ = -1;
    const HWND self = common.hwnd;
    const HWND parent = GetParent(self);
    if (parent == nullptr) return;
    // The code is the low word and the position the high word, so only 16 bits of the position
    // travel here; the notification below carries all of it.
    SendMessageW(parent, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(value)), reinterpret_cast<LPARAM>(self));
    if (!IsWindow(self)) return;
    NMTRBTHUMBPOSCHANGING notice{};
    notice.hdr.code = TRBN_THUMBPOSCHANGING;
    notice.dwPos = static_cast<DWORD>(value);
    notice.nReason = code;
    NotifyParent(self, &notice.hdr);
  }

  int pending_ = -1;
};

Trackbar* StateOf(HWND hwnd) { return dynamic_cast<Trackbar*>(WidgetOf(hwnd)); }

QWidget* Create(HWND hwnd, const CREATESTRUCTW&, QWidget* parent) {
  auto* t = new Trackbar(parent);
  t->common.hwnd = hwnd;
  return t;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Trackbar* t = StateOf(hwnd);
  if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(t, t->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TBM_GETPOS:
      return t->value();
    case TBM_GETRANGEMIN:
      return t->minimum();
    case TBM_GETRANGEMAX:
      return t->maximum();
    case TBM_SETPOS:
      // Clamped into the range, as Windows does.
      t->SetSilently(static_cast<int>(lParam));
      return 0;
    case TBM_SETRANGE: {
      const auto packed = static_cast<std::uintptr_t>(lParam);
      // Each half is sign-extended through SHORT: 0x0064FFF6 gives the range -10 to 100.
      t->SetRangeSilently(static_cast<SHORT>(LOWORD(packed)), static_cast<SHORT>(HIWORD(packed)));
      return 0;
    }
    case TBM_SETRANGEMIN:
      t->SetRangeSilently(static_cast<int>(lParam), t->maximum());
      return 0;
    case TBM_SETRANGEMAX:
      t->SetRangeSilently(t->minimum(), static_cast<int>(lParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const bool g_registered = [] {
  RegisterSystemClass(ControlClass(TRACKBAR_CLASSW, &Create, &Procedure, CS_HREDRAW | CS_VREDRAW));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl

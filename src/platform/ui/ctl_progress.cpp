// "msctls_progress32" on QProgressBar. The range and position are ours: QProgressBar
// ignores a value outside its range where Windows clamps it, and shows a busy bar for an
// empty range where Windows shows an empty one.

#include <QProgressBar>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

class Progress : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  Common common;
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;

  void Show() {
    if (high > low) {
      setRange(low, high);
      setValue(pos);
    } else {
      setRange(0, 1);
      setValue(0);
    }
  }
  void SetPos(int p) {
    pos = std::clamp(p, std::min(low, high), std::max(low, high));
    Show();
  }
};

Progress* StateOf(HWND hwnd) { return dynamic_cast<Progress*>(WidgetOf(hwnd)); }

LRESULT PackedRange(const Progress* p) {
  return MAKELRESULT(static_cast<WORD>(p->low), static_cast<WORD>(p->high));
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW& cs, QWidget* parent) {
  auto* p = new Progress(parent);
  p->common.hwnd = hwnd;
  p->setTextVisible(false);
  if (static_cast<DWORD>(cs.style) & PBS_VERTICAL) p->setOrientation(Qt::Vertical);
  p->Show();
  return p;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Progress* p = StateOf(hwnd);
  if (p == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(p, p->common, message, wParam, lParam, &result)) return result;
  switch (message) {
    case PBM_SETRANGE: {
      // 16-bit halves, unsigned as Windows reads them.
      const LRESULT previous = PackedRange(p);
      p->low = LOWORD(static_cast<std::uintptr_t>(lParam));
      p->high = HIWORD(static_cast<std::uintptr_t>(lParam));
      p->SetPos(p->pos);
      return previous;
    }
    case PBM_SETRANGE32: {
      const LRESULT previous = PackedRange(p);
      p->low = static_cast<int>(wParam);
      p->high = static_cast<int>(lParam);
      p->SetPos(p->pos);
      return previous;
    }
    case PBM_GETRANGE: {
      if (lParam != 0) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = p->low;
        range->iHigh = p->high;
      }
      return wParam != 0 ? p->low : p->high;
    }
    case PBM_SETPOS: {
      const int previous = p->pos;
      p->SetPos(static_cast<int>(wParam));
      return previous;
    }
    case PBM_DELTAPOS: {
      const int previous = p->pos;
      p->SetPos(static_cast<int>(static_cast<long long>(p->pos) + static_cast<int>(wParam)));
      return previous;
    }
    case PBM_GETPOS:
      return p->pos;
    case PBM_SETSTEP: {
      const int previous = p->step;
      p->step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      // Stepping past the end starts over from the beginning, as Windows does.
      const int previous = p->pos;
      const long long span = static_cast<long long>(p->high) - p->low;
      long long next = static_cast<long long>(p->pos) + p->step;
      if (span > 0) {
        if (next > p->high) next = p->low + (next - p->low) % span;
        if (next < p->low) next = p->high - (p->low - next) % span;
      }
      p->SetPos(static_cast<int>(next));
      return previous;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

SystemClass ProgressClass() {
  return ControlClass(PROGRESS_CLASSW, &Create, &Procedure, CS_HREDRAW | CS_VREDRAW);
}

}  // namespace pgr::ui::ctl

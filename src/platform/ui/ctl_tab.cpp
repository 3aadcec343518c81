// "SysTabControl32" on QTabBar. The widget covers the whole window: the tabs along the top,
// a frame around the display area below them, where the owner places its pages as sibling
// windows (TCM_ADJUSTRECT gives that area). The selection is changed only here: a user's
// press or arrow key asks the parent first (TCN_SELCHANGING; TRUE keeps the old tab), and
// QTabBar's own press handling, which would switch before anybody is asked, never runs for
// the left button. QTabBar::currentChanged is not listened to, so TCM_SETCURSEL stays
// silent, as on Windows.

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QWheelEvent>

#include <vector>

#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/focus.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

// The display area's inset inside the frame, pixels: the frame line and a small margin, so
// pages do not sit on the line.
inline constexpr int kSideInset = 4;
inline constexpr int kBelowTabs = 2;

struct TabData {
  LPARAM param = 0;
  int image = -1;
  DWORD state = 0;
};

class TabBar : public QTabBar {
 public:
  explicit TabBar(QWidget* parent) : QTabBar(parent) {
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(true);
    setFocusPolicy(Qt::TabFocus);
  }

  Common common;
  std::vector<TabData> data;

  // Height of the row of tabs (0 without tabs, as an empty Windows tab control still keeps
  // a row: the height a tab with text would have).
  int RowHeight() const {
    if (count() > 0) return tabRect(0).height();
    QTabBar probe;
    probe.setFont(font());
    probe.addTab(QStringLiteral("X"));
    return probe.tabRect(0).height() > 0 ? probe.tabRect(0).height() : probe.sizeHint().height();
  }

  RECT Display(RECT r) const {
    r.left += kSideInset;
    r.right -= kSideInset;
    r.top += RowHeight() + kBelowTabs;
    r.bottom -= kSideInset;
    return r;
  }
  RECT Window(RECT r) const {
    r.left -= kSideInset;
    r.right += kSideInset;
    r.top -= RowHeight() + kBelowTabs;
    r.bottom += kSideInset;
    return r;
  }

  // A user's move to `index`: asks the parent, then moves and tells it. False when the
  // parent kept the old tab.
  bool UserSelect(int index) {
    if (index < 0 || index >= count() || index == currentIndex()) return false;
    NMHDR hdr{};
    hdr.code = TCN_SELCHANGING;
    if (NotifyParent(common.hwnd, &hdr) != 0) return false;
    if (!IsWindow(common.hwnd)) return false;
    {
      QSignalBlocker block(this);
      setCurrentIndex(index);
    }
    NMHDR done{};
    done.code = TCN_SELCHANGE;
    NotifyParent(common.hwnd, &done);
    return true;
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) {
      QTabBar::mousePressEvent(e);
      return;
    }
    e->accept();
    if ((StyleOf(common.hwnd) & TCS_FOCUSONBUTTONDOWN) && IsWindowEnabled(common.hwnd)) {
      SetFocus(common.hwnd);
    }
    UserSelect(tabAt(e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->ignore(); }

  void keyPressEvent(QKeyEvent* e) override {
    NMTCKEYDOWN key{};
    key.hdr.code = TCN_KEYDOWN;
    switch (e->key()) {
      case Qt::Key_Left: key.wVKey = static_cast<WORD>(VK_LEFT); break;
      case Qt::Key_Right: key.wVKey = static_cast<WORD>(VK_RIGHT); break;
      case Qt::Key_Home: key.wVKey = static_cast<WORD>(VK_HOME); break;
      case Qt::Key_End: key.wVKey = static_cast<WORD>(VK_END); break;
      default: break;
    }
    if (key.wVKey != 0) NotifyParent(common.hwnd, &key.hdr);
    if (!IsWindow(common.hwnd)) return;
    const int current = currentIndex();
    switch (e->key()) {
      case Qt::Key_Left: UserSelect(current - 1); break;
      case Qt::Key_Right: UserSelect(current + 1); break;
      case Qt::Key_Home: UserSelect(0); break;
      case Qt::Key_End: UserSelect(count() - 1); break;
      default: QTabBar::keyPressEvent(e); return;
    }
    e->accept();
  }

  void paintEvent(QPaintEvent* e) override {
    {
      QStylePainter p(this);
      QStyleOptionTabWidgetFrame frame;
      frame.initFrom(this);
      const int top = RowHeight();
      frame.rect = QRect(0, top - 1, width(), height() - top + 1);
      frame.tabBarSize = count() > 0 ? QSize(tabRect(count() - 1).right() + 1, top) : QSize();
      frame.shape = QTabBar::RoundedNorth;
      if (count() > 0 && currentIndex() >= 0) frame.selectedTabRect = tabRect(currentIndex());
      p.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
    }
    QTabBar::paintEvent(e);
  }
  QSize minimumSizeHint() const override { return {0, 0}; }
};

TabBar* StateOf(HWND hwnd) { return dynamic_cast<TabBar*>(WidgetOf(hwnd)); }

QWidget* Create(HWND hwnd, const CREATESTRUCTW&, QWidget* parent) {
  auto* t = new TabBar(parent);
  t->common.hwnd = hwnd;
  return t;
}

// Copies the fields the mask names out of the tab.
BOOL GetItem(TabBar* t, int index, TCITEMW* item) {
  if (item == nullptr || index < 0 || index >= t->count()) return FALSE;
  const TabData& d = t->data[static_cast<std::size_t>(index)];
  if (item->mask & TCIF_TEXT) {
    if (item->pszText != nullptr && item->cchTextMax > 0) {
      CopyOut(t->tabText(index), item->pszText, static_cast<std::size_t>(item->cchTextMax));
    }
  }
  if (item->mask & TCIF_IMAGE) item->iImage = d.image;
  if (item->mask & TCIF_PARAM) item->lParam = d.param;
  if (item->mask & TCIF_STATE) item->dwState = d.state & item->dwStateMask;
  return TRUE;
}

void SetFields(TabBar* t, int index, const TCITEMW& item) {
  TabData& d = t->data[static_cast<std::size_t>(index)];
  if (item.mask & TCIF_TEXT) {
    t->setTabText(index, item.pszText != nullptr ? ToQString(item.pszText) : QString());
  }
  if (item.mask & TCIF_IMAGE) d.image = item.iImage;
  if (item.mask & TCIF_PARAM) d.param = item.lParam;
  if (item.mask & TCIF_STATE) d.state = (d.state & ~item.dwStateMask) | (item.dwState & item.dwStateMask);
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TabBar* t = StateOf(hwnd);
  if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(t, t->common, message, wParam, lParam, &result)) {
    t->update();
    return result;
  }
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TCM_GETITEMCOUNT:
      return t->count();
    case TCM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
      const int index = static_cast<int>(wParam);
      if (item == nullptr || index < 0) return -1;
      const int at = std::min(index, t->count());
      t->data.insert(t->data.begin() + at, TabData{});
      int made;
      {
        // Qt selects the first tab inserted; that is Windows' choice too, and silent.
        QSignalBlocker block(t);
        made = t->insertTab(at, QString());
      }
      SetFields(t, made, *item);
      return made;
    }
    case TCM_SETITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
      const int index = static_cast<int>(wParam);
      if (item == nullptr || index < 0 || index >= t->count()) return FALSE;
      SetFields(t, index, *item);
      t->update();
      return TRUE;
    }
    case TCM_GETITEMW:
      return GetItem(t, static_cast<int>(wParam), reinterpret_cast<TCITEMW*>(lParam));
    case TCM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= t->count()) return FALSE;
      QSignalBlocker block(t);
      t->removeTab(index);
      t->data.erase(t->data.begin() + index);
      return TRUE;
    }
    case TCM_DELETEALLITEMS: {
      QSignalBlocker block(t);
      while (t->count() > 0) t->removeTab(t->count() - 1);
      t->data.clear();
      return TRUE;
    }
    case TCM_GETCURSEL:
      return t->count() > 0 ? t->currentIndex() : -1;
    case TCM_GETCURFOCUS:
      return t->count() > 0 ? t->currentIndex() : -1;
    case TCM_SETCURFOCUS:
    case TCM_SETCURSEL: {
      const int index = static_cast<int>(wParam);
      const int previous = t->count() > 0 ? t->currentIndex() : -1;
      if (index < 0 || index >= t->count()) return -1;
      QSignalBlocker block(t);
      t->setCurrentIndex(index);
      return previous;
    }
    case TCM_GETITEMRECT: {
      const int index = static_cast<int>(wParam);
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr || index < 0 || index >= t->count()) return FALSE;
      const QRect q = t->tabRect(index);
      *r = RECT{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
      return TRUE;
    }
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      const int index = t->tabAt(QPoint(info->pt.x, info->pt.y));
      info->flags = index >= 0 ? TCHT_ONITEM : TCHT_NOWHERE;
      return index;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r != nullptr) *r = wParam != 0 ? t->Window(*r) : t->Display(*r);
      return 0;
    }
    case TCM_GETROWCOUNT:
      return t->count() > 0 ? 1 : 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const bool g_registered = [] {
  RegisterSystemClass(ControlClass(WC_TABCONTROLW, &Create, &Procedure, CS_HREDRAW | CS_VREDRAW));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl

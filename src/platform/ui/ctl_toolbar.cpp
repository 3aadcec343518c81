// "ToolbarWindow32" on a QWidget that lays out, paints and hit-tests its buttons itself, so
// buttons keep Windows' sizes (the picture plus 7 each way, separators 8 wide) and a button
// removed or replaced moves the ones after it at once.

#include <algorithm>
#include <cstring>
#include <vector>

#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/ui/commctl_common_qt.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

inline constexpr int kSeparatorWidth = 8;
inline constexpr int kWholeDropDownArrow = 8;   // room for the arrow of a menu button
inline constexpr int kSplitDropDownArrow = 14;  // the arrow part of a split drop-down button

class Toolbar : public QWidget {
 public:
  Toolbar(QWidget* parent, HWND window) : QWidget(parent), hwnd(window) {
    common.hwnd = window;
    setMouseTracking(true);
  }

  Common common;
  HWND hwnd = nullptr;
  std::vector<TBBUTTON> buttons;
  HIMAGELIST images = nullptr;
  bool ownsImages = false;  // made by LoadToolbarResource
  QSize bitmap{16, 15};
  QSize button{23, 22};
  bool buttonSizeSet = false;
  DWORD exStyle = 0;
  int hot = -1;
  int pressed = -1;

  int Count() const { return static_cast<int>(buttons.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  int IndexOf(int command) const {
    for (int i = 0; i < Count(); ++i) {
      if (!(buttons[static_cast<std::size_t>(i)].fsStyle & BTNS_SEP) &&
          buttons[static_cast<std::size_t>(i)].idCommand == command) {
        return i;
      }
    }
    return -1;
  }
  bool MenuButton(const TBBUTTON& b) const { return (b.fsStyle & BTNS_WHOLEDROPDOWN) != 0; }
  bool SplitDropDown(const TBBUTTON& b) const {
    return (b.fsStyle & BTNS_DROPDOWN) && (exStyle & TBSTYLE_EX_DRAWDDARROWS) && !MenuButton(b);
  }
  int WidthOf(const TBBUTTON& b) const {
    if (b.fsState & TBSTATE_HIDDEN) return 0;
    if (b.fsStyle & BTNS_SEP) return b.iBitmap > 0 ? b.iBitmap : kSeparatorWidth;
    if (MenuButton(b)) return button.width() + kWholeDropDownArrow;
    if (SplitDropDown(b)) return button.width() + kSplitDropDownArrow;
    return button.width();
  }
  // Rows: a button with TBSTATE_WRAP ends its row. A row of separators alone is a
  // horizontal gap as high as a separator is wide (a vertical bar's separator).
  std::vector<QRect> Layout() const {
    std::vector<QRect> rects(buttons.size());
    int y = 0;
    std::size_t rowStart = 0;
    while (rowStart < buttons.size()) {
      std::size_t rowEnd = rowStart;
      while (rowEnd + 1 < buttons.size() && !(buttons[rowEnd].fsState & TBSTATE_WRAP)) ++rowEnd;
      bool onlySeparators = true;
      for (std::size_t k = rowStart; k <= rowEnd; ++k) {
        if (!(buttons[k].fsStyle & BTNS_SEP) && !(buttons[k].fsState & TBSTATE_HIDDEN)) onlySeparators = false;
      }
      const bool wrapped = rowEnd + 1 < buttons.size() || rowStart > 0;
      const int height = onlySeparators && wrapped ? kSeparatorWidth : button.height();
      int x = 0;
      for (std::size_t k = rowStart; k <= rowEnd; ++k) {
        const int width = onlySeparators && wrapped && !(buttons[k].fsState & TBSTATE_HIDDEN) ? button.width()
                                                                                             : WidthOf(buttons[k]);
        rects[k] = QRect(x, y, width, height);
        x += width;
      }
      y += height;
      rowStart = rowEnd + 1;
    }
    return rects;
  }
  QRect RectOf(int i) const { return Layout()[static_cast<std::size_t>(i)]; }
  // The rectangle all buttons take.
  QSize Extent() const {
    QRect all;
    for (const QRect& r : Layout()) all = all.united(r);
    return QSize(all.right() + 1, all.bottom() + 1);
  }
  int At(QPoint p) const {
    for (int i = 0; i < Count(); ++i) {
      const TBBUTTON& b = buttons[static_cast<std::size_t>(i)];
      if ((b.fsStyle & BTNS_SEP) || (b.fsState & TBSTATE_HIDDEN)) continue;
      if (RectOf(i).contains(p)) return i;
    }
    return -1;
  }
  void Changed() { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override {
    const int now = At(e->position().toPoint());
    if (now != hot) {
      hot = now;
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    hot = -1;
    update();
  }
};

Toolbar* StateOf(HWND hwnd) { return dynamic_cast<Toolbar*>(WidgetOf(hwnd)); }

void Toolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  for (int i = 0; i < Count(); ++i) {
    const TBBUTTON& b = buttons[static_cast<std::size_t>(i)];
    if (b.fsState & TBSTATE_HIDDEN) continue;
    const QRect r = RectOf(i);
    if (b.fsStyle & BTNS_SEP) {
      p.setPen(pal.color(QPalette::Mid));
      if (r.width() > r.height()) {
        p.drawLine(r.left() + 3, r.center().y(), r.right() - 3, r.center().y());
      } else {
        p.drawLine(r.center().x(), r.top() + 3, r.center().x(), r.bottom() - 3);
      }
      continue;
    }
    const bool enabled = (b.fsState & TBSTATE_ENABLED) != 0;
    const bool down = (b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) || (pressed == i && hot == i);
    if (enabled && (down || hot == i)) {
      p.fillRect(r.adjusted(1, 1, -1, -1), pal.color(down ? QPalette::Midlight : QPalette::Light));
      p.setPen(pal.color(QPalette::Mid));
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    const QIcon icon = ImageListIcon(images, b.iBitmap);
    const int pictureRoom = button.width();
    if (!icon.isNull()) {
      const QPixmap picture = icon.pixmap(bitmap, 1.0, enabled ? QIcon::Normal : QIcon::Disabled);
      const QPoint at(r.left() + (pictureRoom - bitmap.width()) / 2 + (down ? 1 : 0),
                      r.top() + (r.height() - bitmap.height()) / 2 + (down ? 1 : 0));
      p.drawPixmap(at, picture);
    }
    if (MenuButton(b) || SplitDropDown(b)) {
      const int arrowRoom = MenuButton(b) ? kWholeDropDownArrow : kSplitDropDownArrow;
      const QRect arrow(r.right() + 1 - arrowRoom, r.top(), arrowRoom, r.height());
      if (SplitDropDown(b) && (hot == i || down)) {
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(arrow.left(), arrow.top() + 1, arrow.left(), arrow.bottom() - 1);
      }
      QStyleOption option;
      option.initFrom(this);
      if (!enabled) option.state &= ~QStyle::State_Enabled;
      option.rect = QRect(arrow.center().x() - 3, arrow.center().y() - 2, 7, 5);
      style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &p, this);
    }
  }
}

void Toolbar::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  const int i = At(pos);
  if (!Valid(i)) return;
  const TBBUTTON b = buttons[static_cast<std::size_t>(i)];
  if (!(b.fsState & TBSTATE_ENABLED)) return;
  const QRect r = RectOf(i);
  const bool onArrow = SplitDropDown(b) && pos.x() > r.right() - kSplitDropDownArrow;
  if (MenuButton(b) || onArrow) {
    // The menu opens on the press; the parent shows it below the button.
    NMTOOLBARW nm{};
    nm.hdr.code = TBN_DROPDOWN;
    nm.iItem = b.idCommand;
    nm.tbButton = b;
    nm.rcButton = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    buttons[static_cast<std::size_t>(i)].fsState |= TBSTATE_PRESSED;
    update();
    const QPointer<Toolbar> self(this);
    NotifyParent(hwnd, &nm.hdr);
    if (!self) return;
    const int now = IndexOf(b.idCommand);
    if (Valid(now)) buttons[static_cast<std::size_t>(now)].fsState &= static_cast<BYTE>(~TBSTATE_PRESSED);
    update();
    return;
  }
  pressed = i;
  update();
}

void Toolbar::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  const int i = pressed;
  pressed = -1;
  update();
  if (!Valid(i) || At(e->position().toPoint()) != i) return;
  TBBUTTON& b = buttons[static_cast<std::size_t>(i)];
  if (!(b.fsState & TBSTATE_ENABLED)) return;
  if (b.fsStyle & BTNS_CHECK) {
    if ((b.fsStyle & BTNS_GROUP) == BTNS_GROUP) {
      // A check group: the clicked one checked, the others of its run unchecked.
      int from = i;
      while (from > 0 && (buttons[static_cast<std::size_t>(from - 1)].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) --from;
      for (int k = from; k < Count() && (buttons[static_cast<std::size_t>(k)].fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP; ++k) {
        buttons[static_cast<std::size_t>(k)].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
      }
      b.fsState |= TBSTATE_CHECKED;
    } else {
      b.fsState ^= TBSTATE_CHECKED;
    }
  }
  const int command = b.idCommand;
  HWND parent = GetParent(hwnd);
  if (parent != nullptr) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), reinterpret_cast<LPARAM>(hwnd));
  }
}

QWidget* Create(HWND hwnd, const CREATESTRUCTW&, QWidget* parent) { return new Toolbar(parent, hwnd); }

bool Insert(Toolbar* t, int at, const TBBUTTON* b) {
  if (b == nullptr || at < 0 || at > t->Count()) return false;
  t->buttons.insert(t->buttons.begin() + at, *b);
  t->Changed();
  return true;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Toolbar* t = StateOf(hwnd);
  if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  if (HandleFont(t, t->common, message, wParam, lParam, &result)) return result;
  const int command = static_cast<int>(static_cast<INT_PTR>(wParam));
  const int byCommand = t->IndexOf(command);
  auto setStateBit = [&](BYTE bit, bool on) -> LRESULT {
    if (!t->Valid(byCommand)) return FALSE;
    BYTE& s = t->buttons[static_cast<std::size_t>(byCommand)].fsState;
    s = on ? static_cast<BYTE>(s | bit) : static_cast<BYTE>(s & ~bit);
    t->Changed();
    return TRUE;
  };
  switch (message) {
    case TB_BUTTONSTRUCTSIZE:
      return 0;
    case TB_SETBITMAPSIZE: {
      const int cx = LOWORD(static_cast<std::uintptr_t>(lParam));
      const int cy = HIWORD(static_cast<std::uintptr_t>(lParam));
      if (cx <= 0 || cy <= 0) return FALSE;
      t->bitmap = QSize(cx, cy);
      if (!t->buttonSizeSet) t->button = QSize(cx + 7, cy + 7);
      t->Changed();
      return TRUE;
    }
    case TB_SETBUTTONSIZE: {
      const int cx = LOWORD(static_cast<std::uintptr_t>(lParam));
      const int cy = HIWORD(static_cast<std::uintptr_t>(lParam));
      if (cx <= 0 || cy <= 0) return FALSE;
      t->button = QSize(cx, cy);
      t->buttonSizeSet = true;
      t->Changed();
      return TRUE;
    }
    case TB_GETBUTTONSIZE:
      return MAKELONG(static_cast<WORD>(t->button.width()), static_cast<WORD>(t->button.height()));
    case TB_SETIMAGELIST: {
      HIMAGELIST old = t->images;
      if (t->ownsImages && old != reinterpret_cast<HIMAGELIST>(lParam)) {
        ImageList_Destroy(old);
        old = nullptr;
      }
      t->ownsImages = false;
      t->images = reinterpret_cast<HIMAGELIST>(lParam);
      int cx = 0;
      int cy = 0;
      if (ImageList_GetIconSize(t->images, &cx, &cy)) {
        t->bitmap = QSize(cx, cy);
        if (!t->buttonSizeSet) t->button = QSize(cx + 7, cy + 7);
      }
      t->Changed();
      return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(t->images);
    case TB_ADDBUTTONSW: {
      const auto* list = reinterpret_cast<const TBBUTTON*>(lParam);
      if (list == nullptr) return FALSE;
      for (WPARAM k = 0; k < wParam; ++k) Insert(t, t->Count(), &list[k]);
      return TRUE;
    }
    case TB_INSERTBUTTONW:
      return Insert(t, command < 0 ? t->Count() : std::min(command, t->Count()), reinterpret_cast<const TBBUTTON*>(lParam))
                 ? TRUE
                 : FALSE;
    case TB_DELETEBUTTON:
      if (!t->Valid(command)) return FALSE;
      t->buttons.erase(t->buttons.begin() + command);
      if (t->hot >= t->Count()) t->hot = -1;
      t->pressed = -1;
      t->Changed();
      return TRUE;
    case TB_BUTTONCOUNT:
      return t->Count();
    case TB_COMMANDTOINDEX:
      return byCommand;
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (out == nullptr || !t->Valid(command)) return FALSE;
      *out = t->buttons[static_cast<std::size_t>(command)];
      return TRUE;
    }
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      const int i = message == TB_GETITEMRECT ? command : byCommand;
      if (rect == nullptr || !t->Valid(i)) return FALSE;
      const QRect r = t->RectOf(i);
      *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
      return TRUE;
    }
    case TB_ENABLEBUTTON:
      return setStateBit(TBSTATE_ENABLED, LOWORD(static_cast<std::uintptr_t>(lParam)) != 0);
    case TB_CHECKBUTTON:
      return setStateBit(TBSTATE_CHECKED, LOWORD(static_cast<std::uintptr_t>(lParam)) != 0);
    case TB_PRESSBUTTON:
      return setStateBit(TBSTATE_PRESSED, LOWORD(static_cast<std::uintptr_t>(lParam)) != 0);
    case TB_HIDEBUTTON:
      return setStateBit(TBSTATE_HIDDEN, LOWORD(static_cast<std::uintptr_t>(lParam)) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONHIDDEN: {
      if (!t->Valid(byCommand)) return 0;
      const BYTE s = t->buttons[static_cast<std::size_t>(byCommand)].fsState;
      const BYTE bit = message == TB_ISBUTTONENABLED ? TBSTATE_ENABLED
                       : message == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                                                       : TBSTATE_HIDDEN;
      return (s & bit) != 0 ? TRUE : FALSE;
    }
    case TB_SETSTATE:
      if (!t->Valid(byCommand)) return FALSE;
      t->buttons[static_cast<std::size_t>(byCommand)].fsState = static_cast<BYTE>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      t->Changed();
      return TRUE;
    case TB_GETSTATE:
      return t->Valid(byCommand) ? t->buttons[static_cast<std::size_t>(byCommand)].fsState : -1;
    case TB_GETBUTTONINFOW:
    case TB_SETBUTTONINFOW: {
      auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
      if (info == nullptr) return message == TB_GETBUTTONINFOW ? -1 : FALSE;
      const int i = (info->dwMask & TBIF_BYINDEX) ? command : byCommand;
      if (!t->Valid(i)) return message == TB_GETBUTTONINFOW ? -1 : FALSE;
      TBBUTTON& b = t->buttons[static_cast<std::size_t>(i)];
      if (message == TB_GETBUTTONINFOW) {
        if (info->dwMask & TBIF_COMMAND) info->idCommand = b.idCommand;
        if (info->dwMask & TBIF_IMAGE) info->iImage = b.iBitmap;
        if (info->dwMask & TBIF_STATE) info->fsState = b.fsState;
        if (info->dwMask & TBIF_STYLE) info->fsStyle = b.fsStyle;
        if (info->dwMask & TBIF_LPARAM) info->lParam = b.dwData;
        if (info->dwMask & TBIF_SIZE) info->cx = static_cast<WORD>(t->WidthOf(b));
        return i;
      }
      if (info->dwMask & TBIF_COMMAND) b.idCommand = info->idCommand;
      if (info->dwMask & TBIF_IMAGE) b.iBitmap = info->iImage;
      if (info->dwMask & TBIF_STATE) b.fsState = info->fsState;
      if (info->dwMask & TBIF_STYLE) b.fsStyle = info->fsStyle;
      if (info->dwMask & TBIF_LPARAM) b.dwData = info->lParam;
      t->Changed();
      return TRUE;
    }
    case TB_SETEXTENDEDSTYLE: {
      const DWORD old = t->exStyle;
      t->exStyle = static_cast<DWORD>(lParam);
      t->Changed();
      return old;
    }
    case TB_GETEXTENDEDSTYLE:
      return t->exStyle;
    case TB_AUTOSIZE:
      return 0;
    case TB_GETMAXSIZE: {
      auto* size = reinterpret_cast<SIZE*>(lParam);
      if (size == nullptr) return FALSE;
      const QSize extent = t->Extent();
      *size = SIZE{extent.width(), extent.height()};
      return TRUE;
    }
    case WM_DESTROY:
      if (t->ownsImages) ImageList_Destroy(t->images);
      t->images = nullptr;
      t->ownsImages = false;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const bool g_registered = [] {
  RegisterSystemClass(ControlClass(TOOLBARCLASSNAMEW, &Create, &Procedure, CS_DBLCLKS));
  return true;
}();

}  // namespace

BOOL LoadToolbarResourceImpl(HWND toolbar, HINSTANCE instance, UINT id, COLORREF maskColor) {
  Toolbar* t = StateOf(toolbar);
  if (t == nullptr) return FALSE;
  const pgr::ui::ResToolbar* bar = pgr::ui::FindToolbarTemplate(instance, id, 0);
  if (bar == nullptr) return FALSE;
  HBITMAP strip = pgr::ui::LoadBitmapResource(instance, id);
  if (strip == nullptr) return FALSE;
  HIMAGELIST list = ImageList_Create(bar->width, bar->height, ILC_COLOR32 | ILC_MASK,
                                     static_cast<int>(pgr::ui::ToolbarImageCount(*bar)), 1);
  ImageList_AddMasked(list, strip, maskColor);
  DeleteObject(strip);
  SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELONG(bar->width, bar->height));
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
  t = StateOf(toolbar);
  if (t == nullptr) {
    ImageList_Destroy(list);
    return FALSE;
  }
  t->ownsImages = true;
  int picture = 0;
  for (std::size_t k = 0; k < bar->count; ++k) {
    TBBUTTON b{};
    if (bar->items[k] == 0) {
      b.fsStyle = BTNS_SEP;
    } else {
      b.idCommand = bar->items[k];
      b.iBitmap = picture++;
      b.fsState = TBSTATE_ENABLED;
      b.fsStyle = BTNS_BUTTON;
    }
    SendMessageW(toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
  }
  return TRUE;
}

}  // namespace pgr::ui::ctl

namespace pgr::ui {

BOOL LoadToolbarResource(HWND toolbar, HINSTANCE instance, UINT id, COLORREF maskColor) {
  return ctl::LoadToolbarResourceImpl(toolbar, instance, id, maskColor);
}

}  // namespace pgr::ui

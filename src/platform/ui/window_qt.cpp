// The Qt bridge: the widget behind each window, and Qt's input, focus, close, resize and
// paint events turned into window messages. A translated event goes on to Qt's own
// handling only when the procedure chain left the message to DefWindowProcW; that is how
// a subclass of a Qt control can swallow keys while the control keeps the rest. The
// control's inner widgets (viewports, a combo's edit) feed the control window's chain.

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QChildEvent>
#include <QVariant>
#include <QCursor>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include "platform/gdi/gdi_qt.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/native_keys.h"
#include "platform/ui/window.h"

using namespace pgr::ui::detail;

namespace {

int g_syncDepth = 0;
QHash<const QWidget*, HWND>& Widgets() {
  static auto* map = new QHash<const QWidget*, HWND>;
  return *map;
}
QPointer<QWidget> g_mouseWidget;  // the widget the pointer was last over, for SetCursor

struct Translation {
  HWND hwnd;
  UINT message;
  bool reached;
};
std::vector<Translation>& Translations() {
  static auto* stack = new std::vector<Translation>;
  return *stack;
}

// An inner widget's input event already sent through its control's chain, recognised when
// Qt passes a copy of it on to the control (a mouse or wheel event Qt did not accept there).
struct RoutedInput {
  QEvent::Type type = QEvent::None;
  quint64 timestamp = 0;
  QPointF global;
};
RoutedInput g_routed;

void NoteRouted(const QSinglePointEvent* e) {
  g_routed = {e->type(), e->timestamp(), e->globalPosition()};
}

// Events made up without a time (timestamp 0) are never taken for a passed-on copy.
bool WasRouted(const QSinglePointEvent* e) {
  return e->timestamp() != 0 && e->type() == g_routed.type && e->timestamp() == g_routed.timestamp &&
         e->globalPosition() == g_routed.global;
}

// The same for keys, which Qt passes on as the very event object: recognised by address
// and content, and forgotten once recognised.
struct RoutedKey {
  const QKeyEvent* event = nullptr;
  QEvent::Type type = QEvent::None;
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  quint64 timestamp = 0;
};
RoutedKey g_routedKey;

void NoteRouted(const QKeyEvent* e) {
  g_routedKey = {e, e->type(), e->key(), e->modifiers(), e->timestamp()};
}

bool WasRouted(const QKeyEvent* e) {
  const RoutedKey& r = g_routedKey;
  const bool same = r.event == e && r.type == e->type() && r.key == e->key() &&
                    r.modifiers == e->modifiers() && r.timestamp == e->timestamp();
  g_routedKey = {};
  return same;
}

// The dynamic property naming the window an inner widget belongs to.
constexpr const char* kOwnerProperty = "pgrOwnerWindow";

// Delivers a message made from a Qt event; true when the chain ended in DefWindowProcW.
bool Translate(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Translations().push_back({hwnd, message, false});
  DeliverMessage(hwnd, message, wParam, lParam);
  const bool reached = Translations().back().reached;
  Translations().pop_back();
  return reached;
}

// Shows the window's retained surface; a window still invalid when Qt paints it gets its
// WM_PAINT first (grab() outside any message loop, an expose).
class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const HWND hwnd = pgr::ui::WindowOf(this);
    WindowRecord* w = Find(hwnd);
    if (w == nullptr) return;
    // Only the parts asked for, each copied as it is: an opaque surface has the backing
    // store's layout, so nothing is blended or converted, and a few changed blocks far
    // apart do not repaint everything between them.
    QPainter painter(this);
    const bool opaque = !w->surface.hasAlphaChannel();
    if (opaque) painter.setCompositionMode(QPainter::CompositionMode_Source);
    LivePaint live{&painter, event->region(), {}, {}};
    RepaintStraight(w, live.region);
    if (HasUpdateRegion(hwnd) && IsVisibleChain(w)) {
      w->inPaint = true;
      // Copies from a bitmap may come straight here (paint.cpp): an opaque surface only.
      LivePaint* outer = w->live;
      if (opaque) {
        live.refused = std::exchange(w->viaSurface, QRegion());
        w->live = &live;
      }
      Translate(hwnd, WM_PAINT, 0, 0);
      if ((w = Find(hwnd)) == nullptr) return;
      w->inPaint = false;
      w->live = outer;
      w->straight |= live.straight;
    }
    for (const QRect& part : live.region - live.straight)
      painter.drawImage(part.topLeft(), w->surface, part);
    // The corner between two scroll bars belongs to neither.
    const QRegion beyond = live.region - QRegion(QRect(QPoint(0, 0), w->surface.size()));
    if (!beyond.isEmpty()) {
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      for (const QRect& part : beyond) painter.fillRect(part, palette().color(QPalette::Button));
    }
  }
};

// A subclassed system-class control's paint event: see ui_qt.h for the model.
bool PaintControl(QWidget* widget, WindowRecord* w, QPaintEvent* e) {
  const HWND hwnd = w->handle;
  const RECT in = Insets(w);
  const QRect exposed = e->rect().translated(-in.left, -in.top);
  NoteExposed(hwnd, RECT{exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1});
  w->inPaint = true;
  const bool reached = Translate(hwnd, WM_PAINT, 0, 0);
  if ((w = Find(hwnd)) == nullptr || w->widget != widget) return true;
  w->inPaint = false;
  const bool band = in.left != 0 || in.top != 0 || in.right != 0 || in.bottom != 0;
  if (reached || band) static_cast<QObject*>(widget)->event(e);
  const QImage* surface = pgr::ui::SurfaceOf(hwnd);
  if (surface != nullptr) {
    QPainter painter(widget);
    painter.setClipRegion(e->region());
    painter.drawImage(QPoint(in.left, in.top), *surface);
  }
  return true;
}

}  // namespace

namespace pgr::ui::detail {

UINT VirtualKeyOf(const QKeyEvent* e) {
  const int key = e->key();
  if (e->modifiers() & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return VK_NUMPAD0 + static_cast<UINT>(key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Period: return VK_DECIMAL;
      case Qt::Key_Slash: return VK_DIVIDE;
      default: break;
    }
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>(key);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<UINT>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Help: return VK_HELP;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return VK_OEM_PLUS;
    case Qt::Key_Comma:
    case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Slash:
    case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return VK_OEM_7;
    default: return VirtualKeyOfNativeKey(e->nativeScanCode());
  }
}

}  // namespace pgr::ui::detail

namespace {

WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WPARAM mk = 0;
  if (buttons & Qt::LeftButton) mk |= MK_LBUTTON;
  if (buttons & Qt::RightButton) mk |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) mk |= MK_MBUTTON;
  if (buttons & Qt::XButton1) mk |= MK_XBUTTON1;
  if (buttons & Qt::XButton2) mk |= MK_XBUTTON2;
  if (modifiers & Qt::ShiftModifier) mk |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) mk |= MK_CONTROL;
  return mk;
}

// A point in the widget -> the window's client coordinates (a system-class widget covers
// the whole window rectangle, ours only the client area).
POINT ClientPointOf(const WindowRecord* w, QPoint local) {
  POINT p{local.x(), local.y()};
  if (!w->ownWidget) {
    const RECT in = Insets(w);
    p.x -= in.left;
    p.y -= in.top;
  }
  return p;
}

LPARAM PointParam(POINT p) {
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(p.x)), static_cast<WORD>(static_cast<SHORT>(p.y)));
}

// Where a wheel turn or key goes once the chain has had it (`allDefault`: every message of
// it reached DefWindowProcW). An inner widget's event goes on through Qt's own delivery
// (false). Otherwise the control handles it here and now and it is accepted: DefWindowProcW
// already passed an unhandled one to the parent window, and Qt, which passes an event it
// was not accepted on to the parent widget, would hand it to the parent window again.
template <class Event>
bool FinishInput(QWidget* widget, HWND hwnd, bool own, bool inner, bool allDefault, Event* e) {
  if (inner && allDefault && IsWindow(hwnd)) {
    NoteRouted(e);
    return false;
  }
  if (!own && allDefault && IsWindow(hwnd)) static_cast<QObject*>(widget)->event(e);
  e->accept();
  return true;
}

// Where the pointer is, noted before any message about it goes out (the window under it,
// the cursor position): returns the point in `w`'s client area, and in *screen on the screen.
POINT NotePointer(QWidget* widget, WindowRecord* w, QPoint local, POINT* screen) {
  g_mouseWidget = widget;
  NotePointerOver(w->handle);
  const POINT client = ClientPointOf(w, local);
  *screen = client;
  ClientToScreen(w->handle, screen);
  NoteCursorPos(*screen);
  return client;
}

// `w` may be freed by the handlers these run (a window destroyed by its own click), so
// nothing reads it after a message went out.
// `local` is the event's position in the window's widget (an inner widget's events are
// mapped to it).
bool HandleMouse(QWidget* widget, WindowRecord* w, QMouseEvent* e, QPoint local) {
  const HWND hwnd = w->handle;
  const bool own = w->ownWidget;
  POINT screen;
  POINT client = NotePointer(widget, w, local, &screen);
  HWND target = hwnd;
  const HWND capture = GetCapture();
  if (capture != nullptr && capture != hwnd) {
    target = capture;
    client = screen;
    ScreenToClient(capture, &client);
  }
  const WPARAM keys = MouseKeys(e->buttons(), e->modifiers());
  WindowRecord* t = Find(target);
  const bool dblclks = t != nullptr && t->cls && (t->cls->style & CS_DBLCLKS);
  UINT message = 0;
  WPARAM extra = 0;
  // The second press of a double click is one message on Windows: WM_xBUTTONDBLCLK in
  // place of WM_xBUTTONDOWN for a CS_DBLCLKS class, a plain WM_xBUTTONDOWN otherwise.
  // Qt 6 tells it twice, as a press and then as a double click, and tells the press
  // before the double click, so the press is recognised here by Windows' own rule (same
  // button and window, within the double-click time and distance of the first press; a
  // third press starts over) and Qt's double-click event that follows adds nothing. A
  // lone double click (made up by a test) is the second press itself.
  static struct {
    Qt::MouseButton button = Qt::NoButton;
    quint64 timestamp = 0;
    QPointF global;
    HWND target = nullptr;
    bool second = false;         // this press was the second of a double click
    bool sentAsDouble = false;   // ... and went out as WM_xBUTTONDBLCLK
  } lastPress;
  bool pressIsDouble = false;
  if (e->type() == QEvent::MouseButtonPress) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPointF moved = e->globalPosition() - lastPress.global;
    const bool second = !lastPress.second && lastPress.button == e->button() &&
                        lastPress.target == target && e->timestamp() >= lastPress.timestamp &&
                        e->timestamp() - lastPress.timestamp <=
                            static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                        std::abs(moved.x()) <= hints->mouseDoubleClickDistance() &&
                        std::abs(moved.y()) <= hints->mouseDoubleClickDistance();
    pressIsDouble = second && dblclks;
    lastPress = {e->button(), e->timestamp(), e->globalPosition(), target, second, pressIsDouble};
  } else if (e->type() == QEvent::MouseButtonDblClick) {
    const bool pressSent = e->timestamp() != 0 && lastPress.timestamp == e->timestamp() &&
                           lastPress.button == e->button() && lastPress.global == e->globalPosition();
    const bool sentAsDouble = pressSent && lastPress.sentAsDouble;
    lastPress.second = true;  // whatever follows starts a new click
    if (pressSent && (!dblclks || sentAsDouble)) {
      if (own || target != hwnd) {
        e->accept();
        return true;
      }
      return false;  // the control's own double-click handling
    }
  }
  auto pick = [&](UINT down, UINT up, UINT dbl) {
    switch (e->type()) {
      case QEvent::MouseButtonPress: return pressIsDouble ? dbl : down;
      case QEvent::MouseButtonRelease: return up;
      default: return dblclks ? dbl : down;
    }
  };
  bool allDefault = true;
  if (e->type() == QEvent::MouseMove) {
    if (capture == nullptr) {
      Translate(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                MAKELPARAM(static_cast<WORD>(HTCLIENT), static_cast<WORD>(WM_MOUSEMOVE)));
    }
    message = WM_MOUSEMOVE;
  } else {
    switch (e->button()) {
      case Qt::LeftButton: message = pick(WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK); break;
      case Qt::RightButton: message = pick(WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK); break;
      case Qt::MiddleButton: message = pick(WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK); break;
      case Qt::XButton1:
        message = pick(WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK);
        extra = static_cast<WPARAM>(1) << 16;
        break;
      case Qt::XButton2:
        message = pick(WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK);
        extra = static_cast<WPARAM>(2) << 16;
        break;
      default: return own;
    }
    if (e->type() != QEvent::MouseButtonRelease) {
      // A click in an inactive window activates it, as on Windows.
      const HWND root = GetAncestor(target, GA_ROOT);
      if (root != nullptr && root != GetActiveWindow()) SetActiveWindow(root);
      if (!IsWindow(target)) return true;
    }
  }
  allDefault = Translate(target, message, keys | extra, PointParam(client));
  if (own || target != hwnd || !allDefault) {
    e->accept();
    return true;
  }
  return false;
}

// An inner widget's turn the chain left to DefWindowProcW goes on through Qt's own delivery
// (the viewport's handling lives in its scroll area's event filter).
bool HandleWheel(QWidget* widget, WindowRecord* w, QWheelEvent* e, QPoint local, bool inner) {
  const HWND hwnd = w->handle;
  const bool own = w->ownWidget;
  POINT screen;
  NotePointer(widget, w, local, &screen);
  const QPoint delta = e->angleDelta();
  const bool horizontal = delta.y() == 0 && delta.x() != 0;
  // Qt's angle delta is in eighths of a degree, 120 per notch, as WHEEL_DELTA.
  const int amount = horizontal ? delta.x() : delta.y();
  const WPARAM wParam = MouseKeys(e->buttons(), e->modifiers()) |
                        (static_cast<WPARAM>(static_cast<WORD>(static_cast<SHORT>(amount))) << 16);
  const bool reached =
      Translate(w->handle, horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, wParam, PointParam(screen));
  return FinishInput(widget, hwnd, own, inner, reached, e);
}

// The characters a key press makes, as TranslateMessage would: Qt's text, and for Alt with
// a letter or digit (where Qt may give none) the key's own character.
QString CharactersOf(const QKeyEvent* e, bool alt) {
  const int key = e->key();
  if (alt && key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(u'a' + (key - Qt::Key_A)));
  if (alt && key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(u'0' + (key - Qt::Key_0)));
  return e->text();
}

// A key typed through Qt is what a loop would take from the queue: the innermost running
// loop's pre-translation (then a modeless dialog's manager) gets each message of it before
// the window; a consumed WM_KEYDOWN ends the key there (TranslateMessage never made its
// characters), and a consumed message keeps the key from the Qt control.
// An inner widget's key the chain left to DefWindowProcW goes on through Qt's delivery:
// the inner widget first, then (not accepted) the control, as Qt's own controls expect.
bool HandleKey(QWidget* widget, WindowRecord* w, QKeyEvent* e, bool inner) {
  const HWND hwnd = w->handle;
  const bool own = w->ownWidget;
  const UINT vk = pgr::ui::detail::VirtualKeyOf(e);
  const bool press = e->type() == QEvent::KeyPress;
  const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
  const bool control = (e->modifiers() & Qt::ControlModifier) != 0;
  const bool shift = (e->modifiers() & Qt::ShiftModifier) != 0 || e->key() == Qt::Key_Backtab;
  const bool sys = alt || vk == VK_F10;
  std::uintptr_t bits = 1 | ((static_cast<std::uintptr_t>(e->nativeScanCode()) & 0xFF) << 16);
  if (alt) bits |= std::uintptr_t{1} << 29;
  if (press) {
    if (e->isAutoRepeat()) bits |= std::uintptr_t{1} << 30;
  } else {
    bits |= (std::uintptr_t{1} << 30) | (std::uintptr_t{1} << 31);
  }
  const auto lParam = static_cast<LPARAM>(static_cast<std::uint32_t>(bits));
  auto consumed = [&] {
    e->accept();
    return true;
  };
  bool allDefault = true;
  if (vk != 0) {
    const UINT message = press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    MSG msg{hwnd, message, vk, lParam, 0, {}};
    if (PreTranslateTypedKey(&msg, shift)) return consumed();
    if (!IsWindow(hwnd)) return consumed();
    allDefault = Translate(hwnd, message, vk, lParam) && allDefault;
  }
  if (press && IsWindow(hwnd)) {
    const QString text = CharactersOf(e, alt);
    for (QChar c : text) {
      if (!IsWindow(hwnd)) break;
      const UINT message = alt ? WM_SYSCHAR : WM_CHAR;
      // Ctrl with a printable key is a shortcut, not a character a dialog acts on.
      if (!(control && !alt && c.unicode() > u' ')) {
        MSG msg{hwnd, message, c.unicode(), lParam, 0, {}};
        if (PreTranslateTypedKey(&msg, shift)) {
          allDefault = false;
          continue;
        }
        if (!IsWindow(hwnd)) break;
      }
      allDefault = Translate(hwnd, message, c.unicode(), lParam) && allDefault;
    }
  }
  return FinishInput(widget, hwnd, own, inner, allDefault, e);
}

// Focus the user gave (a click, Tab) becomes ours; focus Qt moves on its own (window
// activation) is overruled by the model.
void HandleFocusIn(WindowRecord* w, QFocusEvent* e) {
  const HWND hwnd = w->handle;
  const auto reason = e->reason();
  if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
      reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
    if (GetFocus() != hwnd && !(w->style & WS_DISABLED)) SetFocus(hwnd);
  } else {
    SyncQtFocus();
  }
}

bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return true;
    default:
      return false;
  }
}

class EventBridge;
EventBridge* Bridge();

// Makes `object` (and the widgets inside it) an inner widget of the window's control.
void AdoptInner(HWND hwnd, QObject* object);

// The live system-class window an inner widget belongs to. A control's popups (a combo's
// drop-down list) are windows of their own to Qt and no part of the control's client area:
// they keep their Qt handling, as the control's procedure is told of them by the control.
WindowRecord* OwnerOf(const QWidget* inner) {
  const QVariant v = inner->property(kOwnerProperty);
  if (!v.isValid()) return nullptr;
  WindowRecord* w = Find(reinterpret_cast<HWND>(v.value<quintptr>()));
  if (w == nullptr || w->ownWidget || !w->widget) return nullptr;
  for (const QWidget* p = inner; p != w->widget; p = p->parentWidget()) {
    if (p == nullptr || p->isWindow()) return nullptr;
  }
  return w;
}

// The window manager moved or sized a top-level window: a step of the user's size-move,
// ended once the steps stop.
constexpr int kSizeMoveQuietMs = 300;

void UserGeometry(WindowRecord* w, QWidget* widget) {
  const HWND hwnd = w->handle;
  const RECT in = Insets(w);
  const SIZE band = ScrollBand(w);
  const QRect g = widget->geometry();
  const RECT wanted{g.left() - in.left, g.top() - in.top, g.left() + g.width() - band.cx + in.right,
                    g.top() + g.height() - band.cy + in.bottom};
  const RECT& now = w->rect;
  if (wanted.left == now.left && wanted.top == now.top && wanted.right == now.right &&
      wanted.bottom == now.bottom) {
    w->requestedGeometry.clear();
    return;
  }
  // The window manager confirming a request the window has moved on from since.
  auto& asked = w->requestedGeometry;
  const auto echo = std::find(asked.begin(), asked.end(), g);
  if (echo != asked.end()) {
    // Kept: Qt tells of one geometry change as a move and a resize.
    asked.erase(asked.begin(), echo);
    return;
  }
  const bool sized = wanted.right - wanted.left != now.right - now.left ||
                     wanted.bottom - wanted.top != now.bottom - now.top;
  UINT edge = 0;
  if (sized) {
    const bool left = wanted.left != now.left;
    const bool top = wanted.top != now.top;
    const bool right = wanted.right != now.right;
    const bool bottom = wanted.bottom != now.bottom;
    if (top) {
      edge = left ? WMSZ_TOPLEFT : (right ? WMSZ_TOPRIGHT : WMSZ_TOP);
    } else if (bottom) {
      edge = left ? WMSZ_BOTTOMLEFT : (right ? WMSZ_BOTTOMRIGHT : WMSZ_BOTTOM);
    } else {
      edge = left ? WMSZ_LEFT : WMSZ_RIGHT;
    }
  }
  pgr::ui::detail::UserSizeMoveStep(hwnd, edge, wanted);
  if ((w = Find(hwnd)) == nullptr || !w->widget || !pgr::ui::detail::InUserSizeMove(hwnd)) return;
  auto* quiet = w->widget->findChild<QTimer*>(QStringLiteral("pgrSizeMoveQuiet"), Qt::FindDirectChildrenOnly);
  if (quiet == nullptr) {
    quiet = new QTimer(w->widget);
    quiet->setObjectName(QStringLiteral("pgrSizeMoveQuiet"));
    quiet->setSingleShot(true);
    QObject::connect(quiet, &QTimer::timeout, [hwnd] { pgr::ui::detail::EndUserSizeMove(hwnd); });
  }
  quiet->start(kSizeMoveQuietMs);
}

// The window manager minimised, maximised or restored a top-level window: the system
// command goes through the window's chain, which decides; Qt then shows what it decided.
void UserWindowState(WindowRecord* w, QWidget* widget) {
  const HWND hwnd = w->handle;
  const Qt::WindowStates state = widget->windowState();
  WPARAM command = 0;
  if ((state & Qt::WindowMinimized) && !(w->style & WS_MINIMIZE)) {
    command = SC_MINIMIZE;
  } else if (!(state & Qt::WindowMinimized) && (state & Qt::WindowMaximized) && !(w->style & WS_MAXIMIZE)) {
    command = SC_MAXIMIZE;
  } else if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized)) && (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
    command = SC_RESTORE;
  }
  if (command != 0) Translate(hwnd, WM_SYSCOMMAND, command, 0);
  if ((w = Find(hwnd)) == nullptr) return;
  ApplyVisible(w);
  ApplyGeometry(w);
}

class EventBridge : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    const HWND hwnd = pgr::ui::WindowOf(widget);
    if (hwnd == nullptr) return InnerEvent(widget, event);
    WindowRecord* w = Find(hwnd);
    if (w == nullptr || w->widget != widget) return false;
    if (!w->ownWidget) {
      switch (event->type()) {
        case QEvent::ChildAdded:
          AdoptInner(hwnd, static_cast<QChildEvent*>(event)->child());
          return false;
        case QEvent::Paint:
          if (!IsSubclassedControl(w)) return false;
          return PaintControl(widget, w, static_cast<QPaintEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
          if (WasRouted(static_cast<QSinglePointEvent*>(event))) return false;
          break;
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
          if (event->type() == QEvent::Wheel ? WasRouted(static_cast<QSinglePointEvent*>(event))
                                             : WasRouted(static_cast<QKeyEvent*>(event))) {
            // Passed on from an inner widget that left it: the control's Qt handling has it,
            // and it goes no further up (DefWindowProcW did the window's part).
            static_cast<QObject*>(widget)->event(event);
            event->accept();
            return true;
          }
          break;
        default:
          break;
      }
    }
    // A disabled window (or one inside a disabled window) gets no input; Qt drops it.
    if (IsInputEvent(event->type()) && (!widget->isEnabled() || (w->style & WS_DISABLED))) {
      return false;
    }
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        return HandleMouse(widget, w, e, e->position().toPoint());
      }
      case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        return HandleWheel(widget, w, e, e->position().toPoint(), false);
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return HandleKey(widget, w, static_cast<QKeyEvent*>(event), false);
      case QEvent::FocusIn:
        if (g_syncDepth > 0) return false;
        HandleFocusIn(w, static_cast<QFocusEvent*>(event));
        return false;
      case QEvent::Leave:
        if (GetCapture() == nullptr) NotePointerOver(nullptr);
        return false;
      case QEvent::Close:
        Translate(hwnd, WM_CLOSE, 0, 0);
        // Whether the window goes is the procedure's decision (DefWindowProcW destroys it).
        event->ignore();
        return true;
      case QEvent::Move:
      case QEvent::Resize:
        if (g_syncDepth > 0) return false;
        if (IsTopLevel(w) && w->ownWidget) {
          UserGeometry(w, widget);
          return false;
        }
        if (event->type() == QEvent::Move) return false;
        {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        const RECT in = Insets(w);
        const SIZE band = ScrollBand(w);
        const int cx = w->ownWidget ? size.width() - band.cx + in.left + in.right : size.width();
        const int cy = w->ownWidget ? size.height() - band.cy + in.top + in.bottom : size.height();
        if (cx != w->rect.right - w->rect.left || cy != w->rect.bottom - w->rect.top) {
          SetWindowPos(hwnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return false;
        }
      case QEvent::WindowStateChange:
        if (g_syncDepth > 0 || !IsTopLevel(w)) return false;
        UserWindowState(w, widget);
        return false;
      default:
        return false;
    }
  }

 private:
  // An event of a control's inner widget, sent through the control window's chain.
  static bool InnerEvent(QWidget* widget, QEvent* event) {
    WindowRecord* w = OwnerOf(widget);
    if (w == nullptr) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded) {
      AdoptInner(w->handle, static_cast<QChildEvent*>(event)->child());
      return false;
    }
    if (IsInputEvent(type) && (!widget->isEnabled() || (w->style & WS_DISABLED))) return false;
    QWidget* control = w->widget.data();
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint local = widget->mapTo(control, e->position().toPoint());
        if (HandleMouse(widget, w, e, local)) return true;
        NoteRouted(e);
        return false;
      }
      case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        return HandleWheel(widget, w, e, widget->mapTo(control, e->position().toPoint()), true);
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return HandleKey(widget, w, static_cast<QKeyEvent*>(event), true);
      case QEvent::FocusIn:
        if (g_syncDepth == 0) HandleFocusIn(w, static_cast<QFocusEvent*>(event));
        return false;
      default:
        return false;
    }
  }
};

EventBridge* Bridge() {
  static auto* bridge = new EventBridge;
  return bridge;
}

void AdoptInner(HWND hwnd, QObject* object) {
  if (!object->isWidgetType() || static_cast<QWidget*>(object)->isWindow()) return;
  // A child window's own widget is no inner widget: it feeds its own window.
  if (pgr::ui::WindowOf(static_cast<QWidget*>(object)) != nullptr) return;
  object->setProperty(kOwnerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
  // Moves over the inner area are the window's moves too.
  static_cast<QWidget*>(object)->setMouseTracking(true);
  object->installEventFilter(Bridge());
  for (QObject* child : object->children()) AdoptInner(hwnd, child);
}

QRect WidgetGeometry(const WindowRecord* w) {
  const RECT in = Insets(w);
  const RECT client = ClientRect(w);
  const int width = w->rect.right - w->rect.left;
  const int height = w->rect.bottom - w->rect.top;
  const SIZE band = ScrollBand(w);
  if (IsTopLevel(w)) {
    if (!w->ownWidget) return QRect(w->rect.left, w->rect.top, width, height);
    const POINT o = ClientOrigin(w);
    return QRect(o.x, o.y, client.right + band.cx, client.bottom + band.cy);
  }
  QPoint base(0, 0);
  const WindowRecord* p = w->parent;
  if (p != nullptr && !p->root && !p->ownWidget) {
    const RECT pin = Insets(p);
    base = QPoint(pin.left, pin.top);
  }
  if (!w->ownWidget) return QRect(base.x() + w->rect.left, base.y() + w->rect.top, width, height);
  return QRect(base.x() + w->rect.left + in.left, base.y() + w->rect.top + in.top, client.right + band.cx,
               client.bottom + band.cy);
}

Qt::WindowFlags TopLevelFlags(const WindowRecord* w) {
  Qt::WindowFlags flags = Qt::Window;
  if ((w->style & WS_CAPTION) != WS_CAPTION) flags |= Qt::FramelessWindowHint;
  if (w->exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  if (w->exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  return flags;
}

}  // namespace

namespace pgr::ui {

QScrollBar* ScrollBarOf(HWND hwnd, int bar) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || (bar != 0 && bar != 1)) return nullptr;
  const bool wanted = (w->style & (bar == 0 ? WS_HSCROLL : WS_VSCROLL)) != 0;
  return wanted ? w->scrollWidget[bar].data() : nullptr;
}

QWidget* WidgetOf(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr ? w->widget.data() : nullptr;
}

HWND WindowOf(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return Widgets().value(widget, nullptr);
}

bool SyncingQt() { return g_syncDepth > 0; }

}  // namespace pgr::ui

namespace pgr::ui::detail {

QtSyncScope::QtSyncScope() { ++g_syncDepth; }
QtSyncScope::~QtSyncScope() { --g_syncDepth; }

void NoteDefaultReached(HWND hwnd, UINT message) {
  auto& t = Translations();
  if (!t.empty() && t.back().hwnd == hwnd && t.back().message == message) t.back().reached = true;
}

bool IsSubclassedControl(const WindowRecord* w) {
  return !w->ownWidget && w->cls && w->cls->factory && w->proc != w->cls->proc;
}

void PaintQtDefault(WindowRecord* w) {
  const auto& t = Translations();
  if (t.empty() || t.back().hwnd != w->handle || t.back().message != WM_PAINT) return;
  // Qt paints the control once the chain is through (it cannot paint in the middle of its
  // own paint event); what was drawn so far is under that painting, so it goes, and what
  // is drawn from here on lands on a clear surface that is laid over Qt's painting.
  if (QImage* surface = pgr::ui::SurfaceOf(w->handle)) surface->fill(Qt::transparent);
}

void CreateWidget(WindowRecord* w, const CREATESTRUCTW& create) {
  QtSyncScope scope;
  const bool topLevel = IsTopLevel(w);
  QWidget* parentWidget = topLevel ? nullptr : w->parent->widget.data();
  QWidget* widget = nullptr;
  if (w->cls && w->cls->factory) widget = w->cls->factory(w->handle, create, parentWidget);
  w->ownWidget = widget == nullptr;
  if (widget == nullptr) widget = new WindowWidget(parentWidget);
  if (topLevel) {
    widget->setParent(nullptr, TopLevelFlags(w));
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
  } else if (widget->parentWidget() != parentWidget) {
    widget->setParent(parentWidget);
  }
  w->widget = widget;
  const HWND hwnd = w->handle;
  Widgets().insert(widget, hwnd);
  QObject::connect(widget, &QObject::destroyed, [widget] { Widgets().remove(widget); });
  widget->installEventFilter(Bridge());
  // Every window hears of the pointer moving over it, button or not, as on Windows (Qt
  // controls report moves only with a button down unless told to track).
  widget->setMouseTracking(true);
  if (!w->ownWidget) {
    for (QObject* child : widget->children()) AdoptInner(hwnd, child);
  }
  widget->setGeometry(WidgetGeometry(w));
  widget->setVisible(false);
  if (w->style & WS_DISABLED) widget->setEnabled(false);
  if (!topLevel) RestackChildren(w->parent);
  ApplyScrollBars(w);
}

void ApplyGeometry(WindowRecord* w) {
  if (!w->widget) return;
  {
    QtSyncScope scope;
    const QRect geometry = WidgetGeometry(w);
    if (IsTopLevel(w) && w->ownWidget && w->widget->geometry() != geometry) {
      auto& asked = w->requestedGeometry;
      if (asked.size() >= 8) asked.erase(asked.begin());
      asked.push_back(geometry);
    }
    w->widget->setGeometry(geometry);
    // Children of a window whose non-client area changed move with its client area.
    for (auto* c : w->children) {
      if (c->widget && !w->ownWidget) c->widget->setGeometry(WidgetGeometry(c));
    }
  }
  ApplyScrollBars(w);
}

SIZE ScrollBand(const WindowRecord* w) {
  if (!w->ownWidget || w->root || w->messageOnly) return SIZE{0, 0};
  return SIZE{(w->style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0,
              (w->style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0};
}

namespace {

constexpr int kScrollHorz = 0;

int ScrollMaxPos(const WindowRecord::ScrollBarState& s) {
  const long long top = static_cast<long long>(s.max) - std::max<long long>(static_cast<long long>(s.page) - 1, 0);
  return static_cast<int>(std::max<long long>(s.min, top));
}

void SendScroll(HWND hwnd, int bar, WORD code, int pos) {
  DeliverMessage(hwnd, bar == kScrollHorz ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(static_cast<unsigned>(pos) & 0xFFFF)), 0);
}

// A user's action on the bar: the window hears of it; the thumb goes back to where the
// window keeps the position, unless it is being dragged.
void OnScrollAction(HWND hwnd, int bar, QScrollBar* widget, int action) {
  if (g_syncDepth > 0) return;
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  WORD code = 0;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: {
      auto& s = w->scroll[bar];
      s.tracking = true;
      s.trackPos = widget->sliderPosition();
      SendScroll(hwnd, bar, SB_THUMBTRACK, s.trackPos);
      return;
    }
    default:
      return;
  }
  const QPointer<QScrollBar> guard(widget);
  SendScroll(hwnd, bar, code, 0);
  if ((w = Find(hwnd)) == nullptr || guard.isNull()) return;
  if (!guard->isSliderDown()) {
    QtSyncScope scope;
    guard->setSliderPosition(w->scroll[bar].pos);
  }
}

void OnThumbReleased(HWND hwnd, int bar) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || !w->scroll[bar].tracking) return;
  const int at = w->scroll[bar].trackPos;
  SendScroll(hwnd, bar, SB_THUMBPOSITION, at);
  if ((w = Find(hwnd)) == nullptr) return;
  w->scroll[bar].tracking = false;
  SendScroll(hwnd, bar, SB_ENDSCROLL, 0);
  if ((w = Find(hwnd)) != nullptr) ApplyScrollBars(w);
}

}  // namespace

void ApplyScrollBars(WindowRecord* w) {
  if (!w->widget || !w->ownWidget) return;
  const HWND hwnd = w->handle;
  const RECT client = ClientRect(w);
  const SIZE band = ScrollBand(w);
  QtSyncScope scope;
  for (int bar = 0; bar < 2; ++bar) {
    const bool horizontal = bar == kScrollHorz;
    const bool wanted = (w->style & (horizontal ? WS_HSCROLL : WS_VSCROLL)) != 0;
    QPointer<QScrollBar>& widget = w->scrollWidget[bar];
    if (!wanted) {
      if (widget) widget->hide();
      continue;
    }
    if (!widget) {
      auto* created = new QScrollBar(horizontal ? Qt::Horizontal : Qt::Vertical, w->widget);
      created->setFocusPolicy(Qt::NoFocus);
      QObject::connect(created, &QAbstractSlider::actionTriggered, created,
                       [hwnd, bar, created](int action) { OnScrollAction(hwnd, bar, created, action); });
      QObject::connect(created, &QAbstractSlider::sliderReleased, created, [hwnd, bar] { OnThumbReleased(hwnd, bar); });
      widget = created;
    }
    const WindowRecord::ScrollBarState& s = w->scroll[bar];
    const QSignalBlocker blocker(widget.data());
    widget->setGeometry(horizontal ? QRect(0, client.bottom, client.right, band.cy)
                                   : QRect(client.right, 0, band.cx, client.bottom));
    widget->setRange(s.min, ScrollMaxPos(s));
    widget->setPageStep(std::max(1, static_cast<int>(std::min<UINT>(s.page, 0x7FFFFFFF))));
    widget->setSingleStep(1);
    if (!s.tracking) widget->setValue(s.pos);
    widget->setEnabled(!s.disabled);
    widget->show();
    widget->raise();
  }
}

void ApplyVisible(WindowRecord* w) {
  if (!w->widget) return;
  {
    QtSyncScope scope;
    if (IsTopLevel(w) && w->ownWidget && (w->style & WS_VISIBLE)) {
      // A minimised top-level window stays with the window manager, iconified, so the
      // user can bring it back; the model keeps its state, Qt only mirrors "minimised".
      const Qt::WindowStates state = w->widget->windowState();
      const bool minimized = (w->style & WS_MINIMIZE) != 0;
      const Qt::WindowStates wanted = minimized ? Qt::WindowStates(Qt::WindowMinimized) : Qt::WindowStates();
      if (state != wanted) w->widget->setWindowState(wanted);
      w->widget->setVisible(true);
    } else {
      const bool visible = (w->style & WS_VISIBLE) && !(w->style & WS_MINIMIZE);
      w->widget->setVisible(visible);
    }
  }
  SyncQtFocus();
}

void ApplyEnabled(WindowRecord* w) {
  if (!w->widget) return;
  QtSyncScope scope;
  w->widget->setEnabled(!(w->style & WS_DISABLED));
}

void ApplyTitle(WindowRecord* w) {
  if (!w->widget || !IsTopLevel(w) || !w->ownWidget) return;
  QtSyncScope scope;
  w->widget->setWindowTitle(QString::fromUtf16(w->text.data(), static_cast<qsizetype>(w->text.size())));
}

void ApplyTopLevelFlags(WindowRecord* w) {
  if (!w->widget || !IsTopLevel(w)) return;
  if (w->widget->windowFlags() == TopLevelFlags(w)) return;
  ApplyTopmost(w);
}

void ApplyTrackLimits(WindowRecord* w, SIZE minimum, SIZE maximum) {
  if (!w->widget || !IsTopLevel(w) || !w->ownWidget) return;
  if (w->qtMinimum.cx == minimum.cx && w->qtMinimum.cy == minimum.cy && w->qtMaximum.cx == maximum.cx &&
      w->qtMaximum.cy == maximum.cy) {
    return;
  }
  w->qtMinimum = minimum;
  w->qtMaximum = maximum;
  // The widget shows the client area: the limits lose the frame.
  const RECT in = Insets(w);
  const int dx = in.left + in.right;
  const int dy = in.top + in.bottom;
  const auto limit = [](LONG value, int frame) {
    return std::clamp(static_cast<int>(value) - frame, 0, QWIDGETSIZE_MAX);
  };
  QtSyncScope scope;
  w->widget->setMinimumSize(limit(minimum.cx, dx), limit(minimum.cy, dy));
  w->widget->setMaximumSize(limit(maximum.cx, dx), limit(maximum.cy, dy));
}

void ApplyTopmost(WindowRecord* w) {
  if (!w->widget || !IsTopLevel(w)) return;
  QtSyncScope scope;
  const bool visible = w->widget->isVisible();
  w->widget->setWindowFlags(TopLevelFlags(w));
  w->widget->setAttribute(Qt::WA_ShowWithoutActivating);
  if (visible) w->widget->show();
}

void RestackChildren(WindowRecord* parent) {
  if (parent == nullptr || parent->root) return;
  QtSyncScope scope;
  for (auto it = parent->children.rbegin(); it != parent->children.rend(); ++it) {
    if ((*it)->widget) (*it)->widget->raise();
  }
}

void ReparentWidget(WindowRecord* w) {
  if (!w->widget) return;
  {
    QtSyncScope scope;
    if (w->messageOnly) {
      w->widget->hide();
      return;
    }
    if (IsTopLevel(w)) {
      w->widget->setParent(nullptr, TopLevelFlags(w));
      w->widget->setAttribute(Qt::WA_ShowWithoutActivating);
    } else {
      w->widget->setParent(w->parent->widget.data(), Qt::Widget);
      RestackChildren(w->parent);
    }
    w->widget->setGeometry(WidgetGeometry(w));
    w->widget->setEnabled(!(w->style & WS_DISABLED));
  }
  ApplyVisible(w);
}

void ReleaseWidget(WindowRecord* w) {
  QWidget* widget = w->widget.data();
  w->widget = nullptr;
  if (widget == nullptr) return;
  QtSyncScope scope;
  Widgets().remove(widget);
  widget->removeEventFilter(Bridge());
  widget->hide();
  // Deferred: the widget may be inside one of its own event handlers right now.
  widget->deleteLater();
}

void SyncQtFocus() {
  if (QApplication::instance() == nullptr) return;
  QtSyncScope scope;
  QWidget* active = pgr::ui::WidgetOf(GetActiveWindow());
  if (active != nullptr && active->isVisible() && QApplication::activeWindow() != active->window()) {
    QApplication::setActiveWindow(active->window());
  }
  QWidget* focus = pgr::ui::WidgetOf(GetFocus());
  if (focus != nullptr) {
    if (QApplication::focusWidget() != focus) focus->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* current = QApplication::focusWidget()) {
    if (pgr::ui::WindowOf(current) != nullptr || OwnerOf(current) != nullptr) current->clearFocus();
  }
}

void ApplyCursor(HCURSOR cursor) {
  if (!g_mouseWidget) return;
  QtSyncScope scope;
  if (cursor == nullptr) {
    g_mouseWidget->setCursor(Qt::BlankCursor);
    return;
  }
  if (!pgr::gdi::IsSystemCursor(cursor)) {
    // A cursor made from bitmaps (a Host's pointer, say) shows as its own picture, with its
    // hot spot where the pointer points.
    const QImage picture = pgr::gdi::IconImage(cursor);
    ICONINFO info{};
    if (!picture.isNull() && GetIconInfo(cursor, &info)) {
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      g_mouseWidget->setCursor(QCursor(QPixmap::fromImage(picture), static_cast<int>(info.xHotspot),
                                       static_cast<int>(info.yHotspot)));
      return;
    }
  }
  g_mouseWidget->setCursor(QCursor(pgr::gdi::CursorShapeOf(cursor)));
}

}  // namespace pgr::ui::detail

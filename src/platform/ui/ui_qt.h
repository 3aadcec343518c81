#pragma once
// The Qt side of windows, for the window layer's own sources and the controls built on
// it: the widget behind a window and the classes whose windows are Qt controls. Never
// included by engine code.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "platform/ui/ui_types.h"
#include "platform/ui/window.h"

class QPainter;
class QScrollBar;

namespace pgr::ui {

// The widget showing the window (NULL for message-only windows, the desktop and stale
// handles), and the window a widget shows (NULL for widgets that are no window's).
PGR_UI_API QWidget* WidgetOf(HWND hwnd);
// The Qt scroll bar showing the window's standard bar (SB_HORZ, SB_VERT), null while the
// window's style has none.
PGR_UI_API QScrollBar* ScrollBarOf(HWND hwnd, int bar);
PGR_UI_API HWND WindowOf(const QWidget* widget);

// A class whose windows are Qt controls ("Button", "Edit"...). The factory makes the
// widget for a new window (parent is the parent window's widget, NULL for a top-level
// window) before WM_NCCREATE; the window's record exists already, so the factory may read
// its styles. The procedure is the class procedure; whatever it leaves to DefWindowProcW
// of a message translated from a Qt input event goes on to the widget's own Qt handling
// (so a subclass that answers WM_CHAR itself keeps the key from the control). The widget
// covers the whole window rectangle: the control draws its own frame.
struct SystemClass {
  std::u16string name;
  std::function<QWidget*(HWND hwnd, const CREATESTRUCTW& create, QWidget* parent)> factory;
  WNDPROC procedure = nullptr;
  UINT style = 0;
  int cbWndExtra = 0;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};
// Registers or replaces a system class; its windows are created by CreateWindowExW like
// any other (class names match without case).
PGR_UI_API void RegisterSystemClass(const SystemClass& systemClass);

// The retained client-area image that device contexts of the window draw on and that its
// widget shows (NULL for stale handles). A system-class window has one too; its widget
// shows it only while the window is subclassed (below).
PGR_UI_API QImage* SurfaceOf(HWND hwnd);

// Painting of a system-class window.
// - Not subclassed (its procedure is still the class procedure): Qt paints the control and
//   no WM_PAINT is sent for Qt's paint events, not even with a message observer attached,
//   so plain controls cost what a bare Qt widget costs.
// - Subclassed (SetWindowLongPtrW(GWLP_WNDPROC) gave it another procedure): each Qt paint
//   event invalidates the exposed part of the client area (with erasing) and sends
//   WM_PAINT through the chain; then the client area shows the surface (whose format has
//   alpha for system-class windows) laid over what Qt painted. When the chain reaches
//   DefWindowProcW's WM_PAINT, the surface is cleared to transparent there and Qt paints
//   the control once the chain is through: drawing done before the old procedure ran is
//   covered by Qt's painting, drawing done after it (GetDC after calling the old
//   procedure) lands on top, as in the order called. A handler that never calls the old
//   procedure replaces Qt's painting of the client area outright (the surface starts
//   filled with the class background; only parts cleared by an earlier pass through the
//   default stay transparent and show the parent). Qt still paints the band outside the client area (the
//   frame of WS_BORDER and edge styles). Inner widgets (a list's viewport, a combo's
//   edit) paint over the control as Qt draws children: only the control widget's own
//   painting is replaced.
//   A DC released outside a paint event repaints the widget, as for our own windows.
//
// Input of a system-class window's inner widgets (QAbstractScrollArea viewports, an
// editable combo's QLineEdit, their scroll bars) goes through the window's chain too, with
// positions in the window's client coordinates; what the chain leaves to DefWindowProcW
// goes on to the inner widget, and a click that focuses an inner widget focuses the window.
// Qt passing the same event on from the inner widget to the control does not send it again.
// Every widget backing a window (and each inner widget) tracks the mouse, so moves without a
// button reach the window as WM_MOUSEMOVE, as on Windows. Keys pass the running loop's
// pre-translation first (message.h, LoopPreTranslateScope).
// A control's popups (a combo's drop-down list) are windows to Qt, not inner widgets: they
// keep their plain Qt handling and the control reports what happens in them.

// True while the window layer itself changes Qt's widgets (showing, focusing, moving):
// Qt events caused by that are not fed back into the window model.
PGR_UI_API bool SyncingQt();

namespace detail {

// ---- the layer's own records (its sources only) ----------------------------------------
struct ClassRecord {
  std::u16string name;
  std::u16string key;  // folded for matching without case
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSm = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menuName;
  std::function<QWidget*(HWND, const CREATESTRUCTW&, QWidget*)> factory;  // system classes
  int windows = 0;
};

struct ObserverEntry {
  MessageObserver fn;
  void* context;
};

// A Qt paint event of a window's own widget while its WM_PAINT runs: an unscaled copy from a
// bitmap into one of the window's DCs is drawn straight onto the widget (its backing store)
// from the bitmap's memory rather than into the surface and then again out of it.
struct LivePaint {
  QPainter* painter = nullptr;  // on the widget, copying as it is
  QRegion region;               // what Qt asked for; nothing outside it reaches the screen
  QRegion refused;              // parts to go through the surface this time
  QRegion straight;             // parts shown straight so far
};

struct WindowRecord {
  HWND handle = nullptr;
  std::shared_ptr<ClassRecord> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  WindowRecord* parent = nullptr;  // the desktop (or the message root) for top-level windows
  WindowRecord* owner = nullptr;   // top-level windows only
  std::vector<WindowRecord*> children;  // z-order, topmost first
  std::u16string text;
  RECT rect{};         // window rectangle: parent's client coordinates, screen for top-level
  RECT restoreRect{};  // before minimising or maximising
  bool restoreMaximized = false;  // minimised from maximised: SW_RESTORE maximises again
  bool reportSize = false;        // the next SetWindowPos reports WM_SIZE even if unchanged
  bool sizeMoving = false;        // between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE
  SIZE qtMinimum{-1, -1};         // the track limits last given to the Qt window
  // Client geometries asked of the window manager lately: their late confirmations are
  // echoes of our own requests, not the user's moves.
  std::vector<QRect> requestedGeometry;
  SIZE qtMaximum{-1, -1};
  // The standard scroll bars (scrollbar.h), horizontal then vertical.
  struct ScrollBarState {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool tracking = false;
    bool disabled = false;  // shown disabled (SIF_DISABLENOSCROLL with nothing to scroll)
  };
  ScrollBarState scroll[2];
  QPointer<QScrollBar> scrollWidget[2];
  std::vector<unsigned char> extra;
  QPointer<QWidget> widget;
  bool ownWidget = false;  // our WindowWidget (shows the client area and the surface)
  bool messageOnly = false;
  bool root = false;  // the desktop or the message root
  int depth = 0;      // deliveries in progress
  bool destroying = false;
  bool dead = false;
  std::vector<ObserverEntry> observers;
  // painting
  QImage surface;
  RECT update{};  // bounding rectangle of the update region, client coordinates
  bool erase = false;
  bool inPaint = false;
  std::vector<HDC> dcs;  // GetDC/BeginPaint DCs not yet released
  LivePaint* live = nullptr;
  // Parts shown straight from a bitmap: the surface there still holds what it held before,
  // so showing them again asks for a new WM_PAINT of them.
  QRegion straight;
  // Parts whose next WM_PAINT goes through the surface: after being shown straight they
  // were drawn over or read through a DC.
  QRegion viaSurface;
};

WindowRecord* Find(HWND hwnd);  // the live record, or null (no error set)
WindowRecord* Get(HWND hwnd);   // the live record, or null with ERROR_INVALID_WINDOW_HANDLE
WindowRecord* Desktop();
bool OnGuiThread();
bool IsVisibleChain(const WindowRecord* w);
bool IsTopLevel(const WindowRecord* w);
WindowRecord* RootOf(WindowRecord* w);  // the top-level window holding w
// Non-client insets by style, and the client area in the window's and the screen's terms.
RECT Insets(const WindowRecord* w);
RECT ClientRect(const WindowRecord* w);
POINT ClientOrigin(const WindowRecord* w);  // in screen coordinates

// ---- the Qt bridge (window_qt.cpp) -----------------------------------------------------
void CreateWidget(WindowRecord* w, const CREATESTRUCTW& create);
void ApplyGeometry(WindowRecord* w);
void ApplyVisible(WindowRecord* w);
void ApplyEnabled(WindowRecord* w);
void ApplyTitle(WindowRecord* w);
void ApplyTopmost(WindowRecord* w);
// The Qt window's own flags (frame, topmost, tool window) after a style change.
void ApplyTopLevelFlags(WindowRecord* w);
// The window manager keeps a user's resize within the track sizes (window rectangles).
void ApplyTrackLimits(WindowRecord* w, SIZE minimum, SIZE maximum);
// The Qt scroll bars in the non-client band follow the style bits and the bars' states.
void ApplyScrollBars(WindowRecord* w);
// The part of the widget beyond the client area that shows the scroll bars.
SIZE ScrollBand(const WindowRecord* w);
void ReparentWidget(WindowRecord* w);
// Qt's stacking of a window's children follows their z-order.
void RestackChildren(WindowRecord* parent);
void ReleaseWidget(WindowRecord* w);
void SyncQtFocus();
void ApplyCursor(HCURSOR cursor);
// Marks DefWindowProcW's arrival for a message translated from a Qt event.
void NoteDefaultReached(HWND hwnd, UINT message);
// A system-class window whose procedure is no longer the class procedure.
bool IsSubclassedControl(const WindowRecord* w);
// DefWindowProcW's WM_PAINT of a system-class window: inside the WM_PAINT made from a Qt
// paint event, clears the surface for Qt's painting to show under what follows.
void PaintQtDefault(WindowRecord* w);

// A Qt paint event of the window's own widget asks for `region`: the parts of it shown
// straight earlier are not in the surface, so they join the update region (its WM_PAINT
// shows them again).
void RepaintStraight(WindowRecord* w, const QRegion& region);

// The virtual-key code of a Qt key (0 for keys Windows has no code for): the layer's one
// mapping, numeric keypad keys included.
UINT VirtualKeyOf(const QKeyEvent* e);

class QtSyncScope {
 public:
  QtSyncScope();
  ~QtSyncScope();
  QtSyncScope(const QtSyncScope&) = delete;
  QtSyncScope& operator=(const QtSyncScope&) = delete;
};

}  // namespace detail
}  // namespace pgr::ui

/*
 * Carries drags from two sources through one state machine, DragSession, which sends enter, over,
 * leave and drop calls to targets held in a per-window registry. DropBridge feeds it Qt drag
 * events that arrive on a registered window's widget, and DoDragDrop feeds it mouse and key events
 * caught by an application-wide filter while a nested message loop runs. Sessions look the target
 * up in the registry before calling it, so registration and revocation decide who is called even
 * in the middle of a drag. The CF_HDROP functions stand apart: they build and parse file list
 * blocks, and the last parsed block is cached under a mutex.
 */
#include "platform/ui/ole_dragdrop.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_dragdrop_qt.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace {

constexpr std::size_t kHeaderSize = sizeof(DROPFILES);

// Clears the list so that a block found malformed halfway yields no names at all, and returns
// false so callers can return its result directly. `error` may be null, `paths` may not.
bool Fail(std::string* error, const char* why, std::vector<std::u16string>* paths) {
  if (error != nullptr) *error = why;
  paths->clear();
  return false;
}

// Surrogates must come as a high unit followed at once by a low one: D83D DE00 passes, while DE00
// alone or D83D at the end of the string fails.
bool IsValidUtf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Steps over the low half of the pair, which the next turn would otherwise reject as
      // unpaired.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The paths of a block, or empty (with ERROR_INVALID_DATA) when it is malformed. A reader
// asks for every path in turn, so the last block read is kept: reading it again for each
// path would make a drop of many files take time in the square of their number.
// Runs `use` over the block's paths; false (ERROR_INVALID_HANDLE or ERROR_INVALID_DATA)
// for a stale or malformed block.
bool WithPaths(HDROP drop, const std::function<void(const std::vector<std::u16string>&)>& use) {
  struct Cache {
    std::mutex mutex;
    HGLOBAL block = nullptr;
    std::uint64_t version = 0;
    bool ok = false;
    std::vector<std::u16string> paths;
  };
  // Allocated once and not destroyed, so it stays usable while other static objects are torn down
  // at exit.
  static auto* cache = new Cache;
  const HGLOBAL block = reinterpret_cast<HGLOBAL>(drop);
  // Held until after `use` has run, because `use` reads the cached vector in place. The mutex is
  // not recursive, so `use` must not call back into WithPaths.
  std::lock_guard<std::mutex> lock(cache->mutex);
  const bool live = pgr::ui::detail::ReadGlobal(block, [&](const void* bytes, std::size_t size,
                                                           std::uint64_t version) {
    // Both handle and version must match: the handle alone would not tell a block from different
    // contents under the same handle. A malformed block is remembered too, through `ok`, so asking
    // again does not parse it again.
    if (cache->block == block && cache->version == version) return;
    cache->block = block;
    cache->version = version;
    cache->ok = pgr::ui::ReadDropFilesBlock(bytes, size, &cache->paths);
  });
  if (!live) return false;
  if (!cache->ok) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  use(cache->paths);
  return true;
}

// ---- the registry ----------------------------------------------------------------------------

struct Registration {
  // Not owned. IDropTarget has no reference count here, so the caller must keep the object alive
  // until it is revoked or its window is destroyed.
  IDropTarget* target = nullptr;
  // Turns null by itself when Qt deletes the widget, hence the null checks before each use.
  QPointer<QWidget> widget;
};

// No lock guards this map; it relies on its users staying on the GUI thread.
std::map<HWND, Registration>& Registry() {
  static auto* registry = new std::map<HWND, Registration>;
  return *registry;
}

class DropBridge;
DropBridge* Bridge();
// Lets ForgetDestroyed, which stands before the class definition, reach the bridge while
// DropBridge is still an incomplete type.
void ForgetWidget(QWidget* widget);

void ForgetDestroyed(HWND hwnd) {
  auto it = Registry().find(hwnd);
  if (it == Registry().end()) return;
  if (QWidget* widget = it->second.widget.data()) ForgetWidget(widget);
  Registry().erase(it);
}

// A Qt drop action is a single value while an effect may hold several bits, so the order of the
// tests decides: COPY | MOVE gives MoveAction, COPY | LINK gives CopyAction.
Qt::DropAction ActionOf(DROPEFFECT effect) {
  if (effect & DROPEFFECT_MOVE) return Qt::MoveAction;
  if (effect & DROPEFFECT_COPY) return Qt::CopyAction;
  if (effect & DROPEFFECT_LINK) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

DWORD EffectsOf(Qt::DropActions actions) {
  DWORD effects = 0;
  if (actions & Qt::CopyAction) effects |= DROPEFFECT_COPY;
  if (actions & Qt::MoveAction) effects |= DROPEFFECT_MOVE;
  if (actions & Qt::LinkAction) effects |= DROPEFFECT_LINK;
  return effects;
}

// Drags from other programs: Qt's drag events on a registered window's widget, each drag
// one session over that window.
class DropBridge : public QObject {
 public:
  // Returning false leaves an event to Qt's normal handling. Drag events on a widget whose window
  // has a registered target are consumed here, so the widget's own drag handlers do not see them.
  bool eventFilter(QObject* object, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop) {
      return false;
    }
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    const HWND hwnd = pgr::ui::WindowOf(widget);
    if (hwnd == nullptr || pgr::ui::DropTargetOf(hwnd) == nullptr) return false;
    if (type == QEvent::DragLeave) {
      // Erasing destroys the session, and its destructor is what sends DragLeave to the target.
      sessions_.erase(widget);
      event->accept();
      return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    auto& session = sessions_[widget];
    // A move or drop can also arrive with no session, for instance after Forget during a drag; it
    // then starts one from the event's own data.
    if (!session || type == QEvent::DragEnter) {
      // The reset comes before the new session is built, so a session left over on this widget
      // sends its DragLeave before the new one sends DragEnter.
      session.reset();  // a fresh drag: its data and allowed effects
      std::shared_ptr<const pgr::ui::DataObject> data =
          drop->mimeData() != nullptr ? pgr::ui::DataObjectFromMime(*drop->mimeData()) : nullptr;
      if (!data) data = std::make_shared<pgr::ui::DataObject>();
      session = std::make_unique<pgr::ui::DragSession>(std::move(data),
                                                       EffectsOf(drop->possibleActions()));
    }
    POINT screen{};
    pgr::ui::ScreenPointOfWidget(widget, drop->position().toPoint(), &screen);
    const DWORD keys = pgr::ui::DragKeyState(drop->modifiers(), drop->buttons());
    DROPEFFECT effect;
    if (type == QEvent::Drop) {
      effect = session->DropOn(hwnd, screen, keys);
      // DropOn has already ended the target's part, so destroying the session here makes no
      // further call to it.
      sessions_.erase(widget);
      // The source deletes what it was told moved: a move is finished by our own side, so
      // a program outside never loses files that we have only begun to take.
      if (effect & DROPEFFECT_MOVE && drop->possibleActions() & Qt::CopyAction) {
        effect = DROPEFFECT_COPY;
      }
    } else {
      effect = session->MoveOver(hwnd, screen, keys);
    }
    drop->setDropAction(ActionOf(effect));
    // Qt sends the moves, the leave and the drop only to a widget that took the enter, while
    // a Windows target keeps getting them and may change its mind: the enter is always
    // taken, and what the source shows comes from the move that Qt sends right after it.
    drop->setAccepted(effect != DROPEFFECT_NONE || type == QEvent::DragEnter);
    return true;
  }

  // Ends a drag over the widget. If the target is still registered at this moment it gets its
  // DragLeave.
  void Forget(QWidget* widget) { sessions_.erase(widget); }

 private:
  // Keyed by the plain widget pointer, so an entry has to go when the drag leaves, drops or the
  // window is forgotten; a later widget at the same address would otherwise inherit it.
  std::map<QWidget*, std::unique_ptr<pgr::ui::DragSession>> sessions_;
};

DropBridge* Bridge() {
  static auto* bridge = new DropBridge;
  return bridge;
}

void ForgetWidget(QWidget* widget) { Bridge()->Forget(widget); }

}  // namespace

// ---- CF_HDROP ------------------------------------------------------------------------------------

UINT DragQueryFileW(HDROP drop, UINT iFile, WCHAR* buffer, UINT bufferChars) {
  UINT result = 0;
  WithPaths(drop, [&](const std::vector<std::u16string>& paths) {
    if (iFile == 0xFFFFFFFFu) {
      result = static_cast<UINT>(paths.size());
      return;
    }
    if (iFile >= paths.size()) return;
    const std::u16string& path = paths[iFile];
    if (buffer == nullptr) {
      result = static_cast<UINT>(path.size());
      return;
    }
    // Must come before the subtraction below: with 0 the unsigned bufferChars - 1 would wrap to
    // the largest UINT and the copy would overrun the buffer.
    if (bufferChars == 0) return;
    // Keeps one unit for the terminator: a path of 5 units with bufferChars 4 copies 3 units,
    // writes the zero at index 3 and returns 3.
    const std::size_t n = std::min<std::size_t>(path.size(), bufferChars - 1);
    std::memcpy(buffer, path.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    result = static_cast<UINT>(n);
  });
  return result;
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  const HGLOBAL block = reinterpret_cast<HGLOBAL>(drop);
  const SIZE_T size = GlobalSize(block);
  // The size test comes before the copy, so a block too small for a header is not read. The point
  // is written whichever area it lies in; the return value tells which.
  if (size < kHeaderSize || point == nullptr) return FALSE;
  DROPFILES header;
  std::memcpy(&header, GlobalLock(block), kHeaderSize);
  GlobalUnlock(block);
  *point = header.pt;
  return header.fNC ? FALSE : TRUE;
}

// The handle is a plain global block, so after this call it must not be queried again.
void DragFinish(HDROP drop) { GlobalFree(reinterpret_cast<HGLOBAL>(drop)); }

namespace pgr::ui {

std::vector<BYTE> BuildDropFilesBlock(const std::vector<std::u16string>& paths) {
  // The extra WCHAR is the empty name that ends the list. For "/a" and "/bc" the size is 20 + 2 +
  // 6 + 8 = 36 bytes; with no paths it is 22.
  std::size_t size = kHeaderSize + sizeof(WCHAR);
  for (const auto& p : paths) size += (p.size() + 1) * sizeof(WCHAR);
  // The zero fill supplies every terminator and the final empty name, so the loop below copies
  // characters only and steps over the gaps.
  std::vector<BYTE> block(size, 0);
  DROPFILES header{};
  header.pFiles = static_cast<DWORD>(kHeaderSize);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, kHeaderSize);
  std::size_t at = kHeaderSize;
  for (const auto& p : paths) {
    std::memcpy(block.data() + at, p.data(), p.size() * sizeof(WCHAR));
    at += (p.size() + 1) * sizeof(WCHAR);
  }
  return block;
}

// Clears `paths` first, then appends names as they check out; any failure goes through Fail, which
// empties the list again. A caller therefore gets the whole list or nothing.
bool ReadDropFilesBlock(const void* block, std::size_t size, std::vector<std::u16string>* paths,
                        std::string* error) {
  paths->clear();
  if (block == nullptr || size < kHeaderSize) return Fail(error, "shorter than its header", paths);
  const auto* bytes = static_cast<const BYTE*>(block);
  DROPFILES header;
  std::memcpy(&header, bytes, kHeaderSize);
  // After this test `at` is between 20 and `size`, which keeps the unsigned `size - at` below from
  // wrapping. An offset equal to `size` is allowed and means an empty list.
  if (header.pFiles < kHeaderSize || header.pFiles > size) {
    return Fail(error, "file list offset outside the block", paths);
  }
  std::size_t at = header.pFiles;
  if (header.fWide) {
    // Compares with a whole WCHAR, so a single odd byte at the end of the block is ignored and not
    // read past.
    while (size - at >= sizeof(WCHAR)) {
      std::u16string name;
      bool ended = false;
      for (; size - at >= sizeof(WCHAR); at += sizeof(WCHAR)) {
        WCHAR c;
        // Copied, not dereferenced, because pFiles may be odd and the unit then lies at an
        // unaligned address.
        std::memcpy(&c, bytes + at, sizeof c);
        if (c == 0) {
          at += sizeof(WCHAR);
          ended = true;
          break;
        }
        name.push_back(c);
      }
      // Running out of bytes inside a name is an error, but running out right after a terminator
      // is not: the outer loop then ends and the list is accepted.
      if (!ended) return Fail(error, "a name runs past the end of the block", paths);
      if (name.empty()) return true;
      if (!IsValidUtf16(name)) return Fail(error, "a name holds an unpaired surrogate", paths);
      paths->push_back(std::move(name));
    }
    return true;
  }
  while (at < size) {
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (end == nullptr) return Fail(error, "a name runs past the end of the block", paths);
    const std::size_t length = static_cast<const BYTE*>(end) - (bytes + at);
    if (length == 0) return true;
    const std::string_view utf8(reinterpret_cast<const char*>(bytes + at), length);
    std::u16string name = pgr::sys::Utf8ToUtf16String(utf8);
    std::string again;
    // Converting back and comparing detects bad input without relying on the converter to report
    // it: if any byte was replaced or dropped on the way, the two strings differ.
    if (!pgr::sys::Utf16ToUtf8String(name, &again) || again != utf8) {
      return Fail(error, "a name is not UTF-8", paths);
    }
    paths->push_back(std::move(name));
    // Skips the name and its zero. For the bytes "/a", 0, 0 the first pass takes length 2 and
    // advances 3; the second finds length 0 and ends the list.
    at += length + 1;
  }
  return true;
}

// ---- DataObject ------------------------------------------------------------------------------------

void DataObject::SetData(UINT format, std::vector<BYTE> bytes) {
  // Overwrites in place so that a format set twice keeps its position in Formats() and appears
  // once.
  for (auto& item : items_) {
    if (item.first == format) {
      item.second = std::move(bytes);
      return;
    }
  }
  items_.emplace_back(format, std::move(bytes));
}

void DataObject::SetFiles(const std::vector<std::u16string>& paths) {
  SetData(CF_HDROP, BuildDropFilesBlock(paths));
}

void DataObject::SetText(const std::u16string& text) {
  // One more unit than the text, zero-filled, gives the terminator: "hi" takes 6 bytes, and an
  // empty text still takes 2.
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
  SetData(CF_UNICODETEXT, std::move(bytes));
}

bool DataObject::HasFormat(UINT format) const { return GetData(format) != nullptr; }

// The pointer refers into items_, so a later SetData on this object may invalidate it.
const std::vector<BYTE>* DataObject::GetData(UINT format) const {
  for (const auto& item : items_) {
    if (item.first == format) return &item.second;
  }
  return nullptr;
}

std::vector<UINT> DataObject::Formats() const {
  std::vector<UINT> formats;
  for (const auto& item : items_) formats.push_back(item.first);
  return formats;
}

// ---- Qt side -------------------------------------------------------------------------------------------

std::unique_ptr<DataObject> DataObjectFromMime(const QMimeData& mime) {
  auto data = std::make_unique<DataObject>();
  if (mime.hasUrls()) {
    std::vector<std::u16string> files;
    for (const QUrl& url : mime.urls()) {
      if (url.scheme() != QLatin1String("file")) continue;
      const QString host = url.host();
      // A file URL that names another host refers to that machine's file system, so its path would
      // mean something else here.
      if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) continue;
      QUrl local(url);
      local.setHost(QString());
      const QString path = local.toLocalFile();
      // Requires an absolute path, and refuses an embedded zero because it would cut the name
      // short in the zero-terminated list.
      if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) continue;
      files.emplace_back(reinterpret_cast<const char16_t*>(path.utf16()),
                         static_cast<std::size_t>(path.size()));
    }
    // CF_HDROP is left out altogether when no URL qualified, so HasFormat(CF_HDROP) means there is
    // at least one path.
    if (!files.empty()) data->SetFiles(files);
  }
  for (const QString& type : mime.formats()) {
    const std::string name = type.toStdString();
    // rfind with position 0 tests only the start of the string, which makes this a "starts with"
    // check.
    if (name.rfind(kPrivateFormatMimePrefix, 0) != 0) continue;
    const UINT format = FormatOfMimeType(name);
    if (format == 0) continue;
    const QByteArray bytes = mime.data(type);
    data->SetData(format, std::vector<BYTE>(bytes.begin(), bytes.end()));
  }
  if (mime.hasText()) {
    const QString text = mime.text();
    data->SetText(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size())));
  }
  return data;
}

DWORD DragKeyState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  DWORD keys = 0;
  if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
  if (modifiers & Qt::AltModifier) keys |= MK_ALT;
  return keys;
}

// Climbs from the widget to the nearest one that has a window, carrying the point along: (3, 4) in
// a child placed at (10, 5) becomes (13, 9) in its parent. On failure *screen is left untouched.
bool ScreenPointOfWidget(const QWidget* widget, QPoint local, POINT* screen) {
  while (widget != nullptr && WindowOf(widget) == nullptr) {
    // A top-level widget without a window ends the search, since what lies above it no longer
    // contains it.
    if (widget->isWindow()) return false;
    local = widget->mapToParent(local);
    widget = widget->parentWidget();
  }
  if (widget == nullptr) return false;
  const HWND hwnd = WindowOf(widget);
  const detail::WindowRecord* w = detail::Find(hwnd);
  if (w == nullptr) return false;
  POINT p{local.x(), local.y()};
  // The point is relative to the widget, but ClientToScreen wants it relative to the client area,
  // so the insets come off first. With insets of 2 on the left and top, (13, 9) becomes (11, 7).
  if (!w->ownWidget) {
    const RECT in = detail::Insets(w);
    p.x -= in.left;
    p.y -= in.top;
  }
  ClientToScreen(hwnd, &p);
  *screen = p;
  return true;
}

// ---- targets ----------------------------------------------------------------------------------------------

HWND DropWindowAt(POINT screen) {
  for (HWND hwnd = WindowFromPoint(screen); hwnd != nullptr;) {
    if (Registry().count(hwnd) != 0) return hwnd;
    // Only child windows pass the search to their parent. It stops at the first window without
    // WS_CHILD, so a popup does not hand the drop to its owner.
    if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) {
      hwnd = GetAncestor(hwnd, GA_PARENT);
    } else {
      break;
    }
  }
  return nullptr;
}

// Also the liveness check of DragSession, which compares this result with its stored pointer
// before calling through that pointer.
IDropTarget* DropTargetOf(HWND hwnd) {
  auto it = Registry().find(hwnd);
  return it == Registry().end() ? nullptr : it->second.target;
}

// ---- DragSession ------------------------------------------------------------------------------------------

DragSession::DragSession(std::shared_ptr<const DataObject> data, DWORD allowedEffects)
    : data_(data ? std::move(data) : std::make_shared<DataObject>()), allowed_(allowedEffects) {}

// After a drop or a cancel the session is no longer over a target, so this makes no second call.
DragSession::~DragSession() { Leave(); }

// Resets all per-target state whether or not the target was told, so the next move starts with a
// DragEnter.
void DragSession::Leave() {
  // A target revoked or destroyed meanwhile is not called any more.
  if (over_ && target_ != nullptr && DropTargetOf(target_) == targetObject_) targetObject_->DragLeave();
  over_ = false;
  target_ = nullptr;
  targetObject_ = nullptr;
  effect_ = DROPEFFECT_NONE;
}

DROPEFFECT DragSession::Move(POINT screen, DWORD keyState) {
  return MoveOver(DropWindowAt(screen), screen, keyState);
}

DROPEFFECT DragSession::MoveOver(HWND window, POINT screen, DWORD keyState) {
  if (ended_) return DROPEFFECT_NONE;
  IDropTarget* target = window != nullptr ? DropTargetOf(window) : nullptr;
  const POINTL point{screen.x, screen.y};
  last_ = screen;
  DWORD effect = allowed_;
  // The target is compared as well as the window, so a window that was revoked and registered
  // again with another object gets a fresh DragEnter.
  if (!over_ || window != target_ || target != targetObject_) {
    Leave();
    if (target == nullptr) return DROPEFFECT_NONE;
    target_ = window;
    targetObject_ = target;
    // Set before the target answers: one that refuses the enter still counts as entered, receives
    // later DragOver calls and may accept then.
    over_ = true;
    // `effect` goes in as the allowed set and is masked with it on return, so a target cannot
    // widen it: with only COPY allowed, an answer of MOVE becomes NONE. Any result other than S_OK
    // counts as a refusal.
    effect_ = target->DragEnter(data_.get(), keyState, point, &effect) == S_OK ? effect & allowed_
                                                                                : DROPEFFECT_NONE;
    return effect_;
  }
  effect_ = target->DragOver(keyState, point, &effect) == S_OK ? effect & allowed_ : DROPEFFECT_NONE;
  return effect_;
}

DROPEFFECT DragSession::Drop(POINT screen, DWORD keyState) {
  return DropOn(DropWindowAt(screen), screen, keyState);
}

DROPEFFECT DragSession::DropOn(HWND window, POINT screen, DWORD keyState) {
  if (ended_) return DROPEFFECT_NONE;
  // The last over stands for the drop point unless the drop lands on another target.
  if (!over_ || window != target_ || screen.x != last_.x || screen.y != last_.y) {
    // Gives a target that was not entered yet its DragEnter before the Drop, and refreshes
    // effect_, which the next test depends on. A changed key state alone does not cause this; the
    // target gets it with the Drop itself.
    MoveOver(window, screen, keyState);
  }
  DROPEFFECT done = DROPEFFECT_NONE;
  if (over_ && effect_ != DROPEFFECT_NONE && DropTargetOf(target_) == targetObject_) {
    // Kept in a local because the members are cleared before the call.
    IDropTarget* target = targetObject_;
    over_ = false;  // Drop ends the target's part: no leave after it
    target_ = nullptr;
    targetObject_ = nullptr;
    DWORD effect = allowed_;
    const POINTL point{screen.x, screen.y};
    if (target->Drop(data_.get(), keyState, point, &effect) == S_OK) done = effect & allowed_;
  } else {
    Leave();
  }
  effect_ = done;
  // Closes the session for good: later moves and drops return NONE without reaching a target.
  ended_ = true;
  return done;
}

void DragSession::Cancel() {
  Leave();
  ended_ = true;
}

}  // namespace pgr::ui

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  if (target == nullptr) return E_INVALIDARG;
  // The static initialiser runs once, at the first registration with valid arguments, so the
  // destroy listener is added a single time however many windows register.
  static const bool listening = [] {
    pgr::ui::detail::AddWindowDestroyListener(&ForgetDestroyed);
    return true;
  }();
  (void)listening;
  auto& registry = Registry();
  if (registry.count(hwnd) != 0) return DRAGDROP_E_ALREADYREGISTERED;
  Registration r;
  r.target = target;
  r.widget = pgr::ui::WidgetOf(hwnd);
  // A window without a widget is still registered; DoDragDrop can reach it through DropWindowAt,
  // but Qt drag events cannot.
  if (r.widget) {
    r.widget->setAcceptDrops(true);
    r.widget->installEventFilter(Bridge());
  }
  registry.emplace(hwnd, r);
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  auto& registry = Registry();
  auto it = registry.find(hwnd);
  if (it == registry.end()) return DRAGDROP_E_NOTREGISTERED;
  if (QWidget* widget = it->second.widget.data()) {
    // Must precede the erase below: the ending session sends DragLeave only while the registry
    // still holds this target.
    Bridge()->Forget(widget);
    widget->removeEventFilter(Bridge());
    widget->setAcceptDrops(false);
  }
  registry.erase(it);
  return S_OK;
}

// ---- DoDragDrop ------------------------------------------------------------------------------------------------

namespace {

// Input while DoDragDrop runs: the drag takes the mouse and the keys.
class DragLoop : public QObject {
 public:
  DragLoop(std::shared_ptr<const pgr::ui::DataObject> data, DWORD allowed)
      : session(std::move(data), allowed) {}

  // Installed on the application, so it sees events for every object. Returning true withholds the
  // event from the widget; once `done` is set, events pass through again while the loop winds
  // down.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!object->isWidgetType() || done) return false;
    auto* widget = static_cast<QWidget*>(object);
    switch (event->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        POINT screen{};
        if (!pgr::ui::ScreenPointOfWidget(widget, e->position().toPoint(), &screen)) return true;
        pgr::ui::detail::NoteCursorPos(screen);
        last = screen;
        // On a release Qt's buttons() no longer contains the button that went up, so the
        // left-button drop below reaches the target without MK_LBUTTON.
        keys = pgr::ui::DragKeyState(e->modifiers(), e->buttons());
        if (event->type() == QEvent::MouseMove) {
          session.Move(screen, keys);
        } else if (event->type() == QEvent::MouseButtonRelease && e->button() == Qt::LeftButton) {
          effect = session.Drop(screen, keys);
          // Set even when the target refused the drop. It separates a completed drag with effect
          // NONE from a cancelled one, where only `done` is set.
          dropped = true;
          done = true;
        } else if (event->type() == QEvent::MouseButtonPress && e->button() == Qt::RightButton) {
          session.Cancel();
          done = true;
        }
        return true;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* e = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress && e->key() == Qt::Key_Escape) {
          session.Cancel();
          done = true;
          return true;
        }
        Qt::KeyboardModifiers mods = e->modifiers();
        // Qt reports a modifier key's own release with the modifier still set.
        if (event->type() == QEvent::KeyRelease) {
          if (e->key() == Qt::Key_Control) mods &= ~Qt::ControlModifier;
          if (e->key() == Qt::Key_Shift) mods &= ~Qt::ShiftModifier;
          if (e->key() == Qt::Key_Alt) mods &= ~Qt::AltModifier;
        }
        // Key events carry no mouse buttons, so those bits are kept from the last mouse event and
        // only the modifier bits are replaced.
        const DWORD now = (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) |
                          pgr::ui::DragKeyState(mods, Qt::NoButton);
        // Auto-repeat and keys that are not modifiers leave the state as it was and cause no extra
        // DragOver.
        if (now != keys) {
          keys = now;
          // A key event has no position, so the last known point is used again; the target can
          // then change its proposal, say from move to copy, without the mouse moving.
          session.Move(last, keys);
        }
        return true;
      }
      default:
        return false;
    }
  }

  pgr::ui::DragSession session;
  POINT last{};
  DWORD keys = MK_LBUTTON;
  DROPEFFECT effect = DROPEFFECT_NONE;
  bool dropped = false;
  bool done = false;
};

}  // namespace

HRESULT DoDragDrop(const pgr::ui::DataObject* data, DWORD allowedEffects, DWORD* effect) {
  if (data == nullptr || effect == nullptr || allowedEffects == 0) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  // The caller keeps its object; the session reads it only while this call runs.
  std::shared_ptr<const pgr::ui::DataObject> shared(data, [](const pgr::ui::DataObject*) {});
  DragLoop loop(shared, allowedEffects);
  GetCursorPos(&loop.last);
  // The left button is taken as held, since its release is what ends the drag with a drop.
  loop.keys = MK_LBUTTON | pgr::ui::DragKeyState(QGuiApplication::keyboardModifiers(), Qt::NoButton);
  // Enters the target under the cursor at once, without waiting for the first mouse movement.
  loop.session.Move(loop.last, loop.keys);
  // `loop` lives on this stack frame, and the filter is taken off again as soon as the message
  // loop returns.
  qApp->installEventFilter(&loop);
  int quitCode = 0;
  const bool ended = pgr::ui::RunMessageLoopUntil(
      [](void* context) { return static_cast<DragLoop*>(context)->done; }, &loop, nullptr, nullptr,
      &quitCode);
  qApp->removeEventFilter(&loop);
  // The message loop stopped before the drag was done. The target still gets its DragLeave, and
  // *effect stays NONE.
  if (!ended) {
    loop.session.Cancel();
    PostQuitMessage(quitCode);  // the outer loop ends too
    return DRAGDROP_S_CANCEL;
  }
  if (!loop.dropped) return DRAGDROP_S_CANCEL;
  *effect = loop.effect;
  return DRAGDROP_S_DROP;
}

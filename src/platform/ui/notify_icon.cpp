#include "platform/ui/notify_icon.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/ui/message.h"
#include "platform/ui/notify_icon_qt.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

namespace {

using pgr::ui::detail::NotifyIconView;

constexpr std::size_t kTipChars = 127;
constexpr std::size_t kInfoChars = 255;
constexpr std::size_t kInfoTitleChars = 63;

// All state lives on the GUI thread: no lock.
struct State {
  std::vector<std::unique_ptr<NotifyIconView>> icons;
  pgr::ui::detail::NotificationAreaProbe probe;
  struct Watch {
    HWND window;
    UINT message;
  };
  std::vector<Watch> watchers;
  UINT_PTR pollTimer = 0;
  bool wasAvailable = false;
  bool listening = false;
};

State& TheState() {
  static auto* state = new State;
  return *state;
}

bool Available() {
  State& s = TheState();
  return s.probe ? s.probe() : QSystemTrayIcon::isSystemTrayAvailable();
}

NotifyIconView* FindIcon(HWND owner, UINT id) {
  for (auto& icon : TheState().icons) {
    if (icon->owner == owner && icon->id == id) return icon.get();
  }
  return nullptr;
}

void Remove(NotifyIconView* icon) {
  auto& icons = TheState().icons;
  const auto it = std::find_if(icons.begin(), icons.end(),
                               [icon](const auto& i) { return i.get() == icon; });
  if (it == icons.end()) return;
  if (QSystemTrayIcon* qt = (*it)->qt.data()) {
    qt->hide();
    // Later, not now: a signal of this very object may be what led here.
    qt->deleteLater();
  }
  icons.erase(it);
}

// The area went: its icons went with it, as Windows' do with the taskbar.
void DropAll() {
  while (!TheState().icons.empty()) Remove(TheState().icons.front().get());
}

// Text of a fixed field up to its terminator, at most `room` units read and `keep` kept.
std::u16string FieldText(const WCHAR* field, std::size_t room, std::size_t keep) {
  std::size_t n = 0;
  while (n < room && field[n] != 0) ++n;
  return std::u16string(field, std::min(n, keep));
}

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void PostCallback(HWND owner, UINT id, UINT event) {
  NotifyIconView* icon = FindIcon(owner, id);
  if (!icon || icon->callbackMessage == 0) return;
  if (icon->version >= NOTIFYICON_VERSION_4) {
    const QPoint at = QCursor::pos();
    PostMessageW(owner, icon->callbackMessage,
                 MAKEWPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y())),
                 MAKELPARAM(static_cast<WORD>(event), static_cast<WORD>(id)));
    return;
  }
  PostMessageW(owner, icon->callbackMessage, id, static_cast<LPARAM>(event));
}

void OnActivated(HWND owner, UINT id, QSystemTrayIcon::ActivationReason reason) {
  NotifyIconView* icon = FindIcon(owner, id);
  if (!icon) return;
  const bool version3 = icon->version >= NOTIFYICON_VERSION;
  std::vector<UINT> events;
  switch (reason) {
    case QSystemTrayIcon::Context:
      events = {WM_RBUTTONDOWN, WM_RBUTTONUP};
      if (version3) events.push_back(WM_CONTEXTMENU);
      break;
    case QSystemTrayIcon::Trigger:
      events = {WM_LBUTTONDOWN, WM_LBUTTONUP};
      if (version3) events.push_back(NIN_SELECT);
      break;
    case QSystemTrayIcon::DoubleClick:
      events = {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
      break;
    case QSystemTrayIcon::MiddleClick:
      events = {WM_MBUTTONDOWN, WM_MBUTTONUP};
      break;
    case QSystemTrayIcon::Unknown:
      break;
  }
  for (UINT event : events) PostCallback(owner, id, event);
}

void ShowOnQt(NotifyIconView* icon) {
  QSystemTrayIcon* qt = icon->qt.data();
  if (!qt) {
    qt = new QSystemTrayIcon;
    icon->qt = qt;
    const HWND owner = icon->owner;
    const UINT id = icon->id;
    QObject::connect(qt, &QSystemTrayIcon::activated, qt,
                     [owner, id](QSystemTrayIcon::ActivationReason reason) {
                       OnActivated(owner, id, reason);
                     });
    QObject::connect(qt, &QSystemTrayIcon::messageClicked, qt,
                     [owner, id] { PostCallback(owner, id, NIN_BALLOONUSERCLICK); });
  }
  qt->setIcon(icon->image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon->image)));
  qt->setToolTip(ToQString(icon->tip));
  // Qt will not show an icon without a picture; neither does the shell show anything.
  qt->setVisible(!icon->hidden && !icon->image.isNull());
}

QSystemTrayIcon::MessageIcon BalloonIcon(DWORD flags) {
  switch (flags & NIIF_ICON_MASK) {
    case NIIF_INFO:
      return QSystemTrayIcon::Information;
    case NIIF_WARNING:
      return QSystemTrayIcon::Warning;
    case NIIF_ERROR:
      return QSystemTrayIcon::Critical;
    default:
      return QSystemTrayIcon::NoIcon;
  }
}

// Checks the fields uFlags names before anything changes, so a failed request changes
// nothing. False with the error set.
bool CheckFields(const NOTIFYICONDATAW& data) {
  if ((data.uFlags & NIF_ICON) && data.hIcon && pgr::gdi::IconImage(data.hIcon).isNull()) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return false;
  }
  return true;
}

// Applies the fields uFlags names; true when a balloon is to show.
bool ApplyFields(NotifyIconView* icon, const NOTIFYICONDATAW& data) {
  const DWORD size = data.cbSize;
  if (data.uFlags & NIF_MESSAGE) icon->callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) {
    icon->iconGiven = data.hIcon;
    icon->image = data.hIcon ? pgr::gdi::IconImage(data.hIcon) : QImage();
  }
  if (data.uFlags & NIF_TIP) {
    // A version-1 record holds 64 units of tip, later ones 128.
    const std::size_t room = size >= offsetof(NOTIFYICONDATAW, dwState) ? 128 : 64;
    icon->tip = FieldText(data.szTip, room, std::min(room - 1, kTipChars));
  }
  const bool hasLaterFields = size >= NOTIFYICONDATAW_V2_SIZE;
  if ((data.uFlags & NIF_STATE) && hasLaterFields && (data.dwStateMask & NIS_HIDDEN)) {
    icon->hidden = (data.dwState & NIS_HIDDEN) != 0;
  }
  bool balloon = false;
  if ((data.uFlags & NIF_INFO) && hasLaterFields) {
    icon->balloonText = FieldText(data.szInfo, 256, kInfoChars);
    icon->balloonTitle = FieldText(data.szInfoTitle, 64, kInfoTitleChars);
    icon->balloonFlags = data.dwInfoFlags;
    balloon = !icon->balloonText.empty();
  }
  return balloon;
}

void ShowBalloon(NotifyIconView* icon, UINT timeout) {
  ++icon->balloonsShown;
  if (QSystemTrayIcon* qt = icon->qt.data()) {
    // The shell keeps a balloon between 10 and 30 seconds whatever is asked.
    const int ms = static_cast<int>(std::clamp<UINT>(timeout, 10000, 30000));
    qt->showMessage(ToQString(icon->balloonTitle), ToQString(icon->balloonText),
                    BalloonIcon(icon->balloonFlags), ms);
  }
  PostCallback(icon->owner, icon->id, NIN_BALLOONSHOW);
}

void OnWindowDestroyed(HWND hwnd) {
  State& s = TheState();
  std::vector<NotifyIconView*> gone;
  for (auto& icon : s.icons) {
    if (icon->owner == hwnd) gone.push_back(icon.get());
  }
  for (NotifyIconView* icon : gone) Remove(icon);
  pgr::ui::UnwatchNotificationArea(hwnd);
}

void Listen() {
  State& s = TheState();
  if (s.listening) return;
  s.listening = true;
  pgr::ui::detail::AddWindowDestroyListener(&OnWindowDestroyed);
}

void PollTimerProc(HWND, UINT, UINT_PTR, DWORD) { pgr::ui::detail::PollNotificationArea(); }

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  if (!pgr::ui::IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  if (!data || data->cbSize < NOTIFYICONDATAW_V1_SIZE || message > NIM_SETVERSION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(data->hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Listen();
  if (!Available()) {
    DropAll();
    SetLastError(message == NIM_ADD ? ERROR_NOT_READY : ERROR_NOT_FOUND);
    return FALSE;
  }
  NotifyIconView* icon = FindIcon(data->hWnd, data->uID);
  if (message == NIM_ADD) {
    if (icon) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (!CheckFields(*data)) return FALSE;
    auto made = std::make_unique<NotifyIconView>();
    made->owner = data->hWnd;
    made->id = data->uID;
    icon = made.get();
    TheState().icons.push_back(std::move(made));
    const bool balloon = ApplyFields(icon, *data);
    ShowOnQt(icon);
    if (balloon) ShowBalloon(icon, data->uTimeout);
    return TRUE;
  }
  if (!icon) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  switch (message) {
    case NIM_MODIFY: {
      if (!CheckFields(*data)) return FALSE;
      const bool balloon = ApplyFields(icon, *data);
      ShowOnQt(icon);
      if (balloon) ShowBalloon(icon, data->uTimeout);
      return TRUE;
    }
    case NIM_DELETE:
      Remove(icon);
      return TRUE;
    case NIM_SETVERSION:
      if (data->cbSize < NOTIFYICONDATAW_V2_SIZE || data->uVersion > NOTIFYICON_VERSION_4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      icon->version = data->uVersion;
      return TRUE;
    default:  // NIM_SETFOCUS
      return TRUE;
  }
}

namespace pgr::ui {

bool NotificationAreaAvailable() { return IsGuiThread() && Available(); }

BOOL WatchNotificationArea(HWND window, UINT message) {
  if (!IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Listen();
  State& s = TheState();
  for (State::Watch& w : s.watchers) {
    if (w.window == window) {
      w.message = message;
      return TRUE;
    }
  }
  if (s.watchers.empty()) {
    s.wasAvailable = Available();
    s.pollTimer = SetTimer(nullptr, 0, kNotificationAreaPollMilliseconds, &PollTimerProc);
    if (s.pollTimer == 0) return FALSE;
  }
  s.watchers.push_back(State::Watch{window, message});
  return TRUE;
}

BOOL UnwatchNotificationArea(HWND window) {
  if (!IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  State& s = TheState();
  const auto before = s.watchers.size();
  std::erase_if(s.watchers, [window](const State::Watch& w) { return w.window == window; });
  if (s.watchers.size() == before) return FALSE;
  if (s.watchers.empty() && s.pollTimer != 0) {
    KillTimer(nullptr, s.pollTimer);
    s.pollTimer = 0;
  }
  return TRUE;
}

namespace detail {

std::vector<NotifyIconView> NotifyIconViews() {
  std::vector<NotifyIconView> views;
  for (const auto& icon : TheState().icons) views.push_back(*icon);
  return views;
}

NotificationAreaProbe SetNotificationAreaProbe(NotificationAreaProbe probe) {
  NotificationAreaProbe previous = std::move(TheState().probe);
  TheState().probe = std::move(probe);
  return previous;
}

void PollNotificationArea() {
  State& s = TheState();
  const bool now = Available();
  if (!now) DropAll();
  const bool returned = now && !s.wasAvailable;
  s.wasAvailable = now;
  if (!returned) return;
  // A copy: a window told may stop watching, or destroy another watcher.
  const std::vector<State::Watch> watchers = s.watchers;
  for (const State::Watch& w : watchers) PostMessageW(w.window, w.message, 0, 0);
}

}  // namespace detail
}  // namespace pgr::ui

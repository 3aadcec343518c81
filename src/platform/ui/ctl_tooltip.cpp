// "tooltips_class32": the tip window itself stays hidden; Qt's tooltip shows the text. Each
// tool named by its window gets an event filter on that window's widget, so a resting mouse
// (QEvent::ToolTip) brings the tool's text, asked of its owner when it is a callback.

#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_common_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace pgr::ui::ctl {
namespace {

class ToolTip;

// QToolTip::hideText lets the tip linger for a moment; a tip popped or switched off goes at
// once, so its label (Qt names it "qtooltip_label") is hidden directly.
void HideTipNow() {
  QToolTip::hideText();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("qtooltip_label")) w->hide();
  }
}

struct Tool {
  UINT flags = 0;
  HWND owner = nullptr;  // TOOLINFO.hwnd: hears the notifications
  UINT_PTR id = 0;
  HINSTANCE instance = nullptr;
  bool callback = false;
  QString text;
  LPARAM lParam = 0;
};

// Watches one tool's widget for the resting mouse.
class ToolWatcher : public QObject {
 public:
  ToolWatcher(ToolTip* tip, HWND tool) : tip_(tip), tool_(tool) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ToolTip* tip_;
  HWND tool_;
};

class ToolTip : public QWidget {
 public:
  ToolTip(QWidget* parent, HWND window) : QWidget(parent), hwnd(window) { hide(); }

  HWND hwnd = nullptr;
  bool active = true;
  std::vector<Tool> tools;
  std::vector<std::pair<HWND, QPointer<ToolWatcher>>> watchers;

  Tool* Find(HWND owner, UINT_PTR id) {
    for (Tool& t : tools) {
      if (t.owner == owner && t.id == id) return &t;
    }
    return nullptr;
  }
  Tool* FindByWindow(HWND tool) {
    for (Tool& t : tools) {
      if ((t.flags & TTF_IDISHWND) && reinterpret_cast<HWND>(t.id) == tool) return &t;
    }
    return nullptr;
  }

  void Watch(HWND tool) {
    QWidget* w = WidgetOf(tool);
    if (w == nullptr) return;
    for (auto& existing : watchers) {
      if (existing.first == tool && existing.second) return;
    }
    auto* watcher = new ToolWatcher(this, tool);
    watcher->setParent(this);
    w->installEventFilter(watcher);
    // Qt asks for a tip only from a widget that has one or is told it may.
    w->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    watchers.emplace_back(tool, watcher);
  }
  void Unwatch(HWND tool) {
    for (auto it = watchers.begin(); it != watchers.end(); ++it) {
      if (it->first != tool) continue;
      if (QWidget* w = WidgetOf(tool); w != nullptr && it->second) w->removeEventFilter(it->second);
      if (it->second) it->second->deleteLater();
      watchers.erase(it);
      return;
    }
  }

  // The tool's text now: its own, or the owner's answer to TTN_GETDISPINFOW.
  QString TextOf(const Tool& t) {
    if (!t.callback) return t.text;
    NMTTDISPINFOW di{};
    di.hdr.hwndFrom = hwnd;
    di.hdr.idFrom = t.id;
    di.hdr.code = TTN_GETDISPINFOW;
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    di.hinst = t.instance;
    if (IsWindow(t.owner)) SendMessageW(t.owner, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
    if (di.lpszText == nullptr || di.lpszText == LPSTR_TEXTCALLBACKW) {
      di.szText[std::size(di.szText) - 1] = 0;
      return ToQString(di.szText);
    }
    if (IS_INTRESOURCE(di.lpszText)) {
      const UINT id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(di.lpszText));
      const WCHAR* text = nullptr;
      const int n = LoadStringW(di.hinst, id, reinterpret_cast<WCHAR*>(&text), 0);
      return n > 0 && text != nullptr ? QString::fromUtf16(text, n) : QString();
    }
    return ToQString(di.lpszText);
  }

  // The mouse rests on a tool's window: show its tip, or none when it has no text.
  bool Show(HWND tool, const QPoint& global, QWidget* widget) {
    Tool* t = FindByWindow(tool);
    if (t == nullptr || !active) return false;
    const HWND owner = t->owner;
    const UINT_PTR id = t->id;
    const QPointer<ToolTip> self(this);
    const QString text = TextOf(*t);
    if (!self) return true;
    if (text.isEmpty()) {
      HideTipNow();
      return true;
    }
    NMHDR show{};
    show.hwndFrom = hwnd;
    show.idFrom = id;
    show.code = TTN_SHOW;
    if (IsWindow(owner)) SendMessageW(owner, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&show));
    if (!self) return true;
    QToolTip::showText(global, text, widget);
    return true;
  }
};

bool ToolWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip) return false;
  auto* help = static_cast<QHelpEvent*>(event);
  return tip_->Show(tool_, help->globalPos(), qobject_cast<QWidget*>(watched));
}

ToolTip* StateOf(HWND hwnd) { return dynamic_cast<ToolTip*>(WidgetOf(hwnd)); }

QWidget* Create(HWND hwnd, const CREATESTRUCTW&, QWidget* parent) { return new ToolTip(parent, hwnd); }

void Fill(const Tool& t, TOOLINFOW* info) {
  info->uFlags = t.flags;
  info->hwnd = t.owner;
  info->uId = t.id;
  info->hinst = t.instance;
  info->lParam = t.lParam;
}

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ToolTip* tip = StateOf(hwnd);
  if (tip == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
  switch (message) {
    case TTM_ADDTOOLW: {
      if (info == nullptr || tip->Find(info->hwnd, info->uId) != nullptr) return FALSE;
      Tool t;
      t.flags = info->uFlags;
      t.owner = info->hwnd;
      t.id = info->uId;
      t.instance = info->hinst;
      t.lParam = info->lParam;
      t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
      if (!t.callback && info->lpszText != nullptr) {
        if (IS_INTRESOURCE(info->lpszText)) {
          const WCHAR* text = nullptr;
          const int n = LoadStringW(info->hinst, static_cast<WORD>(reinterpret_cast<std::uintptr_t>(info->lpszText)),
                                    reinterpret_cast<WCHAR*>(&text), 0);
          if (n > 0 && text != nullptr) t.text = QString::fromUtf16(text, n);
        } else {
          t.text = ToQString(info->lpszText);
        }
      }
      tip->tools.push_back(t);
      if ((t.flags & TTF_IDISHWND) && (t.flags & TTF_SUBCLASS)) tip->Watch(reinterpret_cast<HWND>(t.id));
      return TRUE;
    }
    case TTM_DELTOOLW: {
      if (info == nullptr) return 0;
      auto& tools = tip->tools;
      for (auto it = tools.begin(); it != tools.end(); ++it) {
        if (it->owner != info->hwnd || it->id != info->uId) continue;
        if (it->flags & TTF_IDISHWND) tip->Unwatch(reinterpret_cast<HWND>(it->id));
        tools.erase(it);
        break;
      }
      return 0;
    }
    case TTM_UPDATETIPTEXTW: {
      Tool* t = info != nullptr ? tip->Find(info->hwnd, info->uId) : nullptr;
      if (t == nullptr) return 0;
      t->callback = info->lpszText == LPSTR_TEXTCALLBACKW;
      t->text = t->callback || info->lpszText == nullptr || IS_INTRESOURCE(info->lpszText)
                    ? QString()
                    : ToQString(info->lpszText);
      return 0;
    }
    case TTM_GETTOOLINFOW: {
      Tool* t = info != nullptr ? tip->Find(info->hwnd, info->uId) : nullptr;
      if (t == nullptr) return FALSE;
      Fill(*t, info);
      if (info->lpszText != nullptr && !t->callback) CopyOut(t->text, info->lpszText, 80);
      return TRUE;
    }
    case TTM_GETTEXTW: {
      Tool* t = info != nullptr ? tip->Find(info->hwnd, info->uId) : nullptr;
      if (t == nullptr || info->lpszText == nullptr) return 0;
      const std::size_t room = wParam != 0 ? static_cast<std::size_t>(wParam) : 80;
      return CopyOut(t->callback ? tip->TextOf(*t) : t->text, info->lpszText, room);
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(tip->tools.size());
    case TTM_ACTIVATE:
      tip->active = wParam != 0;
      if (!tip->active) HideTipNow();
      return 0;
    case TTM_POP:
      HideTipNow();
      return 0;
    case WM_DESTROY:
      while (!tip->watchers.empty()) tip->Unwatch(tip->watchers.back().first);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const bool g_registered = [] {
  RegisterSystemClass(ControlClass(TOOLTIPS_CLASSW, &Create, &Procedure));
  return true;
}();

}  // namespace
}  // namespace pgr::ui::ctl

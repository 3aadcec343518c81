#include "lib/qfm/ui/dsl/dsl_window.h"

#include <new>
#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

// The library's own templates (dsl_templates.cpp).
const pgr::ui::ResModule& DslTemplates();

namespace {

// Private to the procedure: the init's own follow-up.
constexpr UINT kAfterInit = WM_USER + 1;

// The list view of the dialog under a point of its client area (0: none).
int DslListAt(HWND dialog, POINT point) {
  POINT screen = point;
  ClientToScreen(dialog, &screen);
  struct Find {
    POINT screen;
    int id = 0;
  } find{screen};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM context) -> BOOL {
        auto* f = reinterpret_cast<Find*>(context);
        WCHAR name[32] = {};
        GetClassNameW(child, name, 32);
        RECT r{};
        if (!IsWindowVisible(child) || std::u16string(name) != u"SysListView32" || !GetWindowRect(child, &r)) return TRUE;
        if (f->screen.x >= r.left && f->screen.x < r.right && f->screen.y >= r.top && f->screen.y < r.bottom) {
          f->id = GetDlgCtrlID(child);
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.id;
}

INT_PTR DslDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* record = reinterpret_cast<DslWindow*>(lParam);
    if (record == nullptr) {
      DestroyWindow(dialog);
      return 1;
    }
    record->window = dialog;
    if (record->initialised != nullptr) *record->initialised = true;
    record->initialised = nullptr;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(record));
    // No help file is set: the help button never works.
    if (HWND help = GetDlgItem(dialog, kDslIdHelp)) EnableWindow(help, FALSE);
    record->callback(dialog, kDslEventInit, record->user, 0, record->user);
    PostMessageW(dialog, kAfterInit, 0, 0);
    return 1;
  }
  DslWindow* record = DslWindowOf(dialog);
  if (record == nullptr) return 0;
  const std::uintptr_t user = record->user;
  switch (message) {
    case kAfterInit:
      record->callback(dialog, kDslEventAfterInit, 0, 0, user);
      return 1;
    case WM_CLOSE:
      if (record->callback(dialog, kDslEventClose, 0, 0, user) == 0xFFFFFFFFu) DslEndDialog(dialog, 0);
      return 0;
    case WM_DESTROY:
      record->callback(dialog, kDslEventDestroy, 0, 0, user);
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      delete record;
      return 1;
    case WM_TIMER:
      record->callback(dialog, kDslEventTimer, wParam, 0, user);
      return 1;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (id == IDCANCEL) id = kDslIdCancel;
      if (id >= 4300 && id <= 4600) {
        record->callback(dialog, kDslEventCommand, static_cast<WORD>(id), lParam, user);
      } else {
        record->callback(dialog, kDslEventNotify, MAKELONG(id, HIWORD(wParam)), 0, user);
      }
      return 1;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr) return 0;
      const std::uint32_t result = record->callback(dialog, kDslEventNotify, static_cast<WORD>(header->idFrom),
                                                    static_cast<std::uintptr_t>(lParam), user);
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
      return 1;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (record->dragList != 0 && (message == WM_RBUTTONUP) == record->dragRight) {
        DslDrop drop;
        drop.point = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int source = record->dragList;
        record->dragList = 0;
        ReleaseCapture();
        drop.targetList = DslListAt(dialog, drop.point);
        if (drop.targetList == 0 || drop.targetList == source) return 0;
        drop.kind = record->dragRight ? kDslDropRightButton : (GetKeyState(VK_SHIFT) < 0 ? kDslDropMove : kDslDropCopy);
        record->callback(dialog, kDslEventNotify, MAKELONG(source, kDslDropCode), reinterpret_cast<std::uintptr_t>(&drop),
                         user);
      }
      return 0;
    case WM_CAPTURECHANGED:
      record->dragList = 0;
      return 0;
    case WM_SIZE:
      record->callback(dialog, kDslEventSize,
                       (static_cast<std::uintptr_t>(LOWORD(lParam)) << 16) | HIWORD(lParam), 0, user);
      return 0;
    default:
      if (message >= kDslFirstPrivateMessage) {
        record->callback(dialog, message, wParam, static_cast<std::uintptr_t>(lParam), user);
      }
      return 0;
  }
}

}  // namespace

HINSTANCE DslResourceModule() {
  static HINSTANCE module = pgr::ui::RegisterResourceModule(
      DslTemplates(), reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x51DD0000)));
  return module;
}

DslWindow* DslWindowOf(HWND window) {
  if (window == nullptr || !IsWindow(window)) return nullptr;
  auto* record = reinterpret_cast<DslWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  return record != nullptr && record->tag == kDslWindowTag ? record : nullptr;
}

std::intptr_t DslCreateDialog(HINSTANCE module, std::uint16_t dialogId, std::uint32_t helpContext,
                              HWND parent, DslWindowProc callback, std::uint32_t flags,
                              std::uintptr_t user) {
  if (callback == nullptr) return 0;
  if (module == nullptr) module = DslResourceModule();
  const pgr::ui::ResDialog* dialog = pgr::ui::FindDialogTemplate(module, dialogId, 0);
  if (dialog == nullptr) return 0;
  auto* record = new (std::nothrow) DslWindow();
  if (record == nullptr) return 0;
  record->callback = callback;
  record->user = user;
  record->helpContext = helpContext;
  record->flags = flags;
  record->parent = parent;
  record->dialogId = dialogId;
  bool initialised = false;
  record->initialised = &initialised;
  if (flags & kDslModeless) {
    HWND window = CreateDialogIndirectParamW(module, dialog, parent, &DslDialogProc,
                                             reinterpret_cast<LPARAM>(record));
    // A window that was made owns its record from its init on.
    if (!initialised) delete record;
    return reinterpret_cast<std::intptr_t>(window);
  }
  if (parent == nullptr || !IsWindow(parent)) {
    delete record;
    return 0;
  }
  const INT_PTR result = DialogBoxIndirectParamW(module, dialog, parent, &DslDialogProc,
                                                 reinterpret_cast<LPARAM>(record));
  if (!initialised) delete record;
  return result;
}

int DslEndDialog(HWND window, std::intptr_t result) {
  if (window == nullptr) return 0;
  DslWindow* record = DslWindowOf(window);
  if (record == nullptr || (record->flags & kDslModeless)) return DestroyWindow(window) ? 1 : 0;
  return EndDialog(window, result) ? 1 : 0;
}

std::uintptr_t DslGetUserData(HWND window) {
  DslWindow* record = DslWindowOf(window);
  return record != nullptr ? record->user : 0;
}

void DslSetUserData(HWND window, std::uintptr_t value) {
  if (DslWindow* record = DslWindowOf(window)) record->user = value;
}

void DslBeginDrag(HWND dialog, int listId, bool rightButton) {
  DslWindow* record = DslWindowOf(dialog);
  if (record == nullptr) return;
  record->dragList = listId;
  record->dragRight = rightButton;
  SetCapture(dialog);
}

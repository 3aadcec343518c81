// Accelerator tables: entries behind checked handles. Tables made at run time are the
// caller's to destroy; tables loaded from a module's resources are made once per (module,
// id, language) and live as long as the process, as Windows keeps them with the module.

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>


#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/ui/key_held.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace {

struct Table {
  std::vector<ACCEL> entries;
  bool fromResource = false;
};

std::mutex g_lock;

std::map<std::uintptr_t, Table>& Tables() {
  static std::map<std::uintptr_t, Table> tables;
  return tables;
}

// Handles count up from a base no small integer or pointer meets, and are never reused.
std::uintptr_t g_next = 0xAC000010;

HACCEL Add(std::vector<ACCEL> entries, bool fromResource) {
  const std::uintptr_t key = g_next;
  g_next += 0x10;
  Tables().emplace(key, Table{std::move(entries), fromResource});
  return reinterpret_cast<HACCEL>(key);
}

Table* Find(HACCEL table) {
  auto it = Tables().find(reinterpret_cast<std::uintptr_t>(table));
  return it == Tables().end() ? nullptr : &it->second;
}

bool Down(int virtualKey) { return pgr::ui::IsKeyHeld(virtualKey); }

}  // namespace

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0 || count > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard hold(g_lock);
  return Add(std::vector<ACCEL>(entries, entries + count), false);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  std::lock_guard hold(g_lock);
  Table* t = Find(table);
  if (t == nullptr || t->fromResource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Tables().erase(reinterpret_cast<std::uintptr_t>(table));
  return TRUE;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
  std::lock_guard hold(g_lock);
  const Table* t = Find(table);
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const int size = static_cast<int>(t->entries.size());
  if (entries == nullptr) return size;
  const int n = count < size ? (count > 0 ? count : 0) : size;
  for (int i = 0; i < n; ++i) entries[i] = t->entries[static_cast<std::size_t>(i)];
  return n;
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  if (instance == nullptr) instance = GetModuleHandleW(nullptr);
  const UINT id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  const pgr::ui::ResAccelerators* found = pgr::ui::FindAcceleratorTemplate(instance, id, 0);
  if (found == nullptr || found->count == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard hold(g_lock);
  // Keyed by the template found, so each language's table is made once.
  static std::map<std::tuple<HINSTANCE, UINT, const void*>, HACCEL> loaded;
  const auto key = std::make_tuple(instance, id, static_cast<const void*>(found));
  auto it = loaded.find(key);
  if (it != loaded.end() && Find(it->second) != nullptr) return it->second;
  HACCEL made = Add(std::vector<ACCEL>(found->entries, found->entries + found->count), true);
  loaded[key] = made;
  return made;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL table, MSG* msg) {
  if (msg == nullptr || hwnd == nullptr) return 0;
  const UINT message = msg->message;
  const bool key = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  const bool character = message == WM_CHAR || message == WM_SYSCHAR;
  if (!key && !character) return 0;
  // A system key message says Alt was held (bit 29 of lParam) even when the state table
  // missed the press.
  const bool system = message == WM_SYSKEYDOWN || message == WM_SYSCHAR;
  const bool alt = Down(VK_MENU) || (system && (msg->lParam & (LPARAM{1} << 29)) != 0);
  const bool shift = Down(VK_SHIFT);
  const bool control = Down(VK_CONTROL);
  WORD command = 0;
  bool matched = false;
  {
    std::lock_guard hold(g_lock);
    const Table* t = Find(table);
    if (t == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    for (const ACCEL& a : t->entries) {
      const bool virtualKey = (a.fVirt & FVIRTKEY) != 0;
      if (virtualKey != key || a.key != static_cast<WORD>(msg->wParam)) continue;
      if (((a.fVirt & FALT) != 0) != alt) continue;
      if (virtualKey && (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != control)) continue;
      command = a.cmd;
      matched = true;
      break;
    }
  }
  if (!matched || !IsWindowEnabled(hwnd)) return 0;
  // Sent outside the lock: the handler may make, load or destroy tables.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return 1;
}

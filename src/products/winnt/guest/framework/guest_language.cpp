#include "products/winnt/guest/framework/guest_language.h"

#include <map>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/resource_manager.h"

namespace {

// Only the GUI thread localises, starts up and switches, so plain state suffices.
LANGID g_ui_language = kGuestDefaultLanguage;
GuestVisualStyle g_style = GuestVisualStyle::System;
std::map<int, LanguageChangeListener> g_listeners;  // by cookie, so in the order added
int g_next_cookie = 1;

LANGID ApplySelection(LANGID choice) {
  CResourceManager& manager = CResourceManager::Instance();
  manager.SelectLanguage(choice);
  const LANGID language = manager.GetLanguage();
  SetUiLanguageId(language);
  SetThreadUILanguage(language);
  return language;
}

}  // namespace

void SetUiLanguageId(LANGID language) { g_ui_language = language; }
LANGID GetUiLanguageId() { return g_ui_language; }

LANGID GuestLanguageStartup(LANGID storedLanguage) {
  CResourceManager& manager = CResourceManager::Instance();
  for (const GuestLanguage& language : kGuestLanguages) {
    if (language.id != 0) manager.AddLanguage(language.id);
  }
  return ApplySelection(storedLanguage);
}

int AddLanguageChangeListener(LanguageChangeListener listener) {
  const int cookie = g_next_cookie++;
  g_listeners.emplace(cookie, std::move(listener));
  return cookie;
}

void RemoveLanguageChangeListener(int cookie) { g_listeners.erase(cookie); }

LANGID GuestLanguageSwitch(LANGID choice, const std::function<void(LANGID choice)>& store) {
  const LANGID language = ApplySelection(choice);
  if (store) store(choice);
  // A listener may close a window and so remove itself (or another) while we call: walk a
  // copy and skip listeners removed meanwhile.
  const auto listeners = g_listeners;
  for (const auto& [cookie, listener] : listeners) {
    if (g_listeners.count(cookie)) listener(language);
  }
  return language;
}

bool LoadStringForLanguage(std::u16string& text, HINSTANCE module, UINT id, LANGID language) {
  return pgr::ui::LoadStringForLanguage(module, id, language, &text);
}

void SetGuestVisualStyle(GuestVisualStyle style) { g_style = style; }
GuestVisualStyle GetGuestVisualStyle() { return g_style; }

COLORREF GetDialogBackgroundColor() {
  switch (g_style) {
    case GuestVisualStyle::Style1: return 0xF8F1E9;
    case GuestVisualStyle::Style2: return 0xF5F5F5;
    case GuestVisualStyle::Style3: return 0xFAF2F2;
    case GuestVisualStyle::Style4: return 0xEEE7E4;
    case GuestVisualStyle::Style5: return 0xFFFDFB;
    case GuestVisualStyle::System: break;
  }
  return GetSysColor(COLOR_BTNFACE);
}

#include "products/winnt/guest/resources/guest_resources.h"

#include <algorithm>
#include <vector>

#include "platform/sys/module.h"

namespace guest_res {

namespace {

struct Language {
  LANGID id = 0;
  std::vector<pgr::ui::ResString> strings;
  std::vector<pgr::ui::ResDialog> dialogs;
  std::vector<pgr::ui::ResImage> bitmaps;
  std::vector<pgr::ui::ResImage> icons;
  std::vector<pgr::ui::ResMenu> menus;
  std::vector<pgr::ui::ResToolbar> toolbars;
  std::vector<pgr::ui::ResAccelerators> accelerators;
};

struct Module {
  std::vector<Language> languages;
  std::vector<pgr::ui::ResLanguage> tables;
  pgr::ui::ResModule module{"PgrGuest", nullptr, 0};
};

Module* Build() {
  auto* m = new Module;
  for (const auto groups : {BasesTables(), DialogsTables(), LogonTables(), PhonebookTables(),
                             CommonTables(), ShellTables(), ConfigTables(), PanesTables(),
                             SettingsTables(), AppTables(), FrameTables(), RibbonTables(),
                             RcFrameTables(), RcCommandsTables(), ConnectTables(), EventsTables(),
                             ConPageTables(), ActionPanesTables(), QuickConnectTables(),
                             CmdlineTables(), NetworkTables(), FileBoxTables(), HostedTables(),
                             ActionsTables(), InventoryTables()}) {
    for (const GroupTables& g : groups) {
      auto it = std::find_if(m->languages.begin(), m->languages.end(),
                             [&](const Language& l) { return l.id == g.language; });
      if (it == m->languages.end()) {
        m->languages.push_back(Language{g.language, {}, {}, {}, {}, {}, {}, {}});
        it = m->languages.end() - 1;
      }
      it->strings.insert(it->strings.end(), g.strings.begin(), g.strings.end());
      it->dialogs.insert(it->dialogs.end(), g.dialogs.begin(), g.dialogs.end());
      it->bitmaps.insert(it->bitmaps.end(), g.bitmaps.begin(), g.bitmaps.end());
      it->icons.insert(it->icons.end(), g.icons.begin(), g.icons.end());
      it->menus.insert(it->menus.end(), g.menus.begin(), g.menus.end());
      it->toolbars.insert(it->toolbars.end(), g.toolbars.begin(), g.toolbars.end());
      it->accelerators.insert(it->accelerators.end(), g.accelerators.begin(), g.accelerators.end());
    }
  }
  for (Language& l : m->languages) {
    std::sort(l.strings.begin(), l.strings.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    m->tables.push_back(pgr::ui::ResLanguage{l.id, l.strings.data(), l.strings.size(),
                                             l.dialogs.data(), l.dialogs.size(),
                                             l.bitmaps.data(), l.bitmaps.size(), l.icons.data(),
                                             l.icons.size(), l.menus.data(), l.menus.size(),
                                             l.accelerators.empty() ? nullptr : l.accelerators.data(),
                                             l.accelerators.size(), l.toolbars.data(), l.toolbars.size()});
  }
  m->module.languages = m->tables.data();
  m->module.count = m->tables.size();
  return m;
}

}  // namespace

const pgr::ui::ResModule& GuestResourceModule() {
  // Kept for the life of the process: the resource layer holds pointers into it.
  static const Module* module = Build();
  return module->module;
}

HINSTANCE RegisterGuestResources() {
  static const HINSTANCE instance =
      pgr::ui::RegisterResourceModule(GuestResourceModule(), GetModuleHandleW(nullptr));
  return instance;
}

}  // namespace guest_res

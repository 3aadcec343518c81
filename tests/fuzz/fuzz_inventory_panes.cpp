// Inventory documents a Host wrote, shown by the Inventory tab's details and summary panes.
// What must hold whatever the bytes:
// - loading ends with the document shown or with the pane empty (after its error box),
//   never a crash or a hang;
// - every tree item stands for an element of the document shown, and selecting each one
//   fills the list without failing;
// - the summary pane adds at most one row per document, and none for a document that did
//   not load.
//
// Input: byte 0 bit 0 puts the rest as the attributes of a Summary inside a valid
// document, so that most inputs reach the value texts; bit 1 puts it inside Drives (the
// table columns). Otherwise the rest is the document's text.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <QApplication>

#include "fuzz_check.h"
#include "lib/kx/kx_inventory_schema.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace fs = std::filesystem;

namespace {

// Answers every modal at once, as a user who closes each error box.
class CloseEveryModal final : public pgr::ui::ModalHook {
 public:
  void OnModalStarted(HWND window, const pgr::ui::ModalInfo&) override {
    pgr::ui::EndModalLoop(window, IDOK);
  }
};

struct Panes {
  CFrameWnd frame;
  std::unique_ptr<CDlgBaseCfgView> detailsView;
  std::unique_ptr<CDlgBaseCfgView> summaryView;
  CDlgActionInventoryDetails* details = nullptr;
  CDlgActionInventorySummary* summary = nullptr;
  fs::path file;
};

Panes* g_panes = nullptr;

void CheckTree(CTreeCtrl& tree, HTREEITEM item, int depth) {
  FUZZ_CHECK(depth < 200);
  for (; item != nullptr; item = tree.GetNextSiblingItem(item)) {
    FUZZ_CHECK(tree.GetItemData(item) != 0);
    tree.SelectItem(item);
    CheckTree(tree, tree.GetChildItem(item), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  static CloseEveryModal closer;
  pgr::ui::SetModalHook(&closer);
  HINSTANCE module = pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(),
                                                     GetModuleHandleW(nullptr));
  auto translator = std::make_unique<CResourceManagerTranslator>(
      module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; });
  CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::move(translator)));
  AfxSetResourceHandle(module);
  GuestLanguageStartup(1033);

  static Panes panes;
  if (!panes.frame.Create(nullptr, u"Inventory", WS_OVERLAPPEDWINDOW, CRect(0, 0, 800, 600),
                          nullptr, 0)) {
    std::abort();
  }
  panes.details = new CDlgActionInventoryDetails;
  panes.detailsView = std::make_unique<CDlgBaseCfgView>(panes.details, CDlgActionInventoryDetails::IDD);
  panes.summary = new CDlgActionInventorySummary;
  panes.summaryView = std::make_unique<CDlgBaseCfgView>(panes.summary, CDlgActionInventorySummary::IDD);
  if (!panes.detailsView->Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 800, 600), &panes.frame, 0xE901) ||
      !panes.summaryView->Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 800, 600), &panes.frame, 0xE902)) {
    std::abort();
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgr-fuzz-panes-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  panes.file = fs::path(pattern) / "Host.xml";
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_panes->file.parent_path(), ec);
  });
  g_panes = &panes;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || g_panes == nullptr) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (data[0] & 1) {
    text = "<System_Information><Generation Generation_Host_ID=\"h\"/><Summary " + rest +
           "/></System_Information>";
  } else if (data[0] & 2) {
    text = "<System_Information><Components><Storage><Drives><Drive " + rest +
           "/></Drives></Storage></Components></System_Information>";
  } else {
    text = rest;
  }
  {
    std::ofstream out(g_panes->file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  CDlgActionInventoryDetails& details = *g_panes->details;
  details.ShowInventoryFile(CString(g_panes->file.string().c_str()));
  CTreeCtrl& tree = details.Tree();
  if (details.Document() == nullptr) {
    FUZZ_CHECK(tree.GetRootItem() == nullptr);
    FUZZ_CHECK(details.List().GetItemCount() == 0);
  } else {
    CheckTree(tree, tree.GetRootItem(), 0);
  }
  pgr::ui::PumpMessages();

  KxXmlSystemInfo document(KxXmlGetInventorySchema());
  const bool loaded = document.LoadText(text.c_str()) == 0;
  CDlgActionInventorySummary& summary = *g_panes->summary;
  summary.ClearInventory();
  const int row = summary.AddInventory(loaded ? &document : nullptr);
  FUZZ_CHECK(summary.List().GetItemCount() == (row >= 0 ? 1 : 0));
  if (!loaded) FUZZ_CHECK(row == -1);
  return 0;
}

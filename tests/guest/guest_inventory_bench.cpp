// The Inventory tab's summary and both chart panes rebuilt over 1,000 Host inventories,
// beside loading the same documents alone, in the same run.
//
//   pgr_guest_inventory_bench [--documents N] [--runs R]
// Prints the best of R runs (default 3) of each and the ratio of the panes' rebuild to the
// loading.

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_inventory_schema.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/test_env.h"
#include "support/test_setup.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A Host's inventory: systems and memory sizes vary across the families the charts count.
std::string InventoryText(int i) {
  static const char* const kTypes[] = {"NT-based", "NT-based", "OS_X-based", "Mobile OS", "Windows CE-based"};
  static const char* const kVersions[] = {"10.0", "6.1", "14.2", "13", "6.0"};
  const int kind = i % 5;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<System_Information>\r\n";
  text += "  <Generation Generation_Date=\"2026-12-29T12:00:00\" Generation_Host_ID=\"host" + std::to_string(i) + "\"/>\r\n";
  text += "  <Summary Summary_Computer_Name=\"HOST" + std::to_string(i) + "\" Summary_OS_Name=\"" +
          (kind == 3 ? "Android" : "System") + "\" Summary_OS_Type=\"" + kTypes[kind] +
          "\" Summary_OS_Version=\"" + kVersions[kind] + "\" Summary_OS_Build=\"" +
          std::to_string(19000 + i % 2000) + "\" Summary_System_Model=\"Model " + std::to_string(i % 17) +
          "\" Summary_Memory_Physical_Total=\"" + std::to_string(250000 * (1 + i % 64)) + "\"/>\r\n";
  text += "  <Components><Storage><Drives><Drive Name=\"C:\" SubType=\"3\" Size=\"512000\"/></Drives></Storage></Components>\r\n";
  if (i % 7 == 0) text += "  <Software><Os_Environment OS_Product_Type=\"3\"/></Software>\r\n";
  text += "</System_Information>\r\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--documents") count = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  pgr::test::SetUpTestProcess();
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const HINSTANCE module = pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(), GetModuleHandleW(nullptr));
  CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::make_unique<CResourceManagerTranslator>(
      module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; })));
  AfxSetResourceHandle(module);
  GuestLanguageStartup(1033);

  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(InventoryText(i));

  CFrameWnd frame;
  frame.Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW, CRect(0, 0, 1000, 700), nullptr, 0);
  CRect client;
  frame.GetClientRect(&client);
  std::vector<std::unique_ptr<CDlgBaseCfgView>> views;
  std::vector<CDlgActionInventory*> panes;
  const struct {
    CDlgActionInventory* pane;
    UINT templateId;
  } made[] = {{new CDlgActionInventorySummary, CDlgActionInventorySummary::IDD},
              {new CDlgActionInventoryPieChartOS, CDlgActionInventoryPieChart::IDD},
              {new CDlgActionInventoryPieChartTotMem, CDlgActionInventoryPieChart::IDD}};
  std::vector<std::unique_ptr<KxXmlSystemInfo>> documents;
  for (const auto& m : made) {
    views.push_back(std::make_unique<CDlgBaseCfgView>(m.pane, m.templateId));
    if (!views.back()->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, client, &frame,
                              0xE901 + static_cast<UINT>(views.size()))) {
      std::fprintf(stderr, "an inventory pane could not be made\n");
      return 1;
    }
    m.pane->SetDocumentSource([&documents](const CDlgActionInventory::DocumentVisitor& visit) {
      for (const auto& document : documents) visit(document.get());
    });
    m.pane->RecheckExternalChange(TRUE);
    panes.push_back(m.pane);
  }
  frame.ShowWindow(SW_SHOW);

  double loadBest = 1e9;
  double panesBest = 1e9;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point a = Clock::now();
    std::vector<std::unique_ptr<KxXmlSystemInfo>> loaded;
    for (const std::string& text : texts) {
      auto document = std::make_unique<KxXmlSystemInfo>(KxXmlGetInventorySchema());
      if (document->LoadText(text.c_str()) == 0) loaded.push_back(std::move(document));
    }
    const Clock::time_point b = Clock::now();
    documents = std::move(loaded);
    for (CDlgActionInventory* pane : panes) pane->RequestRefresh();
    pgr::ui::PumpMessages();
    const Clock::time_point c = Clock::now();
    loadBest = std::min(loadBest, Seconds(b - a));
    panesBest = std::min(panesBest, Seconds(c - b));
  }
  auto* summary = static_cast<CDlgActionInventorySummary*>(panes[0]);
  auto* systems = static_cast<CDlgActionInventoryPieChart*>(panes[1]);
  auto* memory = static_cast<CDlgActionInventoryPieChart*>(panes[2]);
  std::printf("%d inventories (%zu loaded), best of %d runs\n", count, documents.size(), runs);
  std::printf("  loading the documents alone                 %8.3f s\n", loadBest);
  std::printf("  summary (%d rows) and charts (%d, %d) rebuilt %8.3f s\n", summary->List().GetItemCount(),
              systems->ChartsInUse(), memory->ChartsInUse(), panesBest);
  std::printf("  ratio panes / loading                       %8.2f\n", loadBest > 0 ? panesBest / loadBest : -1.0);
  views.clear();
  frame.DestroyWindow();
  return summary->List().GetItemCount() == count ? 0 : 1;
}

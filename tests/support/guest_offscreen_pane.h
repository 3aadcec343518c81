#pragma once
// A Guest pane in its options view over a frame, on an offscreen Qt application with the
// Guest's resources in English: for the fuzz targets and benchmarks that drive a pane
// without the test fixtures. Make one per process.

#include <QApplication>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace pgr::test {

class OffscreenGuestPane {
 public:
  // `page` is owned by its view from here on.
  OffscreenGuestPane(CDlgBaseCfg* page, UINT templateId, const char* programName) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    argv_[0] = const_cast<char*>(programName);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    const HINSTANCE module = guest_res::RegisterGuestResources();
    auto translator = std::make_unique<CResourceManagerTranslator>(
        module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; });
    CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::move(translator)));
    AfxSetResourceHandle(module);
    GuestLanguageStartup(1033);
    frame_ = std::make_unique<CFrameWnd>();
    frame_->Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW, CRect(0, 0, 800, 600), nullptr, 0);
    view_ = std::make_unique<CDlgBaseCfgView>(page, templateId);
    CRect client;
    frame_->GetClientRect(&client);
    view_->Create(nullptr, nullptr, WS_CHILD | WS_BORDER, client, frame_.get(), 0xE901);
  }
  CDlgBaseCfg* Page() const { return view_->GetPage(); }

 private:
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<CFrameWnd> frame_;
  std::unique_ptr<CDlgBaseCfgView> view_;
};

}  // namespace pgr::test

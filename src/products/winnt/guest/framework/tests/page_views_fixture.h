#pragma once
// A frame holding pages the way the main frame holds its navigation views: each page in an
// options view that is a hidden child with a border over the frame's client area, with
// ids counting up from the first pane id.

#include <memory>
#include <vector>

#include "platform/ui/afx_view.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"

namespace guest_test {

class PageViewsTest : public GuestResourcesTest {
 protected:
  explicit PageViewsTest(CSize frameSize) : frameSize_(frameSize) {}

  void SetUp() override {
    GuestResourcesTest::SetUp();
    frame_ = std::make_unique<CFrameWnd>();
    ASSERT_TRUE(frame_->Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW,
                               CRect(0, 0, frameSize_.cx, frameSize_.cy), nullptr, 0));
  }
  void TearDown() override {
    views_.clear();
    if (frame_->m_hWnd) frame_->DestroyWindow();
    frame_.reset();
    DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  // The page in a new view (owned by the view); null when the view cannot be made.
  CDlgBaseCfg* CreatePageView(CDlgBaseCfg* page, UINT templateId) {
    auto view = std::make_unique<CDlgBaseCfgView>(page, templateId);
    CRect client;
    frame_->GetClientRect(&client);
    const UINT id = 0xE901 + static_cast<UINT>(views_.size());
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_BORDER, client, frame_.get(), id)) {
      return nullptr;
    }
    views_.push_back(std::move(view));
    return views_.back()->GetPage();
  }

  std::unique_ptr<CFrameWnd> frame_;
  std::vector<std::unique_ptr<CDlgBaseCfgView>> views_;

 private:
  CSize frameSize_;
};

}  // namespace guest_test

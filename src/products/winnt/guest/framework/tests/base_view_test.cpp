// The options views in the main frame: a view made by class name, a view hosting a
// configuration page that follows the view's size, the frame's broadcast reaching the
// page, and the language switch re-titling it.

#include "products/winnt/guest/framework/base_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "support/test_env.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "guest_test_fixture.h"
#include "test_config_document.h"
#include "window_texts.h"

namespace {

using namespace guest_test;

// Page that notes the calls it receives in a log owned by the test. The destructor writes to the
// log too, so the log must be declared before the view that owns the page.
class RecordingPage : public CDlgBaseCfg {
 public:
  explicit RecordingPage(std::vector<std::string>* log) : CDlgBaseCfg(kPageTemplate), log_(log) {}
  ~RecordingPage() override { log_->push_back("page deleted"); }

  void BuildControlRecords() override {
    CSimpleControl::ClearLayout(m_records);
    // The label's text is bound by string id, not as fixed text, which is what lets a language
    // switch re-title it.
    CSimpleControl::AddControl(m_records, kRecordStatic, kHostLabel, {static_cast<int>(kUpdateRequestCaptionId)});
  }
  void LoadFromConfig(KxXmlConfig*) override { log_->push_back("load"); }
  void StoreToConfig(KxXmlConfig*) override { log_->push_back("store"); }
  void OnConfigCommitted(KxXmlConfig*) override { log_->push_back("committed"); }
  void SetConfigurationMode(DWORD flags, DWORD) override { log_->push_back("mode " + std::to_string(flags)); }

 private:
  std::vector<std::string>* log_;
};

class GuestBaseViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resources come first because the frame and the pages load their texts and templates from
    // them.
    guest_test::StartEnglishResources(PageModule(), module_);
    frame_ = std::make_unique<CMainFrame>();
    // The views need the frame's configuration, not the engine.
    CMainFrame::SetControlOptionalForTesting(true);
    ASSERT_TRUE(frame_->Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW, CRect(0, 0, 500, 360), nullptr, 0));
    ASSERT_EQ(GetMainFrame(), frame_.get());
  }
  void TearDown() override {
    // The window is destroyed while its C++ object still exists, and the resources are stopped
    // last, after their users are gone.
    frame_->DestroyWindow();
    frame_.reset();
    CMainFrame::SetControlOptionalForTesting(false);
    EXPECT_EQ(GetMainFrame(), nullptr);
    guest_test::StopResources(module_);
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6CC0);
  std::unique_ptr<CMainFrame> frame_;
};

// A view made by class name has no way to receive a page. The broadcasts must therefore cope with
// a null page, and the external change must answer 0.
TEST_F(GuestBaseViewTest, ViewByClassNameHasNoPageAndForwardsNothing) {
  CView* made = frame_->CreateView("CDlgBaseCfgView");
  ASSERT_NE(made, nullptr);
  auto* view = dynamic_cast<CDlgBaseCfgView*>(made);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetPage(), nullptr);
  EXPECT_TRUE(IsWindow(view->m_hWnd));
  frame_->AddOptionsView(view);
  frame_->SetConfig(std::make_unique<TestConfigDocument>(), "");
  frame_->BroadcastLoadFromConfig();
  frame_->BroadcastExternalConfigChange();
  frame_->BroadcastConfigurationMode(0x10, 0);
  frame_->LocalizeViews(CResourceManager::Instance());
  EXPECT_EQ(view->OnExternalConfigChange(), 0);
  // The frame is told to forget the view before TearDown destroys the window.
  frame_->RemoveOptionsView(view);
}

TEST_F(GuestBaseViewTest, HostedPageIsCreatedSizedAndToldEverything) {
  // Declared outside the block so that it can still be read after the view, and with it the page,
  // has been destroyed.
  std::vector<std::string> log;
  {
    CDlgBaseCfgView view(new RecordingPage(&log), kPageTemplate);
    ASSERT_TRUE(view.Create(nullptr, nullptr, WS_VISIBLE, CRect(0, 0, 300, 200), frame_.get(), AFX_IDW_PANE_FIRST));
    CDlgBaseCfg* page = view.GetPage();
    ASSERT_TRUE(page && IsWindow(page->m_hWnd));
    EXPECT_EQ(::GetParent(page->m_hWnd), view.m_hWnd);

    // The position 10,10 differs from the origin on purpose: the page must follow the view's size
    // but stay at 0,0 inside it.
    view.MoveWindow(10, 10, 420, 250, TRUE);
    CRect rect;
    ::GetWindowRect(page->m_hWnd, &rect);
    // A RECT is two POINTs in memory, so a count of 2 converts both corners from screen to view
    // coordinates.
    MapWindowPoints(nullptr, view.m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect, CRect(0, 0, 420, 250));

    frame_->AddOptionsView(&view);
    auto document = std::make_unique<TestConfigDocument>();
    frame_->SetConfig(std::move(document), "");
    frame_->BroadcastLoadFromConfig();
    frame_->BroadcastConfigurationMode(0x10, 0);
    {
      pgr::ui::testing::ModalAnswerer answerer;
      // The expectation is set before the commit because the message box is modal and the call
      // returns only once it is answered.
      answerer.ExpectMessageBox(20045, pgr::ui::testing::ClickResult(IDOK));  // the save failed
      EXPECT_FALSE(frame_->CommitConfiguration(nullptr, 0, 0)) << "no path to save to";
    }
    // 0x10 is logged in decimal as 16. "store" is there because the pages write into the document
    // before the save fails; "committed" must be missing.
    EXPECT_EQ(log, (std::vector<std::string>{"load", "mode 16", "store"}))
        << "a refused commit tells no view of a commit";

    // The main frame's language switch re-localises every options view's page.
    EXPECT_EQ(Text(GetDlgItem(page->m_hWnd, kHostLabel)), u"Update request");
    // The listener uses frame_ by reference, so it is removed again below, before TearDown resets
    // the frame.
    const int cookie = AddLanguageChangeListener([&](LANGID) { frame_->LocalizeViews(CResourceManager::Instance()); });
    GuestLanguageSwitch(1031, nullptr);
    EXPECT_EQ(Text(GetDlgItem(page->m_hWnd, kHostLabel)), u"Aktualisierungsanfrage");
    GuestLanguageSwitch(1033, nullptr);
    EXPECT_EQ(Text(GetDlgItem(page->m_hWnd, kHostLabel)), u"Update request");
    RemoveLanguageChangeListener(cookie);
    frame_->RemoveOptionsView(&view);
  }
  EXPECT_EQ(log.back(), "page deleted") << "the view owns its page";
}

// The view must not survive as an empty shell: when its page has no template, Create fails as a
// whole and leaves no window handle.
TEST_F(GuestBaseViewTest, ViewCreationFailsWhenThePageCannot) {
  std::vector<std::string> log;
  CDlgBaseCfgView view(new RecordingPage(&log), 4711);  // no such template
  EXPECT_FALSE(view.Create(nullptr, nullptr, WS_VISIBLE, CRect(0, 0, 300, 200), frame_.get(), AFX_IDW_PANE_FIRST));
  EXPECT_EQ(view.m_hWnd, nullptr);
}

TEST_F(GuestBaseViewTest, CommitStoresSavesAndTellsEveryViewInOrder) {
  std::vector<std::string> first, second;
  CDlgBaseCfgView a(new RecordingPage(&first), kPageTemplate);
  CDlgBaseCfgView b(new RecordingPage(&second), kPageTemplate);
  ASSERT_TRUE(a.Create(nullptr, nullptr, WS_VISIBLE, CRect(0, 0, 300, 200), frame_.get(), AFX_IDW_PANE_FIRST));
  // The second view is created without WS_VISIBLE, so the test also shows that a hidden view is
  // stored and told.
  ASSERT_TRUE(b.Create(nullptr, nullptr, 0, CRect(0, 0, 300, 200), frame_.get(), AFX_IDW_PANE_FIRST + 1));
  frame_->AddOptionsView(&a);
  frame_->AddOptionsView(&b);
  const std::string path = (pgr::test::TestHome() / "views" / "guest.xml").string();
  // The folder is made beforehand, so the commit only has to write the file.
  std::filesystem::create_directories(pgr::test::TestHome() / "views");
  frame_->SetConfig(std::make_unique<TestConfigDocument>(), path);
  EXPECT_TRUE(frame_->CommitConfiguration(nullptr, 0, 0));
  // Each page has its own log, so these checks prove the order within a view, not the order
  // between the two.
  EXPECT_EQ(first, (std::vector<std::string>{"store", "committed"}));
  EXPECT_EQ(second, (std::vector<std::string>{"store", "committed"}));
  EXPECT_TRUE(std::filesystem::exists(path));
  int pending = 0;
  // A non-null first argument is refused outright, although the same document was saved just
  // before.
  EXPECT_FALSE(frame_->CommitConfiguration(&pending, 0, 0)) << "pending changes are not handled here";
  frame_->RemoveOptionsView(&a);
  frame_->RemoveOptionsView(&b);
}

}  // namespace

namespace {

// Reads the file as raw bytes. A file that cannot be opened gives an empty text, so callers must
// check for that before they search it.
std::string FileText(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  std::string text;
  if (!file) return text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
}

// The committed settings file holds the passwords only protected, also when the file it
// was read from declared no protection.
TEST_F(GuestBaseViewTest, CommitNeverWritesASecretInClear) {
  std::filesystem::create_directories(pgr::test::TestHome() / "commit");
  const std::filesystem::path path = pgr::test::TestHome() / "commit" / "guest.xml";
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  ASSERT_EQ(document->CreateDefault(), 0u);
  document->UseNames();
  // Asks the document for no protection at all; the commit has to protect the password in spite of
  // it.
  document->SetWriteEncodingMode(kKxXmlEncodeNone);
  document->SetSkinProxyAuthPassword(KxString("proxy-secret-7", true));
  // Taken before the move: the frame owns the document afterwards, and this pointer is valid only
  // while the frame keeps it.
  KxXmlConfigKovraGuest* config = document.get();
  frame_->SetConfig(std::move(document), path.string());
  ASSERT_TRUE(frame_->CommitConfiguration(nullptr, 0, 0));
  const std::string text = FileText(path);
  // Without this check a missing file would pass the searches below, since nothing is found in an
  // empty text.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("proxy-secret-7"), std::string::npos) << text;
  EXPECT_EQ(text.find("(RAW)"), std::string::npos);
  // Only the written form is protected; the document in memory still gives the password as it was
  // set.
  EXPECT_EQ(std::string(config->GetSkinProxyAuthPassword()->GetUtf8()), "proxy-secret-7");

  // Reading the file into a second document shows that the protected form can be turned back into
  // the same password.
  KxXmlConfigKovraGuest back;
  ASSERT_EQ(KxGuestConfigLoad(back, path.string().c_str(), nullptr), 0u);
  EXPECT_EQ(std::string(back.GetSkinProxyAuthPassword()->GetUtf8()), "proxy-secret-7");
}

}  // namespace

// The configuration contract driven as a user drives an options page: typing and clicks
// in a page hosted by its options view in the main frame, the document loaded from and
// saved to a file under the test's home, and the questions the page asks answered by id.

#include "products/winnt/guest/framework/cfg_base.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/registry.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "support/test_env.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "test_config_document.h"
#include "window_texts.h"

namespace {

using namespace guest_test;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;

// The tests switch the ThemeActive value below this key to make pages with and without themes.
constexpr char16_t kThemeKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";

using guest_test::ReadAll;

// The main frame with the document saved at <home>/cfg/guest.xml (host "alpha.example",
// password "secret"), one options view hosting the test page, loaded as at start.
class GuestCfgPageTest : public ::testing::Test {
 protected:
  // Builds from the outside in: resources, the saved file, the frame with its configuration, then
  // the view with its page. The load broadcast comes last because it needs both the document and
  // the registered view.
  void SetUp() override {
    guest_test::StartEnglishResources(PageModule(), module_);

    path_ = pgr::test::TestHome() / "cfg" / "guest.xml";
    std::filesystem::create_directories(path_.parent_path());
    auto document = std::make_unique<TestConfigDocument>();
    document->SetHost(u"alpha.example");
    CDlgBaseCfg::SetStringAttribute(document->Options(), kAttrPassword, u"secret");
    // The file is written before the frame takes the document, so StoredHost has something to read
    // even in tests that never save.
    ASSERT_EQ(document->WriteFile(path_.string().c_str(), 0), 0u);

    frame_ = std::make_unique<CMainFrame>();
    // The page needs the frame's configuration, not the engine.
    CMainFrame::SetControlOptionalForTesting(true);
    ASSERT_TRUE(frame_->Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW, CRect(0, 0, 520, 360), nullptr, 0));
    frame_->SetConfig(std::move(document), path_.string());
    page_ = new TestConfigPage;
    view_ = std::make_unique<CDlgBaseCfgView>(page_, kPageTemplate);
    ASSERT_TRUE(view_->Create(nullptr, nullptr, WS_VISIBLE, CRect(0, 0, 400, 260), frame_.get(),
                              AFX_IDW_PANE_FIRST));
    frame_->AddOptionsView(view_.get());
    frame_->SetActiveView(view_.get());
    frame_->ShowWindow(SW_SHOW);
    frame_->BroadcastLoadFromConfig();
    // Filling the controls from the document must not count as an edit by the user.
    ASSERT_FALSE(page_->IsModified());
  }
  // TearDown also runs when an assertion stopped SetUp half way, hence the checks for a missing
  // frame. The view goes before the frame, whose child window it is.
  void TearDown() override {
    if (frame_) frame_->RemoveOptionsView(view_.get());
    view_.reset();
    if (frame_) frame_->DestroyWindow();
    frame_.reset();
    CMainFrame::SetControlOptionalForTesting(false);
    guest_test::StopResources(module_);
  }

  HWND Item(int id) const { return GetDlgItem(page_->m_hWnd, id); }
  QWidget* Widget(int id) const { return pgr::ui::WidgetOf(Item(id)); }
  std::u16string Shown(int id) const { return Text(Item(id)); }
  // Selects the whole text and types over it, as a user does.
  void TypeOver(int id, const char* text) {
    // The range 0 to -1 selects everything, so the first key typed replaces the old text.
    SendMessageW(Item(id), EM_SETSEL, 0, -1);
    QTest::keyClicks(Widget(id), text);
  }
  void Click(int id) { QTest::mouseClick(Widget(id), Qt::LeftButton); }
  // The cast holds because the tests here give the frame nothing but a TestConfigDocument; without
  // a document the result is null.
  TestConfigDocument* Document() const { return static_cast<TestConfigDocument*>(frame_->GetConfig()); }
  // Loads the file into a fresh document, so the answer is what reached the disk and not what the
  // frame holds in memory.
  std::u16string StoredHost() {
    TestConfigDocument stored;
    EXPECT_EQ(stored.Load(path_.string().c_str()), 0u);
    return stored.Host();
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6C40);
  std::filesystem::path path_;
  std::unique_ptr<CMainFrame> frame_;
  TestConfigPage* page_ = nullptr;  // owned by the view
  std::unique_ptr<CDlgBaseCfgView> view_;
};

TEST_F(GuestCfgPageTest, TypingMarksModifiedAndApplyStoresThroughTheFrameToTheFile) {
  EXPECT_EQ(Shown(kHostEdit), u"alpha.example");
  // The stored password is "secret", but the edit shows only the placeholder.
  EXPECT_EQ(Shown(kPasswordEdit), kPasswordPlaceholder);
  EXPECT_EQ(SendMessageW(Item(kRememberCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);

  TypeOver(kHostEdit, "beta.example");
  EXPECT_TRUE(page_->IsModified()) << "EN_CHANGE of the typing";
  Click(kRememberCheck);
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(page_->m_hWnd), "GuestCfgPage-modified").empty());

  Click(kPageApplyButton);
  EXPECT_FALSE(page_->IsModified());
  // One click on Apply must store exactly once.
  EXPECT_EQ(page_->stores, 1);
  EXPECT_EQ(Document()->Host(), u"beta.example");
  // Document and file are checked separately, because a commit could change the one without
  // reaching the other.
  EXPECT_EQ(StoredHost(), u"beta.example");
  const std::string file = ReadAll(path_);
  EXPECT_NE(file.find("beta.example"), std::string::npos) << file;
  EXPECT_NE(file.find("secret"), std::string::npos) << "the untouched placeholder kept the password";
}

TEST_F(GuestCfgPageTest, CancelRestoresStoredValuesAndKeepsTheWindow) {
  // The counter is compared, not the text: a reload on a clean page would show the same values and
  // go unnoticed.
  const int loads = page_->loads;
  Click(kPageCancelButton);
  EXPECT_EQ(page_->loads, loads) << "a clean page does nothing on Cancel";

  TypeOver(kHostEdit, "typo.example");
  ASSERT_TRUE(page_->IsModified());
  Click(kPageCancelButton);
  EXPECT_EQ(Shown(kHostEdit), u"alpha.example");
  EXPECT_FALSE(page_->IsModified());
  EXPECT_TRUE(IsWindow(page_->m_hWnd));
  EXPECT_TRUE(page_->IsWindowVisible());

  // Escape reaches the dialog's OnCancel too: same rule, and the page stays.
  TypeOver(kHostEdit, "again.example");
  // A dialog turns Escape into its cancel command, and the default handling would close the page.
  QTest::keyClick(Widget(kHostEdit), Qt::Key_Escape);
  EXPECT_TRUE(IsWindow(page_->m_hWnd));
  EXPECT_EQ(Shown(kHostEdit), u"alpha.example");
  // Neither way of cancelling may have written anything to the file.
  EXPECT_EQ(StoredHost(), u"alpha.example");
}

TEST_F(GuestCfgPageTest, RefusedCommitReloadsTheStoredValues) {
  // A path below a regular file cannot be written, not even by root.
  pgr::test::WriteFile(pgr::test::TestHome() / "cfg" / "blocker", "x");
  frame_->SetConfig(std::make_unique<TestConfigDocument>(), (pgr::test::TestHome() / "cfg" / "blocker" / "guest.xml").string());
  // A new document starts with the host "localhost", so it is given the value that the page is
  // expected to return to.
  Document()->SetHost(u"alpha.example");
  page_->ReloadFromConfig();

  TypeOver(kHostEdit, "lost.example");
  ModalAnswerer answerer;
  // Set before the click, because the click does not return until the modal box has been answered.
  answerer.ExpectMessageBox(20045, ClickResult(IDOK));  // "Error saving configuration file."
  Click(kPageApplyButton);
  // Apply first puts "lost.example" into the document and then fails to save, so both the control
  // and the document have to go back to "alpha.example".
  EXPECT_EQ(Shown(kHostEdit), u"alpha.example");
  EXPECT_EQ(Document()->Host(), u"alpha.example") << "the refused values left the document too";
  EXPECT_FALSE(page_->IsModified());
}

TEST_F(GuestCfgPageTest, NoFrameDocumentLeavesTheControlsOnReload) {
  frame_->SetConfig(nullptr, "");
  TypeOver(kHostEdit, "kept.example");
  page_->ReloadFromConfig();
  EXPECT_EQ(Shown(kHostEdit), u"kept.example");
  // The typed text stays, since there is nothing to load over it, yet the reload still clears the
  // modified flag.
  EXPECT_FALSE(page_->IsModified());
  TypeOver(kHostEdit, "kept2.example");
  Click(kPageApplyButton);  // no document: the commit is refused, nothing to reload
  EXPECT_EQ(Shown(kHostEdit), u"kept2.example");
}

// The page is edited and then hidden, so the change is only noted. The question waits until the
// active view changes and is then asked a single time.
TEST_F(GuestCfgPageTest, ExternalChangeWhileHiddenAsksOnceOnActivation) {
  ModalAnswerer answerer;
  TypeOver(kHostEdit, "edited.example");
  view_->ShowWindow(SW_HIDE);
  // Changing the document directly stands for the re-read; the page learns of it only through the
  // broadcast.
  Document()->SetHost(u"gamma.example");  // another instance saved; the frame re-read it
  frame_->BroadcastExternalConfigChange();
  EXPECT_TRUE(page_->IsExternalChangeDeferred());
  EXPECT_EQ(Shown(kHostEdit), u"edited.example") << "not loaded over the hidden edits";

  // A second view is needed so that the active view can really change; it takes the next pane id.
  CView* other = frame_->CreateView(RUNTIME_CLASS(CBaseView), AFX_IDW_PANE_FIRST + 1);
  ASSERT_NE(other, nullptr);
  view_->ShowWindow(SW_SHOW);
  answerer.ExpectMessageBox(kUpdateRequestTextId, MB_YESNO, ClickResult(IDYES));
  frame_->SetActiveView(other);   // the hosting view is deactivated: asked now
  frame_->SetActiveView(view_.get());  // and not again
  // Two activation changes, one question: the first answer must clear the deferred state.
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, kUpdateRequestTextId), 1);
  EXPECT_FALSE(page_->IsExternalChangeDeferred());
  EXPECT_FALSE(page_->IsModified());
  EXPECT_EQ(Shown(kHostEdit), u"gamma.example") << "Yes takes the new document";
}

// The page is visible here, so the question comes during the broadcast itself. No keeps
// "mine.example" on screen while the document already holds "theirs.example".
TEST_F(GuestCfgPageTest, AnsweringNoKeepsTheEditsAndTheModifiedFlag) {
  ModalAnswerer answerer;
  TypeOver(kHostEdit, "mine.example");
  const int loads = page_->loads;
  Document()->SetHost(u"theirs.example");
  // The callback runs while the box is open, so the text and title are read before the button is
  // pressed.
  answerer.ExpectMessageBox(kUpdateRequestTextId, [](HWND box) {
    EXPECT_EQ(pgr::ui::MessageBoxText(box),
              u"The configuration data was changed by other user. Would you like to update the dialog?");
    EXPECT_EQ(Text(box), u"Update request");
    // ClickResult gives a callable that presses the button, so it is called with the box to end
    // the modal loop.
    ClickResult(IDNO)(box);
  });
  frame_->BroadcastExternalConfigChange();
  EXPECT_EQ(Shown(kHostEdit), u"mine.example");
  EXPECT_TRUE(page_->IsModified());
  // The unchanged counter shows that No does not load even in part.
  EXPECT_EQ(page_->loads, loads);

  // A clean page takes the change without a question.
  Click(kPageCancelButton);  // back to the document: "theirs"
  // No expectation is set for this broadcast, because a clean page has no edits to lose and simply
  // loads.
  Document()->SetHost(u"third.example");
  frame_->BroadcastExternalConfigChange();
  EXPECT_EQ(Shown(kHostEdit), u"third.example");
}

TEST_F(GuestCfgPageTest, UpdateQuestionInTheUsersLanguage) {
  ModalAnswerer answerer;
  // Only the thread's UI language is changed here, not the program's selection, and the question
  // has to follow it.
  SetThreadUILanguage(1031);
  TypeOver(kHostEdit, "mine.example");
  answerer.ExpectMessageBox(kUpdateRequestTextId, [](HWND box) {
    EXPECT_EQ(Text(box), u"Aktualisierungsanfrage");
    // Part of the wording is enough to tell the German text from the English one.
    EXPECT_NE(pgr::ui::MessageBoxText(box).find(u"Konfigurationsdaten"), std::u16string::npos);
    ClickResult(IDYES)(box);
  });
  frame_->BroadcastExternalConfigChange();
  EXPECT_FALSE(page_->IsModified());
}

// The placeholder must never be saved as a password. Untouched it means "keep", an emptied edit
// means "remove", and anything typed replaces the stored value; with nothing stored the edit
// starts empty.
TEST_F(GuestCfgPageTest, PasswordPlaceholderCases) {
  struct Case {
    const char* what;
    const char16_t* stored;
    const char16_t* shown;
    int action;  // 0 untouched, 1 cleared, 2 typed over
    const char16_t* expected;
  } cases[] = {
      {"stored, untouched", u"secret", kPasswordPlaceholder, 0, u"secret"},
      {"stored, cleared", u"secret", kPasswordPlaceholder, 1, u""},
      {"stored, typed over", u"secret", kPasswordPlaceholder, 2, u"n3w"},
      {"none, typed", u"", u"", 2, u"n3w"},
      {"none, untouched", u"", u"", 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written straight into the document and then reloaded, so a case does not depend on what the
    // one before it saved.
    CDlgBaseCfg::SetStringAttribute(Document()->Options(), kAttrPassword, c.stored);
    page_->ReloadFromConfig();
    EXPECT_EQ(Shown(kPasswordEdit), c.shown);
    if (c.action == 1) {
      SendMessageW(Item(kPasswordEdit), EM_SETSEL, 0, -1);
      // With everything selected, one Backspace empties the edit.
      QTest::keyClick(Widget(kPasswordEdit), Qt::Key_Backspace);
    } else if (c.action == 2) {
      TypeOver(kPasswordEdit, "n3w");
    }
    Click(kPageApplyButton);
    CString stored;
    CDlgBaseCfg::GetStringAttribute(Document()->Options(), kAttrPassword, stored);
    // In the third case the page shows the placeholder, "n3w" is typed over it and Apply leaves
    // "n3w" in the document.
    EXPECT_EQ(stored.str(), c.expected);
  }
}

// ---- background and colours --------------------------------------------------------------------

class RecordingVisualManager : public CMFCVisualManager {
  DECLARE_DYNCREATE(RecordingVisualManager)

 public:
  void OnFillDialogBackground(CDC* dc, CRect rect) override {
    fills.push_back(rect);
    CMFCVisualManager::OnFillDialogBackground(dc, rect);
  }
  // Static because the framework makes the manager from its runtime class, which leaves the test
  // without a pointer to the instance.
  static inline std::vector<CRect> fills;
};
IMPLEMENT_DYNCREATE(RecordingVisualManager, CMFCVisualManager)

TEST_F(GuestCfgPageTest, ThemedPagesEraseThroughTheVisualManager) {
  ASSERT_TRUE(page_->IsThemed() && page_->HasCustomBackground()) << "Windows 10 with themes active";
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(RecordingVisualManager)));
  CRect client;
  page_->GetClientRect(&client);
  HDC dc = GetDC(page_->m_hWnd);
  struct Case {
    const char* what;
    bool themed;
    bool transparent;
    bool fills;
  } cases[] = {{"themed", true, false, true},
               {"transparent", true, true, false},
               {"plain colour", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingVisualManager::fills.clear();
    page_->SetThemedBackground(c.themed);
    // The first argument removes styles and the second adds them, so each case sets the
    // transparent bit explicitly, whatever the last one left behind.
    page_->ModifyStyleEx(c.transparent ? 0 : WS_EX_TRANSPARENT, c.transparent ? WS_EX_TRANSPARENT : 0);
    // A non-zero answer means the background is dealt with; it is wanted in all three cases, also
    // where the manager is not called.
    EXPECT_NE(SendMessageW(page_->m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 0);
    if (c.fills) {
      ASSERT_EQ(RecordingVisualManager::fills.size(), 1u);
      // The fill reaches 5 pixels past the client area on every side: a client of 400 by 260 is
      // filled from -5,-5 to 405,265.
      EXPECT_EQ(RecordingVisualManager::fills[0],
                CRect(client.left - 5, client.top - 5, client.right + 5, client.bottom + 5));
    } else {
      EXPECT_TRUE(RecordingVisualManager::fills.empty());
    }
  }
  ReleaseDC(page_->m_hWnd, dc);
  // The page goes back to its starting state, and the recording manager is taken out because it
  // serves the whole process.
  page_->ModifyStyleEx(WS_EX_TRANSPARENT, 0);
  page_->SetThemedBackground(true);
  CMFCVisualManager::SetDefaultManager(nullptr);
}

// Sends the colour messages straight to the page and compares the returned brush and the text
// background mode with the table.
TEST_F(GuestCfgPageTest, ControlColoursByThemeAndControlKind) {
  SetGuestVisualStyle(GuestVisualStyle::Style1);
  // The framework's answers, from a plain dialog of the same template.
  CDlgBase plain(kPageTemplate);
  // Its answers are the reference for kFramework, where the page must return the very brush a
  // plain dialog returns.
  ASSERT_TRUE(plain.Create(kPageTemplate, frame_.get()));
  // The pages' own control objects: their class names pick the edit and static rules.
  CEdit hostEdit;
  CStatic label;
  ASSERT_TRUE(hostEdit.SubclassDlgItem(kHostEdit, page_));
  ASSERT_TRUE(label.SubclassDlgItem(kHostLabel, page_));
  // A page made while the themes are off.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kThemeKey, u"ThemeActive", u"0"));
  // The theme state is read when the page is made. It stays off after the registry value returns
  // to 1, which gives the page without custom background.
  TestConfigPage unthemed;
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kThemeKey, u"ThemeActive", u"1"));
  EXPECT_FALSE(unthemed.IsThemed());
  EXPECT_FALSE(unthemed.HasCustomBackground());
  ASSERT_TRUE(unthemed.Create(kPageTemplate, frame_.get()));

  // kFramework is the plain dialog's brush, kHollow the stock hollow brush and kSolid a solid
  // brush of the page colour.
  enum Want { kFramework, kHollow, kSolid };
  struct Case {
    const char* what;
    int mode;  // 0 themed, 1 themed flag off, 2 no custom background
    int control;
    UINT message;
    Want brush;
    bool transparent;
  } cases[] = {
      {"CEdit object", 0, kHostEdit, WM_CTLCOLOREDIT, kFramework, false},
      {"CStatic object", 0, kHostLabel, WM_CTLCOLORSTATIC, kHollow, true},
      {"edit without object", 0, kPasswordEdit, WM_CTLCOLOREDIT, kFramework, false},
      {"list box", 0, kList, WM_CTLCOLORLISTBOX, kFramework, false},
      {"check box", 0, kRememberCheck, WM_CTLCOLORSTATIC, kSolid, true},
      {"radio button", 0, kRadio, WM_CTLCOLORSTATIC, kSolid, true},
      {"group box", 0, kGroup, WM_CTLCOLORSTATIC, kHollow, true},
      {"push button", 0, kPlainButton, WM_CTLCOLORBTN, kHollow, true},
      {"unthemed edit", 1, kHostEdit, WM_CTLCOLOREDIT, kFramework, false},
      {"unthemed list box", 1, kList, WM_CTLCOLORLISTBOX, kFramework, false},
      {"unthemed static", 1, kHostLabel, WM_CTLCOLORSTATIC, kSolid, true},
      {"unthemed push button", 1, kPlainButton, WM_CTLCOLORBTN, kSolid, true},
      {"no custom, static", 2, kHostLabel, WM_CTLCOLORSTATIC, kFramework, false},
      {"no custom, check box", 2, kRememberCheck, WM_CTLCOLORSTATIC, kFramework, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mode 2 needs the page made without themes; modes 0 and 1 use the fixture's page with the
    // flag switched on or off.
    CDlgBaseCfg* target = c.mode == 2 ? static_cast<CDlgBaseCfg*>(&unthemed) : page_;
    page_->SetThemedBackground(c.mode == 0);
    HDC dc = GetDC(target->m_hWnd);
    // Set to OPAQUE first, so that TRANSPARENT afterwards can only come from handling the message.
    SetBkMode(dc, OPAQUE);
    const HWND control = GetDlgItem(target->m_hWnd, c.control);
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(target->m_hWnd, c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    const auto framework = reinterpret_cast<HBRUSH>(SendMessageW(
        plain.m_hWnd, c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(plain.GetDlgItem(c.control)->m_hWnd)));
    EXPECT_EQ(GetBkMode(dc), c.transparent ? TRANSPARENT : OPAQUE);
    ReleaseDC(target->m_hWnd, dc);
    switch (c.brush) {
      case kFramework: EXPECT_EQ(brush, framework); break;
      // The hollow brush is a stock object with one shared handle, so comparing handles is enough.
      case kHollow: EXPECT_EQ(brush, static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH))); break;
      // The solid brush is judged by its content, because the test has no handle to compare it
      // with.
      case kSolid: {
        LOGBRUSH logBrush{};
        ASSERT_EQ(GetObjectW(brush, sizeof(logBrush), &logBrush), static_cast<int>(sizeof(logBrush)));
        EXPECT_EQ(logBrush.lbStyle, BS_SOLID);
        // A COLORREF keeps blue in the high byte and red in the low one: 0xF8F1E9 is red 233,
        // green 241, blue 248.
        EXPECT_EQ(logBrush.lbColor, COLORREF{0xF8F1E9});
        break;
      }
    }
  }
  page_->SetThemedBackground(true);
  // The two control objects are locals, but the windows belong to the fixture's page and must
  // outlive them, so they are detached first.
  hostEdit.UnsubclassWindow();
  label.UnsubclassWindow();
  // Both dialogs are locals as well; their windows are destroyed while the objects still exist.
  unthemed.DestroyWindow();
  plain.DestroyWindow();
  SetGuestVisualStyle(GuestVisualStyle::System);
}

TEST(GuestCfgAttributes, ReadAndWriteByIdWithMissingPiecesReported) {
  TestConfigDocument document;
  KxXmlTagInstance* options = document.Options();
  ASSERT_NE(options, nullptr);
  // A result of 0 can mean a stored 0 or a missing attribute or tag, as the null case below shows;
  // only the setters report failure.
  EXPECT_EQ(CDlgBaseCfg::GetNumberAttribute(options, kAttrRemember), 0);
  EXPECT_TRUE(CDlgBaseCfg::SetNumberAttribute(options, kAttrRemember, 1));
  EXPECT_EQ(CDlgBaseCfg::GetNumberAttribute(options, kAttrRemember), 1);
  EXPECT_FALSE(CDlgBaseCfg::SetNumberAttribute(options, 99, 1));
  EXPECT_FALSE(CDlgBaseCfg::SetNumberAttribute(nullptr, kAttrRemember, 1));
  EXPECT_EQ(CDlgBaseCfg::GetNumberAttribute(nullptr, kAttrRemember), 0);

  // Starts with other text to show that the getter replaces what the string held.
  CString text(u"stale");
  CDlgBaseCfg::GetStringAttribute(options, kAttrHost, text);
  EXPECT_EQ(text.str(), u"localhost") << "the syntax default";
  // A letter outside ASCII checks that the text survives the way into the document and back.
  EXPECT_TRUE(CDlgBaseCfg::SetStringAttribute(options, kAttrHost, u"h\u00f6st"));
  CDlgBaseCfg::GetStringAttribute(options, kAttrHost, text);
  EXPECT_EQ(text.str(), u"h\u00f6st");
  CDlgBaseCfg::GetStringAttribute(options, 99, text);
  // An unknown id empties the string instead of leaving the last value in it.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(CDlgBaseCfg::SetStringAttribute(options, 99, u"x"));
}

}  // namespace

namespace {

TEST(GuestThemes, ThemeActiveReadAsADecimalNumber) {
  constexpr char16_t kKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, kKey, KEY_SET_VALUE, true);
  ASSERT_NE(key, nullptr);
  // The result is not checked, since the value may already be absent, which is the state wanted
  // here.
  RegDeleteValueW(key, u"ThemeActive");
  RegCloseKey(key);
  EXPECT_TRUE(AreThemesActive()) << "nothing stored: the system's themes are on";
  // The major version sits in the high byte, so 0x0600 is version 6.0.
  EXPECT_GE(GetWindowsVersion(), 0x0600);

  struct Case {
    const char16_t* stored;
    bool active;
  } cases[] = {{u"1", true}, {u"0", false}, {u" 2 (on)", true}, {u"off", false}, {u"", false}, {u"-1", true}};
  // The text is read as a number and any value but 0 counts as active: " 2 (on)" skips the blank
  // and gives 2, "-1" is not 0 either, while "off" and the empty text give 0.
  for (const Case& c : cases) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kKey, u"ThemeActive", c.stored));
    EXPECT_EQ(AreThemesActive(), c.active) << std::string(CString(c.stored).ToUtf8());
    // A new page is made for each case because a page keeps the theme state it found when it was
    // made.
    TestConfigPage page;
    EXPECT_EQ(page.IsThemed(), c.active);
    EXPECT_EQ(page.HasCustomBackground(), c.active);
  }
  // Leaves the themes switched on for the tests that run later in the same process.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kKey, u"ThemeActive", u"1"));
}

}  // namespace

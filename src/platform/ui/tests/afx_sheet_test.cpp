// Property sheets driven as a user drives them: the tabs show the pages' captions, pages
// are made when first shown, typing into a page enables Apply, the buttons run the pages'
// handlers in the order the class library runs them, a page refusing to be left keeps the
// sheet on it, and a page window finds its sheet's tab.

#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "dlg_test_support.h"
#include "message_test_window.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_sheet.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

namespace {

using pgr::ui::WidgetOf;
using pgr::ui::dlgtest::kStop;
using pgr::ui::testing::ModalAnswerer;

// Drives one CPropertySheet through simulated clicks, keys and window messages, with its pages and
// strings described by arrays in memory and registered under an artificial instance handle. The
// pages write "number:handler" entries to a log owned by the fixture, so a test can compare a
// whole sequence of calls. The fixture adds the pages before the sheet has a window. A test then
// either creates the sheet modeless, which drops the start-up entries from the log, or runs it
// modal and presses buttons from a callback. Which tabs were visited matters throughout, because a
// page not yet shown has no window and logs nothing.
constexpr UINT kGeneralPage = 3300;
constexpr UINT kNetworkPage = 3301;
constexpr UINT kSecurityPage = 3302;
constexpr UINT kPlainDialog = 3303;
// Only the third page is given this string. Its template carries a different caption, so the tab's
// text shows which of the two wins.
constexpr UINT kSecurityCaption = 3310;
constexpr UINT kSheetCaption = 3311;
constexpr int kIdValue = 1001;

// The templates ask for WS_CAPTION so that they carry a tab title, yet the finished page must not
// have a title bar. The first test checks that the style is gone from the window while WS_CHILD is
// still there.
constexpr DWORD kPage = DS_SETFONT | WS_CHILD | WS_DISABLED | WS_CAPTION;

// All four dialogs share these two controls, so the id kIdValue finds the edit on whichever page a
// test types into. The edit ends at 50 + 100 = 150 dialog units, inside the narrowest template of
// 180.
const pgr::ui::ResDialogItem kPageItems[] = {
    {-1, u"Static", u"&Value:", WS_CHILD | WS_VISIBLE, 0, 7, 9, 40, 8},
    {kIdValue, u"Edit", nullptr, kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 7, 100, 12},
};

// Three sizes, so the sheet has to fit the widest and the tallest.
const pgr::ui::ResDialog kSheetDialogs[] = {
    {kGeneralPage, u"General", kPage, 0, u"MS Shell Dlg", 8, 0, 0, 200, 100, kPageItems, 2},
    {kNetworkPage, u"Network", kPage, 0, u"MS Shell Dlg", 8, 0, 0, 240, 80, kPageItems, 2},
    {kSecurityPage, u"(template caption)", kPage, 0, u"MS Shell Dlg", 8, 0, 0, 180, 130, kPageItems,
     2},
    {kPlainDialog, u"Plain", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, u"MS Shell Dlg", 8, 0, 0, 200,
     100, kPageItems, 2},
};

const pgr::ui::ResString kStrings[] = {
    {kSecurityCaption, u"Security"},
    {kSheetCaption, u"Connection properties"},
};

// The counts are written by hand: 2 strings and 4 dialogs. An entry added to either array is not
// seen until its count is raised too.
const pgr::ui::ResLanguage kSheetLanguages[] = {
    {1033, kStrings, 2, kSheetDialogs, 4, nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kSheetModule{"afx-sheets", kSheetLanguages, 1};

using PageLog = std::vector<std::string>;

// A page that records its calls and answers as its public flags say. Apart from OnInitDialog, the
// overrides log before they act or decide, so a refused call still leaves its entry, and "Apply"
// comes before the "OK" that the base class triggers from inside it.
class LoggingPage : public CPropertyPage {
 public:
  // A captionId of 0 leaves the tab with the template's caption. The log is borrowed and has to
  // outlive the page.
  LoggingPage(int number, UINT templateId, PageLog* log, UINT captionId = 0)
      : CPropertyPage(templateId, captionId), number_(number), log_(log) {}

  // Answers for the next calls: TRUE agrees, FALSE refuses. A test may change them while the sheet
  // is open.
  BOOL killResult = TRUE;
  BOOL applyResult = TRUE;
  BOOL queryCancelResult = TRUE;
  bool foundTabInInit = false;
  int indexInInit = -1;

  // The tab is looked up here, not later, to prove that a page can already find its sheet and its
  // own index while it is still initialising. The base class runs first, and the results are kept
  // for the test to read.
  BOOL OnInitDialog() override {
    CPropertyPage::OnInitDialog();
    HWND tab = nullptr;
    foundTabInInit = pgr::ui::FindPropertySheetTab(m_hWnd, &tab, &indexInInit);
    Add("Init");
    return TRUE;
  }
  BOOL OnSetActive() override {
    Add("SetActive");
    return CPropertyPage::OnSetActive();
  }
  // The base class is not called, so the flag alone decides whether the page may be left.
  BOOL OnKillActive() override {
    Add("KillActive");
    return killResult;
  }
  BOOL OnApply() override {
    Add("Apply");
    // Refusing returns before the base class runs, so a refused apply logs "Apply" with no "OK"
    // after it.
    if (!applyResult) return FALSE;
    return CPropertyPage::OnApply();  // runs OnOK, as the class library's does
  }
  void OnOK() override {
    Add("OK");
    CPropertyPage::OnOK();
  }
  void OnCancel() override {
    Add("Cancel");
    CPropertyPage::OnCancel();
  }
  void OnReset() override {
    Add("Reset");
    CPropertyPage::OnReset();  // runs OnCancel
  }
  BOOL OnQueryCancel() override {
    Add("QueryCancel");
    return queryCancelResult;
  }
  void OnValueChange() { SetModified(TRUE); }

 private:
  // Page 1 logging "Apply" yields "1:Apply". The numbers equal the tab indices because SetUp adds
  // the pages in that order.
  void Add(const char* what) { log_->push_back(std::to_string(number_) + ":" + what); }
  int number_;
  PageLog* log_;

  DECLARE_MESSAGE_MAP()
};

// This entry links typing to the Apply button: the edit's change notification reaches
// OnValueChange, which marks the page modified, and that in turn enables Apply on the sheet.
BEGIN_MESSAGE_MAP(LoggingPage, CPropertyPage)
  ON_EN_CHANGE(kIdValue, OnValueChange)
END_MESSAGE_MAP()

class UiAfxSheet : public ::testing::Test {
 protected:
  // The sheet and the pages are members, so they were constructed before this module was
  // registered. Their template and caption ids can therefore only be resolved later, once the
  // resource handle points at instance_.
  void SetUp() override {
    pgr::ui::RegisterResourceModule(kSheetModule, instance_);
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(instance_);
    for (LoggingPage* p : {&general_, &network_, &security_}) sheet_.AddPage(p);
  }
  void TearDown() override {
    // Some tests end with the sheet already closed, hence the check. The window goes, and pending
    // messages are handled, while the resources are still registered.
    if (sheet_.m_hWnd) sheet_.DestroyWindow();
    pgr::ui::PumpMessages();
    AfxSetResourceHandle(previous_);
    pgr::ui::UnregisterResourceModule(instance_);
    AfxDeleteTempMap();
  }

  void CreateModeless() {
    ASSERT_TRUE(sheet_.Create());
    ShowWindow(sheet_.m_hWnd, SW_SHOW);
    // Creating the sheet makes and activates page 0, which logs entries of its own. Clearing them
    // lets a test compare only what it caused.
    log_.clear();
  }
  HWND Tab() const { return sheet_.GetTabControl()->m_hWnd; }
  QTabBar* TabBar() const { return dynamic_cast<QTabBar*>(WidgetOf(Tab())); }
  // Asks the tab control where the item is and clicks its middle, so the click does not depend on
  // caption widths: an item from 60 to 110 is hit at 85. It takes the sheet as a handle so that
  // the modal callback can use it too.
  static void ClickTabOf(HWND sheet, int index) {
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT r{};
    SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    QTest::mouseClick(WidgetOf(tab), Qt::LeftButton, {},
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  void ClickTab(int index) const { ClickTabOf(sheet_.m_hWnd, index); }
  static void ClickButton(HWND sheet, int id) {
    QTest::mouseClick(WidgetOf(GetDlgItem(sheet, id)), Qt::LeftButton);
  }
  static void TypeInto(HWND page, const char* text) {
    HWND edit = GetDlgItem(page, kIdValue);
    SetFocus(edit);
    QTest::keyClicks(WidgetOf(edit), text);
  }
  static RECT ScreenRect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
  }

  HINSTANCE instance_ = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x5E3E7));
  HINSTANCE previous_ = nullptr;
  // Member order matters. The log comes before the pages that point to it, and the pages before
  // the sheet that holds them, so destruction in reverse order never leaves a pointer to a dead
  // object.
  PageLog log_;
  LoggingPage general_{0, kGeneralPage, &log_};
  LoggingPage network_{1, kNetworkPage, &log_};
  LoggingPage security_{2, kSecurityPage, &log_, kSecurityCaption};
  CPropertySheet sheet_{kSheetCaption};
};

TEST_F(UiAfxSheet, TabsShowPageCaptionsAndPagesAreMadeWhenFirstShown) {
  CreateModeless();
  EXPECT_EQ(sheet_.GetWindowTextString().str(), u"Connection properties");
  ASSERT_EQ(TabBar()->count(), 3);
  EXPECT_EQ(TabBar()->tabText(0), QStringLiteral("General")) << "the template's caption";
  EXPECT_EQ(TabBar()->tabText(1), QStringLiteral("Network"));
  EXPECT_EQ(TabBar()->tabText(2), QStringLiteral("Security")) << "the caption string wins";
  EXPECT_NE(general_.m_hWnd, nullptr);
  EXPECT_EQ(network_.m_hWnd, nullptr);
  EXPECT_EQ(security_.m_hWnd, nullptr);

  ClickTab(2);
  EXPECT_EQ(sheet_.GetActiveIndex(), 2);
  EXPECT_EQ(sheet_.GetActivePage(), &security_);
  ASSERT_NE(security_.m_hWnd, nullptr);
  EXPECT_EQ(network_.m_hWnd, nullptr) << "a page never shown is never made";
  EXPECT_TRUE(IsWindowVisible(security_.m_hWnd));
  EXPECT_FALSE(IsWindowVisible(general_.m_hWnd));
  // Page 0 is asked to let go before page 2 is made, so a refusal costs no new window. Page 1 was
  // skipped and has no entry.
  EXPECT_EQ(log_, (PageLog{"0:KillActive", "2:Init", "2:SetActive"}));
  // The page is a child of the sheet and a sibling of the tab control, not a child of the tab.
  EXPECT_EQ(GetParent(security_.m_hWnd), sheet_.m_hWnd);
  EXPECT_TRUE(GetWindowLongW(security_.m_hWnd, GWL_STYLE) & WS_CHILD);
  EXPECT_FALSE(GetWindowLongW(security_.m_hWnd, GWL_STYLE) & WS_CAPTION);
}

TEST_F(UiAfxSheet, SheetFitsTheLargestPageInTheTabsDisplayArea) {
  CreateModeless();
  // Visits all three pages, since a page without a window could not be measured below.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sheet_.SetActivePage(i));
  RECT area = ScreenRect(Tab());
  // With FALSE, TCM_ADJUSTRECT turns a window rectangle into the display area left for pages. A
  // screen rectangle goes in, so the result is in screen coordinates as well.
  SendMessageW(Tab(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (LoggingPage* page : {&general_, &network_, &security_}) {
    const pgr::ui::ResDialog* t = pgr::ui::FindDialogTemplate(instance_, page->GetTemplateId(), 0);
    ASSERT_NE(t, nullptr);
    // Converts the template's dialog units to pixels with the page's own font. The widest template
    // (240, Network) and the tallest (130, Security) are different pages, so fitting all three
    // takes the larger of each dimension.
    const RECT need = pgr::ui::DialogItemRect(0, 0, t->cx, t->cy, pgr::ui::DialogBaseUnits(page->m_hWnd));
    const RECT at = ScreenRect(page->m_hWnd);
    SCOPED_TRACE(page->GetTemplateId());
    EXPECT_EQ(at.left, area.left);
    EXPECT_EQ(at.top, area.top);
    EXPECT_GE(at.right - at.left, need.right) << "the page's template width fits";
    EXPECT_GE(at.bottom - at.top, need.bottom) << "the page's template height fits";
    EXPECT_LE(at.right, area.right);
    EXPECT_LE(at.bottom, area.bottom);
  }
  // The buttons sit below the tab control, inside the sheet.
  const RECT tab = ScreenRect(Tab());
  RECT client{};
  GetClientRect(sheet_.m_hWnd, &client);
  for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW}) {
    RECT b = ScreenRect(GetDlgItem(sheet_.m_hWnd, id));
    EXPECT_GE(b.top, tab.bottom) << id;
    // right and bottom lie next to each other in a RECT, so they can be mapped as one POINT. top
    // stays in screen coordinates and was compared before this.
    ScreenToClient(sheet_.m_hWnd, reinterpret_cast<POINT*>(&b.right));
    EXPECT_LE(b.right, client.right) << id;
    EXPECT_LE(b.bottom, client.bottom) << id;
  }
}

TEST_F(UiAfxSheet, TypingEnablesApplyAndApplyRunsTheCreatedPages) {
  CreateModeless();
  EXPECT_FALSE(sheet_.IsApplyEnabled());
  ClickTab(1);
  TypeInto(network_.m_hWnd, "42");
  EXPECT_TRUE(network_.IsModified());
  EXPECT_TRUE(sheet_.IsApplyEnabled());
  log_.clear();
  ClickButton(sheet_.m_hWnd, ID_APPLY_NOW);
  // The active page 1 is asked first whether it can be left, then the pages that have windows
  // apply in tab order. Page 2 was never shown and takes no part.
  EXPECT_EQ(log_, (PageLog{"1:KillActive", "0:Apply", "0:OK", "1:Apply", "1:OK"}));
  EXPECT_FALSE(sheet_.IsApplyEnabled());
  EXPECT_FALSE(network_.IsModified());
  EXPECT_NE(sheet_.m_hWnd, nullptr) << "Apply leaves the sheet open";

  // PSM_CHANGED / PSM_UNCHANGED from a page do the same as SetModified.
  SendMessageW(sheet_.m_hWnd, PSM_CHANGED, reinterpret_cast<WPARAM>(general_.m_hWnd), 0);
  EXPECT_TRUE(sheet_.IsApplyEnabled());
  SendMessageW(sheet_.m_hWnd, PSM_UNCHANGED, reinterpret_cast<WPARAM>(general_.m_hWnd), 0);
  // Apply already cleared page 1, so page 0 was the only modified page and withdrawing its mark is
  // enough to disable the button.
  EXPECT_FALSE(sheet_.IsApplyEnabled());
}

// press runs inside the sheet's modal loop, result is what DoModal must return, and log covers
// only the calls made from the press onward.
struct ButtonCase {
  const char* name;
  std::function<void(HWND sheet)> press;
  INT_PTR result;
  PageLog log;
};

TEST_F(UiAfxSheet, ModalButtonsRunThePagesHandlersAndEndTheSheet) {
  const ButtonCase cases[] = {
      {"OK", [](HWND s) { ClickButton(s, IDOK); }, IDOK,
       {"1:KillActive", "0:Apply", "0:OK", "1:Apply", "1:OK"}},
      {"Cancel", [](HWND s) { ClickButton(s, IDCANCEL); }, IDCANCEL,
       {"1:QueryCancel", "0:Reset", "0:Cancel", "1:Reset", "1:Cancel"}},
      {"Escape", [](HWND s) { QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Escape); (void)s; },
       IDCANCEL, {"1:QueryCancel", "0:Reset", "0:Cancel", "1:Reset", "1:Cancel"}},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswerer answer;
    // The sheet's modal loop carries the id of the page it starts with.
    answer.ExpectDialog(kGeneralPage, [&](HWND sheet) {
      // Showing the second page gives two pages with windows, so the order between them can be
      // seen, and makes page 1 the one asked first. The log is cleared afterwards to drop the
      // entries of this switch.
      ClickTabOf(sheet, 1);
      log_.clear();
      c.press(sheet);
    });
    EXPECT_EQ(sheet_.DoModal(), c.result);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(sheet_.m_hWnd, nullptr);
    EXPECT_EQ(general_.m_hWnd, nullptr) << "pages go with the sheet";
    // The next round's ExpectDialog waits for the general page's id, so the closed sheet is told
    // to start there again.
    sheet_.SetActivePage(0);
  }
}

TEST_F(UiAfxSheet, RefusingPagesKeepTheSheet) {
  CreateModeless();
  general_.killResult = FALSE;
  ClickTab(1);
  EXPECT_EQ(sheet_.GetActiveIndex(), 0);
  EXPECT_EQ(TabBar()->currentIndex(), 0) << "the tab stays on the page that refused";
  // The refusal comes before the target page is made, so page 1 still has no window.
  EXPECT_EQ(network_.m_hWnd, nullptr);
  EXPECT_EQ(log_, PageLog{"0:KillActive"});
  EXPECT_FALSE(sheet_.SetActivePage(2));
  EXPECT_FALSE(SendMessageW(sheet_.m_hWnd, PSM_SETCURSEL, 1, 0));

  ClickButton(sheet_.m_hWnd, IDOK);
  ASSERT_NE(sheet_.m_hWnd, nullptr) << "OK is refused while the page refuses to be left";

  general_.killResult = TRUE;
  general_.queryCancelResult = FALSE;
  // The earlier refusals left entries of their own, so the log must be emptied before the exact
  // comparison below.
  log_.clear();
  ClickButton(sheet_.m_hWnd, IDCANCEL);
  ASSERT_NE(sheet_.m_hWnd, nullptr);
  EXPECT_EQ(log_, PageLog{"0:QueryCancel"});

  // A page refusing the apply becomes the active one and the sheet stays.
  general_.queryCancelResult = TRUE;
  // Page 2 is made active so that the refusal has something to change: on OK, page 2 lets itself
  // be left, page 0 refuses to apply, and the active index goes from 2 back to 0.
  ASSERT_TRUE(SendMessageW(sheet_.m_hWnd, PSM_SETCURSEL, 2, 0));
  general_.applyResult = FALSE;
  ClickButton(sheet_.m_hWnd, IDOK);
  ASSERT_NE(sheet_.m_hWnd, nullptr);
  EXPECT_EQ(sheet_.GetActiveIndex(), 0);
  EXPECT_EQ(TabBar()->currentIndex(), 0);

  // Once every page agrees, OK closes the modeless sheet.
  general_.applyResult = TRUE;
  ClickButton(sheet_.m_hWnd, IDOK);
  EXPECT_EQ(sheet_.m_hWnd, nullptr);
}

TEST_F(UiAfxSheet, PagesOfAnotherKindOfSheetAreFoundOnceItIsKnown) {
  // A sheet of another kind: it only answers the two messages the look-up relies on.
  pgr::ui::test::TestWindow sheet(nullptr, WS_OVERLAPPEDWINDOW);
  HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100,
                             sheet.hwnd(), nullptr, nullptr, nullptr);
  HWND page = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 30, 200, 70, sheet.hwnd(), nullptr,
                              nullptr, nullptr);
  sheet.OnMessage([&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == PSM_GETTABCONTROL) return reinterpret_cast<LRESULT>(tab);
    // The answer 1 for the only page shows that the look-up takes the index from this message and
    // does not count windows itself. Any other window gets -1, meaning it is no page.
    if (message == PSM_HWNDTOINDEX) return reinterpret_cast<HWND>(wParam) == page ? 1 : -1;
    return std::nullopt;
  });
  HWND found = nullptr;
  int index = -1;
  EXPECT_FALSE(pgr::ui::FindPropertySheetTab(page, &found, &index)) << "not known as a sheet yet";
  pgr::ui::RegisterPropertySheetWindow(sheet.hwnd());
  EXPECT_TRUE(pgr::ui::FindPropertySheetTab(page, &found, &index));
  EXPECT_EQ(found, tab);
  EXPECT_EQ(index, 1);
  // The tab control is also a child of the registered sheet, so having the right parent is not
  // enough. The -1 from PSM_HWNDTOINDEX is what rejects it.
  EXPECT_FALSE(pgr::ui::FindPropertySheetTab(tab, &found, &index)) << "the sheet says it is no page";
  pgr::ui::UnregisterPropertySheetWindow(sheet.hwnd());
  EXPECT_FALSE(pgr::ui::FindPropertySheetTab(page, &found, &index));
}

TEST_F(UiAfxSheet, PageWindowsFindTheirTabAndPlainDialogsDoNot) {
  CreateModeless();
  EXPECT_TRUE(general_.foundTabInInit) << "found while the page initialises";
  EXPECT_EQ(general_.indexInInit, 0);
  ClickTab(2);
  EXPECT_TRUE(security_.foundTabInInit);
  EXPECT_EQ(security_.indexInInit, 2) << "the index counts pages never made";
  HWND tab = nullptr;
  int index = -1;
  ASSERT_TRUE(pgr::ui::FindPropertySheetTab(security_.m_hWnd, &tab, &index));
  EXPECT_EQ(tab, Tab());
  EXPECT_EQ(index, 2);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(sheet_.m_hWnd, PSM_GETTABCONTROL, 0, 0)), Tab());

  // A title set through the tab is what the user sees.
  TCITEMW item{};
  // Only the text is marked as valid, so the item's other properties stay as they are.
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<WCHAR*>(u"Sicherheit");
  ASSERT_TRUE(SendMessageW(tab, TCM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(TabBar()->tabText(2), QStringLiteral("Sicherheit"));

  // A plain dialog is no page of any sheet.
  CDialog plain(kPlainDialog);
  ASSERT_TRUE(plain.Create(kPlainDialog));
  EXPECT_FALSE(pgr::ui::FindPropertySheetTab(plain.m_hWnd, &tab, &index));
  // tab and index still held the security page's values from the look-up above, so this proves
  // that a failed look-up resets both outputs.
  EXPECT_EQ(tab, nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(pgr::ui::FindPropertySheetTab(Tab(), &tab, &index));
  plain.DestroyWindow();
}

TEST_F(UiAfxSheet, CancelToCloseTurnsOkIntoClose) {
  CreateModeless();
  // Called on the page but seen on the sheet: its Cancel button is disabled and its OK button
  // changes its text.
  general_.CancelToClose();
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet_.m_hWnd, IDCANCEL)));
  WCHAR text[16] = {};
  GetWindowTextW(GetDlgItem(sheet_.m_hWnd, IDOK), text, 16);
  EXPECT_EQ(std::u16string(text), u"Close");
}

TEST_F(UiAfxSheet, PictureOfTheSheet) {
  CreateModeless();
  // Typing first means the picture shows text in the edit and an enabled Apply button.
  TypeInto(general_.m_hWnd, "example");
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(sheet_.m_hWnd), "afx_property_sheet").empty());
}

}  // namespace

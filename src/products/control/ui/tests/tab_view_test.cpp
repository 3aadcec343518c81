// The tab view as a user meets it: the page of the selected tab shown and the others
// hidden, a refusal from the owner keeping the old page, the container following the tab
// control's size, tab labels following the pages' texts, and the focus moving into the new
// page only when it was inside the old one.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QTest>

#include "platform/ui/atl_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/tests/message_test_window.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/ui/tab_view.h"

namespace QRavix::UI {
namespace {

// A page: a plain child window with one edit, whose text becomes its tab label.
class TabViewTestPage final : public TabPage, public pgr::atl::CSubclassWindow {
 public:
  // Keeps only the pointer, so the text must stay valid until Create has used it; the fixture
  // passes string literals.
  explicit TabViewTestPage(const char16_t* title) : title_(title) {}

  // Makes the page without WS_VISIBLE, so it stays hidden until the view shows it. The parent
  // given here is temporary: once AddTo has run, the page's parent is the view's container.
  bool Create(HWND parent, TabView* view, int index) override {
    const HWND page = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    // Subclassing has to come before SetWindowTextW below, because only then does that call's
    // WM_SETTEXT pass through this class's message map.
    if (page == nullptr || !SubclassWindow(page)) return false;
    edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 4, 4, 80, 20, page,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(100)), nullptr, nullptr);
    SetWindowTextW(page, title_);
    return AddTo(view, index, page);
  }

  HWND edit = nullptr;

  BEGIN_MSG_MAP(TabViewTestPage)
    MESSAGE_HANDLER(WM_SETTEXT, OnTabPageSetText)
  END_MSG_MAP()

 private:
  const char16_t* title_;
};

// Holds an owner window, the view and three pages, and records in notices_ each WM_NOTIFY the
// owner receives, so tests can count notifications as well as look at windows.
class TabViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<pgr::ui::test::TestWindow>(nullptr, WS_OVERLAPPEDWINDOW);
    owner_->OnMessage([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_NOTIFY) return std::nullopt;
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      // Recorded before the veto is considered, so a refused change still leaves its
      // TCN_SELCHANGING in the list.
      notices_.push_back({hdr->hwndFrom, hdr->code});
      // A nonzero answer to TCN_SELCHANGING refuses the change. Only the container's notice is
      // refused; the same code from the tab control itself is still reflected.
      if (hdr->code == TCN_SELCHANGING && hdr->hwndFrom == view_.Container().Window() && vetoContainer_) return 1;
      BOOL handled = TRUE;
      // Hands the notification back to the control that sent it, so the view's own handling runs
      // although the owner is the one notified.
      return pgr::atl::ReflectNotifications(hwnd, message, wParam, lParam, handled);
    });
    const HWND owner = owner_->hwnd();
    MoveWindow(owner, 40, 40, 420, 320, TRUE);
    ShowWindow(owner, SW_SHOW);
    SetActiveWindow(owner);
    // 276 is the control's ID; SelectFirst repeats it in the notification it builds by hand, so
    // the two must stay equal.
    tab_ = view_.CreateTabControl(owner, RECT{10, 10, 390, 260}, 276);
    ASSERT_NE(tab_, nullptr);
    // Each page is inserted at its own position in pages_, so an index into pages_ is also the tab
    // index throughout the tests.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pages_[static_cast<std::size_t>(i)]->Create(owner, &view_, i));
  }
  void TearDown() override {
    // Destroys the windows while the view, the pages and notices_ still exist. Left to the
    // destructor, owner_ would go last, being declared first, and its message callback could then
    // touch members already gone.
    owner_.reset();
  }

  // What the owner does at its start: select tab 0 and tell itself, as the tab control
  // would after a user's click.
  void SelectFirst() {
    // The message returns the index selected before, or -1 on failure.
    ASSERT_NE(SendMessageW(tab_, TCM_SETCURSEL, 0, 0), -1);
    // TCM_SETCURSEL changes the selection without sending TCN_SELCHANGE, so the notification is
    // built here; without it the page would not be shown.
    NMHDR hdr{tab_, 276, TCN_SELCHANGE};
    SendMessageW(owner_->hwnd(), WM_NOTIFY, 276, reinterpret_cast<LPARAM>(&hdr));
  }
  void ClickTab(int index) {
    RECT r{};
    SendMessageW(tab_, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    // Clicks the middle of the tab's rectangle with a real mouse event, so the tab control sends
    // its own notifications, unlike in SelectFirst.
    QTest::mouseClick(pgr::ui::WidgetOf(tab_), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  std::vector<bool> Shown() const {
    std::vector<bool> shown;
    // IsWindowVisible also requires every parent to be visible, which is why SetUp shows the
    // owner.
    for (const auto& p : pages_) shown.push_back(IsWindowVisible(p->m_hWnd) != FALSE);
    return shown;
  }
  int CountFromContainer(UINT code) const {
    int n = 0;
    for (const auto& [from, c] : notices_) n += from == view_.Container().Window() && c == code ? 1 : 0;
    return n;
  }
  std::u16string Label(int index) const {
    WCHAR buffer[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 64;
    SendMessageW(tab_, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return buffer;
  }

  std::unique_ptr<pgr::ui::test::TestWindow> owner_;
  TabView view_;
  HWND tab_ = nullptr;
  // Held through pointers so that each page keeps its address, which its subclassed window depends
  // on, when the vector grows or moves.
  std::vector<std::unique_ptr<TabViewTestPage>> pages_ = [] {
    std::vector<std::unique_ptr<TabViewTestPage>> v;
    v.push_back(std::make_unique<TabViewTestPage>(u"One"));
    v.push_back(std::make_unique<TabViewTestPage>(u"Two"));
    v.push_back(std::make_unique<TabViewTestPage>(u"Three"));
    return v;
  }();
  std::vector<std::pair<HWND, UINT>> notices_;
  bool vetoContainer_ = false;
};

TEST_F(TabViewTest, PagesAreAddedHiddenInTabOrderAndTheFirstShowsOnSelection) {
  EXPECT_EQ(SendMessageW(tab_, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(Label(0), u"One");
  EXPECT_EQ(Label(2), u"Three");
  EXPECT_EQ(view_.Container().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    // Create passed the owner as parent, so this proves that adding a page moved it under the
    // container.
    EXPECT_EQ(GetParent(pages_[static_cast<std::size_t>(i)]->m_hWnd), view_.Container().Window());
    EXPECT_TRUE(GetWindowLongPtrW(pages_[static_cast<std::size_t>(i)]->m_hWnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  }
  // The style is needed at each level, tab control, container and page, for dialog keyboard
  // navigation to descend to the edit.
  EXPECT_TRUE(GetWindowLongPtrW(tab_, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  EXPECT_TRUE(GetWindowLongPtrW(view_.Container().Window(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  // Each page added told the owner twice: about the tab control and about the container.
  int added = 0;
  for (const auto& n : notices_) added += n.second == kTabPageAdded ? 1 : 0;
  EXPECT_EQ(added, 6);
  EXPECT_EQ(Shown(), (std::vector<bool>{false, false, false}));

  SelectFirst();
  EXPECT_EQ(Shown(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(view_.Container().CurrentIndex(), 0);
  // With no page shown before, the container took the focus and handed it to the page.
  EXPECT_EQ(GetFocus(), pages_[0]->edit);
}

TEST_F(TabViewTest, SelectingTheCurrentTabDoesNothingAndOutOfRangeFails) {
  SelectFirst();
  // Drops the notices from SetUp and SelectFirst, so that whatever is counted afterwards comes
  // from the calls under test.
  notices_.clear();
  // 1 means the page is current, even when nothing had to change; 0 means it could not be
  // selected. With three pages the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(view_.SelectPage(0), 1);
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(view_.SelectPage(3), 0);
  EXPECT_EQ(view_.SelectPage(-1), 0);
  EXPECT_EQ(Shown(), (std::vector<bool>{true, false, false}));
}

TEST_F(TabViewTest, AClickOnATabShowsItsPageAndAVetoKeepsTheOldOne) {
  SelectFirst();
  notices_.clear();
  ClickTab(1);
  EXPECT_EQ(Shown(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(CountFromContainer(TCN_SELCHANGING), 1);
  EXPECT_EQ(CountFromContainer(TCN_SELCHANGE), 1);

  vetoContainer_ = true;
  ClickTab(2);
  EXPECT_EQ(Shown(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(view_.Container().CurrentIndex(), 1);
  // The tab of the page still shown stays the selected one.
  EXPECT_EQ(SendMessageW(tab_, TCM_GETCURSEL, 0, 0), 1);
  // The veto applies to a selection made by code too, not just to a click.
  EXPECT_EQ(view_.SelectPage(2), 0);
}

TEST_F(TabViewTest, FocusFollowsIntoTheNewPageOnlyFromInsideTheOldOne) {
  SelectFirst();
  SetFocus(pages_[0]->edit);
  ClickTab(1);
  EXPECT_EQ(GetFocus(), pages_[1]->edit);

  // The tab control is outside the page, so the next click has to change the page and leave the
  // focus where it is.
  SetFocus(tab_);
  ClickTab(2);
  EXPECT_EQ(GetFocus(), tab_);
  EXPECT_EQ(Shown(), (std::vector<bool>{false, false, true}));
}

TEST_F(TabViewTest, ContainerCoversTheDisplayAreaAndThePageFillsItAfterResizing) {
  SelectFirst();
  // Only the tab control is resized, from 380 by 250 to 300 by 200; the container and the page
  // must follow by themselves.
  MoveWindow(tab_, 10, 10, 300, 200, TRUE);
  const RECT display = view_.DisplayRect();
  RECT container{};
  GetWindowRect(view_.Container().Window(), &container);
  POINT origin{container.left, container.top};
  // DisplayRect is in the tab control's client coordinates while GetWindowRect gives screen ones,
  // so the corner is converted before comparing. Widths and heights need no conversion.
  ScreenToClient(tab_, &origin);
  EXPECT_EQ(origin.x, display.left);
  EXPECT_EQ(origin.y, display.top);
  EXPECT_EQ(container.right - container.left, display.right - display.left);
  EXPECT_EQ(container.bottom - container.top, display.bottom - display.top);
  RECT page{};
  GetWindowRect(pages_[0]->m_hWnd, &page);
  EXPECT_EQ(page.right - page.left, display.right - display.left);
  EXPECT_EQ(page.bottom - page.top, display.bottom - display.top);
}

TEST_F(TabViewTest, APageTextBecomesItsTabLabel) {
  // Changes the text after the page was added, so the label has to follow through WM_SETTEXT
  // rather than be read once on insertion.
  SetWindowTextW(pages_[1]->m_hWnd, u"Zwei");
  EXPECT_EQ(Label(1), u"Zwei");
  EXPECT_EQ(pages_[1]->Title(), u"Zwei");
  WCHAR text[16] = {};
  // The window's own text must change as well: the handler may not swallow WM_SETTEXT after
  // updating the label.
  GetWindowTextW(pages_[1]->m_hWnd, text, 16);
  EXPECT_EQ(std::u16string(text), u"Zwei");
  EXPECT_EQ(Label(0), u"One");
}

}  // namespace
}  // namespace QRavix::UI
